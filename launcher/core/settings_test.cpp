/*
 * Checks how the settings record turns into the text of settings.txt and back, and how that text
 * reaches the disk. Tables feed single lines to the reader and the writer, random records go
 * through both, and further tests save to real files, on a full disk and with snapshots out of
 * order. Much of it works on the global settings record and data_dir, which the tests share in one
 * process, so a test first sets the state it needs, and several put the old record back at the
 * end. The last test changes that record from a second thread while the first one reads it.
 */
#include "launcher/core/settings.h"

#include "launcher/core/mod_catalog.h"
#include "launcher/core/paths.h"
#include "launcher/core/remap.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/temp.h"
#include "tests/support/support.h"

#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <atomic>
#include <unistd.h>

using namespace launcher;

namespace {

// A missing fixture fails the test but still returns, with whatever text was read: the fatal
// ASSERT macros cannot be used in a function that returns a value.
std::string read_fixture(std::string_view name) {
    std::string text;
    EXPECT_TRUE(file_read(test_fixture("core/" + std::string(name)), &text)) << name;
    return text;
}

// Every persisted field, for comparing two records field by field.
// clang-format off
#define SETTINGS_FIELDS(X)                                                                                     \
    X(game_dir) X(compiler) X(opt_level) X(audio) X(vibration) X(tools) X(profiler) X(fps) X(vulkan)          \
    X(skip_movies) X(movie_files) X(cutscene_blur) X(pad_once) X(pipe_threads) X(resolution) X(graphics)       \
    X(shadow_res) X(fxaa) X(taa) X(fsr) X(dlss) X(fsr4) X(aa_quality) X(experimental) X(lto) X(pgo) X(stretch) \
    X(memory_2gb) X(fx_full) X(minimap_circle) X(fullscreen) X(hdr) X(hdr_peak) X(hdr_paper) X(aniso)          \
    X(steam_off) X(voice) X(subtitles) X(save_dir) X(hd) X(button_icons) X(force_buttons) X(movie_colors)      \
    X(movie_brightness) X(movie_contrast) X(movie_saturation) X(vol_music) X(vol_sfx) X(vol_voice)             \
    X(gui_scale) X(mouse_sens) X(pad_map) X(key_map) X(hard) X(sculpt) X(sculpt_on) X(hd_models)              \
    X(hd_models_on) X(hd_models_hide) X(boost) X(cross_target) X(cross_cpu) X(appimage) X(cross_appimage)
// clang-format on

void expect_same(const Settings& want, const Settings& got, const std::string& why) {
// Expands to one check for a field, with the field's name in the message. A field missing from
// SETTINGS_FIELDS is not compared, so a new setting has to be added to that list.
#define X(f) EXPECT_EQ(want.f, got.f) << #f << " (" << why << ")";
    SETTINGS_FIELDS(X)
#undef X
}

// Reads into a fresh record, so a key that the text lacks, or a value the reader refuses, shows up
// as the default.
Settings read_text(std::string_view text) {
    Settings s;
    settings_read_text(s, text);
    return s;
}

}  // namespace

// A failed read still yields a value, and both halves are pinned: the leading digits that were
// good (4 for "4a"), or the nearest limit when the number is too large or too small.
TEST(settings, int_reader) {
    struct Case {
        const char* text;
        int64_t value;
        bool valid;
    };
    // The prefix sets the base: 0x3c is 3 * 16 + 12 = 60, 0b101 is 4 + 1 = 5 and 0o17 is 8 + 7 =
    // 15. The negative range reaches one further than the positive one, so 9223372036854775808 is
    // valid with a minus sign and too large without it.
    const Case cases[] = {
        {"42", 42, true},
        {"-17", -17, true},
        {"+5", 5, true},
        {"-", 0, false},  // a lone sign is no sign
        {"+", 0, false},
        {"", 0, false},
        {"0x3c", 60, true},
        {"0X3c", 0, false},  // prefixes are lower case
        {"0xFf", 255, true},
        {"0b101", 5, true},
        {"0o17", 15, true},
        {"0d19", 19, true},
        {"0zB", 11, true},  // base 12
        {"0x", 0, false},   // too short for a prefix: "0" then "x" left over
        {"0b2", 0, false},  // 2 is no binary digit
        {"-0x10", -16, true},
        {"1_000", 1000, true},
        {"_5_", 5, true},
        {"_", 0, false},
        {"4a", 4, false},  // leading digits count, the rest spoils it
        {" 4", 0, false},  // not trimmed
        {"9223372036854775807", INT64_MAX, true},
        {"9223372036854775808", INT64_MAX, false},
        {"-9223372036854775808", INT64_MIN, true},
        {"-9223372036854775809", INT64_MIN, false},
        {"99999999999999999999999", INT64_MAX, false},
    };
    for (const Case& c : cases) {
        Int_Read r = int_read(c.text);
        EXPECT_EQ(r.value, c.value) << c.text;
        EXPECT_EQ(r.valid, c.valid) << c.text;
    }
}

