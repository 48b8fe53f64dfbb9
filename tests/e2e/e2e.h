#pragma once
// End-to-end tests of the real launcher window: the vrnt-launcher program
// started on a fixture home under a private Xvfb with Mesa's lavapipe,
// driven with xdotool, read through its widget log (VRNT_WIDGET_LOG: one
// JSON line per widget per frame) and photographed with ImageMagick's
// `import -window root`. Screenshots stay under the build folder in
// e2e-artifacts/ for a person to look at.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

struct E2e_Widget {
    int64_t frame = 0;
    std::string kind, id, label, value;
    int64_t x = 0, y = 0, w = 0, h = 0;
    bool enabled = false;
};

// The widget log as read so far: the log grows by a frame every 16 to 50
// ms for as long as the launcher runs, so it is read from where the last
// read stopped, never again from the start (a whole re-read per poll made
// a wait of a few minutes quadratic, and a loaded machine never caught up).
struct E2e_Log {
    size_t read = 0;                  // bytes of the file taken so far
    std::string partial;              // the start of a line not yet whole
    int64_t frame = -1;               // the newest frame
    std::vector<E2e_Widget> widgets;  // its widgets
};

struct E2e_App {
    std::string home;        // the fixture HOME
    std::string widget_log;  // the launcher's widget log
    std::string out, err;    // its standard output and error
    pid_t pid = 0;
    std::string window;   // X window id, once found
    int status = -1;      // wait status once it ended
    mutable E2e_Log log;  // read by e2e_frame
};

// How long a wait for what the user would see lasts at most: generous, as
// a loaded machine draws few frames a second and a check or a chooser
// takes many times its usual time.
inline constexpr int64_t E2E_WAIT_MS = 90'000;
using E2e_Pass = std::function<bool(const E2e_Widget&)>;
// A test of a whole frame's widgets.
using E2e_Frame_Pass = std::function<bool(const std::vector<E2e_Widget>&)>;
// Frame tests: some widget passes; no widget passes.
E2e_Frame_Pass e2e_has(E2e_Pass pass);
E2e_Frame_Pass e2e_none(E2e_Pass pass);
// A widget test: this kind and English label.
E2e_Pass e2e_is(std::string_view kind, std::string_view label);

// Starts the private X server once per test program (DISPLAY, Vulkan and
// runtime folder variables set for this process and its children). False
// with the reason when Xvfb, lavapipe or xdotool is missing.
bool e2e_display(std::string* why);
// A fresh fixture home (an empty folder).
std::string e2e_home();
// Starts vrnt-launcher with HOME = app.home, the widget log on, LC_ALL
// C.UTF-8, and each "NAME=VALUE" of env (an empty value unsets NAME).
bool e2e_launch(E2e_App& app, const std::vector<std::string>& env = {});
// Waits for the launcher's window (true once xdotool finds it).
bool e2e_wait_window(E2e_App& app);
// The widgets of the newest frame in the log.
std::vector<E2e_Widget> e2e_frame(const E2e_App& app);
// The number of that frame; -1 before the first.
int64_t e2e_frame_number(const E2e_App& app);
// Waits until a frame that began after this call has been logged (so it
// saw every input sent and every file written before it), or a frame after
// which the launcher went idle (it took all the input there was). An idle
// launcher is asked for that frame by an expose of its window. False when
// the launcher ended or no frame came within E2E_WAIT_MS.
bool e2e_next_frame(const E2e_App& app);
// Whether the launcher went idle after its newest frame: it logs an "idle"
// line then and draws nothing until something changes (input, the window,
// a task, a wake from another thread).
bool e2e_idle(const E2e_App& app);
// Waits (E2E_WAIT_MS at most, or timeout_ms) until a widget of the newest
// frame passes; with `steady`, until it passes in two frames in a row at
// the same place, or in the frame after which the launcher went idle (a
// layout still moving is not clicked). The widget, or nothing when the
// time ran out or the launcher ended.
std::optional<E2e_Widget> e2e_wait_for(const E2e_App& app, const E2e_Pass& pass, int64_t timeout_ms = E2E_WAIT_MS,
                                       bool steady = false);
