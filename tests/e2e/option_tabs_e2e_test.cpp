// The option tabs in the real launcher window under Xvfb: each change is
// made with the mouse or the keyboard through xdotool and checked in the
// exact lines of settings.txt and of the rewritten Corvanthile.cfg; the
// cross build started from its tab is compared with the command line's.
#include "tests/e2e/e2e.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <optional>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Options_E2e : testing::Test, E2e_View {
    // On Game Options, view_top is set a little above the first row's control.
    void SetUp() override {
        std::string why;
        if (!e2e_display(&why)) GTEST_SKIP() << why;
        app.home = e2e_home();
    }
    void TearDown() override { e2e_kill(app); }
    std::string settings_txt() { return data("settings.txt"); }
    std::string cfg() { return data("game/Corvanthile.cfg"); }
    // Starts the launcher on a home whose built game has a configuration
    // file, with the compilers of this computer, and opens the tab.
    void open(std::string_view tab, const std::vector<std::string>& env = {"PATH=/usr/bin:/bin"}) {
        test_sh("mkdir -p " + test_quote(data("game")) + " && : > " + test_quote(cfg()));
        ASSERT_TRUE(e2e_launch(app, env));
        ASSERT_TRUE(e2e_wait_window(app)) << test_read(app.err, true);
        std::string why;
        ASSERT_TRUE(e2e_open_tab(app, tab, &why)) << why;
    }
};

// That a write does NOT come can only be seen over some time. The
// configuration is written by a worker as soon as an option changes (no
// delay, no batching): a second write would follow the first within this.
constexpr int64_t NO_MORE_WRITES_MS = 1000;

// Counts the configuration files renamed into place in a folder.
struct Cfg_Writes {
    int fd = inotify_init1(IN_NONBLOCK);
    int seen = 0;
    explicit Cfg_Writes(const std::string& dir) { inotify_add_watch(fd, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE); }
    ~Cfg_Writes() { close(fd); }
    // The writes so far.
    int count() {
        alignas(inotify_event) char buf[4096];
        for (;;) {
            ssize_t got = read(fd, buf, sizeof buf);
            if (got <= 0) return seen;
            for (char* p = buf; p < buf + got;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                if (e->len && std::string_view(e->name) == "Corvanthile.cfg") seen++;
                p += sizeof(inotify_event) + e->len;
            }
        }
    }
    // The writes once `want` have come (E2E_WAIT_MS at most) and then none
    // more for NO_MORE_WRITES_MS.
    int settled(int want) {
        (void)test_eventually([&] { return count() >= want; }, std::chrono::milliseconds(E2E_WAIT_MS));
        usleep(useconds_t(NO_MORE_WRITES_MS) * 1000);
        return count();
    }
};

