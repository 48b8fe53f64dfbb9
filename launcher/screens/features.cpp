/*
 * Draws one scrolled column of settings and mod panels, rebuilt every frame, for options that take
 * effect at the game's next start. A Feat carries the layout cursor through the sections: each row
 * moves f.y down, a long label or note pushes it further, and the final value becomes the content
 * height that the next frame uses for the panel and the scroll range. Rows edit the global
 * settings in place and mark what changed; after the last section draw_features starts at most one
 * save and one configuration refresh. A running task locks the settings, and a running game also
 * locks whatever deletes or rewrites its files. Imports, uninstalls and model builds are only
 * requested here, through the file picker, confirmation flags and tasks.
 */
#include "launcher/screens/features.h"

#include "launcher/core/game.h"
#include "launcher/core/game_cfg.h"
#include "launcher/core/game_state.h"
#include "launcher/core/host/host.h"
#include "launcher/core/mod_catalog.h"
#include "launcher/core/paths.h"
#include "launcher/core/process.h"
#include "launcher/core/settings.h"
#include "launcher/core/settings_save.h"
#include "launcher/core/task.h"
#include "launcher/mods/hd_fonts.h"
#include "launcher/mods/hd_models.h"
#include "launcher/mods/hd_project.h"
#include "launcher/mods/hd_state.h"
#include "launcher/mods/sculpt.h"
#include "launcher/screens/background.h"
#include "launcher/screens/options.h"
#include "launcher/screens/picker.h"
#include "launcher/screens/scroll_view.h"
#include "launcher/screens/tabs.h"
#include "launcher/screens/text_fit.h"
#include "launcher/screens/widgets.h"
#include "launcher/screens/window.h"
#include "shared/zo_i18n/i18n.h"
#include "shared/zo_system/base/temp.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace launcher {

using zo_i18n::tr;

// The index in SCULPT_CHARS of the character whose shapes are shown. It is a matter of display,
// not a setting: choosing another one marks nothing for saving.
int64_t sculpt_char = 0;

static Scroll feat_scroll;
// The height of the rows in pixels as the last frame measured it; 0 means not measured yet, and
// draw_features then uses an estimate.
static int64_t feat_h = 0;

// Back to the state before the first frame: scrolled to the top, height unknown, first character
// shown.
void features_reset() {
    feat_scroll = {};
    feat_h = 0;
    sculpt_char = 0;
}

// [SECTION] Rows

// One frame of the tab: the layout cursor, the locks and what changed.
struct Feat {
    Ui_Ctx& ui;
    Rect view;                      // the rows' area, its top moved by the scroll offset
    bool locked = false;            // a task runs: nothing may change
    bool game = false;              // the game runs: nothing that deletes or rewrites its files
    int64_t y = 0;                  // the content height so far
    bool first = false;             // the last step was a heading: no separator
    bool save = false;              // settings.txt
    bool cfg = false;               // Corvanthile.cfg as well
    std::string_view section = {};  // the heading of the rows being drawn
    int64_t control_w = 0;          // the section's widest control: its notes start after it
    // For a change the game has to see. A slider still being dragged sets save alone, which spares
    // the configuration a rewrite in every frame of the drag.
    void change() { save = cfg = true; }
};

// In window pixels: note is as tall as the row, control is 32 points tall and centred in it.
struct Feat_Row {
    Rect note, control;
};

static void draw_features_section(Feat& f, std::string_view title) {
    Ui_Ctx& ui = f.ui;
    // The tab's first heading sits close to the panel's top; later ones stand 18 points clear of
    // the rows above.
    int64_t gap = f.y <= 0 ? pts(ui, 4) : pts(ui, 18);
    int64_t top = f.view.y + f.y + gap;
    text_in(ui, ui.font_bold, title, f.view.x, {f.view.x, top, f.view.w, pts(ui, 26)}, f.view.w, COLOR_ACCENT);
    if (!glass_active() && ui.draw_list)
        ren::draw_rect(*ui.draw_list, {f.view.x, top + pts(ui, 30), f.view.w, 2}, COLOR_SEPARATOR);
    // The advance is the same with and without the line, so glass mode does not shift the rows.
    // Where a point is one pixel, a heading begun at f.y = 100 leaves the cursor at 100 + 18 + 34
    // = 152.
    f.y += gap + pts(ui, 34);
    f.first = true;
    f.section = title;
    // Starts the note column afresh, so wide buttons in one section do not narrow the notes of the
    // next.
    f.control_w = 0;
}

// A separator at the cursor unless a heading came just before.
static void row_rule(Feat& f, int64_t top) {
    if (!f.first && !glass_active() && f.ui.draw_list)
        ren::draw_rect(*f.ui.draw_list, {f.view.x, top, f.view.w, 1}, COLOR_SEPARATOR);
    // Cleared even when no line was drawn; otherwise the row after this one would also count as
    // following a heading.
    f.first = false;
}

// The row ending at row_bottom grows to hold what was drawn down to bottom.
static void feat_grow(Feat& f, int64_t row_bottom, int64_t bottom) {
    // Both bottoms are window coordinates while f.y counts from the view's top, hence the
    // subtraction. With view.y = 100, a row ending at 300 and text ending at 330, f.y goes from
    // 200 to 238 at one pixel to a point. The max keeps the taller result when both the label and
    // the note of a row overflow.
    if (bottom > row_bottom) f.y = std::max(f.y, bottom + pts(f.ui, 8) - f.view.y);
}

// Where the notes of the section start: after the widest control.
static int64_t note_column(const Feat& f) { return std::max(pts(f.ui, 270), f.control_w); }

