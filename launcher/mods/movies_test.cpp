// Cutscene movies on synthetic containers: listing, the converter run
// through the fake Wine (arguments, progress, failures, cancel), and
// cutting converted containers down.
#include "launcher/core/process.h"
#include "launcher/core/bundle.h"
#include "launcher/core/deps.h"
#include "launcher/core/game.h"
#include "launcher/core/game_state.h"
#include "launcher/core/host/host.h"
#include "launcher/core/paths.h"
#include "launcher/core/process.h"
#include "launcher/core/settings.h"
#include "launcher/core/task.h"
#include "launcher/core/task_test_util.h"
#include "launcher/mods/install_services.h"
#include "launcher/mods/movies.h"
#include "shared/zo_system/base/file.h"
#include "tests/fake_wine/fake_wine.h"
#include "tests/support/support.h"

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <map>
#include <deque>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace launcher;

namespace {

// Compares whole lines, so an expected text must have its numbers and its singular or plural form
// exactly as logged.
bool log_has(Task& t, std::string_view line) {
    for (const std::string& l : log_of(t))
        if (l == line) return true;
    return false;
}

// Copies the status under the task's lock, because the cancel test polls it while the task thread
// writes it.
std::string status_of(Task& t) {
    std::lock_guard<std::mutex> lock(t.mu);
    return t.status;
}

// Gives -1 for a file that is not there, which keeps it apart from an empty one.
int64_t size_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

// Names in a folder, sorted, one per line.
std::string listing(const std::string& dir) { return test_sh("ls -A '" + dir + "' | LC_ALL=C.UTF-8 sort"); }

// bundle_load gets a pointer and a length, so the bytes are kept for the life of the process. A
// deque leaves its elements in place when it grows, and the bytes of earlier calls stay valid too.
void load_fixture_bundle() {
    static std::deque<std::string> kept;
    kept.emplace_back();
    ASSERT_TRUE(file_read(test_binary_dir() + "/fixture_port.bundle", &kept.back()));
    ASSERT_TRUE(bundle_load({reinterpret_cast<const uint8_t*>(kept.back().data()), kept.back().size()}));
}

// Processes whose first argument lies in folder.
int processes_started_from(const std::string& folder) {
    int n = 0;
    DIR* d = opendir("/proc");
    // When /proc cannot be opened the loop body never runs and the result is 0.
    while (dirent* e = d ? readdir(d) : nullptr) {
        std::string cmdline;
        if (!isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
        // The arguments in cmdline are separated by zero bytes, so a prefix match tests the first
        // one. The added slash keeps "/tmp/a" from matching "/tmp/ab". A process that has ended in
        // the meantime fails the read and is not counted.
        if (file_read(std::string("/proc/") + e->d_name + "/cmdline", &cmdline) && cmdline.starts_with(folder + "/"))
            n++;
    }
    if (d) closedir(d);
    return n;
}

// The length is passed because the text begins with zero bytes, where a plain C string would end.
// The literal is split after \x18 because the "f" that follows is a hex digit and would be read as
// part of the escape. Its 12 bytes pass the 8-byte minimum of mp4_converted.
const std::string MP4 = std::string("\0\0\0\x18"
                                    "ftypisom",
                                    12);

// A game folder with a movie folder, the fake Wine as the Wine found, a
// Windows FFmpeg and the fixture bundle (which carries the converter).
struct Movie_Game {
    std::string dir, game, movies, bin, wine;
    Movie_Game() {
        dir = test_temp_dir();
        // Moves the launcher's data folder into the temporary one, so the extracted tools and
        // Wine's folder are made there.
        data_dir = dir + "/data";
        game = dir + "/game";
        movies = game + "/ulmar_data/movie";
        EXPECT_TRUE(make_dirs(movies));
        EXPECT_TRUE(make_dirs(game + "/ulmar_data/prog/win/bin"));
        test_put(game + "/ulmar_data/prog/win/bin/bink2w32.dll", "MZ");
        // The content does not matter to convert_possible, which goes by the ".exe" ending.
        test_put(dir + "/ffmpeg.exe", "MZ");
        // The blank in the name makes a command line that loses its quoting fail.
        bin = dir + "/wine bin";
        wine = fake_wine_install(bin);
        settings_set(&Settings::game_dir, game);
        // The dependency records are global and outlive a test, so each new Movie_Game sets both
        // paths again, also after a test that changed or cleared them.
        std::lock_guard<std::mutex> lock(deps_mutex);
        deps[int(Dep_Kind::FFmpeg)].path = dir + "/ffmpeg.exe";
        deps[int(Dep_Kind::Wine)].path = wine;
    }
    std::vector<Fake_Wine_Call> calls(std::string_view tool) {
        std::vector<Fake_Wine_Call> out;
        for (Fake_Wine_Call& c : fake_wine_calls(bin))
            if (c.tool == tool) out.push_back(std::move(c));
        return out;
    }
};

}  // namespace

TEST(movies, listing_table) {
    Movie_Game g;
    // Depends on the stream sizes alone. Intro.WMP below has other frame counts but the same
    // offsets.
    std::vector<int64_t> two = fake_wmp_offsets({{}, {}});
    test_put(g.movies + "/Intro.WMP", fake_wmp({{.frames = 100}, {.frames = 50}}));
    // A side file without its container must not show up as a movie.
    test_put(g.movies + "/clip.wmp.heads", "16 1 2 3 4 5\n");
    test_put(g.movies + "/notes.txt", "n");
    // 12 bytes are less than the 17 a container needs, so this one is listed as tiny with no
    // cutscenes.
    test_put(g.movies + "/tiny.wmp", std::string(12, 'W'));
    // Cut down by this launcher: three streams in .heads, one left in the file.
    std::string three = fake_wmp({{.body = 10000}, {}, {}});
    test_put(g.movies + "/cut.wmp", three.substr(0, 4096));
    // Three of the six lines count: one with a CR LF ending, a plain one and one with a hex
    // offset. The fourth has just five fields, the fifth ends in a field that is no number, and
    // the last has 4294967306 frames, which is 2^32 + 10.
    test_put(g.movies + "/cut.wmp.heads", "16 10 1280 720 30000 1001\r\n10064 10 1280 720 30000 1001\n"
                                          "0x2790 10 1 1 1 1\n16 10 1280 720 30000\nbad 1 2 3 4 x\n"
                                          "16 4294967306 1280 720 30000 1001\n");  // over 32 bits: no stream
    // Cut down with a .heads that lists no more than the file shows.
    test_put(g.movies + "/one.wmp", fake_wmp({{.body = 5000}}).substr(0, 4096));
    // One line against one stream in the file: the side file is not longer, so from_heads stays
    // false.
    test_put(g.movies + "/one.wmp.heads", "16 10 1280 720 30000 1001\n");
    // A zero length ends the list even when bytes follow.
    std::string ended = fake_wmp({{}});
    test_put(g.movies + "/ended.wmp", ended + ended.substr(16));
    // 300 streams go in and 256 are expected, the limit of wmp_streams.
    test_put(g.movies + "/many.wmp", fake_wmp(std::vector<Fake_Stream>(300, Fake_Stream{.body = 8})));
    test_put(g.movies + "/Intro.mp4", MP4);
    test_put(g.movies + "/Intro_" + std::to_string(two[1]) + ".mp4", "");  // empty: not converted

    struct Want {
        int64_t cutscenes, missing;
        bool small, tiny, from_heads;
    };
    // Looked up by name, because the folder's listing order is not fixed. The equal sizes checked
    // below then rule out extra entries such as notes.txt.
    const std::map<std::string, Want> want = {
        {"Intro.WMP", {2, 1, false, false, false}}, {"tiny.wmp", {0, 0, false, true, false}},
        {"cut.wmp", {3, 3, true, false, true}},     {"one.wmp", {1, 1, true, false, false}},
        {"ended.wmp", {1, 1, false, false, false}}, {"many.wmp", {256, 256, false, false, false}},
    };
    std::vector<Movie> list = movies_list(g.game);
    ASSERT_EQ(list.size(), want.size());
    for (const Movie& m : list) {
        std::string name = m.wmp.substr(m.wmp.rfind('/') + 1);
        ASSERT_TRUE(want.count(name)) << name;
        const Want& w = want.at(name);
        EXPECT_EQ(int64_t(m.cutscenes.size()), w.cutscenes) << name;
        EXPECT_EQ(m.missing, w.missing) << name;
        EXPECT_EQ(m.small, w.small) << name;
        EXPECT_EQ(m.tiny, w.tiny) << name;
        EXPECT_EQ(m.from_heads, w.from_heads) << name;
        // Holds for tiny.wmp as well: nothing is missing there, but a movie without cutscenes does
        // not count as converted.
        EXPECT_FALSE(m.all_converted) << name;
        EXPECT_EQ(m.size, size_of(m.wmp)) << name;
        EXPECT_EQ(m.mp4, m.wmp.substr(0, m.wmp.size() - 4) + ".mp4") << name;
        if (name == "Intro.WMP") {
            EXPECT_EQ(m.cutscenes[0].mp4, g.movies + "/Intro.mp4");
            // The second stream's MP4 carries its offset in the name; the first uses the bare
            // stem.
            EXPECT_EQ(m.cutscenes[1].mp4, g.movies + "/Intro_" + std::to_string(two[1]) + ".mp4");
            EXPECT_EQ(m.cutscenes[0].frames, 100u);
            EXPECT_EQ(m.cutscenes[1].frames, 50u);
            EXPECT_EQ(m.cutscenes[1].offset, two[1]);
            EXPECT_EQ(m.cutscenes[0].width, 1280u);
            EXPECT_EQ(m.cutscenes[0].fps_num, 30000u);
            EXPECT_EQ(m.cutscenes[0].fps_den, 1001u);
        }
        // The hex offset is read as a number, not dropped with the malformed lines.
        if (name == "cut.wmp") { EXPECT_EQ(m.cutscenes[2].offset, 0x2790); }
    }

    // The folder is found whatever the case of its name.
    std::string other = g.dir + "/Other";
    ASSERT_TRUE(make_dirs(other + "/Ulmar_Data/MOVIE"));
    test_put(other + "/Ulmar_Data/MOVIE/a.wmp", fake_wmp({{}}));
    test_put(other + "/Ulmar_Data/MOVIE/a.mp4", MP4);
    list = movies_list(other);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].all_converted);
    // A folder that does not exist gives an empty list and no failure.
    EXPECT_TRUE(movies_list(g.dir + "/missing").empty());
}

