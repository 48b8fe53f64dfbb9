// The launcher program's --hd-import when things go wrong: tools that crash,
// fail or write nothing under the fake Wine, folders that cannot be written
// (chattr +i: the tests run as root), a disk that is full (a small tmpfs in
// a mount namespace of the launcher's own), a launcher killed in the middle
// of putting the new HD folder in place, inputs that are no archive or not
// the mod, and a Discard Old Assets that could delete nothing.
#include "launcher/core/mod_catalog.h"
#include "launcher/core/process.h"
#include "launcher/core/settings.h"
#include "launcher/core/task_test_util.h"
#include "launcher/mods/hd_state.h"
#include "launcher/mods/import_test_util.h"
#include "shared/zo_system/base/file.h"

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <gtest/gtest.h>
#include <span>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace launcher;
using namespace import_test;

namespace {

// A home whose settings name a synthetic game, with the fake Wine first on
// the PATH; the launcher runs with a plain environment, no stdin, and at
// most a few minutes (a hang fails the test instead of stopping the suite).
struct Home : Cli_Home {
    std::string hd = game + "/ulmar_data_hd", work = game + "/ulmar_data_hd_work";
    int limit = 300;  // seconds a run may take before it counts as hanging
    ~Home() { test_sh("chattr -R -i " + sh_quote(home) + " 2>/dev/null"); }
    struct Result {
        int status = -1;
        std::string out;
        std::vector<std::string> lines;
        std::string last() const { return lines.empty() ? "" : lines.back(); }
        bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
        // Fills lines from out, without their line feeds.
        void split_lines() {
            for (size_t i = 0; i < out.size();) {
                size_t nl = out.find('\n', i);
                if (nl == std::string::npos) nl = out.size();
                lines.push_back(out.substr(i, nl - i));
                i = nl + 1;
            }
        }
    };
    // prefix: a command the launcher is run by (its arguments follow), e.g.
    // to run it in a mount namespace of its own.
    Result import(const std::string& archive, const std::string& env = "", const std::string& prefix = "") const {
        Test_Home::Result run =
            launch("--hd-import " + sh_quote(archive), prefix + " timeout -s KILL " + std::to_string(limit), env);
        Result r;
        r.status = run.status;
        r.out = run.out;
        r.split_lines();
        return r;
    }
    // Starts the import in the background, its output going to out.txt;
    // the launcher's own process id.
    pid_t start(const std::string& archive) const {
        std::string cmd =
            command("--hd-import " + sh_quote(archive), "exec") + " >" + sh_quote(home + "/out.txt") + " 2>&1";
        pid_t pid = fork();
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", cmd.c_str(), (char*)nullptr);
            _exit(127);
        }
        return pid;
    }
    // Waits until the fake Wine was called to run tool with arg among its
    // arguments; false when the launcher ended first.
    bool wait_call(pid_t pid, const std::string& tool, const std::string& arg) const {
        bool called = false;
        (void)test_eventually(
            [&] {
                for (const Fake_Wine_Call& c : fake_wine_calls(bin))
                    if (c.tool == tool && std::find(c.args.begin(), c.args.end(), arg) != c.args.end()) called = true;
                return called || waitpid(pid, nullptr, WNOHANG) == pid;
            },
            std::chrono::hours(1));  // however long the launcher takes: the test's own limit ends it
        return called;
    }
    // The end of a launcher from start: its exit status (128 + n when
    // signal n ended it) and output. One still running after `limit`
    // seconds is killed and counts as hanging (status -1).
    Result ended(pid_t pid) const {
        Result r;
        int st = 0;
        pid_t got = 0;
        (void)test_eventually([&] { return (got = waitpid(pid, &st, WNOHANG)) != 0; }, std::chrono::seconds(limit));
        if (got == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
        } else {
            r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }
        r.out = test_read(home + "/out.txt", true);
        r.split_lines();
        return r;
    }
    // Nothing left that runs with this home, within about a minute (a
    // loaded machine); what is left is ended.
    void expect_none_left(const std::string& why) const {
        std::vector<int> left;
        test_eventually([&] { return (left = test_processes_with_env("HOME=" + home)).empty(); });
        EXPECT_EQ(left, std::vector<int>{}) << why;
        for (int p : left) kill(p, SIGKILL);
    }
    // Ends what a killed launcher left running (a tool in a process group of
    // its own): processes whose working folder lies in the home.
    void end_leftovers() {
        for (pid_t pid : processes_in(home)) kill(pid, SIGKILL);
    }
    std::string kept_line() const {
        return "The files unpacked from the ZIP were kept in " + work +
               ": the next Import goes on from them (delete that folder to free the space).";
    }
};

