#pragma once
// The loaded SDL2 library: one record of entry points, bound by sdl_load.
// Internal to the platform layer.
#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>

#include <cstdint>
#include <string>

#include "shared/zo_i18n/i18n.h"

// SDL_syswm.h would pull in the X11 headers and their macros (None, Bool):
// the one call that needs it is declared here, with the record's head.
struct SDL_SysWMinfo;
extern "C" SDL_bool SDL_GetWindowWMInfo(SDL_Window* window, SDL_SysWMinfo* info);

namespace platform {

struct Wm_Info {
    SDL_version version;
    uint32_t subsystem;  // SDL_SYSWM_TYPE
    alignas(8) uint8_t info[256];
};
inline constexpr uint32_t SYSWM_X11 = 2, SYSWM_WAYLAND = 6;

struct Sdl {
    void* lib = nullptr;
    bool loaded = false;         // bound and initialised
    bool tried = false;          // sdl_load already ran
    zo_i18n::Text error;         // reason of the last failure
    bool precise_wheel = false;  // SDL 2.0.18 or later gives precise wheel amounts
#define SDL_PROC(name, need) decltype(&::name) name = nullptr;
#include "shared/zo_system/platform/sdl_procs.inc"
#undef SDL_PROC
};

extern Sdl sdl;

}  // namespace platform
