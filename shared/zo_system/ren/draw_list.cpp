// Draw list recording: stacks, quads, command merging; the Renderer's life
// and the choice of back end. Main (UI) thread only.
#include "shared/zo_system/ren/ren.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace ren {

// Records a frame's drawing as vertices, indices and commands, and passes the finished list to a
// back end through a table of functions. begin_frame empties the list, the draw calls add quads to
// it, and end_frame hands it over. The stacks for clip, offset, tint, blend and target hold the
// state that emit_command applies to each quad as it is recorded, so a later push or pop does not
// alter earlier quads. Work that the table has no function for is skipped or reported as failed.
void (*log_sink)(Log_Level level, std::string_view line) = nullptr;

void logf(Log_Level level, const char* fmt, ...) {
    if (!log_sink) return;
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    // vsnprintf returns the length the whole text would have had, so it is capped at what fits: a
    // line of 2000 characters is passed on as its first 1023.
    log_sink(level, std::string_view(buf, std::min<size_t>((size_t)n, sizeof buf - 1)));
}

int64_t pixel_format_bytes(Pixel_Format f) {
    switch (f) {
    case Pixel_Format::RGBA8: return 4;
    case Pixel_Format::R8: return 1;
    case Pixel_Format::RG8: return 2;
    case Pixel_Format::RGBA16F: return 8;
    case Pixel_Format::RGBA32F: return 16;
    }
    // Reached only by a value outside the enum; the switch has no default, so compilers can warn
    // when a new format lacks a case.
    return 0;
}

// [SECTION] Renderer life

void renderer_init(Renderer& r, const Backend& table, int64_t width, int64_t height) {
    // Replaces the table without calling the old one's destroy, so a renderer in use has to go
    // through renderer_destroy first. The frame counter is left alone.
    r.backend = table;
    r.list = Draw_List{};
    r.width = width;
    r.height = height;
}

void renderer_destroy(Renderer& r) {
    // The back end goes first, while the renderer it is handed still holds its state.
    if (r.backend.destroy) r.backend.destroy(&r);
    r = Renderer{};
}

void renderer_resize(Renderer& r, int64_t width, int64_t height) {
    r.width = width;
    r.height = height;
    if (r.backend.resize) r.backend.resize(&r, width, height);
}

void begin_frame(Renderer& r, Color clear) {
    Draw_List& l = r.list;
    l.vertices.clear();
    l.indices.clear();
    l.commands.clear();
    l.uniforms.clear();
    l.textures.clear();
    // The stacks are emptied too, so a push left without its pop lasts no longer than its frame.
    l.clip_stack.clear();
    l.offset_stack.clear();
    l.tint_stack.clear();
    l.blend_stack.clear();
    l.target_stack.clear();
    // The screen size is fixed here for the whole frame; a resize during recording changes the
    // clips only from the next begin_frame.
    l.screen = Screen_Pass{clear, true, r.width, r.height};
    l.unbalanced_pops = 0;
}

uint8_t end_frame(Renderer& r) {
    // The frame is counted even when there is no back end to draw it.
    r.frame += 1;
    if (!r.backend.render) return 1;
    return r.backend.render(&r, r.list);
}

// The handle is zeroed first, so without a back end the caller is left with 0, which
// destroy_texture ignores.
bool create_texture(Renderer& r, const Texture_Desc& d, uint32_t* out) {
    *out = 0;
    return r.backend.create_texture && r.backend.create_texture(&r, d, out);
}

bool update_texture(Renderer& r, uint32_t tex, Rect rect, std::span<const uint8_t> px) {
    return r.backend.update_texture && r.backend.update_texture(&r, tex, rect, px);
}

void destroy_texture(Renderer& r, uint32_t tex) {
    if (r.backend.destroy_texture && tex != 0) r.backend.destroy_texture(&r, tex);
}

bool create_shader(Renderer& r, const Shader_Desc& d, uint32_t* out) {
    *out = 0;
    return r.backend.create_shader && r.backend.create_shader(&r, d, out);
}

void destroy_shader(Renderer& r, uint32_t shader) {
    if (r.backend.destroy_shader && shader != 0) r.backend.destroy_shader(&r, shader);
}

bool read_texture(Renderer& r, uint32_t tex, Texture_Pixels* out) {
    *out = Texture_Pixels{};
    return r.backend.read_texture && r.backend.read_texture(&r, tex, out);
}

