// The squashfs writer is judged by squashfs-tools' unsquashfs (and, where the
// machine allows it, the kernel through a loop mount): what they read back
// must be the input tree, byte for byte, with its modes.
#include "launcher/build/squashfs.h"
#include "shared/zo_i18n/i18n.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/le.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fcntl.h>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace launcher;

namespace {

// A tree that reaches the writer's corners: two folders of 300 files, the
// first numbered and empty, so that its first 256 inodes fill the first 8 KiB
// metadata block exactly and a run ends at 256 entries, the second with data,
// so that a run ends where its inodes cross into the next block; files of 0,
// 131,072 and 131,073 bytes, a path 41 folders deep, names that differ only
// in case, a 255-byte name (the most a Linux folder holds), UTF-8 names, and a list that is not sorted.
std::vector<AppDir_File> sample_tree() {
    std::vector<AppDir_File> f;
    f.push_back({"usr/bin/Corvanthile", test_pattern(300000, 1), true});
    f.push_back({"AppRun", "#!/bin/sh\nexec true\n", true});
    f.push_back({"corvanthile.desktop", "[Desktop Entry]\nType=Application\n", false});
    f.push_back({".DirIcon", test_pattern(1000, 2), false});
    for (int i = 0; i < 300; i++) f.push_back({"+empties/" + std::to_string(i), "", i % 2 == 0});
    for (int i = 299; i >= 0; i--) {
        char name[32];
        snprintf(name, sizeof name, "many/f%03d", i);
        f.push_back({name, test_pattern(size_t(i * 7), uint32_t(i)), i % 7 == 0});
    }
    f.push_back({"sizes/empty", "", false});
    f.push_back({"sizes/exact", test_pattern(131072, 3), false});
    f.push_back({"sizes/over", test_pattern(131073, 4), true});
    std::string deep = "deep";
    for (int i = 0; i < 40; i++) deep += "/d" + std::to_string(i);
    f.push_back({deep + "/leaf", "bottom\n", false});
    f.push_back({"case/readme", "lower\n", false});
    f.push_back({"case/README", "upper\n", false});
    f.push_back({"case/ReadMe", "mixed\n", false});
    f.push_back({"names/" + std::string(255, 'n'), "long\n", false});
    f.push_back({"names/\xc3\xa9t\xc3\xa9", "utf-8\n", false});
    f.push_back({"names/zz", "", true});
    f.push_back({"usr/share/empty-file-last", "", false});
    return f;
}

void write_tree(const std::string& root, const std::vector<AppDir_File>& files) {
    for (const AppDir_File& f : files) {
        std::string p = root + "/" + f.path;
        test_sh("mkdir -p '" + p.substr(0, p.rfind('/')) + "'");
        ASSERT_TRUE(file_write(p, f.data));
        chmod(p.c_str(), f.executable ? 0755 : 0644);
    }
}

std::string need(const char* tool) {
    std::string p = test_find_tool(tool);
    return p;
}

// "path" -> "mode owner/group" from unsquashfs -lls.
std::map<std::string, std::string> listing(const std::string& img, std::string* stamp_out = nullptr,
                                           bool* one_stamp = nullptr) {
    std::map<std::string, std::string> out;
    int rc = -1;
    std::string text = test_sh("unsquashfs -lls '" + img + "'", &rc);
    EXPECT_EQ(rc, 0) << text;
    std::istringstream in(text);
    std::string line, stamp;
    if (one_stamp) *one_stamp = true;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        std::string mode, owner, size, day, clock, path;
        if (!(l >> mode >> owner >> size >> day >> clock)) continue;
        std::getline(l, path);
        if (path.size() < 2 || mode.size() != 10) continue;
        path = path.substr(1);
        out[path] = mode + " " + owner;
        if (stamp.empty()) stamp = day + " " + clock;
        else if (one_stamp && stamp != day + " " + clock) *one_stamp = false;
    }
    if (stamp_out) *stamp_out = stamp;
    return out;
}

uint64_t le(const std::string& s, size_t at, int n) { return le_load(&s[at], n); }

// files written below dir/in, and their image (*image) in dir/img.sqfs.
void sample_image(const std::vector<AppDir_File>& files, const std::string& dir, std::string* image) {
    write_tree(dir + "/in", files);
    zo_i18n::Text err;
    ASSERT_TRUE(squashfs_write(files, image, &err)) << err.en;
    ASSERT_TRUE(file_write(dir + "/img.sqfs", *image));
}

}  // namespace