// Waits (E2E_WAIT_MS at most) until the newest frame passes.
bool e2e_wait_frame(const E2e_App& app, const E2e_Frame_Pass& pass, int64_t timeout_ms = E2E_WAIT_MS);
// Whether no widget of the newest frame passes, waiting (E2E_WAIT_MS at
// most) until none does.
bool e2e_wait_gone(const E2e_App& app, const E2e_Pass& pass, int64_t timeout_ms = E2E_WAIT_MS);
// Waits until the newest frame has a widget with this English label (and
// kind, when given).
bool e2e_wait_widget(E2e_App& app, std::string_view label, E2e_Widget* out = nullptr, std::string_view kind = {});
// Clicks the middle of the widget with this label once it is enabled and
// stands still.
bool e2e_click(E2e_App& app, std::string_view label, std::string_view kind = {});
// Clicks the widget that `target` finds (once enabled and standing still),
// then waits for `effect` in the frames drawn after the click. A click whose
// effect does not come within effect_ms is made once more, on the widget
// found afresh. When it still does not come: false, and *why (when given)
// holds the newest frame's widgets and where the screenshot and the widget
// log are.
bool e2e_click_until(const E2e_App& app, const E2e_Pass& target, const E2e_Frame_Pass& effect,
                     std::string* why = nullptr, int64_t effect_ms = 20'000);
// The same for the first enabled widget of this kind and English label.
bool e2e_click_until(const E2e_App& app, std::string_view kind, std::string_view label, const E2e_Frame_Pass& effect,
                     std::string* why = nullptr, int64_t effect_ms = 20'000);
// Clicks the tab with this English label until the bar shows it selected.
bool e2e_open_tab(const E2e_App& app, std::string_view label, std::string* why = nullptr);
// The newest frame's widgets, one a line, with the frame's number and the
// widget log's path, and a screenshot named `name`: for a failure message.
std::string e2e_describe(const E2e_App& app, std::string_view name = "failure");
// A screenshot of the whole screen taken once a frame has been drawn and
// the screen is not all one colour (a window not yet drawn is black), as
// build/e2e-artifacts/<name>.png; its path, or empty when there was none
// within E2E_WAIT_MS.
std::string e2e_screenshot_drawn(std::string_view name);
// The number of colours of a PNG (ImageMagick's count); 0 when unreadable.
int64_t e2e_colours(const std::string& png);
// Asks the window to close as the window's close button does
// (WM_DELETE_WINDOW).
bool e2e_close(E2e_App& app);
// Waits at most timeout_ms for the launcher to end; true when it ended
// (app.status then holds its wait status).
bool e2e_wait_exit(E2e_App& app, int64_t timeout_ms);
// Ends the launcher's whole process group (a test that failed midway).
void e2e_kill(E2e_App& app);
// The whole of a file (its standard error, language.txt...); empty when it
// cannot be read.
std::string e2e_read(const std::string& path);
// A screenshot of the whole screen as build/e2e-artifacts/<name>.png; its
// path, or empty when import failed.
std::string e2e_screenshot(std::string_view name);
// Runs xdotool with these arguments for its output.
std::string e2e_xdotool(const std::string& args);
// Processes whose command line contains `needle`, as "pid cmdline" lines.
std::string e2e_processes_with(std::string_view needle);
// Waits (30 s at most) until the file holds this exact line, or with
// want false until it no longer does.
bool e2e_has_line(const std::string& path, const std::string& line, bool want = true);

// A tab of the running launcher, its widgets found by id: the first widget
// of the kind whose id is the one asked for, or, for a widget without an
// id, whose label is. The tab's view scrolls with the wheel; view_top is
// its upper edge (nothing above it is inside the view).
struct E2e_View {
    E2e_App app;
    int64_t view_top = 0;

    // A file of the launcher's data folder.
    std::string data(const std::string& name) const;
    // The widget in the newest frame.
    std::optional<E2e_Widget> widget(std::string_view kind, std::string_view id) const;
    // Waits (E2E_WAIT_MS at most) until the widget is there and, when asked,
    // enabled (controls are locked while a task such as the start-up check
    // runs).
    std::optional<E2e_Widget> wait(std::string_view kind, std::string_view id, bool enabled = false) const;
    // Scrolls until the widget lies wholly inside the view: below view_top
    // and above the window's bottom margin. One not in the frame is looked
    // for below first, then above.
    std::optional<E2e_Widget> reveal(std::string_view kind, std::string_view id) const;
    // Clicks the middle of the widget; with kind and id, once revealed.
    void click(const E2e_Widget& w) const;
    bool click(std::string_view kind, std::string_view id) const;
    // Opens the dropdown and picks the row with this label.
    bool pick(std::string_view id, std::string_view row);
};
