// The ZIP reader against archives made by Info-ZIP zip, 7-Zip, bsdtar and
// Python's zipfile, with bsdtar -xf as the oracle for what they hold; hand
// spoiled archives for the failure paths; the checked writer and progress.
#include "launcher/mods/zip.h"

#include "launcher/core/task.h"
#include "launcher/mods/archive_test_util.h"
#include "launcher/rar5/rar5_test_util.h"
#include "shared/zo_system/base/le.h"
#include "shared/zo_system/base/temp.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

using namespace launcher;

namespace {

std::string make_zips(const std::string& args) {
    return test_sh(python() + " " + test_fixture("mods/make_zips.py") + " " + args);
}

// Regular files under dir, by path relative to it.
std::map<std::string, std::string> tree(const std::string& dir) { return test_tree(dir); }

std::map<std::string, std::string> bsdtar_tree(const std::string& zip) {
    std::string dir = test_temp_dir();
    test_sh("cd '" + dir + "' && bsdtar -xf '" + zip + "' 2>/dev/null");
    return tree(dir);
}

struct Unpacked {
    bool listed = false;
    size_t entries = 0;
    bool apart = false;                         // zip_apart of the listing
    std::map<std::string, std::string> errors;  // entry name -> why it failed
};

// Unpacks every file entry the way the imports do: each name through
// entry_join, then zip_extract.
Unpacked unpack(const std::string& zip, const std::string& dest) {
    Unpacked u;
    int fd = open(zip.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return u;
    Zip_List l = zip_entries(fd);
    u.listed = l.ok;
    u.entries = l.entries.size();
    u.apart = zip_apart(l.entries);
    for (const Zip_Entry& e : l.entries) {
        if (!e.name.empty() && e.name.back() == '/') continue;
        size_t mark = temp_mark();
        zo_i18n::Text why;
        std::string_view path = entry_join(dest, e.name, &why);
        if (path.empty() || !zip_extract(fd, e, path, nullptr, &why)) u.errors[std::string(e.name)] = why.en;
        temp_rewind(mark);
    }
    close(fd);
    return u;
}

// A tree of files to pack: text that deflates, noise that does not, an
// empty file, an executable, nested and empty folders, a non-ASCII name.
std::string source_tree() {
    std::string src = test_temp_dir() + "/src";
    test_sh("mkdir -p '" + src + "/sub/deeper' '" + src + "/sub/emptydir'");
    std::string text;
    for (int i = 0; i < 3000; i++) text += "line " + std::to_string(i * 7919 % 1000) + " of some text\n";
    spit(src + "/text.txt", text);
    spit(src + "/noise.bin", noise(300000, 9));
    spit(src + "/zeros.bin", std::string(200000, '\0'));
    spit(src + "/empty.txt", "");
    spit(src + "/sub/deeper/nested.txt", "nested\n");
    spit(src + "/run.sh", "#!/bin/sh\necho hi\n");
    chmod((src + "/run.sh").c_str(), 0755);
    spit(src + "/\xc3\x9c"
               "n\xc3\xaf"
               "code name.txt",
         "unicode\n");
    return src;
}

std::string part_files(const std::string& dir) { return test_sh("find '" + dir + "' -name '*.part'"); }

}  // namespace

// [SECTION] Archives written by other tools

TEST(zip, tools_matrix_matches_bsdtar) {
    TEST_NEEDS_TOOL("zip");
    TEST_NEEDS_TOOL("7z");
    TEST_NEEDS_TOOL("bsdtar");
    std::string src = source_tree();
    std::string out = test_temp_dir();
    struct Case {
        const char* why;
        std::string command;  // run in src, writing $OUT
    };
    const Case cases[] = {
        {"zip, deflate", "zip -q -r -X \"$OUT\" ."},
        {"zip, stored", "zip -q -r -0 \"$OUT\" ."},
        {"zip to a pipe: data descriptors", "zip -q -r - . | cat > \"$OUT\""},
        {"zip -fz: ZIP64 fields", "zip -q -r -fz \"$OUT\" ."},
        {"7z, deflate", "7z a -tzip -bd \"$OUT\" . >/dev/null"},
        {"7z, stored", "7z a -tzip -mx=0 -bd \"$OUT\" . >/dev/null"},
        {"bsdtar, deflate", "bsdtar --format zip -cf \"$OUT\" ."},
        {"bsdtar, stored", "bsdtar --format zip --options zip:compression=store -cf \"$OUT\" ."},
        {"Python zipfile, ZIP64 forced", python() + " " + test_fixture("mods/make_zips.py") + " zip64 \"$OUT\" ."},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::string zip = out + "/" + std::to_string(n++) + ".zip";
        int status = 0;
        test_sh("cd '" + src + "' && OUT='" + zip + "' && " + c.command, &status);
        ASSERT_EQ(status, 0);
        std::string dest = test_temp_dir();
        Unpacked u = unpack(zip, dest);
        ASSERT_TRUE(u.listed);
        EXPECT_TRUE(u.apart) << "no tool lets entries overlap";
        EXPECT_TRUE(u.errors.empty()) << u.errors.begin()->first << ": " << u.errors.begin()->second;
        std::map<std::string, std::string> ours = tree(dest), theirs = bsdtar_tree(zip);
        EXPECT_EQ(ours.size(), 7u);
        EXPECT_TRUE(ours == theirs);
        EXPECT_TRUE(ours["empty.txt"].empty());
        // Unpacked files are never made executable, whatever the archive says.
        struct stat st;
        ASSERT_EQ(stat((dest + "/run.sh").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0111, 0u);
        EXPECT_EQ(part_files(dest), "");
    }
}

TEST(zip, python_names_and_counts) {
    TEST_NEEDS_TOOL("bsdtar");
    std::string dir = test_temp_dir();

    // Past 65,535 entries the count lives in the ZIP64 end record.
    std::string many = dir + "/many.zip";
    make_zips("many '" + many + "' 70000");
    int fd = open(many.c_str(), O_RDONLY);
    Zip_List l = zip_entries(fd);
    ASSERT_TRUE(l.ok);
    ASSERT_EQ(l.entries.size(), 70000u);
    std::string names;
    for (const Zip_Entry& e : l.entries) names += std::string(e.name) + "\n";
    EXPECT_TRUE(names == test_sh("bsdtar -tf '" + many + "'"));
    std::string dest = test_temp_dir();
    for (size_t i = 0; i < l.entries.size(); i += 6997) {
        std::string path = dest + "/x";
        zo_i18n::Text why;
        ASSERT_TRUE(zip_extract(fd, l.entries[i], path, nullptr, &why)) << why.en;
        EXPECT_EQ(slurp(path), std::to_string(i) + "\n");
    }
    close(fd);

    // Odd names: backslashes are folders, dots and spaces stay.
    std::string odd = dir + "/odd.zip", want = test_temp_dir();
    make_zips("odd '" + odd + "' '" + want + "'");
    dest = test_temp_dir();
    Unpacked u = unpack(odd, dest);
    ASSERT_TRUE(u.listed);
    EXPECT_TRUE(u.errors.empty());
    EXPECT_TRUE(tree(dest) == tree(want));
    EXPECT_EQ(tree(dest).size(), 5u);

    // No entries at all.
    std::string empty = dir + "/empty.zip";
    make_zips("empty '" + empty + "'");
    u = unpack(empty, test_temp_dir());
    EXPECT_TRUE(u.listed);
    EXPECT_EQ(u.entries, 0u);
}

// [SECTION] What is refused, and why

TEST(zip, encrypted_and_other_methods) {
    TEST_NEEDS_TOOL("zip");
    TEST_NEEDS_TOOL("7z");
    std::string src = source_tree();
    std::string out = test_temp_dir();
    const std::string encrypted = "it is encrypted (the ZIP has a password), which this launcher does not read: "
                                  "make the ZIP again without a password";
    auto method = [](int m) {
        return "it is compressed in a way this launcher does not read (method " + std::to_string(m) +
               "): make the ZIP again with plain ZIP compression";
    };
    struct Case {
        const char* command;
        std::string message;
    };
    const Case cases[] = {
        {"zip -q -r -P secret \"$OUT\" text.txt", encrypted},
        {"7z a -tzip -psecret -mem=AES256 -bd \"$OUT\" text.txt >/dev/null", encrypted},
        {"7z a -tzip -mm=BZip2 -bd \"$OUT\" text.txt >/dev/null", method(12)},
        {"7z a -tzip -mm=LZMA -bd \"$OUT\" text.txt >/dev/null", method(14)},
        {"7z a -tzip -mm=Deflate64 -bd \"$OUT\" text.txt >/dev/null", method(9)},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        std::string zip = out + "/" + std::to_string(n++) + ".zip";
        test_sh("cd '" + src + "' && OUT='" + zip + "' && " + c.command);
        std::string dest = test_temp_dir();
        Unpacked u = unpack(zip, dest);
        ASSERT_TRUE(u.listed);
        ASSERT_EQ(u.errors.size(), 1u);
        EXPECT_EQ(u.errors["text.txt"], c.message);
        EXPECT_TRUE(tree(dest).empty());
    }
}

TEST(zip, names_never_lead_outside) {
    TEST_NEEDS_TOOL("bsdtar");
    std::string sandbox = test_temp_dir();
    std::string dest = sandbox + "/dest";
    std::string abs = sandbox + "/outside/evil3.txt";
    std::string zip = test_temp_dir() + "/unsafe.zip";
    make_zips("unsafe '" + zip + "' '" + abs + "'");
    // Put a NUL into the name made for it, in both headers.
    std::string bytes = slurp(zip);
    for (size_t p = bytes.find("nul#"); p != std::string::npos; p = bytes.find("nul#", p)) bytes[p + 3] = '\0';
    spit(zip, bytes);

    Unpacked u = unpack(zip, dest);
    ASSERT_TRUE(u.listed);
    EXPECT_EQ(u.errors.size(), 8u);  // all but the two safe names and "./"
    for (const auto& [name, error] : u.errors)
        EXPECT_NE(error.find("not a safe path inside the archive"), std::string::npos) << name;
    // Nothing beside the destination, and in it only the safe entries, as
    // bsdtar unpacks them.
    EXPECT_EQ(test_sh("ls -A '" + sandbox + "'"), "dest\n");
    std::map<std::string, std::string> ours = tree(dest);
    EXPECT_EQ(ours.size(), 2u);
    std::map<std::string, std::string> theirs = bsdtar_tree(zip);
    for (const auto& [name, data] : ours) EXPECT_EQ(theirs[name], data) << name;

    // The join itself.
    struct Case {
        const char* name;
        const char* want;  // empty: refused
    };
    const Case cases[] = {
        {"a/b.txt", "/d/a/b.txt"},
        {"./a//b", "/d/a/b"},
        {"..a/b..", "/d/..a/b.."},
        {"ab:c", "/d/ab:c"},
        {"", ""},
        {".", ""},
        {"a/../b", ""},
        {"..", ""},
        {"/etc/x", ""},
        {"C:x", ""},
        {"z:/x", ""},
        {"a\tb", ""},
        {"a\x7f", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(entry_join("/d", c.name), c.want) << c.name;
    EXPECT_EQ(entry_join("/d", std::string_view("a\0b", 3)), "");
}

// [SECTION] Damaged archives

namespace {

// Positions in a small archive made by Python or zip: the end record and
// the first central directory header.
size_t end_record(const std::string& z) { return z.rfind(std::string("PK\5\6", 4)); }

// The same archive with a ZIP64 end record and locator in front of its end
// record, which then says 0xFFFF entries. The locator points at loc_target
// bytes from where the ZIP64 record really is.
std::string with_zip64_end(const std::string& z, int64_t loc_target) {
    size_t e = end_record(z);
    uint64_t count = le_load(&z[e + 10], 2);
    uint64_t size = le_load(&z[e + 12], 4), offset = le_load(&z[e + 16], 4);
    std::string rec(56, '\0'), loc(20, '\0');
    le_store(&rec[0], 0x06064b50, 4);
    rec[4] = 44;  // size of the rest of the record
    le_store(&rec[24], count, 8);
    le_store(&rec[32], count, 8);
    le_store(&rec[40], size, 8);
    le_store(&rec[48], offset, 8);
    uint64_t at = e + uint64_t(loc_target);
    le_store(&loc[0], 0x07064b50, 4);
    le_store(&loc[8], at, 8);
    loc[16] = 1;  // disks
    std::string end = z.substr(e);
    le_store(&end[10], 0xFFFF, 2);
    le_store(&end[8], 0xFFFF, 2);
    return z.substr(0, e) + rec + loc + end;
}

}  // namespace

// Layouts of entries in an archive: each entry takes at least its 30-byte
// local header, its name and its compressed data, from its local offset.
TEST(zip, overlapping_entries_are_told) {
    auto entry = [](const char* name, int64_t offset, int64_t compressed) {
        Zip_Entry e;
        e.name = name;
        e.local_offset = offset;
        e.compressed = compressed;
        return e;
    };
    struct Case {
        const char* why;
        std::vector<Zip_Entry> entries;
        std::string error;  // empty: apart
    };
    const std::string overlap = " overlap inside the ZIP, which no ZIP tool makes: it is damaged or made to fill "
                                "the disk -- download it again";
    const Case cases[] = {
        {"one after another, listed out of order", {entry("b", 40, 5), entry("a", 0, 9)}, ""},
        {"a header right after the data", {entry("a", 0, 9), entry("b", 40, 0)}, ""},
        {"a header one byte into the data", {entry("a", 0, 10), entry("b", 40, 0)}, "its entries a and b" + overlap},
        {"the same header twice",
         {entry("x", 0, 4), entry("y", 100, 4), entry("z", 0, 4)},
         "its entries x and z" + overlap},
        {"sizes that do not fit are left to the unpacking",
         {entry("a", 0, -1), entry("b", -1, 4), entry("c", 0, 4)},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        zo_i18n::Text why;
        EXPECT_EQ(zip_apart(c.entries, &why), c.error.empty());
        EXPECT_EQ(why.en, c.error);
    }
}

TEST(zip, listing_edge_cases) {
    TEST_NEEDS_TOOL("zip");
    TEST_NEEDS_TOOL("bsdtar");
    std::string src = source_tree();
    std::string dir = test_temp_dir();
    std::string zip = dir + "/a.zip";
    test_sh("cd '" + src + "' && zip -q -X '" + zip + "' text.txt noise.bin empty.txt");
    const std::string good = slurp(zip);
    auto listing = [&](const std::string& bytes) {
        std::string f = dir + "/t.zip";
        spit(f, bytes);
        int fd = open(f.c_str(), O_RDONLY);
        Zip_List l = zip_entries(fd);
        close(fd);
        return l;
    };
    ASSERT_EQ(listing(good).entries.size(), 3u);

    EXPECT_FALSE(listing(good.substr(0, 21)).ok);
    EXPECT_FALSE(listing(std::string(5000, 'x')).ok);

    // A ZIP64 end record in front: read through the locator; a locator
    // that points next to it fails the listing.
    Zip_List z64 = listing(with_zip64_end(good, 0));
    EXPECT_TRUE(z64.ok);
    EXPECT_EQ(z64.entries.size(), 3u);
    EXPECT_FALSE(listing(with_zip64_end(good, 1)).ok);
    EXPECT_FALSE(listing(with_zip64_end(good, int64_t(1) << 40)).ok);

    // A directory that ends in the middle of its second header: the first
    // entry comes back, not ok.
    std::string cut = good;
    size_t e = end_record(cut);
    size_t first = le_load(&cut[e + 16], 4);
    size_t second = cut.find(std::string("PK\1\2", 4), first + 4);
    le_store(&cut[e + 12], uint32_t(second - first + 30), 4);
    Zip_List l = listing(cut);
    EXPECT_FALSE(l.ok);
    ASSERT_EQ(l.entries.size(), 1u);
    EXPECT_EQ(l.entries[0].name, "text.txt");

    // A directory claimed larger than the file, or past 256 MiB.
    std::string big = good;
    le_store(&big[e + 12], uint32_t(good.size()), 4);
    EXPECT_FALSE(listing(big).ok);

    // A comment holding the end record's signature, even a whole fake end
    // record: the real record is the one whose comment reaches the end.
    std::string commented = dir + "/c.zip";
    test_sh("cd '" + src + "' && zip -q -X '" + commented +
            "' text.txt && printf 'note PK\\005\\006 here\\n' | zip -q -z '" + commented + "'");
    std::string dest = test_temp_dir();
    Unpacked u = unpack(commented, dest);
    EXPECT_TRUE(u.listed);
    EXPECT_TRUE(u.errors.empty());
    EXPECT_TRUE(tree(dest) == bsdtar_tree(commented));
    std::string fake = dir + "/fake.zip";
    make_zips("comment '" + fake + "'");
    dest = test_temp_dir();
    u = unpack(fake, dest);
    EXPECT_TRUE(u.listed);
    EXPECT_EQ(u.entries, 1u);
    EXPECT_EQ(tree(dest)["real.txt"], "the real entry");
    EXPECT_TRUE(tree(dest) == bsdtar_tree(fake));
}

TEST(zip, every_prefix_fails_or_unpacks_exactly) {
    TEST_NEEDS_TOOL("zip");
    std::string src = test_temp_dir();
    spit(src + "/a.txt", std::string(300, 'a') + "end");
    spit(src + "/b.bin", noise(200, 5));
    std::string dir = test_temp_dir();
    std::string zip = dir + "/p.zip";
    test_sh("cd '" + src + "' && zip -q -X '" + zip + "' a.txt b.bin");
    std::string whole = slurp(zip);
    for (size_t n = 0; n <= whole.size(); n++) {
        std::string f = dir + "/cut.zip";
        spit(f, whole.substr(0, n));
        std::string dest = dir + "/out" + std::to_string(n);
        unpack(f, dest);
        for (const auto& [name, data] : tree(dest)) EXPECT_EQ(data, slurp(src + "/" + name)) << n;
    }
}

TEST(zip, damaged_data) {
    TEST_NEEDS_TOOL("zip");
    std::string src = test_temp_dir();
    std::string data = noise(10000, 7);
    spit(src + "/s.bin", data);
    std::string dir = test_temp_dir();
    std::string zip = dir + "/s.zip";
    test_sh("cd '" + src + "' && zip -q -X -0 '" + zip + "' s.bin");
    const std::string good = slurp(zip);
    int fd = open(zip.c_str(), O_RDONLY);
    Zip_List l = zip_entries(fd);
    close(fd);
    ASSERT_EQ(l.entries.size(), 1u);
    const Zip_Entry entry = l.entries[0];
    const int64_t data_at = 30 + 5 + (uint8_t(good[28]) | uint8_t(good[29]) << 8);

    std::string dest = test_temp_dir() + "/s.bin";
    // Extracts a spoiled copy with the good listing; an older file stays
    // as it was and no ".part" is left.
    auto extract = [&](const std::string& bytes, Zip_Entry e) {
        std::string f = dir + "/spoiled.zip";
        spit(f, bytes);
        spit(dest, "older");
        int sfd = open(f.c_str(), O_RDONLY);
        zo_i18n::Text why;
        bool ok = zip_extract(sfd, e, dest, nullptr, &why);
        close(sfd);
        EXPECT_FALSE(ok);
        EXPECT_EQ(slurp(dest), "older");
        EXPECT_EQ(part_files(dest.substr(0, dest.rfind('/'))), "");
        return why.en;
    };
    std::string flipped = good;
    flipped[size_t(data_at) + 5000] ^= 1;
    EXPECT_EQ(extract(flipped, entry),
              "its contents do not match the ZIP's checksum: the ZIP is damaged -- download it again");
    Zip_Entry wrong_crc = entry;
    wrong_crc.crc ^= 0x100;
    EXPECT_EQ(extract(good, wrong_crc),
              "its contents do not match the ZIP's checksum: the ZIP is damaged -- download it again");
    EXPECT_EQ(extract(good.substr(0, size_t(data_at) + 100), entry),
              "the ZIP ends early (at " + std::to_string(data_at + 100) + " of the " + std::to_string(data_at + 10000) +
                  " bytes needed): it is not whole -- download it again");
    Zip_Entry sizes = entry;
    sizes.uncompressed = 9999;
    EXPECT_EQ(extract(good, sizes), "the ZIP's sizes for it do not agree: the ZIP is damaged -- download it again");
    Zip_Entry moved = entry;
    moved.local_offset = 1;
    EXPECT_EQ(extract(good, moved), "the ZIP is damaged where this file starts -- download it again");

    // And the good one replaces the older file.
    spit(dest, "older");
    fd = open(zip.c_str(), O_RDONLY);
    // A reason left from an earlier failure is emptied.
    zo_i18n::Text why = zo_i18n::plain_text("older");
    EXPECT_TRUE(zip_extract(fd, entry, dest, nullptr, &why)) << why.en;
    EXPECT_EQ(why.en, "");
    close(fd);
    EXPECT_TRUE(slurp(dest) == data);
}

// An entry that says it is small but inflates to ten megabytes: the
// output stops one byte past the size it gave, so the disk never sees the
// rest. Checked with a file size limit that a longer write would hit.
TEST(zip, inflate_stops_at_the_declared_size) {
    std::string dir = test_temp_dir();
    std::string zip = dir + "/bomb.zip";
    make_zips("bomb '" + zip + "'");
    std::string bytes = slurp(zip);
    size_t e = end_record(bytes);
    size_t cd = le_load(&bytes[e + 16], 4);
    le_store(&bytes[cd + 24], 1000, 4);  // the directory's uncompressed size
    spit(zip, bytes);
    int fd = open(zip.c_str(), O_RDONLY);
    Zip_List l = zip_entries(fd);
    ASSERT_EQ(l.entries.size(), 1u);
    ASSERT_EQ(l.entries[0].uncompressed, 1000);

    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    small.rlim_cur = 64 * 1024;
    signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    zo_i18n::Text why;
    bool ok = zip_extract(fd, l.entries[0], dir + "/bomb.bin", nullptr, &why);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, SIG_DFL);
    close(fd);
    EXPECT_FALSE(ok);
    EXPECT_EQ(why.en, "it unpacks to more than the 1000 bytes the ZIP gives as its size: the ZIP is damaged or made to "
                      "fill the disk -- download it again");
    EXPECT_EQ(test_sh("ls -A '" + dir + "'"), "bomb.zip\n");

    // Entries past 1 GiB are not unpacked compressed.
    Zip_Entry huge = l.entries[0];
    huge.uncompressed = 0x40000001;
    fd = open(zip.c_str(), O_RDONLY);
    EXPECT_FALSE(zip_extract(fd, huge, dir + "/huge.bin", nullptr, &why));
    close(fd);
    EXPECT_EQ(why.en, "it is too big to unpack compressed (1024 MB): make the ZIP again storing the big files "
                      "uncompressed");
}

// [SECTION] A ZIP64 archive with an entry past 4 GiB, made sparse

namespace {

std::string le(uint64_t v, int n) {
    std::string s;
    le_append(s, v, n);
    return s;
}

// CRC-32 of n zero bytes, by doubling.
uint32_t crc_of_zeros(uint64_t n) {
    std::vector<uint8_t> mb(1 << 20, 0);
    uLong one = crc32(0, mb.data(), uInt(mb.size()));
    uLong crc = 0;
    uint64_t done = 0;
    while (done + mb.size() <= n) {
        crc = crc32_combine64(crc, one, off64_t(mb.size()));
        done += mb.size();
        if (done * 2 <= n) {  // double what is done so far
            crc = crc32_combine64(crc, crc, off64_t(done));
            done *= 2;
        }
    }
    crc = crc32(crc, mb.data(), uInt(n - done));
    return uint32_t(crc);
}

}  // namespace

TEST(zip, zip64_entry_past_4_gib) {
    const uint64_t big = (uint64_t(1) << 32) + 10;
    const std::string after = "the entry after the big one\n";
    std::string zip = test_temp_dir() + "/sparse.zip";
    int fd = open(zip.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    uint32_t big_crc = crc_of_zeros(big);
    // big.bin, stored, its data a hole.
    std::string z64_sizes = le(1, 2) + le(16, 2) + le(big, 8) + le(big, 8);
    std::string local1 = le(0x04034b50, 4) + le(45, 2) + le(0, 2) + le(0, 2) + le(0, 4) + le(big_crc, 4) +
                         le(0xFFFFFFFF, 4) + le(0xFFFFFFFF, 4) + le(7, 2) + le(z64_sizes.size(), 2) + "big.bin" +
                         z64_sizes;
    uint64_t off2 = local1.size() + big;
    uint32_t after_crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(after.data()), uInt(after.size())));
    std::string local2 = le(0x04034b50, 4) + le(20, 2) + le(0, 2) + le(0, 2) + le(0, 4) + le(after_crc, 4) +
                         le(after.size(), 4) + le(after.size(), 4) + le(9, 2) + le(0, 2) + "after.txt" + after;
    auto central = [&](const std::string& name, uint32_t crc, uint32_t c32, uint32_t u32, uint32_t off32,
                       const std::string& extra) {
        return le(0x02014b50, 4) + le(45, 2) + le(45, 2) + le(0, 2) + le(0, 2) + le(0, 4) + le(crc, 4) + le(c32, 4) +
               le(u32, 4) + le(name.size(), 2) + le(extra.size(), 2) + le(0, 2) + le(0, 2) + le(0, 2) + le(0, 4) +
               le(off32, 4) + name + extra;
    };
    std::string cd = central("big.bin", big_crc, 0xFFFFFFFF, 0xFFFFFFFF, 0, z64_sizes) +
                     central("after.txt", after_crc, uint32_t(after.size()), uint32_t(after.size()), 0xFFFFFFFF,
                             le(1, 2) + le(8, 2) + le(off2, 8));
    uint64_t cd_at = off2 + local2.size();
    uint64_t z64_at = cd_at + cd.size();
    std::string tail = cd + le(0x06064b50, 4) + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 4) + le(0, 4) + le(2, 8) +
                       le(2, 8) + le(cd.size(), 8) + le(cd_at, 8) + le(0x07064b50, 4) + le(0, 4) + le(z64_at, 8) +
                       le(1, 4) + le(0x06054b50, 4) + le(0, 2) + le(0, 2) + le(2, 2) + le(2, 2) + le(cd.size(), 4) +
                       le(0xFFFFFFFF, 4) + le(0, 2);
    ASSERT_EQ(pwrite(fd, local1.data(), local1.size(), 0), ssize_t(local1.size()));
    ASSERT_EQ(pwrite(fd, local2.data(), local2.size(), off_t(off2)), ssize_t(local2.size()));
    ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), off_t(cd_at)), ssize_t(tail.size()));

    Zip_List l = zip_entries(fd);
    ASSERT_TRUE(l.ok);
    ASSERT_EQ(l.entries.size(), 2u);
    EXPECT_EQ(l.entries[0].uncompressed, int64_t(big));
    EXPECT_EQ(l.entries[0].compressed, int64_t(big));
    EXPECT_EQ(l.entries[1].local_offset, int64_t(off2));
    std::string dest = test_temp_dir() + "/after.txt";
    zo_i18n::Text why;
    EXPECT_TRUE(zip_extract(fd, l.entries[1], dest, nullptr, &why)) << why.en;
    EXPECT_EQ(slurp(dest), after);
    close(fd);

    // Python's zipfile reads the same archive the same way.
    EXPECT_EQ(test_sh(python() +
                      " -c \"import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1])\n"
                      "print([(i.filename,i.file_size,i.header_offset) for i in z.infolist()])\n"
                      "sys.stdout.write(z.read('after.txt').decode())\" '" +
                      zip + "'"),
              "[('big.bin', " + std::to_string(big) + ", 0), ('after.txt', " + std::to_string(after.size()) + ", " +
                  std::to_string(off2) + ")]\n" + after);
}

