// Index: bundle_embedded, bundle_load, bundle_open
// Reading: block_read, bundle_read
// Unpacking: bundle_extract and its workers
// Pruning: bundle_prune and its folder walk
// The unpack record: bundle_unpacked_state, bundle_read_unpacked
#include "launcher/core/bundle.h"

#include "launcher/core/host/host.h"
#include "launcher/core/paths.h"
#include "launcher/core/stamp.h"
#include "launcher/core/task.h"
#include "launcher/lzma/lzma.h"
#include "shared/zo_system/base/embed.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/mem.h"
#include "shared/zo_system/base/le.h"
#include "shared/zo_system/base/temp.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <pthread.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

// Built into the launcher by vrnt_embed (bundle.cmake); weak, so that
// programs without it (the tests) link and see no bundle.
VRNT_EMBEDDED_WEAK(vrnt_bundle);

namespace launcher {

std::vector<Bundle_Block> bundle_blocks;
std::vector<Bundle_Entry> bundle_entries;

static std::span<const uint8_t> bundle_bytes;

// ----------------------------------------------------------------------------
// [SECTION] Index

std::span<const uint8_t> bundle_embedded() { return VRNT_EMBEDDED_SPAN(vrnt_bundle); }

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
    if (!lzma::decode(bundle_bytes.subspan(blk.offset, blk.packed), {p, size_t(blk.raw)})) return out;
    out.bytes = std::move(bytes);
    out.size = size_t(blk.raw);
    out.ok = true;
    return out;
}

Bundle_File bundle_read(std::string_view name) {
    Bundle_File out;
    for (const Bundle_Entry& e : bundle_entries) {
        if (e.name != name) continue;
        Block_Data blk = block_read(e.block);
        if (!blk.ok) return out;
        out.bytes.assign(reinterpret_cast<const char*>(blk.bytes.get()) + e.offset, size_t(e.size));
        out.ok = true;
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

struct Extract_Job {
    Task* task = nullptr;
    std::string dest;
    std::vector<Bundle_Entry> selection;  // in bundle order; read-only while workers run
    std::vector<uint32_t> blocks;         // in the order of work; read-only while workers run
    std::atomic<int64_t> next{0};
    std::atomic<int64_t> done{0};
    std::atomic<int64_t> written{0};
    std::mutex mu;            // guards failed and failed_name, nothing else
    bool failed = false;
    std::string failed_name;  // the entry that failed last
};

static void bundle_extract_fail(Extract_Job& job, std::string_view name) {
    std::lock_guard<std::mutex> lock(job.mu);
    job.failed = true;
    job.failed_name = std::string(name);
}

// True when the file at path has exactly these bytes.
static bool same_file(const char* path, std::span<const uint8_t> bytes) {
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) != bytes.size()) return false;
    std::string have;
    if (!file_read(path, &have)) return false;
    return have.size() == bytes.size() && memcmp(have.data(), bytes.data(), bytes.size()) == 0;
}

static void bundle_extract_worker(Extract_Job& job) {
    Task& t = *job.task;
    const int64_t total = int64_t(job.selection.size());
    for (;;) {
        if (t.cancel.load()) return;
        int64_t k = job.next.fetch_add(1);
        if (k >= int64_t(job.blocks.size())) return;
        uint32_t index = job.blocks[size_t(k)];
        Block_Data blk = block_read(index);
        for (const Bundle_Entry& e : job.selection) {
            if (e.block != index) continue;
            if (!blk.ok || !entry_name_safe(e.name)) {
                bundle_extract_fail(job, e.name);
                break;
            }
            size_t mark = temp_mark();
            const char* path = temp_cstr(pjoin({job.dest, e.name}));
            std::span<const uint8_t> bytes(blk.bytes.get() + e.offset, size_t(e.size));
            if (!same_file(path, bytes)) {
                std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                if (!file_write(path, data)) {
                    // The folder may have gone since the folders were made.
                    make_dirs(dir_part(path));
                    if (!file_write(path, data)) {
                        bundle_extract_fail(job, e.name);
                        temp_rewind(mark);
                        break;
                    }
                }
                if (e.flags & BUNDLE_EXECUTABLE) chmod(path, 0755);
                job.written.fetch_add(1);
            }
            int64_t done = job.done.fetch_add(1) + 1;
            set_status(t, float(double(done) / double(total) * 0.1), "Unpacking the sources: %lld of %lld",
                       (long long)done, (long long)total);
            temp_rewind(mark);
        }
        blk = Block_Data{};
        if (t.cancel.load()) return;
    }
}

