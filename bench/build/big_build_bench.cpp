// A build with a bundle of the real one's size (big_bundle makes one; a
// launcher built with -DVRNT_BUNDLE= carries it), as the user runs it: the
// whole launcher process against ninja with the same compile and link
// commands over the same unpacked sources (its own object folder and
// program), each whole processes, taking turns. After one full build by
// the launcher, whose objects and program ninja takes as its own (copies,
// with a log of ninja's naming the same commands: what a build of its own
// would leave, without compiling every unit again), three cases:
//   one page source touched: `vrnt-launcher --build` against `ninja`, each
//     recompiling that one unit and linking again;
//   nothing changed: `vrnt-launcher --build` against `ninja` and against a
//     process that does nothing (/bin/true: the cost of starting one);
//   `vrnt-launcher --check` with the big bundle against the launcher of
//     this build folder (the fixture bundle), each on a home it built in;
//   a clean first build of the demo home: the launcher of this build
//     folder on a home whose data folder is deleted before each run (so it
//     checks the programs, unpacks, probes, compiles and links), against
//     ninja compiling and linking the same sources into an emptied folder.
// Every process is confined to the same CPUs (bench_cpus). Prints min and
// median of each and the peak memory of the first build.
//   big_build_bench BIG_LAUNCHER [runs] [work folder]    (runs default 7)
// The clean first build alone, of this build folder's launcher and of
// another one (an older build, say) taking turns with it and ninja:
//   big_build_bench --first [runs] [other launcher]
#include "launcher/build/build_task.h"
#include "launcher/build/command_lines.h"
#include "launcher/build/compile.h"
#include "launcher/core/deps.h"
#include "launcher/core/paths.h"
#include "launcher/core/process.h"
#include "launcher/core/settings.h"
#include "launcher/core/task.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/temp.h"
#include "bench/bench_util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace launcher;

// The launcher on a home of its own, as a user starts it from a shell.
static std::string launcher_cmd(const std::string& program, const std::string& home, const std::string& args) {
    return "cd " + sh_quote(home) + " && exec " + bench_cpus() +
           "env -u XDG_DATA_HOME -u DISPLAY HOME=" + sh_quote(home) + " PATH=/usr/bin:/bin " + sh_quote(program) + " " +
           args + " </dev/null >" + sh_quote(home + "/last.log") + " 2>&1";
}

// MurmurHash64A with ninja's seed: how ninja's log names a command.
static uint64_t ninja_command_hash(std::string_view s) {
    const uint64_t m = 0xc6a4a7935bd1e995ull;
    const int r = 47;
    uint64_t h = 0xDECAFBADDECAFBADull ^ (uint64_t(s.size()) * m);
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t k;
        memcpy(&k, s.data() + i, 8);
        k *= m;
        k ^= k >> r;
        k *= m;
        h ^= k;
        h *= m;
    }
    if (size_t rest = s.size() - i) {
        for (size_t j = rest; j-- > 0;) h ^= uint64_t(uint8_t(s[i + j])) << (8 * j);
        h *= m;
    }
    h ^= h >> r;
    h *= m;
    h ^= h >> r;
    return h;
}

// A copy of the launcher's output `from` as ninja's output `to` (times
// kept), and the line of ninja's log that says `command` made it: ninja
// then finds it up to date, as after a build of its own with that command.
static bool adopt_output(const std::string& from, const std::string& to, const std::string& command, std::string* log) {
    struct stat st;
    if (system(("cp -p " + sh_quote(from) + " " + sh_quote(to)).c_str()) != 0 || stat(to.c_str(), &st) != 0)
        return false;
    long long mtime = (long long)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
    *log += "0\t0\t" + std::to_string(mtime) + "\t" + to + "\t" +
            std::string(temp_printf("%llx", (unsigned long long)ninja_command_hash(command))) + "\n";
    return true;
}

