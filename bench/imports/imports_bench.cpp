// The mod imports against bsdtar -xf of the same archive, each as a whole
// process confined to the same four CPUs (bench_cpus), in turns, with their
// peak memory, writing once to tmpfs and once to the disk:
//   the HD Fonts and GUI import of a deflated ZIP, a stored ZIP and a RAR5
//   archive of compressed entries, all three holding hd_textures/ and about
//   the given size of mixed files (bench/archive_data.h);
//   the HD Project import of the same files as its pack (textures/ and the
//   pack's tools and scripts) up to its tool probe, which a Wine that always
//   fails stops: the ZIP's checks, the unpack, the probe and the clean-up
//   walk that keeps the unpacked files;
// then the HD Project's resume check (every file already unpacked, verified
// by size and CRC-32) of that pack and of 10,000 small files.
// Each output is compared with bsdtar's once. VRNT_BENCH_OTHER may name
// another build's imports_bench, whose import then runs in the same turns.
// Run by hand:
//   build-bench/bench/imports/imports_bench [disk folder] [MB] [tmpfs folder]
// (defaults /var/tmp/vrnt-imports-bench, 400, /dev/shm/vrnt-imports-bench;
// the archives stay in the disk folder for another run).
#include "launcher/core/deps.h"
#include "launcher/core/paths.h"
#include "launcher/core/settings.h"
#include "launcher/core/task.h"
#include "launcher/mods/hd_project.h"
#include "launcher/mods/import.h"
#include "launcher/mods/install_services.h"
#include "bench/archive_data.h"
#include "bench/bench_util.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace launcher;

static std::string realpath_of(const char* path) {
    char buf[PATH_MAX];
    return realpath(path, buf) ? buf : path;
}

// A home for the import: a game folder with the files the HD Project's
// checks look for, a Wine that never runs anything and a prefix that is set
// up already.
static void make_home(const std::string& home) {
    sh("mkdir -p '" + home + "/game/ulmar_data/sys' '" + home + "/bin' '" + home + "/data/wine'");
    for (const char* f : {"filelistu", "ulmar_imgu", "filelist_scru", "ulmar_scru"})
        write_file(home + "/game/ulmar_data/sys/" + f + ".win32.bin", "x");
    write_file(home + "/bin/wine", "#!/bin/sh\nexit 1\n");
    write_file(home + "/bin/wineserver", "#!/bin/sh\nexit 0\n");
    sh("chmod +x '" + home + "/bin/wine' '" + home + "/bin/wineserver'");
    write_file(home + "/data/wine/system.reg", "WINE REGISTRY Version 2\n");
}

// Our side's process: one import of the archive in the home. Exit 0 when
// its files were unpacked (the HD Project's import ends failed at the probe
// by design); the lines that say so go to stderr.
static int import_process(const std::string& home, const std::string& archive) {
    data_dir = home + "/data";
    settings_set(&Settings::game_dir, home + "/game");
    mods_install_services();
    {
        std::lock_guard<std::mutex> lock(deps_mutex);
        deps[int(Dep_Kind::Wine)].path = home + "/bin/wine";
    }
    // tmpfs here holds less than the 25 GB the HD Project asks for.
    hd_disk_free = [](std::string_view) { return Disk_Free{}; };
    if (!mod_import_start(archive)) return 1;
    task_wait_until_idle();
    bool unpacked = false;
    {
        std::lock_guard<std::mutex> lock(task.mu);
        for (const std::string& l : task.lines) {
            if (l.starts_with("Unpacked the ZIP") || l.starts_with("HD Fonts and GUI imported") ||
                l.find("already unpacked") != std::string::npos) {
                unpacked = true;
                if (getenv("VRNT_BENCH_VERBOSE")) fprintf(stderr, "    %s\n", l.c_str());
            }
        }
        if (!unpacked)
            for (const std::string& l : task.lines) fprintf(stderr, "    %s\n", l.c_str());
    }
    task_join_last();
    return unpacked ? 0 : 1;
}

struct Case {
    const char* what;
    std::string archive;
    std::string ours_out;  // what our import wrote, to compare with bsdtar's
    std::string tar_sub;   // the same folder in bsdtar's output
    std::string clear;     // removes what our import wrote
};

