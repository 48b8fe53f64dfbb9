// The real window in Japanese, Russian and German: every tab opened by a
// click, each photographed once a frame showing it has been drawn
// (build/e2e-artifacts/lang-<code>-<tab>.png, for a person to look at).
#include "tests/e2e/e2e.h"
#include "tests/support/support.h"
#include "shared/zo_system/base/file.h"

#include <gtest/gtest.h>

namespace {

struct Languages_E2e : testing::Test {
    E2e_App app;
    void SetUp() override {
        std::string why;
        if (!e2e_display(&why)) GTEST_SKIP() << why;
    }
    void TearDown() override { e2e_kill(app); }
};

const char* const TABS[] = {"Home", "Cross-Compile", "Game Options", "Build Options", "Features & Mods", "Input Map"};

// Waits until a frame drawn after the one that first showed this tab
// selected: the screenshot then holds the tab's content.
bool wait_tab_shown(E2e_App& app, std::string_view label) {
    int64_t shown = -1;
    return e2e_wait_frame(app, [&](const std::vector<E2e_Widget>& frame) {
        for (const E2e_Widget& w : frame) {
            if (w.kind != "tab" || w.label != label || w.value != "true") continue;
            if (shown < 0) shown = w.frame;
            else if (w.frame > shown) return true;
        }
        return false;
    });
}

TEST_F(Languages_E2e, every_tab_in_japanese_russian_and_german_is_photographed) {
    for (const char* code : {"ja", "ru", "de"}) {
        SCOPED_TRACE(code);
        app = E2e_App{};
        app.home = e2e_home();
        ASSERT_FALSE(test_fixture_game(app.home).empty());
        std::string data = app.home + "/.local/share/vrnt-launcher";
        ASSERT_EQ(system(("mkdir -p '" + data + "'").c_str()), 0);
        ASSERT_TRUE(file_write(data + "/language.txt", code));
        ASSERT_TRUE(e2e_launch(app));
        ASSERT_TRUE(e2e_wait_window(app)) << test_read(app.err, true);
        for (const char* tab : TABS) {
            ASSERT_TRUE(e2e_wait_widget(app, tab, nullptr, "tab")) << tab;
            ASSERT_TRUE(e2e_click(app, tab, "tab")) << tab;
            ASSERT_TRUE(wait_tab_shown(app, tab)) << tab;
            std::string name = std::string("lang-") + code + "-" + tab;
            for (char& c : name) c = (c == ' ' || c == '&') ? '_' : c;
            std::string shot = e2e_screenshot(name);
            ASSERT_NE(shot, "") << tab;
            EXPECT_GT(test_read(shot, true).size(), 10'000u) << shot;
        }
        e2e_kill(app);
    }
}

}  // namespace