static Feat_Row draw_features_next_row(Feat& f, std::string_view label) {
    Ui_Ctx& ui = f.ui;
    // From the left: 230 points of label, the section's control column, a gap of 16, then the
    // note. At one pixel to a point, a view 900 wide with ordinary controls leaves 900 - (16 + 270
    // + 230) = 384 for the note.
    int64_t h = pts(ui, 50), lw = pts(ui, 230), cw = pts(ui, 270), column = note_column(f);
    int64_t top = f.view.y + f.y;
    row_rule(f, top);
    // A label too long for its column takes more lines, the row growing
    // under them as under a long note.
    f.y += h;
    feat_grow(f, top + h, note_text(ui, label, {f.view.x, top, lw - pts(ui, 8), h}, COLOR_TEXT, ui.font_body));
    return {{f.view.x + lw + column + pts(ui, 16), top, f.view.w - (pts(ui, 16) + column + lw), h},
            {f.view.x + lw, top + (h - pts(ui, 32)) / 2, cw, pts(ui, 32)}};
}

// Gives the row's control at least `need` pixels, taken from the notes of
// its section: buttons show their translated labels whole, and the notes of
// the rows below start where this one's does. A section whose wider control
// is not its first row reserves the width before its rows are drawn.
static void reserve(Feat& f, int64_t need) { f.control_w = std::max(f.control_w, need); }
// Changes only this row's rectangles and the section's width, so it must come before the row's
// buttons and note are drawn, and it cannot move notes drawn earlier.
static void widen(Feat& f, Feat_Row& r, int64_t need) {
    reserve(f, need);
    r.control.w = std::max(r.control.w, need);
    int64_t x = r.control.x + note_column(f) + pts(f.ui, 16);
    // The note's right edge stays where it is: whatever its left edge moves by, its width loses. A
    // need of 340 points instead of 270 moves it 70 to the right and makes it 70 narrower.
    r.note.w -= x - r.note.x;
    r.note.x = x;
}

// A note beside a row; also in the widget log under id, so the tests read
// what the row says.
// A note keeps a margin above and below it, so that the notes of two rows
// never run together: one too tall for its row starts below the margin and
// the row grows under it.
// `lead` pixels at the start of r hold the row's value (a slider's figure
// and its Reset): the text starts after them. Logged twice: the row's note
// box, and (as "note_box", under the section's heading) the box its lines
// took in the section's note column.
static void feat_note(Feat& f, std::string_view id, Rect r, std::string_view text, Color c = COLOR_SECONDARY,
                      int64_t lead = 0) {
    // Half the row's height at most, so the text box below does not get a negative height in a
    // very low row.
    int64_t m = std::min(pts(f.ui, 6), r.h / 2);
    int64_t bottom = note_text(f.ui, text, {r.x + lead, r.y + m, r.w - lead, r.h - 2 * m}, c);
    // The lower margin counts as part of the text. In a 50-point row, text that ends at 56 reaches
    // 62 with its margin, and the row grows to 70 with the 8 points feat_grow adds.
    feat_grow(f, r.y + r.h, bottom + m);
    if (!widget_log_on()) return;
    widget_log(f.ui, "note", id, text, {r.x + lead, r.y, r.w - lead, r.h}, true, "null");
    widget_log(f.ui, "note_box", f.section, id, {r.x, r.y + m, r.w, std::max<int64_t>(bottom - (r.y + m), 0)}, true,
               "null");
}

// The controls, locked while a task runs.
static bool feat_dropdown(Feat& f, std::string_view id, Rect r, std::span<const std::string_view> items,
                          int64_t& current, bool enabled = true) {
    return setting_dropdown(f.ui, id, r, items, current, enabled, f.locked);
}

// A two-item dropdown over a bool setting: item 1 is true.
static void feat_choice(Feat& f, std::string_view id, Rect r, std::span<const std::string_view, 2> items, bool& value) {
    // The span's fixed extent of 2 makes a list of any other length fail to compile, so item 1
    // exists.
    int64_t current = value ? 1 : 0;
    if (!feat_dropdown(f, id, r, items, current)) return;
    value = current == 1;
    f.change();
}

// Returns whether the user switched it, with the new state in value. Unlike feat_choice it marks
// nothing as changed: the caller does that, often after copying value into the real setting.
static bool feat_toggle(Feat& f, std::string_view id, Rect r, bool& value, bool enabled = true) {
    return setting_toggle(f.ui, id, r, value, enabled, f.locked);
}

// Asks for a mod archive; the import starts when one is chosen.
static void import_pick() {
    // What the picker is for has to be set before it opens, as browse() is given no arguments.
    pick_kind = Pick_Kind::Mod_Archive;
    pick_saves = false;
    browse();
}

// The width the Import and Get buttons of a mod panel's first row take.
static int64_t mod_files_need(Ui_Ctx& ui, bool imported, std::string_view import_label, std::string_view again_label) {
    // The same sum as in mod_files_row: the two buttons and the 8 points between them. It stands
    // apart so that hd_rows can reserve the width before an earlier row is drawn.
    return button_w(ui, imported ? again_label : import_label, 0) + pts(ui, 8) + button_w(ui, "Get", pts(ui, 80));
}

// The first row of every mod panel: Import, Get and the note.
static void mod_files_row(Feat& f, std::string_view id, std::string_view label, bool imported,
                          std::string_view import_label, std::string_view again_label, std::string_view page,
                          std::string_view note) {
    Ui_Ctx& ui = f.ui;
    Feat_Row r = draw_features_next_row(f, label);
    int64_t get_w = button_w(ui, "Get", pts(ui, 80));
    // The column may be wider than these two buttons need, because of another row in the section;
    // Import then takes the surplus and Get keeps its width at the right end.
    widen(f, r, mod_files_need(ui, imported, import_label, again_label));
    Rect c = r.control;
    if (button(ui, {c.x, c.y, c.w - (get_w + pts(ui, 8)), c.h}, imported ? again_label : import_label, !f.locked,
               false) &&
        !f.locked)
        import_pick();
    // Get only opens a web page and changes nothing here, so it works while a task runs too.
    if (button(ui, {c.x + c.w - get_w, c.y, get_w, c.h}, "Get", true, false)) host_open_url(page);
    feat_note(f, id, r.note, note);
}

