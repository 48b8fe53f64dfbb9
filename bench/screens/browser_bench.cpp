// browser_bench: the in-app folder browser on a folder of 10,000 entries
// (5,000 sub-folders, 5,000 ".zip" files, names in mixed case): wall time
// of the frame that opens it (the one listing, the case-blind sort and the
// drawing of the visible rows), then of frames scrolled through it with
// the wheel. The folder is made under /tmp (or $TMPDIR) and removed.
#include "bench/screens/bench_screen.h"
#include "launcher/core/paths.h"
#include "launcher/screens/activity.h"
#include "launcher/screens/picker.h"
#include "launcher/screens/tabs.h"
#include "launcher/screens/widgets.h"
#include "shared/zo_system/base/temp.h"
#include "shared/zo_system/ren/test_backend.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace launcher;

static double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int main() {
    const char* tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/vrnt-browser-bench-XXXXXX";
    if (!mkdtemp(dir.data())) return 1;
    for (int i = 0; i < 5000; i++) {
        char name[64];
        snprintf(name, sizeof name, "/%s Folder %05d", i % 2 ? "beta" : "Alpha", (i * 7919) % 10000);
        mkdir((dir + name).c_str(), 0755);
        snprintf(name, sizeof name, "/%s mod %05d.%s", i % 3 ? "Texture" : "font", (i * 104729) % 10000,
                 i % 2 ? "ZIP" : "zip");
        close(open((dir + name).c_str(), O_CREAT | O_WRONLY, 0644));
    }

    Bench_Screen screen(1080, 760);
    ren::Renderer& r = screen.r;
    Ui_Ctx& ui = screen.ui;

    auto frame = [&](bool open_it, int64_t wheel) {
        double t0 = now_ms();
        frame_wheel = wheel;
        screen.begin(540, 380);
        if (open_it) {
            browser.kind = Pick_Kind::Mod_Archive;
            browser.open = true;
            browser_go(dir);
        }
        ui.modal = true;
        draw_browser(ui);
        ui_frame_end(ui);
        ren::end_frame(r);
        return now_ms() - t0;
    };
    // Warm the glyphs on a small folder first.
    browser.kind = Pick_Kind::Mod_Archive;
    browser.open = true;
    browser_go("/");
    for (int i = 0; i < 10; i++) frame(false, 0);

    std::vector<double> open_ms, scroll_ms;
    for (int run = 0; run < 5; run++) {
        open_ms.push_back(frame(true, 0));
        for (int i = 0; i < 200; i++) scroll_ms.push_back(frame(false, -30));
    }
    std::sort(open_ms.begin(), open_ms.end());
    std::sort(scroll_ms.begin(), scroll_ms.end());
    printf("in-app browser, %zu entries (%lld folders)\n", browser.entries.size(), (long long)browser.folders);
    printf("  frame that opens the folder: median %.2f ms, max %.2f ms\n", open_ms[open_ms.size() / 2], open_ms.back());
    printf("  scrolled frames: median %.3f ms, 99th %.3f ms, max %.3f ms\n", scroll_ms[scroll_ms.size() / 2],
           scroll_ms[scroll_ms.size() * 99 / 100], scroll_ms.back());

    return remove_tree(dir) ? 0 : 1;
}
