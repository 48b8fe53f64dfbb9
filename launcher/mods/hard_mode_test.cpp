// Hard Mode: edit files read from a data folder made here, edits applied to
// a small WPD table; each case names the word it expects afterwards.
#include "launcher/mods/hard_mode.h"

#include "launcher/core/mod_catalog.h"
#include "launcher/core/paths.h"
#include "launcher/core/settings.h"
#include "launcher/mods/archive_test_util.h"
#include "shared/zo_system/base/le.h"

#include <gtest/gtest.h>

using namespace launcher;

namespace {

// A WPD table: "rec" of 3 words (0x11111111, 0x22222222, 0xA5A5A5A5),
// "!!string" holding "", "abc", "def", and "far" pointing past the end.
std::vector<uint8_t> make_table() {
    // A 16-byte header and three 32-byte directory entries, so "rec" starts at 112, the offset
    // word_of reads from, and the strings at 124. The zeroed bytes end the short names.
    std::vector<uint8_t> t(16 + 32 * 3, 0);
    memcpy(t.data(), "WPDA", 4);
    be_store(t.data() + 4, 3, 4);
    // Takes t by reference and asks for its data on each call, so it works after the growth below
    // has moved the buffer.
    auto dir = [&](int i, const char* name, uint32_t off, uint32_t size) {
        memcpy(t.data() + 16 + 32 * i, name, strlen(name));
        be_store(t.data() + 16 + 32 * i + 16, off, 4);
        be_store(t.data() + 16 + 32 * i + 20, size, 4);
    };
    uint32_t rec = uint32_t(t.size());
    for (uint32_t w : {0x11111111u, 0x22222222u, 0xA5A5A5A5u}) {
        t.resize(t.size() + 4);
        be_store(t.data() + t.size() - 4, w, 4);
    }
    uint32_t pool = uint32_t(t.size());
    // sizeof counts the closing NUL: 9 bytes, with "" at 0, "abc" at 1 and "def" at 5.
    const char strings[] = "\0abc\0def";
    t.insert(t.end(), strings, strings + sizeof strings);
    dir(0, "rec", rec, 12);
    dir(1, "!!string", pool, sizeof strings);
    dir(2, "far", 1000, 8);
    return t;
}

uint32_t word_of(const std::vector<uint8_t>& t, int w) { return uint32_t(be_load(t.data() + 112 + 4 * w, 4)); }

// The shift is what remains of 32 bits below the last field: "sb" takes 16 and then 8, leaving 8.
// "p9p9p9p9" asks for 36 and is refused; "ib1" fails because its digit follows neither 'p' nor
// 't'.
TEST(HardMode, BitFieldTypes) {
    struct Case {
        const char* type;
        int shift, width;  // width 0: not understood
    } cases[] = {
        {"b", 24, 8},       {"bb", 16, 8},   {"bbbb", 0, 8}, {"ii", 0, 16},  {"bi", 8, 16},  {"t1", 31, 1},
        {"t001", 29, 1},    {"p4", 28, 4},   {"p48", 20, 8}, {"p0", 16, 16}, {"pF", 17, 15}, {"c", 24, 8},
        {"sb", 8, 8},       {"tp01", 30, 1}, {"q", 0, 0},    {"p", 0, 0},    {"1", 0, 0},    {"bbbbb", 0, 0},
        {"p9p9p9p9", 0, 0}, {"pa", 0, 0},    {"t01x", 0, 0}, {"bt1", 23, 1}, {"ib1", 0, 0},
    };
    for (const Case& c : cases) {
        Bit_Field f;
        bool ok = bit_field_parse(c.type, &f);
        EXPECT_EQ(ok, c.width != 0) << c.type;
        if (ok && c.width) {
            EXPECT_EQ(f.shift, c.shift) << c.type;
            EXPECT_EQ(f.width, c.width) << c.type;
        }
    }
}

// Rows cover the four ways a value is written and the two ways an edit is refused, quietly or with
// a message. For a refused edit, check names a word that must keep its old value.
TEST(HardMode, EditsChangeTheNamedWordOnly) {
    struct Case {
        const char* record;
        int64_t word;
        const char* type;
        const char* value;
        int check;  // the word looked at afterwards
        uint32_t want;
        const char* log;  // expected log text
    } cases[] = {
        {"rec", 0, "w", "0x12345678", 0, 0x12345678, ""},
        {"rec", 1, "w", "-1", 1, 0xFFFFFFFF, ""},
        {"rec", 2, "w", "ten", 2, 0xA5A5A5A5, ""},  // not a number: silent
        {"rec", 0, "f", "1.5", 0, 0x3FC00000, ""},
        {"rec", 0, "f", "-2.5e-1", 0, 0xBE800000, ""},
        {"rec", 0, "f", "1,5", 0, 0x11111111, ""},  // a comma is no decimal point
        {"rec", 0, "f", "nan", 0, 0x11111111, ""},
        {"rec", 1, "l", "def", 1, 5, ""},
        {"rec", 1, "l", "0", 1, 0, ""},  // the empty first string
        {"rec", 1, "l", "xyz", 1, 0x22222222, "e.txt: rec: the string \"xyz\" is not in the table, skipped\n"},
        {"rec", 2, "b", "0x1FF", 2, 0xFFA5A5A5, ""},  // wider than the field: cut
        {"rec", 2, "bb", "0", 2, 0xA500A5A5, ""},
        {"rec", 2, "t001", "0", 2, 0x85A5A5A5, ""},
        {"rec", 2, "p48", "0x33", 2, 0xA335A5A5, ""},
        {"rec", 2, "q", "1", 2, 0xA5A5A5A5, "e.txt: rec: type \"q\" not understood, skipped\n"},
        {"rec", 2, "p", "1", 2, 0xA5A5A5A5, "e.txt: rec: type \"p\" not understood, skipped\n"},
        {"rec", 2, "", "1", 2, 0xA5A5A5A5, "e.txt: rec: type \"\" not understood, skipped\n"},
        {"rec", 2, "b", "x", 2, 0xA5A5A5A5, "e.txt: rec: type \"b\" not understood, skipped\n"},
        {"rec", 2, "w", "7", 2, 7, ""},  // the last whole word
        {"rec", 3, "w", "7", 2, 0xA5A5A5A5, "e.txt: rec word 3: not in the table, skipped\n"},
        {"rec", -1, "w", "7", 0, 0x11111111, "e.txt: rec word -1: not in the table, skipped\n"},
        {"nope", 0, "w", "7", 0, 0x11111111, "e.txt: nope word 0: not in the table, skipped\n"},
        {"far", 0, "w", "7", 0, 0x11111111, "e.txt: far word 0: not in the table, skipped\n"},
    };
    for (const Case& c : cases) {
        // A fresh table and log for each row, or an earlier row's edit would show in the next.
        std::vector<uint8_t> t = make_table();
        Mods_Log log;
        // True even for rows whose edit is skipped, since false is kept for bytes that are no
        // table.
        ASSERT_TRUE(wdb_apply(t, {{c.record, c.word, c.type, c.value, "e.txt"}}, log));
        EXPECT_EQ(word_of(t, c.check), c.want) << c.type << " " << c.value;
        EXPECT_EQ(log.en(), c.log) << c.type << " " << c.value;
    }
}

// Both edits of word 1 matter: the first clears 0x22222222, the second fills bits 0 to 7. Applied
// to the starting word instead, "bbbb" would leave 0x2222227F.
TEST(HardMode, LaterEditOfTheSameWordWinsAndSeesTheEarlier) {
    std::vector<uint8_t> t = make_table();
    Mods_Log log;
    ASSERT_TRUE(wdb_apply(t,
                          {{"rec", 0, "w", "5", "a"},
                           {"rec", 0, "w", "9", "b"},
                           {"rec", 1, "w", "0", "a"},
                           {"rec", 1, "bbbb", "0x7F", "b"}},
                          log));
    EXPECT_EQ(word_of(t, 0), 9u);
    EXPECT_EQ(word_of(t, 1), 0x7Fu);
}

TEST(HardMode, NotATableChangesNothing) {
    Mods_Log log;
    // Three causes of refusal: too short for the 16-byte header, a wrong first letter, and a
    // directory cut to 80 bytes where its count needs 112.
    std::vector<uint8_t> short_table(15, 0), not_wpd = make_table(), cut = make_table();
    not_wpd[0] = 'X';
    cut.resize(16 + 32 * 2);  // the directory says 3 entries
    for (auto* t : {&short_table, &not_wpd, &cut}) {
        std::vector<uint8_t> before = *t;
        EXPECT_FALSE(wdb_apply(*t, {{"rec", 0, "w", "1", "e"}}, log));
        EXPECT_EQ(*t, before);
    }
}

// settings is global, so keep takes a copy when the fixture is built, before SetUp resets it, and
// TearDown puts it back for other tests.
struct HardFiles : ::testing::Test {
    Settings keep = settings;
    std::string dir;
    void SetUp() override {
        settings = Settings{};
        data_dir = test_temp_dir();
        dir = data_dir + "/mod_src/hardmode/";
        make_dirs(dir);
    }
    void TearDown() override { settings = keep; }
};

TEST_F(HardFiles, NothingWithoutTheModOrWithoutChoices) {
    Hard_Edits e;
    Mods_Log log;
    // A chosen option without the marker file is no error: the result is true and empty.
    settings.hard[0] = 1;
    EXPECT_TRUE(hard_edits(log, &e));  // not imported: the marker file is missing
    EXPECT_TRUE(e.empty());
    // The marker is itself an edit file with a valid edit, so an empty result here shows that the
    // choice of 0 kept it from being used.
    spit(dir + "VARNHT_Hard_QTV+30.txt", "db\\A.wdb\nr,0,w,1\n");
    settings.hard[0] = 0;
    EXPECT_TRUE(hard_edits(log, &e));
    EXPECT_TRUE(e.empty());
    EXPECT_EQ(log.en(), "");
}

TEST_F(HardFiles, LinesBecomeEditsGroupedByTable) {
    // The table line uses capitals and backslashes, the other file's does not; both must land
    // under one key. The last line has no line break and still counts.
    spit(dir + "VARNHT_Hard_QTV+30.txt", "r,0,w,1\n"  // before any table: ignored
                                         "DB\\Btl\\BT_One.WDB\r\n"
                                         ":label\n"
                                         "  recA,0x2,w,7  \r\n"
                                         "recB,1,2,3,4\n"  // five fields
                                         "recC,two,w,1\n"  // word not a number
                                         "recD, 1,w,1\n"   // fields are not trimmed
                                         "recE,3,f,2.5");
    // A negative word is kept at this stage; wdb_apply is what refuses it.
    spit(dir + "VARNHT_Hard_EnemyHP75.txt", "db/btl/bt_one.wdb\nrecF,0,bi,9\ndb/two.wdb\nrecG,-1,l,x\n");
    settings.hard[0] = 1;
    settings.hard[2] = 2;
    settings.hard[3] = 9;  // not an option of its row: skipped
    Hard_Edits e;
    Mods_Log log;
    ASSERT_TRUE(hard_edits(log, &e));
    ASSERT_EQ(e.size(), 2u);
    const auto& one = e["db/btl/bt_one.wdb"];
    // Left of the first file are recA and recE; recF follows since its option has a higher index
    // in settings.hard.
    ASSERT_EQ(one.size(), 3u);
    EXPECT_EQ(one[0].record, "recA");
    EXPECT_EQ(one[0].word, 2);
    EXPECT_EQ(one[0].file, "VARNHT_Hard_QTV+30.txt");
    EXPECT_EQ(one[1].record, "recE");
    EXPECT_EQ(one[1].value, "2.5");
    EXPECT_EQ(one[2].record, "recF");
    EXPECT_EQ(one[2].file, "VARNHT_Hard_EnemyHP75.txt");
    ASSERT_EQ(e["db/two.wdb"].size(), 1u);
    EXPECT_EQ(e["db/two.wdb"][0].word, -1);
    EXPECT_EQ(log.en(), "");
}

TEST_F(HardFiles, UnreadableChosenFileStopsEverything) {
    // This file doubles as the marker; without it hard_edits would return true before reaching the
    // missing one. Reading it succeeds, so the failure comes with edits already collected.
    spit(dir + "VARNHT_Hard_QTV+30.txt", "db/a.wdb\nr,0,w,1\n");
    settings.hard[0] = 1;
    settings.hard[1] = 1;  // VARNHT_Hard_Chain600.txt is missing
    Hard_Edits e;
    Mods_Log log;
    EXPECT_FALSE(hard_edits(log, &e));
    // The message appears once, because the first unreadable file ends the loop.
    EXPECT_EQ(log.en(), "Hard Mode: its files cannot be read: import the ZIP again\n");
}

}  // namespace
