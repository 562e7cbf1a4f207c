/*
 * Maps the GOST applet's objects onto files and folders for the end-to-end tests, and builds the
 * applet's PIN commands as hex text. pathOf reads each object's path attribute as little-endian
 * 16-bit ids, and addGostFile writes them the same way, so gostCardFile finds every file that
 * addGostFile adds.
 */
#include "gost_fixture.h"

#include <set>
#include <stdexcept>

#include "sim/multi/applet_tokens.h"

namespace e2e {

std::string hexOf(const std::string& text) { return zvsim::toHex(bytes(text.begin(), text.end())); }

namespace gost {

std::string login(const std::string& pin) {
    // Lc counts the index byte, the length byte and the PIN: for "1234" it is 06, then 01 04 and
    // the PIN bytes.
    return zvsim::toHex({0x80, 0x10, 0x20, 0x00, static_cast<std::uint8_t>(pin.size() + 2), 0x01,
                         static_cast<std::uint8_t>(pin.size())}) +
           " " + hexOf(pin);
}

std::string change(const std::string& oldPin, const std::string& newPin) {
    // Lc adds three bytes, for the index and the two lengths, to both PINs.
    return zvsim::toHex({0x80, 0x10, 0x10, 0x00, static_cast<std::uint8_t>(oldPin.size() + newPin.size() + 3), 0x01,
                         static_cast<std::uint8_t>(oldPin.size()), static_cast<std::uint8_t>(newPin.size())}) +
           " " + hexOf(oldPin) + " " + hexOf(newPin);
}

}  // namespace gost

zvsim::GostApplet& gostOf(const zvsim::Token& token) {
    zvsim::GostApplet* applet = zvsim::gostApplet(token);
    if (!applet) throw std::invalid_argument("the token has no GOST applet");
    return *applet;
}

namespace {

zvsim::IsoPath pathOf(const bytes& value) {
    zvsim::IsoPath path;
    // Each id is two bytes, low byte first, so 00 3F gives 3F00; an odd last byte is dropped.
    for (std::size_t i = 0; i + 1 < value.size(); i += 2)
        path.push_back(static_cast<std::uint16_t>(value[i] | value[i + 1] << 8));
    return path;
}

}  // namespace

std::optional<FamilyTraits::CardFile> gostCardFile(const zvsim::Token& token, const zvsim::IsoPath& path) {
    const zvsim::GostApplet& applet = gostOf(token);
    std::set<std::uint16_t> below;
    for (const auto& [number, object] : applet.objects()) {
        const zvsim::GostAttribute* named = object.attribute(gost::kPathAttribute);
        if (!named) continue;
        const zvsim::IsoPath filePath = pathOf(named->value);
        if (filePath == path) {
            FamilyTraits::CardFile file;
            const zvsim::GostAttribute* dataObject = object.attribute(gost::kDataObjectAttribute);
            const zvsim::GostObject* holder = &object;
            // A two-byte data-object attribute names, low byte first, the object that holds the
            // data and the private flag. If that object is missing, the file has no data and
            // public access.
            if (dataObject && dataObject->value.size() == 2) {
                auto found =
                    applet.objects().find(static_cast<std::uint16_t>(dataObject->value[0] | dataObject->value[1] << 8));
                holder = found == applet.objects().end() ? nullptr : &found->second;
            }
            const zvsim::GostAttribute* data = holder ? holder->attribute(gost::kDataAttribute) : nullptr;
            if (data) file.data = data->value;
            file.access = {static_cast<std::uint8_t>(holder && holder->isPrivate() ? 0x01 : 0x00)};
            return file;
        }
        // Keeps only the next id of each deeper path, so children counts distinct entries directly
        // below, not objects.
        if (filePath.size() > path.size() && std::equal(path.begin(), path.end(), filePath.begin()))
            below.insert(filePath[path.size()]);
    }
    // 3F00 exists even when the applet has no objects.
    if (below.empty() && path != zvsim::IsoPath{0x3F00}) return std::nullopt;
    FamilyTraits::CardFile directory;
    directory.directory = true;
    directory.children = below.size();
    return directory;
}

void addGostFile(zvsim::GostApplet& applet, const zvsim::IsoPath& path, const bytes& data) {
    // Takes the lowest unused object number, starting from 1.
    std::uint16_t number = 1;
    while (applet.objects().count(number)) ++number;
    bytes pathValue;
    for (std::uint16_t id : path)
        pathValue.insert(pathValue.end(), {static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8)});
    zvsim::GostObject& object = applet.objects()[number];
    // The size attribute is big-endian and keeps only the low 16 bits of the length.
    object.attributes = {
        {gost::kPathAttribute, pathValue},
        {gost::kDataAttribute, data},
        {gost::kSizeAttribute, {static_cast<std::uint8_t>(data.size() >> 8), static_cast<std::uint8_t>(data.size())}}};
}

}  // namespace e2e
