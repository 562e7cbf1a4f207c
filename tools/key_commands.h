#pragma once
// zvtool's key commands: keygen lays an RSA key pair and a self-signed certificate on a virtual
// token; keys lists the token's key containers, cert writes a container's certificate, decrypt
// deciphers with a container's private key on the token. keys, cert and decrypt go through the
// token library's key component (CToken::crypto()); certificates are parsed here with OpenSSL,
// never in the module.
#include <string>

#include "token/vuvozez.h"

namespace zvtool {

struct Invocation;

int keygen(Invocation& invocation);
int listKeys(Invocation& invocation);
int writeCertificate(Invocation& invocation);
int decrypt(Invocation& invocation);

// "3F00/6666/5000/0220/3001": identifiers of four hexadecimal digits joined by '/'. Throws
// UsageError.
vuvozez::path_t parseKeyPath(const std::string& text);
std::string keyPathText(const vuvozez::path_t& path);

// What a listing says of a certificate: subject and issuer (RFC 2253), validity. Empty fields
// when the bytes are no certificate OpenSSL reads.
struct CertificateSummary {
    bool parsed = false;
    std::string subject;
    std::string issuer;
    std::string notBefore;
    std::string notAfter;
};
CertificateSummary summariseCertificate(const vuvozez::bytes& der);

}  // namespace zvtool
