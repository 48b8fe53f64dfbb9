// The widget kit through whole frames: input in, draw list and results out.
#include "launcher/screens/kit_test_util.h"
#include "launcher/screens/text_fit.h"
#include "launcher/screens/widgets.h"
#include "shared/zo_system/base/file.h"
#include "tests/support/support.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace launcher {
namespace {

// The draw list's solid rectangles rasterised: coverage per pixel (alpha
// 0..1, "over" blending of equal colours) in a w x h grid at the origin.
std::vector<float> raster(const ren::Draw_List& l, int64_t w, int64_t h) {
    std::vector<float> px((size_t)(w * h), 0);
    for (const ren::Draw_Command& c : l.commands) {
        for (uint32_t q = 0; q < c.index_count / 6; q++) {
            const ren::Vertex& a = l.vertices[l.indices[c.first_index + q * 6]];
            const ren::Vertex& b = l.vertices[l.indices[c.first_index + q * 6 + 2]];
            float alpha = (float)(a.color >> 24) / 255.0f;
            for (int64_t y = (int64_t)std::min(a.y, b.y); y < (int64_t)std::max(a.y, b.y); y++)
                for (int64_t x = (int64_t)std::min(a.x, b.x); x < (int64_t)std::max(a.x, b.x); x++) {
                    if (x < 0 || y < 0 || x >= w || y >= h) continue;
                    float& p = px[(size_t)(y * w + x)];
                    p = alpha + p * (1 - alpha);
                }
        }
    }
    return px;
}

// The colour of the last plain rectangle drawn over pixel (x, y).
Color solid_at(const ren::Draw_List& l, int64_t x, int64_t y) {
    Color got = 0;
    for (const ren::Draw_Command& c : l.commands) {
        if (c.material != ren::Material::Solid || c.shader != 0) continue;
        for (uint32_t q = 0; q < c.index_count / 6; q++) {
            const ren::Vertex& a = l.vertices[l.indices[c.first_index + q * 6]];
            const ren::Vertex& b = l.vertices[l.indices[c.first_index + q * 6 + 2]];
            if (std::min(a.x, b.x) <= (float)x && (float)x < std::max(a.x, b.x) && std::min(a.y, b.y) <= (float)y &&
                (float)y < std::max(a.y, b.y))
                got = a.color;
        }
    }
    return got;
}

TEST_F(Kit, fill_round_shapes) {
    begin(-1, -1);
    fill_round(ui, {0, 0, 40, 20}, 0, 0xff000000);
    EXPECT_EQ(commands(), 1u);
    EXPECT_EQ(r.list.vertices.size(), 4u);  // exactly one rectangle
    fill_round(ui, {0, 0, 40, 20}, -3, 0xff000000);
    EXPECT_EQ(r.list.vertices.size(), 8u);
    fill_round(ui, {0, 0, 0, 20}, 5, 0xff000000);
    EXPECT_EQ(r.list.vertices.size(), 8u);  // nothing for an empty rectangle

    // A 10 x 10 square of radius 20 is a disc of radius 5: its covered area
    // is close to 25 pi, symmetric, and nothing lies outside the circle.
    ren::begin_frame(r, 0);
    fill_round(ui, {0, 0, 10, 10}, 20, 0xff000000);
    std::vector<float> px = raster(r.list, 10, 10);
    float area = 0;
    for (int64_t y = 0; y < 10; y++)
        for (int64_t x = 0; x < 10; x++) {
            float p = px[(size_t)(y * 10 + x)];
            area += p;
            EXPECT_FLOAT_EQ(p, px[(size_t)(y * 10 + 9 - x)]);
            EXPECT_FLOAT_EQ(p, px[(size_t)((9 - y) * 10 + x)]);
            // A pixel whose nearest point lies beyond the circle stays empty.
            float dx = std::max(std::fabs((float)x + 0.5f - 5) - 0.5f, 0.0f);
            float dy = std::max(std::fabs((float)y + 0.5f - 5) - 0.5f, 0.0f);
            if (dx * dx + dy * dy >= 25) { EXPECT_EQ(p, 0) << x << "," << y; }
        }
    EXPECT_NEAR(area, 25 * M_PI, 1.5);
    end();
}

TEST_F(Kit, button_clicks) {
    const Rect b{100, 100, 120, 32};
    struct Case {
        const char* what;
        int64_t x, y;
        bool clicked, enabled, modal, in_modal, list_open;
        bool fires;
    };
    const Case cases[] = {
        {"click inside", 110, 110, true, true, false, false, false, true},
        {"hover without a click", 110, 110, false, true, false, false, false, false},
        {"click beside", 99, 110, true, true, false, false, false, false},
        {"right edge is outside", 220, 110, true, true, false, false, false, false},
        {"disabled", 110, 110, true, false, false, false, false, false},
        {"under a dialog", 110, 110, true, true, true, false, false, false},
        {"inside the dialog", 110, 110, true, true, true, true, false, true},
        {"while a list is open", 110, 110, true, true, false, false, true, false},
    };
    for (const Case& c : cases) {
        begin(c.x, c.y, c.clicked);
        ui.modal = c.modal;
        ui.in_modal = c.in_modal;
        if (c.list_open) ui.dd_open = "other";
        EXPECT_EQ(button(ui, b, "Build", c.enabled, true), c.fires) << c.what;
        EXPECT_EQ(ui.clicked, c.clicked) << c.what;  // a button leaves the click
        ui.dd_open.clear();
        ui.in_modal = false;
        ui.modal = false;
        end();
    }
}

// Which fill a button's state gets (the colour under its centre, clear of
// the label's glyphs, which are not plain rectangles).
TEST_F(Kit, button_fills_by_state) {
    const Rect b{100, 100, 120, 32};
    struct Case {
        bool enabled, accent, green, over, held;
        Color fill;
    };
    const Case cases[] = {
        {true, false, false, false, false, 0xfffdfdfd}, {true, false, false, true, false, 0xfff6f6f6},
        {true, false, false, true, true, 0xfff0f0f0},   {true, true, false, false, false, 0xffb85f00},
        {true, true, false, true, false, 0xffbf6e19},   {true, true, false, true, true, 0xffc57d31},
        {true, false, true, false, false, 0xff107c10},  {true, true, true, true, false, 0xff248a24},
        {true, false, true, true, true, 0xff389638},    {false, true, false, true, false, 0xffc7c7c7},
        {false, false, true, false, false, 0xffc7c7c7}, {false, false, false, true, true, 0xfff5f5f5},
    };
    for (const Case& c : cases) {
        begin(c.over ? 150 : 10, c.over ? 110 : 10, false, c.held);
        button(ui, b, "Run", c.enabled, c.accent, nullptr, c.green);
        EXPECT_EQ(solid_at(r.list, 160, 116), c.fill) << c.enabled << c.accent << c.green << c.over << c.held;
        end();
    }
}

TEST_F(Kit, toggle_flips_on_its_track_and_label) {
    const Rect row{50, 50, 300, 32};
    int64_t label_x = 50 + 40 + 12;
    int64_t lw = std::max(text_w(ui.font_body, "On"), text_w(ui.font_body, "Off"));
    struct Case {
        int64_t x;
        bool flips;
    };
    const Case cases[] = {{55, true}, {label_x + lw - 1, true}, {label_x + lw, false}, {49, false}};
    for (const Case& c : cases) {
        begin(c.x, 60, true);
        Toggle_Result t = toggle(ui, row, false, true);
        EXPECT_EQ(t.changed, c.flips) << c.x;
        EXPECT_EQ(t.value, c.flips) << c.x;
        end();
    }
    begin(55, 60, true);
    EXPECT_FALSE(toggle(ui, row, true, false).changed);  // disabled
    end();
}

TEST_F(Kit, slider_drag_follows_the_pointer_and_releases_once) {
    const Rect s{200, 300, 216, 24};  // track from 208, 200 pixels wide
    int64_t v = 50;
    auto frame = [&](int64_t x, bool clicked, bool held) {
        begin(x, 310, clicked, held);
        Slider_Result out = slider(ui, "volume", s, v, 0, 100, true);
        v = out.value;
        end();
        return out;
    };
    Slider_Result p = frame(308, true, true);  // press in the middle of the track
    EXPECT_EQ(ui.drag_id, "volume");
    EXPECT_EQ(p.value, 50);
    EXPECT_FALSE(p.changed);
    p = frame(100, false, true);  // far left of the slider, still held
    EXPECT_EQ(p.value, 0);
    EXPECT_TRUE(p.changed);
    EXPECT_FALSE(p.released);
    p = frame(900, false, true);
    EXPECT_EQ(p.value, 100);
    p = frame(258, false, true);  // a quarter: 25
    EXPECT_EQ(p.value, 25);
    p = frame(258, false, false);  // let go
    EXPECT_TRUE(p.released);
    EXPECT_EQ(p.value, 25);
    EXPECT_TRUE(ui.drag_id.empty());
    p = frame(400, false, false);
    EXPECT_FALSE(p.released);  // only once
    EXPECT_EQ(p.value, 25);

    // Another slider being dragged leaves this one alone; an empty range fills as a span of 1.
    begin(400, 310, false, true);
    ui.drag_id = "other";
    EXPECT_EQ(slider(ui, "volume", s, 7, 5, 5, true).value, 7);
    end();
}

TEST_F(Kit, dropdown_open_pick_outside_and_disabled_rows) {
    const std::string_view items[] = {"Low", "Medium", "High"};
    const bool enabled[] = {true, false};  // "High" is beyond the list: disabled too
    const Rect field{100, 100, 200, 32};
    int64_t cur = 0;
    auto frame = [&](int64_t x, int64_t y, bool clicked) {
        begin(x, y, clicked);
        Dropdown_Result d = dropdown(ui, "quality", field, items, cur, std::span<const bool>(enabled));
        cur = d.index;
        end();
        return d;
    };
    frame(150, 110, true);  // open
    ASSERT_EQ(ui.dd_open, "quality");
    EXPECT_EQ(ui.dd_items, (std::vector<std::string>{"Low", "Medium", "High"}));
    EXPECT_EQ(ui.dd_enabled, (std::vector<bool>{true, false, false}));
    EXPECT_FALSE(ui.clicked);  // the dropdown took the click
    Dd_Box d = dd_box(ui);
    EXPECT_EQ(d.box, (Rect{100, 134, 200, 3 * 32 + 8}));  // below the field, 2 pixels apart
    int64_t row1 = d.box.y + 4 + 32 + 16, row2 = row1 + 32;

    // A disabled row keeps the list open, and so does the margin.
    frame(150, row1, true);
    EXPECT_EQ(ui.dd_open, "quality");
    frame(150, row2, true);
    EXPECT_EQ(ui.dd_open, "quality");
    frame(150, d.box.y + 1, true);
    EXPECT_EQ(ui.dd_open, "quality");
    // A click outside closes it without a pick, and reaches nothing else.
    begin(600, 600, true);
    EXPECT_TRUE(ui.dd_open.empty());
    EXPECT_FALSE(ui.clicked);
    EXPECT_FALSE(dropdown(ui, "quality", field, items, cur, std::span<const bool>(enabled)).changed);
    end();
    EXPECT_EQ(cur, 0);

    // Picking the current row closes the list, no change.
    frame(150, 110, true);
    Dropdown_Result got = frame(150, d.box.y + 4 + 16, true);
    EXPECT_TRUE(ui.dd_open.empty());
    EXPECT_FALSE(got.changed);
    EXPECT_EQ(cur, 0);

    // Without a list of enabled flags every row can be picked; the pick
    // arrives in the same frame.
    begin(150, 110, true);
    dropdown(ui, "quality", field, items, cur);
    end();
    begin(150, row2, true);
    got = dropdown(ui, "quality", field, items, cur);
    end();
    EXPECT_TRUE(got.changed);
    EXPECT_EQ(got.index, 2);
    EXPECT_TRUE(ui.dd_picked.empty());
}

TEST_F(Kit, dropdown_list_placement) {
    struct Case {
        const char* what;
        float scale;
        Rect field;
        int64_t items;
        Rect box;
        int64_t row;
    };
    const Case cases[] = {
        {"below", 1, {100, 100, 200, 32}, 3, {100, 134, 200, 104}, 32},
        {"above when below does not fit", 1, {100, 650, 200, 32}, 3, {100, 544, 200, 104}, 32},
        {"pushed into the window from the right", 1, {1000, 100, 200, 32}, 3, {876, 134, 200, 104}, 32},
        {"fits neither way: below, pushed up", 1, {100, 300, 200, 32}, 20, {100, 108, 200, 648}, 32},
        {"taller than the window", 1, {100, 300, 200, 32}, 30, {100, 4, 200, 752}, 32},
        {"scale 1.5: rows 48, margin 6, gap 3", 1.5f, {100, 100, 200, 48}, 3, {100, 151, 200, 156}, 48},
    };
    for (const Case& c : cases) {
        ui.scale = c.scale;
        begin(-1, -1);
        ui.dd_anchor = c.field;
        ui.dd_items.assign((size_t)c.items, "x");
        EXPECT_EQ(dd_box(ui).box, c.box) << c.what;
        EXPECT_EQ(dd_box(ui).row, c.row) << c.what;
        end();
    }
}

TEST_F(Kit, tooltip_waits_more_than_450_ms_in_one_zone) {
    const Rect a{10, 10, 100, 30}, b{200, 10, 100, 30};
    // The widget log names the tooltip in exactly the frames that draw it.
    Log_Reader log;
    ASSERT_TRUE(log.open(test_temp_dir() + "/widgets.jsonl"));
    // Draws the frame; true when the tooltip was drawn.
    auto frame = [&](int64_t x, int64_t advance_ms) {
        now_ns += advance_ms * 1'000'000;
        begin(x, 20);
        tooltip_zone(ui, "a", a, "Builds the game");
        tooltip_zone(ui, "b", b, "Runs the game");
        size_t before = commands();
        tooltip_draw(ui);
        bool shown = commands() > before;
        end();
        std::optional<Logged> tip = logged_id(log.next(), "tip_shown", x < 200 ? "a" : "b");
        EXPECT_EQ(bool(tip), shown) << x << " after " << advance_ms << " ms";
        if (tip) { EXPECT_EQ(tip->label, x < 200 ? "Builds the game" : "Runs the game"); }
        return shown;
    };
    EXPECT_FALSE(frame(20, 0));
    EXPECT_FALSE(frame(20, 450));  // exactly 450 ms: not yet
    EXPECT_TRUE(frame(20, 1));
    EXPECT_EQ(ui.tip_text, "Builds the game");
    EXPECT_FALSE(frame(210, 1));  // another zone starts again
    EXPECT_FALSE(frame(210, 449));
    EXPECT_TRUE(frame(210, 2));
    EXPECT_FALSE(frame(500, 1));  // nothing hovered: forgotten
    EXPECT_TRUE(ui.tip_id.empty());
    EXPECT_FALSE(frame(210, 400));  // the wait starts again from here
    EXPECT_FALSE(frame(210, 450));
    EXPECT_TRUE(frame(210, 1));
    log.close();
}

TEST_F(Kit, tooltip_box_stays_in_the_window) {
    now_ns += 1;
    begin(1070, 750);
    tooltip_zone(ui, "t", {1000, 700, 80, 60}, "A tooltip near the corner of the window");
    end();
    now_ns += 500'000'000;
    begin(1070, 750);
    tooltip_zone(ui, "t", {1000, 700, 80, 60}, "A tooltip near the corner of the window");
    size_t before = r.list.vertices.size();
    tooltip_draw(ui);
    for (size_t i = before; i < r.list.vertices.size(); i++) {
        const ren::Vertex& v = r.list.vertices[i];
        // The box keeps 4 pixels from the edges; its shadow rings reach 3
        // pixels sideways and 6 down.
        EXPECT_GE(v.x, 4 - 3);
        EXPECT_LE(v.x, 1076 + 3);
        EXPECT_LE(v.y, 756 + 6);
    }
    EXPECT_GT(r.list.vertices.size(), before);
    end();
}

// Where the tooltip lies against the zone it describes and the pointer: a
// button of the window's bottom row gets its tooltip above the button; a
// zone with room below it keeps the tooltip below the pointer.
TEST_F(Kit, tooltip_never_covers_its_zone_or_the_pointer) {
    struct Case {
        const char* why;
        float scale;
        Rect zone;
        int64_t px, py;
        bool above;  // expected above the zone, else below the pointer
    };
    const Case cases[] = {
        {"Run on the bottom row", 1, {930, 700, 120, 44}, 990, 722, true},
        {"Clear Cache on the bottom row, pointer at its top", 1, {500, 706, 130, 32}, 560, 707, true},
        {"a bottom button at scale 1.5", 1.5f, {800, 690, 180, 66}, 890, 740, true},
        {"a tall row with room below the pointer", 1, {20, 500, 1040, 200}, 500, 520, false},
    };
    for (const Case& c : cases) {
        ui.scale = c.scale;
        const char* text = "Builds the game with the Build Options (the Game Options need no Build).";
        now_ns += 1;
        begin(c.px, c.py);
        tooltip_zone(ui, "t", c.zone, text);
        end();
        now_ns += 500'000'000;
        begin(c.px, c.py);
        tooltip_zone(ui, "t", c.zone, text);
        size_t before = r.list.vertices.size();
        tooltip_draw(ui);
        ASSERT_GT(r.list.vertices.size(), before) << c.why;
        float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;  // the box with its shadow
        for (size_t i = before; i < r.list.vertices.size(); i++) {
            const ren::Vertex& v = r.list.vertices[i];
            x0 = std::min(x0, v.x), y0 = std::min(y0, v.y), x1 = std::max(x1, v.x), y1 = std::max(y1, v.y);
        }
        end();
        bool on_pointer = x0 <= float(c.px) && float(c.px) < x1 && y0 <= float(c.py) && float(c.py) < y1;
        EXPECT_FALSE(on_pointer) << c.why << ": " << x0 << "," << y0 << " - " << x1 << "," << y1;
        EXPECT_GE(y0, 4.0f) << c.why;
        if (c.above) {
            EXPECT_LE(y1, float(c.zone.y)) << c.why << ": the box reaches down to " << y1;
        } else {
            EXPECT_GT(y0, float(c.py)) << c.why;
        }
    }
}

// Two dialogs stacked: the one drawn underneath has a button where the one
// on top has only empty space.
TEST_F(Kit, only_the_topmost_dialog_takes_clicks) {
    // The first dialog's button lies at (440, 480, 200, 40); the second
    // dialog covers (290, 230, 500, 300), its button at (310, 470, 100, 32).
    auto frame = [&](int64_t x, int64_t y, bool clicked, bool second) {
        begin(x, y, clicked);
        ui.modal = true;
        std::array<bool, 3> fired{};
        fired[0] = button(ui, {440, 480, 200, 40}, "Home", true, false);  // the page under the dialogs
        ui.in_modal = true;
        Rect box = dialog_box(ui, 600, 400);
        fired[1] = button(ui, {box.x + 200, box.y + 300, 200, 40}, "Clear Cache and Build", true, true);
        ui.in_modal = false;
        if (second) {
            ui.in_modal = true;
            Rect box2 = dialog_box(ui, 500, 300);
            fired[2] = button(ui, {box2.x + 20, box2.y + 240, 100, 32}, "Quit", true, false);
            ui.in_modal = false;
        }
        end();
        return fired;
    };
    using Fired = std::array<bool, 3>;
    // One dialog: its button works (the page under it does not).
    frame(-1, -1, false, false);
    EXPECT_EQ(frame(540, 500, true, false), (Fired{false, true, false}));
    // Another dialog over it: a click on the top dialog's empty space never
    // reaches the button underneath; the top dialog's own button works.
    frame(-1, -1, false, true);
    EXPECT_EQ(frame(540, 500, true, true), (Fired{false, false, false}));
    EXPECT_EQ(frame(320, 480, true, true), (Fired{false, false, true}));
    // The top one closes: the one underneath takes clicks from the frame
    // after it was shown alone.
    frame(-1, -1, false, false);
    EXPECT_EQ(frame(540, 500, true, false), (Fired{false, true, false}));
}

TEST_F(Kit, dialog_frame_and_buttons_row) {
    begin(-1, -1);
    Rect box = dialog_box(ui, 480, 300);
    EXPECT_EQ(box, (Rect{300, 230, 480, 300}));
    EXPECT_EQ(dialog_buttons(ui, box), (Rect{324, 230 + 300 - 80 + 24, 432, 32}));
    // The window is dimmed first, and flat mode fills the box white.
    ASSERT_FALSE(r.list.commands.empty());
    EXPECT_EQ(r.list.vertices[0].color, 0x4d000000u);
    bool white = false;
    for (const ren::Vertex& v : r.list.vertices) white |= v.color == 0xffffffffu;
    EXPECT_TRUE(white);
    end();
}

TEST_F(Kit, widget_log_lines_read_back_as_json) {
    std::string dir = test_temp_dir();
    std::string path = dir + "/widgets.jsonl";
    setenv("VRNT_WIDGET_LOG", path.c_str(), 1);
    ASSERT_TRUE(widget_log_open());
    unsetenv("VRNT_WIDGET_LOG");
    const std::string_view langs[] = {"English", "日本語"};
    begin(-1, -1);
    button(ui, {10, 20, 100, 30}, "Say \"hi\"\\", false, false);
    ren::push_offset(r.list, 5, 7);
    toggle(ui, {10, 60, 200, 30}, true, true, "fullscreen");
    ren::pop_offset(r.list);
    dropdown(ui, "lang", {10, 100, 200, 32}, langs, 1, std::nullopt, true, true);
    end();
    widget_log_close();
    // Python's json module reads every line; print the fields back.
    std::string script = dir + "/read.py";
    ASSERT_TRUE(file_write(script,
                           "import json, sys\n"
                           "for line in open(sys.argv[1], encoding='utf-8'):\n"
                           "    o = json.loads(line)\n"
                           "    print(o['frame'], o['kind'], o['id'], o['label'], o['x'], o['y'], o['w'], o['h'],\n"
                           "          o['enabled'], json.dumps(o['value']), sep='|')\n"));
    int status = -1;
    std::string out =
        test_sh("LC_ALL=C.UTF-8 PYTHONIOENCODING=utf-8 /usr/bin/python3 '" + script + "' '" + path + "'", &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(out, "0|button||Say \"hi\"\\|10|20|100|30|False|null\n"
                   "0|toggle|fullscreen|On|15|67|" +
                       std::to_string(40 + 12 + std::max(text_w(ui.font_body, "On"), text_w(ui.font_body, "Off"))) +
                       "|30|True|true\n"
                       "0|dropdown|lang|日本語|10|100|200|32|True|1\n");
}

}  // namespace
}  // namespace launcher
