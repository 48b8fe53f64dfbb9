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
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace launcher;

static double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

static void put(const std::string& path, const std::string& bytes) {
    make_dirs(path.substr(0, path.rfind('/')));
    if (!file_write(path, bytes)) {
        fprintf(stderr, "cannot write %s\n", path.c_str());
        exit(1);
    }
}

// Model-like bytes: a structured half and a noisy half per 16-byte record.
static std::string model_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i += 16)
        for (size_t k = 0; k < 16 && i + k < n; k++) s[i + k] = char(k < 8 ? (i / 4096 + k) & 0xFF : rng() & 0xFF);
    return s;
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
    if (system(("rm -rf '" + root + "' && mkdir -p '" + root + "'").c_str()) != 0) return 1;
    data_dir = root + "/data";
    settings.game_dir = root + "/game";
    if (system(("/usr/bin/python3 " VRNT_SOURCE_DIR "/tests/fixtures/mods/game.py make '" + settings.game_dir + "'")
                   .c_str()) != 0)
        return 1;
    mods_install_services();

    std::string edits = "db/btl/bt_chara.wdb\nrec_a,0,w,7\nrec_b,1,bb,3\ndb/btl/bt_ability.wdb\nrec_a,2,f,1.5\n"
                        "db/item/item.wdb\nlongname16bytes!,0,l,alpha\n";
    put(data_dir + "/mod_src/hardmode/" + std::string(HARD_MARKER), edits);
    for (size_t i = 0; i < 8; i++) {
        settings.hard[i] = 1;
        put(data_dir + "/mod_src/hardmode/" + std::string(HARD_MODS[i].files[1]), edits);
    }
    settings.hd_models_on = true;
    uint32_t seed = 1;
    for (int64_t c = 0; c < 6; c++) {
        const Hd_Model_Char& row = HDM_CHARS[c];
        size_t v = 1;
        for (size_t k = 1; k < row.variants.size(); k++)
            if (row.variants[k].label == "Ultimate") v = k;
        settings.hd_models[size_t(c)] = uint8_t(v);
        for (std::string_view code : row.variants[v].codes)
            for (const char* ext : {".trb", ".imgb"})
                put(std::string(hdm_model_file(code, ext)),
                    model_bytes(std::string(ext) == ".trb" ? 1000000 : 2400000, seed++));
        std::string name(row.name);
        for (char& ch : name) ch = char(tolower((unsigned char)ch));
        put(data_dir + "/hdmodels/out/" + name + ".txt", std::string(hdm_want(c)));
    }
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
    printf("Options change frame (Start Fullscreen, overlay warm): min %.3f ms, median %.3f ms, max %.3f ms (%d runs)\n",
           ms.front(), ms[ms.size() / 2], ms.back(), runs);
    return 0;
}
