// The window frame, tab bar, language menu and dialogs (see window.h).
#include "launcher/screens/window.h"

#include "launcher/core/stamp.h"
#include "launcher/core/deps.h"
#include "launcher/core/deps_install.h"
#include "launcher/build/task_bodies.h"
#include "launcher/core/game.h"
#include "launcher/core/game_cfg.h"
#include "launcher/core/game_state.h"
#include "launcher/core/host/host.h"
#include "launcher/core/mod_services.h"
#include "launcher/mods/hd_state.h"
#include "launcher/mods/movies.h"
#include "launcher/core/paths.h"
#include "launcher/core/process.h"
#include "launcher/core/settings.h"
#include "launcher/core/settings_save.h"
#include "launcher/core/task.h"
#include "launcher/core/wake.h"
#include "launcher/screens/activity.h"
#include "launcher/screens/home.h"
#include "launcher/screens/tabs.h"
#include "launcher/screens/text_fit.h"
#include "launcher/screens/widgets.h"
#include "shared/zo_i18n/i18n.h"
#include "shared/zo_system/base/temp.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace launcher {

using zo_i18n::tr;

int64_t tab = 0;
int64_t lang_next = -1;
Update_Dialog update_dialog = Update_Dialog::Undecided;
No_Compiler_Dialog no_compiler_dialog = No_Compiler_Dialog::Undecided;
bool confirm_discard = false, confirm_hd_discard = false, confirm_hd_uninstall = false;

const std::string_view TAB_LABELS[TAB_COUNT] = {
    "Home", "Cross-Compile", "Game Options", "Build Options", "Features & Mods", "Input Map",
};

platform::Window_Options window_options() {
    platform::Window_Options o;
    o.title = "Corvanthile";
    o.width = 1080;
    o.height = 760;
    o.min_width = 940;
    o.min_height = 640;
    return o;
}

// The failed save the user closed the dialog of; a later change whose save
// fails too is told again.
static uint64_t save_told = 0;

static bool save_dialog_open(const Settings_Save_State& s) { return s.unsaved && s.episode != save_told; }

// The overlay problems the user closed the dialog of; other problems of a
// later rewrite are told again.
static uint64_t mods_told = 0;

static bool mods_dialog_open(const Cfg_Mods_Report& r) { return !r.problems.empty() && r.episode != mods_told; }

bool window_modal() {
    return confirm_discard || confirm_hd_discard || confirm_hd_uninstall || update_dialog == Update_Dialog::Shown ||
           no_compiler_dialog == No_Compiler_Dialog::Shown || browser_open() ||
           save_dialog_open(settings_save_state()) || mods_dialog_open(refresh_game_cfg_report());
}

void window_input(Ui_Ctx& ui, const zo_input::Input_State& in) {
    const uint8_t left = in.mouse_buttons[(int)zo_input::Mouse_Button::Left];
    ui.mouse_x = (int64_t)in.mouse_x;
    ui.mouse_y = (int64_t)in.mouse_y;
    ui.clicked = (left & zo_input::PRESSED) != 0;
    ui.held = (left & zo_input::HELD) != 0;
    ui.modal = window_modal();
    frame_wheel = (int64_t)(in.wheel_y * 3.0f);
}

static bool busy() { return task.running.load(); }

//-----------------------------------------------------------------------------
// The compiler chooser
//-----------------------------------------------------------------------------

// Where the chooser is. The worker writes the path under pick_mu and then
// stores Picked or Closed; only the UI thread moves it back to Idle.
enum class Compiler_Pick : uint8_t {
    Idle,     // no chooser open, no answer waiting
    Waiting,  // the chooser is up, waiting for the user
    Picked,   // a path is in picked_compiler
    Closed,   // closed without a path
};
static std::atomic<Compiler_Pick> compiler_pick{Compiler_Pick::Idle};
static std::mutex pick_mu;
static std::string picked_compiler;

bool compiler_choosing() { return compiler_pick.load() == Compiler_Pick::Waiting; }

