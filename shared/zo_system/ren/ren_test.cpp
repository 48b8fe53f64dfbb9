// Headless tests of the renderer front: recording, merging, stacks, pools,
// create_first. A recording fake table stands in for a GPU.
#include "shared/zo_system/ren/ren.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace ren;

Renderer fresh(int64_t w = 800, int64_t h = 600) {
    Renderer r;
    renderer_init(r, Backend{}, w, h);
    begin_frame(r, 0xFFF3F3F3);
    return r;
}

// Each case draws texture 7, changes something, then draws texture 7 again and counts the
// commands. The pushes are left unpopped because every case gets its own Renderer.
TEST(draw_list, merging_follows_state) {
    struct Case {
        const char* why;
        void (*between)(Draw_List&);  // runs between two draw_image calls of texture 7
        size_t commands;
    };
    const Case cases[] = {
        {"no change merges", [](Draw_List&) {}, 1},
        {"a clip splits",
         [](Draw_List& l) {
             // Smaller than the 800x600 window, so the second quad carries a different clip and
             // cannot share the first one's command.
             push_clip(l, {0, 0, 10, 10});
         },
         2},
        {"a blend splits", [](Draw_List& l) { push_blend(l, Blend::Additive); }, 2},
        {"a target splits", [](Draw_List& l) { push_target(l, 9, 64, 64); }, 2},
        {"an offset alone does not split", [](Draw_List& l) { push_offset(l, 3, 4); }, 1},
        {"a tint alone does not split", [](Draw_List& l) { push_tint(l, 0x80808080); }, 1},
        {"an equal clip pushed again merges",
         [](Draw_List& l) {
             // Intersecting the window with its own size leaves the clip as it was. Merging
             // depends on the resulting clip rectangle, not on how many entries the stack holds.
             push_clip(l, {0, 0, 800, 600});
         },
         1},
        {"another texture splits",
         [](Draw_List& l) {
             // The textures run 7, 8, 7. The last quad may not join the first command, since that
             // would draw it before the texture 8 quad, so three commands remain.
             draw_image(l, 8, {0, 0, 4, 4}, 0xFFFFFFFF, Material::Textured);
         },
         3},
        {"a custom shader never merges",
         [](Draw_List& l) {
             draw_shader(l, 5, {0, 0, 4, 4}, {}, {}, 0xFFFFFFFF);
         },
         3},
    };
    for (const Case& c : cases) {
        Renderer r = fresh();
        draw_image(r.list, 7, {0, 0, 10, 10}, 0xFFFFFFFF, Material::Textured);
        c.between(r.list);
        draw_image(r.list, 7, {5, 5, 10, 10}, 0xFFFFFFFF, Material::Textured);
        EXPECT_EQ(r.list.commands.size(), c.commands) << c.why;
        // The ratio holds whether or not quads merged: two quads give 8 vertices and 12 indices,
        // three give 12 and 18.
        EXPECT_EQ(r.list.indices.size(), r.list.vertices.size() / 4 * 6) << c.why;
        // One command must cover both quads, six indices each; a count of 6 would mean the second
        // quad was recorded but never drawn.
        if (c.commands == 1) { EXPECT_EQ(r.list.commands[0].index_count, 12u) << c.why; }
    }
}

