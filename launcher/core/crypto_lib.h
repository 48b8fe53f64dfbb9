#pragma once
// libcrypto (OpenSSL) loaded on first use. Few of the launcher's jobs need
// it (the game executable's and the overlay's SHA-256, the APK's digests,
// key and signature), so the launcher does not link it: loading and
// relocating the library would cost every start of every launcher process
// a few milliseconds. The first caller loads it with dlopen by the soname
// of the headers built against ("libcrypto.so.3" for OpenSSL 3) and binds
// the procedures of VRNT_CRYPTO_PROCS; each pointer has the type of OpenSSL's own
// declaration, so a call that does not match it does not compile. Names
// that OpenSSL defines as macros are bound by the procedure they expand to
// (OPENSSL_free is CRYPTO_free with a file and a line).
//
// Any thread: the first call loads, a call made meanwhile waits for it, and
// the library is never unloaded. A job that needs the library in the
// middle of timed work calls crypto_lib() early, on a thread of its own.
//
// Failure: null when the library or one of the procedures is missing, the
// reason (dlerror's text) in *why; every later call answers the same. A
// caller then fails the way it fails when OpenSSL itself fails.
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace launcher {

// Every procedure of the library the launcher calls, by its exported name.
#define VRNT_CRYPTO_PROCS(X)            \
    X(BN_CTX_free)                      \
    X(BN_CTX_new)                       \
    X(BN_bin2bn)                        \
    X(BN_bn2binpad)                     \
    X(BN_cmp)                           \
    X(BN_free)                          \
    X(BN_is_zero)                       \
    X(BN_new)                           \
    X(BN_nnmod)                         \
    X(CRYPTO_free)                      \
    X(EC_GROUP_free)                    \
    X(EC_GROUP_get0_order)              \
    X(EC_GROUP_new_by_curve_name)       \
    X(EC_POINT_free)                    \
    X(EC_POINT_mul)                     \
    X(EC_POINT_new)                     \
    X(EC_POINT_point2oct)               \
    X(EVP_Digest)                       \
    X(EVP_DigestFinal_ex)               \
    X(EVP_DigestInit_ex)                \
    X(EVP_DigestSign)                   \
    X(EVP_DigestSignInit)               \
    X(EVP_DigestUpdate)                 \
    X(EVP_MD_CTX_free)                  \
    X(EVP_MD_CTX_new)                   \
    X(EVP_PKEY_CTX_free)                \
    X(EVP_PKEY_CTX_new_from_name)       \
    X(EVP_PKEY_free)                    \
    X(EVP_PKEY_fromdata)                \
    X(EVP_PKEY_fromdata_init)           \
    X(EVP_sha256)                       \
    X(OPENSSL_init_crypto)              \
    X(OPENSSL_cleanse)                  \
    X(OSSL_PARAM_BLD_free)              \
    X(OSSL_PARAM_BLD_new)               \
    X(OSSL_PARAM_BLD_push_BN)           \
    X(OSSL_PARAM_BLD_push_octet_string) \
    X(OSSL_PARAM_BLD_push_utf8_string)  \
    X(OSSL_PARAM_BLD_to_param)          \
    X(OSSL_PARAM_free)                  \
    X(X509_free)                        \
    X(X509_get_X509_PUBKEY)             \
    X(d2i_X509)                         \
    X(i2d_X509_PUBKEY)

// The bound procedures, each named and typed as OpenSSL declares it.
struct Crypto_Lib {
#define VRNT_CRYPTO_MEMBER(name) decltype(&::name) name = nullptr;
    VRNT_CRYPTO_PROCS(VRNT_CRYPTO_MEMBER)
#undef VRNT_CRYPTO_MEMBER
};

// The library, loaded and bound on the first call. Null when it cannot be,
// with the reason in *why when why is given.
const Crypto_Lib* crypto_lib(std::string* why = nullptr);

// Loads the library `soname` and binds *lib, each time anew (crypto_lib
// calls it once; tests name a library that is not there). False with the
// reason in *why; a library loaded but lacking a procedure is unloaded.
[[nodiscard]] bool crypto_lib_load(const char* soname, Crypto_Lib* lib, std::string* why);

// SHA-256 of data into out, through the library (loaded on first use).
// False, with out all zeros, when the library is missing or fails.
[[nodiscard]] bool crypto_sha256(std::string_view data, uint8_t out[32]);

// The soname of the libcrypto of the headers built against.
extern const char* const CRYPTO_SONAME;

}  // namespace launcher
