// The RAR5 reader against archives written by the RAR archiver (with bsdtar
// as the oracle for their contents), header mutants made here, truncation
// sweeps, and small hand-made streams for the decoder's edge cases.
#include "launcher/rar5/rar5.h"
#include "launcher/rar5/rar5_test_util.h"

#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/le.h"
#include "tests/support/support.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <openssl/evp.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

std::string fixtures() { return test_fixture("rar5"); }

// The samples are part of the repository: a checkout without them is broken,
// and that fails the test rather than passing it untried.
#define NEED_FIXTURES()                                                                               \
    do {                                                                                              \
        struct stat st_;                                                                              \
        ASSERT_EQ(stat(fixtures().c_str(), &st_), 0) << "the RAR5 samples are not at " << fixtures(); \
    } while (0)

// A sample the test names must be there: an unreadable one fails the test.
std::string read_file(const std::string& path) { return test_read(path); }

// An archive held in memory, as a descriptor the reader can use.
struct Mem_File {
    int fd = -1;
    explicit Mem_File(const std::string& bytes) {
        fd = memfd_create("rar5-test", 0);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    ~Mem_File() { close(fd); }
};

struct Decoded {
    bool listed = false;
    rar5::Rar_List listing;
    std::map<std::string, std::string> files;   // name -> contents, for entries that decoded
    std::map<std::string, std::string> errors;  // name -> why, for entries that did not
};

Decoded decode_all(const std::string& bytes) {
    Decoded d;
    Mem_File f(bytes);
    d.listing = rar5::list(f.fd);
    d.listed = d.listing.ok;
    for (const rar5::Rar_Entry& e : d.listing.entries) {
        if (e.dir) continue;
        std::string out;
        zo_i18n::Text why;
        bool ok = rar5::decode_entry(
            f.fd, e,
            [&](std::span<const uint8_t> piece) {
                out.append(reinterpret_cast<const char*>(piece.data()), piece.size());
                return true;
            },
            &why);
        if (ok) d.files[std::string(e.name)] = out;
        else d.errors[std::string(e.name)] = why.en;
    }
    return d;
}

// The archive's one entry, a.bin, decoded to `want`; or, when `error` is not
// empty, refused with that sentence.
void expect_a_bin(Decoded& d, const std::string& want, const std::string& error) {
    ASSERT_EQ(d.listing.entries.size(), 1u);
    if (error.empty()) {
        ASSERT_EQ(d.files.count("a.bin"), 1u) << d.errors["a.bin"];
        EXPECT_TRUE(d.files["a.bin"] == want);
    } else {
        EXPECT_EQ(d.errors["a.bin"], error);
    }
}

// Regular files that bsdtar unpacks from the archive (it is given 20 s:
// some damaged samples make it loop), by name.
std::map<std::string, std::string> bsdtar_files(const std::string& archive, int* status) {
    std::string dir = test_temp_dir();
    test_sh("cd '" + dir + "' && timeout 20 bsdtar -xf '" + archive + "' 2>/dev/null", status);
    return test_tree(dir);
}

std::vector<std::string> all_samples() {
    std::vector<std::string> names;
    DIR* d = opendir(fixtures().c_str());
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 4 && n.substr(n.size() - 4) == ".rar") names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// BLAKE2sp of data by Python's hashlib (written to path first), in hex.
static std::string python_blake2sp(const std::string& path, const std::vector<uint8_t>& data) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return "";
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
    std::string out = test_sh(
        "/usr/bin/python3 -c \"import hashlib,sys\n"
        "d=open(sys.argv[1],'rb').read()\n"
        "L=[hashlib.blake2s(digest_size=32,fanout=8,depth=2,node_offset=i,node_depth=0,inner_size=32,"
        "last_node=(i==7)) for i in range(8)]\n"
        "[L[(j//64)%8].update(d[j:j+64]) for j in range(0,len(d),64)]\n"
        "r=hashlib.blake2s(digest_size=32,fanout=8,depth=2,node_offset=0,node_depth=1,inner_size=32,last_node=True)\n"
        "[r.update(x.digest()) for x in L]\n"
        "print(r.hexdigest())\" '" +
        path + "'");
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

template <size_t N>
std::string hex_of(const uint8_t (&b)[N]) {
    std::string hex;
    for (uint8_t x : b) {
        char h[3];
        snprintf(h, sizeof h, "%02x", x);
        hex += h;
    }
    return hex;
}

TEST(rar5, readable_samples_decode_like_bsdtar) {
    NEED_FIXTURES();
    TEST_NEEDS_TOOL("bsdtar");
    const char* samples[] = {
        "stored.rar",
        "stored_manyfiles.rar",
        "compressed.rar",
        "multiple_files.rar",
        "win32.rar",
        "unicode.rar",
        "arm.rar",
        "fileattr.rar",
        "symlink.rar",
        "hardlink.rar",
        "rar7-empty-file.rar",
        "blake2.rar",
        "owner.rar",
        "extra_field_version.rar",
        "rar7-sample-m1.rar",
        "rar7-sample-m3.rar",
        "rar7-sample-m5-bigdict.rar",
        "rar7-sample-x86filter.rar",
    };
    for (const char* name : samples) {
        SCOPED_TRACE(name);
        std::string path = fixtures() + "/" + name;
        Decoded d = decode_all(read_file(path));
        ASSERT_TRUE(d.listed);
        int status = 0;
        std::map<std::string, std::string> want = bsdtar_files(path, &status);
        for (const rar5::Rar_Entry& e : d.listing.entries) {
            if (e.dir) continue;
            SCOPED_TRACE(e.name);
            if (e.link) {
                // Links are refused, never made.
                EXPECT_EQ(d.errors[std::string(e.name)], "a link to another entry; links are not unpacked");
                continue;
            }
            EXPECT_TRUE(e.has_crc || e.has_blake2) << "nothing to verify the data with";
            ASSERT_EQ(d.errors.count(std::string(e.name)), 0u) << d.errors[std::string(e.name)];
            ASSERT_EQ(want.count(std::string(e.name)), 1u) << "bsdtar did not unpack it";
            EXPECT_TRUE(d.files[std::string(e.name)] == want[std::string(e.name)]);
            EXPECT_EQ(int64_t(d.files[std::string(e.name)].size()), e.unpacked);
        }
        // Whatever else bsdtar made is what a link became there, or an
        // older version of a file, which bsdtar names "name;N".
        for (const auto& [n, contents] : want) {
            bool known = false;
            for (const rar5::Rar_Entry& e : d.listing.entries)
                known |= e.name == n || (e.link && e.name == n) || n.rfind(std::string(e.name) + ";", 0) == 0;
            EXPECT_TRUE(known) << n << " was unpacked by bsdtar only";
        }
    }
}

// bsdtar takes this archive for the ZIP it carries and shows the ZIP's
// contents; the ZIP decoded here must show bsdtar the same.
TEST(rar5, zip_inside_a_rar) {
    NEED_FIXTURES();
    TEST_NEEDS_TOOL("bsdtar");
    std::string path = fixtures() + "/zip_in_rar.rar";
    Decoded d = decode_all(read_file(path));
    ASSERT_TRUE(d.listed);
    ASSERT_EQ(d.files.count("payload/inner.zip"), 1u);
    std::string zip = test_temp_dir() + "/inner.zip";
    FILE* f = fopen(zip.c_str(), "wb");
    fwrite(d.files["payload/inner.zip"].data(), 1, d.files["payload/inner.zip"].size(), f);
    fclose(f);
    int status = 0;
    std::map<std::string, std::string> want = bsdtar_files(path, &status);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(bsdtar_files(zip, &status), want);
}

TEST(rar5, blake2_is_checked) {
    NEED_FIXTURES();
    std::string bytes = read_file(fixtures() + "/blake2.rar");
    Decoded d = decode_all(bytes);
    ASSERT_TRUE(d.listed);
    ASSERT_EQ(d.listing.entries.size(), 1u);
    const rar5::Rar_Entry& e = d.listing.entries[0];
    ASSERT_TRUE(e.has_blake2);
    ASSERT_FALSE(e.has_crc);
    ASSERT_EQ(d.files.count(std::string(e.name)), 1u);

    // The same hash from Python's hashlib, an implementation nobody here wrote.
    std::string dir = test_temp_dir();
    std::vector<uint8_t> data(d.files[std::string(e.name)].begin(), d.files[std::string(e.name)].end());
    EXPECT_EQ(python_blake2sp(dir + "/data", data), hex_of(*reinterpret_cast<const uint8_t(*)[32]>(e.blake2)));

    // Every length around the 64-byte leaves and the 512-byte rounds.
    for (size_t len : {size_t(0), size_t(1), size_t(64), size_t(511), size_t(512), size_t(513), data.size()}) {
        std::vector<uint8_t> part(data.begin(), data.begin() + std::min(len, data.size()));
        uint8_t h[32];
        rar5::blake2sp(part, h);
        EXPECT_EQ(python_blake2sp(dir + "/data", part), hex_of(h)) << len << " bytes";
    }
}

TEST(rar5, refused_samples_say_why) {
    NEED_FIXTURES();
    const std::string unsupported = "unsupported (encrypted, solid, split or RAR 7)";
    struct Case {
        const char* archive;
        bool listed;
        const char* entry;  // an entry of it, or nullptr
        std::string error;  // its decode error, empty when it decodes
    };
    const Case cases[] = {
        {"solid.rar", true, "test.bin", ""},  // the first entry of a solid archive stands alone
        {"solid.rar", true, "test1.bin", unsupported},
        {"multiple_files_solid.rar", true, "test2.bin", unsupported},
        {"encrypted.rar", true, "a.txt", ""},
        {"encrypted.rar", true, "b.txt", unsupported},
        {"only_crypt_exfld.rar", true, "file.txt", unsupported},
        {"solid_encrypted.rar", true, "a.txt", unsupported},
        {"multiarchive.vol01.rar", true, "home/antek/temp/build/unrar5/libarchive/bin/bsdcat_test", unsupported},
        {"multiarchive_solid.vol02.rar", true, "elf-Linux-ARMv7-ls", unsupported},
        {"encrypted_filenames.rar", false, nullptr, ""},
        {"solid_encrypted_filenames.rar", false, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        Decoded d = decode_all(read_file(fixtures() + "/" + c.archive));
        ASSERT_EQ(d.listed, c.listed);
        if (!c.listed) {
            EXPECT_TRUE(d.listing.entries.empty());
            continue;
        }
        SCOPED_TRACE(c.entry);
        if (c.error.empty()) {
            EXPECT_EQ(d.files.count(c.entry), 1u) << d.errors[c.entry];
        } else {
            EXPECT_EQ(d.errors[c.entry], c.error);
        }
    }
}

// Samples damaged on purpose: nothing crashes or reads outside its buffers
// (the sanitizer build checks that), and whatever decodes was verified.
TEST(rar5, damaged_samples_fail_cleanly) {
    NEED_FIXTURES();
    std::vector<std::string> samples = all_samples();
    ASSERT_FALSE(samples.empty());
    for (const std::string& name : samples) {
        SCOPED_TRACE(name);
        Decoded d = decode_all(read_file(fixtures() + "/" + name));
        for (const rar5::Rar_Entry& e : d.listing.entries)
            if (d.files.count(std::string(e.name))) { EXPECT_TRUE(e.has_crc || e.has_blake2) << e.name; }
        for (const auto& [entry, error] : d.errors) EXPECT_FALSE(error.empty()) << entry;
    }
}

namespace {

// The position of each header in an archive: (start, size vint end, header
// end). Only for well-formed test inputs.
struct Header_Pos {
    size_t start, body, end;
    uint64_t type;
};
std::vector<Header_Pos> headers(const std::string& a) {
    std::vector<Header_Pos> out;
    std::span<const uint8_t> b(reinterpret_cast<const uint8_t*>(a.data()), a.size());
    size_t p = 8;
    while (p + 5 <= b.size()) {
        size_t q = p + 4;
        uint64_t hs = rar5::vint(b, &q).value;
        size_t r = q;
        uint64_t type = rar5::vint(b, &r).value;
        uint64_t flags = rar5::vint(b, &r).value;
        if (flags & 1) rar5::vint(b, &r);
        uint64_t data = (flags & 2) ? rar5::vint(b, &r).value : 0;
        out.push_back({p, q, q + size_t(hs), type});
        if (type == 5) break;
        p = q + size_t(hs) + size_t(data);
    }
    return out;
}

void fix_crc(std::string& a, const Header_Pos& h) {
    uint32_t c = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(a.data()) + h.start + 4, uInt(h.end - h.start - 4)));
    le_store(&a[h.start], c, 4);
}

}  // namespace

