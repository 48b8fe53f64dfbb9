#include "launcher/core/paths.h"

#include "shared/zo_system/base/lower.h"
#include "shared/zo_system/base/temp.h"
#include "shared/zo_system/base/text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace launcher {

std::string data_dir;

std::string_view path_clean(std::string_view path) {
    if (path.empty() || path == ".") return temp_copy(".");
    bool rooted = path[0] == '/';
    std::vector<std::string_view> els;
    for (std::string_view e : text_split(path, '/')) {
        if (e.empty() || e == ".") continue;
        if (e == "..") {
            if (!els.empty() && els.back() != "..") {
                els.pop_back();
            } else if (!rooted) {
                els.push_back(e);  // a relative path keeps a leading ".."
            }
            continue;
        }
        els.push_back(e);
    }
    std::string out;
    if (rooted) out += '/';
    for (size_t k = 0; k < els.size(); k++) {
        if (k) out += '/';
        out += els[k];
    }
    return temp_copy(out.empty() ? std::string_view(".") : std::string_view(out));
}

std::string_view pjoin(std::initializer_list<std::string_view> parts) {
    std::string joined;
    bool started = false;
    for (std::string_view p : parts) {
        if (!started) {
            if (p.empty()) continue;
            started = true;
            joined += p;
            continue;
        }
        joined += '/';
        joined += p;
    }
    if (!started) return temp_copy("");
    return path_clean(joined);
}

bool make_dirs(std::string_view path) {
    if (path.empty()) return false;
    std::string p(path);
    if (mkdir(p.c_str(), 0777) == 0) return true;
    if (errno == ENOENT) {
        size_t slash = p.find_last_of('/');
        while (slash != std::string::npos && slash > 0 && p[slash - 1] == '/') slash--;
        if (slash != std::string::npos && slash > 0) {
            make_dirs(std::string_view(p).substr(0, slash));
            if (mkdir(p.c_str(), 0777) == 0) return true;
        }
    }
    return dir_exists(p);
}