// An empty folder means that none was found; the disk is then not asked at all.
static bool holds(std::string_view folder, std::string_view name) {
    return !folder.empty() && file_exists(pjoin({folder, name}));
}

// [SECTION] General sections

static void language_rows(Feat& f) {
    Settings& s = settings;
    draw_features_section(f, "Language");
    Feat_Row r = draw_features_next_row(f, "Voice:");
    static constexpr std::string_view VOICES[] = {"English", "Japanese"};
    feat_choice(f, "voice", r.control, VOICES, s.voice);
    feat_note(f, "voice", r.note, "The spoken language, cutscenes included");

    r = draw_features_next_row(f, "Subtitles & UI:");
    static constexpr std::string_view SUBTITLES[] = {"English", "Japanese", "French", "German",
                                                     "Italian", "Spanish",  "Korean", "Traditional Chinese"};
    // Offers as many languages as subtitle_count() reports, but at least one and no more than
    // there are names for.
    int64_t n = std::clamp<int64_t>(subtitle_count(), 1, int64_t(std::size(SUBTITLES)));
    // A saved language beyond the list shows as English, yet the setting keeps its value until the
    // user picks one. With 6 languages and a saved 7, item 0 is shown and 7 stays saved.
    int64_t current = s.subtitles >= 0 && s.subtitles < n ? s.subtitles : 0;
    if (feat_dropdown(f, "subtitles", r.control, std::span(SUBTITLES, size_t(n)), current)) {
        s.subtitles = current;
        f.change();
    }
    feat_note(f, "subtitles", r.note, "The language of subtitles, menus and all other text");
}

// The pointer to member lets one loop serve all the sliders; lo and hi are percentages.
struct Movie_Slider {
    std::string_view label, id, note;
    int64_t Settings::*field;
    int64_t lo, hi;
};
// Each range has to contain 100, which Reset restores and at which the button disappears.
static constexpr Movie_Slider MOVIE_SLIDERS[] = {
    {"Brightness:", "movie_brightness", "Cutscene brightness (a gain: black stays black)", &Settings::movie_brightness,
     50, 150},
    {"Contrast:", "movie_contrast", "Cutscene contrast, about mid-gray", &Settings::movie_contrast, 50, 150},
    {"Saturation:", "movie_saturation", "Cutscene color strength (0%: black and white)", &Settings::movie_saturation, 0,
     200},
};

static void cutscene_rows(Feat& f) {
    Ui_Ctx& ui = f.ui;
    Settings& s = settings;
    draw_features_section(f, "Cutscenes");
    Feat_Row r = draw_features_next_row(f, "Cutscene Colors:");
    static constexpr std::string_view COLORS[] = {"Corrected", "Original"};
    feat_choice(f, "movie_colors", r.control, COLORS, s.movie_colors);
    feat_note(f, "movie_colors", r.note,
              s.movie_colors ? "As the PC release shows them: dark scenes crushed to black, bright ones blown out"
                             : "The cutscenes' full color range, as encoded: detail kept in dark and bright scenes");

    // The setting follows the slider every frame and settings.txt with it;
    // the game's configuration (whose writer also rebuilds the mods
    // overlay) is written once, when the drag ends.
    for (const Movie_Slider& m : MOVIE_SLIDERS) {
        r = draw_features_next_row(f, m.label);
        int64_t& value = s.*m.field;
        Slider_Result sl = slider(ui, m.id, r.control, value, m.lo, m.hi, !f.locked);
        if (!f.locked) {
            // Compared before the assignment below, which would make the two equal. Only a real
            // move asks for a save.
            if (sl.value != value) f.save = true;
            value = sl.value;
            if (sl.released) f.change();
        }
        text_in(ui, ui.font_body, zo_i18n::trf("%d%%", int(value)), r.note.x, r.note, pts(ui, 56), COLOR_TEXT, true);
        // The note's text starts after the figure: 60 points in, or 152 when the Reset button
        // stands between them. The distance goes to feat_note as its lead.
        int64_t x = r.note.x + pts(ui, 60);
        if (value != 100) {
            Rect reset{x, r.note.y + (r.note.h - pts(ui, 28)) / 2, pts(ui, 80), pts(ui, 28)};
            if (button(ui, reset, "Reset", !f.locked, false) && !f.locked) {
                value = 100;
                f.change();
            }
            x += pts(ui, 92);
        }
        feat_note(f, m.id, r.note, m.note, COLOR_SECONDARY, x - r.note.x);
    }
}

