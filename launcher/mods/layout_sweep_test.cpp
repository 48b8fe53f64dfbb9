// The launcher program's jobs on a home laid out as a hostile user would:
// where a job writes or deletes, a link to a folder of the user's, the
// user's folder bound there (in a mount namespace of the launcher's own), a
// file where a folder goes, or a FIFO where a file goes. The user's folder
// holds canary files. After every job: each canary byte for byte as it
// was, nothing new in the user's folder, the job ended within its time,
// and where it refused, a sentence naming the place.
#include "launcher/core/bundle.h"
#include "launcher/core/deps.h"
#include "launcher/core/process.h"
#include "launcher/core/settings.h"
#include "launcher/core/task_test_util.h"
#include "launcher/mods/import_test_util.h"
#include "launcher/mods/movies.h"
#include "shared/zo_system/base/file.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <span>
#include <string>
#include <sys/stat.h>

using namespace launcher;
using namespace import_test;

namespace {

// What stands at the place before the job runs. Empty_Link: a link to an
// empty folder of the user's, which the launcher may take for its own but
// must leave as empty as it found it.
enum class Layout { Link, Empty_Link, Bind, File, Fifo };

struct Row {
    const char* name;   // and the fault it was first seen at
    const char* place;  // "{data}/..." or "{game}/..."
    bool file;          // the launcher puts a file there, not a folder
    Layout layout;
    const char* job;     // the launcher's arguments ({zip}: the fixture pack)
    const char* record;  // an unpack record put first, or null
    const char* said;    // what the job must say (why it refused), or null
};

// The user's own files: every name a job of the launcher writes or deletes
// somewhere, so that a job led here would touch one.
const Files CANARIES = {
    {"thesis.txt", "my thesis"},
    {"tmp/thesis.txt", "a draft in tmp"},
    {"chapter1.tmp", "chapter one"},
    {"notes.txt", "my notes"},
    {"old.c", "int mine;"},
    {"Corvanthile", "my own program"},
    {"Corvanthile.cfg", "my settings"},
    {"last-run.log", "my log"},
    {"textures/mine.dds", "my texture"},
    {"README.txt", "my readme"},
    {"zqr_mods.txt", "my mod list"},
    {"zqr_mods.stamp", "my stamp"},
    {"bink2mp4.exe", "my converter"},
};

// The home: the fixture game (its executable and the archives the HD
// import reads), the fake Wine first on PATH, and a folder of the user's.
struct Home : Cli_Home {
    std::string user = home + "/user";
    int limit = 300;  // seconds a job may take before it counts as hanging

    Home() : Cli_Home(test_fixture_game) {
        for (const auto& [name, bytes] : CANARIES) {
            make_dirs(pjoin({user, name, ".."}));
            spit(std::string(pjoin({user, name})), bytes);
        }
    }
    std::string filled(std::string text) const {
        for (auto [from, to] : {std::pair<std::string, std::string>{"{data}", data}, {"{game}", game}})
            for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
        return text;
    }
    // Runs the launcher to its end: its output, then "exit N" (137: killed
    // at the time limit). prefix: a command it is run by.
    std::string run(const std::string& args, const std::string& prefix = "") const {
        Result r = launch(args, prefix + " timeout -s KILL " + std::to_string(limit));
        return r.out + "exit " + std::to_string(r.status) + "\n";
    }
    // Every entry below the user's folder, with its kind.
    std::string listing() const {
        return test_sh("cd " + sh_quote(user) + " && find . -printf '%y %p\\n' | LC_ALL=C sort");
    }
};

// Puts the layout in place; the prefix that runs the launcher with it (a
// mount lives only in the namespace of the command that made it).
std::string lay_out(const Home& h, const Row& row, const std::string& place) {
    make_dirs(pjoin({place, ".."}));
    std::string target = row.file ? h.user + "/notes.txt" : h.user;
    switch (row.layout) {
    case Layout::Link: EXPECT_EQ(symlink(target.c_str(), place.c_str()), 0) << place; return "";
    case Layout::Empty_Link:
        make_dirs(h.user + "/empty");
        EXPECT_EQ(symlink((h.user + "/empty").c_str(), place.c_str()), 0) << place;
        return "";
    case Layout::Bind:
        if (row.file) spit(place, "");
        else make_dirs(place);
        return "unshare -m sh -c 'mount --bind \"$0\" \"$1\" && shift && exec \"$@\"' " + sh_quote(target) + " " +
               sh_quote(place);
    case Layout::File: spit(place, "a file of the user's"); return "";
    case Layout::Fifo:
        (void)unlink(place.c_str());  // the home's own settings.txt
        EXPECT_EQ(mkfifo(place.c_str(), 0666), 0) << place;
        return "";
    }
    return "";
}

void sweep(std::span<const Row> rows) {
    std::string zip = make_zip(pack_files());
    bool namespaces = test_mount_namespaces();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.layout == Layout::Bind && !namespaces) {
            std::printf("[ SKIPPED  ] %s: unshare -m does not work here\n", row.name);
            continue;
        }
        Home h;
        std::string place = h.filled(row.place);
        if (row.record) spit(h.data + "/sources.unpacked", row.record);
        std::string prefix = lay_out(h, row, place);
        std::string before = h.listing();
        std::string job = row.job;
        if (size_t at = job.find("{zip}"); at != std::string::npos) job.replace(at, 5, sh_quote(zip));
        std::string out = h.run(job, prefix);
        EXPECT_EQ(out.find("\nexit 137\n"), std::string::npos) << "hung: " << out;
        EXPECT_EQ(tree(h.user), CANARIES) << out;
        EXPECT_EQ(h.listing(), before) << out;
        if (row.said) { EXPECT_NE(out.find(h.filled(row.said)), std::string::npos) << out; }
    }
}

