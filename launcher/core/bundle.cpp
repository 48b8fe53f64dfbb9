// Index: bundle_embedded, bundle_embedded_hash, bundle_load, bundle_open
// Reading: block_read, bundle_read
// Unpacking: bundle_extract, its workers and the files they stream into
// Pruning: bundle_prune
// The unpack record: bundle_sync, bundle_read_unpacked
#include "launcher/core/bundle.h"

#include "launcher/core/host/host.h"
#include "launcher/core/own_dir.h"
#include "launcher/core/paths.h"
#include "launcher/core/stamp.h"
#include "launcher/core/task.h"
#include "launcher/lzma/lzma.h"
#include "shared/zo_system/base/embed.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/lanes_hash.h"
#include "shared/zo_system/base/le.h"
#include "shared/zo_system/base/mem.h"
#include "shared/zo_system/base/temp.h"
#include "shared/zo_system/base/text.h"
#include "shared/zo_system/base/workers.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

// Built into the launcher by vrnt_embed (bundle.cmake), with the bundle's
// hash as 8 bytes, least significant first; weak, so that programs without
// them (the tests) link and see no bundle.
VRNT_EMBEDDED_WEAK(vrnt_bundle);
VRNT_EMBEDDED_WEAK(vrnt_bundle_hash);

namespace launcher {

std::vector<Bundle_Block> bundle_blocks;
std::vector<Bundle_Entry> bundle_entries;

static std::span<const uint8_t> bundle_bytes;

// ----------------------------------------------------------------------------
// [SECTION] Index

std::span<const uint8_t> bundle_embedded() { return VRNT_EMBEDDED_SPAN(vrnt_bundle); }

uint64_t bundle_embedded_hash() {
    std::span<const uint8_t> h = VRNT_EMBEDDED_SPAN(vrnt_bundle_hash);
    if (h.size() != 8 || bundle_embedded().empty()) return 0;
    return le_load(h.data(), 8);
}

static bool bundle_load_index(std::span<const uint8_t> b) {
    const uint64_t size = b.size();
    if (size < 16 || memcmp(b.data(), "KXBUNDL2", 8) != 0) return false;
    const uint64_t block_count = le_load(&b[8], 4);
    const uint64_t entry_count = le_load(&b[12], 4);
    if (block_count * 24 > size - 16) return false;
    bundle_blocks.reserve(block_count);
    for (uint64_t i = 0; i < block_count; i++) {
        const uint8_t* r = &b[16 + 24 * i];
        Bundle_Block blk{le_load(r, 8), le_load(r + 8, 8), le_load(r + 16, 8)};
        // Compared without an addition, so no offset can wrap around.
        if (blk.offset > size || blk.packed > size - blk.offset) return false;
        bundle_blocks.push_back(blk);
    }
    uint64_t pos = 16 + 24 * block_count;
    const uint64_t limit = uint64_t(1) << 63;
    // Each entry takes at least 26 bytes, so a count that cannot fit is
    // refused before anything is reserved for it.
    if (entry_count > (size - pos) / 26) return false;
    bundle_entries.reserve(entry_count);
    for (uint64_t i = 0; i < entry_count; i++) {
        if (size - pos < 2) return false;
        uint64_t n = le_load(&b[pos], 2);
        if (size - pos - 2 < n + 24) return false;
        const uint8_t* r = &b[pos + 2 + n];
        uint64_t block = le_load(r + 4, 4), offset = le_load(r + 8, 8), len = le_load(r + 16, 8);
        if (block >= block_count || offset >= limit || len >= limit) return false;
        uint64_t raw = bundle_blocks[block].raw;
        if (offset > raw || len > raw - offset) return false;
        Bundle_Entry e;
        e.name = std::string_view(reinterpret_cast<const char*>(&b[pos + 2]), n);
        e.flags = uint32_t(le_load(r, 4));
        e.block = uint32_t(block);
        e.offset = int64_t(offset);
        e.size = int64_t(len);
        bundle_entries.push_back(e);
        pos += 2 + n + 24;
    }
    return true;
}

bool bundle_load(std::span<const uint8_t> bytes) {
    bundle_blocks.clear();
    bundle_entries.clear();
    bundle_bytes = {};
    if (!bundle_load_index(bytes)) {
        bundle_blocks.clear();
        bundle_entries.clear();
        return false;
    }
    bundle_bytes = bytes;
    return true;
}

bool bundle_open() { return bundle_load(bundle_embedded()); }

// ----------------------------------------------------------------------------
// [SECTION] Reading

static std::span<const uint8_t> block_stream(const Bundle_Block& b) { return bundle_bytes.subspan(b.offset, b.packed); }

Block_Data block_read(uint32_t index) {
    Block_Data out;
    if (index >= bundle_blocks.size()) return out;
    const Bundle_Block& blk = bundle_blocks[index];
    if (blk.raw > SIZE_MAX) return out;
    // The general heap, not a container: a damaged raw size must fail here,
    // not abort. 2 MiB pages: on 4 KiB pages the first touch of a fresh
    // block costs more than its decoding once all CPUs decode at once.
    uint8_t* p = huge_alloc(size_t(blk.raw));
    if (!p) return out;
    std::unique_ptr<uint8_t[], Free_Bytes> bytes(p);
    if (!lzma::decode(block_stream(blk), {p, size_t(blk.raw)})) return out;
    out.bytes = std::move(bytes);
    out.size = size_t(blk.raw);
    out.ok = true;
    return out;
}

namespace {

// bundle_read's sink: keeps the entry's bytes and stops the decode once it
// has them all.
struct Take {
    uint64_t from = 0, to = 0;  // the entry's bytes in the block
    uint64_t at = 0;            // block bytes seen so far
    std::string* out = nullptr;
    bool whole = false;
};

bool take_put(void* ctx, const uint8_t* p, size_t n) {
    Take& k = *static_cast<Take*>(ctx);
    uint64_t lo = std::max(k.at, k.from), hi = std::min(k.at + n, k.to);
    if (lo < hi) k.out->append(reinterpret_cast<const char*>(p + (lo - k.at)), size_t(hi - lo));
    k.at += n;
    k.whole = k.at >= k.to;
    return !k.whole;
}

}  // namespace

Bundle_File bundle_read(std::string_view name) {
    Bundle_File out;
    for (const Bundle_Entry& e : bundle_entries) {
        if (e.name != name) continue;
        const Bundle_Block& blk = bundle_blocks[e.block];
        std::span<const uint8_t> stream = block_stream(blk);
        uint64_t win = lzma::window_size(stream, blk.raw);
        if (win > SIZE_MAX) return out;
        uint8_t* p = win ? huge_alloc(size_t(win)) : nullptr;
        if (win && !p) return out;
        std::unique_ptr<uint8_t[], Free_Bytes> window(p);
        Take take{uint64_t(e.offset), uint64_t(e.offset) + uint64_t(e.size), 0, &out.bytes, e.size == 0};
        out.bytes.reserve(size_t(e.size));
        // Stopped by its sink once the file is whole: the rest of the block
        // is not decoded.
        bool decoded = lzma::decode_to(stream, blk.raw, {p, size_t(win)}, {take_put, &take});
        out.ok = decoded || take.whole;
        if (!out.ok) out.bytes.clear();
        return out;
    }
    return out;
}

// ----------------------------------------------------------------------------
// [SECTION] Unpacking

// A name that cannot lead outside the destination once joined to it.
static bool entry_name_safe(std::string_view name) {
    if (name.empty() || name[0] == '/' || name.find('\0') != std::string_view::npos) return false;
    size_t i = 0;
    while (i <= name.size()) {
        size_t j = name.find('/', i);
        if (j == std::string_view::npos) j = name.size();
        if (name.substr(i, j - i) == "..") return false;
        i = j + 1;
    }
    return true;
}

static std::string_view dir_part(std::string_view path) {
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Why a file could not be unpacked: the system's reason (an errno), or one
// of these.
enum : int {
    WHY_DAMAGED = -1,     // its block does not decode
    WHY_OUTSIDE = -2,     // its name would lead outside the folder
    WHY_NOT_A_FILE = -3,  // something else stands at its name
};

// Bytes compared at a time against a file already there.
static constexpr size_t COMPARE_PIECE = size_t(256) << 10;

struct Extract_Job {
    Task* task = nullptr;
    std::string dest;
    Own_Dir dir;                          // dest: every file is written through it
    std::vector<Bundle_Entry> selection;  // in bundle order; read-only while workers run
    // Per selected entry; each worker writes only those of its own blocks.
    std::vector<uint8_t> check;                 // 1: bring the file in line; 0: only hash its bytes
    std::vector<uint64_t> hashes;               // lanes_hash of its bytes, once known
    std::vector<uint8_t> hashed;                // 1 when hashes holds it
    std::vector<uint8_t> wrote;                 // 1 when the file was written
    std::vector<std::vector<size_t>> in_block;  // per block: its selected entries, by offset
    std::vector<uint32_t> blocks;               // to decode, in the order of work; read-only while workers run
    int64_t total = 0;                          // entries to check
    std::atomic<int64_t> next{0};
    std::atomic<int64_t> done{0};
    std::atomic<int64_t> written{0};
    std::mutex mu;  // guards the three fields below, nothing else
    bool failed = false;
    std::string failed_name;  // the entry that failed last
    int failed_why = 0;       // and why: an errno or a WHY_ value
};

static void bundle_extract_fail(Extract_Job& job, std::string_view name, int why) {
    std::lock_guard<std::mutex> lock(job.mu);
    job.failed = true;
    job.failed_name = std::string(name);
    job.failed_why = why;
}

namespace {

// One selected file while its bytes stream past: compared with the file
// already there, which is written only from the first piece that differs
// (so a file with the same bytes keeps its times), or written new.
struct File_Out {
    const Bundle_Entry* e = nullptr;
    size_t index = 0;  // in the selection
    int in = -1;       // the file there, read to compare
    int out = -1;      // the file written
    bool started = false, finished = false, bad = false;
    uint64_t seen = 0;
    Lanes_Hash hash;
};

// One block of one worker.
struct Block_Run {
    Extract_Job* job = nullptr;
    std::vector<File_Out> files;  // the block's selected entries, by offset
    size_t cursor = 0;            // files before it are finished
    uint64_t at = 0;              // block bytes seen so far
    uint8_t* scratch = nullptr;   // COMPARE_PIECE bytes
};

bool pread_all(int fd, uint8_t* p, size_t n, uint64_t at) {
    while (n > 0) {
        ssize_t r = pread(fd, p, n, off_t(at));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r, n -= size_t(r), at += uint64_t(r);
    }
    return true;
}

bool pwrite_all(int fd, const uint8_t* p, size_t n, uint64_t at) {
    while (n > 0) {
        ssize_t r = pwrite(fd, p, n, off_t(at));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (r == 0) errno = ENOSPC;
            return false;
        }
        p += r, n -= size_t(r), at += uint64_t(r);
    }
    return true;
}

void file_fail(Block_Run& r, File_Out& f, int why) {
    if (f.in >= 0) close(f.in);
    if (f.out >= 0) close(f.out);
    f.in = f.out = -1;
    f.bad = true;
    bundle_extract_fail(*r.job, f.e->name, why);
}

// Opens the file to write, from its start (`fresh`: cut to nothing) or in
// place, as the launcher's own file: whatever else stands at its name (a
// link, a FIFO) is replaced, and a folder that has gone is made again.
bool file_open_out(Block_Run& r, File_Out& f, bool fresh) {
    f.out = own_open_write(r.job->dir, f.e->name, fresh ? Own_Write::Empty : Own_Write::Keep);
    if (f.out < 0) {
        file_fail(r, f, errno);
        return false;
    }
    return true;
}

void file_start(Block_Run& r, File_Out& f) {
    f.started = true;
    if (!r.job->check[f.index] || f.bad) return;
    // Non-blocking: a pipe of that name must not stop the worker. Only the
    // launcher's own regular file is compared and written in place;
    // anything else (a link, a pipe, a file linked elsewhere too) is
    // replaced by a new file.
    f.in = own_open(r.job->dir, f.e->name, O_RDONLY | O_NONBLOCK);
    if (f.in >= 0) {
        struct stat st;
        if (fstat(f.in, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
            uint64_t(st.st_size) == uint64_t(f.e->size))
            return;
        close(f.in);
        f.in = -1;
    }
    file_open_out(r, f, true);
}

// How many of the n bytes at p the file there holds at f.seen, counted in
// whole pieces: a piece that differs is written again whole.
size_t file_same(Block_Run& r, File_Out& f, const uint8_t* p, size_t n) {
    size_t same = 0;
    while (same < n) {
        size_t k = std::min(n - same, COMPARE_PIECE);
        if (!pread_all(f.in, r.scratch, k, f.seen + same) || memcmp(r.scratch, p + same, k) != 0) break;
        same += k;
    }
    return same;
}

void file_feed(Block_Run& r, File_Out& f, const uint8_t* p, size_t n) {
    if (!f.started) file_start(r, f);
    f.hash.add(p, n);
    size_t same = 0;
    if (f.in >= 0) {
        same = file_same(r, f, p, n);
        if (same < n) {
            close(f.in);
            f.in = -1;
            file_open_out(r, f, false);
        }
    }
    if (f.out >= 0 && same < n && !pwrite_all(f.out, p + same, n - same, f.seen + same)) file_fail(r, f, errno);
    f.seen += n;
}

void file_finish(Block_Run& r, File_Out& f) {
    if (!f.started) file_start(r, f);
    f.finished = true;
    Extract_Job& job = *r.job;
    job.hashes[f.index] = f.hash.value();
    job.hashed[f.index] = 1;
    if (!job.check[f.index] || f.bad) return;
    if (f.in >= 0) {
        close(f.in);  // every byte the same: nothing written
        f.in = -1;
    }
    if (f.out >= 0) {
        int fd = f.out;
        f.out = -1;
        if (f.e->flags & BUNDLE_EXECUTABLE) fchmod(fd, 0755);
        if (close(fd) != 0) {
            f.out = -1;
            file_fail(r, f, errno);
            return;
        }
        job.wrote[f.index] = 1;
        job.written.fetch_add(1);
    }
    int64_t done = job.done.fetch_add(1) + 1;
    set_status(*job.task, float(double(done) / double(job.total) * 0.1), "Unpacking the sources: %lld of %lld",
               (long long)done, (long long)job.total);
}

// The decoder's sink: each stretch of the block goes to the files it holds
// bytes of, and a file whose last byte came is finished at once.
bool block_run_put(void* ctx, const uint8_t* p, size_t n) {
    Block_Run& r = *static_cast<Block_Run*>(ctx);
    const uint64_t lo = r.at, hi = r.at + n;
    for (size_t j = r.cursor; j < r.files.size(); j++) {
        File_Out& f = r.files[j];
        const uint64_t from = uint64_t(f.e->offset), to = from + uint64_t(f.e->size);
        if (from >= hi) break;
        if (f.finished || to < lo) continue;
        uint64_t a = std::max(from, lo), b = std::min(to, hi);
        if (a < b) file_feed(r, f, p + (a - lo), size_t(b - a));
        if (b == to) file_finish(r, f);
    }
    while (r.cursor < r.files.size() && r.files[r.cursor].finished) r.cursor++;
    r.at = hi;
    return true;
}

// The pages of the embedded bundle's packed bytes that a decoded block no
// longer needs: dropped from this process's memory (they are the
// program's file, read again should they be needed), so an unpack of the
// whole bundle does not keep it all resident. A bundle a test loaded into
// its own memory is left alone.
void release_packed(std::span<const uint8_t> packed) {
    std::span<const uint8_t> embedded = bundle_embedded();
    if (embedded.empty() || packed.data() < embedded.data() ||
        packed.data() + packed.size() > embedded.data() + embedded.size())
        return;
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    uintptr_t a = (uintptr_t(packed.data()) + page - 1) & ~(page - 1);
    uintptr_t b = (uintptr_t(packed.data()) + packed.size()) & ~(page - 1);
    if (b > a) madvise(reinterpret_cast<void*>(a), b - a, MADV_DONTNEED);
}

}  // namespace

static void bundle_extract_worker(Extract_Job& job) {
    Task& t = *job.task;
    uint8_t* window = nullptr;
    size_t window_cap = 0;
    std::vector<uint8_t> scratch(COMPARE_PIECE);
    for (;;) {
        if (t.cancel.load()) break;
        int64_t k = job.next.fetch_add(1);
        if (k >= int64_t(job.blocks.size())) break;
        const uint32_t index = job.blocks[size_t(k)];
        const Bundle_Block& blk = bundle_blocks[index];
        std::span<const uint8_t> stream = block_stream(blk);

        Block_Run r;
        r.job = &job;
        r.scratch = scratch.data();
        for (size_t i : job.in_block[index]) {
            File_Out f;
            f.e = &job.selection[i];
            f.index = i;
            if (job.check[i] && !entry_name_safe(f.e->name)) {
                f.bad = true;
                bundle_extract_fail(job, f.e->name, WHY_OUTSIDE);
            }
            r.files.push_back(std::move(f));
        }

        // One window per worker, kept for its next blocks while large enough.
        uint64_t need = lzma::window_size(stream, blk.raw);
        if (need > window_cap) {
            free(window);
            window = need <= SIZE_MAX ? huge_alloc(size_t(need)) : nullptr;
            window_cap = window ? size_t(need) : 0;
        }
        bool decoded =
            need <= window_cap && lzma::decode_to(stream, blk.raw, {window, window_cap}, {block_run_put, &r});
        release_packed(stream);
        if (decoded) {
            for (File_Out& f : r.files)
                if (!f.finished) file_finish(r, f);
        } else {
            // The files of this block that were not whole: the first of them
            // is named. Those written in place are left as they are now; they
            // no longer match the unpack record, so they are looked at again.
            const File_Out* first = nullptr;
            for (File_Out& f : r.files) {
                if (f.in >= 0) close(f.in);
                if (f.out >= 0) close(f.out);
                f.in = f.out = -1;
                if (!first && !f.finished && job.check[f.index]) first = &f;
            }
            if (!first)
                for (const File_Out& f : r.files)
                    if (job.check[f.index]) first = &f;
            if (first) bundle_extract_fail(job, first->e->name, WHY_DAMAGED);
        }
        if (t.cancel.load()) break;
    }
    free(window);
}

static bool name_selected(std::string_view name, std::span<const std::string_view> prefixes) {
    for (std::string_view p : prefixes)
        if (name.substr(0, p.size()) == p) return true;
    return false;
}

// The entries under the prefixes, in bundle order, all to be checked.
static void extract_select(Extract_Job& job, std::span<const std::string_view> prefixes) {
    job.selection.reserve(bundle_entries.size());
    for (const Bundle_Entry& e : bundle_entries)
        if (name_selected(e.name, prefixes)) job.selection.push_back(e);
    size_t n = job.selection.size();
    job.check.assign(n, 1);
    job.hashes.assign(n, 0);
    job.hashed.assign(n, 0);
    job.wrote.assign(n, 0);
}

// Decodes the blocks that hold an entry to check and brings those entries in
// line. Returns the number of files written, or -1 after logging a failure.
static int64_t extract_run(Task& t, Extract_Job& job) {
    job.task = &t;
    job.in_block.assign(bundle_blocks.size(), {});
    std::vector<bool> wanted(bundle_blocks.size(), false);
    for (size_t i = 0; i < job.selection.size(); i++) {
        uint32_t b = job.selection[i].block;
        job.in_block[b].push_back(i);
        if (job.check[i]) {
            job.total++;
            if (!wanted[b]) {
                wanted[b] = true;
                job.blocks.push_back(b);
            }
        }
    }
    for (uint32_t b : job.blocks)
        std::stable_sort(job.in_block[b].begin(), job.in_block[b].end(),
                         [&](size_t x, size_t y) { return job.selection[x].offset < job.selection[y].offset; });

    // Each folder once, with its parents; a failure shows in the writes.
    {
        std::set<std::string_view> made;
        for (size_t i = 0; i < job.selection.size(); i++) {
            const Bundle_Entry& e = job.selection[i];
            if (!job.check[i] || !entry_name_safe(e.name)) continue;
            std::string_view dir = dir_part(e.name);
            if (made.insert(dir).second) (void)own_make_dirs(job.dir, dir);
        }
    }

    // Largest blocks first, so the longest decodes start first.
    std::stable_sort(job.blocks.begin(), job.blocks.end(),
                     [](uint32_t a, uint32_t b) { return bundle_blocks[a].raw > bundle_blocks[b].raw; });

    int64_t threads = std::max<int64_t>(1, std::min<int64_t>(host_logical_cpus(), int64_t(job.blocks.size())));
    workers_run(
        threads, [](void* p) { bundle_extract_worker(*static_cast<Extract_Job*>(p)); }, &job);
    // The workers' last updates may land out of order: the count they
    // reached is shown once they are all done.
    if (int64_t done = job.done.load(); done > 0)
        set_status(t, float(double(done) / double(job.total) * 0.1), "Unpacking the sources: %lld of %lld",
                   (long long)done, (long long)job.total);

    if (job.failed) {
        const char* name = job.failed_name.c_str();
        const char* dest = job.dest.c_str();
        // One sentence each, so the window shows each whole in the user's
        // language; the system's own reason stays as the system words it.
        switch (job.failed_why) {
        case WHY_DAMAGED:
            logf(t, "Could not unpack %s into %s: the launcher's copy of it is damaged.", name, dest);
            break;
        case WHY_OUTSIDE: logf(t, "Could not unpack %s into %s: its name leads outside the folder.", name, dest); break;
        case WHY_NOT_A_FILE:
            logf(t, "Could not unpack %s into %s: something that is not a file has its name.", name, dest);
            break;
        default:
            if (own_refused(job.failed_why)) own_refusal_log(t, pjoin({dest, name}), job.failed_why);
            else logf(t, "Could not unpack %s into %s: %s.", name, dest, zo_i18n::errno_reason(job.failed_why));
        }
        return -1;
    }
    return job.written.load();
}

// The folder the job writes in, made when missing; false, logged, when it
// is not the launcher's to write in.
static bool extract_dest(Task& t, Extract_Job& job, std::string_view dest) {
    job.dest = std::string(dest);
    int err = own_dir_at(dest, true, &job.dir);
    if (err == 0) return true;
    own_refusal_log(t, dest, err);
    return false;
}

int64_t bundle_extract(Task& t, std::string_view dest, std::span<const std::string_view> prefixes) {
    Extract_Job job;
    if (!extract_dest(t, job, dest)) return -1;
    extract_select(job, prefixes);
    return extract_run(t, job);
}

// ----------------------------------------------------------------------------
// [SECTION] Pruning

// Whether every name is an entry of the bundle. The names of a record come
// in bundle order, so one walk along the entries most often tells, with no
// set made of them.
static bool all_in_bundle(std::span<const std::string_view> names) {
    size_t at = 0;
    for (std::string_view name : names) {
        while (at < bundle_entries.size() && bundle_entries[at].name != name) at++;
        if (at == bundle_entries.size()) return false;
        at++;
    }
    return true;
}

int64_t bundle_prune(Task& t, std::string_view root, std::span<const std::string_view> names) {
    if (all_in_bundle(names)) return 0;
    std::unordered_set<std::string_view> keep;
    for (const Bundle_Entry& e : bundle_entries) keep.insert(e.name);
    int64_t count = 0;
    // Through root's handle: a link or a mount anywhere on the way to a
    // name leaves it alone, and so does a folder that is gone.
    Own_Dir dir;
    if (own_dir_at(root, false, &dir) != 0) return 0;
    for (std::string_view name : names) {
        if (keep.count(name) || !entry_name_safe(name)) continue;
        int fd = own_open(dir, name, O_PATH | O_NOFOLLOW);
        struct stat st;
        bool file = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        if (fd >= 0) close(fd);
        if (!file) continue;
        if (own_unlink(dir, name) == 0) {
            count++;
        } else {
            size_t mark = temp_mark();
            logf(t, "Could not delete the old source %s", temp_cstr(pjoin({root, name})));
            temp_rewind(mark);
        }
    }
    return count;
}

// ----------------------------------------------------------------------------
// [SECTION] The unpack record
//
// Text, one line each, every line ended by a line feed:
//   "sources 2"
//   "bundle <hash, 16 hex digits> <bundle size>"
//   "prefix <prefix>"                                  (one per prefix)
//   "<file_identity> <lanes_hash of its bytes, 16 hex digits, or -> <name>"
//                                                      (one per entry unpacked)
// The first version ("sources 1") had no hash field; its records are read
// as records without hashes.

// The hash of the loaded bundle: the embedded one's is computed once per run
// and shared with the build stamp; a bundle loaded by a test is hashed here.
static uint64_t loaded_bundle_hash() {
    if (bundle_bytes.data() == bundle_embedded().data() && bundle_bytes.size() == bundle_embedded().size())
        return bundle_hash_get();
    return bundle_hash_of(bundle_bytes);
}

static std::string record_bundle_line() {
    char buf[64];
    snprintf(buf, sizeof buf, "bundle %016" PRIx64 " %zu\n", loaded_bundle_hash(), bundle_bytes.size());
    return buf;
}

// The lanes_hash of the file at path, read in pieces; false when it cannot
// be read or is not `size` bytes long.
static bool file_hash(const std::string& path, uint64_t size, uint64_t* hash) {
    int fd = file_open_read(path);
    if (fd < 0) return false;
    std::vector<uint8_t> buf(COMPARE_PIECE);
    Lanes_Hash h;
    for (;;) {
        ssize_t n = read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd);
            *hash = h.value();
            return n == 0 && h.length == size;
        }
        h.add(buf.data(), size_t(n));
    }
}

