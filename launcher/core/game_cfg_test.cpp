/*
 * Sets the launcher's global settings, data folder and game check result, then compares the
 * configuration text, the written files and the imported settings with expected values. Functions
 * such as cfg_text and cfg_import take their input from those globals, so a test fills them first
 * and calls afterwards. The fixture puts the globals back to defaults before each of its tests,
 * and the loops over case tables reset them again for each row. The import tests run the round
 * trip: the launcher's own text with menu lines added is written to disk, imported, and checked in
 * the settings, in settings.txt and in the rewritten file.
 */
#include "launcher/core/game_cfg.h"

#include "launcher/core/game_state.h"
#include "launcher/core/paths.h"
#include "launcher/core/settings.h"
#include "shared/zo_system/base/file.h"
#include "tests/support/support.h"

#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace launcher;

namespace {

std::string read(std::string_view path) { return test_read(path); }

// Replaces the whole game_state under its mutex, so nothing from an earlier case stays. `ok` sets
// both `known` and `ok`: set_game(false, "") therefore stands for a game not checked yet, not for
// a check that failed.
void set_game(bool ok, std::string edition, bool has_mp4 = true, bool has_bink = false) {
    std::lock_guard<std::mutex> lock(game_mutex);
    game_state = Game_State{};
    game_state.known = ok;
    game_state.ok = ok;
    game_state.edition = edition;
    game_state.has_mp4 = has_mp4;
    game_state.has_bink = has_bink;
}

// Holds just the two members cfg_game_lines reads through `spec.target`; the template takes any
// type of this shape, so the tests need no real build spec.
struct Row {
    std::string_view id;
    bool android;
};
// A null target selects this computer, a row selects the cross target with that id.
struct Spec {
    const Row* target = nullptr;
};
const Row LINUX{"linux_arm64", false};
const Row ANDROID{"android_arm64", true};

// Goes through the template instead of cfg_game_lines_for, so its choice between this computer and
// a target row is tested too.
std::string game_lines(const Row* target) {
    std::string b;
    cfg_game_lines(b, Spec{target});
    return b;
}

// The CPUs this process may run on, as `nproc` counts them (a CPU mask set
// with taskset counts).
int64_t cpus_here() {
    // Falls back to 1 when the command fails; the max covers output that atoll reads as 0.
    int st = 0;
    std::string n = test_sh("nproc", &st);
    return st == 0 ? std::max<int64_t>(1, std::atoll(n.c_str())) : 1;
}

// Every test starts from the defaults, a fresh data folder and no game check.
class game_cfg : public ::testing::Test {
protected:
    void SetUp() override {
        // The settings are a global shared by the whole test program, so they are kept here and
        // TearDown puts them back.
        keep = settings;
        settings = Settings{};
        // A new folder for each test: files such as settings.txt left by one test would otherwise
        // be found by the next. TearDown leaves data_dir as it is, since the next SetUp replaces
        // it.
        data_dir = test_temp_dir();
        set_game(false, "");
    }
    void TearDown() override {
        settings = keep;
        set_game(false, "");
    }
    Settings keep;
};

}  // namespace

TEST_F(game_cfg, defaults_match_the_golden_file) {
    // The text contains paths below the data folder, so a fixed path takes the place of the
    // temporary one, which could not match a stored file.
    data_dir = "/data/vrnt";
    std::string golden;
    ASSERT_TRUE(file_read(test_fixture("core/cfg_default.txt"), &golden));
    // The thread count depends on the machine, so the golden file holds a placeholder of 7
    // characters. With 10 CPUs it becomes 5, with 1 CPU the half is 0 and is raised to 1. The
    // placeholder must be there: without it find returns npos and replace throws.
    golden.replace(golden.find("@PIPES@"), 7, std::to_string(std::clamp<int64_t>(cpus_here() / 2, 1, 8)));
    EXPECT_EQ(cfg_text(), golden);
}

