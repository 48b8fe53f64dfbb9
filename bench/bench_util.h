#pragma once
// Timing for the benchmarks: the cases of one comparison run in turns
// (interleaved, each round in another order), so a change in the machine's
// load falls on all of them alike; each reports its minimum and median.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

struct Samples {
    std::vector<double> s;
    double min() const { return s.empty() ? 0 : *std::min_element(s.begin(), s.end()); }
    double median() const {
        if (s.empty()) return 0;
        std::vector<double> v = s;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }
};

// What the shell command printed, without its last line feeds.
inline std::string sh_out(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

inline double bench_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs every case `rounds` times, round r starting with case r mod n.
// before(i) runs untimed ahead of each timed run of case i (clearing an
// output folder, say). A case returning false stops the program.
inline std::vector<Samples> interleave(int rounds, const std::vector<std::function<bool()>>& cases,
                                       const std::function<void(size_t)>& before = {}) {
    std::vector<Samples> out(cases.size());
    for (int r = 0; r < rounds; r++) {
        for (size_t k = 0; k < cases.size(); k++) {
            size_t i = (k + size_t(r)) % cases.size();
            if (before) before(i);
            double t0 = bench_now();
            if (!cases[i]()) {
                fprintf(stderr, "case %zu failed\n", i);
                exit(1);
            }
            out[i].s.push_back(bench_now() - t0);
        }
    }
    return out;
}

// A command's peak resident memory in MB, and whether it exited 0. GNU
// time (Debian's "time") runs it through /bin/sh and reports the peak: the
// kernel counts a child's peak from its fork, so a child of this process
// would inherit this process's own peak. Without it the peak reads 0.
struct Peak {
    bool ok = false;
    double mb = 0;
    double cpu_s = 0;  // user and system seconds, of all its threads and children
};
inline Peak sh_peak(const std::string& cmd) {
    char out[] = "/tmp/bench-peak-XXXXXX";
    int fd = mkstemp(out);
    if (fd >= 0) close(fd);
    bool timed = access("/usr/bin/time", X_OK) == 0;
    pid_t pid = fork();
    if (pid == 0) {
        if (timed)
            execl("/usr/bin/time", "time", "-f", "%M %U %S", "-o", out, "/bin/sh", "-c", cmd.c_str(), (char*)nullptr);
        else execl("/bin/sh", "sh", "-c", cmd.c_str(), (char*)nullptr);
        _exit(127);
    }
    int status = 0;
    Peak p;
    if (pid > 0 && waitpid(pid, &status, 0) == pid) p.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (FILE* f = timed ? fopen(out, "r") : nullptr) {
        // A failing command adds a line before the figures: the last three count.
        std::vector<double> v;
        char word[64];
        double x = 0;
        while (fscanf(f, "%63s", word) == 1)
            if (sscanf(word, "%lf", &x) == 1) v.push_back(x);
        fclose(f);
        if (v.size() >= 3) {
            p.mb = v[v.size() - 3] / 1024;
            p.cpu_s = v[v.size() - 2] + v[v.size() - 1];
        }
    }
    unlink(out);
    return p;
}

// Whole processes against whole processes: each command line (run by
// /bin/sh) `rounds` times, in turns as interleave() runs its cases, each
// run timed from its fork to its exit with its peak resident memory taken
// by GNU time. before(i) runs untimed ahead of each run of command i. A
// failing command stops the program.
struct Proc_Samples {
    Samples wall;
    Samples cpu;         // user and system seconds: what the machine's load does not stretch
    Samples peak;        // each run's peak resident memory, MB
    double peak_mb = 0;  // the largest peak over the runs
};
inline std::vector<Proc_Samples> compare_processes(int rounds, const std::vector<std::string>& cmds,
                                                   const std::function<void(size_t)>& before = {}) {
    std::vector<Proc_Samples> out(cmds.size());
    std::vector<std::function<bool()>> cases;
    for (size_t i = 0; i < cmds.size(); i++)
        cases.push_back([&, i] {
            Peak p = sh_peak(cmds[i]);
            out[i].peak_mb = std::max(out[i].peak_mb, p.mb);
            out[i].peak.s.push_back(p.mb);
            out[i].cpu.s.push_back(p.cpu_s);
            if (!p.ok) fprintf(stderr, "failed: %s\n", cmds[i].c_str());
            return p.ok;
        });
    std::vector<Samples> t = interleave(rounds, cases, before);
    for (size_t i = 0; i < cmds.size(); i++) out[i].wall = t[i];
    return out;
}

// One line per process: its name, min and median wall time, median CPU
// time, peak memory.
inline void print_processes(const std::vector<std::string>& names, const std::vector<Proc_Samples>& r) {
    for (size_t i = 0; i < r.size() && i < names.size(); i++)
        printf("  %-40s min %7.3f s, median %7.3f s, cpu %7.3f s, peak %7.1f MB\n", names[i].c_str(), r[i].wall.min(),
               r[i].wall.median(), r[i].cpu.median(), r[i].peak_mb);
}

// The command prefix that confines a compared process to the benchmark's
// CPUs, so that both sides get the same four: "taskset -c 0-3 ", or the
// list in VRNT_BENCH_CPUS ("" runs them unconfined).
inline std::string bench_cpus() {
    const char* v = getenv("VRNT_BENCH_CPUS");
    std::string cpus = v ? v : "0-3";
    return cpus.empty() ? "" : "taskset -c " + cpus + " ";
}
