// Signed APKs are judged by apksigner (APK Signature Scheme v2), zipalign,
// Python's zipfile and the openssl command; the key files by openssl, which
// derives the public key from the key file on its own.
#include "launcher/build/apk_sign.h"
#include "shared/zo_i18n/i18n.h"
#include "launcher/core/paths.h"
#include "launcher/core/process.h"
#include "launcher/core/task.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/le.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

using namespace launcher;

namespace {

void u16(std::string& b, uint32_t v) { le_append(b, v, 2); }
void u32(std::string& b, uint32_t v) { le_append(b, v, 4); }

// A compiled (binary XML) manifest: <manifest package="org.example.corvanthile">
// with <uses-sdk android:minSdkVersion="min_sdk"/>. apksigner reads the
// minimum SDK from it and accepts a v2-only APK only from 24 on.
std::string manifest_xml(uint32_t min_sdk) {
    const char* strings[] = {"minSdkVersion", "android", "http://schemas.android.com/apk/res/android",
                             "manifest",      "package", "org.example.corvanthile",
                             "uses-sdk"};
    enum { MIN_SDK, ANDROID, URI, MANIFEST, PACKAGE, PACKAGE_NAME, USES_SDK, COUNT };
    const uint32_t NONE = 0xFFFFFFFF;

    std::string data, offsets;
    for (const char* s : strings) {
        u32(offsets, uint32_t(data.size()));
        u16(data, uint32_t(strlen(s)));
        for (const char* c = s; *c; c++) u16(data, uint8_t(*c));  // UTF-16, ASCII only
        u16(data, 0);
    }
    while (data.size() % 4) data += '\0';
    std::string pool;
    u16(pool, 0x0001);  // string pool
    u16(pool, 28);
    u32(pool, uint32_t(28 + offsets.size() + data.size()));
    u32(pool, COUNT);
    u32(pool, 0);  // styles
    u32(pool, 0);  // flags: UTF-16
    u32(pool, uint32_t(28 + offsets.size()));
    u32(pool, 0);
    pool += offsets + data;

    std::string body = pool;
    u16(body, 0x0180);  // resource ids of the attribute names, by string index
    u16(body, 8);
    u32(body, 12);
    u32(body, 0x0101020C);  // android:minSdkVersion

    auto node = [&](uint32_t type, uint32_t size) {
        u16(body, type);
        u16(body, 16);
        u32(body, size);
        u32(body, 1);     // line
        u32(body, NONE);  // comment
    };
    auto start = [&](uint32_t name, uint32_t attrs) {
        node(0x0102, 36 + 20 * attrs);
        u32(body, NONE);
        u32(body, name);
        u16(body, 20);
        u16(body, 20);
        u16(body, attrs);
        u16(body, 0);
        u16(body, 0);
        u16(body, 0);
    };
    auto attr = [&](uint32_t ns, uint32_t name, uint32_t raw, uint8_t type, uint32_t value) {
        u32(body, ns);
        u32(body, name);
        u32(body, raw);
        u16(body, 8);
        body += '\0';
        body += char(type);
        u32(body, value);
    };
    auto end = [&](uint32_t name) {
        node(0x0103, 24);
        u32(body, NONE);
        u32(body, name);
    };
    node(0x0100, 24);  // namespace android
    u32(body, ANDROID);
    u32(body, URI);
    start(MANIFEST, 1);
    attr(NONE, PACKAGE, PACKAGE_NAME, 0x03, PACKAGE_NAME);
    start(USES_SDK, 1);
    attr(URI, MIN_SDK, NONE, 0x10, min_sdk);  // integer, decimal
    end(USES_SDK);
    end(MANIFEST);
    node(0x0101, 24);
    u32(body, ANDROID);
    u32(body, URI);

    std::string xml;
    u16(xml, 0x0003);
    u16(xml, 8);
    u32(xml, uint32_t(8 + body.size()));
    return xml + body;
}

// Byte strings of megabytes compared without printing them: the first
// difference only.
testing::AssertionResult same_bytes(std::string_view a, std::string_view b) {
    if (a == b) return testing::AssertionSuccess();
    auto d = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size() << ", first difference at byte "
                                       << (d.first - a.begin());
}

// What an Android cross build packs, in its order, at its alignments.
std::vector<Apk_Entry> sample_entries() {
    return {
        {"AndroidManifest.xml", manifest_xml(29), 4},      {"resources.arsc", test_pattern(3001, 1), 4},
        {"res/values/strings.xml", "<resources/>", 4},     {"res/drawable/icon.png", test_pattern(5000, 2), 4},
        {"assets/Corvanthile.cfg", "ZQR_WIDTH=1280\n", 4}, {"lib/arm64-v8a/libmain.so", test_pattern(200001, 3), 16384},
    };
}

struct Signed {
    bool ok = false;
    std::vector<std::string> log;
    std::vector<std::string> log_de;  // the log as the Activity panel shows it in German
};

// Signs into out with the key files of the data folder `data`.
Signed sign(const std::string& data, const std::string& out, std::vector<Apk_Entry>& entries) {
    data_dir = data;
    EXPECT_TRUE(make_dirs(data));
    Task t;
    Signed s;
    s.ok = apk_write(t, out, entries);
    s.log.assign(t.lines.begin(), t.lines.end());
    if (zo_i18n::catalog.languages.size() < 12) zo_i18n::i18n_init();
    zo_i18n::lang_select(6);
    for (size_t i = 0; i < t.lines.size(); i++)
        s.log_de.push_back(zo_i18n::format_args_tr(t.line_formats[i], t.lines[i]));
    zo_i18n::lang_select(0);
    return s;
}

std::string read(const std::string& path) { return test_read(path); }

std::string sha256_hex(const std::string& path) {
    std::string out = test_sh("sha256sum " + sh_quote(path));
    return out.substr(0, 64);
}

// The public key of the key file, as openssl derives it from the scalar
// alone (an EC private key structure without its public half).
std::string key_file_public(const std::string& key_path, const std::string& scratch) {
    std::string k = read(key_path);
    std::string sec1 = std::string("\x30\x31\x02\x01\x01\x04\x20", 7) + k +
                       std::string("\xa0\x0a\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07", 12);
    EXPECT_TRUE(file_write(scratch, sec1));
    return test_sh("openssl ec -inform DER -in " + sh_quote(scratch) + " -pubout 2>/dev/null");
}

std::string cert_public(const std::string& cert_path) {
    return test_sh("openssl x509 -inform DER -in " + sh_quote(cert_path) + " -pubkey -noout 2>/dev/null");
}

int mode_of(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    return int(st.st_mode & 07777);
}

std::string verify(const std::string& apk, int* rc) {
    return test_sh("apksigner verify --verbose --print-certs " + sh_quote(apk) + " 2>&1", rc);
}

// The data offset of an entry, read from its local header in the file.
size_t data_offset(const std::string& apk, const Apk_Entry& e) {
    size_t at = size_t(e.offset);
    size_t nl = le_load(&apk[at + 26], 2);
    size_t xl = le_load(&apk[at + 28], 2);
    return at + 30 + nl + xl;
}

uint64_t le(const std::string& s, size_t at, int n) { return le_load(&s[at], n); }

// The tests that judge with the outside tools (skipped when one is missing),
// each in a fresh folder.
class Apk_Sign : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        for (const char* t : {"apksigner", "zipalign", "openssl", "python3"}) TEST_NEEDS_TOOL(t);
        dir = test_temp_dir();
    }
    // Signs the sample entries twice: into a.apk with the key pair of the
    // data folder dir/a, into b.apk with dir/b's, so that two signers exist.
    // *entries gets a.apk's entries as written.
    void sign_a_and_b(std::vector<Apk_Entry>* entries) {
        *entries = sample_entries();
        ASSERT_TRUE(sign(dir + "/a", dir + "/a.apk", *entries).ok);
        std::vector<Apk_Entry> other = sample_entries();
        ASSERT_TRUE(sign(dir + "/b", dir + "/b.apk", other).ok);
    }
};

}  // namespace

