#include "reader/ZVContext.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <new>

#include "reader/sender.h"
#include "token/probe.h"

using vuvozez::bytes;
using vuvozez::CAException;

TZorvikContext* TZorvikContext::CreateObject(const ISCardInfo* descriptor) {
    if (!descriptor) return nullptr;
    try {
        return new TZorvikContext(descriptor);
    } catch (...) {
        return nullptr;
    }
}

TZorvikContext::TZorvikContext(const ISCardInfo* descriptor) : descriptor_(descriptor->Clone()) {}

TZorvikContext::~TZorvikContext() {
    filePath_.clear();
    folderPath_.clear();
    forgetPin();
    token_.reset();
    descriptor_.reset();
}

void TZorvikContext::forgetPin() {
    if (!pin_.empty()) OPENSSL_cleanse(&pin_[0], pin_.size());
    pin_.clear();
}

bytes TZorvikContext::referenceAtr() const {
    const unsigned char* atr = descriptor_->GetATR();
    return bytes(atr, atr + descriptor_->GetATRSize());
}

std::unique_ptr<vuvozez::IToken> TZorvikContext::newToken() const {
    std::unique_ptr<vuvozez::ISender> sender(new CHelvagardAPDUSender(transmit_, exchange_, referenceAtr()));
    return vuvozez::IToken::create(sender);
}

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
        transmit_ = reinterpret_cast<TSCardTransmit>(hostrec::ptr(record, 40));
        exchange_ = static_cast<TSupSysEContext_*>(hostrec::ptr(record, 32));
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
        }
        tokenId_ = id.c_str();
        bound_ = exchange_ != nullptr;
        return 0;
    });
}

std::uint32_t TZorvikContext::GetUniID(std::string& out) {
    return guard([&]() -> std::uint32_t {
        if (!token_) return SUPERR_UNEXPECTED;
        if (tokenId_.empty()) tokenId_ = GetZorvikStringID(token_->info()->id(2)).c_str();
        out.assign(tokenId_.data(), tokenId_.size());
        return 0;
    });
}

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
    if (code == 0) out = id.size();
    return code;
}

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
        token_->selectApplet(applet_);
        if (pin_.empty()) return 0;
        // The stored PIN goes only to the token it came from.
        const std::string id = GetZorvikStringID(token_->info()->id(2));
        if (!(ci_string(id.c_str()) == tokenId_)) {
            forgetPin();
            return SUPERR_OTHER_MEDIA;
        }
        return login(nullptr);
    });
}

std::uint32_t TZorvikContext::duplicate(TZorvikContext*& out) {
    return guard([&]() -> std::uint32_t {
        std::unique_ptr<TZorvikContext> copy(new TZorvikContext(descriptor_.get()));
        copy->bound_ = bound_;
        copy->applet_ = applet_;
        copy->folderPath_ = folderPath_;
        copy->filePath_ = filePath_;
        copy->pin_ = pin_;
        copy->tokenId_ = tokenId_;
        copy->transmit_ = transmit_;
        copy->exchange_ = exchange_;
        if (bound_) {
            copy->token_ = copy->newToken();
            copy->token_->selectApplet(applet_);
        }
        out = copy.release();
        return 0;
    });
}
