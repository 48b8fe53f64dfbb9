#include "shared/zo_system/base/file.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

TEST(file, write_read_round_trip_and_errors) {
    std::string dir = test_temp_dir();
    std::string p = dir + "/a.bin";
    std::string data("a\0b\r\n", 5);
    ASSERT_TRUE(file_write(p, data));
    std::string back, err;
    ASSERT_TRUE(file_read(p, &back));
    EXPECT_EQ(back, data);
    EXPECT_FALSE(file_read(dir + "/missing", &back, &err));
    EXPECT_NE(err.find("missing"), std::string::npos);
    EXPECT_FALSE(file_write(dir + "/no/such/dir/x", "x"));
}

TEST(file, atomic_write_replaces_whole_and_keeps_mode) {
    std::string dir = test_temp_dir();
    std::string p = dir + "/key";
    ASSERT_TRUE(file_write(p, "old", nullptr, 0644));
    ASSERT_TRUE(file_write_atomic(p, "new contents", nullptr, 0600));
    std::string back;
    ASSERT_TRUE(file_read(p, &back));
    EXPECT_EQ(back, "new contents");
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(file_exists_for_test(p + ".tmp"));
    // A folder standing where the file should go: the write fails, nothing is left behind.
    EXPECT_FALSE(file_write_atomic(dir, "x"));
}
