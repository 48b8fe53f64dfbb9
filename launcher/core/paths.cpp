#include "launcher/core/paths.h"

#include "launcher/core/host/host.h"
#include "launcher/core/own_dir.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/lower.h"
#include "shared/zo_system/base/temp.h"
#include "shared/zo_system/base/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdarg>
#include <cstdlib>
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

// file_identity of `name` in the folder `dir` (AT_FDCWD: name is the path).
static std::string file_identity_at(int dir, const char* name, int64_t* changed_ns) {
    // One lstat for a plain file; a link costs a second call for what it
    // leads to.
    struct stat own, st;
    if (fstatat(dir, name, &own, AT_SYMLINK_NOFOLLOW) != 0) return {};
    bool link = S_ISLNK(own.st_mode);
    if (link ? fstatat(dir, name, &st, 0) != 0 : false) return {};
    if (!link) st = own;
    if (!S_ISREG(st.st_mode)) return {};
    int64_t ctime = (int64_t)st.st_ctim.tv_sec * 1000000000 + st.st_ctim.tv_nsec;
    if (changed_ns) *changed_ns = ctime;
    char buf[160];
    int n = snprintf(buf, sizeof buf, "%llu %lld %lld %lld", (unsigned long long)st.st_ino, (long long)st.st_size,
                     (long long)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec, (long long)ctime);
    if (link) {
        int64_t link_ctime = (int64_t)own.st_ctim.tv_sec * 1000000000 + own.st_ctim.tv_nsec;
        if (changed_ns) *changed_ns = std::max(ctime, link_ctime);
        snprintf(buf + n, sizeof buf - n, "@%llu.%lld", (unsigned long long)own.st_ino, (long long)link_ctime);
    }
    return buf;
}

std::string file_identity(std::string_view path, int64_t* changed_ns) {
    return file_identity_at(AT_FDCWD, std::string(path).c_str(), changed_ns);
}

File_Ids::~File_Ids() {
    for (const auto& [path, dir] : dirs)
        if (dir.fd >= 0) close(dir.fd);
}

namespace {

// Where file_ids keeps a path: its folder (null for a path kept whole) and
// the key within it.
struct File_Ids_Place {
    File_Ids::Dir* dir = nullptr;
    File_Ids::Seen* seen = nullptr;
    std::string_view key;
};

File_Ids_Place file_ids_place(File_Ids& ids, std::string_view path, bool make) {
    size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (slash == std::string_view::npos || slash == 0 || name.empty() || name == "." || name == "..")
        return {nullptr, &ids.whole, path};
    std::string_view folder = path.substr(0, slash);
    auto d = ids.dirs.find(folder);
    if (d == ids.dirs.end()) {
        if (!make) return {};
        d = ids.dirs.emplace(std::string(folder), File_Ids::Dir{}).first;
    }
    return {&d->second, &d->second.seen, name};
}

}  // namespace

