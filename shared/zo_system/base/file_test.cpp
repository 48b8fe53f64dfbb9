/*
 * These tests run the file reading and writing functions on real files, folders, links and FIFOs
 * in a temporary folder each test asks for. Tables of cases set what stands at a path, call one
 * function and compare its result, errno and, for writes, what is left on disk. The atomic writes
 * are checked by listing the folder too, since a temporary file that outlived its write would show
 * up there. Two tests go further and set up rival writers, one with threads and one with a lock
 * held by hand.
 */
#include "shared/zo_system/base/file.h"
#include "tests/support/support.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

TEST(file, write_read_round_trip_and_errors) {
    std::string dir = test_temp_dir();
    std::string p = dir + "/a.bin";
    // The length is given because the bytes hold a zero: built from the bare literal, the string
    // would stop after "a". The five bytes are a, zero, b, carriage return and newline.
    std::string data("a\0b\r\n", 5);
    ASSERT_TRUE(file_write(p, data));
    std::string back;
    ASSERT_TRUE(file_read(p, &back));
    EXPECT_EQ(back, data);
    // A failure leaves errno saying why, whatever was cleaned up after it.
    errno = 0;
    EXPECT_FALSE(file_read(dir + "/missing", &back));
    EXPECT_EQ(errno, ENOENT);
    ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0700), 0);
    struct Case {
        const char* why;
        bool (*write)(std::string_view path);
        const char* path;
        int err;
    } cases[] = {
        {"plain, into a missing folder", [](std::string_view q) { return file_write(q, "x"); }, "/no/such/dir/x",
         ENOENT},
        {"atomic, into a missing folder", [](std::string_view q) { return file_write_atomic(q, "x"); },
         "/no/such/dir/x", ENOENT},
        {"plain, over a folder", [](std::string_view q) { return file_write(q, "x"); }, "/folder", EISDIR},
        {"atomic, over a folder (its temporary file removed)",
         [](std::string_view q) { return file_write_atomic(q, "x"); }, "/folder", EISDIR},
    };
    // Each path is appended to dir, so "/no/such/dir/x" lies below the temporary folder. The
    // atomic write over a folder gets as far as the rename, which fails with EISDIR; atomic_commit
    // then unlinks the temporary file and puts that errno back.
    for (const Case& c : cases) {
        errno = 0;
        EXPECT_FALSE(c.write(dir + c.path)) << c.why;
        EXPECT_EQ(errno, c.err) << c.why << ": " << strerrordesc_np(errno);
    }
    // Plain ls is enough here: a temporary file's name begins with its target's name, as in
    // "folder.tmp-", so it is not hidden.
    EXPECT_EQ(test_sh("ls '" + dir + "'"), "a.bin\nfolder\n") << "no temporary file is left";
}

TEST(file, atomic_write_replaces_whole_and_keeps_mode) {
    std::string dir = test_temp_dir();
    std::string p = dir + "/key";
    ASSERT_TRUE(file_write(p, "old", 0644));
    // The mode belongs to the new file renamed into place, so the 0644 of the old one is not
    // carried over.
    ASSERT_TRUE(file_write_atomic(p, "new contents", 0600));
    std::string back;
    ASSERT_TRUE(file_read(p, &back));
    EXPECT_EQ(back, "new contents");
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(test_sh("ls -A '" + dir + "'"), "key\n") << "no temporary file left";
    // A folder standing where the file should go: the write fails, nothing is left behind.
    EXPECT_FALSE(file_write_atomic(dir, "x"));
}

// Writers of one path at the same time: every write succeeds, and a reader
// meanwhile sees one writer's file whole, never a mix or a cut.
TEST(file, atomic_writers_of_one_path_never_break_each_other) {
    std::string dir = test_temp_dir();
    std::string p = dir + "/settings.txt";
    constexpr int WRITERS = 4, WRITES = 40;
    constexpr size_t SIZE = 64 * 1024;
    // A whole file stands there before any thread starts, so the reader's first look already has
    // something valid to find.
    ASSERT_TRUE(file_write(p, std::string(SIZE, 'a')));
    std::atomic<int> failed_writes{0}, writers_left{WRITERS};
    std::vector<std::thread> writers;
    for (int w = 0; w < WRITERS; w++) {
        // Each writer fills its file with one letter of its own, 'a' to 'd', so a mix of two
        // writers shows as a second letter. w is captured by value because the loop goes on
        // changing it.
        writers.emplace_back([&, w] {
            std::string data(SIZE, char('a' + w));
            for (int i = 0; i < WRITES; i++)
                if (!file_write_atomic(p, data)) failed_writes++;
            writers_left--;
        });
    }
    int bad_reads = 0;
    while (writers_left.load() > 0) {
        std::string back;
        // The size is compared before back[0] is used, so an empty read counts as bad without
        // looking at its first byte.
        if (!file_read(p, &back) || back.size() != SIZE || back.find_first_not_of(back[0]) != std::string::npos)
            bad_reads++;
    }
    for (std::thread& t : writers) t.join();
    EXPECT_EQ(failed_writes.load(), 0);
    EXPECT_EQ(bad_reads, 0);
    EXPECT_EQ(test_sh("ls -A '" + dir + "'"), "settings.txt\n");
}

