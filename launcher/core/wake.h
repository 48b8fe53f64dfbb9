#pragma once
// Asking the window for a frame from another thread. An idle window
// records and draws nothing: it looks only at its input, its change bits,
// the task and its dialogs. A thread that changes something else the
// window shows (a chooser that answered, a game that ended, a settings
// save that finished or failed) calls frame_wake, and the frame loop
// draws again.
//
// Any thread; lock-free.
#include <cstdint>

namespace launcher {

void frame_wake();
// How many wakes were asked for so far: the loop draws when it has grown.
uint64_t frame_wakes();
// Called by frame_wake to end the loop's wait for input (the window sets
// it while it lives; null: nothing).
void frame_wake_hook_set(void (*hook)());

}  // namespace launcher
