// The launcher program itself on a fixture game with movies and on HD
// folders: what --check counts, the movie lines a build writes into the
// game's configuration, and --hd-uninstall's log and exit code.
#include "launcher/core/process.h"
#include "launcher/core/paths.h"
#include "launcher/core/process.h"
#include "shared/zo_system/base/file.h"
#include "tests/fake_wine/fake_wine.h"
#include "tests/support/support.h"

#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace launcher;

namespace {

std::string read_all(const std::string& path) { return test_read(path, true); }

const std::string MP4 = std::string("\0\0\0\x18"
                                    "ftypisom",
                                    12);

// A home with the fixture game in its Steam library.
struct Home : Test_Home {
    std::string game, movies;
    Home() {
        game = test_fixture_game(home);
        movies = game + "/ulmar_data/movie";
    }
};

}  // namespace

TEST(mods_cli, check_counts_movies_and_the_configuration_follows) {
    Home h;
    std::vector<Fake_Stream> two = {{}, {}};
    test_put(h.movies + "/Intro.wmp", fake_wmp(two));        // none converted
    test_put(h.movies + "/End.WMP", fake_wmp({{}}, 10000));  // converted
    test_put(h.movies + "/End.mp4", MP4);
    test_put(h.movies + "/Empty.wmp", fake_wmp({{}}));  // its MP4 is empty
    test_put(h.movies + "/Empty.mp4", "");
    // A built game's configuration, which the check rewrites.
    test_put(h.data + "/game/Corvanthile.cfg", "");
    struct Step {
        const char* name;
        std::function<void()> change;
        const char* counts;
        std::vector<std::string> lines, absent;
    };
    const Step steps[] = {
        {"some converted",
         [] {},
         "game ok true, 3 cutscenes to convert, 1 discardable (0.0 GB), 2 kept",
         {},
         {"ZQR_MOVIES=bink", "ZQR_SKIP_MOVIES=1"}},
        {"Bink preferred",
         [&] { test_put(h.data + "/settings.txt", read_all(h.data + "/settings.txt") + "movie_files bink\n"); },
         "game ok true, 3 cutscenes to convert, 1 discardable (0.0 GB), 2 kept",
         {"ZQR_MOVIES=bink"},
         {"ZQR_SKIP_MOVIES=1"}},
        {"no MP4 and no dll",
         [&] {
             unlink((h.movies + "/End.mp4").c_str());
             unlink((h.game + "/ulmar_data/prog/win/bin/bink2w32.dll").c_str());
         },
         "game ok true, 4 cutscenes to convert, 0 discardable (0.0 GB), 3 kept",
         {"ZQR_SKIP_MOVIES=1"},
         {"ZQR_MOVIES=bink"}},
    };
    for (const Step& s : steps) {
        s.change();
        Home::Result r = h.launch("--check");
        EXPECT_EQ(r.status, 0) << s.name;
        EXPECT_NE(r.out.find(s.counts), std::string::npos) << s.name << "\n" << r.out;
        std::string cfg = read_all(h.data + "/game/Corvanthile.cfg");
        for (const std::string& l : s.lines) EXPECT_TRUE(test_has_line(cfg, l)) << s.name << ": " << l << "\n" << cfg;
        for (const std::string& l : s.absent) EXPECT_FALSE(test_has_line(cfg, l)) << s.name << ": " << l << "\n" << cfg;
    }
}

TEST(mods_cli, build_writes_the_movie_lines) {
    TEST_NEEDS_TOOL("clang");
    Home h;
    test_put(h.movies + "/Intro.wmp", fake_wmp({{}, {}}));
    Home::Result r = h.launch("--build");
    ASSERT_EQ(r.status, 0) << r.out;
    std::string cfg = read_all(h.data + "/game/Corvanthile.cfg");
    // Bink movies and their library: the game plays the Bink cutscenes.
    EXPECT_TRUE(test_has_line(cfg, "ZQR_MOVIES=bink")) << cfg;
    EXPECT_FALSE(test_has_line(cfg, "ZQR_SKIP_MOVIES=1")) << cfg;
}

TEST(mods_cli, hd_uninstall_prints_its_log) {
    Home h;
    ASSERT_EQ(h.launch("--check").status, 0);  // saves the game folder it finds
    Home::Result none = h.launch("--hd-uninstall");
    EXPECT_EQ(none.status, 0);
    EXPECT_TRUE(test_has_line(none.out, "There is nothing of the HD Project to uninstall.")) << none.out;

    std::string hd = h.game + "/ulmar_data_hd";
    test_put(hd + "/corvanthile_hd.txt", "zip=pack.zip\n");
    test_put(hd + "/sys/filelist_u.win32.bin", "l");
    test_put(h.data + "/hd_import.log", "log");
    Home::Result done = h.launch("--hd-uninstall");
    EXPECT_EQ(done.status, 0) << done.out;
    for (const std::string& l : {"Deleted: " + hd, "Deleted: " + h.data + "/hd_import.log",
                                 std::string("The HD Project is uninstalled: as if it had never been imported."),
                                 std::string("HD Textures is Off.")})
        EXPECT_TRUE(test_has_line(done.out, l)) << l << "\n" << done.out;
    EXPECT_FALSE(dir_exists(hd));

    test_put(hd + "/corvanthile_hd.txt", "zip=pack.zip\n");
    test_put(hd + "/zone/stuck", "s");
    ASSERT_EQ(test_sh("chattr +i " + sh_quote(hd + "/zone/stuck") + " 2>&1"), "");
    Home::Result stuck = h.launch("--hd-uninstall");
    test_sh("chattr -i " + sh_quote(hd + "/zone/stuck"));
    EXPECT_EQ(stuck.status, 1);
    EXPECT_TRUE(test_has_line(stuck.out, "Could not delete " + hd + " (is the game running?).")) << stuck.out;
    EXPECT_TRUE(test_has_line(stuck.out, "Left: " + hd)) << stuck.out;
    EXPECT_TRUE(
        test_has_line(stuck.out, "Some files could not be deleted (see above): close the game and Uninstall again."))
        << stuck.out;
}

// A folder of the user's bound inside the HD Project's folder (as root, in a
// mount namespace of this test's own): the uninstall deletes what is beside
// it, leaves it and what it shows alone, and says a folder is mounted there.
TEST(mods_cli, hd_uninstall_leaves_a_mounted_folder_alone) {
    if (!test_mount_namespaces()) GTEST_SKIP() << "no mount namespaces here";
    Home h;
    ASSERT_EQ(h.launch("--check").status, 0);
    std::string hd = h.game + "/ulmar_data_hd";
    test_put(hd + "/corvanthile_hd.txt", "zip=pack.zip\n");
    test_put(hd + "/sys/filelist_u.win32.bin", "l");
    test_put(h.home + "/projects/thesis.tex", "years of work");
    ASSERT_TRUE(make_dirs(hd + "/zone/deep"));
    Home::Result r =
        h.launch("--hd-uninstall", "unshare -m sh -c 'mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"' sh " +
                                       sh_quote(h.home + "/projects") + " " + sh_quote(hd + "/zone/deep"));
    EXPECT_EQ(r.status, 1) << r.out;
    for (const std::string& l : {"Could not delete all of " + hd + ": a folder is mounted at " + hd +
                                     "/zone/deep, and it stays with everything under it.",
                                 "Left: " + hd})
        EXPECT_TRUE(test_has_line(r.out, l)) << l << "\n" << r.out;
    EXPECT_EQ(read_all(h.home + "/projects/thesis.tex"), "years of work");
    EXPECT_FALSE(file_exists(hd + "/sys/filelist_u.win32.bin"));
}
