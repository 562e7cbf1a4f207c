#include "token/apppin/pin_java.h"

#include "crypto/derive.h"
#include "token/appfs/fs_java.h"
#include "token/card_exchange.h"
#include "token/secret.h"

namespace vuvozez {

namespace {
const wchar_t kSource[] = L"../token/apppin/pin_java.cpp";

typedef SecretBytes Secret;

const unsigned short kSaltFile = 0x000F;
const std::size_t kSaltLength = 20;
const std::size_t kKeyLength = 24;
// Slots 0 to 4 hold the keys of one PIN; a FIPS bank is five PIN objects.
const unsigned kKeyCount = 5;
const unsigned long kFipsAuthenticationSlot = 0;
const unsigned long kAuthenticationSlot = 3;
// A retry limit of 0 means "no limit": reported as 127.
const unsigned char kUnlimitedTries = 127;
}  // namespace

// Properties 07, challenge 17, verify 11, set PIN key 0F, change marker 1B.
const CJavaPinCommands kJavaPinCommands = {0x07, 0x17, 0x11, 0x0F, 0x1B};

void CPinJava::NamesInitProc() {
    if (!applet_) ExternalRaise(0xFACE, kSource, __LINE__);
    const bool fips = applet_->info()->isFips();
    pathUser_ = {0x0011};
    pathAdmin_ = {0x0021};
    pathGlobal_ = {0x00FE};
    pathUser2_.clear();
    if (fips) pathUser2_ = {0x001A};
}

path_t CPinJava::pathUser2() {
    NamesInit();
    return pathUser2_;
}

void CPinJava::select(const path_t& path) {
    if (path.empty()) ExternalRaise(0x6A82, kSource, __LINE__);
    if (!applet_) ExternalRaise(0xFACE, kSource, __LINE__);
    selectedPath_ = path;
    directoryPath_.assign(path.begin(), path.end() - 1);
    pinReference_ = static_cast<unsigned char>(path.back() & 0xFF);
    StatusReset();

    if (path == pathUser()) {
        applet_->fs()->select(directoryPath_);
        const bytes data =
            ExchangeData(applet_, {0x80, commands_.properties, 0x00, 0x11, 0x05, 0x10, 0x03, 0x23, 0x06, 0x20, 0x00});
        const CTlvItem left = JavaTlvRequire(data, 0, data.size(), 0x23);
        const CTlvItem limit = JavaTlvRequire(data, 0, data.size(), 0x06);
        const CTlvItem verified = JavaTlvRequire(data, 0, data.size(), 0x20);
        const unsigned char retryLimit = static_cast<unsigned char>(TlvNumber(data, limit) & 0x0F);
        bool isVerified = false;
        for (std::size_t i = 0; i < verified.length; ++i) isVerified = isVerified || data[verified.begin + i] != 0;

        triesLeft_ = static_cast<unsigned char>(TlvNumber(data, left) & 0xFF);
        triesMax_ = retryLimit == 0 ? kUnlimitedTries : retryLimit;
        loginState_ = isVerified ? 0xFF : 0x00;
    }
    minLength_ = 6;
    maxLength_ = 16;
}

bytes CPinJava::challengeGet() {
    const bytes challenge = ExchangeData(applet_, {0x80, commands_.challenge, 0x00, 0x00, 0x08}, 10);
    if (challenge.size() != 8) ExternalRaise(0x6281, kSource, __LINE__);
    return challenge;
}

bytes CPinJava::saltGet() {
    if (!applet_) ExternalRaise(0xFACE, kSource, __LINE__);
    IAppFS* files = applet_->fs();
    files->select({kSaltFile});
    bytes salt(kSaltLength, 0);
    files->read(salt, 0);
    return salt;
}

void CPinJava::keyGen(const bytes& pin) {
    if (!applet_) ExternalRaise(0xFACE, kSource, __LINE__);
    IAppPack* pack = applet_->pack();
    pack->keyClear();
    const Secret salt = saltGet();
    for (unsigned i = 0; i < kKeyCount; ++i) {
        Secret key(kKeyLength, 0);
        crypto_zorvik_java_sha1(static_cast<int>(i), pin.data(), static_cast<int>(pin.size()), salt.data(),
                                static_cast<int>(salt.size()), key.data(), static_cast<int>(key.size()));
        pack->keySet(i, key);
    }
}

void CPinJava::verifyKey(unsigned char reference, const bytes& key) {
    const bytes challenge = challengeGet();
    Secret answer(8, 0);
    crypto_zorvik_des3_mac(challenge.data(), static_cast<int>(challenge.size()), key.data(),
                           static_cast<int>(key.size()), answer.data(), static_cast<int>(answer.size()));
    applet_->fs()->select(directoryPath_);
    const Secret command = JavaCommand({0x80, commands_.verify, 0x00, reference, 0x0A, 0x10, 0x08}, answer);
    Exchange(applet_, command);
}

void CPinJava::login(const bytes& pin) {
    if (!applet_) ExternalRaise(0xFACE, kSource, __LINE__);
    keyGen(pin);
    const bool fips = applet_->info()->isFips();
    const Secret key = applet_->pack()->keyGet(fips ? kFipsAuthenticationSlot : kAuthenticationSlot);
    const bytes challenge = challengeGet();
    Secret answer(8, 0);
    crypto_zorvik_des3_mac(challenge.data(), static_cast<int>(challenge.size()), key.data(),
                           static_cast<int>(key.size()), answer.data(), static_cast<int>(answer.size()));

    applet_->fs()->select(directoryPath_);
    const Secret command = JavaCommand({0x80, commands_.verify, 0x00, pinReference_, 0x0A, 0x10, 0x08}, answer);
    try {
        Exchange(applet_, command);
    } catch (const IException&) {
        // The card answered and refused: one try fewer in memory, whether or not its status word
        // carries a count. An unknown count (FF) stays unknown.
        if (triesLeft_ != 0 && triesLeft_ != 0xFF) --triesLeft_;
        throw;
    }
    loginState_ = 0xFF;
    triesLeft_ = triesMax_;

    // The user object takes only the new PIN of a change left half-done: this login brings its keys.
    if (fips && changeUnfinished() && selectedPath_ == pathUser()) {
        try {
            finishFips(sessionKeys());
            markChange();
        } catch (const CAException&) {
            // The login stands; the change stays unfinished for the next login or change.
        }
    }
}

void CPinJava::logout() {
    if (!applet_) ExternalRaise(0xFACE, kSource, __LINE__);
    loginState_ = 0x00;
    applet_->fs()->select({0x3F00});
    applet_->pack()->keyClear();
}

bytes CPinJava::setKeyCommand(unsigned char reference, const bytes& key) const {
    if (key.size() != kKeyLength) ExternalRaise(0x6900, kSource, __LINE__);
    return JavaCommand({0x80, commands_.setKey, 0x00, reference, 0x1A, 0x10, 0x18}, key);
}

void CPinJava::volatile_update() { JavaChangeMarker(applet_, commands_.volatileUpdate); }

void CPinJava::markChange() {
    try {
        volatile_update();
    } catch (const CAException&) {
        // The card already holds the new PIN key: reporting a failure now would make the host keep
        // the old PIN and replay it. The marker was sent; its failure is dropped.
    }
}

void CPinJava::FipsFinChange(unsigned char reference, const bytes& key) {
    if (!applet_) ExternalRaise(0xFACE, kSource, __LINE__);
    const Secret command = setKeyCommand(reference, key);
    Secret response;
    applet_->pack()->sm(command, response);
    IAppError* error = applet_->error();
    error->raiseSW(error->extractSW(response));
}

void CPinJava::change(const bytes& newPin) {
    if (!applet_) ExternalRaise(0xFACE, kSource, __LINE__);
    if (newPin.empty()) ExternalRaise(0x6300, kSource, __LINE__);
    if (applet_->info()->isFips()) {
        changeFips(newPin);
        return;
    }
    keyGen(newPin);
    const Secret key = applet_->pack()->keyGet(kAuthenticationSlot);
    applet_->fs()->select(directoryPath_);
    Exchange(applet_, Secret(setKeyCommand(pinReference_, key)));
    markChange();
}

CPinJava::CKeySet CPinJava::deriveKeys(const bytes& secret) {
    const Secret salt = saltGet();
    CKeySet keys(kKeyCount, Secret(kKeyLength, 0));
    for (unsigned i = 0; i < kKeyCount; ++i)
        crypto_zorvik_java_sha1(static_cast<int>(i), secret.data(), static_cast<int>(secret.size()), salt.data(),
                                static_cast<int>(salt.size()), keys[i].data(), static_cast<int>(keys[i].size()));
    return keys;
}

CPinJava::CKeySet CPinJava::sessionKeys() {
    CKeySet keys;
    for (unsigned i = 0; i < kKeyCount; ++i) keys.push_back(applet_->pack()->keyGet(i));
    return keys;
}

void CPinJava::adoptUser() {
    const path_t user = pathUser();
    selectedPath_ = user;
    directoryPath_.assign(user.begin(), user.end() - 1);
    pinReference_ = static_cast<unsigned char>(user.back() & 0xFF);
}

// The second bank holds the new PIN's keys from the end of its first setting until its re-keying begins; the
// first bank holds them once all five of its objects are set. Each object set is repeatable, so an
// object whose answer never came is simply set again.
void CPinJava::finishFips(const CKeySet& keys) {
    IAppPack* pack = applet_->pack();
    const path_t user = pathUser();
    const path_t user2 = pathUser2();
    if (user.empty() || user2.empty() || keys.size() != kKeyCount) ExternalRaise(0x6A82, kSource, __LINE__);
    const unsigned char bank1 = static_cast<unsigned char>(user.back() & 0xFF);
    const unsigned char bank2 = static_cast<unsigned char>(user2.back() & 0xFF);
    pack->keyClear();
    for (unsigned i = 0; i < kKeyCount; ++i) pack->keySet(i, keys[i]);

    // A bank that refuses the new PIN's key no longer holds it (another change came first): the record
    // is dropped rather than spend that bank's tries at every login.
    const auto verifyBank = [&](unsigned char reference) {
        try {
            verifyKey(reference, keys[0]);
        } catch (const IException& refusal) {
            if (PinRefused(refusal)) unfinished_ = CFipsProgress();
            throw;
        }
    };
    adoptUser();
    if (unfinished_.stage == CFipsProgress::FirstBank) {
        verifyBank(bank2);
        for (unsigned i = unfinished_.index; i < kKeyCount; ++i) {
            FipsFinChange(static_cast<unsigned char>(bank1 + i), keys[i]);
            unfinished_.index = i + 1;
        }
        unfinished_ = {CFipsProgress::SecondBank, 0};
    }
    if (unfinished_.stage == CFipsProgress::SecondBank) {
        Secret secret(20, 0);
        crypto_random(secret.data(), static_cast<int>(secret.size()));
        const CKeySet discarded = deriveKeys(secret);
        verifyBank(bank1);
        for (unsigned i = unfinished_.index; i < kKeyCount; ++i) {
            FipsFinChange(static_cast<unsigned char>(bank2 + i), discarded[i]);
            unfinished_.index = i + 1;
        }
    }
    unfinished_ = CFipsProgress();
    loginState_ = 0xFF;
}

void CPinJava::restoreOldSession(const CKeySet& oldKeys, bool authenticate) {
    IAppPack* pack = applet_->pack();
    pack->keyClear();
    for (unsigned i = 0; i < oldKeys.size(); ++i) pack->keySet(i, oldKeys[i]);
    adoptUser();
    if (!authenticate || oldKeys.size() != kKeyCount) return;
    try {
        verifyKey(pinReference_, oldKeys[kFipsAuthenticationSlot]);
        loginState_ = 0xFF;
    } catch (const CAException&) {
        // The card is out of reach: the host's next login or restore opens the session again.
    }
}

// Two banks of five PIN objects: the second bank takes the new PIN's keys under the old session
// keys, the first bank takes them under the new PIN's session keys, and the second bank ends on the
// keys of a random secret that is discarded. Once the user object 11 may hold the new PIN, a
// failure is carried on from where it stopped (finishFips) instead of ending the change.
void CPinJava::changeFips(const bytes& newPin) {
    IAppPack* pack = applet_->pack();
    const path_t user = pathUser();
    const path_t user2 = pathUser2();
    if (user.empty() || user2.empty()) ExternalRaise(0x6A82, kSource, __LINE__);
    const unsigned char bank1 = static_cast<unsigned char>(user.back() & 0xFF);
    const unsigned char bank2 = static_cast<unsigned char>(user2.back() & 0xFF);

    // A change left half-done: the session is on its new PIN, whose keys finish it.
    if (changeUnfinished()) {
        finishFips(sessionKeys());
        markChange();
    }

    // The old PIN's session keys, to go back to if the change stops before the user object.
    CKeySet oldKeys;
    try {
        oldKeys = sessionKeys();
    } catch (const CAException&) {
        // No session: the first protected command fails.
    }
    CKeySet keys(kKeyCount);
    pack->keySave();
    try {
        keyGen(newPin);
        for (unsigned i = 0; i < kKeyCount; ++i) keys[i] = pack->keyGet(i);
    } catch (...) {
        // The old session keys stay in force.
        pack->keyRestore();
        throw;
    }
    pack->keyRestore();

    applet_->fs()->select(directoryPath_);
    for (unsigned i = 0; i < kKeyCount; ++i) FipsFinChange(static_cast<unsigned char>(bank2 + i), keys[i]);

    try {
        select(user2);
        login(newPin);
        applet_->fs()->select(directoryPath_);
    } catch (const CAException&) {
        // The first bank is untouched: the change fails on the old PIN.
        restoreOldSession(oldKeys, true);
        throw;
    }

    CFipsProgress progress;
    progress.stage = CFipsProgress::FirstBank;
    try {
        for (unsigned i = 0; i < kKeyCount; ++i) {
            FipsFinChange(static_cast<unsigned char>(bank1 + i), keys[i]);
            progress.index = i + 1;
        }
        progress = {CFipsProgress::SecondBank, 0};

        Secret secret(20, 0);
        crypto_random(secret.data(), static_cast<int>(secret.size()));
        keyGen(secret);
        const CKeySet discarded = sessionKeys();

        select(user);
        login(newPin);
        applet_->fs()->select(directoryPath_);
        for (unsigned i = 0; i < kKeyCount; ++i) {
            FipsFinChange(static_cast<unsigned char>(bank2 + i), discarded[i]);
            progress.index = i + 1;
        }
    } catch (const CAException&) {
        // Carried on once from where it stopped, logged in afresh to the bank that holds the new PIN.
        unfinished_ = progress;
        try {
            finishFips(keys);
        } catch (const CAException&) {
            const bool userObjectTaken = progress.stage != CFipsProgress::FirstBank || progress.index > 0 ||
                                         unfinished_.stage == CFipsProgress::SecondBank ||
                                         (unfinished_.stage == CFipsProgress::FirstBank && unfinished_.index > 0);
            if (!userObjectTaken) {
                // Whether the user object took the new PIN is unknown: answered as failed with the old
                // session keys back, and no verify that could spend a try of the user PIN.
                unfinished_ = CFipsProgress();
                restoreOldSession(oldKeys, false);
                throw;
            }
            // The user object holds the new PIN, so the change is done for the host; the next login or
            // change with it finishes the banks.
            return;
        }
    }
    markChange();
}

}  // namespace vuvozez