TEST(movies, converter_lines_drive_the_status) {
    Task t;
    // The test calls the line handler directly, so it has to set up what convert_task would: four
    // cutscenes, one of them finished.
    conv = Conv{};
    conv.total = 4;
    conv.done = 1;
    struct Step {
        const char* line;
        const char* status;
        float progress;
    };
    // The steps share one task, so a line that must be ignored is expected to repeat the status
    // before it. Frame 120 of 2400 gives (0.05 + 1) / 4 = 0.2625. "done in" changes no status, but
    // the next heading shows cutscene 3 at 2 / 4 = 0.5. The last line, with two blanks and a tab,
    // gives (0.5 + 2) / 4 = 0.625.
    const Step steps[] = {
        {"Z:\\g\\movie\\Intro.wmp: 2400 frames at 29.97 fps -> Intro_123.mp4", "Converting Intro.wmp: cutscene 2 of 4",
         0.25f},
        {"frame 120 of 2400", "Converting Intro.wmp: cutscene 2 of 4, frame 120 of 2400", (0.05f + 1) / 4},
        {"frame 120 of 0", "Converting Intro.wmp: cutscene 2 of 4, frame 120 of 2400", (0.05f + 1) / 4},
        {"frame 7", "Converting Intro.wmp: cutscene 2 of 4, frame 120 of 2400", (0.05f + 1) / 4},
        {"no colon 1 frames at 2 -> x", "Converting Intro.wmp: cutscene 2 of 4, frame 120 of 2400", (0.05f + 1) / 4},
        {"  done in 81.2 s", "Converting Intro.wmp: cutscene 2 of 4, frame 120 of 2400", (0.05f + 1) / 4},
        {"/g/movie/End.wmp: 10 frames at 30 fps -> End.mp4", "Converting End.wmp: cutscene 3 of 4", 0.5f},
        {"frame 5  of\t10", "Converting End.wmp: cutscene 3 of 4, frame 5 of 10", (0.5f + 2) / 4},
    };
    for (const Step& s : steps) {
        convert_task_on_line(t, s.line);
        EXPECT_EQ(status_of(t), s.status) << s.line;
        EXPECT_FLOAT_EQ(t.progress, s.progress) << s.line;
    }
    // It started at 1, and the steps hold a single "done in" line.
    EXPECT_EQ(conv.done, 2);
}

