/*
 * Draws one tab from scratch every frame. draw_cross first copies the task, game and toolchain
 * state into a Cross_View, then works out the notes, divides the space and draws the rows, which
 * read and write the settings as they are drawn. That order matters: a long note makes its row
 * taller, so notes come before the layout, and the rows take the heights one by one in the order
 * in which the layout stored them. Target, CPU and AppImage changes raise one flag and are saved
 * at the end of the frame, while the phone preset starts its own save. The cross build runs as a
 * task, which this code starts, cancels and waits for by locking the rows.
 */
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

// Overwrites the listed fields and leaves the others, such as lto, as the user set them. Only the
// object in memory changes: the caller has to start the save and the refresh of the game's
// configuration.
void android_preset(Settings& s) {
    s.resolution = 1;
    s.fps = 60;
    // 4 is written to settings.txt as "custom", just as resolution 1 above is written as 960x540.
    s.graphics = 4;
    s.shadow_res = 512;
    s.fxaa = true;
    // The other methods have to be cleared as well, so that fxaa is the one method settings.txt
    // names.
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
    // 120 points is the least width and 230 the most, so a long translation cannot eat the notes'
    // column. Where a point is one pixel, a 100-pixel label gives 124 and a 300-pixel label gives
    // 230. A row with a new label needs that label in this list too.
    int64_t label_w = pts(ui, 120);
    for (std::string_view l : {"Target:", "CPU:", "Settings:", "Compiler:", "Linker:", "Output:"})
        label_w = std::max(label_w, text_w(ui.font_body, zo_i18n::tr(l)) + pts(ui, 24));
    return std::min(label_w, pts(ui, 230));
}

// In points, not pixels. The row heights and the drawn rows both use it; if they differed, notes
// would wrap at another width than the one they were measured for.
static constexpr int64_t CROSS_CTL_W = 340;

// The height of a row whose note is `note`: taller than the others when the
// note needs more lines than they hold.
static int64_t cross_row_h(Ui_Ctx& ui, Rect area, std::string_view note) {
    int64_t row_h = pts(ui, 46);
    if (note.empty() || !ui.font_small) return row_h;
    // The same width as the note rectangle in draw_cross_next; the two formulas have to stay
    // equal.
    int64_t w = area.w - cross_label_w(ui) - pts(ui, CROSS_CTL_W) - pts(ui, 16);
    int64_t lines = (int64_t)wrap(ui.font_small, note, w).size();
    return std::max(row_h, lines * ui.font_small->line_height + pts(ui, 12));
}

// Lays out a row of height row_h at y and moves y past it; returns its note
// rectangle and the control's through `ctl`.
static Rect draw_cross_next(Ui_Ctx& ui, Rect area, int64_t& y, int64_t row_h, std::string_view label, Rect& ctl) {
    int64_t label_w = cross_label_w(ui), ctl_w = pts(ui, CROSS_CTL_W);
    // The first row starts exactly at area.y and gets no line above it.
    if (y > area.y) separator(ui, {area.x, y, area.w, 1});
    // Label and control keep to the first 46 points of the row, so a tall note grows downwards
    // without moving them. The 32-point control starts 7 points down.
    Rect first{area.x, y, area.w, pts(ui, 46)};
    text_in(ui, ui.font_body, label, area.x, first, label_w, COLOR_TEXT);
    ctl = {area.x + label_w, y + (first.h - pts(ui, 32)) / 2, ctl_w, pts(ui, 32)};
    Rect note{area.x + label_w + ctl_w + pts(ui, 16), y, area.w - label_w - ctl_w - pts(ui, 16), row_h};
    y += row_h;
    return note;
}

// A row's note, on as many lines as it needs (its row was made tall enough).
static void cross_note(Ui_Ctx& ui, Rect note, std::string_view text, Color c) { note_text(ui, text, note, c); }

