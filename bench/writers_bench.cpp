// Times the package writers against the standard tools on the same inputs:
//   squashfs: read an AppDir-like tree, build the image, write it
//             vs. mksquashfs -noI -noD -noF -noX (no compression either);
//   APK:      build, sign and write a 100 MB APK from entries in memory
//             vs. apksigner sign (v2 only) of the same unsigned APK on disk.
// Ours and the tool take turns, five runs each; the minimum and median of
// the wall-clock times are shown. Usage: writers_bench [dir]
#include "launcher/build/apk_sign.h"
#include "launcher/build/squashfs.h"
#include "launcher/core/paths.h"
#include "launcher/core/task.h"
#include "shared/zo_system/base/file.h"
#include "bench/bench_util.h"
#include "tests/support/support.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace launcher;

namespace {

int sh(const std::string& cmd) { return system(cmd.c_str()); }

void read_tree(const std::string& root, const std::string& rel, std::vector<AppDir_File>* out) {
    std::string dir = rel.empty() ? root : root + "/" + rel;
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        std::string r = rel.empty() ? n : rel + "/" + n;
        struct stat st;
        if (lstat((root + "/" + r).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            read_tree(root, r, out);
            continue;
        }
        AppDir_File f;
        f.path = r;
        f.executable = st.st_mode & 0100;
        if (file_read(root + "/" + r, &f.data)) out->push_back(std::move(f));
    }
    closedir(d);
}


// "min X s, median Y s" of each case in turn.
std::vector<Samples> turns(const std::vector<std::function<bool()>>& cases) {
    return interleave(5, cases);
}

void show(const char* ours_what, const Samples& ours, const char* theirs_what, const Samples& theirs) {
    printf("    %-36s min %.3f s, median %.3f s\n    %-36s min %.3f s, median %.3f s\n", ours_what, ours.min(),
           ours.median(), theirs_what, theirs.min(), theirs.median());
}

} // namespace

int main(int argc, char** argv) {
    std::string dir = argc > 1 ? argv[1] : "/tmp/vrnt-writers-bench";
    sh("rm -rf '" + dir + "' && mkdir -p '" + dir + "/tree/usr/bin' '" + dir + "/data'");

    // The tree: a 100 MB program, an AppDir's small files, and 2,000 small
    // files in 40 folders.
    std::string tree = dir + "/tree";
    std::string program = test_pattern(100'000'000, 7);
    if (!file_write(tree + "/usr/bin/Corvanthile", program)) return 1;
    chmod((tree + "/usr/bin/Corvanthile").c_str(), 0755);
    if (!file_write(tree + "/AppRun", "#!/bin/sh\nexec true\n")) return 1;
    for (int d = 0; d < 40; d++) {
        std::string sub = tree + "/usr/share/d" + std::to_string(d);
        sh("mkdir -p '" + sub + "'");
        for (int f = 0; f < 50; f++) {
            std::string data = test_pattern(size_t(1 + (d * 50 + f) * 37 % 65536), uint32_t(f));
            if (!file_write(sub + "/f" + std::to_string(f), data)) return 1;
        }
    }
    sh("sync");

    printf("squashfs, %s (100 MB program + 2,001 small files):\n", tree.c_str());
    // Disk to disk: read the tree, build the image, write it.
    auto disk = turns({[&] {
        std::vector<AppDir_File> files;
        read_tree(tree, "", &files);
        int fd = open((dir + "/ours.sqfs").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        std::string err;
        bool ok = fd >= 0 && squashfs_write_fd(files, fd, &err);
        if (fd >= 0 && close(fd) != 0) ok = false;
        if (!ok) fprintf(stderr, "squashfs_write_fd: %s\n", err.c_str());
        return ok;
    }, [&] {
        return sh("mksquashfs '" + tree + "' '" + dir + "/theirs.sqfs' -noI -noD -noF -noX -noappend -no-progress -quiet >/dev/null") == 0;
    }});
    printf("  tree on disk to image file:\n");
    show("squashfs_write_fd", disk[0], "mksquashfs (a process)", disk[1]);
    if (sh("unsquashfs -s '" + dir + "/ours.sqfs' >/dev/null") != 0) return 1;

    // What the AppImage packer does with its AppDir list in memory: our
    // writer, or staging the files, running mksquashfs and reading its image.
    std::vector<AppDir_File> files;
    read_tree(tree, "", &files);
    auto mem = turns({[&] {
        std::string image, err;
        return squashfs_write(files, &image, &err);
    }, [&] {
        std::string stage = dir + "/stage";
        sh("rm -rf '" + stage + "'");
        for (const AppDir_File& f : files) {
            std::string p = stage + "/" + f.path;
            make_dirs(p.substr(0, p.rfind('/')));
            if (!file_write(p, f.data)) return false;
            chmod(p.c_str(), f.executable ? 0755 : 0644);
        }
        if (sh("mksquashfs '" + stage + "' '" + dir + "/staged.sqfs' -noI -noD -noF -noX -noappend -no-progress -quiet >/dev/null") != 0)
            return false;
        std::string image;
        return file_read(dir + "/staged.sqfs", &image);
    }});
    printf("  AppDir list to image bytes:\n");
    show("squashfs_write", mem[0], "stage + mksquashfs + read", mem[1]);
    files.clear();

    // The APK: a 100 MB library and a few small files.
    std::vector<Apk_Entry> entries = {
        {"AndroidManifest.xml", test_pattern(2000, 1), 4},
        {"resources.arsc", test_pattern(30000, 2), 4},
        {"assets/Corvanthile.cfg", "ZQR_WIDTH=1280\n", 4},
        {"lib/arm64-v8a/libmain.so", program, 16384},
    };
    for (int i = 0; i < 200; i++) entries.push_back({"res/raw/r" + std::to_string(i), test_pattern(4000, uint32_t(i)), 4});
    std::vector<Apk_Entry> copy = entries;
    Zip_Stored z = zip_stored(copy);
    if (!z.ok || !file_write(dir + "/unsigned.apk", z.bytes)) return 1;
    data_dir = dir + "/data";
    Task t;
    printf("APK, %zu MB:\n", z.bytes.size() / 1000000);

    sh("openssl ecparam -name prime256v1 -genkey -noout 2>/dev/null | openssl pkcs8 -topk8 -nocrypt -outform DER -out '" + dir + "/key.pk8'");
    sh("openssl req -new -x509 -key '" + dir + "/key.pk8' -keyform DER -subj /CN=Bench -days 30 -outform DER -out '" + dir + "/cert.der' 2>/dev/null");
    auto apk = turns({[&] { return apk_write(t, dir + "/ours.apk", entries); }, [&] {
        return sh("apksigner sign --v1-signing-enabled false --v2-signing-enabled true --v3-signing-enabled false "
                  "--v4-signing-enabled false --min-sdk-version 29 --key '" + dir + "/key.pk8' --cert '" + dir +
                  "/cert.der' --out '" + dir + "/theirs.apk' '" + dir + "/unsigned.apk' >/dev/null 2>&1") == 0;
    }});
    show("apk_write (entries to signed APK)", apk[0], "apksigner sign (unsigned to signed)", apk[1]);
    if (sh("apksigner verify --min-sdk-version 29 '" + dir + "/ours.apk' && apksigner verify --min-sdk-version 29 '" +
           dir + "/theirs.apk'") != 0)
        return 1;
    sh("rm -rf '" + dir + "'");
    return 0;
}
