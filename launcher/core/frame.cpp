// The window mode: start-up, the frame loop and shutdown (see frame.h).
#include "launcher/core/frame.h"

#include "launcher/build/app_bundle.h"
#include "launcher/core/deps.h"
#include "launcher/core/game.h"
#include "launcher/core/game_cfg.h"
#include "launcher/core/host/host.h"
#include "launcher/core/paths.h"
#include "launcher/core/process.h"
#include "launcher/core/settings_save.h"
#include "launcher/core/task.h"
#include "launcher/core/wake.h"
#include "launcher/screens/background.h"
#include "launcher/screens/input_map.h"
#include "launcher/screens/tabs.h"
#include "launcher/screens/widgets.h"
#include "launcher/screens/window.h"
#include "shared/zo_i18n/i18n.h"
#include "shared/zo_system/base/temp.h"
#include "shared/zo_system/zo_system.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace launcher {

void window_life_init(Window_Life& w, float scale) {
    fonts_register(w.fonts, *w.renderer);
    w.ui = Ui_Ctx{};
    w.ui.window = w.window;
    w.ui.scale = std::max(scale, 1.0f);
    fonts_make(w.ui);
}

void window_life_free(Window_Life& w) {
    fonts_free(w.ui);
    if (w.renderer) ren_assets::library_destroy(w.fonts, *w.renderer);
    font_src = {};
}

bool frame_active(uint8_t changes, bool had_events) {
    return changes != 0 || had_events || task.running.load() || confirm_discard || confirm_hd_discard ||
           confirm_hd_uninstall || update_dialog == Update_Dialog::Shown || browser_open();
}

void frame_record(Window_Life& w, uint8_t changes, bool had_events, int64_t now) {
    ren::Renderer& r = *w.renderer;
    Ui_Ctx& ui = w.ui;
    w.frame_start = now;

    // Resize and activity.
    if (changes & platform::CHANGE_RESIZED) {
        r.width = w.window->drawable_width;
        r.height = w.window->drawable_height;
        if (r.backend.resize) r.backend.resize(&r, r.width, r.height);
    }
    if (frame_active(changes, had_events)) w.last_active = now;

    // Once the first check has ended and nothing runs: is a compiler needed?
    if (no_compiler_dialog == No_Compiler_Dialog::Undecided && deps_checked.load() && !task.running.load()) {
        no_compiler_dialog = compilers_get().empty() ? No_Compiler_Dialog::Shown : No_Compiler_Dialog::Settled;
    }

    pick_poll();

    // The mouse, the wheel and the modal flag, as every frame takes them.
    window_input(ui, w.input);

    // The language picked in the menu last frame.
    if (lang_next >= 0) {
        int64_t next = lang_next;
        lang_next = -1;
        if (next != zo_i18n::lang_cur) {
            zo_i18n::lang_select(next);
            start_script_alert_translate();
            fonts_make(ui);
            zo_i18n::language_save(data_path(DATA_LANGUAGE));
        }
    }

    ren::begin_frame(r, 0xFFF3F3F3);
    ui.draw_list = &r.list;
    ui.window_rect = {0, 0, w.window->drawable_width, w.window->drawable_height};
    if (bg_shader) bg_prepare(ui, r);
    ui_frame_begin(ui);
    draw_window(ui);
    ui_frame_end(ui);
    platform::set_cursor(*w.window, ui.cursor);
}

// Exact equality of two recorded frames.
static bool same_list(const ren::Draw_List& a, const ren::Draw_List& b) {
    if (a.vertices.size() != b.vertices.size() || a.indices != b.indices || a.uniforms != b.uniforms ||
        a.textures != b.textures || a.commands.size() != b.commands.size()) {
        return false;
    }
    if (a.screen.clear_color != b.screen.clear_color || a.screen.clear != b.screen.clear ||
        a.screen.width != b.screen.width || a.screen.height != b.screen.height) {
        return false;
    }
    if (!a.vertices.empty() &&
        memcmp(a.vertices.data(), b.vertices.data(), a.vertices.size() * sizeof(ren::Vertex)) != 0) {
        return false;
    }
    for (size_t i = 0; i < a.commands.size(); i++) {
        const ren::Draw_Command &x = a.commands[i], &y = b.commands[i];
        if (x.first_index != y.first_index || x.index_count != y.index_count || x.texture != y.texture ||
            x.target != y.target || x.material != y.material || x.blend != y.blend || !(x.clip == y.clip) ||
            x.shader != y.shader || x.uniform_offset != y.uniform_offset || x.uniform_size != y.uniform_size ||
            x.first_texture != y.first_texture || x.texture_count != y.texture_count) {
            return false;
        }
    }
    return true;
}

