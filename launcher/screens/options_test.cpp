// The rules behind the option rows: aspect switches over the resolution
// table, the anti-aliasing pick, the pipeline thread list, GUI scale steps.
#include "launcher/screens/options.h"

#include <gtest/gtest.h>

using namespace launcher;

namespace {

// Looks a size up by exact width and height, so the cases below can name resolutions instead of
// row numbers. A size missing from the table records a failure and yields -1, but the calling test
// keeps running.
int64_t res_index(int64_t w, int64_t h) {
    for (int64_t i = 0; i < int64_t(std::size(RESOLUTIONS)); i++)
        if (RESOLUTIONS[i].w == w && RESOLUTIONS[i].h == h) return i;
    ADD_FAILURE() << w << "x" << h << " is not in the table";
    return -1;
}

}  // namespace

// Every row belongs to exactly one group, and the groups' rows share a shape.
TEST(options, aspect_groups_cover_the_table) {
    for (int64_t i = 0; i < int64_t(std::size(RESOLUTIONS)); i++) {
        // aspect_of returns a position in ASPECT_GROUPS, and the row must lie in that group's
        // half-open range: row 15 belongs to 16:10, which holds rows 15 to 21.
        const Aspect_Group& g = ASPECT_GROUPS[aspect_of(i)];
        EXPECT_GE(i, g.first);
        EXPECT_LT(i, g.first + g.count);
    }
    struct Case {
        const char* label;
        int64_t num, den;  // the shape of every row of the group
    };
    // Ultrawide is left out because it mixes 21:9 and 32:9 rows, so no single ratio fits it.
    const Case shapes[] = {{"16:9", 16, 9}, {"16:10", 16, 10}, {"4:3", 4, 3}};
    for (const Case& c : shapes) {
        for (const Aspect_Group& g : ASPECT_GROUPS) {
            if (g.label != c.label) continue;
            for (int64_t i = g.first; i < g.first + g.count; i++) {
                // The tolerance admits sizes rounded to whole pixels: 854 x 480 is about 1.779
                // against 1.778 for 16:9.
                EXPECT_NEAR(double(RESOLUTIONS[i].w) / double(RESOLUTIONS[i].h), double(c.num) / double(c.den), 0.01)
                    << c.label << " row " << i;
            }
        }
    }
    // Rows outside the table clamp to its ends: -3 counts as row 0, in the first group.
    EXPECT_EQ(aspect_of(-3), 0);
    EXPECT_EQ(aspect_of(99), 3);  // the last row, 4:3
}

TEST(options, aspect_switch_takes_the_closest_height) {
    struct Case {
        const char* why;
        int64_t from_w, from_h;
        const char* to;
        int64_t want_w, want_h;
    };
    // From 1280 x 540, a height of 480 would be only 60 away and 720 is 180 away, so that case
    // shows the 16:9 floor overriding the closest height.
    const Case cases[] = {
        {"closest height", 1920, 1080, "16:10", 1680, 1050},
        {"the first of two equally close", 1920, 1080, "Ultrawide", 2560, 1080},
        {"16:9 never falls below 1280 x 720", 1280, 540, "16:9", 1280, 720},
        {"...also from a tall row", 960, 720, "16:9", 1280, 720},
        {"to the largest", 3840, 2160, "4:3", 2880, 2160},
        {"same group: the row itself", 1600, 1200, "4:3", 1600, 1200},
        {"16:10 from the smallest row", 854, 480, "16:10", 1200, 750},
    };
    for (const Case& c : cases) {
        int64_t to = -1;
        for (int64_t g = 0; g < int64_t(std::size(ASPECT_GROUPS)); g++)
            if (ASPECT_GROUPS[g].label == std::string_view(c.to)) to = g;
        int64_t got = aspect_switch(res_index(c.from_w, c.from_h), to);
        EXPECT_EQ(got, res_index(c.want_w, c.want_h)) << c.why;
        EXPECT_EQ(aspect_of(got), to) << c.why;
    }
}

// The flags nest as the settings reader and the configuration expect.
TEST(options, aa_pick_sets_nested_flags) {
    struct Case {
        Aa_M m;
        bool fxaa, taa, fsr, dlss, fsr4;
    };
    const Case cases[] = {
        {Aa_M::MSAA, false, false, false, false, false}, {Aa_M::FXAA, true, false, false, false, false},
        {Aa_M::TAA, true, true, false, false, false},    {Aa_M::FSR, true, true, true, false, false},
        {Aa_M::FSR4, true, true, true, false, true},     {Aa_M::DLSS, true, true, false, true, false},
    };
    for (const Case& c : cases) {
        Settings s;
        // Starting with the five flags set proves that a pick also clears what its method does not
        // use; MSAA has to clear them all.
        s.fxaa = s.taa = s.fsr = s.dlss = s.fsr4 = true;
        aa_pick(s, c.m);
        EXPECT_EQ((std::array{s.fxaa, s.taa, s.fsr, s.dlss, s.fsr4}),
                  (std::array{c.fxaa, c.taa, c.fsr, c.dlss, c.fsr4}))
            << int(c.m);
        // Reading the method back from the flags must give the one picked.
        EXPECT_EQ(aa_method(s), c.m);
    }
}

TEST(options, pipeline_thread_choices) {
    struct Case {
        int64_t cpus, top, best;
    };
    // With 12 CPUs the list runs to 11 and the best is 6. The list stops at 16 and the best at 8,
    // as 17 and 64 show, while unknown counts (0, -1) still offer one thread.
    const Case cases[] = {{12, 11, 6}, {1, 1, 1}, {2, 1, 1}, {0, 1, 1}, {-1, 1, 1}, {64, 16, 8}, {17, 16, 8}};
    for (const Case& c : cases) {
        Pipe_Choices p = pipe_choices(c.cpus);
        EXPECT_EQ(p.top, c.top) << c.cpus;
        EXPECT_EQ(p.best, c.best) << c.cpus;
    }
    EXPECT_EQ(pipe_pick(6, 12), 0);  // the best is the automatic choice
    EXPECT_EQ(pipe_pick(5, 12), 5);
    EXPECT_EQ(pipe_pick(11, 12), 11);
}

TEST(options, gui_scale_moves_in_fives) {
    // 52 gives 54 / 5 = 10, so 50; 53 gives 55 / 5 = 11, so 55.
    const std::pair<int64_t, int64_t> cases[] = {{50, 50},   {51, 50},   {52, 50},   {53, 55},  {124, 125},
                                                 {127, 125}, {128, 130}, {198, 200}, {200, 200}};
    for (auto [v, want] : cases) EXPECT_EQ(gui_scale_snap(v), want) << v;
}