TEST_F(Options_E2e, game_options_hdr_aspect_custom_and_a_music_drag) {
    open("Game Options");
    std::optional<E2e_Widget> first = wait("dropdown", "aspect", true);
    ASSERT_TRUE(first);
    view_top = first->y - 10;

    ASSERT_FALSE(widget("slider", "hdr_peak"));  // the row under HDR is in view
    ASSERT_TRUE(widget("dropdown", "fps"));
    ASSERT_TRUE(click("toggle", "hdr"));
    EXPECT_TRUE(wait("slider", "hdr_peak"));
    EXPECT_TRUE(reveal("slider", "hdr_paper"));
    EXPECT_TRUE(e2e_has_line(settings_txt(), "hdr 1"));
    EXPECT_TRUE(e2e_has_line(cfg(), "ZQR_HDR=1"));
    EXPECT_TRUE(e2e_has_line(cfg(), "ZQR_HDR_PEAK=1000"));
    EXPECT_TRUE(e2e_has_line(cfg(), "ZQR_HDR_PAPER=200"));

    ASSERT_TRUE(pick("aspect", "16:10"));
    EXPECT_TRUE(e2e_has_line(settings_txt(), "resolution 1200x750"));
    EXPECT_TRUE(e2e_has_line(cfg(), "ZQR_GAME_ARGS=-Shadow=1024 -MSAA=0 -Width=1200 -Height=750"));

    ASSERT_TRUE(pick("graphics", "Custom"));
    EXPECT_TRUE(e2e_has_line(settings_txt(), "graphics custom"));
    for (const char* row : {"shadow", "aa_method", "aa_quality"}) EXPECT_TRUE(reveal("dropdown", row)) << row;

    // The Music slider: settings.txt follows the drag, the configuration is
    // written once, when the button is let go.
    std::optional<E2e_Widget> music = reveal("slider", "vol_music");
    ASSERT_TRUE(music);
    Cfg_Writes writes(data("game"));
    int64_t y = music->y + music->h / 2, x0 = music->x + music->w - 9;
    // Each step of the drag is taken in by a frame before the next.
    e2e_xdotool("mousemove --window " + app.window + " " + std::to_string(x0) + " " + std::to_string(y) +
                " mousedown 1");
    ASSERT_TRUE(e2e_next_frame(app));
    for (int step = 1; step <= 6; step++) {
        e2e_xdotool("mousemove --window " + app.window + " " + std::to_string(x0 - step * 25) + " " +
                    std::to_string(y));
        ASSERT_TRUE(e2e_next_frame(app)) << e2e_describe(app, "drag-not-drawn");
    }
    // The value in a frame drawn with the pointer where it stopped.
    std::optional<E2e_Widget> moved = e2e_wait_for(
        app, [](const E2e_Widget& w) { return w.kind == "slider" && w.id == "vol_music" && w.value != "100"; });
    ASSERT_TRUE(moved) << "the drag did not move the slider\n" << e2e_describe(app, "music-not-dragged");
    std::string value = moved->value;
    EXPECT_TRUE(e2e_has_line(settings_txt(), "vol_music " + value));
    EXPECT_EQ(writes.count(), 0) << "the configuration was written during the drag";
    e2e_xdotool("mouseup 1");
    EXPECT_TRUE(e2e_has_line(cfg(), "ZQR_VOL_MUSIC=" + value));
    EXPECT_EQ(writes.settled(1), 1);
    EXPECT_NE(e2e_screenshot("game-options"), "");
}

TEST_F(Options_E2e, build_options_lto_and_the_tools_with_the_profiler_row) {
    open("Build Options");
    ASSERT_TRUE(wait("toggle", "lto", true));
    Cfg_Writes writes(data("game"));
    ASSERT_TRUE(click("toggle", "lto"));
    EXPECT_TRUE(e2e_has_line(settings_txt(), "lto 1"));
    ASSERT_TRUE(click("toggle", "tools"));
    EXPECT_TRUE(e2e_has_line(settings_txt(), "tools 1"));
    EXPECT_EQ(writes.settled(1), 1) << "LTO is compiled in: only the tools rewrite the configuration";
    EXPECT_NE(e2e_screenshot("build-options"), "");

    ASSERT_TRUE(e2e_open_tab(app, "Game Options"));
    std::optional<E2e_Widget> first = wait("dropdown", "aspect", true);
    ASSERT_TRUE(first);
    view_top = first->y - 10;
    ASSERT_TRUE(click("toggle", "profiler"));
    EXPECT_TRUE(e2e_has_line(settings_txt(), "profiler 1"));
    EXPECT_TRUE(e2e_has_line(cfg(), "ZQR_PROF=1"));
}

