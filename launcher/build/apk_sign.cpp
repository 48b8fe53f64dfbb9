// Index of this file:
// [SECTION] DER helpers
// [SECTION] Keys and signatures (OpenSSL libcrypto)
// [SECTION] The certificate
// [SECTION] The key files
// [SECTION] The v2 signing block and the APK
#include "launcher/build/apk_sign.h"

#include "launcher/build/apk_sha.h"

#include "launcher/core/crypto_lib.h"
#include "launcher/core/host/host.h"
#include "launcher/core/own_dir.h"
#include "launcher/core/paths.h"
#include "launcher/core/task.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/le.h"
#include "shared/zo_system/base/temp.h"
#include "shared/zo_system/base/workers.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <atomic>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <openssl/core_names.h>
#include <openssl/obj_mac.h>

namespace launcher {

namespace {

//-----------------------------------------------------------------------------
// [SECTION] DER helpers
//-----------------------------------------------------------------------------

// A length-prefixed value of the signing block: u32 length, then the bytes.
std::string lp(std::string_view v) {
    std::string out;
    out.reserve(4 + v.size());
    le_append(out, uint32_t(v.size()), 4);
    out += v;
    return out;
}

std::string der(uint8_t tag, std::string_view content) {
    std::string out(1, char(tag));
    size_t n = content.size();
    if (n < 0x80) {
        out += char(n);
    } else {
        std::string len;
        for (; n; n >>= 8) len.insert(len.begin(), char(n & 0xFF));
        out += char(0x80 | len.size());
        out += len;
    }
    out += content;
    return out;
}

std::string seq(std::string_view content) { return der(0x30, content); }
std::string bits(std::string_view content) { return der(0x03, std::string(1, '\0') + std::string(content)); }

// Encoded object identifiers, tag and length included.
const std::string_view OID_ECDSA_SHA256("\x06\x08\x2a\x86\x48\xce\x3d\x04\x03\x02", 10);  // 1.2.840.10045.4.3.2
const std::string_view OID_EC_PUBLIC_KEY("\x06\x07\x2a\x86\x48\xce\x3d\x02\x01", 9);      // 1.2.840.10045.2.1
const std::string_view OID_P256("\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07", 10);          // 1.2.840.10045.3.1.7
const std::string_view OID_COMMON_NAME("\x06\x03\x55\x04\x03", 5);                        // 2.5.4.3

//-----------------------------------------------------------------------------
// [SECTION] Keys and signatures (OpenSSL libcrypto)
//-----------------------------------------------------------------------------

// Each object was made by the library, so it is loaded when one is freed.
struct Ssl_Free {
    void operator()(BIGNUM* p) const { crypto_lib()->BN_free(p); }
    void operator()(BN_CTX* p) const { crypto_lib()->BN_CTX_free(p); }
    void operator()(EC_GROUP* p) const { crypto_lib()->EC_GROUP_free(p); }
    void operator()(EC_POINT* p) const { crypto_lib()->EC_POINT_free(p); }
    void operator()(EVP_PKEY* p) const { crypto_lib()->EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { crypto_lib()->EVP_PKEY_CTX_free(p); }
    void operator()(EVP_MD_CTX* p) const { crypto_lib()->EVP_MD_CTX_free(p); }
    void operator()(OSSL_PARAM_BLD* p) const { crypto_lib()->OSSL_PARAM_BLD_free(p); }
    void operator()(OSSL_PARAM* p) const { crypto_lib()->OSSL_PARAM_free(p); }
    void operator()(X509* p) const { crypto_lib()->X509_free(p); }
};
template <class T>
using Ssl = std::unique_ptr<T, Ssl_Free>;

constexpr size_t SCALAR_LEN = 32;

// One signing key: the private scalar, the public point, the subject public
// key info that the certificate and the signer carry, and the key as
// OpenSSL signs with it.
struct Apk_Key {
    std::string scalar;  // 32 bytes, big-endian
    std::string spki;    // DER SubjectPublicKeyInfo, 91 bytes
    Ssl<EVP_PKEY> pkey;
};

Ssl<EC_GROUP> p256(const Crypto_Lib& c) { return Ssl<EC_GROUP>(c.EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1)); }

// A private scalar is usable when it lies in 1 .. n-1, n the group order.
bool scalar_valid(const Crypto_Lib& c, std::string_view scalar) {
    if (scalar.size() != SCALAR_LEN) return false;
    Ssl<EC_GROUP> g = p256(c);
    Ssl<BIGNUM> k(c.BN_bin2bn(reinterpret_cast<const uint8_t*>(scalar.data()), int(scalar.size()), nullptr));
    if (!g || !k) return false;
    return !c.BN_is_zero(k.get()) && c.BN_cmp(k.get(), c.EC_GROUP_get0_order(g.get())) < 0;
}

// The public half and the OpenSSL key of a valid scalar.
bool key_from_scalar(const Crypto_Lib& c, std::string_view scalar, Apk_Key* key) {
    Ssl<EC_GROUP> g = p256(c);
    Ssl<BN_CTX> ctx(c.BN_CTX_new());
    Ssl<BIGNUM> k(c.BN_bin2bn(reinterpret_cast<const uint8_t*>(scalar.data()), int(scalar.size()), nullptr));
    if (!g || !ctx || !k) return false;
    Ssl<EC_POINT> pub(c.EC_POINT_new(g.get()));
    uint8_t point[65];
    if (!pub || !c.EC_POINT_mul(g.get(), pub.get(), k.get(), nullptr, nullptr, ctx.get()) ||
        c.EC_POINT_point2oct(g.get(), pub.get(), POINT_CONVERSION_UNCOMPRESSED, point, sizeof point, ctx.get()) !=
            sizeof point)
        return false;

    Ssl<OSSL_PARAM_BLD> bld(c.OSSL_PARAM_BLD_new());
    if (!bld || !c.OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) ||
        !c.OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, k.get()) ||
        !c.OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point))
        return false;
    Ssl<OSSL_PARAM> params(c.OSSL_PARAM_BLD_to_param(bld.get()));
    Ssl<EVP_PKEY_CTX> pctx(c.EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* made = nullptr;
    if (!params || !pctx || c.EVP_PKEY_fromdata_init(pctx.get()) <= 0 ||
        c.EVP_PKEY_fromdata(pctx.get(), &made, EVP_PKEY_KEYPAIR, params.get()) <= 0)
        return false;
    key->pkey.reset(made);
    key->scalar = std::string(scalar);
    std::string algo = seq(std::string(OID_EC_PUBLIC_KEY) + std::string(OID_P256));
    key->spki = seq(algo + bits(std::string_view(reinterpret_cast<char*>(point), sizeof point)));
    return true;
}

