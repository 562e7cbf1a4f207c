#pragma once
// The token library: sender interface, token object, applets and their component interfaces.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/exception.h"

namespace vuvozez {

typedef std::vector<unsigned char> bytes;
typedef std::vector<unsigned short> path_t;

// Raises 0xFACE (operation, component or applet not available) from the token core.
[[noreturn]] void RaiseNotSupported(unsigned long line);

// Transport of command APDUs to the card.
class ISender {
public:
    virtual void send(const bytes& command, bytes& response) = 0;
    virtual bytes atr() = 0;
    // Reader control; not offered unless a sender overrides it.
    virtual void control(unsigned int code, const bytes& in, bytes& out);
    virtual ~ISender() = default;
};

// Attributes of a file: type (0 unknown, 1 file, 2 directory), size, read and write access bytes.
struct CFileInfo {
    unsigned char type = 0;
    unsigned short size = 0;
    unsigned char readAccess = 0;
    unsigned char writeAccess = 0;
};

// One key, certificate or key-and-certificate pair found on a token.
struct CCryptoInfo {
    unsigned short providerId = 0;
    unsigned short keySize = 0;
    unsigned char attr3 = 0xFF;
    bytes id;
    bytes certificate;
    bytes modulus;
    bytes keyBuffer;
    unsigned char attr4 = 0;
    path_t path;
};

// Algorithm provider record of a key component.
struct CProviderInfo {
    unsigned short id = 0;
    std::vector<unsigned short> keySizes;
    unsigned char attribute = 0;
};

// Text encoding codes of the token encodings.
enum : int { ENCODING_MULTIBYTE = 2, ENCODING_UTF8 = 3 };

// Command APDU splitting shared by the components that wrap commands.
class IAPDUDefinitions {
public:
    static void parse_capdu(const bytes& capdu, bytes& header, bytes& data, unsigned short& le);
};

// Status-word mapping of an applet family.
class IAppError : public IAPDUDefinitions {
public:
    virtual ~IAppError() = default;
    virtual unsigned short extractSW(const bytes& response);
    virtual void raiseSW(unsigned short sw);
};

class IAppFS {
public:
    virtual ~IAppFS() = default;
    virtual void select(path_t path);
    virtual void create(unsigned short fid, CFileInfo info);
    virtual void remove();
    virtual CFileInfo info();
    virtual std::vector<unsigned short> list(unsigned char kind);
    virtual void read(bytes& data, unsigned short offset);
    virtual void write(const bytes& data, unsigned short offset);
    static IAppFS stub;
};

class IAppPin {
public:
    virtual ~IAppPin() = default;
    virtual void select(const path_t& path);
    virtual void login(const bytes& pin);
    virtual void change(const bytes& newPin);
    virtual void logout();
    virtual std::uint64_t info();
    virtual path_t pathUser();
    virtual path_t pathAdmin();
    virtual path_t pathGlobal();
    virtual int encoding();
    static IAppPin stub;
};

class IAppInfo {
public:
    virtual ~IAppInfo() = default;
    virtual bytes rnd(unsigned long count);
    virtual bool isFips();
    virtual bytes version(unsigned char kind);
    virtual bytes id(unsigned char kind);
    virtual unsigned char color();
    virtual std::uint32_t memoryFree();
    virtual std::uint32_t memoryTotal();
    virtual bytes value(unsigned char kind);
    static IAppInfo stub;
};

class IAppLabel {
public:
    virtual ~IAppLabel() = default;
    virtual bytes read();
    virtual void write(const bytes& label);
    virtual int encoding();
    static IAppLabel stub;
};

class IAppCrypto {
public:
    virtual ~IAppCrypto() = default;
    virtual void select(path_t path);
    virtual void create(CCryptoInfo info);
    virtual void remove();
    virtual CCryptoInfo info();
    virtual std::vector<path_t> list(unsigned short kind);
    virtual bytes encrypt(const bytes& data);
    virtual bytes decrypt(const bytes& data);
    virtual CProviderInfo provider(unsigned short id);
    static IAppCrypto stub;
};

class IAppPack {
public:
    virtual ~IAppPack() = default;
    virtual void sm(const bytes& command, bytes& response);
    virtual void chain(const bytes& command, bytes& response);
    virtual bytes keyGet(unsigned long index);
    virtual void keyClear();
    virtual void keySet(unsigned long index, bytes key);
    virtual void keySave();
    virtual void keyRestore();
};

// An applet owns one component per concern; a family replaces the defaults it implements.
class IApplet {
public:
    IApplet();
    virtual ~IApplet();
    IApplet(const IApplet&) = delete;
    IApplet& operator=(const IApplet&) = delete;