TEST(rar5, header_mutants) {
    NEED_FIXTURES();
    const std::string good = read_file(fixtures() + "/multiple_files.rar");
    std::vector<Header_Pos> hs = headers(good);
    ASSERT_EQ(hs.size(), 6u);  // main, four files, end
    ASSERT_EQ(hs[1].type, 2u);
    ASSERT_EQ(hs[5].type, 5u);

    // A wrong header CRC refuses the whole archive.
    std::string bad_crc = good;
    bad_crc[hs[1].start] ^= 1;
    EXPECT_FALSE(decode_all(bad_crc).listed);

    // Version bits in the first file's compression information: RAR 7 data,
    // refused; the other entries still decode.
    std::string v7 = good;
    {
        std::span<const uint8_t> b(reinterpret_cast<const uint8_t*>(v7.data()), v7.size());
        size_t p = hs[1].body;
        for (int i = 0; i < 4; i++) rar5::vint(b, &p);  // type, flags, extra size, data size
        uint64_t file_flags = rar5::vint(b, &p).value;
        rar5::vint(b, &p);  // unpacked size
        rar5::vint(b, &p);  // attributes
        if (file_flags & 2) p += 4;
        if (file_flags & 4) p += 4;
        v7[p] |= 1;  // version 1
        fix_crc(v7, hs[1]);
    }
    Decoded d7 = decode_all(v7);
    ASSERT_TRUE(d7.listed);
    EXPECT_EQ(d7.errors["test1.bin"], "unsupported (encrypted, solid, split or RAR 7)");
    EXPECT_EQ(d7.files.size(), 3u);

    // Cut before the end header: every entry is still listed and decodes.
    Decoded cut = decode_all(good.substr(0, hs[5].start));
    EXPECT_TRUE(cut.listed);
    EXPECT_EQ(cut.files.size(), 4u);

    // The older format's signature is not this one.
    std::string old = good;
    old.replace(0, 8, std::string("Rar!\x1a\x07\x00", 7));
    EXPECT_FALSE(decode_all(old).listed);
    EXPECT_FALSE(decode_all(good.substr(0, 7)).listed);
    EXPECT_TRUE(decode_all(good.substr(0, 8)).listed);  // a bare signature is an empty archive
}