static void* bundle_extract_thread(void* arg) {
    bundle_extract_worker(*static_cast<Extract_Job*>(arg));
    temp_reset();
    return nullptr;
}

int64_t bundle_extract(Task& t, std::string_view dest, std::span<const std::string_view> prefixes) {
    Extract_Job job;
    job.task = &t;
    job.dest = std::string(dest);

    // Selection, and the blocks in the order they first appear.
    std::vector<bool> listed(bundle_blocks.size(), false);
    for (const Bundle_Entry& e : bundle_entries) {
        for (std::string_view p : prefixes) {
            if (e.name.substr(0, p.size()) != p) continue;
            job.selection.push_back(e);
            if (!listed[e.block]) {
                listed[e.block] = true;
                job.blocks.push_back(e.block);
            }
            break;
        }
    }

    // Each folder once, with its parents; a failure shows in the writes.
    {
        std::set<std::string> made;
        size_t mark = temp_mark();
        for (const Bundle_Entry& e : job.selection) {
            if (!entry_name_safe(e.name)) continue;
            std::string dir(dir_part(pjoin({job.dest, e.name})));
            if (made.insert(dir).second) make_dirs(dir);
            temp_rewind(mark);
        }
    }

    // Largest blocks first, so the longest decodes start first.
    std::stable_sort(job.blocks.begin(), job.blocks.end(),
                     [](uint32_t a, uint32_t b) { return bundle_blocks[a].raw > bundle_blocks[b].raw; });

    int64_t threads = std::max<int64_t>(1, std::min<int64_t>(host_logical_cpus(), int64_t(job.blocks.size())));
    std::vector<pthread_t> started;
    for (int64_t i = 0; i < threads; i++) {
        pthread_t th;
        if (pthread_create(&th, nullptr, bundle_extract_thread, &job) != 0) break;
        started.push_back(th);
    }
    // No thread could be made: this one does the work.
    if (started.empty()) bundle_extract_worker(job);
    for (pthread_t th : started) pthread_join(th, nullptr);
    // The workers' last updates may land out of order: the count they
    // reached is shown once they are all done.
    if (int64_t done = job.done.load(); done > 0) {
        int64_t total = int64_t(job.selection.size());
        set_status(t, float(double(done) / double(total) * 0.1), "Unpacking the sources: %lld of %lld",
                   (long long)done, (long long)total);
    }

    if (job.failed) {
        logf(t, "Could not unpack %s into %s", job.failed_name.c_str(), job.dest.c_str());
        return -1;
    }
    return job.written.load();
}

// ----------------------------------------------------------------------------
// [SECTION] Pruning

