// Folder and archive picking (see picker.h).
#include "launcher/screens/picker.h"

#include "launcher/core/game.h"
#include "launcher/core/game_cfg.h"
#include "launcher/core/host/host.h"
#include "launcher/core/paths.h"
#include "launcher/core/settings.h"
#include "launcher/core/settings_save.h"
#include "launcher/core/task.h"
#include "launcher/core/wake.h"
#include "launcher/mods/hd_state.h"
#include "launcher/mods/import.h"
#include "launcher/screens/activity.h"
#include "launcher/screens/options.h"
#include "launcher/screens/tabs.h"
#include "launcher/screens/text_fit.h"
#include "launcher/screens/widgets.h"
#include "launcher/screens/window.h"
#include "shared/zo_i18n/i18n.h"
#include "shared/zo_system/base/lower.h"
#include "shared/zo_system/base/temp.h"
#include "shared/zo_system/base/text.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <pthread.h>

namespace launcher {

using zo_i18n::tr;

// One pick travels through these globals. browse() freezes kind and start folder in the slot, a
// worker thread fills in the answer and raises done, and pick_poll on the UI side applies it or
// opens the built-in browser when no chooser is available. The browser's own choice goes back
// through the same slot. pick_kind and pick_saves describe the next pick; the copies in pick and
// browser describe the one under way.
Pick_Kind pick_kind = Pick_Kind::Game_Folder;
bool pick_saves = false;
Pick_Slot pick;
Browser_State browser;

// [SECTION] The system chooser

static std::string_view prompt_for(Pick_Kind kind) {
    switch (kind) {
    case Pick_Kind::Save_Folder: return PROMPT_SAVES;
    case Pick_Kind::Mod_Archive: return PROMPT_ARCHIVE;
    case Pick_Kind::Game_Folder: break;
    }
    return PROMPT_GAME;
}

// Pulls the path out of the chooser's text output. Lines that are not absolute paths, or name
// nothing of the wanted type, are skipped, and the last match wins; with no match the result is
// empty, which later counts as no pick.
std::string chooser_answer(std::string_view out, bool folder) {
    std::string found;
    std::string_view rest = out, line;
    while (text_next_line(&rest, &line)) {
        line = text_trim(line, " \t\r");
        // "/mnt/c/" becomes "/mnt/c", while the size test keeps the root "/" from being trimmed to
        // nothing.
        if (folder && line.size() >= 2 && line.back() == '/') line.remove_suffix(1);
        if (line.empty() || line.front() != '/') continue;
        if (folder ? dir_exists(line) : file_exists(line)) found = std::string(line);
    }
    return found;
}

// The worker: shows the chooser and posts its answer (path and fallback
// first, then done, then busy).
struct Pick_Start {
    // A heap copy of what the worker needs, so the thread does not read the shared slot for its
    // input. The worker frees it, or browse() does if the thread never starts.
    Pick_Kind kind = Pick_Kind::Game_Folder;
    std::string start;
};
static void* desktop_folder_dialog(void* arg) {
    Pick_Start* ps = static_cast<Pick_Start*>(arg);
    Pick_Kind kind = ps->kind;
    std::string start = std::move(ps->start);
    delete ps;
    std::string out, path;
    bool archive = kind == Pick_Kind::Mod_Archive;
    Choose_Result r = host_choose_path(archive ? Choose_Kind::Archive : Choose_Kind::Folder,
                                       std::string(tr(prompt_for(kind))), start, &out);
    // Any result other than Picked leaves the path empty, so a cancelled chooser still posts an
    // answer, one that pick_poll consumes without changing a thing.
    if (r == Choose_Result::Picked) path = chooser_answer(out, !archive);
    pick.path = std::move(path);
    pick.fallback = r == Choose_Result::Unavailable ? 1 : 0;
    // Raising done publishes path and fallback, so both must be written before it. busy drops only
    // afterwards: in the other order there would be a moment with both flags clear, when browse()
    // could start a second pick over this answer.
    pick.done.exchange(1);
    pick.busy.exchange(0);
    frame_wake();
    return nullptr;
}

void browse() {
    // An answer can sit in the slot with done set while a task runs. Starting another pick then
    // would overwrite its kind and start, so browse() refuses until the answer has been consumed.
    if (pick.busy.load() || pick.done.load()) return;
    pick.busy.exchange(1);
    // What the pick is for and where it starts are fixed now: a later click
    // on another pick button cannot change the meaning of this answer.
    pick.kind = pick_kind;
    pick.saves = pick_saves;
    std::string game_dir = settings_get(&Settings::game_dir);
    // With no game folder set yet, a game pick falls through to the home folder, where save folder
    // picks start too.
    if (pick.kind == Pick_Kind::Game_Folder && !game_dir.empty()) {
        pick.start = game_dir;
    } else if (pick.kind == Pick_Kind::Mod_Archive) {
        pick.start = zip_start_dir();
    } else {
        pick.start = host_home();
    }
    // Never joined: it ends when the chooser closes (the window closes it
    // with host_choose_file_close). Without a thread no answer comes.
    Pick_Start* ps = new Pick_Start{pick.kind, pick.start};
    pthread_t th;
    // On failure the copy is still ours to free, and busy must be dropped or no later browse()
    // would get past its guard. done stays clear, so pick_poll has nothing to apply.
    if (pthread_create(&th, nullptr, desktop_folder_dialog, ps) != 0) {
        delete ps;
        pick.busy.exchange(0);
        return;
    }
    pthread_detach(th);
}

// [SECTION] Applying a pick

static void checking_task(Task& t) { refresh_game(t); }

// The setting is stored before the task starts, so a check that reads it finds the new folder.
void use_game_folder(std::string_view path) {
    settings_set(&Settings::game_dir, path);
    settings_save_start();
    task_start("Checking", checking_task);
}

// A folder already listed returns early, with no save and no refresh. The comparison is of exact
// text, so two spellings of one folder count as different.
void add_save_dir(std::string_view path) {
    for (const std::string& d : settings_save_dirs()) {
        if (d == path) return;
    }
    settings_add_save_dir(path);
    settings_save_start();
    refresh_game_cfg_start();
}

void use_picked(std::string_view path, Pick_Kind kind) {
    switch (kind) {
    case Pick_Kind::Mod_Archive:
        // The tab changes only when the import reports that it started; otherwise the user stays
        // where they were.
        if (mod_import_start(path)) tab = 0;
        break;
    case Pick_Kind::Game_Folder: use_game_folder(path); break;
    case Pick_Kind::Save_Folder: add_save_dir(path); break;
    }
}

// A choice made in the browser goes through the slot, so it waits for a
// running task just as a chooser's answer does.
static void browser_choose(std::string path) {
    browser.open = false;
    pick.kind = browser.kind;
    pick.saves = browser.saves;
    pick.path = std::move(path);
    // When the browser was opened because no chooser was available, fallback may still be 1 from
    // that answer. Left set, it would make pick_poll reopen the browser instead of applying the
    // choice.
    pick.fallback = 0;
    pick.done.exchange(1);
    // Applies the choice at once when nothing is in the way. If a task holds it back, done stays
    // set and a later pick_poll picks it up.
    pick_poll();
}

bool browser_open() { return browser.open; }

// Safe to call repeatedly: it does nothing until done is raised, and it takes each answer once.
void pick_poll() {
    if (!pick.done.load()) return;
    // Changing the game folder or the save folders under a running task
    // would pull the ground from under it: the answer waits.
    if (!pick.fallback && !pick.path.empty() && pick.kind != Pick_Kind::Mod_Archive && task.running.load()) return;
    // Cleared before the answer is applied, so it cannot be applied twice and browse() is free
    // again.
    pick.done.exchange(0);
    if (!pick.fallback) {
        if (!pick.path.empty()) use_picked(pick.path, pick.kind);
        return;
    }
    std::string start = pick.start;
    if (!dir_exists(start)) start = "/";
    // The kind has to be set before browser_go, which lists archives only when the browser is
    // picking one.
    browser.kind = pick.kind;
    browser.saves = pick.saves;
    browser_go(start);
    browser.open = true;
}

// [SECTION] The browser's listing

static void sort_ci(std::vector<std::string>& names) {
    if (names.size() < 2) return;
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(names.size());
    // Each lowered key is computed once rather than at every comparison. The move is only a cast
    // until the pair is built, so the key is still made from the intact name.
    for (std::string& n : names) keyed.emplace_back(utf8_lower(n), std::move(n));
    // Pairs compare by key and then by the original name, so "Mods" and "mods", equal when
    // lowered, still get a fixed order: "Mods" first.
    std::sort(keyed.begin(), keyed.end());
    for (size_t i = 0; i < names.size(); i++) names[i] = std::move(keyed[i].second);
}

// Moves the browser to a folder and rebuilds what the dialog shows of it: entries, counts, scroll
// position and shortcuts. It replaces the lists draw_browser walks, so it must not be called from
// inside those loops.
void browser_go(std::string_view dir) {
    // The folder's real path: a folder reached through a link shows where it
    // is, and a link back to a folder above never makes the path grow.
    std::string d(path_clean(dir));
    if (!d.empty()) {
        // realpath returns null for a path it cannot resolve; the cleaned path is then kept, and
        // the listing below reports whether it can be read. The buffer comes from malloc, hence
        // the free.
        if (char* real = realpath(d.c_str(), nullptr)) {
            d = real;
            free(real);
        }
    }
    browser.dir = d;
    browser.entries.clear();
    browser.folders = 0;
    browser.scroll = 0;
    browser.unreadable = false;
    browser.dat = 0;

    // One pass over the folder gathers everything the dialog shows of it.
    std::vector<std::string> folders, archives;
    DIR* h = d.empty() ? nullptr : opendir(d.c_str());
    if (!h) {
        browser.unreadable = true;
    } else {
        while (dirent* e = readdir(h)) {
            std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            // A link counts as what it leads to; one that leads nowhere (or
            // round in a circle) is left out.
            bool is_dir = e->d_type == DT_DIR;
            // Some file systems do not fill in the entry type, and a link reports itself rather
            // than its target. Both need a stat, and flags of 0 make it follow links.
            if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
                struct stat st;
                is_dir = fstatat(dirfd(h), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
            }
            if (is_dir) {
                // Hidden folders are dropped from the list. The continue covers them as well, so a
                // folder named "x.dat" never reaches the file count below.
                if (name[0] != '.') folders.emplace_back(name);
                continue;
            }
            if (browser.kind == Pick_Kind::Mod_Archive && (ends_with_ci(name, ".zip") || ends_with_ci(name, ".rar"))) {
                archives.emplace_back(name);
            }
            if (ends_with_ci(name, ".dat")) browser.dat++;
        }
        closedir(h);
    }
    sort_ci(folders);
    sort_ci(archives);
    // Entries hold the folders first and then the archives, each part sorted on its own; this
    // count is the boundary the dialog uses to tell them apart. It must be taken before the list
    // is moved away.
    browser.folders = (int64_t)folders.size();
    browser.entries = std::move(folders);
    for (std::string& a : archives) browser.entries.push_back(std::move(a));
    browser.game_here = !d.empty() && file_exists(pjoin({d, GAME_EXE}));

    browser.shortcuts.clear();
    std::string home = host_home();
    const Browser_Shortcut all[] = {
        {"Up", d.empty() ? std::string(".") : std::string(pjoin({d, ".."}))},
        {"Home|folder", home},  // the home folder, not the Home tab
        {"/", "/"},
        {"C:", "/mnt/c"},
        {"D:", "/mnt/d"},
        {"E:", "/mnt/e"},
        {"F:", "/mnt/f"},
    };
    for (const Browser_Shortcut& s : all) {
        // Only targets that exist become buttons, so the drive labels show up just where those
        // mount folders are present.
        if (!s.target.empty() && dir_exists(s.target)) browser.shortcuts.push_back(s);
    }
}

// [SECTION] The browser dialog

void draw_browser(Ui_Ctx& ui) {
    if (!browser.open || !ui.draw_list) return;
    // Set only after the early return above; both later ways out of this function clear it again.
    ui.in_modal = true;
    Rect W = ui.window_rect;
    Rect box = dialog_box(ui, std::min(pts(ui, 640), W.w - pts(ui, 40)), std::min(pts(ui, 520), W.h - pts(ui, 40)));
    Rect in = inset(box, pts(ui, 24), pts(ui, 20));
    int64_t ix = in.x, iy = in.y, iw = in.w;
    std::string_view title = prompt_for(browser.kind);
    // The archive prompt is longer than the dialog is wide: it takes a
    // second line, and only a third would be cut.
    int64_t title_h = ui.font_title ? ui.font_title->line_height : 0;
    std::span<std::string_view> title_lines = wrap(ui.font_title, title, iw);
    size_t title_n = std::min<size_t>(title_lines.size(), 2);
    for (size_t k = 0; k < title_n; k++) {
        std::string_view line = title_lines[k];
        // When the title needs more than two lines, the second view is stretched to the end of the
        // last one and then cut to fit. This relies on the wrapped lines being views into one
        // unbroken text.
        if (k + 1 == title_n && title_lines.size() > title_n) {
            // The rest joined onto the last line shown, cut to the width.
            line = std::string_view(line.data(),
                                    (size_t)(title_lines.back().data() + title_lines.back().size() - line.data()));
            line = fit(ui.font_title, line, iw);
        }
        ren::draw_text(*ui.draw_list, ui.font_title, line, ix, iy + (int64_t)k * title_h, COLOR_TEXT);
    }
    if (widget_log_on()) widget_log(ui, "title", "browser", title, box, true, "null");

    // Shortcuts. Their targets are copied: browser_go replaces the list.
    int64_t y1 = iy + (int64_t)std::max<size_t>(title_n, 1) * title_h + pts(ui, 10);
    int64_t x = ix;
    std::string go;
    for (const Browser_Shortcut& s : browser.shortcuts) {
        int64_t w = button_w(ui, s.label, 0, ui.font_small);
        // The button call stands first so each shortcut is drawn even after one was clicked; the
        // second test then keeps the first click.
        if (button(ui, {x, y1, w, pts(ui, 28)}, s.label, true, false, ui.font_small) && go.empty()) go = s.target;
        x += w + pts(ui, 6);
    }

    int64_t y2 = y1 + pts(ui, 36);
    text_in(ui, ui.font_small, browser.dir, ix, {ix, y2, iw, pts(ui, 20)}, iw, COLOR_SECONDARY);
    if (widget_log_on()) widget_log(ui, "text", "browser_dir", browser.dir, {ix, y2, iw, pts(ui, 20)}, true, "null");

    Rect row = dialog_buttons(ui, box);
    // The list fills the space between the path line and the buttons, leaving 24 points above the
    // buttons for the status line.
    Rect L{ix, y2 + pts(ui, 24), iw, row.y - pts(ui, 24) - (y2 + pts(ui, 24))};
    panel(ui, L, pts(ui, 4), COLOR_WHITE);
    // At least one pixel, since the next step divides by it.
    int64_t rh = std::max<int64_t>(pts(ui, 30), 1);
    int64_t count = (int64_t)browser.entries.size();
    // Whole rows that fit: at one pixel per point, a 308 pixel panel gives 300 / 30 = 10.
    int64_t visible = std::max<int64_t>((L.h - pts(ui, 8)) / rh, 1);
    if (mouse_in(ui, L)) {
        browser.scroll = std::clamp<int64_t>(browser.scroll - frame_wheel, 0, std::max<int64_t>(count - visible, 0));
    }
    // Repeated outside the mouse test because a taller window can make the old position too far
    // down. With 12 entries and 10 visible the limit is 2; with 12 visible it is 0.
    browser.scroll = std::clamp<int64_t>(browser.scroll, 0, std::max<int64_t>(count - visible, 0));
    std::string open_dir, chosen;
    ren::push_clip(*ui.draw_list, L);
    for (int64_t k = 0; k < visible && browser.scroll + k < count; k++) {
        int64_t i = browser.scroll + k;
        const std::string& name = browser.entries[(size_t)i];
        Rect R{ix + pts(ui, 4), L.y + pts(ui, 4) + k * rh, iw - pts(ui, 8), rh};
        bool hover = mouse_in(ui, R) && reacts(ui);
        if (hover) {
            fill_round(ui, R, pts(ui, 4), 0x0c000000);
            ui.cursor = 1;
        }
        bool folder = i < browser.folders;
        if (folder) {
            fill_round(ui, {R.x + pts(ui, 10), R.y + rh / 2 - pts(ui, 6), pts(ui, 16), pts(ui, 12)}, pts(ui, 2),
                       0xff48bae8);
        } else {
            fill_round(ui, {R.x + pts(ui, 12), R.y + rh / 2 - pts(ui, 8), pts(ui, 12), pts(ui, 16)}, pts(ui, 2),
                       0xff968478);
        }
        text_in(ui, ui.font_body, name, R.x + pts(ui, 36), R, R.w - pts(ui, 40), COLOR_TEXT);
        if (widget_log_on()) widget_log(ui, folder ? "folder" : "archive", "browser", name, R, true, "null");
        // The click is only noted here. Opening the folder now would replace the entries while the
        // loop still holds a reference to one of them.
        if (hover && ui.clicked) {
            std::string p(pjoin({browser.dir, name}));
            (folder ? open_dir : chosen) = p;
        }
    }
    ren::pop_clip(*ui.draw_list);
    if (count == 0) {
        std::string_view empty = browser.unreadable                       ? "This folder cannot be read."
                                 : browser.kind == Pick_Kind::Mod_Archive ? "(no folders or ZIP files here)"
                                                                          : "(no folders here)";
        Rect E = inset(L, pts(ui, 12), pts(ui, 12));
        std::string_view t = fit(ui.font_small, tr(empty), E.w);
        int64_t tw = text_w(ui.font_small, t);
        int64_t lh = ui.font_small ? ui.font_small->line_height : 0;
        ren::draw_text(*ui.draw_list, ui.font_small, t, E.x + (E.w - tw) / 2, E.y + (E.h - lh) / 2,
                       COLOR_DISABLED_TEXT);
        if (widget_log_on()) widget_log(ui, "text", "browser_empty", empty, E, true, "null");
    }
    // A clicked archive ends the dialog at once, so the footer is not drawn in this frame.
    if (!chosen.empty()) {
        ui.in_modal = false;
        browser_choose(std::move(chosen));
        return;
    }
    // A folder clicked in the list takes precedence over a shortcut.
    if (!open_dir.empty()) go = open_dir;

    // Footer: the status line and the two buttons.
    std::string status;
    Color status_colour = COLOR_SECONDARY;
    bool can_choose = false;
    bool has_choose = true;
    if (browser.kind == Pick_Kind::Mod_Archive) {
        status = tr("Click the Varnholt HD Project's ZIP file to import it.");
        has_choose = false;
    } else if (browser.saves) {
        // The count only informs: a save folder without .dat files can still be chosen.
        int64_t n = browser.dat;
        if (n == 0) {
            status = tr("No .dat files in this folder (only its own files are looked at, not its subfolders').");
        } else {
            status = zo_i18n::trf("%d .dat {file|files} in this folder.", (int)n);
        }
        status_colour = COLOR_SUCCESS;
        can_choose = true;
    } else if (browser.game_here) {
        status = tr("VARNHOLT is in this folder.");
        status_colour = COLOR_SUCCESS;
        can_choose = true;
    } else {
        // can_choose stays false here, so the button is drawn disabled until the game's program is
        // found in the folder shown.
        status = tr("Open the folder VARNHOLT is installed in (the one with ulmar_data).");
    }
    Rect S{ix, row.y - pts(ui, 22), iw, pts(ui, 18)};
    // The status was translated above, so it is passed as raw text to keep it from being
    // translated again.
    text_in(ui, ui.font_small, status, ix, S, iw, status_colour, true);
    if (widget_log_on()) widget_log(ui, "text", "browser_status", status, S, true, "null");
    int64_t gap = pts(ui, 8);
    // The left button gets the odd pixel: a row of 401 with a gap of 8 splits into 197 and 196.
    int64_t left_w = (row.w - gap + 1) / 2;
    Rect left{row.x, row.y, left_w, row.h};
    Rect right{row.x + left_w + gap, row.y, std::max<int64_t>(row.w - gap - left_w, 0), row.h};
    // For archives the first test stops the call, so no choose button is drawn; clicking the file
    // is the choice.
    bool choose = has_choose && button(ui, left, "Choose this folder", can_choose, true);
    bool cancel = button(ui, right, "Cancel", true, false);
    ui.in_modal = false;
    // The buttons are acted on before any move to another folder, so Choose applies to the folder
    // that was on screen when it was clicked.
    if (choose) {
        browser_choose(browser.dir);
    } else if (cancel) {
        browser.open = false;
    } else if (!go.empty()) {
        browser_go(go);
    }
}

}  // namespace launcher