// What one frame of the tab shows and what its rows change.
struct Cross_View {
    explicit Cross_View(const Cross_Target& t) : target(t) {}
    // A reference to the global settings, so a row's write takes effect at once; save only decides
    // whether it reaches the disk.
    Settings& s = settings;
    bool busy = false, idle = false, game_ok = false, checked = false;
    // Must refer to the element of CROSS_TARGETS itself, not to a copy: the target row finds the
    // current item by comparing addresses.
    const Cross_Target& target;
    // This frame's own copy of the toolchain. The compiler and linker notes are views into its
    // strings, so it must not be assigned again once cross_notes has run.
    Cross_Toolchain tc;
    std::string out_dir;
    int64_t cpu_current = 0;  // the index of the chosen CPU
    int64_t cpu_kind = 0;     // CPU_NOTES of the target's default CPU
    std::string_view cpu_note, preset_note, compiler_note, linker_note;
    Rect action, appimage_row, pan, area;
    // Six is the Android case: target, CPU, settings, compiler, linker and output. Other targets
    // have no settings row and use five.
    int64_t heights[6] = {};
    // The next height to take and the window y of the next row; cross_next moves both.
    int64_t row = 0, row_y = 0;
    bool save = false;  // settings.txt is written at the end of the frame
};

// 0 and 1 describe the first CPU in a target's list, for a plain and for an Android target; 2
// describes every later CPU.
static constexpr std::string_view CPU_NOTES[] = {"Runs on every ARM64 CPU", "Runs on every 64-bit ARM phone",
                                                 "Faster there, but only that CPU and newer ones"};

// The rows' notes, known before the panel is sized: a long one makes its
// row taller.
static void cross_notes(Cross_View& v) {
    std::string_view cpu = cross_cpu(v.target);
    // A CPU the list does not hold leaves cpu_current at 0, the target's default.
    for (size_t i = 0; i < v.target.cpus.size(); i++)
        if (v.target.cpus[i].mcpu == cpu) v.cpu_current = int64_t(i);
    v.cpu_kind = v.target.android ? 1 : 0;  // 2 for any CPU but the default
    v.cpu_note = CPU_NOTES[v.cpu_current > 0 ? 2 : v.cpu_kind];
    v.preset_note = "Sets the options: 960x540, 60 fps, light graphics";
    const Cross_Toolchain& tc = v.tc;
    v.compiler_note = !v.checked          ? std::string_view()
                      : !tc.clang.empty() ? std::string_view(tc.clang)
                                          : std::string_view(tc.error);
    // The toolchain has one error text for both tools. It belongs to the linker only when Clang
    // was found; without Clang the compiler row shows it and this note stays empty.
    v.linker_note = !tc.clang.empty() && tc.linker.empty() ? std::string_view(tc.error)
                    : !tc.linker.empty()                   ? std::string_view(tc.linker)
                                                           : std::string_view();
}