TEST_F(Apk_Sign, signed_apk_passes_verifiers) {
    std::vector<Apk_Entry> entries = sample_entries();
    std::vector<Apk_Entry> copy = entries;
    Zip_Stored unsigned_zip = zip_stored(copy);
    ASSERT_TRUE(unsigned_zip.ok);

    std::string apk_path = dir + "/Corvanthile.apk";
    Signed s = sign(dir + "/data", apk_path, entries);
    ASSERT_TRUE(s.ok) << (s.log.empty() ? "" : s.log.back());
    ASSERT_EQ(s.log.size(), 1u);
    EXPECT_EQ(s.log[0], "A new signing key for your APKs: " + dir +
                            "/data/android_key.bin (keep it: an update installs over the app only when signed by "
                            "the same key)");
    std::string cert_path = dir + "/data/android_cert.der";

    int rc = -1;
    std::string v = verify(apk_path, &rc);
    EXPECT_EQ(rc, 0) << v;
    for (const char* want :
         {"Verified using v1 scheme (JAR signing): false", "Verified using v2 scheme (APK Signature Scheme v2): true",
          "Number of signers: 1", "Signer #1 certificate DN: CN=Corvanthile", "Signer #1 key algorithm: EC",
          "Signer #1 key size (bits): 256"})
        EXPECT_NE(v.find(want), std::string::npos) << want << "\n" << v;
    EXPECT_NE(v.find("Signer #1 certificate SHA-256 digest: " + sha256_hex(cert_path)), std::string::npos) << v;

    std::string z4 = test_sh("zipalign -c -v 4 " + sh_quote(apk_path) + " 2>&1", &rc);
    EXPECT_EQ(rc, 0) << z4;
    std::string zp = test_sh("zipalign -c -p -v 4 " + sh_quote(apk_path) + " 2>&1", &rc);
    EXPECT_EQ(rc, 0) << zp;

    // The signing block sits where the unsigned central directory was; every
    // entry keeps its offset, and the library its 16 KiB alignment.
    std::string apk = read(apk_path);
    for (size_t i = 0; i < entries.size(); i++) EXPECT_EQ(entries[i].offset, copy[i].offset) << entries[i].name;
    EXPECT_EQ(data_offset(apk, entries.back()) % 16384, 0u);
    size_t start = size_t(unsigned_zip.cd_offset);
    uint64_t size = le(apk, start, 8);
    size_t cd = size_t(le(apk, apk.size() - 6, 4));
    EXPECT_EQ(cd, start + 8 + size);
    EXPECT_EQ(le(apk, cd - 24, 8), size);
    EXPECT_EQ(le(apk, start + 8, 8), size - 32);  // the one pair: id and value
    EXPECT_EQ(le(apk, start + 16, 4), 0x7109871Au);
    EXPECT_EQ(apk.substr(cd - 16, 16), "APK Sig Block 42");
    EXPECT_EQ(apk.substr(cd, 4), std::string("PK\1\2", 4));
    EXPECT_TRUE(same_bytes(apk.substr(0, start), unsigned_zip.bytes.substr(0, start)));

    ASSERT_TRUE(file_write(dir + "/names.py", "import sys, zipfile\n"
                                              "for n in zipfile.ZipFile(sys.argv[1]).namelist(): print(n)\n"));
    std::string names = test_sh("python3 " + sh_quote(dir + "/names.py") + " " + sh_quote(apk_path) + " 2>&1", &rc);
    EXPECT_EQ(rc, 0) << names;
    std::string want;
    for (const Apk_Entry& e : entries) want += e.name + "\n";
    EXPECT_EQ(names, want) << "no META-INF signature files";

    // The certificate: self-signed, version 3, no extensions, the fixed
    // validity, a positive 8-byte serial number.
    test_sh("openssl x509 -inform DER -in " + sh_quote(cert_path) + " -out " + sh_quote(dir + "/cert.pem"));
    std::string ok = test_sh("openssl verify -check_ss_sig -CAfile " + sh_quote(dir + "/cert.pem") + " " +
                                 sh_quote(dir + "/cert.pem") + " 2>&1",
                             &rc);
    EXPECT_EQ(rc, 0) << ok;
    EXPECT_NE(ok.find(": OK"), std::string::npos) << ok;
    std::string text = test_sh("openssl x509 -in " + sh_quote(dir + "/cert.pem") + " -noout -text");
    for (const char* want_line : {"Version: 3 (0x2)", "Issuer: CN = Corvanthile", "Subject: CN = Corvanthile",
                                  "Not Before: Jan  1 00:00:00 2026 GMT", "Not After : Dec 31 23:59:59 2049 GMT",
                                  "Signature Algorithm: ecdsa-with-SHA256", "ASN1 OID: prime256v1"})
        EXPECT_NE(text.find(want_line), std::string::npos) << want_line << "\n" << text;
    EXPECT_EQ(text.find("X509v3"), std::string::npos) << text;
    std::string serial = test_sh("openssl x509 -in " + sh_quote(dir + "/cert.pem") + " -noout -serial");
    ASSERT_EQ(serial.size(), strlen("serial=") + 16 + 1) << serial;
    int first = std::stoi(serial.substr(7, 2), nullptr, 16);
    EXPECT_EQ(first % 2, 1) << serial;
    EXPECT_LE(first, 0x7F) << serial;
}

