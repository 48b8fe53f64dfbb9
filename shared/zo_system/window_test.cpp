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
#include "shared/zo_system/ren/vulkan/vk.h"
#include "shared/zo_system/zo_system.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace ren;

// [SECTION] Fixture and helpers

platform::Window_Options launcher_window() {
    platform::Window_Options o;
    o.title = "Corvanthile";
    o.width = 1080;
    o.height = 760;
    o.min_width = 940;
    o.min_height = 640;
    return o;
}

struct Win : testing::Test {
    zo_system::System* sys = nullptr;
    Renderer* r = nullptr;

    void SetUp() override {
        std::string why;
        if (!harness_start(true, &why)) GTEST_SKIP() << why;
        sys = zo_system::open(launcher_window());
        ASSERT_NE(sys, nullptr) << platform::window_error;
        ASSERT_NE(sys->renderer.backend.render, nullptr) << zo_system::renderer_problem(*sys);
        r = &sys->renderer;
    }
    void TearDown() override {
        if (sys) zo_system::close(sys);
        if (!harness_display().empty()) EXPECT_EQ(harness_validation_log(), "");
    }

    uint32_t target(int64_t w, int64_t h, Filter f = Filter::Nearest) {
        Texture_Desc d;
        d.width = w;
        d.height = h;
        d.filter = f;
        d.flags = TEXTURE_RENDER_TARGET;
        uint32_t t = 0;
        EXPECT_TRUE(create_texture(*r, d, &t));
        return t;
    }
    uint32_t texture(int64_t w, int64_t h, std::span<const uint8_t> px,
                     Pixel_Format fmt = Pixel_Format::RGBA8, Filter f = Filter::Nearest) {
        Texture_Desc d;
        d.width = w;
        d.height = h;
        d.format = fmt;
        d.filter = f;
        d.pixels = px;
        uint32_t t = 0;
        EXPECT_TRUE(create_texture(*r, d, &t));
        return t;
    }
    // One frame: begin, draw, end; true when it was presented.
    template <class F>
    bool frame(F draw, Color clear = 0xFF000000) {
        platform::poll_events();
        begin_frame(*r, clear);
        draw(r->list);
        return end_frame(*r) == 0;
    }
    Texture_Pixels read(uint32_t t) {
        Texture_Pixels px;
        EXPECT_TRUE(read_texture(*r, t, &px));
        return px;
    }
};

uint32_t px_at(const Texture_Pixels& p, int64_t x, int64_t y) {
    uint32_t v;
    memcpy(&v, &p.pixels[(size_t)(y * p.width + x) * 4], 4);
    return v;
}

std::string hex(uint32_t v) {
    char b[16];
    snprintf(b, sizeof b, "%08X", v);
    return b;
}

// Channel-wise closeness: within `tol` steps of 255.
bool near(uint32_t got, const float want[4], int tol = 1) {
    for (int k = 0; k < 4; k++) {
        int g = (int)((got >> (8 * k)) & 0xFF);
        int w = (int)std::lround(std::clamp(want[k], 0.0f, 1.0f) * 255.0f);
        if (std::abs(g - w) > tol) return false;
    }
    return true;
}

template <class T>
T sym(const char* name) {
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
    ren_vulkan::Stats st = ren_vulkan::stats(*r);
    EXPECT_EQ(st.swapchain_width, 1080);
    EXPECT_EQ(st.swapchain_height, 760);
    EXPECT_NE(std::string(r->backend.description).find("Vulkan 1."), std::string::npos);
}


