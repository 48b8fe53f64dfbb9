#include "launcher/screens/options.h"

#include "launcher/core/deps.h"
#include "launcher/core/game_cfg.h"
#include "launcher/core/game_state.h"
#include "launcher/core/host/host.h"
#include "launcher/core/mod_services.h"
#include "launcher/core/paths.h"
#include "launcher/core/settings_save.h"
#include "launcher/core/stamp.h"
#include "launcher/core/task.h"
#include "launcher/screens/scroll_view.h"
#include "launcher/screens/text_fit.h"
#include "launcher/screens/widgets.h"
#include "launcher/screens/window.h"
#include "shared/zo_i18n/i18n.h"
#include "shared/zo_system/base/temp.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace launcher {

int64_t (*options_cpu_count)() = host_logical_cpus;

// [SECTION] Rules behind the rows

static constexpr int64_t RES_LAST = int64_t(std::size(RESOLUTIONS)) - 1;

int64_t aspect_of(int64_t resolution) {
    int64_t r = std::clamp<int64_t>(resolution, 0, RES_LAST);
    for (int64_t g = 0; g < int64_t(std::size(ASPECT_GROUPS)); g++)
        if (r >= ASPECT_GROUPS[g].first && r < ASPECT_GROUPS[g].first + ASPECT_GROUPS[g].count) return g;
    return 0;
}

int64_t aspect_switch(int64_t resolution, int64_t aspect) {
    const Aspect_Group& g = ASPECT_GROUPS[std::clamp<int64_t>(aspect, 0, int64_t(std::size(ASPECT_GROUPS)) - 1)];
    int64_t h = RESOLUTIONS[std::clamp<int64_t>(resolution, 0, RES_LAST)].h;
    int64_t best = g.first;
    for (int64_t i = g.first; i < g.first + g.count; i++)
        if (std::llabs(RESOLUTIONS[i].h - h) < std::llabs(RESOLUTIONS[best].h - h)) best = i;
    // 854 x 480 and 960 x 540 are only ever chosen by hand.
    if (g.first == 0 && best < 2) best = 2;
    return best;
}

void aa_pick(Settings& s, Aa_M m) {
    s.fxaa = m >= Aa_M::FXAA;
    s.taa = m >= Aa_M::TAA;
    s.fsr = m == Aa_M::FSR || m == Aa_M::FSR4;
    s.dlss = m == Aa_M::DLSS;
    s.fsr4 = m == Aa_M::FSR4;
}

// The game's configuration turns the setting into a thread count by the
// same rule, so the list is taken from it: 16 asks for the most allowed, 0
// for the automatic choice.
Pipe_Choices pipe_choices(int64_t cpus) { return {cfg_pipe_threads(16, cpus), cfg_pipe_threads(0, cpus)}; }

int64_t pipe_pick(int64_t n, int64_t cpus) { return n == pipe_choices(cpus).best ? 0 : n; }

// [SECTION] The screen

using zo_i18n::tr;

void text_in(Ui_Ctx& ui, ren::Font* f, std::string_view text, int64_t x, Rect band, int64_t max_w, Color c, bool raw) {
    if (!ui.draw_list || !f) return;
    ren::draw_text(*ui.draw_list, f, fit(f, raw ? text : tr(text), max_w), x, band.y + (band.h - f->line_height) / 2,
                   c);
}

void path_in(Ui_Ctx& ui, ren::Font* f, std::string_view path, Rect band, int64_t max_w, Color c, std::string_view id) {
    if (!ui.draw_list || !f) return;
    std::string_view shown = fit_middle(f, path, max_w);
    Rect line{band.x, band.y + (band.h - f->line_height) / 2, text_w(f, shown), f->line_height};
    ren::draw_text(*ui.draw_list, f, shown, line.x, line.y, c);
    if (shown != path) tooltip_zone(ui, id, line, path);
}

static Scroll opt_scroll[2];
static int64_t opt_content_h[2];

// One frame of a view: the layout cursor and what the rows changed.
struct Opt_Frame {
    Ui_Ctx& ui;
    Rect area;          // the rows' area, its top moved by the scroll offset
    bool busy = false;  // a task runs: nothing may change
    int64_t cursor = 0;
    bool after_head = false;  // the last step was a heading: no separator
    bool save = false;        // settings.txt
    bool cfg = false;         // Corvanthile.cfg as well
    // A change of a row the game reads.
    void game_change() { save = cfg = true; }
};