// A ninja build of the unpacked sources in data/src with the very commands
// the launcher runs, into dir/obj and dir/Corvanthile. With `adopt`, the
// launcher's objects and program (those of data, built with the same
// commands) are copied there with a log of ninja's that names their
// commands: ninja's state after a full build of its own, without the
// minutes of compiling it again.
static bool write_ninja(const std::string& data, const std::string& dir, bool adopt = false) {
    data_dir = data;
    load_settings();
    std::string cc = "/usr/bin/clang";
    {
        std::lock_guard lock(deps_mutex);
        deps[size_t(Dep_Kind::Compiler)].path = cc;
    }
    Task t;
    pgo_prepare(t, NATIVE_SPEC, cc);
    Compile_Lists lists = compile_lists(t, NATIVE_SPEC);
    std::string src(data_path("src")), obj = dir + "/obj", rsp = dir + "/link.rsp", out = dir + "/Corvanthile";
    std::vector<Unit> units = compile_units(NATIVE_SPEC, lists, src, obj);
    if (units.empty() || !make_dirs(obj)) return false;
    // The headers each kind of unit depends on, as the compile step decides.
    std::string page_deps = " " + src + "/include/zqr.h", runtime_deps = page_deps;
    for (const char* h : {"zqr_runtime.h"}) runtime_deps += " " + src + "/runtime/" + h;
    std::string n =
        "rule cc\n  command = $cmd\n  description = $out\nrule link\n  command = $cmd\n  description = $out\n";
    std::string objs, log = "# ninja log v5\n";
    for (const Unit& u : units) {
        std::string cmd(sh_quote(compile_command(cc, *u.flags, u.src, u.obj)));
        n += "build " + u.obj + ": cc " + u.src + " |" + (u.flags == &lists.page ? page_deps : runtime_deps) +
             "\n  cmd = " + cmd + "\n";
        objs += " " + u.obj;
        if (adopt && !adopt_output(data + "/obj/" + std::string(path_base(u.obj)), u.obj, cmd, &log)) return false;
        temp_reset();
    }
    std::string link(sh_quote(link_command(cc, NATIVE_SPEC, lists, out, rsp)));
    n += "build " + out + ": link" + objs + "\n  cmd = " + link + "\n";
    if (adopt && (!adopt_output(data + "/game/Corvanthile", out, link, &log) || !file_write(dir + "/.ninja_log", log)))
        return false;
    return file_write(rsp, link_rsp_text(units)) && file_write(dir + "/build.ninja", n);
}

// A home with the fixture game in it; false when it cannot be made.
static bool fixture_home(const std::string& home) {
    return system(("mkdir -p " + sh_quote(home)).c_str()) == 0 &&
           !sh_out("/usr/bin/python3 " VRNT_SOURCE_DIR "/tools/make_fixture_game.py --home " + sh_quote(home)).empty();
}

// The clean first build of the demo home: each launcher on a home of its own
// whose data folder is deleted before each run (so it checks the programs,
// unpacks, probes, compiles and links), against ninja compiling and linking
// the same sources, those `sources_home`'s build unpacked, into an emptied
// folder. Samples in the order of `launchers`, ninja's last; empty when it
// cannot be set up.
static std::vector<Proc_Samples> clean_first_builds(int runs, const std::string& work,
                                                    const std::vector<std::string>& launchers,
                                                    const std::string& sources_home) {
    std::string ninja_first = work + "/ninja-first";
    std::vector<std::string> cmds, datas;
    for (size_t i = 0; i < launchers.size(); i++) {
        std::string home = work + "/first" + std::to_string(i);
        if (!fixture_home(home)) return {};
        cmds.push_back(launcher_cmd(launchers[i], home, "--build"));
        datas.push_back(home + "/.local/share/vrnt-launcher");
    }
    if (!write_ninja(sources_home + "/.local/share/vrnt-launcher", ninja_first)) return {};
    cmds.push_back(bench_cpus() + "ninja -C " + sh_quote(ninja_first) + " >/dev/null");
    return compare_processes(runs, cmds, [&](size_t i) {
        std::string gone = i < datas.size() ? "rm -rf " + sh_quote(datas[i])
                                            : "rm -f " + sh_quote(ninja_first) + "/obj/*.o " + sh_quote(ninja_first) +
                                                  "/Corvanthile " + sh_quote(ninja_first) + "/.ninja_log";
        if (system(gone.c_str()) != 0) exit(1);
    });
}

static void print_clean(const std::vector<std::string>& names, const std::vector<Proc_Samples>& clean) {
    printf("clean first build of the demo home:\n");
    print_processes(names, clean);
    const Proc_Samples& ninja = clean.back();
    for (size_t i = 0; i + 1 < clean.size(); i++)
        printf("  %s / ninja: min %.2f, median %.2f\n", names[i].c_str(), clean[i].wall.min() / ninja.wall.min(),
               clean[i].wall.median() / ninja.wall.median());
}

// big_build_bench --first [runs] [other launcher]
static int first_only(int argc, char** argv) {
    int runs = argc > 2 ? atoi(argv[2]) : 7;
    char tmpl[] = "/tmp/vrnt-first-build-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string work = tmpl, sources_home = work + "/sources";
    if (!fixture_home(sources_home) || system(launcher_cmd(VRNT_LAUNCHER, sources_home, "--build").c_str()) != 0) {
        fprintf(stderr, "the first build failed: see %s/last.log\n", sources_home.c_str());
        return 1;
    }
    std::vector<std::string> launchers = {VRNT_LAUNCHER}, names = {"vrnt-launcher --build, empty data folder"};
    if (argc > 3) {
        launchers.push_back(argv[3]);
        names.push_back(std::string(argv[3]) + " --build");
    }
    names.push_back("ninja, empty output folder");
    std::vector<Proc_Samples> clean = clean_first_builds(runs, work, launchers, sources_home);
    if (clean.empty()) {
        fprintf(stderr, "cannot set up the clean first build\n");
        return 1;
    }
    print_clean(names, clean);
    system(("rm -rf " + sh_quote(work)).c_str());
    return 0;
}

