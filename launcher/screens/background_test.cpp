// Background and glass against the in-memory back end: which targets and
// shader passes are made and when, and the flat look when any is refused.
#include "launcher/screens/background.h"
#include "launcher/screens/kit_test_util.h"
#include "launcher/screens/widgets.h"

#include <cstring>

namespace launcher {
namespace {

size_t shader_draws(const ren::Draw_List& l) {
    size_t n = 0;
    for (const ren::Draw_Command& c : l.commands) n += c.shader != 0;
    return n;
}

struct Bg : Kit {
    // One frame at w x h with a dialog, as the loop draws it.
    void frame(int64_t w, int64_t h) {
        ren::renderer_resize(r, w, h);
        begin(-1, -1);
        bg_prepare(ui, r);
        dialog_box(ui, 200, 100);
        end();
    }
    const ren::Memory_Texture& tex(uint32_t t) { return mem.textures[t - 1]; }
};

TEST_F(Bg, setup_makes_three_shaders_and_registers_blur) {
    bg_setup(r, lib);
    ASSERT_NE(bg_shader, 0u);
    ASSERT_NE(glass_shader, 0u);
    ASSERT_NE(blur_shader, 0u);
    EXPECT_EQ(mem.shaders[bg_shader - 1].uniform_size, 12);
    EXPECT_EQ(mem.shaders[bg_shader - 1].texture_count, 0);
    EXPECT_EQ(mem.shaders[glass_shader - 1].uniform_size, 56);
    EXPECT_EQ(mem.shaders[glass_shader - 1].texture_count, 1);
    ASSERT_NE(ren_assets::shader_find(lib, "blur"), nullptr);
    EXPECT_EQ(ren_assets::shader_find(lib, "blur")->shader, blur_shader);
    EXPECT_FALSE(glass_active());  // not before the first build

    // Set up again: the old "blur" entry is replaced, not leaked.
    bg_shutdown();
    bg_setup(r, lib);
    EXPECT_EQ(mem.shaders_made - mem.shaders_destroyed, 3);
}

TEST_F(Bg, targets_are_built_once_per_size) {
    bg_setup(r, lib);
    frame(1080, 760);
    EXPECT_TRUE(glass_active());
    EXPECT_EQ(bg_size, (Bg_Size{1080, 760}));
    struct Want {
        uint32_t t;
        int64_t w, h;
    };
    for (Want w :
         {Want{bg_tex, 540, 380}, {blur_a, 270, 190}, {blur_b, 270, 190}, {frost_a, 135, 95}, {frost_b, 135, 95}}) {
        ASSERT_NE(w.t, 0u);
        EXPECT_EQ(tex(w.t).desc.width, w.w);
        EXPECT_EQ(tex(w.t).desc.height, w.h);
        EXPECT_EQ(tex(w.t).desc.filter, ren::Filter::Linear);
        EXPECT_TRUE(tex(w.t).desc.flags & ren::TEXTURE_RENDER_TARGET);
    }
    // The build: the background pass, two blur pass pairs at a quarter,
    // three at an eighth, then the glass pane.
    EXPECT_EQ(shader_draws(mem.last), 1u + 4 + 6 + 1);
    int64_t made = mem.textures_made;

    // A frame of the same size renders no background pass again.
    frame(1080, 760);
    EXPECT_EQ(shader_draws(mem.last), 1u);
    EXPECT_EQ(mem.textures_made, made);

    // One pixel more: all five rebuilt, the old ones destroyed.
    frame(1081, 760);
    EXPECT_EQ(mem.textures_made, made + 5);
    EXPECT_EQ(mem.textures_destroyed, 5);
    EXPECT_EQ(shader_draws(mem.last), 1u + 4 + 6 + 1);

    // A 1 x 1 window still gets 1 x 1 targets.
    frame(1, 1);
    for (uint32_t t : {bg_tex, blur_a, blur_b, frost_a, frost_b}) {
        EXPECT_EQ(tex(t).desc.width, 1);
        EXPECT_EQ(tex(t).desc.height, 1);
    }
}

// The glass pane frosts the dialog's box, in the window's pixels, with
// corners of 8 points at the window's scale, whatever the size and scale;
// its tint is the look's own.
TEST_F(Bg, glass_pane_follows_the_dialog_and_the_scale) {
    bg_setup(r, lib);
    struct Case {
        int64_t w, h;
        float scale;
    };
    for (Case c : {Case{1080, 760, 1.5f}, Case{801, 600, 1.0f}}) {
        SCOPED_TRACE(c.w);
        ui.scale = c.scale;
        frame(c.w, c.h);
        const ren::Draw_Command* glass = nullptr;
        for (const ren::Draw_Command& d : mem.last.commands)
            if (d.shader == glass_shader) glass = &d;
        ASSERT_NE(glass, nullptr);
        ASSERT_EQ(glass->uniform_size, 56u);
        ASSERT_EQ(glass->texture_count, 1u);
        EXPECT_EQ(mem.last.textures[glass->first_texture], frost_a);
        EXPECT_EQ(glass->blend, ren::Blend::Alpha);
        float u[14];
        memcpy(u, &mem.last.uniforms[glass->uniform_offset], sizeof u);
        const float place[6] = {float((c.w - 200) / 2), float((c.h - 100) / 2), 200, 100, float(c.w), float(c.h)};
        for (int i = 0; i < 6; i++) EXPECT_FLOAT_EQ(u[i], place[i]) << i;
        EXPECT_FLOAT_EQ(u[10], 8 * c.scale);  // the corner radius
        EXPECT_FLOAT_EQ(u[11], c.scale);
    }
}

TEST_F(Bg, refused_shaders_or_targets_leave_the_window_flat) {
    struct Case {
        const char* what;
        bool refuse_shaders, refuse_targets;
    };
    for (Case c : {Case{"shaders refused", true, false}, Case{"targets refused", false, true}}) {
        mem.refuse_shaders = c.refuse_shaders;
        mem.refuse_render_targets = c.refuse_targets;
        bg_setup(r, lib);
        frame(800, 600);
        EXPECT_FALSE(glass_active()) << c.what;
        EXPECT_EQ(bg_shader, 0u) << c.what;
        EXPECT_EQ(glass_shader, 0u) << c.what;
        EXPECT_EQ(shader_draws(mem.last), 0u) << c.what;
        for (uint32_t t : {bg_tex, blur_a, blur_b, frost_a, frost_b}) EXPECT_EQ(t, 0u) << c.what;
        EXPECT_EQ(mem.textures_made - mem.textures_destroyed, 5) << c.what;  // only the five font atlases
        // The dialog is opaque: a 0xFFE5E5E5 border around a white fill.
        bool border = false, fill = false;
        for (const ren::Vertex& v : mem.last.vertices) {
            border |= v.color == 0xffe5e5e5u;
            fill |= v.color == 0xffffffffu;
        }
        EXPECT_TRUE(border && fill) << c.what;
        bg_shutdown();
        ren_assets::library_destroy(lib, r);
    }
}

TEST_F(Bg, panels_give_way_to_glass) {
    begin(-1, -1);
    panel(ui, {10, 10, 100, 50}, 6, 0xfffbfbfb);
    EXPECT_GT(commands(), 0u);
    end();
    bg_setup(r, lib);
    frame(800, 600);
    begin(-1, -1);
    panel(ui, {10, 10, 100, 50}, 6, 0xfffbfbfb);
    EXPECT_EQ(commands(), 0u);
    end();
}

}  // namespace
}  // namespace launcher
