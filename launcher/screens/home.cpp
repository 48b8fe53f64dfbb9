// The Home tab (see home.h).
#include "launcher/screens/home.h"

#include "launcher/build/build_task.h"
#include "launcher/build/task_bodies.h"
#include "launcher/core/deps.h"
#include "launcher/core/deps_install.h"
#include "launcher/core/game.h"
#include "launcher/core/game_cfg.h"
#include "launcher/core/paths.h"
#include "launcher/core/process.h"
#include "launcher/core/settings.h"
#include "launcher/core/settings_save.h"
#include "launcher/core/stamp.h"
#include "launcher/core/task.h"
#include "launcher/mods/movies.h"
#include "launcher/screens/activity.h"
#include "launcher/screens/options.h"
#include "launcher/screens/picker.h"
#include "launcher/screens/tabs.h"
#include "launcher/screens/text_fit.h"
#include "launcher/screens/widgets.h"
#include "launcher/screens/window.h"
#include "shared/zo_i18n/i18n.h"
#include "shared/zo_system/base/temp.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace launcher {

using zo_i18n::tr;

bool played_last = false;

static constexpr std::string_view WAIT_TASK = "Wait for the current task to finish.";
static constexpr std::string_view CLOSE_GAME = "Close the game first.";

// A tooltip zone, also named in the widget log (the frame tests read it).
static void tip(Ui_Ctx& ui, std::string_view id, Rect r, std::string_view text) {
    tooltip_zone(ui, id, r, text);
    if (widget_log_on()) widget_log(ui, "tooltip", id, text, r, true, "null");
}

// A line of text fitted to max_w, logged under id.
static void line(Ui_Ctx& ui, std::string_view id, ren::Font* f, std::string_view text, int64_t x, Rect band,
                 int64_t max_w, Color c) {
    text_in(ui, f, text, x, band, max_w, c);
    if (widget_log_on()) widget_log(ui, "text", id, text, band, true, temp_printf("%u", (unsigned)c));
}

// Takes min(w, what is left) from the right end of the row; then the gap.
static Rect take_right(Ui_Ctx& ui, int64_t& right, int64_t left, int64_t w) {
    w = std::min(w, std::max<int64_t>(right - left, 0));
    right -= w;
    Rect r{right, 0, w, 0};
    right -= std::min(pts(ui, 8), std::max<int64_t>(right - left, 0));
    return r;
}

// Why neither movie button can be pressed now, or empty. Not while the
// game runs: it may have the movie files open.
static std::string_view movies_blocked(bool busy, bool ok, bool running) {
    if (busy) return WAIT_TASK;
    if (!ok) return "Needs the game.";
    if (running) return CLOSE_GAME;
    return {};
}

// The panel's inside for a panel of width w: the texts' width beside the
// Browse button.
static int64_t game_text_w(Ui_Ctx& ui, int64_t w) {
    int64_t gw = std::max<int64_t>(w - 2 * pts(ui, 16), 0);
    int64_t bw = std::min(pts(ui, 110), gw);
    return gw - bw - std::min(pts(ui, 12), std::max<int64_t>(gw - bw, 0));
}

// Why the game in the chosen folder cannot be used, in the user's
// language; empty when it can, or when no folder is chosen (the folder's
// line says that itself).
static std::string game_refusal(const Game_State& g) {
    if (!g.known || g.ok || settings_get(&Settings::game_dir).empty()) return {};
    return g.note_format.fmt.empty() ? std::string(tr(g.note)) : zo_i18n::format_args_tr(g.note_format, g.note);
}

// The refusal under the folder's line, whole: as many lines as it takes.
static std::span<std::string_view> refusal_lines(Ui_Ctx& ui, const std::string& why, int64_t tw) {
    if (why.empty() || !ui.font_body) return {};
    return wrap(ui.font_body, temp_printf("— %s", why.c_str()), tw);
}

