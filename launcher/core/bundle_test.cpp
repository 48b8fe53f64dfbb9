// The bundle index, reading, unpacking and pruning, on bundles written by the
// project's packer (tools/bundle-pack, liblzma) and on the fixture port's
// bundle; Python's lzma module reads the same bundles as an outside check.
#include "launcher/core/bundle.h"

#include "launcher/core/paths.h"
#include "launcher/core/stamp.h"
#include "launcher/core/process.h"
#include "launcher/core/task.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/le.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace launcher {
namespace {

std::string slurp(const std::string& path) { return test_read(path); }

// Bundles outlive the tests that load them: bundle_entries views their bytes.
std::deque<std::string> kept_bundles;

std::span<const uint8_t> keep(std::string bytes) {
    kept_bundles.push_back(std::move(bytes));
    const std::string& b = kept_bundles.back();
    return {reinterpret_cast<const uint8_t*>(b.data()), b.size()};
}

// Packs `dir` with the project's packer.
std::string pack(const std::string& dir, int block_size, int preset = 6) {
    std::string out = test_temp_dir() + "/b.bundle";
    int st = 0;
    std::string log =
        test_sh(sh_quote(test_binary_dir() + "/tools/bundle-pack") + " --block-size " + std::to_string(block_size) +
                    " --preset " + std::to_string(preset) + " " + sh_quote(out) + " " + sh_quote(dir) + " 2>&1",
                &st);
    EXPECT_EQ(st, 0) << log;
    return slurp(out);
}

std::string fixture_bundle() { return slurp(test_binary_dir() + "/fixture_port.bundle"); }

// Position of entry k's record.
size_t entry_at(const std::string& b, int k) {
    size_t pos = 16 + 24 * le_load(&b[8], 4);
    for (int i = 0; i < k; i++) pos += 26 + le_load(&b[pos], 2);
    return pos;
}

int64_t mtime_of(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    return int64_t(st.st_mtim.tv_sec);
}

unsigned mode_of(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// A small tree with several blocks: three text files of 3,000 bytes, one
// executable, one empty file.
std::string small_tree() {
    std::string dir = test_temp_dir() + "/tree";
    test_put(dir + "/gen/a.c", std::string(3000, 'a'));
    test_put(dir + "/gen/b.c", std::string(3000, 'b'));
    test_put(dir + "/runtime/c.c", std::string(3000, 'c'));
    test_put(dir + "/tools/run.exe", "MZ run");
    chmod((dir + "/tools/run.exe").c_str(), 0755);
    test_put(dir + "/runtime/empty.h", "");
    return dir;
}

const std::string_view BUILD_PREFIXES[] = {"gen/", "runtime/", "include/", "ffmpeg/", "vulkan/", "pgo/", "sdl2/"};

// The fixture bundle also carries the cross-build files (cross/, appimage/)
// and tools (tools/); the build's unpack takes only the source prefixes.
static bool under_build_prefixes(std::string_view name) {
    for (std::string_view p : BUILD_PREFIXES)
        if (name.starts_with(p)) return true;
    return false;
}

// Rewrites the bundle line of an unpack record as if it had been made from
// the bundle `bytes`.
void record_as_made_from(const std::string& record, const std::string& bytes) {
    std::string text = slurp(record);
    size_t l2 = text.find('\n') + 1, l3 = text.find('\n', l2) + 1;
    char line[64];
    snprintf(line, sizeof line, "bundle %016llx %zu\n",
             (unsigned long long)bundle_hash_of({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}),
             bytes.size());
    test_put(record, text.substr(0, l2) + line + text.substr(l3));
}

// ----------------------------------------------------------------------------

TEST(bundle, fixture_index_and_read) {
    ASSERT_TRUE(bundle_load(keep(fixture_bundle())));
    ASSERT_GE(bundle_blocks.size(), 3u);
    for (size_t i = 1; i < bundle_entries.size(); i++) EXPECT_LT(bundle_entries[i - 1].name, bundle_entries[i].name);

    std::string want = slurp(test_source_dir() + "/tools/fixture_port/gen/zqr_table.c");
    Bundle_File f = bundle_read("gen/zqr_table.c");
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.bytes, want);
    EXPECT_FALSE(bundle_read("gen/ZQR_TABLE.c").ok) << "names are case-sensitive";
    EXPECT_FALSE(bundle_read("gen/zqr_table").ok);
    EXPECT_FALSE(bundle_read("").ok);
    Bundle_File exe = bundle_read("tools/steamhelper_linux_x64");
    ASSERT_TRUE(exe.ok);
    for (const Bundle_Entry& e : bundle_entries) {
        if (e.name.starts_with("cross/")) continue;  // sysroots: libraries and start files as built
        bool executable = e.flags & BUNDLE_EXECUTABLE;
        EXPECT_EQ(executable, e.name == "tools/steamhelper_linux_x64" || e.name.starts_with("appimage/runtime-"))
            << e.name;
    }
    EXPECT_FALSE(block_read(uint32_t(bundle_blocks.size())).ok);
}

TEST(bundle, packer_output_read_by_python_lzma) {
    // Python's lzma (FORMAT_ALONE) unpacks the bundle on its own; every file
    // must equal the tree and what bundle_read gives.
    std::string dir = small_tree();
    std::string b = pack(dir, 4000);
    std::string path = test_temp_dir() + "/p.bundle", out = test_temp_dir();
    ASSERT_TRUE(file_write(path, b));
    const char* script = R"(
import lzma, os, struct, sys
d = open(sys.argv[1], 'rb').read(); out = sys.argv[2]
assert d[:8] == b'KXBUNDL2'
B, E = struct.unpack_from('<II', d, 8)
blocks = []
for i in range(B):
    raw, packed, off = struct.unpack_from('<QQQ', d, 16 + 24 * i)
    s = d[off:off + packed]
    assert s[0] == 93 and s[5:13] == b'\xff' * 8 and struct.unpack_from('<I', s, 1)[0] >= raw
    blocks.append(lzma.decompress(s, format=lzma.FORMAT_ALONE))
    assert len(blocks[-1]) == raw
pos = 16 + 24 * B
for i in range(E):
    n, = struct.unpack_from('<H', d, pos); name = d[pos + 2:pos + 2 + n].decode()
    flags, blk, off, size = struct.unpack_from('<IIQQ', d, pos + 2 + n); pos += 26 + n
    p = os.path.join(out, name); os.makedirs(os.path.dirname(p), exist_ok=True)
    open(p, 'wb').write(blocks[blk][off:off + size])
    print(name, flags, blk)
)";
    ASSERT_TRUE(file_write(out + "/unpack.py", script));
    int st = 0;
    std::string listing = test_sh(
        "python3 " + sh_quote(out + "/unpack.py") + " " + sh_quote(path) + " " + sh_quote(out + "/py") + " 2>&1", &st);
    ASSERT_EQ(st, 0) << listing;
    EXPECT_EQ(listing, "gen/a.c 0 0\ngen/b.c 0 1\nruntime/c.c 0 2\nruntime/empty.h 0 2\ntools/run.exe 1 2\n");
    ASSERT_TRUE(bundle_load(keep(b)));
    for (const char* name : {"gen/a.c", "gen/b.c", "runtime/c.c", "runtime/empty.h", "tools/run.exe"}) {
        std::string tree = slurp(dir + "/" + name);
        EXPECT_EQ(slurp(out + "/py/" + name), tree) << name;
        Bundle_File f = bundle_read(name);
        EXPECT_TRUE(f.ok && f.bytes == tree) << name;
    }
}