TEST_F(Options_E2e, input_map_pad_pick_key_remap_and_undo) {
    // The texts drawn are logged: the remap's prompt is one.
    open("Input Map", {"PATH=/usr/bin:/bin", "VRNT_WIDGET_LOG_TEXTS=1"});
    ASSERT_TRUE(wait("dropdown", "a", true));
    ASSERT_TRUE(pick("a", "B (Circle)"));
    EXPECT_TRUE(e2e_has_line(settings_txt(), "pad_map a=b,b=a"));
    EXPECT_TRUE(e2e_has_line(cfg(), "ZQR_PAD_MAP=a=b,b=a"));

    // Q acts as W from now on (and, so that no two keys share one, W as Q).
    ASSERT_TRUE(e2e_click(app, "Remap a Key\u2026", "button"));
    ASSERT_TRUE(e2e_wait_widget(app, "Cancel", nullptr, "button"));
    // The window takes one key a frame: the second once it asks for it.
    e2e_xdotool("key --window " + app.window + " q");
    ASSERT_TRUE(e2e_wait_widget(app, "Now press the key of the game that Q is to act as\u2026", nullptr, "drawn"))
        << e2e_describe(app, "remap-first-key");
    e2e_xdotool("key --window " + app.window + " w");
    EXPECT_TRUE(e2e_has_line(settings_txt(), "key_map 26=20,20=26"));
    EXPECT_TRUE(e2e_has_line(cfg(), "ZQR_KEY_MAP=26=20,20=26"));
    EXPECT_NE(e2e_screenshot("input-map"), "");
    ASSERT_TRUE(e2e_click(app, "Undo", "button"));
    // The settings and the configuration are written by two workers: wait
    // until both have lost the remap.
    test_eventually([&] {
        return test_read(settings_txt(), true).find("key_map") == std::string::npos &&
               test_read(cfg(), true).find("ZQR_KEY_MAP") == std::string::npos;
    });
    EXPECT_EQ(test_read(settings_txt(), true).find("key_map"), std::string::npos);
    EXPECT_EQ(test_read(cfg(), true).find("ZQR_KEY_MAP"), std::string::npos);
}

TEST_F(Options_E2e, cross_compile_android_target_and_preset) {
    open("Cross-Compile");
    ASSERT_TRUE(wait("dropdown", "xtarget", true));
    ASSERT_TRUE(pick("xtarget", "Android ARM64"));
    EXPECT_TRUE(e2e_has_line(settings_txt(), "cross_target android_arm64"));
    std::optional<E2e_Widget> out;
    (void)test_eventually([&] {
        out = widget("text", "xoutput");
        return out && out->label == "Corvanthile.apk";
    });
    ASSERT_TRUE(out);
    EXPECT_EQ(out->label, "Corvanthile.apk");
    EXPECT_FALSE(widget("toggle", "cross_appimage"));

    ASSERT_TRUE(e2e_click(app, "Use Android Preset", "button"));
    for (const char* line : {"resolution 960x540", "fps 60", "graphics custom", "shadow_res 512", "aa_method fxaa",
                             "aa_quality 1", "aniso 0", "memory_2gb 0", "fx_full 0", "minimap_circle 0", "fullscreen 0",
                             "hdr 0", "opt_level 1", "pipe_threads 2"})
        EXPECT_TRUE(e2e_has_line(settings_txt(), line)) << line;
    EXPECT_TRUE(e2e_has_line(cfg(), "ZQR_GAME_ARGS=-Shadow=512 -MSAA=0 -Width=960 -Height=540"));
    EXPECT_NE(e2e_screenshot("cross-compile-android"), "");
}