// Ours and bsdtar on one archive, in turns, writing below place.
static void compare(const std::string& self, const std::string& place, const Case& c, int rounds) {
    std::string home = place + "/home", tar = place + "/tar";
    std::string ours = bench_cpus() + "'" + self + "' --import '" + home + "' '" + c.archive + "'";
    std::string theirs = "cd '" + tar + "' && LC_ALL=C.UTF-8 " + bench_cpus() + "bsdtar -xf '" + c.archive + "'";
    std::vector<std::string> cmds = {ours, theirs}, names = {"ours", "bsdtar -xf"};
    // Another build's imports_bench in the same turns, to compare two
    // versions of the import on the same load.
    if (const char* other = getenv("VRNT_BENCH_OTHER")) {
        cmds.push_back(bench_cpus() + "'" + other + "' --import '" + home + "' '" + c.archive + "'");
        names.push_back(std::string("ours, ") + other);
    }
    std::vector<Proc_Samples> r = compare_processes(rounds, cmds, [&](size_t i) {
        if (i == 1) sh("rm -rf '" + tar + "' && mkdir -p '" + tar + "'");
        else sh(c.clear);
    });
    bool same = sh("diff -r -q '" + c.ours_out + "' '" + tar + "/" + c.tar_sub + "' >/dev/null") == 0;
    printf("%s\n", c.what);
    print_processes(names, r);
    printf("  bsdtar / ours: %.2fx (min), %.2fx (median)%s\n", r[1].wall.min() / r[0].wall.min(),
           r[1].wall.median() / r[0].wall.median(), same ? "" : "  OUTPUT DIFFERS FROM BSDTAR'S");
    sh(c.clear + " && rm -rf '" + tar + "'");
}

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "--import") == 0) return import_process(argv[2], argv[3]);
    setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it comes, also into a file
    std::string self = realpath_of(argv[0]);
    std::string disk = argc > 1 ? argv[1] : "/var/tmp/vrnt-imports-bench";
    int64_t mb = argc > 2 ? atoll(argv[2]) : 400;
    std::string shm = argc > 3 ? argv[3] : "/dev/shm/vrnt-imports-bench";
    std::string samples = VRNT_SOURCE_DIR "/tests/fixtures/rar5";
    const int rounds = 5;

    // The archives, made once: the HD Fonts and GUI mod's layout, and the
    // same files as the HD Project's pack.
    std::string arch = disk + "/archives", src = arch + "/src";
    struct stat st;
    if (stat((arch + "/pack.zip").c_str(), &st) != 0) {
        sh("rm -rf '" + arch + "' && mkdir -p '" + src + "/SupportFiles' '" + src + "/Data'");
        // Texture packs hold many files of a few MB, none huge.
        make_data(src + "/hd_textures", mb * 1000000, size_t(8) << 20, int64_t(16) << 20);
        write_file(src + "/hd_textures/hash_database.txt", "index\n");
        sh("cd '" + src +
           "' && zip -q -r -6 ../gui_deflated.zip hd_textures && zip -q -r -0 ../gui_stored.zip "
           "hd_textures");
        std::string index = "index\n";
        uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(index.data()), uInt(index.size())));
        std::string first =
            rar5_test::stored_header("hd_textures/hash_database.txt", index.size(), index.size(), &crc) + index;
        write_file(arch + "/gui.rar", make_rar(samples, mb * 1000000, "hd_textures/", first));
        for (const char* exe : {"vrnttool.exe", "VARNHT_HDProject.exe", "VARNHT_ModelsHD.exe"})
            write_file(src + "/SupportFiles/" + exe, "MZ tool");
        write_file(src + "/Data/LoadHDPCs.tx1", "P c201\n");
        write_file(src + "/Data/LoadHDEnvironments.txt", "Z2\n");
        sh("cd '" + src +
           "' && mv hd_textures textures && zip -q -r -6 ../pack.zip SupportFiles Data textures && "
           "mv textures hd_textures");
        sh("mkdir -p '" + src + "/small/SupportFiles' '" + src + "/small/Data' && cp '" + src + "'/SupportFiles/* '" +
           src + "/small/SupportFiles/' && cp '" + src + "'/Data/* '" + src + "/small/Data/'");
        for (int64_t i = 0; i < 10000; i++) {
            std::string dir = src + "/small/textures/s" + std::to_string(i / 1000);
            if (i % 1000 == 0) sh("mkdir -p '" + dir + "'");
            write_file(dir + "/t" + std::to_string(i) + ".dds",
                       std::string(size_t(2048 + i % 512), char('a' + i % 26)));
        }
        sh("cd '" + src + "/small' && zip -q -r -6 ../../small.zip SupportFiles Data textures");
    }
    sh("ls -l '" + arch + "'/*.zip '" + arch + "'/*.rar");
    printf("each side confined with \"%s\"; %d rounds in turns\n", bench_cpus().c_str(), rounds);

    for (const std::string& place : {shm, disk + "/out"}) {
        printf("\n== writing to %s\n", place.c_str());
        sh("rm -rf '" + place + "' && mkdir -p '" + place + "'");
        std::string home = place + "/home", game = home + "/game";
        make_home(home);
        std::string gui = game + "/ulmar_data_hd", work = game + "/ulmar_data_hd_work";
        std::string clear_gui = "rm -rf '" + gui + "' '" + home + "/data/settings.txt'";
        std::string clear_work = "rm -rf '" + work + "'";
        const Case cases[] = {
            {"HD Fonts and GUI, deflated ZIP", arch + "/gui_deflated.zip", gui + "/hd_textures", "hd_textures",
             clear_gui},
            {"HD Fonts and GUI, stored ZIP", arch + "/gui_stored.zip", gui + "/hd_textures", "hd_textures", clear_gui},
            {"HD Fonts and GUI, RAR5 of compressed entries", arch + "/gui.rar", gui + "/hd_textures", "hd_textures",
             clear_gui},
            {"HD Project, deflated ZIP (up to the tool probe)", arch + "/pack.zip", work + "/textures", "textures",
             clear_work},
        };
        for (const Case& c : cases) compare(self, place, c, rounds);

        // The resume check: a second import finds every file whole.
        for (const char* zip : {"pack.zip", "small.zip"}) {
            std::string cmd = bench_cpus() + "'" + self + "' --import '" + home + "' '" + arch + "/" + zip + "'";
            sh(clear_work);
            sh_peak(cmd);
            std::vector<Proc_Samples> r = compare_processes(rounds, {cmd});
            printf("HD Project resume check, every file of %s already unpacked\n", zip);
            print_processes({"ours"}, r);
        }
        sh("rm -rf '" + place + "'");
    }
    return 0;
}