// Each file by its size and a hash of its bytes: short enough to print.
std::map<std::string, std::string> digests(const Files& files) {
    std::map<std::string, std::string> d;
    for (const auto& [name, data] : files)
        d[name] = std::to_string(data.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(data));
    return d;
}

// The files of the pack the import unpacks, by their place in the work folder.
std::map<std::string, std::string> wanted_of(const Files& pack) {
    Files w;
    for (const auto& [name, data] : pack)
        if (name.starts_with("textures/") || name.starts_with("Data/") || name.starts_with("SupportFiles/"))
            w[name] = data;
    return digests(w);
}

// A ZIP by Info-ZIP zip of the files in the order given (make_zip sorts).
std::string zip_in_order(const std::vector<std::pair<std::string, std::string>>& files,
                         const std::string& name = "mod.zip") {
    std::string src = test_temp_dir(), out = test_temp_dir() + "/" + name, list;
    for (const auto& [n, data] : files) {
        make_dirs(pjoin({src, n, ".."}));
        spit(src + "/" + n, data);
        list += n + "\n";
    }
    spit(src + "/.list", list);
    int status = 0;
    test_sh("cd " + sh_quote(src) + " && LC_ALL=C.UTF-8 zip -qX " + sh_quote(out) + " -@ < .list 2>&1", &status);
    EXPECT_EQ(status, 0);
    return out;
}

// The pack with an entry named like the temporary file of the entry after it.
std::vector<std::pair<std::string, std::string>> pack_with_part_names() {
    std::vector<std::pair<std::string, std::string>> files = {{"textures/z.dds.part", "an entry of its own"},
                                                              {"textures/z.dds", "the texture"}};
    for (const auto& f : pack_files()) files.push_back(f);
    return files;
}

}  // namespace

namespace {

// One way for an import to fail after the ZIP was unpacked.
struct Failure_Row {
    const char* name;
    std::string rules;  // for the fake Wine (its calls of vrnttool.exe: #1 the probe, #2 ulmar_img's
                        // unpacking, #3 and #4 the zones', #5 ulmar_scr's, then -i injections, -c last)
    enum { None, Out_Immutable, Models_Mounted } setup;
    std::string failure;  // the line that says what failed, or its start ({work}: the work folder)
    std::string said;     // the line after it: what the tool printed last; "" none ({log}: the tool log)
};

// Each row ends the import failed, with its line, no HD folder, HD
// Textures not switched on, and exactly the files unpacked from the ZIP
// kept, each whole. False when a row needed a mount namespace that this
// machine does not allow (that row is passed over).
bool failure_rows(std::span<const Failure_Row> rows) {
    std::vector<std::pair<std::string, std::string>> ordered = pack_with_part_names();
    Files pack(ordered.begin(), ordered.end());
    std::string zip = zip_in_order(ordered);
    bool namespaces = test_mount_namespaces();
    for (const Failure_Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.setup == Failure_Row::Models_Mounted && !namespaces) { continue; }
        Home h;
        auto filled = [&](std::string text) {
            for (auto [from, to] :
                 {std::pair<std::string, std::string>{"{work}", h.work}, {"{log}", h.data + "/hd_import.log"}})
                if (size_t at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
            return text;
        };
        std::string failure = filled(row.failure), said = filled(row.said);
        fake_wine_rules(h.bin, VERSION_RULES + row.rules);
        std::string prefix;
        if (row.setup == Failure_Row::Out_Immutable) {
            EXPECT_TRUE(make_dirs(h.work + "/out"));
            EXPECT_EQ(test_sh("chattr +i " + sh_quote(h.work + "/out") + " 2>&1"), "");
        } else if (row.setup == Failure_Row::Models_Mounted) {
            // A small disk of the user's mounted where the game's models
            // are copied to: not the launcher's, so refused.
            std::string models = sh_quote(h.work + "/models");
            prefix = "unshare -m sh -c 'mkdir -p " + models + " && mount -t tmpfs -o size=1m tmpfs " + models +
                     " && exec \"$@\"' sh";
        }
        Home::Result r = h.import(zip, "", prefix);
        EXPECT_EQ(r.status, 1) << r.out;
        auto at =
            std::find_if(r.lines.begin(), r.lines.end(), [&](const std::string& l) { return l.starts_with(failure); });
        EXPECT_NE(at, r.lines.end()) << failure << "\n" << r.out;
        if (!said.empty() && at != r.lines.end()) { EXPECT_EQ(at + 1 < r.lines.end() ? at[1] : "", said) << r.out; }
        EXPECT_EQ(r.last(), h.kept_line()) << r.out;
        EXPECT_FALSE(dir_exists(h.hd)) << "no HD folder";
        EXPECT_EQ(slurp(h.data + "/settings.txt").find("\nhd 1"), std::string::npos);
        EXPECT_EQ(digests(tree(h.work)), wanted_of(pack));
    }
    return namespaces;
}

}  // namespace