TEST(bundle, damaged_indexes) {
    std::string good = pack(small_tree(), 4000);
    ASSERT_TRUE(bundle_load(keep(good)));
    const uint64_t blocks = le_load(&good[8], 4);
    const size_t e0 = entry_at(good, 0);  // "gen/a.c": 3,000 bytes at 0 in block 0
    const size_t e0_fields = e0 + 2 + 7;  // flags, block, offset, size
    const uint64_t raw0 = le_load(&good[16], 8), off0 = le_load(&good[32], 8);
    struct Case {
        const char* why;
        void (*edit)(std::string& b, uint64_t blocks, size_t e0f, uint64_t raw0, uint64_t off0);
        bool ok;
    };
    const Case cases[] = {
        {"unchanged", [](std::string&, uint64_t, size_t, uint64_t, uint64_t) {}, true},
        {"another magic", [](std::string& b, uint64_t, size_t, uint64_t, uint64_t) { b[7] = '3'; }, false},
        {"block index B", [](std::string& b, uint64_t B, size_t f, uint64_t, uint64_t) { le_store(&b[f + 4], B, 4); },
         false},
        {"block index B - 1",
         [](std::string& b, uint64_t B, size_t f, uint64_t, uint64_t) { le_store(&b[f + 4], B - 1, 4); }, true},
        {"offset + size one past the block",
         [](std::string& b, uint64_t, size_t f, uint64_t raw, uint64_t) {
             le_store(&b[f + 8], 1, 8);
             le_store(&b[f + 16], raw, 8);
         },
         false},
        {"offset + size exactly the block",
         [](std::string& b, uint64_t, size_t f, uint64_t raw, uint64_t) {
             le_store(&b[f + 8], 1, 8);
             le_store(&b[f + 16], raw - 1, 8);
         },
         true},
        {"entry offset wraps around 2^64",
         [](std::string& b, uint64_t, size_t f, uint64_t, uint64_t) {
             le_store(&b[f + 8], ~0ull, 8);
             le_store(&b[f + 16], 2, 8);
         },
         false},
        {"entry size 2^63",
         [](std::string& b, uint64_t, size_t f, uint64_t, uint64_t) {
             le_store(&b[f + 8], 0, 8);
             le_store(&b[f + 16], 1ull << 63, 8);
         },
         false},
        {"packed range one past the bundle",
         [](std::string& b, uint64_t, size_t, uint64_t, uint64_t off) { le_store(&b[24], b.size() - off + 1, 8); },
         false},
        {"packed range ends at the bundle's end",
         [](std::string& b, uint64_t, size_t, uint64_t, uint64_t off) { le_store(&b[24], b.size() - off, 8); }, true},
        {"packed range wraps around 2^64",
         [](std::string& b, uint64_t, size_t, uint64_t, uint64_t) {
             le_store(&b[24], 32, 8);
             le_store(&b[32], ~0ull - 15, 8);
         },
         false},
        {"block count past the end",
         [](std::string& b, uint64_t, size_t, uint64_t, uint64_t) { le_store(&b[8], 0xFFFFFFFF, 4); }, false},
        {"entry count past the end",
         [](std::string& b, uint64_t, size_t, uint64_t, uint64_t) { le_store(&b[12], 0xFFFFFFFF, 4); }, false},
        {"name length past the end",
         [](std::string& b, uint64_t, size_t f, uint64_t, uint64_t) { le_store(&b[f - 9], 0xFFFF, 2); }, false},
    };
    for (const Case& c : cases) {
        std::string b = good;
        c.edit(b, blocks, e0_fields, raw0, off0);
        bool ok = bundle_load(keep(b));
        EXPECT_EQ(ok, c.ok) << c.why;
        if (!ok) { EXPECT_TRUE(bundle_entries.empty() && bundle_blocks.empty()) << c.why; }
    }
    // Every cut of the bundle inside its index fails without reading past
    // the end (the sanitizer pass watches); cuts inside the packed blocks
    // keep a good index, and only the blocks that were cut fail to decode.
    const size_t index_end = off0;
    for (size_t n = 0; n < good.size(); n++) {
        std::string cut = good.substr(0, n);
        // The copy is exactly n bytes long, so a read past it is caught.
        std::vector<uint8_t> exact(cut.begin(), cut.end());
        bool ok = bundle_load({exact.data(), exact.size()});
        if (n < index_end) { EXPECT_FALSE(ok) << n; }
    }
    EXPECT_FALSE(bundle_load({}));
    EXPECT_TRUE(bundle_embedded().empty()) << "no bundle is linked into the tests";
}