namespace {

struct Record_Line {
    std::string_view id;  // file_identity when it was recorded
    uint64_t hash = 0;
    bool hashed = false;
};

struct Record {
    std::string text;
    bool ours = false;                                        // made from this bundle with these prefixes
    bool bundle = false;                                      // made from this bundle
    std::unordered_map<std::string_view, Record_Line> lines;  // views into text
    std::vector<std::string_view> names;
};

// The record's lines one at a time: its header (the version and whether
// it was made from the loaded bundle), then next_prefix and next_file.
struct Record_Reader {
    std::string_view rest;
    int version = 0;  // 0: not a record
    bool bundle = false;

    explicit Record_Reader(std::string_view text) : rest(text) {
        std::string_view line;
        if (!next(&line)) return;
        if (line == "sources 1") version = 1;
        else if (line == "sources 2") version = 2;
        else return;
        if (!next(&line)) {
            version = 0;
            return;
        }
        std::string bundle_line = record_bundle_line();
        bundle = line == std::string_view(bundle_line).substr(0, bundle_line.size() - 1);
    }

    bool next(std::string_view* line) {
        size_t nl = rest.find('\n');
        if (nl == std::string_view::npos) return false;
        *line = rest.substr(0, nl);
        rest.remove_prefix(nl + 1);
        return true;
    }