// Every prefix of an archive lists and decodes into the right files or
// fails; none is taken for a different file.
TEST(rar5, every_prefix_fails_or_decodes_exactly) {
    NEED_FIXTURES();
    for (const char* name : {"compressed.rar", "multiple_files.rar", "stored_manyfiles.rar"}) {
        SCOPED_TRACE(name);
        std::string whole = read_file(fixtures() + "/" + name);
        Decoded want = decode_all(whole);
        ASSERT_FALSE(want.files.empty());
        for (size_t n = 0; n < whole.size(); n++) {
            Decoded d = decode_all(whole.substr(0, n));
            for (const auto& [entry, data] : d.files) EXPECT_EQ(data, want.files[entry]) << entry << " at " << n;
        }
    }
}

namespace {

// Writes bits most significant first, as the decoder reads them.
struct Bits {
    std::vector<uint8_t> bytes;
    size_t n = 0;
    void put(uint32_t v, int count) {
        for (int i = count - 1; i >= 0; i--) {
            if (n % 8 == 0) bytes.push_back(0);
            if ((v >> i) & 1) bytes.back() |= uint8_t(0x80 >> (n % 8));
            n++;
        }
    }
};

// A hand-made RAR 5.0 stream. Its tables give every main symbol 9 bits,
// every distance and repeat-length slot 6 and every low distance 4, so each
// symbol is written as its own number.
struct Stream {
    Bits w;
    void tables() {
        // Bit lengths: the code lengths 4, 6 and 9 get the 2-bit codes 00, 01, 10.
        for (int i = 0; i < 20; i++) w.put(i == 4 || i == 6 || i == 9 ? 2 : 0, 4);
        auto len = [&](int l) { w.put(l == 4 ? 0 : l == 6 ? 1 : 2, 2); };
        for (int i = 0; i < 306; i++) len(9);
        for (int i = 0; i < 64; i++) len(6);
        for (int i = 0; i < 16; i++) len(4);
        for (int i = 0; i < 44; i++) len(6);
    }
    void lit(uint8_t c) { w.put(c, 9); }
    void lits(std::string_view s) {
        for (char c : s) lit(uint8_t(c));
    }
    // Length 2-9 and distance 1-4: slots without extra bits.
    void match(int len, int dist) {
        w.put(uint32_t(262 + len - 2), 9);
        w.put(uint32_t(dist - 1), 6);
    }
    // Any length and distance, through the slots and their extra bits.
    void far_match(uint32_t len, uint64_t dist) {
        len -= (dist > 0x100) + (dist > 0x2000) + (dist > 0x40000);
        uint32_t slot = len - 2, extra = 0;
        int lb = 0;
        if (len >= 10) {
            for (slot = 8;; slot++) {
                lb = int(slot / 4 - 1);
                uint32_t base = 2 + ((4 | (slot & 3)) << lb);
                if (len < base + (1u << lb)) {
                    extra = len - base;
                    break;
                }
            }
        }
        w.put(262 + slot, 9);
        if (lb) w.put(extra, lb);
        if (dist <= 4) {
            w.put(uint32_t(dist - 1), 6);
            return;
        }
        for (uint32_t d = 4;; d++) {
            int b = int(d / 2 - 1);
            uint64_t base = 1 + (uint64_t(2 | (d & 1)) << b);
            if (dist >= base + (uint64_t(1) << b)) continue;
            uint64_t x = dist - base;
            w.put(d, 6);
            if (b < 4) {
                w.put(uint32_t(x), b);
            } else {
                if (b > 4) w.put(uint32_t(x >> 4), b - 4);
                w.put(uint32_t(x & 15), 4);
            }
            return;
        }
    }
    void filter(uint32_t start, uint32_t length, int type, int channels = 1) {
        w.put(256, 9);
        for (uint32_t v : {start, length}) {
            w.put(3, 2);  // four bytes
            for (int i = 0; i < 4; i++) w.put((v >> (8 * i)) & 0xFF, 8);
        }
        w.put(uint32_t(type), 3);
        if (type == 0) w.put(uint32_t(channels - 1), 5);
    }
};

std::vector<uint8_t> block(const Bits& content, bool has_tables, bool last, uint8_t check_xor = 0) {
    uint32_t size = uint32_t(content.bytes.size());
    int valid = content.n % 8 == 0 ? 8 : int(content.n % 8);
    int count = size < 0x100 ? 1 : size < 0x10000 ? 2 : 3;
    uint8_t flags = uint8_t((has_tables ? 0x80 : 0) | (last ? 0x40 : 0) | ((count - 1) << 3) | (valid - 1));
    std::vector<uint8_t> b = {flags, uint8_t((0x5A ^ flags ^ size ^ (size >> 8) ^ (size >> 16)) ^ check_xor)};
    le_append(b, size, count);
    b.insert(b.end(), content.bytes.begin(), content.bytes.end());
    return b;
}

struct Unpacked {
    bool ok;
    std::string data;
    std::string error;
};

Unpacked run_unpack(std::vector<uint8_t> packed, size_t out_size) {
    size_t n = packed.size();
    packed.resize(n + 16, 0);
    std::vector<uint8_t> out(out_size, 0);
    std::string why;
    bool ok = rar5::unpack(packed, n, out, &why);
    return {ok, std::string(out.begin(), out.end()), why};
}

std::vector<uint8_t> one_block(const Stream& s) { return block(s.w, true, true); }

}  // namespace

