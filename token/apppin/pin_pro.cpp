#include "token/apppin/pin_pro.h"

#include <algorithm>

#include "crypto/derive.h"
#include "token/app_error.h"
#include "token/card_exchange.h"
#include "token/secret.h"

namespace vuvozez {

namespace {
const wchar_t kSource[] = L"../token/apppin/pin_pro.cpp";

typedef SecretBytes Secret;

bytes md5Key(const bytes& pin) {
    bytes key(24, 0);
    crypto_zorvik_md5_24(pin.data(), static_cast<int>(pin.size()), nullptr, 0, key.data(), 24);
    return key;
}

bytes sha1Key(int id, const bytes& pin, const bytes& salt) {
    bytes key(24, 0);
    crypto_zorvik_pro_sha1(id, pin.data(), static_cast<int>(pin.size()), salt.data(), static_cast<int>(salt.size()),
                           key.data(), 24);
    return key;
}

bytes changeCommand(unsigned char cla, unsigned char p1, int reference, const bytes& key) {
    const unsigned char header[] = {cla, 0x24, p1, static_cast<unsigned char>((reference & 0xFF) | 0x80),
                                    static_cast<unsigned char>(key.size())};
    bytes command(sizeof header + key.size());
    std::copy(header, header + sizeof header, command.begin());
    std::copy(key.begin(), key.end(), command.begin() + sizeof header);
    return command;
}
}  // namespace

CPinPro::CPinPro(IApplet* applet) : CPinCommon(applet) {}

void CPinPro::NamesInitProc() {
    if (!applet_) ExternalRaise(0xFACE, kSource, __LINE__);
    const bool fips = applet_->info()->isFips();
    pathUser_.clear();
    pathAdmin_.clear();
    pathGlobal_.clear();
    pathEnc_.clear();
    pathSig_.clear();
    pathUser2_.clear();
    pathEnc2_.clear();
    pathSig2_.clear();
    if (!fips) {
        pathUser_ = {0x0001};
        pathAdmin_ = {0x0005};
        return;
    }
    pathUser_ = {0x0011};
    pathEnc_ = {0x0012};
    pathSig_ = {0x0013};
    pathUser2_ = {0x001A};
    pathEnc2_ = {0x001B};
    pathSig2_ = {0x001C};
}

path_t CPinPro::pathEnc() {
    NamesInit();
    return pathEnc_;
}
path_t CPinPro::pathSig() {
    NamesInit();
    return pathSig_;
}
path_t CPinPro::pathUser2() {
    NamesInit();
    return pathUser2_;
}
path_t CPinPro::pathEnc2() {
    NamesInit();
    return pathEnc2_;
}
path_t CPinPro::pathSig2() {
    NamesInit();
    return pathSig2_;
}

unsigned short CPinPro::offset_userpin() {
    if (!applet_) ExternalRaise(0xFACE, kSource, __LINE__);
    return applet_->info()->isFips() ? 41 : 0;
}

path_t CPinPro::pathPinInfo() {
    if (!applet_) ExternalRaise(0xFACE, kSource, __LINE__);
    if (applet_->info()->isFips()) return {0x3F00, 0x6666, 0x5000, 0x000F};
    return {0x3F00, 0x6666, 0x1000, 0x0004};
}

void CPinPro::select(const path_t& path) {
    if (path.empty()) ExternalRaise(0x6A82, kSource, __LINE__);
    if (!applet_) ExternalRaise(0xFACE, kSource, __LINE__);
    selectedPath_ = path;
    directoryPath_.assign(path.begin(), path.end() - 1);
    pinReference_ = path.back();

    StatusReset();

    const bytes response = Exchange(applet_, {0x00, 0xCA, 0x01, 0x84, 0x00}, 256);
    loginState_ = 0x00;
    const unsigned char reference = static_cast<unsigned char>(pinReference_ & 0xFF);
    for (std::size_t i = 0; i + 2 < response.size(); ++i) {
        if (response[i] == reference) {
            loginState_ = 0xFF;
            break;
        }
    }

    minLength_ = 6;
    maxLength_ = 16;

    try {
        if (selectedPath_ != pathUser()) return;
        IAppFS* fs = applet_->fs();
        fs->select(pathPinInfo());
        bytes counters(2, 0);
        fs->read(counters, offset_userpin());
        triesLeft_ = counters[0];
        triesMax_ = counters[1];
    } catch (const CAException&) {
        // The token-side retry counter is informative; failing to read it leaves "unknown".
    }
}

bytes CPinPro::challengeGet() {
    if (!applet_) ExternalRaise(0xFACE, kSource, __LINE__);
    const bytes challenge = ExchangeData(applet_, {0x00, 0x84, 0x00, 0x00, 0x08}, 10);
    if (challenge.size() != 8) ExternalRaise(0x6281, kSource, __LINE__);
    return challenge;
}

bytes CPinPro::saltGet() {
    if (!applet_) ExternalRaise(0xFACE, kSource, __LINE__);
    IAppFS* fs = applet_->fs();
    fs->select(pathPinInfo());
    bytes salt(20, 0);
    fs->read(salt, 0);
    return salt;
}

void CPinPro::keyGen(const bytes& pin) {
    IAppPack* pack = applet_->pack();
    pack->keyClear();
    pack->keySet(0, md5Key(pin));
    try {
        const Secret salt = saltGet();
        pack->keySet(1, sha1Key(1, pin, salt));
        pack->keySet(3, sha1Key(3, pin, salt));
    } catch (const CAException&) {
        // Without the salt only the first slot is filled; the login decides with what it has.
    }
}

void CPinPro::login(const bytes& pin) {
    if (pin.empty()) ExternalRaise(0x6300, kSource, __LINE__);
    if (!applet_) ExternalRaise(0xFACE, kSource, __LINE__);
    const bytes challenge = challengeGet();
    keyGen(pin);
    const Secret key = applet_->pack()->keyGet(applet_->info()->isFips() ? 1 : 0);
    Secret answer(8, 0);
    crypto_zorvik_des3_enc(challenge.data(), 8, key.data(), static_cast<int>(key.size()), answer.data(), 8);

    applet_->fs()->select(directoryPath_);
    const unsigned char header[] = {0x00, 0x82, 0x00, static_cast<unsigned char>((pinReference_ & 0xFF) | 0x80), 0x08};
    Secret command(sizeof header + answer.size(), 0);
    std::copy(header, header + sizeof header, command.begin());
    std::copy(answer.begin(), answer.end(), command.begin() + sizeof header);
    // The status word is checked only after the retry counter has been brought up to date.
    const bytes response = Transmit(applet_, command, 258);
    const unsigned short sw = applet_->error()->extractSW(response);

    // The token keeps a retry counter of its own for the user PIN in the PIN information file.
    if (selectedPath_ == pathUser()) {
        try {
            IAppFS* fs = applet_->fs();
            const path_t infoFile = pathPinInfo();
            const unsigned short offset = offset_userpin();
            fs->select(infoFile);
            bytes counters(2, 0);
            fs->read(counters, offset);
            bool changed = false;
            if (sw == 0x9000 && counters[0] != counters[1]) {
                counters[0] = counters[1];
                changed = true;
            } else if (CanonicalSW(sw) == 0x6300 && counters[0] != 0) {
                // A wrong PIN: 63 00, or 63 Cx with the card's own count of tries left.
                --counters[0];
                changed = true;
            }
            if (changed) fs->write(counters, offset);
            triesLeft_ = counters[0];
            triesMax_ = counters[1];
        } catch (const CAException&) {
            // The card's answer alone decides the login.
        }
    }
    CheckSW(applet_, response);
    loginState_ = 0xFF;
}

void CPinPro::logout() {
    if (!applet_) ExternalRaise(0xFACE, kSource, __LINE__);
    loginState_ = 0x00;
    applet_->fs()->select({0x3F00});
    applet_->pack()->keyClear();
}

void CPinPro::change(const bytes& newPin) {
    if (!applet_) ExternalRaise(0xFACE, kSource, __LINE__);
    if (applet_->info()->isFips()) ExternalRaise(0xFACE, kSource, __LINE__);
    if (newPin.empty()) ExternalRaise(0x6300, kSource, __LINE__);
    keyGen(newPin);
    const Secret key = applet_->pack()->keyGet(0);
    applet_->fs()->select(directoryPath_);
    const Secret command = changeCommand(0x00, 0x01, pinReference_, key);
    Exchange(applet_, command, 258);
}

void CPinPro4::FipsFinChange(const path_t& object, const bytes& key, int objectIndex) {
    if (object.empty()) ExternalRaise(0x6A82, kSource, __LINE__);
    const Secret command = changeCommand(0x90, objectIndex == 0 ? 0x00 : 0x10, object.back(), key);
    Secret response;
    applet_->pack()->sm(command, response);
    CheckSW(applet_, response);
}

void CPinPro4::login(const bytes& pin) {
    CPinPro::login(pin);
    // The user object takes only the new PIN of a change left half-done: this login brings its keys.
    if (!changeUnfinished() || !applet_->info()->isFips() || selectedPath_ != pathUser()) return;
    try {
        IAppPack* pack = applet_->pack();
        finishFips({pack->keyGet(1), pack->keyGet(3)});
    } catch (const CAException&) {
        // The login stands; the change stays unfinished for the next login or change.
    }
}

void CPinPro4::change(const bytes& newPin) {
    if (newPin.empty()) ExternalRaise(0x6300, kSource, __LINE__);
    if (!applet_) ExternalRaise(0xFACE, kSource, __LINE__);
    if (applet_->info()->isFips()) {
        changeFips(newPin);
        return;
    }
    keyGen(newPin);
    const Secret key = applet_->pack()->keyGet(0);
    applet_->fs()->select(directoryPath_);
    const Secret command = changeCommand(0x90, 0x00, pinReference_, key);
    Exchange(applet_, command, 258);
}

CPinPro4::CBankKeys CPinPro4::deriveKeys(const bytes& secret) {
    const Secret salt = saltGet();
    return {sha1Key(1, secret, salt), sha1Key(3, secret, salt)};
}

void CPinPro4::authenticateKey(const path_t& object, const bytes& key) {
    if (object.empty()) ExternalRaise(0x6A82, kSource, __LINE__);
    const bytes challenge = challengeGet();
    Secret answer(8, 0);
    crypto_zorvik_des3_enc(challenge.data(), 8, key.data(), static_cast<int>(key.size()), answer.data(), 8);
    applet_->fs()->select(path_t(object.begin(), object.end() - 1));
    const unsigned char header[] = {0x00, 0x82, 0x00, static_cast<unsigned char>((object.back() & 0xFF) | 0x80), 0x08};
    Secret command(sizeof header + answer.size(), 0);
    std::copy(header, header + sizeof header, command.begin());
    std::copy(answer.begin(), answer.end(), command.begin() + sizeof header);
    Exchange(applet_, command, 258);
}

void CPinPro4::setGroup(const path_t (&objects)[3], const CBankKeys& keys, CFipsProgress& progress) {
    for (unsigned i = progress.index; i < 3; ++i) {
        FipsFinChange(objects[i], i == 1 ? keys.enc : keys.user, static_cast<int>(i));
        progress.index = i + 1;
    }
}

void CPinPro4::adoptUser() {
    const path_t user = pathUser();
    if (user.empty()) ExternalRaise(0x6A82, kSource, __LINE__);
    selectedPath_ = user;
    directoryPath_.assign(user.begin(), user.end() - 1);
    pinReference_ = user.back();
}

// The secondary objects hold the new PIN's keys from the end of their first setting until their re-keying
// begins; the user group holds them once its three objects are set. Each object set is
// repeatable, so an object whose answer never came is simply set again.
void CPinPro4::finishFips(const CBankKeys& keys) {
    IAppPack* pack = applet_->pack();
    pack->keySet(1, keys.user);
    pack->keySet(3, keys.enc);
    const path_t userGroup[3] = {pathUser(), pathEnc(), pathSig()};
    const path_t secondary[3] = {pathUser2(), pathEnc2(), pathSig2()};
    // A group that refuses the new PIN's key no longer holds it (another change came first): the record
    // is dropped rather than spend that object's tries at every login.
    const auto authenticateGroup = [&](const path_t& object) {
        try {
            authenticateKey(object, keys.user);
        } catch (const IException& refusal) {
            if (PinRefused(refusal)) unfinished_ = CFipsProgress();
            throw;
        }
    };
    adoptUser();
    if (unfinished_.stage == CFipsProgress::FirstBank) {
        authenticateGroup(secondary[0]);
        setGroup(userGroup, keys, unfinished_);
        unfinished_ = {CFipsProgress::SecondBank, 0};
    }
    if (unfinished_.stage == CFipsProgress::SecondBank) {
        Secret secret(20, 0);
        crypto_random(secret.data(), 20);
        const CBankKeys discarded = deriveKeys(secret);
        authenticateGroup(userGroup[0]);
        setGroup(secondary, discarded, unfinished_);
    }
    unfinished_ = CFipsProgress();
    loginState_ = 0xFF;
}

void CPinPro4::restoreOldSession(const std::vector<SecretBytes>& oldKeys, bool authenticate) {
    IAppPack* pack = applet_->pack();
    pack->keyClear();
    if (oldKeys.size() == 3) {
        pack->keySet(0, oldKeys[0]);
        pack->keySet(1, oldKeys[1]);
        pack->keySet(3, oldKeys[2]);
    }
    adoptUser();
    if (!authenticate || oldKeys.size() != 3) return;
    try {
        authenticateKey(pathUser(), oldKeys[1]);
        loginState_ = 0xFF;
    } catch (const CAException&) {
        // The card is out of reach: the host's next login or restore opens the session again.
    }
}

// Six PIN objects: the secondary ones first under the old session keys, then the primary ones
// under the new PIN's keys, then the secondary ones again with keys of a discarded secret. Once the
// user object may hold the new PIN, a failure is carried on from where it stopped (finishFips)
// instead of ending the change.
void CPinPro4::changeFips(const bytes& newPin) {
    IAppPack* pack = applet_->pack();
    // A change left half-done: the session is on its new PIN, whose keys finish it.
    if (changeUnfinished()) finishFips({pack->keyGet(1), pack->keyGet(3)});

    // The old PIN's session keys (slots 0, 1, 3), to go back to if the change stops before the user object.
    std::vector<SecretBytes> oldKeys;
    try {
        oldKeys = {pack->keyGet(0), pack->keyGet(1), pack->keyGet(3)};
    } catch (const CAException&) {
        // No session: the first protected command fails.
    }
    CBankKeys keys;
    pack->keySave();
    try {
        keyGen(newPin);
        keys = {pack->keyGet(1), pack->keyGet(3)};
    } catch (...) {
        // The old session keys stay in force.
        pack->keyRestore();
        throw;
    }
    pack->keyRestore();

    const path_t userGroup[3] = {pathUser(), pathEnc(), pathSig()};
    const path_t secondary[3] = {pathUser2(), pathEnc2(), pathSig2()};
    applet_->fs()->select(directoryPath_);
    CFipsProgress first;
    setGroup(secondary, keys, first);

    try {
        select(secondary[0]);
        login(newPin);
        applet_->fs()->select(directoryPath_);
    } catch (const CAException&) {
        // The user group is untouched: the change fails on the old PIN.
        restoreOldSession(oldKeys, true);
        throw;
    }

    CFipsProgress progress;
    progress.stage = CFipsProgress::FirstBank;
    try {
        setGroup(userGroup, keys, progress);
        progress = {CFipsProgress::SecondBank, 0};

        Secret secret(20, 0);
        crypto_random(secret.data(), 20);
        keyGen(secret);
        const CBankKeys discarded = {pack->keyGet(1), pack->keyGet(3)};
        select(userGroup[0]);
        login(newPin);
        setGroup(secondary, discarded, progress);
    } catch (const CAException&) {
        // Carried on once from where it stopped, authenticated afresh to the group that holds the new PIN.
        unfinished_ = progress;
        try {
            pack->keySet(0, md5Key(newPin));
            finishFips(keys);
        } catch (const CAException&) {
            const bool userObjectTaken = progress.stage != CFipsProgress::FirstBank || progress.index > 0 ||
                                         unfinished_.stage == CFipsProgress::SecondBank ||
                                         (unfinished_.stage == CFipsProgress::FirstBank && unfinished_.index > 0);
            if (!userObjectTaken) {
                // Whether the user object took the new PIN is unknown: answered as failed with the old
                // session keys back, and no authentication that could spend a try of the user PIN.
                unfinished_ = CFipsProgress();
                restoreOldSession(oldKeys, false);
                throw;
            }
            // The user object holds the new PIN, so the change is done for the host; the next login or
            // change with it finishes the groups.
        }
    }
}

}  // namespace vuvozez