// What a killed writer left beside the file goes with the next write of
// it; a writer still at work, and names that only look alike, stay.
TEST(file, atomic_write_removes_what_a_killed_writer_left) {
    std::string dir = test_temp_dir();
    std::string p = dir + "/probed-programs.txt";
    // The bare ".tmp" goes by its fixed name; the other two fit the pattern of digits, dash,
    // digits, and nobody holds a lock on them.
    for (const char* left : {".tmp", ".tmp-123-4", ".tmp-9-0"}) ASSERT_TRUE(file_write(p + left, "cut"));
    // These miss the pattern: "live" is not digits, "1" has no second dash, and "1-2.bak" goes on
    // with other characters after the digits.
    for (const char* other : {".tmp-live-1", ".tmp-1", ".tmp-1-2.bak"}) ASSERT_TRUE(file_write(p + other, "x"));
    ASSERT_TRUE(file_write(dir + "/other.txt.tmp-1-1", "another file's"));
    // A writer at work holds its file locked.
    ASSERT_TRUE(file_write(p + ".tmp-77-1", "being written"));
    // A flock belongs to the open descriptor, not the process, so the clean-up's own open of this
    // file in the same process still finds it locked. That lets one process play both writers.
    int live = open((p + ".tmp-77-1").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(flock(live, LOCK_EX), 0);

    ASSERT_TRUE(file_write_atomic(p, "answers"));
    // Closing drops the lock, so it must wait until the write and its clean-up are over.
    close(live);
    EXPECT_EQ(test_sh("ls -A '" + dir + "' | sort"),
              "other.txt.tmp-1-1\nprobed-programs.txt\nprobed-programs.txt.tmp-1\nprobed-programs.txt.tmp-1-2.bak\n"
              "probed-programs.txt.tmp-77-1\nprobed-programs.txt.tmp-live-1\n");
}

// What may stand where a small file is read: only a regular file within the
// bound is read; the rest is refused at once, never waited on or read
// without end, and only a missing file says ENOENT.
TEST(file, open_read_takes_only_a_regular_file_and_never_waits) {
    std::string dir = test_temp_dir();
    ASSERT_TRUE(file_write(dir + "/ten", "0123456789"));
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0700), 0);
    struct Case {
        const char* name;
        int err;  // 0: opens
    } cases[] = {{"ten", 0}, {"fifo", EINVAL}, {"folder", EISDIR}, {"missing", ENOENT}};
    EXPECT_TRUE(test_returns_beside_fifo(dir + "/fifo", [&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            errno = 0;
            struct stat st {};
            int fd = file_open_read(dir + "/" + c.name, &st);
            if (c.err != 0) {
                EXPECT_EQ(fd, -1);
                EXPECT_EQ(errno, c.err);
                continue;
            }
            // Inside the lambda a failed ASSERT returns only from the lambda, not from the test.
            ASSERT_GE(fd, 0);
            EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_size == 10) << "the opened file's own stat";
            EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "reads block as usual";
            EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
            char buf[16];
            EXPECT_EQ(read(fd, buf, sizeof buf), 10);
            close(fd);
        }
    })) << "a FIFO without a writer was waited on";
}