struct Opt_Row {
    Rect row, control, note;
};

Rect options_section(Ui_Ctx& ui, Rect area, int64_t& cursor, std::string_view title) {
    int64_t gap = cursor > 0 ? pts(ui, 18) : pts(ui, 4);
    Rect line{area.x, area.y + cursor + gap, area.w, pts(ui, 26)};
    text_in(ui, ui.font_bold, title, area.x, line, area.w, COLOR_ACCENT);
    separator(ui, {area.x, line.y + pts(ui, 30), area.w, 2});
    cursor += gap + pts(ui, 34);
    return line;
}

static void draw_options_section(Opt_Frame& f, std::string_view title) {
    options_section(f.ui, f.area, f.cursor, title);
    f.after_head = true;
}

static Opt_Row draw_options_next_row(Opt_Frame& f, std::string_view label, int64_t indent_pt = 0) {
    Ui_Ctx& ui = f.ui;
    int64_t row_h = pts(ui, 50), label_w = pts(ui, 230), control_w = pts(ui, 270), indent = pts(ui, indent_pt);
    int64_t y = f.area.y + f.cursor;
    if (!f.after_head) separator(ui, {f.area.x + indent, y, f.area.w - indent, 1});
    f.after_head = false;
    Rect row{f.area.x, y, f.area.w, row_h};
    text_in(ui, ui.font_body, label, f.area.x + indent, row, label_w - indent,
            indent > 0 ? COLOR_SECONDARY : COLOR_TEXT);
    f.cursor += row_h;
    return {row,
            {f.area.x + label_w, y + (row_h - pts(ui, 32)) / 2, control_w, pts(ui, 32)},
            {f.area.x + label_w + control_w + pts(ui, 16), y, f.area.w - (label_w + control_w + pts(ui, 16)), row_h}};
}

// The row widgets, locked while a task runs.
static bool opt_dropdown(Opt_Frame& f, std::string_view id, Rect r, std::span<const std::string_view> items,
                         int64_t& current, bool enabled = true) {
    return setting_dropdown(f.ui, id, r, items, current, enabled, f.busy);
}

// A dropdown of two items over a flag: the second item sets it.
static bool opt_flag_dropdown(Opt_Frame& f, std::string_view id, Rect r, std::span<const std::string_view> items,
                              bool& flag) {
    int64_t pick = flag;
    if (!opt_dropdown(f, id, r, items, pick)) return false;
    flag = pick == 1;
    return true;
}

static bool opt_toggle(Opt_Frame& f, std::string_view id, Rect r, bool& value) {
    return setting_toggle(f.ui, id, r, value, true, f.busy);
}

// A note longer than its row makes the row taller: it is never cut.
static void opt_note(Opt_Frame& f, const Opt_Row& r, std::string_view text, Color c = COLOR_SECONDARY) {
    int64_t bottom = note_text(f.ui, text, r.note, c);
    if (bottom > r.row.y + r.row.h) f.cursor = std::max(f.cursor, bottom + pts(f.ui, 8) - f.area.y);
}

// A row over one flag the game reads: a toggle, or with items a dropdown of
// two (the second sets the flag), and the note for the flag's state.
struct Flag_Row {
    std::string_view label, id;
    bool Settings::*flag;
    std::string_view note_on, note_off;
    std::span<const std::string_view> items = {};
};

static void opt_flag_row(Opt_Frame& f, const Flag_Row& row) {
    bool& flag = settings.*row.flag;
    Opt_Row r = draw_options_next_row(f, row.label);
    bool changed = row.items.empty() ? opt_toggle(f, row.id, r.control, flag)
                                     : opt_flag_dropdown(f, row.id, r.control, row.items, flag);
    if (changed) f.game_change();
    opt_note(f, r, flag ? row.note_on : row.note_off);
}

