#include "launcher/core/paths.h"
#include "launcher/core/host/host.h"
#include "launcher/core/own_dir.h"
#include "shared/zo_system/base/file.h"
#include "tests/support/support.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace launcher;

TEST(paths, pjoin_table) {
    struct Case {
        std::initializer_list<std::string_view> parts;
        const char* want;
    };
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

TEST(paths, prune_tree_keeps_only_the_names_kept_and_never_follows_links) {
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
    // Names as an archive lists them: the case of the disk's names does not matter.
    Keep_Names keep;
    for (std::string_view n : {"sub/File.txt", "ärger/Été.txt"}) keep.add(n);
    EXPECT_TRUE(keep.has("ärger/été.txt"));  // before it is sealed too
    keep.seal();
    EXPECT_FALSE(keep.has("top"));
    prune_tree(root, "", keep);
    EXPECT_TRUE(file_exists(root + "/Sub/File.TXT"));
    EXPECT_FALSE(file_exists(root + "/Sub/other.txt"));
    EXPECT_FALSE(file_exists(root + "/Sub/Deep/x"));
    EXPECT_FALSE(file_exists(root + "/top"));
    EXPECT_TRUE(dir_exists(root + "/Sub/Deep"));
    EXPECT_TRUE(file_exists(root + "/Ärger/ÉTÉ.TXT"));
    EXPECT_FALSE(file_exists(root + "/Ärger/Été2.txt"));
    EXPECT_FALSE(file_exists_for_test(root + "/Sub/link"));  // the link itself is deleted
    EXPECT_TRUE(file_exists(outside + "/precious"));         // what it pointed at is not
}

// A job's identities, read relative to handles of their folders, are the
// identities file_identity reads by whole paths; a folder that is not
// there yet is looked for again once it is; a forgotten path is read anew.
TEST(paths, file_ids_read_what_file_identity_reads) {
    std::string dir = test_temp_dir();
    ASSERT_TRUE(make_dirs(dir + "/a/b"));
    ASSERT_TRUE(file_write(dir + "/a/b/file.c", "int x;\n"));
    ASSERT_EQ(symlink("file.c", (dir + "/a/b/link.c").c_str()), 0);
    ASSERT_EQ(symlink("b", (dir + "/a/folder_link").c_str()), 0);
    ASSERT_EQ(symlink("gone.c", (dir + "/a/b/dangling.c").c_str()), 0);
    struct Case {
        const char* path;  // below dir
        bool found;
    };
    const Case cases[] = {
        {"/a/b/file.c", true},
        {"/a/b/link.c", true},            // a link: what it leads to, and the link's own mark
        {"/a/folder_link/file.c", true},  // through a linked folder, as a whole path goes
        {"/a/b/dangling.c", false},       // a link to nothing
        {"/a/b", false},                  // a folder is no file
        {"/a/b/", false},                 // nor is a name that ends in a slash
        {"/a/b/missing.c", false},        // nothing there
        {"/a/missing/file.c", false},     // no such folder
        {"/a/b/../b/file.c", true},       // the folder named through ".."
    };
    File_Ids ids;
    for (const Case& c : cases) {
        std::string path = dir + c.path, want = file_identity(path);
        EXPECT_EQ(!want.empty(), c.found) << c.path;
        EXPECT_EQ(file_ids_get(ids, path), want) << c.path;
        EXPECT_EQ(file_ids_get(ids, path), want) << c.path << ", asked again";
    }
    // A folder made after it was looked for; a file written after it was
    // read and forgotten.
    ASSERT_TRUE(make_dirs(dir + "/a/missing"));
    ASSERT_TRUE(file_write(dir + "/a/missing/file.c", "int y;\n"));
    file_ids_forget(ids, dir + "/a/missing/file.c");
    EXPECT_EQ(file_ids_get(ids, dir + "/a/missing/file.c"), file_identity(dir + "/a/missing/file.c"));
    EXPECT_FALSE(file_ids_get(ids, dir + "/a/missing/file.c").empty());
    ASSERT_TRUE(file_write(dir + "/a/b/file.c", "int z = 1;\n"));
    file_ids_forget(ids, dir + "/a/b/file.c");
    EXPECT_EQ(file_ids_get(ids, dir + "/a/b/file.c"), file_identity(dir + "/a/b/file.c"));
}

TEST(paths, find_ci_table) {
    std::string dir = test_temp_dir();
    ASSERT_TRUE(make_dirs(dir + "/game/Ulmar_Data/MOVIE"));
    ASSERT_TRUE(make_dirs(dir + "/game/ulmar_data/movie"));
    ASSERT_TRUE(make_dirs(dir + "/game/Prog/WIN"));
    ASSERT_TRUE(file_write(dir + "/game/Prog/WIN/Bink2W32.DLL", "d"));
    ASSERT_TRUE(file_write(dir + "/game/Prog/WIN/ÉTÉ.txt", "e"));
    ASSERT_TRUE(file_write(dir + "/outside.txt", "o"));
    struct Case {
        const char* relative;
        const char* want;
    };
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

namespace {

// The shared test support's, by the name the tests here use.
std::string in_mount_namespace(const std::function<std::string()>& fn, bool* skipped) {
    return test_in_mount_namespace(fn, skipped);
}

}  // namespace

// Folders (and a file) of the same file system bound into a tree: the walk
// neither enters nor deletes them, names the first one it met, and deletes
// everything beside them.
TEST(paths, remove_tree_leaves_what_is_mounted_inside_alone) {
    std::string dir = test_temp_dir();
    for (const char* f :
         {"projects/thesis.tex", "photos/p1.jpg", "precious.txt", "t/a/f", "t/deep/x", "t/b/f", "m/x", "u/x"}) {
        ASSERT_TRUE(make_dirs(pjoin({dir, f, ".."})));
        ASSERT_TRUE(file_write(pjoin({dir, f}), f));
    }
    bool skipped = false;
    std::string seen = in_mount_namespace(
        [&] {
            std::string r;
            if (mount((dir + "/projects").c_str(), (dir + "/t/deep").c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                mount((dir + "/photos").c_str(), (dir + "/m").c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                mount((dir + "/precious.txt").c_str(), (dir + "/u/x").c_str(), nullptr, MS_BIND, nullptr) != 0)
                return std::string("mount failed: ") + strerror(errno);
            for (const char* what : {"t", "m", "u"}) {
                int err = 0;
                std::string mounted;
                bool ok = remove_tree(dir + "/" + what, &err, &mounted);
                r += std::string(what) + ": " + (ok ? "gone" : "stays") + (err == EXDEV ? ", mounted " : ", ") +
                     mounted + "\n";
            }
            return r;
        },
        &skipped);
    if (skipped) GTEST_SKIP() << "no mount namespace can be had here";
    EXPECT_EQ(seen, "t: stays, mounted " + dir + "/t/deep\nm: stays, mounted " + dir + "/m\nu: stays, mounted " + dir +
                        "/u/x\n");
    for (const char* f : {"projects/thesis.tex", "photos/p1.jpg", "precious.txt"})
        EXPECT_EQ(test_read(pjoin({dir, f})), f);
    // What the mounts covered is there again once they are gone.
    EXPECT_EQ(test_sh("cd '" + dir + "' && find t m u | sort"), "m\nm/x\nt\nt/deep\nt/deep/x\nu\nu/x\n");
}

// The mount identity remove_tree goes by is the kernel's own: the id the
// mount table gives the mount point, from statx and from an open
// descriptor's record alike, and another than that of the folder bound.
TEST(paths, mount_ids_are_the_mount_tables) {
    std::string dir = test_temp_dir();
    ASSERT_TRUE(make_dirs(dir + "/from"));
    ASSERT_TRUE(make_dirs(dir + "/at"));
    bool skipped = false;
    std::string seen = in_mount_namespace(
        [&] {
            if (mount((dir + "/from").c_str(), (dir + "/at").c_str(), nullptr, MS_BIND, nullptr) != 0)
                return std::string("mount failed: ") + strerror(errno);
            // The fifth field of a line of the table is its mount point, the
            // first its id.
            std::string table = test_read("/proc/self/mountinfo"), listed;
            for (size_t at = 0; at < table.size();) {
                size_t end = table.find('\n', at);
                std::string line = table.substr(at, end - at);
                at = end + 1;
                size_t f[5] = {0};
                for (int k = 1; k < 5; k++) f[k] = line.find(' ', f[k - 1]) + 1;
                if (line.substr(f[4], line.find(' ', f[4]) - f[4]) == dir + "/at") listed = line.substr(0, f[1] - 1);
            }
            uint64_t at = 0, from = 0, by_fd = 0;
            int fd = open((dir + "/at").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            bool ok = host_mount_id(AT_FDCWD, (dir + "/at").c_str(), &at) &&
                      host_mount_id(AT_FDCWD, (dir + "/from").c_str(), &from) && host_fdinfo_mount_id(fd, &by_fd);
            close(fd);
            if (!ok) return std::string("no id: ") + strerror(errno);
            return "table " + std::string(at == std::stoull(listed) ? "agrees" : "differs") + ", descriptor " +
                   (by_fd == at ? "agrees" : "differs") + ", bound folder " + (from != at ? "apart" : "same");
        },
        &skipped);
    if (skipped) GTEST_SKIP() << "no mount namespace can be had here";
    EXPECT_EQ(seen, "table agrees, descriptor agrees, bound folder apart");
}
