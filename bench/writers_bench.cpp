// Times the package writers against the standard tools on the same inputs,
// each side as whole processes, in turns, five rounds, all on the same CPUs
// (VRNT_BENCH_CPUS, bench_util.h's bench_cpus): min and median wall time
// and peak memory (bench_util.h's compare_processes).
//   squashfs: writers_run squashfs (our writer, tree on disk to image file)
//             vs. mksquashfs -noI -noD -noF -noX (no compression either);
//   APK:      writers_run apk (our writer and signer, tree to signed APK)
//             vs. what the tools need for the same: zip -0 (stored), then
//             zipalign -p 4, then apksigner sign (v2 only), in one shell.
//             Beside them, in the same turns, the limit of a writer that
//             reads the library once and hashes it on every CPU: reading it
//             (cat) or SHA-256 over it on one CPU divided by the CPUs,
//             whichever is slower; ours is given as its share of that.
//             Beside it, the same with cp of the library to a new file on
//             the same disk (one read and the one write any writer makes)
//             in place of the read.
// The tree: a 100 MB program or library, an AppDir's or APK's small files.
// Each output is checked by the tools once. Usage: writers_bench [dir];
// $WRITERS_RUN names another build of writers_run to compare (an older one).
#include "shared/zo_system/base/file.h"
#include "bench/bench_util.h"
#include "tests/support/support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

int sh(const std::string& cmd) { return system(cmd.c_str()); }

std::string q(const std::string& s) { return "'" + s + "'"; }

