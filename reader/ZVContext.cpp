/*
 * Keeps one host connection bound to a token and remembers that token's identifier, stored PIN and
 * open folder and file paths. bind_with_zorvik takes the transmit function and exchange pointer
 * from the host's connect record, builds a fresh token on them, probes and selects the container
 * applet, then compares the token's hex identifier with the one already kept. A different token
 * drops the stored PIN and paths; the same token receives any half-done FIPS PIN change that the
 * previous token object's PIN component recorded. restore later reselects the applet and replays
 * the stored PIN, but only to the token it came from. Most public methods run inside guard, so
 * exceptions come back as host codes.
 */
#include "reader/ZVContext.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <new>

#include "reader/sender.h"
#include "token/apppin/pin_common.h"
#include "token/probe.h"

using vuvozez::bytes;
using vuvozez::CAException;

namespace {

// A FIPS PIN change that the token's PIN component left half-done (none when there is no token).
vuvozez::CFipsProgress unfinishedChangeOf(vuvozez::IToken* token) {
    if (!token) return vuvozez::CFipsProgress();
    // The record is read only when the PIN component also implements IUnfinishedChange; otherwise
    // a default-constructed record is returned.
    const auto* component = dynamic_cast<const vuvozez::IUnfinishedChange*>(token->pin());
    return component ? component->unfinishedChange() : vuvozez::CFipsProgress();
}

// Hands the record to the PIN component of a new applet instance on the same token, whose next login
// with the new PIN finishes the change.
void carryUnfinishedChange(vuvozez::IToken* token, const vuvozez::CFipsProgress& progress) {
    // Nothing is handed over when there is no token or when the recorded change has already
    // reached Done.
    if (!token || progress.stage == vuvozez::CFipsProgress::Done) return;
    auto* component = dynamic_cast<vuvozez::IUnfinishedChange*>(token->pin());
    if (component) component->setUnfinishedChange(progress);
}

}  // namespace

// A null descriptor, or any exception from Clone or allocation, gives nullptr, which
// zorvik_register answers with SUPERR_NO_CONTEXT.
TZorvikContext* TZorvikContext::CreateObject(const ISCardInfo* descriptor) {
    if (!descriptor) return nullptr;
    try {
        return new TZorvikContext(descriptor);
    } catch (...) {
        return nullptr;
    }
}

// The context owns the clone, not the caller's descriptor.
TZorvikContext::TZorvikContext(const ISCardInfo* descriptor) : descriptor_(descriptor->Clone()) {}

TZorvikContext::~TZorvikContext() {
    filePath_.clear();
    folderPath_.clear();
    // The stored PIN is wiped before the token and descriptor are released.
    forgetPin();
    token_.reset();
    descriptor_.reset();
}

void TZorvikContext::forgetPin() {
    // Overwrites the characters in place before clear(), which on its own would leave them in the
    // string's buffer.
    if (!pin_.empty()) OPENSSL_cleanse(&pin_[0], pin_.size());
    pin_.clear();
}

bytes TZorvikContext::referenceAtr() const {
    const unsigned char* atr = descriptor_->GetATR();
    return bytes(atr, atr + descriptor_->GetATRSize());
}

// The sender is built from the current transmit_ and exchange_, so both must be set first:
// bind_with_zorvik assigns them just above, and duplicate copies them before calling here.
std::unique_ptr<vuvozez::IToken> TZorvikContext::newToken() const {
    std::unique_ptr<vuvozez::ISender> sender(new CHelvagardAPDUSender(transmit_, exchange_, referenceAtr()));
    return vuvozez::IToken::create(sender);
}

// Two lowercase hex digits per byte, high nibble first; for example {0x0A, 0xFF} gives "0aff", and
// an empty id gives an empty string.
std::string TZorvikContext::GetZorvikStringID(const bytes& id) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(id.size() * 2);
    for (unsigned char b : id) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0x0F]);
    }
    return out;
}

