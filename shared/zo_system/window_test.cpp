// Real windows under Xvfb with Mesa's lavapipe and the Vulkan validation
// layer on: any validation message fails the test. Pixels are read back
// through the back end's read_texture slot and compared with the formulas
// the pipelines must compute.
//
// Index:
// - [SECTION] Fixture and helpers
// - [SECTION] Window and input
// - [SECTION] Materials, blends, clips, passes
// - [SECTION] Shaders
// - [SECTION] Text
// - [SECTION] Lifetimes and failures
#include "shared/zo_system/harness/harness.h"
#include "shared/zo_system/platform/platform.h"
#include "shared/zo_system/platform/sdl.h"
#include "shared/zo_system/ren/assets/assets.h"
#include "shared/zo_system/ren/ttf/ttf.h"
#include "shared/zo_system/ren/vulkan/vk.h"
#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>
#include "shared/zo_system/base/temp.h"
#include "shared/zo_system/zo_system.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

namespace {

using namespace ren;

// [SECTION] Fixture and helpers

struct Win : testing::Test {
    // Null until SetUp has opened the window. A skipped test leaves it null, which is why TearDown
    // tests it before closing.
    zo_system::System* sys = nullptr;
    // Points into *sys, so it is valid only from the end of SetUp until TearDown closes the
    // system.
    Renderer* r = nullptr;

    // A skip or a failed ASSERT in here keeps the test body from running, so bodies may use sys
    // and r without checking them. TearDown still runs in both cases and has to cope with a
    // half-made fixture.
    void SetUp() override {
        std::string why;
        if (!harness_start(true, &why)) GTEST_SKIP() << why;
        zo_i18n::Text no_window;
        sys = zo_system::open("Corvanthile", 1080, 760, 940, 640, &no_window);
        ASSERT_NE(sys, nullptr) << no_window.en;
        ASSERT_NE(sys->renderer.backend.render, nullptr) << zo_system::renderer_problem(*sys).en;
        r = &sys->renderer;
    }
    void TearDown() override {
        // Closing comes before the validation log is read, so messages raised while the renderer
        // is torn down fail the test as well. With no harness display the log is left alone, as in
        // a skipped run.
        if (sys) zo_system::close(sys);
        if (!harness_display().empty()) { EXPECT_EQ(harness_validation_log(), ""); }
    }

