#include "launcher/build/apk_zip.h"

#include "launcher/build/apk_crc.h"

#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/le.h"

#include "shared/zo_system/base/workers.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <utility>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace launcher {

namespace {

constexpr uint64_t ZIP_MAX = 0xFFFFFFFFull;  // sizes and offsets are 32-bit
constexpr size_t ENTRIES_MAX = 65535;        // counts are 16-bit
constexpr size_t PIECE = size_t(1) << 20;    // zip_stored's pieces
constexpr size_t TURN = 2;                   // the pieces a writing thread takes at a time

zo_i18n::Text cannot_read(const std::string& path) { return zo_i18n::textf("cannot read %s", path.c_str()); }

// Padding that puts data starting at `at` on a multiple of align.
uint64_t pad_for(uint64_t at, int64_t align) {
    uint64_t a = align < 1 ? 1 : uint64_t(align);
    return (a - at % a) % a;
}

// The size of a regular file, or -1. Only looked at: whether it can be
// read shows when it is read, which fails the writing then.
int64_t regular_size(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return int64_t(st.st_size);
}

// Reads up to n bytes from `at` of a regular file: the count, fewer only
// where the file ends, or -1. A regular file reads short only at its end
// (or where one read's most, RW_MAX, stops it), so a short read is not
// asked again: that would cost a second call for each file read to its end.
constexpr size_t RW_MAX = 0x7FFFF000;
ssize_t pread_file(int fd, char* p, size_t n, uint64_t at) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = pread(fd, p + got, n - got, off_t(at + got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        got += size_t(r);
        if (size_t(r) < RW_MAX) break;
    }
    return ssize_t(got);
}

// An entry's local header: 30 bytes, the name, the alignment field with
// `pad` bytes of padding.
void local_header(std::string& h, const Apk_Entry& e, uint64_t size, uint64_t pad) {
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
    le_append(h, uint16_t(6 + pad), 2);
    h += e.name;
    le_append(h, 0xD935, 2);  // the alignment field, present even without padding
    le_append(h, uint16_t(2 + pad), 2);
    le_append(h, uint16_t(e.align), 2);
    h.append(pad, '\0');
}

// The memory of a writing's piece buffers, `count` of them: one mapping
// that the system is asked to back with huge pages, touched only as the
// buffers are first taken. A fresh buffer's first touch (the kernel's copy
// of a file's bytes into it) then faults once for each 2 MiB rather than
// for each 4 KiB page, which in a virtual machine costs about as much as
// the copy. Empty when there is no such mapping.
struct Piece_Memory {
    void* map = MAP_FAILED;
    size_t map_size = 0;
    char* base = nullptr;
    size_t count = 0;
    Piece_Memory() = default;
    Piece_Memory(const Piece_Memory&) = delete;
    Piece_Memory& operator=(const Piece_Memory&) = delete;
    ~Piece_Memory() {
        if (map != MAP_FAILED) munmap(map, map_size);
    }
    void make(size_t piece, size_t n) {
        constexpr size_t HUGE = size_t(2) << 20;
        if (piece * n < HUGE) return;  // less than a huge page: the small pages touched are fewer
        size_t size = (piece * n + HUGE - 1) / HUGE * HUGE;
        map_size = size + HUGE;  // room to start on a huge page's edge
        map = mmap(nullptr, map_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) return;
        base = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(map) + HUGE - 1) / HUGE * HUGE);
#if defined(MADV_HUGEPAGE)
        (void)madvise(base, size, MADV_HUGEPAGE);
#endif
        count = n;
    }
};

