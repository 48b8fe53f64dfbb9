// The Home tab in the real launcher window under Xvfb, on a fixture home:
// the game folder line, the edition badge and the Requirements rows; Browse
// through a stand-in chooser (picked and cancelled) and through the in-app
// browser when no chooser is installed; Build, then Run; Cancel during a
// slow task; Clear Cache. A screenshot of each state lands in
// e2e-artifacts/.
#include "launcher/core/process.h"
#include "tests/e2e/e2e.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using launcher::sh_quote;

struct Home_E2e : testing::Test {
    E2e_App app;
    std::string bin;  // first on the launcher's PATH
    void SetUp() override {
        std::string why;
        if (!e2e_display(&why)) GTEST_SKIP() << why;
        app.home = e2e_home();
        bin = test_temp_dir();
    }
    void TearDown() override { e2e_kill(app); }
    std::string data(const std::string& name) { return app.home + "/.local/share/vrnt-launcher/" + name; }

    // The fixture game in the home's Steam library (or, with library, in
    // that folder's); its folder.
    std::string fixture_game(const std::string& extra = "") {
        int st = -1;
        std::string out = test_chomp(test_sh("LC_ALL=C.UTF-8 /usr/bin/python3 " +
                                                 sh_quote(test_source_dir() + "/tools/make_fixture_game.py") +
                                                 " --home " + sh_quote(app.home) + " " + extra,
                                             &st));
        EXPECT_EQ(st, 0) << out;
        return out;
    }
    void tool(const std::string& name, const std::string& body) {
        std::string p = bin + "/" + name;
        FILE* f = fopen(p.c_str(), "w");
        ASSERT_TRUE(f);
        fprintf(f, "#!/bin/sh\n%s\n", body.c_str());
        fclose(f);
        chmod(p.c_str(), 0755);
    }
    // Waits (at most `seconds`, E2E_WAIT_MS by default) until a widget of
    // the newest frame passes.
    bool wait_for(const E2e_Pass& pass, int seconds = 0, E2e_Widget* out = nullptr) {
        std::optional<E2e_Widget> w = e2e_wait_for(app, pass, seconds > 0 ? seconds * 1000 : E2E_WAIT_MS);
        if (w && out) *out = *w;
        return bool(w);
    }
    static E2e_Pass is(const std::string& kind, const std::string& label) {
        return [=](const E2e_Widget& w) { return w.kind == kind && w.label == label; };
    }
    bool wait_label(const std::string& kind, const std::string& label, int seconds = 0) {
        return wait_for(is(kind, label), seconds);
    }
    std::string folder_line() {
        for (const E2e_Widget& w : e2e_frame(app)) {
            if (w.kind == "text" && w.id == "game_dir") return w.label;
        }
        return "";
    }
    bool wait_enabled(const std::string& label, int seconds = 0) {
        return wait_for([&](const E2e_Widget& w) { return w.kind == "button" && w.label == label && w.enabled; },
                        seconds);
    }
    // The launcher starts with the no-compiler dialog in the way when the
    // PATH has none: waits for it (it comes once the check has ended) and
    // closes it.
    void close_no_compiler_dialog() {
        ASSERT_TRUE(wait_label("title", "A C compiler is needed")) << e2e_describe(app);
        std::string why;
        ASSERT_TRUE(e2e_click_until(app, "button", "Close", e2e_none(is("title", "A C compiler is needed")), &why))
            << why;
    }
};

// Checked: the folder line names the game folder, the badge its edition,
// and each Requirements row its tool.
TEST_F(Home_E2e, a_checked_home_shows_the_folder_edition_and_requirements) {
    std::string game = fixture_game();
    ASSERT_TRUE(e2e_launch(app));
    ASSERT_TRUE(e2e_wait_window(app)) << e2e_read(app.err);
    EXPECT_TRUE(wait_label("badge", "EN", 60)) << folder_line();
    EXPECT_EQ(folder_line(), game);
    // The rows are there from the start; their notes say "checking…" until
    // the whole check has ended.
    EXPECT_TRUE(wait_for(
        [](const E2e_Widget& w) { return w.kind == "text" && w.id == "dep_note" && w.label != "checking\u2026"; }));
    int titles = 0, checking = 0;
    for (const E2e_Widget& w : e2e_frame(app)) {
        if (w.kind == "text" && w.id == "dep_title") titles++;
        if (w.kind == "text" && w.id == "dep_note" && w.label == "checking…") checking++;
    }
    EXPECT_EQ(titles, 3);
    EXPECT_EQ(checking, 0);
    EXPECT_NE(e2e_screenshot("home-checked"), "");
}