static void save_folder_rows(Feat& f) {
    Ui_Ctx& ui = f.ui;
    draw_features_section(f, "Save Folders");
    // A copy, so the loop below can go through the folders without holding the settings mutex
    // while it draws and asks the disk.
    std::vector<std::string> dirs = settings_save_dirs();
    int64_t h = pts(ui, 50), right = f.view.x + f.view.w;
    // The click is only remembered, and the entry goes after the loop: erasing it inside would
    // shift the folders still to be drawn.
    int64_t remove = -1;
    for (size_t i = 0; i < dirs.size(); i++) {
        int64_t top = f.view.y + f.y;
        row_rule(f, top);
        Rect row{f.view.x, top, f.view.w, h};
        // Has to come before the note, which may push the cursor further if its text does not fit
        // the row.
        f.y += h;
        std::string_view id = temp_printf("save_dir_%zu", i);
        path_in(ui, ui.font_body, dirs[i], row, f.view.w - (pts(ui, 200) + pts(ui, 100)), COLOR_TEXT, id);
        Rect count{right - (pts(ui, 190) + pts(ui, 100)), top, pts(ui, 180), h};
        if (!dir_exists(dirs[i])) {
            feat_note(f, id, count, "Not found", COLOR_ERROR);
        } else {
            int64_t n = count_dat(dirs[i]);
            feat_note(f, id, count, zo_i18n::trf("%d .dat {file|files}", int(n)));
        }
        // Takes the folder off the list only; the files on the disk are not touched.
        if (button(ui, {right - pts(ui, 100), top + (h - pts(ui, 32)) / 2, pts(ui, 100), pts(ui, 32)}, "Remove",
                   !f.locked, false) &&
            !f.locked)
            remove = int64_t(i);
    }
    if (remove >= 0) {
        {
            // The list is changed under the mutex, and the index is checked again because it came
            // from the copy.
            std::lock_guard<std::mutex> lock(settings_mutex);
            std::vector<std::string>& list = settings.save_dir;
            if (remove < int64_t(list.size())) list.erase(list.begin() + remove);
        }
        // The copy is shortened as well, so the row below can say "No folders added" in this same
        // frame.
        dirs.erase(dirs.begin() + remove);
        f.change();
    }
    Feat_Row r = draw_features_next_row(f, dirs.empty() ? "No folders added" : "");
    if (button(ui, {r.control.x, r.control.y, pts(ui, 160), pts(ui, 32)}, "Add Folder\u2026", !f.locked, false) &&
        !f.locked) {
        pick_kind = Pick_Kind::Save_Folder;
        pick_saves = true;
        browse();
    }
    feat_note(
        f, "add_folder", r.note,
        "Folders with save files (.dat) for the game to take in, besides Steam's; the newest copy of each save wins");
}

struct Boost_Key {
    std::string_view key, description;
};
// Seven entries: together with the switch they are the 8 booster rows in draw_features' estimate,
// which should follow when this table grows.
static constexpr Boost_Key BOOST_KEYS[] = {
    {"F1",
     "Game speed: 1x to 8x in steps of 0.25x (F1 opens the menu, F1 again picks the slider, Left / Right change it)"},
    {"F2", "Max stats on / off: in battle 99,999 HP and 9,999 Strength and Magic"},
    {"F3", "Max zorn on / off: 999,999,999 zorn; your own zorn comes back when off"},
    {"F4", "One-hit kills on / off"},
    {"F8", "Max CP on / off: every character at 999,999 CP; your own CP (still earned) comes back when off"},
    {"F9", "CP multiplier: the CP battles give 1x, 2x, 4x, 8x, then back to 1x"},
    {"F10", "Item drops: default, 100% common, 100% rare (an enemy with no rare item gives its common one)"},
};

static void booster_rows(Feat& f) {
    Ui_Ctx& ui = f.ui;
    Settings& s = settings;
    draw_features_section(f, "Boosters");
    Feat_Row r = draw_features_next_row(f, "Boosters:");
    if (feat_toggle(f, "boost", r.control, s.boost)) f.change();
    feat_note(f, "boost", r.note,
              s.boost
                  ? "In the game these keys turn each one on and off (all start off; the state shows at the top left):"
                  : "Off: F1-F4 and F8-F10 do what the game makes them do");
    // The keys are listed only while the switch is on. Turning it off shortens the content, which
    // the next frame sees through feat_h.
    if (!s.boost) return;
    for (const Boost_Key& k : BOOST_KEYS) {
        r = draw_features_next_row(f, k.key);
        // A description has no control beside it, so it runs across both the control and the note
        // columns.
        int64_t w = r.control.w + pts(ui, 16) + r.note.w;
        text_in(ui, ui.font_body, k.description, r.control.x, r.control, w, COLOR_TEXT);
        if (widget_log_on())
            widget_log(ui, "note", k.key, k.description, {r.control.x, r.control.y, w, r.control.h}, true, "null");
    }
}

// [SECTION] HD Textures, Button Icons, Hard Mode