    // Makes an empty texture that frames can draw into. Nearest is the default filter, so a target
    // drawn elsewhere at its own size gives back its exact texels.
    uint32_t target(int64_t w, int64_t h, Filter f = Filter::Nearest) {
        Texture_Desc d;
        d.flags = TEXTURE_RENDER_TARGET;
        return made(d, w, h, f);
    }
    uint32_t texture(int64_t w, int64_t h, std::span<const uint8_t> px, Pixel_Format fmt = Pixel_Format::RGBA8,
                     Filter f = Filter::Nearest) {
        Texture_Desc d;
        d.format = fmt;
        d.pixels = px;
        return made(d, w, h, f);
    }
    // The texture of d at w by h with filter f; its creation must succeed.
    uint32_t made(Texture_Desc d, int64_t w, int64_t h, Filter f) {
        // d is this function's own copy, so the caller's description stays as it was. The check is
        // an EXPECT: a failed creation marks the test as failed but lets it run on with whatever
        // handle was written.
        d.width = w;
        d.height = h;
        d.filter = f;
        uint32_t t = 0;
        EXPECT_TRUE(create_texture(*r, d, &t));
        return t;
    }
    // One frame: begin, draw, end; true when it was presented.
    template <class F>
    bool frame(F draw, Color clear = 0xFF000000) {
        // The draw list is only filled between begin_frame and end_frame, so every draw, push and
        // scope belongs in the callback. Events are polled first, which lets pump_until read fresh
        // input right after the frame. end_frame reports success as 0, hence the comparison.
        platform::poll_events();
        begin_frame(*r, clear);
        draw(r->list);
        return end_frame(*r) == 0;
    }
    // Call it after the frame that drew t has ended. The result is a copy on the CPU side, so it
    // can be compared with what later frames leave in the same texture.
    Texture_Pixels read(uint32_t t) {
        Texture_Pixels px;
        EXPECT_TRUE(read_texture(*r, t, &px));
        return px;
    }
};

// Assumes four bytes per pixel and does no bounds check. On a little-endian machine the first
// byte, red, ends up lowest, which matches the layout of Color: the bytes 10, 20, 30, 255 read as
// 0xFF1E140A.
uint32_t px_at(const Texture_Pixels& p, int64_t x, int64_t y) {
    uint32_t v;
    memcpy(&v, &p.pixels[(size_t)(y * p.width + x) * 4], 4);
    return v;
}

// Comparing these strings instead of the numbers makes a failed check print its colours as eight
// hex digits, alpha first and red last.
std::string hex(uint32_t v) {
    char b[16];
    snprintf(b, sizeof b, "%08X", v);
    return b;
}

// Channel-wise closeness: within `tol` steps of 255.
bool near(uint32_t got, const float want[4], int tol = 1) {
    // got is taken apart from the low byte up, so want is in the order r, g, b, a. want is clamped
    // before scaling because a blend sum may pass 1 while an 8-bit target saturates: 1.2 is
    // expected as 255.
    for (int k = 0; k < 4; k++) {
        int g = (int)((got >> (8 * k)) & 0xFF);
        int w = (int)std::lround(std::clamp(want[k], 0.0f, 1.0f) * 255.0f);
        if (std::abs(g - w) > tol) return false;
    }
    return true;
}

template <class T>
T sym(const char* name) {
    // The lookup goes through the library the platform layer itself loaded, so these calls act on
    // the same SDL state as the window under test. A missing symbol gives null; callers assert on
    // that before the first call.
    return reinterpret_cast<T>(dlsym(platform::sdl_library(), name));
}

// [SECTION] Window and input

TEST_F(Win, launcher_window_opens_at_its_size_with_its_minimum) {
    EXPECT_EQ(sys->window->drawable_width, 1080);
    EXPECT_EQ(sys->window->drawable_height, 760);
    EXPECT_EQ(sys->window->scale, 1.0f);
    EXPECT_EQ(sys->window->surface_kind, Surface_Kind::X11);
    auto get_min = sym<void (*)(SDL_Window*, int*, int*)>("SDL_GetWindowMinimumSize");
    ASSERT_NE(get_min, nullptr);
    int mw = 0, mh = 0;
    get_min(sys->window->sdl_window, &mw, &mh);
    EXPECT_EQ(mw, 940);
    EXPECT_EQ(mh, 640);
    EXPECT_TRUE(frame([](Draw_List&) {}));
    // The statistics are read after a presented frame, so the swapchain they describe is one that
    // has really been used.
    ren_vulkan::Stats st = ren_vulkan::stats(*r);
    EXPECT_EQ(st.swapchain_width, 1080);
    EXPECT_EQ(st.swapchain_height, 760);
    EXPECT_NE(std::string(r->backend.description).find("Vulkan 1."), std::string::npos);
}

// Frames until `done` says so (test_eventually's time at most); the input
// of every frame is folded into one state, and each frame's flags are OR-ed
// into `seen`.
template <class F>
bool pump_until(Win& t, zo_input::Input_State& st, zo_input::Input_State& seen, F done) {
    // Each attempt runs one frame, takes its input into st, adds that to seen and only then asks
    // done. seen is never cleared here, so a caller that waits for something new must first reset
    // the field it watches, as the wheel and text checks do.
    return test_eventually([&] {
        t.frame([](Draw_List&) {});
        platform::input_frame(*t.sys->window, st);
        // A press or release shows in st for a single frame and could come and go between two
        // looks. OR-ing keeps every flag that ever appeared, though not the order in which they
        // came.
        for (int k = 0; k < zo_input::KEY_COUNT; k++) seen.keys[k] |= st.keys[k];
        for (int k = 0; k < zo_input::MOUSE_BUTTON_COUNT; k++) seen.mouse_buttons[k] |= st.mouse_buttons[k];
        for (int p = 0; p < zo_input::MAX_PADS; p++) {
            for (int k = 0; k < zo_input::GAMEPAD_BUTTON_COUNT; k++) seen.pad_buttons[p][k] |= st.pad_buttons[p][k];
            seen.pad_connected[p] = seen.pad_connected[p] || st.pad_connected[p];
        }
        seen.wheel_y += st.wheel_y;
        // Runes beyond MAX_TEXT_RUNES are dropped here, which keeps the write inside seen.text
        // however long the wait lasts.
        for (int64_t k = 0; k < st.text_count && seen.text_count < zo_input::MAX_TEXT_RUNES; k++)
            seen.text[seen.text_count++] = st.text[k];
        // Some predicates return the integer left by a mask test, such as 4, so the result is
        // turned into a plain bool here.
        return bool(done());
    });
}

// The name is a pattern anchored at both ends, so a window whose title merely contains the word
// does not match. The result is spliced into shell commands, so the line end has to go. It is
// empty when no window was found.
std::string window_id() {
    std::string out = test_sh("xdotool search --name '^Corvanthile$' 2>/dev/null | head -1");
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

TEST_F(Win, xdotool_clicks_wheel_keys_and_text_reach_the_input_state) {
    TEST_NEEDS_TOOL("xdotool");
    zo_input::Input_State st, seen;
    // One frame is run before the search, so the window has had its events pumped and something
    // presented when xdotool looks for it.
    frame([](Draw_List&) {});
    std::string id = window_id();
    ASSERT_FALSE(id.empty());
    using zo_input::Key;
    using zo_input::Mouse_Button;
    // A click at (100, 50) inside the window: pressed and released, position known.
    test_sh("xdotool mousemove --window " + id + " 100 50 click 1");
    EXPECT_TRUE(pump_until(*this, st, seen,
                           [&] { return (seen.mouse_buttons[(int)Mouse_Button::Left] & zo_input::RELEASED) != 0; }));
    // Both flags are checked in seen, not st, because the press and the release may fall into one
    // frame or into two.
    EXPECT_EQ(seen.mouse_buttons[(int)Mouse_Button::Left] & 6, 6);
    EXPECT_EQ(st.mouse_x, 100.f);
    EXPECT_EQ(st.mouse_y, 50.f);
    // There is no mousemove here: the pointer still rests at (100, 50) from the first click, so
    // this one lands in the window too.
    test_sh("xdotool click 3");
    EXPECT_TRUE(pump_until(*this, st, seen, [&] { return seen.mouse_buttons[(int)Mouse_Button::Right] & 4; }));
    // Wheel: down one step, then up two (the sum reaches 1 only at the end).
    seen.wheel_y = 0;
    // X11 delivers wheel steps as buttons, 5 for down and 4 for up, so the running sum goes -1, 0,
    // 1. With the ups first it would reach 1 after a single step, and the wait could end with
    // events still on their way.
    test_sh("xdotool click 5 click 4 click 4");
    EXPECT_TRUE(pump_until(*this, st, seen, [&] { return seen.wheel_y == 1.f; }));
    // Keys: q held across frames, then released; Escape and F1 tapped.
    test_sh("xdotool keydown q");
    // Comparing for equality, not with a mask, waits for a frame in which HELD is the only flag,
    // that is one after the frame of the press. The check that follows then finds the flags of the
    // press in seen.
    EXPECT_TRUE(pump_until(*this, st, seen, [&] { return st.keys[(int)Key::Q] == zo_input::HELD; }));
    EXPECT_EQ(seen.keys[(int)Key::Q] & 3, 3);
    test_sh("xdotool keyup q key Escape key F1");
    EXPECT_TRUE(pump_until(*this, st, seen, [&] {
        return (seen.keys[(int)Key::Q] & 4) && (seen.keys[(int)Key::F1] & 4) && (seen.keys[(int)Key::Escape] & 4);
    }));
    // seen cannot answer this, as it still carries the HELD flag from before the release. st holds
    // the last frame alone.
    EXPECT_EQ(st.keys[(int)Key::Q] & zo_input::HELD, 0);
    // Typed text arrives as runes.
    seen.text_count = 0;
    // The count was set back to 0 because the q held down above may have produced text of its own,
    // which would shift the indices checked below.
    test_sh("xdotool type 'ab1'");
    EXPECT_TRUE(pump_until(*this, st, seen, [&] { return seen.text_count >= 3; }));
    // The wait accepts three or more, so this is the line that catches a rune delivered twice. It
    // is an ASSERT because the lines after it index the array.
    ASSERT_EQ(seen.text_count, 3);
    EXPECT_EQ(seen.text[0], (uint32_t)'a');
    EXPECT_EQ(seen.text[2], (uint32_t)'1');
}

// Drives the pad code without hardware: SDL's virtual joystick is attached, its buttons and axes
// are set from here, and the result is read from the input state like that of a real pad. SDL
// passes on the set values when it next updates its joysticks, so each change is followed by
// pump_until.
TEST_F(Win, virtual_game_controller_reads_back) {
    auto attach = sym<int (*)(SDL_JoystickType, int, int, int)>("SDL_JoystickAttachVirtual");
    auto detach = sym<int (*)(int)>("SDL_JoystickDetachVirtual");
    auto open_js = sym<SDL_Joystick* (*)(int)>("SDL_JoystickOpen");
    auto close_js = sym<void (*)(SDL_Joystick*)>("SDL_JoystickClose");
    auto set_button = sym<int (*)(SDL_Joystick*, int, Uint8)>("SDL_JoystickSetVirtualButton");
    auto set_axis = sym<int (*)(SDL_Joystick*, int, Sint16)>("SDL_JoystickSetVirtualAxis");
    ASSERT_TRUE(attach && detach && open_js && set_button && set_axis && close_js);
    int index = attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX, SDL_CONTROLLER_BUTTON_MAX, 0);
    ASSERT_GE(index, 0);
    // attach returns a device index, but the setters need an opened joystick, so the test keeps a
    // handle of its own beside whatever the platform layer opens.
    SDL_Joystick* js = open_js(index);
    ASSERT_NE(js, nullptr);
    zo_input::Input_State st, seen;
    using zo_input::Gamepad_Axis;
    using zo_input::Gamepad_Button;
    EXPECT_TRUE(pump_until(*this, st, seen, [&] { return st.pad_connected[0]; }));
    set_button(js, SDL_CONTROLLER_BUTTON_A, 1);
    set_button(js, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 1);
    // A trigger is an axis in SDL, yet the input state reports it both as an axis and as a button.
    // Full travel must therefore give 1.0 on the axis and a held Right_Trigger, while the
    // untouched left trigger stays at 0.
    set_axis(js, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    // The negative end of Sint16 reaches one step further than the positive: -32768 / 32767 is
    // about -1.00003. The later comparison with exactly -1 holds only because the value is
    // clamped.
    set_axis(js, SDL_CONTROLLER_AXIS_LEFTX, -32768);
    // All four values were set before any frame ran, so once the A button shows up the others can
    // be checked without a wait of their own.
    EXPECT_TRUE(pump_until(*this, st, seen, [&] { return st.pad_buttons[0][(int)Gamepad_Button::Face_Down] & 1; }));
    EXPECT_EQ(seen.pad_buttons[0][(int)Gamepad_Button::Face_Down] & 3, 3);
    EXPECT_EQ(st.pad_buttons[0][(int)Gamepad_Button::Dpad_Left] & 1, 1);
    EXPECT_EQ(st.pad_buttons[0][(int)Gamepad_Button::Right_Trigger] & 1, 1);
    EXPECT_EQ(st.pad_buttons[0][(int)Gamepad_Button::Left_Trigger], 0);
    EXPECT_EQ(st.pad_axes[0][(int)Gamepad_Axis::Right_Trigger], 1.f);
    EXPECT_EQ(st.pad_axes[0][(int)Gamepad_Axis::Left_X], -1.f);  // clamped
    set_button(js, SDL_CONTROLLER_BUTTON_A, 0);
    EXPECT_TRUE(pump_until(*this, st, seen, [&] { return seen.pad_buttons[0][(int)Gamepad_Button::Face_Down] & 4; }));
    // The test's handle is closed before the device is detached, so it does not keep a joystick
    // that is gone.
    close_js(js);
    detach(index);
    // st has to be asked here: pad_connected in seen only ever turns true. After the pad has gone
    // its axes must read 0 again, or a trigger held at that moment would stay pulled.
    EXPECT_TRUE(pump_until(*this, st, seen, [&] { return !st.pad_connected[0]; }));
    EXPECT_EQ(st.pad_axes[0][(int)Gamepad_Axis::Right_Trigger], 0.f);
}

TEST_F(Win, resize_gives_the_new_swapchain_size_on_the_next_frame) {
    auto set_size = sym<void (*)(SDL_Window*, int, int)>("SDL_SetWindowSize");
    ASSERT_NE(set_size, nullptr);
    ASSERT_TRUE(frame([](Draw_List&) {}));
    set_size(sys->window->sdl_window, 1000, 700);
    // The X server answers a resize in its own time, so the test polls until the change is
    // reported. It polls directly and not through frame(), so nothing is drawn while the window
    // and the renderer disagree about the size.
    ASSERT_TRUE(test_eventually([&] {
        platform::poll_events();
        return (sys->window->changes & platform::CHANGE_RESIZED) != 0;
    }));
    EXPECT_EQ(sys->window->drawable_width, 1000);
    EXPECT_EQ(sys->window->drawable_height, 700);
    // The renderer is told the new size by hand, and the very next frame must be presented at it.
    // begin_frame and end_frame are called directly, so no further events are polled in between
    // and no second attempt can hide a lost frame.
    renderer_resize(*r, sys->window->drawable_width, sys->window->drawable_height);
    begin_frame(*r, 0xFF000000);
    EXPECT_EQ(end_frame(*r), 0);
    ren_vulkan::Stats st = ren_vulkan::stats(*r);
    EXPECT_EQ(st.swapchain_width, 1000);
    EXPECT_EQ(st.swapchain_height, 700);
}

// [SECTION] Materials, blends, clips, passes

void unpack(uint32_t c, float out[4]) {
    // Red comes from the lowest byte: 0x80C04020 gives 32, 64, 192 and 128, each over 255.
    for (int k = 0; k < 4; k++) out[k] = (float)((c >> (8 * k)) & 0xFF) / 255.0f;
}

// What a blend state computes from a source and a destination colour.
void blend_cpu(Blend b, const float s[4], const float d[4], float out[4]) {
    // Colours are the straight, not premultiplied, values of the source. For Alpha with source red
    // 32, source alpha 128 and destination red 144 the result is 32 * 0.502 + 144 * 0.498, about
    // 88. The result is not clamped here; near() does that.
    float as = s[3];
    for (int k = 0; k < 3; k++) {
        switch (b) {
        case Blend::Alpha: out[k] = s[k] * as + d[k] * (1 - as); break;
        case Blend::Opaque: out[k] = s[k]; break;
        case Blend::Additive: out[k] = s[k] * as + d[k]; break;
        case Blend::Premultiplied: out[k] = s[k] + d[k] * (1 - as); break;
        case Blend::Modulate: out[k] = d[k] * s[k]; break;
        }
    }
    // Alpha follows rules of its own: Additive and Modulate leave the destination's alpha as it
    // was, while Alpha and Premultiplied build it up. Source 128 over destination 192 gives 128 +
    // 192 * 0.498, about 224.
    switch (b) {
    case Blend::Alpha:
    case Blend::Premultiplied: out[3] = as + d[3] * (1 - as); break;
    case Blend::Opaque: out[3] = as; break;
    case Blend::Additive:
    case Blend::Modulate: out[3] = d[3]; break;
    }
}

TEST_F(Win, every_material_with_every_blend_matches_the_formula) {
    const Color vertex = 0x80C04020;  // r 0x20, g 0x40, b 0xC0, a 0x80
    const Color dst = 0xC0306090;
    const uint8_t texel[4] = {0xC0, 0x80, 0xFF, 0xE0};
    const uint8_t coverage = 0xCC;  // 0.8: coverage scales alpha; the distance field is inside
    uint8_t rgba[2 * 2 * 4], r8[2 * 2];
    // All four texels are alike, so neither the filter nor the exact texture coordinates can
    // influence the result; only the material and the blend do.
    for (int i = 0; i < 4; i++) {
        memcpy(&rgba[i * 4], texel, 4);
        r8[i] = coverage;
    }
    uint32_t tex_rgba = texture(2, 2, rgba);
    uint32_t tex_r8 = texture(2, 2, r8, Pixel_Format::R8);
    const Material mats[] = {Material::Solid, Material::Textured, Material::Coverage, Material::Sdf};
    const int cell = 4;
    // One row of 20 cells, 4 pixels wide, holds every pair: cell m * 5 + b is material m with
    // blend b. Material 2 with blend 3 is cell 13, so x runs from 52 to 55.
    uint32_t t = target(cell * 20, cell);
    ASSERT_TRUE(frame([&](Draw_List& l) {
        auto scope = scope_target(l, t, cell * 20, cell);
        for (int m = 0; m < 4; m++)
            for (int b = 0; b < 5; b++) {
                Rect rc{(m * 5 + b) * cell, 0, cell, cell};
                // dst is first written opaquely into the cell, so the blend under test starts from
                // a known destination, alpha included.
                push_blend(l, Blend::Opaque);
                draw_rect(l, rc, dst);
                pop_blend(l);
                // The cast relies on the five blends having the values 0 to 4. A sixth one would
                // need the loop limits, the target's width and blend_cpu extended together.
                push_blend(l, (Blend)b);
                if (mats[m] == Material::Solid) draw_rect(l, rc, vertex);
                else draw_image(l, mats[m] == Material::Textured ? tex_rgba : tex_r8, rc, vertex, mats[m]);
                pop_blend(l);
            }
    }));
    Texture_Pixels px = read(t);
    ASSERT_EQ(px.width, cell * 20);
    float c[4], d[4], tx[4];
    unpack(vertex, c);
    unpack(dst, d);
    for (int k = 0; k < 4; k++) tx[k] = texel[k] / 255.0f;
    const char* mat_names[] = {"Solid", "Textured", "Coverage", "Sdf"};
    for (int m = 0; m < 4; m++)
        for (int b = 0; b < 5; b++) {
            float src[4];
            // Solid and Sdf keep the plain vertex colour as their source. For Sdf that is right
            // because the stored 0.8 lies far enough inside the shape for full coverage.
            for (int k = 0; k < 4; k++) src[k] = c[k];
            if (mats[m] == Material::Textured)
                for (int k = 0; k < 4; k++) src[k] = c[k] * tx[k];
            // Coverage scales alpha alone and leaves the colour as it is: 128 / 255 * 0.8 is about
            // 0.40.
            if (mats[m] == Material::Coverage) src[3] = c[3] * (coverage / 255.0f);
            float want[4];
            blend_cpu((Blend)b, src, d, want);
            // The pixel read is one in from the cell's left and top edges, so a neighbouring cell
            // cannot bleed into the check.
            uint32_t got = px_at(px, (m * 5 + b) * cell + 1, 1);
            EXPECT_TRUE(near(got, want)) << mat_names[m] << " blend " << b << ": got " << hex(got);
        }
}

TEST_F(Win, clips_and_scissors) {
    uint32_t t = target(16, 16);
    ASSERT_TRUE(frame([&](Draw_List& l) {
        auto scope = scope_target(l, t, 16, 16);
        push_blend(l, Blend::Opaque);
        draw_rect(l, {0, 0, 16, 16}, 0xFF000000);
        // A clip hanging over the top-left corner: scissor (0, 0, 5, 5).
        push_clip(l, {-5, -5, 10, 10});
        draw_rect(l, {0, 0, 16, 16}, 0xFF0000FF);
        pop_clip(l);
        // A clip of zero width draws nothing.
        push_clip(l, {8, 8, 0, 8});
        draw_rect(l, {0, 0, 16, 16}, 0xFFFFFFFF);
        pop_clip(l);
        // A clip over the bottom-right corner past the target's edge.
        push_clip(l, {12, 12, 100, 100});
        draw_rect(l, {0, 0, 16, 16}, 0xFF00FF00);
        pop_clip(l);
        pop_blend(l);
    }));
    Texture_Pixels px = read(t);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            // Every pixel is checked, so a clip that is off by one shows at its border. The first
            // clip ends at -5 + 10 = 5, hence x < 5. Had the zero-width clip been ignored, white
            // would cover the whole target except the corner painted green after it.
            uint32_t want = (x < 5 && y < 5) ? 0xFF0000FF : (x >= 12 && y >= 12) ? 0xFF00FF00 : 0xFF000000;
            ASSERT_EQ(hex(px_at(px, x, y)), hex(want)) << x << "," << y;
        }
}

TEST_F(Win, texture_uploaded_and_drawn_in_one_frame_and_updated_later) {
    uint8_t pix[4 * 4 * 4];
    // Each texel is unique: red rises by 16 per texel while green falls. A flipped row, a shifted
    // column or swapped channels therefore all break the byte comparison below.
    for (int i = 0; i < 16; i++) {
        pix[i * 4 + 0] = (uint8_t)(i * 16);
        pix[i * 4 + 1] = (uint8_t)(255 - i * 16);
        pix[i * 4 + 2] = 0x40;
        pix[i * 4 + 3] = 0xFF;
    }
    uint32_t t = target(4, 4);
    uint32_t src = 0;
    ASSERT_TRUE(frame([&](Draw_List& l) {
        // At this point begin_frame has already run, so the upload must still be carried out ahead
        // of the draw that samples it. src lives outside the callback because later frames go on
        // using it.
        src = texture(4, 4, pix);  // made inside the frame that draws it
        auto scope = scope_target(l, t, 4, 4);
        push_blend(l, Blend::Opaque);
        draw_image(l, src, {0, 0, 4, 4}, 0xFFFFFFFF, Material::Textured);
        pop_blend(l);
    }));
    Texture_Pixels px = read(t);
    // Byte equality is fair here: the image is drawn at its own size with nearest filtering, a
    // white tint and no blending.
    EXPECT_EQ(0, memcmp(px.pixels.data(), pix, sizeof pix));
    // A partial update reaches the texture before the next frame draws.
    const uint8_t red[2 * 1 * 4] = {255, 0, 0, 255, 255, 0, 0, 255};
    // The rectangle is x, y, width, height, so this replaces texels (1, 2) and (2, 2) and needs 2
    // * 1 * 4 = 8 bytes. The two calls after it must be refused: 3 + 2 passes the width of 4, and
    // a 1x1 update takes 4 bytes, not 8.
    EXPECT_TRUE(update_texture(*r, src, {1, 2, 2, 1}, red));
    EXPECT_FALSE(update_texture(*r, src, {3, 0, 2, 1}, red));  // past the right edge
    EXPECT_FALSE(update_texture(*r, src, {0, 0, 1, 1}, red));  // wrong byte count
    ASSERT_TRUE(frame([&](Draw_List& l) {
        auto scope = scope_target(l, t, 4, 4);
        push_blend(l, Blend::Opaque);
        draw_image(l, src, {0, 0, 4, 4}, 0xFFFFFFFF, Material::Textured);
        pop_blend(l);
    }));
    px = read(t);
    EXPECT_EQ(hex(px_at(px, 1, 2)), "FF0000FF");
    EXPECT_EQ(hex(px_at(px, 2, 2)), "FF0000FF");
    // The texel just left of the update must be untouched. It is number 8 of the pattern: red 128,
    // green 127, blue 0x40, so 0xFF407F80.
    EXPECT_EQ(hex(px_at(px, 0, 2)), hex(0xFF40u << 16 | (uint32_t)(255 - 8 * 16) << 8 | 8 * 16));
    // A texture is never sampled while it is the target: the quad is skipped.
    ASSERT_TRUE(frame([&](Draw_List& l) {
        auto scope = scope_target(l, t, 4, 4);
        draw_image(l, t, {0, 0, 4, 4}, 0xFFFFFFFF, Material::Textured);
    }));
    EXPECT_EQ(read(t).pixels, px.pixels);
}

// The window's pixels as the X server has them, through ImageMagick.
std::vector<uint8_t> screenshot(const std::string& id, int w, int h) {
    // The raw output has three bytes per pixel and no header, so its length is the only sign of
    // success. A missing window, a failed command or another window size all end in an empty
    // vector.
    std::string raw = test_sh("/usr/bin/import -silent -window " + id + " -depth 8 rgb:- 2>/dev/null");
    if ((int)raw.size() != w * h * 3) return {};
    return std::vector<uint8_t>(raw.begin(), raw.end());
}

TEST_F(Win, window_then_target_then_window_keeps_the_first_pass) {
    if (access("/usr/bin/import", X_OK) != 0) GTEST_SKIP() << "ImageMagick's import is not installed";
    uint32_t t = target(32, 32);
    // The frame goes from the window to a target and back, so the window needs a second pass. That
    // pass has to load what the first one drew; clearing again would wipe the red square. The
    // target's scope closes before t is sampled.
    auto draw = [&](Draw_List& l) {
        draw_rect(l, {0, 0, 100, 100}, 0xFF0000FF);  // red, window pass 1
        {
            auto scope = scope_target(l, t, 32, 32);
            draw_rect(l, {0, 0, 32, 32}, 0xFF00FF00);
        }
        draw_image(l, t, {200, 0, 100, 100}, 0xFFFFFFFF, Material::Textured);  // window pass 2
    };
    for (int i = 0; i < 4; i++) ASSERT_TRUE(frame(draw, 0xFF202020));
    std::vector<uint8_t> shot;
    // Packs a pixel as 0xRRGGBB, the reverse of Color's byte order, so red drawn as 0xFF0000FF is
    // compared with 0xFF0000. It must not be called while shot is empty.
    auto at = [&](int x, int y) {
        const uint8_t* p = &shot[(size_t)(y * 1080 + x) * 3];
        return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
    };
    // Until the X server shows the window and its frames: the clear colour
    // is there.
    (void)test_eventually([&] {
        // The id is looked up again on each attempt, since the window may not be listed yet on the
        // first. The outcome of the wait is dropped on purpose: the checks below say more exactly
        // what is wrong.
        shot = screenshot(window_id(), 1080, 760);
        return !shot.empty() && at(500, 500) == 0x202020u;
    });
    ASSERT_FALSE(shot.empty());
    EXPECT_EQ(at(50, 50), 0xFF0000u);    // the first pass survived the second
    EXPECT_EQ(at(250, 50), 0x00FF00u);   // what the target pass drew
    EXPECT_EQ(at(500, 500), 0x202020u);  // the clear colour
}

// [SECTION] Shaders

// Bilinear sample of an RGBA8 image with clamp-to-edge, as a sampler with
// linear filtering does.
void sample_linear(const std::vector<uint8_t>& img, int w, int h, float u, float v, float out[4]) {
    // Texel centres lie at half coordinates, so taking off 0.5 puts them on whole numbers. With w
    // = 24, u = 1/24 gives x = 0.5, an even mix of texels 0 and 1. floor is needed because x can
    // be negative at the left edge, where a cast would round towards zero and make fx negative.
    float x = u * (float)w - 0.5f, y = v * (float)h - 0.5f;
    int x0 = (int)std::floor(x), y0 = (int)std::floor(y);
    float fx = x - (float)x0, fy = y - (float)y0;
    auto texel = [&](int xi, int yi, int k) {
        xi = std::clamp(xi, 0, w - 1);
        yi = std::clamp(yi, 0, h - 1);
        return img[(size_t)(yi * w + xi) * 4 + k] / 255.0f;
    };
    for (int k = 0; k < 4; k++) {
        float a = texel(x0, y0, k) * (1 - fx) + texel(x0 + 1, y0, k) * fx;
        float b = texel(x0, y0 + 1, k) * (1 - fx) + texel(x0 + 1, y0 + 1, k) * fx;
        out[k] = a * (1 - fy) + b * fy;
    }
}

uint32_t make_shader(Renderer& r, std::span<const uint32_t> code, int64_t uniforms, int64_t textures) {
    // The uniform size and texture count must fit the SPIR-V in code. The caller owns the handle
    // and has to destroy it.
    Shader_Desc d;
    d.code = code;
    d.uniform_size = uniforms;
    d.texture_count = textures;
    uint32_t h = 0;
    EXPECT_TRUE(create_shader(r, d, &h));
    return h;
}

TEST_F(Win, blur_pass_matches_a_cpu_reference) {
    const ren_assets::Builtin_Shader* row = ren_assets::builtin_shader("blur");
    ASSERT_NE(row, nullptr);
    uint32_t blur = make_shader(*r, row->spirv, row->uniform_size, row->texture_count);
    const int W = 24, H = 6;
    std::vector<uint8_t> img((size_t)W * H * 4);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            // Red and blue vary from texel to texel, green is one hard step at x = 12, and alpha
            // is constant. The step shows a wrong kernel width, and the constant shows weights
            // that do not add up to 1.
            uint8_t* p = &img[(size_t)(y * W + x) * 4];
            p[0] = (uint8_t)((x * 37 + y * 11) % 256);
            p[1] = (uint8_t)(x < 12 ? 0 : 255);
            p[2] = (uint8_t)((x * x * 5 + y * 70) % 256);
            p[3] = 255;
        }
    // The source needs linear filtering because the blur samples between texels; the reference
    // imitates that in sample_linear.
    uint32_t src = texture(W, H, img, Pixel_Format::RGBA8, Filter::Linear);
    uint32_t dst = target(W, H);
    struct Case {
        float sx, sy;  // step_uv in texels
    };
    const Case cases[] = {{1.6f, 0}, {0, 2.6f}};
    for (const Case& c : cases) {
        // The shader takes its step in texture coordinates: 1.6 texels of 24 are about 0.067, and
        // 2.6 of 6 about 0.433. One component is zero, so each case blurs along a single axis.
        float step[2] = {c.sx / W, c.sy / H};
        ASSERT_TRUE(frame([&](Draw_List& l) {
            auto scope = scope_target(l, dst, W, H);
            push_blend(l, Blend::Opaque);
            const uint32_t texs[1] = {src};
            draw_shader(l, blur, {0, 0, W, H}, texs, std::span<const uint8_t>((const uint8_t*)step, sizeof step),
                        0xFFFFFFFF);
            pop_blend(l);
        }));
        Texture_Pixels px = read(dst);
        int worst = 0;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                float u = (x + 0.5f) / W, v = (y + 0.5f) / H;
                // A Gaussian folded into five fetches: the offsets fall between texels, so one
                // linear fetch weighs two of them at once. The weights add up to 1, which leaves
                // flat areas unchanged. Offsets and weights must stay equal to those in the
                // shader.
                const float offs[5] = {0, 1.3846154f, -1.3846154f, 3.2307692f, -3.2307692f};
                const float wts[5] = {0.2270270f, 0.3162162f, 0.3162162f, 0.0702703f, 0.0702703f};
                float want[4] = {0, 0, 0, 0};
                for (int k = 0; k < 5; k++) {
                    float t[4];
                    sample_linear(img, W, H, u + offs[k] * step[0], v + offs[k] * step[1], t);
                    for (int ch = 0; ch < 4; ch++) want[ch] += wts[k] * t[ch];
                }
                uint32_t got = px_at(px, x, y);
                for (int ch = 0; ch < 4; ch++) {
                    // The upper limit catches a sum that rounding lifts slightly above 1. No lower
                    // limit is needed, since all weights and samples are at least 0.
                    int g = (int)((got >> (8 * ch)) & 0xFF), w = (int)std::lround(std::min(want[ch], 1.0f) * 255);
                    worst = std::max(worst, std::abs(g - w));
                }
            }
        // Linear filtering weighs texels with a few bits of sub-texel
        // precision: two steps of 255 cover that.
        EXPECT_LE(worst, 2) << "step " << c.sx << "," << c.sy;
    }
    destroy_shader(*r, blur);
}