// A slider row of Game Options. The setting follows the slider every frame
// and settings.txt with it, so a drag that never reports its end (the tab
// left mid-drag) is not lost; the game's configuration, whose writer also
// rebuilds the mods overlay, is written once, when the drag ends.
// What a slider's value is, for the label beside it.
enum class Slider_Unit { Scale, Percent, Nits };  // Scale: the GUI scale, 1.00x in steps of 5

struct Slider_Row {
    std::string_view id, label, note;
    int64_t lo, hi, def;
    Slider_Unit unit;
    bool hdr = false;  // the HDR rows' wider value label
    int64_t indent = 0;
    bool enabled = true;
};

static void opt_slider(Opt_Frame& f, const Slider_Row& sr, int64_t& value) {
    Ui_Ctx& ui = f.ui;
    Opt_Row r = draw_options_next_row(f, sr.label, sr.indent);
    bool enabled = sr.enabled && !f.busy;
    Slider_Result s = slider(ui, sr.id, r.control, value, sr.lo, sr.hi, enabled);
    // Only a move of the knob snaps the GUI scale: a value the game's own
    // menu wrote (123) is shown as it is and stays unless the user moves it.
    if (!f.busy && s.value != value) {
        int64_t v = sr.unit != Slider_Unit::Scale ? s.value : gui_scale_snap(s.value);
        if (v != value) f.save = true;
        value = v;
    }
    if (!f.busy && s.released) f.game_change();
    int64_t w_label = pts(ui, sr.hdr ? 90 : 56), off = pts(ui, sr.hdr ? 94 : 60);
    std::string_view shown = sr.unit == Slider_Unit::Nits      ? zo_i18n::trf("%d {nit|nits}", int(value))
                             : sr.unit == Slider_Unit::Percent ? zo_i18n::trf("%d%%", int(value))
                                                               : zo_i18n::trf("%.2fx", double(value) / 100);
    text_in(ui, ui.font_body, shown, r.note.x, r.note, w_label, sr.hdr || enabled ? COLOR_TEXT : COLOR_DISABLED_TEXT,
            true);
    int64_t note_x = r.note.x + off;
    if (value != sr.def) {
        Rect reset{note_x, r.note.y + (r.note.h - pts(ui, 28)) / 2, pts(ui, 80), pts(ui, 28)};
        if (button(ui, reset, "Reset", enabled, false) && !f.busy) {
            value = sr.def;
            f.game_change();
        }
        note_x += pts(ui, 92);
    }
    opt_note(f, {r.row, r.control, {note_x, r.note.y, r.note.x + r.note.w - note_x, r.note.h}}, sr.note);
}

// [SECTION] Build Options rows

