// The ZIP writer is judged by Python's zipfile (names, data, CRC-32s, the
// 1980 date) and unzip, and the alignment field by reading each local header.
#include "launcher/build/apk_zip.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/le.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

using namespace launcher;

namespace {

// Prints, for every member: name, data offset, alignment field id, field
// size, alignment, padding bytes all zero, date_time; then "ok" when every
// CRC and size checks out.
const char* ZIP_CHECK = R"PY(
import struct, sys, zipfile
path = sys.argv[1]
raw = open(path, 'rb').read()
z = zipfile.ZipFile(path)
for i in z.infolist():
    h = raw[i.header_offset:i.header_offset + 30]
    sig, ver, flags, meth, t, d, crc, cs, us, nl, xl = struct.unpack('<IHHHHHIIIHH', h)
    x = raw[i.header_offset + 30 + nl:i.header_offset + 30 + nl + xl]
    xid, xsize, align = struct.unpack('<HHH', x[:6])
    start = i.header_offset + 30 + nl + xl
    print(i.filename, start, hex(xid), xsize, align, x[6:] == bytes(len(x) - 6), t, d,
          meth, len(i.extra), i.date_time == (1980, 1, 1, 0, 0, 0), z.read(i.filename) == raw[start:start + us])
print('ok' if z.testzip() is None else 'bad')
)PY";

std::string python() {
    std::string p = test_find_tool("python3");
    return p;
}

// An entry of the ZIP at path as Python's zipfile reads it (checking its
// CRC-32 and size).
std::string zip_read(const std::string& path, const std::string& name) {
    return test_sh(python() +
                   " -c \"import sys, zipfile; sys.stdout.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2])"
                   ".decode())\" '" +
                   path + "' '" + name + "'");
}

}  // namespace

TEST(apk_zip, python_reads_every_entry_aligned) {
    if (python().empty()) GTEST_SKIP() << "python3 is not installed";
    std::vector<Apk_Entry> entries = {
        {"AndroidManifest.xml", std::string(100, 'm'), 4},  // 19 bytes at 0: P = 1
        {"lib/arm64-v8a/libmain.so", std::string(70000, 's'), 16384},
        {"empty", "", 4},
        {"assets/Corvanthile.cfg", "ZQR_X=1\n", 4},
        {"abcdefgh", "already aligned", 4},  // lands aligned: the field stays, with no padding
        {"res/raw/one", std::string(1, '\xff'), 1},
    };
    Zip_Stored z = zip_stored(entries);
    ASSERT_TRUE(z.ok) << z.why.en;
    for (const Apk_Entry& e : entries) {
        EXPECT_EQ(std::string_view(z.bytes).substr(size_t(e.offset), 4), std::string_view("PK\3\4", 4)) << e.name;
    }
    EXPECT_EQ(entries[0].offset, 0);

    std::string dir = test_temp_dir();
    ASSERT_TRUE(file_write(dir + "/a.zip", z.bytes));
    ASSERT_TRUE(file_write(dir + "/check.py", ZIP_CHECK));
    int rc = -1;
    std::string out = test_sh(python() + " '" + dir + "/check.py' '" + dir + "/a.zip' 2>&1", &rc);
    ASSERT_EQ(rc, 0) << out;
    std::vector<std::string> lines;
    for (size_t at = 0; at < out.size();) {
        size_t nl = out.find('\n', at);
        lines.push_back(out.substr(at, nl - at));
        at = nl + 1;
    }
    ASSERT_EQ(lines.size(), entries.size() + 1) << out;
    EXPECT_EQ(lines.back(), "ok");
    for (size_t i = 0; i < entries.size(); i++) {
        const Apk_Entry& e = entries[i];
        char name[256];
        long start = 0, size = 0, align = 0;
        char id[16], zero[8], t[8], d[8], meth[8], cx[8], date[8], same[8];
        ASSERT_EQ(sscanf(lines[i].c_str(), "%255s %ld %15s %ld %ld %7s %7s %7s %7s %7s %7s %7s", name, &start, id,
                         &size, &align, zero, t, d, meth, cx, date, same),
                  12)
            << lines[i];
        EXPECT_EQ(name, e.name);
        EXPECT_EQ(start % e.align, 0) << e.name;
        EXPECT_EQ(std::string(id), "0xd935") << e.name;
        EXPECT_EQ(align, e.align) << e.name;
        EXPECT_EQ(std::string(zero), "True") << e.name;
        EXPECT_EQ(std::string(t) + " " + d + " " + meth + " " + cx, "0 33 0 0") << e.name;
        EXPECT_EQ(std::string(date), "True") << e.name;
        EXPECT_EQ(std::string(same), "True") << e.name;
        long padding = size - 2;
        EXPECT_GE(padding, 0);
        EXPECT_LT(padding, e.align) << e.name;
    }
    // A 19-byte name at offset 0, aligned to 4: one byte of padding.
    EXPECT_NE(lines[0].find(" 0xd935 3 4 "), std::string::npos) << lines[0];
    EXPECT_NE(lines[4].find(" 0xd935 2 4 "), std::string::npos) << lines[4];

    if (test_find_tool("unzip").empty()) return;
    std::string t = test_sh("unzip -tq '" + dir + "/a.zip' 2>&1", &rc);
    EXPECT_EQ(rc, 0) << t;
}