static void pick_compiler() {
    if (compiler_pick.load() == Compiler_Pick::Waiting) return;
    std::string start;
    std::string current = settings_get(&Settings::compiler);
    if (!current.empty() && current[0] == '/') start = current.substr(0, current.rfind('/') + 1);
    compiler_pick.store(Compiler_Pick::Waiting);
    // The chooser blocks until the user closes it; the window keeps
    // drawing meanwhile. The worker is never joined: it ends with the
    // chooser.
    std::thread([start] {
        std::string path;
        Choose_Result r = host_choose_file("Choose clang", start, &path);
        if (r == Choose_Result::Picked && !path.empty()) {
            std::lock_guard<std::mutex> lock(pick_mu);
            picked_compiler = path;
            compiler_pick.store(Compiler_Pick::Picked);
        } else {
            compiler_pick.store(Compiler_Pick::Closed);
        }
        frame_wake();
    }).detach();
}

// A path the chooser gave: it becomes the compiler, settings.txt is
// written and the check runs again (it decides whether the file is a
// usable Clang). A task started while the chooser was open is let finish
// first, so the new check is not lost.
static void take_picked_compiler() {
    Compiler_Pick state = compiler_pick.load();
    if (state != Compiler_Pick::Picked && state != Compiler_Pick::Closed) return;
    if (state == Compiler_Pick::Picked && task.running.load()) return;
    compiler_pick.store(Compiler_Pick::Idle);
    if (state != Compiler_Pick::Picked) return;
    std::string path;
    {
        std::lock_guard<std::mutex> lock(pick_mu);
        path.swap(picked_compiler);
    }
    settings_set(&Settings::compiler, path);
    settings_save_start();
    no_compiler_dialog = No_Compiler_Dialog::Undecided;
    task_start("Checking", check_all_task);
}

//-----------------------------------------------------------------------------
// Tab bar
//-----------------------------------------------------------------------------

// A label that does not fit one line of its tab, split at the space that
// makes its wider line the narrowest: the split's offset, 0 when there is
// no space to split at.
static size_t tab_split(ren::Font* f, std::string_view label, int64_t* widest) {
    size_t best = 0;
    *widest = text_w(f, label);
    for (size_t i = label.find(' '); i != std::string_view::npos; i = label.find(' ', i + 1)) {
        int64_t w = std::max(text_w(f, label.substr(0, i)), text_w(f, label.substr(i + 1)));
        if (w < *widest) {
            *widest = w;
            best = i;
        }
    }
    return best;
}

