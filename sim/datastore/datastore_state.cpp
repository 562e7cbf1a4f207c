/*
 * Saves and restores the DataStore applet's part of a token state. The writer emits the options,
 * the PINs, the label, then each object in ascending number order. The reader takes the same
 * fields in the same order, refuses any value the applet could not hold, and builds a fresh applet
 * from the checked options before putting in the saved PINs, label and objects. A field added to
 * one side must be added to the other at the same place.
 */
#include "sim/datastore/datastore_state.h"

namespace zvsim {

void writeDataStoreApplet(StateWriter& writer, const DataStoreApplet& applet) {
    const DataStoreCardOptions& options = applet.options();
    writer.shortString(options.serial);
    writer.u32(options.totalMemory);
    writer.u8(options.retryLimit);
    writer.u8(options.minLength);
    writer.u8(options.maxLength);
    writer.pins(applet.security());
    writer.shortString(applet.label());
    writer.u16(static_cast<std::uint16_t>(applet.objects().size()));
    for (const auto& [number, object] : applet.objects()) {
        // Lengths are saved in two bytes, so a longer object could not be read back; saving
        // refuses it instead of truncating.
        if (object.data.size() > 0xFFFF) throw StateError("object too long to save");
        writer.u16(number);
        writer.u8(object.parent);
        writer.u8(object.code);
        writer.u8(object.privateFlag);
        writer.u16(static_cast<std::uint16_t>(object.data.size()));
        writer.raw(object.data);
    }
}

std::unique_ptr<DataStoreApplet> readDataStoreApplet(StateReader& reader, bool withLabel) {
    DataStoreCardOptions options;
    options.serial = reader.shortString();
    if (options.serial.size() != kDataStoreSerialLength) throw StateError("wrong DataStore serial length");
    options.totalMemory = reader.u32();
    if (options.totalMemory > 0xFFFF) throw StateError("DataStore memory out of range");
    options.retryLimit = reader.u8();
    options.minLength = reader.u8();
    options.maxLength = reader.u8();
    if (options.retryLimit == 0 || options.minLength > options.maxLength)
        throw StateError("DataStore PIN rules out of range");
    std::vector<PinObject> pins = reader.pins();
    if (pins.size() != 3) throw StateError("a DataStore applet has three PINs");
    for (const PinObject& pin : pins) {
        // Each PIN must carry one of the three references and the saved retry limit as its
        // maximum, so a state cannot give one PIN a different try budget.
        if (pin.reference < DataStoreApplet::kUserPin || pin.reference > DataStoreApplet::kGlobalPin)
            throw StateError("unknown DataStore PIN reference");
        if (pin.triesMax != options.retryLimit || pin.key.size() > options.maxLength)
            throw StateError("DataStore PIN out of range");
    }

    bytes label = withLabel ? reader.shortString() : bytes();
    if (label.size() > DataStoreApplet::kLabelLength) throw StateError("DataStore label too long");

    // The applet is built from the checked options first; replacePins then installs the saved PINs
    // in place of whatever the constructor set up.
    auto applet = std::make_unique<DataStoreApplet>(options);
    applet->security().replacePins(std::move(pins));
    applet->label() = std::move(label);
    const std::size_t count = reader.u16();
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint16_t number = reader.u16();
        // Number 0 and anything above kLastObject are refused, and a repeat is caught here because
        // operator[] below would otherwise silently reuse the entry.
        if (number == 0 || number > DataStoreApplet::kLastObject || applet->objects().count(number))
            throw StateError("DataStore object number repeated or out of range");
        DataStoreObject& object = applet->objects()[number];
        object.parent = reader.u8();
        object.code = reader.u8();
        object.privateFlag = reader.u8();
        if (object.privateFlag > 1) throw StateError("DataStore private flag out of range");
        // The length comes first, then exactly that many raw bytes.
        object.data = reader.raw(reader.u16());
    }
    // Memory is checked only once every object is in, since memoryUsed counts the whole object
    // map.
    if (applet->memoryUsed() > options.totalMemory) throw StateError("DataStore objects exceed the memory");
    return applet;
}

}  // namespace zvsim
