// The window's saves of settings.txt (see settings_save.h).
#include "launcher/core/settings_save.h"

#include "launcher/core/task.h"
#include "launcher/core/wake.h"
#include "shared/zo_system/base/temp.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <pthread.h>

namespace launcher {

bool (*settings_save_write)(const Settings_Snapshot& s, std::string* why) = settings_snapshot_write;

namespace {

struct Save_Job {
    Settings_Snapshot snapshot;
    bool retry = false;
};

struct Saver {
    std::mutex mu;  // guards the fields below, nothing else
    std::condition_variable cv;
    std::optional<Save_Job> pending;
    bool busy = false;
    bool started = false;
    uint64_t failed_generation = 0;  // the newest snapshot whose write failed
    std::string why;
    uint64_t episode = 0;
};
// Never destroyed: the detached worker waits on it until the process ends.
Saver& saver = *new Saver;
// When the last save was handed over; main thread only.
int64_t last_start = 0;

bool unsaved_locked() { return saver.failed_generation > settings_saved_generation(); }

void saver_write(const Save_Job& job) {
    std::string why;
    size_t mark = temp_mark();  // the worker never ends a frame that would free it
    bool ok = settings_save_write(job.snapshot, &why);
    temp_rewind(mark);
    if (!ok) {
        std::lock_guard lock(saver.mu);
        // A retry that fails again is the same failure, already told.
        if (!job.retry || !unsaved_locked()) saver.episode++;
        saver.failed_generation = std::max(saver.failed_generation, job.snapshot.generation);
        saver.why = why.empty() ? "unknown error" : why;
    }
    frame_wake();
}

void* saver_thread(void*) {
    for (;;) {
        Save_Job job;
        {
            std::unique_lock lock(saver.mu);
            saver.cv.wait(lock, [] { return saver.pending.has_value(); });
            job = std::move(*saver.pending);
            saver.pending.reset();
            saver.busy = true;
        }
        saver_write(job);
        {
            std::lock_guard lock(saver.mu);
            saver.busy = false;
        }
        saver.cv.notify_all();
    }
    return nullptr;
}

} // namespace

void settings_save_start(bool retry) {
    Save_Job job{settings_snapshot(), retry};
    last_start = clock_raw_ns();
    {
        std::lock_guard lock(saver.mu);
        // A change still waiting stays a change when a retry replaces it.
        if (saver.pending && !saver.pending->retry) job.retry = false;
        saver.pending = std::move(job);
        if (!saver.started) {
            pthread_t th;
            if (pthread_create(&th, nullptr, saver_thread, nullptr) == 0) {
                pthread_detach(th);
                saver.started = true;
            }
        }
    }
    if (saver.started) {
        saver.cv.notify_all();
        return;
    }
    // No thread could be made: the write happens here.
    std::optional<Save_Job> here;
    {
        std::lock_guard lock(saver.mu);
        here.swap(saver.pending);
    }
    if (here) saver_write(*here);
}

Settings_Save_State settings_save_state() {
    std::lock_guard lock(saver.mu);
    Settings_Save_State s;
    s.unsaved = unsaved_locked();
    if (s.unsaved) s.why = saver.why;
    s.episode = saver.episode;
    return s;
}

void settings_save_retry(int64_t now) {
    if (now - last_start < SETTINGS_RETRY_NS || task.running.load()) return;
    {
        std::lock_guard lock(saver.mu);
        if (!unsaved_locked() || saver.pending || saver.busy) return;
    }
    settings_save_start(true);
}

void settings_save_wait() {
    std::unique_lock lock(saver.mu);
    saver.cv.wait(lock, [] { return !saver.pending && !saver.busy; });
}

bool settings_save_flush(std::string* why) {
    settings_save_wait();
    if (!settings_save_state().unsaved) return true;
    Save_Job job{settings_snapshot(), true};
    saver_write(job);
    Settings_Save_State s = settings_save_state();
    if (s.unsaved && why) *why = s.why;
    return !s.unsaved;
}

} // namespace launcher