static void draw_tabs(Ui_Ctx& ui, Rect I, int64_t B, int64_t menu_w) {
    int64_t gap = pts(ui, 4);
    int64_t th = B - pts(ui, 4);
    // A label of two lines is split and measured in the small bold face, the
    // wider of the two it is drawn in.
    ren::Font* two_font = ui.font_small_bold ? ui.font_small_bold : ui.font_small;
    // The strip keeps clear of the language menu. When the labels are too
    // wide for the room left of it, the tabs that need it most take two
    // lines in the small font; only when that is not enough does every tab
    // give up the same share.
    int64_t widths[TAB_COUNT];
    bool two_lines[TAB_COUNT] = {};
    int64_t natural = 0;
    for (int64_t i = 0; i < TAB_COUNT; i++) {
        widths[i] = text_w(ui.font_bold, tr(TAB_LABELS[i])) + pts(ui, 28);
        natural += widths[i];
    }
    int64_t room = std::max<int64_t>(I.w - menu_w - pts(ui, 8) - (TAB_COUNT - 1) * gap, 0);
    while (natural > room) {
        int64_t widest = -1;
        for (int64_t i = 0; i < TAB_COUNT; i++) {
            if (!two_lines[i] && (widest < 0 || widths[i] > widths[widest])) widest = i;
        }
        if (widest < 0) break;
        int64_t w2 = 0;
        if (tab_split(two_font, tr(TAB_LABELS[widest]), &w2) == 0) {
            two_lines[widest] = true;  // nothing to split: keep its one line
            continue;
        }
        two_lines[widest] = true;
        w2 += pts(ui, 16);
        natural -= widths[widest] - std::min(w2, widths[widest]);
        widths[widest] = std::min(w2, widths[widest]);
    }
    if (natural > room && natural > 0) {
        for (int64_t& w : widths) w = w * room / natural;
    }
    int64_t chosen = tab;
    int64_t x = I.x;
    for (int64_t i = 0; i < TAB_COUNT; i++) {
        std::string_view label = tr(TAB_LABELS[i]);
        int64_t w = widths[i];
        Rect T{x, I.y, w, th};
        bool hovered = reacts(ui) && mouse_in(ui, T);
        bool selected = i == tab;
        if (hovered && !selected) fill_round(ui, {x, I.y + pts(ui, 3), w, th - pts(ui, 6)}, pts(ui, 4), 0x0a000000);
        Color c = selected || hovered ? COLOR_TEXT : COLOR_SECONDARY;
        int64_t w2 = 0;
        size_t split = two_lines[i] ? tab_split(two_font, label, &w2) : 0;
        // The selection's underline lies below the text: under a label of
        // two lines, below its second line.
        int64_t mark_y = I.y + B - pts(ui, 6);
        if (split > 0 && text_w(selected ? ui.font_bold : ui.font_body, label) > w) {
            ren::Font* f = selected ? ui.font_small_bold : ui.font_small;
            int64_t lh = f ? f->line_height : 0;
            int64_t y0 = std::max<int64_t>(I.y + (B - pts(ui, 7) - 2 * lh) / 2, I.y);
            mark_y = std::max(mark_y, y0 + 2 * lh + pts(ui, 1));
            for (std::string_view part : {label.substr(0, split), label.substr(split + 1)}) {
                std::string_view shown = fit(f, part, w);
                ren::draw_text(*ui.draw_list, f, shown, x + (w - text_w(f, shown)) / 2, y0, c);
                y0 += lh;
            }
        } else {
            ren::Font* f = selected ? ui.font_bold : ui.font_body;
            std::string_view shown = fit(f, label, w);
            int64_t tw = text_w(f, shown);
            int64_t lh = f ? f->line_height : 0;
            ren::draw_text(*ui.draw_list, f, shown, x + (w - tw) / 2, I.y + (th - lh) / 2, c);
        }
        if (selected) {
            fill_round(ui, {x + (w - pts(ui, 22)) / 2, mark_y, pts(ui, 22), pts(ui, 3)}, pts(ui, 2), COLOR_ACCENT);
        }
        widget_log(ui, "tab", "tab", TAB_LABELS[i], T, true, selected ? "true" : "false");
        if (hovered && ui.clicked) chosen = i;
        x += w + gap;
    }
    separator(ui, {I.x - pts(ui, 24), I.y + B - 1, ui.window_rect.w, 1});
    tab = chosen;
}

static void draw_language_menu(Ui_Ctx& ui, Rect I, int64_t d) {
    std::string_view names[std::size(zo_i18n::LANGS)];
    for (size_t i = 0; i < std::size(names); i++) names[i] = zo_i18n::LANGS[i].name;
    Dropdown_Result r = dropdown(ui, "language", {I.x + I.w - d, I.y + pts(ui, 4), d, pts(ui, 32)}, names,
                                 zo_i18n::lang_cur, std::nullopt, true, true);
    if (r.changed) lang_next = r.index;
}

//-----------------------------------------------------------------------------
// Dialogs
//-----------------------------------------------------------------------------

struct Dialog {
    Rect box;
    int64_t x0 = 0, y = 0, cw = 0;
};

