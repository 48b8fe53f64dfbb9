// Unpacking the entries of one archive on every CPU (see unpack.h).
#include "launcher/mods/unpack.h"

#include "launcher/core/host/host.h"
#include "launcher/core/own_dir.h"
#include "launcher/core/paths.h"
#include "launcher/core/task.h"
#include "launcher/mods/tools.h"
#include "launcher/rar5/rar5.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/temp.h"
#include "shared/zo_system/base/workers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace launcher {

namespace {

// What the workers of one job share.
struct Shared {
    Unpack_Job* job = nullptr;
    int64_t total = 0;  // bytes of all items
    std::atomic<int64_t> next{0}, kept{0};
    Zip_Shared_Progress progress;   // bytes and files done, of every worker
    std::atomic<bool> stop{false};  // an item failed: the others end at their next piece
    std::mutex mu;                  // guards the job's failure fields and `windows`
    std::condition_variable room;   // signalled when window bytes are given back
    int64_t windows = 0;            // guarded by mu: RAR5 window bytes the workers hold
};

bool cancelled(const Shared& s) { return s.job->task && s.job->task->cancel.load(); }

// Takes bytes of the window budget, waiting while the windows other workers
// hold leave too little; a window larger than the whole budget waits until
// it is the only one. False when the job stopped or was cancelled meanwhile.
bool window_take(Shared& s, int64_t bytes) {
    if (bytes <= 0) return true;
    std::unique_lock lock(s.mu);
    while (s.windows > 0 && s.windows + bytes > UNPACK_WINDOW_BUDGET) {
        // A cancel comes without a signal: look again now and then.
        if (s.stop.load() || cancelled(s)) return false;
        s.room.wait_for(lock, std::chrono::milliseconds(50));
    }
    s.windows += bytes;
    return true;
}

void window_give(Shared& s, int64_t bytes) {
    if (bytes <= 0) return;
    {
        std::lock_guard lock(s.mu);
        s.windows -= bytes;
    }
    s.room.notify_all();
}

int64_t item_size(const Unpack_Item& it) {
    int64_t n = it.zip ? it.zip->uncompressed : it.rar->unpacked;
    return std::max<int64_t>(n, 0);
}

// The file at the target is the entry already: same size and CRC-32. A
// RAR5 entry without a CRC-32 is always unpacked again.
bool item_have(const Unpack_Item& it, std::string_view target, Zip_Progress* zp) {
    if (it.zip) return zip_have(*it.zip, target, zp);
    if (!it.rar->has_crc) return false;
    struct stat st;
    if (stat(temp_cstr(target), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != it.rar->unpacked) return false;
    zp->checking = true;
    File_Crc c = file_crc32(target, zp);
    zp->checking = false;
    return c.ok && c.size == it.rar->unpacked && c.crc == it.rar->crc;
}

// One item kept or unpacked into place. False with *why set; *not_moved
// when it was unpacked whole but could not be put at its target.
bool item_unpack(Shared& s, int64_t i, Zip_Progress* zp, zo_i18n::Text* why, bool* not_moved) {
    Unpack_Job& job = *s.job;
    const Unpack_Item& it = job.items[size_t(i)];
    std::string_view target = unpack_target(job, size_t(i));
    if (target.empty()) {
        (void)entry_join(job.root, it.rel, why);
        return false;
    }
    if (item_have(it, target, zp)) {
        s.kept++;
        return true;
    }
    std::string staged(pjoin({job.staging, temp_printf("%lld", (long long)i)}));
    bool ok;
    if (it.zip) {
        ok = zip_extract(job.fd, *it.zip, staged, zp, why);
    } else {
        int64_t window = rar5::window_bytes(*it.rar);
        if (!window_take(s, window)) {
            *why = zo_i18n::plain_text("cancelled");
            return false;
        }
        ok = rar_extract(job.fd, *it.rar, staged, zp, why);
        window_give(s, window);
    }
    if (!ok) return false;
    // The system's reason, as it gives it.
    if (std::string said; !unpacked_into_place(staged, target, &said)) {
        *why = zo_i18n::plain_text(said);
        (void)own_path_unlink(staged);
        *not_moved = true;
        return false;
    }
    return true;
}

void worker(Shared& s) {
    Unpack_Job& job = *s.job;
    const int64_t n = int64_t(job.items.size());
    // Each worker its own progress record: its own 250 ms between updates.
    Zip_Progress zp;
    zp.task = job.task;
    zp.label = job.label;
    zp.file_count = n;
    zp.bytes_total = s.total;
    zp.lo = job.lo;
    zp.hi = job.hi;
    zp.stop = &s.stop;
    zp.shared = &s.progress;
    while (!s.stop.load() && !cancelled(s)) {
        int64_t i = s.next.fetch_add(1);
        if (i >= n) break;
        const Unpack_Item& it = job.items[size_t(i)];
        size_t mark = temp_mark();
        zp.shared_added = 0;
        zp.name = it.zip ? std::string_view(it.zip->name) : std::string_view(it.rar->name);
        zip_progress(&zp, 0, i == 0 || i == n - 1);
        zo_i18n::Text why;
        bool not_moved = false;
        bool ok = item_unpack(s, i, &zp, &why, &not_moved);
        temp_rewind(mark);
        if (!ok) {
            std::lock_guard lock(s.mu);
            // Only the first failure is the job's: any after it were
            // stopped by it, or by the cancel.
            if (!s.stop.load() && !cancelled(s)) {
                job.failed = i;
                job.why = std::move(why);
                job.not_moved = not_moved;
            }
            s.stop = true;
            break;
        }
        // What the status line has not counted of it yet.
        s.progress.bytes += std::max<int64_t>(item_size(it) - zp.shared_added, 0);
        s.progress.files++;
    }
}

}  // namespace

std::string_view unpack_target(const Unpack_Job& job, size_t i) { return entry_join(job.root, job.items[i].rel); }

bool unpack_entries(Unpack_Job& job) {
    job.kept = 0;
    job.failed = -1;
    job.why = {};
    job.not_moved = false;
    Shared s;
    s.job = &job;
    for (const Unpack_Item& it : job.items) s.total += item_size(it);
    int64_t n = int64_t(job.items.size());
    int64_t threads = job.workers > 0 ? job.workers : host_logical_cpus();
    threads = std::clamp<int64_t>(threads, 1, std::max<int64_t>(n, 1));
    own_path_remove_tree(job.staging);
    workers_run(
        threads, [](void* p) { worker(*static_cast<Shared*>(p)); }, &s);
    own_path_remove_tree(job.staging);
    job.kept = s.kept.load();
    return job.failed < 0 && !cancelled(s) && s.progress.files.load() == n;
}

}  // namespace launcher