// The entries stream to the file while their v2 digest is taken: a library
// read from its file, several 1 MiB chunks long, with entries before and
// after it so that headers, data and chunk edges fall at odd places. The
// verifier recomputes every chunk; the bytes before the signing block are
// those of the archive built in memory.
TEST_F(Apk_Sign, entries_from_files_pass_the_verifier_across_chunks) {
    const std::string lib = test_pattern(5 * 1048576 + 777, 4);
    ASSERT_TRUE(file_write(dir + "/libmain.so", lib));
    ASSERT_TRUE(make_dirs(dir + "/res/raw"));
    for (int i = 0; i < 40; i++)
        ASSERT_TRUE(file_write(dir + "/res/raw/r" + std::to_string(i), test_pattern(size_t(30011 * i), uint32_t(i))));
    std::vector<Apk_Entry> entries = {{"AndroidManifest.xml", manifest_xml(29), 4}};
    apk_add_dir(entries, dir + "/res", "res");
    entries.push_back({"lib/arm64-v8a/libmain.so", "", 16384, dir + "/libmain.so"});
    entries.push_back({"assets/Corvanthile.cfg", "ZQR_WIDTH=1280\n", 4});

    std::vector<Apk_Entry> in_memory = entries;
    for (Apk_Entry& e : in_memory)
        if (!e.path.empty()) {
            e.data = read(e.path);
            e.path.clear();
        }
    Zip_Stored unsigned_zip = zip_stored(in_memory);
    ASSERT_TRUE(unsigned_zip.ok) << unsigned_zip.why.en;
    ASSERT_GT(unsigned_zip.cd_offset, 6 * 1048576);

    std::string apk_path = dir + "/Corvanthile.apk";
    Signed s = sign(dir + "/data", apk_path, entries);
    ASSERT_TRUE(s.ok) << (s.log.empty() ? "" : s.log.back());
    int rc = -1;
    std::string v = verify(apk_path, &rc);
    EXPECT_EQ(rc, 0) << v;
    EXPECT_NE(v.find("Verified using v2 scheme (APK Signature Scheme v2): true"), std::string::npos) << v;
    std::string z = test_sh("zipalign -c -p -v 4 " + sh_quote(apk_path) + " 2>&1", &rc);
    EXPECT_EQ(rc, 0) << z;
    std::string apk = read(apk_path);
    size_t start = size_t(unsigned_zip.cd_offset);
    EXPECT_TRUE(same_bytes(apk.substr(0, start), unsigned_zip.bytes.substr(0, start)));
    EXPECT_TRUE(
        same_bytes(apk.substr(apk.size() - (unsigned_zip.bytes.size() - start), unsigned_zip.bytes.size() - start - 22),
                   unsigned_zip.bytes.substr(start, unsigned_zip.bytes.size() - start - 22)));
    EXPECT_EQ(data_offset(apk, entries[entries.size() - 2]) % 16384, 0u);
    EXPECT_TRUE(same_bytes(apk.substr(data_offset(apk, entries[entries.size() - 2]), lib.size()), lib));
    EXPECT_FALSE(file_exists(apk_path + ".tmp"));
}

