// The kit through the real renderer: a window under Xvfb with Mesa's
// lavapipe and the Vulkan validation layer, which must stay silent while
// the background is built and a frame of widgets, a dialog pane, an open
// list and a tooltip is drawn. The blurred backdrop is read back.
#include "launcher/screens/background.h"
#include "launcher/screens/text_fit.h"
#include "launcher/screens/widgets.h"
#include "launcher/screens/window.h"
#include "shared/zo_system/base/temp.h"
#include "shared/zo_system/harness/harness.h"
#include "shared/zo_system/zo_system.h"

#include <gtest/gtest.h>

#include <cstring>

namespace launcher {
namespace {

int64_t fake_now = 1'000'000'000'000;

struct Means {
    double c[3] = {};
    bool opaque = true;
};

Means means_of(const ren::Texture_Pixels& px) {
    Means m;
    int64_t n = px.width * px.height;
    for (int64_t i = 0; i < n; i++) {
        for (int k = 0; k < 3; k++) m.c[k] += px.pixels[(size_t)(i * 4 + k)];
        m.opaque &= px.pixels[(size_t)(i * 4 + 3)] == 255;
    }
    for (double& c : m.c) c /= (double)n;
    return m;
}

TEST(kit_window, background_glass_and_widgets_render_cleanly) {
    std::string why;
    if (!harness_start(true, &why)) GTEST_SKIP() << why;
    platform::Window_Options o = window_options();
    zo_i18n::Text no_window;
    zo_system::System* sys = zo_system::open(o, &no_window);
    ASSERT_NE(sys, nullptr) << no_window.en;
    ren::Renderer& r = sys->renderer;
    ASSERT_NE(r.backend.render, nullptr) << zo_system::renderer_problem(*sys).en;

    ren_assets::Library lib;
    fonts_register(lib, r);
    Ui_Ctx ui;
    ui.window = sys->window;
    ui.scale = 1;
    fonts_make(ui);
    bg_setup(r, lib);
    ASSERT_NE(bg_shader, 0u);
    ASSERT_NE(glass_shader, 0u);
    ui_clock.realtime_ns = [] { return fake_now; };

    const std::string_view items[] = {"English", "日本語", "한국어"};
    for (int f = 0; f < 3; f++) {
        platform::poll_events();
        temp_reset();
        ren::begin_frame(r, 0xFFF3F3F3);
        ui.draw_list = &r.list;
        ui.window_rect = {0, 0, r.width, r.height};
        ui.mouse_x = 300;
        ui.mouse_y = 110;
        bg_prepare(ui, r);
        ui_frame_begin(ui);
        button(ui, {40, 40, 160, 32}, "Build", true, true);
        toggle(ui, {40, 90, 200, 32}, true, true);
        slider(ui, "s", {40, 140, 200, 24}, 30, 0, 100, true);
        dropdown(ui, "lang", {260, 90, 200, 32}, items, 1, std::nullopt, true, true);
        tooltip_zone(ui, "tip", {260, 90, 200, 32}, "Changes the language of the window");
        note_text(ui, "A note beside an option row, long enough to wrap onto a second line", {40, 200, 300, 40},
                  COLOR_SECONDARY);
        Rect box = dialog_box(ui, 480, 300);
        dialog_buttons(ui, box);
        if (f == 2) {  // the list open over everything, the tooltip due
            ui.dd_open = "other";
            ui.dd_items = {"Low", "High"};
            ui.dd_enabled = {true, false};
            ui.dd_anchor = {600, 500, 200, 32};
        }
        ui_frame_end(ui);
        EXPECT_EQ(r.list.unbalanced_pops, 0);
        EXPECT_EQ(ren::end_frame(r), 0) << "frame " << f;
        fake_now += 500'000'000;
    }
    EXPECT_TRUE(glass_active());

    // The backdrop is the background blurred: opaque, blue, and the same
    // colour on average (a blur keeps the mean).
    ren::Texture_Pixels bg, frost;
    ASSERT_TRUE(ren::read_texture(r, bg_tex, &bg));
    ASSERT_TRUE(ren::read_texture(r, frost_a, &frost));
    EXPECT_EQ(bg.width, r.width / 2);
    EXPECT_EQ(frost.width, r.width / 8);
    Means mb = means_of(bg), mf = means_of(frost);
    EXPECT_TRUE(mb.opaque);
    EXPECT_TRUE(mf.opaque);
    EXPECT_GT(mb.c[2], mb.c[0] + 20);  // blue over red
    for (int k = 0; k < 3; k++) EXPECT_NEAR(mf.c[k], mb.c[k], 4.0) << k;

    ui_clock = {};
    bg_shutdown();
    fonts_free(ui);
    ren_assets::library_destroy(lib, r);
    font_src = {};
    zo_system::close(sys);
    EXPECT_EQ(harness_validation_log(), "");
}

}  // namespace
}  // namespace launcher
