// The build's compile step against ninja and make on a generated port of
// at least 2,000 units, with the same compiler commands (only the object
// folder differs, one per builder). Four cases: a clean build, a no-op, one
// page source touched, one run-time header touched. The builders take turns;
// prints the minimum and median of the runs per builder and whether the sets
// of recompiled objects agree. Ours runs in this process (as the launcher
// runs it); ninja and make are whole processes, as a user starts them.
//
//   compile_bench [units] [runs]      (defaults 2000 and 3)
//
// Needs clang, ninja and make on PATH. Takes a few minutes on 8 cores.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "launcher/build/command_lines.h"
#include "launcher/build/compile.h"
#include "launcher/core/deps.h"
#include "launcher/core/host/host.h"
#include "launcher/core/paths.h"
#include "launcher/core/process.h"
#include "launcher/core/settings.h"
#include "launcher/core/task.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/temp.h"

using namespace launcher;

static double now_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static void put(const std::string& path, const std::string& text) {
    make_dirs(path.substr(0, path.rfind('/')));
    if (!file_write(path, text)) {
        fprintf(stderr, "cannot write %s\n", path.c_str());
        exit(1);
    }
}

static void sh(const std::string& cmd) {
    if (system(cmd.c_str()) != 0) {
        fprintf(stderr, "failed: %s\n", cmd.c_str());
        exit(1);
    }
}

// A C source of a few small functions, enough work for the compiler to make
// the per-unit cost realistic.
static std::string source(const char* kind, int i, const char* include) {
    std::string s = std::string("#include \"") + include + "\"\n";
    for (int f = 0; f < 6; f++) {
        char buf[512];
        snprintf(buf, sizeof buf,
                 "int %s_%d_%d(const int* a, int n) {\n"
                 "    int s = %d;\n"
                 "    for (int k = 0; k < n; k++) s = s * 31 + (a[k] ^ (k << %d)) + zqr_step(k);\n"
                 "    if (s & 1) s ^= 0x5bd1e995; else s += n * %d;\n"
                 "    return s;\n"
                 "}\n",
                 kind, i, f, i + f, f % 7, f + 1);
        s += buf;
    }
    return s;
}

// The port's layout: mostly page sources, some match tables, run-time
// sources with their headers, overrides, and the FFmpeg and Vulkan headers.
static void generate(const std::string& src, int units) {
    put(src + "/include/zqr.h", "static inline int zqr_step(int k) { return k * 7 + 3; }\n");
    put(src + "/runtime/rt.h", "#include \"zqr.h\"\nstatic inline int rt_mix(int a) { return a ^ 0x55; }\n");
    put(src + "/ffmpeg/include/libavcodec/avcodec.h", "#define AV_DUMMY 1\n");
    put(src + "/vulkan/include/vulkan/vulkan.h", "#define VK_DUMMY 1\n");
    put(src + "/gen/zqr_table.c", source("tbl", 0, "zqr.h"));
    int match = units / 20, runtime = units / 10, overrides = units / 40;
    int pages = units - 1 - match - runtime - overrides;
    for (int i = 0; i < pages; i++) put(src + "/gen/src/p" + std::to_string(i) + ".c", source("p", i, "zqr.h"));
    for (int i = 0; i < match; i++) put(src + "/gen/match/t" + std::to_string(i) + ".c", source("m", i, "rt.h"));
    for (int i = 0; i < runtime; i++) put(src + "/runtime/r" + std::to_string(i) + ".c", source("r", i, "rt.h"));
    for (int i = 0; i < overrides; i++)
        put(src + "/gen/src/overrides/o" + std::to_string(i) + ".c", source("o", i, "rt.h"));
}

// The headers each kind of unit waits for, as the compile step decides.
static std::vector<std::string> headers_of(const Unit& u, const Compile_Lists& l, const std::string& src) {
    std::vector<std::string> h = {src + "/include/zqr.h"};
    if (u.flags == &l.page) return h;
    h.push_back(src + "/runtime/rt.h");
    if (u.flags != &l.runtime) return h;
    h.push_back(src + "/ffmpeg/include/libavcodec/avcodec.h");
    h.push_back(src + "/vulkan/include/vulkan/vulkan.h");
    return h;
}

static std::string with_obj_dir(const std::string& obj, const std::string& from, const std::string& to) {
    return to + obj.substr(from.size());
}

// ninja and make get the very same command per unit, written to their own
// object folder, with the headers as dependencies.
static void write_build_files(const std::vector<Unit>& units, const Compile_Lists& l, const std::string& src,
                              const std::string& obj, const std::string& cc, const std::string& dir) {
    std::string ninja = "rule cc\n  command = $cmd\n  description = $out\n";
    std::string make = ".SUFFIXES:\nall:";
    std::string rules;
    for (const Unit& u : units) {
        std::string o = with_obj_dir(u.obj, obj, dir + "/obj");
        Flags cmd = compile_command(cc, *u.flags, u.src, o);
        std::string quoted(sh_quote(cmd));
        std::string deps;
        for (const std::string& h : headers_of(u, l, src)) deps += " " + h;
        ninja += "build " + o + ": cc " + u.src + " |" + deps + "\n  cmd = " + quoted + "\n";
        make += " " + o;
        rules += o + ": " + u.src + deps + "\n\t" + quoted + "\n";
        temp_reset();
    }
    put(dir + "/build.ninja", ninja);
    put(dir + "/Makefile", make + "\n" + rules);
    make_dirs(dir + "/obj");
}

