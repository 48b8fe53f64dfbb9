#pragma once
// A window without a GPU for the kit's tests: the in-memory back end, the
// real embedded fonts, a Ui_Ctx at 1080 x 760 and scale 1, a clock the test
// moves, and frames driven by mouse input.
#include "launcher/core/mod_services.h"
#include "launcher/screens/ui.h"
#include "shared/zo_input/input.h"
#include "shared/zo_system/ren/test_backend.h"

#include <functional>
#include <gtest/gtest.h>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace launcher {

struct Kit : testing::Test {
    ren::Memory_Backend mem;
    ren::Renderer r;
    ren_assets::Library lib;
    Ui_Ctx ui;
    static int64_t now_ns;  // the clock the kit reads

    void SetUp() override;
    void TearDown() override;
    // Starts a frame: the pointer at (x, y), clicked when the button went
    // down this frame, held while it is down. Runs the kit's frame start.
    void begin(int64_t x, int64_t y, bool clicked = false, bool held = false);
    // Starts a frame of the whole window from a platform input (pointer,
    // buttons, wheel), taken as the frame loop takes it (window_input).
    void begin_input(const zo_input::Input_State& in);
    // The open list and the tooltip, then the end of the frame.
    void end();
    // Commands recorded so far this frame.
    size_t commands() const { return r.list.commands.size(); }
};

// One widget of the widget log (VRNT_WIDGET_LOG), as a frame test reads it.
struct Logged {
    std::string kind, id, label, value;
    Rect r;
    bool enabled = false;
};
// The widget log in a file of the test's own: open turns the log on,
// next() gives the widgets logged since the last call.
struct Log_Reader {
    std::string path;
    size_t read = 0;
    bool open(const std::string& file);
    void close();
    std::vector<Logged> next();
};
// The first logged widget with this label (and kind, when given); a copy.
std::optional<Logged> logged(const std::vector<Logged>& ws, std::string_view label, std::string_view kind = {});
// The first logged widget with this kind and id; a copy.
std::optional<Logged> logged_id(const std::vector<Logged>& ws, std::string_view kind, std::string_view id);

// Whether a frame's list shows `text` (or a text that begins with it: a
// note's first line) in font f and colour c, anywhere: its glyphs as
// draw_text lays them out, at one offset. Texts that are not widgets (the
// tabs' headers, the rows' notes) are read back this way.
bool drew_text(const ren::Draw_List& l, ren::Font* f, std::string_view text, Color c);
// The colour that text was drawn in by this list, among these; nothing
// when it was drawn in none of them.
std::optional<Color> drew_text_in(const ren::Draw_List& l, ren::Font* f, std::string_view text,
                                  std::initializer_list<Color> colours);

// The data folder's settings.txt as it is on disk once the window's saves
// handed over so far are written; empty when missing.
std::string saved_settings();
// Whether settings.txt holds this whole line.
bool saved_has(std::string_view line);

// What must never run inside a frame (a write, a rebuild of the mods
// overlay) reports where it ran: window_probe_start takes the calling
// thread as the window's and clears the mark; window_probe_here sets it
// when called on that thread, and answers whether it did.
void window_probe_start();
bool window_probe_here();
bool window_probe_hit();
// A mods overlay that only probes and makes nothing, for mod_services.
bool overlay_probed(Mods_Log& log);
std::function<bool(Mods_Log& log)> overlay_probed_prepare();

// Polls the folder chooser, as each frame does, until it has answered and
// the answer was taken, or about 5 s.
void pick_settle();

}  // namespace launcher