bool file_exists(std::string_view path) {
    struct stat st;
    return stat(temp_cstr(path), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool dir_exists(std::string_view path) {
    struct stat st;
    return stat(temp_cstr(path), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string file_id(std::string_view path) {
    struct stat st;
    if (stat(std::string(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    char buf[96];
    snprintf(buf, sizeof buf, "%llu %lld %lld %lld", (unsigned long long)st.st_ino, (long long)st.st_size,
             (long long)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec,
             (long long)st.st_ctim.tv_sec * 1000000000 + st.st_ctim.tv_nsec);
    return buf;
}

Disk_Free disk_free(std::string_view path) {
    struct statvfs vs;
    if (statvfs(temp_cstr(path), &vs) != 0) return {};
    return {uint64_t(vs.f_bavail) * uint64_t(vs.f_frsize), true};
}

// Folders are remembered by device and inode, so a link that leads back up
// its own tree is counted once instead of forever.
static int64_t tree_size_walk(const std::string& path, std::set<std::pair<dev_t, ino_t>>& seen) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return 0;
    if (!S_ISDIR(st.st_mode)) return S_ISREG(st.st_mode) ? int64_t(st.st_size) : 0;
    if (!seen.insert({st.st_dev, st.st_ino}).second) return 0;
    DIR* d = opendir(path.c_str());
    if (!d) return 0;
    int64_t sum = 0;
    while (dirent* e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        sum += tree_size_walk(path + "/" + e->d_name, seen);
    }
    closedir(d);
    return sum;
}

int64_t tree_size(std::string_view path) {
    std::set<std::pair<dev_t, ino_t>> seen;
    return tree_size_walk(std::string(path), seen);
}

void mirror_dirs(std::string_view src, std::string_view dst) {
    make_dirs(dst);
    std::string s(src), d(dst);
    DIR* dir = opendir(s.c_str());
    if (!dir) return;
    std::vector<std::string> subs;
    while (dirent* e = readdir(dir)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        struct stat st;
        if (lstat((s + "/" + e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) subs.emplace_back(e->d_name);
    }
    closedir(dir);
    for (const std::string& n : subs) {
        size_t m = temp_mark();
        mirror_dirs(s + "/" + n, pjoin({d, n}));
        temp_rewind(m);
    }
}

static void prune_tree_walk(const std::string& root, const std::string& relative,
                            const std::unordered_map<std::string, bool>& keep) {
    std::string dir = relative.empty() ? root : root + "/" + relative;
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    std::vector<std::pair<std::string, bool>> entries;
    while (dirent* e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        struct stat st;
        bool is_dir = lstat((dir + "/" + e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        entries.emplace_back(e->d_name, is_dir);
    }
    closedir(d);
    for (const auto& [name, is_dir] : entries) {
        std::string rel = relative.empty() ? name : relative + "/" + name;
        if (is_dir) {
            prune_tree_walk(root, rel, keep);
            continue;
        }
        auto it = keep.find(utf8_lower(rel));
        if (it != keep.end() && it->second) continue;
        unlink((dir + "/" + name).c_str());
    }
}

void prune_tree(std::string_view root, std::string_view relative,
                const std::unordered_map<std::string, bool>& keep) {
    prune_tree_walk(std::string(root), std::string(relative), keep);
}

// The walk of remove_tree_at below a folder on the device dev: a folder of
// another device (a file system mounted inside the tree) is not entered.
static bool remove_tree_dev(int dir_fd, const char* name, dev_t dev, int* err) {
    struct stat st;
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return true;
        *err = errno;
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (unlinkat(dir_fd, name, 0) == 0) return true;
        *err = errno;
        return false;
    }
    int fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *err = errno;
        return false;
    }
    // Asked of the open folder, so an entry swapped for another between the
    // look and the open is judged by what was opened.
    if (fstat(fd, &st) != 0 || st.st_dev != dev) {
        *err = EXDEV;
        close(fd);
        return false;
    }
    DIR* d = fdopendir(fd);
    if (!d) {
        *err = errno;
        close(fd);
        return false;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    bool ok = true;
    for (const std::string& n : names)
        if (!remove_tree_dev(fd, n.c_str(), dev, err)) ok = false;
    closedir(d);
    if (!ok) return false;
    if (unlinkat(dir_fd, name, AT_REMOVEDIR) == 0) return true;
    *err = errno;
    return false;
}

std::string data_dir_lock() {
    std::string path(data_path("launcher.lock"));
    // Close-on-exec: a program the launcher starts must not keep the folder
    // taken after the launcher has ended.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return {};
    int r;
    while ((r = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {}
    if (r == 0) return {};  // held until the process ends
    int err = errno;
    close(fd);
    if (err != EWOULDBLOCK) return {};
    std::string dir(data_path());
    return "The data folder " + dir +
           " is in use by another Corvanthile launcher. Close it, or wait until its job has ended, and try again.";
}

bool remove_tree_at(int dir_fd, const char* name, int* err) {
    int ignored = 0;
    if (!err) err = &ignored;
    // The device the walk stays on: the folder's that holds the entry, or
    // for a path the entry's own.
    struct stat st;
    int r = dir_fd == AT_FDCWD ? fstatat(AT_FDCWD, name, &st, AT_SYMLINK_NOFOLLOW) : fstat(dir_fd, &st);
    if (r != 0) {
        if (errno == ENOENT) return true;
        *err = errno;
        return false;
    }
    return remove_tree_dev(dir_fd, name, st.st_dev, err);
}

bool remove_tree(std::string_view path, int* err) {
    return remove_tree_at(AT_FDCWD, temp_cstr(path), err);
}

std::string_view find_ci(std::string_view folder, std::string_view relative) {
    std::string at = folder.empty() ? std::string(".") : std::string(folder);
    for (std::string_view part : text_split(relative, '/')) {
        std::string name(part);
        if (name.empty() || name == ".") continue;
        if (name == "..") return {};
        std::string exact = at + "/" + name;
        struct stat st;
        if (lstat(exact.c_str(), &st) == 0) {
            at = std::move(exact);
            continue;
        }
        DIR* d = opendir(at.c_str());
        if (!d) return {};
        std::string want = utf8_lower(name), best;
        while (dirent* e = readdir(d)) {
            std::string_view n = e->d_name;
            if (n == "." || n == "..") continue;
            if ((best.empty() || n < best) && utf8_lower(n) == want) best = n;
        }
        closedir(d);
        if (best.empty()) return {};
        at += "/" + best;
    }
    struct stat st;
    if (lstat(at.c_str(), &st) != 0) return {};
    return path_clean(at);
}

} // namespace launcher
