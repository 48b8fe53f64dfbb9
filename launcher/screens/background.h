#pragma once
// The window's background and glass panes.
//
// A procedural cloud shader is rendered into a half-size texture whenever
// the window's pixel size changes and stretched over the window every
// frame; two blurred copies at a quarter and an eighth of the size are made
// with it, the eighth-size one being the glass shader's backdrop. When a
// shader or a texture cannot be made, the window stays flat for the rest of
// the run: no background (the clear colour shows), opaque dialogs and
// panels. Glass mode is the glass shader plus a built background.
//
// Main (UI) thread only.
#include "launcher/screens/ui.h"
#include "shared/zo_system/ren/assets/assets.h"
#include "shared/zo_system/ren/ren.h"

#include <cstdint>

namespace launcher {

struct Bg_Size {
    int64_t w = 0, h = 0;
    bool operator==(const Bg_Size&) const = default;
};

extern ren::Renderer* bg_r;
extern uint32_t bg_shader, glass_shader, blur_shader;
extern uint32_t bg_tex, blur_a, blur_b, frost_a, frost_b;
extern Bg_Size bg_size;  // (0, 0) until the first build

// The glass shader exists and the background was built.
bool glass_active();

// Start-up: creates the background and glass shaders and registers the
// built-in "blur" shader in the library; unless all three exist, none of
// the background is used.
void bg_setup(ren::Renderer& r, ren_assets::Library& lib);
// Every frame right after begin_frame, when bg_shader is set: rebuilds the
// targets when the window's pixel size changed, then draws the background
// over ui.window_rect.
void bg_prepare(Ui_Ctx& ui, ren::Renderer& r);
// One horizontal and one vertical blur pass between two w x h targets; the
// result is back in a.
void bg_prepare_pass(ren::Draw_List& l, int64_t w, int64_t h, uint32_t a, uint32_t b, float radius);
// A glass pane over box (dialog_box in glass mode).
void glass_pane(Ui_Ctx& ui, Rect box);
// Shutdown: destroys the five targets and the two shaders; handles go to 0.
void bg_shutdown();

}  // namespace launcher