TEST(draw_list, indices_address_the_quad_and_refusals_append_nothing) {
    Renderer r = fresh();
    draw_rect(r.list, {1, 2, 3, 4}, 0xFF0000FF);
    draw_rect(r.list, {10, 20, 30, 40}, 0xFF0000FF);
    ASSERT_EQ(r.list.indices.size(), 12u);
    // The second quad's indices are rebased onto its own vertices.
    const uint32_t want[12] = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
    for (int i = 0; i < 12; i++) EXPECT_EQ(r.list.indices[i], want[i]);
    // Vertex 6 is the third corner of the second quad, its bottom right: 10 + 30 = 40 and 20 + 40
    // = 60.
    EXPECT_EQ(r.list.vertices[6].x, 40.f);
    EXPECT_EQ(r.list.vertices[6].y, 60.f);

    Vertex v[4] = {};
    struct Case {
        const char* why;
        std::vector<uint32_t> idx;
        // Kept apart from the indices so that the last case can pass three vertices with indices
        // that are all in range, and be refused for the vertex count alone.
        size_t nverts;
    };
    const Case refused[] = {
        {"empty index list", {}, 4},
        {"index 4 reaches into the next quad", {0, 1, 4}, 4},
        {"a huge index", {0, 1, 0xFFFFFFFFu}, 4},
        {"three vertices", {0, 1, 2}, 3},
    };
    for (const Case& c : refused) {
        Renderer q = fresh();
        emit_command(q.list, 0, Material::Solid, std::span<const Vertex>(v, c.nverts), 0, c.idx, {}, {});
        // All three arrays are checked because a refusal must come before the first append.
        // Vertices left behind without indices would break the four-to-six ratio.
        EXPECT_TRUE(q.list.vertices.empty()) << c.why;
        EXPECT_TRUE(q.list.indices.empty()) << c.why;
        EXPECT_TRUE(q.list.commands.empty()) << c.why;
    }
}

TEST(draw_list, skipped_shapes) {
    struct Case {
        const char* why;
        void (*draw)(Draw_List&);
        size_t commands;
    };
    const Case cases[] = {
        {"zero width rect",
         [](Draw_List& l) {
             draw_rect(l, {0, 0, 0, 5}, 0xFFFFFFFF);
         },
         0},
        {"negative height image",
         [](Draw_List& l) {
             draw_image(l, 1, {0, 0, 5, -1}, 0xFFFFFFFF, Material::Textured);
         },
         0},
        {"transparent rect under alpha",
         [](Draw_List& l) {
             // Colour 0 has zero alpha, so under the default Alpha blend the rectangle would
             // change no pixel and is dropped.
             draw_rect(l, {0, 0, 5, 5}, 0);
         },
         0},
        {"transparent rect under opaque writes through",
         [](Draw_List& l) {
             // Opaque replaces what is underneath, so a transparent colour does change the target
             // and the rectangle has to be recorded.
             push_blend(l, Blend::Opaque);
             draw_rect(l, {0, 0, 5, 5}, 0);
         },
         1},
        {"transparent image is still drawn",
         [](Draw_List& l) {
             // The transparency shortcut belongs to draw_rect; an image with colour 0 still gets
             // its command.
             draw_image(l, 1, {0, 0, 5, 5}, 0, Material::Textured);
         },
         1},
        {"shader 0",
         [](Draw_List& l) {
             draw_shader(l, 0, {0, 0, 5, 5}, {}, {}, 0xFFFFFFFF);
         },
         0},
    };
    for (const Case& c : cases) {
        Renderer r = fresh();
        c.draw(r.list);
        EXPECT_EQ(r.list.commands.size(), c.commands) << c.why;
    }
}