// A new scalar: 48 random bytes reduced modulo n (the extra 16 bytes make the
// bias of the reduction negligible), drawn again in the unlikely case of 0.
bool key_new(const Crypto_Lib& c, Apk_Key* key) {
    Ssl<EC_GROUP> g = p256(c);
    Ssl<BN_CTX> ctx(c.BN_CTX_new());
    Ssl<BIGNUM> k(c.BN_new());
    if (!g || !ctx || !k) return false;
    do {
        uint8_t raw[48];
        if (!host_random_bytes(raw, sizeof raw)) return false;
        Ssl<BIGNUM> r(c.BN_bin2bn(raw, sizeof raw, nullptr));
        c.OPENSSL_cleanse(raw, sizeof raw);
        if (!r || !c.BN_nnmod(k.get(), r.get(), c.EC_GROUP_get0_order(g.get()), ctx.get())) return false;
    } while (c.BN_is_zero(k.get()));
    uint8_t scalar[SCALAR_LEN];
    if (c.BN_bn2binpad(k.get(), scalar, sizeof scalar) != int(sizeof scalar)) return false;
    bool ok = key_from_scalar(c, std::string_view(reinterpret_cast<char*>(scalar), sizeof scalar), key);
    c.OPENSSL_cleanse(scalar, sizeof scalar);
    return ok;
}