// The shaders' shared noise, in single precision as on the GPU.
float fract(float x) { return x - std::floor(x); }
// The result lies in [0, 1). fract of a product magnifies tiny rounding differences, so the
// constants, the order of operations and the float type all have to follow the shader; doubles
// would give other noise.
float hash21(float px, float py) {
    px = fract(px * 123.34f);
    py = fract(py * 456.21f);
    float d = px * (px + 45.32f) + py * (py + 45.32f);
    px += d;
    py += d;
    return fract(px * py);
}
// Hashes the four corners of the cell around the point and mixes them with the curve 6t^5 - 15t^4
// + 10t^3. That gives 0.5 at t = 0.5 and is flat at both ends, so neighbouring cells join without
// a visible seam.
float vnoise(float px, float py) {
    float ix = std::floor(px), iy = std::floor(py), fx = px - ix, fy = py - iy;
    float ux = fx * fx * fx * (fx * (6 * fx - 15) + 10), uy = fy * fy * fy * (fy * (6 * fy - 15) + 10);
    auto mix = [](float a, float b, float t) { return a + (b - a) * t; };
    return mix(mix(hash21(ix, iy), hash21(ix + 1, iy), ux), mix(hash21(ix, iy + 1), hash21(ix + 1, iy + 1), ux), uy);
}
// Five octaves, each with half the weight of the one before: 0.5 + 0.25 + ... + 0.03125 = 0.96875,
// hence the division by 0.97 to come back to about 0 to 1.
float fbm(float px, float py) {
    float v = 0, a = 0.5f;
    for (int i = 0; i < 5; i++) {
        v += a * vnoise(px, py);
        // Turns the point and doubles its scale, as (1.6, 1.2) has length 2, then shifts it so the
        // octaves do not line up. Both results are computed before either is stored, because each
        // needs the old px and py.
        float nx = 1.6f * px - 1.2f * py + 3.1f, ny = 1.2f * px + 1.6f * py + 7.7f;
        px = nx;
        py = ny;
        a *= 0.5f;
    }
    return v / 0.97f;
}
// e0 must be below e1, as equal edges would divide by zero. Halfway between them the result is
// 0.5.
float smoothstep(float e0, float e1, float x) {
    float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

// fx and fy are pixel centres, such as 0.5, not whole pixel indices. mix3 changes the colour in
// place, so the order of the steps below is part of the result.
void background_cpu(float fx, float fy, float resx, float resy, float scale, float out[3]) {
    auto mix3 = [](float* c, const float* d, float t) {
        for (int k = 0; k < 3; k++) c[k] = c[k] + (d[k] - c[k]) * t;
    };
    float uvx = fx / resx, uvy = fy / resy;
    // Sets how many pixels one unit of noise covers: a scale of 0.5 gives 160. Scales below 0.25
    // are treated as 0.25, which keeps the divisor well above zero.
    float q = 320.0f * std::max(scale, 0.25f);
    float qx = fx / q, qy = fy / q;
    // Two noise values displace the point at which the third is taken, which bends the cloud
    // shapes. They are used again for the fine grain further down.
    float wx = fbm(qx + 1.7f, qy + 9.2f), wy = fbm(qx + 8.3f, qy + 2.8f);
    float f = fbm(qx + 1.4f * wx, qy + 1.4f * wy);
    float col[3] = {0.44f, 0.65f, 0.91f};
    const float c2[3] = {0.56f, 0.745f, 0.945f}, c3[3] = {0.76f, 0.865f, 0.985f}, white[3] = {1, 1, 1};
    mix3(col, c2, smoothstep(0.2f, 0.5f, f));
    mix3(col, c3, smoothstep(0.5f, 0.85f, f) * 0.85f);
    float g = (fbm(4 * qx + 2 * wx, 4 * qy + 2 * wy) - 0.5f) * 0.035f;
    for (float& c : col) c += g;
    mix3(col, white, (1 - smoothstep(0, 0.45f, uvy)) * 0.16f);
    // Two soft diagonal streaks, centred where diag is 0.55 and 0.8. The aspect ratio is
    // multiplied in so their slant in pixels does not depend on the window's shape: 96 by 64 gives
    // 0.825 * uvx + uvy.
    float diag = uvx * (resx / resy) * 0.55f + uvy;
    float b1 = (diag - 0.55f) / 0.1f, b2 = (diag - 0.8f) / 0.05f;
    mix3(col, white, std::exp(-(b1 * b1)) * 0.1f);
    mix3(col, white, std::exp(-(b2 * b2)) * 0.07f);
    // At most half a step of 255 either way, taken from the raw pixel position, to break up
    // banding in the smooth gradients.
    float dither = (hash21(fx, fy) - 0.5f) / 255.0f;
    for (int k = 0; k < 3; k++) out[k] = std::clamp(col[k] + dither, 0.0f, 1.0f);
}

TEST_F(Win, background_and_glass_shaders_render) {
    const int W = 96, H = 64;
    uint32_t bg = make_shader(*r, ren_assets::BG_SPV, 12, 0);
    // The sizes are bytes of uniforms: three floats for the background, the fourteen floats of
    // Glass_U for the pane.
    uint32_t glass = make_shader(*r, ren_assets::GLASS_SPV, 56, 1);
    ASSERT_NE(bg, 0u);
    ASSERT_NE(glass, 0u);
    uint32_t t = target(W, H), backdrop = target(8, 8);
    const float bg_u[3] = {(float)W, (float)H, 0.5f};
    ASSERT_TRUE(frame([&](Draw_List& l) {
        auto scope = scope_target(l, t, W, H);
        push_blend(l, Blend::Opaque);
        draw_shader(l, bg, {0, 0, W, H}, {}, std::span<const uint8_t>((const uint8_t*)bg_u, 12), 0xFFFFFFFF);
        pop_blend(l);
    }));
    Texture_Pixels px = read(t);
    int worst = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            float want[3];
            background_cpu(x + 0.5f, y + 0.5f, W, H, 0.5f, want);
            uint32_t got = px_at(px, x, y);
            ASSERT_EQ(got >> 24, 255u);
            for (int k = 0; k < 3; k++)
                worst = std::max(worst, std::abs((int)((got >> (8 * k)) & 0xFF) - (int)std::lround(want[k] * 255)));
        }
    EXPECT_LE(worst, 2);

    // A glass pane over a known backdrop: the corners outside the rounded
    // box keep what was there, the outer ring takes the border at 90 %,
    // the inside is the milky tint.
    struct Glass_U {
        // The bytes go to the shader as they lie here, so the order of the members is part of its
        // interface. All are floats, so there is no padding: 4 + 2 + 4 + 4 = 14 floats, the 56
        // bytes asserted below.
        float rect[4], res[2], border[4], radius, scale, milk, gloss;
    } gu = {{8, 8, 64, 40}, {W, H}, {132 / 255.f, 168 / 255.f, 214 / 255.f, 230 / 255.f}, 8, 1, 0.86f, 1};
    static_assert(sizeof(Glass_U) == 56);
    ASSERT_TRUE(frame([&](Draw_List& l) {
        auto scope = scope_target(l, t, W, H);
        push_blend(l, Blend::Opaque);
        draw_rect(l, {0, 0, W, H}, 0xFF000000);
        pop_blend(l);
        const uint32_t texs[1] = {backdrop};
        draw_shader(l, glass, {8, 8, 64, 40}, texs, std::span<const uint8_t>((const uint8_t*)&gu, 56), 0xFFFFFFFF);
    }));
    px = read(t);
    // This pixel lies within the pane's rectangle but outside its rounding: its centre (8.5, 8.5)
    // is about 10.6 away from the arc's centre (16, 16), and the radius is 8.
    EXPECT_EQ(hex(px_at(px, 8, 8)), "FF000000");   // outside the rounded corner
    EXPECT_EQ(hex(px_at(px, 4, 30)), "FF000000");  // outside the pane
    // Inside: col = mix((0.855, 0.918, 0.992), 1, 0.688) plus at most 1.5 % grain.
    uint32_t mid = px_at(px, 40, 28);
    // Works out to about 243, 248 and 254. The tolerance of 5 used below leaves room for the
    // grain, which is at most 3.8 steps of 255.
    const float milk[3] = {0.855f + (1 - 0.855f) * 0.688f, 0.918f + (1 - 0.918f) * 0.688f,
                           0.992f + (1 - 0.992f) * 0.688f};
    for (int k = 0; k < 3; k++) EXPECT_NEAR((int)((mid >> (8 * k)) & 0xFF), milk[k] * 255, 5) << k;
    // The pane's top edge row at x = 40: cover 1 (the box edge is at 8.0),
    // border weight 0.9 over the tint.
    uint32_t edge = px_at(px, 40, 8);
    const float border[3] = {132 / 255.f, 168 / 255.f, 214 / 255.f};
    for (int k = 0; k < 3; k++) {
        // smoothstep gives 0 here, so bw is 1 and the border counts with its full alpha of 230 /
        // 255. Red becomes about 0.955 - 0.437 * 0.902 = 0.56, or 143.
        float bw = 1 - smoothstep(0, 1, 0.0f);  // d = -0.5 at the edge pixel's centre
        float want = milk[k] + (border[k] - milk[k]) * bw * (230 / 255.f);
        EXPECT_NEAR((int)((edge >> (8 * k)) & 0xFF), want * 255, 5) << k;
    }
    destroy_shader(*r, bg);
    destroy_shader(*r, glass);
}

