// Opening and closing the window with its renderer.
#include "shared/zo_system/zo_system.h"
#include "shared/zo_system/ren/vulkan/vk.h"

#include <algorithm>
#include <cstdio>

namespace zo_system {

// Opens a window, picks the first render back end that works on it, and tears both down again. The
// loader is chosen before the window exists, then the back ends are tried in order against its
// surface. If the report asks for a new window, the SDL window is rebuilt and the search continues
// from the report's resume index. A caller still gets a System when no back end works, with the
// reason on standard error.
static std::span<const ren::Backend_Kind> order_from(int64_t resume) {
    std::span<const ren::Backend_Kind> all = ren::DEFAULT_ORDER;
    // An index at or past the end gives an empty span, so no back end is left to try.
    return resume < (int64_t)all.size() ? all.subspan((size_t)resume) : std::span<const ren::Backend_Kind>{};
}

System* open(const platform::Window_Options& o, zo_i18n::Text* err) {
    zo_i18n::Text why;
    if (!platform::sdl_load("", &why)) {
        fprintf(stderr, "zo_system: no window: %s\n", why.en.c_str());
        if (err) *err = std::move(why);
        return nullptr;
    }
    // SDL and the renderer must use one Vulkan loader: the renderer finds
    // it first and SDL is told its path.
    if (ren_vulkan::load_loader()) platform::sdl_use_vulkan_library(ren_vulkan::loader_path().c_str());
    platform::Window* w = platform::create_window(o, err);
    if (!w) return nullptr;
    System* sys = new System;
    sys->window = w;
    ren::Create_Result c = ren::create_first(platform::surface_for(*w), ren_vulkan::REGISTRY, ren::DEFAULT_ORDER);
    sys->renderer = std::move(c.renderer);
    sys->report = c.report;
    if (sys->report.new_window) {
        // The renderer goes before the window, because it was made for that window's surface.
        ren::renderer_destroy(sys->renderer);
        uint8_t keep = w->flags & (platform::WINDOW_BORDERLESS | platform::WINDOW_FIXED_SIZE |
                                   platform::WINDOW_ALWAYS_ON_TOP | platform::WINDOW_UNFOCUSED);
        if (w->maximized) keep |= platform::WINDOW_MAXIMIZED;
        if (w->fullscreen) keep |= platform::WINDOW_FULLSCREEN;
        // Neither fullscreen nor windowed is carried over as borderless.
        if (!w->fullscreen && !w->windowed) keep |= platform::WINDOW_BORDERLESS;
        // Drawable pixels become points: 2560 pixels at scale 2 give 1280. A scale below 1 counts
        // as 1, which also prevents division by zero.
        float s = std::max(w->scale, 1.0f);
        w->width = (int64_t)((float)w->drawable_width / s);
        w->height = (int64_t)((float)w->drawable_height / s);
        // Read before the window is destroyed; the fallback below needs the size.
        int64_t last_w = w->drawable_width, last_h = w->drawable_height;
        platform::destroy_sdl_window(*w);
        if (platform::make_sdl_window(*w, keep)) {
            ren::Create_Result again =
                ren::create_first(platform::surface_for(*w), ren_vulkan::REGISTRY, order_from(sys->report.resume));
            sys->renderer = std::move(again.renderer);
            sys->report = again.report;
        } else {
            // The window could not be remade, so the renderer gets an empty back end at the last
            // known size.
            ren::renderer_init(sys->renderer, ren::Backend{}, last_w, last_h);
        }
    }
    zo_i18n::Text problem = renderer_problem(*sys);
    if (!problem.en.empty()) fprintf(stderr, "zo_system: nothing can be drawn: %s\n", problem.en.c_str());
    return sys;
}

System* open(std::string_view title, int64_t width, int64_t height, int64_t min_width, int64_t min_height,
             zo_i18n::Text* err) {
    platform::Window_Options o;
    o.title = title;
    o.width = width;
    o.height = height;
    o.min_width = min_width;
    o.min_height = min_height;
    return open(o, err);
}

zo_i18n::Text renderer_problem(const System& sys) {
    if (sys.renderer.backend.render) return {};
    if (sys.report.attempt_count == 0) return zo_i18n::plain_text("no renderer was tried");
    const ren::Create_Attempt& a = sys.report.attempts[0];
    // The probe comes first: create_error is consulted only when the probe found the back end
    // available.
    if (!a.probe.available) return a.probe.why;
    switch (a.create_error) {
    case 1: return zo_i18n::plain_text("Vulkan is not usable here");
    case 2: return zo_i18n::plain_text("the window has no Vulkan surface");
    default: return zo_i18n::plain_text("the Vulkan renderer could not be made");
    }
}

void close(System* sys) {
    if (!sys) return;
    ren::renderer_destroy(sys->renderer);
    platform::destroy_window(sys->window);
    delete sys;
}

}  // namespace zo_system