// Moves the options away from their defaults so that their lines appear, then compares the
// complete text. A new option line has to be added to `want` at the exact place where the writer
// puts it.
TEST_F(game_cfg, every_line_in_order) {
    settings.game_dir = "/G";
    settings.save_dir = {"/a", "/b"};
    settings.button_icons = true, settings.force_buttons = 4;
    settings.movie_files = true, settings.movie_colors = true;
    settings.vol_music = 90, settings.vol_sfx = 80, settings.vol_voice = 70, settings.gui_scale = 150;
    settings.mouse_sens = 200, settings.movie_brightness = 120, settings.movie_contrast = 80;
    // A key map entry is written value first, then index: key_map[20] = 26 gives
    // ZQR_KEY_MAP=26=20. A saturation of 0 is a real value and gets its line.
    settings.movie_saturation = 0, settings.boost = true, settings.pad_map[0] = 2, settings.key_map[20] = 26;
    // shadow_res 0 shows up twice in the text: as -Shadow=512 among the game's arguments and as
    // the separate line ZQR_NO_SHADOWS=1.
    settings.fps = 144, settings.graphics = 4, settings.shadow_res = 0, settings.memory_2gb = true;
    settings.stretch = settings.fx_full = settings.minimap_circle = settings.fullscreen = settings.hdr = true;
    settings.hdr_peak = 2000, settings.hdr_paper = 300, settings.steam_off = true;
    settings.audio = settings.vibration = settings.cutscene_blur = false;
    settings.pad_once = settings.skip_movies = settings.tools = settings.profiler = settings.taa = true;
    // Resolution and subtitles are table positions: 7 gives 3840 by 2160 and subtitles 1 gives
    // japanese. The 3 pipeline threads are still limited by the CPUs of the machine, so `want`
    // computes that line.
    settings.pipe_threads = 3, settings.resolution = 7, settings.voice = true, settings.subtitles = 1;
    make_dirs(data_path("button_icons"));
    ASSERT_TRUE(file_write(data_path("button_icons", "button_ps.dds"), "p"));
    ASSERT_TRUE(file_write(data_path("button_icons", "button_xb.dds"), "x"));
    // The last argument matters for ZQR_MOVIES=bink: once a game is known to have no Bink movies,
    // movie_files alone does not write that line.
    set_game(true, "EN", true, true);
    std::string want = "ZQR_GAME_ARGS=-Shadow=512 -MSAA=0 -Width=3840 -Height=2160 -VoiceJPMode\n"
                       "ZQR_LANGUAGE=japanese\n"
                       "ZQR_SAVE_DIRS=/a|/b\n"
                       "ZQR_BUTTON_ICONS=" +
                       data_dir +
                       "/button_icons\n"
                       "ZQR_FORCE_BUTTONS=xb\n"
                       "ZQR_MOVIES=bink\n"
                       "ZQR_MOVIE_COLORS=original\n"
                       "ZQR_VOL_MUSIC=90\nZQR_VOL_SFX=80\nZQR_VOL_VOICE=70\nZQR_GUI_SCALE=150\nZQR_MOUSE_SENS=200\n"
                       "ZQR_MOVIE_BRIGHTNESS=120\nZQR_MOVIE_CONTRAST=80\nZQR_MOVIE_SATURATION=0\n"
                       "ZQR_BOOST=1\nZQR_PAD_MAP=a=b\nZQR_KEY_MAP=26=20\nZQR_FPS=144\nZQR_NO_SHADOWS=1\n"
                       "ZQR_GUEST_2GB=1\nZQR_STRETCH=1\nZQR_VK_HALF_FX=0\nZQR_MINIMAP_CIRCLE=1\nZQR_FULLSCREEN=1\n"
                       "ZQR_HDR=1\nZQR_HDR_PEAK=2000\nZQR_HDR_PAPER=300\nZQR_VK_ANISO=16\nZQR_NO_STEAM=1\n"
                       "ZQR_NO_AUDIO=1\nZQR_VIBRATION=0\nZQR_CUTSCENE_BLUR=0\nZQR_PAD_ONCE=1\nZQR_SKIP_MOVIES=1\n"
                       "ZQR_PROF=1\nZQR_TAA=1\n"
                       "ZQR_VK_PIPE_THREADS=" +
                       std::to_string(std::min<int64_t>(3, std::max<int64_t>(cpus_here() - 1, 1))) + "\n";
    // One comparison of the full string, so a missing, extra or swapped line fails the test.
    EXPECT_EQ(game_lines(nullptr), want);
    std::string text(cfg_text());
    // ZQR_GAME_ARGS is the first option line, so cutting there leaves the heading and the paths.
    // The program path follows game_dir, the drive path follows data_dir.
    EXPECT_EQ(text.substr(0, text.find("ZQR_GAME_ARGS")),
              "# Corvanthile's settings, written by the launcher's Build (the environment overrides them)\n"
              "ZQR_GAME_DIR=/G\nZQR_EXE=/G/ulmar_data/prog/win/bin/varnhtimg.exe\nZQR_CDRIVE=" +
                  data_dir + "/cdrive\n");
    // A cross target gets neither this computer's folders nor its icons.
    std::string cross = game_lines(&LINUX);
    EXPECT_EQ(cross.find("ZQR_BUTTON_ICONS"), std::string::npos);
    EXPECT_NE(cross.find("ZQR_FORCE_BUTTONS=xb\n"), std::string::npos);
}

