// zo_window_check: opens the launcher-sized window with its renderer, draws
// a few frames and says what happened. Exit 0 when frames were presented,
// 1 when no window could be opened, 2 when the window has nothing to draw
// with. Used by the tests to prove failures are sentences, not hangs.
#include "shared/zo_system/zo_system.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    int frames = 3;
    for (int i = 1; i + 1 < argc; i++)
        if (strcmp(argv[i], "--frames") == 0) frames = atoi(argv[i + 1]);
    auto t0 = std::chrono::steady_clock::now();
    zo_i18n::Text why;
    zo_system::System* sys = zo_system::open("Corvanthile", 1080, 760, 940, 640, &why);
    if (!sys) {
        fprintf(stderr, "zo_window_check: could not open a window: %s\n", why.en.c_str());
        return 1;
    }
    zo_i18n::Text problem = zo_system::renderer_problem(*sys);
    if (!problem.en.empty()) {
        fprintf(stderr, "zo_window_check: the window has no renderer: %s\n", problem.en.c_str());
        zo_system::close(sys);
        return 2;
    }
    printf("renderer: %.*s\n", (int)sys->renderer.backend.description.size(), sys->renderer.backend.description.data());
    int presented = 0;
    for (int i = 0; i < frames; i++) {
        platform::poll_events();
        ren::begin_frame(sys->renderer, 0xFFF3F3F3);
        ren::draw_rect(sys->renderer.list, {20, 20, 200, 100}, 0xFF885522);
        if (ren::end_frame(sys->renderer) == 0) {
            if (presented++ == 0) {
                double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
                printf("first frame presented after %.1f ms\n", ms);
            }
        }
    }
    zo_system::close(sys);
    printf("%d of %d frames presented\n", presented, frames);
    return presented > 0 ? 0 : 2;
}