TEST(movies, convert_runs_the_converter_for_each_missing_cutscene) {
    load_fixture_bundle();
    Movie_Game g;
    std::vector<Fake_Stream> streams = {{.frames = 3}, {.frames = 4}};
    test_put(g.movies + "/Intro.WMP", fake_wmp(streams));
    test_put(g.movies + "/end.wmp", fake_wmp({{.frames = 2}}));
    test_put(g.movies + "/end.mp4", MP4);  // done before
    // Holds ".tmp." in its name but belongs to no movie, so it must still be there after the run.
    test_put(g.movies + "/notes.tmp.txt", "the user's");

    Task t;
    // Called on the test's own thread: the body needs just a Task, not the task runner.
    convert_task(t);
    EXPECT_FALSE(t.failed) << testing::PrintToString(log_of(t));
    // Three cutscenes in two files, of which end.wmp already has its MP4.
    EXPECT_EQ(status_of(t), "Converted 2 cutscenes");
    EXPECT_TRUE(log_has(t, "Converting 2 cutscenes (all of them: about 7 hours of video, English and Japanese; it "
                           "can be cancelled and continued later)"));
    int64_t second = fake_wmp_offsets(streams)[1];
    EXPECT_EQ(listing(g.movies),
              "Intro.WMP\nIntro.mp4\nIntro_" + std::to_string(second) + ".mp4\nend.mp4\nend.wmp\nnotes.tmp.txt\n");

    // wineboot, the probe, the run, then the server ended.
    std::vector<Fake_Wine_Call> all = fake_wine_calls(g.bin);
    // The exact number matters: an additional Wine start would shift the calls checked by position
    // below.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].tool, "wineboot");
    EXPECT_EQ(all[0].args, (std::vector<std::string>{"wineboot", "--init"}));
    std::string converter = g.dir + "/data/tools/bink2mp4.exe";
    // The probe is the converter alone, without arguments.
    EXPECT_EQ(all[1].args, std::vector<std::string>{converter});
    // A Windows program sees the Unix root as drive Z:, so the expected path is "Z:" plus the path
    // with its slashes turned.
    std::string win_movies = "Z:" + g.movies;
    std::replace(win_movies.begin(), win_movies.end(), '/', '\\');
    std::string win_dll = "Z:" + g.game + "/ulmar_data/prog/win/bin/bink2w32.dll";
    std::replace(win_dll.begin(), win_dll.end(), '/', '\\');
    std::string win_ffmpeg = "Z:" + g.dir + "/ffmpeg.exe";
    std::replace(win_ffmpeg.begin(), win_ffmpeg.end(), '/', '\\');
    int64_t cpus = host_logical_cpus();
    ASSERT_EQ(all[2].args.size(), 10u);
    EXPECT_EQ(all[2].args[0], converter);
    EXPECT_EQ(all[2].args[1], "--dll");
    EXPECT_EQ(all[2].args[2], win_dll);
    EXPECT_EQ(all[2].args[3], "--ffmpeg");
    EXPECT_EQ(all[2].args[4], win_ffmpeg);
    EXPECT_EQ(all[2].args[5], "--threads");
    // Worked out by the same rule as in convert_task, so the test holds on a machine with any
    // number of processors.
    EXPECT_EQ(all[2].args[6], std::to_string(cpus >= 2 ? cpus - 1 : 1));
    EXPECT_EQ(all[2].args[7], "all");
    EXPECT_EQ(all[2].args[8], win_movies);
    EXPECT_EQ(all[2].args[9], win_movies);
    EXPECT_EQ(all[2].env["WINEPREFIX"], g.dir + "/data/wine");
    EXPECT_EQ(all[3].caller, "wineserver");
    EXPECT_EQ(all[3].args, std::vector<std::string>{"-k"});
    // The server must be ended in the same prefix the converter ran in; with another one the "-k"
    // would not reach this run's processes.
    EXPECT_EQ(all[3].env["WINEPREFIX"], g.dir + "/data/wine");

    // A second run has nothing to do and starts no Wine.
    Task again;
    convert_task(again);
    EXPECT_FALSE(again.failed);
    EXPECT_TRUE(log_has(again, "Every movie already has its MP4s."));
    EXPECT_EQ(status_of(again), "Nothing to convert");
    // Still the four calls of the first run: the early exit comes before Wine's folder and the
    // probe.
    EXPECT_EQ(fake_wine_calls(g.bin).size(), 4u);
}