// ECDSA with SHA-256 over data: the DER SEQUENCE { r, s }.
bool ecdsa_sign(const Crypto_Lib& c, EVP_PKEY* pkey, std::string_view data, std::string* sig) {
    Ssl<EVP_MD_CTX> md(c.EVP_MD_CTX_new());
    size_t n = 0;
    if (!md || c.EVP_DigestSignInit(md.get(), nullptr, c.EVP_sha256(), nullptr, pkey) <= 0 ||
        c.EVP_DigestSign(md.get(), nullptr, &n, reinterpret_cast<const uint8_t*>(data.data()), data.size()) <= 0)
        return false;
    sig->resize(n);
    if (c.EVP_DigestSign(md.get(), reinterpret_cast<uint8_t*>(sig->data()), &n,
                         reinterpret_cast<const uint8_t*>(data.data()), data.size()) <= 0)
        return false;
    sig->resize(n);
    return true;
}

//-----------------------------------------------------------------------------
// [SECTION] The certificate
//-----------------------------------------------------------------------------

enum class Cert_Status : uint8_t { Ok, Unmade, Unsigned };

// The self-signed X.509 v3 certificate of the key: CN=Corvanthile as issuer
// and subject, valid from 2026 to the end of 2049, no extensions, a serial
// number taken from the public key.
Cert_Status cert_make(const Crypto_Lib& c, const Apk_Key& key, std::string* cert) {
    uint8_t h[32];
    std::string_view point = std::string_view(key.spki).substr(key.spki.size() - 65);
    if (!crypto_sha256(point, h)) return Cert_Status::Unmade;
    h[0] = uint8_t((h[0] & 0x7E) + 1);  // odd, 1 to 127: positive and exactly 8 bytes
    std::string serial = der(0x02, std::string_view(reinterpret_cast<char*>(h), 8));

    std::string algo = seq(OID_ECDSA_SHA256);
    std::string name = seq(der(0x31, seq(std::string(OID_COMMON_NAME) + der(0x0C, "Corvanthile"))));
    std::string validity = seq(der(0x17, "260101000000Z") + der(0x17, "491231235959Z"));
    std::string version = der(0xA0, der(0x02, std::string(1, '\x02')));
    std::string tbs = seq(version + serial + algo + name + validity + name + key.spki);

    std::string sig;
    if (!ecdsa_sign(c, key.pkey.get(), tbs, &sig)) return Cert_Status::Unsigned;
    *cert = seq(tbs + algo + bits(sig));
    return Cert_Status::Ok;
}

// The certificate parses whole and carries the key's public half.
bool cert_matches(const Crypto_Lib& c, std::string_view cert, const Apk_Key& key) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(cert.data());
    Ssl<X509> x(c.d2i_X509(nullptr, &p, long(cert.size())));
    if (!x || p != reinterpret_cast<const uint8_t*>(cert.data()) + cert.size()) return false;
    X509_PUBKEY* pk = c.X509_get_X509_PUBKEY(x.get());
    uint8_t* der_out = nullptr;
    int n = pk ? c.i2d_X509_PUBKEY(pk, &der_out) : -1;
    bool same = n > 0 && std::string_view(reinterpret_cast<char*>(der_out), size_t(n)) == key.spki;
    c.CRYPTO_free(der_out, OPENSSL_FILE, OPENSSL_LINE);
    return same;
}

//-----------------------------------------------------------------------------
// [SECTION] The key files
//-----------------------------------------------------------------------------

// Writes a file that only its owner may read: a new temporary file of this
// write's own made with mode 0600 (whatever the umask, whatever stood at the
// path before), written, flushed to disk and renamed over the path.
bool write_private(const std::string& path, std::string_view data) {
    // What an earlier version's writer left (a fixed name) goes first.
    (void)own_path_unlink(path + ".tmp");
    Own_Atomic f;
    if (own_atomic_open(&f, path, 0600) != 0) return false;
    if (fchmod(f.fd, 0600) != 0 || !file_write_all(f.fd, data)) {
        own_atomic_drop(&f);
        return false;
    }
    return own_atomic_commit(&f, true) == 0;
}