    // The next line that names a file, parsed; a prefix line goes to
    // *prefix (when given) and a line that does not parse is skipped.
    bool next_file(std::string_view* name, Record_Line* r, std::string_view* prefix = nullptr) {
        std::string_view line;
        while (version != 0 && next(&line)) {
            if (line.starts_with("prefix ")) {
                if (prefix) {
                    *prefix = line;
                    return false;
                }
                continue;
            }
            if (file_line(line, name, r)) return true;
        }
        return false;
    }

    // "<ino> <size> <mtime> <ctime> [<hash>] <name>"
    bool file_line(std::string_view line, std::string_view* name, Record_Line* r) const {
        *r = {};
        size_t at = 0, id_end = 0;
        int fields = version == 1 ? 4 : 5;
        for (int f = 0; f < fields; f++) {
            size_t sp = line.find(' ', at);
            if (sp == std::string_view::npos) return false;
            if (f == 3) id_end = sp;
            if (f == 4) {
                std::string_view h = line.substr(at, sp - at);
                if (h != "-") {
                    char* end = nullptr;
                    std::string hs(h);
                    r->hash = strtoull(hs.c_str(), &end, 16);
                    r->hashed = h.size() == 16 && end && *end == '\0';
                }
            }
            at = sp + 1;
        }
        r->id = line.substr(0, id_end);
        *name = line.substr(at);
        return true;
    }
};

// Reads rec->text. A record that does not parse counts as none.
void record_parse(Record* rec, std::span<const std::string_view> prefixes) {
    Record_Reader in(rec->text);
    if (in.version == 0) return;
    rec->bundle = in.bundle;
    // Sized once: the map and the list are not grown and copied line by line.
    size_t count = size_t(std::count(in.rest.begin(), in.rest.end(), '\n'));
    rec->lines.reserve(count);
    rec->names.reserve(count);
    bool same_prefixes = true;
    size_t k = 0;
    for (;;) {
        std::string_view name, prefix;
        Record_Line r;
        if (in.next_file(&name, &r, &prefix)) {
            rec->names.push_back(name);
            rec->lines[name] = r;
        } else if (!prefix.empty()) {
            same_prefixes = same_prefixes && k < prefixes.size() && prefix.substr(7) == prefixes[k];
            k++;
        } else {
            break;
        }
    }
    rec->ours = rec->bundle && same_prefixes && k == prefixes.size();
}

// The line of one file in a record made from the loaded bundle, without a
// map of every line.
bool record_find(std::string_view text, std::string_view name, Record_Line* out) {
    Record_Reader in(text);
    if (!in.bundle) return false;
    std::string_view n;
    Record_Line r;
    while (in.next_file(&n, &r))
        if (n == name) {
            *out = r;
            return true;
        }
    return false;
}

}  // namespace

