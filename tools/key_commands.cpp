/*
 * keys, cert and decrypt share one path: keyComponent obtains the token library's key component,
 * selectContainer picks a container, and container info supplies key, certificate and size.
 * Token-library exceptions are judged by the low 16 bits of their raw code. The codes each command
 * recognises become Failure sentences, and every other exception is rethrown unchanged. keygen
 * does not go through the token library: it asks the virtual token's registry row to place a key
 * pair on its card directly. OpenSSL objects live in unique_ptrs with their own free functions, so
 * every early return releases them.
 */
#include "tools/key_commands.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cctype>
#include <ctime>
#include <memory>

#include "sim/apdu.h"
#include "sim/registry.h"
#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/target.h"
#include "tools/token_view.h"

namespace zvtool {

namespace {

constexpr std::uint64_t kNotFound = 0x6A82;
constexpr std::uint64_t kWrongData = 0x6281;
constexpr std::uint64_t kNotOffered = 0xFACE;
constexpr std::uint64_t kNotAllowed = 0x6900;
constexpr std::uint64_t kSecurityStatus = 0x6982;
constexpr std::uint64_t kWrongParameters = 0x6B00;
constexpr std::uint64_t kWrongDataField = 0x6A80;

// Only the low 16 bits are compared. Any higher bits of the raw code are ignored when matching the
// k constants.
unsigned statusOf(const vuvozez::CAException& e) { return static_cast<unsigned>(e.rawCode() & 0xFFFF); }

struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

// d2i_X509 advances the cursor past what it parsed. A cursor that stops before the end means
// trailing bytes, and the result is then discarded, so only input that is exactly one DER
// certificate counts as parsed.
std::unique_ptr<X509, X509Free> parseCertificate(const vuvozez::bytes& der) {
    const unsigned char* cursor = der.data();
    std::unique_ptr<X509, X509Free> certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    if (certificate && cursor != der.data() + der.size()) certificate.reset();
    return certificate;
}

// Memory BIO data is not NUL-terminated, so the returned length bounds the copy. An empty or
// failing BIO gives an empty string.
std::string bioText(BIO& bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(&bio, &data);
    return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

// RFC 2253 text in the order the name's parts stand in the certificate, the order --subject takes
// them ("CN=Demo,O=Example"), not RFC 2253's reversed order.
constexpr unsigned long kNameFlags = XN_FLAG_RFC2253 & ~XN_FLAG_DN_REV;

std::string nameText(const X509_NAME* name) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    // A failed BIO allocation or print gives an empty name rather than an exception.
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, kNameFlags) < 0) return {};
    return bioText(*bio);
}

std::string timeText(const ASN1_TIME* time) {
    std::tm parts{};
    // A null time or one OpenSSL cannot convert prints "unknown".
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1) return "unknown";
    // "YYYY-MM-DD HH:MM:SS UTC" takes 23 characters plus the terminator for a four-digit year,
    // within the 32-byte buffer.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

// Produces two upper-case digits per byte with no separators. For example, {0x0A, 0xFF} gives
// "0AFF" and empty data gives "".
std::string hexText(const vuvozez::bytes& data) {
    std::string text;
    static const char digits[] = "0123456789ABCDEF";
    for (unsigned char byte : data) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

// A family whose applet keeps no keys answers "not offered": said as a sentence.
[[noreturn]] void refuseKeylessApplet(Invocation& invocation, const vuvozez::CAException& e) {
    const std::string applet = appletName(invocation.view().applet());
    throw Failure("the token's " + applet +
                  " applet keeps no keys or certificates (PRO, Java, Zovev and Wardshell applets do; token library: " +
                  describeTokenCode(e.rawCode()) + ")");
}

// Every key command calls this first. Applet 0 means the probe found no answering applet. A
// missing component is raised as kNotOffered so the catch below turns both cases into the same
// sentence.
vuvozez::IAppCrypto& keyComponent(Invocation& invocation) {
    TokenView& view = invocation.view();
    if (view.applet() == 0) throw Failure("no applet of the token answered");
    try {
        vuvozez::IAppCrypto* component = view.token().crypto();
        if (!component) vuvozez::RaisePlain(kNotOffered);
        return *component;
    } catch (const vuvozez::CAException& e) {
        if (statusOf(e) == kNotOffered) refuseKeylessApplet(invocation, e);
        throw;
    }
}

// Selects a container; a path that is none says so.
vuvozez::CCryptoInfo selectContainer(Invocation& invocation, vuvozez::IAppCrypto& crypto, const vuvozez::path_t& path) {
    try {
        // The container must be selected before info() so that info describes it. kNotFound means
        // the path names no container.
        crypto.select(path);
        return crypto.info();
    } catch (const vuvozez::CAException& e) {
        if (statusOf(e) == kNotFound) throw Failure("there is no key container " + keyPathText(path));
        if (statusOf(e) == kNotOffered) refuseKeylessApplet(invocation, e);
        throw;
    }
}

}  // namespace

