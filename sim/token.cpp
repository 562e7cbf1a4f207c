/*
 * Keeps the installed applets and routes each command frame. install records owned applets with
 * their AIDs and may name a default, reset resets every applet and makes the default current
 * again, and transmit parses a frame and hands it to route. route answers a SELECT by AID itself
 * and sends every other command to the current applet; transmit turns thrown exceptions into
 * status words.
 */
#include "sim/token.h"

namespace zvsim {

bytes Applet::select(const Apdu&) { return status(sw::kSuccess); }

Token::Token(bytes atr) : atr_(std::move(atr)) {}

Applet& Token::install(bytes aid, std::unique_ptr<Applet> applet, bool isDefault) {
    // The reference is taken before the unique_ptr moves into the vector; the applet object does
    // not move when the vector grows, so default_ and current_ keep pointing at it.
    Applet& installed = *applet;
    applets_.push_back({std::move(aid), std::move(applet)});
    if (isDefault) {
        default_ = &installed;
        // A later default replaces default_, but an applet that is already current stays current
        // until reset.
        if (!current_) current_ = &installed;
    }
    return installed;
}

void Token::reset() {
    for (auto& entry : applets_) entry.applet->reset();
    current_ = default_;
}

bool Token::isSelectByAid(const Apdu& command) {
    // Interindustry CLA (bit 8 clear), INS A4 and P1 04; P2 is not looked at.
    return (command.cla & 0x80) == 0 && command.ins == 0xA4 && command.p1 == 0x04;
}

bytes Token::route(const Apdu& command) {
    if (isSelectByAid(command)) {
        for (auto& entry : applets_) {
            // An entry with an empty AID never matches, so a default-only applet cannot be
            // selected; the first equal AID in install order wins.
            if (entry.aid.empty() || entry.aid != command.data) continue;
            // select runs before makeCurrent, so an SwException from it leaves route with the
            // current applet unchanged. Reselecting the current applet does not call deselect.
            bytes answer = entry.applet->select(command);
            makeCurrent(*entry.applet);
            return answer;
        }
        return status(sw::kFileNotFound);
    }
    if (!current_) return status(noAppletStatus);
    return current_->process(command);
}

void Token::makeCurrent(Applet& applet) {
    if (current_ && current_ != &applet) current_->deselect();
    current_ = &applet;
}

Applet* Token::applet(const bytes& aid) const {
    for (const auto& entry : applets_)
        if (!entry.aid.empty() && entry.aid == aid) return entry.applet.get();
    return nullptr;
}

bytes Token::transmit(const bytes& frame) {
    if (!answering_) return {};
    std::optional<Apdu> command = Apdu::parse(frame);
    if (!command) return status(sw::kWrongLength);
    try {
        bytes answer = route(*command);
        // A command without Le (case 1 or 3) gets no data, only the status word.
        if (!command->hasLe && answer.size() > 2) answer.erase(answer.begin(), answer.end() - 2);
        return answer;
    } catch (const SwException& error) {
        // Exceptions from select, process or the table become status words here, so transmit never
        // throws for a command.
        return status(error.statusWord());
    } catch (const std::exception&) {
        return status(sw::kNoPreciseDiagnosis);
    }
}

}  // namespace zvsim