// [SECTION] Text

// The coverage of a rune rasterised straight from one face.
struct Bitmap {
    // One coverage byte per pixel, row by row without padding. Zero sizes with empty px stand for
    // a face that could not be read.
    int w = 0, h = 0;
    std::vector<uint8_t> px;
};
// Only declared here, because the body needs stb_truetype, whose implementation is included after
// the tests.
Bitmap direct_bitmap(std::span<const uint8_t> face, uint32_t rune, float em);

TEST_F(Win, text_in_four_scripts_draws_from_the_languages_face) {
    ren_assets::Library lib;
    ren_assets::font_add(lib, "noto_sans_regular", ren_assets::NOTO_SANS_REGULAR);
    using namespace ren_assets;
    // Each order lists the CJK faces a language tries, its own first. The Latin face is named
    // separately in font_make and takes the runes it has, such as A.
    const int JA[] = {CJK_JP, CJK_TC, CJK_SC, CJK_KR}, HANS[] = {CJK_SC, CJK_TC, CJK_JP, CJK_KR},
              KO[] = {CJK_KR, CJK_JP, CJK_TC, CJK_SC};
    struct Case {
        const char* text;
        uint32_t rune;
        std::span<const int> order;
        std::span<const uint8_t> face, other;
    };
    // U+76F4 is one code point drawn differently in Japan and China, so the same string must come
    // out in two shapes depending on the order alone. face is the one expected, other the one that
    // must not be used; it is empty where the faces agree.
    const Case cases[] = {
        {"A", 'A', JA, NOTO_SANS_REGULAR, CJK_FONTS[CJK_JP]},
        {"\xe7\x9b\xb4", 0x76F4, JA, CJK_FONTS[CJK_JP], CJK_FONTS[CJK_SC]},    // 直, Japanese
        {"\xe7\x9b\xb4", 0x76F4, HANS, CJK_FONTS[CJK_SC], CJK_FONTS[CJK_JP]},  // 直, Chinese
        {"\xed\x95\x9c", 0xD55C, KO, CJK_FONTS[CJK_KR], {}},                   // 한 (the same design in every face)
    };
    const float em = 32;
    uint32_t t = target(64, 64);
    for (const Case& c : cases) {
        Font* f = ren_ttf::font_make(*r, lib, "noto_sans_regular", em, c.order);
        ASSERT_NE(f, nullptr);
        ASSERT_TRUE(frame([&](Draw_List& l) {
            auto scope = scope_target(l, t, 64, 64);
            push_blend(l, Blend::Opaque);
            // Filling with 0 and drawing with Opaque puts the glyph's coverage straight into the
            // target's alpha, unblended. That is the channel compared below.
            draw_rect(l, {0, 0, 64, 64}, 0);
            draw_text(l, f, c.text, 8, 4, 0xFFFFFFFF);
            pop_blend(l);
        }));
        temp_reset();
        Glyph g;
        ASSERT_TRUE(glyph_of(f, c.rune, &g));
        Texture_Pixels px = read(t);
        Bitmap want = direct_bitmap(c.face, c.rune, em);
        Bitmap other = c.other.empty() ? Bitmap{} : direct_bitmap(c.other, c.rune, em);
        // The sizes must agree before the loops start, because want.px is indexed with the glyph's
        // own width and height.
        ASSERT_EQ(want.w, g.w);
        ASSERT_EQ(want.h, g.h);
        int diff_want = 0, diff_other = 0;
        for (int y = 0; y < g.h; y++)
            for (int x = 0; x < g.w; x++) {
                // The text was drawn at (8, 4); the glyph's offsets lead from there to the first
                // pixel of its bitmap.
                int got = (int)(px_at(px, 8 + g.offset_x + x, 4 + g.offset_y + y) >> 24);
                diff_want = std::max(diff_want, std::abs(got - want.px[(size_t)(y * want.w + x)]));
                // A bitmap of another size cannot be compared pixel by pixel, and indexing it with
                // g's size could run past its end. It counts as fully different instead.
                if (other.w == g.w && other.h == g.h)
                    diff_other = std::max(diff_other, std::abs(got - other.px[(size_t)(y * other.w + x)]));
                else diff_other = 255;
            }
        EXPECT_LE(diff_want, 1) << c.text;
        // Shows that the two faces can really be told apart, so that the match above proves which
        // one was used.
        if (!c.other.empty()) { EXPECT_GT(diff_other, 16) << c.text; }
        font_destroy(f);
    }
}

