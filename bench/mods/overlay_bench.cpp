// overlay_make on a synthetic game (tests/fixtures/mods/game.py) with every
// Hard Mode option file holding a few edits, all six characters on an HD
// Models+ variant and two characters sculpted: 20 model files of 1 to 2.4
// MB each (half structure, half noise, so they compress about as model
// data does). Warm: the ".z" caches exist (every option change after the
// first). Cold: the caches and the stamp are deleted before each run. Prints the median
// and the range of each. "changed" keeps the caches but drops the stamp,
// as a change of the mod choices does (a full rebuild from warm caches).
// "one" changes one character's HD Models+ choice at each run (to the game's
// own model and back): the rebuild after a single mod choice; "prepare" the
// same change, timing only what the window's thread does for it.
// With "hard", only the Hard Mode edits (no model files). Run by hand:
//   build-bench/bench/mods/overlay_bench [work folder on the disk to measure] [runs]
//   [warm|prepare|one|changed|cold|all] [hard]
#include "bench/mods/bench_mods.h"
#include "launcher/core/mod_catalog.h"
#include "launcher/core/paths.h"
#include "launcher/core/settings.h"
#include "launcher/mods/hard_mode.h"
#include "launcher/mods/overlay.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/lower.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

using namespace launcher;

static double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int main(int argc, char** argv) {
    std::string root = argc > 1 ? argv[1] : "/tmp/overlay-bench";
    int runs = argc > 2 ? atoi(argv[2]) : 20;
    std::string only = argc > 3 ? argv[3] : "";
    bool hard_only = argc > 4 && std::string(argv[4]) == "hard";
    uint32_t seed = 1;
    if (!bench_mods_setup(root, !hard_only, &seed)) return 1;

    // Body Sculpting: two characters.
    settings.sculpt_on = !hard_only;
    for (int64_t k = 0; k < 2; k++) {
        settings.sculpt[size_t(k)].fill(5);
        settings.sculpt[size_t(k)][0] = 2;
        const Sculpt_Char& row = SCULPT_CHARS[k];
        for (std::string_view code : {row.code1, row.code2})
            for (const char* ext : {".trb", ".imgb"})
                bench_put(std::string(sculpt_out_file(code, ext)),
                          bench_model_bytes(std::string(ext) == ".trb" ? 1000000 : 2400000, seed++));
        bench_put(data_dir + "/sculpt/out/" + std::string(row.code1) + ".txt", std::string(sculpt_want(k)));
    }

    auto measure = [&](const char* kind) {
        bool cold = std::string(kind) == "cold";
        bool prepare = std::string(kind) == "prepare";
        uint8_t applied = settings.hd_models[5];  // a character nobody sculpts
        std::vector<double> ms;
        for (int i = 0; i < runs; i++) {
            if (std::string(kind) == "one" || prepare)
                settings.hd_models[5] = settings.hd_models[5] == applied ? 0 : applied;
            if (std::string(kind) == "changed" || cold) unlink((data_dir + "/mods/zqr_mods.stamp").c_str());
            if (cold && system(("find '" + data_dir + "' -name '*.z' -delete -o -name '*.z.sum' -delete").c_str()) != 0)
                exit(1);
            Mods_Log log;
            double t0 = now();
#ifdef OVERLAY_PREPARE
            bool ok = true;
            if (prepare) {
                // The window's share of a choice: what it takes from the
                // settings before the worker rebuilds.
                auto job = overlay_prepare();
                ms.push_back((now() - t0) * 1000);
                ok = job(log);
            } else {
                ok = overlay_make(log);
                ms.push_back((now() - t0) * 1000);
            }
#else
            bool ok = overlay_make(log);
            ms.push_back((now() - t0) * 1000);
#endif
            if (!ok) {
                fprintf(stderr, "overlay_make failed:\n%s", log.en().c_str());
                exit(1);
            }
        }
        settings.hd_models[5] = applied;
        std::sort(ms.begin(), ms.end());
        printf("%-7s median %8.2f ms   min %8.2f   max %8.2f   (%d runs)\n", kind, ms[ms.size() / 2], ms.front(),
               ms.back(), runs);
    };
    Mods_Log log;
    if (!overlay_make(log)) return 1;
    printf("%s", log.en().c_str());
    // The files were just written: the stamp trusts them once they are a
    // second old.
    sleep(1);
    if (!overlay_make(log)) return 1;
    for (const char* kind : {"warm", "prepare", "one", "changed", "cold"})
        if (only.empty() || only == "all" || only == kind) measure(kind);
    return 0;
}