int main(int argc, char** argv) {
    if (argc >= 2 && std::string_view(argv[1]) == "--first") return first_only(argc, argv);
    if (argc < 2) {
        fprintf(stderr, "usage: big_build_bench BIG_LAUNCHER [runs] [work folder]\n"
                        "       big_build_bench --first [runs] [other launcher]\n");
        return 2;
    }
    std::string big = argv[1];
    int runs = argc > 2 ? atoi(argv[2]) : 7;
    std::string work;
    if (argc > 3) {
        work = argv[3];
    } else {
        char tmpl[] = "/tmp/vrnt-big-build-XXXXXX";
        if (!mkdtemp(tmpl)) return 1;
        work = tmpl;
    }
    std::string big_home = work + "/big", small_home = work + "/small", ninja_dir = work + "/ninja";
    for (const std::string& home : {big_home, small_home}) {
        if (!fixture_home(home)) {
            fprintf(stderr, "needs the fixture game\n");
            return 1;
        }
    }
    std::string big_data = big_home + "/.local/share/vrnt-launcher";

    // The first builds: everything unpacked and compiled.
    printf("first build with the big bundle (compiles every unit)...\n");
    fflush(stdout);
    Peak first = sh_peak(launcher_cmd(big, big_home, "--build"));
    if (!first.ok || system(launcher_cmd(VRNT_LAUNCHER, small_home, "--build").c_str()) != 0) {
        fprintf(stderr, "a first build failed: see %s/last.log\n", big_home.c_str());
        return 1;
    }
    printf("first build: peak %.1f MB\n", first.mb);
    // ninja takes over the launcher's objects: it would build the same.
    if (!write_ninja(big_data, ninja_dir, true) ||
        sh_out("ninja -C " + sh_quote(ninja_dir) + " -n | grep -c '^\\['") != "0") {
        fprintf(stderr, "ninja does not take the launcher's build as its own\n");
        return 1;
    }
    std::string units = sh_out("grep -c '^build .*: cc ' " + sh_quote(ninja_dir + "/build.ninja"));
    printf("%s units; sources %s\n", units.c_str(),
           sh_out("du -sh " + sh_quote(big_data + "/src") + " | cut -f1").c_str());

    std::string touched = big_data + "/src/gen/src/big_0500.c";
    std::string ninja = bench_cpus() + "ninja -C " + sh_quote(ninja_dir) + " >/dev/null";
    std::string ours = launcher_cmd(big, big_home, "--build");
    auto touch = [&](size_t) {
        usleep(20000);  // past the objects' times
        if (system(("touch " + sh_quote(touched)).c_str()) != 0) exit(1);
    };
    std::vector<Proc_Samples> one = compare_processes(runs, {ours, ninja}, touch);
    std::string log;
    (void)file_read(big_home + "/last.log", &log);
    bool one_unit = log.find("Compiling 1 of ") != std::string::npos;
    std::vector<Proc_Samples> noop = compare_processes(runs, {ours, ninja, "/bin/true"});
    (void)file_read(big_home + "/last.log", &log);
    bool decoded = log.find("Sources are up to date; nothing to unpack.") == std::string::npos;
    std::vector<Proc_Samples> check = compare_processes(
        runs, {launcher_cmd(big, big_home, "--check"), launcher_cmd(VRNT_LAUNCHER, small_home, "--check")});

    // The clean first build: ninja's sources are those the small home's
    // build unpacked, its outputs a folder of its own.
    std::vector<Proc_Samples> clean = clean_first_builds(runs, work, {VRNT_LAUNCHER}, small_home);
    if (clean.empty()) {
        fprintf(stderr, "cannot set up the clean first build\n");
        return 1;
    }

    printf("one page source touched (%s):\n", one_unit ? "one unit compiled" : "NOT one unit");
    print_processes({"vrnt-launcher --build", "ninja"}, one);
    printf("  ours / ninja: min %.2f, median %.2f\n", one[0].wall.min() / one[1].wall.min(),
           one[0].wall.median() / one[1].wall.median());
    printf("nothing changed (%s):\n", decoded ? "DECODED" : "nothing decoded");
    print_processes({"vrnt-launcher --build", "ninja", "/bin/true"}, noop);
    printf("  ours / (ninja + a process start): min %.2f, median %.2f\n",
           noop[0].wall.min() / (noop[1].wall.min() + noop[2].wall.min()),
           noop[0].wall.median() / (noop[1].wall.median() + noop[2].wall.median()));
    printf("--check:\n");
    print_processes({"vrnt-launcher --check, big bundle", "vrnt-launcher --check, fixture bundle"}, check);
    printf("  big - fixture: min %+.1f ms, median %+.1f ms\n", (check[0].wall.min() - check[1].wall.min()) * 1000,
           (check[0].wall.median() - check[1].wall.median()) * 1000);
    print_clean({"vrnt-launcher --build, empty data folder", "ninja, empty output folder"}, clean);
    if (argc <= 3) system(("rm -rf " + sh_quote(work)).c_str());
    return 0;
}