static void build_rows(Opt_Frame& f) {
    Ui_Ctx& ui = f.ui;
    Settings& s = settings;
    draw_options_section(f, "Build|heading");  // a noun, where the button says what to do

    Opt_Row r = draw_options_next_row(f, "Compiler:");
    std::vector<Compiler> list = compilers_get();
    if (!list.empty()) {
        std::string chosen = settings_get(&Settings::compiler);
        std::vector<std::string_view> labels;
        int64_t current = 0;
        for (size_t i = 0; i < list.size(); i++) {
            labels.push_back(list[i].label);
            if (list[i].path == chosen) current = int64_t(i);
        }
        if (opt_dropdown(f, "compiler", r.control, labels, current)) {
            // Saved with the frame's other changes, off this thread.
            settings_set(&Settings::compiler, list[current].path);
            choose_compiler();
            f.save = true;
        }
        const Compiler& c = list[current];
        opt_note(f, r,
                 c.clang ? std::string_view(c.path)
                         : zo_i18n::trf("%s (Clang makes a faster game; no PGO with GCC)", c.path.c_str()));
    } else {
        bool checked = deps_checked.load();
        text_in(ui, ui.font_body, checked ? "No C compiler found" : "Looking for compilers\u2026", r.control.x,
                r.control, r.control.w, checked ? COLOR_ERROR : COLOR_SECONDARY);
        if (checked) {
            Rect where{r.control.x + r.control.w + pts(ui, 12), r.control.y,
                       button_w(ui, "Where to get one", pts(ui, 150)), r.control.h};
            if (button(ui, where, "Where to get one", !f.busy, false)) no_compiler_dialog = No_Compiler_Dialog::Shown;
        }
    }

    r = draw_options_next_row(f, "Optimization Level:");
    static constexpr std::string_view OPT_ITEMS[] = {"0 (Fastest)", "1 (Recommended)", "2", "3 (Slowest)"};
    if (opt_dropdown(f, "opt", r.control, OPT_ITEMS, s.opt_level)) f.save = true;
    opt_note(f, r, "Higher: a slower build, a faster game");

    r = draw_options_next_row(f, "Profile-Guided Optimization:");
    if (opt_toggle(f, "pgo", r.control, s.pgo)) f.save = true;
    if (!s.pgo) opt_note(f, r, "Off: the game built without the profile");
    else if (compiler_is_clang()) opt_note(f, r, "On: optimized for how the game runs (a faster game)");
    else opt_note(f, r, "Needs Clang (GCC cannot read the profile)", COLOR_HINT);

    r = draw_options_next_row(f, "Link-Time Optimization:");
    if (opt_toggle(f, "lto", r.control, s.lto)) f.save = true;
    opt_note(f, r, s.lto ? "On: optimizes across files (a much slower Build)" : "Off: a faster Build");

    r = draw_options_next_row(f, "Experimental Optimizations:");
    if (opt_toggle(f, "experimental", r.control, s.experimental)) f.save = true;
    if (s.experimental) opt_note(f, r, "On: less-tested speed-ups that may break things", COLOR_HINT);
    else opt_note(f, r, "Off: only the tested ones");

    // Game Options shows its Profiler row only with the tools, and the
    // game's configuration carries the profiler key only with them.
    opt_flag_row(f, {"Debug & Profile Tools:", "tools", &Settings::tools,
                     "Logs, tracing, the profiler and an FPS counter (console window)",
                     "Off: no console window, nothing printed"});

    r = draw_options_next_row(f, "Graphics Driver:");
    static constexpr std::string_view GFX_ITEMS[] = {"Vulkan"};
    int64_t gfx = 0;
    opt_dropdown(f, "gfx", r.control, GFX_ITEMS, gfx);
    opt_note(f, r, "The port's Vulkan renderer");
}

// [SECTION] Game Options rows

static constexpr std::string_view GRAPHICS_ITEMS[] = {
    "Ultrafast (Worst Quality)", "Fast", "Fancy (Default)", "Ultrafancy", "Custom",
};
static constexpr std::string_view GRAPHICS_NOTES[] = {
    "No shadows, no anti-aliasing: the fastest",
    "Low-resolution shadows, 2x FXAA",
    "The game's shadows, 4x FXAA",
    "The sharpest shadows, 8x FXAA: costly on the GPU",
    "Shadows and anti-aliasing as set below",
};
static constexpr int64_t SHADOW_SIZES[] = {0, 512, 1024, 2048, 4096, 8192};
static constexpr int64_t AA_QUALITIES[] = {1, 2, 4, 8};

// The display rows over a flag, in their order.
static constexpr std::string_view SCALING[] = {"Fit (Default)", "Stretch"};
static constexpr Flag_Row WINDOW_FLAGS[] = {
    {"Window Scaling:", "scaling", &Settings::stretch,
     "Fills the window; the picture is squeezed if the window is another shape",
     "Keeps the picture's shape: black bars in a window of another shape", SCALING},
    {"Start Fullscreen:", "fullscreen", &Settings::fullscreen,
     "Borderless fullscreen from the start; F11 in the game switches to a window; no Build needed",
     "A window to begin with; F11 in the game switches to fullscreen"},
    {"HDR:", "hdr", &Settings::hdr,
     "HDR10 when the display is in HDR (Windows: Settings > Display > Use HDR); else SDR as always; no Build needed",
     "The game's own SDR picture"},
};