TEST(rar5, decoder_edge_cases) {
    struct Case {
        const char* why;
        std::vector<uint8_t> packed;
        size_t out_size;
        bool ok;
        std::string want;  // the output, or the error
    };
    std::vector<Case> cases;
    {
        Stream s;
        s.tables();
        s.lits("hello");
        cases.push_back({"literals", one_block(s), 5, true, "hello"});
    }
    {
        Stream s;
        s.tables();
        cases.push_back({"empty output still needs a header with tables", one_block(s), 0, true, ""});
        Bits none;
        cases.push_back({"first block without tables", block(none, false, true), 0, false, "bad first tables"});
        cases.push_back({"header checksum", block(s.w, true, true, 1), 0, false, "bad first block header"});
        cases.push_back({"no data at all", {}, 0, false, "bad first block header"});
    }
    {
        Stream s;
        s.tables();
        s.lits("ab");
        s.match(2, 2);    // abab
        s.w.put(257, 9);  // the last length again from the last distance: ababab
        s.w.put(258, 9);  // old distance 0 again, length from slot 0 (2): abababab
        s.w.put(0, 6);
        s.match(3, 1);  // abababab bbb
        cases.push_back({"repeats and old distances", one_block(s), 11, true, "ababababbbb"});
    }
    {
        Stream t;
        t.tables();
        Stream d;
        d.lits("xyz");
        std::vector<uint8_t> two = block(t.w, true, false);
        std::vector<uint8_t> second = block(d.w, false, true);
        two.insert(two.end(), second.begin(), second.end());
        cases.push_back({"a block of tables only, then data", two, 3, true, "xyz"});
    }
    {
        Stream s;
        s.tables();
        s.lit('a');
        s.match(2, 2);
        cases.push_back({"distance past the start", one_block(s), 3, false, "distance before the start"});
    }
    {
        Stream s;
        s.tables();
        s.lits("abc");
        cases.push_back({"last block ends before the output", one_block(s), 4, false, "data ended early"});
    }
    {
        Stream s;
        s.tables();
        s.filter(0, 3, 5);
        s.filter(0, 0x400001, 0, 1);
        s.lits("\x01\x02\x03");
        cases.push_back({"unknown and oversized filters are dropped", one_block(s), 3, true, "\x01\x02\x03"});
    }
    for (int type : {0, 1, 3}) {
        // Recorded, but with no bytes to change: the output is as decoded.
        Stream s;
        s.tables();
        s.filter(0, 0, type, 2);
        s.lits("abc");
        s.filter(3, 0, type);
        cases.push_back({"zero-length filter", one_block(s), 3, true, "abc"});
    }
    {
        Stream s;
        s.tables();
        s.filter(1, 4, 1);
        s.lits("abc");
        cases.push_back({"filter past the end", one_block(s), 3, false, "filter out of range"});
    }
    {
        // Channel 0 takes the first three source bytes, channel 1 the rest;
        // each running byte starts at 0 and is decreased by its source byte.
        Stream s;
        s.tables();
        s.filter(0, 6, 0, 2);
        s.lits("\xFF\xFF\xFF\x01\x01\x01");
        cases.push_back({"delta, two channels", one_block(s), 6, true, "\x01\xFF\x02\xFE\x03\xFD"});
    }
    {
        // An E9 at 0 with address 0: made relative to position 1.
        for (int type : {1, 2}) {
            Stream s;
            s.tables();
            s.filter(0, 6, type);
            s.lits(std::string("\xE9\0\0\0\0!", 6));
            cases.push_back({type == 1 ? "E8 filter leaves E9 alone" : "E8/E9 filter converts E9", one_block(s), 6,
                             true, type == 1 ? std::string("\xE9\0\0\0\0!", 6) : std::string("\xE9\xFF\xFF\xFF\xFF!")});
        }
        Stream s;
        s.tables();
        s.filter(0, 6, 1);
        s.lits("\xE8\xFF\xFF\xFF\xFF!");
        cases.push_back(
            {"E8 with a small negative address", one_block(s), 6, true, std::string("\xE8\xFF\xFF\xFF\0!", 6)});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Unpacked u = run_unpack(c.packed, c.out_size);
        EXPECT_EQ(u.ok, c.ok) << u.error;
        EXPECT_EQ(c.ok ? u.data : u.error, c.want);
    }
}