// The common frame: dims the window, draws the box, the title and the
// wrapped body; y is then below the body.
static Dialog dialog_begin(Ui_Ctx& ui, int64_t w, int64_t h, std::string_view title, std::string_view body) {
    ui.in_modal = true;
    Dialog d;
    d.box = dialog_box(ui, w, h);
    d.x0 = d.box.x + pts(ui, 24);
    int64_t y0 = d.box.y + pts(ui, 22);
    d.cw = std::max<int64_t>(d.box.w - pts(ui, 48), 0);
    // A translated title may be longer than the box: it is cut, never drawn past it.
    ren::draw_text(*ui.draw_list, ui.font_title, fit(ui.font_title, tr(title), d.cw), d.x0, y0, COLOR_TEXT);
    widget_log(ui, "title", "dialog", title, d.box, true, "null");
    d.y = y0 + (ui.font_title ? ui.font_title->line_height : 0) + pts(ui, 12);
    int64_t step = (ui.font_body ? ui.font_body->line_height : 0) + pts(ui, 2);
    for (std::string_view line : wrap(ui.font_body, body, d.cw)) {
        ren::draw_text(*ui.draw_list, ui.font_body, line, d.x0, d.y, COLOR_TEXT);
        d.y += step;
    }
    return d;
}

struct Dialog_Button {
    std::string_view label;
    bool enabled = true;
    bool accent = false;
    std::string tip;  // a tooltip over the button, when not empty
    Dialog_Button(std::string_view l = {}, bool e = true, bool a = false) : label(l), enabled(e), accent(a) {}
};

// Lays the buttons out over the footer row and draws them; the index of
// the clicked one, or -1. Ends the dialog's modal drawing.
static int64_t dialog_end(Ui_Ctx& ui, const Dialog& d, std::span<const Dialog_Button> buttons) {
    Rect R = dialog_buttons(ui, d.box);
    int64_t n = (int64_t)buttons.size();
    int64_t g = pts(ui, 8);
    int64_t a = std::max<int64_t>(R.w - (n - 1) * g, 0);
    // Each button as wide as its translated label needs, the rest of the
    // row shared out equally; too little room shares the row by need.
    std::vector<int64_t> w((size_t)n);
    int64_t need = 0;
    for (int64_t k = 0; k < n; k++) need += w[(size_t)k] = button_w(ui, buttons[(size_t)k].label, 0);
    for (int64_t k = 0; k < n; k++) {
        int64_t& wk = w[(size_t)k];
        wk = need <= a ? wk + (a - need) / n + (k < (a - need) % n ? 1 : 0) : (need > 0 ? wk * a / need : a / n);
    }
    int64_t hit = -1;
    int64_t x = R.x;
    for (int64_t k = 0; k < n; k++) {
        Rect b{x, R.y, w[(size_t)k], R.h};
        x += w[(size_t)k] + g;
        const Dialog_Button& db = buttons[(size_t)k];
        if (button(ui, b, db.label, db.enabled, db.accent) && hit < 0) hit = k;
        if (!db.tip.empty()) tooltip_zone(ui, db.label, b, db.tip);
    }
    ui.in_modal = false;
    return hit;
}

// A question whose first button starts a task (when enabled) and whose
// second declines; true once either was pressed, so the caller closes it.
static bool ask_task(Ui_Ctx& ui, int64_t w_pt, int64_t h_pt, std::string_view title, std::string_view body,
                     const Dialog_Button& yes, const Dialog_Button& no, std::string_view task_name,
                     void (*proc)(Task&)) {
    Dialog d = dialog_begin(ui, pts(ui, w_pt), pts(ui, h_pt), title, body);
    const Dialog_Button b[] = {yes, no};
    int64_t hit = dialog_end(ui, d, b);
    if (hit == 0) task_start(task_name, proc);
    return hit >= 0;
}

static void draw_update(Ui_Ctx& ui) {
    if (ask_task(ui, 540, 270, "The launcher was updated",
                 "Your game was built by an earlier version of this launcher. To get this version's fixes, its cache "
                 "is cleared and the game is built again from scratch (a few minutes). Your saves are kept, and your "
                 "settings if this version still has all of them.",
                 {"Clear Cache and Build", !busy() && !game_running.load(), true}, {"Later"}, "Clear Cache and Build",
                 clear_cache_build_task))
        update_dialog = Update_Dialog::Hidden;
}