// The graphics rows over a flag that follow the Custom ones.
static constexpr std::string_view FX_ITEMS[] = {"Half (Default)", "Full"};
static constexpr std::string_view MINIMAP[] = {"Default", "Circle"};
static constexpr Flag_Row LOOK_FLAGS[] = {
    {"Effects Resolution:", "fx_res", &Settings::fx_full,
     "Effects as sharp as the rest; costly in battle on integrated GPUs",
     "Battle effects cost a quarter of the GPU time, a little softer; no Build needed", FX_ITEMS},
    {"Anisotropic Filtering:", "aniso", &Settings::aniso,
     "16x: ground and walls stay sharp at a distance; no Build needed",
     "The game's own texture filtering (blurrier at a distance); no Build needed"},
    {"Minimap Shape:", "minimap_shape", &Settings::minimap_circle,
     "The field minimap narrowed to a near circle; no Build needed", "The game's own tilted oval minimap, as released",
     MINIMAP},
};

// The controller rows.
static constexpr std::string_view SCAN[] = {"Every 2 seconds (Default)", "Once"};
static constexpr Flag_Row CONTROLLER_FLAGS[] = {
    {"Vibration:", "vibration", &Settings::vibration,
     "The controller vibrates when the party is hit and when its attacks land", "No controller vibration"},
    {"Gamepad Scanning:", "pad_scan", &Settings::pad_once,
     "Only the controllers there at the start (plug one in: restart the game)",
     "A controller plugged in while playing is found within 2 seconds", SCAN},
};

// The position of value in a list, or `otherwise`.
template <class T, size_t N>
static int64_t index_of(const T (&list)[N], T value, int64_t otherwise) {
    for (size_t i = 0; i < N; i++)
        if (list[i] == value) return int64_t(i);
    return otherwise;
}

static void display_rows(Opt_Frame& f) {
    Settings& s = settings;
    draw_options_section(f, "Display");

    Opt_Row r = draw_options_next_row(f, "Aspect Ratio:");
    std::string_view aspects[std::size(ASPECT_GROUPS)];
    for (size_t i = 0; i < std::size(ASPECT_GROUPS); i++) aspects[i] = ASPECT_GROUPS[i].label;
    int64_t aspect = aspect_of(s.resolution);
    if (opt_dropdown(f, "aspect", r.control, aspects, aspect)) {
        s.resolution = aspect_switch(s.resolution, aspect);
        f.game_change();
    }
    opt_note(f, r, ASPECT_GROUPS[aspect_of(s.resolution)].note);

    r = draw_options_next_row(f, "Resolution:");
    const Aspect_Group& g = ASPECT_GROUPS[aspect_of(s.resolution)];
    std::vector<std::string_view> sizes;
    for (int64_t i = g.first; i < g.first + g.count; i++)
        sizes.push_back(i == 2 ? zo_i18n::trf("%d x %d (Default)", int(RESOLUTIONS[i].w), int(RESOLUTIONS[i].h))
                               : temp_printf("%d x %d", int(RESOLUTIONS[i].w), int(RESOLUTIONS[i].h)));
    int64_t pos = std::clamp<int64_t>(s.resolution, 0, int64_t(std::size(RESOLUTIONS)) - 1) - g.first;
    if (opt_dropdown(f, "resolution", r.control, sizes, pos)) {
        s.resolution = g.first + pos;
        f.game_change();
    }
    if (aspect_of(s.resolution) == 2)
        opt_note(f, r,
                 "Ultrawide: in the game, F5 / F6 widen / narrow the field of view, F7 resets it; no Build needed");
    else if (s.resolution == 2) opt_note(f, r, "What the game renders at; the window can be resized; no Build needed");
    else if (s.resolution < 2)
        opt_note(f, r, "Lower is faster on the GPU, less sharp; the window can be resized; no Build needed");
    else opt_note(f, r, "Higher costs GPU time; the window can be resized; no Build needed");

    for (const Flag_Row& row : WINDOW_FLAGS) opt_flag_row(f, row);
    if (s.hdr) {
        opt_slider(f,
                   {"hdr_peak", "Peak Brightness:", "Your display's brightest (nits): highlights reach it", 400, 4000,
                    1000, Slider_Unit::Nits, true, 24},
                   s.hdr_peak);
        opt_slider(f,
                   {"hdr_paper", "Paper White:", "How bright the game's white and the HUD are (nits)", 80, 400, 200,
                    Slider_Unit::Nits, true, 24},
                   s.hdr_paper);
    }

    r = draw_options_next_row(f, "FPS:");
    static constexpr std::string_view FPS_ITEMS[] = {"30", "60", "Uncapped (VSync)", "120", "144", "165", "240"};
    int64_t fps = index_of(FPS_CHOICES, s.fps, 1);
    if (opt_dropdown(f, "fps", r.control, FPS_ITEMS, fps)) {
        s.fps = FPS_CHOICES[fps];
        f.game_change();
    }
    if (s.fps == -1) opt_note(f, r, "The display's refresh rate (VSync on)");
    else if (s.fps > 60) opt_note(f, r, "Needs a display at least that fast (VSync on)");
}