// Layout, bottom up for the action rows, then top down: the introduction,
// the panel of rows (v.pan, v.area, v.heights) and the task below it.
static void cross_layout(Ui_Ctx& ui, Rect k, Cross_View& v) {
    int64_t rest = std::max<int64_t>(k.h, 0);
    // Hands out height until none is left, so a low window shrinks the later parts to nothing
    // instead of giving them negative heights. With 50 pixels left, a request for 44 gets 44 and
    // the next one for 16 gets 6.
    auto take = [&](int64_t want) {
        int64_t got = std::min(want, rest);
        rest -= got;
        return got;
    };
    // The action row takes its height first, so Build is the last thing to lose its space in a low
    // window.
    int64_t rh = take(pts(ui, 44));
    v.action = {k.x, k.y + k.h - rh, k.w, rh};
    int64_t bottom = v.action.y - take(pts(ui, 16));
    if (!v.target.android) {
        int64_t h = take(pts(ui, 32));
        v.appimage_row = {k.x, bottom - h, k.w, h};
        bottom = v.appimage_row.y - take(pts(ui, 10));
    }
    // The introduction takes a second line where one cannot hold it.
    std::string_view intro =
        "Builds the game for another kind of computer, with the Game Options and Build Options. It runs there, "
        "not here.";
    int64_t intro_lines = ui.font_body ? (int64_t)wrap(ui.font_body, intro, k.w).size() : 1;
    int64_t intro_h = take(std::max(pts(ui, 24), intro_lines * (ui.font_body ? ui.font_body->line_height : 0)));
    if (ui.font_body) note_text(ui, intro, {k.x, k.y, k.w, intro_h}, COLOR_SECONDARY, ui.font_body);
    int64_t y = k.y + intro_h + take(pts(ui, 8));

    // Only the width matters here, as the height is what the rows are about to decide. The
    // 20-point side inset has to match that of v.area below.
    Rect area0 = inset({k.x, y, k.w, 0}, pts(ui, 20), 0);
    int64_t rows = 0;
    // Stored in the order in which draw_cross draws the rows, with the same Android condition; a
    // row added in one place has to be added in the other.
    v.heights[rows++] = cross_row_h(ui, area0, v.target.description);
    v.heights[rows++] = cross_row_h(ui, area0, v.cpu_note);
    if (v.target.android) v.heights[rows++] = cross_row_h(ui, area0, v.preset_note);
    v.heights[rows++] = cross_row_h(ui, area0, v.compiler_note);
    v.heights[rows++] = cross_row_h(ui, area0, v.linker_note);
    v.heights[rows++] = pts(ui, 46);  // the output folder: one line, shortened in the middle
    int64_t rows_h = 0;
    for (int64_t i = 0; i < rows; i++) rows_h += v.heights[i];
    // The extra 16 points are the 8-point insets above and below the rows.
    v.pan = {k.x, y, k.w, take(pts(ui, 16) + rows_h)};
    panel(ui, v.pan, pts(ui, 7), COLOR_PANEL);
    v.area = inset(v.pan, pts(ui, 20), pts(ui, 8));
    v.row_y = v.area.y;
    y = v.pan.y + v.pan.h + take(pts(ui, 10));
    // The task gets whatever height is left, which may be 0.
    draw_task(ui, {k.x, y, k.w, rest}, v.busy);
}

// The next row of the panel: its note rectangle, and its control's through
// ctl.
static Rect cross_next(Ui_Ctx& ui, Cross_View& v, std::string_view label, Rect& ctl) {
    // Uses up one height and moves row_y past the row, so each row calls this exactly once, also
    // when it has nothing to show.
    return draw_cross_next(ui, v.area, v.row_y, v.heights[v.row++], label, ctl);
}

static void cross_target_row(Ui_Ctx& ui, Cross_View& v) {
    const Cross_Target& target = v.target;
    Rect ctl;
    Rect note = cross_next(ui, v, "Target:", ctl);
    std::vector<std::string_view> names;
    int64_t current = 0;
    for (const Cross_Target& t : CROSS_TARGETS) {
        if (&t == &target) current = int64_t(names.size());
        names.push_back(t.name);
    }
    Dropdown_Result d = dropdown(ui, "xtarget", ctl, names, current, std::nullopt, v.idle);
    if (d.changed && v.idle) {
        // v.target stays bound to the old target, so the rest of this frame still describes that
        // one and the new choice shows from the next frame.
        settings_set(&Settings::cross_target, CROSS_TARGETS[d.index].id);
        v.save = true;
    }
    cross_note(ui, note, target.description, COLOR_SECONDARY);
}

static void cross_cpu_row(Ui_Ctx& ui, Cross_View& v) {
    Rect ctl;
    Rect note = cross_next(ui, v, "CPU:", ctl);
    std::vector<std::string_view> cpus;
    int64_t current = v.cpu_current;
    for (const Cross_CPU& c : v.target.cpus) cpus.push_back(c.label);
    Dropdown_Result d = dropdown(ui, "xcpu", ctl, cpus, current, std::nullopt, v.idle);
    if (d.changed && v.idle) {
        // Stores the CPU's mcpu text rather than its index, since every target has its own list
        // and an index would mean another CPU there.
        settings_set(&Settings::cross_cpu, v.target.cpus[d.index].mcpu);
        v.save = true;
    }
    cross_note(ui, note, CPU_NOTES[current > 0 ? 2 : v.cpu_kind], COLOR_SECONDARY);
}