TEST_F(Apk_Sign, verifier_rejects_tampering) {
    std::vector<Apk_Entry> entries;
    ASSERT_NO_FATAL_FAILURE(sign_a_and_b(&entries));
    std::string apk = read(dir + "/a.apk");
    int rc = -1;
    std::string v = verify(dir + "/a.apk", &rc);
    ASSERT_EQ(rc, 0) << v;

    // One byte of the library's data.
    std::string flipped = apk;
    flipped[data_offset(apk, entries.back()) + 100] ^= 1;
    ASSERT_TRUE(file_write(dir + "/flipped.apk", flipped));
    v = verify(dir + "/flipped.apk", &rc);
    EXPECT_NE(rc, 0) << v;

    // The signer's public key replaced by another key's: it no longer matches
    // the certificate or the signature.
    const std::string spki_head("\x30\x59\x30\x13\x06\x07\x2a\x86\x48\xce\x3d\x02\x01", 13);
    std::string cert_b = read(dir + "/b/android_cert.der");
    size_t in_b = cert_b.find(spki_head);
    size_t in_a = apk.rfind(spki_head);
    ASSERT_NE(in_b, std::string::npos);
    ASSERT_NE(in_a, std::string::npos);
    std::string mixed = apk;
    mixed.replace(in_a, 91, cert_b.substr(in_b, 91));
    ASSERT_NE(mixed, apk);
    ASSERT_TRUE(file_write(dir + "/mixed.apk", mixed));
    v = verify(dir + "/mixed.apk", &rc);
    EXPECT_NE(rc, 0) << v;
}

