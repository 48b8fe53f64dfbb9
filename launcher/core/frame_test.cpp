// The frame loop without SDL or a GPU: frames recorded on the in-memory
// back end with the real fonts, input state in, draw list and globals out,
// and time given by the test.
#include "launcher/core/frame.h"

#include "launcher/core/deps.h"
#include "launcher/core/paths.h"
#include "launcher/core/task.h"
#include "launcher/core/wake.h"
#include "launcher/screens/activity.h"
#include "launcher/screens/widgets.h"
#include "launcher/screens/window.h"
#include "shared/zo_i18n/i18n.h"
#include "shared/zo_system/base/temp.h"
#include "shared/zo_system/ren/test_backend.h"
#include "shared/zo_system/ren/text.h"
#include "shared/zo_system/ren/ttf/ttf.h"
#include "tests/support/env_guard.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <fstream>
#include <sstream>

namespace launcher {
namespace {

constexpr int64_t MS = 1000000;
constexpr int64_t S = 1000000000;

struct Frame : testing::Test {
    ren::Memory_Backend mem;
    ren::Renderer r;
    platform::Window win;
    Window_Life w;

    void SetUp() override {
        zo_i18n::i18n_init();
        zo_i18n::lang_select(0);
        data_dir = test_temp_dir();
        ren::renderer_init(r, ren::memory_backend(&mem), 1080, 760);
        win.drawable_width = 1080;
        win.drawable_height = 760;
        w.window = &win;
        w.renderer = &r;
        window_life_init(w, 1);
        ASSERT_NE(w.ui.font_body, nullptr);
        reset_globals();
    }
    void TearDown() override {
        task_wait_until_idle();
        window_life_free(w);
        ren::renderer_destroy(r);
        zo_i18n::lang_select(0);
        reset_globals();
        temp_reset();
    }
    static void reset_globals() {
        tab = 0;
        lang_next = -1;
        update_dialog = Update_Dialog::Hidden;
        no_compiler_dialog = No_Compiler_Dialog::Settled;
        confirm_discard = confirm_hd_discard = confirm_hd_uninstall = false;
        log_scroll = 0;
        frame_wheel = 0;
    }
    // One frame at time `now` with the pointer at (x, y); `events`: the
    // window received input this frame.
    void frame(int64_t now, bool events = false, float x = 500, float y = 500, bool click = false, float wheel = 0) {
        zo_input::input_begin(w.input);
        w.input.mouse_x = x;
        w.input.mouse_y = y;
        w.input.wheel_y = wheel;
        uint8_t& left = w.input.mouse_buttons[(int)zo_input::Mouse_Button::Left];
        left = click ? zo_input::PRESSED | zo_input::HELD : 0;
        frame_record(w, 0, events, now);
        frame_present(w, 0);
        temp_reset();
    }
    int64_t rest_after(int64_t now, int64_t took) { return frame_rest(now + took, now, w.last_active); }
};

TEST_F(Frame, pacing_is_60_per_second_within_a_second_of_activity_else_20) {
    struct Case {
        int64_t now, frame_start, last_active, rest;
    };
    const Case cases[] = {
        {1000 * MS, 1000 * MS, 1000 * MS, 16667000},           // active, took nothing
        {1005 * MS, 1000 * MS, 1000 * MS, 16667000 - 5 * MS},  // active, took 5 ms
        {1020 * MS, 1000 * MS, 1000 * MS, 0},                  // took longer than its budget
        {1999 * MS, 1999 * MS, 1000 * MS, 16667000},           // 999 ms after activity
        {2000 * MS, 2000 * MS, 1000 * MS, 50 * MS},            // one second after: idle
        {2010 * MS, 2000 * MS, 1000 * MS, 40 * MS},
        {2100 * MS, 2000 * MS, 1000 * MS, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(frame_rest(c.now, c.frame_start, c.last_active), c.rest) << c.now;
}

// No display: the alert (on standard error, where no alert can be shown)
// gives its reason in the user's language under the translated heading,
// and the log line after it stays English.
TEST(window_main, without_a_display_the_alert_says_why_in_the_users_language) {
    Env_Guard env;
    env.set("DISPLAY", nullptr);
    env.set("WAYLAND_DISPLAY", nullptr);
    env.set("SDL_VIDEODRIVER", "dummy");
    zo_i18n::i18n_init();
    zo_i18n::lang_select(6);
    testing::internal::CaptureStderr();
    int code = window_main();
    std::string said = testing::internal::GetCapturedStderr();
    zo_i18n::lang_select(0);
    EXPECT_EQ(code, 1);
    EXPECT_NE(said.find("Corvanthile: Corvanthile konnte sein Fenster nicht öffnen.\n\nes gibt keinen Bildschirm, auf "
                        "dem sich ein Fenster öffnen ließe (DISPLAY und WAYLAND_DISPLAY sind nicht gesetzt, oder SDL "
                        "hat seinen Videotreiber dummy gewählt)\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("Corvanthile: could not open a window: there is no display to open a window on"),
              std::string::npos)
        << said;
}

// The window's size on displays of several sizes: the desktop's scale is
// kept while the minimum fits, lowered (never below 1) until it does, and
// the size and minimum never pass the usable part of the display.
TEST(window_fit, the_window_lies_on_the_display_at_the_largest_scale_that_fits) {
    platform::Window_Options o;
    o.width = 1080, o.height = 760, o.min_width = 940, o.min_height = 640;
    struct Case {
        const char* why;
        float scale;
        int64_t bw, bh;
        Window_Fit want;
    };
    const Case cases[] = {
        {"scale 1 on a large display", 1, 2560, 1440, {1, 1080, 760, 940, 640}},
        {"bounds unknown: as asked", 2, 0, 0, {2, 2160, 1520, 1880, 1280}},
        {"scale 2 on 3840 x 2160: kept", 2, 3840, 2160, {2, 2160, 1520, 1880, 1280}},
        {"scale 2 on 1920 x 1200: the height decides", 2, 1920, 1200, {1.875f, 1920, 1200, 1762, 1200}},
        {"scale 1.25 on 1280 x 1024: kept, the width cut", 1.25f, 1280, 1024, {1.25f, 1280, 950, 1175, 800}},
        {"scale 2 below a task bar: 1920 x 1160", 2, 1920, 1160, {1160.0f / 640, 1920, 1160, 1703, 1160}},
        {"a netbook at scale 1: never below 1, cut", 1, 1024, 576, {1, 1024, 576, 940, 576}},
    };
    for (const Case& c : cases) {
        Window_Fit f = window_fit(o, c.scale, c.bw, c.bh);
        EXPECT_FLOAT_EQ(f.scale, c.want.scale) << c.why;
        EXPECT_EQ(f.width, c.want.width) << c.why;
        EXPECT_EQ(f.height, c.want.height) << c.why;
        EXPECT_EQ(f.min_width, c.want.min_width) << c.why;
        EXPECT_EQ(f.min_height, c.want.min_height) << c.why;
        if (c.bw > 0) {
            EXPECT_LE(f.width, c.bw) << c.why;
            EXPECT_LE(f.min_height, c.bh) << c.why;
        }
    }
}

TEST_F(Frame, input_tasks_and_dialogs_keep_it_active_the_no_compiler_dialog_does_not) {
    int64_t t = 100 * S;
    frame(t, true);  // an input event
    EXPECT_EQ(w.last_active, t);
    frame(t + 500 * MS);
    EXPECT_EQ(w.last_active, t);
    EXPECT_EQ(rest_after(t + 500 * MS, 2 * MS), FRAME_ACTIVE_NS - 2 * MS);
    frame(t + 1000 * MS);
    EXPECT_EQ(rest_after(t + 1000 * MS, 2 * MS), FRAME_IDLE_NS - 2 * MS);

    // Only the no-compiler dialog open: still idle.
    no_compiler_dialog = No_Compiler_Dialog::Shown;
    frame(t + 2 * S);
    EXPECT_EQ(w.last_active, t);
    no_compiler_dialog = No_Compiler_Dialog::Settled;
    // A confirmation open: active.
    confirm_discard = true;
    frame(t + 3 * S);
    EXPECT_EQ(w.last_active, t + 3 * S);
    confirm_discard = false;
    // A running task: active.
    static std::atomic<bool> go{false};
    go = false;
    ASSERT_TRUE(task_start("Wait", [](Task&) { (void)test_eventually([&] { return go.load(); }); }));
    frame(t + 5 * S);
    EXPECT_EQ(w.last_active, t + 5 * S);
    go = true;
    task_wait_until_idle();
    frame(t + 7 * S);
    EXPECT_EQ(w.last_active, t + 5 * S);
}

TEST_F(Frame, the_wheel_scrolls_the_log_under_the_pointer_by_three_lines_a_notch_unless_a_dialog_is_open) {
    // A log long enough to scroll: the Home tab's Activity panel holds the
    // view within it, and (500, 500) lies on its log.
    {
        std::lock_guard<std::mutex> lock(task.mu);
        task.lines.assign(100, "line");
    }
    // Over the tab bar and over the Requirements panel: the log stays.
    for (float y : {20.0f, 200.0f}) {
        frame(S, true, 500, y, false, 1);
        EXPECT_EQ(frame_wheel, 3);
        EXPECT_EQ(log_scroll, 0) << y;
    }
    frame(S, true, 500, 500, false, 1);
    EXPECT_EQ(frame_wheel, 3);
    EXPECT_EQ(log_scroll, 3);
    frame(2 * S, true, 500, 500, false, -2);
    EXPECT_EQ(frame_wheel, -6);
    EXPECT_EQ(log_scroll, 0);  // never below 0
    update_dialog = Update_Dialog::Shown;
    frame(3 * S, true, 500, 500, false, 1);
    EXPECT_EQ(frame_wheel, 3);
    EXPECT_EQ(log_scroll, 0);  // a dialog is open
    std::lock_guard<std::mutex> lock(task.mu);
    task.lines.clear();
}

TEST_F(Frame, a_language_pick_is_applied_next_frame_and_written_only_when_it_changes) {
    std::string file(data_path("language.txt"));
    lang_next = 6;  // Deutsch
    frame(S);
    EXPECT_EQ(lang_next, -1);
    EXPECT_EQ(zo_i18n::lang_cur, 6);
    std::ifstream in{file};
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), "de");
    ASSERT_NE(w.ui.font_body, nullptr);

    // The language already current: nothing written.
    { std::ofstream(file) << "marker"; }
    lang_next = 6;
    frame(2 * S);
    EXPECT_EQ(lang_next, -1);
    std::ifstream again{file};
    std::stringstream kept;
    kept << again.rdbuf();
    EXPECT_EQ(kept.str(), "marker");
}

// The bitmap of a rune as a font put it into its atlas.
static std::vector<uint8_t> glyph_pixels(const ren::Memory_Backend& mem, ren::Font* f, uint32_t rune) {
    ren::Glyph g;
    if (!f || !ren::glyph_of(f, rune, &g) || f->atlas == 0 || f->atlas > mem.textures.size()) return {};
    const std::vector<uint8_t>& px = mem.textures[f->atlas - 1].pixels;
    std::vector<uint8_t> out;
    for (int64_t y = 0; y < g.h; y++) {
        for (int64_t x = 0; x < g.w; x++) {
            size_t at = (size_t)((g.y + y) * f->atlas_width + g.x + x);
            out.push_back(at < px.size() ? px[at] : 0);
        }
    }
    return out;
}

// A language picked in the menu brings fonts that prefer its own CJK face:
// 直 is drawn from the Japanese face in English and from the Simplified
// Chinese face once Simplified Chinese is picked.
TEST_F(Frame, a_language_switch_makes_fonts_that_prefer_its_cjk_face) {
    const int jp_first[] = {0, 1, 2, 3}, sc_first[] = {2, 1, 0, 3};
    ren::Font* jp = ren_ttf::font_make(r, w.fonts, "noto_sans_regular", 14, jp_first);
    ren::Font* sc = ren_ttf::font_make(r, w.fonts, "noto_sans_regular", 14, sc_first);
    std::vector<uint8_t> as_jp = glyph_pixels(mem, jp, 0x76F4), as_sc = glyph_pixels(mem, sc, 0x76F4);
    ren::font_destroy(jp);
    ren::font_destroy(sc);
    ASSERT_FALSE(as_jp.empty());
    ASSERT_NE(as_jp, as_sc);
    frame(S);
    EXPECT_EQ(glyph_pixels(mem, w.ui.font_body, 0x76F4), as_jp);
    lang_next = 3;  // 简体中文
    frame(2 * S);
    ASSERT_EQ(zo_i18n::lang_cur, 3);
    EXPECT_EQ(glyph_pixels(mem, w.ui.font_body, 0x76F4), as_sc);
}

TEST_F(Frame, the_no_compiler_dialog_is_decided_once_the_check_ended_and_nothing_runs) {
    struct Case {
        bool checked;
        bool has_compiler;
        No_Compiler_Dialog want;
    };
    const Case cases[] = {{false, false, No_Compiler_Dialog::Undecided},
                          {true, false, No_Compiler_Dialog::Shown},
                          {true, true, No_Compiler_Dialog::Settled}};
    for (const Case& c : cases) {
        {
            std::lock_guard<std::mutex> lock(deps_mutex);
            compilers.clear();
            if (c.has_compiler) compilers.push_back(Compiler{"/usr/bin/clang", true, "Clang"});
        }
        deps_checked = c.checked;
        no_compiler_dialog = No_Compiler_Dialog::Undecided;
        frame(S);
        EXPECT_TRUE(no_compiler_dialog == c.want) << c.checked << c.has_compiler;
    }
    std::lock_guard<std::mutex> lock(deps_mutex);
    compilers.clear();
}

// What the user sees does not change: the frame is not rendered again,
// however long it stays the same, unless the window system lost what the
// window showed. A frame that draws anything else is rendered.
TEST_F(Frame, an_unchanged_frame_is_rendered_again_only_when_the_window_lost_it) {
    frame(S);
    EXPECT_EQ(mem.renders, 1);
    frame(S + 17 * MS);
    frame(S + 34 * MS);
    EXPECT_EQ(mem.renders, 1);
    EXPECT_EQ(r.frame, 3u);
    frame(S + 51 * MS, true, 600, 30);  // over a tab: it is highlighted
    EXPECT_EQ(mem.renders, 2);
    frame(S + 68 * MS, true, 600, 30);
    EXPECT_EQ(mem.renders, 2);
    frame(10 * S, false, 600, 30);  // long after the last render
    EXPECT_EQ(mem.renders, 2);
    for (uint8_t lost : {platform::CHANGE_EXPOSED, platform::CHANGE_RESTORED, platform::CHANGE_SCALE}) {
        frame_record(w, lost, false, 11 * S);
        EXPECT_TRUE(frame_present(w, lost)) << int(lost);
        temp_reset();
    }
    EXPECT_EQ(mem.renders, 5);
    frame_record(w, platform::CHANGE_FOCUS_LOST, false, 12 * S);
    EXPECT_FALSE(frame_present(w, platform::CHANGE_FOCUS_LOST));
    temp_reset();
    r.width = win.drawable_width = 940;  // another size draws another list
    frame(13 * S, false, 600, 30);
    EXPECT_EQ(mem.renders, 6);
}

// An idle window records and draws nothing, however long it stays idle; it
// draws again at once for an expose, a resize, input, a task, a wake from
// another thread. Frames are counted by the renderer's frame counter (one
// per recorded frame) and its renders; the widget log says "idle" once
// each time the window goes idle.
TEST_F(Frame, an_idle_window_draws_nothing_until_something_happens) {
    std::string log = test_temp_dir() + "/widgets.jsonl";
    setenv("VRNT_WIDGET_LOG", log.c_str(), 1);
    ASSERT_TRUE(widget_log_open());
    int64_t t = 100 * S;
    w.last_active = t;
    auto idle_for = [&](int64_t from, int64_t until) {
        uint64_t frames = r.frame, renders = mem.renders;
        for (int64_t now = from; now < until; now += FRAME_IDLE_NS) {
            EXPECT_FALSE(frame_step(w, 0, false, now)) << now;
            // It sleeps between the turns all the same.
            EXPECT_EQ(frame_rest(now + MS, w.frame_start, w.last_active), FRAME_IDLE_NS - MS) << now;
        }
        EXPECT_EQ(r.frame, frames);
        EXPECT_EQ(mem.renders, renders);
        temp_reset();
    };
    auto step = [&](uint8_t changes, bool events, int64_t now) {
        bool recorded = frame_step(w, changes, events, now);
        temp_reset();
        return recorded;
    };
    EXPECT_TRUE(step(0, true, t));
    EXPECT_EQ(mem.renders, 1);
    // Within a second of the input: recorded (a tooltip may come due) but
    // not rendered again while it shows the same.
    EXPECT_TRUE(step(0, false, t + 500 * MS));
    EXPECT_EQ(mem.renders, 1);
    idle_for(t + S, t + 30 * S);

    struct Case {
        const char* why;
        std::function<void()> before;
        uint8_t changes;
        bool events;
        bool renders;       // the frame shows something else, or the window lost what it showed
        bool ends = false;  // what it showed goes away with it
    };
    const Case cases[] = {
        {"exposed", [] {}, platform::CHANGE_EXPOSED, false, true},
        {"resized", [&] { r.width = win.drawable_width = 1000; }, platform::CHANGE_RESIZED, false, true},
        {"the pointer over a tab", [&] { w.input.mouse_x = 600, w.input.mouse_y = 30; }, 0, true, true},
        {"a pointer move that changes nothing", [&] { w.input.mouse_x = 601; }, 0, true, false},
        {"a wake from another thread", [] { std::thread(frame_wake).join(); }, 0, false, false},
        {"a confirmation open", [] { confirm_discard = true; }, 0, false, true, true},
        {"a running task", [] { task.running = true; }, 0, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        t += 40 * S;
        c.before();
        uint64_t frames = r.frame, renders = mem.renders;
        EXPECT_TRUE(step(c.changes, c.events, t));
        EXPECT_EQ(r.frame, frames + 1);
        EXPECT_EQ(mem.renders, renders + (c.renders ? 1 : 0));
        confirm_discard = false;
        task.running = false;
        // The next turn comes late (a loaded machine): it still draws what
        // the state came to before the window goes idle.
        renders = mem.renders;
        EXPECT_TRUE(step(0, false, t + 3 * S));
        EXPECT_EQ(mem.renders, renders + (c.ends ? 1 : 0));
        idle_for(t + 3 * S + 50 * MS, t + 20 * S);
    }
    widget_log_close();
    unsetenv("VRNT_WIDGET_LOG");
    std::string text = test_read(log, true);
    size_t idles = 0;
    for (size_t at = text.find("\"kind\":\"idle\""); at != std::string::npos;
         at = text.find("\"kind\":\"idle\"", at + 1))
        idles++;
    EXPECT_EQ(idles, std::size(cases) + 1);
}

// Closing cancels the task and waits for it; a body that does not stop is
// waited for only as long as the limit.
TEST_F(Frame, closing_cancels_the_task_and_waits_only_so_long) {
    static std::atomic<bool> go{false};
    go = false;
    ASSERT_TRUE(task_start("Stuck", [](Task&) {
        (void)test_eventually([&] { return go.load(); });  // deaf to cancel
    }));
    EXPECT_FALSE(close_task(50 * MS));
    EXPECT_TRUE(task.cancel.load());
    EXPECT_TRUE(task.running.load());
    go = true;
    task_wait_until_idle();

    ASSERT_TRUE(task_start("Listens", [](Task& t) { (void)test_eventually([&] { return t.cancel.load(); }); }));
    EXPECT_TRUE(close_task(CLOSE_WAIT_NS));
    EXPECT_FALSE(task.running.load());
    EXPECT_TRUE(close_task(CLOSE_WAIT_NS));  // nothing running: at once
}

}  // namespace
}  // namespace launcher
