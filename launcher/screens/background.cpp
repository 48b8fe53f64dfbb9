// Background and glass (see background.h).
#include "launcher/screens/background.h"

#include <cstring>

namespace launcher {

// The renderer that the handles below belong to. bg_setup and bg_prepare set it and the drop
// functions destroy through it, so it must outlive bg_shutdown.
ren::Renderer* bg_r = nullptr;
// 0 means unavailable. blur_shader is borrowed from the library's "blur" entry; the other two are
// owned here.
uint32_t bg_shader = 0, glass_shader = 0, blur_shader = 0;
// bg_tex is half the window's size, the blur pair a quarter, the frost pair an eighth. In each
// pair a holds the result and b is scratch.
uint32_t bg_tex = 0, blur_a = 0, blur_b = 0, frost_a = 0, frost_b = 0;
Bg_Size bg_size;

bool glass_active() { return glass_shader != 0 && !(bg_size == Bg_Size{}); }

namespace {

// The span points into the caller's array, which must still exist when the span is read.
template <size_t N>
std::span<const uint8_t> bytes_of(const float (&v)[N]) {
    return {reinterpret_cast<const uint8_t*>(v), sizeof v};
}

// Handles are zeroed even without a renderer, so a second call finds nothing to destroy.
void drop_targets() {
    for (uint32_t* t : {&bg_tex, &blur_a, &blur_b, &frost_a, &frost_b}) {
        if (bg_r && *t) ren::destroy_texture(*bg_r, *t);
        *t = 0;
    }
}

// Leaves blur_shader alone, as its handle sits in the library's entry. With the other two at 0,
// bg_prepare returns at once and glass_active() is false.
void drop_shaders() {
    for (uint32_t* s : {&bg_shader, &glass_shader}) {
        if (bg_r && *s) ren::destroy_shader(*bg_r, *s);
        *s = 0;
    }
}

bool make_target(int64_t w, int64_t h, uint32_t* out) {
    ren::Texture_Desc d;
    d.width = w;
    d.height = h;
    d.format = ren::Pixel_Format::RGBA8;
    d.filter = ren::Filter::Linear;
    d.wrap = ren::Wrap::Clamp;
    d.flags = ren::TEXTURE_RENDER_TARGET;
    return ren::create_texture(*bg_r, d, out);
}

// The whole of texture `src` drawn reduced over a w x h target.
void reduce_into(ren::Draw_List& l, uint32_t dst, uint32_t src, int64_t w, int64_t h) {
    auto scope = ren::scope_target(l, dst, w, h);
    ren::draw_image(l, src, {0, 0, w, h}, 0xFFFFFFFF, ren::Material::Textured);
}

}  // namespace

void bg_setup(ren::Renderer& r, ren_assets::Library& lib) {
    bg_r = &r;
    bg_shader = glass_shader = blur_shader = 0;
    uint32_t s = 0;
    // 12 bytes of uniforms: the three floats bg_prepare passes. The glass shader's 56 are
    // glass_pane's fourteen.
    if (ren::create_shader(r, {ren_assets::BG_SPV, 12, 0}, &s)) bg_shader = s;
    s = 0;
    if (ren::create_shader(r, {ren_assets::GLASS_SPV, 56, 1}, &s)) glass_shader = s;
    if (const ren_assets::Builtin_Shader* row = ren_assets::builtin_shader("blur")) {
        s = 0;
        if (ren::create_shader(r, {row->spirv, row->uniform_size, row->texture_count}, &s)) {
            ren_assets::Shader_Entry e;
            e.shader = s;
            e.uniform_size = row->uniform_size;
            e.texture_count = row->texture_count;
            for (std::string_view n : row->texture_names) e.texture_names.emplace_back(n);
            ren_assets::shader_remove(lib, r, "blur");
            ren_assets::shader_add(lib, r, "blur", e);
        }
    }
    // Looked up again rather than taken from above: when the built-in shader could not be created,
    // an entry already in the library still serves.
    const ren_assets::Shader_Entry* blur = ren_assets::shader_find(lib, "blur");
    blur_shader = blur ? blur->shader : 0;
    // All or nothing: a bg_shader that is set tells bg_prepare that the other two are too.
    if (!bg_shader || !glass_shader || !blur_shader) drop_shaders();
}

// Blurs a in place: across into b, then down back into a, as a target is not read while it is
// drawn to. The radius is in pixels of the target and becomes a fraction of its side: 1.6 at a
// width of 480 is about 0.0033.
void bg_prepare_pass(ren::Draw_List& l, int64_t w, int64_t h, uint32_t a, uint32_t b, float radius) {
    {
        auto scope = ren::scope_target(l, b, w, h);
        float u[2] = {radius / (float)w, 0};
        uint32_t tex[1] = {a};
        ren::draw_shader(l, blur_shader, {0, 0, w, h}, tex, bytes_of(u), 0xFFFFFFFF);
    }
    {
        auto scope = ren::scope_target(l, a, w, h);
        float u[2] = {0, radius / (float)h};
        uint32_t tex[1] = {b};
        ren::draw_shader(l, blur_shader, {0, 0, w, h}, tex, bytes_of(u), 0xFFFFFFFF);
    }
}

void bg_prepare(Ui_Ctx& ui, ren::Renderer& r) {
    if (!bg_shader) return;
    bg_r = &r;
    ren::Draw_List& l = r.list;
    Bg_Size size{std::max<int64_t>(ui.window_rect.w, 1), std::max<int64_t>(ui.window_rect.h, 1)};
    // The costly drawing happens only when the size changes. A 1920 x 1080 window gets targets of
    // 960 x 540, 480 x 270 and 240 x 135.
    if (!(size == bg_size)) {
        drop_targets();
        int64_t hw = std::max<int64_t>(size.w / 2, 1), hh = std::max<int64_t>(size.h / 2, 1);
        int64_t qw = std::max<int64_t>(size.w / 4, 1), qh = std::max<int64_t>(size.h / 4, 1);
        int64_t ew = std::max<int64_t>(size.w / 8, 1), eh = std::max<int64_t>(size.h / 8, 1);
        bool ok = make_target(hw, hh, &bg_tex) && make_target(qw, qh, &blur_a) && make_target(qw, qh, &blur_b) &&
                  make_target(ew, eh, &frost_a) && make_target(ew, eh, &frost_b);
        if (!ok) {
            // Flat from now on: no background, no glass.
            drop_targets();
            // With bg_shader at 0 later frames return at the top, so the allocation is not tried
            // again each frame.
            drop_shaders();
            bg_size = {};
            return;
        }
        bg_size = size;
        ren::push_blend(l, ren::Blend::Opaque);
        {
            auto scope = ren::scope_target(l, bg_tex, hw, hh);
            // The scale is halved along with the target, so details keep their size once stretched
            // over the window.
            float u[3] = {(float)hw, (float)hh, ui.scale * 0.5f};
            ren::draw_shader(l, bg_shader, {0, 0, hw, hh}, {}, bytes_of(u), 0xFFFFFFFF);
        }
        reduce_into(l, blur_a, bg_tex, qw, qh);
        bg_prepare_pass(l, qw, qh, blur_a, blur_b, 1.6f);
        bg_prepare_pass(l, qw, qh, blur_a, blur_b, 2.6f);
        // Starts from the already blurred quarter-size picture, and a radius here spans eight
        // window pixels per unit: 4.0 is about 32.
        reduce_into(l, frost_a, blur_a, ew, eh);
        bg_prepare_pass(l, ew, eh, frost_a, frost_b, 1.6f);
        bg_prepare_pass(l, ew, eh, frost_a, frost_b, 2.6f);
        bg_prepare_pass(l, ew, eh, frost_a, frost_b, 4.0f);
        ren::pop_blend(l);
    }
    ren::push_blend(l, ren::Blend::Opaque);
    ren::draw_image(l, bg_tex, {0, 0, ui.window_rect.w, ui.window_rect.h}, 0xFFFFFFFF, ren::Material::Textured);
    ren::pop_blend(l);
}

// Checks only the draw list; glass_active() tells the caller whether the shader and frost_a exist.
void glass_pane(Ui_Ctx& ui, Rect box) {
    if (!ui.draw_list) return;
    float u[14] = {(float)box.x,
                   (float)box.y,
                   (float)box.w,
                   (float)box.h,
                   (float)ui.window_rect.w,
                   (float)ui.window_rect.h,
                   132.0f / 255.0f,
                   168.0f / 255.0f,
                   214.0f / 255.0f,
                   230.0f / 255.0f,
                   (float)pts(ui, 8),
                   ui.scale,
                   0.86f,
                   1.0f};
    uint32_t tex[1] = {frost_a};
    ren::draw_shader(*ui.draw_list, glass_shader, box, tex, bytes_of(u), 0xFFFFFFFF);
}

void bg_shutdown() {
    drop_targets();
    drop_shaders();
    // Forgets the size, so that after another bg_setup the next bg_prepare builds the targets
    // anew.
    bg_size = {};
}

}  // namespace launcher
