#pragma once
// The window mode of the launcher: opening the window with its renderer,
// fonts and background, the frame loop, and the shutdown. window_main is
// the whole of it; the procedures below it are what one frame does, split from
// SDL and the GPU so that tests run frames on a renderer without a device
// (input state in, draw list out).
//
// Main thread only.
#include "launcher/screens/ui.h"
#include "shared/zo_input/input.h"
#include "shared/zo_system/platform/platform.h"
#include "shared/zo_system/ren/assets/assets.h"
#include "shared/zo_system/ren/ren.h"

#include <cstdint>

namespace launcher {

// Frame budgets, nanoseconds: 60 frames per second while anything happened
// within the last second. After that the window draws nothing and waits
// for input (IDLE_WAIT_NS), or, where it cannot wait for it (game
// controllers attached), looks for it 20 times a second.
inline constexpr int64_t FRAME_ACTIVE_NS = 16667000;
inline constexpr int64_t FRAME_IDLE_NS = 50000000;
inline constexpr int64_t IDLE_AFTER_NS = 1000000000;
// An idle window waits for input this long at most before it looks at the
// rest again (a termination signal, a settings save to try again); a wake
// from another thread ends the wait at once.
inline constexpr int64_t IDLE_WAIT_NS = 500000000;
// How long closing waits for a running task to end before leaving it.
inline constexpr int64_t CLOSE_WAIT_NS = 10000000000;

// Everything the window mode owns for the life of the window.
struct Window_Life {
    platform::Window* window = nullptr;
    ren::Renderer* renderer = nullptr;
    ren_assets::Library fonts;
    Ui_Ctx ui;
    zo_input::Input_State input;
    int64_t frame_start = 0;  // ns, monotonic raw clock
    int64_t last_active = 0;  // start of the last active frame
    // What the last presented frame drew, so an identical frame is not
    // rendered again.
    ren::Draw_List presented;
    bool has_presented = false;
    uint64_t wakes_seen = 0;  // frame_wakes() at the last turn
    // A frame was recorded with nothing active since the last active one:
    // what the window shows is what the state came to.
    bool settled = false;
    bool idle = false;  // the last turn recorded nothing
};

// Fonts registered, the context made (scale at least 1), font_src set and
// the fonts made. The window and renderer must be set.
void window_life_init(Window_Life& w, float scale);
// Frees the fonts (the renderer still lives).
void window_life_free(Window_Life& w);

// Whether a frame is active: a change bit, an input event, a running task,
// or a dialog other than the no-compiler one open.
bool frame_active(uint8_t changes, bool had_events);

// One frame after the events were pumped and folded into w.input (changes:
// the window's change bits of this frame; had_events: it received input
// events): resize and activity, the mouse, the no-compiler decision, the
// pick poll, the modal flag and the wheel, the language switch, then the
// draw list recorded: background, draw_window, the open list and the
// tooltip, the cursor. now: the frame's start. Does not present.
void frame_record(Window_Life& w, uint8_t changes, bool had_events, int64_t now);
// Presents the recorded list (end_frame), unless it, the window size and
// the background equal those of the last presented frame and `changes`
// (the window's change bits of this frame) say the window kept what it
// showed (no expose, resize, restore or new scale): then only the frame
// counter moves. True when the back end was asked to render.
bool frame_present(Window_Life& w, uint8_t changes);
// One turn of the loop after the events were taken. The frame is recorded
// and presented only when something may have changed what the window
// shows: input, a change bit, a running task, an open dialog, a wake from
// another thread (frame_wake), or less than a second since the last of
// these (a tooltip comes due, a finished task's last lines), or when no
// frame was recorded since the activity ended (a slow turn may come more
// than a second after the last active one). Otherwise the window is idle
// and nothing is recorded or drawn; the first idle turn writes an "idle"
// line to the widget log. True when a frame was recorded.
bool frame_step(Window_Life& w, uint8_t changes, bool had_events, int64_t now);

// The sleep after a frame, ns: the budget (active or idle by now and
// last_active) minus the time the frame took; 0 when it took longer.
int64_t frame_rest(int64_t now, int64_t frame_start, int64_t last_active);

// The window's size and minimum, in window units, and the scale its points
// are drawn at.
struct Window_Fit {
    float scale = 1;
    int64_t width = 0, height = 0, min_width = 0, min_height = 0;
};
// Sizes o's points `scale` times larger and fits them on a display whose
// usable part is bounds_w x bounds_h window units (0 for unknown): the
// scale is lowered (never below 1) until the minimum fits, then the size
// and the minimum are cut to the bounds, so the whole window, its action
// row and its menu included, lies on the screen.
Window_Fit window_fit(const platform::Window_Options& o, float scale, int64_t bounds_w, int64_t bounds_h);

// Shutdown's first step: cancels the task and waits for it to end, looking
// every 10 ms, at most limit_ns. False when it was still running then.
bool close_task(int64_t limit_ns);

// The window mode: returns the process's exit code (0 when the window was
// closed; 1 when it could not open, or opened with nothing able to draw in
// it: both are told in an alert).
int window_main();

}  // namespace launcher