// The sections share one draw list, so each must pop what it pushed before the next begins. The
// zero count of unbalanced pops at the end covers the whole sequence.
TEST(draw_list, clip_offset_tint_and_target_stacks) {
    Renderer r = fresh(800, 600);
    Draw_List& l = r.list;
    // Clips intersect their parent and are stored in absolute pixels.
    push_clip(l, {100, 100, 200, 200});
    // The parent spans 100 to 300 on both axes and this clip spans 250 to 350 by 50 to 150. The
    // overlap is 250 to 300 by 100 to 150, hence {250, 100, 50, 50}.
    push_clip(l, {250, 50, 100, 100});
    EXPECT_EQ(l.clip_stack.back(), (Rect{250, 100, 50, 50}));
    // This clip lies wholly outside its parent. The size must come out as zero, not negative; the
    // position is left unchecked.
    push_clip(l, {900, 900, 10, 10});
    EXPECT_EQ(l.clip_stack.back().w, 0);
    EXPECT_EQ(l.clip_stack.back().h, 0);
    pop_clip(l);
    pop_clip(l);
    pop_clip(l);

    {
        // The target is popped by the destructor at the closing brace, so the clip pushed inside
        // has to be popped before that.
        auto scope = scope_target(l, 42, 256, 128);
        // A target starts with its own full clip, not intersected with the window's.
        push_clip(l, {-10, -10, 50, 50});
        // The pushed clip runs from -10 to 40 on both axes, and the target's edge cuts it at 0,
        // leaving 40 by 40.
        EXPECT_EQ(l.clip_stack.back(), (Rect{0, 0, 40, 40}));
        draw_rect(l, {1, 1, 2, 2}, 0xFFFFFFFF);
        EXPECT_EQ(l.commands.back().target, 42u);
        EXPECT_EQ(l.commands.back().clip, (Rect{0, 0, 40, 40}));
        pop_clip(l);
    }
    // Closing the scope must also take off the clip and origin that came with the target, or the
    // next window drawing would inherit them.
    EXPECT_TRUE(l.clip_stack.empty());
    EXPECT_TRUE(l.offset_stack.empty());
    draw_rect(l, {1, 1, 2, 2}, 0xFFFFFFFF);
    EXPECT_EQ(l.commands.back().target, 0u);
    EXPECT_EQ(l.commands.back().clip, (Rect{0, 0, 800, 600}));

    // Offsets move vertices and round into clips (halves away from zero).
    push_offset(l, 10.5f, -2.5f);
    // The offset rounds to 11 and -3, so the clip spans 11 to 31 and -3 to 17. The window's top
    // edge cuts three rows off, which leaves a height of 17.
    push_clip(l, {0, 0, 20, 20});
    EXPECT_EQ(l.clip_stack.back(), (Rect{11, 0, 20, 17}));
    draw_rect(l, {1, 1, 2, 2}, 0xFFFFFFFF);
    // Vertices keep the fraction that clips lose: 1 + 10.5 = 11.5 and 1 - 2.5 = -1.5. Index size -
    // 4 is the first corner of the newest quad.
    EXPECT_EQ(l.vertices[l.vertices.size() - 4].x, 11.5f);
    EXPECT_EQ(l.vertices[l.vertices.size() - 4].y, -1.5f);
    pop_clip(l);
    pop_offset(l);

    // Tint: floor((c * t + 127) / 255) per channel, red in the low byte.
    push_tint(l, 0x80FF8000);
    draw_rect(l, {0, 0, 1, 1}, 0xFF4080C0);
    // Green is (128 * 128 + 127) / 255 = 64 and alpha is (255 * 128 + 127) / 255 = 128. Blue meets
    // a tint of 0xFF and comes through unchanged.
    Color got = l.vertices.back().color;
    EXPECT_EQ(got & 0xFF, 0u);                                 // r: 0xC0 x 0x00
    EXPECT_EQ((got >> 8) & 0xFF, (0x80u * 0x80 + 127) / 255);  // g
    EXPECT_EQ((got >> 16) & 0xFF, 0x40u);                      // b: x 0xFF
    EXPECT_EQ(got >> 24, (0xFFu * 0x80 + 127) / 255);          // a
    pop_tint(l);
    EXPECT_EQ(l.unbalanced_pops, 0);
}

TEST(draw_list, unbalanced_pops_are_counted_and_harmless) {
    Renderer r = fresh();
    Draw_List& l = r.list;
    push_clip(l, {1, 1, 5, 5});
    push_offset(l, 3, 3);
    pop_target(l);  // no target: counted, clip and offset untouched
    EXPECT_EQ(l.unbalanced_pops, 1);
    EXPECT_EQ(l.clip_stack.size(), 1u);
    EXPECT_EQ(l.offset_stack.size(), 1u);
    pop_offset(l);
    // Of the six pops from here on, the first pop_offset and first pop_clip match real pushes. The
    // other four find empty stacks and raise the count from 1 to 5.
    pop_offset(l);
    pop_clip(l);
    pop_clip(l);
    pop_blend(l);
    pop_tint(l);
    EXPECT_EQ(l.unbalanced_pops, 5);
    // The next frame starts clean, stacks and count alike.
    push_blend(l, Blend::Opaque);
    // The clear colour is 0 here, yet screen.clear must still be true, because clearing does not
    // depend on the colour.
    begin_frame(r, 0);
    EXPECT_EQ(l.unbalanced_pops, 0);
    EXPECT_TRUE(l.blend_stack.empty());
    EXPECT_EQ(l.screen.width, 800);
    EXPECT_TRUE(l.screen.clear);
}

