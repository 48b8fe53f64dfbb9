#include "launcher/core/paths.h"
#include "shared/zo_system/base/file.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace launcher;

TEST(paths, pjoin_table) {
    struct Case { std::initializer_list<std::string_view> parts; const char* want; };
    const Case cases[] = {
        {{"", ""}, ""},
        {{}, ""},
        {{"", "a"}, "a"},
        {{"a", "", "b"}, "a/b"},
        {{"/a/", "b/"}, "/a/b"},
        {{"a", "../b"}, "b"},
        {{"a", "../../b"}, "../b"},
        {{"/", ".."}, "/"},
        {{"/a", "/b"}, "/a/b"},
        {{".", "."}, "."},
        {{"a/./b", "c//d"}, "a/b/c/d"},
        {{"../../x", ".."}, "../.."},
    };
    for (const Case& c : cases) EXPECT_EQ(pjoin(c.parts), c.want);
}

TEST(paths, data_path_and_fs_tests) {
    std::string dir = test_temp_dir();
    data_dir = dir + "/data/";
    EXPECT_EQ(data_path("game"), dir + "/data/game");
    EXPECT_EQ(data_path(), dir + "/data");
    EXPECT_TRUE(make_dirs(data_path("a/b/c")));
    EXPECT_TRUE(make_dirs(data_path("a/b/c")));
    ASSERT_TRUE(file_write(dir + "/f", "x"));
    EXPECT_FALSE(make_dirs(dir + "/f"));
    EXPECT_FALSE(make_dirs(dir + "/f/sub"));
    EXPECT_TRUE(file_exists(dir + "/f"));
    EXPECT_FALSE(file_exists(dir + "/data"));
    ASSERT_EQ(symlink((dir + "/data").c_str(), (dir + "/dlink").c_str()), 0);
    ASSERT_EQ(symlink((dir + "/nothing").c_str(), (dir + "/dangling").c_str()), 0);
    EXPECT_TRUE(dir_exists(dir + "/dlink"));
    EXPECT_FALSE(file_exists(dir + "/dangling"));
    EXPECT_TRUE(disk_free(dir).ok);
    EXPECT_FALSE(disk_free(dir + "/missing").ok);
    EXPECT_EQ(tree_size(dir + "/missing"), 0);
    EXPECT_EQ(tree_size(data_path("a")), 0);
    // A link back up the tree is counted once, not forever.
    ASSERT_EQ(symlink(dir.c_str(), (dir + "/data/a/up").c_str()), 0);
    EXPECT_EQ(tree_size(dir), 1);
}

TEST(paths, prune_tree_keeps_only_true_keys_and_never_follows_links) {
    std::string dir = test_temp_dir();
    std::string root = dir + "/root", outside = dir + "/outside";
    ASSERT_TRUE(make_dirs(root + "/Sub/Deep"));
    ASSERT_TRUE(make_dirs(outside));
    ASSERT_TRUE(file_write(root + "/Sub/File.TXT", "k"));
    ASSERT_TRUE(file_write(root + "/Sub/other.txt", "d"));
    ASSERT_TRUE(file_write(root + "/Sub/Deep/x", "d"));
    ASSERT_TRUE(file_write(root + "/top", "d"));
    // Letters beyond ASCII fold too, whatever the process locale.
    ASSERT_TRUE(make_dirs(root + "/Ärger"));
    ASSERT_TRUE(file_write(root + "/Ärger/ÉTÉ.TXT", "k"));
    ASSERT_TRUE(file_write(root + "/Ärger/Été2.txt", "d"));
    ASSERT_TRUE(file_write(outside + "/precious", "p"));
    ASSERT_EQ(symlink(outside.c_str(), (root + "/Sub/link").c_str()), 0);
    prune_tree(root, "", {{"sub/file.txt", true}, {"top", false}, {"ärger/été.txt", true}});
    EXPECT_TRUE(file_exists(root + "/Sub/File.TXT"));
    EXPECT_FALSE(file_exists(root + "/Sub/other.txt"));
    EXPECT_FALSE(file_exists(root + "/Sub/Deep/x"));
    EXPECT_FALSE(file_exists(root + "/top"));
    EXPECT_TRUE(dir_exists(root + "/Sub/Deep"));
    EXPECT_TRUE(file_exists(root + "/Ärger/ÉTÉ.TXT"));
    EXPECT_FALSE(file_exists(root + "/Ärger/Été2.txt"));
    EXPECT_FALSE(file_exists_for_test(root + "/Sub/link"));  // the link itself is deleted
    EXPECT_TRUE(file_exists(outside + "/precious"));          // what it pointed at is not
}

TEST(paths, find_ci_table) {
    std::string dir = test_temp_dir();
    ASSERT_TRUE(make_dirs(dir + "/game/Ulmar_Data/MOVIE"));
    ASSERT_TRUE(make_dirs(dir + "/game/ulmar_data/movie"));
    ASSERT_TRUE(make_dirs(dir + "/game/Prog/WIN"));
    ASSERT_TRUE(file_write(dir + "/game/Prog/WIN/Bink2W32.DLL", "d"));
    ASSERT_TRUE(file_write(dir + "/game/Prog/WIN/ÉTÉ.txt", "e"));
    ASSERT_TRUE(file_write(dir + "/outside.txt", "o"));
    struct Case { const char* relative; const char* want; };
    const Case cases[] = {
        {"prog/win/bink2w32.dll", "/game/Prog/WIN/Bink2W32.DLL"},
        {"PROG//./Win/BINK2W32.dll", "/game/Prog/WIN/Bink2W32.DLL"},
        // An exact name wins over a case-insensitive match of another entry.
        {"ulmar_data/movie", "/game/ulmar_data/movie"},
        {"Ulmar_Data/MOVIE", "/game/Ulmar_Data/MOVIE"},
        // Two entries match: the first in byte order ("MOVIE" < "movie").
        {"ULMAR_DATA/Movie", "/game/Ulmar_Data/MOVIE"},
        {"prog/win/été.TXT", "/game/Prog/WIN/ÉTÉ.txt"},
        {"prog/win/missing.dll", ""},
        {"prog/../../outside.txt", ""},
        {"", "/game"},
    };
    for (const Case& c : cases) {
        std::string want = *c.want ? dir + c.want : "";
        EXPECT_EQ(find_ci(dir + "/game", c.relative), want) << c.relative;
    }
}

TEST(paths, remove_tree_deletes_links_not_their_targets) {
    std::string dir = test_temp_dir();
    ASSERT_TRUE(make_dirs(dir + "/t/a/b"));
    ASSERT_TRUE(make_dirs(dir + "/keep"));
    ASSERT_TRUE(file_write(dir + "/keep/f", "k"));
    ASSERT_TRUE(file_write(dir + "/t/a/b/f", "x"));
    ASSERT_EQ(symlink((dir + "/keep").c_str(), (dir + "/t/a/link").c_str()), 0);
    int err = 0;
    EXPECT_TRUE(remove_tree(dir + "/t", &err));
    EXPECT_FALSE(dir_exists(dir + "/t"));
    EXPECT_TRUE(file_exists(dir + "/keep/f"));
    EXPECT_TRUE(remove_tree(dir + "/t"));  // gone already
}