// The fuzz seed with a filter of no bytes, made by tests/fixtures/fuzz/rar5_seeds.py:
// a whole archive through the listing and the entry decoder.
TEST(rar5, archive_with_a_zero_length_filter) {
    Decoded d = decode_all(read_file(test_source_dir() + "/tests/fixtures/fuzz/rar5/zero-filter.rar"));
    ASSERT_TRUE(d.listed);
    ASSERT_EQ(d.files.count("z.txt"), 1u) << d.errors["z.txt"];
    EXPECT_EQ(d.files["z.txt"], "abc");
}

TEST(rar5, vint_and_size_limits) {
    struct Case {
        std::vector<uint8_t> bytes;
        bool ok;
        uint64_t value;
    };
    const Case cases[] = {
        {{}, false, 0},
        {{0x00}, true, 0},
        {{0x7F}, true, 127},
        {{0x80, 0x01}, true, 128},
        {{0x80}, false, 0},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, true, ~uint64_t(0)},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x81}, false, 0x7FFFFFFFFFFFFFFF},
    };
    for (const Case& c : cases) {
        size_t pos = 0;
        rar5::Vint v = rar5::vint(c.bytes, &pos);
        EXPECT_EQ(v.ok, c.ok) << c.bytes.size();
        EXPECT_EQ(v.value, c.value) << c.bytes.size();
    }

    rar5::Rar_Entry e;
    e.unpacked = e.packed = 0x80000000;
    EXPECT_EQ(rar5::refusal(e).en, "");
    e.unpacked = 0x80000001;
    EXPECT_EQ(rar5::refusal(e).en, "too big to unpack (2147483649 bytes; at most 2 GiB is read)");
    e.unpacked = 1;
    e.packed = 0x80000001;
    EXPECT_EQ(rar5::refusal(e).en, "too big to unpack (2147483649 bytes; at most 2 GiB is read)");
    e.packed = -1;  // did not fit in 63 bits
    EXPECT_EQ(rar5::refusal(e).en, "too big to unpack (at most 2 GiB is read)");
    e.packed = 1;
    e.solid = true;
    EXPECT_EQ(rar5::refusal(e).en, "unsupported (encrypted, solid, split or RAR 7)");
}