TEST(movies, convert_failures) {
    load_fixture_bundle();
    // The rules steer the fake Wine. "#1" after a tool's name means its first call, here the
    // probe, and "#2" the second, which is the conversion itself. A "@" in an expected log line
    // stands for the test's folder.
    struct Case {
        const char* name;
        const char* rules;
        const char* ffmpeg;  // replaces the Windows FFmpeg when set
        bool no_wine;
        std::vector<std::string> log;  // lines the log must hold
    };
    // The cases follow the order of the checks in convert_task, from the dependencies to the
    // missing MP4s. With "no outputs" the run itself looks successful, and the count taken
    // afterwards is what fails the task.
    const Case cases[] = {
        {"no Windows FFmpeg",
         "",
         "/usr/bin/ffmpeg",
         false,
         {"This launcher carries no Windows FFmpeg, which the movie converter needs: the movies stay as they are, "
          "and the game plays them as Bink videos."}},
        {"no Wine", "", nullptr, true, {"Needs Wine (install it above): the converter is a Windows program."}},
        {"prefix", "wineboot exit 3\n", nullptr, false, {"Wine could not set up its folder (@/data/wine; code 3)."}},
        {"32-bit",
         "bink2mp4.exe#1 print wine: Bad EXE format for bink2mp4.exe.\nbink2mp4.exe#1 exit 1\n",
         nullptr,
         false,
         {"Wine cannot run the converter, a 32-bit Windows program.",
          "Use a Wine that runs 32-bit programs (Wine 9 or later, e.g. Homebrew's wine-stable); on an Apple silicon "
          "Mac it also needs Rosetta 2 (softwareupdate --install-rosetta).",
          "Wine said: wine: Bad EXE format for bink2mp4.exe."}},
        {"exit code", "bink2mp4.exe#2 exit 1\n", nullptr, false, {"The converter failed."}},
        // Wine hands a crash over as exit code 5, but also says so.
        {"crash", "bink2mp4.exe#2 crash\n", nullptr, false, {"The converter failed."}},
        {"no outputs",
         "bink2mp4.exe#2 no-output\n",
         nullptr,
         false,
         {"The converter failed: 1 cutscene still has no MP4."}},
    };
    for (const Case& c : cases) {
        // A new game for each case, which also restores the dependency paths that the case before
        // may have changed.
        Movie_Game g;
        test_put(g.movies + "/a.wmp", fake_wmp({{.frames = 2}}));
        fake_wine_rules(g.bin, c.rules);
        {
            // The lock ends with this block. convert_task reads the same records under deps_mutex
            // and would wait forever if the test still held it.
            std::lock_guard<std::mutex> lock(deps_mutex);
            if (c.ffmpeg) deps[int(Dep_Kind::FFmpeg)].path = c.ffmpeg;
            if (c.no_wine) deps[int(Dep_Kind::Wine)].path.clear();
        }
        Task t;
        convert_task(t);
        EXPECT_TRUE(t.failed) << c.name;
        for (std::string line : c.log) {
            // The folder is different on each run, so it is filled in here; the first "@" of a
            // line is replaced.
            if (size_t at = line.find('@'); at != std::string::npos) line.replace(at, 1, g.dir);
            EXPECT_TRUE(log_has(t, line)) << c.name << ": " << line << "\n" << testing::PrintToString(log_of(t));
        }
        // Holds in each case, whether the converter was never started, crashed or ran without
        // writing.
        EXPECT_FALSE(file_exists(g.movies + "/a.mp4")) << c.name;
    }
}