// Takes the defaults through a whole cycle: load from a folder without settings.txt, write,
// compare with the stored fixture, load again. A change to a default or to the order of the lines
// therefore needs the fixture changed too.
TEST(settings, defaults_written_without_a_file) {
    std::string dir = test_temp_dir();
    data_dir = dir;
    // The record is global and may still hold what an earlier test put there.
    settings = Settings{};
    load_settings();
    EXPECT_TRUE(settings_default_kept);
    std::string golden = read_fixture("settings_default.txt");
    EXPECT_EQ(settings_text(), golden);
    ASSERT_TRUE(save_settings());
    std::string written;
    ASSERT_TRUE(file_read(dir + "/settings.txt", &written));
    EXPECT_EQ(written, golden);
    // grep prints the names that contain tmp, so empty output means that the save cleaned up after
    // itself.
    EXPECT_EQ(test_sh("ls -A '" + dir + "' | grep tmp"), "") << "no temporary file left";
    // Reading the defaults back changes nothing but unset sculpt values.
    load_settings();
    Settings want;
    want.sculpt[0].fill(5), want.sculpt[2].fill(5);
    // The middle character has seven shapes, so its eighth slot is not in the file and stays 0
    // while the others come back as 5.
    for (int i = 0; i < 7; i++) want.sculpt[1][i] = 5;
    expect_same(want, settings, "defaults read back");
    // The text is the same although the record changed, because the writer puts 5 for an unset
    // sculpt value as well.
    EXPECT_EQ(settings_text(), golden);
}