// Checks when a line appears, changes or stays away, one change from the defaults per row, where
// the test above checks the order with nearly everything switched on.
TEST_F(game_cfg, conditional_lines) {
    struct Case {
        const char* why;
        std::function<void(Settings&)> change;
        const Row* target;
        std::vector<std::string> has;    // whole lines the text holds
        std::vector<std::string> hasnt;  // line beginnings it must not hold
        // Left empty, the row runs without a game check. "EN-none" is a marker of this test for a
        // checked EN game with neither MP4 nor Bink movies.
        std::string edition = "";        // a checked game of this edition, when set
    };
    // Several rows show one setting giving different lines. With fsr and taa both on, this
    // computer writes ZQR_TAA=1, Linux ARM writes ZQR_FSR=1, and Android writes ZQR_FXAA=4, or no
    // such line when aa_quality is 1. Subtitles 7 give tchinese on a JP edition but english on EN,
    // and 9 gives english even on JP. An fps of 60 writes nothing, while -1 writes vsync.
    const std::vector<Case> cases = {
        {"custom multisampling",
         [](Settings& s) { s.graphics = 4, s.fxaa = false; },
         nullptr,
         {"ZQR_GAME_ARGS=-Shadow=1024 -MSAA=4"},
         {"ZQR_FXAA", "ZQR_TAA", "ZQR_FSR"}},
        {"1x multisampling is 0",
         [](Settings& s) { s.fxaa = false, s.aa_quality = 1; },
         nullptr,
         {"ZQR_GAME_ARGS=-Shadow=1024 -MSAA=0"},
         {"ZQR_FXAA"}},
        {"FXAA 1x writes no line", [](Settings& s) { s.aa_quality = 1; }, nullptr, {}, {"ZQR_FXAA"}},
        {"no shadows",
         [](Settings& s) { s.shadow_res = 0; },
         nullptr,
         {"ZQR_GAME_ARGS=-Shadow=512 -MSAA=0", "ZQR_NO_SHADOWS=1"},
         {}},
        {"resolution and voices",
         [](Settings& s) { s.resolution = 4, s.voice = true; },
         nullptr,
         {"ZQR_GAME_ARGS=-Shadow=1024 -MSAA=0 -Width=1920 -Height=1080 -VoiceJPMode"},
         {}},
        {"resolution clamped",
         [](Settings& s) { s.resolution = 99; },
         nullptr,
         {"ZQR_GAME_ARGS=-Shadow=1024 -MSAA=0 -Width=2880 -Height=2160"},
         {}},
        {"fps 30", [](Settings& s) { s.fps = 30; }, nullptr, {"ZQR_FPS=30"}, {}},
        {"fps 60 is the game's own", [](Settings& s) { s.fps = 60; }, nullptr, {}, {"ZQR_FPS"}},
        {"fps uncapped", [](Settings& s) { s.fps = -1; }, nullptr, {"ZQR_FPS=vsync"}, {}},
        {"fps 144", [](Settings& s) { s.fps = 144; }, nullptr, {"ZQR_FPS=144"}, {}},
        {"a subtitle the edition lacks",
         [](Settings& s) { s.subtitles = 7; },
         nullptr,
         {"ZQR_LANGUAGE=english"},
         {},
         "EN"},
        {"a subtitle the JP edition has",
         [](Settings& s) { s.subtitles = 7; },
         nullptr,
         {"ZQR_LANGUAGE=tchinese"},
         {},
         "JP"},
        {"subtitles out of the table",
         [](Settings& s) { s.subtitles = 9; },
         nullptr,
         {"ZQR_LANGUAGE=english"},
         {},
         "JP"},
        {"FSR here is TAA",
         [](Settings& s) { s.graphics = 4, s.fsr = s.taa = true; },
         nullptr,
         {"ZQR_TAA=1"},
         {"ZQR_FSR", "ZQR_FXAA"}},
        {"FSR on Linux ARM",
         [](Settings& s) { s.graphics = 4, s.fsr = s.taa = true; },
         &LINUX,
         {"ZQR_FSR=1"},
         {"ZQR_TAA", "ZQR_FXAA"}},
        {"FSR on Android falls to FXAA",
         [](Settings& s) { s.graphics = 4, s.fsr = s.taa = true; },
         &ANDROID,
         {"ZQR_FXAA=4"},
         {"ZQR_TAA", "ZQR_FSR"}},
        {"FSR on Android at 1x: no AA line",
         [](Settings& s) { s.fsr = s.taa = true, s.aa_quality = 1; },
         &ANDROID,
         {},
         {"ZQR_TAA", "ZQR_FSR", "ZQR_FXAA"}},
        {"profiler", [](Settings& s) { s.tools = s.profiler = true; }, nullptr, {"ZQR_PROF=1"}, {}},
        {"no profiler on Android", [](Settings& s) { s.tools = s.profiler = true; }, &ANDROID, {}, {"ZQR_PROF"}},
        {"profiler needs the tools", [](Settings& s) { s.profiler = true; }, nullptr, {}, {"ZQR_PROF"}},
        {"Android keeps the pipe setting",
         [](Settings& s) { s.pipe_threads = 0; },
         &ANDROID,
         {"ZQR_VK_PIPE_THREADS=0"},
         {}},
        {"Android keeps the pipe setting 12",
         [](Settings& s) { s.pipe_threads = 12; },
         &ANDROID,
         {"ZQR_VK_PIPE_THREADS=12"},
         {}},
        {"force buttons ps without icons",
         [](Settings& s) { s.force_buttons = 3; },
         nullptr,
         {"ZQR_FORCE_BUTTONS=ps"},
         {"ZQR_BUTTON_ICONS"}},
        {"no movies at all", [](Settings& s) {}, nullptr, {"ZQR_SKIP_MOVIES=1"}, {"ZQR_MOVIES"}, "EN-none"},
        {"Bink preferred but absent",
         [](Settings& s) { s.movie_files = true; },
         nullptr,
         {},
         {"ZQR_MOVIES", "ZQR_SKIP_MOVIES"},
         "EN"},
        {"Bink preferred before a check",
         [](Settings& s) { s.movie_files = true; },
         nullptr,
         {"ZQR_MOVIES=bink"},
         {"ZQR_SKIP_MOVIES"}},
        {"anisotropy off, aspects of sound",
         [](Settings& s) { s.aniso = false, s.vol_music = 0; },
         nullptr,
         {"ZQR_VOL_MUSIC=0"},
         {"ZQR_VK_ANISO", "ZQR_VOL_SFX", "ZQR_NO_AUDIO"}},
    };
    for (const Case& c : cases) {
        settings = Settings{};
        // The marker has to be tested first, because the next branch would take "EN-none" for the
        // name of an edition.
        if (c.edition == "EN-none") set_game(true, "EN", false, false);
        else if (!c.edition.empty()) set_game(true, c.edition);
        else set_game(false, "");
        c.change(settings);
        // The newline put in front lets the first line be found like the others, as "\n" plus its
        // text. Without it, a search for ZQR_GAME_ARGS at the start of the text would fail.
        std::string text = "\n" + game_lines(c.target);
        for (const std::string& line : c.has)
            EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << c.why << ": " << line << text;
        // Only the beginning is searched, so the line must be absent whatever its value: "ZQR_FPS"
        // rules out ZQR_FPS=30 as well as ZQR_FPS=vsync.
        for (const std::string& start : c.hasnt)
            EXPECT_EQ(text.find("\n" + start), std::string::npos) << c.why << ": " << start << text;
    }
}

