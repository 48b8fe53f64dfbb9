// The real launcher window under Xvfb with lavapipe: opening, the language
// menu, the no-compiler dialog, closing and termination signals while a
// task runs, and a missing windowing library.
#include "tests/e2e/e2e.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Window_E2e : testing::Test {
    E2e_App app;
    void SetUp() override {
        std::string why;
        if (!e2e_display(&why)) GTEST_SKIP() << why;
    }
    void TearDown() override { e2e_kill(app); }
    std::string data(const std::string& name) { return app.home + "/.local/share/vrnt-launcher/" + name; }
};

// A folder on PATH with a fake "clang" that blocks in a child of its own:
// the check then runs as long as the test wants, with a process tree
// registered with the task. Every process of it names the folder on its
// command line.
std::string slow_compiler_dir() {
    std::string dir = test_temp_dir();
    std::string clang = dir + "/clang";
    symlink(test_find_tool("sleep").c_str(), (dir + "/clang-sleep").c_str());
    FILE* f = fopen(clang.c_str(), "w");
    fprintf(f, "#!/bin/sh\n\"$0-sleep\" 300\n");
    fclose(f);
    chmod(clang.c_str(), 0755);
    return dir;
}

std::string no_compiler_path() {
    // Only the tools the launcher's check may start, none of them a compiler.
    std::string dir = test_temp_dir();
    for (const char* tool : {"sh", "uname"}) {
        std::string src = test_find_tool(tool);
        if (!src.empty()) symlink(src.c_str(), (dir + "/" + tool).c_str());
    }
    return dir;
}

TEST_F(Window_E2e, opens_at_its_size_with_its_minimum_and_takes_screenshots_at_both_sizes) {
    ASSERT_TRUE(e2e_launch(app, {"PATH=" + no_compiler_path()}));
    ASSERT_TRUE(e2e_wait_window(app)) << test_read(app.err, true);
    E2e_Widget tab;
    ASSERT_TRUE(e2e_wait_widget(app, "Home", &tab, "tab"));
    std::string geo = e2e_xdotool("getwindowgeometry --shell " + app.window);
    EXPECT_NE(geo.find("WIDTH=1080"), std::string::npos) << geo;
    EXPECT_NE(geo.find("HEIGHT=760"), std::string::npos) << geo;
    std::string hints = test_sh("xprop -id " + app.window + " WM_NORMAL_HINTS");
    EXPECT_NE(hints.find("minimum size: 940 by 640"), std::string::npos) << hints;
    // Taken once the window shows a drawn frame: one colour over the whole
    // screen is a window not drawn yet (black) or nothing at all.
    std::string shot = e2e_screenshot_drawn("window-1080x760");
    ASSERT_NE(shot, "");
    EXPECT_GT(e2e_colours(shot), 1);

    // At the minimum width the tab strip stays left of the language menu.
    e2e_xdotool("windowsize " + app.window + " 940 640");
    E2e_Widget menu;
    (void)test_eventually(
        [&] {
            return e2e_wait_widget(app, "English", &menu, "dropdown") && menu.x + menu.w <= 940 - 24 && menu.x > 600;
        },
        std::chrono::seconds(10));
    EXPECT_EQ(menu.x + menu.w, 940 - 24);
    int tabs = 0;
    for (const E2e_Widget& w : e2e_frame(app)) {
        if (w.kind != "tab") continue;
        tabs++;
        EXPECT_LE(w.x + w.w, menu.x) << w.label;
    }
    EXPECT_EQ(tabs, 6);
    EXPECT_GT(e2e_colours(e2e_screenshot_drawn("window-940x640")), 1);
}

