// libFuzzer target: the RSA modulus of an X.509 certificate (DER) read with the BER-TLV reader.
// The modulus is a part of the certificate: it can never be longer than the input.
#include <cstdlib>

#include "fuzz/answers.h"
#include "token/appcry/cry_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const vuvozez::bytes certificate(data, data + size);
    zvfuzz::tolerant([&] {
        if (vuvozez::extractPublicKeyFromCert(certificate).size() > size) std::abort();
    });
    return 0;
}
