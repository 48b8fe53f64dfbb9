#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/mem.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static void set_err(std::string* err, std::string_view what, std::string_view path) {
    if (!err) return;
    *err = std::string(what);
    *err += " ";
    *err += path;
    *err += ": ";
    *err += strerror(errno);
}

bool file_read(std::string_view path, std::string* out, std::string* err) {
    std::string p(path);
    int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) { set_err(err, "cannot open", path); return false; }
    out->clear();
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        out->reserve(size_t(st.st_size));
        huge_pages(out->data(), out->capacity());
    }
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            set_err(err, "cannot read", path);
            close(fd);
            return false;
        }
        if (n == 0) break;
        out->append(buf, size_t(n));
    }
    close(fd);
    return true;
}

bool file_write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(size_t(n));
    }
    return true;
}

bool file_write(std::string_view path, std::string_view data, std::string* err, unsigned mode) {
    std::string p(path);
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) { set_err(err, "cannot create", path); return false; }
    bool ok = file_write_all(fd, data);
    if (!ok) set_err(err, "cannot write", path);
    if (close(fd) != 0 && ok) { set_err(err, "cannot write", path); ok = false; }
    return ok;
}

bool file_write_atomic(std::string_view path, std::string_view data, std::string* err, unsigned mode) {
    std::string p(path);
    std::string tmp = p + ".tmp";
    unlink(tmp.c_str());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) { set_err(err, "cannot create", tmp); return false; }
    bool ok = file_write_all(fd, data) && fsync(fd) == 0;
    if (!ok) set_err(err, "cannot write", tmp);
    if (close(fd) != 0 && ok) { set_err(err, "cannot write", tmp); ok = false; }
    if (ok && rename(tmp.c_str(), p.c_str()) != 0) { set_err(err, "cannot rename", tmp); ok = false; }
    if (!ok) unlink(tmp.c_str());
    return ok;
}

// True when the file at path is a regular file holding exactly data.
static bool file_holds(const std::string& path, std::string_view data) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    bool same = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) == data.size();
    char buf[65536];
    size_t at = 0;
    while (same && at < data.size()) {
        ssize_t n = read(fd, buf, std::min(sizeof buf, data.size() - at));
        if (n < 0 && errno == EINTR) continue;
        same = n > 0 && memcmp(buf, data.data() + at, size_t(n)) == 0;
        at += n > 0 ? size_t(n) : 0;
    }
    close(fd);
    return same;
}

bool file_write_if_changed(std::string_view path, std::string_view data, Write_Way way, std::string* err, unsigned mode,
                           bool* changed) {
    if (changed) *changed = false;
    if (file_holds(std::string(path), data)) return true;
    bool ok = way == Write_Way::Atomic ? file_write_atomic(path, data, err, mode) : file_write(path, data, err, mode);
    if (changed) *changed = ok;
    return ok;
}