// A stand-in chooser first on PATH: what it prints becomes game_dir and is
// checked; when it cancels, nothing changes.
TEST_F(Home_E2e, browse_takes_the_chooser_answer_and_ignores_a_cancel) {
    fixture_game();
    std::string other = test_temp_dir();
    tool("zenity", "echo " + sh_quote(other));
    ASSERT_TRUE(e2e_launch(app, {"PATH=" + bin + ":/usr/bin:/bin"}));
    ASSERT_TRUE(e2e_wait_window(app)) << e2e_read(app.err);
    ASSERT_TRUE(wait_label("badge", "EN", 60));
    ASSERT_TRUE(wait_enabled("Browse…"));
    ASSERT_TRUE(e2e_click(app, "Browse…", "button"));
    EXPECT_TRUE(wait_for([&](const E2e_Widget& w) {
        return w.kind == "text" && w.id == "game_dir" && w.label.rfind(other + " — ", 0) == 0;
    })) << folder_line();
    EXPECT_TRUE(
        wait_for([](const E2e_Widget& w) { return w.kind == "activity" && w.label.rfind("Checking — ", 0) == 0; }));
    EXPECT_NE(e2e_read(data("settings.txt")).find("game_dir " + other + "\n"), std::string::npos);
    EXPECT_NE(e2e_screenshot("home-picked-folder"), "");

    // A cancel. A pick starts only once the one before it has been answered
    // and its answer taken, so the chooser's second run proves that the
    // cancel was handled before anything is compared.
    std::string before = e2e_read(data("settings.txt"));
    std::string runs = app.home + "/chooser-runs";
    tool("zenity", "echo run >> " + sh_quote(runs) + "; echo /; exit 1");
    ASSERT_TRUE(wait_enabled("Browse…"));
    ASSERT_TRUE(e2e_click(app, "Browse…", "button"));
    ASSERT_TRUE(test_eventually([&] { return e2e_read(runs) == "run\n"; }));
    ASSERT_TRUE(test_eventually([&] {
        // A click while the first answer still waits starts nothing: again.
        if (e2e_read(runs) == "run\nrun\n") return true;
        (void)e2e_click(app, "Browse…", "button");
        return test_eventually([&] { return e2e_read(runs) == "run\nrun\n"; }, std::chrono::seconds(1));
    }));
    EXPECT_EQ(e2e_read(data("settings.txt")), before);
    EXPECT_EQ(folder_line().rfind(other + " — ", 0), 0u) << folder_line();
}