// [SECTION] Checked writes, zip_have, progress and cancel

TEST(zip, write_checked_and_have) {
    std::string dir = test_temp_dir();
    std::string path = dir + "/sub/f.bin";
    std::string data = "some data";
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    uint32_t crc = uint32_t(crc32(0, bytes.data(), uInt(bytes.size())));

    zo_i18n::Text why;
    ASSERT_TRUE(write_checked(path, bytes, 0, false, &why)) << why.en;
    EXPECT_EQ(slurp(path), data);
    spit(path, "older");
    EXPECT_FALSE(write_checked(path, bytes, crc ^ 1, true, &why));
    EXPECT_EQ(why.en, "its contents do not match the ZIP's checksum: the ZIP is damaged -- download it again");
    EXPECT_EQ(slurp(path), "older");
    EXPECT_EQ(part_files(dir), "");
    EXPECT_TRUE(write_checked(path, bytes, crc, true));
    EXPECT_EQ(slurp(path), data);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0u);
    // A file where the folder should be.
    spit(dir + "/plain", "x");
    EXPECT_FALSE(write_checked(dir + "/plain/f.bin", bytes, 0, false, &why));
    EXPECT_EQ(why.en, "cannot make the folder " + dir + "/plain");

    Zip_Entry e;
    e.uncompressed = int64_t(data.size());
    e.crc = crc;
    EXPECT_TRUE(zip_have(e, path, nullptr));
    File_Crc c = file_crc32(path, nullptr);
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.crc, crc);
    EXPECT_EQ(c.size, int64_t(data.size()));
    spit(path, "some dat!");  // same size, other contents
    EXPECT_FALSE(zip_have(e, path, nullptr));
    spit(path, "some data and more");
    EXPECT_FALSE(zip_have(e, path, nullptr));
    EXPECT_FALSE(zip_have(e, dir + "/missing", nullptr));
    EXPECT_FALSE(zip_have(e, dir + "/sub", nullptr));
    EXPECT_FALSE(file_crc32(dir + "/missing", nullptr).ok);
    // A pipe where an empty entry goes has the entry's size; it is not the
    // entry, and is not waited on for a writer.
    ASSERT_EQ(mkfifo((dir + "/pipe").c_str(), 0600), 0);
    Zip_Entry empty;
    bool have = true;
    EXPECT_TRUE(test_returns_beside_fifo(dir + "/pipe", [&] { have = zip_have(empty, dir + "/pipe", nullptr); }));
    EXPECT_FALSE(have);
}

