// The Activity panel: its title and status texts, and the log view's
// scrolling.
#include "launcher/core/task.h"
#include "launcher/screens/activity.h"
#include "launcher/screens/kit_test_util.h"
#include "launcher/screens/widgets.h"
#include "shared/zo_i18n/i18n.h"

#include <algorithm>
#include <optional>

namespace launcher {
namespace {

TEST(activity, title_marks_and_colours) {
    struct Case {
        const char* name;
        bool running, failed, cancelled;
        const char* text;
        Color colour;
    };
    const Case cases[] = {
        {"Build", true, false, false, "Build", COLOR_TEXT},
        {"Build", false, false, false, "Build — done", COLOR_SUCCESS},
        {"Build", false, true, false, "Build — failed", COLOR_ERROR},
        {"Build", false, true, true, "Build — cancelled", COLOR_SECONDARY},
        {"Build", true, false, true, "Build", COLOR_TEXT},  // asked to stop, still stopping
        {"", false, false, false, "Activity", COLOR_TEXT},
        {"", false, true, false, "Activity — failed", COLOR_TEXT},
        {"", true, false, false, "Activity", COLOR_TEXT},
    };
    for (const Case& c : cases) {
        Task_Title t = task_title(c.name, c.running, c.failed, c.cancelled);
        EXPECT_EQ(t.text, c.text);
        EXPECT_EQ(t.colour, c.colour) << c.text;
    }
}

// The title with its mark is one text of the built-in catalogs.
TEST(activity, ended_titles_are_translated_whole) {
    zo_i18n::i18n_init();
    struct Case {
        int64_t lang;
        const char* name;
        bool failed;
        const char* text;
    };
    const Case cases[] = {
        {6, "Build", false, "Erstellen — abgeschlossen"},    {1, "Checking", false, "確認 — 完了"},
        {8, "Checking", false, "Comprobación — completada"}, {1, "Clear Cache", true, "キャッシュ消去 — 失敗"},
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
    struct Case {
        const char* status;
        bool running;
        int64_t secs;
        const char* text;
    };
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

// The extent of what this frame drew in one colour: x, y, right, bottom;
// nothing when no vertex has it.
static std::optional<Rect> drawn_in(const ren::Draw_List& l, Color c) {
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    for (const ren::Vertex& v : l.vertices) {
        if (v.color != c) continue;
        x0 = std::min(x0, v.x), y0 = std::min(y0, v.y), x1 = std::max(x1, v.x), y1 = std::max(y1, v.y);
    }
    if (x1 < x0) return std::nullopt;
    return Rect{(int64_t)x0, (int64_t)y0, (int64_t)(x1 - x0), (int64_t)(y1 - y0)};
}

// Work of unknown length: a quarter of the bar slides from left to right at
// 320 pixels a second while the task runs; once it has ended, the bar
// holds only its minimum dot at the left.
TEST_F(Panel, unknown_progress_slides_a_segment_along_the_bar_while_running) {
    {
        std::lock_guard<std::mutex> lock(task.mu);
        task.progress = -1;
    }
    const Color TRACK = 0xff8a8a8a;
    auto bar = [&](bool running, int64_t at_ns, std::optional<Rect>* track = nullptr) {
        now_ns = at_ns;
        begin(-1, -1);
        draw_task(ui, {0, 0, 800, 300}, running);
        std::optional<Rect> seg = drawn_in(r.list, COLOR_ACCENT);
        if (track) *track = drawn_in(r.list, TRACK);
        end();
        return seg;
    };
    std::optional<Rect> track;
    bar(true, 0, &track);
    ASSERT_TRUE(track);
    int64_t seg = track->w / 4;
    // The clock where the segment's right end is 50 pixels past a whole
    // segment from the left: nothing of it cut.
    auto at = [](int64_t px) { return (px * 1'000'000'000 + 319) / 320; };
    const int64_t t0 = at(seg + 50);
    std::optional<Rect> a = bar(true, t0);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->x, track->x + 50);
    EXPECT_EQ(a->w, seg);
    // A tenth of a second later it is 32 pixels further right.
    std::optional<Rect> b = bar(true, t0 + 100'000'000);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->x, a->x + 32);
    EXPECT_EQ(b->w, seg);
    // Entering: only the part inside the bar shows.
    std::optional<Rect> entering = bar(true, at(20));
    ASSERT_TRUE(entering);
    EXPECT_EQ(entering->x, track->x);
    EXPECT_EQ(entering->w, 20);
    // Ended: the dot, whatever the clock says.
    std::optional<Rect> dot = bar(false, t0);
    ASSERT_TRUE(dot);
    EXPECT_EQ(dot->x, track->x);
    EXPECT_EQ(dot->w, 3);
}

}  // namespace
}  // namespace launcher