TEST(hd_import_cli, every_failure_ends_the_import_failed_and_keeps_what_was_unpacked) {
    const Failure_Row rows[] = {
        {"a zone's unpacking crashes", "vrnttool.exe#3 crash\n", Failure_Row::None, "vrnttool.exe crashed under Wine.",
         ""},
        {"the models archive's unpacking crashes", "vrnttool.exe#5 crash\n", Failure_Row::None,
         "vrnttool.exe crashed under Wine.", ""},
        {"the first injection crashes", "vrnttool.exe#6 crash\n", Failure_Row::None, "vrnttool.exe crashed under Wine.",
         ""},
        {"a texture tool crashes", "varnht_hdproject.exe#1 crash\n", Failure_Row::None,
         "VARNHT_HDProject.exe crashed under Wine.", ""},
        {"the output folder cannot be written", "", Failure_Row::Out_Immutable, "Cannot copy ", ""},
        {"a disk is mounted inside the work folder", "", Failure_Row::Models_Mounted,
         "Left {work}/models/orig/zoneu/filelist_z002u.win32.bin alone: a link or a mounted folder is on the way", ""},
    };
    if (!failure_rows(rows)) GTEST_SKIP() << "unshare -m does not work here: the mounted disk was not tried";
}

// A tool that answers with an error code, or writes nothing where it was
// to write, fails the import with the tool, what it was doing and the
// last line it printed (its zone, block or models were left out without a
// word before). The texture tools' codes from 1 to 1000 are their normal
// answer (the fake's VARNHT_HDProject.exe gives 5 for every change).
TEST(hd_import_cli, every_tool_that_fails_fails_the_import) {
    const Failure_Row rows[] = {
        {"every injection answers exit code 3",
         "vrnttool.exe:-i print vrnttool: cannot write the archive\nvrnttool.exe:-i exit 3\n", Failure_Row::None,
         "vrnttool.exe could not put bg\\loc006\\block001\\bin\\block001.win32.trb into "
         "..\\..\\zone\\ulmar_z002u_img.win32.bin (exit code 3).",
         "vrnttool.exe printed last: vrnttool: cannot write the archive"},
        {"a zone's unpacking unpacks but answers exit code 3", "vrnttool.exe#3 status 3\n", Failure_Row::None,
         "vrnttool.exe could not unpack ulmar_z002u_img.win32.bin (exit code 3).",
         "vrnttool.exe printed last: extracted 5 files"},
        {"the models archive's unpacking writes nothing", "vrnttool.exe#5 no-output\n", Failure_Row::None,
         "vrnttool.exe unpacked nothing from ulmar_scru.win32.bin into {work}/ulmar_scru.",
         "vrnttool.exe printed last: extracted 17 files"},
        {"the models tool answers exit code 3", "varnht_modelshd.exe exit 3\n", Failure_Row::None,
         "VARNHT_ModelsHD.exe did not write {work}/models/mod/zoneu/z003/bg/loc007/block017/bin/block017.win32.trb "
         "(see the tool log).",
         "Log: {log}"},
        {"a texture tool says it put a block in and writes nothing", "varnht_hdproject.exe#1 no-output\n",
         Failure_Row::None, "VARNHT_HDProject.exe did not write ",
         "VARNHT_HDProject.exe printed last: block001.win32: put in"},
        {"the models archive's packing answers exit code 3", "vrnttool.exe:-c status 3\n", Failure_Row::None,
         "vrnttool.exe could not pack ulmar_scru.win32.bin again (exit code 3).",
         "vrnttool.exe printed last: packed 17 files"},
    };
    failure_rows(rows);
}

