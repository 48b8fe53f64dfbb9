/*
 * Opens, writes, renames and deletes files relative to folders held open as descriptors, so that a
 * link or a mount on the way is noticed instead of silently followed. The own_path_ functions take
 * a whole path, find its folder through path_parent and own_dir_at, and then work on the last
 * name; the other functions start from an Own_Dir and a relative path. Opens below a handle go
 * through beneath, which compares against the mount id stored in the handle. Errors come back as
 * errno values, or as -1 with errno set where a descriptor is returned.
 */
#include "launcher/core/own_dir.h"

#include "launcher/core/host/host.h"
#include "launcher/core/paths.h"
#include "launcher/core/settings.h"
#include "launcher/core/task.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/lower.h"
#include "shared/zo_system/base/temp.h"
#include "shared/zo_system/base/text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace launcher {

// When true, beneath skips host_open_beneath and walks the path itself, even where the host call
// would work.
bool own_dir_walk_only = false;

// The source gives up its descriptor; with the number left in both objects, the two destructors
// would close it twice.
Own_Dir::Own_Dir(Own_Dir&& o) noexcept : fd(o.fd), mount(o.mount), path(std::move(o.path)) { o.fd = -1; }

Own_Dir& Own_Dir::operator=(Own_Dir&& o) noexcept {
    // Without this test a move onto itself would close the descriptor and then forget it.
    if (this != &o) {
        if (fd >= 0) close(fd);
        fd = o.fd;
        mount = o.mount;
        path = std::move(o.path);
        o.fd = -1;
    }
    return *this;
}

Own_Dir::~Own_Dir() {
    if (fd >= 0) close(fd);
}

namespace {

// A descriptor closed when it goes out of scope.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    // Hands the descriptor to the caller, who must close it from then on.
    int take() {
        int f = fd;
        fd = -1;
        return f;
    }
};

// rel split at its last "/": the folder part ("" for none) and the name.
struct Split {
    std::string dir, name;
};
// "a/b/" gives "a" and "b", while "b" and "/b" both give "" and "b". The leading slash is lost in
// that last case, so a caller that cares must look at the path itself. A name of ".." comes
// through and is left for plain to reject.
Split split_last(std::string_view rel) {
    while (!rel.empty() && rel.back() == '/') rel.remove_suffix(1);
    size_t slash = rel.rfind('/');
    if (slash == std::string_view::npos) return {"", std::string(rel)};
    return {std::string(rel.substr(0, slash)), std::string(rel.substr(slash + 1))};
}

// A name that can stand as the last element of a path below a handle.
bool plain(const std::string& name) { return !name.empty() && name != "." && name != ".."; }