TEST(squashfs, tree_reads_back_identical) {
    if (need("unsquashfs").empty()) GTEST_SKIP() << "unsquashfs (squashfs-tools) is not installed";
    std::vector<AppDir_File> files = sample_tree();
    std::string dir = test_temp_dir(), image;
    ASSERT_NO_FATAL_FAILURE(sample_image(files, dir, &image));
    EXPECT_EQ(image.size() % 4096, 0u);

    int rc = -1;
    std::string sb = test_sh("unsquashfs -s '" + dir + "/img.sqfs' 2>&1", &rc);
    EXPECT_EQ(rc, 0) << sb;
    EXPECT_NE(sb.find("Found a valid SQUASHFS 4:0 superblock"), std::string::npos) << sb;
    EXPECT_NE(sb.find("Block size 131072"), std::string::npos) << sb;
    // Every file and folder, the root included.
    size_t folders = 0;
    {
        std::map<std::string, bool> seen;
        for (const AppDir_File& f : files)
            for (size_t at = f.path.find('/'); at != std::string::npos; at = f.path.find('/', at + 1))
                seen[f.path.substr(0, at)] = true;
        folders = seen.size() + 1;
    }
    EXPECT_NE(sb.find("Number of inodes " + std::to_string(files.size() + folders)), std::string::npos) << sb;

    std::string stamp;
    bool one_stamp = false;
    std::map<std::string, std::string> modes = listing(dir + "/img.sqfs", &stamp, &one_stamp);
    EXPECT_TRUE(one_stamp) << "every inode carries the one time of the run";
    for (const AppDir_File& f : files) {
        EXPECT_EQ(modes["squashfs-root/" + f.path], f.executable ? "-rwxr-xr-x root/root" : "-rw-r--r-- root/root")
            << f.path;
    }
    EXPECT_EQ(modes["squashfs-root/deep/d0/d1"], "drwxr-xr-x root/root");
    EXPECT_EQ(modes["squashfs-root"], "drwxr-xr-x root/root");

    std::string out = test_sh("unsquashfs -no-progress -d '" + dir + "/out' '" + dir + "/img.sqfs' 2>&1", &rc);
    ASSERT_EQ(rc, 0) << out;
    std::string diff = test_sh("diff -r '" + dir + "/in' '" + dir + "/out' 2>&1", &rc);
    EXPECT_EQ(rc, 0) << diff;
}