TEST(file, read_at_most_takes_only_a_regular_file_within_the_bound) {
    std::string dir = test_temp_dir();
    ASSERT_TRUE(file_write(dir + "/ten", "0123456789"));
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", (dir + "/zero").c_str()), 0);
    ASSERT_EQ(symlink("ten", (dir + "/link").c_str()), 0);
    ASSERT_EQ(symlink("gone", (dir + "/dangling").c_str()), 0);
    ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0700), 0);
    struct Case {
        const char* name;
        // With the bound 10, the first read asks for 11 bytes and gets 10, the second asks for 1
        // and gets the end of file, so the read succeeds. With 9, the size from fstat already
        // exceeds the bound.
        size_t max;
        bool ok;
        int err;  // errno after a refusal
        const char* why;
    } cases[] = {
        {"ten", 10, true, 0, "exactly the bound"},
        {"link", 10, true, 0, "a link to a regular file is that file"},
        {"ten", 9, false, EFBIG, "one byte over the bound"},
        {"fifo", SMALL_FILE_MAX, false, EINVAL, "a FIFO without a writer would block a blocking open"},
        {"zero", SMALL_FILE_MAX, false, EINVAL, "a device that never ends"},
        {"folder", SMALL_FILE_MAX, false, EINVAL, "a folder"},
        {"missing", SMALL_FILE_MAX, false, ENOENT, "nothing there"},
        {"dangling", SMALL_FILE_MAX, false, ENOENT, "a link to nothing"},
        {"ten/x", SMALL_FILE_MAX, false, ENOENT, "a file where a folder of the path should be"},
    };
    for (const Case& c : cases) {
        // The old text shows that a successful read replaces the string; appending would give
        // "old0123456789". After a refusal its content is not checked, as it depends on the
        // reason: too large clears it, a FIFO leaves it.
        std::string out = "old";
        errno = 0;
        bool ok = file_read_at_most(dir + "/" + c.name, &out, c.max);
        EXPECT_EQ(ok, c.ok) << c.why;
        if (ok) {
            EXPECT_EQ(out, "0123456789") << c.why;
        } else {
            EXPECT_EQ(errno, c.err) << c.why;
        }
    }
    std::string out;
    EXPECT_FALSE(file_read(dir + "/fifo", &out)) << "the unbounded read refuses a FIFO too";
    // The end comes from read returning 0, not from the size.
    EXPECT_TRUE(file_read("/proc/self/environ", &out)) << "a file of /proc, regular with no size";
}

// What file_write_nofollow does with what stands at the path (the links
// and second names are app_bundle's cases): the mode is exact whatever the
// umask, a file that is already right is left alone, and a folder fails
// with nothing left beside it.
TEST(file, write_nofollow_makes_exactly_the_file_asked_for) {
    std::string dir = test_temp_dir();
    std::string p = dir + "/entry.desktop";
    struct Case {
        const char* why;
        // These need std::function because some capture p, which a plain function pointer cannot
        // hold. The cases run in order on one file, each starting from what the one before left.
        std::function<void()> before;
        bool changed;
    } cases[] = {
        {"nothing there", [] {}, true},
        {"the same bytes and mode", [] {}, false},
        {"the same bytes, another mode", [&] { ASSERT_EQ(chmod(p.c_str(), 0600), 0); }, true},
        {"other bytes", [&] { ASSERT_TRUE(file_write(p, "[Desktop Entry]\n")); }, true},
    };
    // Under this umask a file created with 0644 comes out as 0600, so the mode check below passes
    // only because fchmod sets it afterwards.
    mode_t saved = umask(077);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        c.before();
        struct stat was {};
        (void)stat(p.c_str(), &was);
        // Starts as the opposite of what is expected, so a call that left it unset would fail.
        bool changed = !c.changed;
        ASSERT_TRUE(file_write_nofollow(p, "entry", 0644, &changed));
        EXPECT_EQ(changed, c.changed);
        struct stat st;
        ASSERT_EQ(lstat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_EQ(test_read(p), "entry");
        // A replacement is made while the old file still exists and so has another inode; the same
        // number means no rename took place.
        if (!c.changed) { EXPECT_EQ(st.st_ino, was.st_ino) << "left alone"; }
        EXPECT_EQ(test_sh("ls -A " + test_quote(dir)), "entry.desktop\n");
    }
    umask(saved);
    ASSERT_EQ(unlink(p.c_str()), 0);
    // With a folder at the path, the comparison finds no regular file, the temporary file is
    // written, and the rename over the folder fails.
    ASSERT_EQ(mkdir(p.c_str(), 0700), 0);
    errno = 0;
    EXPECT_FALSE(file_write_nofollow(p, "entry", 0644));
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(test_sh("ls -A " + test_quote(dir)), "entry.desktop\n") << "no new file left beside it";
}
