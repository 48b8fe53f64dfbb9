/*
 * Checks the parsers of the mod choices and the queries on chosen and applied mods. The first test
 * works on its own Settings objects, while the other two change the global `settings`, which they
 * save at the start and put back at the end. The last test also points data_dir at a temporary
 * folder and builds up files there step by step. Its expectations depend on that order: each
 * checks what the files put so far allow.
 */
#include "launcher/core/mod_catalog.h"

#include "launcher/core/paths.h"
#include "shared/zo_system/base/file.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

using namespace launcher;

namespace {}  // namespace

// Each text is parsed over a Settings filled with 1, so a 0 or a 5 in the expected text proves
// that the parser reset the places the text leaves out or spoils.
TEST(mod_catalog, codecs) {
    struct Case {
        const char* why;
        void (*parse)(std::string_view, Settings&);
        const char* text;
        const char* written;  // the field's text afterwards
    };
    // Two rows trace the limits. In "3,9,1" the 9 is past the second row's last variant and
    // becomes 0, and the three missing items become 0 too. In "9x09" the x and the 0 become 5, but
    // each still takes up its place, which gives 95595555.
    const Case cases[] = {
        {"hd_models: 9 is not below 7", hdm_parse, "3,9,1", "3,0,1,0,0,0"},
        {"hd_models: blanks trimmed", hdm_parse, " 3 ,\t2, 1 ", "3,2,1,0,0,0"},
        {"hd_models: the largest variants", hdm_parse, "8,6,3,4,4,6,1", "8,6,3,4,4,6"},
        {"hd_models: one past each", hdm_parse, "9,7,4,5,5,7", "0,0,0,0,0,0"},
        {"hd_models: words and signs", hdm_parse, "x,-1,0x2", "0,0,2,0,0,0"},
        {"hard: a blank spoils a number", hard_parse, "1, 1,1 ,1", "1,0,0,1,0,0,0,0"},
        {"hard: two options in row 1", hard_parse, "2,2,2,2,2,2,2,2,1", "2,0,2,2,0,0,0,0"},
        {"hard: the largest options", hard_parse, "2,1,2,2,1,1,1,1", "2,1,2,2,1,1,1,1"},
        {"sculpt: eight digits of the first item", sculpt_parse, "1234567890", "12345678,5555555,55555555"},
        {"sculpt: zero and letters are unset", sculpt_parse, "9x09,1234567,98765432,1", "95595555,1234567,98765432"},
        {"sculpt: no trimming", sculpt_parse, " 1,2", "51555555,2555555,55555555"},
        {"sculpt: empty", sculpt_parse, "", "55555555,5555555,55555555"},
    };
    for (const Case& c : cases) {
        Settings s;
        s.hd_models.fill(1);
        s.hard.fill(1);
        for (auto& row : s.sculpt) row.fill(1);
        c.parse(c.text, s);
        // The parser's address picks the matching writer; a case with a parser other than these
        // two is written as sculpt text.
        std::string_view got = c.parse == hdm_parse    ? hdm_text(s)
                               : c.parse == hard_parse ? hard_text(s)
                                                       : sculpt_text(s);
        EXPECT_EQ(got, c.written) << c.why;
    }
}

TEST(mod_catalog, sculpt_want_follows_the_hair) {
    Settings keep = settings;
    settings = Settings{};
    EXPECT_EQ(sculpt_text_of(1), "5555555");
    EXPECT_EQ(sculpt_want(0), "");
    settings.hd_models[0] = 2;  // High Quality, Normal Hair
    EXPECT_EQ(sculpt_want(0), "") << "all 5 stays empty whatever the hair";
    // Index 1 is the second digit, so one changed shape turns 55555555 into 56555555, and only
    // then does the hair letter appear.
    settings.sculpt[0][1] = 6;
    EXPECT_EQ(sculpt_want(0), "56555555N");
    settings.hd_models[0] = 3;  // Ultimate
    EXPECT_EQ(sculpt_want(0), "56555555H");
    settings.hd_models[0] = 9;  // out of range counts as Original
    EXPECT_EQ(sculpt_want(0), "56555555H");
    settings.sculpt[2][7] = 1;
    EXPECT_EQ(sculpt_want(2), "55555551");
    EXPECT_EQ(sculpt_want(1), "");
    settings = keep;
}