// The entries of one archive on their way out, shared by the threads that
// write its pieces.
//
// A piece that holds some of the CRC-32 field of a file entry waits for
// that file's CRC-32, known once the last part of its data was read (by
// whichever thread read it). waits[i] counts the CRC-32s piece i still
// waits for, plus one that its own thread gives up once it is gathered;
// whoever takes the count to 0 sends the piece out, final, its CRC-32s put
// in. Until then its bytes are held in a buffer of their own, at most
// held_max pieces at a time; a piece beyond that goes out at once with 0
// there (early, not final), to be mended by the patch after the threads.
// Nothing blocks on a wait.
//
// Each thread writes only the slots of its own pieces (seg_crc, held,
// early) and of the files whose last part it read (file_crc); the atomic
// counts order those writes before their readers.
struct Entries_Writing {
    std::span<Apk_Entry> entries;
    const Zip_Plan* plan = nullptr;
    const Zip_Piece* put = nullptr;
    uint64_t piece = 0;
    uint64_t pieces = 0;
    std::vector<uint64_t> at;        // each entry's local header
    std::vector<uint32_t> head;      // each entry's local header's length
    std::vector<uint64_t> seg_base;  // a file entry's first slot in seg_crc
    std::vector<uint32_t> seg_crc;   // the CRC-32 of each part of a file's data that one piece holds
    std::vector<uint32_t> file_crc;  // a file entry's CRC-32, joined from its parts'
    std::unique_ptr<std::atomic<uint32_t>[]> parts_left;  // per entry: the parts of its data not yet read
    std::unique_ptr<std::atomic<uint32_t>[]> waits;       // per piece, as above
    std::vector<char*> held;                              // per piece: its bytes while they wait, or null
    std::vector<uint8_t> early;                           // per piece: 1 when it went out not final
    int64_t held_max = 0;
    std::atomic<int64_t> held_count{0};
    Piece_Memory memory;  // where the piece buffers lie
    std::mutex buffers_lock;
    size_t buffers_made = 0;                       // guarded by buffers_lock; those taken from memory
    std::vector<std::unique_ptr<char[]>> buffers;  // guarded by buffers_lock; made beyond memory
    std::vector<char*> free_buffers;               // guarded by buffers_lock
    std::atomic<uint64_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex why_lock;
    zo_i18n::Text why;  // the first failure's reason; empty when put failed
};

void writing_failed(Entries_Writing& w, zo_i18n::Text why) {
    std::lock_guard<std::mutex> lock(w.why_lock);
    if (w.failed.exchange(true)) return;
    w.why = std::move(why);
}

// A piece's buffer: a free one, or a new one. Freed with the writing.
char* buffer_take(Entries_Writing& w) {
    std::lock_guard<std::mutex> lock(w.buffers_lock);
    if (!w.free_buffers.empty()) {
        char* b = w.free_buffers.back();
        w.free_buffers.pop_back();
        return b;
    }
    if (w.buffers_made < w.memory.count) return w.memory.base + w.piece * w.buffers_made++;
    w.buffers.emplace_back(new char[w.piece]);
    return w.buffers.back().get();
}

void buffer_give(Entries_Writing& w, char* b) {
    std::lock_guard<std::mutex> lock(w.buffers_lock);
    w.free_buffers.push_back(b);
}

// Where piece i starts and ends in the archive.
uint64_t piece_end(const Entries_Writing& w, uint64_t i) {
    return std::min<uint64_t>((i + 1) * w.piece, uint64_t(w.plan->cd_offset));
}

bool has_crc_field(const Entries_Writing& w, size_t k) { return !w.entries[k].path.empty() && w.plan->sizes[k] > 0; }

// Calls f(k) for each file entry with data whose CRC-32 field (bytes 14 to
// 17 of its local header) has a byte in piece i.
template <class F>
void crc_fields_in(const Entries_Writing& w, uint64_t i, F f) {
    const uint64_t a = i * w.piece, b = piece_end(w, i), n = w.entries.size();
    size_t k = size_t(std::lower_bound(w.at.begin(), w.at.begin() + ptrdiff_t(n), a < 17 ? 0 : a - 17) - w.at.begin());
    for (; k < n && w.at[k] + 14 < b; k++)
        if (has_crc_field(w, k) && w.at[k] + 18 > a) f(k);
}

// Puts the CRC-32s that piece i waited for into its bytes.
void fill_crcs(const Entries_Writing& w, uint64_t i, char* buf) {
    const uint64_t a = i * w.piece, b = piece_end(w, i);
    crc_fields_in(w, i, [&](size_t k) {
        char crc[4];
        le_store(crc, w.file_crc[k], 4);
        for (uint64_t j = 0, at = w.at[k] + 14; j < 4; j++, at++)
            if (at >= a && at < b) buf[at - a] = crc[j];
    });
}

Zip_Out piece_out(const Entries_Writing& w, uint64_t i, const char* buf, bool final) {
    return {i, std::string_view(buf, size_t(piece_end(w, i) - i * w.piece)), final};
}

// Sends pieces out; false, with the failure recorded, when put failed.
bool send(Entries_Writing& w, std::span<const Zip_Out> out) {
    if ((*w.put)(out)) return true;
    writing_failed(w, {});
    return false;
}

// One wait of piece i is over: the last sends it, when it is held.
bool wait_over(Entries_Writing& w, uint64_t i) {
    if (w.waits[i].fetch_sub(1, std::memory_order_acq_rel) != 1) return true;
    char* buf = std::exchange(w.held[i], nullptr);
    if (!buf) return true;  // it went out early
    fill_crcs(w, i, buf);
    const Zip_Out out = piece_out(w, i, buf, true);
    bool ok = send(w, {&out, 1});
    w.held_count.fetch_sub(1);
    buffer_give(w, buf);
    return ok;
}

