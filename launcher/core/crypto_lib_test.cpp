// libcrypto loaded on first use: the table it binds computes what OpenSSL
// computes, and a library that is not there, or not libcrypto, gives no
// table and says why.
#include "launcher/core/crypto_lib.h"

#include <gtest/gtest.h>

using namespace launcher;

TEST(crypto_lib, loads_once_and_digests) {
    std::string why;
    const Crypto_Lib* c = crypto_lib(&why);
    ASSERT_NE(c, nullptr) << why;
    EXPECT_EQ(crypto_lib(), c);
    // SHA-256 of "abc" (FIPS 180-2, appendix B.1).
    uint8_t md[32];
    unsigned n = 0;
    ASSERT_TRUE(c->EVP_Digest("abc", 3, md, &n, c->EVP_sha256(), nullptr));
    ASSERT_EQ(n, 32u);
    static const char HEX[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : md) hex += {HEX[b >> 4], HEX[b & 15]};
    EXPECT_EQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(crypto_lib, a_missing_library_or_procedure_gives_no_table) {
    struct Case {
        const char* soname;
        const char* why_has;  // in the reason
        const char* reason;
    };
    const Case cases[] = {
        {"libcrypto.so.0-not-here", "libcrypto.so.0-not-here", "no such library"},
        // zlib loads (the launcher links it) but has none of the procedures.
        {"libz.so.1", "libz.so.1: no BN_CTX_free", "a library that is not libcrypto"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.reason);
        Crypto_Lib lib;
        lib.EVP_sha256 = reinterpret_cast<decltype(lib.EVP_sha256)>(1);  // cleared on failure
        std::string why;
        EXPECT_FALSE(crypto_lib_load(k.soname, &lib, &why));
        EXPECT_NE(why.find(k.why_has), std::string::npos) << why;
        EXPECT_EQ(lib.EVP_sha256, nullptr);
    }
}
