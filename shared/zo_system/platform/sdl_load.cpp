// Finding, binding and starting SDL2 at run time.
#include "shared/zo_system/platform/platform.h"
#include "shared/zo_system/platform/sdl.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace platform {

// Finds an SDL2 library, binds its functions into one shared record and starts its video and
// events. The first sdl_load does the work and settles the outcome for the whole run: later calls
// only repeat the stored result or error. The loaded flag is set last, once a real display driver
// is running, and the window code relies on it before calling through the record.
Sdl sdl;

bool sdl_loaded() { return sdl.loaded; }
const zo_i18n::Text& sdl_error() { return sdl.error; }
void* sdl_library() { return sdl.loaded ? sdl.lib : nullptr; }

// Keeps the reason in the record even when the caller passed no err, so that sdl_error or a later
// sdl_load can still give it.
static bool fail(zo_i18n::Text why, zo_i18n::Text* err) {
    sdl.error = std::move(why);
    if (err) *err = sdl.error;
    return false;
}

enum Need { Required, Optional };

// Binds every entry point; false naming the first missing required one.
static bool bind(void* lib, std::string* missing) {
// Optional entry points may stay null, so code that uses one has to test the pointer first, as
// usable_bounds does.
#define SDL_PROC(name, need)                                            \
    sdl.name = reinterpret_cast<decltype(sdl.name)>(dlsym(lib, #name)); \
    if (!sdl.name && need == Required && missing->empty()) *missing = #name;
#include "shared/zo_system/platform/sdl_procs.inc"
#undef SDL_PROC
    return missing->empty();
}

bool sdl_load(std::string_view app_class, zo_i18n::Text* err) {
    if (sdl.tried) {
        if (!sdl.loaded && err) *err = sdl.error;
        return sdl.loaded;
    }
    sdl.tried = true;

    // The first one that opens wins: the path from the environment, then a copy beside the
    // executable, then the bare name, which dlopen looks up in the system's library paths.
    std::vector<std::string> cands;
    const char* env = getenv("ZO_SDL_LIB");
    if (env && *env) cands.emplace_back(env);
    std::string dir = exe_dir();
    if (!dir.empty()) cands.push_back(dir + "/" + SDL_LIB_NAME);
    cands.emplace_back(SDL_LIB_NAME);

    void* lib = nullptr;
    for (const std::string& c : cands) {
        lib = dlopen(c.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (lib) break;
    }
    if (!lib) return fail(zo_i18n::plain_text(SDL_NOT_FOUND), err);

    std::string missing;
    if (!bind(lib, &missing)) {
        // The record is emptied before dlclose, since the pointers bound so far would lead into an
        // unloaded library. The reason is stored after the reset, which would otherwise wipe it.
        Sdl empty;
        empty.tried = true;
        sdl = empty;
        dlclose(lib);
        return fail(
            zo_i18n::textf("the SDL2 found is too old (it has no %s): SDL 2.0.14 or newer is needed", missing.c_str()),
            err);
    }
    sdl.lib = lib;

    SDL_version v{};
    sdl.SDL_GetVersion(&v);
    sdl.precise_wheel = v.major >= 3 || v.minor >= 1 || v.patch >= 18;

    // The hints go in before SDL_Init so that the video driver finds them when it starts.
    if (!app_class.empty()) {
        std::string cls(app_class);
        sdl.SDL_SetHint("SDL_VIDEO_X11_WMCLASS", cls.c_str());
        sdl.SDL_SetHint("SDL_VIDEO_WAYLAND_WMCLASS", cls.c_str());
    }
    sdl.SDL_SetHint("SDL_NO_SIGNAL_HANDLERS", "1");
    sdl.SDL_SetHint("SDL_MOUSE_FOCUS_CLICKTHROUGH", "1");
    sdl.SDL_SetHint("SDL_VIDEO_MINIMIZE_ON_FOCUS_LOSS", "0");

    if (sdl.SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        const char* e = sdl.SDL_GetError();
        return fail(zo_i18n::textf("SDL could not start its video: %s", e ? e : ""), err);
    }
    // Without a display SDL quietly falls back to a driver that shows
    // nothing; a window nobody can see is worse than a clear refusal.
    const char* driver = sdl.SDL_GetCurrentVideoDriver();
    if (!driver || strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0) {
        sdl.SDL_Quit();
        return fail(zo_i18n::textf("there is no display to open a window on (DISPLAY and WAYLAND_DISPLAY are "
                                   "unset, or SDL chose its %s video driver)",
                                   driver ? driver : "null"),
                    err);
    }
    sdl.SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);  // no pads then, nothing worse
    sdl.loaded = true;
    return true;
}

bool sdl_use_vulkan_library(const char* path) {
    if (!sdl.loaded) return false;
    return sdl.SDL_Vulkan_LoadLibrary(path) == 0;
}

}  // namespace platform