TEST(hd_import_cli, a_settings_file_that_cannot_be_written_fails_the_import) {
    Home h;
    std::string pack = make_zip(pack_files());
    std::string gui =
        make_zip({{"HD Fonts/hd_textures/hash_database.txt", "index"}, {"HD Fonts/hd_textures/font/a.dds", "font"}});
    // A first import makes the Wine folder and the tool log; then the data
    // folder takes no new file, so settings.txt cannot be replaced.
    ASSERT_EQ(h.import(pack).status, 0);
    std::string settings_before = "settings_version 4\ngame_dir " + h.game + "\n";
    spit(h.data + "/settings.txt", settings_before);
    ASSERT_EQ(test_sh("chattr +i " + sh_quote(h.data) + " 2>&1"), "");
    for (const std::string& archive : {pack, gui}) {
        SCOPED_TRACE(archive);
        Home::Result r = h.import(archive);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(r.has("Cannot write " + h.data + "/settings.txt: Operation not permitted.")) << r.out;
        EXPECT_EQ(r.out.find("HD Textures is On."), std::string::npos) << r.out;
        EXPECT_EQ(slurp(h.data + "/settings.txt"), settings_before);
    }
}

TEST(hd_import_cli, a_game_configuration_that_cannot_be_written_fails_the_import) {
    Home h;
    Files hard;
    for (const Hard_Mod& row : HARD_MODS)
        for (std::string_view name : row.files)
            if (!name.empty()) hard["Hard/" + std::string(name)] = "edit";
    // A built game whose folder takes no new file: its configuration cannot
    // be replaced.
    ASSERT_TRUE(make_dirs(h.data + "/game"));
    spit(h.data + "/game/Corvanthile.cfg", "");
    ASSERT_EQ(test_sh("chattr +i " + sh_quote(h.data + "/game") + " 2>&1"), "");
    Home::Result r = h.import(make_zip(hard));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.last(), "Cannot write " + h.data + "/game/Corvanthile.cfg: Operation not permitted.") << r.out;
}