// Needs no fixture, as the result depends on the two arguments alone.
TEST(game_cfg_pipes, pipeline_threads) {
    struct Case {
        int64_t setting, cpus, want;
    };
    // For Best, 20 CPUs give 10, cut to 8, and 3 CPUs give 1. For a fixed setting, 12 on 8 CPUs
    // becomes 7 and 20 on 64 becomes 16. The lower limit of 1 wins last: 3 threads on 1 CPU would
    // be 0, and 5 on 0 CPUs would be -1.
    const Case cases[] = {
        {0, 10, 5}, {0, 20, 8},   {0, 1, 1},    {0, 3, 1},  {12, 8, 7},
        {3, 1, 1},  {16, 64, 16}, {20, 64, 16}, {-2, 8, 1}, {5, 0, 1},  // 0: the count could not be read
    };
    for (const Case& c : cases) EXPECT_EQ(cfg_pipe_threads(c.setting, c.cpus), c.want) << c.setting << " " << c.cpus;
}

TEST_F(game_cfg, library_copies) {
    std::string fw = data_dir + "/Frameworks", dir = data_dir + "/game";
    make_dirs(fw);
    ASSERT_TRUE(file_write(fw + "/libMoltenVK.dylib", "0123456789"));
    ASSERT_TRUE(file_write(fw + "/libSDL2-2.0.0.dylib", "sdl"));
    // The test makes only the source folder, so this call also shows that mac_libs_copy creates
    // the target folder itself.
    mac_libs_copy(fw, dir);
    EXPECT_EQ(read(dir + "/libMoltenVK.dylib"), "0123456789");
    EXPECT_EQ(read(dir + "/libSDL2-2.0.0.dylib"), "sdl");
    // Same size: left alone. Another size: replaced.
    ASSERT_TRUE(file_write(dir + "/libMoltenVK.dylib", "abcdefghij"));
    // The new content is 7 bytes against 3 in the source, so this file is copied again. The one
    // above has 10 bytes on both sides and stays, although its content differs: size is the only
    // thing compared.
    ASSERT_TRUE(file_write(dir + "/libSDL2-2.0.0.dylib", "old sdl"));
    mac_libs_copy(fw, dir);
    EXPECT_EQ(read(dir + "/libMoltenVK.dylib"), "abcdefghij");
    EXPECT_EQ(read(dir + "/libSDL2-2.0.0.dylib"), "sdl");
    EXPECT_FALSE(file_exists(dir + "/libSDL2-2.0.0.dylib.new"));
    // No bundle: nothing happens.
    mac_libs_copy("", data_dir + "/other");
    EXPECT_FALSE(dir_exists(data_dir + "/other"));
}