// [SECTION] Lifetimes and failures

TEST_F(Win, two_thousand_frames_leave_the_live_objects_unchanged) {
    ren_assets::Library lib;
    ren_assets::font_add(lib, "liberation_sans_bold", ren_assets::LIBERATION_SANS_BOLD);
    const int order[] = {0, 1, 2, 3};
    Font* font = ren_ttf::font_make(*r, lib, "liberation_sans_bold", 14, order);
    ASSERT_NE(font, nullptr);
    const ren_assets::Builtin_Shader* row = ren_assets::builtin_shader("blur");
    uint32_t blur = make_shader(*r, row->spirv, row->uniform_size, row->texture_count);
    uint32_t rt = target(64, 64, Filter::Linear);
    const uint8_t white[4] = {255, 255, 255, 255};
    // One frame with a bit of everything: a target pass, a blur that samples it, many rectangles,
    // a texture that lives for this frame only, and text. The texture is destroyed once the frame
    // has been handed over, while the GPU may still be reading it, so the back end has to put off
    // freeing it.
    auto one = [&](int i) {
        uint32_t transient = texture(1, 1, white);  // made, drawn and dropped every frame
        bool ok = frame([&](Draw_List& l) {
            {
                auto scope = scope_target(l, rt, 64, 64);
                draw_rect(l, {0, 0, 64, 64}, 0xFF336699);
            }
            const float step[2] = {1.0f / 64, 0};
            const uint32_t texs[1] = {rt};
            draw_shader(l, blur, {0, 0, 64, 64}, texs, std::span<const uint8_t>((const uint8_t*)step, 8), 0xFFFFFFFF);
            for (int k = 0; k < 50; k++) draw_rect(l, {k * 10, 100 + (i % 7), 8, 8}, 0xFF00FF00);
            draw_image(l, transient, {0, 200, 16, 16}, 0xFFFFFFFF, Material::Textured);
            draw_text(l, font, "Frame loop: the quick brown fox", 10, 300, 0xFF000000);
        });
        destroy_texture(*r, transient);
        temp_reset();
        return ok;
    };
    // The first ten frames let the caches fill and the queue of postponed frees settle. Counting
    // from the very start would report that growth as a leak.
    for (int i = 0; i < 10; i++) ASSERT_TRUE(one(i));
    ren_vulkan::Stats before = ren_vulkan::stats(*r);
    for (int i = 10; i < 2000; i++) ASSERT_TRUE(one(i)) << i;
    ren_vulkan::Stats after = ren_vulkan::stats(*r);
    EXPECT_EQ(after.live_textures, before.live_textures);
    EXPECT_EQ(after.live_shaders, before.live_shaders);
    EXPECT_EQ(after.pipelines, before.pipelines);
    EXPECT_EQ(after.garbage, before.garbage);
    EXPECT_EQ(after.uploads, before.uploads);
    // One submit for each of the 2000 - 10 = 1990 frames between the two readings.
    EXPECT_EQ(after.frames_submitted, before.frames_submitted + 1990);
    font_destroy(font);
    destroy_shader(*r, blur);
}