TEST(bundle, extract_twice_writes_nothing_the_second_time) {
    ASSERT_TRUE(bundle_load(keep(fixture_bundle())));
    std::string dest = test_temp_dir() + "/src";
    int64_t selected = 0;
    for (const Bundle_Entry& e : bundle_entries) {
        for (std::string_view p : BUILD_PREFIXES) selected += e.name.starts_with(p);
    }
    ASSERT_GT(selected, 10);
    Task t;
    EXPECT_EQ(bundle_extract(t, dest, BUILD_PREFIXES), selected);
    for (const Bundle_Entry& e : bundle_entries) {
        std::string path = dest + "/" + std::string(e.name);
        if (!under_build_prefixes(e.name)) {
            EXPECT_FALSE(file_exists_for_test(path)) << e.name;
            continue;
        }
        Bundle_File f = bundle_read(e.name);
        EXPECT_EQ(slurp(path), f.bytes) << e.name;
        const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        utimensat(AT_FDCWD, path.c_str(), old, 0);
    }
    EXPECT_EQ(slurp(dest + "/gen/zqr_table.c"), slurp(test_source_dir() + "/tools/fixture_port/gen/zqr_table.c"));

    Task again;
    EXPECT_EQ(bundle_extract(again, dest, BUILD_PREFIXES), 0);
    for (const Bundle_Entry& e : bundle_entries) {
        if (under_build_prefixes(e.name)) {
            EXPECT_EQ(mtime_of(dest + "/" + std::string(e.name)), 1000000000) << e.name;
        }
    }
    std::string last = "Unpacking the sources: " + std::to_string(selected) + " of " + std::to_string(selected);
    EXPECT_EQ(again.status, last);
    EXPECT_FLOAT_EQ(again.progress, 0.1f);
    EXPECT_TRUE(again.lines.empty());
}

// The record of an unpack lets a file be read from the unpacked copy with
// no block decoded: the copy is read even when the block no longer decodes,
// and only while it is the file the record names.
TEST(bundle, read_unpacked_decodes_no_block_while_the_record_holds) {
    std::string good = fixture_bundle();
    ASSERT_TRUE(bundle_load(keep(good)));
    std::string saved_data_dir = data_dir;
    data_dir = test_temp_dir();
    std::string src = data_dir + "/src", table = src + "/gen/zqr_table.c";
    std::string record = data_dir + "/" + std::string(SOURCES_RECORD);
    Task t;
    ASSERT_GT(bundle_sync(t, src, BUILD_PREFIXES, record).written, 10);
    std::string want = bundle_read("gen/zqr_table.c").bytes;
    ASSERT_FALSE(want.empty());

    // The same index over blocks that no longer decode, and the record of
    // that unpack as it would have made it.
    std::string damaged = good;
    for (const Bundle_Block& b : bundle_blocks)
        for (uint64_t i = b.offset + 5; i < b.offset + b.packed; i++) damaged[i] = char(0xA5);
    record_as_made_from(record, damaged);
    ASSERT_TRUE(bundle_load(keep(damaged)));
    ASSERT_FALSE(bundle_read("gen/zqr_table.c").ok);

    Bundle_File f = bundle_read_unpacked("gen/zqr_table.c");
    EXPECT_TRUE(f.ok);
    EXPECT_EQ(f.bytes, want);

    struct Case {
        const char* why;
        std::function<void()> change;
    };
    const Case cases[] = {
        // Same size, its time given back: only the change time tells.
        {"edited",
         [&] {
             struct stat st {};
             ASSERT_EQ(stat(table.c_str(), &st), 0);
             std::string edited = want;
             edited[0] ^= 1;
             ASSERT_TRUE(file_write(table, edited));
             const timespec times[2] = {st.st_atim, st.st_mtim};
             ASSERT_EQ(utimensat(AT_FDCWD, table.c_str(), times, 0), 0);
         }},
        {"deleted", [&] { ASSERT_EQ(unlink(table.c_str()), 0); }},
        {"made from another bundle", [&] { ASSERT_TRUE(bundle_load(keep(good))); }},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(bundle_load(keep(damaged)));
        ASSERT_TRUE(file_write(table, want));
        // Rewritten through its hash: no block is decoded.
        Task again;
        ASSERT_GE(bundle_sync(again, src, BUILD_PREFIXES, record).written, 0) << c.why;
        ASSERT_TRUE(bundle_read_unpacked("gen/zqr_table.c").ok) << c.why;
        c.change();
        // The block is decoded: the damaged one fails, the good one reads.
        Bundle_File r = bundle_read_unpacked("gen/zqr_table.c");
        EXPECT_EQ(r.ok, bundle_read("gen/zqr_table.c").ok) << c.why;
        if (r.ok) { EXPECT_EQ(r.bytes, want) << c.why; }
    }
    data_dir = saved_data_dir;
}

