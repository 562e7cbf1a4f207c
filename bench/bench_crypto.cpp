// The module's crypto beside OpenSSL doing the same work, in one run; a summary at
// the end gives each pair's time ratio (module / OpenSSL) against its target.
#define OPENSSL_API_COMPAT 10101  // single-DES CBC as the retail-MAC counterpart

#include "crypto/derive.h"
#include "crypto/vlong.h"
#include "crypto/zvcrypto.h"

#include <openssl/bn.h>
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// mt19937 with a fixed seed gives the same bytes on every run, so both sides of a pair get
// identical input. Each byte is the low 8 bits of one 32-bit draw. A longer length with the same
// seed gives the same prefix.
Bytes seeded(size_t n, unsigned seed) {
    std::mt19937 engine(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<unsigned char>(engine());
    return b;
}

// Built during static initialisation, before main. The 24 bytes give three 8-byte DES keys, and
// the IV is one 8-byte block.
const Bytes kKey24 = seeded(24, 1);
const Bytes kIv = seeded(8, 2);

// ---- triple-DES CBC over 1 MiB -----------------------------------------------------------

void Des3Cbc_module(benchmark::State& state) {
    // 1 MiB is a whole number of 8-byte blocks, so neither side needs padding.
    const Bytes data = seeded(1 << 20, 3);
    Bytes out(data.size());
    for (auto _ : state) {
        // The context is set up and freed inside the loop, so key setup is timed on every
        // iteration, as EVP_EncryptInit_ex is on the OpenSSL side.
        zvCryptoContext ctx;
        std::int32_t length = 0;
        zvCryptoCbcInit(&ctx, zvCryptoAlgDES3, ZV_ENCRYPT, kKey24.data(), 24, kIv.data(), 8);
        zvCryptoCbcFinal(&ctx, data.data(), static_cast<int>(data.size()), ZV_PAD_NONE, out.data(), &length);
        zvCryptoFree(&ctx);
        benchmark::DoNotOptimize(out.data());
    }
    // Bytes per iteration times iterations lets the library report throughput next to the time.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

void Des3Cbc_openssl(benchmark::State& state) {
    const Bytes data = seeded(1 << 20, 3);
    // One spare block for EVP_EncryptFinal_ex. With padding off and block-aligned input it writes
    // nothing there.
    Bytes out(data.size() + 8);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        int n1 = 0, n2 = 0;
        EVP_EncryptInit_ex(ctx, EVP_des_ede3_cbc(), nullptr, kKey24.data(), kIv.data());
        // Padding is off to match ZV_PAD_NONE, so both sides produce exactly 1 MiB of ciphertext.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_EncryptUpdate(ctx, out.data(), &n1, data.data(), static_cast<int>(data.size()));
        EVP_EncryptFinal_ex(ctx, out.data() + n1, &n2);
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

// ---- retail MAC over 1 KiB -----------------------------------------------------------------

void RetailMac_module(benchmark::State& state) {
    const Bytes data = seeded(1024, 4);
    // A 16-byte key made of the first two 8-byte keys of kKey24. The OpenSSL version schedules the
    // same bytes as k1 and k2.
    const Bytes key(kKey24.begin(), kKey24.begin() + 16);
    Bytes mac;
    for (auto _ : state) {
        vuvozez::crypto_sm_mac_pro(key, data, mac);
        benchmark::DoNotOptimize(mac.data());
    }
}

// Single-DES CBC with K1 over the data, then D(K2), E(K3) on the last block.
void RetailMac_openssl(benchmark::State& state) {
    const Bytes data = seeded(1024, 4);
    Bytes scratch(data.size());
    for (auto _ : state) {
        DES_key_schedule k1, k2;
        // Schedules are built inside the loop so key setup is timed. The unchecked call skips
        // parity and weak-key checks.
        DES_set_key_unchecked(reinterpret_cast<const_DES_cblock*>(const_cast<unsigned char*>(kKey24.data())), &k1);
        DES_set_key_unchecked(reinterpret_cast<const_DES_cblock*>(const_cast<unsigned char*>(kKey24.data() + 8)), &k2);
        // A zero IV. After CBC the chain holds the last ciphertext block, the only part the MAC
        // uses, so scratch is discarded.
        DES_cblock chain = {0};
        DES_ncbc_encrypt(data.data(), scratch.data(), static_cast<long>(data.size()), &k1, &chain, DES_ENCRYPT);
        DES_cblock mac;
        DES_ecb_encrypt(&chain, &mac, &k2, DES_DECRYPT);
        // k1 is reused as K3, the two-key form that matches the 16-byte key of the module version.
        DES_ecb_encrypt(&mac, &chain, &k1, DES_ENCRYPT);
        benchmark::DoNotOptimize(chain);
    }
}

// ---- PKCS #12 with SHA-1, 999 iterations -----------------------------------------------------

const char kPin[] = "12345678";
const Bytes kSalt = seeded(20, 5);

void Pkcs12Sha1_module(benchmark::State& state) {
    unsigned char key[24];
    for (auto _ : state) {
        // 8 is the length of kPin without its terminator and 24 the key length asked for. Unlike
        // the OpenSSL call, this call passes no iteration count.
        vuvozez::crypto_zorvik_pro_sha1(1, reinterpret_cast<const unsigned char*>(kPin), 8, kSalt.data(), 20, key, 24);
        benchmark::DoNotOptimize(key);
    }
}

void Pkcs12Sha1_openssl(benchmark::State& state) {
    unsigned char key[24];
    for (auto _ : state) {
        // ID 1 asks PKCS #12 derivation for encryption-key material. 999 iterations and 24 output
        // bytes match the section heading.
        PKCS12_key_gen_asc(kPin, 8, const_cast<unsigned char*>(kSalt.data()), 20, 1, 999, 24, key, EVP_sha1());
        benchmark::DoNotOptimize(key);
    }
}

// ---- modexp with a 160-bit exponent ------------------------------------------------------------

struct ModexpInput {
    Bytes modulus, base, exponent;
};

ModexpInput modexpInput(int bits) {
    // The modulus seed depends on the size, so each size gets its own modulus. The base seed is
    // fixed, so the 1024-bit base is the first 128 bytes of the 2048-bit one.
    ModexpInput in{seeded(static_cast<size_t>(bits / 8), 6 + static_cast<unsigned>(bits)),
                   seeded(static_cast<size_t>(bits / 8), 7), seeded(20, 8)};
    // The top bit makes the modulus exactly `bits` long, and the low bit makes it odd.
    in.modulus[0] |= 0x80;
    in.modulus.back() |= 1;
    // The base's top bit is clear and the modulus's is set, so base < modulus. For 1024 bits that
    // is base < 2^1023 ≤ modulus.
    in.base[0] &= 0x7F;
    // The top bit makes every exponent exactly 160 bits.
    in.exponent[0] |= 0x80;
    return in;
}

void Modexp_module(benchmark::State& state) {
    const ModexpInput in = modexpInput(static_cast<int>(state.range(0)));
    const vuvozez::vlong m(in.modulus.data(), static_cast<unsigned>(in.modulus.size()));
    const vuvozez::vlong x(in.base.data(), static_cast<unsigned>(in.base.size()));
    const vuvozez::vlong e(in.exponent.data(), static_cast<unsigned>(in.exponent.size()));
    for (auto _ : state) {
        vuvozez::vlong r = vuvozez::modexp(x, e, m);
        benchmark::DoNotOptimize(r);
    }
}

void Modexp_openssl(benchmark::State& state) {
    const ModexpInput in = modexpInput(static_cast<int>(state.range(0)));
    BIGNUM* m = BN_bin2bn(in.modulus.data(), static_cast<int>(in.modulus.size()), nullptr);
    BIGNUM* x = BN_bin2bn(in.base.data(), static_cast<int>(in.base.size()), nullptr);
    BIGNUM* e = BN_bin2bn(in.exponent.data(), static_cast<int>(in.exponent.size()), nullptr);
    BIGNUM* r = BN_new();
    // Scratch numbers and the context are created once outside the timed loop and freed after it.
    BN_CTX* ctx = BN_CTX_new();
    for (auto _ : state) {
        BN_mod_exp(r, x, e, m, ctx);
        benchmark::DoNotOptimize(r);
    }
    BN_CTX_free(ctx);
    BN_free(r);
    BN_free(e);
    BN_free(x);
    BN_free(m);
}

// Records each benchmark's CPU time (steadier than wall time on a shared machine)
// so that pairs can be compared after the run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Console output is unchanged. Aggregate rows and errored runs are not stored, and a later run
    // with the same name replaces the earlier one.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.error_occurred == false)
                times[run.benchmark_name()] = run.GetAdjustedCPUTime();
        }
    }
    // Keyed by the full name with its argument, e.g. "Modexp_module/1024". Values are CPU time per
    // iteration in that benchmark's own unit.
    std::map<std::string, double> times;
};