// Frames until `done` says so (at most about two seconds); the input of
// every frame is folded into one state, and each frame's flags are OR-ed
// into `seen`.
template <class F>
bool pump_until(Win& t, zo_input::Input_State& st, zo_input::Input_State& seen, F done) {
    for (int i = 0; i < 100; i++) {
        t.frame([](Draw_List&) {});
        platform::input_frame(*t.sys->window, st);
        for (int k = 0; k < zo_input::KEY_COUNT; k++) seen.keys[k] |= st.keys[k];
        for (int k = 0; k < zo_input::MOUSE_BUTTON_COUNT; k++) seen.mouse_buttons[k] |= st.mouse_buttons[k];
        for (int p = 0; p < zo_input::MAX_PADS; p++) {
            for (int k = 0; k < zo_input::GAMEPAD_BUTTON_COUNT; k++) seen.pad_buttons[p][k] |= st.pad_buttons[p][k];
            seen.pad_connected[p] = seen.pad_connected[p] || st.pad_connected[p];
        }
        seen.wheel_y += st.wheel_y;
        for (int64_t k = 0; k < st.text_count && seen.text_count < zo_input::MAX_TEXT_RUNES; k++)
            seen.text[seen.text_count++] = st.text[k];
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string window_id() {
    std::string out = test_sh("xdotool search --name '^Corvanthile$' 2>/dev/null | head -1");
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

TEST_F(Win, xdotool_clicks_wheel_keys_and_text_reach_the_input_state) {
    if (test_find_tool("xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
    zo_input::Input_State st, seen;
    frame([](Draw_List&) {});
    std::string id = window_id();
    ASSERT_FALSE(id.empty());
    using zo_input::Key;
    using zo_input::Mouse_Button;
    // A click at (100, 50) inside the window: pressed and released, position known.
    test_sh("xdotool mousemove --window " + id + " 100 50 click 1");
    EXPECT_TRUE(pump_until(*this, st, seen, [&] {
        return (seen.mouse_buttons[(int)Mouse_Button::Left] & zo_input::RELEASED) != 0;
    }));
    EXPECT_EQ(seen.mouse_buttons[(int)Mouse_Button::Left] & 6, 6);
    EXPECT_EQ(st.mouse_x, 100.f);
    EXPECT_EQ(st.mouse_y, 50.f);
    test_sh("xdotool click 3");
    EXPECT_TRUE(pump_until(*this, st, seen, [&] { return seen.mouse_buttons[(int)Mouse_Button::Right] & 4; }));
    // Wheel: down one step, then up two (the sum reaches 1 only at the end).
    seen.wheel_y = 0;
    test_sh("xdotool click 5 click 4 click 4");
    EXPECT_TRUE(pump_until(*this, st, seen, [&] { return seen.wheel_y == 1.f; }));
    // Keys: q held across frames, then released; Escape and F1 tapped.
    test_sh("xdotool keydown q");
    EXPECT_TRUE(pump_until(*this, st, seen, [&] { return st.keys[(int)Key::Q] == zo_input::HELD; }));
    EXPECT_EQ(seen.keys[(int)Key::Q] & 3, 3);
    test_sh("xdotool keyup q key Escape key F1");
    EXPECT_TRUE(pump_until(*this, st, seen, [&] {
        return (seen.keys[(int)Key::Q] & 4) && (seen.keys[(int)Key::F1] & 4) && (seen.keys[(int)Key::Escape] & 4);
    }));
    EXPECT_EQ(st.keys[(int)Key::Q] & zo_input::HELD, 0);
    // Typed text arrives as runes.
    seen.text_count = 0;
    test_sh("xdotool type 'ab1'");
    EXPECT_TRUE(pump_until(*this, st, seen, [&] { return seen.text_count >= 3; }));
    ASSERT_EQ(seen.text_count, 3);
    EXPECT_EQ(seen.text[0], (uint32_t)'a');
    EXPECT_EQ(seen.text[2], (uint32_t)'1');
}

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
    SDL_Joystick* js = open_js(index);
    ASSERT_NE(js, nullptr);
    zo_input::Input_State st, seen;
    using zo_input::Gamepad_Axis;
    using zo_input::Gamepad_Button;
    EXPECT_TRUE(pump_until(*this, st, seen, [&] { return st.pad_connected[0]; }));
    set_button(js, SDL_CONTROLLER_BUTTON_A, 1);
    set_button(js, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 1);
    set_axis(js, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    set_axis(js, SDL_CONTROLLER_AXIS_LEFTX, -32768);
    EXPECT_TRUE(pump_until(*this, st, seen, [&] { return st.pad_buttons[0][(int)Gamepad_Button::Face_Down] & 1; }));
    EXPECT_EQ(seen.pad_buttons[0][(int)Gamepad_Button::Face_Down] & 3, 3);
    EXPECT_EQ(st.pad_buttons[0][(int)Gamepad_Button::Dpad_Left] & 1, 1);
    EXPECT_EQ(st.pad_buttons[0][(int)Gamepad_Button::Right_Trigger] & 1, 1);
    EXPECT_EQ(st.pad_buttons[0][(int)Gamepad_Button::Left_Trigger], 0);
    EXPECT_EQ(st.pad_axes[0][(int)Gamepad_Axis::Right_Trigger], 1.f);
    EXPECT_EQ(st.pad_axes[0][(int)Gamepad_Axis::Left_X], -1.f);  // clamped
    set_button(js, SDL_CONTROLLER_BUTTON_A, 0);
    EXPECT_TRUE(pump_until(*this, st, seen, [&] { return seen.pad_buttons[0][(int)Gamepad_Button::Face_Down] & 4; }));
    close_js(js);
    detach(index);
    EXPECT_TRUE(pump_until(*this, st, seen, [&] { return !st.pad_connected[0]; }));
    EXPECT_EQ(st.pad_axes[0][(int)Gamepad_Axis::Right_Trigger], 0.f);
}

TEST_F(Win, resize_gives_the_new_swapchain_size_on_the_next_frame) {
    auto set_size = sym<void (*)(SDL_Window*, int, int)>("SDL_SetWindowSize");
    ASSERT_NE(set_size, nullptr);
    ASSERT_TRUE(frame([](Draw_List&) {}));
    set_size(sys->window->sdl_window, 1000, 700);
    bool resized = false;
    for (int i = 0; i < 100 && !resized; i++) {
        platform::poll_events();
        resized = sys->window->changes & platform::CHANGE_RESIZED;
        if (!resized) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(resized);
    EXPECT_EQ(sys->window->drawable_width, 1000);
    EXPECT_EQ(sys->window->drawable_height, 700);
    renderer_resize(*r, sys->window->drawable_width, sys->window->drawable_height);
    begin_frame(*r, 0xFF000000);
    EXPECT_EQ(end_frame(*r), 0);
    ren_vulkan::Stats st = ren_vulkan::stats(*r);
    EXPECT_EQ(st.swapchain_width, 1000);
    EXPECT_EQ(st.swapchain_height, 700);
}


// [SECTION] Materials, blends, clips, passes

void unpack(uint32_t c, float out[4]) {
    for (int k = 0; k < 4; k++) out[k] = (float)((c >> (8 * k)) & 0xFF) / 255.0f;
}

// What a blend state computes from a source and a destination colour.
void blend_cpu(Blend b, const float s[4], const float d[4], float out[4]) {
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
    for (int i = 0; i < 4; i++) {
        memcpy(&rgba[i * 4], texel, 4);
        r8[i] = coverage;
    }
    uint32_t tex_rgba = texture(2, 2, rgba);
    uint32_t tex_r8 = texture(2, 2, r8, Pixel_Format::R8);
    const Material mats[] = {Material::Solid, Material::Textured, Material::Coverage, Material::Sdf};
    const int cell = 4;
    uint32_t t = target(cell * 20, cell);
    ASSERT_TRUE(frame([&](Draw_List& l) {
        auto scope = scope_target(l, t, cell * 20, cell);
        for (int m = 0; m < 4; m++)
            for (int b = 0; b < 5; b++) {
                Rect rc{(m * 5 + b) * cell, 0, cell, cell};
                push_blend(l, Blend::Opaque);
                draw_rect(l, rc, dst);
                pop_blend(l);
                push_blend(l, (Blend)b);
                if (mats[m] == Material::Solid)
                    draw_rect(l, rc, vertex);
                else
                    draw_image(l, mats[m] == Material::Textured ? tex_rgba : tex_r8, rc, vertex, mats[m]);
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
            for (int k = 0; k < 4; k++) src[k] = c[k];
            if (mats[m] == Material::Textured)
                for (int k = 0; k < 4; k++) src[k] = c[k] * tx[k];
            if (mats[m] == Material::Coverage) src[3] = c[3] * (coverage / 255.0f);
            float want[4];
            blend_cpu((Blend)b, src, d, want);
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
            uint32_t want = (x < 5 && y < 5) ? 0xFF0000FF : (x >= 12 && y >= 12) ? 0xFF00FF00 : 0xFF000000;
            ASSERT_EQ(hex(px_at(px, x, y)), hex(want)) << x << "," << y;
        }
}

TEST_F(Win, texture_uploaded_and_drawn_in_one_frame_and_updated_later) {
    uint8_t pix[4 * 4 * 4];
    for (int i = 0; i < 16; i++) {
        pix[i * 4 + 0] = (uint8_t)(i * 16);
        pix[i * 4 + 1] = (uint8_t)(255 - i * 16);
        pix[i * 4 + 2] = 0x40;
        pix[i * 4 + 3] = 0xFF;
    }
    uint32_t t = target(4, 4);
    uint32_t src = 0;
    ASSERT_TRUE(frame([&](Draw_List& l) {
        src = texture(4, 4, pix);  // made inside the frame that draws it
        auto scope = scope_target(l, t, 4, 4);
        push_blend(l, Blend::Opaque);
        draw_image(l, src, {0, 0, 4, 4}, 0xFFFFFFFF, Material::Textured);
        pop_blend(l);
    }));
    Texture_Pixels px = read(t);
    EXPECT_EQ(0, memcmp(px.pixels.data(), pix, sizeof pix));
    // A partial update reaches the texture before the next frame draws.
    const uint8_t red[2 * 1 * 4] = {255, 0, 0, 255, 255, 0, 0, 255};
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
    std::string raw = test_sh("/usr/bin/import -silent -window " + id + " -depth 8 rgb:- 2>/dev/null");
    if ((int)raw.size() != w * h * 3) return {};
    return std::vector<uint8_t>(raw.begin(), raw.end());
}

TEST_F(Win, window_then_target_then_window_keeps_the_first_pass) {
    if (access("/usr/bin/import", X_OK) != 0) GTEST_SKIP() << "ImageMagick's import is not installed";
    uint32_t t = target(32, 32);
    auto draw = [&](Draw_List& l) {
        draw_rect(l, {0, 0, 100, 100}, 0xFF0000FF);  // red, window pass 1
        {
            auto scope = scope_target(l, t, 32, 32);
            draw_rect(l, {0, 0, 32, 32}, 0xFF00FF00);
        }
        draw_image(l, t, {200, 0, 100, 100}, 0xFFFFFFFF, Material::Textured);  // window pass 2
    };
    for (int i = 0; i < 4; i++) ASSERT_TRUE(frame(draw, 0xFF202020));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string id = window_id();
    std::vector<uint8_t> shot = screenshot(id, 1080, 760);
    ASSERT_FALSE(shot.empty());
    auto at = [&](int x, int y) {
        const uint8_t* p = &shot[(size_t)(y * 1080 + x) * 3];
        return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
    };
    EXPECT_EQ(at(50, 50), 0xFF0000u);    // the first pass survived the second
    EXPECT_EQ(at(250, 50), 0x00FF00u);   // what the target pass drew
    EXPECT_EQ(at(500, 500), 0x202020u);  // the clear colour
}

} // namespace
