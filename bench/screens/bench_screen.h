#pragma once
// What the screen benchmarks draw into: the in-memory back end (no GPU) at
// a given size, the embedded fonts as the kit's font source, and a Ui_Ctx at
// scale 1 with its fonts made; all of it released at the end of the scope.
// Main thread, one at a time (the font source is the kit's global).
#include "launcher/screens/ui.h"
#include "launcher/screens/widgets.h"
#include "shared/zo_system/base/temp.h"
#include "shared/zo_system/ren/test_backend.h"

struct Bench_Screen {
    ren::Memory_Backend mem;
    ren::Renderer r;
    ren_assets::Library lib;
    launcher::Ui_Ctx ui;
    int64_t width, height;

    Bench_Screen(int64_t width, int64_t height) : width(width), height(height) {
        ren::renderer_init(r, ren::memory_backend(&mem), width, height);
        launcher::fonts_register(lib, r);
        ui.scale = 1;
        launcher::fonts_make(ui);
    }
    ~Bench_Screen() {
        launcher::fonts_free(ui);
        ren_assets::library_destroy(lib, r);
        ren::renderer_destroy(r);
        launcher::font_src = {};
    }
    // Starts a frame with the pointer at (x, y): temporary memory reset, a
    // fresh draw list over the whole screen, the kit's frame start.
    void begin(int64_t x, int64_t y) {
        temp_reset();
        ren::begin_frame(r, 0xFFF3F3F3);
        ui.draw_list = &r.list;
        ui.window_rect = {0, 0, width, height};
        ui.mouse_x = x;
        ui.mouse_y = y;
        launcher::ui_frame_begin(ui);
    }
    Bench_Screen(const Bench_Screen&) = delete;
    Bench_Screen& operator=(const Bench_Screen&) = delete;
};
