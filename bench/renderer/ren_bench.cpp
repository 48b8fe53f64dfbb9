// ren_bench: the renderer's cost on Mesa's software Vulkan under Xvfb (no
// validation layer). Prints:
// - the time from the program's start to the first presented frame
//   (SDL, window, Vulkan device, fonts, one frame of text);
// - per frame of a typical launcher frame (300 rectangles, about 3,000
//   glyphs in 60 lines, a render-target pass with a blur): the CPU time of
//   recording the draw list, the wall time of end_frame (upload, record,
//   submit, present), and the whole process's CPU time, which on lavapipe
//   includes the rasterising threads.
#include "bench/bench_window.h"
#include "shared/zo_system/base/temp.h"
#include "shared/zo_system/ren/assets/assets.h"
#include "shared/zo_system/ren/ttf/ttf.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

using Clock = std::chrono::steady_clock;

// Milliseconds of wall time since t, on the steady clock, so a change of the system's date cannot
// bend a figure.
static double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// CPU time summed over all threads of the process, so between two readings it can grow by more
// than the wall time does.
static double process_cpu_ms() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return (double)ts.tv_sec * 1e3 + (double)ts.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
    int frames = argc > 1 ? atoi(argv[1]) : 300;
    if (!bench_harness("ren_bench")) return 1;
    // Taken after bench_harness has returned, so the start figure leaves its work out but holds
    // the window, fonts, shader and texture made below.
    Clock::time_point start = Clock::now();
    zo_system::System* sys = bench_window("ren_bench");
    if (!sys) return 1;
    ren::Renderer& r = sys->renderer;
    ren_assets::Library lib;
    ren_assets::font_add(lib, "noto_sans_regular", ren_assets::NOTO_SANS_REGULAR);
    ren_assets::font_add(lib, "liberation_sans_bold", ren_assets::LIBERATION_SANS_BOLD);
    const int order[] = {0, 1, 2, 3};
    ren::Font* fonts[4] = {ren_ttf::font_make(r, lib, "noto_sans_regular", 14, order),
                           ren_ttf::font_make(r, lib, "noto_sans_regular", 12, order),
                           ren_ttf::font_make(r, lib, "liberation_sans_bold", 14, order),
                           ren_ttf::font_make(r, lib, "liberation_sans_bold", 20, order)};
    const ren_assets::Builtin_Shader* blur_row = ren_assets::builtin_shader("blur");
    ren::Shader_Desc sd{blur_row->spirv, blur_row->uniform_size, blur_row->texture_count};
    uint32_t blur = 0, rt = 0;
    ren::create_shader(r, sd, &blur);
    // A quarter of the 1080 by 760 area on each side: the blur pass stretches it four times, with
    // linear filtering between texels.
    ren::Texture_Desc td;
    td.width = 270;
    td.height = 190;
    td.filter = ren::Filter::Linear;
    td.flags = ren::TEXTURE_RENDER_TARGET;
    ren::create_texture(r, td, &rt);

    static const char* const LINES[] = {
        "Build the game from your install: the sources are unpacked and compiled on every core.",
        "Game Options  Build Options  Features & Mods  Input Map  Cross-Compile  Activity",
        "Checking the game's executable against the bundle's table of known releases...",
        "ゲームのビルドには数分かかります。 게임을 빌드하는 중입니다. 正在构建游戏。",
    };
    // Frame i's drawing, up to end_frame; the warm-up frames clip each line.
    auto record = [&](int i, bool clip_lines) {
        ren::begin_frame(r, 0xFFF3F3F3);
        ren::Draw_List& l = r.list;
        {
            // The inner block ends the target's scope before the blur below samples the same
            // texture.
            auto scope = ren::scope_target(l, rt, 270, 190);
            ren::draw_rect(l, {0, 0, 270, 190}, 0xFF996633);
        }
        // The blur's step in texture coordinates: 1.6 texels of the 270 across and none down. The
        // two floats are passed as 8 raw bytes.
        const float step[2] = {1.6f / 270, 0};
        const uint32_t texs[1] = {rt};
        ren::draw_shader(l, blur, {0, 0, 1080, 760}, texs, std::span<const uint8_t>((const uint8_t*)step, 8),
                         0xFFFFFFFF);
        // A grid of 20 columns and 15 rows; the last, k = 299, starts at (1026, 712) and ends at
        // (1076, 756). The unsigned product wraps, and the shift leaves 24 bits of colour under a
        // full alpha: k = 1 gives 0xFF9E3779.
        for (int k = 0; k < 300; k++)
            ren::draw_rect(l, {(k % 20) * 54, 40 + (k / 20) * 48, 50, 44},
                           0xFF000000u | (uint32_t)(k * 2654435761u >> 8));
        // The text moves on by one each frame while the font stays with its line, so four frames
        // in a row draw all 16 pairs of font and text.
        for (int line = 0; line < 60; line++) {
            if (clip_lines) ren::push_clip(l, {0, 0, 1080, 760});
            ren::draw_text(l, fonts[line % 4], LINES[(line + i) % 4], 8, 10 + line * 12, 0xFF202020);
            if (clip_lines) ren::pop_clip(l);
        }
    };
    auto frame = [&](int i) {
        record(i, true);
        return ren::end_frame(r);
    };
    int first = frame(0);
    double first_ms = ms_since(start);
    temp_reset();
    // With frame 0 this makes 20 warm-up frames, enough to have drawn each font and text pair
    // before measuring starts.
    for (int i = 1; i < 20; i++) {
        frame(i);
        temp_reset();
    }
    std::vector<double> rec, end, wall;
    double cpu0 = process_cpu_ms();
    Clock::time_point t0 = Clock::now();
    size_t glyph_quads = 0;
    for (int i = 0; i < frames; i++) {
        Clock::time_point f0 = Clock::now();
        // Recording is timed in this thread's CPU time, while f0 and e0 give wall time, which also
        // counts waiting.
        double c0 = thread_cpu_ms();
        record(i, false);
        double c1 = thread_cpu_ms();
        // Four vertices make a quad; 302 are not glyphs: the 300 grid rectangles, the one in the
        // render target and the blur's. So 13,208 vertices would give 3,000 glyphs.
        glyph_quads = r.list.vertices.size() / 4 - 302;
        Clock::time_point e0 = Clock::now();
        ren::end_frame(r);
        end.push_back(ms_since(e0));
        rec.push_back(c1 - c0);
        wall.push_back(ms_since(f0));
        // Comes after the frame's figures are stored, so its cost is only in the totals.
        temp_reset();
    }
    double total_wall = ms_since(t0), total_cpu = process_cpu_ms() - cpu0;
    // Takes a copy, so sorting leaves the caller's samples in order. An even count gives the upper
    // middle one: index 150 of 300.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    printf("renderer: %.*s\n", (int)r.backend.description.size(), r.backend.description.data());
    printf("start to first presented frame: %.1f ms (result %d)\n", first_ms, first);
    printf("typical frame: 302 rectangles, %zu glyph quads, %zu draw commands\n", glyph_quads, r.list.commands.size());
    printf("  recording (CPU, main thread): median %.3f ms\n", median(rec));
    printf("  end_frame (wall): median %.3f ms\n", median(end));
    // The rate comes from the whole loop's time, not the median: 300 frames in 1,500 ms print as
    // 200 frames/s.
    printf("  whole frame (wall): median %.3f ms, %.1f frames/s over %d frames\n", median(wall),
           frames * 1000.0 / total_wall, frames);
    printf("  process CPU per frame (lavapipe's threads included): %.3f ms\n", total_cpu / frames);
    // What was made with the renderer goes first, since r lives inside sys and close ends that.
    for (ren::Font* f : fonts) ren::font_destroy(f);
    ren::destroy_shader(r, blur);
    ren::destroy_texture(r, rt);
    zo_system::close(sys);
    return 0;
}