static void graphics_rows(Opt_Frame& f, bool custom) {
    Settings& s = settings;
    draw_options_section(f, "Graphics");

    Opt_Row r = draw_options_next_row(f, "Graphics:");
    int64_t preset = std::clamp<int64_t>(s.graphics, 0, 4);
    if (opt_dropdown(f, "graphics", r.control, GRAPHICS_ITEMS, preset)) {
        s.graphics = preset;
        graphics_apply(s, preset);
        f.game_change();
    }
    std::string_view graphics_note = GRAPHICS_NOTES[std::clamp<int64_t>(s.graphics, 0, 4)];
    std::string_view shown_note = tr(graphics_note);
    opt_note(f, r, zo_i18n::trf("%.*s; no Build needed", int(shown_note.size()), shown_note.data()));

    // The Custom rows follow the preset as it was when the frame began.
    if (custom) {
        r = draw_options_next_row(f, "Shadow Resolution:", 24);
        std::vector<std::string_view> shadows;
        for (int64_t size : SHADOW_SIZES)
            shadows.push_back(size == 0      ? std::string_view("Off (No Shadows)")
                              : size == 1024 ? std::string_view("1024 x 1024 (Default)")
                                             : temp_printf("%d x %d", int(size), int(size)));
        int64_t shadow = index_of(SHADOW_SIZES, s.shadow_res, 2);
        if (opt_dropdown(f, "shadow", r.control, shadows, shadow)) {
            s.shadow_res = SHADOW_SIZES[shadow];
            f.game_change();
        }
        opt_note(f, r, "Sharper shadows cost GPU time; Off is the fastest");

        r = draw_options_next_row(f, "Anti-alias Method:", 24);
        static constexpr std::string_view AA_ITEMS[] = {"MSAA", "FXAA (Default)", "TAA"};
        int64_t m = s.taa ? 2 : s.fxaa ? 1 : 0;
        if (opt_dropdown(f, "aa_method", r.control, AA_ITEMS, m)) {
            aa_pick(s, Aa_M(m));
            f.game_change();
        }
        opt_note(f, r,
                 s.taa    ? "Temporal: smooth edges and less shimmer, a little softer"
                 : s.fxaa ? "A cheap filter on the 3D image (not the HUD)"
                          : "Multisampling: costly on integrated GPUs");

        if (!s.taa) {
            r = draw_options_next_row(f, "Anti-alias Quality:", 24);
            static constexpr std::string_view Q_ITEMS[] = {"1x (Off)", "2x", "4x (Default)", "8x"};
            int64_t q = index_of(AA_QUALITIES, s.aa_quality, 2);
            if (opt_dropdown(f, "aa_quality", r.control, Q_ITEMS, q)) {
                s.aa_quality = AA_QUALITIES[q];
                f.game_change();
            }
            opt_note(
                f, r,
                s.fxaa ? "FXAA strength: higher smooths longer edges" : "Samples per pixel (up to what the GPU has)");
        }
    }

    for (const Flag_Row& row : LOOK_FLAGS) opt_flag_row(f, row);

    opt_slider(f,
               {"gui_scale", "GUI Scale:", "The battle HUD and menus, and the field's centred menus and button prompts",
                50, 200, 100, Slider_Unit::Scale},
               s.gui_scale);
}

