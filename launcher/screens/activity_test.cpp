// The Activity panel: its title and status texts, and the log view's
// scrolling.
#include "launcher/core/task.h"
#include "launcher/screens/activity.h"
#include "launcher/screens/kit_test_util.h"
#include "launcher/screens/widgets.h"
#include "shared/zo_i18n/i18n.h"

namespace launcher {
namespace {

TEST(activity, title_marks_and_colours) {
    struct Case { const char* name; bool running, failed; const char* text; Color colour; };
    const Case cases[] = {
        {"Build", true, false, "Build", COLOR_TEXT},
        {"Build", false, false, "Build — done", COLOR_SUCCESS},
        {"Build", false, true, "Build — failed", COLOR_ERROR},
        {"", false, false, "Activity", COLOR_TEXT},
        {"", false, true, "Activity — failed", COLOR_TEXT},
        {"", true, false, "Activity", COLOR_TEXT},
    };
    for (const Case& c : cases) {
        Task_Title t = task_title(c.name, c.running, c.failed);
        EXPECT_EQ(t.text, c.text);
        EXPECT_EQ(t.colour, c.colour) << c.text;
    }
}

// The title with its mark is one text of the built-in catalogs.
TEST(activity, ended_titles_are_translated_whole) {
    zo_i18n::i18n_init();
    struct Case { int64_t lang; const char* name; bool failed; const char* text; };
    const Case cases[] = {
        {6, "Build", false, "Erstellen — fertig"},
        {1, "Clear Cache", true, "キャッシュ消去 — 失敗"},
        {5, "HD Models+", false, "HD Models+ — готово"},  // a name kept in English
    };
    for (const Case& c : cases) {
        zo_i18n::lang_select(c.lang);
        EXPECT_EQ(zo_i18n::tr(task_title(c.name, false, c.failed).text), c.text);
    }
    zo_i18n::lang_select(0);
}

TEST(activity, status_shows_the_time_on_its_step_from_30_seconds) {
    const int64_t S = 1000000000;
    struct Case { const char* status; bool running; int64_t secs; const char* text; };
    const Case cases[] = {
        {"Compiling", true, 95, "Compiling   (1:35 on this step)"},
        {"Compiling", true, 30, "Compiling   (0:30 on this step)"},
        {"Compiling", true, 29, "Compiling"},
        {"Compiling", false, 95, "Compiling"},
        {"", true, 95, ""},
        {"Linking", true, 3600 + 5, "Linking   (60:05 on this step)"},
    };
    for (const Case& c : cases) EXPECT_EQ(task_status_text(c.status, c.running, 7 * S, 7 * S + c.secs * S), c.text);
}

struct Panel : Kit {
    void SetUp() override {
        Kit::SetUp();
        log_scroll = 0;
        std::lock_guard<std::mutex> lock(task.mu);
        task.lines.clear();
        task.name = "Build";
        task.status.clear();
    }
    void TearDown() override {
        std::lock_guard<std::mutex> lock(task.mu);
        task.lines.clear();
        task.name.clear();
        Kit::TearDown();
    }
    void lines(int n) {
        std::lock_guard<std::mutex> lock(task.mu);
        task.lines.clear();
        for (int i = 0; i < n; i++) task.lines.push_back("line " + std::to_string(i));
    }
    void draw(Rect r) {
        begin(-1, -1);
        draw_task(ui, r, false);
        end();
    }
};

TEST_F(Panel, a_panel_lower_than_60_points_draws_nothing) {
    begin(-1, -1);
    size_t before = commands();
    draw_task(ui, {0, 0, 400, 59}, false);
    EXPECT_EQ(commands(), before);
    draw_task(ui, {0, 0, 400, 60}, false);
    EXPECT_GT(commands(), before);
    end();
}

// The wheel scrolls up to the oldest lines and no further, and back down
// to following the newest line; a shorter log pulls the view back.
TEST_F(Panel, the_log_scrolls_between_the_oldest_and_the_newest_lines) {
    // A panel whose log view has room for exactly 10 small lines.
    int64_t lh = ui.font_small->line_height;
    int64_t h = 2 * 12 + 22 + 14 + 20 + 6 + 2 * 6 + 10 * lh;
    lines(100);
    log_scroll = 1000;
    draw({0, 0, 600, h});
    EXPECT_EQ(log_scroll, 90);
    log_scroll = 89;
    draw({0, 0, 600, h});
    EXPECT_EQ(log_scroll, 89);
    log_scroll = 0;
    draw({0, 0, 600, h});
    EXPECT_EQ(log_scroll, 0);
    log_scroll = 50;
    lines(20);
    draw({0, 0, 600, h});
    EXPECT_EQ(log_scroll, 10);
    lines(0);
    draw({0, 0, 600, h});
    EXPECT_EQ(log_scroll, 0);
}

} // namespace
} // namespace launcher
