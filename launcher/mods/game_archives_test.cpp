// Game file lists: read what an independent Python writer made, written back
// and read again by an independent Python reader; refusals from small lists
// made here; archive entries read raw and inflated.
#include "launcher/mods/game_archives.h"

#include "launcher/mods/archive_test_util.h"
#include "shared/zo_system/base/le.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

using namespace launcher;

namespace {

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

std::string filelist_py(const std::string& args) {
    return test_sh(python() + " " + test_fixture("mods/filelist.py") + " " + args);
}

// A Python-made list and its archive in a fresh folder.
struct Sample {
    std::string dir;
    std::vector<uint8_t> data;
};
Sample sample() {
    Sample s{test_temp_dir(), {}};
    filelist_py("make " + s.dir);
    s.data = bytes_of(slurp(s.dir + "/filelist.bin"));
    return s;
}

std::string dump(const std::vector<uint8_t>& list) {
    std::string f = test_temp_dir() + "/list.bin";
    spit(f, list);
    return filelist_py("dump " + f);
}

// A list made here: chunks of texts (each compressed with zlib), entries
// naming (chunk, offset), then trailing bytes. Fields can be spoiled after.
struct Raw_List {
    std::vector<std::string> chunks;
    std::vector<std::pair<int, int>> entries;
    std::string trailing;
};
std::vector<uint8_t> build(const Raw_List& r) {
    auto u32 = [](std::vector<uint8_t>& o, uint32_t v) { le_append(o, v, 4); };
    std::vector<uint8_t> out, table, area;
    uint32_t t = uint32_t(12 + 8 * r.entries.size()), d = t + uint32_t(12 * r.chunks.size());
    u32(out, t);
    u32(out, d);
    u32(out, uint32_t(r.entries.size()));
    for (auto [c, off] : r.entries) {
        u32(out, 7);
        u32(out, uint32_t(c) | uint32_t(off) << 16);
    }
    for (const std::string& c : r.chunks) {
        std::vector<uint8_t> z(compressBound(c.size()));
        uLongf n = z.size();
        compress2(z.data(), &n, reinterpret_cast<const Bytef*>(c.data()), c.size(), 6);
        u32(table, uint32_t(c.size()));
        u32(table, uint32_t(n));
        u32(table, uint32_t(area.size()));
        area.insert(area.end(), z.begin(), z.begin() + long(n));
    }
    out.insert(out.end(), table.begin(), table.end());
    out.insert(out.end(), area.begin(), area.end());
    out.insert(out.end(), r.trailing.begin(), r.trailing.end());
    return out;
}

}  // namespace