static bool panel_holds_a_failed_run() {
    std::lock_guard lock(task.mu);
    return task.name == "Run" && task.failed.load();
}

static void start_run(const std::string& built) {
    // Noticed as running at once: a game that fails at start may be gone
    // before the next frame, and its end must still be told.
    if (start_game(built, data_path(DATA_GAME), data_path(DATA_GAME, GAME_RUN_LOG))) {
        played_last = true;
        // A failed run's lines must not stand beside a game that runs
        // fine. Anything else stays: after Build to Run the panel still
        // tells how the build went.
        if (panel_holds_a_failed_run()) task_clear();
    } else {
        task_start("Run", run_failed_task);
    }
}

// "Run": logs how the game ended (heap data, freed here) and fails. The
// lines keep their formats like every other task's, so that they follow
// the language the user picks afterwards.
static void game_end_task(Task& t) {
    Game_End* e;
    {
        std::lock_guard<std::mutex> lock(t.mu);
        e = static_cast<Game_End*>(t.data);
    }
    if (e->signaled) logf(t, "The game ended with signal %s.", signal_name(e->status).c_str());
    else logf(t, "The game ended with exit status %d.", int(e->status));
    if (!e->tail.empty()) {
        logf(t, "Its last lines (all of its output is in %s):", e->log_file.c_str());
        for (const std::string& l : e->tail) log_line(t, "  " + l);
    }
    delete e;
    t.failed = true;
}

// A game that ended with an error or a signal: the Activity panel says so,
// with the last lines it printed.
static void tell_game_end() {
    auto* e = new Game_End;
    if (!take_game_end(e) || !task_start("Run", game_end_task, e)) delete e;
}

