// kit_bench: main-thread CPU time of recording one frame of a typical
// option page with the widget kit: 30 rows, each a label, a control (toggle,
// dropdown or slider), a two-line note and a tooltip zone; a button row; a
// dialog with its footer; an open dropdown list and a due tooltip. The
// draw list goes to the in-memory back end, so only recording is measured
// (the renderer's own cost is ren_bench's). Glyphs are rasterised in the
// warm-up frames; the figures are for warm frames. Also: wrap and fit alone.
#include "bench/screens/bench_screen.h"
#include "launcher/screens/background.h"
#include "launcher/screens/text_fit.h"
#include "launcher/screens/widgets.h"
#include "shared/zo_system/base/temp.h"
#include "shared/zo_system/ren/test_backend.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

using namespace launcher;

static double thread_cpu_us() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec * 1e6 + (double)ts.tv_nsec / 1e3;
}

static int64_t fake_now = 1'000'000'000'000;

static void page(Ui_Ctx& ui) {
    static const std::string_view modes[] = {"Windowed", "Borderless", "Fullscreen"};
    static const std::string_view labels[] = {"Resolution scale", "Anti-aliasing",    "Texture filtering",
                                              "Shadow quality",   "Frame rate limit", "Vertical sync"};
    for (int i = 0; i < 30; i++) {
        int64_t y = 20 + i * 24;
        ren::draw_text(*ui.draw_list, ui.font_body, labels[i % 6], 20, y, COLOR_TEXT);
        Rect control{260, y, 220, 22};
        std::string id = "row" + std::to_string(i);
        switch (i % 3) {
        case 0: toggle(ui, control, i % 2 == 0, true); break;
        case 1: dropdown(ui, id, control, modes, i % 3); break;
        default: slider(ui, id, control, i * 3, 0, 100, true); break;
        }
        note_text(ui, "Higher values look better and cost more time on every frame the game draws.", {500, y, 400, 22},
                  COLOR_SECONDARY);
        tooltip_zone(ui, id, {20, y, 220, 22}, "Explains what the option changes in the game.");
    }
    for (int b = 0; b < 4; b++) button(ui, {20 + b * 170, 740, 160, 32}, "Save", true, b == 0);
    Rect box = dialog_box(ui, 480, 260);
    Rect row = dialog_buttons(ui, box);
    button(ui, {row.x, row.y, 120, row.h}, "Cancel", true, false);
    button(ui, {row.x + row.w - 200, row.y, 200, row.h}, "Clear Cache and Build", true, true);
}

int main() {
    Bench_Screen screen(1080, 800);
    ren::Memory_Backend& mem = screen.mem;
    ren::Renderer& r = screen.r;
    Ui_Ctx& ui = screen.ui;
    ui_clock.realtime_ns = [] { return fake_now; };

    const int warm = 20, frames = 2000;
    std::vector<double> us;
    for (int f = 0; f < warm + frames; f++) {
        double t0 = thread_cpu_us();
        screen.begin(100, 30);
        page(ui);
        ui.dd_open = "list";
        ui.dd_items = {"Low", "Medium", "High", "Ultra"};
        ui.dd_enabled = {true, true, true, false};
        ui.dd_anchor = {600, 300, 200, 32};
        ui_frame_end(ui);
        ren::end_frame(r);
        fake_now += 16'000'000;
        if (f >= warm) us.push_back(thread_cpu_us() - t0);
    }
    std::sort(us.begin(), us.end());
    printf("kit frame (30 option rows, dialog, open list, tooltip): %zu commands, %zu vertices\n",
           mem.last.commands.size(), mem.last.vertices.size());
    printf("  recording CPU per frame: median %.1f us, 90th %.1f us, max %.1f us\n", us[us.size() / 2],
           us[us.size() * 9 / 10], us.back());

    std::string_view tip = "Cuts the converted movie files down to what the game plays, freeing disk space. "
                           "The originals can be restored by verifying the game's files in the store.";
    const int n = 20000;
    double t0 = thread_cpu_us();
    size_t lines = 0;
    for (int i = 0; i < n; i++) {
        lines += wrap(ui.font_small, tip, 380).size();
        temp_reset();
    }
    printf("  wrap of a 2-sentence tooltip to 380 px: %.2f us (%zu lines)\n", (thread_cpu_us() - t0) / n, lines / n);
    t0 = thread_cpu_us();
    for (int i = 0; i < n; i++) {
        fit(ui.font_body, tip, 200);
        temp_reset();
    }
    printf("  fit of the same text to 200 px: %.2f us\n", (thread_cpu_us() - t0) / n);

    ui_clock = {};
    return 0;
}