TEST_F(game_cfg, write_cfg_replaces_the_file_whole) {
    std::string dir(data_path("game"));
    // write_cfg does not create the folder; it reports false, and the caller has to make it first.
    EXPECT_FALSE(write_cfg(dir)) << "no folder";
    make_dirs(dir);
    ASSERT_TRUE(write_cfg(dir));
    // Holds because no setting changes between the write and this second cfg_text.
    EXPECT_EQ(read(dir + "/Corvanthile.cfg"), cfg_text());
    // ls -A also lists names that begin with a dot, so a hidden temporary file would be noticed.
    EXPECT_EQ(test_sh("ls -A '" + dir + "' | grep tmp"), "") << "no temporary file left";
}

// [SECTION] Import

namespace {
// A configuration as the game's menu leaves it: the launcher's own text with
// the menu's lines after it.
void game_writes(std::string_view menu_lines) {
    // The launcher's part comes from the current settings, so set those before calling.
    // ASSERT_TRUE returns only from this helper, which must be void for that; the calling test
    // goes on after a failure.
    make_dirs(data_path("game"));
    std::string text(cfg_text());
    text += menu_lines;
    ASSERT_TRUE(file_write(data_path("game", "Corvanthile.cfg"), text));
}
}  // namespace

// Each row starts from the defaults, and `want` describes just the difference, so a value the
// import must refuse appears as no change.
TEST_F(game_cfg, import_cases) {
    struct Case {
        const char* why;
        const char* menu;                     // lines the game's menu added
        std::function<void(Settings&)> want;  // applied to the defaults
    };
    // Out-of-range values are treated in two ways: a music volume of 150 or a GUI scale of 49 is
    // dropped, while a brightness of 30 is moved to 50 and a contrast of 200 to 150. Numbers may
    // be hexadecimal, so 0x78 is 120 fps, but 75 is no choice and is ignored. Blanks around the
    // whole key list are trimmed, those after a comma are not, so " ZQR_STRETCH" matches no key.
    // When DLSS and FSR are both on, DLSS is taken.
    const Case cases[] = {
        {"max frames and an out-of-range volume",
         "ZQR_MENU_KEYS=ZQR_FPS,ZQR_VOL_MUSIC\nZQR_FPS=max\nZQR_VOL_MUSIC=150\n", [](Settings& s) { s.fps = -1; }},
        {"vsync, trimmed", "ZQR_MENU_KEYS= ZQR_FPS \nZQR_FPS= vsync \n", [](Settings& s) { s.fps = -1; }},
        {"fps by number", "ZQR_MENU_KEYS=ZQR_FPS\nZQR_FPS=0x78\n", [](Settings& s) { s.fps = 120; }},
        {"fps not a choice", "ZQR_MENU_KEYS=ZQR_FPS\nZQR_FPS=75\n", [](Settings& s) {}},
        {"a listed FXAA of 0", "ZQR_MENU_KEYS=ZQR_FXAA\nZQR_FXAA=0\n",
         [](Settings& s) { s.aa_quality = 1, s.graphics = 4; }},
        {"a listed TAA of 0 alone", "ZQR_MENU_KEYS=ZQR_TAA\nZQR_TAA=0\n", [](Settings& s) {}},
        {"an empty FXAA: multisampling", "ZQR_MENU_KEYS=ZQR_FXAA\nZQR_FXAA=\n",
         [](Settings& s) { s.fxaa = false, s.graphics = 4; }},
        {"FXAA 5 is 4x, 9 is 8x", "ZQR_MENU_KEYS=ZQR_FXAA\nZQR_FXAA=9\n",
         [](Settings& s) { s.aa_quality = 8, s.graphics = 4; }},
        {"FXAA of a word keeps the quality", "ZQR_MENU_KEYS=ZQR_FXAA\nZQR_FXAA=high\n", [](Settings& s) {}},
        {"DLSS first", "ZQR_MENU_KEYS=ZQR_DLSS,ZQR_FSR\nZQR_DLSS=1\nZQR_FSR=4\n",
         [](Settings& s) { s.taa = s.dlss = true, s.graphics = 4; }},
        {"FSR 4", "ZQR_MENU_KEYS=ZQR_FSR,ZQR_TAA\nZQR_FSR=4\nZQR_TAA=1\n",
         [](Settings& s) { s.taa = s.fsr = s.fsr4 = true, s.graphics = 4; }},
        {"FSR", "ZQR_MENU_KEYS=ZQR_FSR\nZQR_FSR=2\n", [](Settings& s) { s.taa = s.fsr = true, s.graphics = 4; }},
        {"a blank before the 0 keeps vibration",
         "ZQR_MENU_KEYS=ZQR_VIBRATION,ZQR_CUTSCENE_BLUR\nZQR_VIBRATION= 0\n"
         "ZQR_CUTSCENE_BLUR=0\n",
         [](Settings& s) { s.cutscene_blur = false; }},
        {"a blank after the comma hides the key",
         "ZQR_MENU_KEYS=ZQR_FULLSCREEN, ZQR_STRETCH\nZQR_FULLSCREEN=1\n"
         "ZQR_STRETCH=1\n",
         [](Settings& s) { s.fullscreen = true; }},
        {"flags",
         "ZQR_MENU_KEYS=ZQR_HDR,ZQR_HDR_PEAK,ZQR_HDR_PAPER,ZQR_MINIMAP_CIRCLE,ZQR_PAD_ONCE,ZQR_NO_AUDIO,"
         "ZQR_VK_ANISO,ZQR_VK_HALF_FX,ZQR_MOVIE_COLORS\nZQR_HDR=yes\nZQR_HDR_PEAK=4000\nZQR_HDR_PAPER=79\n"
         "ZQR_MINIMAP_CIRCLE=2\nZQR_PAD_ONCE=1\nZQR_NO_AUDIO=1\nZQR_VK_ANISO=1\nZQR_VK_HALF_FX=0\n"
         "ZQR_MOVIE_COLORS=0\n",
         [](Settings& s) {
             // Two listed keys are missing here because their values change nothing:
             // ZQR_HDR_PAPER=79 and ZQR_MINIMAP_CIRCLE=2. Others are inverted: ZQR_VK_ANISO=1
             // switches aniso off, and ZQR_MOVIE_COLORS=0 switches movie_colors on.
             s.hdr = true, s.hdr_peak = 4000, s.pad_once = true, s.audio = false, s.aniso = false, s.fx_full = true,
             s.movie_colors = true;
         }},
        {"percentages",
         "ZQR_MENU_KEYS=ZQR_VOL_SFX,ZQR_VOL_VOICE,ZQR_MOUSE_SENS,ZQR_GUI_SCALE,ZQR_MOVIE_SATURATION\n"
         "ZQR_VOL_SFX=0\nZQR_VOL_VOICE=-1\nZQR_MOUSE_SENS=400\nZQR_GUI_SCALE=49\nZQR_MOVIE_SATURATION=200\n",
         [](Settings& s) { s.vol_sfx = 0, s.mouse_sens = 400, s.movie_saturation = 200; }},
        {"brightness kept within what settings.txt takes",
         "ZQR_MENU_KEYS=ZQR_MOVIE_BRIGHTNESS,ZQR_MOVIE_CONTRAST\nZQR_MOVIE_BRIGHTNESS=30\nZQR_MOVIE_CONTRAST=200\n",
         [](Settings& s) { s.movie_brightness = 50, s.movie_contrast = 150; }},
        {"no shadows leaves the preset for custom", "ZQR_MENU_KEYS=ZQR_NO_SHADOWS\nZQR_NO_SHADOWS=1\n",
         [](Settings& s) { s.shadow_res = 0, s.graphics = 4; }},
        {"shadows back on from none", "ZQR_MENU_KEYS=ZQR_NO_SHADOWS\nZQR_NO_SHADOWS=0\n", [](Settings& s) {}},
        {"skip movies without a check", "ZQR_MENU_KEYS=ZQR_SKIP_MOVIES\nZQR_SKIP_MOVIES=1\n",
         [](Settings& s) { s.skip_movies = true; }},
        {"a later line wins, CRLF and comments",
         "ZQR_MENU_KEYS=ZQR_GUI_SCALE\r\n# ZQR_GUI_SCALE=60\r\n"
         "ZQR_GUI_SCALE=70\r\r\nZQR_GUI_SCALE=80\r\n",
         [](Settings& s) { s.gui_scale = 80; }},
        {"a listed key without a line", "ZQR_MENU_KEYS=ZQR_FXAA,ZQR_FULLSCREEN\n", [](Settings& s) {}},
    };
    for (const Case& c : cases) {
        settings = Settings{};
        // A new folder per row, or the settings.txt saved by an earlier row would break the check
        // that none was written.
        data_dir = test_temp_dir();
        // Has to follow the reset of the settings, since the launcher's part of the file is made
        // from them.
        game_writes(c.menu);
        Settings want;
        c.want(want);
        cfg_import();
        // Comparing the complete settings text also catches an import that changes a setting the
        // row does not mention.
        EXPECT_EQ(settings_text(), settings_text(want)) << c.why;
        // Saved when changed, and read back the same at the next start.
        if (std::string(settings_text(want)) != std::string(settings_text(Settings{}))) {
            // Both sides pass through settings_read_text, so whatever reading alters is altered in
            // both and only a difference in the saved file can fail.
            Settings next, want_next;
            settings_read_text(next, read(data_path("settings.txt")));
            settings_read_text(want_next, settings_text(want));  // DLSS reads back as TAA
            EXPECT_EQ(settings_text(next), settings_text(want_next)) << c.why;
        } else {
            EXPECT_FALSE(file_exists(data_path("settings.txt"))) << c.why;
        }
        // The file holds the launcher's own lines again.
        EXPECT_EQ(read(data_path("game", "Corvanthile.cfg")), cfg_text()) << c.why;
    }
}