TEST(draw_list, uniform_blocks_start_at_256) {
    Renderer r = fresh();
    Draw_List& l = r.list;
    const uint8_t five[5] = {1, 2, 3, 4, 5};
    const uint8_t three[3] = {7, 8, 9};
    const uint32_t texs[2] = {11, 12};
    // Five bytes at offset 0 push the next block up to 256. The last block gets no padding after
    // it, so the total is 256 + 3 = 259.
    draw_shader(l, 3, {0, 0, 4, 4}, {}, five, 0xFFFFFFFF);
    draw_shader(l, 3, {0, 0, 4, 4}, texs, three, 0xFFFFFFFF);
    ASSERT_EQ(l.commands.size(), 2u);
    EXPECT_EQ(l.commands[0].uniform_offset, 0u);
    EXPECT_EQ(l.commands[0].uniform_size, 5u);
    EXPECT_EQ(l.commands[1].uniform_offset, 256u);
    EXPECT_EQ(l.commands[1].uniform_size, 3u);
    ASSERT_EQ(l.uniforms.size(), 259u);
    EXPECT_EQ(0, memcmp(l.uniforms.data(), five, 5));
    // The gap between blocks must be zero filled, so no stale bytes reach the uniform data.
    for (size_t i = 5; i < 256; i++) ASSERT_EQ(l.uniforms[i], 0) << i;
    EXPECT_EQ(l.uniforms[256], 7);
    // The first call had no textures, so the second call's pair starts at position 0 of the shared
    // array.
    EXPECT_EQ(l.commands[1].first_texture, 0u);
    EXPECT_EQ(l.commands[1].texture_count, 2u);
    EXPECT_EQ(l.textures[1], 12u);
    // Custom-shader quads run 0..1 across the rectangle.
    EXPECT_EQ(l.vertices[6].u, 1.f);
    EXPECT_EQ(l.vertices[6].v, 1.f);
}

TEST(pool, reuse_generations_and_stale_handles) {
    Pool<int> p;
    uint32_t a = pool_add(p, 10);
    uint32_t b = pool_add(p, 20);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    EXPECT_EQ(p.live, 2);
    pool_remove(p, a);
    EXPECT_EQ(pool_get(p, a), nullptr);
    pool_remove(p, a);  // twice: ignored
    EXPECT_EQ(p.live, 1);
    // The freed slot is taken before a new one is made. Its index is the same, but the removal
    // raised its generation, so the value differs from a.
    uint32_t c = pool_add(p, 30);  // reuses slot 0 with generation 1
    EXPECT_EQ(c, (1u << 20) | 1u);
    EXPECT_EQ(pool_get(p, a), nullptr);
    ASSERT_NE(pool_get(p, c), nullptr);
    EXPECT_EQ(*pool_get(p, c), 30);
    struct Bad {
        const char* why;
        uint32_t h;
    };
    // Handle 3 points past the two existing slots. The last one names the live slot holding 20,
    // whose generation is 0, not 5.
    const Bad bad[] = {{"zero", 0}, {"past the slots", 3}, {"other generation", (5u << 20) | 2u}};
    for (const Bad& x : bad) EXPECT_EQ(pool_get(p, x.h), nullptr) << x.why;

    // The generation is 12 bits: after 4096 cycles a slot's handle repeats.
    Pool<int> q;
    uint32_t first = pool_add(q, 1);
    uint32_t h = first;
    // One slot is reused throughout, and each removal adds 1 to its generation modulo 4096, so the
    // last pass brings it back to 0.
    for (int i = 0; i < 4096; i++) {
        pool_remove(q, h);
        h = pool_add(q, 1);
    }
    EXPECT_EQ(h, first);
}