// settings.txt that cannot be replaced (immutable; a full data folder does
// the same): Start Fullscreen switched on stays on in the window, and a
// dialog says the settings were not saved and why; once the file can be
// written again the window saves on its own and the dialog goes. A change
// made just before the window is closed, whose save fails, is told in an
// alert as the launcher ends.
TEST_F(Options_E2e, a_setting_that_cannot_be_saved_is_told_also_at_the_close) {
    test_sh("mkdir -p " + test_quote(data("game")) + " && printf 'settings_version 4\\n' > " +
            test_quote(settings_txt()));
    int st = 0;
    test_sh("chattr +i " + test_quote(settings_txt()) + " 2>&1", &st);
    if (st != 0) GTEST_SKIP() << "the file system cannot make a file immutable (chattr)";
    struct Unlock {
        std::string file;
        ~Unlock() { test_sh("chattr -i " + test_quote(file)); }
    } unlock{settings_txt()};
    const std::string NOT_SAVED = "Your settings could not be saved";
    open("Game Options");
    std::optional<E2e_Widget> first = wait("dropdown", "aspect", true);
    ASSERT_TRUE(first);
    view_top = first->y - 10;
    ASSERT_TRUE(click("toggle", "fullscreen"));
    ASSERT_TRUE(e2e_wait_widget(app, NOT_SAVED, nullptr, "title")) << e2e_describe(app, "save-not-told");
    std::optional<E2e_Widget> why = widget("text", "save_failed");
    ASSERT_TRUE(why);
    EXPECT_NE(why->label.find("Operation not permitted"), std::string::npos) << why->label;
    EXPECT_EQ(widget("toggle", "fullscreen")->value, "true");
    EXPECT_EQ(test_read(settings_txt(), true), "settings_version 4\n");
    EXPECT_NE(e2e_screenshot("settings-not-saved"), "");

    test_sh("chattr -i " + test_quote(settings_txt()));
    EXPECT_TRUE(e2e_wait_gone(app, e2e_is("title", NOT_SAVED))) << e2e_describe(app, "never-saved");
    EXPECT_TRUE(e2e_has_line(settings_txt(), "fullscreen 1"));

    test_sh("chattr +i " + test_quote(settings_txt()));
    ASSERT_TRUE(click("toggle", "aniso"));
    ASSERT_TRUE(e2e_wait_for(app, [](const E2e_Widget& w) { return w.id == "aniso" && w.value == "false"; }));
    ASSERT_TRUE(e2e_close(app));
    // The alert, a window of its own once the launcher's is gone, keeps the
    // launcher until the user closes it.
    E2e_App alert;
    (void)test_eventually([&] {
        if (e2e_wait_exit(app, 0)) return true;
        std::string ids = e2e_xdotool("search --name '^Corvanthile$'");
        for (size_t at = 0; at < ids.size();) {
            size_t nl = std::min(ids.find('\n', at), ids.size());
            if (ids.substr(at, nl - at) != app.window) alert.window = ids.substr(at, nl - at);
            at = nl + 1;
        }
        return !alert.window.empty();
    });
    std::string err = test_read(app.err, true);
    EXPECT_NE(err.find("Corvanthile: Your settings could not be saved (" + settings_txt() +
                       ": Operation not permitted): the changes made since the last save are lost."),
              std::string::npos)
        << err;
    ASSERT_FALSE(alert.window.empty()) << "no alert window";
    EXPECT_NE(e2e_screenshot("settings-lost-alert"), "");
    e2e_close(alert);
    EXPECT_TRUE(e2e_wait_exit(app, 30000));
    EXPECT_EQ(test_read(settings_txt(), true).find("aniso 0"), std::string::npos);
}

// [SECTION] With the fixture game

std::string fixture_game(const std::string& home) {
    int status = 0;
    std::string out =
        test_sh("LC_ALL=C.UTF-8 python3 " + test_quote(test_source_dir() + "/tools/make_fixture_game.py") + " --home " +
                    test_quote(home),
                &status);
    EXPECT_EQ(status, 0) << out;
    return out;
}

std::string listing(const std::string& dir) { return test_sh("LC_ALL=C.UTF-8 ls -A " + test_quote(dir)); }

