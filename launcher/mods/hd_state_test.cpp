// The HD folder on temporary game and data folders: where it is, its info
// files, Discard Old Assets and Uninstall HD Project, with files that cannot
// be deleted (chattr +i: the tests run as root).
#include "launcher/core/paths.h"
#include "launcher/core/settings.h"
#include "launcher/core/task.h"
#include "launcher/core/task_test_util.h"
#include "launcher/mods/hd_state.h"
#include "shared/zo_system/base/file.h"
#include "tests/support/env_guard.h"
#include "tests/support/support.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace launcher;

namespace {

// A missing file is expected to read as "": the discard runs below compare against that when no
// list may be left.
std::string read_all(const std::string& path) { return test_read(path, true); }

// Every path below dir, relative, sorted.
std::string tree(const std::string& dir) {
    // The folder itself is left out by -mindepth 1, and a folder that is missing gives "" just
    // like an empty one. Sorting by byte value puts "./SYS" before "./zone", whatever the locale
    // of the machine. The path stands in single quotes, so it must not contain one.
    return test_sh("cd '" + dir + "' 2>/dev/null && find . -mindepth 1 | LC_ALL=C.UTF-8 sort");
}

// A fresh game and data folder below one temporary folder, with the launcher's globals pointed at
// them. data_dir and settings are process-wide and keep these values until the next Hd_Game sets
// its own, so a test that needs a clean state creates a new one.
struct Hd_Game {
    std::string dir, game, data, hd;
    Env_Guard env;
    Hd_Game() {
        dir = test_temp_dir();
        game = dir + "/game";
        // data_path() has to resolve below the temporary folder before any call under test: the
        // fallback HD folder, the work folder, the import log and settings.txt are all expected
        // there.
        data_dir = data = dir + "/data";
        // Only the path is set. The folder does not exist until a test puts files in it, so a new
        // fixture starts without an HD folder.
        hd = game + "/ulmar_data_hd";
        // The folder must exist, or the probe hd_place writes into it would fail and the data
        // folder would be chosen.
        make_dirs(game);
        make_dirs(data);
        // zip_start_dir follows HOME: it gives dir/Downloads once a test creates that folder, and
        // dir itself until then.
        env.set("HOME", dir.c_str());
        settings_set(&Settings::game_dir, game);
        // Starts Off, so that a Discard which turns HD Textures on can be told from one that
        // changes nothing.
        settings.hd = false;
    }
    // A finished HD texture import beside the game.
    void texture_import(const std::string& zip_path) {
        // The file is written anew on each call, so a test can call this again to change the
        // recorded path. With an empty zip_path the line "zip_path=" has no value, and hd_zip_file
        // goes by the name "pack.zip" instead.
        test_put(hd + "/corvanthile_hd.txt",
                 "# Varnholt HD Project, imported by Corvanthile's launcher (Features & Mods > "
                 "HD Textures)\nzip=pack.zip\nzip_path=" +
                     zip_path + "\nregion=u\nzones=1\nmodels=2\n");
        // This name and the zone's below are what hd_old_assets looks up in the game's ulmar_data.
        // An archive counts as replaced when the game has a file of the same name, ignoring case;
        // the contents are not compared.
        test_put(hd + "/sys/filelist_u.win32.bin", "new list");
        test_put(hd + "/zone/ulmar_z01u_img.win32.bin", "new zone");
        test_put(hd + "/zone/sub/ignored", "a folder is no asset");
    }
};

}  // namespace