// Keeps a copy of an existing key file under a dated name beside it, made
// with `mode` and never over another file. *kept stays empty when there was
// nothing (or an empty file) to keep; false when it could not be kept.
bool keep_old(const Crypto_Lib& c, const std::string& path, std::string_view stem, std::string_view ext,
              std::string_view stamp, unsigned mode, std::string* kept) {
    kept->clear();
    std::string old;
    if (!file_read_at_most(path, &old, SMALL_FILE_MAX)) return errno == ENOENT;
    bool ok = false;
    if (old.empty()) return true;
    for (int n = 1; n < 100; n++) {
        std::string name =
            std::string(stem) + "-" + std::string(stamp) + (n > 1 ? "-" + std::to_string(n) : "") + std::string(ext);
        std::string to(data_path(name));
        int fd = own_path_open_write(to, Own_Write::New, mode);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) break;
        ok = fchmod(fd, mode) == 0 && write(fd, old.data(), old.size()) == ssize_t(old.size()) && fsync(fd) == 0;
        ok = close(fd) == 0 && ok;
        if (ok) *kept = to;
        else (void)own_path_unlink(to);
        break;
    }
    c.OPENSSL_cleanse(old.data(), old.size());
    return ok;
}

// The signing key and its certificate, loaded, or made and kept in the data
// folder. False when neither worked; the reason is logged. The first use of
// the library in apk_write: it is loaded here, beside the entries.
bool apk_key(Task& task, Apk_Key* key, std::string* cert) {
    const Crypto_Lib* lib = crypto_lib();
    if (!lib) {
        log_line(task, "Cannot make the APK's certificate.");
        return false;
    }
    const Crypto_Lib& c = *lib;
    std::string key_path(data_path(DATA_ANDROID_KEY));
    std::string cert_path(data_path(DATA_ANDROID_CERT));
    std::string scalar;
    bool have_key = file_read_at_most(key_path, &scalar, SMALL_FILE_MAX);
    bool have_cert = file_read_at_most(cert_path, cert, SMALL_FILE_MAX);
    bool usable = have_key && have_cert && !cert->empty() && scalar_valid(c, scalar) &&
                  key_from_scalar(c, scalar, key) && cert_matches(c, *cert, *key);
    c.OPENSSL_cleanse(scalar.data(), scalar.size());
    if (usable) {
        // A key file that others could read (copied in, or made by an older
        // build) is closed to them from now on: the launcher's own file,
        // never a file that the user's link at its name leads to.
        struct stat st;
        if (lstat(key_path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0777) != 0600)
            (void)own_path_chmod(key_path, 0600);
        return true;
    }

    if (!key_new(c, key)) {
        log_line(task, "Cannot make the APK's certificate.");
        return false;
    }
    switch (cert_make(c, *key, cert)) {
    case Cert_Status::Ok: break;
    case Cert_Status::Unmade: log_line(task, "Cannot make the APK's certificate."); return false;
    case Cert_Status::Unsigned: log_line(task, "Cannot sign the APK's certificate."); return false;
    }

    // The pair being replaced may still be the one an installed app was
    // signed with: keep it under a dated name rather than lose it.
    char stamp[32];
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    std::string kept_key, kept_cert;
    if (!keep_old(c, key_path, "android_key", ".bin", stamp, 0600, &kept_key) ||
        !keep_old(c, cert_path, "android_cert", ".der", stamp, 0644, &kept_cert)) {
        logf(task, "Cannot keep the APK's old signing key beside %s.", key_path.c_str());
        return false;
    }

    if (!write_private(key_path, key->scalar) || own_path_write(cert_path, *cert, Write_Way::Atomic, 0644) != 0) {
        logf(task, "Cannot keep the APK's signing key in %s.", key_path.c_str());
        return false;
    }
    logf(task,
         "A new signing key for your APKs: %s (keep it: an update installs over the app "
         "only when signed by the same key)",
         key_path.c_str());
    // The pair is one sentence of its own, so that each language joins the
    // two names its own way.
    if (!kept_key.empty() && !kept_cert.empty())
        logf(task, "The signing key it replaces is kept as %s and %s.", kept_key.c_str(), kept_cert.c_str());
    else if (!kept_key.empty() || !kept_cert.empty())
        logf(task, "The signing key it replaces is kept as %s.", (kept_key.empty() ? kept_cert : kept_key).c_str());
    return true;
}

