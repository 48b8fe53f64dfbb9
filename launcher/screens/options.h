#pragma once
// The Game Options and Build Options tabs: two views of one screen,
// `draw_options`, each a header, a scrolling panel of option rows under
// section headings, and a save step at the end of the frame. Every change
// is saved at once: settings.txt, and the built game's Corvanthile.cfg when
// the row is one the game reads and the file exists. While a task runs,
// nothing here changes a setting (the task may be reading them) and the
// header says so.
//
// Also the rules behind the rows, as plain functions of the settings record:
// the aspect groups of the resolution table, the anti-aliasing pick, the
// pipeline thread choices and the GUI scale steps.
//
// Main (UI) thread only.
#include "launcher/core/settings.h"
#include "launcher/screens/ui.h"

#include <cstdint>
#include <string_view>

namespace launcher {

// [SECTION] Rules behind the rows

// A group of RESOLUTIONS rows of one shape, in the Aspect Ratio dropdown's
// order (which is not table order).
struct Aspect_Group {
    std::string_view label;
    int64_t first, count;  // RESOLUTIONS rows first .. first + count - 1
    std::string_view note;
};
inline constexpr Aspect_Group ASPECT_GROUPS[] = {
    {"16:9", 0, 8, "The game's own shape"},
    {"16:10", 15, 7, "16:10: the whole screen, the view taller than at 16:9 (movies keep thin bars)"},
    {"Ultrawide", 8, 7, "21:9 and 32:9: the 3D drawn across the whole width"},
    {"4:3", 22, 6,
     "4:3: the whole screen, the view taller than at 16:9 (the HUD keeps its 16:9 shape; movies letterboxed)"},
};
// The position in ASPECT_GROUPS of the group holding the resolution row
// (clamped to the table).
int64_t aspect_of(int64_t resolution);
// The row to use after a switch to group `aspect`: the one whose height is
// closest to the current row's (the first on a tie), and in the 16:9 group
// never the two rows below 1280 x 720.
int64_t aspect_switch(int64_t resolution, int64_t aspect);

// Sets the anti-aliasing flags for a method picked in the Custom rows. The
// flags nest: TAA keeps FXAA on, MSAA clears both.
void aa_pick(Settings& s, Aa_M m);

// The Pipeline Build Threads choices for a host with `cpus` logical CPUs
// (0 or less: unknown): items 1 .. top, `best` being what setting 0 means.
struct Pipe_Choices {
    int64_t top, best;
};
Pipe_Choices pipe_choices(int64_t cpus);
// The setting a pick of n threads stores: 0 (automatic) when n is the best.
int64_t pipe_pick(int64_t n, int64_t cpus);

// GUI Scale moves in steps of 5 percent: the nearest step, halves up.
inline int64_t gui_scale_snap(int64_t v) { return (v + 2) / 5 * 5; }

// The logical CPU count the Pipeline Build Threads row offers threads for:
// the CPUs this process may use (host layer). Tests put a fixed count here.
extern int64_t (*options_cpu_count)();

// [SECTION] The screen

// Draws Game Options (page 0) or Build Options (page 1) into r, handles its
// input and saves what changed.
void draw_options(Ui_Ctx& ui, Rect r, int page);

// One line of text for the tabs' rows: translated (unless raw), cut to
// max_w, drawn at x and centred vertically in the band.
void text_in(Ui_Ctx& ui, ren::Font* f, std::string_view text, int64_t x, Rect band, int64_t max_w, Color c,
             bool raw = false);
// A path on one line at band's left, centred vertically in it: whole when
// it fits in max_w, else shortened in the middle (its name kept) with the
// whole path one hover away (tooltip `id`).
void path_in(Ui_Ctx& ui, ren::Font* f, std::string_view path, Rect band, int64_t max_w, Color c, std::string_view id);
// A section heading of the tabs' scrolling panels, `cursor` pixels below
// area's top: the title in the accent colour over a rule. Moves cursor past
// it and returns the title's line.
Rect options_section(Ui_Ctx& ui, Rect area, int64_t& cursor, std::string_view title);

}  // namespace launcher