// Each '/'-separated part must be exactly four hex digits. For "3F00/5000": start 0 gives part
// "3F00" (0x3F00) and start 5; find then returns npos, which is clamped to 9, giving part "5000".
// Start becomes 10 and the loop ends.
vuvozez::path_t parseKeyPath(const std::string& text) {
    vuvozez::path_t path;
    std::size_t start = 0;
    // The <= bound makes an empty last part be checked. An empty text, a trailing '/' or "//"
    // therefore fails the four-digit test and throws UsageError.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('/', start), text.size());
        const std::string part = text.substr(start, end - start);
        bool digits = part.size() == 4;
        for (char c : part) digits = digits && std::isxdigit(static_cast<unsigned char>(c));
        if (!digits)
            throw UsageError("'" + text +
                             "' is not a key container path (identifiers of four hexadecimal digits joined by '/', "
                             "as 'zvtool keys' lists them)");
        path.push_back(static_cast<unsigned short>(std::stoul(part, nullptr, 16)));
        start = end + 1;
    }
    return path;
}

// The inverse of parseKeyPath: each identifier is printed as four upper-case hex digits and joined
// by '/'. An empty path gives "".
std::string keyPathText(const vuvozez::path_t& path) {
    std::string text;
    char part[8];
    for (unsigned short id : path) {
        std::snprintf(part, sizeof part, "%04X", id);
        if (!text.empty()) text += "/";
        text += part;
    }
    return text;
}

// Unparsed bytes leave parsed false and every text field empty; callers check parsed before
// printing.
CertificateSummary summariseCertificate(const vuvozez::bytes& der) {
    CertificateSummary summary;
    const auto certificate = parseCertificate(der);
    if (!certificate) return summary;
    summary.parsed = true;
    summary.subject = nameText(X509_get_subject_name(certificate.get()));
    summary.issuer = nameText(X509_get_issuer_name(certificate.get()));
    summary.notBefore = timeText(X509_get0_notBefore(certificate.get()));
    summary.notAfter = timeText(X509_get0_notAfter(certificate.get()));
    return summary;
}

// Lays the pair on the virtual token's card; the run saves the token afterwards.
int keygen(Invocation& invocation) {
    // Only a virtual token can take keys here. A row without addKeyPair belongs to a family whose
    // applet keeps none.
    const Options& options = invocation.options;
    VirtualToken* token = invocation.target->virtualToken();
    if (!token) throw Failure("keygen lays keys on a virtual token only");
    const zvsim::VirtualCardRow& row = token->row();
    if (!row.addKeyPair)
        throw Failure(std::string("the virtual token's ") + row.family + " applet keeps no keys (PRO, Java, Zovev " +
                      "and Wardshell tokens do)");
    zvsim::KeyPairRequest request;
    request.bits = options.bits;
    // An empty --subject leaves the request's own subject default in place.
    if (!options.subject.empty()) request.subject = options.subject;
    request.privateKey = !options.certOnly;
    zvsim::PlacedKeyPair placed;
    try {
        placed = row.addKeyPair(dynamic_cast<zvsim::Token&>(token->card()), request);
    } catch (const zvsim::SwException&) {
        throw Failure("the virtual token has no room for another " +
                      std::string(options.certOnly ? "certificate" : "key pair"));
    } catch (const std::invalid_argument& e) {
        throw Failure(e.what());
    }
    auto pathOf = [](const zvsim::IsoPath& path) { return keyPathText(vuvozez::path_t(path.begin(), path.end())); };
    std::FILE* out = invocation.out;
    std::fprintf(out, "container    %s\n", pathOf(placed.container).c_str());
    std::fprintf(out, "certificate  %s\n", pathOf(placed.certificate).c_str());
    if (!placed.keyFile.empty()) std::fprintf(out, "private key  %s\n", pathOf(placed.keyFile).c_str());
    // modulusLength is in bytes, so 256 prints 2048 bits.
    std::fprintf(out, "key size     %zu bits\n", placed.modulusLength * 8);
    // The id line is printed only when the placed pair has an id.
    if (!placed.id.empty()) std::fprintf(out, "id           %s\n", hexText(placed.id).c_str());
    std::fprintf(out, "subject      %s\n", summariseCertificate(placed.certificateDer).subject.c_str());
    // The note tells the run's summary what changed on the virtual token, which the run then
    // saves.
    invocation.notes.push_back(options.certOnly ? "laid a certificate without its key on the virtual token"
                                                : "laid a " + std::to_string(placed.modulusLength * 8) +
                                                      "-bit key pair and its certificate on the virtual token");
    return kExitOk;
}