// Object name -> modification time, to see which a builder rewrote.
static std::map<std::string, int64_t> objects(const std::string& dir) {
    std::map<std::string, int64_t> m;
    DIR* d = opendir(dir.c_str());
    if (!d) return m;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (!n.ends_with(".o")) continue;
        struct stat st;
        if (stat((dir + "/" + n).c_str(), &st) == 0) m[n] = st.st_mtim.tv_sec * 1000000000ll + st.st_mtim.tv_nsec;
    }
    closedir(d);
    return m;
}

static std::set<std::string> rewritten(const std::map<std::string, int64_t>& before,
                                       const std::map<std::string, int64_t>& after) {
    std::set<std::string> s;
    for (auto& [n, t] : after) {
        auto it = before.find(n);
        if (it == before.end() || it->second != t) s.insert(n);
    }
    return s;
}

struct Builder {
    const char* name;
    std::string dir;  // holds obj/
    std::vector<double> times[4] = {};
    std::set<std::string> sets[4] = {};
    double min(int c) const { return *std::min_element(times[c].begin(), times[c].end()); }
    double median(int c) const {
        std::vector<double> v = times[c];
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }
};

int main(int argc, char** argv) {
    int units = argc > 1 ? atoi(argv[1]) : 2000;
    int runs = argc > 2 ? atoi(argv[2]) : 3;
    std::string cc = find_program("clang");
    if (cc.empty() || find_program("ninja").empty() || find_program("make").empty()) {
        fprintf(stderr, "needs clang, ninja and make on PATH\n");
        return 1;
    }
    char tmpl[] = "/tmp/compile-bench-XXXXXX";
    std::string root = mkdtemp(tmpl);
    data_dir = root + "/data";
    std::string src = data_dir + "/src", obj = data_dir + "/obj";
    generate(src, units);
    make_dirs(obj);
    settings.compiler = cc;
    settings.opt_level = 1;
    {
        std::lock_guard lock(deps_mutex);
        compilers = {{cc, true, "Clang"}};
    }
    Task t;
    Compile_Lists lists = compile_lists(t, NATIVE_SPEC);
    std::vector<Unit> list = compile_units(NATIVE_SPEC, lists, src, obj);
    int64_t cores = host_logical_cpus();
    std::string j = std::to_string(cores);
    printf("%zu units, %lld cores, %s, %d runs per case (min / median shown)\n", list.size(), (long long)cores,
           cc.c_str(), runs);

    Builder b[3] = {{"compile step", data_dir}, {"ninja", root + "/ninja"}, {"make", root + "/make"}};
    write_build_files(list, lists, src, obj, cc, b[1].dir);
    write_build_files(list, lists, src, obj, cc, b[2].dir);

    auto build = [&](int k) {
        double t0 = now_s();
        if (k == 0) {
            std::vector<Unit> us = compile_units(NATIVE_SPEC, lists, src, obj);
            t.lines.clear();
            if (compile(t, cc, lists, us, src, obj) != Compile_Result::Ok) {
                fprintf(stderr, "compile step failed\n");
                exit(1);
            }
        } else if (k == 1) {
            sh("ninja -C " + b[1].dir + " -j" + j + " >/dev/null");
        } else {
            sh("make -s -C " + b[2].dir + " -j" + j + " >/dev/null");
        }
        return now_s() - t0;
    };
    auto clean = [&](int k) {
        sh("rm -f " + b[k].dir + "/obj/*.o " + b[k].dir + "/obj/*.stamp " + b[k].dir + "/.ninja_log " + b[k].dir +
           "/.ninja_deps");
    };
    const char* cases[4] = {"clean build", "no-op", "one page touched", "run-time header touched"};
    // The builders take turns going first, so a change in the machine's load
    // falls on each of them alike.
    for (int r = 0; r < runs; r++) {
        for (int i = 0; i < 3; i++) {
            int k = (i + r) % 3;
            clean(k);
            double s = build(k);
            b[k].times[0].push_back(s);
        }
    }
    // Incremental cases: every builder is up to date first.
    for (int r = 0; r < runs; r++) {
        for (int c = 1; c < 4; c++) {
            // The same touch for every builder, then each builds.
            std::string touched = c == 2 ? src + "/gen/src/p7.c" : c == 3 ? src + "/runtime/rt.h" : "";
            if (!touched.empty()) {
                usleep(20000);
                sh("touch " + touched);
            }
            for (int i = 0; i < 3; i++) {
                int k = (i + r) % 3;
                auto before = objects(b[k].dir + "/obj");
                double s = build(k);
                b[k].times[c].push_back(s);
                b[k].sets[c] = rewritten(before, objects(b[k].dir + "/obj"));
            }
        }
    }
    printf("%-26s %22s %22s %22s\n", "case", b[0].name, b[1].name, b[2].name);
    for (int c = 0; c < 4; c++) {
        printf("%-26s", cases[c]);
        for (int k = 0; k < 3; k++) printf(" %9.1f / %7.1f ms", b[k].min(c) * 1000, b[k].median(c) * 1000);
        printf("\n");
    }
    for (int c = 1; c < 4; c++) {
        printf("%-26s recompiled %zu / %zu / %zu units; sets %s\n", cases[c], b[0].sets[c].size(), b[1].sets[c].size(),
               b[2].sets[c].size(),
               b[0].sets[c] == b[1].sets[c] && b[1].sets[c] == b[2].sets[c] ? "identical" : "DIFFER");
    }
    printf("min against ninja -j%s: clean build %.1f %%, no-op %+.1f ms, one page touched %.1f %%\n", j.c_str(),
           b[0].min(0) / b[1].min(0) * 100, (b[0].min(1) - b[1].min(1)) * 1000, b[0].min(2) / b[1].min(2) * 100);
    sh("rm -rf " + root);
    return 0;
}