// The place is decided by really writing a probe file, so the test changes what the folder accepts
// and asks again.
TEST(hd_state, place_follows_whether_the_game_folder_is_writable) {
    Hd_Game g;
    Hd_Place p = hd_place();
    EXPECT_EQ(p.base, g.game);
    EXPECT_EQ(p.hd, g.game + "/ulmar_data_hd");
    EXPECT_EQ(p.work, g.game + "/ulmar_data_hd_work");
    // Root is not held back by permission bits, so the immutable flag is what makes the probe
    // fail. chattr's errors go into the compared output: where the flag is not supported, the test
    // stops here instead of failing later for no clear reason.
    ASSERT_EQ(test_sh("chattr +i '" + g.game + "' 2>&1"), "");
    p = hd_place();
    // The flag comes off before the results are looked at, since it would also block later changes
    // to the folder.
    test_sh("chattr -i '" + g.game + "'");
    EXPECT_EQ(p.base, g.data);
    EXPECT_EQ(p.hd, g.data + "/hd");
    EXPECT_EQ(p.work, g.data + "/hd_work");
    EXPECT_EQ(tree(g.game), "");  // no probe left behind

    // No game folder: the data folder, and no probe written anywhere else.
    settings_set(&Settings::game_dir, "");
    // An empty game_dir skips the probe, and base stays the data folder.
    EXPECT_EQ(hd_place().hd, g.data + "/hd");
}