static void bundle_prune_walk(Task& t, std::string_view root, const std::string& relative,
                              const std::unordered_set<std::string_view>& keep, int64_t& count) {
    std::string dir = std::string(root) + "/" + relative;
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    std::vector<std::pair<std::string, bool>> items;  // name, is a folder (links not followed)
    while (dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        struct stat st;
        bool is_dir = lstat((dir + e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        items.emplace_back(e->d_name, is_dir);
    }
    closedir(d);
    for (const auto& [item, is_dir] : items) {
        std::string name = relative + item;
        if (is_dir) {
            bundle_prune_walk(t, root, name + "/", keep, count);
        } else if (!keep.count(name)) {
            std::string full = std::string(root) + "/" + name;
            if (unlink(full.c_str()) == 0) {
                count++;
            } else {
                logf(t, "Could not delete the old source %s", full.c_str());
            }
        }
    }
}

int64_t bundle_prune(Task& t, std::string_view root, std::span<const std::string_view> prefixes) {
    std::unordered_set<std::string_view> keep;
    for (const Bundle_Entry& e : bundle_entries) keep.insert(e.name);
    int64_t count = 0;
    for (std::string_view p : prefixes) {
        std::string rel(p);
        if (!rel.empty() && rel.back() != '/') rel += '/';
        bundle_prune_walk(t, root, rel, keep, count);
    }
    return count;
}

// ----------------------------------------------------------------------------
// [SECTION] The unpack record

// The hash of the loaded bundle: the embedded one's is computed once per run
// and shared with the build stamp; a bundle loaded by a test is hashed here.
static uint64_t loaded_bundle_hash() {
    if (bundle_bytes.data() == bundle_embedded().data() && bundle_bytes.size() == bundle_embedded().size())
        return bundle_hash_get();
    return bundle_hash_of(bundle_bytes);
}

static std::string bundle_record_head() {
    return std::string(temp_printf("sources 1\nbundle %016llx %zu\n", (unsigned long long)loaded_bundle_hash(),
                                   bundle_bytes.size()));
}

// "<inode> <size> <mtime ns> <ctime ns> <name>\n" of dest/name; empty when
// it cannot be examined or is not a regular file.
static std::string record_line(std::string_view dest, std::string_view name) {
    struct stat st;
    if (stat(temp_cstr(pjoin({dest, name})), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return std::string(temp_printf("%llu %lld %lld %lld %.*s\n", (unsigned long long)st.st_ino, (long long)st.st_size,
                                   (long long)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec,
                                   (long long)st.st_ctim.tv_sec * 1000000000 + st.st_ctim.tv_nsec, int(name.size()),
                                   name.data()));
}

std::string bundle_unpacked_state(std::string_view dest, std::span<const std::string_view> prefixes) {
    size_t mark = temp_mark();
    std::string out = bundle_record_head();
    for (std::string_view p : prefixes) {
        if (p.find('\n') != std::string_view::npos) return {};
        out += "prefix ";
        out += p;
        out += '\n';
    }
    for (const Bundle_Entry& e : bundle_entries) {
        bool selected = false;
        for (std::string_view p : prefixes) selected = selected || e.name.substr(0, p.size()) == p;
        if (!selected) continue;
        // A name that is not one line cannot be recorded; such a tree is
        // always unpacked.
        if (!entry_name_safe(e.name) || e.name.find('\n') != std::string_view::npos) return {};
        std::string line = record_line(dest, e.name);
        temp_rewind(mark);
        size_t blank = line.find(' ');
        if (line.empty() || std::stoll(line.substr(blank + 1)) != e.size) return {};
        out += line;
    }
    return out;
}

Bundle_File bundle_read_unpacked(std::string_view name) {
    Bundle_File out;
    std::string record;
    std::string head = bundle_record_head();
    if (!entry_name_safe(name) || name.find('\n') != std::string_view::npos ||
        !file_read(data_path(SOURCES_RECORD), &record) || !record.starts_with(head))
        return bundle_read(name);
    const Bundle_Entry* entry = nullptr;
    for (const Bundle_Entry& e : bundle_entries)
        if (e.name == name) {
            entry = &e;
            break;
        }
    if (!entry) return out;
    std::string src(data_path("src"));
    std::string line = record_line(src, name);
    // Whole lines only: the name is the rest of its line.
    if (line.empty() || (record.find("\n" + line) == std::string::npos)) return bundle_read(name);
    std::string bytes;
    if (!file_read(pjoin({src, name}), &bytes) || int64_t(bytes.size()) != entry->size) return bundle_read(name);
    out.bytes = std::move(bytes);
    out.ok = true;
    return out;
}

} // namespace launcher