TEST_F(game_cfg, import_without_menu_keys_or_file) {
    cfg_import();  // no file
    EXPECT_FALSE(file_exists(data_path("settings.txt")));
    // The line is a valid option, but without the list it does not count as a choice made in the
    // game's menu.
    game_writes("ZQR_FULLSCREEN=1\n");  // no ZQR_MENU_KEYS
    std::string before = read(data_path("game", "Corvanthile.cfg"));
    cfg_import();
    EXPECT_FALSE(settings.fullscreen);
    // A rewrite would have dropped the added ZQR_FULLSCREEN line, so equal content shows the file
    // was left alone.
    EXPECT_EQ(read(data_path("game", "Corvanthile.cfg")), before);
    EXPECT_FALSE(file_exists(data_path("settings.txt")));
    // Without a data folder the import must still return and leave the settings as they are.
    data_dir = "";
    cfg_import();
    EXPECT_FALSE(settings.fullscreen);
}

TEST_F(game_cfg, second_start_changes_nothing) {
    game_writes("ZQR_MENU_KEYS=ZQR_FULLSCREEN,ZQR_VOL_MUSIC,ZQR_MOVIE_BRIGHTNESS\nZQR_FULLSCREEN=1\nZQR_VOL_MUSIC=40\n"
                "ZQR_MOVIE_BRIGHTNESS=200\n");
    cfg_import();
    std::string saved = read(data_path("settings.txt"));
    std::string cfg = read(data_path("game", "Corvanthile.cfg"));
    // With the list gone, the second import below has nothing to take back.
    EXPECT_EQ(cfg.find("ZQR_MENU_KEYS"), std::string::npos);
    // The menu's 200 was limited to 150 before the file was rewritten, so the settings and the
    // file agree from the first start on.
    EXPECT_NE(cfg.find("ZQR_MOVIE_BRIGHTNESS=150\n"), std::string::npos);
    // The next start: load the saved settings, import again.
    settings = Settings{};
    load_settings();
    EXPECT_TRUE(settings.fullscreen);
    EXPECT_EQ(settings.vol_music, 40);
    EXPECT_EQ(settings.movie_brightness, 150);
    cfg_import();
    EXPECT_EQ(read(data_path("settings.txt")), saved);
    EXPECT_EQ(read(data_path("game", "Corvanthile.cfg")), cfg);
}