static void draw_confirm(Ui_Ctx& ui) {
    Game_State g = get_game();
    std::string text(zo_i18n::trf("%lld Bink {movie|movies} (.wmp) that {has its|have their} MP4 {is|are} cut down to "
                                  "{its|their} header, freeing %s. The game keeps playing the MP4s; to get the "
                                  "originals back, verify the game's files in Steam.",
                                  (long long)g.discardable, size_text(g.discard_bytes).c_str()));
    if (g.kept > 0) {
        text += " ";
        text += zo_i18n::trf("%lld {movie|movies} without an MP4 {is|are} kept whole.", (long long)g.kept);
    }
    if (ask_task(ui, 520, 250, "Discard the old movies?", text, {"Discard", true, true}, {"Keep them"},
                 "Discard Movies", discard_task))
        confirm_discard = false;
}

// What the "Discard the old assets?" dialog says. Listing the old archives
// walks the HD folder and looks each one up in the game folder, so it is
// done once as the dialog opens, not on every frame it stays open.
static std::string hd_discard_text;

static std::string hd_discard_summary() {
    Old_Assets old = hd_old_assets();
    std::string zip = hd_zip_file();
    int64_t zip_bytes = 0;
    if (!zip.empty()) {
        struct stat st;
        if (stat(zip.c_str(), &st) == 0) zip_bytes = st.st_size;
    }
    std::string text =
        zip.empty()
            ? std::string(zo_i18n::trf("%lld of the game's original archives that the HD Project's copies replace "
                                       "{is|are} deleted, freeing %s.",
                                       (long long)old.list.size(), size_text(old.total).c_str()))
            : std::string(zo_i18n::trf("%lld of the game's original archives that the HD Project's copies replace "
                                       "{is|are} deleted, and the mod's ZIP (%s), freeing %s.",
                                       (long long)old.list.size(), std::string(path_base(zip)).c_str(),
                                       size_text(old.total + zip_bytes).c_str()));
    return text + " " +
           std::string(
               tr("The game then uses the HD textures only (HD Textures stays On), and the original game cannot "
                  "start without them. To get them back, verify the game's files in Steam (Properties > "
                  "Installed Files > Verify integrity of game files)."));
}

static void draw_hd_discard_confirm(Ui_Ctx& ui) {
    if (hd_discard_text.empty()) hd_discard_text = hd_discard_summary();
    if (ask_task(ui, 560, 290, "Discard the old assets?", hd_discard_text, {"Discard", !busy(), true}, {"Keep them"},
                 "Discard Old Assets", hd_discard_task))
        confirm_hd_discard = false;
}

static void draw_hd_uninstall_confirm(Ui_Ctx& ui) {
    std::string text(zo_i18n::trf("Everything the HD Project's import made is deleted (%s): its archives, the "
                                  "files it unpacked from the ZIP and its log. An import after this starts from "
                                  "nothing, as the first one did. The mod's ZIP itself is not touched.",
                                  size_text(hd_uninstall_size).c_str()));
    std::string hd(hd_dir());
    if (!hd.empty() && file_exists(pjoin({hd, "corvanthile_hd_gui.txt"}))) {
        text += " ";
        text += tr("The HD Fonts & GUI textures stay.");
    }
    if (hd_discarded(hd)) {
        text += " ";
        text += tr("The game's original archives were discarded: until you verify the game's files in Steam "
                   "(Properties > Installed Files > Verify integrity of game files), the game cannot start.");
    }
    if (ask_task(ui, 560, 300, "Uninstall the HD Project?", text, {"Uninstall", !busy(), true}, {"Keep it"},
                 "Uninstall HD Project", hd_uninstall_task))
        confirm_hd_uninstall = false;
}

