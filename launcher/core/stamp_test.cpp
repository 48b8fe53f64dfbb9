/*
 * Checks how a build stamp is computed, written, read back and cached, using real files in a
 * temporary data folder. The staleness answer and the recorded options live in globals shared by
 * the whole process, so a test starts by pointing data_dir at a new folder and dropping the cached
 * answer. Files written directly with file_write bypass that cache, while build_stamp invalidates
 * it itself. The expected hash comes from the running program's own bundle, so the stamp texts
 * hold for whichever bundle is built in.
 */
#include "launcher/core/stamp.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

#include "launcher/core/paths.h"
#include "launcher/core/settings.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/temp.h"
#include "tests/support/support.h"

using namespace launcher;

static uint64_t hash_of(std::string_view s) { return bundle_hash_of({(const uint8_t*)s.data(), s.size()}); }

TEST(stamp, bundle_hash_known_answers) {
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; i++) all[i] = (uint8_t)i;
    // Fixed values pin the algorithm itself: comparing two calls would not notice a change that
    // alters every hash alike.
    EXPECT_EQ(hash_of(""), 0x2c49319bbdfff0c5ull);
    EXPECT_EQ(hash_of("abcd"), 0x3735c383a20ac86aull);
    EXPECT_EQ(hash_of("KXBUNDL2"), 0x7672042ba6859128ull);
    EXPECT_EQ(bundle_hash_of(all), 0x1f105139c30dc147ull);
    // Lengths that are not a multiple of four still reach the right lanes.
    EXPECT_NE(hash_of("abcde"), hash_of("abcd"));
    EXPECT_NE(hash_of("abc"), hash_of("acb"));
}

// Zero-padded to 16 digits as in the stamp; the 17th byte holds the terminator.
static std::string hash_hex() {
    char s[17];
    snprintf(s, sizeof s, "%016" PRIx64, bundle_hash_get());
    return s;
}

// An ASSERT here returns only from this helper, so the calling test goes on after a failure.
static void fresh_data_dir() {
    data_dir = test_temp_dir();
    ASSERT_TRUE(make_dirs(data_dir + "/game"));
    build_stale_invalidate();
}

TEST(stamp, build_id_reading_rules) {
    std::string h = hash_hex(), upper = h;
    for (char& c : upper) c = (char)toupper(c);
    // With a hash of digits only, the upper-case row would equal the written form and wrongly
    // expect stale.
    ASSERT_NE(upper, h) << "the test needs a hash with a letter";
    struct Case {
        const char* why;
        std::string text;
        bool write;
        bool stale;
        std::string opts;
    };
    const Case cases[] = {
        {"no build-id", "", false, true, ""},
        {"empty file", "", true, true, ""},
        {"written form", h + "\nopts A\ndlss 0\n", true, false, "opts A"},
        {"upper-case hash", upper + "\nopts A\ndlss 0\n", true, true, "opts A"},
        {"CRLF", h + "\r\nopts B \r\ndlss 0\r\n", true, false, "opts B"},
        {"blank lines and spaces first", "\n\n  " + h + "  \n opts C\n", true, false, "opts C"},
        {"hash line only", h + "\n", true, false, ""},
        {"other bundle", "0000000000000002\nopts D\n", true, true, "opts D"},
    };
    for (const Case& c : cases) {
        fresh_data_dir();
        if (c.write) { ASSERT_TRUE(file_write(data_dir + "/game/Corvanthile.build-id", c.text)); }
        EXPECT_EQ(build_stale(), c.stale) << c.why;
        // Taken only after build_stale, which locks the same non-recursive mutex; it is released
        // at the end of each round, before fresh_data_dir locks it again.
        std::lock_guard lock(stamp_mutex);
        EXPECT_EQ(built_opts, c.opts) << c.why;
    }
}

TEST(stamp, cache_reads_the_file_once_until_invalidated) {
    fresh_data_dir();
    EXPECT_TRUE(build_stale());
    // A build-id written by hand while running is seen only after an invalidation.
    ASSERT_TRUE(file_write(data_dir + "/game/Corvanthile.build-id", hash_hex() + "\n"));
    EXPECT_TRUE(build_stale());
    build_stale_invalidate();
    EXPECT_FALSE(build_stale());
}

