// Finding the game in fake homes with fake Steam clients, and checking it.
#include "launcher/core/process.h"
#include "launcher/core/stamp.h"
#include "launcher/core/bundle.h"
#include "launcher/core/deps.h"
#include "launcher/core/game.h"

#include "launcher/core/game_state.h"
#include "launcher/core/paths.h"
#include "launcher/core/settings.h"
#include "launcher/core/task.h"
#include "launcher/core/task_test_util.h"
#include "shared/zo_system/base/file.h"
#include "tests/support/env_guard.h"
#include "tests/support/support.h"

#include <deque>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace launcher;

namespace {

// A folder that looks like an install: it holds the executable (which is
// no real one, so its check fails).
std::string install(const std::string& folder) {
    // GAME_EXE is a path with folders in it, so cutting at the last slash gives the nested folder
    // that must exist before the file can be written.
    std::string exe = folder + "/" + std::string(GAME_EXE);
    make_dirs(exe.substr(0, exe.rfind('/')));
    EXPECT_TRUE(file_write(exe, "not the game"));
    return folder;
}

void vdf(const std::string& root, std::string_view text) {
    make_dirs(root + "/steamapps");
    EXPECT_TRUE(file_write(root + "/steamapps/libraryfolders.vdf", text));
}

// Each entry carries the key "1", even when several are joined, and there is no outer
// "libraryfolders" block. That is enough because steam_vdf_paths picks up the quoted path keys
// without needing the structure around them.
std::string lib_entry(const std::string& path) {
    return "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + path + "\"\n\t\t\"label\"\t\t\"\"\n\t}\n";
}

// Runs the fixture game maker; returns what it printed (the game folder).
std::string maker(const std::string& args) {
    int st = 0;
    // Standard error is merged into the output so that a failure shows the tool's message. On
    // success the output must therefore be the game folder alone, since callers compare it as a
    // path.
    std::string out = test_sh(
        "/usr/bin/python3 " + sh_quote(test_source_dir() + "/tools/make_fixture_game.py") + " " + args + " 2>&1", &st);
    EXPECT_EQ(st, 0) << out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// The fixture port's bundle, whose table the maker's executables match.
void load_fixture_bundle() {
    // The bundle is passed on as a span into this text, so the bytes are kept until the process
    // ends. A deque growing at its back leaves its earlier strings where they are, so spans from
    // earlier calls stay valid too.
    static std::deque<std::string> kept;
    kept.emplace_back();
    ASSERT_TRUE(file_read(test_binary_dir() + "/fixture_port.bundle", &kept.back()));
    ASSERT_TRUE(bundle_load({reinterpret_cast<const uint8_t*>(kept.back().data()), kept.back().size()}));
}

// Gives each test a fresh home and points the process-wide data_dir and settings at it. SetUp does
// not touch game_state or a loaded bundle, so a test that depends on either has to set it up
// itself.
struct Game : ::testing::Test {
    std::string home;
    std::string real_clang = test_find_tool("clang");  // before SetUp empties PATH
    Env_Guard env;
    void SetUp() override {
        home = test_temp_dir();
        // A value from the caller's session could lead the search out of the fake home; without
        // one, the data root falls back to .local/share below HOME.
        env.set("XDG_DATA_HOME", nullptr);
        env.set("HOME", home.c_str());
        // No compilers, FFmpeg or Wine to find on the PATH, and a login shell
        // that names none: the dependency step stays quick.
        env.set("PATH", (home + "/no-programs").c_str());
        ASSERT_TRUE(file_write(home + "/no-shell", "#!/bin/sh\nexit 0\n"));
        chmod((home + "/no-shell").c_str(), 0755);
        env.set("SHELL", (home + "/no-shell").c_str());
        data_dir = home + "/data";
        make_dirs(data_dir);
        settings = settings_default;
    }
    std::string root() { return home + "/.local/share/Steam"; }
};

}  // namespace

TEST(game, vdf_paths_table) {
    struct Case {
        const char* why;
        const char* text;
        std::vector<std::string> want;
    };
    // The C++ escapes hide one level: four backslashes here are two in the text and one in the
    // wanted path. In the third row a value must stand on its key's own line, or the first key
    // would take the next line's "path" as its value. The fourth row shows that the key must be
    // quoted and match whole, while the blank before the value is optional.
    const Case cases[] = {
        {"usual layout",
         "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"/home/u/.local/share/Steam\"\n"
         "\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"/mnt/games/SteamLibrary\"\n\t}\n}\n",
         {"/home/u/.local/share/Steam", "/mnt/games/SteamLibrary"}},
        {"CR LF lines, doubled backslashes",
         "\"path\"  \"D:\\\\Games\\\\Steam\"\r\n\"path\" \"/x\"\r\n",
         {"D:\\Games\\Steam", "/x"}},
        {"a path without a quoted value is skipped", "\"path\"\n\"path\" x\n\"path\" \"/y\"\n", {"/y"}},
        {"other keys, a bare path word, no blank after the key",
         "\"label\" \"/z\"\npath \"/z\"\n\"pathx\" \"/z\"\n\"path\"\"/q\"\n",
         {"/q"}},
        {"empty text", "", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(steam_vdf_paths(c.text), c.want) << c.why;
}

TEST_F(Game, usual_name_in_any_library_before_other_names) {
    std::string l1 = home + "/lib1", l2 = home + "/lib2";
    vdf(root(), lib_entry(root()) + lib_entry(l1) + lib_entry(l2));
    install(l1 + "/steamapps/common/Renamed");
    install(l2 + "/steamapps/common/VARNHOLT");
    // lib1 is listed first, yet lib2 wins: the usual folder name is looked for in all libraries
    // before any other name is accepted.
    EXPECT_EQ(find_game(), l2 + "/steamapps/common/VARNHOLT");

    // Without it, the second pass takes an install of any name.
    ASSERT_EQ(test_sh("/bin/rm -r '" + l2 + "/steamapps/common/VARNHOLT'").size(), 0u);
    EXPECT_EQ(find_game(), l1 + "/steamapps/common/Renamed");

    // A folder without the executable is no install.
    ASSERT_EQ(test_sh("/bin/rm '" + l1 + "/steamapps/common/Renamed/" + std::string(GAME_EXE) + "'").size(), 0u);
    EXPECT_EQ(find_game(), "");
}

TEST_F(Game, every_client_root_is_searched) {
    std::vector<std::string> roots = steam_roots();
    // This has to stop the test on failure, because the lines below index the three roots.
    ASSERT_EQ(roots.size(), 3u);
    EXPECT_EQ(roots[0], home + "/.local/share/Steam");
    EXPECT_EQ(roots[1], home + "/.steam/steam");
    EXPECT_EQ(roots[2], home + "/.var/app/com.valvesoftware.Steam/.local/share/Steam");
    // The Flatpak client's own folder, named in no list.
    install(roots[2] + "/steamapps/common/VARNHOLT");
    // No libraryfolders.vdf has been written at this point, so the root itself must count as a
    // library.
    EXPECT_EQ(find_game(), roots[2] + "/steamapps/common/VARNHOLT");
    // Libraries follow their root, duplicates kept.
    vdf(roots[1], lib_entry(roots[1]) + lib_entry("/mnt/lib"));
    // roots[1] appears twice, once as a root and once because its own list names it. The other two
    // roots have no list and add just themselves.
    std::vector<std::string> want = {roots[0], roots[1], roots[1], "/mnt/lib", roots[2]};
    EXPECT_EQ(steam_libraries(), want);
}

TEST_F(Game, saved_folder_or_steam_search) {
    std::string steam_game = root() + "/steamapps/common/VARNHOLT";
    std::string saved_game = home + "/elsewhere/game";
    struct Case {
        const char* why;
        bool steam;          // the Steam client holds an install
        bool saved_has_exe;  // the saved folder holds the executable
        bool saved;          // a folder is saved in the settings
        std::string want_dir;
        std::string want_note_start;  // game_state.note when given
    };
    const Case cases[] = {
        {"the saved folder wins when it holds the executable", true, true, true, saved_game, ""},
        {"a saved folder without it: the Steam install is found and saved", true, false, true, steam_game, ""},
        {"a saved folder without it and no Steam: the folder stays", false, false, true, saved_game,
         "that folder has no ulmar_data/prog/win/bin/varnhtimg.exe"},
        {"nothing saved, no Steam", false, false, false, "", "not found: choose its folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Every row starts without installs and without settings.txt, so a settings file seen
        // later was written in that row. The full path to rm is needed because PATH names a folder
        // that does not exist.
        test_sh("/bin/rm -rf '" + home + "/.local' '" + home + "/elsewhere' '" + data_dir + "/settings.txt'");
        if (c.steam) install(steam_game);
        // The folder exists in every row; whether it holds the executable is what decides if it is
        // usable.
        make_dirs(saved_game);
        if (c.saved_has_exe) install(saved_game);
        settings = settings_default;
        settings.game_dir = c.saved ? saved_game : "";

        Task t;
        check_all_task(t);
        EXPECT_EQ(settings.game_dir, c.want_dir);
        Game_State g = get_game();
        EXPECT_TRUE(g.known);
        EXPECT_FALSE(g.ok);  // the fake executable never passes its check
        // An empty want_note_start marks the rows where an executable is found but fails its
        // check; there any note will do. In the other rows the whole note must match, not just its
        // start.
        if (!c.want_note_start.empty()) EXPECT_EQ(g.note, c.want_note_start);
        else EXPECT_FALSE(g.note.empty());
        // The Steam find is saved at once; otherwise settings.txt is untouched.
        std::string saved;
        bool written = file_read(data_path("settings.txt"), &saved);
        // True for the second row alone: the first has its executable in the saved folder, and the
        // last two have no Steam install to find.
        bool found_anew = c.steam && !c.saved_has_exe;
        EXPECT_EQ(written, found_anew);
        if (found_anew) { EXPECT_NE(saved.find(steam_game), std::string::npos); }
        // Dependency lines close the log.
        std::vector<std::string> lines = log_of(t);
        ASSERT_GE(lines.size(), 3u);
        // rfind with position 0 tests for a prefix: it gives 0 when the line starts with "Wine: "
        // and npos otherwise.
        EXPECT_EQ(lines.back().rfind("Wine: ", 0), 0u);
    }
}

TEST_F(Game, count_dat_counts_files_of_that_folder_only) {
    std::string f = home + "/saves";
    make_dirs(f + "/dir.dat");
    make_dirs(f + "/sub");
    for (const char* name : {"a.dat", "B.DAT", ".dat", "c.dat.bak", "d.txt", "sub/e.dat"})
        ASSERT_TRUE(file_write(f + "/" + name, "x"));
    // The three are a.dat, B.DAT and .dat, so letter case is ignored and a bare extension counts.
    // The folder dir.dat, the longer c.dat.bak and the nested sub/e.dat do not.
    EXPECT_EQ(count_dat(f), 3);
    EXPECT_EQ(count_dat(home + "/missing"), 0);
}

TEST_F(Game, data_file_without_hd_is_the_games_own) {
    settings.game_dir = home + "/game";
    // Neither the game folder nor the file exists here, so a path coming back does not mean that
    // the file is there.
    EXPECT_EQ(game_data_file("movie/op.wmp"), home + "/game/ulmar_data/movie/op.wmp");
}

TEST_F(Game, an_install_in_a_listed_library_is_found_checked_and_saved) {
    // Must come before the check, which accepts the maker's executable only by the table in this
    // bundle.
    load_fixture_bundle();
    std::string game = maker("--home " + sh_quote(home) + " --library " + sh_quote(home + "/games"));
    ASSERT_EQ(game, home + "/games/steamapps/common/VARNHOLT");
    Task t;
    check_all_task(t);
    EXPECT_EQ(settings.game_dir, game);
    Game_State g = get_game();
    EXPECT_TRUE(g.ok);
    EXPECT_EQ(g.note, "");
    EXPECT_EQ(g.edition, "EN");
    EXPECT_EQ(log_of(t).at(0), "Game: " + game + " (ready)");
    std::string saved;
    ASSERT_TRUE(file_read(data_path("settings.txt"), &saved));
    EXPECT_NE(saved.find("game_dir " + game + "\n"), std::string::npos) << saved;
}

TEST_F(Game, check_command_on_a_fixture_home) {
    // The launcher on a home of its own, with this test's PATH and the login
    // shell that names no programs.
    Test_Home h;
    h.path = Test_Home::callers_path();
    std::string game = maker("--home " + sh_quote(h.home));
    const std::string& clang = real_clang;
    if (clang.empty()) GTEST_SKIP() << "clang is not installed";
    // The launcher runs as a separate process with h's home, so its results are read from its
    // output and from the settings below h.data, not from this process's globals.
    Test_Home::Result r = h.launch("--check", "", "SHELL=" + sh_quote(home + "/no-shell"));
    int st = r.status;
    const std::string& out = r.out;
    EXPECT_EQ(st, 0) << out;
    EXPECT_NE(out.find("Game: " + game + " (ready)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\ngame ok true, 0 cutscenes to convert, 0 discardable (0.0 GB), 0 kept\n"), std::string::npos)
        << out;
    // One Clang on this computer (cc is GCC here), chosen because nothing was.
    size_t first = out.find("\ncompiler: ");
    // Cuts out the line without its line feeds: with first at 10 and the next line feed at 40, it
    // takes 29 characters from 11 on. If no compiler line exists, first + 1 wraps to 0 and the
    // first output line is compared, which fails the test without throwing.
    EXPECT_EQ(out.substr(first + 1, out.find('\n', first + 1) - first - 1), "compiler: Clang (" + clang + ") -- chosen")
        << out;
    EXPECT_EQ(out.find("\ncompiler: ", first + 1), std::string::npos) << out;
    EXPECT_NE(out.find("\noptions: ["), std::string::npos) << out;
    std::string saved;
    ASSERT_TRUE(file_read(h.data + "/settings.txt", &saved));
    EXPECT_NE(saved.find("game_dir " + game + "\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("compiler " + clang + "\n"), std::string::npos) << saved;
}

TEST(game, movie_counts_table) {
    // A movie file with n cutscenes, m of them without their MP4.
    auto movie = [](int64_t size, int n, int m) {
        Movie v;
        v.size = size;
        v.cutscenes.resize(n);
        v.missing = m;
        v.all_converted = n > 0 && m == 0;
        // The sizes fall into three ranges: below 17 is tiny, 17 to 4096 is small, and anything
        // larger stands for a file that still holds Bink data. A file of exactly 4096 bytes thus
        // counts as already cut down.
        v.small = size >= 17 && size <= 4096;
        v.tiny = size < 17;
        return v;
    };
    struct Case {
        const char* why;
        std::vector<Movie> movies;
        bool dll;
        int64_t to_convert, discardable, kept, discard_bytes;
        bool has_mp4, has_bink;
    };
    // In the third row the 10000-byte file has all its MP4s, so it is discardable and would free
    // 5904 bytes; the 9000-byte one lacks one MP4 and is kept. Without the dll the counts stay as
    // they are and just has_bink turns false. In the fourth row has_bink is false despite the dll,
    // as neither file is above 4096 bytes.
    const Case cases[] = {
        {"none converted, the dll there", {movie(10000, 2, 2), movie(9000, 1, 1)}, true, 3, 0, 2, 0, false, true},
        {"none converted, no dll", {movie(10000, 2, 2)}, false, 2, 0, 1, 0, false, false},
        {"one converted, one half", {movie(10000, 2, 0), movie(9000, 2, 1)}, true, 1, 1, 1, 10000 - 4096, true, true},
        {"all cut down, MP4s there", {movie(4096, 2, 0), movie(10, 1, 0)}, true, 0, 0, 0, 0, true, false},
        {"no movies", {}, true, 0, 0, 0, 0, false, false},
    };
    for (const Case& c : cases) {
        // A new state for each row keeps one row's counts out of the next.
        Game_State g;
        count_movies(c.movies, c.dll, &g);
        EXPECT_EQ(g.to_convert, c.to_convert) << c.why;
        EXPECT_EQ(g.discardable, c.discardable) << c.why;
        EXPECT_EQ(g.kept, c.kept) << c.why;
        EXPECT_EQ(g.discard_bytes, c.discard_bytes) << c.why;
        EXPECT_EQ(g.has_mp4, c.has_mp4) << c.why;
        EXPECT_EQ(g.has_bink, c.has_bink) << c.why;
    }
}

TEST_F(Game, built_game_needs_the_program) {
    EXPECT_EQ(built_game(), "");
    make_dirs(data_path("game"));
    ASSERT_TRUE(file_write(data_path("game", "Corvanthile"), "x"));
    build_stale_invalidate();
    EXPECT_EQ(built_game(), "") << "no build stamp: stale";
    ASSERT_TRUE(build_stamp(data_path("game")));
    // Nothing is invalidated by hand after build_stamp, so built_game has to notice the new stamp
    // without that call.
    EXPECT_EQ(built_game(), data_dir + "/game/Corvanthile");
    // A stamp of another bundle: stale again.
    ASSERT_TRUE(file_write(data_path("game", "Corvanthile.build-id"), "0000000000000002\n"));
    // The stamp file was overwritten directly, not through build_stamp, so the staleness answer
    // has to be invalidated before built_game is asked again.
    build_stale_invalidate();
    EXPECT_EQ(built_game(), "");
}