// The fallback of host_open_beneath: element by element, each folder opened
// without following a link and checked to lie on the handle's mount.
int walk_open(int root, uint64_t mount, std::string_view rel, int flags, unsigned mode) {
    std::vector<std::string_view> parts;
    for (std::string_view p : text_split(rel, '/')) {
        if (p.empty() || p == ".") continue;
        // Every ".." is refused, even one that would stay inside, as in "a/../b". EXDEV is also
        // the answer for a crossed mount, so callers handle both alike.
        if (p == "..") {
            errno = EXDEV;
            return -1;
        }
        parts.push_back(p);
    }
    if (parts.empty()) return openat(root, ".", flags | O_CLOEXEC | O_NOFOLLOW, mode);
    // A duplicate, because the loop closes each folder as it moves down and root still belongs to
    // the caller.
    Fd dir(dup(root));
    if (dir.fd < 0) return -1;
    for (size_t i = 0; i < parts.size(); i++) {
        bool last = i + 1 == parts.size();
        std::string name(parts[i]);
        // The caller's flags apply to the last element alone, so O_CREAT or O_WRONLY never reaches
        // a folder on the way.
        int f = last ? flags | O_NOFOLLOW | O_CLOEXEC : O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        Fd next(openat(dir.fd, name.c_str(), f, mode));
        if (next.fd < 0) {
            // O_DIRECTORY on a link answers ENOTDIR: a link is a link.
            struct stat st;
            // The change to ELOOP matters to own_dir_enter, which considers a folder behind a link
            // on ELOOP or EXDEV but gives up on ENOTDIR. A plain file in a folder's place keeps
            // ENOTDIR.
            if (errno == ENOTDIR && fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                errno = ELOOP;
            return -1;
        }
        uint64_t id = 0;
        if (!host_mount_id(next.fd, "", &id)) return -1;
        // O_NOFOLLOW does not stop at a mount point; a differing mount id is what reveals that the
        // path has left the handle's file system.
        if (id != mount) {
            errno = EXDEV;
            return -1;
        }
        if (last) return next.take();
        // The child becomes the current folder, and the old one, now in `next`, is closed at the
        // end of this round.
        std::swap(dir.fd, next.fd);
    }
    return -1;
}

// rel below the folder `at`, which lies on the handle's mount.
int beneath(int at, uint64_t mount, std::string_view rel, int flags, unsigned mode = 0) {
    std::string r = rel.empty() ? std::string(".") : std::string(rel);
    if (!own_dir_walk_only) {
        int fd = host_open_beneath(at, r.c_str(), flags, mode);
        // ENOSYS alone leads to the walk. Any other error is the real answer, and trying again by
        // another way could hide a refusal.
        if (fd >= 0 || errno != ENOSYS) return fd;
    }
    return walk_open(at, mount, r, flags, mode);
}

// The folder rel below d, its missing folders made when `make`.
int open_dirs(const Own_Dir& d, std::string_view rel, bool make) {
    const int flags = O_RDONLY | O_DIRECTORY;
    int fd = beneath(d.fd, d.mount, rel, flags);
    // The usual case is one open of the whole path. Folders are made only after ENOENT, so a link
    // or a mount on the way ends here with its own error.
    if (fd >= 0 || !make || errno != ENOENT) return fd;
    Fd at(beneath(d.fd, d.mount, "", flags));
    for (std::string_view p : text_split(rel, '/')) {
        if (p.empty() || p == ".") continue;
        std::string name(p);
        // EEXIST is no failure: the folder was there or someone else has just made it. The open
        // that follows still checks that it is a real folder on the right mount.
        if (mkdirat(at.fd, name.c_str(), 0777) != 0 && errno != EEXIST) return -1;
        Fd next(beneath(at.fd, d.mount, name, flags));
        if (next.fd < 0) return -1;
        std::swap(at.fd, next.fd);
    }
    return at.take();
}

bool holds_mark(int dir_fd) {
    struct stat st;
    // The link itself is examined, so a link with the mark's name does not count as a mark.
    return fstatat(dir_fd, OWN_MARK.data(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

bool is_empty(int dir_fd) {
    // closedir closes the descriptor it works on, so a duplicate keeps dir_fd open. The two share
    // one read position, which stands at the end afterwards. A folder that cannot be listed counts
    // as not empty.
    int fd = dup(dir_fd);
    DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
    if (!dir) {
        if (fd >= 0) close(fd);
        return false;
    }
    bool empty = true;
    while (dirent* e = readdir(dir))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) empty = false;
    closedir(dir);
    return empty;
}

constexpr std::string_view MARK_TEXT =
    "This folder was given to the Corvanthile launcher empty, and it keeps its own files here. It writes and deletes "
    "only in a folder that holds this file, or in one it made itself.\n";

bool write_mark(int dir_fd) {
    // O_EXCL means that an existing file is never written over. If another process made the mark
    // first, that is fine as long as it is a regular file.
    int fd = openat(dir_fd, OWN_MARK.data(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return errno == EEXIST && holds_mark(dir_fd);
    bool ok = file_write_all(fd, MARK_TEXT);
    // close comes first in the test so that it also runs after a failed write.
    return close(fd) == 0 && ok;
}

}  // namespace

int own_dir_open(std::string_view path, bool make, Own_Dir* out) {
    if (make) make_dirs(path);
    // There is no O_NOFOLLOW here: the starting folder is taken wherever the path leads, and its
    // mount becomes the one that later opens are held to.
    Fd fd(open(temp_cstr(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.fd < 0) return errno;
    uint64_t mount = 0;
    if (!host_mount_id(fd.fd, "", &mount)) return errno;
    out->fd = fd.take();
    out->mount = mount;
    out->path = std::string(path_clean(path));
    return 0;
}

// Opens the folder rel below d. The folders before the last name must be real ones on d's mount.
// The last one may also be a link or a mount, provided that the folder behind it holds the mark,
// or is empty and takes the mark now.
int own_dir_enter(const Own_Dir& d, std::string_view rel, bool make, Own_Dir* out) {
    Split s = split_last(rel);
    if (!plain(s.name)) return EINVAL;
    Fd parent(open_dirs(d, s.dir, make));
    if (parent.fd < 0) return errno;
    std::string path(pjoin({d.path, rel}));
    Fd fd(beneath(parent.fd, d.mount, s.name, O_RDONLY | O_DIRECTORY));
    if (fd.fd < 0 && errno == ENOENT && make) {
        if (mkdirat(parent.fd, s.name.c_str(), 0777) != 0 && errno != EEXIST) return errno;
        fd.fd = beneath(parent.fd, d.mount, s.name, O_RDONLY | O_DIRECTORY);
    }
    if (fd.fd >= 0) {
        out->fd = fd.take();
        out->mount = d.mount;
        out->path = std::move(path);
        return 0;
    }
    int err = errno;
    if (err != ELOOP && err != EXDEV) return err;
    // A link or a mount at the place: the folder it leads to is the
    // launcher's only when marked, or empty.
    fd.fd = openat(parent.fd, s.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // ENOENT here means a link whose target is gone, since the name itself was found a moment ago.
    // It is reported as a link, because "missing" would suggest that the folder could simply be
    // made.
    if (fd.fd < 0) return errno == ENOENT ? ELOOP : errno;
    // An empty folder is marked at once, for it will soon hold files and would be refused the next
    // time without the mark. A mark that cannot be written also ends in ENOTEMPTY.
    if (!holds_mark(fd.fd) && !(is_empty(fd.fd) && write_mark(fd.fd))) return ENOTEMPTY;
    uint64_t mount = 0;
    // The folder may lie on another file system, so its own mount id is stored; with d's id, opens
    // below it would fail with EXDEV.
    if (!host_mount_id(fd.fd, "", &mount)) return errno;
    out->fd = fd.take();
    out->mount = mount;
    out->path = std::move(path);
    return 0;
}

namespace {

// The root of the launcher's folders that path lies below (the data folder
// or the game folder, the nearer one), or "" for none.
std::string root_of(const std::string& p, bool* is_root) {
    std::string best;
    *is_root = false;
    std::string roots[2] = {data_dir.empty() ? std::string() : std::string(data_path()),
                            std::string(path_clean(settings_get(&Settings::game_dir)))};
    for (const std::string& r : roots) {
        // A root of "/" or "." says nothing about whose folder it is, so it is passed over like an
        // unset one.
        if (r.empty() || r == "/" || r == ".") continue;
        if (p == r) {
            *is_root = true;
            return r;
        }
        // The slash test keeps "/data2/x" from counting as below "/data". With the roots "/g" and
        // "/g/data", the path "/g/data/tmp" goes to "/g/data", the longer one.
        if (p.size() > r.size() + 1 && p.starts_with(r) && p[r.size()] == '/' && r.size() > best.size()) best = r;
    }
    return best;
}

}  // namespace

// Turns a full path into a handle, in up to three steps. With the root "/data", the path
// "/data/hdmodels/out/chr" opens "/data", enters "hdmodels", and from there enters "out/chr". A
// path outside both roots has its parent opened as it stands, and its last name alone is entered
// with the checks.
int own_dir_at(std::string_view path, bool make, Own_Dir* out) {
    std::string p(path_clean(path));
    bool is_root = false;
    std::string root = root_of(p, &is_root);
    // The data folder and the game folder are where the user put them.
    if (is_root) return own_dir_open(p, make, out);
    Own_Dir from;
    std::string_view rel;
    if (!root.empty()) {
        // The data folder may be made when missing. A missing game folder stays an error even with
        // `make`.
        if (int err = own_dir_open(root, make && root == data_path(), &from)) return err;
        rel = std::string_view(p).substr(root.size() + 1);
        // The root's entry first: it alone may lead elsewhere.
        size_t slash = rel.find('/');
        if (slash != std::string_view::npos) {
            Own_Dir top;
            if (int err = own_dir_enter(from, rel.substr(0, slash), make, &top)) return err;
            // From here on the entry's mount counts, so the rest of the path is checked against
            // the place the entry leads to.
            from = std::move(top);
            rel.remove_prefix(slash + 1);
        }
    } else {
        size_t slash = p.rfind('/');
        // "x" has the parent "." and "/x" has the parent "/"; cutting at the slash would give an
        // empty path for the latter.
        std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
        if (int err = own_dir_open(parent, make, &from)) return err;
        rel = slash == std::string::npos ? std::string_view(p) : std::string_view(p).substr(slash + 1);
    }
    return own_dir_enter(from, rel, make, out);
}

int own_open(const Own_Dir& d, std::string_view rel, int flags) { return beneath(d.fd, d.mount, rel, flags); }

int own_make_dirs(const Own_Dir& d, std::string_view rel) {
    Fd fd(open_dirs(d, rel, true));
    return fd.fd < 0 ? errno : 0;
}

int own_open_write(const Own_Dir& d, std::string_view rel, Own_Write how, unsigned mode, Own_Access access) {
    Split s = split_last(rel);
    if (!plain(s.name)) {
        errno = EINVAL;
        return -1;
    }
    Fd parent(open_dirs(d, s.dir, true));
    if (parent.fd < 0) return -1;
    const char* name = s.name.c_str();
    // Opened without truncating, and non-blocking, so that nothing but the
    // launcher's own regular file is ever cut or waited on.
    const int open_flags = (access == Own_Access::Read_Write ? O_RDWR : O_WRONLY) | O_CREAT | O_NONBLOCK |
                           (how == Own_Write::New ? O_EXCL : 0);
    // The look at the name and the open are separate steps, and the name can change between them.
    // After three rounds that each met such a change, the call gives up with EEXIST.
    for (int attempt = 0; attempt < 3; attempt++) {
        struct stat st;
        if (fstatat(parent.fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(st.st_mode)) {
                errno = EISDIR;
                return -1;
            }
            // A file with a second hard link shares its bytes with another name. Removing this
            // name and creating a new file leaves the other one as it was. Links, pipes and the
            // like are removed the same way, never written through.
            if (!S_ISREG(st.st_mode) || st.st_nlink > 1) {
                if (unlinkat(parent.fd, name, 0) != 0) {
                    // A file bound over the name cannot be unlinked.
                    if (errno == EBUSY) errno = EXDEV;
                    return -1;
                }
            }
        }
        Fd fd(beneath(parent.fd, d.mount, s.name, open_flags, mode));
        if (fd.fd < 0) {
            // Something put at the name since it was looked at: again.
            if (errno == ELOOP || errno == ENXIO || (errno == EEXIST && how != Own_Write::New)) continue;
            return -1;
        }
        if (fstat(fd.fd, &st) != 0) return -1;
        // The same test again on the open descriptor, which can no longer be exchanged; only after
        // it may the content be cut.
        if (!S_ISREG(st.st_mode) || st.st_nlink > 1) continue;
        if (how == Own_Write::Empty && ftruncate(fd.fd, 0) != 0) return -1;
        int fl = fcntl(fd.fd, F_GETFL);
        // O_NONBLOCK was needed for the open alone, so the caller gets an ordinary blocking
        // descriptor.
        if (fl < 0 || fcntl(fd.fd, F_SETFL, fl & ~O_NONBLOCK) != 0) return -1;
        return fd.take();
    }
    errno = EEXIST;
    return -1;
}

// A missing file or a missing folder on the way counts as success, because the name is gone either
// way. EBUSY becomes EXDEV so that a file mounted over the name is reported like other mounts.
int own_unlink(const Own_Dir& d, std::string_view rel) {
    Split s = split_last(rel);
    if (!plain(s.name)) return EINVAL;
    Fd parent(beneath(d.fd, d.mount, s.dir, O_RDONLY | O_DIRECTORY));
    if (parent.fd < 0) return errno == ENOENT ? 0 : errno;
    if (unlinkat(parent.fd, s.name.c_str(), 0) == 0 || errno == ENOENT) return 0;
    return errno == EBUSY ? EXDEV : errno;
}

bool own_remove_tree(const Own_Dir& d, std::string_view rel, int* err, std::string* mounted) {
    int ignored = 0;
    if (!err) err = &ignored;
    Split s = split_last(rel);
    if (!plain(s.name)) {
        *err = EINVAL;
        return false;
    }
    Fd parent(beneath(d.fd, d.mount, s.dir, O_RDONLY | O_DIRECTORY));
    if (parent.fd < 0) {
        if (errno == ENOENT) return true;
        *err = errno;
        return false;
    }
    std::string inside;
    bool ok = remove_tree_at(parent.fd, s.name.c_str(), err, mounted ? &inside : nullptr);
    // The name found is relative to the parent, so the folder part is put back: "b/c" below "a"
    // becomes "a/b/c". A text the caller already holds is kept.
    if (mounted && mounted->empty() && !inside.empty()) *mounted = s.dir.empty() ? inside : s.dir + "/" + inside;
    return ok;
}

// Both folders must exist, as neither is made here; own_path_rename does make the target's folder.
int own_rename(const Own_Dir& d, std::string_view from, std::string_view to) {
    Split a = split_last(from), b = split_last(to);
    if (!plain(a.name) || !plain(b.name)) return EINVAL;
    Fd pa(beneath(d.fd, d.mount, a.dir, O_RDONLY | O_DIRECTORY));
    if (pa.fd < 0) return errno;
    Fd pb(beneath(d.fd, d.mount, b.dir, O_RDONLY | O_DIRECTORY));
    if (pb.fd < 0) return errno;
    if (renameat(pa.fd, a.name.c_str(), pb.fd, b.name.c_str()) == 0) return 0;
    return errno == EBUSY ? EXDEV : errno;
}

int own_list(const Own_Dir& d, std::string_view rel, std::vector<Own_Entry>* out) {
    int fd = beneath(d.fd, d.mount, rel, O_RDONLY | O_DIRECTORY);
    DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
    if (!dir) {
        // Saved before close, which may change errno.
        int err = errno;
        if (fd >= 0) close(fd);
        return err;
    }
    while (dirent* e = readdir(dir)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        struct stat st;
        // An entry that cannot be examined is still listed, with both flags false. A link is
        // neither a folder nor a regular file.
        bool known = fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
        out->push_back({e->d_name, known && S_ISDIR(st.st_mode), known && S_ISREG(st.st_mode)});
    }
    closedir(dir);
    return 0;
}

static uint64_t lower_hash(std::string_view lower) { return std::hash<std::string_view>{}(lower); }

void Keep_Names::add(std::string_view rel) {
    keys_.push_back({lower_hash(utf8_lower(rel)), rel});
    // A single name is already in order. From the second on, seal must run before has can search
    // by halves; until then has looks at each name in turn and gives the same answer.
    sealed_ = keys_.size() < 2;
}

void Keep_Names::seal() {
    std::sort(keys_.begin(), keys_.end(), [](const Key& a, const Key& b) { return a.hash < b.hash; });
    sealed_ = true;
}

bool Keep_Names::has(std::string_view lower_rel) const {
    uint64_t h = lower_hash(lower_rel);
    // Equal hashes do not prove equal names, so the lower-case names are compared too. lower_rel
    // must already be lower-case.
    auto same = [&](const Key& k) { return k.hash == h && utf8_lower(k.name) == lower_rel; };
    if (!sealed_) return std::any_of(keys_.begin(), keys_.end(), same);
    auto it = std::lower_bound(keys_.begin(), keys_.end(), h, [](const Key& k, uint64_t v) { return k.hash < v; });
    for (; it != keys_.end() && it->hash == h; ++it)
        if (same(*it)) return true;
    return false;
}

// Deletes the files below rel that `keep` does not name, ignoring case: with "A/x.txt" kept,
// "a/X.TXT" stays. Folders remain even when emptied. A link to a folder is not entered; the link
// itself is deleted unless kept. A folder that cannot be listed is left as it is.
void own_prune(const Own_Dir& d, std::string_view rel, const Keep_Names& keep) {
    std::vector<Own_Entry> entries;
    if (own_list(d, rel, &entries) != 0) return;
    for (const Own_Entry& e : entries) {
        std::string path = rel.empty() ? e.name : std::string(rel) + "/" + e.name;
        if (e.dir) {
            own_prune(d, path, keep);
            continue;
        }
        if (!keep.has(utf8_lower(path))) (void)own_unlink(d, path);
    }
}

namespace {

// The folder that holds path, as own_dir_at opens it, and the name in it.
int path_parent(std::string_view path, bool make, Own_Dir* dir, std::string* name) {
    // "/x" and "x" both split into an empty folder part, so the leading slash is looked up in p to
    // choose between "/" and ".".
    std::string p(path_clean(path));
    Split s = split_last(p);
    if (!plain(s.name)) return EINVAL;
    *name = std::move(s.name);
    // A name alone, or one in "/": that folder as it is.
    if (s.dir.empty()) return own_dir_open(p.starts_with('/') ? "/" : ".", false, dir);
    return own_dir_at(s.dir, make, dir);
}

}  // namespace

int own_path_make_dirs(std::string_view path) {
    Own_Dir d;
    return own_dir_at(path, true, &d);
}

// Returns the assignment for a child's environment. The text comes back even when the folder could
// not be made.
std::string own_tmpdir_env(std::string_view dir) {
    std::string tmp(pjoin({dir, "tmp"}));
    (void)own_path_make_dirs(tmp);
    return "TMPDIR=" + tmp;
}

void own_tmpdir_clean(std::string_view dir) {
    Own_Dir d;
    if (own_dir_at(dir, false, &d) == 0) own_remove_tree(d, "tmp");
}

int own_path_open(std::string_view path, int flags) {
    Own_Dir d;
    std::string name;
    if (int err = path_parent(path, false, &d, &name)) {
        errno = err;
        return -1;
    }
    return own_open(d, name, flags);
}

int own_path_open_write(std::string_view path, Own_Write how, unsigned mode, Own_Access access) {
    Own_Dir d;
    std::string name;
    // Unlike own_path_open, this makes the missing folders on the way.
    if (int err = path_parent(path, true, &d, &name)) {
        errno = err;
        return -1;
    }
    return own_open_write(d, name, how, mode, access);
}

FILE* own_path_fopen(std::string_view path) {
    int fd = own_path_open_write(path, Own_Write::Empty);
    FILE* f = fd < 0 ? nullptr : fdopen(fd, "w");
    // fdopen owns the descriptor once it succeeds, so it is closed here only on failure.
    if (!f && fd >= 0) close(fd);
    return f;
}

// The temporary file lies beside the target, so the rename in own_atomic_commit stays within one
// folder. Process id and counter keep names apart: process 4711 writing "a.txt" first uses
// "a.txt.tmp-4711-0". Success must be followed by own_atomic_commit or own_atomic_drop.
int own_atomic_open(Own_Atomic* f, std::string_view path, unsigned mode) {
    static std::atomic<uint64_t> serial{0};
    f->path = std::string(path);
    // The temporary name is file_write_atomic's, which Clear Cache knows.
    f->tmp = f->path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(serial.fetch_add(1));
    f->fd = own_path_open_write(f->tmp, Own_Write::New, mode, Own_Access::Read_Write);
    return f->fd < 0 ? errno : 0;
}

// The order matters: the data reaches the disk before the rename gives it the final name, so a
// crash does not leave that name with half a file. On an error the temporary file is deleted and
// the old file stays.
int own_atomic_commit(Own_Atomic* f, bool sync) {
    int err = sync && fsync(f->fd) != 0 ? errno : 0;
    if (close(f->fd) != 0 && !err) err = errno;
    f->fd = -1;
    if (!err) err = own_path_rename(f->tmp, f->path);
    if (err) (void)own_path_unlink(f->tmp);
    return err;
}

void own_atomic_drop(Own_Atomic* f) {
    if (f->fd < 0) return;
    close(f->fd);
    f->fd = -1;
    (void)own_path_unlink(f->tmp);
}

int own_path_write(std::string_view path, std::string_view data, Write_Way way, unsigned mode) {
    if (way == Write_Way::Atomic) {
        Own_Atomic f;
        if (int err = own_atomic_open(&f, path, mode)) return err;
        if (!file_write_all(f.fd, data)) {
            // A failed write may leave errno at 0, which would read as success; EIO stands in.
            int err = errno ? errno : EIO;
            own_atomic_drop(&f);
            return err;
        }
        return own_atomic_commit(&f, true);
    }
    int fd = own_path_open_write(path, Own_Write::Empty, mode);
    if (fd < 0) return errno;
    int err = file_write_all(fd, data) ? 0 : errno ? errno : EIO;
    if (close(fd) != 0 && !err) err = errno;
    return err;
}

int own_path_write_if_changed(std::string_view path, std::string_view data, Write_Way way, unsigned mode) {
    std::string old;
    // O_NONBLOCK keeps a pipe at this name from blocking the open. The sizes are compared first,
    // so a file of another length is rewritten without being read, as is one that cannot be
    // opened.
    int fd = own_path_open(path, O_RDONLY | O_NONBLOCK);
    struct stat st;
    bool same = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) == data.size();
    if (same) {
        old.resize(data.size());
        same = file_read_all(fd, old.data(), old.size()) && old == data;
    }
    if (fd >= 0) close(fd);
    return same ? 0 : own_path_write(path, data, way, mode);
}

int own_path_unlink(std::string_view path) {
    Own_Dir d;
    std::string name;
    int err = path_parent(path, false, &d, &name);
    if (err) return err == ENOENT ? 0 : err;
    return own_unlink(d, name);
}

// Removes an empty folder only. A missing one gives ENOENT, unlike own_path_unlink, which calls
// that success.
int own_path_rmdir(std::string_view path) {
    Own_Dir d;
    std::string name;
    if (int err = path_parent(path, false, &d, &name)) return err;
    if (unlinkat(d.fd, name.c_str(), AT_REMOVEDIR) == 0) return 0;
    return errno == EBUSY ? EXDEV : errno;
}

int own_path_chmod(std::string_view path, unsigned mode) {
    int fd = own_path_open(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return errno;
    // The mode is set through the descriptor, so it reaches the very file that passed the open's
    // checks.
    int err = fchmod(fd, mode) == 0 ? 0 : errno;
    close(fd);
    return err;
}

int own_path_rename(std::string_view from, std::string_view to) {
    Own_Dir a, b;
    std::string na, nb;
    if (int err = path_parent(from, false, &a, &na)) return err;
    if (int err = path_parent(to, true, &b, &nb)) return err;
    if (renameat(a.fd, na.c_str(), b.fd, nb.c_str()) == 0) return 0;
    return errno == EBUSY ? EXDEV : errno;
}

bool own_path_remove_tree(std::string_view path, int* err, std::string* mounted) {
    int ignored = 0;
    if (!err) err = &ignored;
    Own_Dir d;
    std::string name;
    if (int e = path_parent(path, false, &d, &name)) {
        *err = e;
        // Without its parent folder the tree is gone already, which is success, although *err then
        // holds ENOENT.
        return e == ENOENT;
    }
    std::string inside;
    bool ok = own_remove_tree(d, name, err, mounted ? &inside : nullptr);
    if (mounted && mounted->empty() && !inside.empty()) *mounted = std::string(pjoin({d.path, inside}));
    return ok;
}

// The errors that own_refusal_text explains with a sentence of its own; the two lists must stay in
// step.
bool own_refused(int err) {
    return err == ELOOP || err == EXDEV || err == ENOTEMPTY || err == ENOTDIR || err == EISDIR;
}

zo_i18n::Text own_refusal_text(std::string_view path, int err) {
    const char* p = temp_cstr(path);
    switch (err) {
    case ELOOP:
    case EXDEV:
        return zo_i18n::textf("Left %s alone: a link or a mounted folder is on the way to it, and the launcher writes "
                              "and deletes only in folders of its own. Remove the link or unmount the folder, and try "
                              "again.",
                              p);
    case ENOTEMPTY:
        return zo_i18n::textf("Left %s alone: it leads to a folder that this launcher did not make and that holds "
                              "other files. Put an empty folder there, or none, and try again.",
                              p);
    case ENOTDIR:
    case EISDIR:
        return zo_i18n::textf("Left %s alone: something of another kind has its name (a file where the launcher needs "
                              "a folder, or a folder where it puts a file). Move it away, and try again.",
                              p);
    default: return zo_i18n::textf("Cannot write %s: %s", p, zo_i18n::errno_reason(err));
    }
}

void own_refusal_log(Task& t, std::string_view path, int err) { log_text(t, own_refusal_text(path, err)); }

}  // namespace launcher
