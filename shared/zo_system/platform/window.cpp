// Windows: making, remaking and destroying them, their sizes and state,
// the hit test of borderless windows, cursors and the Vulkan surface.
#include "shared/zo_system/platform/platform.h"
#include "shared/zo_system/platform/sdl.h"

#include <algorithm>
#include <cstdio>

namespace platform {

// Keeps the list of windows and mirrors SDL's view of each one in a Window: pixel size, scale and
// state. create_window allocates the record and make_sdl_window gives it an SDL window;
// destroy_sdl_window takes only the SDL side away, so the same record can be given a new one.
// refresh reads sizes and flags back from SDL and adds what differs as bits in changes.
// surface_for then describes the window to a renderer back end. SDL has to be loaded before a
// window can be made.
std::vector<Window*> windows;

// One slot for each cursor kind, shared by the windows and filled when set_cursor first needs that
// kind.
static SDL_Cursor* cursors[5];

static SDL_HitTestResult hit_test_cb(SDL_Window*, const SDL_Point* pt, void* data) {
    Window* w = static_cast<Window*>(data);
    if (!w || w->fullscreen) return SDL_HITTEST_NORMAL;
    // SDL gives the point in window units while the drawable size is in pixels, so the point is
    // scaled first. At scale 1.5 the border b is 9 pixels, and a point at x = 5 becomes 7 and lies
    // in the left border.
    float s = std::max(w->scale, 1.0f);
    int64_t px = (int64_t)(pt->x * s), py = (int64_t)(pt->y * s);
    int64_t W = w->drawable_width, H = w->drawable_height, b = (int64_t)(6 * s);
    bool edges = !(w->flags & WINDOW_FIXED_SIZE) && !w->maximized;
    if (edges) {
        // Corners come before sides, because a point in a corner would also pass the test for a
        // side.
        if (px < b && py < b) return SDL_HITTEST_RESIZE_TOPLEFT;
        if (py < b && px >= W - b) return SDL_HITTEST_RESIZE_TOPRIGHT;
        if (py >= H - b && px >= W - b) return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
        if (px < b && py >= H - b) return SDL_HITTEST_RESIZE_BOTTOMLEFT;
        if (py < b) return SDL_HITTEST_RESIZE_TOP;
        if (px >= W - b) return SDL_HITTEST_RESIZE_RIGHT;
        if (py >= H - b) return SDL_HITTEST_RESIZE_BOTTOM;
        if (px < b) return SDL_HITTEST_RESIZE_LEFT;
    }
    if (w->drag_test && w->drag_test(w, px, py, w->drag_data)) return SDL_HITTEST_DRAGGABLE;
    return SDL_HITTEST_NORMAL;
}

static ren::Surface_Kind surface_kind_of(SDL_Window* win) {
    if (!(sdl.SDL_GetWindowFlags(win) & SDL_WINDOW_VULKAN)) return ren::Surface_Kind::None;
    Wm_Info info{};
    // SDL reads this version to learn which layout the caller expects, so it must be filled in
    // before the call.
    SDL_VERSION(&info.version);
    if (!sdl.SDL_GetWindowWMInfo(win, reinterpret_cast<SDL_SysWMinfo*>(&info))) return ren::Surface_Kind::None;
    if (info.subsystem == SYSWM_X11) return ren::Surface_Kind::X11;
    if (info.subsystem == SYSWM_WAYLAND) return ren::Surface_Kind::Wayland;
    return ren::Surface_Kind::None;
}

bool make_sdl_window(Window& w, uint8_t flags, zo_i18n::Text* err) {
    if (!sdl.loaded) {
        if (err) *err = sdl.error.en.empty() ? zo_i18n::plain_text("SDL2 is not loaded") : sdl.error;
        return false;
    }
    w.flags = flags;
    uint32_t f = SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_VULKAN;
    if (!(flags & WINDOW_FIXED_SIZE)) f |= SDL_WINDOW_RESIZABLE;
    if (flags & WINDOW_BORDERLESS) f |= SDL_WINDOW_BORDERLESS;
    if (flags & WINDOW_MAXIMIZED) f |= SDL_WINDOW_MAXIMIZED;
    if (flags & WINDOW_FULLSCREEN) f |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    if (flags & WINDOW_HIDDEN) f |= SDL_WINDOW_HIDDEN;
    if (flags & WINDOW_ALWAYS_ON_TOP) f |= SDL_WINDOW_ALWAYS_ON_TOP;
    int ww = (int)std::max<int64_t>(w.width, 1), wh = (int)std::max<int64_t>(w.height, 1);
    SDL_Window* win = sdl.SDL_CreateWindow(w.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, ww, wh, f);
    // The driver may refuse a Vulkan window, so a second try is made without that flag. Such a
    // window gets surface kind None, and surface_for then offers no way to create a surface.
    if (!win) {
        fprintf(stderr, "zo_system: SDL_CreateWindow: %s (again without the graphics flag)\n", sdl.SDL_GetError());
        win = sdl.SDL_CreateWindow(w.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, ww, wh,
                                   f & ~SDL_WINDOW_VULKAN);
        if (!win) {
            const char* e = sdl.SDL_GetError();
            fprintf(stderr, "zo_system: no window: %s\n", e);
            if (err) *err = zo_i18n::textf("SDL could not make the window: %s", e ? e : "");
            return false;
        }
    }
    w.sdl_window = win;
    w.sdl_id = sdl.SDL_GetWindowID(win);
    w.surface_kind = surface_kind_of(win);
    if (w.surface_kind == ren::Surface_Kind::None)
        fprintf(stderr, "zo_system: no Vulkan surface for the window: %s\n", sdl.SDL_GetError());
    if (w.min_width > 0 || w.min_height > 0)
        sdl.SDL_SetWindowMinimumSize(win, (int)std::max<int64_t>(w.min_width, 1),
                                     (int)std::max<int64_t>(w.min_height, 1));
    sdl.SDL_StartTextInput();
    w.focused = !(flags & (WINDOW_HIDDEN | WINDOW_UNFOCUSED));
    // Zero means that no scale is known yet, so refresh takes the first one without reporting
    // CHANGE_SCALE.
    w.last_scale = 0;
    // SDL keeps the address of w for the callback, so the Window must not move in memory while
    // this SDL window lives.
    if ((flags & WINDOW_BORDERLESS) && sdl.SDL_SetWindowHitTest) sdl.SDL_SetWindowHitTest(win, hit_test_cb, &w);
    refresh(w);
    // The first refresh can report the initial size as a resize; a window just made has not
    // changed, so the bits are dropped.
    w.changes = 0;
    if (!(flags & (WINDOW_HIDDEN | WINDOW_UNFOCUSED))) sdl.SDL_RaiseWindow(win);
    return true;
}

Window* create_window(const Window_Options& o, zo_i18n::Text* err) {
    Window* w = new Window;
    w->title = std::string(o.title);
    w->width = o.width;
    w->height = o.height;
    w->min_width = o.min_width;
    w->min_height = o.min_height;
    if (!make_sdl_window(*w, o.flags, err)) {
        delete w;
        return nullptr;
    }
    windows.push_back(w);
    return w;
}

// The wanted size is stored even when there is no SDL window, so a later make_sdl_window starts
// from it. Values below 1 are raised to 1 only in the calls to SDL.
void set_window_size(Window& w, int64_t width, int64_t height, int64_t min_width, int64_t min_height) {
    w.width = width;
    w.height = height;
    w.min_width = min_width;
    w.min_height = min_height;
    if (!w.sdl_window || !sdl.loaded) return;
    // The minimum goes first, so that SDL fits the new size to the new limit and not to the old
    // one.
    sdl.SDL_SetWindowMinimumSize(w.sdl_window, (int)std::max<int64_t>(min_width, 1),
                                 (int)std::max<int64_t>(min_height, 1));
    sdl.SDL_SetWindowSize(w.sdl_window, (int)std::max<int64_t>(width, 1), (int)std::max<int64_t>(height, 1));
    refresh(w);
}

bool usable_bounds(const Window& w, ren::Rect* out) {
    if (!w.sdl_window || !sdl.loaded || !sdl.SDL_GetWindowDisplayIndex || !sdl.SDL_GetDisplayUsableBounds) return false;
    int display = sdl.SDL_GetWindowDisplayIndex(w.sdl_window);
    SDL_Rect r{};
    if (display < 0 || sdl.SDL_GetDisplayUsableBounds(display, &r) != 0 || r.w <= 0 || r.h <= 0) return false;
    int top = 0, left = 0, bottom = 0, right = 0;
    // Takes the window frame off, so that the result is room for the content alone. A usable area
    // of 1920 x 1040 at (0, 40), with a top border of 30 and the others 1, gives 1918 x 1009 at
    // (1, 70). Borders that are unknown or would leave nothing are ignored.
    if (sdl.SDL_GetWindowBordersSize && sdl.SDL_GetWindowBordersSize(w.sdl_window, &top, &left, &bottom, &right) == 0 &&
        left + right < r.w && top + bottom < r.h) {
        r.x += left;
        r.y += top;
        r.w -= left + right;
        r.h -= top + bottom;
    }
    *out = {r.x, r.y, r.w, r.h};
    return true;
}

void set_window_position(Window& w, int64_t x, int64_t y) {
    if (!w.sdl_window || !sdl.loaded || !sdl.SDL_SetWindowPosition) return;
    sdl.SDL_SetWindowPosition(w.sdl_window, (int)x, (int)y);
}

void destroy_sdl_window(Window& w) {
    if (w.sdl_window && sdl.loaded) sdl.SDL_DestroyWindow(w.sdl_window);
    w.sdl_window = nullptr;
    w.sdl_id = 0;
    w.surface_kind = ren::Surface_Kind::None;
}

void destroy_window(Window* w) {
    if (!w) return;
    destroy_sdl_window(*w);
    auto it = std::find(windows.begin(), windows.end(), w);
    // The order of the list is not kept: the last window fills the gap.
    if (it != windows.end()) {
        *it = windows.back();
        windows.pop_back();
    }
    delete w;
}

void refresh(Window& w) {
    if (!w.sdl_window || !sdl.loaded) return;
    int pw = 0, ph = 0;
    sdl.SDL_GetWindowSize(w.sdl_window, &pw, &ph);
    int xw = 0, xh = 0;
    // The Vulkan drawable size is preferred, then the size in pixels. Either entry point may be
    // missing, so the last resort is the plain window size, which gives scale 1.
    if (sdl.SDL_Vulkan_GetDrawableSize) sdl.SDL_Vulkan_GetDrawableSize(w.sdl_window, &xw, &xh);
    if (xw <= 0 && sdl.SDL_GetWindowSizeInPixels) sdl.SDL_GetWindowSizeInPixels(w.sdl_window, &xw, &xh);
    if (xw <= 0 || xh <= 0) {
        xw = pw;
        xh = ph;
    }
    // A window 800 units wide with 1200 pixels has scale 1.5. The result is never below 1, and a
    // width of 0 gives 1.
    float s = pw > 0 ? std::max((float)xw / (float)pw, 1.0f) : 1.0f;
    if (s != w.last_scale) {
        if (w.last_scale != 0) w.changes |= CHANGE_SCALE;
        w.scale = w.last_scale = s;
    }
    if (xw != w.drawable_width || xh != w.drawable_height) {
        w.drawable_width = xw;
        w.drawable_height = xh;
        w.changes |= CHANGE_RESIZED;
    }
    uint32_t f = sdl.SDL_GetWindowFlags(w.sdl_window);
    bool mini = f & SDL_WINDOW_MINIMIZED;
    if (mini != w.minimized) {
        w.minimized = mini;
        w.changes |= mini ? CHANGE_MINIMIZED : CHANGE_RESTORED;
    }
    // While the window is minimised the old value stays, so it still tells whether the window was
    // maximised before.
    if (!w.minimized) w.maximized = f & SDL_WINDOW_MAXIMIZED;
    w.fullscreen = f & SDL_WINDOW_FULLSCREEN_DESKTOP;
    w.windowed = !(f & (SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_BORDERLESS));
}

void set_cursor(Window& w, uint8_t kind) {
    if (kind == w.cursor_kind || kind > 4) return;
    w.cursor_kind = kind;
    if (!sdl.loaded) return;
    static const SDL_SystemCursor ids[5] = {SDL_SYSTEM_CURSOR_ARROW, SDL_SYSTEM_CURSOR_HAND, SDL_SYSTEM_CURSOR_IBEAM,
                                            SDL_SYSTEM_CURSOR_CROSSHAIR, SDL_SYSTEM_CURSOR_SIZEWE};
    if (!cursors[kind]) cursors[kind] = sdl.SDL_CreateSystemCursor(ids[kind]);
    if (cursors[kind]) sdl.SDL_SetCursor(cursors[kind]);
}

// Handed out through surface_for, so that a back end can create its surface without calling SDL
// itself. *out is written only on success.
static bool make_vk_surface(void* window, void* instance, uint64_t* out) {
    if (!sdl.loaded || !window) return false;
    VkSurfaceKHR s{};
    if (!sdl.SDL_Vulkan_CreateSurface(static_cast<SDL_Window*>(window), reinterpret_cast<VkInstance>(instance), &s))
        return false;
    *out = (uint64_t)s;
    return true;
}

ren::Surface surface_for(const Window& w) {
    ren::Surface s;
    s.width = w.drawable_width;
    s.height = w.drawable_height;
    s.scale = w.scale;
    // Size and scale are filled in even when no surface can be made. The kind is set only after
    // the extension names have been read, so an early return leaves it at its default.
    if (w.surface_kind == ren::Surface_Kind::None || !w.sdl_window || !sdl.loaded) return s;
    unsigned n = 0;
    // The first call gives only the number of names; the second fills an array of that size.
    if (!sdl.SDL_Vulkan_GetInstanceExtensions(w.sdl_window, &n, nullptr)) return s;
    std::vector<const char*> names(n);
    if (!sdl.SDL_Vulkan_GetInstanceExtensions(w.sdl_window, &n, names.data())) return s;
    for (unsigned i = 0; i < n; i++) s.instance_extensions.emplace_back(names[i]);
    s.kind = w.surface_kind;
    s.window = w.sdl_window;
    s.create_vk_surface = make_vk_surface;
    return s;
}

}  // namespace platform