Sources_Sync bundle_sync(Task& t, std::string_view dest, std::span<const std::string_view> prefixes,
                         std::string_view record_in, File_Ids* ids_in) {
    const std::string record_path(record_in);
    Sources_Sync out;
    File_Ids own_ids;
    File_Ids& known = ids_in ? *ids_in : own_ids;
    Record old;
    if (file_read_at_most(record_path, &old.text, SOURCES_RECORD_MAX)) record_parse(&old, prefixes);

    Extract_Job job;
    if (!extract_dest(t, job, dest)) {
        out.written = -1;
        return out;
    }
    extract_select(job, prefixes);
    const size_t n = job.selection.size();
    // What each file is now; which the record vouches for. Views of the
    // identities `known` keeps (each a whole string, so NUL-terminated),
    // valid until a file written here is forgotten there: those are asked
    // again before the record is written.
    std::vector<std::string_view> ids(n);
    bool recordable = true;
    for (const std::string_view p : prefixes) recordable = recordable && p.find('\n') == std::string_view::npos;
    for (size_t i = 0; i < n; i++) {
        const Bundle_Entry& e = job.selection[i];
        // A name that is not one line cannot be recorded; such a tree is
        // always unpacked.
        if (!entry_name_safe(e.name) || e.name.find('\n') != std::string_view::npos) {
            recordable = false;
            continue;
        }
        size_t mark = temp_mark();
        std::string path(pjoin({dest, e.name}));
        temp_rewind(mark);
        ids[i] = file_ids_get(known, path);
        if (!old.ours || ids[i].empty()) continue;
        auto it = old.lines.find(e.name);
        if (it == old.lines.end()) continue;
        const Record_Line& r = it->second;
        if (ids[i] == r.id) {
            job.check[i] = 0;
            job.hashes[i] = r.hash;
            job.hashed[i] = r.hashed;
            continue;
        }
        // Touched, or copied back: the same bytes need no block.
        if (!r.hashed || strtoll(ids[i].data() + ids[i].find(' ') + 1, nullptr, 10) != e.size) continue;
        uint64_t hash = 0;
        if (file_hash(path, uint64_t(e.size), &hash) && hash == r.hash) {
            job.check[i] = 0;
            job.hashes[i] = r.hash;
            job.hashed[i] = 1;
        }
    }

    bool any = false;
    for (size_t i = 0; i < n; i++) any = any || job.check[i];
    if (!any) {
        log_line(t, "Sources are up to date; nothing to unpack.");
    } else {
        out.written = extract_run(t, job);
        for (size_t i = 0; i < n; i++) {
            if (!job.wrote[i]) continue;
            size_t mark = temp_mark();
            file_ids_forget(known, pjoin({dest, job.selection[i].name}));
            temp_rewind(mark);
        }
        if (out.written < 0) return out;
        // Put back while the record said they were the bundle's: the user's
        // edits and deletions, one line each (the first few).
        if (old.ours) {
            constexpr int64_t NAMED = 20;
            int64_t shown = 0, more = 0;
            for (size_t i = 0; i < n; i++) {
                if (!job.wrote[i]) continue;
                if (shown < NAMED) {
                    logf(t, "Put back the launcher's copy of %.*s.", int(job.selection[i].name.size()),
                         job.selection[i].name.data());
                    shown++;
                } else {
                    more++;
                }
            }
            if (more > 0) logf(t, "Put back the launcher's copies of %lld more {file|files}.", (long long)more);
        }
    }
    if (t.cancel.load()) return out;

    out.deleted = bundle_prune(t, dest, old.names);

    if (recordable) {
        std::string text;
        text.reserve(old.text.size());  // most often the very same text
        text += "sources 2\n";
        text += record_bundle_line();
        for (std::string_view p : prefixes) {
            text += "prefix ";
            text += p;
            text += '\n';
        }
        for (size_t i = 0; i < n && recordable; i++) {
            const Bundle_Entry& e = job.selection[i];
            if (job.wrote[i] || ids[i].empty()) {
                size_t mark = temp_mark();
                ids[i] = file_ids_get(known, pjoin({dest, e.name}));
                temp_rewind(mark);
            }
            if (ids[i].empty()) {
                recordable = false;
                break;
            }
            char hash[24] = "-";
            if (job.hashed[i]) snprintf(hash, sizeof hash, "%016" PRIx64, job.hashes[i]);
            text += ids[i];
            text += ' ';
            text += hash;
            text += ' ';
            text += e.name;
            text += '\n';
        }
        // Rewritten only when it says something new: a build with nothing to
        // do writes nothing.
        if (recordable && text != old.text) (void)own_path_write(record_path, text);
    }
    if (!recordable) (void)own_path_unlink(record_path);
    return out;
}

Bundle_File bundle_read_unpacked(std::string_view name) {
    Bundle_File out;
    if (!entry_name_safe(name) || name.find('\n') != std::string_view::npos) return bundle_read(name);
    std::string text;
    if (!file_read_at_most(data_path(SOURCES_RECORD), &text, SOURCES_RECORD_MAX)) return bundle_read(name);
    const Bundle_Entry* entry = nullptr;
    for (const Bundle_Entry& e : bundle_entries)
        if (e.name == name) {
            entry = &e;
            break;
        }
    if (!entry) return out;
    Record_Line line;
    if (!record_find(text, name, &line)) return bundle_read(name);
    std::string src(data_path(DATA_SRC));
    size_t mark = temp_mark();
    std::string path(pjoin({src, name}));
    temp_rewind(mark);
    std::string id = file_identity(path);
    if (id.empty() || id != line.id) return bundle_read(name);
    std::string bytes;
    if (!file_read(path, &bytes) || int64_t(bytes.size()) != entry->size) return bundle_read(name);
    if (line.hashed && lanes_hash({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}) != line.hash)
        return bundle_read(name);
    out.bytes = std::move(bytes);
    out.ok = true;
    return out;
}

}  // namespace launcher