TEST(hd_import_cli, a_launcher_killed_while_the_new_hd_folder_goes_in_loses_nothing) {
    std::string pack = make_zip(pack_files());
    std::string not_pack = make_zip({{"notes.txt", "no mod"}});
    const std::string old_info = "# Varnholt HD Project\nzip=old.zip\nzones=1\n";
    Files gui_files = {{"corvanthile_hd_gui.txt", "archive=gui.zip\nfiles=51\n"}};
    for (int i = 0; i < 51; i++)
        gui_files["hd_textures/font/f" + std::to_string(i) + ".dds"] = "gui " + std::to_string(i);
    auto expect_gui = [&](const Files& now) {
        for (const auto& [name, data] : gui_files)
            EXPECT_EQ(now.count(name) ? now.at(name) : "(missing)", data) << name;
    };
    // The process ends right after rename n of the swap: 1 old folder aside,
    // 2 new folder in, 3 and 4 the fonts and their info file carried over.
    for (int n = 1; n <= 4; n++) {
        SCOPED_TRACE("killed after rename " + std::to_string(n));
        Home h;
        for (const auto& [name, data] : gui_files) {
            make_dirs(pjoin({h.hd, name, ".."}));
            spit(h.hd + "/" + name, data);
        }
        spit(h.hd + "/corvanthile_hd.txt", old_info);
        make_dirs(h.hd + "/zone");
        spit(h.hd + "/zone/ulmar_z009u_img.win32.bin", "the previous import's");
        Home::Result killed = h.import(pack, "VRNT_TEST_SWAP_KILL=" + std::to_string(n));
        h.end_leftovers();
        ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.out;

        // The next run settles the swap before anything else, even one that
        // then refuses its archive.
        EXPECT_EQ(h.import(not_pack).status, 1);
        Files now = tree(h.hd);
        expect_gui(now);
        EXPECT_FALSE(dir_exists(h.hd + ".old"));
        if (n == 1) {
            EXPECT_EQ(now["corvanthile_hd.txt"], old_info) << "the old folder, whole";
            EXPECT_EQ(now["zone/ulmar_z009u_img.win32.bin"], "the previous import's");
        } else {
            EXPECT_NE(now["corvanthile_hd.txt"].find("\nzones=2\n"), std::string::npos) << "the new folder, whole";
            EXPECT_EQ(now.count("zone/ulmar_z009u_img.win32.bin"), 0u);
            EXPECT_EQ(now.count("zone/ulmar_z002u_img.win32.bin"), 1u);
        }
        Home::Result again = h.import(pack);
        EXPECT_EQ(again.status, 0) << again.out;
        now = tree(h.hd);
        expect_gui(now);
        EXPECT_NE(now["corvanthile_hd.txt"].find("\nzones=2\n"), std::string::npos);
    }

    // The fonts import's own swap: its old textures stay until the new ones are in.
    std::string gui =
        make_zip({{"HD Fonts/hd_textures/hash_database.txt", "index"}, {"HD Fonts/hd_textures/font/new.dds", "new"}});
    for (int n = 1; n <= 2; n++) {
        SCOPED_TRACE("fonts import killed after rename " + std::to_string(n));
        Home h;
        for (const auto& [name, data] : gui_files) {
            make_dirs(pjoin({h.hd, name, ".."}));
            spit(h.hd + "/" + name, data);
        }
        ASSERT_EQ(h.import(gui, "VRNT_TEST_SWAP_KILL=" + std::to_string(n)).status, 128 + SIGKILL);
        EXPECT_EQ(h.import(not_pack).status, 1);
        Files now = tree(h.hd + "/hd_textures");
        EXPECT_FALSE(dir_exists(h.hd + "/hd_textures.old"));
        if (n == 1) {
            expect_gui(tree(h.hd));
        } else {
            EXPECT_EQ(now, (Files{{"font/new.dds", "new"}, {"hash_database.txt", "index"}}));
        }
    }
}

TEST(hd_import_cli, inputs_that_are_no_archive_end_at_once) {
    Home h;
    // A hang or an endless read would last until the limit and fail.
    h.limit = 60;
    std::string fifo = h.home + "/pipe.zip";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string pack = make_zip(pack_files());
    std::string gui = make_zip({{"HD Fonts/hd_textures/hash_database.txt", "index"}});
    std::string broken_pack = h.home + "/pack\nnew.zip", broken_gui = h.home + "/gui\rx.zip";
    ASSERT_EQ(rename(pack.c_str(), broken_pack.c_str()), 0);
    ASSERT_EQ(rename(gui.c_str(), broken_gui.c_str()), 0);
    struct Row {
        std::string path, last;
    } rows[] = {
        {h.home + "/none.zip", "Cannot open " + h.home + "/none.zip: No such file or directory."},
        {fifo, "Cannot open " + fifo + ": it is not a file."},
        {"/dev/zero", "Cannot open /dev/zero: it is not a file."},
        {h.home, "Cannot open " + h.home + ": it is a folder."},
        {broken_pack, "The path " + h.home +
                          "/pack\\x0Anew.zip has a line break in it: rename the ZIP and Import "
                          "again."},
        {broken_gui, "The path " + h.home +
                         "/gui\\x0Dx.zip has a line break in it: rename the archive and Import "
                         "again."},
    };
    for (const Row& row : rows) {
        Home::Result r = h.import(row.path);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(r.last(), row.last) << r.out;
    }
    EXPECT_FALSE(dir_exists(h.hd)) << "no info file was written";
}