TEST(zip, cancel_ends_a_stored_copy) {
    TEST_NEEDS_TOOL("zip");
    std::string src = test_temp_dir();
    spit(src + "/big.bin", noise(9 << 20, 3));
    std::string zip = test_temp_dir() + "/big.zip";
    test_sh("cd '" + src + "' && zip -q -X -0 '" + zip + "' big.bin");
    int fd = open(zip.c_str(), O_RDONLY);
    Zip_List l = zip_entries(fd);
    ASSERT_EQ(l.entries.size(), 1u);

    Task t;
    t.cancel = true;
    Zip_Progress p;
    p.task = &t;
    p.label = "Unpacking";
    p.bytes_total = l.entries[0].uncompressed;
    std::string dest = test_temp_dir();
    zo_i18n::Text why;
    EXPECT_FALSE(zip_extract(fd, l.entries[0], dest + "/big.bin", &p, &why));
    EXPECT_EQ(why.en, "cancelled");
    EXPECT_EQ(test_sh("ls -A '" + dest + "'"), "");
    EXPECT_FALSE(file_crc32(src + "/big.bin", &p).ok);
    close(fd);
}

TEST(zip, progress_lines) {
    Task t;
    Zip_Progress p;
    p.task = &t;
    p.label = "Unpacking";
    p.file_number = 2;
    p.file_count = 5;
    p.bytes_before = 1000000000;
    p.bytes_total = 4000000000;
    p.lo = 0.2f;
    p.hi = 0.6f;
    p.name = "textures/sub/stone.dds";
    auto status = [&] {
        std::lock_guard<std::mutex> g(t.mu);
        return std::pair<std::string, float>(t.status, t.progress);
    };
    static int64_t now_ns;
    now_ns = 1'000'000'000;
    zip_progress_clock = [] { return now_ns; };
    EXPECT_TRUE(zip_progress(&p, 0, false));
    EXPECT_EQ(status().first, "Unpacking: 2 of 5 files (1.0 of 4.0 GB)");
    EXPECT_FLOAT_EQ(status().second, 0.3f);
    // Within 250 ms nothing changes, unless forced.
    EXPECT_TRUE(zip_progress(&p, 1000000000, false));
    EXPECT_EQ(status().first, "Unpacking: 2 of 5 files (1.0 of 4.0 GB)");
    now_ns += 249'999'999;
    EXPECT_TRUE(zip_progress(&p, 1000000000, false));
    EXPECT_EQ(status().first, "Unpacking: 2 of 5 files (1.0 of 4.0 GB)");
    EXPECT_TRUE(zip_progress(&p, 1000000000, true));
    EXPECT_EQ(status().first, "Unpacking: 2 of 5 files (2.0 of 4.0 GB), now stone.dds");
    EXPECT_FLOAT_EQ(status().second, 0.4f);
    // 250 ms after the last update, the next one shows.
    now_ns += 250'000'000;
    EXPECT_TRUE(zip_progress(&p, 1500000000, false));
    EXPECT_EQ(status().first, "Unpacking: 2 of 5 files (2.5 of 4.0 GB), now stone.dds");
    zip_progress_clock = clock_raw_ns;
    p.checking = true;
    p.bytes_total = 0;  // counts as 1: the bar stops at its end
    EXPECT_TRUE(zip_progress(&p, 5, true));
    EXPECT_EQ(status().first, "Unpacking: 2 of 5 files (1.0 of 0.0 GB), checking stone.dds");
    EXPECT_FLOAT_EQ(status().second, 0.6f);
    t.cancel = true;
    EXPECT_FALSE(zip_progress(&p, 5, true));
    EXPECT_TRUE(zip_progress(nullptr, 5, true));
}