// No chooser installed: the in-app browser opens in the home folder, is
// walked to the game by clicks, and "Choose this folder" takes it.
TEST_F(Home_E2e, without_a_chooser_the_browser_is_walked_to_the_game) {
    std::string game = app.home + "/Games/VARNHOLT";
    int st = -1;
    test_sh("mkdir -p " + sh_quote(game + "/ulmar_data/prog/win/bin") + " && LC_ALL=C.UTF-8 /usr/bin/python3 " +
                sh_quote(test_source_dir() + "/tools/make_fixture_game.py") + " --exe " +
                sh_quote(game + "/ulmar_data/prog/win/bin/varnhtimg.exe"),
            &st);
    ASSERT_EQ(st, 0);
    for (const char* t : {"sh", "uname"}) symlink(test_find_tool(t).c_str(), (bin + "/" + t).c_str());
    ASSERT_TRUE(e2e_launch(app, {"PATH=" + bin}));
    ASSERT_TRUE(e2e_wait_window(app)) << e2e_read(app.err);
    close_no_compiler_dialog();
    std::string why;
    ASSERT_TRUE(e2e_click_until(app, "button", "Browse…", e2e_has(is("title", "Choose the VARNHOLT folder")), &why))
        << why;
    EXPECT_NE(e2e_screenshot("browser-home"), "");
    // Each click goes into the folder: its name is then on the browser's
    // path line.
    char* real = realpath(app.home.c_str(), nullptr);
    ASSERT_TRUE(real);
    std::string at = real;
    free(real);
    for (const char* step : {"Games", "VARNHOLT"}) {
        at += std::string("/") + step;
        ASSERT_TRUE(e2e_click_until(app, "folder", step, e2e_has([&](const E2e_Widget& w) {
                                        return w.kind == "text" && w.id == "browser_dir" && w.label == at;
                                    }),
                                    &why))
            << step << ": " << why;
    }
    ASSERT_TRUE(wait_label("text", "VARNHOLT is in this folder.")) << e2e_describe(app);
    EXPECT_NE(e2e_screenshot("browser-game-folder"), "");
    ASSERT_TRUE(
        e2e_click_until(app, "button", "Choose this folder", e2e_none(is("title", "Choose the VARNHOLT folder")), &why))
        << why;
    EXPECT_TRUE(wait_label("badge", "EN"));
    EXPECT_EQ(folder_line(), game);
    EXPECT_NE(e2e_read(data("settings.txt")).find("game_dir " + game + "\n"), std::string::npos);
}

// Build, then Run: the fixture game builds with the machine's Clang, the
// Activity panel shows the build's log, and Run starts the game (which
// leaves its report in its working folder).
TEST_F(Home_E2e, build_then_run) {
    fixture_game();
    ASSERT_TRUE(e2e_launch(app));
    ASSERT_TRUE(e2e_wait_window(app)) << e2e_read(app.err);
    std::string why;
    ASSERT_TRUE(e2e_click_until(app, "button", "Build", e2e_has(is("activity", "Build")), &why)) << why;
    EXPECT_TRUE(wait_for([](const E2e_Widget& w) { return w.kind == "log_line"; }));
    EXPECT_NE(e2e_screenshot("home-building"), "");
    ASSERT_TRUE(wait_label("activity", "Build — done", 600));
    EXPECT_NE(e2e_screenshot("home-built"), "");
    ASSERT_TRUE(wait_enabled("Run"));
    ASSERT_TRUE(e2e_click(app, "Run", "button"));
    // The game writes its report while it runs: wait for the line itself,
    // not for the file, which exists before the line is in it.
    std::string report = data("game/fixture-port.out");
    (void)test_eventually([&] { return e2e_read(report).find("fixture port\n") != std::string::npos; });
    EXPECT_NE(e2e_read(report).find("fixture port\n"), std::string::npos) << e2e_describe(app, "run");
}

// "Build to Run": once a Build Option has changed since the game was
// built, the primary button builds the game again and then starts it.
TEST_F(Home_E2e, build_to_run_builds_again_then_starts_the_game) {
    fixture_game();
    ASSERT_TRUE(e2e_launch(app));
    ASSERT_TRUE(e2e_wait_window(app)) << e2e_read(app.err);
    std::string why;
    ASSERT_TRUE(e2e_click_until(app, "button", "Build", e2e_has(is("activity", "Build")), &why)) << why;
    ASSERT_TRUE(wait_label("activity", "Build — done", 600)) << e2e_describe(app);
    ASSERT_TRUE(wait_enabled("Run")) << e2e_describe(app);

    // Another optimization level: the build no longer matches the options.
    ASSERT_TRUE(e2e_click_until(app, "tab", "Build Options", e2e_has(is("dropdown", "1 (Recommended)")), &why)) << why;
    ASSERT_TRUE(e2e_click_until(app, "dropdown", "1 (Recommended)", e2e_has(is("dd_row", "2")), &why)) << why;
    ASSERT_TRUE(e2e_click_until(app, "dd_row", "2", e2e_has(is("dropdown", "2")), &why)) << why;
    ASSERT_TRUE(e2e_has_line(data("settings.txt"), "opt_level 2"));
    ASSERT_TRUE(e2e_click_until(app, "tab", "Home", e2e_has(is("button", "Build to Run")), &why)) << why;

    std::string report = data("game/fixture-port.out");
    unlink(report.c_str());
    ASSERT_TRUE(e2e_click_until(app, "button", "Build to Run", e2e_has(is("activity", "Build")), &why)) << why;
    ASSERT_TRUE(wait_label("activity", "Build — done", 600)) << e2e_describe(app);
    // The game starts by itself: its report appears.
    (void)test_eventually([&] { return e2e_read(report).find("fixture port\n") != std::string::npos; });
    EXPECT_NE(e2e_read(report).find("fixture port\n"), std::string::npos) << e2e_describe(app, "build-to-run");
}

