#pragma once
// Platform layer over SDL2: the one window and its input.
//
// SDL2 is not linked: sdl_load finds the library at run time ($ZO_SDL_LIB,
// then beside the executable, then libSDL2-2.0.so.0), binds its entry points
// by name and starts SDL's video, events and game controllers. Windows are
// made with SDL's Vulkan flag; the renderer makes its surface through
// surface_for (SDL's own Vulkan surface maker, X11 or Wayland).
//
// Every frame poll_events turns SDL events into Input_Event records queued
// on their window and refreshes sizes and state; input_frame folds the pads
// and the queue into the frame's Input_State (zo_input).
//
// Main thread only, except hit_test_cb, which SDL calls while it handles
// events and which only reads the window record.
#include "shared/zo_i18n/i18n.h"
#include "shared/zo_input/input.h"
#include "shared/zo_input/keys.h"
#include "shared/zo_system/ren/ren.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct SDL_Window;
union SDL_Event;

namespace platform {

// Window option flags.
inline constexpr uint8_t WINDOW_BORDERLESS = 0x01, WINDOW_FIXED_SIZE = 0x02, WINDOW_MAXIMIZED = 0x04,
                         WINDOW_FULLSCREEN = 0x08, WINDOW_HIDDEN = 0x10, WINDOW_ALWAYS_ON_TOP = 0x20,
                         WINDOW_UNFOCUSED = 0x40;

// Change bits, accumulated by the pump and refresh, taken once per frame.
// CHANGE_EXPOSED: the window system lost what the window showed (it was
// uncovered, mapped again): it must be drawn again even if nothing in it
// changed.
inline constexpr uint8_t CHANGE_CLOSE = 0x01, CHANGE_RESIZED = 0x02, CHANGE_FOCUS_GAINED = 0x04,
                         CHANGE_FOCUS_LOST = 0x08, CHANGE_MINIMIZED = 0x10, CHANGE_RESTORED = 0x20, CHANGE_SCALE = 0x40,
                         CHANGE_EXPOSED = 0x80;

inline constexpr size_t MAX_QUEUED_EVENTS = 4096;

struct Window {
    std::string title;                                // owned copy
    int64_t width = 0, height = 0;                    // requested, points
    int64_t min_width = 0, min_height = 0;            // points; 0 = none
    uint8_t flags = 0;                                // WINDOW_*
    int64_t drawable_width = 0, drawable_height = 0;  // pixels, kept by refresh
    float scale = 1;                                  // drawable pixels per point, at least 1
    bool focused = false, minimized = false, maximized = false, fullscreen = false, windowed = false;
    // Asked by hit_test_cb for the inside of a borderless window: true drags.
    bool (*drag_test)(Window*, int64_t x, int64_t y, void* data) = nullptr;
    void* drag_data = nullptr;
    bool mouse_inside = false;
    uint8_t cursor_kind = 0;                   // 0 arrow, 1 hand, 2 I-beam, 3 crosshair, 4 size west-east
    bool close_requested = false;              // never cleared here: the frame loop ends on it
    uint8_t changes = 0;                       // CHANGE_*
    std::vector<zo_input::Input_Event> queue;  // at most MAX_QUEUED_EVENTS
    SDL_Window* sdl_window = nullptr;
    uint32_t sdl_id = 0;
    // Which Vulkan surface the window can have: X11 or Wayland when made
    // with the Vulkan flag, else None (no back end can draw into it).
    ren::Surface_Kind surface_kind = ren::Surface_Kind::None;
    float last_scale = 0;  // 0 right after creation: no scale change reported
};

struct Window_Options {
    std::string_view title;
    int64_t width = 0, height = 0;          // points
    int64_t min_width = 0, min_height = 0;  // points
    uint8_t flags = 0;
};

extern std::vector<Window*> windows;
// Loads SDL2 once; later calls answer the first result. On failure the
// reason (SDL missing or too old, no display) is in sdl_error() and, when
// given, *err: a text of the catalogs, which an alert shows in the user's
// language.
bool sdl_load(std::string_view app_class, zo_i18n::Text* err = nullptr);
bool sdl_loaded();
const zo_i18n::Text& sdl_error();
// The dlopen handle of the loaded SDL2, or null (tests bind extra entry
// points from it).
void* sdl_library();
// Tells SDL which Vulkan loader to use for its windows, so that SDL and the
// renderer share one loader. False when SDL refuses it.
bool sdl_use_vulkan_library(const char* path);

// A new window in `windows`, or null with *err (when given) saying why.
Window* create_window(const Window_Options& o, zo_i18n::Text* err = nullptr);
// Makes the SDL window, its text input and state. Also used to remake it.
// False with *err (when given) set.
bool make_sdl_window(Window& w, uint8_t flags, zo_i18n::Text* err = nullptr);
void destroy_window(Window* w);
// Destroys only the SDL window of a record (before make_sdl_window remakes it).
void destroy_sdl_window(Window& w);
// Re-reads sizes, scale and state; sets change bits.
void refresh(Window& w);
// The event pump: SDL's queue into the windows' queues, then refresh.
void poll_events();
// For a loop with nothing to draw: waits at most timeout_ms for the window
// system's next event and takes it as poll_events would, so the loop sleeps
// until input comes or wake_events is called. False at once, having waited
// for nothing, when SDL is not loaded or would look for events every
// millisecond meanwhile (game controllers are attached): the caller sleeps
// instead.
bool wait_events(int64_t timeout_ms);
// Any thread: ends a wait_events now (or the next one, when none waits).
void wake_events();
// One SDL event into its window's queue (the pump's body; tests feed it).
void handle_event(const SDL_Event& e);
// The frame input update: pads and the window's queue into `s`; the queue
// is emptied.
void input_frame(Window& w, zo_input::Input_State& s);
void set_cursor(Window& w, uint8_t kind);
// Gives the window a new size and minimum size in SDL's window units (the
// window is made in points; a caller that knows better scales them).
void set_window_size(Window& w, int64_t width, int64_t height, int64_t min_width, int64_t min_height);
// The part of the window's display that a window may cover (without task
// bars, docks and, where the window system tells them, the window's own
// frame), in SDL's window units. False when SDL cannot tell.
bool usable_bounds(const Window& w, ren::Rect* out);
// Moves the window's inside to (x, y) in SDL's window units.
void set_window_position(Window& w, int64_t x, int64_t y);
// The Key of an SDL scancode, or None (the input library's key table).
using zo_input::key_from_scancode;

// The renderer's surface for a window: kind, SDL's instance extensions and
// its surface maker, drawable size and scale. Kind None when the window has
// no Vulkan surface.
ren::Surface surface_for(const Window& w);

// [SECTION] Implemented per OS (linux/)
// The folder of the running executable, or empty.
std::string exe_dir();
// SDL2's file name beside the executable and on the loader's path.
extern const char* const SDL_LIB_NAME;
// The not-found sentence (a key of the catalogs).
extern const std::string_view SDL_NOT_FOUND;

}  // namespace platform
