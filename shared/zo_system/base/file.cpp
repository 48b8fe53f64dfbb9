#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/mem.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Closes fd and keeps the errno of the failure that came before.
static void close_keep_errno(int fd) {
    int code = errno;
    close(fd);
    errno = code;
}

// A refusal of the file itself: errno says which.
static bool refuse(int code) {
    errno = code;
    return false;
}

int file_open_read(std::string_view path, struct stat* out) {
    int fd = open(std::string(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    int code;
    if (fstat(fd, &st) != 0) {
        code = errno;
    } else if (!S_ISREG(st.st_mode)) {
        code = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    } else {
        int flags = fcntl(fd, F_GETFL);
        if (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) {
            if (out) *out = st;
            return fd;
        }
        code = errno;
    }
    close(fd);
    errno = code;
    return -1;
}

bool file_read_at_most(std::string_view path, std::string* out, size_t max_bytes) {
    std::string p(path);
    // Looked at first, so that no device is even opened; then again on the
    // opened descriptor, for what was put there meanwhile.
    struct stat st;
    if (stat(p.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return refuse(EINVAL);
    int fd = file_open_read(p, &st);
    if (fd < 0 && (errno == EISDIR || errno == EINVAL)) return refuse(EINVAL);
    // ENOTDIR: a file where a folder of the path should be, so nothing is there.
    if (fd < 0) return refuse(errno == ENOTDIR ? ENOENT : errno);
    out->clear();
    if (uint64_t(st.st_size) > max_bytes) {
        close(fd);
        return refuse(EFBIG);
    }
    if (st.st_size > 0) {
        out->reserve(size_t(st.st_size));
        huge_pages(out->data(), out->capacity());
    }
    char buf[65536];
    for (;;) {
        // One byte more than the bound may hold: a file that grew past it
        // since the look is refused too.
        size_t room = max_bytes - std::min(max_bytes, out->size());
        ssize_t n = read(fd, buf, std::min(sizeof buf, room == SIZE_MAX ? room : room + 1));
        if (n < 0) {
            if (errno == EINTR) continue;
            close_keep_errno(fd);
            return false;
        }
        if (n == 0) break;
        out->append(buf, size_t(n));
        if (out->size() > max_bytes) {
            close(fd);
            out->clear();
            return refuse(EFBIG);
        }
    }
    close(fd);
    return true;
}

bool file_read(std::string_view path, std::string* out) { return file_read_at_most(path, out, SIZE_MAX); }

bool file_write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;  // a write that takes nothing and says no more
        if (n <= 0) return false;
        data.remove_prefix(size_t(n));
    }
    return true;
}

bool file_read_all(int fd, void* buf, size_t n) {
    char* p = static_cast<char*>(buf);
    while (n > 0) {
        ssize_t r = read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

bool file_pread_all(int fd, void* buf, size_t n, int64_t offset) {
    char* p = static_cast<char*>(buf);
    while (n > 0) {
        ssize_t r = pread(fd, p, n, off_t(offset));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
        offset += r;
    }
    return true;
}

// Opens path to write from its start as a regular file of its own: a link,
// a pipe, a device, a socket or a file with other names standing there is
// unlinked and a new file made in its place, so that nothing is ever
// written through it (nor waited on). A folder there fails (EISDIR). -1,
// errno set, on failure.
static int open_own_file(const char* p, unsigned mode) {
    // The base library, below the launcher's folder module: by path, for what a caller names.
    for (int attempt = 0; attempt < 3; attempt++) {
        struct stat st;
        if (lstat(p, &st) == 0) {
            if (S_ISDIR(st.st_mode)) {
                errno = EISDIR;
                return -1;
            }
            if ((!S_ISREG(st.st_mode) || st.st_nlink > 1) && unlink(p) != 0 && errno != ENOENT) return -1;
        }
        int fd = open(p, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
        if (fd < 0) {
            // Something was put there since it was looked at: again.
            if (errno == ELOOP || errno == ENXIO) continue;
            return -1;
        }
        int fl;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && ftruncate(fd, 0) == 0 &&
            (fl = fcntl(fd, F_GETFL)) >= 0 && fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == 0)
            return fd;
        close(fd);
    }
    errno = EEXIST;
    return -1;
}

bool file_write(std::string_view path, std::string_view data, unsigned mode) {
    std::string p(path);
    int fd = open_own_file(p.c_str(), mode);
    if (fd < 0) return false;
    if (!file_write_all(fd, data)) {
        close_keep_errno(fd);
        return false;
    }
    return close(fd) == 0;
}

// The temporary files of file_write_atomic are named after the file, then
// ".tmp-", the writer's process id, "-" and a number unique in the process,
// so that two writers of one path never share one. Each writer holds an
// advisory lock on its file from before it writes a byte until the rename:
// a file of that name that nobody holds is what a killed writer left.
static bool is_atomic_temp(std::string_view entry, std::string_view base) {
    if (!entry.starts_with(base) || !entry.substr(base.size()).starts_with(".tmp-")) return false;
    std::string_view rest = entry.substr(base.size() + 5);
    size_t dash = rest.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size()) return false;
    for (size_t i = 0; i < rest.size(); i++)
        if (i != dash && (rest[i] < '0' || rest[i] > '9')) return false;
    return true;
}

// Removes what killed writers of the file `base` in the folder left: their
// temporary files that no writer holds (and the fixed "<name>.tmp" of
// earlier versions, which the next write always removed).
static void remove_dead_temps(const std::string& dir, std::string_view base) {
    // The base library's own temporary files, beside the path its caller named.
    int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return;
    unlinkat(dir_fd, (std::string(base) + ".tmp").c_str(), 0);
    DIR* d = fdopendir(dir_fd);
    if (!d) {
        close(dir_fd);
        return;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(d))
        if (is_atomic_temp(e->d_name, base)) names.emplace_back(e->d_name);
    for (const std::string& n : names) {
        int fd = openat(dir_fd, n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0)
            unlinkat(dir_fd, n.c_str(), 0);
        close(fd);
    }
    closedir(d);
}

bool atomic_open(Atomic_File* f, std::string_view path, unsigned mode) {
    static std::atomic<uint64_t> serial{0};
    f->path = std::string(path);
    const std::string& p = f->path;
    size_t slash = p.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
    std::string_view base = slash == std::string::npos ? std::string_view(p) : std::string_view(p).substr(slash + 1);
    remove_dead_temps(dir, base);
    // The file is written through fd and closed before the rename, as any
    // writer would; the lock is held on a second descriptor of it until
    // the rename is done.
    int fd = -1, lock_fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
        f->tmp = p + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(serial.fetch_add(1));
        // The base library: by path, beside the file its caller named.
        fd = open(f->tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            break;
        }
        // Locked before anything is written. Another writer's clean-up may
        // have taken the file in the moment before: then it is gone, and
        // this writer starts again with the next name.
        lock_fd = open(f->tmp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        struct stat mine, locked, named;
        if (lock_fd < 0 || flock(lock_fd, LOCK_EX) != 0 || fstat(fd, &mine) != 0 || fstat(lock_fd, &locked) != 0 ||
            stat(f->tmp.c_str(), &named) != 0 || mine.st_ino != locked.st_ino || mine.st_dev != locked.st_dev ||
            mine.st_ino != named.st_ino || mine.st_dev != named.st_dev) {
            if (lock_fd >= 0) close_keep_errno(lock_fd);
            close_keep_errno(fd);
            fd = lock_fd = -1;
        }
    }
    if (fd < 0) return false;
    f->fd = fd;
    f->lock_fd = lock_fd;
    return true;
}

bool atomic_commit(Atomic_File* f, bool sync) {
    bool ok = !sync || fsync(f->fd) == 0;
    if (ok) ok = close(f->fd) == 0;
    else close_keep_errno(f->fd);
    f->fd = -1;
    // The base library: the caller named the path (the launcher's own folders use own_atomic_commit).
    if (ok) ok = rename(f->tmp.c_str(), f->path.c_str()) == 0;
    int code = errno;
    if (!ok) unlink(f->tmp.c_str());
    close(f->lock_fd);
    f->lock_fd = -1;
    errno = code;
    return ok;
}

void atomic_drop(Atomic_File* f) {
    int code = errno;
    if (f->fd >= 0) close(f->fd);
    if (f->lock_fd >= 0) {
        unlink(f->tmp.c_str());
        close(f->lock_fd);
    }
    f->fd = f->lock_fd = -1;
    errno = code;
}

// file_write_atomic's way; with exact, the mode is set on the new file
// itself (past the umask) before the rename, so nobody sees it otherwise.
static bool write_atomic(std::string_view path, std::string_view data, unsigned mode, bool exact) {
    Atomic_File f;
    if (!atomic_open(&f, path, mode)) return false;
    if (!file_write_all(f.fd, data) || (exact && fchmod(f.fd, mode) != 0)) {
        atomic_drop(&f);
        return false;
    }
    return atomic_commit(&f, true);
}

bool file_write_atomic(std::string_view path, std::string_view data, unsigned mode) {
    return write_atomic(path, data, mode, false);
}

std::string file_link_target(std::string_view path) {
    std::string p(path);
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    char* real = realpath(p.c_str(), nullptr);
    if (!real) return p;
    std::string target(real);
    free(real);
    return stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? target : p;
}

// True when what fd reads from its start, st being its stat, is exactly data.
static bool fd_holds(int fd, const struct stat& st, std::string_view data) {
    bool same = uint64_t(st.st_size) == data.size();
    char buf[65536];
    size_t at = 0;
    while (same && at < data.size()) {
        ssize_t n = read(fd, buf, std::min(sizeof buf, data.size() - at));
        if (n < 0 && errno == EINTR) continue;
        same = n > 0 && memcmp(buf, data.data() + at, size_t(n)) == 0;
        at += n > 0 ? size_t(n) : 0;
    }
    return same;
}

// True when the file at path is a regular file holding exactly data.
static bool file_holds(const std::string& path, std::string_view data) {
    struct stat st;
    int fd = file_open_read(path, &st);
    if (fd < 0) return false;
    bool same = fd_holds(fd, st, data);
    close(fd);
    return same;
}

bool file_write_if_changed(std::string_view path, std::string_view data, Write_Way way, unsigned mode, bool* changed) {
    if (changed) *changed = false;
    if (file_holds(std::string(path), data)) return true;
    bool ok = way == Write_Way::Atomic ? file_write_atomic(path, data, mode) : file_write(path, data, mode);
    if (changed) *changed = ok;
    return ok;
}

// True when path itself (not what a link there names) is a regular file
// with one name, exactly `mode` and exactly data. Only a regular file is
// opened, so no device or FIFO is; one put there meanwhile is judged on
// the opened descriptor.
static bool file_is_exactly(const std::string& path, std::string_view data, unsigned mode) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool same = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && (st.st_mode & 07777) == mode &&
                fd_holds(fd, st, data);
    close(fd);
    return same;
}

bool file_write_nofollow(std::string_view path, std::string_view data, unsigned mode, bool* changed) {
    if (changed) *changed = false;
    mode &= 07777;
    std::string p(path);
    if (file_is_exactly(p, data, mode)) return true;
    if (!write_atomic(p, data, mode, true)) return false;
    if (changed) *changed = true;
    return true;
}