// Straight to a file, from where the file stands (after an AppImage's
// runtime, say), the image is the in-memory one byte for byte.
TEST(squashfs, written_to_a_file_equals_the_image_in_memory) {
    std::vector<AppDir_File> files = sample_tree();
    std::string dir = test_temp_dir();
    std::string image, on_disk;
    zo_i18n::Text err;
    for (int tries = 0; tries < 3; tries++) {  // the two calls may fall in two seconds
        ASSERT_TRUE(squashfs_write(files, &image, &err)) << err.en;
        int fd = open((dir + "/img.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "runtime", 7), 7);
        EXPECT_TRUE(squashfs_write_fd(files, fd, &err)) << err.en;
        close(fd);
        ASSERT_TRUE(file_read(dir + "/img.bin", &on_disk));
        if (on_disk.size() == image.size() + 7 && le(on_disk, 7 + 8, 4) == le(image, 8, 4)) break;
    }
    ASSERT_TRUE(on_disk == "runtime" + image) << "the two images differ";

    if (need("unsquashfs").empty()) GTEST_SKIP() << "unsquashfs (squashfs-tools) is not installed";
    ASSERT_TRUE(file_write(dir + "/img.sqfs", std::string_view(on_disk).substr(7)));
    int rc = -1;
    std::string out = test_sh("unsquashfs -no-progress -d '" + dir + "/out' '" + dir + "/img.sqfs' 2>&1", &rc);
    EXPECT_EQ(rc, 0) << out;
    std::string back;
    EXPECT_TRUE(file_read(dir + "/out/sizes/over", &back) && back == test_pattern(131073, 4));
}

TEST(squashfs, empty_list_is_a_lone_root) {
    std::string image;
    zo_i18n::Text err;
    ASSERT_TRUE(squashfs_write({}, &image, &err)) << err.en;
    ASSERT_EQ(image.size(), 4096u);
    EXPECT_EQ(le(image, 0, 4), 0x73717368u);
    EXPECT_EQ(le(image, 4, 4), 1u);  // inode count
    uint64_t inodes = le(image, 64, 8), dirs = le(image, 72, 8), ids = le(image, 48, 8);
    uint64_t used = le(image, 40, 8);
    EXPECT_EQ(inodes, 96u);            // no file data
    EXPECT_EQ(dirs, inodes + 2 + 32);  // one block: the root's inode alone
    EXPECT_EQ(ids, dirs + 6);          // no directory block at all, then the id block
    EXPECT_EQ(used, ids + 8);          // bytes_used stops before the padding
    EXPECT_EQ(le(image, 32, 8), 0u);   // the root's inode is at the table's start
    size_t root = size_t(inodes) + 2;
    EXPECT_EQ(le(image, root, 2), 1u);       // a folder
    EXPECT_EQ(le(image, root + 20, 4), 2u);  // link count
    EXPECT_EQ(le(image, root + 24, 2), 3u);  // size: empty listing + 3
    EXPECT_EQ(le(image, root + 28, 4), 2u);  // parent: inode count + 1
    for (size_t i = used; i < image.size(); i++) ASSERT_EQ(image[i], 0) << i;

    if (need("unsquashfs").empty()) GTEST_SKIP() << "unsquashfs (squashfs-tools) is not installed";
    std::string dir = test_temp_dir();
    ASSERT_TRUE(file_write(dir + "/img.sqfs", image));
    std::map<std::string, std::string> modes = listing(dir + "/img.sqfs");
    EXPECT_EQ(modes.size(), 1u);
    EXPECT_EQ(modes["squashfs-root"], "drwxr-xr-x root/root");
}

TEST(squashfs, refuses_what_readers_cannot_read) {
    struct Case {
        const char* why;
        std::vector<std::string> paths;
        const char* reason;
    };
    std::vector<std::string> wide;
    for (int i = 0; i < 260; i++) wide.push_back("w/" + std::to_string(i) + std::string(250, 'x'));
    const Case cases[] = {
        {"name of 257 bytes", {"a/" + std::string(257, 'n')}, "longer than 256 bytes"},
        {"empty component", {"a//b"}, "empty"},
        {"leading slash", {"/a"}, "empty"},
        {"trailing slash", {"a/"}, "empty"},
        {"dot", {"a/./b"}, "\".\""},
        {"dot dot", {"a/../b"}, "\"..\""},
        {"listed twice", {"x/y", "x/y"}, "listed twice"},
        {"file, then folder", {"x", "x/y"}, "both a file and a folder"},
        {"folder, then file", {"x/y", "x"}, "both a file and a folder"},
        {"listing of 65,533 bytes or more", wide, "listing"},
    };
    for (const Case& c : cases) {
        std::vector<AppDir_File> files;
        for (const std::string& p : c.paths) files.push_back({p, "x", false});
        std::string image = "old";
        zo_i18n::Text err;
        EXPECT_FALSE(squashfs_write(files, &image, &err)) << c.why;
        EXPECT_NE(err.en.find(c.reason), std::string::npos) << c.why << ": " << err.en;
    }
    {
        // The reason is a text of the catalogs: the AppImage's failure
        // line shows it in the window's language.
        if (zo_i18n::catalog.languages.size() < 12) zo_i18n::i18n_init();
        zo_i18n::lang_select(6);
        std::vector<AppDir_File> twice = {{"x/y", "x", false}, {"x/y", "x", false}};
        std::string image;
        zo_i18n::Text err;
        EXPECT_FALSE(squashfs_write(twice, &image, &err));
        EXPECT_EQ(zo_i18n::text_tr(err), "der Pfad „x/y“ ist doppelt aufgeführt");
        zo_i18n::lang_select(0);
    }
    // Just below the limits still works: a folder of 200 long names, and a
    // name of 256 bytes, which unsquashfs lists (no Linux folder could hold
    // it, so it is not extracted).
    std::vector<AppDir_File> files;
    for (int i = 0; i < 200; i++) files.push_back({"w/" + std::to_string(i) + std::string(250, 'x'), "", false});
    files.push_back({"n/" + std::string(256, 'n'), "x", false});
    std::string image;
    zo_i18n::Text err;
    ASSERT_TRUE(squashfs_write(files, &image, &err)) << err.en;
    if (need("unsquashfs").empty()) GTEST_SKIP() << "unsquashfs (squashfs-tools) is not installed";
    std::string dir = test_temp_dir();
    ASSERT_TRUE(file_write(dir + "/img.sqfs", image));
    std::map<std::string, std::string> modes = listing(dir + "/img.sqfs");
    EXPECT_EQ(modes.size(), 1u + 2 + 200 + 1);
    EXPECT_EQ(modes["squashfs-root/n/" + std::string(256, 'n')], "-rw-r--r-- root/root");
}

TEST(squashfs, loop_mount_reads_back_identical) {
    if (getuid() != 0) GTEST_SKIP() << "a loop mount needs root";
    std::vector<AppDir_File> files = sample_tree();
    std::string dir = test_temp_dir(), image;
    ASSERT_NO_FATAL_FAILURE(sample_image(files, dir, &image));
    test_sh("mkdir -p '" + dir + "/mnt'");
    int rc = -1;
    std::string m = test_sh("mount -t squashfs -o loop,ro '" + dir + "/img.sqfs' '" + dir + "/mnt' 2>&1", &rc);
    if (rc != 0) GTEST_SKIP() << "this machine allows no loop mount: " << m;
    std::string diff = test_sh("diff -r '" + dir + "/in' '" + dir + "/mnt' 2>&1", &rc);
    EXPECT_EQ(rc, 0) << diff;
    std::string ls =
        test_sh("stat -c '%a %u %g' '" + dir + "/mnt/AppRun' '" + dir + "/mnt/sizes/exact' '" + dir + "/mnt/deep'");
    EXPECT_EQ(ls, "755 0 0\n644 0 0\n755 0 0\n");
    test_sh("umount '" + dir + "/mnt' || umount -l '" + dir + "/mnt'");
}

// Files named by their source on disk give the image that the same
// contents in memory give, byte for byte, whether the kernel copies them
// (into a file) or they pass through the writer's buffer (into a pipe,
// which the kernel's copy refuses); the copy starts right after the AppImage
// runtime written in front. A source that is gone is refused, nothing
// written.
TEST(squashfs, source_files_stream_into_the_same_image) {
    std::string dir = test_temp_dir();
    std::vector<AppDir_File> in_memory = sample_tree();
    in_memory.push_back({"usr/bin/big", test_pattern(3 * 1048576 + 4097, 11), true});
    std::vector<AppDir_File> from_disk = in_memory;
    int n = 0;
    for (AppDir_File& f : from_disk) {
        if (n++ % 3 != 0 && f.path != "usr/bin/big") continue;  // a mix of both kinds
        f.source = dir + "/src" + std::to_string(n);
        ASSERT_TRUE(file_write(f.source, f.data));
        f.data.clear();
    }

    for (const char* into : {"file", "pipe"}) {
        SCOPED_TRACE(into);
        std::string image, got;
        zo_i18n::Text err;
        for (int tries = 0; tries < 3; tries++) {  // the two calls may fall in two seconds
            ASSERT_TRUE(squashfs_write(in_memory, &image, &err)) << err.en;
            got.clear();
            bool ok = false;
            if (std::string_view(into) == "file") {
                int fd = open((dir + "/img.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(write(fd, "runtime", 7), 7);
                ok = squashfs_write_fd(from_disk, fd, &err);
                close(fd);
                ASSERT_TRUE(file_read(dir + "/img.bin", &got));
            } else {
                int p[2];
                ASSERT_EQ(pipe(p), 0);
                std::thread reader([&] {
                    char b[65536];
                    for (ssize_t r; (r = read(p[0], b, sizeof b)) > 0;) got.append(b, size_t(r));
                });
                ok = write(p[1], "runtime", 7) == 7 && squashfs_write_fd(from_disk, p[1], &err);
                close(p[1]);
                reader.join();
                close(p[0]);
            }
            ASSERT_TRUE(ok) << err.en;
            if (got.size() == image.size() + 7 && le(got, 7 + 8, 4) == le(image, 8, 4)) break;
        }
        EXPECT_TRUE(got == "runtime" + image) << "the two images differ";
    }
    std::string from_sources;
    zo_i18n::Text err;
    ASSERT_TRUE(squashfs_write(from_disk, &from_sources, &err)) << err.en;
    EXPECT_EQ(from_sources.size(), [&] {
        std::string i;
        (void)!squashfs_write(in_memory, &i, &err);
        return i.size();
    }());

    std::vector<AppDir_File> gone = from_disk;
    gone.back().source = dir + "/missing";
    int fd = open((dir + "/gone.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(squashfs_write_fd(gone, fd, &err));
    close(fd);
    EXPECT_EQ(err.en, "cannot read " + dir + "/missing");
    std::string none;
    EXPECT_TRUE(file_read(dir + "/gone.bin", &none) && none.empty());
}