namespace {

std::string sha256_hex(EVP_MD_CTX* ctx) {
    unsigned char d[32];
    unsigned n = 0;
    EVP_DigestFinal_ex(ctx, d, &n);
    std::string hex;
    for (unsigned i = 0; i < n; i++) {
        char h[3];
        snprintf(h, sizeof h, "%02x", d[i]);
        hex += h;
    }
    return hex;
}

}  // namespace

// Archives cut short, stored entries whose sizes disagree, and empty files:
// each decodes exactly or fails with its sentence.
TEST(rar5, cut_short_and_stored_sizes) {
    using namespace rar5_test;
    const std::string data = test_pattern(100000, 7);
    const std::string whole = archive_start() + stored_entry("a.bin", data) + archive_end();
    const size_t data_at = whole.size() - archive_end().size() - data.size();
    uint32_t crc_head = uint32_t(crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), 1000));

    struct Case {
        const char* why;
        std::string archive;
        std::string want;   // the file, when it decodes
        std::string error;  // else the reason
    };
    const Case cases[] = {
        {"whole", whole, data, ""},
        {"cut in the data", whole.substr(0, data_at + 5000), "",
         "the RAR ends early (at " + std::to_string(data_at + 5000) + " of the " + std::to_string(data_at + 100000) +
             " bytes needed): it is not whole -- download it again"},
        {"2 GiB declared in a small file",
         archive_start() + stored_header("a.bin", 0x80000000, 0x80000000, nullptr) + "xyz", "",
         "the RAR ends early (at " +
             std::to_string(archive_start().size() + stored_header("a.bin", 0x80000000, 0x80000000, nullptr).size() +
                            3) +
             " of the " +
             std::to_string(archive_start().size() + stored_header("a.bin", 0x80000000, 0x80000000, nullptr).size() +
                            0x80000000) +
             " bytes needed): it is not whole -- download it again"},
        {"stored data shorter than the file, no hash",
         archive_start() + stored_header("a.bin", 1000, 990, nullptr) + data.substr(0, 990) + archive_end(), "",
         "the archive is damaged: the stored data is shorter than the file -- download it again"},
        {"stored data longer than the file: the file is its start",
         archive_start() + stored_header("a.bin", 1000, 1010, &crc_head) + data.substr(0, 1010) + archive_end(),
         data.substr(0, 1000), ""},
        {"empty file without a hash", archive_start() + stored_header("a.bin", 0, 0, nullptr) + archive_end(), "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Decoded d = decode_all(c.archive);
        ASSERT_TRUE(d.listed);
        ASSERT_NO_FATAL_FAILURE(expect_a_bin(d, c.want, c.error));
    }

    // The writer's archive is one bsdtar reads as the same file.
    TEST_NEEDS_TOOL("bsdtar");
    std::string path = test_temp_dir() + "/stored.rar";
    ASSERT_TRUE(file_write(path, whole));
    int status = 0;
    std::map<std::string, std::string> got = bsdtar_files(path, &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(got["a.bin"] == data);

    // A compressed entry cut short says the same.
    NEED_FIXTURES();
    std::string rar = read_file(fixtures() + "/compressed.rar");
    Mem_File f(rar);
    rar5::Rar_List l = rar5::list(f.fd);
    ASSERT_TRUE(l.ok);
    ASSERT_EQ(l.entries.size(), 1u);
    const rar5::Rar_Entry& e = l.entries[0];
    Decoded cut = decode_all(rar.substr(0, size_t(e.data_offset + e.packed / 2)));
    ASSERT_EQ(cut.listing.entries.size(), 1u);
    EXPECT_EQ(cut.errors[std::string(e.name)],
              "the RAR ends early (at " + std::to_string(e.data_offset + e.packed / 2) + " of the " +
                  std::to_string(e.data_offset + e.packed) + " bytes needed): it is not whole -- download it again");
}

// An entry of 629 MB decodes in pieces: the whole process may not have
// anywhere near that much address space, and the bytes are right.
TEST(rar5, big_entry_in_bounded_memory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#endif
#endif
    NEED_FIXTURES();
    std::string path = fixtures() + "/rar7-big-repeat.rar";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // What the process holds now, plus 96 MiB.
        long pages = 0;
        FILE* statm = fopen("/proc/self/statm", "r");
        if (!statm || fscanf(statm, "%ld", &pages) != 1) _exit(3);
        fclose(statm);
        rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(96) << 20);
        struct rlimit rl = {limit, limit};
        if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(3);
        int fd = open(path.c_str(), O_RDONLY);
        rar5::Rar_List l = rar5::list(fd);
        if (!l.ok || l.entries.size() != 1 || l.entries[0].unpacked != 629145600) _exit(4);
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
        zo_i18n::Text why;
        bool ok = rar5::decode_entry(
            fd, l.entries[0],
            [&](std::span<const uint8_t> piece) {
                EVP_DigestUpdate(ctx, piece.data(), piece.size());
                return true;
            },
            &why);
        if (!ok) {
            fprintf(stderr, "%s\n", why.en.c_str());
            _exit(5);
        }
        bool same = sha256_hex(ctx) == "96588938a209dae58dc24f83a891798dee49a1f751829d32d9e3cd92828885aa";
        _exit(same ? 0 : 6);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3 limit, 4 listing, 5 decoding, 6 wrong bytes";
}