// Tries the kinds in the given order: probe first, then create, noting each try in the report. A
// kind listed twice is tried twice. If none succeeds, the renderer gets an empty table, so drawing
// can still be recorded.
Create_Result create_first(const Surface& surface, std::span<const Backend_Entry> registry,
                           std::span<const Backend_Kind> order) {
    Create_Result res;
    for (size_t i = 0; i < order.size(); i++) {
        Backend_Kind kind = order[i];
        // Only the registry's first row is consulted: the launcher has one.
        if (registry.empty()) continue;
        const Backend_Entry& row = registry[0];
        if (row.kind != kind || !row.probe || !row.create) continue;
        // At most three attempts are recorded, and this test keeps the index below within that
        // limit.
        if (res.report.attempt_count >= 3) continue;
        Create_Attempt& a = res.report.attempts[res.report.attempt_count++];
        a.kind = kind;
        a.probe = row.probe();
        if (!a.probe.available) continue;
        a.create_tried = true;
        Backend table;
        a.create_error = row.create(surface, &table);
        if (a.create_error == 0) {
            renderer_init(res.renderer, table, surface.width, surface.height);
            res.report.chosen = kind;
            return res;
        }
        if (row.new_window) {
            res.report.new_window = true;
            // The place in this order where the next try should begin, after the failed kind: a
            // failure at index 0 gives 1. The loop stops because the row asks for a new window
            // before anything else is tried.
            res.report.resume = (int64_t)i + 1;
            break;
        }
    }
    renderer_init(res.renderer, Backend{}, surface.width, surface.height);
    return res;
}

// [SECTION] Stacks

static Rect parent_clip(const Draw_List& l) {
    // The innermost clip already lies within the outer ones, so it is enough alone. push_target
    // pushes a clip as well, so the target's size is used only when that clip has been popped.
    if (!l.clip_stack.empty()) return l.clip_stack.back();
    if (!l.target_stack.empty()) return {0, 0, l.target_stack.back().width, l.target_stack.back().height};
    return {0, 0, l.screen.width, l.screen.height};
}

// Halves away from zero, as std::round does.
static int64_t round_half_away(float v) { return (int64_t)std::round(v); }

// Stores the clip in target coordinates, moved by the top offset rounded to whole pixels and cut
// to the parent. With a parent of 100 x 100 at the origin and an offset of 10.5 across, the
// rectangle {80, 0, 40, 20} moves to x = 91 and keeps a width of 9.
void push_clip(Draw_List& l, Rect r) {
    int64_t ox = 0, oy = 0;
    if (!l.offset_stack.empty()) {
        ox = round_half_away(l.offset_stack.back().x);
        oy = round_half_away(l.offset_stack.back().y);
    }
    Rect p = parent_clip(l);
    Rect n{r.x + ox, r.y + oy, r.w, r.h};
    Rect c;
    c.x = std::max(n.x, p.x);
    c.y = std::max(n.y, p.y);
    c.w = std::min(n.x + n.w, p.x + p.w) - c.x;
    c.h = std::min(n.y + n.h, p.y + p.h) - c.y;
    // An empty clip is still pushed, so that its pop matches; clips nested in it come out empty
    // too.
    if (c.w <= 0 || c.h <= 0) c.w = c.h = 0;
    l.clip_stack.push_back(c);
}

template <class T>
static void pop_or_count(Draw_List& l, std::vector<T>& stack) {
    if (stack.empty()) {
        // A pop too many is counted and otherwise ignored, so recording goes on.
        l.unbalanced_pops += 1;
        return;
    }
    stack.pop_back();
}

void pop_clip(Draw_List& l) { pop_or_count(l, l.clip_stack); }
void push_blend(Draw_List& l, Blend b) { l.blend_stack.push_back(b); }
void pop_blend(Draw_List& l) { pop_or_count(l, l.blend_stack); }
void push_tint(Draw_List& l, Color c) { l.tint_stack.push_back(c); }
void pop_tint(Draw_List& l) { pop_or_count(l, l.tint_stack); }
// Offsets do not add up: only the top one is applied, so a nested caller has to include the outer
// offset itself.
void push_offset(Draw_List& l, float x, float y) { l.offset_stack.push_back({x, y}); }
void pop_offset(Draw_List& l) { pop_or_count(l, l.offset_stack); }

void push_target(Draw_List& l, uint32_t texture, int64_t width, int64_t height) {
    l.target_stack.push_back({texture, width, height});
    // Drawing in a target starts from its own corner with its whole area open. The clip is pushed
    // directly because push_clip would cut it to the outer clip. Tint and blend carry over from
    // outside.
    l.offset_stack.push_back({0, 0});
    l.clip_stack.push_back({0, 0, width, height});
}

void pop_target(Draw_List& l) {
    if (l.target_stack.empty()) {
        l.unbalanced_pops += 1;
        return;
    }
    // The offset and clip removed here are whichever are on top, so those pushed inside the target
    // must be popped before it. With no target open the function has already returned, leaving the
    // outer offset and clip in place.
    l.target_stack.pop_back();
    pop_offset(l);
    pop_clip(l);
}

// [SECTION] Quads

static Color tint_color(Color c, Color t) {
    Color out = 0;
    for (int s = 0; s < 32; s += 8) {
        uint32_t a = (c >> s) & 0xFF, b = (t >> s) & 0xFF;
        // Adding 127 rounds to the nearest value: 128 times 129 gives 16639 / 255 = 65, where
        // plain division would give 64. A tint byte of 255 leaves the channel unchanged.
        out |= ((a * b + 127) / 255) << s;
    }
    return out;
}

