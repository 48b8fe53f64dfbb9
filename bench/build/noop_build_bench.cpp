// A Build with nothing to do, on the fixture port's bundle and game: the
// build task as the launcher runs it (in this process, the compiler found
// as the dependency check finds it), after one full build. Two cases take
// turns: "nothing changed", and "no records", where the unpack record, the
// link record, the kept compiler versions and the kept probe answers are
// deleted first, so the build decodes every block, asks the compiler's
// version, probes the profile and links again (what every Build did before
// the records). Then the whole launcher process, `vrnt-launcher --build`
// (its dependency check included), for the same two cases and a third, "no
// kept probe answers", where only the answers of the dependency check's and
// the PGO probe's programs are deleted (what every check did before they
// were kept). Prints the minimum and median of each, and whether a
// --build with nothing changed decoded any block. Last, what merely
// starting and ending the launcher costs: `vrnt-launcher --hd-uninstall`
// with nothing to uninstall (its start-up, one task and its exit) against
// /bin/true, each confined to the same CPUs (bench_cpus).
//   noop_build_bench [work folder] [runs]      (defaults /tmp/vrnt-noop-bench, 10)
#include "launcher/build/build_task.h"
#include "launcher/build/compile.h"
#include "launcher/core/bundle.h"
#include "launcher/core/deps.h"
#include "launcher/core/paths.h"
#include "launcher/core/probe_cache.h"
#include "launcher/core/settings.h"
#include "launcher/core/task.h"
#include "shared/zo_system/base/file.h"
#include "bench/bench_util.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace launcher;

int main(int argc, char** argv) {
    std::string work = argc > 1 ? argv[1] : "/tmp/vrnt-noop-bench";
    int runs = argc > 2 ? atoi(argv[2]) : 10;
    if (system(("rm -rf '" + work + "' && mkdir -p '" + work + "'").c_str()) != 0) return 1;
    std::string game = sh_out("/usr/bin/python3 " VRNT_SOURCE_DIR "/tools/make_fixture_game.py --home '" + work + "'");
    std::string clang = sh_out("command -v clang");
    if (game.empty() || clang.empty()) {
        fprintf(stderr, "needs the fixture game and clang\n");
        return 1;
    }
    std::string bundle;
    if (!file_read(VRNT_FIXTURE_BUNDLE, &bundle) ||
        !bundle_load({reinterpret_cast<const uint8_t*>(bundle.data()), bundle.size()})) {
        fprintf(stderr, "cannot load %s\n", VRNT_FIXTURE_BUNDLE);
        return 1;
    }
    data_dir = work + "/data";
    settings.game_dir = game;
    settings.compiler = clang;
    deps[size_t(Dep_Kind::Compiler)].path = clang;

    auto build = [] {
        Task t;
        native_build_task(t);
        if (t.failed.load())
            for (const std::string& l : t.lines) fprintf(stderr, "%s\n", l.c_str());
        return !t.failed.load();
    };
    auto forget = [] {
        unlink(std::string(data_path(SOURCES_RECORD)).c_str());
        unlink(std::string(data_path("obj", "link.sig")).c_str());
        unlink(std::string(data_path(PROBES_FILE)).c_str());
    };
    if (!build()) return 1;
    std::vector<Samples> in = interleave(runs, {build, build}, [&](size_t i) {
        if (i == 1) forget();
    });
    printf("build task, nothing changed   min %7.1f ms   median %7.1f ms   (%d runs)\n", in[0].min() * 1000,
           in[0].median() * 1000, runs);
    printf("build task, no records        min %7.1f ms   median %7.1f ms\n", in[1].min() * 1000, in[1].median() * 1000);

    std::string log = work + "/build.log";
    std::string cmd = "cd '" + work + "' && env -u XDG_DATA_HOME -u DISPLAY HOME='" + work + "' XDG_DATA_HOME='" +
                      work + "/xdg' " VRNT_LAUNCHER " --build </dev/null >'" + log + "' 2>&1";
    // The process keeps its data in $XDG_DATA_HOME/vrnt-launcher: its own
    // folder, built once.
    std::string proc_data = work + "/xdg/vrnt-launcher";
    if (system(cmd.c_str()) != 0) return 1;
    auto launch = [&] { return system(cmd.c_str()) == 0; };
    std::vector<Samples> out = interleave(runs, {launch, launch, launch}, [&](size_t i) {
        if (i == 0) return;
        unlink((proc_data + "/" + std::string(PROBES_FILE)).c_str());
        if (i == 2) return;
        unlink((proc_data + "/" + std::string(SOURCES_RECORD)).c_str());
        unlink((proc_data + "/obj/link.sig").c_str());
    });
    printf("--build, nothing changed      min %7.1f ms   median %7.1f ms\n", out[0].min() * 1000,
           out[0].median() * 1000);
    printf("--build, no kept answers      min %7.1f ms   median %7.1f ms\n", out[2].min() * 1000,
           out[2].median() * 1000);
    printf("--build, no records           min %7.1f ms   median %7.1f ms\n", out[1].min() * 1000,
           out[1].median() * 1000);
    // One more with nothing changed: its log says whether it decoded.
    std::string text;
    if (!launch() || !file_read(log, &text)) return 1;
    printf("--build, nothing changed, decoded blocks: %s\n",
           text.find("Sources are up to date; nothing to unpack.") != std::string::npos ? "none" : "yes");

    std::string start = "cd '" + work + "' && exec " + bench_cpus() + "env -u XDG_DATA_HOME -u DISPLAY HOME='" + work +
                        "' XDG_DATA_HOME='" + work +
                        "/xdg' " VRNT_LAUNCHER " --hd-uninstall </dev/null >/dev/null 2>&1";
    std::vector<Proc_Samples> bare = compare_processes(runs, {start, bench_cpus() + "/bin/true"});
    printf("start-up and exit:\n");
    print_processes({"vrnt-launcher --hd-uninstall", "/bin/true"}, bare);
    return 0;
}