TEST_F(Win, a_failed_submit_neither_hangs_nor_loses_textures) {
    uint8_t pix[4] = {10, 20, 30, 255};
    uint32_t t = target(2, 2);
    uint32_t src = texture(1, 1, pix);
    // Set before the frame and not reset here; the later frames must succeed, so the failure has
    // to apply to one submit only. The upload of src is still pending at this point and goes down
    // with that frame.
    ren_vulkan::test_fail_next_submit = true;
    begin_frame(*r, 0);
    {
        auto scope = scope_target(r->list, t, 2, 2);
        draw_image(r->list, src, {0, 0, 2, 2}, 0xFFFFFFFF, Material::Textured);
    }
    // The frame is run by hand and not through frame(), because this failure is the expected
    // result.
    EXPECT_EQ(end_frame(*r), 1);
    // The same frame record is used next: its fence must be signalled again.
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(frame([&](Draw_List& l) {
            auto scope = scope_target(l, t, 2, 2);
            push_blend(l, Blend::Opaque);
            draw_image(l, src, {0, 0, 2, 2}, 0xFFFFFFFF, Material::Textured);
            pop_blend(l);
        }));
    // A wait on a fence that nobody signals would stall one of the three frames, so the time limit
    // is what reveals it.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    // The upload that rode on the failed frame was queued again.
    EXPECT_EQ(hex(px_at(read(t), 1, 1)), "FF1E140A");
}