static void hd_rows(Feat& f) {
    Ui_Ctx& ui = f.ui;
    Settings& s = settings;
    draw_features_section(f, "HD Textures");
    std::string hd = hd_dir_find();
    // One text file marks each of the two mods as imported. They are independent: either, both or
    // neither may be there, and the toggle's note below tells the cases apart.
    bool info = holds(hd, "corvanthile_hd.txt");
    bool gui = holds(hd, "corvanthile_hd_gui.txt");
    bool discarded = hd_discarded(hd);
    std::string task_name, task_status;
    if (f.locked) {
        // The running task may be changing these strings, so they are copied under its mutex and
        // used after it is released.
        std::lock_guard<std::mutex> lock(task.mu);
        task_name = task.name;
        task_status = zo_i18n::format_args_tr(task.status_format, task.status);
    }
    // The name has to match the one the import task is started under; it is the only way this row
    // tells its own task from others.
    bool importing = f.locked && task_name == "HD Textures";

    std::string_view import_label = info ? "Import ZIP Again\u2026" : "Import ZIP\u2026";
    std::string_view gui_import = "Import Archive\u2026", gui_again = "Import Archive Again\u2026";
    int64_t get_w = button_w(ui, "Get", pts(ui, 80)), un_w = button_w(ui, "Uninstall", pts(ui, 110));
    // The HD Fonts & GUI row's buttons may be the wider: its note and the
    // HD Project's start at one x.
    reserve(f, mod_files_need(ui, gui, gui_import, gui_again));
    Feat_Row r = draw_features_next_row(f, "Varnholt HD Project:");
    // Three buttons with two gaps of 8 points. Import gets what Uninstall and Get leave.
    widen(f, r, button_w(ui, import_label, 0) + un_w + get_w + pts(ui, 16));
    Rect c = r.control;
    if (button(ui, {c.x, c.y, c.w - (un_w + get_w + pts(ui, 16)), c.h}, import_label, !f.locked, false) && !f.locked)
        import_pick();
    std::vector<Left_Item> left = hd_project_left();
    // An import log by itself does not count: with only that left over, Uninstall stays disabled
    // and the note speaks of a fresh import.
    bool work_left = std::any_of(left.begin(), left.end(), [](const Left_Item& l) {
        return !std::string_view(l.path).ends_with(DATA_HD_IMPORT_LOG);
    });
    Rect un{c.x + c.w - (un_w + get_w + pts(ui, 8)), c.y, un_w, c.h};
    if (button(ui, un, "Uninstall", !f.locked && !f.game && work_left, false) && !f.locked && !f.game && work_left) {
        // The sizes are added up only on the click, since going through whole folder trees in
        // every frame would be slow.
        int64_t total = 0;
        for (const Left_Item& l : left) total += tree_size(l.path);
        hd_uninstall_size = total;
        // Nothing is deleted here; the flag asks for a confirmation first.
        confirm_hd_uninstall = true;
    }
    if (f.game && work_left) tooltip_zone(ui, "hd_uninstall", un, "Close the game first");
    if (button(ui, {c.x + c.w - get_w, c.y, get_w, c.h}, "Get", true, false)) host_open_url(HD_PROJECT_PAGE);
    // The first state that applies wins: a running import, a finished one, the remains of a
    // stopped one, and last a mod that was not imported at all.
    if (importing) feat_note(f, "hd_project", r.note, zo_i18n::trf("Importing: %s", task_status.c_str()), COLOR_ACCENT);
    else if (info)
        feat_note(f, "hd_project", r.note,
                  hd_info("region", false) == "c"
                      ? zo_i18n::trf("Imported from %s (Japanese voices); the game's own files are unchanged",
                                     hd_info("zip", false).c_str())
                      : zo_i18n::trf("Imported from %s (English voices); the game's own files are unchanged",
                                     hd_info("zip", false).c_str()));
    else if (work_left)
        feat_note(f, "hd_project", r.note,
                  "A stopped import's files are kept: Import ZIP\u2026 goes on from them, Uninstall deletes them");
    else
        feat_note(
            f, "hd_project", r.note,
            "Get downloads the mod's ZIP (Nexus Mods); Import ZIP\u2026 puts its textures beside the game's (about "
            "25 GB free needed while it runs)");

    mod_files_row(
        f, "hd_gui", "HD Fonts & GUI:", gui, gui_import, gui_again, HD_GUI_PAGE,
        gui ? zo_i18n::trf("Imported from %s (%lld {file|files}): sharper fonts, menus and maps",
                           hd_info("archive", true).c_str(), strtoll(hd_info("files", true).c_str(), nullptr, 10))
            : "Get downloads the mod (Nexus Mods: the standalone version); Import Archive\u2026 unpacks its "
              "textures (about 3.5 GB) beside the game's");

    r = draw_features_next_row(f, "HD Textures:");
    // Once the original archives are discarded the switch is shown on and disabled, whatever s.hd
    // holds, because the game has no other textures left to use.
    bool shown = !hd.empty() && (s.hd || discarded);
    if (feat_toggle(f, "hd", r.control, shown, !hd.empty() && !discarded)) {
        // shown is a local copy, so the forced "on" of discarded archives reaches the setting only
        // through a real click, which the disabled switch does not allow.
        s.hd = shown;
        f.change();
    }
    if (hd.empty()) {
        feat_note(f, "hd", r.note, "Import an HD mod first");
    } else {
        std::string_view uses = info && gui ? "The game uses the HD Project's and the HD Fonts & GUI textures"
                                : info      ? "The game uses the HD Project's textures"
                                            : "The game uses the HD Fonts & GUI textures";
        std::string_view text = s.hd ? uses : "The game's own textures";
        if (discarded) text = "The game's original archives were discarded: the HD textures are always used";
        // The HD Project is imported for one voice language: "c" for Japanese, "u" for English. An
        // import marked "u" with s.voice true is a mismatch, and that warning replaces the texts
        // chosen above.
        if (s.hd && info) {
            std::string region = hd_info("region", false);
            if (region != (s.voice ? "c" : "u"))
                text = region == "c" ? "Imported for Japanese voices: with these voices the game's own textures are "
                                       "used (Import again)"
                                     : "Imported for English voices: with these voices the game's own textures are "
                                       "used (Import again)";
        }
        feat_note(f, "hd", r.note, text);
    }

    r = draw_features_next_row(f, "Old Assets:");
    // A Discard that stopped part-way leaves something to discard still.
    Old_Assets old = info ? hd_old_assets() : Old_Assets{};
    bool rest = !discarded || !old.list.empty() || !hd_zip_file().empty();
    bool can_discard = !f.locked && !f.game && info && rest;
    if (button(ui, r.control, "Discard Old Assets", can_discard, false) && can_discard) confirm_hd_discard = true;
    if (f.game && info && rest) tooltip_zone(ui, "hd_discard", r.control, "Close the game first");
    if (discarded && !rest)
        feat_note(f, "old_assets", r.note, "Discarded (Steam's Verify integrity of game files restores them)");
    else if (info)
        feat_note(f, "old_assets", r.note,
                  zo_i18n::trf("Frees about %s (the mod's ZIP and the game's replaced archives)",
                               size_text(old.total).c_str()));
    else
        feat_note(f, "old_assets", r.note,
                  "After an import: deletes the mod's ZIP and the game's archives the HD copies replace");
}

