#include "launcher/screens/cross.h"

#include "launcher/build/cross_targets.h"
#include "launcher/build/cross_task.h"
#include "launcher/core/deps.h"
#include "launcher/core/game_cfg.h"
#include "launcher/core/game_state.h"
#include "launcher/core/paths.h"
#include "launcher/core/settings_save.h"
#include "launcher/core/task.h"
#include "launcher/screens/activity.h"
#include "launcher/screens/options.h"

#include <mutex>
#include "launcher/screens/text_fit.h"
#include "launcher/screens/widgets.h"
#include "shared/zo_i18n/i18n.h"
#include "shared/zo_system/base/temp.h"

#include <algorithm>
#include <string>
#include <vector>

namespace launcher {

void android_preset(Settings& s) {
    s.resolution = 1;
    s.fps = 60;
    s.graphics = 4;
    s.shadow_res = 512;
    s.fxaa = true;
    s.taa = s.fsr = s.dlss = s.fsr4 = false;
    s.aa_quality = 1;
    s.aniso = false;
    s.memory_2gb = s.fx_full = s.minimap_circle = s.fullscreen = false;
    s.hdr = false;
    s.opt_level = 1;
    s.pipe_threads = 2;
}

// [SECTION] The tab

// The label column: as wide as the widest translated label needs.
static int64_t cross_label_w(Ui_Ctx& ui) {
    int64_t label_w = pts(ui, 120);
    for (std::string_view l : {"Target:", "CPU:", "Settings:", "Compiler:", "Linker:", "Output:"})
        label_w = std::max(label_w, text_w(ui.font_body, zo_i18n::tr(l)) + pts(ui, 24));
    return std::min(label_w, pts(ui, 230));
}

static constexpr int64_t CROSS_CTL_W = 340;

// The height of a row whose note is `note`: taller than the others when the
// note needs more lines than they hold.
static int64_t cross_row_h(Ui_Ctx& ui, Rect area, std::string_view note) {
    int64_t row_h = pts(ui, 46);
    if (note.empty() || !ui.font_small) return row_h;
    int64_t w = area.w - cross_label_w(ui) - pts(ui, CROSS_CTL_W) - pts(ui, 16);
    int64_t lines = (int64_t)wrap(ui.font_small, note, w).size();
    return std::max(row_h, lines * ui.font_small->line_height + pts(ui, 12));
}

// Lays out a row of height row_h at y and moves y past it; returns its note
// rectangle and the control's through `ctl`.
static Rect draw_cross_next(Ui_Ctx& ui, Rect area, int64_t& y, int64_t row_h, std::string_view label, Rect& ctl) {
    int64_t label_w = cross_label_w(ui), ctl_w = pts(ui, CROSS_CTL_W);
    if (y > area.y) separator(ui, {area.x, y, area.w, 1});
    Rect first{area.x, y, area.w, pts(ui, 46)};
    text_in(ui, ui.font_body, label, area.x, first, label_w, COLOR_TEXT);
    ctl = {area.x + label_w, y + (first.h - pts(ui, 32)) / 2, ctl_w, pts(ui, 32)};
    Rect note{area.x + label_w + ctl_w + pts(ui, 16), y, area.w - label_w - ctl_w - pts(ui, 16), row_h};
    y += row_h;
    return note;
}

// A row's note, on as many lines as it needs (its row was made tall enough).
static void cross_note(Ui_Ctx& ui, Rect note, std::string_view text, Color c) { note_text(ui, text, note, c); }

void draw_cross(Ui_Ctx& ui, Rect k) {
    Settings& s = settings;
    bool busy = task.running.load();
    bool idle = !busy;
    bool game_ok = get_game().ok;
    const Cross_Target& target = cross_target();
    Cross_Toolchain tc = cross_toolchain();
    bool checked = deps_checked.load();
    std::string out_dir(cross_out_dir(target));
    bool save = false;

    // Layout, bottom up for the action rows, then top down.
    int64_t rest = std::max<int64_t>(k.h, 0);
    auto take = [&](int64_t want) {
        int64_t got = std::min(want, rest);
        rest -= got;
        return got;
    };
    int64_t rh = take(pts(ui, 44));
    Rect action{k.x, k.y + k.h - rh, k.w, rh};
    int64_t bottom = action.y - take(pts(ui, 16));
    Rect appimage_row{};
    if (!target.android) {
        int64_t h = take(pts(ui, 32));
        appimage_row = {k.x, bottom - h, k.w, h};
        bottom = appimage_row.y - take(pts(ui, 10));
    }
    // The introduction takes a second line where one cannot hold it.
    std::string_view intro =
        "Builds the game for another kind of computer, with the Game Options and Build Options. It runs there, "
        "not here.";
    int64_t intro_lines = ui.font_body ? (int64_t)wrap(ui.font_body, intro, k.w).size() : 1;
    int64_t intro_h = take(std::max(pts(ui, 24), intro_lines * (ui.font_body ? ui.font_body->line_height : 0)));
    if (ui.font_body) note_text(ui, intro, {k.x, k.y, k.w, intro_h}, COLOR_SECONDARY, ui.font_body);
    int64_t y = k.y + intro_h + take(pts(ui, 8));

    // The rows' notes, known before the panel is sized: a long one makes
    // its row taller.
    int64_t cpu_current = 0;
    {
        std::string_view cpu = cross_cpu(target);
        for (size_t i = 0; i < target.cpus.size(); i++)
            if (target.cpus[i].mcpu == cpu) cpu_current = int64_t(i);
    }
    static constexpr std::string_view CPU_NOTES[] = {"Runs on every ARM64 CPU", "Runs on every 64-bit ARM phone",
                                                     "Faster there, but only that CPU and newer ones"};
    int64_t cpu_kind = target.android ? 1 : 0;  // CPU_NOTES of the default CPU; 2 for any other
    std::string_view cpu_note = CPU_NOTES[cpu_current > 0 ? 2 : cpu_kind];
    std::string_view preset_note = "Sets the options: 960x540, 60 fps, light graphics";
    std::string_view compiler_note = !checked            ? std::string_view()
                                     : !tc.clang.empty() ? std::string_view(tc.clang)
                                                         : std::string_view(tc.error);
    std::string_view linker_note = !tc.clang.empty() && tc.linker.empty() ? std::string_view(tc.error)
                                   : !tc.linker.empty()                   ? std::string_view(tc.linker)
                                                                          : std::string_view();
    Rect area0 = inset({k.x, y, k.w, 0}, pts(ui, 20), 0);
    int64_t heights[6];
    int64_t rows = 0;
    heights[rows++] = cross_row_h(ui, area0, target.description);
    heights[rows++] = cross_row_h(ui, area0, cpu_note);
    if (target.android) heights[rows++] = cross_row_h(ui, area0, preset_note);
    heights[rows++] = cross_row_h(ui, area0, compiler_note);
    heights[rows++] = cross_row_h(ui, area0, linker_note);
    heights[rows++] = pts(ui, 46);  // the output folder: one line, shortened in the middle
    int64_t rows_h = 0;
    for (int64_t i = 0; i < rows; i++) rows_h += heights[i];
    Rect pan{k.x, y, k.w, take(pts(ui, 16) + rows_h)};
    panel(ui, pan, pts(ui, 7), COLOR_PANEL);
    Rect area = inset(pan, pts(ui, 20), pts(ui, 8));
    y = pan.y + pan.h + take(pts(ui, 10));
    draw_task(ui, {k.x, y, k.w, rest}, busy);

    // The rows.
    int64_t row = 0, row_y = area.y;
    Rect ctl;
    Rect note = draw_cross_next(ui, area, row_y, heights[row++], "Target:", ctl);
    std::vector<std::string_view> names;
    int64_t current = 0;
    for (const Cross_Target& t : CROSS_TARGETS) {
        if (&t == &target) current = int64_t(names.size());
        names.push_back(t.name);
    }
    Dropdown_Result d = dropdown(ui, "xtarget", ctl, names, current, std::nullopt, idle);
    if (d.changed && idle) {
        settings_set(&Settings::cross_target, CROSS_TARGETS[d.index].id);
        save = true;
    }
    cross_note(ui, note, target.description, COLOR_SECONDARY);

    note = draw_cross_next(ui, area, row_y, heights[row++], "CPU:", ctl);
    std::vector<std::string_view> cpus;
    current = cpu_current;
    for (const Cross_CPU& c : target.cpus) cpus.push_back(c.label);
    d = dropdown(ui, "xcpu", ctl, cpus, current, std::nullopt, idle);
    if (d.changed && idle) {
        settings_set(&Settings::cross_cpu, target.cpus[d.index].mcpu);
        save = true;
    }
    cpu_note = CPU_NOTES[current > 0 ? 2 : cpu_kind];
    cross_note(ui, note, cpu_note, COLOR_SECONDARY);

    if (target.android) {
        note = draw_cross_next(ui, area, row_y, heights[row++], "Settings:", ctl);
        if (button(ui, ctl, "Use Android Preset", idle, false) && idle) {
            android_preset(s);
            settings_save_start();
            refresh_game_cfg_start();
        }
        tooltip_zone(ui, "xpreset", ctl,
                     "Sets the Game Options and Build Options for a phone: 960x540, 60 fps, 512 shadows, "
                     "anti-aliasing off, half-resolution effects, 4 GB memory, -O1, 2 pipeline threads. Builds for "
                     "this computer use them too.");
        cross_note(ui, note, preset_note, COLOR_SECONDARY);
    }

    note = draw_cross_next(ui, area, row_y, heights[row++], "Compiler:", ctl);
    if (!checked) {
        text_in(ui, ui.font_body, "Looking for compilers\u2026", ctl.x, ctl, ctl.w, COLOR_SECONDARY);
    } else if (!tc.clang.empty()) {
        text_in(ui, ui.font_body, compiler_label(tc.clang), ctl.x, ctl, ctl.w, COLOR_TEXT);
        cross_note(ui, note, tc.clang, COLOR_SECONDARY);
    } else {
        text_in(ui, ui.font_body, "No Clang found", ctl.x, ctl, ctl.w, COLOR_ERROR);
        cross_note(ui, note, tc.error, COLOR_ERROR);
    }

    note = draw_cross_next(ui, area, row_y, heights[row++], "Linker:", ctl);
    if (!tc.clang.empty() && tc.linker.empty()) {
        text_in(ui, ui.font_body, "No lld found", ctl.x, ctl, ctl.w, COLOR_ERROR);
        cross_note(ui, note, tc.error, COLOR_ERROR);
    } else if (!tc.linker.empty()) {
        text_in(ui, ui.font_body, "LLVM lld", ctl.x, ctl, ctl.w, COLOR_TEXT);
        cross_note(ui, note, tc.linker, COLOR_SECONDARY);
    }

    note = draw_cross_next(ui, area, row_y, heights[row++], "Output:", ctl);
    std::string_view out_file = cross_out_file(target);
    bool built = file_exists(pjoin({out_dir, out_file}));
    text_in(ui, ui.font_body, built ? "Built" : "Not built yet", ctl.x, ctl, ctl.w,
            built ? COLOR_SUCCESS : COLOR_SECONDARY);
    widget_log(ui, "text", "xoutput", out_file, ctl, true, built ? "true" : "false");
    if (ui.font_small) path_in(ui, ui.font_small, out_dir, note, note.w, COLOR_SECONDARY, "xoutput_dir");

    // While a task runs the rows above do nothing: say why over them.
    if (busy) tooltip_zone(ui, "xbusy", pan, "Wait for the current task to finish.");

    // The action row and the AppImage row.
    std::string name(target.name);
    std::string build_name(temp_printf("Build for %s", name.c_str()));
    std::string_view build_label = zo_i18n::trf("Build for %s", name.c_str());
    int64_t bw = std::min(button_w(ui, build_label, pts(ui, 220), ui.font_bold), k.w);
    Rect build{action.x + action.w - bw, action.y, bw, action.h};
    bool ready = game_ok && tc.error.empty() && idle && checked;
    if (button(ui, build, build_label, ready, true, ui.font_bold) && ready &&
        task_start(build_name, cross_build_task)) {
        std::lock_guard<std::mutex> lock(task.mu);
        task.name_format = {"Build for %s", {name}, {}};
    }
    if (!target.android) {
        int64_t lx = build.x - (bw + pts(ui, 12));
        text_in(ui, ui.font_body, "As AppImage:", lx, appimage_row, bw + pts(ui, 12),
                idle ? COLOR_TEXT : COLOR_DISABLED_TEXT);
        Toggle_Result t =
            toggle(ui, {build.x, appimage_row.y, bw, pts(ui, 32)}, s.cross_appimage, idle, "cross_appimage");
        if (t.changed && idle) {
            s.cross_appimage = t.value;
            save = true;
        }
        int64_t lw = std::min(text_w(ui.font_body, zo_i18n::tr("As AppImage:")), bw + pts(ui, 12));
        tooltip_zone(ui, "xappimage", {lx, appimage_row.y, lw + pts(ui, 12) + pts(ui, 100), pts(ui, 32)},
                     "On: Build makes one file, Corvanthile-<CPU>.AppImage, with the game and its settings inside, "
                     "instead of the program and its .cfg. Off: the program, as before.");
    }
    std::string_view why;
    if (busy) {
        why = "Wait for the current task to finish.";
        if (button(ui, {k.x, action.y + pts(ui, 6), pts(ui, 100), pts(ui, 32)}, "Cancel", true, false)) task_cancel();
    } else {
        why = !game_ok            ? "Needs the game (its exe is read for the build): choose its folder on the Home tab."
              : !tc.error.empty() ? std::string_view(tc.error)
                                  : zo_i18n::trf("Builds the game for %s into %s.", name.c_str(), out_dir.c_str());
    }
    tooltip_zone(ui, "xbuild", build, why);
    // The reason stays readable without hovering (the end-to-end tests).
    widget_log(ui, "tooltip", "xbuild", why, build, true, "null");

    if (save) settings_save_start();
}

}  // namespace launcher