// The wheel turned over a tab during a Build scrolls nothing there: the
// Activity log keeps showing its newest line (the compile's, while the
// game's units are held back) and is not scrolled. On Cross-Compile at the
// window's minimum, where the log holds fewer lines than the Build has
// written.
TEST_F(Home_E2e, a_wheel_over_a_tab_during_a_build_leaves_the_log_at_its_newest_line) {
    fixture_game();
    // The machine's Clang for the check; the game's units never end.
    tool("clang",
         "case \"$*\" in *\" -c \"*vrnt-launcher/src/*) exec /bin/sleep 300;; esac\nexec /usr/bin/clang \"$@\"");
    ASSERT_TRUE(e2e_launch(app, {"PATH=" + bin + ":/usr/bin:/bin"}));
    ASSERT_TRUE(e2e_wait_window(app)) << e2e_read(app.err);
    e2e_xdotool("windowsize " + app.window + " 940 640");
    ASSERT_TRUE(wait_enabled("Build", 120)) << e2e_describe(app);
    std::string why;
    ASSERT_TRUE(e2e_click_until(app, "button", "Build", e2e_has(is("activity", "Build")), &why)) << why;
    E2e_Pass newest = [](const E2e_Widget& w) { return w.kind == "log_line" && w.label.rfind("Compiling ", 0) == 0; };
    ASSERT_TRUE(wait_for(newest, 120)) << e2e_describe(app, "wheel-build");
    ASSERT_TRUE(e2e_click_until(app, "tab", "Cross-Compile", e2e_has(newest), &why)) << why;
    E2e_Widget tab;
    ASSERT_TRUE(wait_for(is("tab", "Build Options"), 0, &tab)) << e2e_describe(app);
    for (int i = 0; i < 3; i++) {
        e2e_xdotool("mousemove --window " + app.window + " " + std::to_string(tab.x + tab.w / 2) + " " +
                    std::to_string(tab.y + tab.h / 2) + " click 4");
        // Looked at in a frame that has taken the wheel in.
        ASSERT_TRUE(e2e_next_frame(app));
    }
    EXPECT_TRUE(e2e_wait_frame(app, e2e_has(newest))) << e2e_describe(app, "wheel-over-tab");
    EXPECT_TRUE(e2e_wait_frame(
        app, e2e_has([](const E2e_Widget& w) { return w.kind == "log" && w.id == "activity" && w.value == "0"; })))
        << e2e_describe(app, "wheel-over-tab");
    EXPECT_NE(e2e_screenshot("home-wheel-over-tab"), "");
    EXPECT_TRUE(e2e_click_until(app, "button", "Cancel", e2e_has(is("log_line", "Cancelled.")), &why)) << why;
}

// Cancel during a slow task (the check waits on a compiler that never
// answers) ends it with "Cancelled.".
TEST_F(Home_E2e, cancel_ends_a_slow_task) {
    symlink(test_find_tool("sleep").c_str(), (bin + "/clang-sleep").c_str());
    tool("clang", "\"$0-sleep\" 300");
    ASSERT_TRUE(e2e_launch(app, {"PATH=" + bin + ":/usr/bin:/bin"}));
    ASSERT_TRUE(e2e_wait_window(app)) << e2e_read(app.err);
    ASSERT_TRUE(wait_enabled("Cancel"));
    EXPECT_NE(e2e_screenshot("home-busy"), "");
    std::string why;
    EXPECT_TRUE(e2e_click_until(app, "button", "Cancel", e2e_has(is("log_line", "Cancelled.")), &why)) << why;
    EXPECT_TRUE(e2e_wait_gone(app, is("button", "Cancel"))) << e2e_describe(app);
    // Said as cancelled, not as a failure, and without the status of the
    // step it was stopped in.
    EXPECT_TRUE(wait_label("activity", "Checking — cancelled")) << e2e_describe(app);
    EXPECT_TRUE(e2e_wait_frame(app, e2e_none([](const E2e_Widget& w) { return w.id == "activity_status"; })))
        << e2e_describe(app);
    EXPECT_NE(e2e_screenshot("home-cancelled"), "");
}

