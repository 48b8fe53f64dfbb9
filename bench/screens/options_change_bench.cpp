// options_change_bench: what a change on the Game Options tab costs the
// window's thread. Each run is the frame that takes a click on Start
// Fullscreen (on, then off again), recorded on the in-memory back end; its
// wall time is measured. The data folder's game has a configuration file
// and a mods overlay to rebuild with it: the synthetic game of
// tests/fixtures/mods/game.py with Hard Mode edits and all six characters
// on an HD Models+ variant, the overlay's caches warm (as after any earlier
// change). What the frame hands to workers is waited for between runs,
// outside the timing, so every run starts from a quiet disk. Prints the
// minimum and median. Run by hand:
//   build/bench/screens/options_change_bench [work folder on the disk to measure] [runs]
#include "bench/mods/bench_mods.h"
#include "bench/screens/bench_screen.h"
#include "launcher/core/game_cfg.h"
#include "launcher/core/mod_catalog.h"
#include "launcher/core/paths.h"
#include "launcher/core/settings.h"
#include "launcher/core/settings_save.h"
#include "launcher/mods/hard_mode.h"
#include "launcher/mods/install_services.h"
#include "launcher/mods/overlay.h"
#include "launcher/screens/options.h"
#include "shared/zo_system/base/file.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

using namespace launcher;

static double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The place of the widget with this kind and id in the widget log's
// newest lines; false when it is not there.
static bool logged_at(const std::string& log, const char* kind, const char* id, Rect* out) {
    std::string key = std::string("\"kind\":\"") + kind + "\",\"id\":\"" + id + "\"";
    size_t at = log.rfind(key);
    if (at == std::string::npos) return false;
    long long x, y, w, h;
    size_t xs = log.find("\"x\":", at);
    if (xs == std::string::npos ||
        sscanf(log.c_str() + xs, "\"x\":%lld,\"y\":%lld,\"w\":%lld,\"h\":%lld", &x, &y, &w, &h) != 4)
        return false;
    *out = {x, y, w, h};
    return true;
}

int main(int argc, char** argv) {
    std::string root = argc > 1 ? argv[1] : "/tmp/options-change-bench";
    int runs = argc > 2 ? atoi(argv[2]) : 40;
    uint32_t seed = 1;
    if (!bench_mods_setup(root, true, &seed)) return 1;
    mods_install_services();

    // The built game's configuration, and the overlay's caches made and
    // trusted (its stamp trusts files once they are a second old).
    make_dirs(data_path("game"));
    if (!write_cfg(data_path("game"))) return 1;
    sleep(1);
    if (!write_cfg(data_path("game")) || !save_settings()) return 1;

    std::string log_path = root + "/widgets.jsonl";
    setenv("VRNT_WIDGET_LOG", log_path.c_str(), 1);
    if (!widget_log_open()) return 1;
    Bench_Screen screen(1080, 2400);
    Rect view{0, 0, 1080, 2400};
    auto frame = [&](int64_t x, int64_t y, bool click) {
        screen.begin(x, y);
        screen.ui.clicked = click;
        draw_options(screen.ui, view, 0);
        ui_frame_end(screen.ui);
    };
    frame(-1, -1, false);
    std::string log;
    Rect toggle;
    if (!file_read(log_path, &log) || !logged_at(log, "toggle", "fullscreen", &toggle)) {
        fprintf(stderr, "options_change_bench: no Start Fullscreen toggle in the widget log\n");
        return 1;
    }
    widget_log_close();

    std::vector<double> ms;
    int64_t x = toggle.x + toggle.w / 2, y = toggle.y + toggle.h / 2;
    for (int i = 0; i < runs; i++) {
        bool before = settings.fullscreen;
        double t0 = now_ms();
        frame(x, y, true);
        ms.push_back(now_ms() - t0);
        if (settings.fullscreen == before) {
            fprintf(stderr, "options_change_bench: the click changed nothing\n");
            return 1;
        }
        frame(x, y, false);
        settings_save_wait();
        refresh_game_cfg_wait();
    }
    std::sort(ms.begin(), ms.end());
    printf(
        "Options change frame (Start Fullscreen, overlay warm): min %.3f ms, median %.3f ms, max %.3f ms (%d runs)\n",
        ms.front(), ms[ms.size() / 2], ms.back(), runs);
    return 0;
}