// An unpack record of an earlier bundle that listed mnt/old.c.
constexpr const char* OLD_RECORD = "sources 2\nbundle 0000000000000000 0\nprefix \n1 2 3 4 - mnt/old.c\n";

}  // namespace

TEST(layout_sweep, no_job_writes_or_deletes_in_a_folder_of_the_users) {
    const Row rows[] = {
        // Seen deleting the user's files (fault 1 of the round this sweep
        // came with): the work folder linked to a big disk.
        {"1: the HD work folder is a link to the user's folder", "{game}/ulmar_data_hd_work", false, Layout::Link,
         "--hd-import {zip}", nullptr, "Left {game}/ulmar_data_hd_work alone: "},
        {"1: the user's folder is bound at the HD work folder", "{game}/ulmar_data_hd_work", false, Layout::Bind,
         "--hd-import {zip}", nullptr, "Left {game}/ulmar_data_hd_work alone: "},
        {"1: the HD work folder is a link to an empty folder of the user's", "{game}/ulmar_data_hd_work", false,
         Layout::Empty_Link, "--hd-import {zip}", nullptr, "HD Textures imported"},
        {"2: obj is a link to the user's folder", "{data}/obj", false, Layout::Link, "--build", nullptr,
         "Left {data}/obj alone: "},
        {"2: the user's folder is bound at obj", "{data}/obj", false, Layout::Bind, "--build", nullptr,
         "Left {data}/obj alone: "},
        {"3: a source file is a link to the user's file", "{data}/src/runtime/main.c", true, Layout::Link, "--build",
         nullptr, nullptr},
        {"3: a source folder is a link to the user's folder", "{data}/src/runtime", false, Layout::Link, "--build",
         nullptr, "Left {data}/src/runtime/"},
        {"4: the user's folder is bound at game", "{data}/game", false, Layout::Bind, "--clear-cache", nullptr,
         "Could not delete {data}/game: a folder is mounted there."},
        {"5: the user's folder is bound inside src, an old record lists a file there", "{data}/src/mnt", false,
         Layout::Bind, "--build", OLD_RECORD, nullptr},
        {"a source file is a FIFO", "{data}/src/runtime/main.c", true, Layout::Fifo, "--build", nullptr, nullptr},
        {"obj is a file", "{data}/obj", false, Layout::File, "--build", nullptr, "Left {data}/obj alone: "},
        {"game is a link to the user's folder", "{data}/game", false, Layout::Link, "--build", nullptr,
         "Left {data}/game alone: "},
        {"game is a link to the user's folder, cleared", "{data}/game", false, Layout::Link, "--clear-cache", nullptr,
         nullptr},
        {"probe is a link to the user's folder", "{data}/probe", false, Layout::Link, "--check", nullptr, nullptr},
        {"wine is a link to the user's folder", "{data}/wine", false, Layout::Link, "--hd-import {zip}", nullptr,
         "Left {data}/wine alone: "},
        {"the HD folder is a link to the user's folder", "{game}/ulmar_data_hd", false, Layout::Link, "--hd-uninstall",
         nullptr, nullptr},
        {"the user's folder is bound at the HD folder", "{game}/ulmar_data_hd", false, Layout::Bind, "--hd-uninstall",
         nullptr, nullptr},
        {"the game's configuration is a link to the user's file", "{data}/game/Corvanthile.cfg", true, Layout::Link,
         "--build", nullptr, nullptr},
        {"src is a link to the user's folder", "{data}/src", false, Layout::Link, "--build", nullptr,
         "Left {data}/src alone: "},
        // Seen blocking every start (fault 6): a FIFO where a small file is
        // read. The job goes on with the defaults, saying why.
        {"6: settings.txt is a FIFO", "{data}/settings.txt", true, Layout::Fifo, "--check", nullptr,
         "Could not read the settings ({data}/settings.txt: not a regular file)"},
        {"6: language.txt is a FIFO", "{data}/language.txt", true, Layout::Fifo, "--check", nullptr,
         "Could not read the language choice ({data}/language.txt: not a regular file)"},
        {"6: the unpack record is a FIFO", "{data}/sources.unpacked", true, Layout::Fifo, "--build", nullptr, nullptr},
        {"6: the game's configuration is a FIFO", "{data}/game/Corvanthile.cfg", true, Layout::Fifo, "--build", nullptr,
         "Could not read the game's configuration ({data}/game/Corvanthile.cfg: not a regular file)"},
        // The cross build's output folder, where its program, configuration
        // and README go and an earlier build's are deleted.
        {"the cross output folder is a link to the user's folder", "{data}/game/Corvanthile-linux-arm64", false,
         Layout::Link, "--cross-build linux_arm64", nullptr, "Left {data}/game/Corvanthile-linux-arm64 alone: "},
        {"the user's folder is bound at the cross output folder", "{data}/game/Corvanthile-linux-arm64", false,
         Layout::Bind, "--cross-build linux_arm64", nullptr, "Left {data}/game/Corvanthile-linux-arm64 alone: "},
        // The mods overlay deletes its list and stamp when no mod is on.
        {"mods is a link to the user's folder", "{data}/mods", false, Layout::Link, "--build", nullptr, nullptr},
        {"the user's folder is bound at mods", "{data}/mods", false, Layout::Bind, "--build", nullptr, nullptr},
    };
    sweep(rows);
}