static void button_icon_rows(Feat& f) {
    Settings& s = settings;
    draw_features_section(f, "Button Icons");
    bool icons = bb_ready();
    mod_files_row(f, "button_icons_files", "Better Button Icons:", icons, "Import ZIP\u2026", "Import ZIP Again\u2026",
                  PAGE_BUTTON_ICONS,
                  icons
                      ? "Imported: PlayStation and Xbox 360 icons"
                      : "Get downloads the mod's ZIP (Nexus Mods: Console Button Prompts); Import ZIP\u2026 takes its "
                        "button icons");

    Feat_Row r = draw_features_next_row(f, "Button Icons:");
    // Without the icon files the switch shows off and is disabled, but the saved choice survives
    // and counts again after an import.
    bool on = s.button_icons && icons;
    if (feat_toggle(f, "button_icons", r.control, on, icons)) {
        s.button_icons = on;
        f.change();
    }
    feat_note(f, "button_icons", r.note,
              !icons ? "Import the mod first"
              : s.button_icons
                  ? "No controller: keyboard keys; a PlayStation controller: its buttons; any other: Xbox 360 buttons"
                  : "The game's own prompts (as its settings say)");

    r = draw_features_next_row(f, "Force Console Buttons:");
    // A saved value outside 0 to 4 is shown as the nearest valid item. NOTES covers items 0 to 2;
    // 3 and 4 need the mod's icons, so their note depends on the import.
    int64_t current = std::clamp<int64_t>(s.force_buttons, 0, 4);
    static constexpr std::string_view NOTES[] = {"By the controllers plugged in", "Always the keyboard's keys",
                                                 "Always the game's own controller buttons"};
    std::string_view note = current < 3 ? NOTES[current]
                            : icons     ? "Always these, whatever is plugged in"
                                        : "Import the mod above for these icons (else the game's own)";
    if (feat_dropdown(f, "force_buttons", r.control, FORCE_BUTTON_NAMES, current)) {
        s.force_buttons = current;
        f.change();
    }
    feat_note(f, "force_buttons", r.note, note);
}

static void hard_mode_rows(Feat& f) {
    Settings& s = settings;
    draw_features_section(f, "Hard Mode");
    bool imported = file_exists(pjoin({data_path(DATA_MOD_SRC, "hardmode"), "VARNHT_Hard_QTV+30.txt"}));
    mod_files_row(
        f, "hard_files", "Hard Mode Files:", imported, "Import ZIP\u2026", "Import ZIP Again\u2026", PAGE_HARD_MODE,
        imported ? "Imported: the options apply the next time the game starts (saves stay compatible)"
                 : "Get opens the mod's page (Nexus Mods: Gameplay Tweaks, its Hard Mode file); Import ZIP\u2026 "
                   "takes its files");
    // The options only make sense with the mod's files, so until then the section is this one row.
    if (!imported) return;

    Feat_Row r = draw_features_next_row(f, "Preset:");
    int64_t preset = 0;
    // Looks for the first preset from 1 up whose eight values equal the current ones. Item 0 is
    // left out of the search and stands for "no preset matches".
    for (int64_t p = 1; p < int64_t(std::size(HARD_PRESETS)) && preset == 0; p++)
        if (std::equal(s.hard.begin(), s.hard.end(), HARD_PRESETS[p])) preset = p;
    // Choosing item 0 does nothing: it has no values of its own to copy, and the next frame shows
    // whatever matches again.
    if (feat_dropdown(f, "hard_preset", r.control, HARD_PRESET_NAMES, preset) && preset != 0) {
        std::copy(HARD_PRESETS[preset], HARD_PRESETS[preset] + 8, s.hard.begin());
        f.change();
    }
    feat_note(f, "hard_preset", r.note,
              "The mod's ReadMe's suggestions; Everything: all at their hardest. Off everywhere: the game as it ships");

    for (size_t i = 0; i < std::size(HARD_MODS); i++) {
        const Hard_Mod& m = HARD_MODS[i];
        r = draw_features_next_row(f, m.label);
        std::string_view id = temp_printf("hard_%zu", i);
        // A saved value past the last option shows as the last one: 5 with four options shows item
        // 3. The setting itself changes only on a choice.
        int64_t current = std::min<int64_t>(s.hard[i], int64_t(m.options.size()) - 1);
        if (feat_dropdown(f, id, r.control, m.options, current)) {
            s.hard[i] = uint8_t(current);
            f.change();
        }
        feat_note(f, id, r.note, m.description);
    }
}

// [SECTION] HD Models+, Body Sculpting

// An Apply button: it rewrites model files the running game may have open,
// so it waits for the game as for a task.
static bool apply_button(Feat& f, std::string_view id, Rect r, std::string_view label, bool enabled) {
    // Tested again together with the click, so a press on the disabled button does not count.
    bool on = enabled && !f.locked && !f.game;
    bool hit = button(f.ui, r, label, on, false) && on;
    if (f.game && enabled) tooltip_zone(f.ui, id, r, "Close the game first");
    return hit;
}

// Starts the apply task and shows Home, where the Activity panel follows it;
// nothing happens when another task got there first.
static void start_apply(std::string_view name, void (*body)(Task&)) {
    if (task_start(name, body, nullptr)) tab = 0;
}

// Compares a description of the model last made with one of the model now wanted. A character with
// nothing wanted and nothing made counts as made, as both are empty.
static bool hdm_made(int64_t c) { return hdm_applied(c) == hdm_want(c); }
static bool sculpt_made(int64_t c) { return sculpt_applied(c) == sculpt_want(c); }

// The switch of a models panel, usable once some character's model was
// made; notes: none made yet, on, off.
struct Switch_Notes {
    std::string_view none, on, off;
};
static void models_switch_row(Feat& f, std::string_view id, std::string_view label, bool& value, int64_t chars,
                              std::string_view (*applied)(int64_t), Switch_Notes notes) {
    bool any = false;
    // One made model is enough to enable the switch. Until then it is only disabled: value keeps
    // what was saved.
    for (int64_t c = 0; c < chars; c++) any = any || !applied(c).empty();
    Feat_Row r = draw_features_next_row(f, label);
    if (feat_toggle(f, id, r.control, value, any)) f.change();
    feat_note(f, id, r.note, !any ? notes.none : value ? notes.on : notes.off);
}