TEST_F(Win, refusals_are_values_not_crashes) {
    std::vector<std::string> lines;
    // A lambda without captures can still use a static local, so the pointer carries the log lines
    // to this test's vector.
    static std::vector<std::string>* sink;
    sink = &lines;
    log_sink = [](Log_Level, std::string_view l) { sink->emplace_back(l); };
    Texture_Desc d;
    d.width = d.height = 2;
    const uint8_t fifteen[15] = {};
    d.pixels = fifteen;
    // Starts with a value other than 0, to show that a refused creation overwrites the handle and
    // does not leave an old one in place.
    uint32_t h = 7;
    EXPECT_FALSE(create_texture(*r, d, &h));
    EXPECT_EQ(h, 0u);
    // The short pixels are taken away first, so the format is the only thing left to refuse.
    // Likewise texture_count goes back to 1 before the uniform size is tried.
    d.pixels = {};
    d.format = Pixel_Format::R8;
    d.flags = TEXTURE_RENDER_TARGET;
    EXPECT_FALSE(create_texture(*r, d, &h));
    Shader_Desc sd;
    sd.code = ren_assets::GLASS_SPV;
    sd.texture_count = 17;
    EXPECT_FALSE(create_shader(*r, sd, &h));
    sd.texture_count = 1;
    sd.uniform_size = 65537;
    EXPECT_FALSE(create_shader(*r, sd, &h));
    // Has to happen before lines goes out of scope, or a later log message would be written to a
    // vector that no longer exists.
    log_sink = nullptr;
    std::vector<std::string> want = {
        "ren_vulkan: a 2x2 texture needs 16 bytes of pixels, got 15",
        "ren_vulkan: only RGBA8, RGBA16F and RGBA32F textures can be render targets",
        "ren_vulkan: a shader may sample 0 .. 16 textures, not 17",
        "ren_vulkan: a shader's uniforms may be 65536 bytes at most, not 65537",
    };
    // Comparing the whole list also proves that each refusal logs exactly one line, and in the
    // order of the calls.
    EXPECT_EQ(lines, want);
    // Stale and unknown handles are ignored; a frame drawing them still presents.
    uint32_t gone = texture(1, 1, std::span<const uint8_t>((const uint8_t*)"\xff\xff\xff\xff", 4));
    destroy_texture(*r, gone);
    // The second destroy uses a handle that is already stale and must change nothing.
    destroy_texture(*r, gone);
    destroy_shader(*r, 12345);
    EXPECT_TRUE(frame([&](Draw_List& l) {
        draw_image(l, gone, {0, 0, 10, 10}, 0xFFFFFFFF, Material::Textured);
        draw_shader(l, 999, {0, 0, 10, 10}, {}, {}, 0xFFFFFFFF);
    }));
    // Destroying a custom shader drops exactly its own cached pipelines.
    const ren_assets::Builtin_Shader* row = ren_assets::builtin_shader("blur");
    // Taken as a baseline after the earlier draws, so the pipelines that already exist do not
    // count as the shader's own.
    int64_t built_in = ren_vulkan::stats(*r).pipelines;
    uint32_t blur = make_shader(*r, row->spirv, row->uniform_size, row->texture_count);
    // The same shader is drawn with two blends, and each blend needs a pipeline of its own, hence
    // the + 2 below.
    EXPECT_TRUE(frame([&](Draw_List& l) {
        draw_shader(l, blur, {0, 0, 10, 10}, {}, {}, 0xFFFFFFFF);
        push_blend(l, Blend::Additive);
        draw_shader(l, blur, {0, 0, 10, 10}, {}, {}, 0xFFFFFFFF);
        pop_blend(l);
    }));
    EXPECT_EQ(ren_vulkan::stats(*r).pipelines, built_in + 2);
    destroy_shader(*r, blur);
    EXPECT_EQ(ren_vulkan::stats(*r).pipelines, built_in);
    EXPECT_EQ(ren_vulkan::stats(*r).live_shaders, 0);
    // The software rasteriser is what this machine has; it is ranked last
    // but one, so any GPU would have been chosen before it.
    EXPECT_EQ(ren_vulkan::stats(*r).device_type, (uint32_t)VK_PHYSICAL_DEVICE_TYPE_CPU);
    // A higher rank wins. The three comparisons chain into CPU < virtual < integrated < discrete.
    EXPECT_LT(ren_vulkan::device_rank(VK_PHYSICAL_DEVICE_TYPE_CPU),
              ren_vulkan::device_rank(VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU));
    EXPECT_LT(ren_vulkan::device_rank(VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU),
              ren_vulkan::device_rank(VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU));
    EXPECT_LT(ren_vulkan::device_rank(VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU),
              ren_vulkan::device_rank(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU));
}