TEST(stamp, build_stamp_round_trip_and_opts_stale) {
    fresh_data_dir();
    Settings saved = settings;
    settings.compiler = "/usr/bin/clang";
    settings.opt_level = 2;
    std::string game = data_dir + "/game";
    EXPECT_FALSE(opts_stale()) << "no program";
    EXPECT_TRUE(build_stale());  // caches "stale"
    ASSERT_TRUE(build_stamp(game));
    std::string text;
    ASSERT_TRUE(file_read(game + "/Corvanthile.build-id", &text));
    EXPECT_EQ(text, hash_hex() + "\n" + std::string(opts_sig()) + "\ndlss 0\n");
    EXPECT_FALSE(build_stale()) << "build_stamp invalidates the cache";
    {
        // The inner block frees the mutex before opts_stale needs it.
        std::lock_guard lock(stamp_mutex);
        EXPECT_EQ(built_opts, opts_sig());
    }
    EXPECT_FALSE(opts_stale()) << "no program yet";
    ASSERT_TRUE(file_write(game + "/Corvanthile", "program"));
    EXPECT_FALSE(opts_stale());
    settings.opt_level = 3;
    EXPECT_TRUE(opts_stale());
    // A stale game is not reported as built with other options.
    ASSERT_TRUE(file_write(game + "/Corvanthile.build-id", "0000000000000002\nx\n"));
    build_stale_invalidate();
    EXPECT_FALSE(opts_stale());
    // Nor one whose build-id has no options line.
    ASSERT_TRUE(file_write(game + "/Corvanthile.build-id", hash_hex() + "\n"));
    build_stale_invalidate();
    EXPECT_FALSE(opts_stale());
    settings = saved;
}

TEST(stamp, failed_write_still_invalidates) {
    fresh_data_dir();
    EXPECT_TRUE(build_stale());
    EXPECT_FALSE(build_stamp(data_dir + "/missing/folder"));
    // Read directly, since calling build_stale would fill the cache again.
    EXPECT_EQ(stale_known.load(), -1);
}

// A write cut short (here by a file size limit, as a full disk would) keeps
// the earlier stamp whole: never an empty or half one that says nothing,
// or something else, about the program beside it.
TEST(stamp, a_write_cut_short_keeps_the_earlier_stamp) {
    fresh_data_dir();
    std::string path = data_dir + "/game/Corvanthile.build-id";
    // Must differ from the new stamp, or the write would be skipped as unchanged and reported as a
    // success.
    const std::string old = "0123456789abcdef\nopts old\ndlss 0\n";
    ASSERT_TRUE(file_write(path, old));
    struct rlimit keep;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &keep), 0);
    // By default SIGXFSZ ends the process; ignored, it lets the write fail with an error instead.
    void (*keep_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = keep;
    // Eight bytes cannot hold even the hash line. Only the soft limit drops, so it can be raised
    // again.
    small.rlim_cur = 8;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool written = build_stamp(data_dir + "/game");
    setrlimit(RLIMIT_FSIZE, &keep);
    signal(SIGXFSZ, keep_handler);
    EXPECT_FALSE(written);
    EXPECT_EQ(test_read(path), old);
    // Also shows that no temporary file stays behind.
    EXPECT_EQ(test_sh("ls -A '" + data_dir + "/game'"), "Corvanthile.build-id\n");
}

TEST(stamp, every_prefix_of_a_build_id) {
    fresh_data_dir();
    std::string full = hash_hex() + "\r\nopts X\r\ndlss 0\r\n";
    for (size_t n = 0; n <= full.size(); n++) {
        ASSERT_TRUE(file_write(data_dir + "/game/Corvanthile.build-id", full.substr(0, n)));
        build_stale_invalidate();
        // Sixteen characters complete the hash, even without a line end.
        EXPECT_EQ(build_stale(), n < 16) << n;
        // The options start at 18, after 16 digits and CRLF, and end at 24. For n = 23 the slice
        // is "opts " and the loop below trims it to "opts", as the reader does.
        std::string opts = n > 18 ? full.substr(18, std::min<size_t>(n, 24) - 18) : "";
        while (!opts.empty() && (opts.back() == '\r' || opts.back() == ' ')) opts.pop_back();
        std::lock_guard lock(stamp_mutex);
        EXPECT_EQ(built_opts, opts) << n;
    }
}