const std::string& file_ids_get(File_Ids& ids, std::string_view path) {
    File_Ids_Place at = file_ids_place(ids, path, true);
    auto it = at.seen->find(at.key);
    if (it != at.seen->end()) return it->second;
    std::string identity;
    if (!at.dir) {
        identity = file_identity(path);
    } else {
        // A folder that is not there (yet) is looked for again next time.
        if (at.dir->fd < 0)
            at.dir->fd = open(std::string(path.substr(0, path.size() - at.key.size() - 1)).c_str(),
                              O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (at.dir->fd >= 0) identity = file_identity_at(at.dir->fd, std::string(at.key).c_str(), nullptr);
    }
    return at.seen->emplace(std::string(at.key), std::move(identity)).first->second;
}

// Field n (from 0) of an identity "<inode> <size> <mtime> ...", as a
// number; 0 when it has none.
static int64_t identity_field(const std::string& id, int n) {
    size_t at = 0;
    for (int i = 0; i < n && at != std::string::npos; i++) {
        at = id.find(' ', at);
        if (at != std::string::npos) at++;
    }
    return id.empty() || at == std::string::npos ? 0 : strtoll(id.c_str() + at, nullptr, 10);
}

int64_t file_ids_mtime(File_Ids& ids, std::string_view path) { return identity_field(file_ids_get(ids, path), 2); }

int64_t file_ids_size(File_Ids& ids, std::string_view path) { return identity_field(file_ids_get(ids, path), 1); }

void file_ids_forget(File_Ids& ids, std::string_view path) {
    File_Ids_Place at = file_ids_place(ids, path, false);
    if (!at.seen) return;
    auto it = at.seen->find(at.key);
    if (it != at.seen->end()) at.seen->erase(it);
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
    (void)own_path_make_dirs(dst);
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

void prune_tree(std::string_view root, std::string_view relative, const Keep_Names& keep) {
    Own_Dir dir;
    if (own_dir_open(root, false, &dir) == 0) own_prune(dir, relative, keep);
}

// A mount point left alone: EXDEV, and its path when it is the first one
// met (only that one is named). False: the entry stays.
static bool left_mounted(const std::string& rel, int* err, std::string* mounted) {
    *err = EXDEV;
    if (mounted && mounted->empty()) *mounted = rel;
    return false;
}

// Where the walk of remove_tree_at stays: one mount, one file system.
struct Walk_Place {
    uint64_t mnt = 0;
    dev_t dev = 0;
};

// The walk of remove_tree_at: an entry of another mount, or a folder of
// another device, is neither entered nor deleted. rel is the entry's path
// below the walk's start, for naming a mount point.
static bool remove_tree_walk(int dir_fd, const char* name, const std::string& rel, Walk_Place at, int* err,
                             std::string* mounted) {
    struct stat st;
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return true;
        *err = errno;
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        // The walk below a handle's folder that own_remove_tree runs.
        if (unlinkat(dir_fd, name, 0) == 0) return true;
        int e = errno;
        // A file bound over another cannot be unlinked (EBUSY): say why.
        uint64_t id;
        if (e == EBUSY && host_mount_id(dir_fd, name, &id) && id != at.mnt) return left_mounted(rel, err, mounted);
        *err = e;
        return false;
    }
    int fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *err = errno;
        return false;
    }
    // Asked of the open folder, so an entry swapped for another between the
    // look and the open is judged by what was opened. The device alone would
    // not do: a folder bound here from elsewhere on the same file system has
    // the same one, and emptying it would empty the folder it shows.
    uint64_t id;
    if (fstat(fd, &st) != 0 || !host_mount_id(fd, "", &id)) {
        *err = errno;
        close(fd);
        return false;
    }
    if (id != at.mnt || st.st_dev != at.dev) {
        close(fd);
        return left_mounted(rel, err, mounted);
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
        if (!remove_tree_walk(fd, n.c_str(), rel + "/" + n, at, err, mounted)) ok = false;
    closedir(d);
    if (!ok) return false;
    // As above: the guarded module's own walk.
    if (unlinkat(dir_fd, name, AT_REMOVEDIR) == 0) return true;
    *err = errno;
    return false;
}

bool remove_tree_at(int dir_fd, const char* name, int* err, std::string* mounted) {
    int ignored = 0;
    if (!err) err = &ignored;
    // The walk stays on the mount and device of the folder that holds the
    // entry.
    Walk_Place at;
    struct stat st;
    if (fstat(dir_fd, &st) != 0 || !host_mount_id(dir_fd, "", &at.mnt)) {
        *err = errno;
        return false;
    }
    at.dev = st.st_dev;
    return remove_tree_walk(dir_fd, name, name, at, err, mounted);
}

// By path, for a folder the caller names (tests); the launcher's own folders use own_path_remove_tree.
bool remove_tree(std::string_view path, int* err, std::string* mounted) {
    int ignored = 0;
    if (!err) err = &ignored;
    std::string p(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    size_t slash = p.rfind('/');
    std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
    std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || name == "/") {
        *err = EINVAL;
        return false;
    }
    // Below the data folder the way there is the data folder's handle's: a
    // link or a mount on it is refused, never followed.
    std::string clean(path_clean(p)), data(data_path());
    if (!data_dir.empty() && clean.size() > data.size() + 1 && clean.starts_with(data) && clean[data.size()] == '/') {
        Own_Dir d;
        if (int e = own_dir_open(data, false, &d)) {
            *err = e;
            return e == ENOENT;
        }
        std::string inside;
        bool ok = own_remove_tree(d, std::string_view(clean).substr(data.size() + 1), err, mounted ? &inside : nullptr);
        if (mounted && mounted->empty() && !inside.empty()) *mounted = data + "/" + inside;
        return ok;
    }
    int fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return true;
        *err = errno;
        return false;
    }
    std::string rel;
    bool ok = remove_tree_at(fd, name.c_str(), err, mounted ? &rel : nullptr);
    close(fd);
    if (mounted && mounted->empty() && !rel.empty())
        *mounted = slash == std::string::npos ? rel : slash == 0 ? "/" + rel : parent + "/" + rel;
    return ok;
}

