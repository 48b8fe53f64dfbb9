#include "launcher/build/apk_zip.h"

#include "shared/zo_system/base/le.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace launcher {

namespace {

constexpr uint64_t ZIP_MAX = 0xFFFFFFFFull;  // sizes and offsets are 32-bit
constexpr size_t ENTRIES_MAX = 65535;        // counts are 16-bit
constexpr size_t PIECE = size_t(1) << 20;    // a file's data is read in pieces of this

zo_i18n::Text cannot_read(const std::string& path) { return zo_i18n::textf("cannot read %s", path.c_str()); }

// Padding that puts data starting at `at` on a multiple of align.
uint64_t pad_for(uint64_t at, int64_t align) {
    uint64_t a = align < 1 ? 1 : uint64_t(align);
    return (a - at % a) % a;
}

// An open regular file, closed when it goes.
struct Fd {
    int fd = -1;
    explicit Fd(const std::string& path) : fd(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

// The size of a regular file that can be opened for reading, or -1.
int64_t regular_size(const std::string& path) {
    Fd f(path);
    struct stat st;
    if (f.fd < 0 || fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return int64_t(st.st_size);
}

// Reads up to n bytes, going on after short reads; the count, or -1.
ssize_t read_full(int fd, char* p, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, p + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        got += size_t(r);
    }
    return ssize_t(got);
}

// The data of a file entry, read once: each piece goes through put as its
// CRC-32 is taken. The file must hold exactly `size` bytes, as the plan
// measured: one that grows or shrinks meanwhile fails the archive.
bool stream_file(Apk_Entry& e, uint64_t size, char* buf, const Zip_Put& put, zo_i18n::Text* why) {
    Fd f(e.path);
    if (f.fd < 0) {
        *why = cannot_read(e.path);
        return false;
    }
    posix_fadvise(f.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    auto changed = [&] {
        *why = zo_i18n::textf("%s changed while the archive was written", e.path.c_str());
        return false;
    };
    uLong crc = crc32_z(0, nullptr, 0);
    for (uint64_t left = size; left > 0;) {
        size_t want = size_t(std::min<uint64_t>(left, PIECE));
        ssize_t n = read_full(f.fd, buf, want);
        if (n < 0) {
            *why = cannot_read(e.path);
            return false;
        }
        if (size_t(n) != want) return changed();
        crc = crc32_z(crc, reinterpret_cast<const Bytef*>(buf), want);
        if (!put(std::string_view(buf, want))) return false;
        left -= want;
    }
    if (read_full(f.fd, buf, 1) != 0) return changed();
    e.crc = uint32_t(crc);
    return true;
}

}  // namespace

void apk_add_dir(std::vector<Apk_Entry>& entries, std::string_view dir, std::string_view prefix) {
    std::string d(dir);
    DIR* h = opendir(d.c_str());
    if (!h) return;
    while (dirent* e = readdir(h)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        std::string path = d + "/" + std::string(n);
        std::string name = prefix.empty() ? std::string(n) : std::string(prefix) + "/" + std::string(n);
        bool folder = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
            // Links are not followed into folders, so a link loop cannot
            // walk for ever; a link to a file is read like the file.
            struct stat st;
            folder = lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (folder) {
            apk_add_dir(entries, path, name);
            continue;
        }
        if (regular_size(path) < 0) continue;
        Apk_Entry a;
        a.name = std::move(name);
        a.path = std::move(path);
        a.align = 4;
        entries.push_back(std::move(a));
    }
    closedir(h);
}

Zip_Plan zip_plan(std::span<const Apk_Entry> entries) {
    Zip_Plan z;
    if (entries.size() > ENTRIES_MAX) {
        z.why = zo_i18n::plain_text("it would hold more than 65,535 files");
        return z;
    }
    z.sizes.reserve(entries.size());
    uint64_t at = 0, cd = 0;
    for (const Apk_Entry& e : entries) {
        if (e.name.size() > 0xFFFF) {
            z.why = zo_i18n::textf("the name of %s... is longer than 65,535 bytes", e.name.substr(0, 64).c_str());
            return z;
        }
        uint64_t p = pad_for(at + 36 + e.name.size(), e.align);
        if (6 + p > 0xFFFF) {
            z.why = zo_i18n::textf("the alignment of %s is too large", e.name.c_str());
            return z;
        }
        uint64_t size = e.data.size();
        if (!e.path.empty()) {
            int64_t s = regular_size(e.path);
            if (s < 0) {
                z.why = cannot_read(e.path);
                return z;
            }
            size = uint64_t(s);
        }
        z.sizes.push_back(size);
        at += 36 + e.name.size() + p + size;
        cd += 46 + e.name.size();
        if (at > ZIP_MAX) break;
    }
    if (at + cd + 22 > ZIP_MAX) {
        z.why = zo_i18n::plain_text("it would reach 4 GiB");
        return z;
    }
    z.cd_offset = int64_t(at);
    z.size = int64_t(at + cd + 22);
    z.ok = true;
    return z;
}

bool zip_stream(std::span<Apk_Entry> entries, const Zip_Plan& plan, const Zip_Put& put, const Zip_Patch& patch,
                zo_i18n::Text* why) {
    *why = {};
    if (!plan.ok || plan.sizes.size() != entries.size()) {
        *why = plan.ok ? zo_i18n::plain_text("the plan is not of these entries") : plan.why;
        return false;
    }
    std::unique_ptr<char[]> buf;
    uint64_t at = 0;
    std::string h;
    for (size_t i = 0; i < entries.size(); i++) {
        Apk_Entry& e = entries[i];
        uint64_t size = plan.sizes[i];
        bool from_file = !e.path.empty();
        // A file's CRC-32 is known only after its data: the header goes out
        // with 0 there and is mended then.
        e.crc = from_file ? 0 : uint32_t(crc32_z(0, reinterpret_cast<const Bytef*>(e.data.data()), e.data.size()));
        e.offset = int64_t(at);
        uint64_t p = pad_for(at + 36 + e.name.size(), e.align);
        h.clear();
        le_append(h, 0x04034B50, 4);
        le_append(h, 10, 2);      // version needed
        le_append(h, 0, 2);       // flags
        le_append(h, 0, 2);       // stored
        le_append(h, 0, 2);       // time
        le_append(h, 0x0021, 2);  // date: 1 January 1980
        le_append(h, e.crc, 4);
        le_append(h, uint32_t(size), 4);
        le_append(h, uint32_t(size), 4);
        le_append(h, uint16_t(e.name.size()), 2);
        le_append(h, uint16_t(6 + p), 2);
        h += e.name;
        le_append(h, 0xD935, 2);  // the alignment field, present even without padding
        le_append(h, uint16_t(2 + p), 2);
        le_append(h, uint16_t(e.align), 2);
        h.append(p, '\0');
        if (!put(h)) return false;
        if (from_file) {
            if (!buf) buf.reset(new char[PIECE]);
            if (!stream_file(e, size, buf.get(), put, why)) return false;
            if (e.crc != 0 && !patch(e.offset + 14, e.crc)) return false;
        } else if (!e.data.empty() && !put(e.data)) {
            return false;
        }
        at += h.size() + size;
    }

    std::string cd;
    for (size_t i = 0; i < entries.size(); i++) {
        const Apk_Entry& e = entries[i];
        le_append(cd, 0x02014B50, 4);
        le_append(cd, 20, 2);  // made by
        le_append(cd, 10, 2);  // needed
        le_append(cd, 0, 2);
        le_append(cd, 0, 2);
        le_append(cd, 0, 2);
        le_append(cd, 0x0021, 2);
        le_append(cd, e.crc, 4);
        le_append(cd, uint32_t(plan.sizes[i]), 4);
        le_append(cd, uint32_t(plan.sizes[i]), 4);
        le_append(cd, uint16_t(e.name.size()), 2);
        le_append(cd, 0, 2);  // no extra field here
        le_append(cd, 0, 2);  // no comment
        le_append(cd, 0, 2);  // disk
        le_append(cd, 0, 2);  // internal attributes
        le_append(cd, 0, 4);  // external attributes
        le_append(cd, uint32_t(e.offset), 4);
        cd += e.name;
    }
    if (!cd.empty() && !put(cd)) return false;

    std::string end;
    le_append(end, 0x06054B50, 4);
    le_append(end, 0, 2);
    le_append(end, 0, 2);
    le_append(end, uint16_t(entries.size()), 2);
    le_append(end, uint16_t(entries.size()), 2);
    le_append(end, uint32_t(cd.size()), 4);
    le_append(end, uint32_t(at), 4);
    le_append(end, 0, 2);
    return put(end);
}

Zip_Stored zip_stored(std::span<Apk_Entry> entries) {
    Zip_Stored z;
    Zip_Plan plan = zip_plan(entries);
    if (!plan.ok) {
        z.why = plan.why;
        return z;
    }
    z.bytes.reserve(size_t(plan.size));
    auto put = [&](std::string_view s) {
        z.bytes += s;
        return true;
    };
    auto patch = [&](int64_t at, uint32_t crc) {
        le_store(&z.bytes[size_t(at)], crc, 4);
        return true;
    };
    if (!zip_stream(entries, plan, put, patch, &z.why)) {
        z.bytes.clear();
        return z;
    }
    z.cd_offset = plan.cd_offset;
    z.ok = true;
    return z;
}

}  // namespace launcher