static bool sculpt_imported() { return file_exists(pjoin({data_path(DATA_MOD_SRC, "sculpt"), "VRNX_Sculpting.bin"})); }

static void hd_models_rows(Feat& f) {
    Ui_Ctx& ui = f.ui;
    Settings& s = settings;
    draw_features_section(f, "HD Models+");
    bool hdm = hdm_ready();
    mod_files_row(
        f, "hdm_files", "HD Models+ Files:", hdm, "Import ZIP\u2026", "Import ZIP Again\u2026", PAGE_HD_MODELS,
        hdm ? "Imported: the characters' models in the game's cutscene quality, or costumes"
            : "Get opens the mod's page (Nexus Mods: Varnholt HD Models Plus); Import ZIP\u2026 takes its files");
    if (!hdm) return;

    int64_t chars = int64_t(std::size(HDM_CHARS));
    models_switch_row(f, "hd_models_on", "HD Models+:", s.hd_models_on, chars, hdm_applied,
                      {"Apply HD Models below first", "The game uses the models made below", "The game's own models"});

    for (int64_t c = 0; c < chars; c++) {
        const Hd_Model_Char& ch = HDM_CHARS[c];
        // tr gives a string view, while %s needs text that ends in a zero byte, hence the
        // temporary copy.
        Feat_Row r = draw_features_next_row(f, zo_i18n::trf("%s:", temp_cstr(tr(ch.name))));
        std::vector<std::string_view> items;
        for (const Hd_Model_Variant& v : ch.variants) items.push_back(v.label);
        std::string_view id = temp_printf("hdm_%d", int(c));
        int64_t current = hdm_choice(c);
        if (feat_dropdown(f, id, r.control, items, current)) {
            // Only records the choice. The model itself is made by Apply, and until then hdm_made
            // is false and the note says so.
            s.hd_models[size_t(c)] = uint8_t(current);
            f.change();
        }
        feat_note(f, id, r.note,
                  hdm_want(c).empty() ? "The game's own model"
                  : hdm_made(c)       ? "Made: the game uses it"
                                      : "Changed: Apply HD Models below makes it");
    }

    Feat_Row r = draw_features_next_row(f, "Costume Weapons:");
    // The setting says "hide" and the switch says "show", so the value is turned round both on the
    // way in and on the way out.
    bool weapons = !s.hd_models_hide;
    if (feat_toggle(f, "hd_models_weapons", r.control, weapons)) {
        s.hd_models_hide = !weapons;
        f.change();
    }
    feat_note(f, "hd_models_weapons", r.note,
              weapons ? "Shown: Kessa's and Raskia's costumes keep the sabrelock / spear"
                      : "Hidden: Kessa's and Raskia's costumes without the sabrelock / spear");

    r = draw_features_next_row(f, "");
    if (apply_button(f, "hdm_apply", r.control, "Apply HD Models", true)) start_apply("HD Models+", hdm_apply_task);
    // Every character has to match before the note says "Applied"; one changed choice is enough
    // for the other text. The button stays usable either way.
    bool all = true;
    for (int64_t c = 0; c < chars; c++) all = all && hdm_made(c);
    if (all) feat_note(f, "hdm_apply", r.note, "Applied: the models match these choices");
    else
        feat_note(f, "hdm_apply", r.note,
                  "Changed: Apply HD Models runs the mod's models tool for the chosen characters (a minute or two)",
                  COLOR_TEXT);

    // Shown only when both panels are in effect, because the choices above then do not decide the
    // model of a sculpted character.
    if (s.sculpt_on && sculpt_imported()) {
        r = draw_features_next_row(f, "");
        feat_note(f, "hdm_sculpted", {r.control.x, r.control.y, r.control.w + r.note.w, r.control.h},
                  "With Body Sculpting on, its sculpted characters use the sculpted Ultimate models (below)");
    }
    (void)ui;
}