static void cross_preset_row(Ui_Ctx& ui, Cross_View& v) {
    Rect ctl;
    Rect note = cross_next(ui, v, "Settings:", ctl);
    if (button(ui, ctl, "Use Android Preset", v.idle, false) && v.idle) {
        // The preset touches the Game Options too, so besides the save it needs the game's
        // configuration refreshed; v.save would bring about only the save. The fields must be set
        // before either is started.
        android_preset(v.s);
        settings_save_start();
        refresh_game_cfg_start();
    }
    tooltip_zone(ui, "xpreset", ctl,
                 "Sets the Game Options and Build Options for a phone: 960x540, 60 fps, 512 shadows, "
                 "anti-aliasing off, half-resolution effects, 4 GB memory, -O1, 2 pipeline threads. Builds for "
                 "this computer use them too.");
    cross_note(ui, note, v.preset_note, COLOR_SECONDARY);
}

static void cross_tool_rows(Ui_Ctx& ui, Cross_View& v) {
    const Cross_Toolchain& tc = v.tc;
    Rect ctl;
    Rect note = cross_next(ui, v, "Compiler:", ctl);
    // Until the search for compilers is over, the row says so instead of reporting that Clang is
    // missing.
    if (!v.checked) {
        text_in(ui, ui.font_body, "Looking for compilers\u2026", ctl.x, ctl, ctl.w, COLOR_SECONDARY);
    } else if (!tc.clang.empty()) {
        text_in(ui, ui.font_body, compiler_label(tc.clang), ctl.x, ctl, ctl.w, COLOR_TEXT);
        cross_note(ui, note, tc.clang, COLOR_SECONDARY);
    } else {
        text_in(ui, ui.font_body, "No Clang found", ctl.x, ctl, ctl.w, COLOR_ERROR);
        cross_note(ui, note, tc.error, COLOR_ERROR);
    }

    note = cross_next(ui, v, "Linker:", ctl);
    // The same conditions as in cross_notes, so the text drawn is the one the row's height was
    // measured for. Without Clang neither branch runs and the row keeps only its label.
    if (!tc.clang.empty() && tc.linker.empty()) {
        text_in(ui, ui.font_body, "No lld found", ctl.x, ctl, ctl.w, COLOR_ERROR);
        cross_note(ui, note, tc.error, COLOR_ERROR);
    } else if (!tc.linker.empty()) {
        text_in(ui, ui.font_body, "LLVM lld", ctl.x, ctl, ctl.w, COLOR_TEXT);
        cross_note(ui, note, tc.linker, COLOR_SECONDARY);
    }
}

static void cross_output_row(Ui_Ctx& ui, Cross_View& v) {
    Rect ctl;
    Rect note = cross_next(ui, v, "Output:", ctl);
    std::string_view out_file = cross_out_file(v.target);
    // Asked of the disk every frame, so the row turns to "Built" once the file exists, with no
    // message from the task.
    bool built = file_exists(pjoin({v.out_dir, out_file}));
    text_in(ui, ui.font_body, built ? "Built" : "Not built yet", ctl.x, ctl, ctl.w,
            built ? COLOR_SUCCESS : COLOR_SECONDARY);
    widget_log(ui, "text", "xoutput", out_file, ctl, true, built ? "true" : "false");
    if (ui.font_small) path_in(ui, ui.font_small, v.out_dir, note, note.w, COLOR_SECONDARY, "xoutput_dir");
}

