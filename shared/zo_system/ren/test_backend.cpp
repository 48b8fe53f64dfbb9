// The in-memory back end (see test_backend.h).
#include "shared/zo_system/ren/test_backend.h"

#include <cstring>

namespace ren {

static Memory_Backend* state_of(Renderer* r) { return static_cast<Memory_Backend*>(r->backend.state); }

// A handle is the texture's position plus one, which keeps 0 invalid. Entries are not reused, so
// there is no generation to compare as in Pool.
static Memory_Texture* texture_of(Renderer* r, uint32_t tex) {
    Memory_Backend* s = state_of(r);
    if (tex == 0 || tex > s->textures.size() || !s->textures[tex - 1].live) return nullptr;
    return &s->textures[tex - 1];
}

// Textures are kept as plain bytes and render stores the draw list instead of drawing it. The
// table holds only a pointer to the caller's state, which must outlive the renderer. The destroy
// slot stays empty, so the state can still be inspected after renderer_destroy.
Backend memory_backend(Memory_Backend* state) {
    Backend b;
    b.description = "memory";
    b.state = state;
    b.resize = [](Renderer* r, int64_t, int64_t) { state_of(r)->resizes++; };
    b.create_texture = [](Renderer* r, const Texture_Desc& d, uint32_t* out) {
        Memory_Backend* s = state_of(r);
        int64_t bpp = pixel_format_bytes(d.format);
        if (s->refuse_textures || d.width <= 0 || d.height <= 0 || bpp == 0) return false;
        if (s->refuse_render_targets && (d.flags & TEXTURE_RENDER_TARGET)) return false;
        size_t n = (size_t)(d.width * d.height * bpp);
        if (!d.pixels.empty() && d.pixels.size() != n) return false;
        Memory_Texture t;
        t.desc = d;
        // The copied description still points at the caller's pixels, which may be gone after this
        // call, so the span is dropped.
        t.desc.pixels = {};
        // A texture created without pixels reads back as zeros.
        t.pixels.assign(n, 0);
        if (!d.pixels.empty()) memcpy(t.pixels.data(), d.pixels.data(), n);
        t.live = true;
        s->textures.push_back(std::move(t));
        s->textures_made++;
        *out = (uint32_t)s->textures.size();
        return true;
    };
    b.update_texture = [](Renderer* r, uint32_t tex, Rect rc, std::span<const uint8_t> px) {
        Memory_Texture* t = texture_of(r, tex);
        if (!t) return false;
        int64_t bpp = pixel_format_bytes(t->desc.format);
        if (rc.x < 0 || rc.y < 0 || rc.w < 0 || rc.h < 0 || rc.x + rc.w > t->desc.width ||
            rc.y + rc.h > t->desc.height || (int64_t)px.size() < rc.w * rc.h * bpp)
            return false;
        // Source rows are packed but the texture's rows are full width, so each is copied
        // separately. In a texture 4 pixels wide with 4 bytes each, a rectangle at x 1, y 2 starts
        // at byte (2 * 4 + 1) * 4 = 36.
        for (int64_t y = 0; y < rc.h; y++)
            memcpy(&t->pixels[(size_t)(((rc.y + y) * t->desc.width + rc.x) * bpp)], &px[(size_t)(y * rc.w * bpp)],
                   (size_t)(rc.w * bpp));
        return true;
    };
    b.destroy_texture = [](Renderer* r, uint32_t tex) {
        // The entry is overwritten in place, not erased, because erasing would shift every later
        // texture away from its handle.
        if (Memory_Texture* t = texture_of(r, tex)) {
            *t = Memory_Texture{};
            state_of(r)->textures_destroyed++;
        }
    };
    b.create_shader = [](Renderer* r, const Shader_Desc& d, uint32_t* out) {
        Memory_Backend* s = state_of(r);
        if (s->refuse_shaders || d.code.empty()) return false;
        s->shaders.push_back({d.uniform_size, d.texture_count, d.code.size(), true});
        s->shaders_made++;
        *out = (uint32_t)s->shaders.size();
        return true;
    };
    b.destroy_shader = [](Renderer* r, uint32_t sh) {
        Memory_Backend* s = state_of(r);
        if (sh == 0 || sh > s->shaders.size() || !s->shaders[sh - 1].live) return;
        // Only the flag changes, so the recorded sizes stay readable after the shader is
        // destroyed.
        s->shaders[sh - 1].live = false;
        s->shaders_destroyed++;
    };
    b.render = [](Renderer* r, const Draw_List& l) -> uint8_t {
        Memory_Backend* s = state_of(r);
        s->renders++;
        // A full copy, so the frame can still be examined after begin_frame empties the renderer's
        // own list.
        s->last = l;
        return 0;
    };
    b.read_texture = [](Renderer* r, uint32_t tex, Texture_Pixels* out) {
        Memory_Texture* t = texture_of(r, tex);
        if (!t) return false;
        *out = {t->desc.width, t->desc.height, t->desc.format, t->pixels};
        return true;
    };
    return b;
}

}  // namespace ren