// A window smaller than the output: bytes far back, filter blocks across
// the window's end and matches reaching over it come out as they do from a
// decoding that holds the whole output.
TEST(rar5, window_smaller_than_the_output) {
    const uint32_t MiB = 1 << 20;
    std::string pattern = test_pattern(1000, 3);
    for (size_t i = 0; i < pattern.size(); i += 37) pattern[i] = char(0xE8);
    auto stream = [&](uint64_t far) {
        Stream s;
        s.tables();
        s.lits(pattern);
        // Delta, E8 across the window's end at 8 MiB, ARM across 16 MiB.
        s.filter(4 * MiB - 1000, 100, 0, 3);
        s.filter(8 * MiB - 50 - 4 * MiB, 100, 1);
        s.filter(16 * MiB - 1000 - 8 * MiB - 50, 4000, 3);
        uint64_t made = pattern.size();
        while (made < 17 * MiB) {
            bool far_one = made > 9 * MiB && made < 9 * MiB + 4000;
            s.far_match(3590, far_one ? far : 1000);
            made += 3590;
        }
        return std::pair(one_block(s), made);
    };
    struct Case {
        const char* why;
        uint64_t far;
        std::string error;
    };
    const Case cases[] = {
        {"within the window", 8 * MiB - 4096, ""},
        {"beyond the window", 8 * MiB + 1,
         "the RAR is damaged: its packed data cannot be decoded -- download it again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        auto [packed, size] = stream(c.far);
        Unpacked whole = run_unpack(packed, size);
        ASSERT_TRUE(whole.ok) << whole.error;
        ASSERT_NE(whole.data.substr(4 * MiB, 100), whole.data.substr(4 * MiB - 1000, 100)) << "no filter ran";
        uint32_t crc = uint32_t(crc32_z(0, reinterpret_cast<const Bytef*>(whole.data.data()), whole.data.size()));
        // Method 1 with the smallest dictionary, 128 KiB.
        std::string archive = rar5_test::archive_start() +
                              rar5_test::entry_header("a.bin", size, packed.size(), &crc, 1 << 7) +
                              std::string(packed.begin(), packed.end()) + rar5_test::archive_end();
        Decoded d = decode_all(archive);
        ASSERT_NO_FATAL_FAILURE(expect_a_bin(d, whole.data, c.error));
    }
}
