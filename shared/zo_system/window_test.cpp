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

} // namespace