struct Pair {
    const char* label;
    std::string module, openssl;
    // The largest acceptable ratio. Both benchmarks of a pair use the same unit, so the ratio
    // needs no conversion.
    double target;
};

}  // namespace

BENCHMARK(Des3Cbc_module)->Unit(benchmark::kMillisecond);
BENCHMARK(Des3Cbc_openssl)->Unit(benchmark::kMillisecond);
BENCHMARK(RetailMac_module)->Unit(benchmark::kMicrosecond);
BENCHMARK(RetailMac_openssl)->Unit(benchmark::kMicrosecond);
BENCHMARK(Pkcs12Sha1_module)->Unit(benchmark::kMicrosecond);
BENCHMARK(Pkcs12Sha1_openssl)->Unit(benchmark::kMicrosecond);
// Each Arg is a modulus size in bits, read back through state.range(0) and appended to the name.
BENCHMARK(Modexp_module)->Arg(1024)->Arg(1536)->Arg(2048)->Unit(benchmark::kMicrosecond);
BENCHMARK(Modexp_openssl)->Arg(1024)->Arg(1536)->Arg(2048)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const Pair pairs[] = {
        {"triple-DES CBC, 1 MiB", "Des3Cbc_module", "Des3Cbc_openssl", 1.5},
        {"retail MAC, 1 KiB", "RetailMac_module", "RetailMac_openssl", 1.5},
        {"PKCS #12 SHA-1, 999 iterations", "Pkcs12Sha1_module", "Pkcs12Sha1_openssl", 1.5},
        {"modexp 1024-bit, 160-bit exponent", "Modexp_module/1024", "Modexp_openssl/1024", 3.0},
        {"modexp 1536-bit, 160-bit exponent", "Modexp_module/1536", "Modexp_openssl/1536", 3.0},
        {"modexp 2048-bit, 160-bit exponent", "Modexp_module/2048", "Modexp_openssl/2048", 3.0},
    };
    std::printf("\n%-36s %10s %8s  %s\n", "module / OpenSSL", "ratio", "target", "");
    for (const Pair& p : pairs) {
        const auto a = reporter.times.find(p.module), b = reporter.times.find(p.openssl);
        // A pair is skipped when either side did not run, e.g. when a filter excluded it, or when
        // the OpenSSL time is not positive.
        if (a == reporter.times.end() || b == reporter.times.end() || b->second <= 0) continue;
        const double ratio = a->second / b->second;
        // For example, 3.0 ms against 2.0 ms gives 1.50x, which is "ok" against 1.5. 3.2 ms would
        // give 1.60x and "OVER".
        std::printf("%-36s %9.2fx %7.1fx  %s\n", p.label, ratio, p.target, ratio <= p.target ? "ok" : "OVER");
    }
    // The exit status is 0 even when a pair is over its target.
    return 0;
}
