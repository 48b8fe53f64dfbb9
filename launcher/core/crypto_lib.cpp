#include "launcher/core/crypto_lib.h"

#include <cstring>
#include <dlfcn.h>
#include <openssl/opensslv.h>

namespace launcher {

#define VRNT_STR2(x) #x
#define VRNT_STR(x) VRNT_STR2(x)
const char* const CRYPTO_SONAME = "libcrypto.so." VRNT_STR(OPENSSL_VERSION_MAJOR);
#undef VRNT_STR
#undef VRNT_STR2

bool crypto_lib_load(const char* soname, Crypto_Lib* lib, std::string* why) {
    *lib = Crypto_Lib{};
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* e = dlerror();
        *why = e ? e : std::string(soname) + ": cannot be loaded";
        return false;
    }
    std::string missing;
#define VRNT_CRYPTO_BIND(name)                                               \
    lib->name = reinterpret_cast<decltype(lib->name)>(dlsym(handle, #name)); \
    if (!lib->name && missing.empty()) missing = #name;
    VRNT_CRYPTO_PROCS(VRNT_CRYPTO_BIND)
#undef VRNT_CRYPTO_BIND
    if (missing.empty()) {
        // Left out of the library's start: its tables of every cipher and
        // digest by name (the launcher asks for none by name, and a caller
        // that does has them made then) and its tidying at exit, which
        // only frees what the exit frees anyway.
        (void)lib->OPENSSL_init_crypto(
            OPENSSL_INIT_NO_ADD_ALL_CIPHERS | OPENSSL_INIT_NO_ADD_ALL_DIGESTS | OPENSSL_INIT_NO_ATEXIT, nullptr);
        return true;
    }
    *why = std::string(soname) + ": no " + missing;
    *lib = Crypto_Lib{};
    dlclose(handle);
    return false;
}

namespace {

struct Loaded {
    Crypto_Lib lib;
    std::string why;
    bool ok = false;
    Loaded() { ok = crypto_lib_load(CRYPTO_SONAME, &lib, &why); }
};

}  // namespace

const Crypto_Lib* crypto_lib(std::string* why) {
    // A function-local static: the first caller loads, the others wait.
    static const Loaded loaded;
    if (!loaded.ok && why) *why = loaded.why;
    return loaded.ok ? &loaded.lib : nullptr;
}

bool crypto_sha256(std::string_view data, uint8_t out[32]) {
    unsigned n = 0;
    const Crypto_Lib* c = crypto_lib();
    if (c && c->EVP_Digest(data.data(), data.size(), out, &n, c->EVP_sha256(), nullptr) && n == 32) return true;
    std::memset(out, 0, 32);
    return false;
}

}  // namespace launcher