void emit_command(Draw_List& l, uint32_t texture, Material m, std::span<const Vertex> vertices, uint32_t shader,
                  std::span<const uint32_t> indices, std::span<const uint8_t> uniforms,
                  std::span<const uint32_t> textures) {
    if (indices.empty()) return;
    // Every index must name one of this quad's own four vertices: anything
    // else would reach into other quads' vertices (or past the buffer).
    if (vertices.size() != 4) return;
    for (uint32_t i : indices)
        if (i >= 4) return;

    Offset origin = l.offset_stack.empty() ? Offset{} : l.offset_stack.back();
    Color tint = l.tint_stack.empty() ? 0xFFFFFFFFu : l.tint_stack.back();
    // Indices count from the quad's own first vertex, so they are shifted by the vertices already
    // there: with 4 recorded, index 2 becomes 6.
    uint32_t base = (uint32_t)l.vertices.size();
    for (const Vertex& v : vertices) {
        Vertex o = v;
        o.x += origin.x;
        o.y += origin.y;
        if (tint != 0xFFFFFFFFu) o.color = tint_color(v.color, tint);
        l.vertices.push_back(o);
    }
    uint32_t first = (uint32_t)l.indices.size();
    for (uint32_t i : indices) l.indices.push_back(i + base);

    uint32_t target = l.target_stack.empty() ? 0 : l.target_stack.back().texture;
    Blend blend = l.blend_stack.empty() ? Blend::Alpha : l.blend_stack.back();
    Rect clip = parent_clip(l);

    Draw_Command c;
    c.first_index = first;
    c.index_count = (uint32_t)indices.size();
    c.texture = texture;
    c.target = target;
    c.material = m;
    c.blend = blend;
    c.clip = clip;
    // Each uniform block starts at a multiple of 256, with zeros filling the gap: after 8 bytes
    // the next block starts at 256. Shader commands are not merged, as each has its own uniforms
    // and textures.
    if (shader != 0) {
        while (l.uniforms.size() % 256 != 0) l.uniforms.push_back(0);
        c.shader = shader;
        c.uniform_offset = (uint32_t)l.uniforms.size();
        c.uniform_size = (uint32_t)uniforms.size();
        l.uniforms.insert(l.uniforms.end(), uniforms.begin(), uniforms.end());
        c.first_texture = (uint32_t)l.textures.size();
        c.texture_count = (uint32_t)textures.size();
        l.textures.insert(l.textures.end(), textures.begin(), textures.end());
        l.commands.push_back(c);
        return;
    }
    if (!l.commands.empty()) {
        Draw_Command& last = l.commands.back();
        // Only the last command is compared, which keeps the painting order. Its indices end where
        // the new ones begin, so raising the count is enough: two like quads of 6 indices become
        // one command of 12. A difference in any of these fields needs a new command.
        if (last.shader == 0 && last.texture == texture && last.target == target && last.material == m &&
            last.blend == blend && last.clip == clip) {
            last.index_count += (uint32_t)indices.size();
            return;
        }
    }
    l.commands.push_back(c);
}

// Corners run from top left to top right, bottom right and bottom left; the quad indices depend on
// this order.
static void quad(Vertex out[4], Rect r, Color c, Uv uv) {
    float x0 = (float)r.x, y0 = (float)r.y, x1 = (float)(r.x + r.w), y1 = (float)(r.y + r.h);
    out[0] = {x0, y0, uv.u0, uv.v0, c};
    out[1] = {x1, y0, uv.u1, uv.v0, c};
    out[2] = {x1, y1, uv.u1, uv.v1, c};
    out[3] = {x0, y1, uv.u0, uv.v1, c};
}

void draw_rect(Draw_List& l, Rect r, Color c) {
    if (r.w <= 0 || r.h <= 0) return;
    // A transparent rectangle only matters when it writes through.
    bool opaque = !l.blend_stack.empty() && l.blend_stack.back() == Blend::Opaque;
    // The top byte is alpha. Under Opaque blending a transparent colour still replaces what is
    // below it, so it has to be recorded.
    if ((c >> 24) == 0 && !opaque) return;
    Vertex v[4];
    quad(v, r, c, Uv{0, 0, 0, 0});
    emit_command(l, 0, Material::Solid, v, 0, QUAD_INDICES, {}, {});
}

void draw_image(Draw_List& l, uint32_t texture, Rect r, Color c, Material m, Uv uv) {
    if (r.w <= 0 || r.h <= 0) return;
    Vertex v[4];
    quad(v, r, c, uv);
    emit_command(l, texture, m, v, 0, QUAD_INDICES, {}, {});
}

void draw_shader(Draw_List& l, uint32_t shader, Rect r, std::span<const uint32_t> textures,
                 std::span<const uint8_t> uniforms, Color c) {
    // Handle 0 is refused, because emit_command would take it for a plain solid quad.
    if (r.w <= 0 || r.h <= 0 || shader == 0) return;
    Vertex v[4];
    quad(v, r, c, Uv{0, 0, 1, 1});
    emit_command(l, 0, Material::Solid, v, shader, QUAD_INDICES, uniforms, textures);
}

}  // namespace ren