static void draw_no_compiler(Ui_Ctx& ui) {
    Dialog d = dialog_begin(ui, pts(ui, 640), pts(ui, 450), "A C compiler is needed",
                            "The launcher builds the game on your computer, and that needs Clang (the game is built "
                            "with Clang only: GCC is not used). None was found. Install one, then press Check again "
                            "— or, if it is installed but not found, press Choose clang… to pick it.");
    int64_t body_lh = ui.font_body ? ui.font_body->line_height : 0;
    int64_t y = d.y + pts(ui, 12);
    ren::draw_text(*ui.draw_list, ui.font_bold, tr("Linux"), d.x0, y, COLOR_TEXT);
    y += body_lh + pts(ui, 10);

    // The link to Clang's getting-started page.
    std::string_view link = tr("Clang");
    int64_t lw = text_w(ui.font_body, link);
    Rect L{d.x0 + pts(ui, 12), y, lw, body_lh};
    bool hovered = reacts(ui) && mouse_in(ui, L);
    Color lc = hovered ? COLOR_ACCENT_HOVER : COLOR_ACCENT;
    ren::draw_text(*ui.draw_list, ui.font_body, link, L.x, y, lc);
    if (hovered) {
        int64_t base = ui.font_body ? ui.font_body->baseline : 0;
        ren::draw_rect(*ui.draw_list, {L.x, y + base + pts(ui, 2), lw, std::max<int64_t>((int64_t)ui.scale, 1)}, lc);
        ui.cursor = 1;
        if (ui.clicked) {
            ui.clicked = false;
            host_open_url(CLANG_PAGE);
        }
    }
    widget_log(ui, "link", "clang_page", "Clang", L, true, "null");
    ren::draw_text(*ui.draw_list, ui.font_small, tr("  e.g. sudo apt install clang  /  sudo dnf install clang"),
                   L.x + lw, y + pts(ui, 2), COLOR_SECONDARY);

    Dep c = dep_get(Dep_Kind::Compiler);
    if (!c.note.empty() && c.note != "none found") {
        int64_t ty = y + (body_lh + pts(ui, 10)) + pts(ui, 6);
        int64_t step = (ui.font_small ? ui.font_small->line_height : 0) + pts(ui, 2);
        // The lines are views into the text: it must outlive the loop.
        zo_i18n::Text said = zo_i18n::textf("Tried: %s", c.note.c_str());
        zo_i18n::text_arg(&said, 0, {c.note, c.note_format});
        std::string tried = zo_i18n::text_tr(said);
        for (std::string_view line : wrap(ui.font_small, tried, d.cw)) {
            ren::draw_text(*ui.draw_list, ui.font_small, line, d.x0, ty, COLOR_SECONDARY);
            ty += step;
        }
    }

    bool can_install = !c.install.empty();
    bool chooser = host_file_chooser_available();
    Dialog_Button b[4];
    int64_t n = 0;
    int64_t install_at = -1;
    if (can_install) {
        install_at = n;
        b[n++] = {"Install it for me", !busy(), true};
    }
    int64_t check_at = n;
    b[n++] = {"Check again", !busy(), !can_install};
    int64_t choose_at = n;
    b[n++] = {"Choose clang…", !busy() && chooser && !compiler_choosing(), false};
    // Without a chooser the button stays disabled and says what to install.
    if (!chooser) {
        b[choose_at].tip = zo_i18n::trf("No file chooser was found: install the package %s to choose a file.",
                                        std::string(host_file_chooser_package()).c_str());
    }
    int64_t close_at = n;
    b[n++] = {"Close", true, false};
    int64_t hit = dialog_end(ui, d, std::span<const Dialog_Button>(b, (size_t)n));
    if (hit < 0) return;
    if (hit == install_at) {
        no_compiler_dialog = No_Compiler_Dialog::Undecided;
        task_start(dep_install_task_name(Dep_Kind::Compiler), install_dep_task, (void*)(intptr_t)Dep_Kind::Compiler);
    } else if (hit == check_at) {
        no_compiler_dialog = No_Compiler_Dialog::Undecided;
        task_start("Checking", check_again_task);
    } else if (hit == choose_at) {
        pick_compiler();
    } else if (hit == close_at) {
        no_compiler_dialog = No_Compiler_Dialog::Settled;
    }
}

