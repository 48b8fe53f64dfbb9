// Index of this file:
// [SECTION] Messages and positioned reads
// [SECTION] Central directory
// [SECTION] Extraction
// [SECTION] Checked writes, file CRC-32, progress
// [SECTION] Safe entry paths
#include "launcher/mods/zip.h"
#include "launcher/rar5/rar5.h"

#include "launcher/core/host/host.h"
#include "launcher/core/own_dir.h"
#include "launcher/core/paths.h"
#include "launcher/core/task.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/le.h"
#include "shared/zo_system/base/temp.h"
#include "shared/zo_system/base/text.h"
#include "shared/zo_i18n/i18n.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace launcher {

// 256 KiB: reads, copies, checksums and inflate's output. A piece stays in
// the CPU's cache from its read through its checksum to its write, and a
// worker's first touch of its buffers stays cheap; bigger pieces were
// slower and held megabytes per worker.
static constexpr size_t PIECE = 0x40000;
static constexpr int64_t DEFLATE_MAX = 0x40000000;    // 1 GiB, either size of a deflated entry
static constexpr int64_t DIRECTORY_MAX = 0x10000000;  // 256 MiB of central directory
static constexpr int64_t TAIL_MAX = 65535 + 22 + 20;  // comment, end record, ZIP64 locator

// Reasons without values, each one key of the catalogs.
static constexpr const char* MSG_DAMAGED_START = "the ZIP is damaged where this file starts -- download it again";
static constexpr const char* MSG_BAD_DATA = "it cannot be decompressed: the ZIP is damaged -- download it again";
static constexpr const char* MSG_BAD_CRC =
    "its contents do not match the ZIP's checksum: the ZIP is damaged -- download it again";
static constexpr const char* MSG_CANCELLED = "cancelled";

//-----------------------------------------------------------------------------
// [SECTION] Messages and positioned reads
//-----------------------------------------------------------------------------

