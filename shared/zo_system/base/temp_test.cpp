#include "shared/zo_system/base/temp.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

TEST(temp, views_survive_growth_and_rewind_frees) {
    temp_reset();
    std::string_view first = temp_printf("n=%d", 42);
    size_t mark = temp_mark();
    // Far more than one block, so the arena must grow without moving `first`.
    for (int i = 0; i < 2000; i++) temp_copy(std::string(100, 'x'));
    std::string_view big = temp_copy(std::string(200000, 'y'));
    EXPECT_EQ(first, "n=42");
    EXPECT_EQ(first.data()[first.size()], '\0');
    EXPECT_EQ(big.size(), 200000u);
    temp_rewind(mark);
    std::string_view again = temp_copy("z");
    EXPECT_EQ(first, "n=42");
    EXPECT_EQ(again, "z");
    temp_reset();
    EXPECT_EQ(temp_mark(), 0u);
}

TEST(temp, long_printf_and_zeroed_arrays) {
    std::string_view s = temp_printf("%s|%s", std::string(300, 'a').c_str(), "end");
    EXPECT_EQ(s.size(), 304u);
    EXPECT_EQ(s.substr(300), "|end");
    auto a = temp_array<uint64_t>(1000);
    for (uint64_t v : a) ASSERT_EQ(v, 0u);
}

TEST(temp, each_thread_has_its_own_arena) {
    temp_reset();
    std::string_view mine = temp_copy("main");
    std::thread t([] {
        temp_copy(std::string(100000, 'w'));
        temp_reset();
    });
    t.join();
    EXPECT_EQ(mine, "main");
}

// A listing keeps its names in an arena of its own and hands the arena on
// with the list: every view must still read its name after many blocks and
// after the move, and pieces of other alignments must not overlap them.
TEST(temp, own_arena_keeps_every_view_through_growth_and_moves) {
    Arena a;
    std::vector<std::string> want;
    std::vector<std::string_view> got;
    for (int i = 0; i < 20000; i++) {
        want.push_back("hd_textures/c" + std::to_string(i) + "/" + std::string(size_t(i % 70), char('a' + i % 26)));
        got.push_back(arena_copy(a, want.back()));
        if (i % 1000 == 0) *static_cast<uint64_t*>(arena_alloc(a, 8, 8)) = ~uint64_t(0);
    }
    std::string_view huge = arena_copy(a, std::string(100000, 'h'));
    Arena moved = std::move(a);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        ASSERT_EQ(got[i], want[i]) << i;
        ASSERT_EQ(got[i].data()[got[i].size()], '\0') << i;
    }
    EXPECT_EQ(huge, std::string(100000, 'h'));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(arena_alloc(moved, 3, 16)) % 16, 0u);
}
