/*
 * Overwrites a secret's bytes with OPENSSL_cleanse and then empties it; an empty buffer is only
 * cleared.
 */
#include "token/secret.h"

#include <openssl/crypto.h>

namespace vuvozez {

void wipe(bytes& secret) {
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

void wipe(std::string& secret) {
    if (!secret.empty()) OPENSSL_cleanse(&secret[0], secret.size());
    secret.clear();
}

}  // namespace vuvozez