static void draw_action_row(Ui_Ctx& ui, Rect row, const Game_State& g, const std::string& built, bool busy,
                            bool running, bool compiler) {
    int64_t right = row.x + row.w, left = row.x;
    int64_t h44 = pts(ui, 44), h32 = pts(ui, 32), y32 = row.y + pts(ui, 6);
    bool stale_opts = !built.empty() && opts_stale();
    bool old_build = built.empty() && file_exists(data_path(DATA_GAME, GAME_PROGRAM));

    // The primary button.
    if (!built.empty() && !stale_opts) {
        std::string_view label = running ? "Running…" : "Run";
        Rect b = take_right(ui, right, left, button_w(ui, label, pts(ui, 120), ui.font_bold));
        b.y = row.y, b.h = h44;
        if (button(ui, b, label, !busy && !running, false, ui.font_bold, true)) start_run(built);
        std::string why = running ? std::string("The game is running.")
                          : busy  ? std::string(WAIT_TASK)
                                  : std::string(zo_i18n::trf("Starts %s.", built.c_str()));
        tip(ui, "run", b, why);
    } else if (!built.empty()) {
        Rect b = take_right(ui, right, left, button_w(ui, "Build to Run", pts(ui, 150), ui.font_bold));
        b.y = row.y, b.h = h44;
        if (button(ui, b, "Build to Run", !busy && !running && g.ok && compiler, false, ui.font_bold, true)) {
            task_start("Build", build_then_run_task);
        }
        tip(ui, "run", b,
            "A Build Option changed since the game was built (or DLSS was picked, which is compiled in): the game "
            "is built again with it, then started.");
    } else if (old_build) {
        Rect b = take_right(ui, right, left, button_w(ui, "Rebuild to Run", pts(ui, 150), ui.font_bold));
        b.y = row.y, b.h = h44;
        if (button(ui, b, "Rebuild to Run", !busy && !running, false, ui.font_bold, true))
            update_dialog = Update_Dialog::Shown;
        tip(ui, "run", b,
            "The game here was built by another version of this launcher: its cache is cleared and the game built "
            "again, so this version's fixes are in it.");
    }

    // Build.
    {
        Rect b = take_right(ui, right, left, button_w(ui, "Build", pts(ui, 150), ui.font_bold));
        b.y = row.y, b.h = h44;
        if (button(ui, b, "Build", g.ok && compiler && !running && !busy, true, ui.font_bold)) {
            if (file_exists(data_path(DATA_GAME, GAME_PROGRAM)) && build_stale()) {
                update_dialog = Update_Dialog::Shown;
            } else {
                task_start("Build", native_build_task);
            }
        }
        // A folder that holds the wrong executable: what is wrong with it.
        std::string why_game = game_refusal(g);
        std::string refusal =
            why_game.empty()
                ? std::string()
                : std::string(zo_i18n::trf("The game in that folder cannot be used: %s.", why_game.c_str()));
        std::string_view why = busy                        ? WAIT_TASK
                               : running                   ? "Close the game first: it cannot be rebuilt while it runs."
                               : !g.ok && !refusal.empty() ? std::string_view(refusal)
                               : !g.ok                     ? "Needs the game: choose its folder."
                               : !compiler                 ? "Needs a C compiler."
                                           : "Builds the game with the Build Options (the Game Options need no Build).";
        tip(ui, "build", b, why);
    }

    // Clear Cache.
    {
        Rect b = take_right(ui, right, left, button_w(ui, "Clear Cache", pts(ui, 130)));
        b.y = y32, b.h = h32;
        if (button(ui, b, "Clear Cache", !busy && !running, false)) task_start("Clear Cache", clear_cache_task);
        std::string_view why = busy      ? WAIT_TASK
                               : running ? CLOSE_GAME
                                         : "Deletes what earlier Builds left in the data folder (unpacked sources, "
                                           "compiled objects, tools), so the next Build starts over and compiles "
                                           "everything. Saves and settings stay.";
        tip(ui, "clear", b, why);
    }

    // Convert Movies: not while the game plays the files it rewrites.
    {
        Rect b = take_right(ui, right, left, button_w(ui, "Convert Movies", pts(ui, 140)));
        b.y = y32, b.h = h32;
        Convert_Check cc = convert_possible();
        std::string_view blocked = movies_blocked(busy, g.ok, running);
        if (button(ui, b, "Convert Movies", blocked.empty() && cc.possible && g.to_convert > 0, false)) {
            task_start("Convert Movies", convert_task);
        }
        std::string why(blocked);
        if (!blocked.empty()) {
            // said above
        } else if (!cc.possible) {
            why = cc.reason;
        } else if (g.to_convert > 0) {
            why = zo_i18n::trf("Converts the %d {cutscene that has|cutscenes that have} no MP4 yet (it can be "
                               "cancelled and continued later).",
                               (int)g.to_convert);
        } else {
            why = "Every movie is converted.";
        }
        tip(ui, "convert", b, why);
    }

    // Discard Movies: not while the game may have them open.
    {
        Rect b = take_right(ui, right, left, button_w(ui, "Discard Movies", pts(ui, 140)));
        b.y = y32, b.h = h32;
        std::string_view blocked = movies_blocked(busy, g.ok, running);
        if (button(ui, b, "Discard Movies", blocked.empty() && g.discardable > 0, false)) confirm_discard = true;
        std::string why(blocked);
        if (blocked.empty()) {
            why = g.discardable > 0 ? std::string(zo_i18n::trf("Frees %s: the Bink movies that have their MP4.",
                                                               size_text(g.discard_bytes).c_str()))
                                    : std::string("Nothing to discard: no Bink movie has its MP4 yet.");
        }
        tip(ui, "discard", b, why);
    }

    if (busy) {
        Rect b = take_right(ui, right, left, button_w(ui, "Cancel", pts(ui, 150)));
        b.y = y32, b.h = h32;
        if (button(ui, b, "Cancel", true, false)) task_cancel();
    }
}

