/*
 * Saves a GOST applet into a token state and rebuilds one from it, field by field in the order
 * gost_state.h lays out. Writing refuses only what the state's lengths cannot hold. Reading checks
 * each field as it arrives, then builds the applet from the checked options and fills in its PINs,
 * label and objects. The memory check comes last, over the whole rebuilt applet.
 */
#include "sim/gost/gost_state.h"

#include <stdexcept>

namespace zvsim {

namespace {
// The most attributes an object may have in a state, checked both when saving and when loading.
constexpr std::size_t kMostAttributes = 64;
}  // namespace

void writeGostApplet(StateWriter& writer, const GostApplet& applet) {
    const GostCardOptions& options = applet.options();
    writer.shortString(options.serial);
    writer.u32(options.totalMemory);
    writer.u8(options.initialised ? 0x01 : 0x00);
    writer.u8(options.retryLimit);
    writer.pins(applet.security());
    writer.shortString(applet.label());
    writer.u16(static_cast<std::uint16_t>(applet.objects().size()));
    for (const auto& [number, object] : applet.objects()) {
        // Earlier objects are already written when this throws, so the writer is left holding a
        // partial state.
        if (object.attributes.size() > kMostAttributes) throw StateError("too many attributes to save");
        writer.u16(number);
        writer.u8(object.kind);
        writer.u16(static_cast<std::uint16_t>(object.attributes.size()));
        for (const GostAttribute& attribute : object.attributes) {
            // The length is saved in a u16, so a value of 65536 bytes or more cannot be
            // represented.
            if (attribute.value.size() > 0xFFFF) throw StateError("attribute too long to save");
            writer.u32(attribute.id);
            writer.u16(static_cast<std::uint16_t>(attribute.value.size()));
            writer.raw(attribute.value);
        }
    }
}

std::unique_ptr<GostApplet> readGostApplet(StateReader& reader, bool withLabel) {
    GostCardOptions options;
    options.serial = reader.shortString();
    if (options.serial.size() != kGostSerialLength) throw StateError("wrong GOST serial length");
    options.totalMemory = reader.u32();
    if (options.totalMemory > 0xFFFF) throw StateError("GOST memory out of range");
    const std::uint8_t flags = reader.u8();
    // Only bit 0 is defined; flags 03, for example, are refused rather than read as initialised.
    if (flags & ~0x01) throw StateError("unknown GOST flags");
    options.initialised = flags & 0x01;
    options.retryLimit = reader.u8();
    if (options.retryLimit == 0) throw StateError("GOST retry limit of zero");
    std::vector<PinObject> pins = reader.pins();
    if (pins.size() != 2) throw StateError("a GOST applet has two PINs");
    for (const PinObject& pin : pins) {
        if (pin.reference != GostApplet::kAdminPin && pin.reference != GostApplet::kUserPin)
            throw StateError("unknown GOST PIN reference");
        // Each PIN's maximum tries must equal the saved retry limit: with a limit of 10, a PIN
        // with triesMax 5 is refused. Keys longer than 32 bytes are refused too.
        if (pin.triesMax != options.retryLimit || pin.key.size() > GostApplet::kMaxPinLength)
            throw StateError("GOST PIN out of range");
    }

    // States written before the label was kept skip this read and get an empty label.
    bytes label = withLabel ? reader.shortString() : bytes();
    if (label.size() > GostApplet::kLabelLength) throw StateError("GOST label too long");

    // The PINs and label read above overwrite whatever the constructor gave the applet.
    auto applet = std::make_unique<GostApplet>(options);
    applet->security().replacePins(std::move(pins));
    applet->label() = std::move(label);
    const std::size_t count = reader.u16();
    // kMostObjects is FFFF / 32 = 2047.
    if (count > GostApplet::kMostObjects) throw StateError("too many GOST objects");
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint16_t number = reader.u16();
        // count() catches a repeated number before operator[] would create the entry, so each
        // entry made here is new.
        if (number == 0 || applet->objects().count(number)) throw StateError("GOST object number repeated or zero");
        GostObject& object = applet->objects()[number];
        object.kind = reader.u8();
        const std::size_t attributes = reader.u16();
        if (attributes > kMostAttributes) throw StateError("too many GOST attributes");
        for (std::size_t k = 0; k < attributes; ++k) {
            GostAttribute attribute;
            attribute.id = reader.u32();
            // Looked up among the attributes already read for this object, so a second occurrence
            // of an id fails and the saved order is kept.
            if (object.attribute(attribute.id)) throw StateError("GOST attribute repeated");
            attribute.value = reader.raw(reader.u16());
            object.attributes.push_back(std::move(attribute));
        }
    }
    // Checked once every object is in place, because memoryUsed is computed over all of them.
    if (applet->memoryUsed() > options.totalMemory) throw StateError("GOST objects exceed the memory");
    return applet;
}

}  // namespace zvsim