// The whole record is compared, not just the fields a case names, so a line that also changes
// something else fails here. A case with an empty function says that its text must leave the
// defaults as they are.
TEST(settings, reading_rules) {
    struct Case {
        const char* why;
        const char* text;
        std::function<void(Settings&)> want;  // applied to the defaults
    };
    // The first cases turn on the file's version. From version 4 the graphics line decides:
    // "graphics fast" gives shadow size 512 and quality 2 whatever the file's own lines say, and
    // custom keeps those lines. In the older files here the graphics line is ignored and the
    // preset is found from the values: msaa 0 with shadow_res 0 is preset 0, and values that match
    // no preset become custom, 4.
    const Case cases[] = {
        {"a preset overrides the file's own values",
         "settings_version 4\ngraphics fast\nshadow_res 2048\naa_quality 8\n",
         [](Settings& s) { s.graphics = 1, s.shadow_res = 512, s.aa_quality = 2; }},
        {"custom keeps them, taa nests fxaa",
         "settings_version 4\ngraphics custom\nshadow_res 2048\naa_method taa\naa_quality 2\n",
         [](Settings& s) { s.graphics = 4, s.shadow_res = 2048, s.taa = true, s.fxaa = true, s.aa_quality = 2; }},
        {"dlss reads as taa", "settings_version 4\ngraphics custom\naa_method dlss\n",
         [](Settings& s) { s.graphics = 4, s.taa = true, s.fxaa = true; }},
        {"fsr4 nests fsr, taa and fxaa", "settings_version 4\ngraphics custom\naa_method fsr4\n",
         [](Settings& s) { s.graphics = 4, s.fsr4 = s.fsr = s.taa = s.fxaa = true; }},
        {"msaa turns every flag off", "settings_version 4\ngraphics custom\naa_method msaa\naa_quality 8\n",
         [](Settings& s) { s.graphics = 4, s.fxaa = false, s.aa_quality = 8; }},
        {"an unknown method word too", "settings_version 4\ngraphics custom\naa_method smaa\n",
         [](Settings& s) { s.graphics = 4, s.fxaa = false; }},
        {"no version: msaa 0 and no shadows match ultrafast", "msaa 0\nshadow_res 0\n",
         [](Settings& s) { s.graphics = 0, s.shadow_res = 0, s.aa_quality = 1; }},
        {"version 2 ignores aa_method and aa_quality",
         "settings_version 2\ngraphics ultrafancy\naa_method taa\naa_quality 8\n", [](Settings& s) {}},
        {"version 3: taa matches no preset, custom", "settings_version 3\naa_method taa\n",
         [](Settings& s) { s.graphics = 4, s.taa = true; }},
        {"version 3 without fxaa matches only a 1x preset",
         "settings_version 3\naa_method msaa\nshadow_res 512\naa_quality 2\n",
         [](Settings& s) { s.graphics = 4, s.fxaa = false, s.shadow_res = 512, s.aa_quality = 2; }},
        {"version 3 matching a preset", "settings_version 3\nshadow_res 8192\naa_method fxaa\naa_quality 8\n",
         [](Settings& s) { s.graphics = 3, s.shadow_res = 8192, s.aa_quality = 8; }},
        {"msaa counts only below version 3", "settings_version 3\nmsaa 0\n", [](Settings& s) {}},
        {"version 4 followed by a letter is 4", "settings_version 4x\ngraphics fast\n",
         [](Settings& s) { s.graphics = 1, s.shadow_res = 512, s.aa_quality = 2; }},
        {"a version without digits is 0: old rules", "settings_version four\ngraphics fast\n", [](Settings& s) {}},
        {"the last version line wins", "settings_version 2\nsettings_version 4\ngraphics fast\n",
         [](Settings& s) { s.graphics = 1, s.shadow_res = 512, s.aa_quality = 2; }},
        {"fps: choices only, hexadecimal too, later line wins", "fps -1\nfps 0x78\nfps 90\n",
         [](Settings& s) { s.fps = 120; }},
        {"fps 60 in hexadecimal", "fps 30\nfps 0x3c\n", [](Settings& s) { s.fps = 60; }},
        {"fps uncapped", "fps -1\n", [](Settings& s) { s.fps = -1; }},
        {"bounds",
         "movie_brightness 40\nmovie_contrast 150\nmovie_saturation 0\nopt_level 4\npipe_threads 16\n"
         "vol_music 101\nvol_sfx 0\nmouse_sens 19\ngui_scale 200\nhdr_peak 399\nhdr_paper 400\n",
         [](Settings& s) {
             // Values on the limit are taken; those outside it are dropped, not moved to the
             // limit. opt_level 4 leaves the default of 1 instead of giving 3, and
             // movie_brightness 40, vol_music 101, mouse_sens 19 and hdr_peak 399 change nothing
             // either.
             s.movie_contrast = 150, s.movie_saturation = 0, s.pipe_threads = 16, s.vol_sfx = 0, s.gui_scale = 200,
             s.hdr_paper = 400;
         }},
        {"shadow sizes", "shadow_res 256\nsettings_version 4\ngraphics custom\n", [](Settings& s) { s.graphics = 4; }},
        {"shadow 0 with custom", "shadow_res 0\nsettings_version 4\ngraphics custom\n",
         [](Settings& s) { s.graphics = 4, s.shadow_res = 0; }},
        {"booleans of the 1 kind", "profiler 1\nprofiler\nlto yes\ntools 1\nhdr 1\n",
         [](Settings& s) { s.tools = true, s.hdr = true; }},
        {"booleans of the 0 kind", "audio 0\naudio\npgo no\naniso 0\nvibration 00\n",
         [](Settings& s) { s.aniso = false; }},
        {"hd takes an integer 1", "hd 01\n", [](Settings& s) { s.hd = true; }},
        {"hd of a word is off", "hd 1\nhd yes\n", [](Settings& s) {}},
        {"vulkan is always on", "vulkan 0\n", [](Settings& s) {}},
        {"word fields", "movie_files bink\nmovie_colors original\nvoice japanese\n",
         [](Settings& s) { s.movie_files = s.movie_colors = s.voice = true; }},
        {"subtitles fall to english, force_buttons stay",
         "subtitles french\nsubtitles klingon\nforce_buttons ps\nforce_buttons zz\n",
         [](Settings& s) { s.force_buttons = 3; }},
        {"subtitles by id", "subtitles tchinese\n", [](Settings& s) { s.subtitles = 7; }},
        {"resolution by its text only", "resolution 1920x1080\nresolution 2560 x 1440\nresolution 1x1\n",
         [](Settings& s) { s.resolution = 4; }},
        {"save folders add up, empty ones are ignored", "save_dir /a b/c\nsave_dir\nsave_dir   /d  \n",
         [](Settings& s) {
             // The blank inside "/a b/c" is part of the path, those around "/d" are cut off, and
             // the bare save_dir line between them neither adds an entry nor clears the list.
             s.save_dir = {"/a b/c", "/d"};
         }},
        {"paths keep inner blanks, lose outer ones", "game_dir   /My Games/G  \ncompiler /usr/bin/clang\n",
         [](Settings& s) { s.game_dir = "/My Games/G", s.compiler = "/usr/bin/clang"; }},
        {"an empty value empties a path", "cross_target x\ncross_target\n", [](Settings& s) {}},
        {"a carriage return inside a path is refused", "game_dir /a\rb\ncross_cpu x\ry\n", [](Settings& s) {}},
        {"a tab is no separator", "opt_level\t3\n", [](Settings& s) {}},
        {"unknown keys, case and indentation", "Opt_level 3\nnonsense\n\n   opt_level 2   \n# x\n",
         [](Settings& s) { s.opt_level = 2; }},
        {"codecs", "hd_models 3,9,1\nhard 2, 1,1,1\nsculpt 1234567890\npad_map a=b,b=a\nkey_map 26=20,0=5\n",
         [](Settings& s) {
             // The 9 is no variant of the second character and becomes 0; the three values that
             // the list leaves out are 0 too.
             s.hd_models = {3, 0, 1, 0, 0, 0};
             // The second value is " 1" with a blank before it, which is not a number to the
             // reader, so it becomes 0 while the values after it still land in their own places.
             s.hard = {2, 0, 1, 1, 0, 0, 0, 0};
             // Eight digits fill the row; the 9 and the 0 after them are ignored.
             s.sculpt[0] = {1, 2, 3, 4, 5, 6, 7, 8};
             // Entries count slots from 1, since 0 means not remapped: here slot 0 holds 2 and
             // slot 1 holds 1, so the two are swapped.
             s.pad_map[0] = 2, s.pad_map[1] = 1;
             // The number after the equals sign is the index and the one before it the value:
             // 26=20 puts 26 into entry 20.
             s.key_map[20] = 26;
         }},
        {"no line feed at the end", "opt_level 3", [](Settings& s) { s.opt_level = 3; }},
    };
    for (const Case& c : cases) {
        Settings want;
        c.want(want);
        expect_same(want, read_text(c.text), c.why);
        // Carriage returns before the line feeds read the same.
        std::string crlf;
        // The text is rebuilt with a carriage return before each line feed. The reader has to drop
        // that one and still refuse a carriage return in the middle of a path, as in the game_dir
        // case above.
        for (char ch : std::string(c.text)) {
            if (ch == '\n') crlf += '\r';
            crlf += ch;
        }
        expect_same(want, read_text(crlf), std::string(c.why) + ", CRLF");
    }
}