TEST_F(Options_E2e, build_for_linux_arm64_from_the_tab_makes_the_command_lines_folder) {
    for (const char* tool : {"clang", "ld.lld", "readelf"})
        if (test_find_tool(tool).empty()) GTEST_SKIP() << "needs " << tool;
    // The command line's folder, in a home of its own.
    Test_Home other;
    fixture_game(other.home);
    Test_Home::Result log = other.launch("--cross-build linux_arm64");
    ASSERT_EQ(log.status, 0) << log.out;
    std::string want = other.data + "/game/Corvanthile-linux-arm64";

    fixture_game(app.home);
    ASSERT_TRUE(e2e_launch(app, {"PATH=/usr/bin:/bin"}));
    ASSERT_TRUE(e2e_wait_window(app)) << test_read(app.err, true);
    ASSERT_TRUE(e2e_open_tab(app, "Cross-Compile"));
    E2e_Widget build;
    (void)test_eventually(
        [&] { return e2e_wait_widget(app, "Build for Linux ARM64", &build, "button") && build.enabled; });
    ASSERT_TRUE(build.enabled) << test_read(app.err, true);
    click(build);
    std::string got = data("game/Corvanthile-linux-arm64");
    std::optional<E2e_Widget> output;
    (void)test_eventually(
        [&] {
            output = widget("text", "xoutput");
            return output && output->value == "true";
        },
        std::chrono::minutes(3));
    ASSERT_TRUE(output && output->value == "true") << listing(got);
    ASSERT_TRUE(e2e_next_frame(app));
    EXPECT_NE(e2e_screenshot("cross-compile-built"), "");

    EXPECT_EQ(listing(got), listing(want));
    for (const char* same : {"README.txt", "Corvanthile.cfg"})
        EXPECT_EQ(test_read(got + "/" + same, true), test_read(want + "/" + same, true)) << same;
    std::string elf = test_sh("LC_ALL=C.UTF-8 readelf -h " + test_quote(got + "/Corvanthile"));
    EXPECT_NE(elf.find("AArch64"), std::string::npos) << elf;
}

// A Clang whose folder has no lld, and no lld on the PATH either.
std::string path_without_lld() {
    std::string dir = test_temp_dir();
    for (const char* tool : {"clang", "ld", "as", "sh", "uname", "cat", "env"}) {
        std::string src = test_find_tool(tool);
        if (!src.empty()) symlink(src.c_str(), (dir + "/" + tool).c_str());
    }
    return dir;
}

TEST_F(Options_E2e, without_lld_the_build_button_is_disabled_and_says_why) {
    if (test_find_tool("clang").empty()) GTEST_SKIP() << "needs clang";
    fixture_game(app.home);
    open("Cross-Compile", {"PATH=" + path_without_lld()});
    const std::string reason = "Needs LLVM's linker, lld (e.g. sudo apt install lld).";
    std::optional<E2e_Widget> tip;
    (void)test_eventually([&] {
        tip = widget("tooltip", "xbuild");
        return tip && tip->label == reason;
    });
    ASSERT_TRUE(tip) << test_read(app.err, true);
    EXPECT_EQ(tip->label, reason);
    E2e_Widget build;
    ASSERT_TRUE(e2e_wait_widget(app, "Build for Linux ARM64", &build, "button"));
    EXPECT_FALSE(build.enabled);
    // The tooltip shows over the disabled button: photographed once a frame
    // drawn with it is on the screen (a later one is logged).
    e2e_xdotool("mousemove --window " + app.window + " " + std::to_string(build.x + build.w / 2) + " " +
                std::to_string(build.y + build.h / 2));
    const E2e_Pass shown = [&](const E2e_Widget& w) {
        return w.kind == "tip_shown" && w.id == "xbuild" && w.label == reason;
    };
    ASSERT_TRUE(e2e_wait_for(app, shown)) << e2e_describe(app, "no-lld-tip-not-shown");
    ASSERT_TRUE(e2e_next_frame(app));
    EXPECT_TRUE(e2e_wait_for(app, shown, 0)) << e2e_describe(app, "no-lld-tip-gone");
    EXPECT_NE(e2e_screenshot("cross-compile-no-lld"), "");
}

}  // namespace
