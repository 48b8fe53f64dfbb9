// window_bench: what the launcher's window costs on Mesa's software Vulkan
// under Xvfb (no validation layer). Prints:
// - main-thread CPU per frame for recording a typical frame (background,
//   tab bar, language menu, the no-compiler dialog) and for presenting it;
// - the same with the Activity panel over the content area scrolling a
//   2,000-line log one line per frame;
// - the CPU share of one core that the real launcher process takes while
//   its window sits idle (nothing recorded or drawn, waiting for input),
//   measured from /proc over 10 seconds once the window said it went idle.
#include "bench/bench_window.h"
#include "launcher/core/frame.h"
#include "launcher/core/paths.h"
#include "launcher/core/task.h"
#include "launcher/screens/activity.h"
#include "launcher/screens/background.h"
#include "launcher/screens/widgets.h"
#include "launcher/screens/window.h"
#include "shared/zo_i18n/i18n.h"
#include "shared/zo_system/base/temp.h"
#include "tests/support/support.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace launcher;

extern char** environ;

struct Stats {
    std::vector<double> v;
    double median() {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
    double p95() {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() * 95 / 100];
    }
};

// Frames of the window; with `activity`, the Activity panel is drawn over
// the content area and its log scrolled by one line each frame.
static void run_frames(Window_Life& w, int frames, bool activity, Stats* record, Stats* present) {
    for (int i = 0; i < frames; i++) {
        platform::poll_events();
        uint8_t changes = w.window->changes;
        w.window->changes = 0;
        platform::input_frame(*w.window, w.input);
        int64_t now = clock_raw_ns();
        double t0 = thread_cpu_ms();
        frame_record(w, changes, true, now);
        if (activity) {
            // The Home tab's panel place: below the tab bar, above the row.
            log_scroll = i % 1900;
            Rect K{24, 12 + 40 + 16, w.ui.window_rect.w - 48, w.ui.window_rect.h - 12 - 40 - 16 - 12 - 60};
            draw_task(w.ui, K, true);
        }
        double t1 = thread_cpu_ms();
        // Every frame differs (the activity bar moves) or is forced to
        // render: the skip of unchanged frames is measured below.
        w.has_presented = false;
        frame_present(w, 0);
        double t2 = thread_cpu_ms();
        temp_reset();
        record->v.push_back(t1 - t0);
        present->v.push_back(t2 - t1);
    }
}

// `frames` frames measured after 30 that warm the caches (glyphs, the
// background), printed under the title.
static void measure_frames(Window_Life& w, int frames, bool activity, const char* title) {
    Stats rec, pres;
    run_frames(w, 30, activity, &rec, &pres);
    rec = {};
    pres = {};
    run_frames(w, frames, activity, &rec, &pres);
    printf("%s, %d frames:\n", title, frames);
    printf("  record  median %.3f ms, p95 %.3f ms main-thread CPU\n", rec.median(), rec.p95());
    printf("  present median %.3f ms, p95 %.3f ms main-thread CPU\n", pres.median(), pres.p95());
}

static double proc_cpu_seconds(pid_t pid) {
    std::string stat;
    if (FILE* f = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r")) {
        char buf[2048];
        size_t n = fread(buf, 1, sizeof buf - 1, f);
        buf[n] = 0;
        stat = buf;
        fclose(f);
    }
    size_t p = stat.rfind(')');
    if (p == std::string::npos) return -1;
    // After ") " comes: state(3) ppid(4) ... utime(14) stime(15).
    std::string rest = stat.substr(p + 2);
    std::vector<std::string> f;
    size_t at = 0;
    while (at < rest.size()) {
        size_t sp = rest.find(' ', at);
        if (sp == std::string::npos) sp = rest.size();
        f.push_back(rest.substr(at, sp - at));
        at = sp + 1;
    }
    if (f.size() < 13) return -1;
    double ticks = (double)sysconf(_SC_CLK_TCK);
    return (std::stod(f[11]) + std::stod(f[12])) / ticks;
}

// The real launcher on an empty home with a compiler on PATH (so no dialog
// is open), idle after its check: its CPU share over `seconds`.
static double idle_share(double seconds) {
    std::string home = test_temp_dir();
    std::string exe = test_binary_dir() + "/vrnt-launcher";
    std::vector<std::string> vars;
    for (char** e = environ; *e; e++) vars.emplace_back(*e);
    vars.push_back("HOME=" + home);
    std::string log = home + "/widgets.jsonl";
    vars.push_back("VRNT_WIDGET_LOG=" + log);
    std::vector<char*> envp;
    for (std::string& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {exe.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, envp.data()) != 0) return -1;
    posix_spawn_file_actions_destroy(&fa);
    // Measured from the moment the window says it went idle (its check
    // done, a second without anything to draw), however long that takes on
    // a loaded machine.
    for (int i = 0; i < 600; i++) {
        std::string text = test_read(log, true);
        size_t last = text.rfind('\n', text.size() >= 2 ? text.size() - 2 : 0);
        if (text.find("\"kind\":\"idle\"", last == std::string::npos ? 0 : last) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    double c0 = proc_cpu_seconds(pid);
    auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    double c1 = proc_cpu_seconds(pid);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return c0 < 0 || c1 < 0 ? -1 : (c1 - c0) / wall * 100;
}

int main(int argc, char** argv) {
    int frames = argc > 1 ? atoi(argv[1]) : 300;
    if (!bench_harness("window_bench")) return 1;
    data_dir = test_temp_dir();
    zo_i18n::i18n_init();
    zo_system::System* sys = bench_window("window_bench");
    if (!sys) return 1;
    Window_Life* w = new Window_Life;
    w->window = sys->window;
    w->renderer = &sys->renderer;
    window_life_init(*w, 1);
    bg_setup(sys->renderer, w->fonts);
    update_dialog = Update_Dialog::Hidden;
    no_compiler_dialog = No_Compiler_Dialog::Shown;

    measure_frames(*w, frames, false, "typical frame (tabs, menu, background, no-compiler dialog)");

    {
        std::lock_guard<std::mutex> lock(task.mu);
        task.name = "Build";
        task.status = "Compiling 1234 of 5678";
        for (int i = 0; i < 2000; i++) {
            task.lines.push_back("[" + std::to_string(i) + "/2000] cc -O2 -c src/gen/unit_" + std::to_string(i) +
                                 ".c -o obj/unit_" + std::to_string(i) + ".o");
        }
    }
    no_compiler_dialog = No_Compiler_Dialog::Settled;
    measure_frames(*w, frames, true, "Activity panel scrolling a 2,000-line log");

    bg_shutdown();
    window_life_free(*w);
    zo_system::close(sys);
    delete w;

    double share = idle_share(10);
    printf("idle launcher window: %.2f %% of one core (whole process, 10 s)\n", share);
    return 0;
}
