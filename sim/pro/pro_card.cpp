/*
 * Models a PRO token whose card OS is installed at construction and may share the card with
 * applets selected by AID. route returns control to the card OS when the current applet lacks the
 * instruction or the command is a card-OS select. The remaining methods are test hooks into the
 * card OS's options, memory and files.
 */
#include "sim/pro/pro_card.h"

#include <algorithm>
#include <stdexcept>

namespace zvsim {

ProCard::ProCard(ProModel model, ProCardOptions options) : Token(proProfile(model).atr) {
    // applet_ keeps a pointer to the installed card OS for routing and for the hooks.
    applet_ = &static_cast<ProApplet&>(install({}, std::make_unique<ProApplet>(model, std::move(options)), true));
}

namespace {

// The card OS selects files with P2 00; a hosted applet that selects files asks for its own answer
// form (P2 04), so a P2 00 select always belongs to the card OS.
bool isCardOsSelect(const Apdu& command) {
    return command.cla == 0x00 && command.ins == 0xA4 && command.p1 != 0x04 && command.p2 == 0x00;
}

}  // namespace

bytes ProCard::route(const Apdu& command) {
    // A select by AID is left to Token::route so another applet can still be chosen.
    if (current() != applet_ && !isSelectByAid(command)) {
        const auto* selected = dynamic_cast<const TableApplet*>(current());
        if ((selected && !selected->commands.handles(command.cla, command.ins)) || isCardOsSelect(command))
            makeCurrent(*applet_);
    }
    return Token::route(command);
}

bytes ProCard::control(std::uint32_t code, const bytes& in) const {
    if (!answering() || code != kProControlCode || in != kProReadConfiguration) return {};
    return applet_->configuration();
}

void ProCard::setSerial(const bytes& serial) {
    if (serial.size() != kProSerialLength) throw std::invalid_argument("a PRO serial has 6 bytes");
    applet_->options().serial = serial;
}

void ProCard::setListingPageEntries(std::size_t entries) {
    if (entries == 0 || entries > kProMostListingEntries)
        throw std::invalid_argument("listing page entries out of range");
    applet_->options().listingPageEntries = entries;
}

void ProCard::setMemoryFree(std::uint32_t free) {
    const std::uint32_t used = memoryUsed();
    // The total saturates: with 1000 bytes used and free set to UINT32_MAX, the total becomes
    // UINT32_MAX instead of wrapping.
    setMemoryTotal(free > UINT32_MAX - used ? UINT32_MAX : used + free);
}

std::optional<bytes> ProCard::fileContent(const IsoPath& absolutePath) const {
    const IsoFile* found = file(absolutePath);
    if (!found || found->isDf()) return std::nullopt;
    return found->data;
}

bool ProCard::setFileContent(const IsoPath& absolutePath, std::size_t offset, const bytes& data) {
    IsoFile* found = fileSystem().find(absolutePath);
    // The bound is written as a subtraction so offset plus size cannot overflow. For example,
    // writing 2 bytes at offset 4 into a 6-byte EF passes.
    if (!found || found->isDf() || offset > found->data.size() || data.size() > found->data.size() - offset)
        return false;
    std::copy(data.begin(), data.end(), found->data.begin() + static_cast<std::ptrdiff_t>(offset));
    return true;
}

}  // namespace zvsim
