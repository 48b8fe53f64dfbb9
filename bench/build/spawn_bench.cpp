// Starting a child: starts of /bin/true through run, from a process that
// holds as much touched heap as the window does, with the launcher's start
// (a child sharing the launcher's memory until its exec) against fork.
// spawn_bench_fork is this program built with the starts made by fork.
// Each side runs as a process of its own, pinned to the benchmark's CPUs
// (bench_cpus), the two taking turns; prints per start the minimum and
// median wall time and the starting process's own CPU time (user and
// system, median over the rounds).
//
//   spawn_bench [starts] [rounds] [heap MB]      (defaults 200, 7, 200)
#include "bench/bench_util.h"
#include "launcher/core/process.h"
#include "launcher/core/task.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <vector>

using namespace launcher;

static double cpu_s() {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// One side: prints the wall time of each start, then the CPU time per start.
static int side(int starts, size_t heap_mb) {
    std::vector<char*> heap;
    for (size_t i = 0; i < heap_mb; i++) {
        char* mb = static_cast<char*>(malloc(1 << 20));
        if (!mb) return 1;
        memset(mb, int(i), 1 << 20);
        heap.push_back(mb);
    }
    const std::string cmd[] = {"/bin/true"};
    Task t;
    std::vector<double> wall;
    double cpu0 = cpu_s();
    for (int i = 0; i < starts; i++) {
        double t0 = bench_now();
        Run_Result r = run(t, cmd, Output_Mode::Quiet, nullptr, nullptr, 0);
        wall.push_back(bench_now() - t0);
        if (!r.started || r.exit_code != 0) return 1;
    }
    double cpu = (cpu_s() - cpu0) / starts;
    for (double w : wall) printf("%.9f\n", w);
    printf("cpu %.9f\n", cpu);
    for (char* mb : heap) free(mb);
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "--side") == 0) return side(atoi(argv[2]), size_t(atoi(argv[3])));
#ifdef VRNT_SPAWN_BENCH_FORK
    int starts = argc > 1 ? atoi(argv[1]) : 200;
    int rounds = argc > 2 ? atoi(argv[2]) : 7;
    int heap_mb = argc > 3 ? atoi(argv[3]) : 200;
    const char* names[] = {"clone (the launcher's start)", "fork"};
    std::string exes[] = {"/proc/self/exe", VRNT_SPAWN_BENCH_FORK};
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    self[n] = '\0';
    exes[0] = self;
    Samples wall[2], cpu[2];
    for (int r = 0; r < rounds; r++) {
        for (int k = 0; k < 2; k++) {
            int i = (k + r) % 2;
            std::string out =
                sh_out(bench_cpus() + exes[i] + " --side " + std::to_string(starts) + " " + std::to_string(heap_mb));
            size_t got = 0;
            for (std::string_view rest = out; !rest.empty();) {
                size_t nl = rest.find('\n');
                std::string line(rest.substr(0, nl));
                rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
                if (line.rfind("cpu ", 0) == 0) cpu[i].s.push_back(atof(line.c_str() + 4));
                else if (!line.empty()) {
                    wall[i].s.push_back(atof(line.c_str()));
                    got++;
                }
            }
            if (got != size_t(starts)) {
                fprintf(stderr, "%s: a side failed\n", names[i]);
                return 1;
            }
        }
    }
    printf("%d starts of /bin/true through run, %d rounds, %d MB of touched heap, cpus '%s'\n", starts, rounds, heap_mb,
           bench_cpus().c_str());
    for (int i = 0; i < 2; i++)
        printf("  %-30s per start: min %7.1f us, median %7.1f us; launcher cpu %7.1f us\n", names[i],
               wall[i].min() * 1e6, wall[i].median() * 1e6, cpu[i].median() * 1e6);
    return 0;
#else
    fprintf(stderr, "usage: %s --side STARTS HEAP_MB\n", argv[0]);
    return 2;
#endif
}