// A part of file entry k was read: after the last one, the file's CRC-32,
// joined from its parts' in order, goes to the pieces that wait for it.
bool part_read(Entries_Writing& w, size_t k) {
    if (w.parts_left[k].fetch_sub(1, std::memory_order_acq_rel) != 1) return true;
    const uint64_t size = w.plan->sizes[k], ds = w.at[k] + w.head[k], first = ds / w.piece,
                   last = (ds + size - 1) / w.piece;
    uLong crc = w.seg_crc[w.seg_base[k]];
    for (uint64_t p = first + 1; p <= last; p++) {
        uint64_t len = std::min<uint64_t>(ds + size, (p + 1) * w.piece) - p * w.piece;
        crc = crc32_combine64(crc, w.seg_crc[w.seg_base[k] + p - first], z_off64_t(len));
    }
    w.file_crc[k] = uint32_t(crc);
    const uint64_t c0 = (w.at[k] + 14) / w.piece, c1 = (w.at[k] + 17) / w.piece;
    return wait_over(w, c0) && (c1 == c0 || wait_over(w, c1));
}

// The file of entry k, open for reading: the one kept from the last piece
// when it is the same entry.
struct Open_File {
    int fd = -1;
    size_t entry = SIZE_MAX;
    Open_File() = default;
    Open_File(const Open_File&) = delete;
    Open_File& operator=(const Open_File&) = delete;
    ~Open_File() {
        if (fd >= 0) close(fd);
    }
    bool open_entry(const Entries_Writing& w, size_t k) {
        if (entry == k) return true;
        if (fd >= 0) close(fd);
        entry = k;
        fd = file_open_read(w.entries[k].path);
        return fd >= 0;
    }
};

// Gathers the bytes of piece i into buf: the parts of headers and data that
// fall in it (a file's CRC-32 field left 0), a file's part read from the
// file and its CRC-32 kept. False when a file failed or put did (the
// failure is recorded).
bool gather_piece(Entries_Writing& w, uint64_t i, char* buf, std::string& h, Open_File& file) {
    const uint64_t a = i * w.piece, b = piece_end(w, i);
    const size_t n = w.entries.size();
    size_t k = size_t(std::upper_bound(w.at.begin(), w.at.begin() + ptrdiff_t(n), a) - w.at.begin()) - 1;
    for (; k < n && w.at[k] < b; k++) {
        const Apk_Entry& e = w.entries[k];
        const uint64_t size = w.plan->sizes[k], hs = w.at[k], ds = hs + w.head[k], de = ds + size;
        const bool from_file = !e.path.empty();
        if (hs + w.head[k] > a) {
            local_header(h, e, size, w.head[k] - 36 - e.name.size());
            uint64_t lo = std::max(a, hs), hi = std::min(b, ds);
            std::copy_n(h.data() + (lo - hs), hi - lo, buf + (lo - a));
        }
        auto changed = [&] {
            writing_failed(w, zo_i18n::textf("%s changed while the archive was written", e.path.c_str()));
            return false;
        };
        auto unreadable = [&] {
            writing_failed(w, cannot_read(e.path));
            return false;
        };
        if (from_file && size == 0 && hs >= a) {
            // An empty file is looked at once, with its header.
            char c;
            if (!file.open_entry(w, k)) return unreadable();
            ssize_t r = pread_file(file.fd, &c, 1, 0);
            if (r < 0) return unreadable();
            if (r != 0) return changed();
        }
        if (size == 0 || de <= a || ds >= b) continue;
        uint64_t lo = std::max(a, ds), hi = std::min(b, de);
        char* to = buf + (lo - a);
        if (!from_file) {
            std::copy_n(e.data.data() + (lo - ds), hi - lo, to);
            continue;
        }
        if (!file.open_entry(w, k)) return unreadable();
        // At the file's end one byte more is asked for, to see that it ends
        // there: into the piece, where the next header will go, when there
        // is room.
        const bool ends = hi == de, room = ends && hi < b;
        ssize_t r = pread_file(file.fd, to, hi - lo + (room ? 1 : 0), lo - ds);
        if (r < 0) return unreadable();
        if (uint64_t(r) != hi - lo) return changed();
        if (ends && !room) {
            char c;
            r = pread_file(file.fd, &c, 1, size);
            if (r < 0) return unreadable();
            if (r != 0) return changed();
        }
        w.seg_crc[w.seg_base[k] + i - ds / w.piece] = apk_crc32(to, size_t(hi - lo));
        if (!part_read(w, k)) return false;
    }
    return true;
}