// Every cut of a configuration the game wrote imports without fault.
TEST_F(game_cfg, every_prefix_imports) {
    // Each import that finds the list writes two files: keep it off the disk.
    if (dir_exists("/dev/shm")) {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/dev/shm/vrnt-cfg-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        data_dir = tmpl;
    }
    game_writes("ZQR_MENU_KEYS=ZQR_FPS,ZQR_FXAA,ZQR_TAA,ZQR_DLSS,ZQR_VOL_SFX\nZQR_FPS=144\nZQR_FXAA=8\n"
                "ZQR_TAA=1\nZQR_DLSS=0\nZQR_VOL_SFX=5\n");
    std::string full = read(data_path("game", "Corvanthile.cfg"));
    // The menu lines are 118 bytes long, so starting 120 bytes before the end covers each cut
    // inside them, and the last round uses the whole file. Keep the 120 at or above that length
    // when lines are added. The subtraction is unsigned and needs a text of at least 120 bytes.
    for (size_t n = full.size() - 120; n <= full.size(); n++) {
        settings = Settings{};
        // Written anew each round, because an import that finds the list replaces the file with
        // the launcher's own text.
        ASSERT_TRUE(file_write(data_path("game", "Corvanthile.cfg"), full.substr(0, n)));
        cfg_import();
        // One cut ends right after "ZQR_FXAA=", which leaves an empty value; neither that nor a
        // half-written line may bring the quality down to 0.
        EXPECT_GE(settings.aa_quality, 1);
    }
    // Removes the folder made with mkdtemp above; where /dev/shm does not exist, the fixture's
    // folder was used instead.
    if (data_dir.starts_with("/dev/shm/")) test_sh("rm -rf '" + data_dir + "'");
}
