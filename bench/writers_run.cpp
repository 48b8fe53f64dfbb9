// Our package writers as a whole process, for writers_bench to time and
// measure against the tools' processes. Bench only; not a launcher command.
//   writers_run squashfs <folder> <image>
//       the folder's files (by source, with their executable bit) to an
//       uncompressed squashfs image, as the AppImage packer writes it;
//   writers_run apk <folder> <data folder> <apk>
//       every file below the folder as an APK entry (".so" files aligned to
//       16 KiB, the rest to 4), signed with the key of the data folder.
// Exits 0 when the output was written.
#include "launcher/build/apk_sign.h"
#include "launcher/build/squashfs.h"
#include "launcher/core/paths.h"
#include "launcher/core/task.h"

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace launcher;

static void walk(const std::string& root, const std::string& rel, std::vector<AppDir_File>* out) {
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
            walk(root, r, out);
            continue;
        }
        AppDir_File f;
        f.path = r;
        f.executable = st.st_mode & 0100;
        f.source = root + "/" + r;
        out->push_back(std::move(f));
    }
    closedir(d);
}

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "squashfs") == 0) {
        std::vector<AppDir_File> files;
        walk(argv[2], "", &files);
        int fd = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        zo_i18n::Text err;
        bool ok = fd >= 0 && squashfs_write_fd(files, fd, &err);
        if (fd >= 0 && close(fd) != 0) ok = false;
        if (!ok) fprintf(stderr, "writers_run: %s\n", err.en.c_str());
        return ok ? 0 : 1;
    }
    if (argc == 5 && strcmp(argv[1], "apk") == 0) {
        std::vector<Apk_Entry> entries;
        apk_add_dir(entries, argv[2], "");
        for (Apk_Entry& e : entries)
            if (e.name.ends_with(".so")) e.align = 16384;
        data_dir = argv[3];
        Task t;
        bool ok = apk_write(t, argv[4], entries);
        for (const std::string& line : t.lines) fprintf(stderr, "writers_run: %s\n", line.c_str());
        return ok ? 0 : 1;
    }
    fprintf(stderr, "usage: writers_run squashfs <folder> <image> | apk <folder> <data folder> <apk>\n");
    return 2;
}
