// The HD Project import's unpack phase against bsdtar -x of the same ZIP,
// and its resume check (every file already unpacked, verified by size and
// CRC-32) per 10,000 files. The pack is synthetic: textures of 1 to 8 MB,
// half noise (zip stores them) and half low-entropy (zip deflates them), the
// pack's tools and scripts, made by Info-ZIP zip. The import runs the real
// hd_import_task up to its tool probe, which a Wine that always fails stops;
// so a run is: the ZIP's checks, the unpack, the probe and the clean-up walk
// that keeps the unpacked files.
// Run by hand (work folder on the disk to measure; size of the pack in MB):
//   build-bench/bench/imports/imports_bench [work folder] [MB]
#include "launcher/core/deps.h"
#include "launcher/core/paths.h"
#include "launcher/core/settings.h"
#include "launcher/core/task.h"
#include "launcher/mods/hd_project.h"
#include "launcher/mods/import.h"
#include "launcher/mods/mod_services.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

using namespace launcher;

static double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

static int sh(const std::string& cmd) { return system(cmd.c_str()); }

static bool write_file(const std::string& path, const std::string& data) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    return fclose(f) == 0 && ok;
}

// A pack of about mb megabytes in src, zipped into zip.
static void make_pack(const std::string& src, const std::string& zip, int64_t mb, int64_t small_files) {
    sh("rm -rf '" + src + "' && mkdir -p '" + src + "/SupportFiles' '" + src + "/Data' '" + src + "/textures'");
    for (const char* exe : {"vrnttool.exe", "VARNHT_HDProject.exe", "VARNHT_ModelsHD.exe"})
        write_file(src + "/SupportFiles/" + exe, "MZ tool");
    write_file(src + "/Data/LoadHDPCs.tx1", "P c201\n");
    write_file(src + "/Data/LoadHDEnvironments.txt", "Z2\n");
    std::mt19937_64 rng(42);
    int64_t total = 0, n = 0;
    while (total < mb << 20) {
        size_t size = size_t(1 + rng() % 8) << 20;
        std::string s(size, '\0');
        if (n % 2 == 0) {
            for (size_t i = 0; i + 8 <= size; i += 8) {
                uint64_t v = rng();
                memcpy(&s[i], &v, 8);
            }
        } else {
            for (size_t i = 0; i < size; i++) s[i] = char("ABCD"[(i / 64 + rng() % 3) % 4]);
        }
        write_file(src + "/textures/big" + std::to_string(n++) + ".dds", s);
        total += int64_t(size);
    }
    for (int64_t i = 0; i < small_files; i++) {
        std::string dir = src + "/textures/small" + std::to_string(i / 1000);
        if (i % 1000 == 0) sh("mkdir -p '" + dir + "'");
        write_file(dir + "/t" + std::to_string(i) + ".dds", std::string(size_t(2048 + i % 512), char('a' + i % 26)));
    }
    sh("rm -f '" + zip + "' && cd '" + src + "' && find . -type f | LC_ALL=C sort | LC_ALL=C.UTF-8 zip -q -X '" + zip +
       "' -@");
}

// One run of the import, to its end; the seconds it took.
static double import_once(const std::string& zip) {
    double t0 = now();
    hd_import_start(zip);
    task_wait_until_idle();
    double t = now() - t0;
    std::lock_guard<std::mutex> lock(task.mu);
    for (const std::string& l : task.lines)
        if (l.find("Unpacked the ZIP") != std::string::npos || l.find("already unpacked") != std::string::npos)
            printf("    %s\n", l.c_str());
    return t;
}

int main(int argc, char** argv) {
    std::string root = argc > 1 ? argv[1] : "/tmp/vrnt-imports-bench";
    int64_t mb = argc > 2 ? atoll(argv[2]) : 2048;
    sh("rm -rf '" + root + "' && mkdir -p '" + root + "/game/ulmar_data/sys' '" + root + "/bin' '" + root +
       "/data/wine'");
    for (const char* f : {"filelistu", "ulmar_imgu", "filelist_scru", "ulmar_scru"})
        write_file(root + "/game/ulmar_data/sys/" + f + ".win32.bin", "x");
    // A Wine that never runs anything, and a prefix that is set up already.
    write_file(root + "/bin/wine", "#!/bin/sh\nexit 1\n");
    write_file(root + "/bin/wineserver", "#!/bin/sh\nexit 0\n");
    sh("chmod +x '" + root + "/bin/wine' '" + root + "/bin/wineserver'");
    write_file(root + "/data/wine/system.reg", "WINE REGISTRY Version 2\n");
    data_dir = root + "/data";
    settings_set(&Settings::game_dir, root + "/game");
    mods_install_services();
    {
        std::lock_guard<std::mutex> lock(deps_mutex);
        deps[int(Dep_Kind::Wine)].path = root + "/bin/wine";
    }
    hd_disk_free = [](std::string_view) { return Disk_Free{}; };
    std::string work = root + "/game/ulmar_data_hd_work";

    printf("making a pack of %lld MB...\n", (long long)mb);
    make_pack(root + "/src", root + "/pack.zip", mb, 0);
    sh("ls -l '" + root + "/pack.zip'");
    for (int run = 0; run < 3; run++) {
        sh("rm -rf '" + work + "' '" + root + "/tar' && mkdir -p '" + root + "/tar' && sync");
        double ours = import_once(root + "/pack.zip");
        double t0 = now();
        sh("cd '" + root + "/tar' && LC_ALL=C.UTF-8 bsdtar -xf '" + root + "/pack.zip'");
        double tar = now() - t0;
        printf("unpack, run %d: ours %.2f s, bsdtar -x %.2f s\n", run + 1, ours, tar);
    }
    bool same = sh("diff -r -q '" + root + "/tar/textures' '" + work + "/textures' >/dev/null") == 0;
    printf("same files as bsdtar: %s\n", same ? "yes" : "NO");
    for (int run = 0; run < 3; run++) printf("resume check of the whole pack, run %d: %.2f s\n", run + 1,
                                             import_once(root + "/pack.zip"));

    printf("making a pack of 10,000 small files...\n");
    sh("rm -rf '" + work + "' '" + root + "/tar'");
    make_pack(root + "/src", root + "/small.zip", 0, 10000);
    import_once(root + "/small.zip");
    for (int run = 0; run < 3; run++)
        printf("resume check of 10,000 files, run %d: %.2f s\n", run + 1, import_once(root + "/small.zip"));
    task_join_last();
    sh("rm -rf '" + root + "'");
    return 0;
}
