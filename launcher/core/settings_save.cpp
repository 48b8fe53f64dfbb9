// The window's saves of settings.txt (see settings_save.h).
#include "launcher/core/settings_save.h"

#include "launcher/core/coalescing_worker.h"
#include "launcher/core/task.h"
#include "launcher/core/wake.h"
#include "shared/zo_i18n/i18n.h"
#include "shared/zo_system/base/temp.h"

#include <algorithm>
#include <mutex>

namespace launcher {

bool (*settings_save_write)(const Settings_Snapshot& s, zo_i18n::Text* why) = settings_snapshot_write;

namespace {

struct Save_Job {
    Settings_Snapshot snapshot;
    bool retry = false;
};

// What the writes left: a failure the window tells until a write succeeds.
struct Saver {
    std::mutex mu;                   // guards the fields below, nothing else
    uint64_t failed_generation = 0;  // the newest snapshot whose write failed
    zo_i18n::Text why;
    uint64_t episode = 0;
};
// Never destroyed, like the worker that writes it.
Saver& saver = *new Saver;
// When the last save was handed over; main thread only.
int64_t last_start = 0;

bool unsaved_locked() { return saver.failed_generation > settings_saved_generation(); }

void saver_write(Save_Job& job) {
    zo_i18n::Text why;
    size_t mark = temp_mark();  // the worker never ends a frame that would free it
    bool ok = settings_save_write(job.snapshot, &why);
    temp_rewind(mark);
    if (!ok) {
        // A writer that gives no reason: a text of the catalog, which the
        // window shows in the user's language.
        if (why.en.empty()) why = zo_i18n::plain_text("unknown error");
        std::lock_guard lock(saver.mu);
        // A retry that fails again is the same failure, already told.
        if (!job.retry || !unsaved_locked()) saver.episode++;
        saver.failed_generation = std::max(saver.failed_generation, job.snapshot.generation);
        saver.why = why;
    }
    frame_wake();
}

Coalescing_Worker<Save_Job>& save_worker = *new Coalescing_Worker<Save_Job>(saver_write);

}  // namespace

void settings_save_start(bool retry) {
    last_start = clock_raw_ns();
    // A change still waiting stays a change when a retry replaces it.
    save_worker.post(Save_Job{settings_snapshot(), retry}, [](const Save_Job& waiting, Save_Job& job) {
        if (!waiting.retry) job.retry = false;
    });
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
    if (!save_worker.idle()) return;
    {
        std::lock_guard lock(saver.mu);
        if (!unsaved_locked()) return;
    }
    settings_save_start(true);
}

void settings_save_wait() { save_worker.wait_idle(); }

bool settings_save_flush(zo_i18n::Text* why) {
    settings_save_wait();
    if (!settings_save_state().unsaved) return true;
    Save_Job job{settings_snapshot(), true};
    saver_write(job);
    Settings_Save_State s = settings_save_state();
    if (s.unsaved && why) *why = s.why;
    return !s.unsaved;
}

}  // namespace launcher
