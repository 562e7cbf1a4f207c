#pragma once
// The base of every virtual card applet that has an ISO file system: the file tree, the
// security state, an instruction table, secure messaging applied around the table, and the ISO
// commands most families answer alike (SELECT, READ BINARY, UPDATE BINARY, CREATE FILE, DELETE
// FILE, GET CHALLENGE). A family derives from it, gives it its file system, binds the handlers it
// uses in its instruction table, and overrides only what its card does differently: the FCI, the
// create templates, what a selection does to the security state, its own instructions.
#include <memory>

#include "sim/card_keys.h"
#include "sim/file_system.h"
#include "sim/secure_messaging.h"
#include "sim/security_state.h"
#include "sim/token.h"

namespace zvsim {

// Data for a command that carries an Le: an answer longer than Le is refused with 6C xx, where
// xx is the exact length (its low byte).
bytes answerWithin(const Apdu& command, const bytes& data);

// The longest challenge a card gives: a GET CHALLENGE that asks for more (an extended Le) gets
// this many bytes, so that no answer outgrows what a reader can carry.
constexpr std::size_t kMostChallengeLength = 256;

class IsoApplet : public TableApplet {
public:
    // Power cycle: the session (verified PINs, challenge, secure messaging) and the selection go.
    void reset() override;
    // Protected commands are unwrapped before the table and their successful answers protected after.
    bytes process(const Apdu& command) override;

    IsoFileSystem& fileSystem() { return *fileSystem_; }
    const IsoFileSystem& fileSystem() const { return *fileSystem_; }
    SecurityState& security() { return security_; }
    const SecurityState& security() const { return security_; }
    // The card's RSA private keys, bound to files of its tree.
    CardKeys& keys() { return keys_; }
    const CardKeys& keys() const { return keys_; }

protected:
    IsoApplet() = default;
    // The family's file system, built over security().
    void setFileSystem(std::unique_ptr<IsoFileSystem> fileSystem) { fileSystem_ = std::move(fileSystem); }
    void setSecureMessaging(std::unique_ptr<SecureMessaging> layer) { secureMessaging_ = std::move(layer); }

    // A table handler that calls a member function of the derived applet.
    template <class Self>
    CommandTable::Handler bind(bytes (Self::*handler)(const Apdu&)) {
        Self* self = static_cast<Self*>(this);
        return [self, handler](const Apdu& command) { return (self->*handler)(command); };
    }

    // --- the ISO commands, for the family's table ---
    // SELECT (it also chooses the key of a selected key file): P1 00 selects the MF (no data, or 3F00) or a child of
    // the current DF; P1 08 a path from the MF. P2 00 answers the FCI, P2 0C nothing.
    bytes selectFile(const Apdu& command);
    // READ BINARY: P1 P2 is the offset; fewer bytes than Le before the end answers them with 62 82.
    // A short file identifier in P1 (bit 8 set) answers 6A 86.
    bytes readBinary(const Apdu& command);
    bytes updateBinary(const Apdu& command);
    // CREATE FILE (P1 P2 zero) from the family's template.
    bytes createFile(const Apdu& command);
    // DELETE FILE (P1 P2 zero): the file identifier of a child of the current DF.
    bytes deleteFile(const Apdu& command);
    // GET CHALLENGE (P1 P2 zero): Le random bytes (at most kMostChallengeLength), kept for the
    // authentication that follows.
    bytes getChallenge(const Apdu& command);

    // --- what the family's card does differently ---
    // The FCI answered to a select with P2 00.
    virtual bytes fci(const IsoFile& file) const = 0;
    // Reads a create template into the file it describes; throws SwException (6A80) for anything
    // the card's form does not allow.
    virtual FileSpec parseTemplate(const bytes& fileTemplate) const = 0;
    // After a successful select.
    virtual void selected(const IsoFile&) {}

    static void requireP1P2Zero(const Apdu& command);

private:
    SecurityState security_;
    CardKeys keys_;
    std::unique_ptr<IsoFileSystem> fileSystem_;
    std::unique_ptr<SecureMessaging> secureMessaging_;
};

}  // namespace zvsim