TEST_F(Apk_Sign, key_files_table) {
    // Two good pairs to start from.
    std::vector<Apk_Entry> e;
    ASSERT_NO_FATAL_FAILURE(sign_a_and_b(&e));
    std::string key_a = read(dir + "/a/android_key.bin"), cert_a = read(dir + "/a/android_cert.der");
    std::string cert_b = read(dir + "/b/android_cert.der");
    const std::string order("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"
                            "\xBC\xE6\xFA\xAD\xA7\x17\x9E\x84\xF3\xB9\xCA\xC2\xFC\x63\x25\x51",
                            32);

    struct Case {
        const char* why;
        bool has_key;
        std::string key, cert;
        bool reused;
    };
    const Case cases[] = {
        {"missing", false, "", "", false},
        {"31 bytes", true, key_a.substr(0, 31), cert_a, false},
        {"33 bytes", true, key_a + "x", cert_a, false},
        {"all zero", true, std::string(32, '\0'), cert_a, false},
        {"equal to the group order", true, order, cert_a, false},
        {"empty certificate", true, key_a, "", false},
        {"certificate of another key", true, key_a, cert_b, false},
        {"valid", true, key_a, cert_a, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::string data = dir + "/case" + std::to_string(n++);
        ASSERT_TRUE(make_dirs(data));
        std::string key_path = data + "/android_key.bin", cert_path = data + "/android_cert.der";
        if (c.has_key) {
            ASSERT_TRUE(file_write(key_path, c.key));
            ASSERT_EQ(chmod(key_path.c_str(), 0644), 0);  // as a copied-in key would be
            ASSERT_TRUE(file_write(cert_path, c.cert));
        }
        std::vector<Apk_Entry> entries = sample_entries();
        Signed s = sign(data, data + "/out.apk", entries);
        ASSERT_TRUE(s.ok) << (s.log.empty() ? "" : s.log.back());
        EXPECT_EQ(mode_of(key_path), 0600);

        std::string key_now = read(key_path), cert_now = read(cert_path);
        EXPECT_EQ(key_now.size(), 32u);
        EXPECT_EQ(key_file_public(key_path, data + "/sec1.der"), cert_public(cert_path));
        EXPECT_FALSE(cert_public(cert_path).empty());
        int rc = -1;
        std::string v = verify(data + "/out.apk", &rc);
        EXPECT_EQ(rc, 0) << v;
        EXPECT_NE(v.find("Signer #1 certificate SHA-256 digest: " + sha256_hex(cert_path)), std::string::npos) << v;

        std::string kept = test_sh("cd " + sh_quote(data) + " && ls android_key-* android_cert-* 2>/dev/null");
        if (c.reused) {
            EXPECT_TRUE(s.log.empty()) << s.log[0];
            EXPECT_EQ(key_now, key_a);
            EXPECT_EQ(cert_now, cert_a);
            EXPECT_EQ(kept, "");
            // A second build signs with the same certificate.
            std::vector<Apk_Entry> again = sample_entries();
            Signed s2 = sign(data, data + "/again.apk", again);
            ASSERT_TRUE(s2.ok);
            EXPECT_TRUE(s2.log.empty());
            std::string v2 = verify(data + "/again.apk", &rc);
            EXPECT_EQ(rc, 0) << v2;
            std::string digest = "certificate SHA-256 digest: " + sha256_hex(cert_path);
            EXPECT_NE(v.find(digest), std::string::npos);
            EXPECT_NE(v2.find(digest), std::string::npos);
            continue;
        }
        ASSERT_GE(s.log.size(), 1u);
        EXPECT_EQ(s.log[0].rfind("A new signing key for your APKs: " + key_path + " (", 0), 0u) << s.log[0];
        EXPECT_NE(key_now, key_a);
        EXPECT_NE(cert_now, cert_a);
        EXPECT_NE(cert_now, cert_b);
        if (!c.has_key) {
            EXPECT_EQ(s.log.size(), 1u);
            EXPECT_EQ(kept, "");
            continue;
        }
        // The replaced pair stays beside the new one, the key owner-only.
        ASSERT_EQ(s.log.size(), 2u);
        std::string kept_key = test_sh("cd " + sh_quote(data) + " && ls android_key-*.bin | tr -d '\\n'");
        ASSERT_FALSE(kept_key.empty());
        EXPECT_EQ(read(data + "/" + kept_key), c.key);
        EXPECT_EQ(mode_of(data + "/" + kept_key), 0600);
        EXPECT_NE(s.log[1].find(data + "/" + kept_key), std::string::npos) << s.log[1];
        if (!c.cert.empty()) {
            std::string kept_cert = test_sh("cd " + sh_quote(data) + " && ls android_cert-*.der | tr -d '\\n'");
            ASSERT_FALSE(kept_cert.empty());
            EXPECT_EQ(read(data + "/" + kept_cert), c.cert);
            EXPECT_EQ(s.log[1], "The signing key it replaces is kept as " + data + "/" + kept_key + " and " + data +
                                    "/" + kept_cert + ".");
            // The two names are joined in the language shown, not by an English word.
            EXPECT_EQ(s.log_de[1], "Der Schlüssel, den er ersetzt, bleibt als " + data + "/" + kept_key + " und " +
                                       data + "/" + kept_cert + " erhalten.");
        } else {
            EXPECT_EQ(s.log[1], "The signing key it replaces is kept as " + data + "/" + kept_key + ".");
        }
    }

    // A key file that is the user's link to their own key kept elsewhere
    // signs, and the file it leads to is not touched: its mode stays.
    std::string data = dir + "/linked";
    ASSERT_TRUE(make_dirs(data));
    ASSERT_TRUE(file_write(dir + "/kept_key.bin", key_a));
    ASSERT_EQ(chmod((dir + "/kept_key.bin").c_str(), 0640), 0);
    ASSERT_EQ(symlink((dir + "/kept_key.bin").c_str(), (data + "/android_key.bin").c_str()), 0);
    ASSERT_TRUE(file_write(data + "/android_cert.der", cert_a));
    std::vector<Apk_Entry> entries = sample_entries();
    Signed s = sign(data, data + "/out.apk", entries);
    ASSERT_TRUE(s.ok) << (s.log.empty() ? "" : s.log.back());
    EXPECT_TRUE(s.log.empty()) << s.log[0];
    EXPECT_EQ(mode_of(dir + "/kept_key.bin"), 0640);
}

TEST(apk_sign, failed_write_keeps_previous_apk) {
    std::string dir = test_temp_dir();
    std::string out = dir + "/out/Corvanthile.apk";
    ASSERT_TRUE(make_dirs(dir + "/out"));
    std::vector<Apk_Entry> entries = sample_entries();
    ASSERT_TRUE(sign(dir + "/data", out, entries).ok);
    std::string before = read(out);

    std::vector<Apk_Entry> too_many(65536);
    for (size_t i = 0; i < too_many.size(); i++) too_many[i].name = std::to_string(i);
    Signed s = sign(dir + "/data", out, too_many);
    EXPECT_FALSE(s.ok);
    ASSERT_EQ(s.log.size(), 1u);
    EXPECT_EQ(s.log[0], "Cannot write " + out + ": it would hold more than 65,535 files.");
    EXPECT_TRUE(same_bytes(read(out), before));

    // A key that cannot be made stops the entries written meanwhile (a
    // library of several chunks) and leaves no temporary file: a folder
    // stands where the key file goes.
    ASSERT_TRUE(make_dirs(dir + "/bad/android_key.bin"));
    entries = sample_entries();
    entries.back().data = test_pattern(8 * 1048576 + 5, 3);
    s = sign(dir + "/bad", out, entries);
    EXPECT_FALSE(s.ok);
    ASSERT_EQ(s.log.size(), 1u);
    EXPECT_EQ(s.log[0], "Cannot keep the APK's old signing key beside " + dir + "/bad/android_key.bin.");
    EXPECT_TRUE(same_bytes(read(out), before));
    EXPECT_EQ(test_sh("ls -A " + sh_quote(dir + "/out")), "Corvanthile.apk\n");

    // A folder that refuses new files (root ignores modes, not this flag).
    int rc = -1;
    test_sh("chattr +i " + sh_quote(dir + "/out") + " 2>&1", &rc);
    if (rc != 0) GTEST_SKIP() << "chattr cannot make the folder immutable here";
    entries = sample_entries();
    s = sign(dir + "/data", out, entries);
    test_sh("chattr -i " + sh_quote(dir + "/out"));
    EXPECT_FALSE(s.ok);
    ASSERT_EQ(s.log.size(), 1u);
    EXPECT_EQ(s.log[0], "Cannot write " + out + ".");
    EXPECT_TRUE(same_bytes(read(out), before));
    EXPECT_FALSE(file_exists(out + ".tmp"));
}