// Which of the two folders is in use, and how the lines of an info file are read.
TEST(hd_state, dir_and_info) {
    Hd_Game g;
    EXPECT_EQ(hd_dir_find(), "");
    EXPECT_EQ(hd_info("zip", false), "");
    test_put(g.data + "/hd/corvanthile_hd_gui.txt", "archive=data.rar\n");
    // The fonts and GUI info file alone is enough to make a folder the HD folder.
    EXPECT_EQ(hd_dir_find(), g.data + "/hd");
    EXPECT_EQ(hd_info("archive", true), "data.rar");
    // The game's folder wins when both hold an info file.
    test_put(g.hd + "/corvanthile_hd.txt",
             "# comment\n  zip_path=a=b  \r\nzip =x\nregion\nregion=u\nzones=1\nzones=2\n");
    EXPECT_EQ(hd_dir_find(), g.hd);
    struct Case {
        const char* key;
        bool gui;
        const char* want;
    };
    // The line is trimmed and split at its first "=", so zip_path gives "a=b". The blank in "zip
    // =x" belongs to the key, which is then not "zip". A bare "region" ends the search with an
    // empty value before "region=u" is reached, and of two "zones" lines the first counts.
    // "archive" is empty although the data folder's GUI file has it: just the folder in use is
    // read, with no fallback to the other.
    const Case cases[] = {
        {"zip_path", false, "a=b"}, {"zip", false, ""},    {"region", false, ""},
        {"zones", false, "1"},      {"models", false, ""}, {"archive", true, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(hd_info(c.key, c.gui), c.want) << c.key;
    settings_set(&Settings::game_dir, "");
    EXPECT_EQ(hd_dir_find(), g.data + "/hd");
}

TEST(hd_state, zip_file) {
    Hd_Game g;
    test_put(g.dir + "/Downloads/pack.zip", "zip");
    // A recorded path that is gone wins over the name in Downloads.
    g.texture_import(g.dir + "/elsewhere/pack.zip");
    // A recorded full path settles the matter: once its file is gone, the result is empty although
    // Downloads holds a file with the recorded name.
    EXPECT_EQ(hd_zip_file(), "");
    g.texture_import("");
    EXPECT_EQ(hd_zip_file(), g.dir + "/Downloads/pack.zip");
    unlink((g.dir + "/Downloads/pack.zip").c_str());
    // Downloads still exists, so it stays the start folder, and the name is no longer found in it.
    EXPECT_EQ(hd_zip_file(), "");
}

// HOME unset, empty or relative: the ZIP whose name the import recorded is
// looked for below the home folder the password database names, never in
// the working folder, so a file of that name there is neither offered nor
// deleted by Discard.
TEST(hd_state, zip_is_never_looked_for_in_the_working_folder) {
    Hd_Game g;
    g.texture_import("");
    test_put(g.dir + "/pack.zip", "the user's own");
    test_put(g.dir + "/Downloads/pack.zip", "the user's own too");
    // The output ends in a newline, which is cut off again where the folder is restored below.
    std::string cwd = test_sh("pwd");
    // The working folder belongs to the whole process, so it has to be put back before the test
    // ends. The checks after the loop use absolute paths.
    ASSERT_EQ(chdir(g.dir.c_str()), 0);
    // "Downloads/.." leads back to the temporary folder when taken from the working folder. If a
    // relative HOME were accepted, "pack.zip" would be found there.
    for (const char* home : {(const char*)nullptr, "", "Downloads/.."}) {
        Env_Guard e;
        e.set("HOME", home);
        std::string start = zip_start_dir();
        EXPECT_TRUE(start.starts_with("/") && !start.starts_with(g.dir)) << (home ? home : "unset") << ": " << start;
        EXPECT_EQ(hd_zip_file(), "") << (home ? home : "unset");
        Task t;
        // The outcome of the task is not checked here. What counts is that both ZIPs are still
        // there after the three runs, which the reads below the loop show.
        hd_discard_task(t);
    }
    ASSERT_EQ(chdir(cwd.substr(0, cwd.size() - 1).c_str()), 0);
    EXPECT_EQ(read_all(g.dir + "/pack.zip"), "the user's own");
    EXPECT_EQ(read_all(g.dir + "/Downloads/pack.zip"), "the user's own too");
}

// A Discard that runs through: the files deleted, the list, the log and the saved setting, then a
// second Discard that is refused.
TEST(hd_state, discard_deletes_the_replaced_archives_and_the_zip) {
    Hd_Game g;
    g.texture_import(g.dir + "/pack.zip");
    test_put(g.dir + "/pack.zip", std::string(1000, 'z'));
    // The game's names differ in case from the HD folder's.
    test_put(g.game + "/ulmar_data/SYS/Filelist_u.win32.bin", std::string(300, 'f'));
    test_put(g.game + "/ulmar_data/zone/ulmar_z01u_img.win32.bin", std::string(200, 'i'));
    test_put(g.game + "/ulmar_data/zone/ulmar_z02u_img.win32.bin", "kept: not replaced");
    Old_Assets old = hd_old_assets();
    // ulmar_z02u has no counterpart in the HD folder and is left out. The total is 300 + 200 =
    // 500; the ZIP's 1000 bytes are not part of it and are added by the task itself.
    ASSERT_EQ(old.list.size(), 2u);
    EXPECT_EQ(old.total, 500);
    // The path carries the game's own spelling, since it is the one that gets deleted and listed.
    // "sys" is gone through before "zone", which fixes the order.
    EXPECT_EQ(old.list[0].path, g.game + "/ulmar_data/SYS/Filelist_u.win32.bin");

    Task t;
    hd_discard_task(t);
    EXPECT_FALSE(t.failed) << testing::PrintToString(log_of(t));
    // The list has full paths in the order of deletion, with the ZIP last because it goes after
    // the archives.
    EXPECT_EQ(read_all(g.hd + "/discarded.txt"),
              "# deleted by Discard Old Assets (Steam's Verify integrity of game files restores the game's)\n" +
                  g.game + "/ulmar_data/SYS/Filelist_u.win32.bin\n" + g.game +
                  "/ulmar_data/zone/ulmar_z01u_img.win32.bin\n" + g.dir + "/pack.zip\n");
    // Files are deleted but not their folders, so the emptied SYS stays.
    EXPECT_EQ(tree(g.game + "/ulmar_data"), "./SYS\n./zone\n./zone/ulmar_z02u_img.win32.bin\n");
    EXPECT_FALSE(file_exists(g.dir + "/pack.zip"));
    // 300 + 200 + 1000 = 1500 bytes were freed, which is shown as 0 MB.
    EXPECT_EQ(log_of(t).back(), "Discarded 2 of the game's original archives and the mod's ZIP: 0 MB freed. HD "
                                "Textures stays On; Steam's Verify integrity of game files brings the originals back.");
    EXPECT_TRUE(
        log_shown_in(t, 6).back().starts_with("2 Originalarchive des Spiels und das ZIP des Mods verworfen: 0 MB "))
        << log_shown_in(t, 6).back();
    // The amount in the language's own unit.
    EXPECT_TRUE(
        log_shown_in(t, 7).back().starts_with("2 archives originales du jeu et le ZIP du mod écartés : 0 Mo libérés."))
        << log_shown_in(t, 7).back();
    EXPECT_TRUE(settings.hd);
    // The setting must reach the disk too. The newlines on both sides keep a longer name that ends
    // in "hd" from matching.
    EXPECT_NE(read_all(g.data + "/settings.txt").find("\nhd 1\n"), std::string::npos);

    Task again;
    // The list names files, no replaced archive is left and the ZIP is gone. These three together
    // mean a finished Discard, which is refused instead of reported as nothing to do.
    hd_discard_task(again);
    EXPECT_TRUE(again.failed);
    EXPECT_EQ(log_of(again), std::vector<std::string>{"There is no finished HD Textures import."});
}

// A Discard that deletes nothing leaves no list and no setting changed, so
// an import and a later Discard still see every archive there; one that
// stops part-way lists exactly what it deleted and runs again on the rest.
TEST(hd_state, discard_lists_exactly_what_it_deleted_and_runs_again_on_the_rest) {
    // Repeats the header hd_state.cpp writes. The lists are compared as whole texts, so both have
    // to change together.
    const std::string header =
        "# deleted by Discard Old Assets (Steam's Verify integrity of game files restores the game's)\n";
    {
        Hd_Game g;
        g.texture_import("");
        Task t;
        hd_discard_task(t);
        // With no list yet, finding nothing to delete is an ordinary result and not a failure.
        EXPECT_FALSE(t.failed);
        EXPECT_EQ(log_of(t).back(), "There is nothing to discard: the game has none of the archives the HD folder "
                                    "replaces.");
        EXPECT_FALSE(file_exists(g.hd + "/discarded.txt"));
        EXPECT_FALSE(settings.hd);
    }

    Hd_Game g;
    g.texture_import(g.dir + "/pack.zip");
    test_put(g.dir + "/pack.zip", "the mod");
    std::string sys = g.game + "/ulmar_data/sys", zone = g.game + "/ulmar_data/zone";
    test_put(sys + "/filelist_u.win32.bin", "f");
    test_put(zone + "/ulmar_z01u_img.win32.bin", "z");
    // A list an earlier version left naming nothing is no list.
    test_put(g.hd + "/discarded.txt", header);
    // Lines starting with "#" do not count, so the header alone names no deleted file.
    EXPECT_FALSE(hd_discarded(g.hd));
    // A launcher cut between listing a file and deleting it leaves it listed
    // and still there: a Discard that cannot delete it takes it off.
    test_put(g.hd + "/discarded.txt", header + zone + "/ulmar_z01u_img.win32.bin\n");
    struct Run {
        const char* name;
        std::vector<std::string> stuck;   // folders whose files cannot be deleted
        std::vector<std::string> listed;  // what discarded.txt names afterwards; none: no file
        bool failed;
        std::string last;
    };
    // The rows build on each other and must stay in this order. The first starts from a list
    // naming the zone archive that is still there, fails on both files and ends without a list.
    // The second deletes the sys archive and fails on the zone. The third finds one archive left,
    // so it reports 1 and not 2, and then the ZIP may go.
    const Run runs[] = {
        {"nothing can be deleted",
         {sys, zone},
         {},
         true,
         "Nothing was discarded: close the game and Discard Old Assets again."},
        {"the zone cannot be deleted",
         {zone},
         {sys + "/filelist_u.win32.bin"},
         true,
         "Some files could not be deleted (see above): close the game and Discard Old Assets again."},
        {"the rest",
         {},
         {sys + "/filelist_u.win32.bin", zone + "/ulmar_z01u_img.win32.bin", g.dir + "/pack.zip"},
         false,
         "Discarded 1 of the game's original archives and the mod's ZIP: 0 MB freed. HD Textures stays On; Steam's "
         "Verify integrity of game files brings the originals back."},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        // The flag is on the folder: its files cannot be unlinked, while the list in the HD folder
        // can still be written.
        for (const std::string& d : run.stuck) ASSERT_EQ(test_sh("chattr +i '" + d + "' 2>&1"), "");
        Task t;
        hd_discard_task(t);
        for (const std::string& d : run.stuck) test_sh("chattr -i '" + d + "'");
        EXPECT_EQ(t.failed, run.failed);
        EXPECT_EQ(log_of(t).back(), run.last) << testing::PrintToString(log_of(t));
        std::string want = header;
        for (const std::string& p : run.listed) want += p + "\n";
        // The whole text is compared, so a file that stayed, a path listed twice or a wrong order
        // would show.
        EXPECT_EQ(read_all(g.hd + "/discarded.txt"), run.listed.empty() ? "" : want);
        EXPECT_EQ(hd_discarded(g.hd), !run.listed.empty());
        for (const std::string& p : run.listed) EXPECT_FALSE(file_exists(p)) << p;
        EXPECT_EQ(settings.hd, !run.listed.empty()) << "the setting changes once something is gone";
    }
    Task done;
    hd_discard_task(done);
    EXPECT_TRUE(done.failed);
    EXPECT_EQ(log_of(done), std::vector<std::string>{"There is no finished HD Textures import."});
}

// Two failures at different points: one while deleting, which keeps the ZIP, and one when saving
// at the end, after everything is already deleted.
TEST(hd_state, discard_keeps_the_zip_while_a_game_archive_stays_and_reports_a_save_that_fails) {
    struct Row {
        const char* name;
        bool stuck_archive;   // a game archive that cannot be deleted
        bool stuck_settings;  // a data folder that takes no new file
        bool zip_deleted;
        std::string failure;  // a line of the log, "" none
    };
    const Row rows[] = {
        {"an archive stays", true, false, false, "Could not delete "},
        {"settings.txt cannot be written", false, true, true, "Cannot write "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Hd_Game g;
        g.texture_import(g.dir + "/pack.zip");
        test_put(g.dir + "/pack.zip", "the mod");
        std::string own = g.game + "/ulmar_data/sys/filelist_u.win32.bin";
        test_put(own, "f");
        test_put(g.game + "/ulmar_data/zone/ulmar_z01u_img.win32.bin", "z");
        // The HD folder is beside the game, so an immutable data folder leaves the deletions and
        // discarded.txt alone and stops just the settings from being saved.
        std::string stuck = row.stuck_archive ? own : row.stuck_settings ? g.data : "";
        if (!stuck.empty()) { ASSERT_EQ(test_sh("chattr +i '" + stuck + "' 2>&1"), ""); }
        Task t;
        hd_discard_task(t);
        if (!stuck.empty()) test_sh("chattr -i '" + stuck + "'");
        std::vector<std::string> log = log_of(t);
        EXPECT_TRUE(t.failed) << testing::PrintToString(log);
        bool said = false;
        for (const std::string& l : log) said |= l.starts_with(row.failure);
        EXPECT_TRUE(said) << testing::PrintToString(log);
        // With the archive stuck, 1 of 2 archives is deleted, and the ZIP stays because an import
        // may need it again. In the other row both are gone, so the ZIP goes before the save
        // fails.
        EXPECT_EQ(file_exists(g.dir + "/pack.zip"), !row.zip_deleted);
        if (!row.zip_deleted) {
            EXPECT_EQ(std::count(log.begin(), log.end(),
                                 "Kept the mod's ZIP " + g.dir +
                                     "/pack.zip: not all of the game's archives above could "
                                     "be deleted."),
                      1);
            // A path is listed just before its deletion is tried. The ZIP's turn never came, so
            // the list must not name it.
            EXPECT_EQ(read_all(g.hd + "/discarded.txt").find("pack.zip"), std::string::npos);
        }
        if (row.stuck_settings) {
            EXPECT_EQ(log.back(), "Cannot write " + g.data + "/settings.txt: Operation not permitted.");
        }
    }
}

TEST(hd_state, uninstall_keeps_the_fonts_and_gui_import) {
    Hd_Game g;
    g.texture_import("");
    // This list is itself deleted by the uninstall. The task has to read it before it deletes
    // anything, or the closing advice to verify the game's files would be missing.
    test_put(g.hd + "/discarded.txt", "# deleted\n" + g.game + "/ulmar_data/sys/filelist_u.win32.bin\n");
    test_put(g.hd + "/corvanthile_hd_gui.txt", "archive=gui.rar\n");
    // keep_gui needs both the GUI info file and the "hd_textures" folder. With one of them
    // missing, the whole HD folder would be deleted.
    test_put(g.hd + "/hd_textures/gui/a.dds", "gui");
    test_put(g.game + "/ulmar_data_hd_work/zone/x", "w");
    test_put(g.game + "/corvanthile_hd_probe.tmp", "x");
    test_put(g.data + "/hd_import.log", "log");
    test_put(g.data + "/hd_work/y", "w");
    // A link inside the HD folder is deleted, never followed.
    test_put(g.dir + "/outside/keep", "k");
    ASSERT_EQ(symlink((g.dir + "/outside").c_str(), (g.hd + "/sys/link").c_str()), 0);
    settings.hd = true;

    std::vector<Left_Item> left = hd_project_left();
    // The probe, the HD folder, the game's work folder, the data folder's work folder and the
    // import log, in that order. The data folder has no "hd" here.
    ASSERT_EQ(left.size(), 5u);
    EXPECT_EQ(left[0].path, g.game + "/corvanthile_hd_probe.tmp");
    EXPECT_TRUE(left[1].keep_gui);

    Task t;
    hd_uninstall_task(t);
    EXPECT_FALSE(t.failed) << testing::PrintToString(log_of(t));
    EXPECT_EQ(tree(g.game), "./ulmar_data_hd\n./ulmar_data_hd/corvanthile_hd_gui.txt\n./ulmar_data_hd/hd_textures\n"
                            "./ulmar_data_hd/hd_textures/gui\n./ulmar_data_hd/hd_textures/gui/a.dds\n");
    // settings.txt was not there before; the task's save at the end creates it.
    EXPECT_EQ(tree(g.data), "./settings.txt\n");
    EXPECT_TRUE(file_exists(g.dir + "/outside/keep"));
    EXPECT_TRUE(settings.hd);  // the fonts and GUI are still in use
    // The report follows the order of hd_project_left, then come the closing lines. "HD Textures
    // is Off." is missing, because the GUI info file still makes the folder an HD folder.
    const std::vector<std::string> want = {
        "Deleted: " + g.game + "/corvanthile_hd_probe.tmp",
        "Deleted the HD Project's files in " + g.hd + " (its HD Fonts & GUI textures kept)",
        "Deleted: " + g.game + "/ulmar_data_hd_work",
        "Deleted: " + g.data + "/hd_work",
        "Deleted: " + g.data + "/hd_import.log",
        "The HD Project is uninstalled: as if it had never been imported.",
        "The HD Fonts & GUI textures were kept.",
        "The game's original archives were discarded before: verify the game's files in Steam (Properties > "
        "Installed Files > Verify integrity of game files) to get them back: the game needs them, and so does an "
        "Import.",
    };
    EXPECT_EQ(log_of(t), want);
    EXPECT_EQ(log_shown_in(t, 6)[0], "Gelöscht: " + g.game + "/corvanthile_hd_probe.tmp");

    // Only the fonts and GUI import is left: nothing to uninstall.
    Task again;
    // The HD folder still exists but has no texture info file, "sys" or "zone", so hd_project_left
    // passes over it.
    hd_uninstall_task(again);
    EXPECT_FALSE(again.failed);
    EXPECT_EQ(log_of(again), std::vector<std::string>{"There is nothing of the HD Project to uninstall."});
}

TEST(hd_state, uninstall_with_a_file_that_cannot_be_deleted) {
    Hd_Game g;
    g.texture_import("");
    test_put(g.data + "/hd_work/stuck", "s");
    std::string stuck = g.hd + "/zone/ulmar_z01u_img.win32.bin";
    // Here the flag is on two single files, so what lies around them can still be deleted. One
    // stuck file in each place shows that the task goes on to the next item after a failure.
    ASSERT_EQ(test_sh("chattr +i '" + stuck + "' '" + g.data + "/hd_work/stuck' 2>&1"), "");
    settings.hd = true;
    Task t;
    hd_uninstall_task(t);
    test_sh("chattr -i '" + stuck + "' '" + g.data + "/hd_work/stuck'");
    EXPECT_TRUE(t.failed);
    std::vector<std::string> log = log_of(t);
    // The failures are logged while deleting, the "Left" lines after the loop. The last line
    // replaces the one that says the project is uninstalled.
    const std::vector<std::string> want = {
        "Could not delete " + g.hd + " (is the game running?).",
        "Could not delete " + g.data + "/hd_work (is the game running?).",
        "Left: " + g.hd,
        "Left: " + g.data + "/hd_work",
        "Some files could not be deleted (see above): close the game and Uninstall again.",
    };
    EXPECT_EQ(log, want);
    EXPECT_EQ(log_shown_in(t, 6)[2], "Übrig: " + g.hd);
    EXPECT_TRUE(file_exists(stuck));
    // Removing the folder goes on past the file that cannot be deleted, so the info file is gone
    // although the folder stays.
    EXPECT_FALSE(file_exists(g.hd + "/corvanthile_hd.txt"));
    EXPECT_FALSE(settings.hd);  // no info file left
}

TEST(hd_state, uninstall_that_cannot_save_the_settings_fails) {
    Hd_Game g;
    // The HD folder is in the game folder, so every deletion succeeds and the save is the one step
    // that fails.
    g.texture_import("");
    // The data folder takes no new file: settings.txt cannot be replaced.
    ASSERT_EQ(test_sh("chattr +i '" + g.data + "' 2>&1"), "");
    Task t;
    hd_uninstall_task(t);
    test_sh("chattr -i '" + g.data + "'");
    std::vector<std::string> log = log_of(t);
    EXPECT_TRUE(t.failed) << testing::PrintToString(log);
    EXPECT_EQ(log.back(), "Cannot write " + g.data + "/settings.txt: Operation not permitted.");
    // The task ends at the failed save, before its closing lines, so it does not announce a state
    // that was not stored.
    EXPECT_EQ(std::count(log.begin(), log.end(), "HD Textures is Off."), 0);
    EXPECT_FALSE(dir_exists(g.hd)) << "what could be deleted is gone";
}

// hd_swap_recover has no record of how far a swap got: it decides by which of "hd" and "hd.old"
// exist. Each row lays out one such state by hand, without killing a process.
TEST(hd_state, a_swap_cut_short_is_settled_from_what_is_on_disk) {
    // Each row: what a killed swap left, and what settling it leaves.
    struct Row {
        const char* name;
        std::vector<std::string> before;  // files below the root
        std::string after;                // tree of the root afterwards
    } rows[] = {
        {"killed after the old folder went aside",
         {"hd.old/corvanthile_hd.txt", "hd.old/hd_textures/a.dds"},
         "./hd\n./hd/corvanthile_hd.txt\n./hd/hd_textures\n./hd/hd_textures/a.dds\n"},
        {"killed after the new folder went in",
         {"hd/corvanthile_hd.txt", "hd.old/corvanthile_hd.txt", "hd.old/sys/old", "hd.old/hd_textures/a.dds",
          "hd.old/corvanthile_hd_gui.txt"},
         "./hd\n./hd/corvanthile_hd.txt\n./hd/corvanthile_hd_gui.txt\n./hd/hd_textures\n./hd/hd_textures/a.dds\n"},
        {"killed after the fonts came over",
         {"hd/corvanthile_hd.txt", "hd/hd_textures/a.dds", "hd.old/corvanthile_hd_gui.txt", "hd.old/sys/old"},
         "./hd\n./hd/corvanthile_hd.txt\n./hd/corvanthile_hd_gui.txt\n./hd/hd_textures\n./hd/hd_textures/a.dds\n"},
        {"nothing to settle", {"hd/corvanthile_hd.txt"}, "./hd\n./hd/corvanthile_hd.txt\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string root = test_temp_dir();
        // Each file holds its own path as content, but just the names are compared afterwards.
        for (const std::string& f : row.before) test_put(root + "/" + f, f);
        // The carry list decides what survives from "hd.old" when "hd" exists: the fonts folder
        // and its info file come over unless "hd" already has them, while "hd.old/sys/old" is
        // deleted with the rest. With no "hd", the whole old folder is renamed back and the carry
        // list plays no part.
        hd_swap_recover(root + "/hd", HD_GUI_CARRY);
        EXPECT_EQ(tree(root), row.after);
    }
}