static void audio_rows(Opt_Frame& f) {
    Settings& s = settings;
    draw_options_section(f, "Audio & Controls");

    opt_flag_row(f, {"Audio:", "audio", &Settings::audio, "Music, sound and voices",
                     "No audio work at all (play your own music)"});

    opt_slider(f,
               {"vol_music", "Music:", "The soundtrack (and a cutscene's music and effects)", 0, 100, 100,
                Slider_Unit::Percent, false, 0, s.audio},
               s.vol_music);
    opt_slider(f,
               {"vol_sfx", "Sound Effects:", "Effects, menus, footsteps and surroundings", 0, 100, 100,
                Slider_Unit::Percent, false, 0, s.audio},
               s.vol_sfx);
    opt_slider(f,
               {"vol_voice", "Voices:", "Speech: battle calls, field talk and cutscene dialogue", 0, 100, 100,
                Slider_Unit::Percent, false, 0, s.audio},
               s.vol_voice);
    opt_slider(f,
               {"mouse_sens",
                "Mouse Sensitivity:", "The camera's speed with a mouse (Android: the right side of the touch screen)",
                20, 400, 100, Slider_Unit::Percent},
               s.mouse_sens);

    for (const Flag_Row& row : CONTROLLER_FLAGS) opt_flag_row(f, row);
}

static void cutscene_rows(Opt_Frame& f) {
    Ui_Ctx& ui = f.ui;
    Settings& s = settings;
    draw_options_section(f, "Cutscenes");
    Movie_Files m = movie_files().files;

    Opt_Row r = draw_options_next_row(f, "Cutscene Files:");
    if (m == Movie_Files::None) {
        static constexpr std::string_view NONE[] = {"None found"};
        int64_t none = 0;
        opt_dropdown(f, "movie_files", r.control, NONE, none, false);
        opt_note(f, r, "No cutscene files: re-install the game fresh from Steam for cutscenes to work", COLOR_ERROR);
    } else {
        Game_State gs = get_game();
        bool unsure = !gs.known || !gs.ok;
        std::vector<std::string_view> kinds;
        std::vector<Movie_Files> of;
        if (unsure || gs.has_mp4) kinds.push_back("MP4"), of.push_back(Movie_Files::MP4);
        if (unsure || gs.has_bink) kinds.push_back("Bink2"), of.push_back(Movie_Files::Bink);
        int64_t current = 0;
        for (size_t i = 0; i < of.size(); i++)
            if (of[i] == m) current = int64_t(i);
        if (opt_dropdown(f, "movie_files", r.control, kinds, current)) {
            s.movie_files = of[current] == Movie_Files::Bink;
            f.game_change();
        }
        opt_note(f, r,
                 m == Movie_Files::Bink ? "The game's own Bink 2 videos, no conversion; no Build needed"
                                        : "The MP4s Convert Movies made; no Build needed");
        tooltip_zone(
            ui, "movie_files", r.row,
            "VARNHOLT's cutscenes are Bink 2 videos (the .wmp files in ulmar_data/movie). Only the kinds your "
            "game folder has are offered.\n\nBink2: the game's own videos, played by its own Bink library "
            "(bink2w32.dll, translated like the game). Nothing to convert.\nMP4: the MP4s Convert Movies made "
            "from them, played by FFmpeg (Windows, Linux, macOS) or the system's decoder (Android). Discard "
            "Movies removes the .wmp files afterwards, leaving MP4 the only choice.\n\nNeither there (the .wmp "
            "files discarded or missing, and no MP4s): every cutscene is skipped. Have Steam re-install the "
            "game (or verify its files) to get them back.");
    }

    r = draw_options_next_row(f, "Cutscenes:");
    std::string_view play[] = {m == Movie_Files::Bink ? "Play" : "Play if converted", "Auto-skip"};
    int64_t skip = s.skip_movies || m == Movie_Files::None;
    if (opt_dropdown(f, "cutscenes", r.control, play, skip, m != Movie_Files::None)) {
        s.skip_movies = skip == 1;
        f.game_change();
    }
    opt_note(f, r, m == Movie_Files::None ? "No cutscene files to play" : "Hover for how cutscenes work");
    tooltip_zone(ui, "cutscenes", r.row,
                 "Play: each cutscene plays from the files Cutscene Files chooses. With MP4, a cutscene that has no "
                 "MP4 yet is skipped (Convert Movies on the Home tab makes them all).\nAuto-skip: every cutscene is "
                 "skipped (for replays and speedruns). They play again if you switch back (with a new Build).");

    opt_flag_row(f, {"Cutscene Blur:", "cutscene_blur", &Settings::cutscene_blur,
                     "Cutscenes blur their backgrounds as the game made them",
                     "Cutscenes are drawn sharp: no depth of field or blur"});
}