TEST(hd_import_cli, an_entry_named_like_a_temporary_file_is_kept) {
    Home h;
    std::string gui = zip_in_order({{"HD Fonts/hd_textures/hash_database.txt", "index"},
                                    {"HD Fonts/hd_textures/font/a.dds.part", "an entry of its own"},
                                    {"HD Fonts/hd_textures/font/a.dds", "the texture"}});
    Home::Result r = h.import(gui);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.last(), "HD Fonts and GUI imported: 3 files in " + h.hd + "/hd_textures. HD Textures is On.");
    EXPECT_EQ(tree(h.hd + "/hd_textures"), (Files{{"font/a.dds", "the texture"},
                                                  {"font/a.dds.part", "an entry of its own"},
                                                  {"hash_database.txt", "index"}}));
}

// Ctrl+C while a tool runs, and then the Wine server does not answer its
// end: the clean-up gives it a few seconds and stops it, and the launcher
// ends with the status of the Ctrl+C. A second signal during that clean-up
// ends the launcher at once, still with the status of the first. Either
// way nothing of it is left running.
TEST(hd_import_cli, a_cancel_ends_even_when_the_wine_server_does_not) {
    std::string pack = make_zip(pack_files());
    for (int second : {0, SIGTERM}) {
        SCOPED_TRACE(second ? "SIGINT, then SIGTERM" : "SIGINT");
        Home h;
        fake_wine_rules(h.bin, VERSION_RULES + "vrnttool.exe#2 hang\nwineserver#2 hang\n");
        pid_t pid = h.start(pack);
        ASSERT_TRUE(h.wait_call(pid, "vrnttool.exe", "-x")) << h.ended(pid).out;
        kill(pid, SIGINT);
        if (second) {
            ASSERT_TRUE(h.wait_call(pid, "wineserver", "-k")) << h.ended(pid).out;
            kill(pid, second);
        }
        Home::Result r = h.ended(pid);
        EXPECT_EQ(r.status, 128 + SIGINT) << r.out;
        if (second) {
            EXPECT_FALSE(r.has("Cancelled.")) << "it ended before its clean-up did\n" << r.out;
        } else {
            EXPECT_TRUE(r.has("wineserver did not finish within 5 seconds: stopped.")) << r.out;
            EXPECT_EQ(r.last(), "Cancelled.") << r.out;
        }
        h.expect_none_left(r.out);
    }
}