bool frame_present(Window_Life& w, uint8_t changes) {
    ren::Renderer& r = *w.renderer;
    // A software renderer pays for every pixel of every frame: a frame
    // that would show exactly what is on the screen already is not
    // rendered, unless the window system lost that (the window was
    // uncovered, mapped again, resized or moved to another scale).
    constexpr uint8_t LOST =
        platform::CHANGE_EXPOSED | platform::CHANGE_RESIZED | platform::CHANGE_RESTORED | platform::CHANGE_SCALE;
    if (w.has_presented && !(changes & LOST) && same_list(r.list, w.presented)) {
        r.frame += 1;
        return false;
    }
    ren::end_frame(r);
    w.presented.vertices = r.list.vertices;
    w.presented.indices = r.list.indices;
    w.presented.commands = r.list.commands;
    w.presented.uniforms = r.list.uniforms;
    w.presented.textures = r.list.textures;
    w.presented.screen = r.list.screen;
    w.has_presented = true;
    return true;
}

bool frame_step(Window_Life& w, uint8_t changes, bool had_events, int64_t now) {
    w.frame_start = now;  // an idle turn too: the loop's sleep counts from it
    uint64_t wakes = frame_wakes();
    bool woken = wakes != w.wakes_seen;
    w.wakes_seen = wakes;
    if (woken) w.last_active = now;
    bool active = woken || frame_active(changes, had_events);
    if (!active && w.settled && now - w.last_active >= IDLE_AFTER_NS) {
        // Nothing the window shows can have changed: nothing to draw.
        if (!w.idle) widget_log_mark("idle");
        w.idle = true;
        return false;
    }
    w.idle = false;
    frame_record(w, changes, had_events, now);
    frame_present(w, changes);
    w.settled = !active;
    return true;
}

int64_t frame_rest(int64_t now, int64_t frame_start, int64_t last_active) {
    int64_t budget = now - last_active < IDLE_AFTER_NS ? FRAME_ACTIVE_NS : FRAME_IDLE_NS;
    return std::max<int64_t>(budget - (now - frame_start), 0);
}

