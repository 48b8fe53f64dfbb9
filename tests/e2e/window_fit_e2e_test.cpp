// The real launcher window on a 1920 x 1200 screen under Xvfb: a desktop
// scale too large for the screen still gives a window that lies wholly on
// it; a machine without a usable Vulkan driver gets the no-window alert and
// exit code 1; a built game that fails at start is told in the Activity
// panel with its exit status and its last lines.
#include "launcher/core/paths.h"
#include "launcher/core/process.h"
#include "launcher/core/settings.h"
#include "launcher/core/stamp.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/harness/harness.h"
#include "tests/e2e/e2e.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <span>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using launcher::sh_quote;

constexpr int64_t SCREEN_W = 1920, SCREEN_H = 1200;

struct Fit_E2e : testing::Test {
    E2e_App app;
    std::string bin;  // first on the launcher's PATH
    void SetUp() override {
        harness_screen(std::to_string(SCREEN_W) + "x" + std::to_string(SCREEN_H) + "x24");
        std::string why;
        if (!e2e_display(&why)) GTEST_SKIP() << why;
        app.home = e2e_home();
        bin = test_temp_dir();
        // Only the tools the launcher's check may start, none of them a
        // compiler (no compiler: the compiler setting stays as written).
        for (const char* tool : {"sh", "uname"}) symlink(test_find_tool(tool).c_str(), (bin + "/" + tool).c_str());
    }
    void TearDown() override { e2e_kill(app); }
    std::string data(const std::string& name) { return app.home + "/.local/share/vrnt-launcher/" + name; }
    void tool(const std::string& name, const std::string& body) {
        ASSERT_TRUE(file_write(bin + "/" + name, "#!/bin/sh\n" + body + "\n", 0755));
    }
    bool wait_for(const std::function<bool(const E2e_Widget&)>& pass, int seconds = 30, E2e_Widget* out = nullptr) {
        bool found = false, ended = false;
        (void)test_eventually(
            [&] {
                for (const E2e_Widget& w : e2e_frame(app)) {
                    if (pass(w)) {
                        if (out) *out = w;
                        return found = true;
                    }
                }
                return ended = e2e_wait_exit(app, 0);
            },
            std::chrono::seconds(seconds));
        return found && !ended;
    }
    // "NAME=value" lines of xdotool's --shell output.
    int64_t geo(const std::string& shell, const std::string& name) {
        size_t at = ("\n" + shell).find("\n" + name + "=");
        return at == std::string::npos ? -1 : atoll(shell.c_str() + at + name.size() + 1);
    }
};

// GDK_SCALE=2 asks for 2160 x 1520 with a minimum of 1880 x 1280: more than
// the screen. The scale comes down to what fits (1.875: the minimum's 640
// points are the screen's 1200 pixels), the window lies on the screen, and
// the language menu and the action row are inside it.
TEST_F(Fit_E2e, a_desktop_scale_too_large_for_the_screen_still_fits_the_window_on_it) {
    ASSERT_TRUE(e2e_launch(app, {"PATH=" + bin, "GDK_SCALE=2"}));
    ASSERT_TRUE(e2e_wait_window(app)) << e2e_read(app.err);
    if (wait_for([](const E2e_Widget& w) { return w.kind == "title" && w.label == "A C compiler is needed"; })) {
        ASSERT_TRUE(e2e_click(app, "Close", "button"));
    }
    E2e_Widget menu;
    ASSERT_TRUE(e2e_wait_widget(app, "English", &menu, "dropdown"));
    EXPECT_EQ(menu.w, 356);  // 190 points at 1.875
    std::string g = e2e_xdotool("getwindowgeometry --shell " + app.window);
    int64_t x = geo(g, "X"), y = geo(g, "Y"), w = geo(g, "WIDTH"), h = geo(g, "HEIGHT");
    EXPECT_EQ(w, SCREEN_W) << g;
    EXPECT_EQ(h, SCREEN_H) << g;
    EXPECT_GE(x, 0) << g;
    EXPECT_GE(y, 0) << g;
    EXPECT_LE(x + w, SCREEN_W) << g;
    EXPECT_LE(y + h, SCREEN_H) << g;
    std::string hints = test_sh("xprop -id " + app.window + " WM_NORMAL_HINTS");
    EXPECT_NE(hints.find("minimum size: 1762 by 1200"), std::string::npos) << hints;
    E2e_Widget build;
    ASSERT_TRUE(wait_for([](const E2e_Widget& b) { return b.kind == "button" && b.label == "Build"; }, 30, &build));
    for (const E2e_Widget& b : {menu, build}) {
        EXPECT_GE(b.x, 0) << b.label;
        EXPECT_GE(b.y, 0) << b.label;
        EXPECT_LE(b.x + b.w, w) << b.label;
        EXPECT_LE(b.y + b.h, h) << b.label;
    }
    EXPECT_NE(e2e_screenshot("window-gdk-scale-2-on-1920x1200"), "");
}

