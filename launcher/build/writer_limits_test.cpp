// The 4 GiB limits of both writers, with one buffer of 4 GiB moved from
// case to case: squashfs keeps sizes and data offsets in 32 bits, a ZIP its
// sizes and offsets. Both refuse before they copy anything.
#include "launcher/build/apk_zip.h"
#include "launcher/build/squashfs.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace launcher;

TEST(writer_limits, four_gib) {
    const size_t four_gib = size_t(1) << 32;
    std::vector<AppDir_File> files(1);
    files[0].path = "big";
    files[0].data.assign(four_gib, 'z');
    std::string image;
    zo_i18n::Text err;
    EXPECT_FALSE(squashfs_write(files, &image, &err));
    EXPECT_NE(err.en.find("4 GiB or larger"), std::string::npos) << err.en;

    // The largest file that fits, and an empty one whose data would start
    // at 4 GiB: the superblock's 96 bytes push it over.
    files[0].data.resize(four_gib - 96);
    files.push_back({"c", "", false});
    err = {};
    EXPECT_FALSE(squashfs_write(files, &image, &err));
    EXPECT_NE(err.en.find("would start at 4 GiB"), std::string::npos) << err.en;
    EXPECT_TRUE(image.empty());

    std::vector<Apk_Entry> entries(1);
    entries[0].name = "lib/arm64-v8a/libmain.so";
    entries[0].data = std::move(files[0].data);
    Zip_Stored z = zip_stored(entries);
    EXPECT_FALSE(z.ok);
    EXPECT_NE(z.why.en.find("4 GiB"), std::string::npos) << z.why.en;
    EXPECT_TRUE(z.bytes.empty());
}

// Files named by their source are measured by their size on disk, so the
// same limits hold without a byte of them in memory: a sparse file of 4 GiB
// is refused by both before anything is copied.
TEST(writer_limits, four_gib_source_files) {
    std::string dir = test_temp_dir();
    std::string big = dir + "/big";
    int fd = open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(1) << 32), 0);
    close(fd);

    std::vector<AppDir_File> files = {{"usr/bin/Corvanthile", "", true, big}};
    std::string image;
    zo_i18n::Text err;
    EXPECT_FALSE(squashfs_write(files, &image, &err));
    EXPECT_NE(err.en.find("4 GiB or larger"), std::string::npos) << err.en;
    int out = open((dir + "/img").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(out, 0);
    err = {};
    EXPECT_FALSE(squashfs_write_fd(files, out, &err));
    EXPECT_NE(err.en.find("4 GiB or larger"), std::string::npos) << err.en;
    EXPECT_EQ(lseek(out, 0, SEEK_END), 0);
    close(out);

    std::vector<Apk_Entry> entries = {{"lib/arm64-v8a/libmain.so", "", 16384, big}};
    Zip_Plan plan = zip_plan(entries);
    EXPECT_FALSE(plan.ok);
    EXPECT_NE(plan.why.en.find("4 GiB"), std::string::npos) << plan.why.en;
    Zip_Stored z = zip_stored(entries);
    EXPECT_FALSE(z.ok);
    EXPECT_TRUE(z.bytes.empty());
}
