// The bundle index, reading, unpacking and pruning, on bundles written by the
// project's packer (tools/bundle-pack, liblzma) and on the fixture port's
// bundle; Python's lzma module reads the same bundles as an outside check.
#include "launcher/core/bundle.h"

#include "launcher/core/paths.h"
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
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace launcher {
namespace {

std::string slurp(const std::string& path) { return test_read(path); }

void put(const std::string& path, std::string_view data) {
    test_sh("mkdir -p " + sh_quote(path.substr(0, path.rfind('/'))));
    ASSERT_TRUE(file_write(path, data)) << path;
}

// Bundles outlive the tests that load them: bundle_entries views their bytes.
std::deque<std::string> kept_bundles;

std::span<const uint8_t> keep(std::string bytes) {
    kept_bundles.push_back(std::move(bytes));
    const std::string& b = kept_bundles.back();
    return {reinterpret_cast<const uint8_t*>(b.data()), b.size()};
}

// Packs `dir` with the project's packer.
std::string pack(const std::string& dir, int block_size) {
    std::string out = test_temp_dir() + "/b.bundle";
    int st = 0;
    std::string log = test_sh(sh_quote(test_binary_dir() + "/tools/bundle-pack") + " --block-size " +
                                  std::to_string(block_size) + " " + sh_quote(out) + " " + sh_quote(dir) + " 2>&1",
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
    put(dir + "/gen/a.c", std::string(3000, 'a'));
    put(dir + "/gen/b.c", std::string(3000, 'b'));
    put(dir + "/runtime/c.c", std::string(3000, 'c'));
    put(dir + "/tools/run.exe", "MZ run");
    chmod((dir + "/tools/run.exe").c_str(), 0755);
    put(dir + "/runtime/empty.h", "");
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
    std::string listing = test_sh("python3 " + sh_quote(out + "/unpack.py") + " " + sh_quote(path) + " " +
                                      sh_quote(out + "/py") + " 2>&1",
                                  &st);
    ASSERT_EQ(st, 0) << listing;
    EXPECT_EQ(listing,
              "gen/a.c 0 0\ngen/b.c 0 1\nruntime/c.c 0 2\nruntime/empty.h 0 2\ntools/run.exe 1 2\n");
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
    const size_t e0_fields = e0 + 2 + 7;   // flags, block, offset, size
    const uint64_t raw0 = le_load(&good[16], 8), off0 = le_load(&good[32], 8);
    struct Case {
        const char* why;
        void (*edit)(std::string& b, uint64_t blocks, size_t e0f, uint64_t raw0, uint64_t off0);
        bool ok;
    };
    const Case cases[] = {
        {"unchanged", [](std::string&, uint64_t, size_t, uint64_t, uint64_t) {}, true},
        {"another magic", [](std::string& b, uint64_t, size_t, uint64_t, uint64_t) { b[7] = '3'; }, false},
        {"block index B", [](std::string& b, uint64_t B, size_t f, uint64_t, uint64_t) { le_store(&b[f + 4], B, 4); }, false},
        {"block index B - 1", [](std::string& b, uint64_t B, size_t f, uint64_t, uint64_t) { le_store(&b[f + 4], B - 1, 4); }, true},
        {"offset + size one past the block",
         [](std::string& b, uint64_t, size_t f, uint64_t raw, uint64_t) { le_store(&b[f + 8], 1, 8); le_store(&b[f + 16], raw, 8); }, false},
        {"offset + size exactly the block",
         [](std::string& b, uint64_t, size_t f, uint64_t raw, uint64_t) { le_store(&b[f + 8], 1, 8); le_store(&b[f + 16], raw - 1, 8); }, true},
        {"entry offset wraps around 2^64",
         [](std::string& b, uint64_t, size_t f, uint64_t, uint64_t) { le_store(&b[f + 8], ~0ull, 8); le_store(&b[f + 16], 2, 8); }, false},
        {"entry size 2^63",
         [](std::string& b, uint64_t, size_t f, uint64_t, uint64_t) { le_store(&b[f + 8], 0, 8); le_store(&b[f + 16], 1ull << 63, 8); }, false},
        {"packed range one past the bundle",
         [](std::string& b, uint64_t, size_t, uint64_t, uint64_t off) { le_store(&b[24], b.size() - off + 1, 8); }, false},
        {"packed range ends at the bundle's end",
         [](std::string& b, uint64_t, size_t, uint64_t, uint64_t off) { le_store(&b[24], b.size() - off, 8); }, true},
        {"packed range wraps around 2^64",
         [](std::string& b, uint64_t, size_t, uint64_t, uint64_t) { le_store(&b[24], 32, 8); le_store(&b[32], ~0ull - 15, 8); }, false},
        {"block count past the end", [](std::string& b, uint64_t, size_t, uint64_t, uint64_t) { le_store(&b[8], 0xFFFFFFFF, 4); }, false},
        {"entry count past the end", [](std::string& b, uint64_t, size_t, uint64_t, uint64_t) { le_store(&b[12], 0xFFFFFFFF, 4); }, false},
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
        if (under_build_prefixes(e.name)) { EXPECT_EQ(mtime_of(dest + "/" + std::string(e.name)), 1000000000) << e.name; }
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
    Task t;
    ASSERT_GT(bundle_extract(t, src, BUILD_PREFIXES), 10);
    std::string want = bundle_read("gen/zqr_table.c").bytes;
    ASSERT_FALSE(want.empty());

    // The same index over blocks that no longer decode.
    std::string damaged = good;
    for (const Bundle_Block& b : bundle_blocks)
        for (uint64_t i = b.offset + 5; i < b.offset + b.packed; i++) damaged[i] = char(0xA5);
    ASSERT_TRUE(bundle_load(keep(damaged)));
    ASSERT_FALSE(bundle_read("gen/zqr_table.c").ok);
    std::string state = bundle_unpacked_state(src, BUILD_PREFIXES);
    ASSERT_FALSE(state.empty());
    ASSERT_TRUE(file_write(data_dir + "/" + std::string(SOURCES_RECORD), state));

    Bundle_File f = bundle_read_unpacked("gen/zqr_table.c");
    EXPECT_TRUE(f.ok);
    EXPECT_EQ(f.bytes, want);

    struct Case {
        const char* why;
        std::function<void()> change;
    };
    const Case cases[] = {
        // Same size, its time given back: only the change time tells.
        {"edited", [&] {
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
        ASSERT_TRUE(file_write(data_dir + "/" + std::string(SOURCES_RECORD), bundle_unpacked_state(src, BUILD_PREFIXES)));
        ASSERT_TRUE(bundle_read_unpacked("gen/zqr_table.c").ok) << c.why;
        c.change();
        // The block is decoded: the damaged one fails, the good one reads.
        Bundle_File r = bundle_read_unpacked("gen/zqr_table.c");
        EXPECT_EQ(r.ok, bundle_read("gen/zqr_table.c").ok) << c.why;
        if (r.ok) EXPECT_EQ(r.bytes, want) << c.why;
    }
    // A missing file leaves no record to make.
    ASSERT_EQ(unlink(table.c_str()), 0);
    EXPECT_EQ(bundle_unpacked_state(src, BUILD_PREFIXES), "");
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
    put(dest + "/gen/b.c", std::string(3001, 'b'));
    put(dest + "/runtime/c.c", std::string(2999, 'c') + "x");
    chmod((dest + "/tools/run.exe").c_str(), 0600);
    Task t2;
    EXPECT_EQ(bundle_extract(t2, dest, all), 3);
    EXPECT_EQ(slurp(dest + "/gen/a.c"), std::string(3000, 'a'));
    EXPECT_EQ(slurp(dest + "/gen/b.c"), std::string(3000, 'b'));
    EXPECT_EQ(slurp(dest + "/runtime/c.c"), std::string(3000, 'c'));
    EXPECT_EQ(mode_of(dest + "/tools/run.exe"), 0600u) << "an unchanged file keeps its mode";

    // A changed executable is rewritten and made executable again.
    put(dest + "/tools/run.exe", "MZ old");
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
    put(dest + "/gen", "not a folder");
    Task t;
    EXPECT_EQ(bundle_extract(t, dest, all), -1);
    ASSERT_EQ(t.lines.size(), 1u);
    EXPECT_TRUE(t.lines[0] == "Could not unpack gen/a.c into " + dest ||
                t.lines[0] == "Could not unpack gen/b.c into " + dest)
        << t.lines[0];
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
    EXPECT_EQ(t2.lines[0], "Could not unpack gen/b.c into " + dest2);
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
    EXPECT_EQ(t3.lines.size(), 1u);
    EXPECT_FALSE(file_exists_for_test(base + "/run.exe"));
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

TEST(bundle, prune_deletes_what_the_bundle_no_longer_lists) {
    ASSERT_TRUE(bundle_load(keep(fixture_bundle())));
    std::string src = test_temp_dir() + "/src";
    Task t;
    ASSERT_GT(bundle_extract(t, src, BUILD_PREFIXES), 0);
    std::string outside = test_temp_dir();
    put(outside + "/precious.c", "keep me");
    put(src + "/gen/old.c", "old");
    put(src + "/gen/src/gone/older.c", "older");
    put(src + "/sdl2/SDL.h", "no sdl2 in this bundle");
    put(src + "/other/keep.txt", "outside the prefixes");
    put(src + "/README", "outside the prefixes");
    ASSERT_EQ(symlink(outside.c_str(), (src + "/gen/link").c_str()), 0);
    put(src + "/runtime/stuck.c", "cannot go");
    int st = 0;
    test_sh("chattr +i " + sh_quote(src + "/runtime/stuck.c") + " 2>/dev/null", &st);
    bool immutable = st == 0;

    Task p;
    int64_t deleted = bundle_prune(p, src, BUILD_PREFIXES);
    EXPECT_EQ(deleted, immutable ? 4 : 5);  // old.c, older.c, SDL.h, the link (and stuck.c)
    EXPECT_FALSE(file_exists_for_test(src + "/gen/old.c"));
    EXPECT_FALSE(file_exists_for_test(src + "/gen/src/gone/older.c"));
    EXPECT_TRUE(file_exists_for_test(src + "/gen/src/gone")) << "folders stay";
    EXPECT_FALSE(file_exists_for_test(src + "/sdl2/SDL.h"));
    EXPECT_FALSE(file_exists_for_test(src + "/gen/link"));
    EXPECT_EQ(slurp(outside + "/precious.c"), "keep me") << "a link is never followed";
    EXPECT_TRUE(file_exists_for_test(src + "/other/keep.txt"));
    EXPECT_TRUE(file_exists_for_test(src + "/README"));
    EXPECT_TRUE(file_exists_for_test(src + "/gen/zqr_table.c"));
    if (immutable) {
        ASSERT_EQ(p.lines.size(), 1u);
        EXPECT_EQ(p.lines[0], "Could not delete the old source " + src + "/runtime/stuck.c");
        test_sh("chattr -i " + sh_quote(src + "/runtime/stuck.c"));
        unlink((src + "/runtime/stuck.c").c_str());
    }
    // Afterwards every file under the prefixes is a bundle entry.
    std::string left = test_sh("cd " + sh_quote(src) + " && find gen runtime include ffmpeg vulkan pgo sdl2 -type f | sort");
    std::string want;
    std::vector<std::string> names;
    for (const Bundle_Entry& e : bundle_entries) {
        if (under_build_prefixes(e.name)) names.emplace_back(e.name);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) want += n + "\n";
    EXPECT_EQ(left, want);
}

TEST(bundle, many_blocks_on_many_workers) {
    // Blocks of different sizes, so the largest-first order differs from the
    // bundle's; every file must still land whole.
    std::string dir = test_temp_dir() + "/many";
    for (int i = 0; i < 60; i++) {
        std::string body;
        for (int k = 0; k < 200 + 97 * (i % 13); k++) body += char('a' + (i * 7 + k * k) % 26);
        put(dir + "/gen/f" + std::to_string(1000 + i) + ".c", body);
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
    if (test_find_tool("clang").empty()) GTEST_SKIP() << "clang is not installed";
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
    const char* want[] = {"frame_limit 60\n", "tools on\n", "experimental off\n", "gpu vulkan\n", "media 1111\n",
                          "override video\n", "pages 3 steps, page of 0x00402010 is 1",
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
    auto run = [](const std::string& program, const std::string& home, const std::string& option, std::string* err) {
        std::string dir = test_temp_dir();
        int st = 0;
        std::string out = test_sh("env -u XDG_DATA_HOME HOME=" + sh_quote(home) + " " + sh_quote(program) + " " +
                                      option + " 2>" + sh_quote(dir + "/err") + " </dev/null",
                                  &st);
        *err = slurp(dir + "/err");
        return std::make_pair(st, out);
    };
    auto plant = [](const std::string& home) {
        std::string data = home + "/.local/share/vrnt-launcher";
        put(data + "/settings.txt", "planted settings\n");
        put(data + "/src/gen/planted.c", "int planted;\n");
        const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        utimensat(AT_FDCWD, (data + "/settings.txt").c_str(), old, 0);
        return data;
    };
    for (const char* v : variants) {
        std::string home = test_temp_dir();
        std::string data = plant(home);
        std::string err;
        auto [status, out] = run(test_binary_dir() + "/damaged/vrnt-launcher-damaged-" + v, home, "--clear-cache", &err);
        EXPECT_EQ(status, 1) << v;
        EXPECT_EQ(err, "Corvanthile: its bundled sources are missing or damaged\n") << v;
        EXPECT_EQ(out, "") << v;
        EXPECT_EQ(slurp(data + "/settings.txt"), "planted settings\n") << v;
        EXPECT_EQ(mtime_of(data + "/settings.txt"), 1000000000) << v;
        EXPECT_EQ(slurp(data + "/src/gen/planted.c"), "int planted;\n") << v;
    }
    // The same start-up with the intact fixture bundle goes on to the job.
    std::string home = test_temp_dir();
    plant(home);
    std::string err;
    auto [status, out] = run(test_binary_dir() + "/vrnt-launcher", home, "--check", &err);
    EXPECT_EQ(status, 0) << err;
    EXPECT_EQ(err.find("damaged"), std::string::npos) << err;
}

} // namespace
} // namespace launcher