TEST(movies, a_game_path_windows_cannot_name_is_refused) {
    load_fixture_bundle();
    Movie_Game g;
    // Linux allows "|" in a file name, while Windows does not.
    std::string odd = g.dir + "/game|2";
    ASSERT_TRUE(make_dirs(odd + "/ulmar_data/movie"));
    test_put(odd + "/ulmar_data/movie/a.wmp", fake_wmp({{}}));
    // Replaces the folder Movie_Game has set. It has no DLL, so the message names the fallback
    // path, and the DLL's path is checked before the movie folder's.
    settings_set(&Settings::game_dir, odd);
    Task t;
    convert_task(t);
    EXPECT_TRUE(t.failed);
    EXPECT_TRUE(log_has(t, "Cannot convert the movies: The game's path " + odd +
                               "/ulmar_data/prog/win/bin/bink2w32.dll holds the character |, which Windows cannot "
                               "use in a file name."))
        << testing::PrintToString(log_of(t));
    // The refusal comes before Wine's folder is set up, so not even wineboot has run.
    EXPECT_TRUE(fake_wine_calls(g.bin).empty());
}

TEST(movies, cancel_leaves_no_temporary_file_and_no_process) {
    load_fixture_bundle();
    Movie_Game g;
    test_put(g.movies + "/a.wmp", fake_wmp({{.frames = 2}}));
    test_put(g.movies + "/b.wmp", fake_wmp({{.frames = 100000}}));
    test_put(g.movies + "/c.wmp", fake_wmp({{.frames = 2}}));
    // Looks like an unfinished output, but there is no x.wmp. The clean-up after the cancel has to
    // leave it alone.
    test_put(g.movies + "/x.tmp.mp4", "not the converter's");
    // Slows down the second call, the conversion, and leaves the probe at full speed. Together
    // with the 100000 frames of b.wmp this gives the test time to cancel in the middle.
    fake_wine_rules(g.bin, "bink2mp4.exe#2 slow 20\n");
    // Runs on the real task thread, because the cancel has to come from outside while convert_task
    // waits for the converter.
    ASSERT_TRUE(task_start("Convert Movies", convert_task));
    // Wait until the converter works on b.wmp, then cancel.
    ASSERT_TRUE(test_eventually([&] { return status_of(task).find("Converting b.wmp") != std::string::npos; }))
        << status_of(task);
    // The status comes before the converter has started writing its output.
    ASSERT_TRUE(test_eventually([&] { return file_exists(g.movies + "/b.tmp.mp4"); }));
    task_cancel();
    // The clean-up happens on the task thread after the cancel, so the folder may be looked at
    // only once the task is idle.
    task_wait_until_idle();
    EXPECT_TRUE(task.failed);
    EXPECT_EQ(log_of(task).back(), "Cancelled.");
    // The finished a.mp4 is kept, b.tmp.mp4 is gone and c.wmp was not reached.
    EXPECT_EQ(listing(g.movies), "a.mp4\na.wmp\nb.wmp\nc.wmp\nx.tmp.mp4\n");
    // No fake Wine of this test is left running.
    EXPECT_EQ(processes_started_from(g.bin), 0);

    // Going on later converts only what is left.
    fake_wine_rules(g.bin, "");
    {
        std::lock_guard<std::mutex> lock(deps_mutex);
        deps[int(Dep_Kind::Wine)].path = g.wine;
    }
    Task again;
    // A short movie in place of the long one, so the second run ends quickly. b and c are the two
    // cutscenes it converts; a already has its MP4.
    test_put(g.movies + "/b.wmp", fake_wmp({{.frames = 2}}));
    convert_task(again);
    EXPECT_EQ(status_of(again), "Converted 2 cutscenes") << testing::PrintToString(log_of(again));
}