//-----------------------------------------------------------------------------
// [SECTION] The v2 signing block and the APK
//-----------------------------------------------------------------------------

constexpr size_t CHUNK = 1 << 20;
constexpr uint32_t SIG_ECDSA_SHA256 = 0x0201;
constexpr uint32_t V2_BLOCK_ID = 0x7109871A;

// The v2 chunk digests of one section of the unsigned archive (its entries,
// its central directory or its end record), fed its bytes in order in pieces
// of any size: the section is cut into 1 MiB chunks from its start, and each
// chunk's digest is SHA-256 of 0xA5, the chunk's length and the chunk. The
// section's length is known ahead, so each chunk's length is too and a chunk
// is hashed as its bytes come, never held whole.
struct Chunk_Digests {
    const Crypto_Lib* lib = nullptr;
    EVP_MD_CTX* md = nullptr;    // shared by the sections, one chunk at a time
    uint64_t length = 0;         // the section's length
    uint64_t done = 0;           // bytes fed so far
    std::string* out = nullptr;  // receives 32 bytes per chunk
    uint32_t* count = nullptr;   // counts the chunks
    bool ok = true;
};

void chunks_feed(Chunk_Digests& c, std::string_view s) {
    while (!s.empty() && c.ok) {
        uint64_t in_chunk = c.done % CHUNK;
        if (in_chunk == 0) {
            uint8_t head[5] = {0xA5};
            le_store(head + 1, std::min<uint64_t>(CHUNK, c.length - c.done), 4);
            c.ok = c.lib->EVP_DigestInit_ex(c.md, c.lib->EVP_sha256(), nullptr) &&
                   c.lib->EVP_DigestUpdate(c.md, head, sizeof head);
        }
        size_t n = size_t(std::min<uint64_t>(s.size(), std::min<uint64_t>(CHUNK - in_chunk, c.length - c.done)));
        if (n == 0) {
            c.ok = false;  // more bytes than the section holds
            break;
        }
        c.ok = c.ok && c.lib->EVP_DigestUpdate(c.md, s.data(), n);
        c.done += n;
        s.remove_prefix(n);
        if (c.ok && (c.done % CHUNK == 0 || c.done == c.length)) {
            uint8_t h[32];
            unsigned int hn = 0;
            c.ok = c.lib->EVP_DigestFinal_ex(c.md, h, &hn) && hn == 32;
            c.out->append(reinterpret_cast<char*>(h), 32);
            ++*c.count;
        }
    }
}