// settings.txt could not be written: the choices shown are not on disk.
// It stays until a save succeeds or the user closes it.
static void draw_save_failed(Ui_Ctx& ui, const Settings_Save_State& s) {
    std::string body(zo_i18n::trf("settings.txt could not be written (%s). The launcher keeps your choices while it is "
                                  "open and tries again every few seconds; until it succeeds, its next start would use "
                                  "the settings saved before.",
                                  zo_i18n::text_tr(s.why).c_str()));
    Dialog d = dialog_begin(ui, pts(ui, 600), pts(ui, 300), "Your settings could not be saved", body);
    widget_log(ui, "text", "save_failed", body, d.box, true, "null");
    const Dialog_Button b[] = {{"Try Again", !busy(), true}, {"OK"}};
    int64_t hit = dialog_end(ui, d, b);
    if (hit == 0) settings_save_start(true);
    else if (hit == 1) save_told = s.episode;
}

// An option change rewrote the game's configuration, and the mods overlay
// it rebuilt could not take every mod choice (a Hard Mode edit skipped, an
// unreadable model, no overlay at all): the game runs without those. No
// task runs for such a rewrite, so no Activity log shows it: this does,
// until the user closes it.
static void draw_mods_failed(Ui_Ctx& ui, const Cfg_Mods_Report& r) {
    constexpr size_t SHOWN = 3;
    std::string body;
    for (size_t i = 0; i < r.problems.size() && i < SHOWN; i++) body += zo_i18n::text_tr(r.problems[i]) + "\n";
    if (r.problems.size() > SHOWN) body += zo_i18n::trf("(and %lld more)", (long long)(r.problems.size() - SHOWN));
    while (!body.empty() && body.back() == '\n') body.pop_back();
    Dialog d = dialog_begin(ui, pts(ui, 640), pts(ui, 330), "Some mod choices do not reach the game", body);
    widget_log(ui, "text", "mods_failed", body, d.box, true, "null");
    const Dialog_Button b[] = {{"OK"}};
    if (dialog_end(ui, d, b) == 0) mods_told = r.episode;
}

//-----------------------------------------------------------------------------
// The frame
//-----------------------------------------------------------------------------

void draw_window(Ui_Ctx& ui) {
    take_picked_compiler();
    Rect I = inset(ui.window_rect, pts(ui, 24), pts(ui, 12));
    int64_t B = std::max<int64_t>(std::min(pts(ui, 40), I.h), 0);
    int64_t d = std::min(pts(ui, 190), I.w);
    draw_tabs(ui, I, B, d);
    draw_language_menu(ui, I, d);

    int64_t g = std::max<int64_t>(std::min(pts(ui, 16), I.h - B), 0);
    Rect K{I.x, I.y + B + g, I.w, std::max<int64_t>(I.h - B - g, 0)};
    switch (tab) {
    case 0: draw_home(ui, K); break;
    case 1: draw_cross(ui, K); break;
    case 2: draw_options(ui, K, 0); break;
    case 3: draw_options(ui, K, 1); break;
    case 4: draw_features(ui, K); break;
    case 5: draw_input_map(ui, K); break;
    default: break;
    }

    if (update_dialog == Update_Dialog::Undecided) {
        bool stale = file_exists(data_path(DATA_GAME, GAME_PROGRAM)) && build_stale();
        update_dialog = stale ? Update_Dialog::Shown : Update_Dialog::Hidden;
    }
    if (update_dialog == Update_Dialog::Shown && !confirm_discard) draw_update(ui);
    if (confirm_discard) draw_confirm(ui);
    if (confirm_hd_discard && !confirm_discard) draw_hd_discard_confirm(ui);
    else hd_discard_text.clear();
    if (confirm_hd_uninstall && !confirm_discard && !confirm_hd_discard) draw_hd_uninstall_confirm(ui);
    if (no_compiler_dialog == No_Compiler_Dialog::Shown) draw_no_compiler(ui);
    if (browser_open()) draw_browser(ui);
    Settings_Save_State save = settings_save_state();
    if (save_dialog_open(save)) draw_save_failed(ui, save);
    else if (Cfg_Mods_Report mods = refresh_game_cfg_report(); mods_dialog_open(mods)) draw_mods_failed(ui, mods);
}

}  // namespace launcher