TEST(movies, discard_cuts_only_fully_converted_movies) {
    Movie_Game g;
    // 1.5 GB, sparse: two converted streams and a body of zeros.
    std::vector<Fake_Stream> streams = {{.frames = 5}, {.frames = 6}};
    std::string big = g.movies + "/big.wmp";
    test_put(big, fake_wmp(streams));
    // Growing the file by truncate leaves a hole, so 1.5 GB of size take almost no disk space.
    ASSERT_EQ(truncate(big.c_str(), 1'500'000'000), 0);
    test_put(g.movies + "/big.mp4", MP4);
    test_put(g.movies + "/big_" + std::to_string(fake_wmp_offsets(streams)[1]) + ".mp4", MP4);
    // One of its two streams has an MP4, so the whole container must stay: cutting it would lose
    // the other.
    test_put(g.movies + "/half.wmp", fake_wmp({{}, {}}, 5000));
    test_put(g.movies + "/half.mp4", MP4);
    test_put(g.movies + "/empty.wmp", fake_wmp({{}}, 5000));
    // The MP4 exists but is empty, which must not count as converted.
    test_put(g.movies + "/empty.mp4", "");
    // A checksum, since an equal size alone would not show that the content was left untouched.
    std::string half_before = test_sh("md5sum < '" + g.movies + "/half.wmp'");
    int64_t empty_before = size_of(g.movies + "/empty.wmp");

    Task t;
    discard_task(t);
    // Kept movies are a normal outcome and do not fail the task.
    EXPECT_FALSE(t.failed) << testing::PrintToString(log_of(t));
    EXPECT_EQ(size_of(big), 4096);
    std::string heads;
    ASSERT_TRUE(file_read(big + ".heads", &heads));
    EXPECT_EQ(heads,
              "16 5 1280 720 30000 1001\n" + std::to_string(fake_wmp_offsets(streams)[1]) + " 6 1280 720 30000 1001\n");
    EXPECT_EQ(test_sh("md5sum < '" + g.movies + "/half.wmp'"), half_before);
    EXPECT_EQ(size_of(g.movies + "/empty.wmp"), empty_before);
    EXPECT_TRUE(log_has(t, "Kept half.wmp: no MP4 yet for 1 of its 2 cutscenes"));
    EXPECT_TRUE(log_has(t, "Kept empty.wmp: no MP4 yet for 1 of its 1 cutscene"));
    // 1,500,000,000 - 4,096 bytes are shown as 1.5 GB. The two kept movies are counted but add
    // nothing to the amount.
    EXPECT_EQ(log_of(t).back(), "Discarded 1 old movie: 1.5 GB freed (2 kept: convert them first)");
    // The same log line shown in German, with the amount and the kept count in their places.
    EXPECT_NE(log_shown_in(t, 6).back().find("freigegeben (2 behalten: wandle sie zuerst um)"), std::string::npos)
        << log_shown_in(t, 6).back();
    EXPECT_EQ(status_of(t), "1.5 GB freed");
    EXPECT_EQ(test_sh("ls -A '" + g.movies + "' | grep heads.tmp"), "") << "no temporary file left";

    // The cut-down movie still lists both cutscenes, from its .heads.
    for (const Movie& m : movies_list(g.game))
        if (m.wmp == big) {
            // Small because exactly 4,096 bytes are left, and from .heads because that lists more
            // streams than the rest of the file.
            EXPECT_TRUE(m.small);
            EXPECT_TRUE(m.from_heads);
            EXPECT_TRUE(m.all_converted);
        }
}

TEST(movies, discard_failures_leave_the_movie_whole) {
    struct Case {
        const char* name;
        const char* locked;
        const char* log;
    };
    // The empty path locks the movie folder itself, so the .heads file cannot be created. In the
    // second case the folder is open and a.wmp is locked: the table is written, and the cut is
    // what fails.
    const Case cases[] = {
        {"heads", "", "Could not write a.wmp.heads: a.wmp kept"},
        {"cut", "/a.wmp", "Could not cut down a.wmp: Operation not permitted"},
    };
    for (const Case& c : cases) {
        Movie_Game g;
        test_put(g.movies + "/a.wmp", fake_wmp({{}}, 8000));
        test_put(g.movies + "/a.mp4", MP4);
        int64_t before = size_of(g.movies + "/a.wmp");
        std::string locked = g.movies + c.locked;
        // The immutable flag holds back root as well, where plain permissions would not. chattr
        // prints nothing when it works, so output here means the test could not set up its case.
        ASSERT_EQ(test_sh("chattr +i '" + locked + "' 2>&1"), "") << c.name;
        Task t;
        discard_task(t);
        // Unlocked before the checks, so the flag does not stay on the files whatever they find.
        test_sh("chattr -i '" + locked + "'");
        EXPECT_TRUE(t.failed) << c.name;
        EXPECT_TRUE(log_has(t, c.log)) << c.name << testing::PrintToString(log_of(t));
        EXPECT_EQ(size_of(g.movies + "/a.wmp"), before) << c.name;
        // A failure on one movie does not end the task early: the summary still comes last, with
        // nothing counted as freed.
        EXPECT_EQ(log_of(t).back(), "Discarded 0 old movies: 0 MB freed") << c.name;
    }
}

TEST(movies, the_game_check_counts_follow_discard) {
    load_fixture_bundle();
    mods_install_services();
    Movie_Game g;
    int st = 0;
    // The script makes a complete fixture game and prints its path, and the line end is cut off.
    // Movie_Game's own folder is just a skeleton, while this test needs one the game check
    // accepts.
    std::string game =
        test_chomp(test_sh("/usr/bin/python3 " + sh_quote(test_source_dir() + "/tools/make_fixture_game.py") +
                               " --home " + sh_quote(g.dir + "/home"),
                           &st));
    ASSERT_EQ(st, 0) << game;
    // From here on the game check and discard_task work on the generated game and no longer on
    // g.game.
    settings_set(&Settings::game_dir, game);
    std::string movies = game + "/ulmar_data/movie";
    ASSERT_TRUE(make_dirs(movies));
    test_put(movies + "/a.wmp", fake_wmp({{}, {}}));
    test_put(movies + "/a.mp4", MP4);
    // The offset of the second stream is computed from the same stream list as a.wmp, so the name
    // is the one movies_list looks for.
    test_put(movies + "/a_" + std::to_string(fake_wmp_offsets({{}, {}})[1]) + ".mp4", MP4);
    test_put(movies + "/b.wmp", fake_wmp({{}}));
    Task t;
    refresh_game(t);
    Game_State before = get_game();
    ASSERT_TRUE(before.ok) << before.note;
    // The one cutscene of b.wmp has no MP4, which makes b both the movie to convert and the one
    // kept. a.wmp has both of its MP4s and can be discarded.
    EXPECT_EQ(before.to_convert, 1);
    EXPECT_EQ(before.discardable, 1);
    EXPECT_EQ(before.kept, 1);
    // What a discard would free: the size of a.wmp less the 4,096 bytes that stay.
    EXPECT_EQ(before.discard_bytes, int64_t(fake_wmp({{}, {}}).size()) - 4096);
    EXPECT_TRUE(before.has_mp4);
    EXPECT_TRUE(before.has_bink);

    discard_task(t);
    // No refresh_game is called here by the test; the new counts come from the one at the end of
    // discard_task.
    Game_State after = get_game();
    EXPECT_EQ(after.to_convert, 1);
    // a.wmp is now small, so it no longer counts as discardable and has no more bytes to give.
    // b.wmp is unchanged in the other two counts.
    EXPECT_EQ(after.discardable, 0);
    EXPECT_EQ(after.kept, 1);
    EXPECT_EQ(after.discard_bytes, 0);
    EXPECT_TRUE(after.has_mp4);  // a.wmp's cutscenes still have their MP4s
}