// Writes all of s at `at` of the file, going on after short writes.
bool pwrite_all(int fd, std::string_view s, int64_t at) {
    while (!s.empty()) {
        ssize_t n = pwrite(fd, s.data(), s.size(), off_t(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        s.remove_prefix(size_t(n));
        at += n;
    }
    return true;
}

// What the writing of the entries and the key's thread tell each other.
// Loading a library holds a lock of the dynamic loader that starting a
// thread takes too, so the key's thread loads libcrypto only once the
// writing threads are all started: else they would wait for the load.
struct Entries_Signals {
    std::atomic<bool> stop{false};     // the APK will not be made after all
    std::atomic<bool> started{false};  // the writing threads are started, or the writing is over
    pthread_t starter{};               // the thread that starts them

    void start_done() {
        if (!started.exchange(true)) started.notify_all();
    }
};

// The unsigned archive's entries on their way to the APK file, a 1 MiB
// chunk or two at a time from the writing threads (zip_write_entries): each
// chunk goes to its place in the file, and its v2 digest is taken at once
// from the same bytes (two chunks together when both are final), unless a
// CRC-32 is still to be put into it; those few are hashed from the file
// afterwards. Each thread writes only its own chunks' slots.
//
// The file takes one write at a time (the system holds its lock for each
// write), so a thread that finds another's write under way hashes its
// chunks first and writes them after, rather than waiting for the file
// with its hashing still to do.
struct Entries_Sink {
    int fd = -1;
    std::string* digests = nullptr;  // 32 bytes per chunk, sized before the threads start
    std::vector<uint8_t> later;      // 1 for a chunk to hash from the file
    Entries_Signals* signals = nullptr;
    std::mutex writing;  // held while a thread writes its chunks
};

bool sink_pieces(Entries_Sink& k, std::span<const Zip_Out> pieces) {
    const Zip_Out* hash[2];
    size_t n = 0;
    // The thread that started the others is at its first piece: they are
    // all started.
    if (!k.signals->started.load(std::memory_order_relaxed) && pthread_equal(pthread_self(), k.signals->starter))
        k.signals->start_done();
    for (const Zip_Out& p : pieces) {
        if (!p.final) k.later[p.index] = 1;
        else if (n < std::size(hash)) hash[n++] = &p;
        else return false;  // more than a turn's pieces
    }
    auto slot = [&](const Zip_Out* p) { return reinterpret_cast<uint8_t*>(&(*k.digests)[p->index * 32]); };
    auto digest = [&] {
        if (n == 2) return apk_chunk_digest_pair(hash[0]->bytes, hash[1]->bytes, slot(hash[0]), slot(hash[1]));
        return n == 0 || apk_chunk_digest(hash[0]->bytes, slot(hash[0]));
    };
    std::unique_lock<std::mutex> lock(k.writing, std::try_to_lock);
    const bool hashed_first = !lock.owns_lock();
    if (hashed_first) {
        if (!digest()) return false;
        lock.lock();
    }
    for (const Zip_Out& p : pieces)
        if (k.signals->stop.load() || !pwrite_all(k.fd, p.bytes, int64_t(p.index * CHUNK))) return false;
    lock.unlock();
    return hashed_first || digest();
}

// The v2 chunk digests of the given chunks of the entries as they lie in
// the file, taken by several threads at once: each takes the next chunk,
// reads it and puts its digest in its own slot of `out`.
struct Chunk_Hashing {
    int fd = -1;
    uint64_t length = 0;  // the entries' bytes
    std::vector<uint64_t> chunks;
    std::string* out = nullptr;  // 32 bytes per chunk of the entries
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
};

void chunk_hashing_work(Chunk_Hashing* h) {
    std::unique_ptr<char[]> buf(new char[CHUNK]);
    while (!h->failed.load()) {
        size_t j = h->next.fetch_add(1);
        if (j >= h->chunks.size()) break;
        uint64_t i = h->chunks[j], at = i * CHUNK;
        size_t n = size_t(std::min<uint64_t>(CHUNK, h->length - at));
        if (!file_pread_all(h->fd, buf.get(), n, int64_t(at)) ||
            !apk_chunk_digest(std::string_view(buf.get(), n), reinterpret_cast<uint8_t*>(&(*h->out)[i * 32])))
            h->failed = true;
    }
}

// The entries' bytes written to the file and the chunk digests of all of
// them in *out (32 bytes each, *count of them), on as many threads as there
// are processors. False with *why when a file could not be read, with *why
// empty when the APK file could not be written or hashed or the signals'
// stop was set. Sets their `started` once the writing threads are.
bool entries_write(int fd, std::span<Apk_Entry> entries, const Zip_Plan& plan, Entries_Signals& signals,
                   std::string* out, uint32_t* count, zo_i18n::Text* why) {
    uint64_t length = uint64_t(plan.cd_offset), chunks = (length + CHUNK - 1) / CHUNK;
    int64_t cpus = std::max<int64_t>(host_logical_cpus(), 1);
    out->assign(size_t(chunks) * 32, '\0');
    *count = uint32_t(chunks);
    Entries_Sink sink;
    sink.fd = fd;
    sink.digests = out;
    sink.later.assign(size_t(chunks), 0);
    sink.signals = &signals;
    signals.starter = pthread_self();
    if (!zip_write_entries(
            entries, plan, CHUNK, cpus, [&](std::span<const Zip_Out> pieces) { return sink_pieces(sink, pieces); },
            [&](int64_t at, uint32_t crc) {
                uint8_t b[4];
                le_store(b, crc, 4);
                return pwrite_all(fd, std::string_view(reinterpret_cast<char*>(b), 4), at);
            },
            why))
        return false;

    Chunk_Hashing h;
    h.fd = fd;
    h.length = length;
    h.out = out;
    for (uint64_t i = 0; i < chunks; i++)
        if (sink.later[i]) h.chunks.push_back(i);
    if (h.chunks.empty()) return true;
    workers_run(
        int64_t(std::min<uint64_t>(uint64_t(cpus), h.chunks.size())),
        [](void* p) { chunk_hashing_work(static_cast<Chunk_Hashing*>(p)); }, &h);
    return !h.failed.load();
}

// What apk_write does beside the signing key: the unsigned archive's
// entries planned and written to a temporary file of its own beside out,
// their chunk digests taken on the way. The step it stopped at, and why.
struct Entries_Job {
    enum class Step : uint8_t { Plan, Open, Write, Done };
    std::span<Apk_Entry> entries;
    std::string out;
    Entries_Signals signals;
    Step step = Step::Plan;
    Zip_Plan plan;
    Own_Atomic file;
    zo_i18n::Text why;
    std::string chunk_digests;
    uint32_t count = 0;

    void run() {
        steps();
        signals.start_done();  // whichever step it ended at
    }

    void steps() {
        plan = zip_plan(entries);
        if (!plan.ok) return;
        step = Step::Open;
        if (own_atomic_open(&file, out) != 0) return;
        step = Step::Write;
        if (!entries_write(file.fd, entries, plan, signals, &chunk_digests, &count, &why)) return;
        step = Step::Done;
    }
};

// The signing key and the entries at once: neither needs the other before
// the signature. Whichever thread starts first takes the entries (with
// threads of their own), the other the key; with no second thread the
// caller does both in turn. The key's thread waits until the writing
// threads are started (Entries_Signals), then loads the key, and libcrypto
// with it, and signs a few bytes to be thrown away: a process's first
// signature looks up its algorithms, which would otherwise come after the
// entries.
struct Key_And_Entries {
    Task* task = nullptr;
    Entries_Job* job = nullptr;
    Apk_Key* key = nullptr;
    std::string* cert = nullptr;
    bool key_ok = false;
    std::atomic<int> next{0};
};

void key_and_entries_work(Key_And_Entries* w) {
    for (int k; (k = w->next.fetch_add(1)) < 2;) {
        if (k == 0) {
            w->job->run();
            continue;
        }
        w->job->signals.started.wait(false);
        w->key_ok = apk_key(*w->task, w->key, w->cert);
        std::string sig;
        // Nothing to sign with: the entries need not be finished.
        if (!w->key_ok) w->job->signals.stop = true;
        else (void)ecdsa_sign(*crypto_lib(), w->key->pkey.get(), "", &sig);
    }
}

}  // namespace

bool apk_write(Task& task, std::string_view out_path, std::vector<Apk_Entry>& entries) {
    std::string out(out_path);
    // The entries go to a temporary file of this writer's own beside out,
    // their chunks hashed on the way, while the key is loaded; the signing
    // block, the central directory and the end record follow. Only a whole,
    // signed file is renamed over out.
    Apk_Key key;
    std::string cert;
    Entries_Job job;
    job.entries = entries;
    job.out = out;
    Key_And_Entries both;
    both.task = &task;
    both.job = &job;
    both.key = &key;
    both.cert = &cert;
    workers_run(
        2, [](void* p) { key_and_entries_work(static_cast<Key_And_Entries*>(p)); }, &both);
    Own_Atomic& file = job.file;
    // Drops the temporary file, when there is one; the caller has logged why.
    auto fail = [&] {
        own_atomic_drop(&file);
        return false;
    };
    if (!both.key_ok) return fail();
    switch (job.step) {
    case Entries_Job::Step::Plan:
        log_text(task, zo_i18n::text_with(zo_i18n::textf("Cannot write %s: %s.", out.c_str(), job.plan.why.en.c_str()),
                                          1, job.plan.why));
        return false;
    case Entries_Job::Step::Open: logf(task, "Cannot write %s.", out.c_str()); return false;
    case Entries_Job::Step::Write:
        if (!job.why.en.empty())
            log_text(task, zo_i18n::text_with(zo_i18n::textf("Cannot write %s: %s.", out.c_str(), job.why.en.c_str()),
                                              1, job.why));
        else logf(task, "Cannot write %s.", out.c_str());
        return fail();
    case Entries_Job::Step::Done: break;
    }
    const Zip_Plan& plan = job.plan;
    std::string& chunk_digests = job.chunk_digests;
    uint32_t& count = job.count;
    // The key was loaded, so the library is.
    const Crypto_Lib& c = *crypto_lib();
    Ssl<EVP_MD_CTX> md(c.EVP_MD_CTX_new());
    if (!md) {
        log_line(task, "Cannot sign the APK.");
        return fail();
    }

    // The content digest: every chunk of the entries, of the central
    // directory and of the end record as written unsigned, in that order.
    std::string tail = zip_central(entries, plan);
    Chunk_Digests cd_part{&c, md.get(), tail.size() - 22, 0, &chunk_digests, &count};
    Chunk_Digests end_part{&c, md.get(), 22, 0, &chunk_digests, &count};
    chunks_feed(cd_part, std::string_view(tail).substr(0, tail.size() - 22));
    chunks_feed(end_part, std::string_view(tail).substr(tail.size() - 22));
    std::string top(1, '\x5A');
    le_append(top, count, 4);
    top += chunk_digests;
    uint8_t digest[32];
    if (!cd_part.ok || !end_part.ok || !crypto_sha256(top, digest)) {
        log_line(task, "Cannot sign the APK.");
        return fail();
    }

    std::string digest_rec;
    le_append(digest_rec, SIG_ECDSA_SHA256, 4);
    digest_rec += lp(std::string_view(reinterpret_cast<char*>(digest), 32));
    std::string signed_data = lp(lp(digest_rec)) + lp(lp(cert));
    le_append(signed_data, 0, 4);  // no additional attributes
    std::string sig;
    if (!ecdsa_sign(c, key.pkey.get(), signed_data, &sig)) {
        log_line(task, "Cannot sign the APK.");
        return fail();
    }
    std::string sig_rec;
    le_append(sig_rec, SIG_ECDSA_SHA256, 4);
    sig_rec += lp(sig);
    std::string signer = lp(signed_data) + lp(lp(sig_rec)) + lp(key.spki);
    std::string value = lp(lp(signer));

    std::string block;
    le_append(block, value.size() + 36, 8);
    le_append(block, value.size() + 4, 8);
    le_append(block, V2_BLOCK_ID, 4);
    block += value;
    le_append(block, value.size() + 36, 8);
    block += "APK Sig Block 42";

    if (uint64_t(plan.size) + block.size() > 0xFFFFFFFFull) {
        logf(task, "Cannot write %s: it would reach 4 GiB.", out.c_str());
        return fail();
    }
    // The end record now points past the signing block to the central
    // directory; every entry's data keeps its offset and its alignment.
    le_store(&tail[tail.size() - 6], uint32_t(plan.cd_offset + int64_t(block.size())), 4);
    if (!pwrite_all(file.fd, block + tail, plan.cd_offset)) {
        logf(task, "Cannot write %s.", out.c_str());
        return fail();
    }
    if (own_atomic_commit(&file, false) != 0) {
        logf(task, "Cannot write %s.", out.c_str());
        return false;
    }
    return true;
}

}  // namespace launcher