// A reason into *err (when given), kept as its format and arguments so
// that it is shown in the user's language.
static void zip_fail(zo_i18n::Text* err, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
static void zip_fail(zo_i18n::Text* err, const char* fmt, ...) {
    if (!err) return;
    va_list ap;
    va_start(ap, fmt);
    *err = zo_i18n::vtextf(fmt, ap);
    va_end(ap);
}

// A reason without values.
static void zip_fail_plain(zo_i18n::Text* err, const char* why) {
    if (err) *err = zo_i18n::plain_text(why);
}

// Sleeps the whole time even when a signal interrupts the sleep.
static void sleep_ms(int64_t ms) {
    timespec t{time_t(ms / 1000), long((ms % 1000) * 1000000)};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {}
}

bool read_full_at(int fd, std::span<uint8_t> buf, int64_t offset, zo_i18n::Text* err) {
    if (buf.empty()) return true;
    int64_t need = int64_t(buf.size());
    if (offset < 0 || need > INT64_MAX - offset) {
        zip_fail(err, "the ZIP cannot be read at byte %lld (%s): is the disk or drive it is on still there?",
                 (long long)offset, zo_i18n::errno_reason(EINVAL));
        return false;
    }
    int64_t got = 0;
    int retries = 0;
    while (got < need) {
        ssize_t r = pread(fd, buf.data() + got, size_t(need - got), offset + got);
        if (r > 0) {
            got += r;
            retries = 0;
            continue;
        }
        if (r == 0) {
            zip_fail(err, "the ZIP ends early (at %lld of the %lld bytes needed): it is not whole -- download it again",
                     (long long)(offset + got), (long long)(offset + need));
            return false;
        }
        if (errno == EINTR) continue;
        int code = errno;
        if (retries == 5) {
            zip_fail(err, "the ZIP cannot be read at byte %lld (%s): is the disk or drive it is on still there?",
                     (long long)(offset + got), zo_i18n::errno_reason(code));
            return false;
        }
        retries++;
        sleep_ms(200 * retries);
    }
    return true;
}

// A 64-bit value from the archive as a signed size; -1 when it does not fit.
static int64_t signed_size(uint64_t v) { return v > uint64_t(INT64_MAX) ? -1 : int64_t(v); }

//-----------------------------------------------------------------------------
// [SECTION] Central directory
//-----------------------------------------------------------------------------

// The end record to use: scanning back from the end, the first one whose
// comment runs exactly to the end of the file, so that a comment holding the
// signature bytes cannot pose as the record; else the one nearest the end.
static int64_t find_end_record(std::span<const uint8_t> tail) {
    int64_t nearest = -1;
    for (int64_t p = int64_t(tail.size()) - 22; p >= 0; p--) {
        if (le32(tail, size_t(p)) != 0x06054b50) continue;
        if (nearest < 0) nearest = p;
        if (p + 22 + le16(tail, size_t(p) + 20) == int64_t(tail.size())) return p;
    }
    return nearest;
}

Zip_List zip_entries(int fd) {
    Zip_List out;
    struct stat st;
    if (fstat(fd, &st) != 0) return out;
    int64_t size = st.st_size;
    if (size < 22) return out;

    int64_t tail_len = std::min(size, TAIL_MAX);
    std::vector<uint8_t> tail(static_cast<size_t>(tail_len));
    if (!read_full_at(fd, tail, size - tail_len, nullptr)) return out;
    int64_t p = find_end_record(tail);
    if (p < 0) return out;

    uint64_t count = le16(tail, size_t(p) + 10);
    uint64_t dir_size = le32(tail, size_t(p) + 12);
    uint64_t dir_offset = le32(tail, size_t(p) + 16);
    if (p >= 20 && (count == 0xFFFF || dir_size == 0xFFFFFFFF || dir_offset == 0xFFFFFFFF) &&
        le32(tail, size_t(p) - 20) == 0x07064b50) {
        uint64_t z64 = le64(tail, size_t(p) - 20 + 8);
        uint8_t rec[56];
        if (z64 > uint64_t(size) || !read_full_at(fd, rec, int64_t(z64), nullptr)) return out;
        if (le32(rec, 0) != 0x06064b50) return out;
        count = le64(rec, 32);
        dir_size = le64(rec, 40);
        dir_offset = le64(rec, 48);
    }
    // Refused when too big to hold or when it would end past the file.
    if (dir_size > uint64_t(DIRECTORY_MAX)) return out;
    if (dir_offset > uint64_t(size) || dir_size > uint64_t(size) - dir_offset) return out;
    std::vector<uint8_t> dir(static_cast<size_t>(dir_size));
    if (!read_full_at(fd, dir, int64_t(dir_offset), nullptr)) return out;
    std::span<const uint8_t> d = dir;

    // Each header takes at least 46 bytes, which bounds the count worth
    // making room for whatever the record claims.
    out.entries.reserve(size_t(std::min<uint64_t>(count, dir_size / 46)));
    size_t pos = 0;
    for (uint64_t k = 0; k < count; k++) {
        if (dir_size - pos < 46 || le32(d, pos) != 0x02014b50) return out;
        size_t name_len = le16(d, pos + 28), extra_len = le16(d, pos + 30), comment_len = le16(d, pos + 32);
        if (dir_size - pos - 46 < name_len + extra_len + comment_len) return out;
        Zip_Entry e;
        e.encrypted = (le16(d, pos + 8) & 1) != 0;
        e.method = le16(d, pos + 10);
        e.crc = le32(d, pos + 16);
        uint64_t compressed = le32(d, pos + 20);
        uint64_t uncompressed = le32(d, pos + 24);
        uint64_t offset = le32(d, pos + 42);
        char* name = static_cast<char*>(arena_alloc(out.names, name_len + 1, 1));
        std::replace_copy(d.begin() + ptrdiff_t(pos + 46), d.begin() + ptrdiff_t(pos + 46 + name_len), name,
                          uint8_t('\\'), uint8_t('/'));
        e.name = {name, name_len};

        size_t x = pos + 46 + name_len, x_end = x + extra_len;
        while (x_end - x >= 4) {
            uint16_t id = le16(d, x);
            size_t data_len = le16(d, x + 2);
            size_t data = x + 4;
            size_t data_end = std::min(data + data_len, x_end);
            if (id == 1) {
                size_t v = data;
                for (uint64_t* field : {&uncompressed, &compressed, &offset}) {
                    if (*field != 0xFFFFFFFF) continue;
                    if (data_end - v < 8) break;
                    *field = le64(d, v);
                    v += 8;
                }
            }
            x = data + data_len;
            if (x > x_end) break;
        }
        e.compressed = signed_size(compressed);
        e.uncompressed = signed_size(uncompressed);
        e.local_offset = signed_size(offset);
        out.entries.push_back(std::move(e));
        pos += 46 + name_len + extra_len + comment_len;
    }
    out.ok = true;
    return out;
}

bool zip_apart(std::span<const Zip_Entry> entries, zo_i18n::Text* err) {
    struct Span {
        int64_t start, end;
        const Zip_Entry* e;
    };
    std::vector<Span> spans;
    spans.reserve(entries.size());
    for (const Zip_Entry& e : entries) {
        // Sizes that do not fit are refused when the entry is unpacked.
        if (e.local_offset < 0 || e.compressed < 0) continue;
        int64_t len = e.compressed + 30 + int64_t(e.name.size());
        int64_t end = e.local_offset > INT64_MAX - len ? INT64_MAX : e.local_offset + len;
        spans.push_back({e.local_offset, end, &e});
    }
    // Stable: of entries that start together, the pair named is the first listed.
    std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    for (size_t i = 1; i < spans.size(); i++) {
        if (spans[i].start >= spans[i - 1].end) continue;
        zip_fail(err,
                 "its entries %s and %s overlap inside the ZIP, which no ZIP tool makes: it is damaged or made "
                 "to fill the disk -- download it again",
                 std::string(spans[i - 1].e->name).c_str(), std::string(spans[i].e->name).c_str());
        return false;
    }
    return true;
}

//-----------------------------------------------------------------------------
// [SECTION] Extraction
//-----------------------------------------------------------------------------

// Buffers and the inflate state live as long as the thread, so that a job
// of thousands of entries does not allocate per entry.
struct Zip_Buffers {
    std::vector<uint8_t> in, out;
    z_stream z{};
    bool z_ready = false;
    ~Zip_Buffers() {
        if (z_ready) inflateEnd(&z);
    }
};
static thread_local Zip_Buffers zip_buffers;

// The thread's buffer v with room for pieces of up to `want` bytes: grown
// only as far as the largest piece the thread has met, at most PIECE, so
// that a job of many small files touches little memory. Its size is the
// piece to read.
static std::span<uint8_t> piece_room(std::vector<uint8_t>& v, int64_t want) {
    size_t n = size_t(std::clamp<int64_t>(want, 4096, int64_t(PIECE)));
    if (v.size() < n) v.resize(n);
    return v;
}

static std::string parent_dir(std::string_view path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

// An open ".part" file on its way to becoming dest.
struct Part_File {
    std::string dest, part;
    int fd = -1;
};

// Makes dest's folder and creates dest + ".part" (0666 less the umask).
static bool part_open(Part_File& f, std::string_view dest, zo_i18n::Text* err) {
    f.dest = std::string(dest);
    f.part = f.dest + ".part";
    std::string dir = parent_dir(dest);
    if (own_path_make_dirs(dir) != 0) {
        zip_fail(err, "cannot make the folder %s", dir.c_str());
        return false;
    }
    f.fd = own_path_open_write(f.part, Own_Write::Empty);
    if (f.fd < 0) {
        zip_fail(err, "cannot write %s (%s)", f.part.c_str(), zo_i18n::errno_reason(errno));
        return false;
    }
    return true;
}

static bool part_write(Part_File& f, const uint8_t* p, size_t n, zo_i18n::Text* err) {
    if (file_write_all(f.fd, {reinterpret_cast<const char*>(p), n})) return true;
    zip_fail(err, "cannot write %s (%s): is the disk full?", f.part.c_str(),
             zo_i18n::errno_reason(errno ? errno : ENOSPC));
    return false;
}

// Closes and deletes the ".part" file; the message already stands.
static bool part_abandon(Part_File& f) {
    if (f.fd >= 0) close(f.fd);
    f.fd = -1;
    (void)own_path_unlink(f.part);
    return false;
}

// Closes the ".part" file and renames it over dest. The rename alone
// replaces an older file, so there is never a moment without either.
static bool part_finish(Part_File& f, zo_i18n::Text* err) {
    int rc = close(f.fd);
    f.fd = -1;
    if (rc != 0) {
        zip_fail(err, "cannot write %s (%s): is the disk full?", f.part.c_str(), zo_i18n::errno_reason(errno));
        return part_abandon(f);
    }
    if (int e = own_path_rename(f.part, f.dest)) {
        zip_fail(err, "cannot rename %s (%s)", f.part.c_str(), zo_i18n::errno_reason(e));
        return part_abandon(f);
    }
    return true;
}

// Copies n bytes of the archive from offset `from` to the end of the
// ".part" file by the kernel. False with *refused when the kernel will not
// copy between these two files (another file system, an old kernel):
// nothing was copied then, and the caller writes the bytes itself.
static bool part_copy(Part_File& f, int fd, int64_t from, size_t n, bool* refused, zo_i18n::Text* err) {
    int64_t in = from;
    size_t left = n;
    while (left > 0) {
        int64_t k = host_copy_range(fd, &in, f.fd, left);
        if (k < 0 && errno == EINTR) continue;
        if (k < 0 && left == n &&
            (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF)) {
            *refused = true;
            return false;
        }
        if (k < 0) {
            zip_fail(err, "cannot write %s (%s): is the disk full?", f.part.c_str(), zo_i18n::errno_reason(errno));
            return false;
        }
        if (k == 0) {
            zip_fail(err, "the ZIP ends early (at %lld of the %lld bytes needed): it is not whole -- download it again",
                     (long long)in, (long long)(from + int64_t(n)));
            return false;
        }
        left -= size_t(k);
    }
    return true;
}

static bool zip_extract_stored(int fd, int64_t data_start, int64_t size, Part_File& f, uint32_t* crc,
                               Zip_Progress* progress, zo_i18n::Text* err) {
    Zip_Buffers& b = zip_buffers;
    const int64_t room = int64_t(piece_room(b.in, size).size());
    int64_t done = 0;
    bool kernel = true;
    while (done < size) {
        size_t piece = size_t(std::min<int64_t>(room, size - done));
        if (!read_full_at(fd, {b.in.data(), piece}, data_start + done, err)) return false;
        *crc = uint32_t(crc32_z(*crc, b.in.data(), piece));
        // The bytes were read for the checksum anyway; the kernel copies
        // them to the file without a trip through this buffer.
        bool refused = false;
        if (kernel && !part_copy(f, fd, data_start + done, piece, &refused, err)) {
            if (!refused) return false;
            kernel = false;
        }
        if (!kernel && !part_write(f, b.in.data(), piece, err)) return false;
        done += int64_t(piece);
        if (!zip_progress(progress, done, false)) {
            zip_fail_plain(err, MSG_CANCELLED);
            return false;
        }
    }
    return true;
}

static bool past_size(const Zip_Entry& e, zo_i18n::Text* err) {
    zip_fail(err,
             "it unpacks to more than the %lld bytes the ZIP gives as its size: the ZIP is damaged or "
             "made to fill the disk -- download it again",
             (long long)e.uncompressed);
    return false;
}

// Streams raw deflate data through zlib into the ".part" file. The output
// may not pass the declared size: one byte more is room enough to notice
// an entry that says less than it holds, so a small archive cannot fill the
// disk.
static bool zip_extract_deflated(int fd, int64_t data_start, const Zip_Entry& e, Part_File& f, uint32_t* crc,
                                 Zip_Progress* progress, zo_i18n::Text* err) {
    Zip_Buffers& b = zip_buffers;
    const int64_t room_in = int64_t(piece_room(b.in, e.compressed).size());
    piece_room(b.out, e.uncompressed + 1);
    if (!b.z_ready) {
        if (inflateInit2(&b.z, -15) != Z_OK) {
            zip_fail_plain(err, MSG_BAD_DATA);
            return false;
        }
        b.z_ready = true;
    } else if (inflateReset(&b.z) != Z_OK) {
        zip_fail_plain(err, MSG_BAD_DATA);
        return false;
    }
    z_stream& z = b.z;
    const int64_t cap = e.uncompressed + 1;
    int64_t read = 0, made = 0;
    bool ended = false;
    while (!ended && read < e.compressed) {
        size_t piece = size_t(std::min<int64_t>(room_in, e.compressed - read));
        if (!read_full_at(fd, {b.in.data(), piece}, data_start + read, err)) return false;
        read += int64_t(piece);
        z.next_in = b.in.data();
        z.avail_in = uInt(piece);
        for (;;) {
            size_t room = size_t(std::min<int64_t>(int64_t(b.out.size()), cap - made));
            if (room == 0) return past_size(e, err);
            z.next_out = b.out.data();
            z.avail_out = uInt(room);
            int rc = inflate(&z, Z_NO_FLUSH);
            size_t n = room - z.avail_out;
            if (n > 0) {
                made += int64_t(n);
                if (made > e.uncompressed) return past_size(e, err);
                *crc = uint32_t(crc32_z(*crc, b.out.data(), n));
                if (!part_write(f, b.out.data(), n, err)) return false;
                // After every piece written, not only every piece read: a
                // piece of well-packed input can make a gigabyte of output.
                if (!zip_progress(progress, made, false)) {
                    zip_fail_plain(err, MSG_CANCELLED);
                    return false;
                }
            }
            if (rc == Z_STREAM_END) {
                ended = true;
                break;
            }
            if (rc == Z_BUF_ERROR) break;  // wants more input
            if (rc != Z_OK) {
                zip_fail_plain(err, MSG_BAD_DATA);
                return false;
            }
            if (z.avail_in == 0 && z.avail_out != 0) break;
        }
        if (!zip_progress(progress, made, false)) {
            zip_fail_plain(err, MSG_CANCELLED);
            return false;
        }
    }
    if (!ended || made != e.uncompressed) {
        zip_fail_plain(err, MSG_BAD_DATA);
        return false;
    }
    return true;
}

bool zip_extract(int fd, const Zip_Entry& e, std::string_view dest, Zip_Progress* progress, zo_i18n::Text* err) {
    if (err) *err = {};
    // Encrypted before the method: an AES entry also carries a method of its own.
    if (e.encrypted) {
        zip_fail(err, "it is encrypted (the ZIP has a password), which this launcher does not read: "
                      "make the ZIP again without a password");
        return false;
    }
    if (e.method != 0 && e.method != 8) {
        zip_fail(err,
                 "it is compressed in a way this launcher does not read (method %d): "
                 "make the ZIP again with plain ZIP compression",
                 int(e.method));
        return false;
    }
    if (e.compressed < 0 || e.uncompressed < 0 || e.local_offset < 0 || e.local_offset > INT64_MAX / 2) {
        zip_fail_plain(err, MSG_DAMAGED_START);
        return false;
    }
    uint8_t local[30];
    if (!read_full_at(fd, local, e.local_offset, err)) return false;
    if (le32(local, 0) != 0x04034b50) {
        zip_fail_plain(err, MSG_DAMAGED_START);
        return false;
    }
    int64_t data_start = e.local_offset + 30 + le16(local, 26) + le16(local, 28);
    if (e.compressed > INT64_MAX - data_start) {
        zip_fail_plain(err, MSG_DAMAGED_START);
        return false;
    }
    if (e.method == 8 && (e.compressed > DEFLATE_MAX || e.uncompressed > DEFLATE_MAX)) {
        zip_fail(err,
                 "it is too big to unpack compressed (%lld MB): make the ZIP again storing the big files "
                 "uncompressed",
                 (long long)(e.uncompressed >> 20));
        return false;
    }
    if (e.method == 0 && e.compressed != e.uncompressed) {
        zip_fail(err, "the ZIP's sizes for it do not agree: the ZIP is damaged -- download it again");
        return false;
    }

    Part_File f;
    if (!part_open(f, dest, err)) return false;
    uint32_t crc = 0;
    bool ok = e.method == 0 ? zip_extract_stored(fd, data_start, e.uncompressed, f, &crc, progress, err)
                            : zip_extract_deflated(fd, data_start, e, f, &crc, progress, err);
    if (!ok) return part_abandon(f);
    if (crc != e.crc) {
        zip_fail_plain(err, MSG_BAD_CRC);
        return part_abandon(f);
    }
    return part_finish(f, err);
}

bool rar_extract(int fd, const rar5::Rar_Entry& e, std::string_view dest, Zip_Progress* progress, zo_i18n::Text* err) {
    if (err) *err = {};
    // Refused entries make no .part file.
    zo_i18n::Text why = rar5::refusal(e);
    if (!why.en.empty()) {
        if (err) *err = std::move(why);
        return false;
    }
    Part_File f;
    if (!part_open(f, dest, err)) return false;
    int64_t done = 0;
    bool ok = rar5::decode_entry(
        fd, e,
        [&](std::span<const uint8_t> piece) {
            if (!part_write(f, piece.data(), piece.size(), err)) return false;
            done += int64_t(piece.size());
            if (zip_progress(progress, done, false)) return true;
            zip_fail_plain(err, MSG_CANCELLED);
            return false;
        },
        &why);
    if (!ok) {
        // An empty reason: the sink stopped it and has already said why.
        if (!why.en.empty() && err) *err = std::move(why);
        return part_abandon(f);
    }
    return part_finish(f, err);
}

//-----------------------------------------------------------------------------
// [SECTION] Checked writes, file CRC-32, progress
//-----------------------------------------------------------------------------

bool write_checked(std::string_view path, std::span<const uint8_t> data, uint32_t crc, bool verify,
                   zo_i18n::Text* err) {
    // A wrong CRC is found before anything is written.
    if (verify && uint32_t(crc32_z(0, data.data(), data.size())) != crc) {
        zip_fail_plain(err, MSG_BAD_CRC);
        return false;
    }
    Part_File f;
    if (!part_open(f, path, err)) return false;
    if (!part_write(f, data.data(), data.size(), err)) return part_abandon(f);
    return part_finish(f, err);
}

File_Crc file_crc32(std::string_view path, Zip_Progress* progress) {
    struct stat st;
    int fd = file_open_read(path, &st);
    if (fd < 0) return {};
    Zip_Buffers& b = zip_buffers;
    std::span<uint8_t> buf = piece_room(b.in, int64_t(st.st_size) + 1);
    uint32_t crc = 0;
    int64_t size = 0;
    for (;;) {
        ssize_t r = pread(fd, buf.data(), buf.size(), size);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            close(fd);
            return {};
        }
        if (r == 0) break;
        crc = uint32_t(crc32_z(crc, buf.data(), size_t(r)));
        size += r;
        if (!zip_progress(progress, size, false)) {
            close(fd);
            return {};
        }
    }
    close(fd);
    return {crc, size, true};
}

bool zip_have(const Zip_Entry& e, std::string_view path, Zip_Progress* progress) {
    struct stat st;
    if (stat(temp_cstr(path), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    if (int64_t(st.st_size) != e.uncompressed) return false;
    if (progress) progress->checking = true;
    File_Crc c = file_crc32(path, progress);
    if (progress) progress->checking = false;
    return c.ok && c.size == e.uncompressed && c.crc == e.crc;
}

int64_t (*zip_progress_clock)() = clock_raw_ns;

bool zip_progress(Zip_Progress* p, int64_t done, bool force) {
    if (p && p->stop && p->stop->load()) return false;
    if (!p || !p->task) return true;
    if (p->task->cancel.load()) return false;
    // A file checked and then unpacked again counts once: only what goes
    // past the furthest point yet is added.
    if (p->shared && done > p->shared_added) {
        p->shared->bytes += done - p->shared_added;
        p->shared_added = done;
    }
    int64_t now = zip_progress_clock();
    if (!force && p->last != 0 && now - p->last < 250000000) return true;
    p->last = now;
    int64_t bytes = p->bytes_before + done, number = p->file_number;
    std::unique_lock<std::mutex> lock;
    if (p->shared) {
        lock = std::unique_lock<std::mutex>(p->shared->mu);
        bytes = p->shared->bytes.load();
        number = std::min(p->shared->files.load() + 1, p->file_count);
    }
    double total = p->bytes_total == 0 ? 1.0 : double(p->bytes_total);
    double fraction = double(bytes) / total;
    // The line is a format with its values, never English put together
    // here: the window shows it in the user's language, with its count
    // group and decimal separator.
    std::string_view label = p->label, base = p->name;
    size_t slash = base.find_last_of('/');
    if (slash != std::string_view::npos) base = base.substr(slash + 1);
    float value = p->lo + float(std::min(fraction, 1.0)) * (p->hi - p->lo);
    long long n = (long long)number, count = (long long)p->file_count;
    double gb = double(bytes) / 1e9, total_gb = double(p->bytes_total) / 1e9;
    if (done == 0 || base.empty())
        set_status(*p->task, value, "%.*s: %lld of %lld {file|files} (%.1f of %.1f GB)", int(label.size()),
                   label.data(), n, count, gb, total_gb);
    else if (p->checking)
        set_status(*p->task, value, "%.*s: %lld of %lld {file|files} (%.1f of %.1f GB), checking %.*s",
                   int(label.size()), label.data(), n, count, gb, total_gb, int(base.size()), base.data());
    else
        set_status(*p->task, value, "%.*s: %lld of %lld {file|files} (%.1f of %.1f GB), now %.*s", int(label.size()),
                   label.data(), n, count, gb, total_gb, int(base.size()), base.data());
    return true;
}

//-----------------------------------------------------------------------------
// [SECTION] Safe entry paths
//-----------------------------------------------------------------------------

std::string_view entry_join(std::string_view folder, std::string_view name, zo_i18n::Text* err) {
    bool safe = !name.empty() && name[0] != '/';
    bool has_element = false;
    std::vector<std::string_view> els = text_split(name, '/');
    for (size_t k = 0; safe && k < els.size(); k++) {
        std::string_view el = els[k];
        if (el == "..") safe = false;
        // "C:" and "C:name" are relative to a drive's root on Windows.
        if (k == 0 && el.size() >= 2 && el[1] == ':' &&
            ((el[0] >= 'A' && el[0] <= 'Z') || (el[0] >= 'a' && el[0] <= 'z')))
            safe = false;
        if (!el.empty() && el != ".") has_element = true;
    }
    for (char c : name)
        if ((unsigned char)c < 0x20 || c == 0x7F) safe = false;
    if (!safe || !has_element) {
        zip_fail(err, "its name is not a safe path inside the archive (absolute, with \"..\", a drive letter "
                      "or a control character), so it is not unpacked");
        return {};
    }
    return pjoin({folder, name});
}

}  // namespace launcher