// One writing thread: the next two pieces at a time until there are none
// or one failed, each in a buffer of the thread's own. A gathered piece
// that still waits is held, in which case the thread goes on with another
// buffer in its place, or goes out early; the others go out together.
void write_pieces(Entries_Writing* w) {
    char* bufs[TURN];
    for (char*& b : bufs) b = buffer_take(*w);
    std::string h;
    Open_File file;
    for (bool more = true; more && !w->failed.load();) {
        Zip_Out out[TURN];
        size_t n = 0;
        uint64_t early[TURN];
        size_t n_early = 0;
        for (size_t s = 0; s < TURN; s++) {
            const uint64_t i = w->next.fetch_add(1);
            if (i >= w->pieces) {
                more = false;
                break;
            }
            char* buf = bufs[s];
            if (!gather_piece(*w, i, buf, h, file)) return;
            if (w->waits[i].load(std::memory_order_acquire) == 1) {
                // Every CRC-32 it waited for came while it was gathered.
                fill_crcs(*w, i, buf);
                out[n++] = piece_out(*w, i, buf, true);
            } else if (w->held_count.fetch_add(1) < w->held_max) {
                w->held[i] = buf;
                if (w->waits[i].fetch_sub(1, std::memory_order_acq_rel) == 1) {
                    // They came meanwhile.
                    w->held[i] = nullptr;
                    w->held_count.fetch_sub(1);
                    fill_crcs(*w, i, buf);
                    out[n++] = piece_out(*w, i, buf, true);
                } else {
                    bufs[s] = buffer_take(*w);
                }
            } else {
                w->held_count.fetch_sub(1);
                w->early[i] = 1;
                out[n++] = piece_out(*w, i, buf, false);
                early[n_early++] = i;
            }
        }
        if (n > 0 && !send(*w, {out, n})) return;
        for (size_t e = 0; e < n_early; e++)
            if (!wait_over(*w, early[e])) return;
    }
}

// The files below the open folder fd (closed here), whose path is dir, as
// apk_add_dir appends them. Each name is looked up in the folder itself:
// one step of lookup each, not the whole path again.
void add_dir_at(std::vector<Apk_Entry>& entries, int fd, const std::string& dir, const std::string& prefix) {
    DIR* h = fdopendir(fd);
    if (!h) {
        close(fd);
        return;
    }
    while (dirent* e = readdir(h)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        std::string name = prefix.empty() ? std::string(n) : prefix + "/" + std::string(n);
        struct stat st;
        bool folder = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN)
            folder = fstatat(dirfd(h), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        if (folder) {
            // Links are not followed into folders, so a link loop cannot
            // walk for ever; nor is a folder that became one meanwhile.
            int sub = openat(dirfd(h), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) add_dir_at(entries, sub, dir + "/" + std::string(n), name);
            continue;
        }
        // Looked at, not opened: a regular file this process may read; a
        // link to a file is read like the file.
        if (fstatat(dirfd(h), e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode) ||
            faccessat(dirfd(h), e->d_name, R_OK, AT_EACCESS) != 0)
            continue;
        Apk_Entry a;
        a.name = std::move(name);
        a.path = dir + "/" + std::string(n);
        a.align = 4;
        a.size = int64_t(st.st_size);
        entries.push_back(std::move(a));
    }
    closedir(h);
}

}  // namespace

void apk_add_dir(std::vector<Apk_Entry>& entries, std::string_view dir, std::string_view prefix) {
    std::string d(dir);
    int fd = open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) add_dir_at(entries, fd, d, std::string(prefix));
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
            int64_t s = e.size >= 0 ? e.size : regular_size(e.path);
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