// Prints each container path, then, when it can be selected, its id, key size, which parts it
// holds and the certificate's names and validity.
int listKeys(Invocation& invocation) {
    std::FILE* out = invocation.out;
    vuvozez::IAppCrypto& crypto = keyComponent(invocation);
    invocation.target->note("token library: key containers");
    std::vector<vuvozez::path_t> paths;
    try {
        paths = crypto.list(0);
    } catch (const vuvozez::CAException& e) {
        if (statusOf(e) == kNotOffered) refuseKeylessApplet(invocation, e);
        throw;
    }
    // An empty list is stated outright so the output is never blank.
    if (paths.empty()) std::fprintf(out, "no key containers\n");
    for (const vuvozez::path_t& path : paths) {
        invocation.target->note("token library: key container " + keyPathText(path));
        std::fprintf(out, "%s\n", keyPathText(path).c_str());
        try {
            crypto.select(path);
        } catch (const vuvozez::IException& e) {
            // A listed object that select cannot find: a key whose applet needs its certificate.
            if (e.code() != kNotFound) throw;
            std::fprintf(out, "  (the key has no certificate, so it cannot be used)\n");
            continue;
        }
        const vuvozez::CCryptoInfo info = crypto.info();
        std::fprintf(out, "  id           %s\n", info.id.empty() ? "-" : hexText(info.id).c_str());
        // A certificate alone: the size of its public key (some applets report no size for it).
        const std::size_t size = info.keySize ? info.keySize : info.modulus.size();
        std::fprintf(out, "  key size     %zu bits\n", size * 8);
        std::fprintf(out, "  private key  %s\n", info.keyBuffer.empty() ? "no" : "yes");
        std::fprintf(out, "  certificate  %s\n", info.certificate.empty() ? "no" : "yes");
        // Without a certificate there are no names or dates to show, so the container's entry ends
        // here.
        if (info.certificate.empty()) continue;
        const CertificateSummary summary = summariseCertificate(info.certificate);
        if (!summary.parsed) {
            std::fprintf(out, "  (the certificate is not one OpenSSL reads)\n");
            continue;
        }
        std::fprintf(out, "  subject      %s\n", summary.subject.c_str());
        std::fprintf(out, "  issuer       %s\n", summary.issuer.c_str());
        std::fprintf(out, "  valid from   %s\n", summary.notBefore.c_str());
        std::fprintf(out, "  valid until  %s\n", summary.notAfter.c_str());
    }
    return kExitOk;
}

// Reads the container path from the first argument. Without --pem the certificate's bytes are
// written as stored, unparsed. With --pem OpenSSL must read them first, so bytes it rejects can
// still be written in the raw form.
int writeCertificate(Invocation& invocation) {
    const vuvozez::path_t path = parseKeyPath(invocation.options.arguments[0]);
    vuvozez::IAppCrypto& crypto = keyComponent(invocation);
    invocation.target->note("token library: certificate of " + keyPathText(path));
    const vuvozez::CCryptoInfo info = selectContainer(invocation, crypto, path);
    if (info.certificate.empty()) throw Failure("the key container " + keyPathText(path) + " holds no certificate");
    if (!invocation.options.pem) {
        std::fwrite(info.certificate.data(), 1, info.certificate.size(), invocation.out);
        return kExitOk;
    }
    const auto certificate = parseCertificate(info.certificate);
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!certificate || !bio || PEM_write_bio_X509(bio.get(), certificate.get()) != 1)
        throw Failure("the certificate of " + keyPathText(path) + " is not one OpenSSL reads; write it without --pem");
    std::fputs(bioText(*bio).c_str(), invocation.out);
    return kExitOk;
}

// The run has logged in through the token library and read the ciphertext.
int decrypt(Invocation& invocation) {
    const vuvozez::path_t path = parseKeyPath(invocation.options.arguments[0]);
    vuvozez::IAppCrypto& crypto = keyComponent(invocation);
    invocation.target->note("token library: decrypt with " + keyPathText(path));
    const vuvozez::CCryptoInfo info = selectContainer(invocation, crypto, path);
    if (info.keyBuffer.empty())
        throw Failure("the key container " + keyPathText(path) + " holds no private key, only a certificate");
    vuvozez::bytes plain;
    try {
        // The token answers a wrong-data, wrong-parameter or wrong-data-field status for a
        // ciphertext it refuses. A not-allowed or security status means no accepted login, and the
        // message depends on whether --no-login skipped it.
        plain = crypto.decrypt(vuvozez::bytes(invocation.putData.begin(), invocation.putData.end()));
    } catch (const vuvozez::CAException& e) {
        const unsigned status = statusOf(e);
        if (status == kWrongData || status == kWrongParameters || status == kWrongDataField)
            throw Failure(
                "the data is no ciphertext for this key, and the token refused it: a ciphertext is as long as " +
                std::string("the key (") + std::to_string(info.keySize) +
                " bytes) and below its modulus (token library: " + describeTokenCode(e.rawCode()) + ")");
        if ((status == kNotAllowed || status == kSecurityStatus) && invocation.options.noLogin)
            throw Failure(
                "the token deciphers only after the user PIN; run decrypt without --no-login (token library: " +
                describeTokenCode(e.rawCode()) + ")");
        if (status == kNotAllowed || status == kSecurityStatus)
            throw Failure(
                "the token refused to decipher with this key although the user PIN was given (token "
                "library: " +
                describeTokenCode(e.rawCode()) + ")");
        throw;
    }
    std::fwrite(plain.data(), 1, plain.size(), invocation.out);
    // Wipes the plaintext after it is written, so the buffer does not keep it when it is freed.
    OPENSSL_cleanse(plain.data(), plain.size());
    return kExitOk;
}

}  // namespace zvtool