// A launcher killed outright while a tool runs that left a process in a
// session of its own: nothing it started is left, and the Wine server it
// kept is ended. The same when everything by the launcher's name is killed
// at once (killall -9 vrnt-launcher): its guard goes by a name of its own;
// and when the launcher and its guard are killed together by their ids, or
// the guard first: the guard's second does the guard's work.
TEST(hd_import_cli, nothing_a_killed_launcher_started_outlives_it) {
    std::string pack = make_zip(pack_files());
    enum class Kill { By_Id, By_Name, With_Its_Guard, Guard_First };
    const std::pair<Kill, const char*> ways[] = {{Kill::By_Id, "killed by id"},
                                                 {Kill::By_Name, "killed by name"},
                                                 {Kill::With_Its_Guard, "killed with its guard by their ids"},
                                                 {Kill::Guard_First, "its guard killed first, then it"}};
    for (const auto& [way, what] : ways) {
        SCOPED_TRACE(what);
        Home h;
        fake_wine_rules(h.bin, VERSION_RULES + "vrnttool.exe#2 detach\nvrnttool.exe#2 hang\n");
        pid_t pid = h.start(pack);
        ASSERT_TRUE(h.wait_call(pid, "vrnttool.exe", "-x")) << h.ended(pid).out;
        ASSERT_TRUE(test_eventually([&] { return file_exists_for_test(h.bin + "/detached.txt"); })) << h.ended(pid).out;
        auto named = [&](const char* comm) {
            std::vector<int> found;
            for (int p : test_processes_with_env("HOME=" + h.home))
                if (test_chomp(test_read("/proc/" + std::to_string(p) + "/comm", true)) == comm) found.push_back(p);
            return found;
        };
        if (way == Kill::By_Name) {
            for (int p : named("vrnt-launcher")) kill(p, SIGKILL);
        } else if (way == Kill::By_Id) {
            kill(pid, SIGKILL);
        } else {
            std::vector<int> guard = named("vrnt-guard");
            ASSERT_EQ(guard.size(), 1u);
            if (way == Kill::Guard_First) {
                kill(guard[0], SIGKILL);
                ASSERT_TRUE(test_eventually([&] { return named("vrnt-guard").empty(); }));
                kill(pid, SIGKILL);
            } else {
                // As one command does it: both signals before either ends.
                test_sh("kill -9 " + std::to_string(pid) + " " + std::to_string(guard[0]));
            }
        }
        Home::Result r = h.ended(pid);
        EXPECT_EQ(r.status, 128 + SIGKILL) << r.out;
        h.expect_none_left(r.out);
        bool ended = false;
        for (const Fake_Wine_Call& c : fake_wine_calls(h.bin))
            ended |= c.tool == "wineserver" && c.args == std::vector<std::string>{"-k"} && c.env.count("WINEPREFIX") &&
                     c.env.at("WINEPREFIX") == h.data + "/wine";
        EXPECT_TRUE(ended) << "the kept Wine server was ended";
    }
}