// An X11 desktop set to a larger scale: the window opens that much larger
// and draws its sizes in points times the scale, cut to the 1280-pixel
// width of the screen (1350 would reach past it).
TEST_F(Window_E2e, the_desktop_scale_enlarges_the_window_and_its_contents) {
    ASSERT_TRUE(e2e_launch(app, {"PATH=" + no_compiler_path(), "GDK_SCALE=1.25"}));
    ASSERT_TRUE(e2e_wait_window(app)) << test_read(app.err, true);
    E2e_Widget menu;
    ASSERT_TRUE(e2e_wait_widget(app, "English", &menu, "dropdown"));
    EXPECT_EQ(menu.w, 237);  // 190 points
    EXPECT_EQ(menu.h, 40);   // 32 points
    std::string geo = e2e_xdotool("getwindowgeometry --shell " + app.window);
    EXPECT_NE(geo.find("WIDTH=1280"), std::string::npos) << geo;
    EXPECT_NE(geo.find("\nX=0\n"), std::string::npos) << geo;
    EXPECT_NE(geo.find("HEIGHT=950"), std::string::npos) << geo;
    std::string hints = test_sh("xprop -id " + app.window + " WM_NORMAL_HINTS");
    EXPECT_NE(hints.find("minimum size: 1175 by 800"), std::string::npos) << hints;
}

TEST_F(Window_E2e, a_language_picked_in_the_menu_is_written_and_used_by_the_next_start) {
    ASSERT_TRUE(e2e_launch(app, {"PATH=" + no_compiler_path()}));
    ASSERT_TRUE(e2e_wait_window(app)) << test_read(app.err, true);
    // The no-compiler dialog covers the menu once the check has ended:
    // close it first.
    std::string why;
    ASSERT_TRUE(e2e_wait_widget(app, "A C compiler is needed", nullptr, "title"));
    ASSERT_TRUE(e2e_click_until(app, "button", "Close", e2e_none(e2e_is("title", "A C compiler is needed")), &why))
        << why;
    ASSERT_TRUE(e2e_click_until(app, "dropdown", "English", e2e_has(e2e_is("dd_row", "Deutsch")), &why)) << why;
    ASSERT_TRUE(e2e_click_until(app, "dd_row", "Deutsch", e2e_has(e2e_is("dropdown", "Deutsch")), &why)) << why;
    (void)test_eventually([&] { return test_read(data("language.txt"), true) == "de"; }, std::chrono::seconds(30));
    EXPECT_EQ(test_read(data("language.txt"), true), "de");
    ASSERT_TRUE(e2e_close(app));
    ASSERT_TRUE(e2e_wait_exit(app, 15000));
    EXPECT_TRUE(WIFEXITED(app.status) && WEXITSTATUS(app.status) == 0) << test_read(app.err, true);

    E2e_App again;
    again.home = app.home;
    ASSERT_TRUE(e2e_launch(again, {"PATH=" + no_compiler_path()}));
    ASSERT_TRUE(e2e_wait_window(again));
    EXPECT_TRUE(e2e_wait_widget(again, "Deutsch", nullptr, "dropdown"));
    EXPECT_NE(e2e_screenshot("window-de"), "");
    e2e_close(again);
    EXPECT_TRUE(e2e_wait_exit(again, 15000));
    e2e_kill(again);
}

TEST_F(Window_E2e, without_a_compiler_the_dialog_appears_after_checking) {
    ASSERT_TRUE(e2e_launch(app, {"PATH=" + no_compiler_path()}));
    ASSERT_TRUE(e2e_wait_window(app)) << test_read(app.err, true);
    E2e_Widget title;
    ASSERT_TRUE(e2e_wait_widget(app, "A C compiler is needed", &title, "title"));
    EXPECT_TRUE(e2e_wait_widget(app, "Check again", nullptr, "button"));
    EXPECT_NE(e2e_screenshot("no-compiler-dialog"), "");
    // Closed: the dialog is gone from the next frames.
    std::string why;
    EXPECT_TRUE(e2e_click_until(app, "button", "Close", e2e_none(e2e_is("title", "A C compiler is needed")), &why))
        << why;
}

// That no frame is drawn can only be seen over some time: a window gone
// idle still wakes every half second to look for input, so a fault that
// drew on such a wake would show within a few of them. First after the
// window went idle, then again after the changes below.
constexpr useconds_t IDLE_WATCH_MS = 3000;
constexpr useconds_t IDLE_AGAIN_WATCH_MS = 2000;

