#pragma once
// The Activity panel: the one background task's name with its done,
// failed or cancelled mark, a progress bar (a sliding segment while no fraction is
// known), the status with the time spent on it, and the log, scrolled with
// the mouse wheel while the pointer is over it (a bar beside it shows where
// the view is once it is longer than its view). A line or status too long
// for the panel is cut, its whole text its tooltip. It only reads the task: what it shows is copied under
// the task's lock, and drawn after the lock is released, so a task thread
// never waits for the drawing.
// Main (UI) thread only.
#include "launcher/screens/ui.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace launcher {

// Log lines the view is scrolled up from the newest; 0 follows the newest.
// Only the wheel over the log changes it (draw_task).
extern int64_t log_scroll;
// The wheel's movement this frame in lines (notches x 3), positive away
// from the user; set by the frame loop, taken by what lies under the pointer.
extern int64_t frame_wheel;

// Draws the panel into r. running: the task's running flag as the caller
// read it; it decides the title's mark, the elapsed time and the moving
// bar. A rectangle lower than 60 points draws nothing.
void draw_task(Ui_Ctx& ui, Rect r, bool running);

// The panel's title: the task's name ("Activity" when it has none) with
// " — cancelled", " — failed" or " — done" once it is not running, and its
// colour (a cancelled task was asked to stop: no error colour).
struct Task_Title {
    std::string text;
    Color colour = 0;
};
Task_Title task_title(std::string_view name, bool running, bool failed, bool cancelled = false);
// The status line: with "   (m:ss on this step)" once a running task has
// shown the same status for 30 seconds or more (now and since: ns of the
// monotonic raw clock). status is already in the user's language; the
// added time is translated here.
std::string task_status_text(std::string_view status, bool running, int64_t since, int64_t now);

}  // namespace launcher