static void draw_game_panel(Ui_Ctx& ui, Rect P, const Game_State& g, bool busy) {
    panel(ui, P, pts(ui, 7), COLOR_PANEL);
    Rect G = inset(P, pts(ui, 16), pts(ui, 12));
    // The title and the folder's line; a refusal's lines below them.
    int64_t half = std::min(G.h / 2, pts(ui, 22));
    int64_t bw = std::min(pts(ui, 110), G.w);
    Rect b{G.x + G.w - bw, G.y + (2 * half - pts(ui, 32)) / 2, bw, pts(ui, 32)};
    if (button(ui, b, "Browse…", !busy, false)) {
        pick_kind = Pick_Kind::Game_Folder;
        pick_saves = false;
        browse();
    }
    int64_t tw = game_text_w(ui, P.w);
    int64_t bold_lh = ui.font_bold ? ui.font_bold->line_height : 0;
    if (ui.draw_list) {
        ren::draw_text(*ui.draw_list, ui.font_bold, fit(ui.font_bold, tr("Game folder"), tw), G.x,
                       G.y + (half - bold_lh) / 2, COLOR_TEXT);
    }
    if (g.ok && !g.edition.empty()) {
        int64_t x = G.x + text_w(ui.font_bold, tr("Game folder")) + pts(ui, 10);
        std::string_view ed = tr(g.edition);
        Rect badge{x, G.y + (half - pts(ui, 20)) / 2, text_w(ui.font_small, ed) + pts(ui, 12), pts(ui, 20)};
        fill_round(ui, badge, pts(ui, 4), COLOR_ACCENT);
        std::string_view t = fit(ui.font_small, ed, badge.w);
        int64_t small_lh = ui.font_small ? ui.font_small->line_height : 0;
        if (ui.draw_list) {
            ren::draw_text(*ui.draw_list, ui.font_small, t, badge.x + (badge.w - text_w(ui.font_small, t)) / 2,
                           badge.y + (badge.h - small_lh) / 2, COLOR_WHITE);
        }
        if (widget_log_on()) widget_log(ui, "badge", "edition", g.edition, badge, true, "null");
        tip(ui, "edition", badge,
            g.edition == "EN" ? "The North America / Europe edition of the game."
                              : "The Asian edition of the game: Space confirms in menus (Enter does not), and it has "
                                "Japanese voices only.");
    }
    // The folder, shortened at a "/" with the whole of it on hover, and
    // what is wrong with it whole below; with no folder, what is wrong says
    // it all ("not found: choose its folder").
    std::string dir = settings_get(&Settings::game_dir);
    bool bad = g.known && !g.ok;
    std::string why = game_refusal(g);
    Color c = bad ? COLOR_ERROR : COLOR_SECONDARY;
    Rect band{G.x, G.y + half, tw, half};
    std::string logged;
    if (!dir.empty()) {
        path_in(ui, ui.font_body, dir, band, tw, c, "game_dir");
        logged = why.empty() ? dir : std::string(temp_printf("%s — %s", dir.c_str(), why.c_str()));
    } else {
        logged =
            bad ? (g.note_format.fmt.empty() ? std::string(tr(g.note)) : zo_i18n::format_args_tr(g.note_format, g.note))
                : std::string(tr("not found"));
        text_in(ui, ui.font_body, logged, G.x, band, tw, c, true);
    }
    int64_t y = band.y + band.h;
    int64_t lh = ui.font_body ? ui.font_body->line_height : 0;
    for (std::string_view l : refusal_lines(ui, why, tw)) {
        if (ui.draw_list) ren::draw_text(*ui.draw_list, ui.font_body, l, G.x, y, COLOR_ERROR);
        y += lh;
    }
    if (widget_log_on()) widget_log(ui, "text", "game_dir", logged, band, true, temp_printf("%u", (unsigned)c));
}