// The tool opens the launcher's window in a process of its own, so each
// environment below is a fresh start. `timeout` turns a hang into exit 124.
struct Tool_Run {
    // Stays at -1 until the command has run, a value that none of the expected statuses share.
    int status = -1;
    std::string out;
};
// env is put in front of the command, either as shell assignments or as an env call, so it affects
// the child process alone; an empty string changes nothing. timeout passes the tool's own status
// on. Both output streams are joined, since the tool reports failures on stderr and success on
// stdout.
Tool_Run run_check(const std::string& env) {
    Tool_Run t;
    std::string tool = test_binary_dir() + "/shared/zo_system/zo_window_check";
    t.out = test_sh(env + " timeout 30 " + tool + " 2>&1", &t.status);
    return t;
}

TEST(window_check, clear_failures_without_display_or_driver) {
    std::string why;
    if (!harness_start(false, &why)) GTEST_SKIP() << why;
    // says only has to occur somewhere in the output. The status tells the kinds apart: 0 for
    // presented frames, 1 for no window, 2 for a window without a renderer.
    struct Case {
        const char* why;
        const char* env;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {"works", "", 0, "first frame presented"},
        {"no display", "env -u DISPLAY -u WAYLAND_DISPLAY", 1, "there is no display to open a window on"},
        {"dummy video driver", "SDL_VIDEODRIVER=dummy", 1, "there is no display to open a window on"},
        {"no Vulkan driver", "VK_ICD_FILENAMES=/nonexistent.json", 2,
         "the window has no renderer: vkCreateInstance failed: ERROR_INCOMPATIBLE_DRIVER"},
        {"libraries named that do not exist are passed over",
         "ZO_SDL_LIB=/nonexistent.so ZO_VULKAN_LIB=/nonexistent.so", 0, "first frame presented"},
        {"empty library variables are ignored", "ZO_SDL_LIB= ZO_VULKAN_LIB=", 0, "first frame presented"},
    };
    for (const Case& c : cases) {
        Tool_Run t = run_check(c.env);
        EXPECT_EQ(t.status, c.status) << c.why << "\n" << t.out;
        EXPECT_NE(t.out.find(c.says), std::string::npos) << c.why << "\n" << t.out;
    }
}

}  // namespace

#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

namespace {
// Goes around the renderer and its font code entirely, so an error in those cannot cancel itself
// out in the comparison. Index 0 picks the first font should the data be a collection.
Bitmap direct_bitmap(std::span<const uint8_t> face, uint32_t rune, float em) {
    stbtt_fontinfo info;
    Bitmap b;
    if (!stbtt_InitFont(&info, face.data(), stbtt_GetFontOffsetForIndex(face.data(), 0))) return b;
    // Scales the em square, not the distance from ascent to descent, to em pixels. Another way of
    // scaling would change the bitmap's size and fail the size checks in the text test.
    float scale = stbtt_ScaleForMappingEmToPixels(&info, em);
    int xo, yo;
    // stb allocates the bitmap, so it is copied and then given back to stb. The offsets are not
    // used, as placement comes from the glyph. A rune without an outline yields null and zero
    // sizes, which makes the copied range empty.
    unsigned char* bm = stbtt_GetCodepointBitmap(&info, scale, scale, (int)rune, &b.w, &b.h, &xo, &yo);
    b.px.assign(bm, bm + b.w * b.h);
    stbtt_FreeBitmap(bm, nullptr);
    return b;
}
}  // namespace