TEST(bundle, extract_brings_changed_files_in_line) {
    std::string tree = small_tree();
    ASSERT_TRUE(bundle_load(keep(pack(tree, 4000))));
    std::string dest = test_temp_dir();
    const std::string_view all[] = {"gen/", "runtime/", "tools/"};
    Task t;
    ASSERT_EQ(bundle_extract(t, dest, all), 5);
    EXPECT_EQ(mode_of(dest + "/tools/run.exe"), 0755u);
    EXPECT_EQ(mode_of(dest + "/gen/a.c") & 0111, 0u);

    // Removed, longer, different, unchanged-but-chmodded.
    unlink((dest + "/gen/a.c").c_str());
    test_put(dest + "/gen/b.c", std::string(3001, 'b'));
    test_put(dest + "/runtime/c.c", std::string(2999, 'c') + "x");
    chmod((dest + "/tools/run.exe").c_str(), 0600);
    Task t2;
    EXPECT_EQ(bundle_extract(t2, dest, all), 3);
    EXPECT_EQ(slurp(dest + "/gen/a.c"), std::string(3000, 'a'));
    EXPECT_EQ(slurp(dest + "/gen/b.c"), std::string(3000, 'b'));
    EXPECT_EQ(slurp(dest + "/runtime/c.c"), std::string(3000, 'c'));
    EXPECT_EQ(mode_of(dest + "/tools/run.exe"), 0600u) << "an unchanged file keeps its mode";

    // A changed executable is rewritten and made executable again.
    test_put(dest + "/tools/run.exe", "MZ old");
    chmod((dest + "/tools/run.exe").c_str(), 0600);
    Task t3;
    EXPECT_EQ(bundle_extract(t3, dest, all), 1);
    EXPECT_EQ(mode_of(dest + "/tools/run.exe"), 0755u);

    // A prefix that matches nothing: nothing happens, no status.
    const std::string_view none[] = {"sdl2/"};
    Task t4;
    EXPECT_EQ(bundle_extract(t4, dest, none), 0);
    EXPECT_EQ(t4.status, "");
    EXPECT_FALSE(file_exists_for_test(dest + "/sdl2"));

    // Only the first matching prefix counts; a file is selected once.
    const std::string_view twice[] = {"gen/", "gen/a"};
    Task t5;
    EXPECT_EQ(bundle_extract(t5, dest, twice), 0);
    EXPECT_EQ(t5.status, "Unpacking the sources: 2 of 2");
}

TEST(bundle, extract_failures) {
    std::string tree = small_tree();
    ASSERT_TRUE(bundle_load(keep(pack(tree, 4000))));
    const std::string_view all[] = {"gen/", "runtime/", "tools/"};

    // A file where a folder must go: that block fails, the others unpack.
    std::string dest = test_temp_dir();
    test_put(dest + "/gen", "not a folder");
    Task t;
    EXPECT_EQ(bundle_extract(t, dest, all), -1);
    ASSERT_EQ(t.lines.size(), 1u);
    const std::string kind = " alone: something of another kind has its name (a file where the launcher needs a "
                             "folder, or a folder where it puts a file). Move it away, and try again.";
    EXPECT_TRUE(t.lines[0] == "Left " + dest + "/gen/a.c" + kind || t.lines[0] == "Left " + dest + "/gen/b.c" + kind)
        << t.lines[0];
    EXPECT_EQ(slurp(dest + "/gen"), "not a folder");
    EXPECT_EQ(slurp(dest + "/runtime/c.c"), std::string(3000, 'c'));
    EXPECT_TRUE(file_exists_for_test(dest + "/tools/run.exe"));

    // A block that does not decode: its files fail, by name.
    std::string b = pack(tree, 4000);
    size_t off1 = size_t(le_load(&b[16 + 24 + 16], 8));
    b[off1 + 13] = 1;  // the coder's first byte must be 0
    ASSERT_TRUE(bundle_load(keep(b)));
    EXPECT_FALSE(bundle_read("gen/b.c").ok);
    std::string dest2 = test_temp_dir();
    Task t2;
    EXPECT_EQ(bundle_extract(t2, dest2, all), -1);
    ASSERT_EQ(t2.lines.size(), 1u);
    EXPECT_EQ(t2.lines[0], "Could not unpack gen/b.c into " + dest2 + ": the launcher's copy of it is damaged.");
    EXPECT_TRUE(file_exists_for_test(dest2 + "/gen/a.c"));

    // A name that climbs out of the destination is never written.
    std::string esc = pack(tree, 4000);
    size_t at = esc.find("tools/run.exe");
    ASSERT_NE(at, std::string::npos);
    memcpy(&esc[at], "../../run.exe", 13);
    ASSERT_TRUE(bundle_load(keep(esc)));
    std::string base = test_temp_dir();
    std::string dest3 = base + "/a/b";
    Task t3;
    const std::string_view climb[] = {"../"};
    EXPECT_EQ(bundle_extract(t3, dest3, climb), -1);
    ASSERT_EQ(t3.lines.size(), 1u);
    EXPECT_EQ(t3.lines[0], "Could not unpack ../../run.exe into " + dest3 + ": its name leads outside the folder.");
    EXPECT_FALSE(file_exists_for_test(base + "/run.exe"));

    // A file that cannot be written says why the system refused (an
    // immutable file: root writes anything else).
    ASSERT_TRUE(bundle_load(keep(pack(tree, 4000))));
    std::string dest4 = test_temp_dir();
    test_put(dest4 + "/gen/a.c", std::string(2999, 'a') + "x");
    int st = 0;
    test_sh("chattr +i " + sh_quote(dest4 + "/gen/a.c") + " 2>/dev/null", &st);
    if (st != 0) GTEST_SKIP() << "chattr +i does not work here";
    Task t4;
    EXPECT_EQ(bundle_extract(t4, dest4, all), -1);
    test_sh("chattr -i " + sh_quote(dest4 + "/gen/a.c"));
    ASSERT_EQ(t4.lines.size(), 1u);
    EXPECT_EQ(t4.lines[0], "Could not unpack gen/a.c into " + dest4 + ": Operation not permitted.");
    EXPECT_EQ(slurp(dest4 + "/runtime/c.c"), std::string(3000, 'c'));
}

TEST(bundle, extract_after_cancel_writes_nothing_and_is_no_failure) {
    ASSERT_TRUE(bundle_load(keep(fixture_bundle())));
    std::string dest = test_temp_dir();
    Task t;
    t.cancel = true;
    EXPECT_EQ(bundle_extract(t, dest, BUILD_PREFIXES), 0);
    EXPECT_TRUE(t.lines.empty());
    EXPECT_FALSE(file_exists_for_test(dest + "/gen/zqr_table.c"));
}