    ISender* sender() const;
    IAppError* error() const;
    IAppPack* pack() const;
    IAppFS* fs() const;
    IAppPin* pin() const;
    IAppInfo* info() const;
    IAppLabel* label() const;
    IAppCrypto* crypto() const;

protected:
    // The families' components are wired in one place (token/applet_wiring.h).
    friend class CAppletWiring;

    // Replace a component; the previous one is deleted at once.
    void setError(IAppError* c) { error_.reset(c); }
    void setPack(IAppPack* c) { pack_.reset(c); }
    void setFs(IAppFS* c) { fs_.reset(c); }
    void setPin(IAppPin* c) { pin_.reset(c); }
    void setInfo(IAppInfo* c) { info_.reset(c); }
    void setLabel(IAppLabel* c) { label_.reset(c); }
    void setCrypto(IAppCrypto* c) { crypto_.reset(c); }

    ISender* sender_ = nullptr;

private:
    // Declared in ownership order; destroyed in reverse (crypto first, error last).
    std::unique_ptr<IAppError> error_;
    std::unique_ptr<IAppPack> pack_;
    std::unique_ptr<IAppFS> fs_;
    std::unique_ptr<IAppPin> pin_;
    std::unique_ptr<IAppInfo> info_;
    std::unique_ptr<IAppLabel> label_;
    std::unique_ptr<IAppCrypto> crypto_;
};

// Non-owning set of components handed to the file helpers.
struct CAdapter {
    IAppFS* fs = &IAppFS::stub;
    IAppPin* pin = &IAppPin::stub;
    IAppInfo* info = &IAppInfo::stub;
    IAppCrypto* crypto = &IAppCrypto::stub;
    IAppLabel* label = &IAppLabel::stub;
};

enum : unsigned short {
    APPLET_R2 = 0x1001,
    APPLET_PRO = 0x1002,
    APPLET_JAVA = 0x2001,
    APPLET_JAVAMANAGER = 0x2002,
    APPLET_WARDSHELL = 0x2101,
    APPLET_GOST = 0x2202,
    APPLET_HELVAGARD = 0x2203,
    APPLET_ZOVEV = 0x2204,
    APPLET_DATASTORE = 0x2205,
};

class IToken {
public:
    virtual ~IToken() = default;
    virtual bool checkIfExist(unsigned short appletId) = 0;
    virtual void selectApplet(unsigned short appletId) = 0;
    virtual IAppFS* fs() = 0;
    virtual IAppPin* pin() = 0;
    virtual IAppInfo* info() = 0;
    virtual IAppLabel* label() = 0;
    virtual IAppCrypto* crypto() = 0;

    // A new token that takes the sender out of the caller's pointer; its applet has only defaults.
    static std::unique_ptr<IToken> create(std::unique_ptr<ISender>& sender);
};

class CToken : public IToken {
public:
    explicit CToken(std::unique_ptr<ISender> sender);
    ~CToken() override;
    bool checkIfExist(unsigned short appletId) override;
    void selectApplet(unsigned short appletId) override;
    IAppFS* fs() override;
    IAppPin* pin() override;
    IAppInfo* info() override;
    IAppLabel* label() override;
    IAppCrypto* crypto() override;

    // The current applet (never null).
    IApplet* applet() const { return applet_.get(); }

private:
    std::unique_ptr<IApplet> applet_;
    std::unique_ptr<ISender> sender_;
};

CAdapter TokenToAdapter(IToken* token);
CAdapter AppletToAdapter(IApplet* applet);

// The family catalogue: detection and construction by applet identifier.
// Both raise 0xFACE for an identifier that names no family.
bool AppletCheckIfExist(unsigned short appletId, ISender* sender);
std::unique_ptr<IApplet> AppletCreate(unsigned short appletId, ISender* sender);

}  // namespace vuvozez