// An idle window records and draws nothing: its widget log gains no frame
// for seconds on end. Mapped again after an unmap (the window system lost
// its contents), resized, or touched by the pointer, it draws at once (the
// screenshot after the map shows the window, not the black an undrawn
// window leaves) and then goes idle again.
TEST_F(Window_E2e, an_idle_window_draws_nothing_until_mapped_resized_or_touched) {
    ASSERT_TRUE(e2e_launch(app, {"PATH=" + no_compiler_path()}));
    ASSERT_TRUE(e2e_wait_window(app)) << test_read(app.err, true);
    // The no-compiler dialog stays open: it keeps nothing moving.
    ASSERT_TRUE(e2e_wait_widget(app, "A C compiler is needed", nullptr, "title"));
    const E2e_Frame_Pass idle = e2e_has(e2e_is("idle", ""));
    ASSERT_TRUE(e2e_wait_frame(app, idle)) << e2e_describe(app, "never-idle");
    int64_t n = e2e_frame_number(app);
    usleep(IDLE_WATCH_MS * 1000);
    EXPECT_EQ(e2e_frame_number(app), n) << "frames were drawn while nothing happened";

    struct Case {
        const char* what;
        std::string xdotool;
    };
    const Case cases[] = {
        {"mapped again", "windowunmap --sync " + app.window + " windowmap --sync " + app.window},
        {"resized", "windowsize --sync " + app.window + " 1000 700"},
        {"touched", "mousemove --window " + app.window + " 300 300"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        e2e_xdotool(c.xdotool);
        // Not e2e_next_frame: its expose would draw a frame by itself.
        auto later = [n](const std::vector<E2e_Widget>& ws) { return !ws.empty() && ws[0].frame > n; };
        ASSERT_TRUE(e2e_wait_frame(app, later)) << e2e_describe(app, "no-frame-after-change");
        if (std::string(c.what) == "mapped again") {
            EXPECT_GT(e2e_colours(e2e_screenshot_drawn("idle-window-mapped")), 1);
        }
        ASSERT_TRUE(e2e_wait_frame(app, idle)) << e2e_describe(app, "not-idle-again");
        n = e2e_frame_number(app);
    }
    usleep(IDLE_AGAIN_WATCH_MS * 1000);
    EXPECT_EQ(e2e_frame_number(app), n) << "frames were drawn while nothing happened";
    // An expose sent by another client draws one too (the harness asks an
    // idle window for a frame so).
    ASSERT_TRUE(e2e_idle(app));
    EXPECT_TRUE(e2e_next_frame(app)) << e2e_describe(app, "no-frame-after-expose");
    EXPECT_GT(e2e_frame_number(app), n);
}

// Closing the window and the two termination signals end a launcher whose
// check is stuck in a child: the task is cancelled, its child killed, and
// the process ends well within 10 seconds.
TEST_F(Window_E2e, closing_or_a_termination_signal_during_a_task_cancels_it_and_leaves_no_child) {
    struct Case {
        const char* how;
        int sig;
    };
    const Case cases[] = {{"close", 0}, {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        std::string marker = slow_compiler_dir();
        E2e_App a;
        ASSERT_TRUE(e2e_launch(a, {"PATH=" + marker + ":/usr/bin:/bin"}));
        ASSERT_TRUE(e2e_wait_window(a)) << test_read(a.err, true);
        std::string kids;
        (void)test_eventually([&] { return !(kids = e2e_processes_with(marker)).empty(); });
        ASSERT_FALSE(kids.empty()) << "the check never started the fake compiler";
        if (c.sig) {
            kill(a.pid, c.sig);
        } else {
            ASSERT_TRUE(e2e_close(a));
        }
        bool ended = e2e_wait_exit(a, 10000);
        EXPECT_TRUE(ended);
        if (ended) {
            EXPECT_TRUE(WIFEXITED(a.status) && WEXITSTATUS(a.status) == 0) << a.status << test_read(a.err, true);
        }
        EXPECT_EQ(e2e_processes_with(marker), "");
        e2e_kill(a);
    }
}

// A windowing library missing, or too old to have what the launcher needs:
// the platform's line and the launcher's line on standard error, exit
// code 1, and no window. Missing is made real by hiding the system's
// library in a mount namespace of the launcher's own.
TEST_F(Window_E2e, sdl_missing_or_too_old_gives_the_two_lines_and_exit_1) {
    std::string dir = test_temp_dir();
    int st = -1;
    test_sh("cc -shared -fPIC -o '" + dir + "/libSDL2-old.so' -x c /dev/null", &st);
    ASSERT_EQ(st, 0);
    std::string lib = test_sh("readlink -f /usr/lib/x86_64-linux-gnu/libSDL2-2.0.so.0");
    while (!lib.empty() && lib.back() == '\n') lib.pop_back();
    struct Case {
        const char* what;
        std::string wrap, env;
        std::string reason;
    };
    const Case cases[] = {
        {"too old", "", "ZO_SDL_LIB=" + test_quote(dir + "/libSDL2-old.so"), "the SDL2 found is too old"},
        {"missing", "unshare -m sh -c 'mount --bind /dev/null \"$0\" && exec \"$@\"' " + test_quote(lib), "",
         "SDL2 was not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "missing" && (lib.empty() || !test_mount_namespaces())) {
            continue;  // no mount namespace here
        }
        Test_Home h;
        h.path = no_compiler_path() + ":/usr/bin:/bin";
        Test_Home::Result r = h.launch("", c.wrap, c.env, Test_Home::Err::apart);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.find("zo_system: no window: " + c.reason), 0u) << r.err;
        EXPECT_NE(r.err.find("\nCorvanthile: could not open a window: " + c.reason), std::string::npos) << r.err;
    }
}

// The translated window in five languages: the no-compiler dialog, the Home
// tab and the Build Options tab draw no text cut for its box (the widget
// log's "cut" lines); a screenshot of each lands in e2e-artifacts/.
TEST_F(Window_E2e, translated_screens_cut_no_text) {
    std::string path = no_compiler_path();
    for (const char* code : {"ja", "zh-Hant", "ko", "ru", "de"}) {
        SCOPED_TRACE(code);
        e2e_kill(app);
        app = E2e_App{};
        app.home = e2e_home();
        ASSERT_EQ(mkdir((app.home + "/.local").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((app.home + "/.local/share").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((app.home + "/.local/share/vrnt-launcher").c_str(), 0755), 0);
        FILE* f = fopen(data("language.txt").c_str(), "w");
        ASSERT_TRUE(f);
        fputs(code, f);
        fclose(f);
        ASSERT_TRUE(e2e_launch(app, {"PATH=" + path}));
        ASSERT_TRUE(e2e_wait_window(app)) << e2e_read(app.err);
        // The Requirements row's install button names its packages in
        // English (the label is built at run time) and is cut in English
        // too: not a translation's doing.
        auto cuts = [&] {
            std::string out;
            for (const E2e_Widget& w : e2e_frame(app)) {
                if (w.kind == "cut" && w.label.rfind("Install ", 0) != 0) out += w.label + "\n";
            }
            return out;
        };
        std::string name = std::string("translated-") + code;
        ASSERT_TRUE(e2e_wait_widget(app, "A C compiler is needed", nullptr, "title"));
        EXPECT_EQ(cuts(), "");
        EXPECT_NE(e2e_screenshot(name + "-dialog"), "");
        std::string why;
        ASSERT_TRUE(e2e_click_until(app, "button", "Close", e2e_none(e2e_is("title", "A C compiler is needed")), &why))
            << why;
        ASSERT_TRUE(e2e_next_frame(app));
        EXPECT_EQ(cuts(), "");
        EXPECT_NE(e2e_screenshot(name + "-home"), "");
        ASSERT_TRUE(e2e_open_tab(app, "Build Options", &why)) << why;
        ASSERT_TRUE(e2e_next_frame(app));
        EXPECT_EQ(cuts(), "");
        EXPECT_NE(e2e_screenshot(name + "-build-options"), "");
        ASSERT_TRUE(e2e_close(app));
        EXPECT_TRUE(e2e_wait_exit(app, 15000));
    }
}

}  // namespace