static void steam_and_performance_rows(Opt_Frame& f) {
    Settings& s = settings;
    draw_options_section(f, "Steam");
    Opt_Row r = draw_options_next_row(f, "Steam Integration:");
    bool steam = !s.steam_off;
    if (opt_toggle(f, "steam", r.control, steam)) {
        s.steam_off = !steam;
        f.game_change();
    }
    opt_note(f, r,
             steam ? "Achievements and cloud saves while Steam runs (start it first); no Build needed"
                   : "No achievements or cloud saves; Steam does not show the game as running");

    draw_options_section(f, "Performance");
    r = draw_options_next_row(f, "Pipeline Build Threads:");
    int64_t cpus = options_cpu_count();
    Pipe_Choices pc = pipe_choices(cpus);
    std::vector<std::string_view> threads;
    for (int64_t n = 1; n <= pc.top; n++)
        threads.push_back(n == pc.best ? zo_i18n::trf("%d (Best)", int(n)) : temp_printf("%d", int(n)));
    int64_t current = cfg_pipe_threads(s.pipe_threads, cpus) - 1;
    if (opt_dropdown(f, "pipes", r.control, threads, current)) {
        s.pipe_threads = pipe_pick(current + 1, cpus);
        f.game_change();
    }
    opt_note(f, r, "Threads preparing new graphics effects in the background; no Build needed");

    r = draw_options_next_row(f, "Memory:");
    static constexpr std::string_view MEMORY[] = {"2GB", "4GB (Recommended)"};
    int64_t four = !s.memory_2gb;
    if (opt_dropdown(f, "memory", r.control, MEMORY, four)) {
        s.memory_2gb = four == 0;
        f.game_change();
    }
    opt_note(f, r,
             s.memory_2gb ? "The 2 GB the original exe gets; no Build needed"
                          : "The address space a 4 GB-patched exe gets; no Build needed");

    if (s.tools) {
        opt_flag_row(f, {"Profiler:", "profiler", &Settings::profiler,
                         "On: F12 in the game starts and stops a capture; the report is saved beside the game",
                         "Off: F12 does nothing"});
    }
}

// [SECTION] The frame

void draw_options(Ui_Ctx& ui, Rect rect, int page) {
    int v = page == 1 ? 1 : 0;
    bool busy = task.running.load();
    bool custom = settings.graphics == 4;

    int64_t hh = std::clamp<int64_t>(pts(ui, 24), 0, std::max<int64_t>(rect.h, 0));
    bool stale = !busy && v == 1 && opts_stale();
    std::string_view head =
        busy     ? "The options can be changed once the current task has finished."
        : v == 0 ? "The game reads these as it starts: no Build needed."
        : stale  ? "The game was built with other Build Options: Build again to use these (Run does it first)."
                 : "Compiled into the game: a change here needs a Build (Run does it first).";
    text_in(ui, ui.font_body, head, rect.x, {rect.x, rect.y, rect.w, hh}, rect.w, stale ? COLOR_HINT : COLOR_SECONDARY);

    int64_t g = std::min(pts(ui, 8), std::max<int64_t>(rect.h - hh, 0));
    Rect body{rect.x, rect.y + hh + g, rect.w, rect.h - hh - g};
    panel(ui, body, pts(ui, 7), COLOR_PANEL);
    Rect view = inset(body, pts(ui, 20), pts(ui, 8));

    Scroll_Frame sf = scroll_begin(ui, opt_scroll[v], body, view, opt_content_h[v]);
    Opt_Frame f{ui, sf.area, busy};
    if (v == 1) {
        build_rows(f);
    } else {
        display_rows(f);
        graphics_rows(f, custom);
        audio_rows(f);
        cutscene_rows(f);
        steam_and_performance_rows(f);
    }
    opt_content_h[v] = f.cursor + pts(ui, 12);

    // The disk and the mods overlay are left to workers: the frame goes on.
    if (f.save) settings_save_start();
    if (f.cfg) refresh_game_cfg_start();
    scroll_end(ui, sf);
}

}  // namespace launcher