TEST(pool, exhaustion_gives_zero) {
    Pool<uint8_t> p;
    // The slots are created directly, so the free list is empty and pool_add meets the size limit
    // without filling the pool a million times.
    p.slots.resize(POOL_MAX_SLOTS);
    EXPECT_EQ(pool_add(p, (uint8_t)1), 0u);
    // A freed slot is still usable at the limit.
    p.slots[5].live = true;
    p.live = 1;
    // Handle 6 means slot index 5 at generation 0. The slot had to be marked live by hand first,
    // since pool_remove ignores a handle that pool_get refuses.
    pool_remove(p, 6);
    EXPECT_EQ(pool_add(p, (uint8_t)2), (1u << 20) | 6u);
}

// [SECTION] create_first with fake back ends

int g_creates = 0;
// The table slots are plain function pointers, so the fakes cannot capture anything and have to
// count in globals. A test resets both counters before relying on them.
int g_destroys = 0;
Probe_Result probe_ok() { return {true, "fake 1.0", "fake", {}}; }
Probe_Result probe_no() { return {false, "", "", zo_i18n::plain_text("no fake device")}; }
uint8_t create_ok(const Surface&, Backend* out) {
    g_creates++;
    *out = Backend{};
    out->destroy = [](Renderer*) { g_destroys++; };
    out->render = [](Renderer*, const Draw_List&) -> uint8_t { return 0; };
    return 0;
}
// Any nonzero result is a failure; the 3 is there to be found again in the report's create_error.
uint8_t create_fail(const Surface&, Backend* out) {
    *out = Backend{};
    return 3;
}

TEST(create_first, walks_the_order) {
    Surface s;
    s.width = 320;
    s.height = 200;
    {
        // With no registry and no order nothing is attempted, but the renderer must still carry
        // the surface's size.
        Create_Result res = create_first(s, {}, {});
        EXPECT_EQ(res.report.attempt_count, 0);
        EXPECT_EQ(res.renderer.backend.render, nullptr);
        EXPECT_EQ(res.renderer.width, 320);
    }
    {
        // The create function would succeed, so create_tried staying false shows that a failed
        // probe stops the walk from calling it.
        const Backend_Entry reg[] = {{Backend_Kind::Vulkan, probe_no, create_ok, false}};
        Create_Result res = create_first(s, reg, DEFAULT_ORDER);
        EXPECT_EQ(res.report.attempt_count, 1);
        EXPECT_FALSE(res.report.attempts[0].create_tried);
        EXPECT_EQ(res.report.attempts[0].probe.why.en, "no fake device");
        EXPECT_EQ(end_frame(res.renderer), 1);  // the null table skips
    }
    {
        // The final true marks the entry as wanting a new window after a failed create. The resume
        // value counts from 1, so 1 is the first kind in the order.
        const Backend_Entry reg[] = {{Backend_Kind::Vulkan, probe_ok, create_fail, true}};
        Create_Result res = create_first(s, reg, DEFAULT_ORDER);
        EXPECT_TRUE(res.report.attempts[0].create_tried);
        EXPECT_EQ(res.report.attempts[0].create_error, 3);
        EXPECT_TRUE(res.report.new_window);
        EXPECT_EQ(res.report.resume, 1);
    }
    {
        const Backend_Entry reg[] = {{Backend_Kind::Vulkan, probe_ok, create_ok, false}};
        // The same kind is listed twice to show that the walk ends at the first success: one
        // create and one attempt, not two.
        const Backend_Kind order[] = {Backend_Kind::Vulkan, Backend_Kind::Vulkan};
        g_creates = g_destroys = 0;
        Create_Result res = create_first(s, reg, order);
        EXPECT_EQ(g_creates, 1);
        EXPECT_EQ(res.report.attempt_count, 1);
        EXPECT_EQ(end_frame(res.renderer), 0);
        EXPECT_EQ(res.renderer.frame, 1u);
        // Destroying must call the fake's slot once and then empty the table, so no pointer to the
        // old back end stays in the renderer.
        renderer_destroy(res.renderer);
        EXPECT_EQ(g_destroys, 1);
        EXPECT_EQ(res.renderer.backend.destroy, nullptr);
    }
}

}  // namespace