TEST(mod_catalog, want_and_applied_from_disk) {
    Settings keep = settings;
    settings = Settings{};
    data_dir = test_temp_dir();
    std::string data = data_dir + "/mod_src/hdmodels/Data/";

    EXPECT_EQ(hdm_want(0), "") << "Original";
    settings.hd_models[0] = 3;  // Ultimate: X_Kessa2.txt, X_Kessa1.txt
    EXPECT_EQ(hdm_want(0), "Ultimate") << "no description files";
    // The first description file is still missing here, which shows that a missing file does not
    // stop the search in the next one.
    test_put(data + "X_Kessa1.txt", "line\n::A weapon?\n");  // only the second asks
    EXPECT_EQ(hdm_want(0), "Ultimate, weapon shown");
    settings.hd_models_hide = true;
    EXPECT_EQ(hdm_want(0), "Ultimate, weapon hidden");
    test_put(data + "X_Kessa2.txt", "no question");
    EXPECT_EQ(hdm_want(0), "Ultimate, weapon hidden");
    EXPECT_EQ(hdm_choice(0), 3);
    settings.hd_models[1] = 7;
    EXPECT_EQ(hdm_choice(1), 0);

    EXPECT_EQ(hdm_model_file("c201", ".trb"), data_dir + "/hdmodels/out/chr/pc/c201/bin/c201.win32.trb");
    EXPECT_EQ(hdm_applied(0), "") << "no marker";
    test_put(data_dir + "/hdmodels/out/kessa.txt", "Ultimate, weapon hidden\n");
    EXPECT_EQ(hdm_applied(0), "") << "no model files";
    // The first four letters of each file name are its model code and so its folder:
    // "c201.win32.trb" goes to c201/bin.
    for (const char* f : {"c201.win32.trb", "c201.win32.imgb", "c001.win32.trb"})
        test_put(data_dir + "/hdmodels/out/chr/pc/" + std::string(f).substr(0, 4) + "/bin/" + f);
    EXPECT_EQ(hdm_applied(0), "") << "the second code's .imgb is missing";
    test_put(data_dir + "/hdmodels/out/chr/pc/c001/bin/c001.win32.imgb");
    EXPECT_EQ(hdm_applied(0), "Ultimate, weapon hidden");
    EXPECT_EQ(hdm_applied(0), hdm_want(0)) << "the trailing line feed is trimmed";

    EXPECT_EQ(sculpt_out_file("c205", ".imgb"), data_dir + "/sculpt/out/chr/pc/c205/bin/c205.win32.imgb");
    test_put(data_dir + "/sculpt/out/c205.txt", "  1555555 \n");
    EXPECT_EQ(sculpt_applied(1), "");
    for (const char* code : {"c205", "c005"})
        for (const char* ext : {".trb", ".imgb"}) test_put(sculpt_out_file(code, ext));
    EXPECT_EQ(sculpt_applied(1), "1555555");

    // The earlier steps already made mod_src/hdmodels/Data, so this shows that the folder without
    // the tool does not count as imported.
    EXPECT_FALSE(hdm_ready());
    test_put(data_dir + "/mod_src/hdmodels/SupportFiles/Varnholt HD Models.exe");
    EXPECT_TRUE(hdm_ready());
    EXPECT_FALSE(bb_ready());
    test_put(data_dir + "/button_icons/button_ps.dds");
    EXPECT_FALSE(bb_ready()) << "only the PS icons";
    test_put(data_dir + "/button_icons/button_xb.dds");
    EXPECT_TRUE(bb_ready());
    settings = keep;
}