// The writer's side, fed with records that the reader would not produce. Where the reader drops a
// value out of range, the writer has to put something valid in its place, for most fields the
// nearest limit or a fallback.
TEST(settings, text_lines) {
    struct Case {
        const char* why;
        std::function<void(Settings&)> change;
        const char* line;  // a whole line the text must hold
    };
    // Clamping and falling back differ: resolution 40 becomes the last entry of its table, but
    // subtitles 8 becomes english, not the last language. In the sculpt case the row 1, 0, 9, 10,
    // 2, 3, 4, 6 is written 1595234: the unset 0 and the impossible 10 turn into 5, and the eighth
    // value is left out because that character has seven shapes.
    const Case cases[] = {
        {"dlss wins the method", [](Settings& s) { s.dlss = s.fsr4 = true; }, "aa_method dlss\n"},
        {"fsr4 before fsr", [](Settings& s) { s.fsr4 = s.fsr = s.taa = true; }, "aa_method fsr4\n"},
        {"no flag is msaa", [](Settings& s) { s.fxaa = false; }, "aa_method msaa\n"},
        {"graphics clamped", [](Settings& s) { s.graphics = 9; }, "graphics custom\n"},
        {"resolution clamped", [](Settings& s) { s.resolution = 40; }, "resolution 2880x2160\n"},
        {"resolution clamped below", [](Settings& s) { s.resolution = -3; }, "resolution 854x480\n"},
        {"subtitles outside the table", [](Settings& s) { s.subtitles = 8; }, "subtitles english\n"},
        {"force_buttons clamped", [](Settings& s) { s.force_buttons = 7; }, "force_buttons xb\n"},
        {"hd_models out of range written 0", [](Settings& s) { s.hd_models = {8, 7, 3, 5, 4, 6}; },
         "hd_models 8,0,3,0,4,6\n"},
        {"hard unchecked", [](Settings& s) { s.hard = {9, 1, 2, 0, 0, 0, 0, 7}; }, "hard 9,1,2,0,0,0,0,7\n"},
        {"sculpt unset reads 5", [](Settings& s) { s.sculpt[1] = {1, 0, 9, 10, 2, 3, 4, 6}; },
         "sculpt 55555555,1595234,55555555\n"},
        {"save folders in order",
         [](Settings& s) {
             // The expected text runs on into the hd line, so it pins the order of the folders and
             // also that nothing stands between them and the next key.
             s.save_dir = {"/x", "/y z"};
         },
         "save_dir /x\nsave_dir /y z\nhd 0\n"},
        {"pad and key maps", [](Settings& s) { s.pad_map[0] = 2, s.key_map[20] = 26; },
         "boost 0\npad_map a=b\nkey_map 26=20\npad_once 0\n"},
        {"fps uncapped", [](Settings& s) { s.fps = -1; }, "fps -1\n"},
    };
    for (const Case& c : cases) {
        Settings s;
        c.change(s);
        std::string text(settings_text(s));
        // The line feed in front ties the match to the start of a line, so a key that merely ends
        // in the same letters does not count.
        EXPECT_NE(text.find(std::string("\n") + c.line), std::string::npos) << c.why << "\n" << text;
    }
}