std::uint32_t TZorvikContext::bind_with_zorvik(void* record) {
    return guard([&]() -> std::uint32_t {
        // The host record carries the transmit function pointer at offset 40 and the exchange
        // context at offset 32.
        transmit_ = reinterpret_cast<TSCardTransmit>(hostrec::ptr(record, 40));
        exchange_ = static_cast<TSupSysEContext_*>(hostrec::ptr(record, 32));
        // Read from the old token before token_ is replaced, because that token's PIN component is
        // what holds the record.
        const vuvozez::CFipsProgress unfinished = unfinishedChangeOf(token_.get());
        token_ = newToken();
        applet_ = 0;  // stays 0 when no applet answers
        applet_ = vuvozez::ProbeContainerApplet(*token_);
        token_->selectApplet(applet_);
        const std::string id = GetZorvikStringID(token_->info()->id(2));
        // Another token in the reader: what the context kept belonged to the previous one.
        if (!tokenId_.empty() && !(tokenId_ == ci_string(id.c_str()))) {
            forgetPin();
            folderPath_.clear();
            filePath_.clear();
        } else {
            carryUnfinishedChange(token_.get(), unfinished);
        }
        tokenId_ = id.c_str();
        // Bound only when the record supplied a non-null exchange pointer; is_same_media answers
        // SUPERR_UNEXPECTED while unbound.
        bound_ = exchange_ != nullptr;
        return 0;
    });
}

std::uint32_t TZorvikContext::GetUniID(std::string& out) {
    return guard([&]() -> std::uint32_t {
        if (!token_) return SUPERR_UNEXPECTED;
        // The identifier is computed lazily when no bind has set it yet.
        if (tokenId_.empty()) tokenId_ = GetZorvikStringID(token_->info()->id(2)).c_str();
        out.assign(tokenId_.data(), tokenId_.size());
        return 0;
    });
}

// GetUniID's error is returned unchanged, outside guard. For example, prefix "ab1" and id "0aff"
// give "AB1_0aff"; only ASCII a–z letters are upper-cased.
std::uint32_t TZorvikContext::form_zorvik_id(std::string& out) {
    std::string id;
    const std::uint32_t code = GetUniID(id);
    if (code != 0) return code;
    return guard([&]() -> std::uint32_t {
        std::string prefix = descriptor_->GetIDPrefix();
        for (char& c : prefix)
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        out = prefix + "_" + id;
        return 0;
    });
}

std::uint32_t TZorvikContext::get_zorvikid_len(unsigned long& out) {
    std::string id;
    const std::uint32_t code = form_zorvik_id(id);
    // out is written only on success; callers use it to size the buffer for form_zorvik_id.
    if (code == 0) out = id.size();
    return code;
}

// Runs without guard. Any exception while reading the identifier is taken to mean the token is
// gone (SUPERR_NO_MEDIA); a different identifier gives SUPERR_OTHER_MEDIA.
std::uint32_t TZorvikContext::is_same_media() {
    if (!bound_ || !token_) return SUPERR_UNEXPECTED;
    try {
        const std::string id = GetZorvikStringID(token_->info()->id(2));
        return ci_string(id.c_str()) == tokenId_ ? 0u : std::uint32_t(SUPERR_OTHER_MEDIA);
    } catch (...) {
        return SUPERR_NO_MEDIA;
    }
}

std::uint32_t TZorvikContext::restore() {
    return guard([&]() -> std::uint32_t {
        if (!token_) return SUPERR_UNEXPECTED;
        // Captured before selectApplet, which could disturb the PIN component's state, so the
        // record can be handed back afterwards.
        const vuvozez::CFipsProgress unfinished = unfinishedChangeOf(token_.get());
        token_->selectApplet(applet_);
        if (pin_.empty()) return 0;
        // The stored PIN goes only to the token it came from.
        const std::string id = GetZorvikStringID(token_->info()->id(2));
        if (!(ci_string(id.c_str()) == tokenId_)) {
            forgetPin();
            return SUPERR_OTHER_MEDIA;
        }
        // The same token: the login with the stored PIN finishes a change left half-done.
        carryUnfinishedChange(token_.get(), unfinished);
        // A null record makes login use pin_, and login forgets pin_ when the card refuses it.
        return login(nullptr);
    });
}

std::uint32_t TZorvikContext::duplicate(TZorvikContext*& out) {
    return guard([&]() -> std::uint32_t {
        // Held in a unique_ptr so that a throw from newToken or selectApplet frees the copy; guard
        // then answers with a code and out stays untouched.
        std::unique_ptr<TZorvikContext> copy(new TZorvikContext(descriptor_.get()));
        copy->bound_ = bound_;
        copy->applet_ = applet_;
        copy->folderPath_ = folderPath_;
        copy->filePath_ = filePath_;
        copy->pin_ = pin_;
        copy->tokenId_ = tokenId_;
        copy->transmit_ = transmit_;
        copy->exchange_ = exchange_;
        // An unbound copy gets no token, so its token operations answer SUPERR_UNEXPECTED.
        if (bound_) {
            copy->token_ = copy->newToken();
            copy->token_->selectApplet(applet_);
        }
        out = copy.release();
        return 0;
    });
}
