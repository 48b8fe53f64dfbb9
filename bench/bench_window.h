#pragma once
// For the benchmarks of the window on Mesa's software Vulkan under Xvfb:
// starting the window harness, opening a window of the launcher's size with
// its renderer, and the CPU time of the calling thread. Main thread only.
#include "shared/zo_system/harness/harness.h"
#include "shared/zo_system/zo_system.h"

#include <cstdio>
#include <ctime>
#include <string>

inline double thread_cpu_ms() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec * 1e3 + (double)ts.tv_nsec / 1e6;
}

// Starts the private X server and lavapipe, without the validation layer
// (it would be measured too). False, said on stderr after the program's
// name, when it cannot.
inline bool bench_harness(const char* program) {
    std::string why;
    if (harness_start(false, &why)) return true;
    fprintf(stderr, "%s: %s\n", program, why.c_str());
    return false;
}

// The launcher's window with its renderer; null, said on stderr after the
// program's name, when either cannot be had.
inline zo_system::System* bench_window(const char* program) {
    zo_i18n::Text why;
    zo_system::System* sys = zo_system::open("Corvanthile", 1080, 760, 940, 640, &why);
    if (sys && sys->renderer.backend.render) return sys;
    if (sys) why = zo_system::renderer_problem(*sys);
    fprintf(stderr, "%s: no window or renderer: %s\n", program, why.en.c_str());
    return nullptr;
}