// The action row (Build, or Cancel while a task runs) and the AppImage row.
static void cross_actions(Ui_Ctx& ui, Rect k, Cross_View& v) {
    const Rect& action = v.action;
    std::string name(v.target.name);
    // The task is started under the untranslated name; the button shows the translated label.
    std::string build_name(temp_printf("Build for %s", name.c_str()));
    std::string_view build_label = zo_i18n::trf("Build for %s", name.c_str());
    int64_t bw = std::min(button_w(ui, build_label, pts(ui, 220), ui.font_bold), k.w);
    Rect build{action.x + action.w - bw, action.y, bw, action.h};
    // checked is needed besides the empty error: before the search has finished, an empty error
    // does not mean that a toolchain was found.
    bool ready = v.game_ok && v.tc.error.empty() && v.idle && v.checked;
    // task_start is reached only on a click with everything ready. When it refuses, the branch is
    // skipped and the task's name is left alone.
    if (button(ui, build, build_label, ready, true, ui.font_bold) && ready &&
        task_start(build_name, cross_build_task)) {
        // The task's texts are shared with other threads, so the format and its argument are set
        // under the task's mutex.
        std::lock_guard<std::mutex> lock(task.mu);
        task.name_format = {"Build for %s", {name}, {}};
    }
    if (!v.target.android) {
        int64_t lx = build.x - (bw + pts(ui, 12));
        text_in(ui, ui.font_body, "As AppImage:", lx, v.appimage_row, bw + pts(ui, 12),
                v.idle ? COLOR_TEXT : COLOR_DISABLED_TEXT);
        Toggle_Result t =
            toggle(ui, {build.x, v.appimage_row.y, bw, pts(ui, 32)}, v.s.cross_appimage, v.idle, "cross_appimage");
        if (t.changed && v.idle) {
            v.s.cross_appimage = t.value;
            v.save = true;
        }
        int64_t lw = std::min(text_w(ui.font_body, zo_i18n::tr("As AppImage:")), bw + pts(ui, 12));
        tooltip_zone(ui, "xappimage", {lx, v.appimage_row.y, lw + pts(ui, 12) + pts(ui, 100), pts(ui, 32)},
                     "On: Build makes one file, Corvanthile-<CPU>.AppImage, with the game and its settings inside, "
                     "instead of the program and its .cfg. Off: the program, as before.");
    }
    // The first reason that applies is shown: a running task, then the missing game, then the
    // toolchain's error. With none of them it says what Build will make and where.
    std::string_view why;
    if (v.busy) {
        why = "Wait for the current task to finish.";
        if (button(ui, {k.x, action.y + pts(ui, 6), pts(ui, 100), pts(ui, 32)}, "Cancel", true, false)) task_cancel();
    } else {
        why = !v.game_ok ? "Needs the game (its exe is read for the build): choose its folder on the Home tab."
              : !v.tc.error.empty() ? std::string_view(v.tc.error)
                                    : zo_i18n::trf("Builds the game for %s into %s.", name.c_str(), v.out_dir.c_str());
    }
    tooltip_zone(ui, "xbuild", build, why);
    // The reason stays readable without hovering (the end-to-end tests).
    widget_log(ui, "tooltip", "xbuild", why, build, true, "null");
}

void draw_cross(Ui_Ctx& ui, Rect k) {
    // The state is read once, here, so all the rows of a frame agree on whether they are locked
    // even if the task ends meanwhile.
    Cross_View v(cross_target());
    v.busy = task.running.load();
    v.idle = !v.busy;
    v.game_ok = get_game().ok;
    v.tc = cross_toolchain();
    v.checked = deps_checked.load();
    v.out_dir = std::string(cross_out_dir(v.target));
    cross_notes(v);
    cross_layout(ui, k, v);

    cross_target_row(ui, v);
    cross_cpu_row(ui, v);
    if (v.target.android) cross_preset_row(ui, v);
    cross_tool_rows(ui, v);
    cross_output_row(ui, v);
    // While a task runs the rows above do nothing: say why over them.
    if (v.busy) tooltip_zone(ui, "xbusy", v.pan, "Wait for the current task to finish.");
    cross_actions(ui, k, v);

    if (v.save) settings_save_start();
}

}  // namespace launcher