// RAR5 entries go through the same ".part" file: replaced only when whole
// and checked, nothing left behind on failure or cancel.
TEST(zip, rar_extract_through_a_part_file) {
    const std::string data = noise(9 << 20, 5);
    const std::string good =
        rar5_test::archive_start() + rar5_test::stored_entry("big.bin", data) + rar5_test::archive_end();
    std::string flipped = good;
    flipped[good.size() - rar5_test::archive_end().size() - 1000] ^= 1;

    struct Case {
        const char* why;
        const std::string* archive;
        bool cancel, solid;
        std::string error;  // empty: unpacks
    };
    const Case cases[] = {
        {"whole", &good, false, false, ""},
        {"a flipped byte", &flipped, false, false,
         "its contents do not match the RAR's checksum: the RAR is damaged -- download it again"},
        {"cancelled", &good, true, false, "cancelled"},
        {"refused", &good, false, true, "unsupported (encrypted, solid, split or RAR 7)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::string dir = test_temp_dir();
        spit(dir + "/a.rar", *c.archive);
        mkdir((dir + "/out").c_str(), 0755);
        spit(dir + "/out/big.bin", "older");
        int fd = open((dir + "/a.rar").c_str(), O_RDONLY);
        rar5::Rar_List l = rar5::list(fd);
        ASSERT_EQ(l.entries.size(), 1u);
        rar5::Rar_Entry e = l.entries[0];
        e.solid = c.solid;
        Task t;
        t.cancel = c.cancel;
        Zip_Progress p;
        p.task = &t;
        p.bytes_total = e.unpacked;
        zo_i18n::Text why;
        bool ok = rar_extract(fd, e, dir + "/out/big.bin", &p, &why);
        close(fd);
        EXPECT_EQ(ok, c.error.empty());
        EXPECT_EQ(why.en, c.error);
        EXPECT_TRUE(slurp(dir + "/out/big.bin") == (ok ? data : "older"));
        EXPECT_EQ(test_sh("ls -A '" + dir + "/out'"), "big.bin\n");
    }
}
