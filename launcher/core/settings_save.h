#pragma once
// Saving settings.txt for the window, off the window's thread. A write
// with its fsync takes milliseconds under disk load, too long for a frame:
// settings_save_start takes the file's text on the window's thread (a
// snapshot, cheap) and one worker writes it. A newer snapshot replaces one
// still waiting, and writes keep the order of their snapshots
// (settings_snapshot_write), so the last value the user chose is what
// ends on disk.
//
// A write that fails (a full disk, a file that cannot be replaced) leaves
// the record as the user set it and the old file on disk. The window tells
// the user, with the reason (settings_save_state), and saves again every
// few seconds and at each change until a write succeeds; closing the
// window waits for the writes and tells what could not be saved
// (settings_save_flush).
//
// Main thread, except settings_save_state (any thread). The worker asks
// the window for a frame (frame_wake) whenever a write ends.
#include "launcher/core/settings.h"

#include <cstdint>
#include <string>

namespace launcher {

struct Settings_Save_State {
    bool unsaved = false;  // a write failed and nothing later is on disk
    zo_i18n::Text why;     // the last failed write's reason
    // Grows with each failed save of a change (not of a retry, unless the
    // earlier failure was made good meanwhile): a new one is told again.
    uint64_t episode = 0;
};

// How long after a try a failed save is tried again.
inline constexpr int64_t SETTINGS_RETRY_NS = 2'000'000'000;

// Hands the record's text to the worker. retry: a new try of what failed,
// not a change of the user's.
void settings_save_start(bool retry = false);
Settings_Save_State settings_save_state();
// Saves again when a failed write is not made good, SETTINGS_RETRY_NS have
// passed since the last save was handed over (now: ns, monotonic raw
// clock), nothing waits for the worker, and no task runs (it may be
// changing the record).
void settings_save_retry(int64_t now);
// Returns once the worker has written everything handed to it.
void settings_save_wait();
// settings_save_wait; then, when
// a failed write is not made good, tries once more on this thread. True
// when the record as it is now is on disk; false with the reason.
bool settings_save_flush(zo_i18n::Text* why);

// The writer the worker calls: settings_snapshot_write; tests hold it.
extern bool (*settings_save_write)(const Settings_Snapshot& s, zo_i18n::Text* why);

}  // namespace launcher