// [SECTION] The data folder's entries and the hold on it

// The temporary names file_write_atomic gives a file of the table: the
// name, ".tmp-" and one or more digits, "-", one or more digits.
static bool is_temp_of(std::string_view name, std::string_view file) {
    if (!name.starts_with(file)) return false;
    std::string_view rest = name.substr(file.size());
    if (rest == ".tmp") return true;
    if (!rest.starts_with(".tmp-")) return false;
    rest.remove_prefix(5);
    size_t dash = rest.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size()) return false;
    for (size_t i = 0; i < rest.size(); i++)
        if (i != dash && (rest[i] < '0' || rest[i] > '9')) return false;
    return true;
}

bool is_game_file(std::string_view name) {
    for (std::string_view file : GAME_FILES)
        if (name == file) return true;
    if (name.starts_with("Corvanthile-profile-") && name.ends_with(".txt")) return true;
    return name.starts_with("Corvanthile-") && name.ends_with(".AppImage");
}

Data_Keep data_entry_keep(std::string_view name) {
    for (const Data_Entry& e : DATA_ENTRIES) {
        if (name == e.name) return e.keep;
        if (e.keep == Data_Keep::Kept && same_ignoring_case(name, e.name)) return e.keep;
    }
    if (name.starts_with(DATA_OBJ_CROSS) && name.size() > DATA_OBJ_CROSS.size()) {
        bool id = true;
        for (char c : name.substr(DATA_OBJ_CROSS.size()))
            id = id && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
        if (id) return Data_Keep::Cleared;
    }
    // Temporary files beside the files made again; a kept file's (the
    // signing key's) is left to the next write of that file.
    for (const Data_Entry& e : DATA_ENTRIES)
        if ((e.keep == Data_Keep::Cleared || e.keep == Data_Keep::Kept_Own) && is_temp_of(name, e.name))
            return Data_Keep::Cleared;
    return Data_Keep::Theirs;
}