TEST(apk_zip, empty_list_is_the_end_record) {
    std::vector<Apk_Entry> none;
    Zip_Stored z = zip_stored(none);
    ASSERT_TRUE(z.ok);
    EXPECT_EQ(z.bytes, std::string("PK\5\6", 4) + std::string(18, '\0'));
    EXPECT_EQ(z.cd_offset, 0);
}

TEST(apk_zip, entry_count_limit) {
    std::vector<Apk_Entry> entries(65535);
    for (size_t i = 0; i < entries.size(); i++) entries[i].name = std::to_string(i);
    Zip_Stored z = zip_stored(entries);
    ASSERT_TRUE(z.ok) << z.why.en;
    EXPECT_EQ(uint8_t(z.bytes[z.bytes.size() - 12]), 0xFF);  // 65,535 in the end record
    entries.push_back({"one more", "", 4});
    z = zip_stored(entries);
    EXPECT_FALSE(z.ok);
    EXPECT_TRUE(z.bytes.empty());
    EXPECT_NE(z.why.en.find("65,535"), std::string::npos) << z.why.en;
}

TEST(apk_zip, add_dir_walks_in_listing_order) {
    if (python().empty()) GTEST_SKIP() << "python3 is not installed";
    std::string dir = test_temp_dir();
    test_sh("mkdir -p '" + dir + "/res/values' '" + dir + "/res/drawable/deeper' '" + dir + "/res/empty'");
    ASSERT_TRUE(file_write(dir + "/res/values/strings.xml", "<resources/>"));
    ASSERT_TRUE(file_write(dir + "/res/drawable/icon.png", "png"));
    ASSERT_TRUE(file_write(dir + "/res/drawable/deeper/x", ""));
    ASSERT_TRUE(file_write(dir + "/res/top.txt", "top"));
    // A link that leads to nothing cannot be read and is left out; a link to
    // a folder is not walked; a pipe is no file (and opening it to read
    // would wait for a writer).
    ASSERT_EQ(symlink("nowhere", (dir + "/res/dangling").c_str()), 0);
    ASSERT_EQ(symlink("values", (dir + "/res/loop").c_str()), 0);
    ASSERT_EQ(mkfifo((dir + "/res/pipe").c_str(), 0600), 0);

    std::vector<Apk_Entry> entries = {{"AndroidManifest.xml", "m", 4}};
    apk_add_dir(entries, dir + "/res", "res");
    std::string got;
    for (size_t i = 1; i < entries.size(); i++) {
        got += entries[i].name + "\n";
        EXPECT_EQ(entries[i].align, 4);
    }
    // The same walk in Python: os.listdir keeps the file system's order.
    ASSERT_TRUE(file_write(dir + "/walk.py", R"PY(
import os, sys
def walk(d, prefix):
    for n in os.listdir(d):
        p = os.path.join(d, n)
        if os.path.isdir(p) and not os.path.islink(p): walk(p, prefix + '/' + n)
        elif os.path.isfile(p): print(prefix + '/' + n)
walk(sys.argv[1], 'res')
)PY"));
    std::string want = test_sh(python() + " '" + dir + "/walk.py' '" + dir + "/res'");
    EXPECT_EQ(got, want);
    EXPECT_NE(got.find("res/values/strings.xml\n"), std::string::npos);
    EXPECT_NE(got.find("res/drawable/deeper/x\n"), std::string::npos);
    // Each entry names its file; the contents come into the archive only
    // as it is written.
    for (const Apk_Entry& e : entries)
        if (e.name == "res/values/strings.xml") {
            EXPECT_TRUE(e.data.empty());
            EXPECT_EQ(e.path, dir + "/res/values/strings.xml");
        }
    Zip_Stored z = zip_stored(entries);
    ASSERT_TRUE(z.ok) << z.why.en;
    ASSERT_TRUE(file_write(dir + "/a.zip", z.bytes));
    EXPECT_EQ(zip_read(dir + "/a.zip", "res/values/strings.xml"), "<resources/>");

    size_t before = entries.size();
    apk_add_dir(entries, dir + "/missing", "res");
    EXPECT_EQ(entries.size(), before);

    // A file that changed after the walk (which keeps each file's size)
    // never gives an archive whose sizes or CRC-32s do not match its data:
    // the writing stops with the file named, or the archive holds it as it
    // is now.
    ASSERT_TRUE(file_write(dir + "/res/top.txt", "top, and more"));
    z = zip_stored(entries);
    if (!z.ok) {
        EXPECT_EQ(z.why.en, dir + "/res/top.txt changed while the archive was written");
    } else {
        ASSERT_TRUE(file_write(dir + "/b.zip", z.bytes));
        EXPECT_EQ(zip_read(dir + "/b.zip", "res/top.txt"), "top, and more");
    }
}

// Entries that name files give the archive that the same contents held in
// memory give, byte for byte; a file that is gone, or that changes between
// the measuring and the writing or while it is read, stops the writing with the file named rather than giving an
// archive whose sizes or CRC-32s do not match its data.
TEST(apk_zip, file_entries_stream_and_must_not_change) {
    std::string dir = test_temp_dir();
    const std::string big = test_pattern(3 * 1048576 + 12345, 9);  // several pieces of 1 MiB
    ASSERT_TRUE(file_write(dir + "/lib.so", big));
    ASSERT_TRUE(file_write(dir + "/empty", ""));
    auto in_memory = [&] {
        return std::vector<Apk_Entry>{{"AndroidManifest.xml", "m", 4},
                                      {"empty", "", 4},
                                      {"lib/arm64-v8a/libmain.so", big, 16384},
                                      {"assets/Corvanthile.cfg", "ZQR_X=1\n", 4}};
    };
    std::vector<Apk_Entry> mem = in_memory(), files = in_memory();
    files[1].data.clear();
    files[1].path = dir + "/empty";
    files[2].data.clear();
    files[2].path = dir + "/lib.so";
    Zip_Stored a = zip_stored(mem), b = zip_stored(files);
    ASSERT_TRUE(a.ok) << a.why.en;
    ASSERT_TRUE(b.ok) << b.why.en;
    EXPECT_EQ(a.bytes, b.bytes);
    EXPECT_EQ(a.cd_offset, b.cd_offset);
    for (size_t i = 0; i < mem.size(); i++) {
        EXPECT_EQ(mem[i].crc, files[i].crc) << mem[i].name;
        EXPECT_EQ(mem[i].offset, files[i].offset) << mem[i].name;
    }

    struct Case {
        const char* why;
        std::function<void()> before_plan, on_first_piece;
        const char* want;  // in the reason
    };
    const std::string lib = dir + "/lib.so";
    const Case cases[] = {
        {"missing", [&] { unlink(lib.c_str()); }, {}, "cannot read"},
        {"a pipe in its place (no writer)",
         [&] {
             unlink(lib.c_str());
             mkfifo(lib.c_str(), 0600);
         },
         {},
         "cannot read"},
        {"grown after the plan", {}, {}, "changed while the archive was written"},
        {"shrunk after the plan", {}, {}, "changed while the archive was written"},
        {"grown as its header goes out", {}, [&] { (void)!file_write(lib, big + "x"); }, "changed while"},
        {"shrunk as its header goes out", {}, [&] { (void)!file_write(lib, big.substr(2)); }, "changed while"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        unlink(lib.c_str());
        ASSERT_TRUE(file_write(lib, big));
        if (c.before_plan) c.before_plan();
        std::vector<Apk_Entry> e = files;
        Zip_Plan plan = zip_plan(e);
        if (c.before_plan) {
            EXPECT_FALSE(plan.ok);
            EXPECT_EQ(plan.why.en, "cannot read " + lib);
            continue;
        }
        ASSERT_TRUE(plan.ok) << plan.why.en;
        if (std::string_view(c.why) == "grown after the plan") { ASSERT_TRUE(file_write(lib, big + "more")); }
        if (std::string_view(c.why) == "shrunk after the plan") { ASSERT_TRUE(file_write(lib, big.substr(1))); }
        zo_i18n::Text why;
        bool first = true;
        // One thread, in pieces of 64 KiB: the piece that holds the
        // library's header comes before the rest of its data is read.
        bool ok = zip_write_entries(
            e, plan, 65536, 1,
            [&](std::span<const Zip_Out> pieces) {
                for (const Zip_Out& p : pieces)
                    if (first && c.on_first_piece &&
                        p.bytes.find("lib/arm64-v8a/libmain.so") != std::string_view::npos) {
                        first = false;
                        c.on_first_piece();
                    }
                return true;
            },
            [](int64_t, uint32_t) { return true; }, &why);
        EXPECT_FALSE(ok);
        EXPECT_NE(why.en.find(c.want), std::string::npos) << why.en;
        EXPECT_NE(why.en.find(lib), std::string::npos) << why.en;
    }
}

// Files read in pieces on several threads, with their CRC-32s joined from
// the pieces', give the bytes of the same contents held in memory (whose
// CRC-32 is zlib's over the whole), with each file's header placed at a
// chosen distance from the edge of a small piece.
TEST(apk_zip, pieces_on_threads_give_the_whole_archive) {
    std::string dir = test_temp_dir();
    constexpr uint64_t P = 4096;
    constexpr uint64_t HEAD = 38;  // a local header with a 2-byte name and no padding
    struct Case {
        const char* why;
        uint64_t at;  // where its header starts in a piece
        size_t size;
        int64_t align;
    };
    const Case cases[] = {
        {"one byte", 100, 1, 1},
        {"empty, after a file", 100, 0, 1},
        {"CRC-32 field across an edge", P - 16, 300, 1},
        {"header ends on an edge", P - HEAD, 300, 1},
        {"data ends on an edge", P - HEAD - 500, 500, 1},
        {"data ends one byte past an edge", P - HEAD - 500, 501, 1},
        {"a piece less one from an edge", 8, P - 1, 4096},
        {"a piece from an edge", 8, P, 4096},
        {"a piece and one from an edge", 8, P + 1, 4096},
        {"many pieces from mid-piece", 1000, 9 * P + 123, 1},
    };
    for (int threads : {1, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        std::vector<Apk_Entry> mem, files;
        for (size_t i = 0; i < std::size(cases); i++) {
            const Case& c = cases[i];
            // A filler in memory puts the next header where the case wants it.
            uint64_t at = uint64_t(zip_plan(mem).cd_offset);
            std::string name = "f" + std::to_string(i);
            mem.push_back({"m" + std::to_string(i), std::string((c.at + 2 * P - at - HEAD) % P, 'x'), 1});
            files.push_back(mem.back());
            std::string data = test_pattern(c.size, uint32_t(i + 1));
            ASSERT_TRUE(file_write(dir + "/" + name, data));
            mem.push_back({name, data, c.align});
            files.push_back({name, "", c.align, dir + "/" + name});
        }
        Zip_Stored want = zip_stored(mem);
        ASSERT_TRUE(want.ok) << want.why.en;
        Zip_Plan plan = zip_plan(files);
        ASSERT_TRUE(plan.ok) << plan.why.en;
        ASSERT_EQ(plan.cd_offset, want.cd_offset);
        std::string got(size_t(plan.cd_offset), '?');
        std::vector<int> seen((got.size() + P - 1) / P, 0);
        std::vector<uint8_t> final(seen.size(), 0);
        std::map<int64_t, int> patched;
        zo_i18n::Text why;
        bool ok = zip_write_entries(
            files, plan, P, threads,
            [&](std::span<const Zip_Out> pieces) {
                for (const Zip_Out& p : pieces) {
                    const uint64_t i = p.index;
                    if (i >= seen.size() || p.bytes.size() != std::min<size_t>(P, got.size() - i * P)) return false;
                    seen[i]++;
                    final[i] = p.final;
                    std::copy(p.bytes.begin(), p.bytes.end(), got.begin() + ptrdiff_t(i * P));
                }
                return true;
            },
            [&](int64_t at, uint32_t crc) {
                le_store(&got[size_t(at)], crc, 4);
                patched[at]++;
                return true;
            },
            &why);
        ASSERT_TRUE(ok) << why.en;
        EXPECT_EQ(seen, std::vector<int>(seen.size(), 1)) << "each piece once";
        std::string whole = got + zip_central(files, plan);
        auto diff = std::mismatch(whole.begin(), whole.end(), want.bytes.begin(), want.bytes.end());
        EXPECT_TRUE(whole == want.bytes) << "first difference at byte " << (diff.first - whole.begin());
        for (size_t i = 0; i < std::size(cases); i++) {
            SCOPED_TRACE(cases[i].why);
            const Apk_Entry& f = files[2 * i + 1];
            EXPECT_EQ(uint64_t(f.offset) % P, cases[i].at);
            EXPECT_EQ(f.crc, mem[2 * i + 1].crc);
        }
        // With one thread nothing is held back: a piece that holds some of
        // a file's CRC-32 field is final when the data of every such file
        // in it ends in it or before; else their CRC-32s are patched in,
        // each once.
        if (threads > 1) continue;
        std::map<uint64_t, bool> want_final;  // by piece
        auto each_field = [&](auto f) {
            for (size_t i = 0; i < std::size(cases); i++) {
                const Apk_Entry& e = files[2 * i + 1];
                const char* h = want.bytes.data() + e.offset;
                uint64_t end = uint64_t(e.offset) + 30 + le_load(h + 26, 2) + le_load(h + 28, 2) + cases[i].size;
                if (cases[i].size > 0) f(e, uint64_t(e.offset + 14) / P, uint64_t(e.offset + 17) / P, end);
            }
        };
        each_field([&](const Apk_Entry&, uint64_t c0, uint64_t c1, uint64_t end) {
            for (uint64_t c : {c0, c1}) want_final[c] = (!want_final.count(c) || want_final[c]) && end <= (c + 1) * P;
        });
        for (auto [c, f] : want_final) EXPECT_EQ(bool(final[c]), f) << "piece " << c;
        each_field([&](const Apk_Entry& e, uint64_t c0, uint64_t c1, uint64_t) {
            EXPECT_EQ(patched[e.offset + 14], want_final[c0] && want_final[c1] ? 0 : 1) << e.name;
        });
    }
}