// Random records, written and read back: equal but for what the format
// defines away (unset sculpt values, DLSS, flags that nest, presets).
TEST(settings, round_trip_random_records) {
    // The seed is fixed, so a failing round comes up again on the next run.
    std::mt19937_64 rng(20240611);
    // Both ends are included, which is why the table indexes below stop at the size minus one.
    auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
    auto coin = [&]() { return pick(0, 1) == 1; };
    // Builds paths and names from pieces that could upset a line format: separators, a comment
    // sign, a tab, a character of two bytes. Line breaks are left out, since a text field cannot
    // hold them.
    auto text = [&]() {
        static const char* parts[] = {"a", "B", " ", "/", "é", "\t", "x y", ",", "=", "|", "#"};
        std::string s;
        for (int64_t n = pick(0, 6); n > 0; n--) s += parts[pick(0, 10)];
        // Blanks at the ends do not survive by design.
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.erase(0, 1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
        return s;
    };
    for (int round = 0; round < 300; round++) {
        Settings r;
        r.game_dir = text(), r.compiler = text(), r.cross_target = text(), r.cross_cpu = text();
        // The numbers stay within what the reader accepts. One outside would be dropped on reading
        // and come back as the default, which the expected record below does not allow for.
        r.opt_level = pick(0, 3), r.pipe_threads = pick(0, 16), r.resolution = pick(0, 27), r.graphics = pick(0, 4);
        r.fps = FPS_CHOICES[pick(0, 6)];
        static const int64_t shadows[] = {0, 512, 1024, 2048, 4096, 8192, 777};
        r.shadow_res = shadows[pick(0, 5)];
        static const int64_t qualities[] = {1, 2, 4, 8};
        r.aa_quality = qualities[pick(0, 3)];
        r.hdr_peak = pick(400, 4000), r.hdr_paper = pick(80, 400), r.subtitles = pick(0, 7);
        r.force_buttons = pick(0, 4);
        r.movie_brightness = pick(50, 150), r.movie_contrast = pick(50, 150), r.movie_saturation = pick(0, 200);
        r.vol_music = pick(0, 100), r.vol_sfx = pick(0, 100), r.vol_voice = pick(0, 100);
        r.gui_scale = pick(50, 200), r.mouse_sens = pick(20, 400);
        for (bool* b : {&r.audio,
                        &r.vibration,
                        &r.tools,
                        &r.profiler,
                        &r.vulkan,
                        &r.skip_movies,
                        &r.movie_files,
                        &r.cutscene_blur,
                        &r.pad_once,
                        &r.fxaa,
                        &r.taa,
                        &r.fsr,
                        &r.dlss,
                        &r.fsr4,
                        &r.experimental,
                        &r.lto,
                        &r.pgo,
                        &r.stretch,
                        &r.memory_2gb,
                        &r.fx_full,
                        &r.minimap_circle,
                        &r.fullscreen,
                        &r.hdr,
                        &r.aniso,
                        &r.steam_off,
                        &r.voice,
                        &r.hd,
                        &r.button_icons,
                        &r.movie_colors,
                        &r.sculpt_on,
                        &r.hd_models_on,
                        &r.hd_models_hide,
                        &r.boost,
                        &r.appimage,
                        &r.cross_appimage})
            *b = coin();
        // Cutting the blanks can leave an empty text. It is not added, because the reader ignores
        // an empty save_dir line and the lists would then differ in length.
        for (int64_t n = pick(0, 3); n > 0; n--) {
            std::string d = text();
            if (!d.empty()) r.save_dir.push_back(d);
        }
        for (uint8_t& b : r.pad_map) b = coin() ? uint8_t(pick(0, 16)) : 0;
        for (uint8_t& b : r.key_map) b = pick(0, 20) == 0 ? uint8_t(pick(0, 255)) : 0;
        // The index must be a real option of that mod: the writer puts these numbers out
        // unchecked.
        for (int64_t i = 0; i < 8; i++) r.hard[i] = uint8_t(pick(0, int64_t(HARD_MODS[i].options.size()) - 1));
        for (auto& row : r.sculpt)
            for (uint8_t& b : row) b = uint8_t(pick(0, 9));
        for (int64_t i = 0; i < 6; i++) r.hd_models[i] = uint8_t(pick(0, int64_t(HDM_CHARS[i].variants.size()) - 1));

        // From here on, want becomes the record that the reader should give back, with the
        // format's losses applied to a copy. r itself stays as drawn, for it is what gets written.
        Settings want = r;
        want.vulkan = true;
        // An entry that names its own slot, such as 1 in slot 0, means the same as no remapping
        // and comes back as 0.
        for (int64_t i = 0; i < 16; i++)
            if (want.pad_map[i] == i + 1) want.pad_map[i] = 0;
        for (int64_t sc = 0; sc < 256; sc++)
            if (want.key_map[sc] == sc) want.key_map[sc] = 0;
        // Entry 0 does not survive the round trip, whatever number was drawn for it.
        want.key_map[0] = 0;
        for (int64_t c = 0; c < 3; c++)
            for (int64_t i = 0; i < 8; i++) {
                // A slot past the character's last shape is not written and reads as 0; an unset
                // value of a real shape is written as 5 and reads as 5.
                if (i >= int64_t(SCULPT_CHARS[c].shapes.size())) want.sculpt[c][i] = 0;
                else if (want.sculpt[c][i] == 0) want.sculpt[c][i] = 5;
            }
        // The flags come back as the method they stand for, nested.
        Aa_M m = aa_method(r);
        // DLSS is written as aa_method dlss, which reads back as TAA. That is why this flag is
        // cleared while taa below is still set for it.
        want.dlss = false;
        want.fsr4 = m == Aa_M::FSR4;
        want.fsr = m == Aa_M::FSR || m == Aa_M::FSR4;
        want.taa = m >= Aa_M::TAA;
        want.fxaa = m != Aa_M::MSAA;
        // This has to come after the flags and values above, because a preset overrides what the
        // record holds, just as it does when a version 4 text is read.
        graphics_apply(want, want.graphics);

        std::string written(settings_text(r));
        Settings got;
        settings_read_text(got, written);
        expect_same(want, got, "round " + std::to_string(round) + "\n" + written);
        // Compared with the text of want, not with written: the first text may still hold a dlss
        // line or values that the preset has since replaced.
        EXPECT_EQ(settings_text(got), settings_text(want));
        // Stops at the first bad round, so that one fault does not print hundreds of whole files.
        if (HasFailure()) break;
    }
}

// A line break in a value would start a line of its own in settings.txt: a game folder of "/x\nfps
// 30" would come back as a shorter path and a changed frame rate. A refused value leaves the old
// one in place, here /games/G.
TEST(settings, text_fields_refuse_line_breaks) {
    Settings keep = settings;
    ASSERT_TRUE(settings_set(&Settings::game_dir, "/games/G"));
    EXPECT_FALSE(settings_set(&Settings::game_dir, "/x\nfps 30"));
    EXPECT_FALSE(settings_set(&Settings::compiler, "/x\r"));
    EXPECT_FALSE(settings_add_save_dir("/s\nhd 1"));
    EXPECT_FALSE(settings_add_save_dir(""));
    EXPECT_TRUE(settings_add_save_dir("/saves"));
    EXPECT_EQ(settings_get(&Settings::game_dir), "/games/G");
    // Needs the folder list to be empty when the test starts, as the comparison is with exactly
    // one entry.
    EXPECT_EQ(settings_save_dirs(), std::vector<std::string>{"/saves"});
    std::string text(settings_text());
    EXPECT_EQ(text.find("fps 30"), std::string::npos);
    EXPECT_EQ(text.find("hd 1"), std::string::npos);
    settings = keep;
}

TEST(settings, opts_sig) {
    Settings keep = settings;
    settings = Settings{};
    // With no compiler chosen, its part between "options " and the first bar is empty. The string
    // is compared whole, which pins the order of the parts as well.
    EXPECT_EQ(opts_sig(), "options |O1|pgo true|lto false|experimental false|tools false");
    settings.compiler = "/usr/bin/clang";
    settings.opt_level = 3, settings.pgo = false, settings.lto = true, settings.tools = true;
    EXPECT_EQ(opts_sig(), "options /usr/bin/clang|O3|pgo false|lto true|experimental false|tools true");
    settings = keep;
}

// Runs fn in a child process and returns its exit code.
static int in_child(const std::function<int()>& fn) {
    // The child works on copies of the globals, and its mounts, limits and signal settings end
    // with it, so the tests that follow are not touched.
    pid_t pid = fork();
    // _exit skips the exit handlers and does not flush output buffers inherited from the parent,
    // which would otherwise be printed twice.
    if (pid == 0) _exit(fn());
    int status = 0;
    waitpid(pid, &status, 0);
    // A death by signal is moved above the codes that fn returns: signal 9 gives 109.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// A save on a full disk fails and leaves the previous file whole. The disk is
// a small tmpfs in a private mount namespace; where mounting is not allowed
// the file size limit stands in for it.
TEST(settings, full_disk_keeps_the_old_file) {
    std::string dir = test_temp_dir();
    // A failed check in the child would not reach the parent's test result, so each step returns
    // its own number instead: 1 to 6 name the step that failed, 0 and 10 are success with and
    // without the tmpfs.
    int code = in_child([&]() {
        // Writing past the file size limit raises this signal, which ends the process by default.
        // Ignored, it lets the write fail with an error that the save can report.
        signal(SIGXFSZ, SIG_IGN);
        // The order matters: first a mount namespace of its own, then its mounts made private, so
        // that the tmpfs does not spread to the rest of the system. If one step is refused, the
        // later ones are not tried.
        bool tmpfs = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                     mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=16k") == 0;
        data_dir = dir;
        settings = Settings{};
        if (!save_settings()) return 1;
        std::string before;
        if (!file_read(dir + "/settings.txt", &before)) return 2;
        if (tmpfs) {
            // Fill the disk to its last byte.
            int fd = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
            // Large blocks fill the disk quickly; single bytes then take what is too small for
            // another block. Both loops end when write reports an error.
            std::string block(512, 'x');
            while (write(fd, block.data(), block.size()) > 0) {}
            while (write(fd, "x", 1) > 0) {}
            close(fd);
        } else {
            // 64 bytes for a file, less than the settings text needs. The first save must be done
            // before this, as it has to succeed.
            struct rlimit lim = {64, 64};
            setrlimit(RLIMIT_FSIZE, &lim);
        }
        settings.game_dir = std::string(3000, 'g');
        settings.save_dir = {std::string(3000, 's')};
        if (save_settings()) return 3;
        std::string after;
        // Byte for byte the old text: a save that wrote straight into settings.txt would have cut
        // it short by now.
        if (!file_read(dir + "/settings.txt", &after) || after != before) return 4;
        if (!test_sh("ls -A '" + dir + "' | grep tmp").empty()) return 5;
        // The old file still reads back whole.
        Settings back;
        settings_read_text(back, after);
        if (back.game_dir != "" || back.opt_level != 1 || back.cross_appimage) return 6;
        return tmpfs ? 0 : 10;
    });
    EXPECT_TRUE(code == 0 || code == 10) << code;
    if (code == 10) GTEST_LOG_(INFO) << "no tmpfs mount allowed: used the file size limit";
}

// Saves from two threads (the window's writer and a task) may write in
// either order: a snapshot taken earlier never replaces a later one on
// disk, so the newest values stay.
TEST(settings, an_earlier_snapshot_never_replaces_a_later_one) {
    data_dir = test_temp_dir();
    settings = Settings{};
    settings.fps = 30;
    Settings_Snapshot older = settings_snapshot();
    settings.fps = 144;
    Settings_Snapshot newer = settings_snapshot();
    EXPECT_GT(newer.generation, older.generation);
    ASSERT_TRUE(settings_snapshot_write(newer));
    // Returns true without writing: 30 was set before 144, so the file already holds something
    // newer than this snapshot.
    EXPECT_TRUE(settings_snapshot_write(older)) << "a later one is on disk: nothing to do";
    Settings back;
    std::string text;
    ASSERT_TRUE(file_read(data_path("settings.txt"), &text));
    settings_read_text(back, text);
    EXPECT_EQ(back.fps, 144);
    settings.fps = 60;
    ASSERT_TRUE(save_settings());
    ASSERT_TRUE(file_read(data_path("settings.txt"), &text));
    settings_read_text(back, text);
    EXPECT_EQ(back.fps, 60);
    // save_settings takes one snapshot of its own, so the generation on disk is one above that of
    // the last snapshot taken here.
    EXPECT_EQ(settings_saved_generation(), newer.generation + 1);
    settings = Settings{};
}

// Every cut of a full file reads without fault; fields whose lines were cut
// away keep their values.
TEST(settings, every_prefix_reads) {
    Settings r;
    // Fills the fields with structure, such as lists, maps and digit rows, so that cuts also fall
    // inside their values and not just between lines.
    r.game_dir = "/g", r.save_dir = {"/s1", "/s2"}, r.pad_map[2] = 4, r.key_map[20] = 26, r.hard[0] = 2;
    r.graphics = 4, r.taa = true, r.hd_models[5] = 6, r.sculpt[2][7] = 9, r.cross_target = "linux_arm64";
    std::string text(settings_text(r));
    // Runs from the empty text to the whole one, both included, and cuts at every byte: in a key,
    // in a number, in a path.
    for (size_t n = 0; n <= text.size(); n++) {
        Settings s;
        // The view ends in the middle of a longer buffer with no zero byte after it, so the reader
        // has to go by the view's length.
        settings_read_text(s, std::string_view(text).substr(0, n));
        EXPECT_GE(s.graphics, 0);
        EXPECT_LE(s.graphics, 4);
        EXPECT_LE(s.save_dir.size(), 2u);
    }
}

// A task thread replacing the game folder while the window reads it and
// writes the settings text: every read sees one whole value.
TEST(settings, text_fields_across_threads) {
    Settings keep = settings;
    // The two values differ in both length and letter, so a mix of them equals neither. They are
    // also too long for a string's inline storage, which brings heap memory into play when one
    // replaces the other.
    const std::string a(300, 'a'), b(500, 'b');
    // Set before the thread starts, or the first read could find the value that was there earlier
    // and fail.
    settings_set(&Settings::game_dir, a);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; i++) {
            settings_set(&Settings::game_dir, i % 2 ? a : b);
            settings_add_save_dir("/s");
            if (i % 16 == 0) {
                // This line works on the record directly, without the helper functions, so it has
                // to take the lock itself. Clearing every 16 rounds keeps the list short while it
                // still grows and shrinks under the reader.
                std::lock_guard<std::mutex> lock(settings_mutex);
                settings.save_dir.clear();
            }
        }
        done = true;
    });
    int64_t reads = 0;
    while (!done) {
        std::string g = settings_get(&Settings::game_dir);
        ASSERT_TRUE(g == a || g == b);
        std::string_view text = settings_text();
        // The line feeds on both sides make this a check of the whole line: a path cut short or
        // run together with another would not match.
        ASSERT_TRUE(text.find("\ngame_dir " + a + "\n") != std::string_view::npos ||
                    text.find("\ngame_dir " + b + "\n") != std::string_view::npos);
        // Comes after the last use of text; without it, temporary memory could pile up over the
        // many rounds.
        temp_reset();
        reads++;
    }
    // The thread must have ended before the record is put back, since that assignment takes no
    // lock.
    writer.join();
    // Had the writer finished before the first read, the loop would have checked nothing and the
    // test would pass without meaning.
    EXPECT_GT(reads, 0);
    settings = keep;
}