// Each requirement's row title and install texts, whole sentences in the
// user's language (the dependency records keep the English ones for the
// command line).
struct Dep_Screen_Text {
    const char* title;    // a format of the compiler's label for the compiler once found
    const char* missing;  // the title while there is none
    const char* install_apt;
    const char* install_advice;
};
static const Dep_Screen_Text DEP_SCREEN_TEXTS[3] = {
    {"C compiler — %s", "C compiler — builds the game from the bundled sources", "Install Clang and LLD (apt-get)",
     "Install Clang and LLD with your system's package manager"},
    {"FFmpeg — converts the movies (the game plays them without it)",
     "FFmpeg — converts the movies (the game plays them without it)", "Install FFmpeg (apt-get)",
     "Install FFmpeg with your system's package manager"},
    {"Wine — runs the movie converter (a Windows program) for Convert Movies",
     "Wine — runs the movie converter (a Windows program) for Convert Movies", "Install Wine (apt-get)",
     "Install Wine with your system's package manager"},
};

std::string_view dep_install_task_name(Dep_Kind kind) {
    const Dep_Screen_Text& t = DEP_SCREEN_TEXTS[(int)kind];
    return dep_get(kind).install.empty() ? t.install_advice : t.install_apt;
}

static void draw_requirements(Ui_Ctx& ui, Rect P, bool busy) {
    panel(ui, P, pts(ui, 7), COLOR_PANEL);
    Rect Q = inset(P, pts(ui, 16), pts(ui, 10));
    text_in(ui, ui.font_bold, "Requirements", Q.x, {Q.x, Q.y, Q.w, pts(ui, 28)}, Q.w, COLOR_TEXT);
    if (button(ui, {Q.x + Q.w - pts(ui, 110), Q.y, pts(ui, 110), pts(ui, 28)}, "Check again", !busy, false,
               ui.font_small)) {
        task_start("Checking", check_again_task);
    }
    bool checked = deps_checked.load();
    const Dep_Kind kinds[] = {Dep_Kind::Compiler, Dep_Kind::FFmpeg, Dep_Kind::Wine};
    for (int64_t i = 0; i < 3; i++) {
        Dep dep = dep_get(kinds[i]);
        int64_t y = Q.y + pts(ui, 28) + i * pts(ui, 48);
        const Dep_Screen_Text& texts = DEP_SCREEN_TEXTS[(int)kinds[i]];
        // The install button is as wide as its translated label needs, up
        // to half the row.
        std::string install_label =
            dep.install_admin
                ? std::string(zo_i18n::trf("%s (asks for admin)", std::string(tr(texts.install_apt)).c_str()))
                : std::string(tr(texts.install_apt));
        bool ffmpeg = kinds[i] == Dep_Kind::FFmpeg;
        bool fine = !dep.path.empty() && (!ffmpeg || dep.included);
        // The right of the row is kept only for a button or advice shown
        // there; without one the texts take the whole row.
        bool right = checked && !fine && (!dep.install.empty() || !dep.install_label.empty());
        int64_t cw = right ? std::min(pts(ui, 250), Q.w) : 0;
        if (right && !dep.install.empty()) cw = std::min(button_w(ui, install_label, cw, ui.font_small), Q.w / 2);
        int64_t lw = Q.w - cw - std::min(pts(ui, 12), std::max<int64_t>(Q.w - cw, 0));
        Color dot = !checked                  ? COLOR_DISABLED_TEXT
                    : dep.path.empty()        ? COLOR_ERROR
                    : ffmpeg && !dep.included ? COLOR_HINT
                                              : COLOR_SUCCESS;
        int64_t d = pts(ui, 10);
        Rect dr{Q.x + pts(ui, 5) - d / 2, y + pts(ui, 15) - d / 2, d, d};
        fill_round(ui, dr, d / 2, dot);
        if (widget_log_on()) widget_log(ui, "dot", dep.name, dep.name, dr, true, temp_printf("%u", (unsigned)dot));
        std::string title = kinds[i] == Dep_Kind::Compiler && !dep.path.empty()
                                ? std::string(temp_printf(temp_cstr(tr(texts.title)), compiler_label(dep.path).c_str()))
                                : std::string(tr(texts.missing));
        int64_t tx = Q.x + pts(ui, 20), tw = lw - pts(ui, 20);
        line(ui, "dep_title", ui.font_body, title, tx, {tx, y + pts(ui, 4), tw, pts(ui, 22)}, tw, COLOR_TEXT);
        std::string note = dep.note_format.fmt.empty() ? std::string(tr(dep.note))
                                                       : zo_i18n::format_args_tr(dep.note_format, dep.note);
        line(ui, "dep_note", ui.font_small, checked ? std::string_view(note) : "checking…", tx,
             {tx, y + pts(ui, 26), tw, pts(ui, 18)}, tw, COLOR_SECONDARY);
        if (!right) continue;
        Rect R{Q.x + Q.w - cw, y + (pts(ui, 48) - pts(ui, 32)) / 2, cw, pts(ui, 32)};
        if (!dep.install.empty()) {
            if (button(ui, R, install_label, !busy, false, ui.font_small)) {
                task_start(texts.install_apt, install_dep_task, (void*)(intptr_t)kinds[i]);
            }
        } else if (!dep.install_label.empty()) {
            std::string_view t = fit(ui.font_small, tr(texts.install_advice), cw);
            int64_t lh = ui.font_small ? ui.font_small->line_height : 0;
            if (ui.draw_list) {
                ren::draw_text(*ui.draw_list, ui.font_small, t, R.x + (R.w - text_w(ui.font_small, t)) / 2,
                               R.y + (R.h - lh) / 2, COLOR_HINT);
            }
            if (widget_log_on()) widget_log(ui, "text", "dep_advice", dep.install_label, R, true, "null");
        }
    }
}