// The refusal of data_dir_lock, kept as its format and arguments: the
// window shows it in the user's language, the command line in English.
static zo_i18n::Format_Args lock_refusal(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
static zo_i18n::Format_Args lock_refusal(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    zo_i18n::Format_Args a;
    zo_i18n::format_args_capture(fmt, ap, &a);
    va_end(ap);
    return a;
}

zo_i18n::Format_Args data_dir_lock() {
    std::string path(data_path(DATA_LOCK));
    std::string dir(data_path());
    // Close-on-exec: a program the launcher starts must not keep the folder
    // taken after the launcher has ended.
    // Opened where it is and never replaced (another launcher may hold it):
    // a link there is refused by O_NOFOLLOW, and it is never written.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    int r = -1;
    if (fd >= 0)
        while ((r = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {}
    if (r == 0) return {};  // held until the process ends
    int err = errno;
    if (fd >= 0) close(fd);
    if (err == EWOULDBLOCK)
        return lock_refusal("The data folder %s is in use by another Corvanthile launcher. Close it, or wait until "
                            "its job has ended, and try again.",
                            dir.c_str());
    // A lock that cannot be taken says nothing about another launcher: one
    // may be building there right now.
    return lock_refusal("The data folder %s cannot be locked (%s: %s), so this launcher cannot tell whether another "
                        "one is using it. Make that a file this launcher can write, and try again.",
                        dir.c_str(), path.c_str(), zo_i18n::errno_reason(err));
}

// The folder's identity, links followed.
static bool identity(const std::string& path, std::pair<dev_t, ino_t>* id) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    *id = {st.st_dev, st.st_ino};
    return true;
}

// Whether the data folder holds the record of an unpack, as only a build
// writes it: a folder that an earlier version made and that was moved and
// linked later holds no mark, but this. Every version's record begins with
// "sources <version>" and "bundle " on the next line.
static bool holds_unpack_record() {
    int fd = open(std::string(data_path(SOURCES_RECORD)).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    char buf[64];
    ssize_t n = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? read(fd, buf, sizeof buf) : -1;
    close(fd);
    std::string_view head(buf, n > 0 ? size_t(n) : 0);
    if (!head.starts_with("sources ")) return false;
    size_t digits = 8;
    while (digits < head.size() && head[digits] >= '0' && head[digits] <= '9') digits++;
    return digits > 8 && head.substr(digits).starts_with("\nbundle ");
}

Data_Dir_Owner data_dir_owner(std::string* target) {
    std::string dir(data_path());
    std::pair<dev_t, ino_t> own;
    if (!identity(dir, &own)) return Data_Dir_Owner::Unreadable;
    if (target) {
        char* real = realpath(dir.c_str(), nullptr);
        *target = real ? real : dir;
        free(real);
    }
    // The home folder and every folder above it, by identity: a link or a
    // bind mount of any of them holds the user's own files.
    std::string home = host_home();
    if (char* real = home.empty() ? nullptr : realpath(home.c_str(), nullptr)) {
        home = real;
        free(real);
        for (std::string at = home;; at = std::string(path_clean(at + "/.."))) {
            std::pair<dev_t, ino_t> id;
            if (identity(at, &id) && id == own) return Data_Dir_Owner::Home;
            if (at == "/") break;
        }
    }
    if (file_exists(data_path(DATA_MARK)) || holds_unpack_record()) return Data_Dir_Owner::Own;
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) return Data_Dir_Owner::Unreadable;
    if (S_ISLNK(st.st_mode)) return Data_Dir_Owner::Linked;
    // A folder mounted at the data folder's place lies on another mount
    // than the folder that holds it.
    std::string parent(path_clean(dir + "/.."));
    int fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    uint64_t here = 0, above = 0;
    bool known =
        fd >= 0 && host_mount_id(fd, std::string(path_base(dir)).c_str(), &here) && host_mount_id(fd, "", &above);
    if (fd >= 0) close(fd);
    if (!known) return Data_Dir_Owner::Unreadable;
    return here == above ? Data_Dir_Owner::Own : Data_Dir_Owner::Mounted;
}

void data_dir_mark() {
    if (file_exists(data_path(DATA_MARK))) return;
    Data_Dir_Owner owner = data_dir_owner();
    if (owner == Data_Dir_Owner::Home || owner == Data_Dir_Owner::Unreadable) return;
    if (owner != Data_Dir_Owner::Own) {
        // A folder the user linked or mounted there for the launcher before
        // its first run holds nothing yet; one that holds anything may hold
        // the user's own files.
        DIR* d = opendir(std::string(data_path()).c_str());
        if (!d) return;
        bool empty = true;
        while (dirent* e = readdir(d)) {
            std::string_view n = e->d_name;
            if (n != "." && n != ".." && n != DATA_LOCK) empty = false;
        }
        closedir(d);
        if (!empty) return;
    }
    (void)own_path_write(data_path(DATA_MARK),
                         "This folder is the data folder of the Corvanthile launcher, made by it. Its Clear Cache "
                         "deletes only in a data folder that holds this file, or in one it made where it belongs.\n");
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

}  // namespace launcher
