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
// Many small files, where the memory an import needs per entry shows: the
// HD Fonts and GUI import of a RAR5 archive of 20,000 stored files (made by
// the RAR5 tests' writer), first unpacked and then found whole (its resume
// check), and the HD Project's resume check of 10,000 files; each with its
// peak memory (minimum and median over the runs).
// Only those cases:
//   build-bench/bench/imports/imports_bench --many [disk folder] [tmpfs folder]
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
#include "launcher/rar5/rar5_test_util.h"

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

// The HD Project's pack of 10,000 small textures (and the pack's tools and
// scripts), as arch/small.zip.
static void make_small_zip(const std::string& src, const std::string& arch) {
    std::string small = src + "/small";
    sh("rm -rf '" + small + "' && mkdir -p '" + small + "/SupportFiles' '" + small + "/Data'");
    for (const char* exe : {"vrnttool.exe", "VARNHT_HDProject.exe", "VARNHT_ModelsHD.exe"})
        write_file(small + "/SupportFiles/" + exe, "MZ tool");
    write_file(small + "/Data/LoadHDPCs.tx1", "P c201\n");
    write_file(small + "/Data/LoadHDEnvironments.txt", "Z2\n");
    for (int64_t i = 0; i < 10000; i++) {
        std::string dir = small + "/textures/s" + std::to_string(i / 1000);
        if (i % 1000 == 0) sh("mkdir -p '" + dir + "'");
        write_file(dir + "/t" + std::to_string(i) + ".dds", std::string(size_t(2048 + i % 512), char('a' + i % 26)));
    }
    sh("cd '" + small + "' && zip -q -r -6 '" + arch + "/small.zip' SupportFiles Data textures");
}

// The HD Fonts and GUI mod as a RAR5 archive of `files` stored entries of
// 2-2.5 KB in folders of a thousand, the index first.
static void make_many_rar(const std::string& path, int64_t files) {
    std::string out = rar5_test::archive_start() + rar5_test::stored_entry("hd_textures/hash_database.txt", "index\n");
    for (int64_t i = 1; i < files; i++) {
        std::string name = "hd_textures/g" + std::to_string(i / 1000) + "/tex_" + std::to_string(i) + ".dds";
        out += rar5_test::stored_entry(name, std::string(size_t(2048 + i % 512), char('a' + i % 26)));
    }
    out += rar5_test::archive_end();
    write_file(path, out);
}

// Peak memory of the runs: least, median and most.
static void print_peaks(const Proc_Samples& r) {
    printf("  peak memory: min %.1f MB, median %.1f MB, max %.1f MB\n", r.peak.min(), r.peak.median(), r.peak_mb);
}

// The many-file cases, writing below place.
static void many_files(const std::string& self, const std::string& arch, const std::string& place, int rounds) {
    printf("\n== many files, writing to %s\n", place.c_str());
    sh("rm -rf '" + place + "' && mkdir -p '" + place + "'");
    std::string home = place + "/home", game = home + "/game";
    make_home(home);
    std::string gui = game + "/ulmar_data_hd", work = game + "/ulmar_data_hd_work";
    std::string rar_cmd = bench_cpus() + "'" + self + "' --import '" + home + "' '" + arch + "/many.rar'";
    std::vector<Proc_Samples> r = compare_processes(
        rounds, {rar_cmd}, [&](size_t) { sh("rm -rf '" + gui + "' '" + home + "/data/settings.txt'"); });
    printf("HD Fonts and GUI, RAR5 of 20,000 stored files, unpacked\n");
    print_processes({"ours"}, r);
    print_peaks(r[0]);
    // Every file found whole: the HD folder's new textures were swapped in,
    // so each run starts from an interrupted import's folder instead.
    auto interrupted = [&](size_t) {
        sh("rm -rf '" + gui + "/hd_textures.new' && cp -a '" + gui + "/hd_textures' '" + gui + "/hd_textures.new'");
    };
    r = compare_processes(rounds, {rar_cmd}, interrupted);
    printf("HD Fonts and GUI, RAR5 of 20,000 stored files, every file already unpacked\n");
    print_processes({"ours"}, r);
    print_peaks(r[0]);
    std::string zip_cmd = bench_cpus() + "'" + self + "' --import '" + home + "' '" + arch + "/small.zip'";
    sh("rm -rf '" + work + "'");
    sh_peak(zip_cmd);
    r = compare_processes(rounds, {zip_cmd});
    printf("HD Project resume check, every file of small.zip (10,000) already unpacked\n");
    print_processes({"ours"}, r);
    print_peaks(r[0]);
    sh("rm -rf '" + place + "'");
}

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "--import") == 0) return import_process(argv[2], argv[3]);
    setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it comes, also into a file
    std::string self = realpath_of(argv[0]);
    if (argc > 1 && strcmp(argv[1], "--many") == 0) {
        std::string disk = argc > 2 ? argv[2] : "/var/tmp/vrnt-imports-bench";
        std::string shm = argc > 3 ? argv[3] : "/dev/shm/vrnt-imports-bench";
        std::string arch = disk + "/archives";
        sh("mkdir -p '" + arch + "/src'");
        struct stat st;
        if (stat((arch + "/small.zip").c_str(), &st) != 0) make_small_zip(arch + "/src", arch);
        if (stat((arch + "/many.rar").c_str(), &st) != 0) make_many_rar(arch + "/many.rar", 20000);
        printf("each run confined with \"%s\"\n", bench_cpus().c_str());
        for (const std::string& place : {shm, disk + "/out"}) many_files(self, arch, place, 5);
        return 0;
    }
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
        make_small_zip(src, arch);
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
            print_peaks(r[0]);
        }
        sh("rm -rf '" + place + "'");
    }
    if (stat((arch + "/many.rar").c_str(), &st) != 0) make_many_rar(arch + "/many.rar", 20000);
    for (const std::string& place : {shm, disk + "/out"}) many_files(self, arch, place, rounds);
    return 0;
}
