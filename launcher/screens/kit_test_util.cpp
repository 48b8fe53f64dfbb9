#include "launcher/screens/kit_test_util.h"
#include "launcher/screens/background.h"
#include "launcher/screens/widgets.h"
#include "shared/zo_i18n/i18n.h"
#include "shared/zo_system/base/temp.h"

namespace launcher {

int64_t Kit::now_ns = 0;

void Kit::SetUp() {
    ren::renderer_init(r, ren::memory_backend(&mem), 1080, 760);
    fonts_register(lib, r);
    zo_i18n::lang_cur = 0;
    ui = Ui_Ctx{};
    ui.scale = 1;
    fonts_make(ui);
    ASSERT_TRUE(ui.font_body && ui.font_small && ui.font_bold && ui.font_title);
    now_ns = 1'000'000'000'000;
    ui_clock = {[] { return now_ns; }, [] { return now_ns; }};
}

void Kit::TearDown() {
    fonts_free(ui);
    bg_shutdown();
    ren_assets::library_destroy(lib, r);
    ren::renderer_destroy(r);
    font_src = {};
    ui_clock = {};
    temp_reset();
}

void Kit::begin(int64_t x, int64_t y, bool clicked, bool held) {
    temp_reset();
    ren::begin_frame(r, 0xFFF3F3F3);
    ui.draw_list = &r.list;
    ui.window_rect = {0, 0, r.width, r.height};
    ui.mouse_x = x;
    ui.mouse_y = y;
    ui.clicked = clicked;
    ui.held = held || clicked;
    ui_frame_begin(ui);
}

void Kit::end() {
    ui_frame_end(ui);
    ren::end_frame(r);
}

} // namespace launcher
