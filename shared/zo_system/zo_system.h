#pragma once
// The drawing library's system level: loads SDL2, opens the window, and
// makes the renderer for it (or the null renderer when no back end can be
// made). Start-up and shutdown call these; main thread only.
#include "shared/zo_system/platform/platform.h"
#include "shared/zo_system/ren/ren.h"

namespace zo_system {

struct System {
    platform::Window* window = nullptr;
    ren::Renderer renderer;
    ren::Create_Report report;
};

// Null when SDL2 cannot be loaded or no window can be made: the reason is
// in *err (when given), a text of the catalogs that an alert can show in the
// user's language, and in English on standard error ("zo_system: no window:
// <reason>"). A missing back end is no failure: the renderer
// then holds the null table, and one line on standard error says why.
System* open(const platform::Window_Options& o, zo_i18n::Text* err = nullptr);
// open() for a plain resizable window: `title`, `width` by `height` points,
// never made smaller than `min_width` by `min_height`.
System* open(std::string_view title, int64_t width, int64_t height, int64_t min_width, int64_t min_height,
             zo_i18n::Text* err = nullptr);
// Destroys the renderer, then the window, then the record.
void close(System* sys);

// The first failed attempt's reason (the probe's or the create error's), a
// text of the catalogs; empty (en "") when a back end was made.
zo_i18n::Text renderer_problem(const System& sys);

}  // namespace zo_system