bool zip_write_entries(std::span<Apk_Entry> entries, const Zip_Plan& plan, size_t piece_size, int64_t threads,
                       const Zip_Piece& put, const Zip_Patch& patch, zo_i18n::Text* why) {
    *why = {};
    if (!plan.ok || plan.sizes.size() != entries.size() || piece_size == 0) {
        *why = plan.ok ? zo_i18n::plain_text("the plan is not of these entries") : plan.why;
        return false;
    }
    Entries_Writing w;
    w.entries = entries;
    w.plan = &plan;
    w.put = &put;
    w.piece = piece_size;
    w.pieces = (uint64_t(plan.cd_offset) + piece_size - 1) / piece_size;
    w.at.reserve(entries.size() + 1);
    w.head.reserve(entries.size());
    w.seg_base.assign(entries.size(), 0);
    uint64_t at = 0, segs = 0;
    for (size_t k = 0; k < entries.size(); k++) {
        Apk_Entry& e = entries[k];
        uint64_t size = plan.sizes[k];
        uint32_t head = uint32_t(36 + e.name.size() + pad_for(at + 36 + e.name.size(), e.align));
        // A file's CRC-32 is known only after its data (file_crc).
        e.crc = e.path.empty() ? apk_crc32(e.data.data(), e.data.size()) : 0;
        e.offset = int64_t(at);
        w.at.push_back(at);
        w.head.push_back(head);
        uint64_t ds = at + head;
        if (!e.path.empty() && size > 0) {
            w.seg_base[k] = segs;
            segs += (ds + size - 1) / piece_size - ds / piece_size + 1;
        }
        at = ds + size;
    }
    if (at != uint64_t(plan.cd_offset)) {
        *why = zo_i18n::plain_text("the plan is not of these entries");
        return false;
    }
    w.at.push_back(at);
    w.seg_crc.assign(segs, 0);
    w.file_crc.assign(entries.size(), 0);
    w.parts_left.reset(new std::atomic<uint32_t>[entries.size()]);
    w.waits.reset(new std::atomic<uint32_t>[w.pieces]);
    for (uint64_t i = 0; i < w.pieces; i++) w.waits[i] = 1;
    for (size_t k = 0; k < entries.size(); k++) {
        w.parts_left[k] = 0;
        if (!has_crc_field(w, k)) continue;
        uint64_t ds = w.at[k] + w.head[k];
        w.parts_left[k] = uint32_t((ds + plan.sizes[k] - 1) / piece_size - ds / piece_size + 1);
        uint64_t c0 = (w.at[k] + 14) / piece_size, c1 = (w.at[k] + 17) / piece_size;
        w.waits[c0]++;
        if (c1 != c0) w.waits[c1]++;
    }
    w.held.assign(w.pieces, nullptr);
    w.early.assign(w.pieces, 0);
    const int64_t n =
        int64_t(std::min<uint64_t>(uint64_t(std::max<int64_t>(threads, 1)), std::max<uint64_t>(w.pieces, 1)));
    w.held_max = n - 1;
    w.memory.make(piece_size, size_t(n) * TURN + size_t(w.held_max));
    workers_run(
        n, [](void* p) { write_pieces(static_cast<Entries_Writing*>(p)); }, &w);
    if (w.failed.load()) {
        *why = std::move(w.why);
        return false;
    }

    // The CRC-32s of the pieces that went out early.
    size_t patched = SIZE_MAX;
    for (uint64_t i = 0; i < w.pieces; i++) {
        if (!w.early[i]) continue;
        bool ok = true;
        crc_fields_in(w, i, [&](size_t k) {
            if (k == patched || w.file_crc[k] == 0) return;
            patched = k;
            ok = ok && patch(w.at[k] + 14, w.file_crc[k]);
        });
        if (!ok) return false;
    }
    for (size_t k = 0; k < entries.size(); k++)
        if (has_crc_field(w, k)) entries[k].crc = w.file_crc[k];
    return true;
}

std::string zip_central(std::span<const Apk_Entry> entries, const Zip_Plan& plan) {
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
    size_t cd_size = cd.size();
    le_append(cd, 0x06054B50, 4);
    le_append(cd, 0, 2);
    le_append(cd, 0, 2);
    le_append(cd, uint16_t(entries.size()), 2);
    le_append(cd, uint16_t(entries.size()), 2);
    le_append(cd, uint32_t(cd_size), 4);
    le_append(cd, uint32_t(plan.cd_offset), 4);
    le_append(cd, 0, 2);
    return cd;
}

Zip_Stored zip_stored(std::span<Apk_Entry> entries) {
    Zip_Stored z;
    Zip_Plan plan = zip_plan(entries);
    if (!plan.ok) {
        z.why = plan.why;
        return z;
    }
    z.bytes.reserve(size_t(plan.size));
    z.bytes.resize(size_t(plan.cd_offset));
    auto put = [&](std::span<const Zip_Out> pieces) {
        for (const Zip_Out& p : pieces)
            std::copy(p.bytes.begin(), p.bytes.end(), z.bytes.begin() + ptrdiff_t(p.index * PIECE));
        return true;
    };
    auto patch = [&](int64_t at, uint32_t crc) {
        le_store(&z.bytes[size_t(at)], crc, 4);
        return true;
    };
    if (!zip_write_entries(entries, plan, PIECE, 1, put, patch, &z.why)) {
        z.bytes.clear();
        return z;
    }
    z.bytes += zip_central(entries, plan);
    z.cd_offset = plan.cd_offset;
    z.ok = true;
    return z;
}

}  // namespace launcher