TEST(game_archives, reads_what_python_wrote) {
    Sample s = sample();
    Filelist l;
    ASSERT_TRUE(filelist_read(s.data, &l));
    ASSERT_EQ(l.entries.size(), 6u);
    EXPECT_EQ(l.packed.size(), 3u);
    EXPECT_EQ(std::string(l.trailing.begin(), l.trailing.end()), std::string("TRAILING\0\1", 10));

    // Our view of the list, in the dump's words, matches Python's.
    std::string ours;
    for (size_t i = 0; i < l.entries.size(); i++) {
        const Filelist_Entry& e = l.entries[i];
        char code[16];
        snprintf(code, sizeof code, "%08x", e.code);
        ours += "entry " + std::to_string(i) + " " + code + " " + std::to_string(e.chunk) + " " +
                std::to_string(e.text_offset) + " " + std::string(e.text) + "\n";
    }
    std::string theirs = dump(s.data);
    EXPECT_NE(theirs.find(ours), std::string::npos) << theirs << "\n" << ours;

    // Every entry's bytes come out of the archive as Python put them in.
    int fd = open((s.dir + "/archive.bin").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    for (size_t i = 0; i < l.entries.size(); i++) {
        Filelist_Fields f = filelist_fields(l.entries[i].text);
        ASSERT_EQ(f.count, 4u);
        std::vector<uint8_t> got;
        ASSERT_TRUE(archive_entry(fd, f.span(), &got)) << l.entries[i].text;
        EXPECT_EQ(std::string(got.begin(), got.end()), slurp(s.dir + "/want/" + std::to_string(i))) << i;
    }
    close(fd);
    // The path keeps the colons after the third.
    EXPECT_EQ(filelist_fields(l.entries[2].text).parts[3], "data/odd:name.bin");
}

TEST(game_archives, written_back_unchanged) {
    Sample s = sample();
    Filelist l;
    ASSERT_TRUE(filelist_read(s.data, &l));
    std::vector<uint8_t> out;
    ASSERT_TRUE(filelist_write(l, &out));
    // Same entries, sizes, packed bytes and trailing bytes; only the chunk
    // data is laid out in chunk order now.
    EXPECT_EQ(dump(out), dump(s.data));
    EXPECT_NE(out, s.data);
    Filelist again;
    ASSERT_TRUE(filelist_read(out, &again));
    std::vector<uint8_t> out2;
    ASSERT_TRUE(filelist_write(again, &out2));
    EXPECT_EQ(out2, out);
}

TEST(game_archives, written_with_changes) {
    Sample s = sample();
    Filelist l;
    ASSERT_TRUE(filelist_read(s.data, &l));
    filelist_set_text(l, 3, "80:1a:1a:data/looks_packed.bin");
    std::vector<uint8_t> out;
    ASSERT_TRUE(filelist_write(l, &out));
    std::string before = dump(s.data), after = dump(out);
    // Chunk 2 is repacked with the new text; chunks 0 and 1 keep their bytes.
    auto line = [](const std::string& d, const std::string& start) {
        size_t p = d.find(start);
        return p == std::string::npos ? std::string() : d.substr(p, d.find('\n', p) - p);
    };
    EXPECT_EQ(line(after, "chunk 0 "), line(before, "chunk 0 "));
    EXPECT_EQ(line(after, "chunk 1 "), line(before, "chunk 1 "));
    EXPECT_NE(line(after, "chunk 2 "), line(before, "chunk 2 "));
    EXPECT_EQ(line(after, "entry 3 "), "entry 3 00001003 2 0 80:1a:1a:data/looks_packed.bin");
    EXPECT_EQ(line(after, "entry 0 "), line(before, "entry 0 "));
    EXPECT_EQ(line(after, "trailing"), line(before, "trailing"));

    // Changing an entry of chunk 1 drops the bytes nothing points at and
    // lays its texts out again in entry order.
    filelist_set_text(l, 5, "9:1388:1c:zone/z001/bg.bin");
    ASSERT_TRUE(filelist_write(l, &out));
    after = dump(out);
    EXPECT_EQ(line(after, "entry 0 "), "entry 0 00001000 1 0 1:280:280:sys/table.wdb");
    EXPECT_EQ(line(after, "entry 2 "), "entry 2 00001002 1 24 3:13:13:data/odd:name.bin");
    EXPECT_EQ(line(after, "entry 5 "), "entry 5 00001005 1 50 9:1388:1c:zone/z001/bg.bin");
}

TEST(game_archives, chunk_size_limit) {
    // One entry in one chunk: its text plus the NUL is the whole chunk.
    for (int64_t size : {FILELIST_CHUNK_MAX, FILELIST_CHUNK_MAX + 1}) {
        Filelist l;
        std::vector<uint8_t> data = build({{std::string("1:2:2:a") + '\0'}, {{0, 0}}, ""});
        ASSERT_TRUE(filelist_read(data, &l));
        filelist_set_text(l, 0, std::string(size_t(size - 1), 'x'));
        std::vector<uint8_t> out;
        EXPECT_EQ(filelist_write(l, &out), size == FILELIST_CHUNK_MAX) << size;
        if (size == FILELIST_CHUNK_MAX) { EXPECT_NE(dump(out).find("chunk 0 10368 "), std::string::npos); }
    }
}

TEST(game_archives, refused_lists) {
    const std::vector<uint8_t> good =
        build({{std::string("t0\0t1\0", 6), std::string("u\0", 2)}, {{0, 0}, {0, 3}, {1, 0}}, "tail"});
    Filelist l;
    ASSERT_TRUE(filelist_read(good, &l));
    ASSERT_EQ(l.entries[1].text, "t1");
    // good: T = 36, D = 60, chunk records at 36 and 48.
    struct Case {
        const char* why;
        std::vector<uint8_t> data;
    };
    std::vector<Case> cases;
    cases.push_back({"11 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 11)});
    auto spoil = [&](const char* why, size_t pos, uint32_t v) {
        std::vector<uint8_t> b = good;
        le_store(&b[pos], v, 4);
        cases.push_back({why, b});
    };
    spoil("entries overlap the chunk table", 8, 4);
    spoil("chunk table not a multiple of 12", 4, 59);
    spoil("data area past the end", 4, uint32_t(good.size() + 12));
    spoil("table after the data area", 0, 72);
    spoil("chunk unpacks to another size", 36, 7);
    spoil("chunk packed past the end", 40, 4000);
    spoil("chunk offset past the end", 44, 0xFFFFFFF0);
    spoil("chunk claims more than zlib can hold", 48, 0x7FFFFFFF);
    spoil("text offset at the chunk's end", 24, 0 | 6u << 16);
    spoil("chunk index past the table", 32, 2);
    std::vector<uint8_t> garbage = good;
    garbage[60] ^= 0xFF;  // the first chunk's zlib header
    cases.push_back({"chunk is not zlib", garbage});
    for (const Case& c : cases) {
        Filelist f;
        EXPECT_FALSE(filelist_read(c.data, &f)) << c.why;
    }
    // A text without its NUL runs to the chunk's end.
    Filelist open_end;
    ASSERT_TRUE(filelist_read(build({{"abc"}, {{0, 1}}, ""}), &open_end));
    EXPECT_EQ(open_end.entries[0].text, "bc");
}

TEST(game_archives, archive_entry_rules) {
    std::string dir = test_temp_dir();
    std::string packed_abc;
    {
        std::vector<uint8_t> z(64);
        uLongf n = z.size();
        compress2(z.data(), &n, reinterpret_cast<const Bytef*>("abcabcabc"), 9, 9);
        packed_abc.assign(z.begin(), z.begin() + long(n));
    }
    std::string zeros(1 << 20, '\0');
    std::string bomb;  // a megabyte of zeros, packed
    {
        std::vector<uint8_t> z(compressBound(zeros.size()));
        uLongf n = z.size();
        compress2(z.data(), &n, reinterpret_cast<const Bytef*>(zeros.data()), zeros.size(), 9);
        bomb.assign(z.begin(), z.begin() + long(n));
    }
    // Sector 0: "hello"; sector 1: packed "abcabcabc"; sector 2: the packed megabyte.
    std::string archive = "hello" + std::string(2043, '\0') + packed_abc;
    archive.resize(4096, '\0');
    archive += bomb;
    spit(dir + "/a.bin", archive);
    int fd = open((dir + "/a.bin").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::string z = std::to_string(packed_abc.size()), zb;
    {
        char h[16];
        snprintf(h, sizeof h, "%zx", packed_abc.size());
        z = h;
        snprintf(h, sizeof h, "%zx", bomb.size());
        zb = h;
    }
    struct Case {
        std::string text;
        bool ok;
        std::string want;
    };
    const Case cases[] = {
        {"0:5:5:x", true, "hello"},
        {"0:3:3", true, "hel"},                         // three fields are enough
        {"+0:_5:5_:x", true, "hello"},                  // '+' in front, '_' anywhere
        {"0:5:5zz:x", true, "hello"},                   // digits up to the first other character
        {"1:9:" + z + ":x", true, "abcabcabc"},         // packed: inflated
        {"1:" + z + ":" + z + ":x", true, packed_abc},  // stored equals size: as it is
        {"1:8:" + z + ":x", false, ""},                 // inflates to more than its size
        {"1:a:" + z + ":x", false, ""},                 // to less
        {"2:10:" + zb + ":x", false, ""},               // a bomb, noticed one byte past its size
        {"2:100000:" + zb + ":x", true, zeros},
        {"0:40000001:5:x", false, ""},  // above 1 GiB
        {"0:5:40000001:x", false, ""},
        {"3:5:5:x", false, ""},                // past the archive's end
        {"fffffffffffffff:5:5:x", false, ""},  // a sector too far to multiply
        {"0:5", false, ""},
    };
    for (const Case& c : cases) {
        Filelist_Fields f = filelist_fields(c.text);
        std::vector<uint8_t> got;
        EXPECT_EQ(archive_entry(fd, f.span(), &got), c.ok) << c.text;
        if (c.ok) { EXPECT_TRUE(std::string(got.begin(), got.end()) == c.want) << c.text; }
    }
    close(fd);
}