// The window's movie tasks, started as the window starts them (they have no
// command-line way): Convert unpacks the converter into the tools folder
// and runs it there; Discard writes each movie's table beside it and cuts
// the movie down. A link where either writes leads to the user's folder,
// which holds a converted movie and a converter of its own. A mount would
// need a namespace of this whole test program, whose task threads share its
// file system view: the bind rows are the command line's above.
TEST(layout_sweep, the_movie_tasks_write_in_no_folder_of_the_users) {
    struct Task_Row {
        const char* name;
        const char* place;  // relative to the test's folder
        void (*task)(Task&);
        const char* said;  // what the task must say, or null
    };
    const Task_Row rows[] = {
        {"Convert: the tools folder is a link to the user's folder", "data/tools", convert_task,
         "Left {dir}/data/tools"},
        {"Discard: the game's movie folder is a link to the user's folder", "game/ulmar_data/movie", discard_task,
         "Left {dir}/game/ulmar_data/movie/"},
    };
    static std::string bundle;
    ASSERT_TRUE(file_read(test_binary_dir() + "/fixture_port.bundle", &bundle));
    ASSERT_TRUE(bundle_load({reinterpret_cast<const uint8_t*>(bundle.data()), bundle.size()}));
    const Files user_files = {
        {"Intro.wmp", fake_wmp({{.frames = 3}})},
        {"Intro.mp4", std::string("\0\0\0\x18"
                                  "ftypisom",
                                  12)},
        {"bink2mp4.exe", "my converter"},
    };
    for (const Task_Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string dir = test_temp_dir(), game = dir + "/game", user = dir + "/user", bin = dir + "/bin";
        data_dir = dir + "/data";
        ASSERT_TRUE(make_dirs(data_dir));
        ASSERT_TRUE(make_dirs(game + "/ulmar_data/prog/win/bin"));
        spit(game + "/ulmar_data/prog/win/bin/bink2w32.dll", "MZ");
        spit(dir + "/ffmpeg.exe", "MZ");
        ASSERT_TRUE(make_dirs(user));
        for (const auto& [name, bytes] : user_files) spit(user + "/" + name, bytes);
        settings_set(&Settings::game_dir, game);
        {
            std::lock_guard<std::mutex> lock(deps_mutex);
            deps[int(Dep_Kind::FFmpeg)].path = dir + "/ffmpeg.exe";
            deps[int(Dep_Kind::Wine)].path = fake_wine_install(bin);
        }
        std::string place = dir + "/" + row.place;
        ASSERT_TRUE(make_dirs(pjoin({place, ".."})));
        ASSERT_EQ(symlink(user.c_str(), place.c_str()), 0) << place;
        if (std::string_view(row.place) == "data/tools") {
            // Something to convert, in the game's own movie folder.
            ASSERT_TRUE(make_dirs(game + "/ulmar_data/movie"));
            spit(game + "/ulmar_data/movie/End.wmp", fake_wmp({{.frames = 2}}));
        }
        std::string before = test_sh("cd " + sh_quote(user) + " && find . -printf '%y %p\\n' | LC_ALL=C sort");
        Task t;
        row.task(t);
        EXPECT_EQ(tree(user), user_files) << testing::PrintToString(log_of(t));
        EXPECT_EQ(test_sh("cd " + sh_quote(user) + " && find . -printf '%y %p\\n' | LC_ALL=C sort"), before);
        std::string said = row.said, all;
        said.replace(said.find("{dir}"), 5, dir);
        for (const std::string& line : log_of(t)) all += line + "\n";
        EXPECT_NE(all.find(said), std::string::npos) << all;
    }
    settings_set(&Settings::game_dir, "");
}