// No usable Vulkan driver: instead of an empty window, the alert of a
// window that cannot be opened (through a stand-in zenity that records
// what it was asked) and exit code 1.
TEST_F(Fit_E2e, without_a_vulkan_driver_the_alert_is_shown_and_the_launcher_ends) {
    std::string asked = bin + "/asked.txt";
    tool("zenity", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + sh_quote(asked) + "\nexit 0");
    std::string icd = test_temp_dir() + "/empty_icd.json";
    ASSERT_TRUE(file_write(icd, ""));
    for (const std::string& v : {std::string("/nonexistent/icd.json"), icd}) {
        SCOPED_TRACE(v);
        unlink(asked.c_str());
        e2e_kill(app);
        app = E2e_App{};
        ASSERT_TRUE(e2e_launch(app, {"PATH=" + bin + ":/usr/bin:/bin", "VK_ICD_FILENAMES=" + v}));
        bool ended = e2e_wait_exit(app, 60000);
        ASSERT_TRUE(ended) << "still running: " << e2e_read(app.err);
        EXPECT_TRUE(WIFEXITED(app.status) && WEXITSTATUS(app.status) == 1) << app.status;
        std::string said = e2e_read(asked);
        EXPECT_NE(said.find("--error\n"), std::string::npos) << said;
        EXPECT_NE(said.find("--text=Corvanthile could not open its window.\n\nno usable Vulkan driver: "),
                  std::string::npos)
            << said;
        // Said once: the reason after it does not repeat it.
        EXPECT_EQ(said.find("Vulkan driver"), said.rfind("Vulkan driver")) << said;
        std::string err = e2e_read(app.err);
        EXPECT_NE(err.find("Corvanthile: could not open a window: no usable Vulkan driver: "), std::string::npos)
            << err;
    }
    // The alert speaks the user's language; standard error stays English.
    unlink(asked.c_str());
    e2e_kill(app);
    app = E2e_App{};
    app.home = e2e_home();
    ASSERT_TRUE(launcher::make_dirs(data("")));
    ASSERT_TRUE(file_write(data("language.txt"), "de"));
    ASSERT_TRUE(e2e_launch(app, {"PATH=" + bin + ":/usr/bin:/bin", "VK_ICD_FILENAMES=/nonexistent/icd.json"}));
    ASSERT_TRUE(e2e_wait_exit(app, 60000)) << "still running: " << e2e_read(app.err);
    std::string said = e2e_read(asked);
    EXPECT_NE(said.find("--text=Corvanthile konnte sein Fenster nicht öffnen.\n\nkein brauchbarer Vulkan-Treiber: "),
              std::string::npos)
        << said;
    EXPECT_NE(e2e_read(app.err).find("Corvanthile: could not open a window: no usable Vulkan driver: "),
              std::string::npos);
}

// A built game that prints an error and exits with status 3: after Run,
// the Activity panel says so, with where its output is and its last line,
// and the output is in game/last-run.log.
TEST_F(Fit_E2e, a_game_that_fails_at_start_is_told_in_the_activity_panel) {
    // The built game and its build stamp, as a build of the launcher's own
    // bundle with the default Build Options would leave them.
    launcher::data_dir = app.home + "/.local/share/vrnt-launcher";
    ASSERT_TRUE(launcher::make_dirs(data("game")));
    std::string bundle;
    ASSERT_TRUE(file_read(test_binary_dir() + "/fixture_port.bundle", &bundle));
    launcher::bundle_hash.store(launcher::bundle_hash_of(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bundle.data()), bundle.size())));
    launcher::settings = launcher::Settings{};
    ASSERT_TRUE(launcher::build_stamp(data("game")));
    ASSERT_TRUE(file_write(data("game/Corvanthile"),
                           "#!/bin/sh\necho 'zqr: starting'\n"
                           "echo 'zqr: ulmar_data/data00.dat cannot be opened' >&2\nexit 3\n",
                           0755));
    ASSERT_TRUE(file_write(data("game/last-run.log"), "an older run\n"));

    ASSERT_TRUE(e2e_launch(app, {"PATH=" + bin}));
    ASSERT_TRUE(e2e_wait_window(app)) << e2e_read(app.err);
    if (wait_for([](const E2e_Widget& w) { return w.kind == "title" && w.label == "A C compiler is needed"; })) {
        ASSERT_TRUE(e2e_click(app, "Close", "button"));
    }
    ASSERT_TRUE(wait_for([](const E2e_Widget& w) { return w.kind == "button" && w.label == "Run" && w.enabled; }));
    ASSERT_TRUE(e2e_click(app, "Run", "button"));
    EXPECT_TRUE(wait_for([](const E2e_Widget& w) { return w.kind == "activity" && w.label == "Run — failed"; }))
        << e2e_read(app.err);
    std::vector<std::string> lines;
    for (const E2e_Widget& w : e2e_frame(app))
        if (w.kind == "log_line") lines.push_back(w.label);
    const std::vector<std::string> want = {
        "The game ended with exit status 3.",
        "Its last lines (all of its output is in " + data("game/last-run.log") + "):",
        "  zqr: starting",
        "  zqr: ulmar_data/data00.dat cannot be opened",
    };
    EXPECT_EQ(lines, want);
    EXPECT_EQ(e2e_read(data("game/last-run.log")), "zqr: starting\nzqr: ulmar_data/data00.dat cannot be opened\n");
    EXPECT_NE(e2e_screenshot("home-game-failed-at-start"), "");
}

}  // namespace
