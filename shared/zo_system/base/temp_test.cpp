#include "shared/zo_system/base/temp.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>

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