TEST(bundle, prune_deletes_only_listed_files_and_never_through_a_link) {
    ASSERT_TRUE(bundle_load(keep(fixture_bundle())));
    std::string root = test_temp_dir(), src = root + "/src", outside = test_temp_dir();
    Task t;
    ASSERT_GT(bundle_extract(t, src, BUILD_PREFIXES), 0);
    test_put(src + "/gen/old.c", "old");
    test_put(src + "/gen/src/gone/older.c", "older");
    test_put(src + "/gen/mine.c", "not listed: the user's");
    test_put(outside + "/precious.c", "keep me");
    test_put(root + "/escaped.c", "outside src");
    ASSERT_EQ(symlink(outside.c_str(), (src + "/gen/link").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/precious.c").c_str(), (src + "/gen/alias.c").c_str()), 0);
    test_put(src + "/runtime/stuck.c", "cannot go");
    int st = 0;
    test_sh("chattr +i " + sh_quote(src + "/runtime/stuck.c") + " 2>/dev/null", &st);
    bool immutable = st == 0;
    const std::string_view names[] = {"gen/old.c",
                                      "gen/src/gone/older.c",
                                      "gen/zqr_table.c" /* an entry: kept */,
                                      "gen/link/precious.c" /* through a link */,
                                      "gen/alias.c" /* a link itself */,
                                      "../escaped.c",
                                      "gen/never-there.c",
                                      "runtime/stuck.c"};

    Task p;
    EXPECT_EQ(bundle_prune(p, src, names), immutable ? 2 : 3);
    EXPECT_FALSE(file_exists_for_test(src + "/gen/old.c"));
    EXPECT_FALSE(file_exists_for_test(src + "/gen/src/gone/older.c"));
    EXPECT_TRUE(file_exists_for_test(src + "/gen/src/gone")) << "folders stay";
    EXPECT_TRUE(file_exists_for_test(src + "/gen/zqr_table.c"));
    EXPECT_EQ(slurp(src + "/gen/mine.c"), "not listed: the user's");
    EXPECT_EQ(slurp(outside + "/precious.c"), "keep me");
    EXPECT_EQ(slurp(src + "/gen/alias.c"), "keep me");
    EXPECT_EQ(slurp(root + "/escaped.c"), "outside src");
    if (immutable) {
        ASSERT_EQ(p.lines.size(), 1u);
        EXPECT_EQ(p.lines[0], "Could not delete the old source " + src + "/runtime/stuck.c");
        test_sh("chattr -i " + sh_quote(src + "/runtime/stuck.c"));
    }

    // The folder itself a link to the user's own: nothing in it is deleted.
    std::string linked = root + "/linked";
    test_put(outside + "/gen/old.c", "the user's");
    ASSERT_EQ(symlink(outside.c_str(), linked.c_str()), 0);
    Task q;
    EXPECT_EQ(bundle_prune(q, linked, names), 0);
    EXPECT_EQ(slurp(outside + "/gen/old.c"), "the user's");
    EXPECT_TRUE(q.lines.empty());
}

// A small bundle of three blocks of four files each, for the unpack record.
struct Synced {
    std::string tree = test_temp_dir() + "/tree";
    std::string dest = test_temp_dir() + "/src";
    std::string record = test_temp_dir() + "/sources.unpacked";
    std::vector<std::string> names;

    Synced() {
        for (const char* dir : {"gen/a", "gen/b", "runtime/c"})
            for (int i = 1; i <= 4; i++) {
                std::string name = std::string(dir) + std::to_string(i) + ".c";
                names.push_back(name);
                test_put(tree + "/" + name, test_pattern(3000, uint32_t(names.size())));
            }
    }
    struct Run {
        Sources_Sync r;
        std::vector<std::string> lines;
        std::string status;
    };
    Run sync() {
        Task t;
        Sources_Sync r = bundle_sync(t, dest, ALL, record);
        Run run{r, std::vector<std::string>(t.lines.begin(), t.lines.end()), t.status};
        return run;
    }
    // Every file's identity, and the record's.
    std::map<std::string, std::string> ids() {
        std::map<std::string, std::string> m;
        for (const std::string& n : names) m[n] = file_identity(dest + "/" + n);
        m["record"] = file_identity(record);
        return m;
    }
    static constexpr std::string_view ALL[] = {"gen/", "runtime/"};
};

bool has_line(const std::vector<std::string>& lines, std::string_view want) {
    return std::find(lines.begin(), lines.end(), std::string(want)) != lines.end();
}

// Only the files that differ from what the record vouches for are looked
// at, only their blocks decoded, only they written; a sync with nothing
// changed writes nothing at all.
TEST(bundle, sync_decodes_and_writes_only_what_changed) {
    Synced s;
    std::string good = pack(s.tree, 12500);
    ASSERT_TRUE(bundle_load(keep(good)));
    ASSERT_EQ(bundle_blocks.size(), 3u);
    Synced::Run first = s.sync();
    EXPECT_EQ(first.r.written, 12);
    EXPECT_FALSE(has_line(first.lines, "Put back the launcher's copy of gen/a1.c."))
        << "a first unpack puts nothing back";
    std::map<std::string, std::string> before = s.ids();
    Synced::Run noop = s.sync();
    EXPECT_EQ(noop.r.written, 0);
    EXPECT_EQ(noop.lines, std::vector<std::string>{"Sources are up to date; nothing to unpack."});
    EXPECT_EQ(s.ids(), before) << "nothing changed: nothing written, the record neither";

    struct Case {
        const char* why;
        std::string file;
        std::function<void(const std::string& path)> change;
        int64_t written;  // 1: put back; 0: only its time changed
    };
    const Case cases[] = {
        {"missing", "gen/a2.c", [](const std::string& p) { ASSERT_EQ(unlink(p.c_str()), 0); }, 1},
        {"other size", "gen/b1.c", [](const std::string& p) { test_put(p, slurp(p) + "x"); }, 1},
        {"other time", "runtime/c3.c", [](const std::string& p) { test_sh("touch -d 2001-01-01 " + sh_quote(p)); }, 0},
        {"same bytes copied over it", "gen/b4.c",
         [](const std::string& p) {
             test_sh("cp " + sh_quote(p) + " " + sh_quote(p + ".x") + " && mv " + sh_quote(p + ".x") + " " +
                     sh_quote(p));
         },
         0},
        {"edited, size and time given back", "runtime/c1.c",
         [](const std::string& p) {
             test_sh("cp -p " + sh_quote(p) + " " + sh_quote(p + ".time"));
             std::string b = slurp(p);
             b[1500] ^= 1;
             test_put(p, b);
             test_sh("touch -r " + sh_quote(p + ".time") + " " + sh_quote(p) + " && rm " + sh_quote(p + ".time"));
         },
         1},
    };
    for (const Case& c : cases) {
        std::string path = s.dest + "/" + c.file;
        c.change(path);
        std::map<std::string, std::string> was = s.ids();
        Synced::Run r = s.sync();
        EXPECT_EQ(r.r.written, c.written) << c.why;
        EXPECT_EQ(slurp(path), slurp(s.tree + "/" + c.file)) << c.why;
        EXPECT_EQ(has_line(r.lines, "Put back the launcher's copy of " + c.file + "."), c.written == 1) << c.why;
        EXPECT_EQ(has_line(r.lines, "Sources are up to date; nothing to unpack."), c.written == 0) << c.why;
        if (c.written) { EXPECT_EQ(r.status, "Unpacking the sources: 1 of 1") << c.why; }
        // Its neighbours, in its block and the others, are not touched.
        std::map<std::string, std::string> now = s.ids();
        for (const std::string& n : s.names)
            if (n != c.file) { EXPECT_EQ(now[n], was[n]) << c.why << ": " << n; }
        // And the next sync has nothing to do.
        Synced::Run again = s.sync();
        EXPECT_EQ(again.r.written, 0) << c.why;
        EXPECT_EQ(again.lines, std::vector<std::string>{"Sources are up to date; nothing to unpack."}) << c.why;
        EXPECT_EQ(s.ids(), now) << c.why;
    }

    // A damaged block is never decoded while its files are as recorded: the
    // same index over a third block that no longer decodes, recorded as made
    // from it.
    std::string damaged = good;
    for (uint64_t i = bundle_blocks[2].offset + 14; i < bundle_blocks[2].offset + bundle_blocks[2].packed; i++)
        damaged[i] = char(0xA5);
    record_as_made_from(s.record, damaged);
    ASSERT_TRUE(bundle_load(keep(damaged)));
    test_put(s.dest + "/gen/a3.c", "edited");
    Synced::Run fine = s.sync();
    EXPECT_EQ(fine.r.written, 1);
    EXPECT_TRUE(has_line(fine.lines, "Put back the launcher's copy of gen/a3.c."));
    std::map<std::string, std::string> was = s.ids();
    test_put(s.dest + "/runtime/c2.c", "edited");
    Synced::Run broken = s.sync();
    EXPECT_EQ(broken.r.written, -1);
    EXPECT_TRUE(has_line(broken.lines,
                         "Could not unpack runtime/c2.c into " + s.dest + ": the launcher's copy of it is damaged."))
        << broken.lines.size();
    std::map<std::string, std::string> now = s.ids();
    for (const char* n : {"runtime/c1.c", "runtime/c3.c", "runtime/c4.c", "record"}) EXPECT_EQ(now[n], was[n]) << n;
}

// A record of another bundle vouches for nothing, but names what that bundle
// put there: every block is decoded, files with the same bytes stay as they
// are, and the files the new bundle no longer has are deleted. A record in
// the first format (no hashes) still counts.
TEST(bundle, sync_after_an_earlier_bundle_and_an_earlier_record) {
    Synced s;
    std::string earlier_tree = test_temp_dir();
    test_sh("cp -a " + sh_quote(s.tree) + "/. " + sh_quote(earlier_tree));
    test_put(earlier_tree + "/gen/a2.c", "the earlier a2");
    test_put(earlier_tree + "/gen/old.c", "only in the earlier bundle");
    ASSERT_TRUE(bundle_load(keep(pack(earlier_tree, 12500))));
    ASSERT_EQ(s.sync().r.written, 13);
    test_put(s.dest + "/gen/mine.c", "the user's own");
    std::map<std::string, std::string> before = s.ids();

    ASSERT_TRUE(bundle_load(keep(pack(s.tree, 12500))));
    Synced::Run r = s.sync();
    EXPECT_EQ(r.r.written, 1);
    EXPECT_EQ(r.r.deleted, 1);
    EXPECT_FALSE(has_line(r.lines, "Put back the launcher's copy of gen/a2.c.")) << "a new bundle is no put-back";
    EXPECT_EQ(slurp(s.dest + "/gen/a2.c"), slurp(s.tree + "/gen/a2.c"));
    EXPECT_FALSE(file_exists_for_test(s.dest + "/gen/old.c"));
    EXPECT_EQ(slurp(s.dest + "/gen/mine.c"), "the user's own");
    std::map<std::string, std::string> now = s.ids();
    for (const std::string& n : s.names)
        if (n != "gen/a2.c") { EXPECT_EQ(now[n], before[n]) << n << ": the same bytes are not written again"; }

    // The first format: identities without hashes, and a name it listed
    // that this bundle no longer has.
    std::string text = slurp(s.record), v1;
    test_put(s.dest + "/gen/gone.c", "listed by the old record");
    for (size_t pos = 0; pos < text.size();) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        if (line == "sources 2") line = "sources 1";
        else if (line.starts_with("bundle ") || line.starts_with("prefix ")) {
        } else {
            size_t at = 0;
            for (int f = 0; f < 4; f++) at = line.find(' ', at) + 1;
            line = line.substr(0, at) + line.substr(line.find(' ', at) + 1);  // without the hash
        }
        v1 += line + "\n";
    }
    v1 += file_identity(s.dest + "/gen/gone.c") + " gen/gone.c\n";
    test_put(s.record, v1);
    before = s.ids();
    r = s.sync();
    EXPECT_EQ(r.r.written, 0);
    EXPECT_EQ(r.r.deleted, 1);
    EXPECT_TRUE(has_line(r.lines, "Sources are up to date; nothing to unpack."));
    EXPECT_FALSE(file_exists_for_test(s.dest + "/gen/gone.c"));
    EXPECT_TRUE(slurp(s.record).starts_with("sources 2\n"));
    // Touched: without a hash to vouch for it, its block is decoded, but
    // its bytes are the same, so it is not written.
    test_sh("touch -d 2001-01-01 " + sh_quote(s.dest + "/gen/b2.c"));
    r = s.sync();
    EXPECT_EQ(r.r.written, 0);
    EXPECT_EQ(r.status, "Unpacking the sources: 1 of 1");
    EXPECT_EQ(s.sync().lines, std::vector<std::string>{"Sources are up to date; nothing to unpack."});
}

// A block far larger than its dictionary streams through a window into its
// files: every file, also those across the window's edges, lands whole;
// Python's lzma module agrees on the dictionary field.
TEST(bundle, blocks_larger_than_their_window) {
    std::string dir = test_temp_dir() + "/big";
    std::vector<std::string> names;
    for (int i = 0; i < 24; i++) {
        names.push_back("gen/f" + std::to_string(100 + i) + ".c");
        test_put(dir + "/" + names.back(), test_pattern(20000 + 37 * size_t(i) * size_t(i) * 13, uint32_t(i)));
    }
    std::string b = pack(dir, 16 << 20, 0);  // preset 0: a 256 KiB dictionary
    ASSERT_TRUE(bundle_load(keep(b)));
    ASSERT_EQ(bundle_blocks.size(), 1u);
    uint32_t dict = uint32_t(le_load(&b[bundle_blocks[0].offset + 1], 4));
    EXPECT_LT(dict, bundle_blocks[0].raw) << "the field says the encoder's dictionary, not the block";
    EXPECT_GE(dict, 256u << 10);
    std::string dest = test_temp_dir();
    const std::string_view gen[] = {"gen/"};
    Task t;
    EXPECT_EQ(bundle_extract(t, dest, gen), 24);
    for (const std::string& n : names) {
        EXPECT_EQ(slurp(dest + "/" + n), slurp(dir + "/" + n)) << n;
        Bundle_File f = bundle_read(n);
        EXPECT_TRUE(f.ok && f.bytes == slurp(dir + "/" + n)) << n;
    }
    // Every other file changed by one byte: written again in place from
    // where it differs, the others left alone.
    for (size_t i = 0; i < names.size(); i += 2) {
        std::string p = dest + "/" + names[i];
        std::string bytes = slurp(p);
        bytes[bytes.size() - 1 - i] ^= 0x20;
        test_put(p, bytes);
    }
    std::map<std::string, std::string> was;
    for (const std::string& n : names) was[n] = file_identity(dest + "/" + n);
    Task again;
    EXPECT_EQ(bundle_extract(again, dest, gen), 12);
    for (size_t i = 0; i < names.size(); i++) {
        EXPECT_EQ(slurp(dest + "/" + names[i]), slurp(dir + "/" + names[i])) << names[i];
        if (i % 2) { EXPECT_EQ(file_identity(dest + "/" + names[i]), was[names[i]]) << names[i]; }
    }
}

TEST(bundle, many_blocks_on_many_workers) {
    // Blocks of different sizes, so the largest-first order differs from the
    // bundle's; every file must still land whole.
    std::string dir = test_temp_dir() + "/many";
    for (int i = 0; i < 60; i++) {
        std::string body;
        for (int k = 0; k < 200 + 97 * (i % 13); k++) body += char('a' + (i * 7 + k * k) % 26);
        test_put(dir + "/gen/f" + std::to_string(1000 + i) + ".c", body);
    }
    ASSERT_TRUE(bundle_load(keep(pack(dir, 2500))));
    ASSERT_GT(bundle_blocks.size(), 20u);
    std::string dest = test_temp_dir();
    const std::string_view gen[] = {"gen/"};
    Task t;
    EXPECT_EQ(bundle_extract(t, dest, gen), 60);
    for (int i = 0; i < 60; i++) {
        std::string name = "/gen/f" + std::to_string(1000 + i) + ".c";
        EXPECT_EQ(slurp(dest + name), slurp(dir + name)) << name;
    }
    EXPECT_EQ(t.status, "Unpacking the sources: 60 of 60");
}

TEST(fixture_port, unpacked_builds_with_its_profile_and_reads_its_cfg) {
    // The road of a native build, by hand: unpack, compile each kind of
    // source with its own include folders and the bundled profile, link with
    // the FFmpeg archives, run in a folder with a Corvanthile.cfg.
    TEST_NEEDS_TOOL("clang");
    ASSERT_TRUE(bundle_load(keep(fixture_bundle())));
    std::string root = test_temp_dir(), src = root + "/src";
    Task t;
    ASSERT_GT(bundle_extract(t, src, BUILD_PREFIXES), 0);
    std::string script = R"(
set -e
cd "$1"
common="-O2 -march=native -ffast-math -fno-associative-math -fno-reciprocal-math -fsigned-zeros -fno-finite-math-only -ffp-contract=off -mrecip=none -fprofile-instr-use=src/pgo/vrnt.profdata -fno-addrsig"
page="$common -w -fno-strict-aliasing -fwrapv -Isrc/include"
rt="$common -w -DZQR_FRAME_LIMIT=60 -Isrc/include -Isrc/runtime -Isrc/ffmpeg/include -DZQR_VULKAN -Isrc/vulkan/include"
mkdir -p obj game
# The profile was made from these very sources: clang finds every function in it.
clang -O2 -fprofile-instr-use=src/pgo/vrnt.profdata -Werror=profile-instr-unprofiled -Werror=profile-instr-out-of-date -Isrc/include -c src/gen/src/page_001.c -o /dev/null
for c in src/gen/src/*.c; do clang $page -c $c -o obj/$(basename $c .c).o; done
clang $rt -c src/gen/zqr_table.c -o obj/zqr_table.o
for c in src/gen/match/*.c; do clang $page -Isrc/runtime -c $c -o obj/m_$(basename $c .c).o; done
for c in src/runtime/*.c; do clang $rt -c $c -o obj/rt_$(basename $c .c).o; done
for c in src/gen/src/overrides/*.c; do clang $rt -c $c -o obj/ovr_$(basename $c .c).o; done
for o in obj/*.o; do echo ""$o""; done >obj/link.rsp
clang -Wl,-S -o game/Corvanthile @obj/link.rsp src/ffmpeg/lib_x86_64/libavformat.a src/ffmpeg/lib_x86_64/libavcodec.a src/ffmpeg/lib_x86_64/libswresample.a src/ffmpeg/lib_x86_64/libavutil.a -l:libssl.so.3 -l:libcrypto.so.3 -pthread -lm -ldl
printf 'ZQR_GAME_DIR=/games/VARNHOLT
ZQR_LANGUAGE=0
' >game/Corvanthile.cfg
cd game && ./Corvanthile
)";
    ASSERT_TRUE(file_write(root + "/build.sh", script));
    int st = 0;
    std::string out = test_sh("bash " + sh_quote(root + "/build.sh") + " " + sh_quote(root) + " 2>&1", &st);
    ASSERT_EQ(st, 0) << out;
    const char* want[] = {"frame_limit 60\n",
                          "tools on\n",
                          "experimental off\n",
                          "gpu vulkan\n",
                          "media 1111\n",
                          "override video\n",
                          "pages 3 steps, page of 0x00402010 is 1",
                          "cfg ZQR_GAME_DIR=/games/VARNHOLT\ncfg ZQR_LANGUAGE=0\nread Corvanthile.cfg: 2 lines\n"};
    for (const char* w : want) EXPECT_NE(out.find(w), std::string::npos) << w << " in\n" << out;
    EXPECT_EQ(slurp(root + "/game/fixture-port.out"), out);

    // Without its configuration file it says so and fails.
    unlink((root + "/game/Corvanthile.cfg").c_str());
    out = test_sh("cd " + sh_quote(root + "/game") + " && ./Corvanthile", &st);
    EXPECT_EQ(st, 1);
    EXPECT_NE(out.find("no Corvanthile.cfg\n"), std::string::npos) << out;
}

TEST(bundle, damaged_bundle_ends_start_up_before_any_option) {
    // Each launcher below embeds a damaged copy of the fixture bundle. Even
    // --clear-cache must end at start-up, touching nothing in the data folder.
    const char* variants[] = {"block_index", "past_block", "cut", "packed_outside", "wrap"};
    auto plant = [](const Test_Home& h) {
        test_put(h.data + "/settings.txt", "planted settings\n");
        test_put(h.data + "/src/gen/planted.c", "int planted;\n");
        const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        utimensat(AT_FDCWD, (h.data + "/settings.txt").c_str(), old, 0);
    };
    for (const char* v : variants) {
        Test_Home h;
        plant(h);
        h.program = test_binary_dir() + "/damaged/vrnt-launcher-damaged-" + v;
        Test_Home::Result r = h.launch("--clear-cache", "", "", Test_Home::Err::apart);
        EXPECT_EQ(r.status, 1) << v;
        EXPECT_EQ(r.err, "Corvanthile: its bundled sources are missing or damaged\n") << v;
        EXPECT_EQ(r.out, "") << v;
        EXPECT_EQ(slurp(h.data + "/settings.txt"), "planted settings\n") << v;
        EXPECT_EQ(mtime_of(h.data + "/settings.txt"), 1000000000) << v;
        EXPECT_EQ(slurp(h.data + "/src/gen/planted.c"), "int planted;\n") << v;
    }
    // Started for the window (no option), from a desktop where nobody reads
    // standard error: an alert says it too, in the user's language (a
    // stand-in zenity records it).
    for (const char* lang : {"", "de"}) {
        Test_Home h;
        h.program = test_binary_dir() + "/damaged/vrnt-launcher-damaged-cut";
        h.path = h.home + "/bin:/usr/bin:/bin";
        test_put(h.home + "/bin/zenity",
                 "#!/bin/sh\nfor a; do printf '%s\\n' \"$a\"; done > " + sh_quote(h.home + "/alert.txt") + "\n");
        ASSERT_EQ(chmod((h.home + "/bin/zenity").c_str(), 0755), 0);
        if (*lang) test_put(h.data + "/language.txt", lang);
        Test_Home::Result r = h.launch("", "", "DISPLAY=:77", Test_Home::Err::apart);
        EXPECT_EQ(r.status, 1) << lang;
        EXPECT_EQ(r.err, "Corvanthile: its bundled sources are missing or damaged\n") << lang;
        EXPECT_EQ(slurp(h.home + "/alert.txt"),
                  std::string("--error\n--no-markup\n--title=Corvanthile\n--text=") +
                      (*lang ? "Corvanthile: seine mitgelieferten Quellen fehlen oder sind beschädigt\n"
                             : "Corvanthile: its bundled sources are missing or damaged\n"))
            << lang;
    }
    // The same start-up with the intact fixture bundle goes on to the job.
    Test_Home h;
    plant(h);
    Test_Home::Result r = h.launch("--check", "", "", Test_Home::Err::apart);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("damaged"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace launcher