// A game built by an earlier launcher: the update dialog asks at once, and
// its "Clear Cache and Build" clears the cache (the earlier objects go, the
// saves and settings stay) and builds the game again: a new program with
// this launcher's build stamp, which no longer asks.
TEST_F(Home_E2e, the_update_dialog_clears_the_cache_and_builds_again) {
    fixture_game();
    const std::string old_stamp = "0123456789abcdef\nx\ndlss 0\n";
    test_sh("mkdir -p " + sh_quote(data("game")) + " " + sh_quote(data("obj")) + " " + sh_quote(data("cdrive")) +
            " && printf '#!/bin/sh\\n' > " + sh_quote(data("game/Corvanthile")) + " && chmod 755 " +
            sh_quote(data("game/Corvanthile")) + " && printf '%s' " + sh_quote(old_stamp) + " > " +
            sh_quote(data("game/Corvanthile.build-id")) + " && echo o > " + sh_quote(data("obj/old.o")) +
            " && echo s > " + sh_quote(data("cdrive/save.dat")));
    ASSERT_TRUE(e2e_launch(app));
    ASSERT_TRUE(e2e_wait_window(app)) << e2e_read(app.err);
    ASSERT_TRUE(wait_label("title", "The launcher was updated")) << e2e_describe(app);
    std::string why;
    ASSERT_TRUE(
        e2e_click_until(app, "button", "Clear Cache and Build", e2e_has(is("activity", "Clear Cache and Build")), &why))
        << why;
    ASSERT_TRUE(wait_label("activity", "Clear Cache and Build \u2014 done", 600)) << e2e_describe(app);
    EXPECT_FALSE(file_exists_for_test(data("obj/old.o")));
    EXPECT_EQ(e2e_read(data("cdrive/save.dat")), "s\n");
    EXPECT_TRUE(file_exists_for_test(data("settings.txt")));
    EXPECT_EQ(e2e_read(data("game/Corvanthile")).substr(0, 4), "\177ELF");
    std::string stamp = e2e_read(data("game/Corvanthile.build-id"));
    EXPECT_NE(stamp, "");
    EXPECT_NE(stamp, old_stamp);
    EXPECT_TRUE(wait_enabled("Run")) << e2e_describe(app);
    EXPECT_TRUE(e2e_wait_frame(app, e2e_none(is("title", "The launcher was updated")))) << e2e_describe(app);
}

// Clear Cache deletes what builds left and keeps the saves and settings.
TEST_F(Home_E2e, clear_cache_keeps_what_the_keep_list_keeps) {
    fixture_game();
    ASSERT_TRUE(e2e_launch(app));
    ASSERT_TRUE(e2e_wait_window(app)) << e2e_read(app.err);
    ASSERT_TRUE(wait_label("badge", "EN", 60));
    test_sh("mkdir -p " + sh_quote(data("obj")) + " " + sh_quote(data("cdrive")) + " && echo o > " +
            sh_quote(data("obj/a.o")) + " && echo s > " + sh_quote(data("cdrive/save.dat")));
    std::string why;
    ASSERT_TRUE(e2e_click_until(app, "button", "Clear Cache", e2e_has([](const E2e_Widget& w) {
                                    return w.kind == "activity" && w.label.rfind("Clear Cache", 0) == 0;
                                }),
                                &why))
        << why;
    EXPECT_TRUE(wait_label("activity", "Clear Cache — done"));
    EXPECT_FALSE(file_exists_for_test(data("obj/a.o")));
    EXPECT_TRUE(file_exists_for_test(data("cdrive/save.dat")));
    EXPECT_TRUE(file_exists_for_test(data("settings.txt")));
    EXPECT_NE(e2e_screenshot("home-cleared"), "");
}

}  // namespace
