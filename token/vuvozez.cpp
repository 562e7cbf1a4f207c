/*
 * Implements the token core: default components whose every operation raises 0xFACE, an applet
 * that owns one of each, and a token that owns the sender and replaces its applet on each
 * selection. Components are reached through accessors that raise instead of returning null.
 * Adapters collect non-owning pointers to one applet's components.
 */
#include "token/vuvozez.h"

#include "token/app_error.h"

namespace vuvozez {

namespace {
const wchar_t kSource[] = L"../token/vuvozez.cpp";
}

// Every "not available" path goes through here, so the code raised is always 0xFACE with this file
// as its source.
void RaiseNotSupported(unsigned long line) { ExternalRaise(0xFACE, kSource, line); }

// A sender that does not override control raises the same 0xFACE as a missing component.
void ISender::control(unsigned int, const bytes&, bytes&) { ExternalRaise(0xFACE, kSource, 95); }

// Default components: every operation is "not available".
void IAppFS::select(path_t) { RaiseNotSupported(__LINE__); }
void IAppFS::create(unsigned short, CFileInfo) { RaiseNotSupported(__LINE__); }
void IAppFS::remove() { RaiseNotSupported(__LINE__); }
// Defaults that return a value never reach a return, because RaiseNotSupported is [[noreturn]].
CFileInfo IAppFS::info() { RaiseNotSupported(__LINE__); }
std::vector<unsigned short> IAppFS::list(unsigned char) { RaiseNotSupported(__LINE__); }
void IAppFS::read(bytes&, unsigned short) { RaiseNotSupported(__LINE__); }
void IAppFS::write(const bytes&, unsigned short) { RaiseNotSupported(__LINE__); }
// The shared stub instances that CAdapter points to by default, so a default adapter holds no null
// member.
IAppFS IAppFS::stub;

void IAppPin::select(const path_t&) { RaiseNotSupported(__LINE__); }
void IAppPin::login(const bytes&) { RaiseNotSupported(__LINE__); }
void IAppPin::change(const bytes&) { RaiseNotSupported(__LINE__); }
void IAppPin::logout() { RaiseNotSupported(__LINE__); }
std::uint64_t IAppPin::info() { RaiseNotSupported(__LINE__); }
path_t IAppPin::pathUser() { RaiseNotSupported(__LINE__); }
path_t IAppPin::pathAdmin() { RaiseNotSupported(__LINE__); }
path_t IAppPin::pathGlobal() { RaiseNotSupported(__LINE__); }
int IAppPin::encoding() { RaiseNotSupported(__LINE__); }
IAppPin IAppPin::stub;

bytes IAppInfo::rnd(unsigned long) { RaiseNotSupported(__LINE__); }
bool IAppInfo::isFips() { RaiseNotSupported(__LINE__); }
bytes IAppInfo::version(unsigned char) { RaiseNotSupported(__LINE__); }
bytes IAppInfo::id(unsigned char) { RaiseNotSupported(__LINE__); }
unsigned char IAppInfo::color() { RaiseNotSupported(__LINE__); }
std::uint32_t IAppInfo::memoryFree() { RaiseNotSupported(__LINE__); }
std::uint32_t IAppInfo::memoryTotal() { RaiseNotSupported(__LINE__); }
bytes IAppInfo::value(unsigned char) { RaiseNotSupported(__LINE__); }
IAppInfo IAppInfo::stub;

bytes IAppLabel::read() { RaiseNotSupported(__LINE__); }
void IAppLabel::write(const bytes&) { RaiseNotSupported(__LINE__); }
int IAppLabel::encoding() { RaiseNotSupported(__LINE__); }
IAppLabel IAppLabel::stub;

void IAppCrypto::select(path_t) { RaiseNotSupported(__LINE__); }
void IAppCrypto::create(CCryptoInfo) { RaiseNotSupported(__LINE__); }
void IAppCrypto::remove() { RaiseNotSupported(__LINE__); }
CCryptoInfo IAppCrypto::info() { RaiseNotSupported(__LINE__); }
std::vector<path_t> IAppCrypto::list(unsigned short) { RaiseNotSupported(__LINE__); }
bytes IAppCrypto::encrypt(const bytes&) { RaiseNotSupported(__LINE__); }
bytes IAppCrypto::decrypt(const bytes&) { RaiseNotSupported(__LINE__); }
CProviderInfo IAppCrypto::provider(unsigned short) { RaiseNotSupported(__LINE__); }
IAppCrypto IAppCrypto::stub;

void IAppPack::sm(const bytes&, bytes&) { RaiseNotSupported(__LINE__); }
void IAppPack::chain(const bytes&, bytes&) { RaiseNotSupported(__LINE__); }
bytes IAppPack::keyGet(unsigned long) { RaiseNotSupported(__LINE__); }
void IAppPack::keyClear() { RaiseNotSupported(__LINE__); }
void IAppPack::keySet(unsigned long, bytes) { RaiseNotSupported(__LINE__); }
void IAppPack::keySave() { RaiseNotSupported(__LINE__); }
void IAppPack::keyRestore() { RaiseNotSupported(__LINE__); }

// A new applet starts with default components only. A family swaps in its own through the setters,
// and any concern it leaves alone raises 0xFACE when used.
IApplet::IApplet()
    : error_(new IAppError),
      pack_(new IAppPack),
      fs_(new IAppFS),
      pin_(new IAppPin),
      info_(new IAppInfo),
      label_(new IAppLabel),
      crypto_(new IAppCrypto) {}

// Components are released in the reverse of their construction order, so the error component is
// the last to go.
IApplet::~IApplet() {
    crypto_.reset();
    label_.reset();
    info_.reset();
    pin_.reset();
    fs_.reset();
    pack_.reset();
    error_.reset();
}

namespace {
// A component is null only if a setter was given nullptr; the accessor then raises 0xFACE instead
// of handing out null.
template <class T>
T* checked(const std::unique_ptr<T>& component, unsigned long line) {
    if (!component) RaiseNotSupported(line);
    return component.get();
}
}  // namespace

// The applet does not own sender_. A default-built applet leaves it null, so sender() raises for
// such an applet.
ISender* IApplet::sender() const {
    if (!sender_) RaiseNotSupported(__LINE__);
    return sender_;
}
IAppError* IApplet::error() const { return checked(error_, __LINE__); }
IAppPack* IApplet::pack() const { return checked(pack_, __LINE__); }
IAppFS* IApplet::fs() const { return checked(fs_, __LINE__); }
IAppPin* IApplet::pin() const { return checked(pin_, __LINE__); }
IAppInfo* IApplet::info() const { return checked(info_, __LINE__); }
IAppLabel* IApplet::label() const { return checked(label_, __LINE__); }
IAppCrypto* IApplet::crypto() const { return checked(crypto_, __LINE__); }

// The caller's pointer is empty once the token has taken the sender.
std::unique_ptr<IToken> IToken::create(std::unique_ptr<ISender>& sender) {
    return std::unique_ptr<IToken>(new CToken(std::move(sender)));
}

// The first applet is a default one, so every component call raises 0xFACE until selectApplet
// succeeds.
CToken::CToken(std::unique_ptr<ISender> sender) : applet_(new IApplet), sender_(std::move(sender)) {}

CToken::~CToken() {
    sender_.reset();
    applet_.reset();
}

bool CToken::checkIfExist(unsigned short appletId) {
    // A token created with a null sender raises 0xFACE here instead of passing null to the
    // catalogue.
    if (!sender_) RaiseNotSupported(__LINE__);
    return AppletCheckIfExist(appletId, sender_.get());
}

void CToken::selectApplet(unsigned short appletId) {
    if (!sender_) RaiseNotSupported(__LINE__);
    // The new applet is built before the old one is replaced. If AppletCreate raises, the current
    // applet and its components stay as they were.
    std::unique_ptr<IApplet> fresh = AppletCreate(appletId, sender_.get());
    applet_ = std::move(fresh);
}

// These forward to the current applet, so any pointer they return belongs to it and is destroyed
// by the next successful selectApplet.
IAppFS* CToken::fs() { return applet_->fs(); }
IAppPin* CToken::pin() { return applet_->pin(); }
IAppInfo* CToken::info() { return applet_->info(); }
IAppLabel* CToken::label() { return applet_->label(); }
IAppCrypto* CToken::crypto() { return applet_->crypto(); }

// The adapter holds the current applet's component pointers and goes stale once the token selects
// another applet.
CAdapter TokenToAdapter(IToken* token) {
    CAdapter adapter;
    adapter.fs = token->fs();
    adapter.pin = token->pin();
    adapter.info = token->info();
    adapter.crypto = token->crypto();
    adapter.label = token->label();
    return adapter;
}

// The accessors raise on a null component, so the adapter never holds null; its pointers live only
// as long as the applet.
CAdapter AppletToAdapter(IApplet* applet) {
    CAdapter adapter;
    adapter.fs = applet->fs();
    adapter.pin = applet->pin();
    adapter.info = applet->info();
    adapter.crypto = applet->crypto();
    adapter.label = applet->label();
    return adapter;
}

}  // namespace vuvozez