// A whole command line as one word of the shell's (its quotes kept).
std::string quote_line(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The figures of a pair: each line, then ours against the peer.
void report(const char* what, const std::vector<std::string>& names, const std::vector<Proc_Samples>& r) {
    printf("%s\n", what);
    print_processes(names, r);
    printf("  peer / ours (min): %.2fx, (median): %.2fx\n", r[1].wall.min() / r[0].wall.min(),
           r[1].wall.median() / r[0].wall.median());
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = argc > 1 ? argv[1] : "/tmp/vrnt-writers-bench";
    const char* other = getenv("WRITERS_RUN");
    const std::string run = other && *other ? other : VRNT_WRITERS_RUN;
    const int rounds = 5;
    sh("rm -rf " + q(dir) + " && mkdir -p " + q(dir + "/tree/usr/bin") + " " + q(dir + "/apk/lib/arm64-v8a") + " " +
       q(dir + "/data"));
    setenv("LC_ALL", "C.UTF-8", 1);

    // The AppDir: a 100 MB program, the start script, and 2,000 small files
    // in 40 folders.
    std::string tree = dir + "/tree";
    std::string program = test_pattern(100'000'000, 7);
    if (!file_write(tree + "/usr/bin/Corvanthile", program)) return 1;
    chmod((tree + "/usr/bin/Corvanthile").c_str(), 0755);
    if (!file_write(tree + "/AppRun", "#!/bin/sh\nexec true\n")) return 1;
    chmod((tree + "/AppRun").c_str(), 0755);
    for (int d = 0; d < 40; d++) {
        std::string sub = tree + "/usr/share/d" + std::to_string(d);
        sh("mkdir -p " + q(sub));
        for (int f = 0; f < 50; f++) {
            std::string data = test_pattern(size_t(1 + (d * 50 + f) * 37 % 65536), uint32_t(f));
            if (!file_write(sub + "/f" + std::to_string(f), data)) return 1;
        }
    }
    // The APK's files: the same 100 MB as the library, a manifest, a table,
    // the configuration and 200 resources.
    std::string apk = dir + "/apk";
    if (!file_write(apk + "/lib/arm64-v8a/libmain.so", program)) return 1;
    program.clear();
    program.shrink_to_fit();
    if (!file_write(apk + "/AndroidManifest.xml", test_pattern(2000, 1)) ||
        !file_write(apk + "/resources.arsc", test_pattern(30000, 2)) ||
        !file_write(apk + "/Corvanthile.cfg", "ZQR_WIDTH=1280\n"))
        return 1;
    sh("mkdir -p " + q(apk + "/res/raw"));
    for (int i = 0; i < 200; i++)
        if (!file_write(apk + "/res/raw/r" + std::to_string(i), test_pattern(4000, uint32_t(i)))) return 1;
    sh("sync");

    // Every process compared runs on the same CPUs, the benchmark's.
    std::string cpus = bench_cpus(), first_cpu;
    if (!cpus.empty())
        first_cpu =
            "taskset -c " + sh_out("echo '" + cpus + "' | sed 's/taskset -c //' | cut -d, -f1 | cut -d- -f1") + " ";
    int ncpu = 0;
    if (cpus.empty()) ncpu = int(sysconf(_SC_NPROCESSORS_ONLN));
    else
        ncpu = atoi(sh_out("echo '" + cpus +
                           "' | sed 's/taskset -c //' | tr ',' '\\n' | awk -F- "
                           "'{n += (NF == 2 ? $2 - $1 + 1 : 1)} END {print n}'")
                        .c_str());
    ncpu = std::max(ncpu, 1);
    // Before each run, untimed: its own outputs of the last run are removed,
    // so that every run writes new files (replacing a 100 MB file costs the
    // file system as much again, on whichever side comes next).
    auto sq = compare_processes(rounds,
                                {cpus + run + " squashfs " + q(tree) + " " + q(dir + "/ours.sqfs"),
                                 cpus + "mksquashfs " + q(tree) + " " + q(dir + "/theirs.sqfs") +
                                     " -noI -noD -noF -noX -noappend -no-progress -quiet >/dev/null"},
                                [&](size_t i) { sh("rm -f " + q(dir + (i == 0 ? "/ours.sqfs" : "/theirs.sqfs"))); });
    report("squashfs, 100 MB program + 2,001 small files, tree on disk to image file:",
           {"writers_run squashfs", "mksquashfs (uncompressed)"}, sq);
    if (sh("unsquashfs -s " + q(dir + "/ours.sqfs") + " >/dev/null") != 0 ||
        sh("unsquashfs -no-progress -d " + q(dir + "/back") + " " + q(dir + "/ours.sqfs") + " >/dev/null && diff -r " +
           q(tree) + " " + q(dir + "/back")) != 0) {
        fprintf(stderr, "our image does not read back as the tree\n");
        return 1;
    }
    sh("rm -rf " + q(dir + "/back") + " " + q(dir + "/ours.sqfs") + " " + q(dir + "/theirs.sqfs"));

    sh("openssl ecparam -name prime256v1 -genkey -noout 2>/dev/null | openssl pkcs8 -topk8 -nocrypt -outform DER "
       "-out " +
       q(dir + "/key.pk8"));
    sh("openssl req -new -x509 -key " + q(dir + "/key.pk8") +
       " -keyform DER -subj /CN=Bench -days 30 -outform DER "
       "-out " +
       q(dir + "/cert.der") + " 2>/dev/null");
    std::string peer = "cd " + q(apk) + " && zip -0 -q -r " + q(dir + "/unsigned.zip") + " . && zipalign -p -f 4 " +
                       q(dir + "/unsigned.zip") + " " + q(dir + "/aligned.apk") +
                       " && apksigner sign --v1-signing-enabled false --v2-signing-enabled true "
                       "--v3-signing-enabled false --v4-signing-enabled false --min-sdk-version 29 --key " +
                       q(dir + "/key.pk8") + " --cert " + q(dir + "/cert.der") + " --out " + q(dir + "/theirs.apk") +
                       " " + q(dir + "/aligned.apk") + " >/dev/null 2>&1";
    // The limit of one pass over the library, in the same turns: reading it
    // (one process, from the page cache as the writer finds it) and
    // SHA-256 over it on one of the benchmark's CPUs, which the writer
    // spreads over all of them.
    std::string lib = q(apk + "/lib/arm64-v8a/libmain.so");
    auto ap = compare_processes(
        rounds,
        {cpus + run + " apk " + q(apk) + " " + q(dir + "/data") + " " + q(dir + "/ours.apk"),
         cpus + "sh -c " + quote_line(peer), cpus + "cat " + lib + " >/dev/null",
         first_cpu + "openssl dgst -sha256 " + lib + " >/dev/null", cpus + "cp " + lib + " " + q(dir + "/copy.so")},
        [&](size_t i) {
            if (i == 0) sh("rm -f " + q(dir + "/ours.apk"));
            else if (i == 1)
                sh("rm -f " + q(dir + "/unsigned.zip") + " " + q(dir + "/aligned.apk") + " " + q(dir + "/theirs.apk"));
            else if (i == 4) sh("rm -f " + q(dir + "/copy.so"));
        });
    report("APK, 100 MB library + 203 small files, tree on disk to signed APK:",
           {"writers_run apk", "zip -0 + zipalign + apksigner sign", "read the library (cat)",
            "SHA-256 of the library, one CPU", "copy it to a new file (cp)"},
           ap);
    auto limit = [&](double read, double hash) { return std::max(read, hash / ncpu); };
    printf("  the limit (reading it, or SHA-256 on %d CPUs): min %.3f s, median %.3f s; ours at %.0f %% (min), "
           "%.0f %% (median)\n",
           ncpu, limit(ap[2].wall.min(), ap[3].wall.min()), limit(ap[2].wall.median(), ap[3].wall.median()),
           100 * limit(ap[2].wall.min(), ap[3].wall.min()) / ap[0].wall.min(),
           100 * limit(ap[2].wall.median(), ap[3].wall.median()) / ap[0].wall.median());
    // Beside the limit, not instead of it: the one write of the APK that
    // any writer makes, taken as cp's read and write of the library.
    printf("  with the write (cp, or SHA-256 on %d CPUs): min %.3f s, median %.3f s; ours at %.0f %% (min), %.0f %% "
           "(median)\n",
           ncpu, limit(ap[4].wall.min(), ap[3].wall.min()), limit(ap[4].wall.median(), ap[3].wall.median()),
           100 * limit(ap[4].wall.min(), ap[3].wall.min()) / ap[0].wall.min(),
           100 * limit(ap[4].wall.median(), ap[3].wall.median()) / ap[0].wall.median());
    if (sh("apksigner verify --min-sdk-version 29 " + q(dir + "/ours.apk") +
           " && apksigner verify --min-sdk-version 29 " + q(dir + "/theirs.apk")) != 0)
        return 1;
    sh("rm -rf " + q(dir));
    return 0;
}