// An archive refused for what it is, or one of which nothing could be
// unpacked, leaves nothing of the import behind: no mod folder, staging
// folder, work folder or tool log, and an HD pack's names are checked
// before Wine or the disk is asked. Sizes too small for MB read in KB.
TEST(hd_import_cli, a_refused_archive_leaves_nothing_behind) {
    bool namespaces = test_mount_namespaces();
    Files escape = pack_files();
    escape["textures/PPPPPPPPPPPP"] = "x";
    std::string escape_zip = make_zip(escape);
    patch_name(escape_zip, "textures/PPPPPPPPPPPP", "textures/../../../esc");
    Files hard;
    for (const Hard_Mod& row : HARD_MODS)
        for (std::string_view name : row.files)
            if (!name.empty()) hard["Hard/" + std::string(name)] = std::string(2000, 'e');
    Files hard_short = hard;
    hard_short.erase("Hard/VARNHT_Hard_Chain600.txt");
    Files icons = {{"icons/system.win32.ps3", "too short"}, {"icons/system.win32.360", "too short"}};
    struct Row {
        const char* name;
        std::string archive;
        bool full = false;                // mod_src is a tmpfs of one page
        std::string last;                 // the start of the last line ({data}: the data folder)
        std::vector<std::string> absent;  // below the home
    };
    const Row rows[] = {
        {"an HD pack with a name outside its folder",
         escape_zip,
         false,
         "The ZIP has a file outside its folder (textures/../../../esc): not the mod's ZIP.",
         {".local/share/vrnt-launcher/wine", ".local/share/vrnt-launcher/hd_import.log", "game/ulmar_data_hd_work",
          "game/ulmar_data_hd"}},
        {"an HD pack of which nothing can be unpacked",
         make_zip(pack_files(), "-P secret"),
         false,
         "Cannot unpack ",
         {".local/share/vrnt-launcher/hd_import.log", "game/ulmar_data_hd_work", "game/ulmar_data_hd"}},
        {"a Hard Mode ZIP that lacks a file",
         make_zip(hard_short),
         false,
         "mod.zip has no VARNHT_Hard_Chain600.txt: not the Hard Mode version this launcher knows (1.16).",
         {".local/share/vrnt-launcher/mod_src"}},
        {"button icons of the wrong size",
         make_zip(icons),
         false,
         "mod.zip's system.win32.ps3 is 9 bytes, not 9247264",
         {".local/share/vrnt-launcher/button_icons"}},
        {"a Hard Mode ZIP bigger than the disk's room",
         make_zip(hard),
         true,
         "mod.zip would unpack to 22.0 KB, but the disk holding {data}/mod_src has ",
         {".local/share/vrnt-launcher/mod_src/.unpacking"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.full && !namespaces) continue;
        Home h;
        std::string prefix;
        if (row.full) {
            std::string mod_src = sh_quote(h.data + "/mod_src");
            prefix = "unshare -m sh -c 'mkdir -p " + mod_src + " && mount -t tmpfs -o size=4k tmpfs " + mod_src +
                     " && exec \"$@\"' sh";
        }
        Home::Result r = h.import(row.archive, "", prefix);
        EXPECT_EQ(r.status, 1) << r.out;
        std::string last = row.last;
        if (size_t at = last.find("{data}"); at != std::string::npos) last.replace(at, 6, h.data);
        EXPECT_TRUE(r.last().starts_with(last)) << last << "\n" << r.out;
        if (row.full) {
            EXPECT_TRUE(r.last().ends_with(" KB free: make room, or check that the ZIP is the mod's.")) << r.out;
        }
        EXPECT_EQ(r.out.find("were kept in"), std::string::npos) << "nothing was kept\n" << r.out;
        for (const std::string& p : row.absent) {
            struct stat st;
            EXPECT_NE(lstat((h.home + "/" + p).c_str(), &st), 0) << p << " is left";
        }
    }
    if (!namespaces) GTEST_SKIP() << "unshare -m does not work here: the full disk was not tried";
}

// With the game's archives undeletable, Discard Old Assets deletes
// nothing: it leaves no list and changes no setting, so an import still
// goes through, and a Discard once the archives can go deletes them all
// and lists exactly those.
TEST(hd_import_cli, a_discard_that_deletes_nothing_changes_nothing) {
    Home h;
    std::string pack = make_zip(pack_files());
    ASSERT_EQ(h.import(pack).status, 0);
    std::string keep_dir = data_dir;
    Settings keep = settings;
    data_dir = h.data;
    settings = Settings{};
    settings_set(&Settings::game_dir, h.game);
    std::string sys = h.game + "/ulmar_data/sys", zone = h.game + "/ulmar_data/zone";
    ASSERT_EQ(test_sh("chattr +i " + sh_quote(sys) + " " + sh_quote(zone) + " 2>&1"), "");
    Task stuck;
    hd_discard_task(stuck);
    test_sh("chattr -i " + sh_quote(sys) + " " + sh_quote(zone));
    EXPECT_TRUE(stuck.failed);
    EXPECT_EQ(log_of(stuck).back(), "Nothing was discarded: close the game and Discard Old Assets again.");
    EXPECT_FALSE(file_exists(h.hd + "/discarded.txt"));
    EXPECT_TRUE(file_exists(pack)) << "the ZIP stays while the game's archives do";

    Home::Result again = h.import(pack);
    EXPECT_EQ(again.status, 0) << again.out;

    Task t;
    hd_discard_task(t);
    EXPECT_FALSE(t.failed) << testing::PrintToString(log_of(t));
    std::string want = "# deleted by Discard Old Assets (Steam's Verify integrity of game files restores the game's)\n";
    for (const char* name :
         {"sys/filelistu.win32.bin", "sys/filelist_scru.win32.bin", "sys/ulmar_imgu.win32.bin",
          "sys/ulmar_scru.win32.bin", "zone/ulmar_z002u_img.win32.bin", "zone/ulmar_z003u_img.win32.bin"}) {
        EXPECT_FALSE(file_exists(h.game + "/ulmar_data/" + name)) << name;
    }
    std::string listed = slurp(h.hd + "/discarded.txt");
    EXPECT_TRUE(listed.starts_with(want)) << listed;
    EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 8) << "the header, six archives and the ZIP\n" << listed;
    EXPECT_NE(listed.find(pack + "\n"), std::string::npos) << listed;
    data_dir = keep_dir;
    settings = keep;
}
