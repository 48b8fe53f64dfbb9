// Times the package writers against the standard tools on the same inputs:
//   squashfs: read an AppDir-like tree, build the image, write it
//             vs. mksquashfs -noI -noD -noF -noX (no compression either);
//   APK:      build, sign and write a 100 MB APK from entries in memory
//             vs. apksigner sign (v2 only) of the same unsigned APK on disk.
// Each figure is the best of five runs, wall-clock. Usage: writers_bench [dir]
#include "launcher/build/apk_sign.h"
#include "launcher/build/squashfs.h"
#include "launcher/core/paths.h"
#include "launcher/core/task.h"
#include "shared/zo_system/base/file.h"
#include "tests/support/support.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace launcher;

namespace {

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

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


template <class F>
double best_of(int n, F f) {
    double best = 1e30;
    for (int i = 0; i < n; i++) {
        double t0 = now_s();
        if (!f()) return -1;
        double t = now_s() - t0;
        if (t < best) best = t;
    }
    return best;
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
    double ours = best_of(5, [&] {
        std::vector<AppDir_File> files;
        read_tree(tree, "", &files);
        int fd = open((dir + "/ours.sqfs").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        std::string err;
        bool ok = fd >= 0 && squashfs_write_fd(files, fd, &err);
        if (fd >= 0 && close(fd) != 0) ok = false;
        if (!ok) fprintf(stderr, "squashfs_write_fd: %s\n", err.c_str());
        return ok;
    });
    double theirs = best_of(5, [&] {
        return sh("mksquashfs '" + tree + "' '" + dir + "/theirs.sqfs' -noI -noD -noF -noX -noappend -no-progress -quiet >/dev/null") == 0;
    });
    printf("  tree on disk to image file:   squashfs_write_fd %.3f s, mksquashfs %.3f s\n", ours, theirs);
    if (sh("unsquashfs -s '" + dir + "/ours.sqfs' >/dev/null") != 0) return 1;

    // What the AppImage packer does with its AppDir list in memory: our
    // writer, or staging the files, running mksquashfs and reading its image.
    std::vector<AppDir_File> files;
    read_tree(tree, "", &files);
    ours = best_of(5, [&] {
        std::string image, err;
        return squashfs_write(files, &image, &err);
    });
    theirs = best_of(5, [&] {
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
    });
    printf("  AppDir list to image bytes:   squashfs_write %.3f s, stage + mksquashfs + read %.3f s\n", ours, theirs);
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
    ours = best_of(5, [&] { return apk_write(t, dir + "/ours.apk", entries); });

    sh("openssl ecparam -name prime256v1 -genkey -noout 2>/dev/null | openssl pkcs8 -topk8 -nocrypt -outform DER -out '" + dir + "/key.pk8'");
    sh("openssl req -new -x509 -key '" + dir + "/key.pk8' -keyform DER -subj /CN=Bench -days 30 -outform DER -out '" + dir + "/cert.der' 2>/dev/null");
    theirs = best_of(5, [&] {
        return sh("apksigner sign --v1-signing-enabled false --v2-signing-enabled true --v3-signing-enabled false "
                  "--v4-signing-enabled false --min-sdk-version 29 --key '" + dir + "/key.pk8' --cert '" + dir +
                  "/cert.der' --out '" + dir + "/theirs.apk' '" + dir + "/unsigned.apk' >/dev/null 2>&1") == 0;
    });
    printf("  entries to signed APK file:   apk_write %.3f s (ZIP, sign, write)\n"
           "  unsigned APK to signed APK:   apksigner sign %.3f s (v2 only)\n", ours, theirs);
    if (sh("apksigner verify --min-sdk-version 29 '" + dir + "/ours.apk' && apksigner verify --min-sdk-version 29 '" +
           dir + "/theirs.apk'") != 0)
        return 1;
    sh("rm -rf '" + dir + "'");
    return 0;
}