void draw_home(Ui_Ctx& ui, Rect K) {
    bool busy = task.running.load();
    bool running = game_running.load();

    // The game has exited: take back what its own menu changed, once no
    // task is writing the settings or the configuration.
    if (played_last && !running) {
        if (!busy) {
            // The writes, and the overlay's rebuild with the configuration,
            // go to the workers: the frame goes on.
            bool changed = false;
            if (cfg_import_keys(&changed)) {
                if (changed) settings_save_start();
                refresh_game_cfg_start();
            }
            played_last = false;
            tell_game_end();
            busy = task.running.load();
        }
    } else {
        played_last = running;
    }
    // A "Build to Run" build has finished.
    if (!busy && run_after_build.load()) {
        run_after_build.exchange(false);
        std::string built = built_game();
        if (!built.empty() && !opts_stale() && !game_running.load()) start_run(built);
        busy = task.running.load();
    }

    Game_State g = get_game();
    std::string built = built_game();
    bool compiler = !dep_get(Dep_Kind::Compiler).path.empty();

    int64_t rh = std::min(pts(ui, 44), K.h);
    Rect row{K.x, K.y + K.h - rh, K.w, rh};
    K.h -= rh;
    K.h -= std::min(pts(ui, 16), K.h);
    // The game panel grows by the lines of a refusal.
    int64_t body_lh = ui.font_body ? ui.font_body->line_height : 0;
    int64_t reason_h = (int64_t)refusal_lines(ui, game_refusal(g), game_text_w(ui, K.w)).size() * body_lh;
    Rect top{K.x, K.y, K.w, std::min(pts(ui, 68) + reason_h, K.h)};
    K.y += top.h, K.h -= top.h;
    int64_t gap = std::min(pts(ui, 10), K.h);
    K.y += gap, K.h -= gap;
    Rect req{K.x, K.y, K.w, std::min(pts(ui, 40) + 3 * pts(ui, 48), K.h)};
    K.y += req.h, K.h -= req.h;
    gap = std::min(pts(ui, 10), K.h);
    K.y += gap, K.h -= gap;

    draw_game_panel(ui, top, g, busy);
    draw_requirements(ui, req, busy);
    draw_task(ui, K, busy);
    draw_action_row(ui, row, g, built, busy, running, compiler);
}

}  // namespace launcher