// Sleeps the whole time, also when a signal cuts the sleep short.
static void sleep_ns(int64_t ns) {
    struct timespec ts = {(time_t)(ns / 1000000000), (long)(ns % 1000000000)};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

bool close_task(int64_t limit_ns) {
    task_cancel();
    int64_t start = clock_raw_ns();
    while (task.running.load()) {
        if (clock_raw_ns() - start >= limit_ns) return false;
        sleep_ns(10000000);
    }
    return true;
}

Window_Fit window_fit(const platform::Window_Options& o, float scale, int64_t bounds_w, int64_t bounds_h) {
    Window_Fit f;
    f.scale = std::max(scale, 1.0f);
    bool known = bounds_w > 0 && bounds_h > 0;
    if (known && o.min_width > 0 && o.min_height > 0) {
        float room = std::min((float)bounds_w / (float)o.min_width, (float)bounds_h / (float)o.min_height);
        f.scale = std::max(std::min(f.scale, room), 1.0f);
    }
    auto sized = [&](int64_t points, int64_t bound) {
        int64_t v = (int64_t)((float)points * f.scale);
        return known ? std::min(v, bound) : v;
    };
    f.width = sized(o.width, bounds_w);
    f.height = sized(o.height, bounds_h);
    f.min_width = sized(o.min_width, bounds_w);
    f.min_height = sized(o.min_height, bounds_h);
    return f;
}

static constexpr const char* SETTINGS_LOST =
    "Your settings could not be saved (%s): the changes made since the last save are lost.";

// Opened, but nothing can be drawn in it (no usable Vulkan driver): an
// empty window would tell the user nothing, so it ends as a window that
// could not be opened does.
static int no_window(const zo_i18n::Text& why) {
    no_window_help(why);
    fprintf(stderr, "Corvanthile: could not open a window: %s\n", why.en.c_str());
    return 1;
}

int window_main() {
    platform::Window_Options o = window_options();
    zo_i18n::Text why;
    zo_system::System* sys = zo_system::open(o, &why);
    if (!sys) return no_window(why);
    zo_i18n::Text problem = zo_system::renderer_problem(*sys);
    if (!problem.en.empty()) {
        zo_system::close(sys);
        return no_window(
            zo_i18n::text_with(zo_i18n::textf("no usable Vulkan driver: %s", problem.en.c_str()), 0, problem));
    }
    // Window pixels per point: the window system's own ratio when it has
    // one (Wayland), else the desktop's setting, so that a high-density X11
    // screen does not get a tiny window. Either way the window must fit on
    // the display: the desktop's scale is lowered as far as needed, and
    // the size and minimum are cut to the usable part of the display.
    float native = std::max(sys->window->scale, 1.0f);
    float desk = native > 1.0f ? 1.0f : std::max(host_desktop_scale(), 1.0f);
    ren::Rect bounds;
    bool known = platform::usable_bounds(*sys->window, &bounds);
    Window_Fit fit = window_fit(o, desk, known ? bounds.w : 0, known ? bounds.h : 0);
    float scale = native > 1.0f ? native : fit.scale;
    if (fit.width != o.width || fit.height != o.height || fit.min_width != o.min_width ||
        fit.min_height != o.min_height) {
        platform::set_window_size(*sys->window, fit.width, fit.height, fit.min_width, fit.min_height);
        if (known) {
            platform::set_window_position(*sys->window, bounds.x + (bounds.w - fit.width) / 2,
                                          bounds.y + (bounds.h - fit.height) / 2);
        }
    }

    Window_Life* life = new Window_Life;
    Window_Life& w = *life;
    w.window = sys->window;
    w.renderer = &sys->renderer;
    window_life_init(w, scale);
    bg_setup(sys->renderer, w.fonts);
    start_script_alert_translate();
    task_start("Checking", check_all_task);
    w.input = zo_input::Input_State{};
    input_ctx = &w.input;
    widget_log_open();
    frame_wake_hook_set(platform::wake_events);

    w.last_active = clock_raw_ns();
    for (;;) {
        if (sys->window->close_requested || host_term_signal() != 0) break;
        int64_t start = clock_raw_ns();
        platform::poll_events();
        uint8_t changes = sys->window->changes;
        sys->window->changes = 0;
        bool had_events = !sys->window->queue.empty();
        platform::input_frame(*sys->window, w.input);
        settings_save_retry(start);
        bool drew = frame_step(w, changes, had_events, start);
        temp_reset();
        // Idle: nothing to do until input comes or another thread wakes the
        // window, so it sleeps till then rather than looking 20 times a second.
        if (!drew && platform::wait_events(IDLE_WAIT_NS / 1000000)) continue;
        int64_t rest = frame_rest(clock_raw_ns(), w.frame_start, w.last_active);
        if (rest > 0) sleep_ns(rest);
    }
    frame_wake_hook_set(nullptr);

    bool ended = close_task(CLOSE_WAIT_NS);
    // The last option change reaches the disk and the game's files.
    zo_i18n::Text unsaved;
    bool saved = settings_save_flush(&unsaved);
    if (ended) refresh_game_cfg_wait();
    host_choose_file_close();
    input_ctx = nullptr;
    widget_log_close();
    bg_shutdown();
    window_life_free(w);
    zo_system::close(sys);
    if (!saved) {
        // The user may have closed the window right after the change, before
        // it could tell them: told once more as the launcher ends.
        fprintf(stderr, "Corvanthile: %s\n", temp_printf(SETTINGS_LOST, unsaved.en.c_str()).data());
        host_alert("Corvanthile",
                   temp_printf(temp_cstr(zo_i18n::tr(SETTINGS_LOST)), zo_i18n::text_tr(unsaved).c_str()));
    }
    if (!ended) {
        // The task thread is stuck in something cancel cannot stop; the
        // process ends without it rather than hang on a closed window.
        std::string name;
        {
            std::lock_guard<std::mutex> lock(task.mu);
            name = task.name;
        }
        fprintf(stderr,
                "Corvanthile: the task \"%s\" did not end within 10 seconds of closing the window; it was left "
                "running as the launcher exited.\n",
                name.c_str());
        fflush(stderr);
        fflush(stdout);
        _exit(1);
    }
    delete life;
    return 0;
}

}  // namespace launcher