static void sculpt_rows(Feat& f) {
    Settings& s = settings;
    draw_features_section(f, "Body Sculpting");
    bool sculpt = sculpt_imported(), hdm = hdm_ready();
    mod_files_row(
        f, "sculpt_files", "Body Sculpting Files:", sculpt, "Import ZIP\u2026", "Import ZIP Again\u2026", PAGE_SCULPT,
        sculpt && hdm ? "Imported. It reshapes HD Models+'s Ultimate models"
        : sculpt      ? "Imported. It reshapes HD Models+'s Ultimate models: import HD Models+ (above) first"
        : hdm ? "Get opens the mod's page (Nexus Mods: Varnholt Body Sculpting); Import ZIP\u2026 takes its files"
              : "An add-on of HD Models+ (above: import it too). Get opens the mod's page; Import ZIP\u2026 "
                "takes its files");
    if (!sculpt) return;

    int64_t chars = int64_t(std::size(SCULPT_CHARS));
    // The same switch row as for HD Models+, here enabled by the sculpted models made so far.
    models_switch_row(
        f, "sculpt_on", "Body Sculpting:", s.sculpt_on, chars, sculpt_applied,
        {"Apply Sculpting below first", "The game uses the sculpted models", "The game's models (or HD Models+'s)"});

    Feat_Row r = draw_features_next_row(f, "Character:");
    std::vector<std::string_view> names;
    for (const Sculpt_Char& c : SCULPT_CHARS) names.push_back(c.name);
    // Brought into range before it is used as an index, since the variable can be set from
    // elsewhere.
    sculpt_char = std::clamp<int64_t>(sculpt_char, 0, chars - 1);
    // The result is ignored on purpose: which character is shown is not a setting, so there is
    // nothing to save.
    feat_dropdown(f, "sculpt_char", r.control, names, sculpt_char);
    int64_t k = sculpt_char;
    // The texts go from "nothing to make" over "not made yet" to "made". Character 0 has a branch
    // of its own because its note also names the hair.
    if (sculpt_want(k).empty()) {
        feat_note(f, "sculpt_char", r.note, "All as is: this character keeps its HD Models+ choice");
    } else if (!sculpt_made(k)) {
        feat_note(f, "sculpt_char", r.note, "Changed: Apply Sculpting below makes its model");
    } else if (k != 0) {
        feat_note(f, "sculpt_char", r.note, "Its sculpted Ultimate model matches these choices");
    } else {
        // The hair is read from the label of the chosen HD Models+ variant, so rewording "Normal
        // Hair" there would change this note. A choice of 9 or more counts as 0, and an index past
        // the variants gives the HQ text.
        int64_t v = s.hd_models[0] >= 9 ? 0 : s.hd_models[0];
        const auto& variants = HDM_CHARS[0].variants;
        bool normal =
            v < int64_t(variants.size()) && variants[size_t(v)].label.find("Normal Hair") != std::string_view::npos;
        feat_note(f, "sculpt_char", r.note,
                  normal ? "Its sculpted Ultimate model (normal hair) matches these choices"
                         : "Its sculpted Ultimate model (HQ hair) matches these choices");
    }

    const Sculpt_Char& ch = SCULPT_CHARS[k];
    for (size_t sh = 0; sh < ch.shapes.size(); sh++) {
        const Sculpt_Shape& shape = ch.shapes[sh];
        r = draw_features_next_row(f, zo_i18n::trf("%s:", temp_cstr(tr(shape.label))));
        uint8_t& v = s.sculpt[size_t(k)][sh];
        // Shapes are stored as 1 to 9 and the list counts from 0; anything else shows as the
        // middle item. A stored 7 shows item 6, a stored 0 shows item 4, and picking item 2 stores
        // 3.
        int64_t current = v >= 1 && v <= 9 ? v - 1 : 4;
        // The id holds the character as well as the shape, so the lists of two characters are told
        // apart.
        if (feat_dropdown(f, temp_printf("sculpt_%d_%zu", int(k), sh), r.control, shape.options, current)) {
            v = uint8_t(current + 1);
            f.change();
        }
    }

    r = draw_features_next_row(f, "");
    // Sculpting reshapes models of HD Models+, so the button needs that import in addition to no
    // task and no running game.
    if (apply_button(f, "sculpt_apply", r.control, "Apply Sculpting", hdm))
        start_apply("Body Sculpting", sculpt_apply_task);
    bool all = true;
    for (int64_t c = 0; c < chars; c++) all = all && sculpt_made(c);
    Color colour = all ? COLOR_SECONDARY : COLOR_TEXT;
    if (!hdm) feat_note(f, "sculpt_apply", r.note, "Needs HD Models+ imported (above)", colour);
    else if (all) feat_note(f, "sculpt_apply", r.note, "Applied: the models match these shapes", colour);
    else
        feat_note(f, "sculpt_apply", r.note,
                  "Changed: Apply Sculpting runs HD Models+'s models tool for the changed characters (a minute or two; "
                  "Kessa's hair as her HD Models+ choice)",
                  colour);
}

// [SECTION] The frame

void draw_features(Ui_Ctx& ui, Rect area) {
    // Read once for the whole frame, so the heading and all the rows agree even if the task ends
    // while they are drawn.
    bool locked = task.running.load();
    // Heading and gap take no more than the area has, so the view's height does not fall below 0
    // in a low window.
    int64_t hh = std::min<int64_t>(pts(ui, 24), std::max<int64_t>(area.h, 0));
    text_in(ui, ui.font_body,
            locked ? "These can be changed once the current task has finished."
                   : "These apply the next time the game starts; no Build needed.",
            area.x, {area.x, area.y, area.w, hh}, area.w, COLOR_SECONDARY);
    int64_t g = std::min(pts(ui, 8), std::max<int64_t>(area.h - hh, 0));
    Rect view{area.x, area.y + hh + g, area.w, area.h - hh - g};

    // Before the first frame has measured the rows, an estimate of them.
    int64_t content = feat_h > 0
                          ? feat_h + pts(ui, 16)
                          : pts(ui, 16) + pts(ui, 4) + 6 * pts(ui, 34) + 5 * pts(ui, 18) +
                                (int64_t(settings_save_dirs().size()) + (settings.boost ? 8 : 1) + 14) * pts(ui, 50);
    // The panel ends with its rows when they fit and fills the view when they do not. Where a
    // point is one pixel, no save folders and boosters off give a first estimate of 16 + 4 + 204 +
    // 90 + 15 * 50 = 1064.
    Rect body{view.x, view.y, view.w, content > view.h ? view.h : std::max<int64_t>(content, 0)};
    panel(ui, body, pts(ui, 7), COLOR_PANEL);
    Rect inner = inset(body, pts(ui, 20), pts(ui, 8));

    // The scroll range is that of the rows alone, so the 16 points of inset are taken off again.
    Scroll_Frame sf = scroll_begin(ui, feat_scroll, body, inner, content - pts(ui, 16));
    // Filled by position: the area already moved by the scroll offset, then the task's lock, then
    // the game's. New fields of Feat belong after these.
    Feat f{ui, sf.area, locked, game_running.load()};
    language_rows(f);
    cutscene_rows(f);
    save_folder_rows(f);
    hd_rows(f);
    button_icon_rows(f);
    hard_mode_rows(f);
    hd_models_rows(f);
    sculpt_rows(f);
    booster_rows(f);
    // The measured height, with all rows that grew, serves the next frame; a section that opens or
    // closes is therefore one frame late in the panel's size.
    feat_h = f.y;

    // After all the sections, so several changes in one frame lead to a single save that holds
    // them all.
    if (f.save) settings_save_start();
    // The mods overlay may have to be rebuilt: off this thread.
    if (f.cfg) refresh_game_cfg_start();
    scroll_end(ui, sf);
}

}  // namespace launcher
