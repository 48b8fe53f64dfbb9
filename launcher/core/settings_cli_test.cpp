// The launcher program itself, run on prepared data folders: start-up reads
// settings.txt and takes back the game menu's changes; --clear-cache clears.
#include "launcher/core/paths.h"
#include "launcher/core/process.h"
#include "shared/zo_system/base/file.h"
#include "tests/support/support.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace launcher;

namespace {

// The launcher on a fake home, its standard error left out.
Test_Home::Result launch(const Test_Home& h, std::string_view args) {
    return h.launch(args, "", "", Test_Home::Err::dropped);
}

std::string read(const std::string& path) { return test_read(path); }

std::vector<std::string> entries(const std::string& dir) {
    std::string out = test_sh("ls -A '" + dir + "'");
    std::vector<std::string> names;
    for (size_t i = 0; i < out.size();) {
        size_t j = out.find('\n', i);
        names.push_back(out.substr(i, j - i));
        i = j + 1;
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(settings_cli, start_up_reads_settings_and_takes_back_the_menu_changes) {
    Test_Home h;
    const std::string& data = h.data;
    test_put(data + "/settings.txt", "settings_version 4\ngame_dir /games/V\nvol_music 30\n");
    test_put(data + "/game/Corvanthile.cfg", "ZQR_GAME_DIR=/games/V\nZQR_MENU_KEYS=ZQR_FPS,ZQR_FULLSCREEN\n"
                                             "ZQR_FPS=vsync\nZQR_FULLSCREEN=1\n");
    Test_Home::Result r = launch(h, "--check");
    EXPECT_EQ(r.status, 0);
    std::string saved = read(data + "/settings.txt");
    for (const char* line : {"\ngame_dir /games/V\n", "\nvol_music 30\n", "\nfps -1\n", "\nfullscreen 1\n"})
        EXPECT_NE(saved.find(line), std::string::npos) << line << saved;
    std::string cfg = read(data + "/game/Corvanthile.cfg");
    EXPECT_EQ(cfg.find("ZQR_MENU_KEYS"), std::string::npos) << cfg;
    for (const char* line :
         {"\nZQR_GAME_DIR=/games/V\n", "\nZQR_FPS=vsync\n", "\nZQR_FULLSCREEN=1\n", "\nZQR_VOL_MUSIC=30\n"})
        EXPECT_NE(cfg.find(line), std::string::npos) << line << cfg;
}

TEST(settings_cli, clear_cache_keeps_what_stays) {
    Test_Home h;
    const std::string& data = h.data;
    test_put(data + "/settings.txt", "settings_version 4\nvol_sfx 20\n");
    test_put(data + "/language.txt", "de");
    test_put(data + "/cdrive/saves/slot1.dat");
    test_put(data + "/android_key.bin");
    test_put(data + "/Button_Icons/button_ps.dds");
    test_put(data + "/mod_src/hard/a.txt");
    test_put(data + "/src/gen/unit.c");
    test_put(data + "/obj/unit.o");
    test_put(data + "/game/Corvanthile");
    test_put(data + "/cross/x");
    Test_Home::Result r = launch(h, "--clear-cache");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Cleared the cache (4 items deleted; the saves, settings, imported Button Icons / Hard Mode "
                     "files and the Android key stay).\n");
    EXPECT_EQ(entries(data),
              (std::vector<std::string>{"Button_Icons", "android_key.bin", "cdrive", "language.txt", "launcher.lock",
                                        "mod_src", "settings.txt", "vrnt-launcher-data.txt"}));
    EXPECT_EQ(read(data + "/settings.txt"), "settings_version 4\nvol_sfx 20\n") << "kept as it was";

    // Settings of another version go, and the message says so.
    test_put(data + "/settings.txt", "settings_version 3\nvol_sfx 20\n");
    test_put(data + "/language.txt", "xx");
    r = launch(h, "--clear-cache");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "The settings were not this launcher version's own: they are back to the defaults.\n"
                     "Cleared the cache (2 items deleted; the saves, imported Button Icons / Hard Mode files and the "
                     "Android key stay).\n");
    EXPECT_EQ(entries(data), (std::vector<std::string>{"Button_Icons", "android_key.bin", "cdrive", "launcher.lock",
                                                       "mod_src", "vrnt-launcher-data.txt"}));
}

TEST(settings_cli, clear_cache_with_an_entry_that_cannot_be_deleted) {
    if (test_find_tool("chattr").empty()) GTEST_SKIP() << "needs chattr";
    Test_Home h;
    const std::string& data = h.data;
    test_put(data + "/wine/drive_c/stuck.dll");
    test_put(data + "/wine/drive_c/other.dll");
    test_put(data + "/src/a.c");
    test_put(data + "/hd_import.log");
    test_put(data + "/cdrive/save");
    int rc = 0;
    test_sh("chattr +i '" + data + "/wine/drive_c/stuck.dll' 2>&1", &rc);
    if (rc != 0) GTEST_SKIP() << "this file system has no immutable files";
    Test_Home::Result r = launch(h, "--clear-cache");
    test_sh("chattr -i '" + data + "/wine/drive_c/stuck.dll'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "Could not delete " + data +
                  "/wine: Operation not permitted\n"
                  "The settings were not this launcher version's own: they are back to the defaults.\n"
                  "The cache could not be cleared completely: close any program using its files and try again.\n");
    EXPECT_EQ(entries(data), (std::vector<std::string>{"cdrive", "launcher.lock", "vrnt-launcher-data.txt", "wine"}));
    EXPECT_EQ(entries(data + "/wine/drive_c"), std::vector<std::string>{"stuck.dll"});
}

// A data folder that leads elsewhere through a link: everything of a
// launcher's name there goes only when the folder is the launcher's own
// (its mark, or a build's record of an earlier version: made by it, then
// moved and linked); a link to the home folder, or to a folder the launcher
// did not make, deletes nothing.
// Inside a marked folder only what the launcher makes goes: the imported
// HD textures, the user's own FFmpeg build and anything else stay.
TEST(settings_cli, clear_cache_in_a_linked_data_folder) {
    const char* theirs[] = {"etc/passwd",
                            "home/user/Documents/thesis.txt",
                            "SRC/notes.txt",
                            "objects/a.o",
                            "obj-/x",
                            "obj-Linux/y",
                            "hd/sys/a.dds",
                            "ffmpeg/lib/libavcodec.a",
                            "settings.txt.tmp-x",
                            "android_key.bin.tmp"};
    const char* ours[] = {
        "src/gen/a.c",        "obj/a.o",          "obj-linux_arm64/a.o", "game/Corvanthile",
        "cross/x/README.txt", "wine/system.reg",  "tools/ffmpeg.exe",    "probe/probe.c",
        "mods/list.txt",      "hd_work/x",        "hdmodels/out/x",      "sculpt/out/x",
        "hd_import.log",      "sources.unpacked", "settings.txt.tmp",    "probed-programs.txt.tmp-12-3"};
    struct Case {
        const char* what;
        bool to_home;      // the link leads to the home folder itself
        const char* mark;  // the launcher's mark, or its record, the folder holds
        int code;
        const char* says;  // the start of the one line printed
    };
    const Case cases[] = {
        {"the home folder", true, nullptr, 1, "Clear Cache deleted nothing: the data folder DATA is your home folder"},
        {"the home folder, marked", true, "vrnt-launcher-data.txt", 1,
         "Clear Cache deleted nothing: the data folder DATA is your home folder"},
        {"a folder the launcher did not make", false, nullptr, 1,
         "Clear Cache deleted nothing: the data folder DATA leads to ROOT, which this launcher did not make"},
        {"a data folder moved and linked", false, "vrnt-launcher-data.txt", 0,
         "Cleared the cache (17 items deleted; the saves, settings"},
        {"an earlier version's data folder moved and linked", false, "sources.unpacked", 0,
         "Cleared the cache (17 items deleted; the saves, settings"},
    };
    for (const Case& c : cases) {
        Test_Home h;
        const std::string &home = h.home, &data = h.data;
        std::string root = c.to_home ? home : home + "/elsewhere";
        for (const char* f : theirs) test_put(root + "/" + f);
        for (const char* f : ours) test_put(root + "/" + f);
        test_put(root + "/settings.txt", "settings_version 4\nhd 1\n");
        if (c.mark) test_put(root + "/" + c.mark, "sources 1\nbundle 00c0ffee00c0ffee 123456\nprefix src/\n");
        // An entry of the launcher's name that is a link: the link goes, not
        // what it leads to.
        test_put(home + "/precious/file");
        ASSERT_EQ(symlink((home + "/precious").c_str(), (root + "/appimage").c_str()), 0);
        ASSERT_TRUE(make_dirs(home + "/.local/share"));
        ASSERT_EQ(symlink(root.c_str(), data.c_str()), 0);

        Test_Home::Result r = launch(h, "--clear-cache");
        EXPECT_EQ(r.status, c.code) << c.what << "\n" << r.out;
        std::string says = c.says;
        if (size_t at = says.find("DATA"); at != std::string::npos) says.replace(at, 4, data);
        if (size_t at = says.find("ROOT"); at != std::string::npos) says.replace(at, 4, root);
        EXPECT_TRUE(r.out.starts_with(says)) << c.what << "\n" << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << c.what << "\n" << r.out;
        for (const char* f : theirs) EXPECT_TRUE(file_exists_for_test(root + "/" + f)) << c.what << ": " << f;
        for (const char* f : ours) EXPECT_EQ(file_exists_for_test(root + "/" + f), c.code != 0) << c.what << ": " << f;
        EXPECT_EQ(read(root + "/settings.txt"), "settings_version 4\nhd 1\n") << c.what;
        EXPECT_EQ(file_exists_for_test(root + "/appimage"), c.code != 0) << c.what;
        EXPECT_TRUE(file_exists_for_test(home + "/precious/file")) << c.what;
    }
}

// A folder linked or mounted at the data folder's place for the launcher
// before its first run is empty: the launcher takes it as its own then,
// and Clear Cache works there later.
TEST(settings_cli, a_new_empty_folder_linked_as_the_data_folder_is_the_launchers) {
    Test_Home h;
    const std::string &home = h.home, &data = h.data, disk = home + "/disk/vrnt";
    ASSERT_TRUE(make_dirs(disk));
    ASSERT_TRUE(make_dirs(home + "/.local/share"));
    ASSERT_EQ(symlink(disk.c_str(), data.c_str()), 0);
    EXPECT_EQ(launch(h, "--clear-cache").status, 0);
    EXPECT_TRUE(file_exists_for_test(disk + "/vrnt-launcher-data.txt"));
    test_put(disk + "/src/a.c");
    test_put(disk + "/user-notes.txt");
    Test_Home::Result r = launch(h, "--clear-cache");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(entries(disk), (std::vector<std::string>{"launcher.lock", "user-notes.txt", "vrnt-launcher-data.txt"}));
}

// Folders mounted inside the data folder (as root, in a mount namespace of
// this test's own): another file system, a folder of the same file system
// bound below an entry, and one bound over a whole entry. None of them is
// entered or emptied, each is named, and what is beside them goes.
TEST(settings_cli, clear_cache_leaves_mounted_folders_alone) {
    if (!test_mount_namespaces()) GTEST_SKIP() << "no mount namespaces here";
    Test_Home h;
    const std::string &home = h.home, &data = h.data;
    test_put(data + "/obj/a.o");
    test_put(data + "/tools/ffmpeg.exe");
    test_put(home + "/projects/thesis.tex", "years of work");
    test_put(home + "/photos/p1.jpg", "photo");
    ASSERT_TRUE(make_dirs(data + "/wine/dosdevices/d"));
    ASSERT_TRUE(make_dirs(data + "/tools/deep"));
    ASSERT_TRUE(make_dirs(data + "/hd_work"));
    std::string script =
        "d=$1 h=$2; shift 2; mount -t tmpfs tmpfs \"$d/wine/dosdevices/d\" && echo disk > "
        "\"$d/wine/dosdevices/d/d.txt\" && "
        "mount --bind \"$h/projects\" \"$d/tools/deep\" && mount --bind \"$h/photos\" \"$d/hd_work\" && "
        "\"$@\"; echo \"exit $?\"; cat \"$d/wine/dosdevices/d/d.txt\"";
    std::string out =
        h.launch("--clear-cache", "unshare -m sh -c '" + script + "' sh " + sh_quote(data) + " " + sh_quote(home)).out;
    for (std::string line : {"Could not delete all of " + data + "/wine: a folder is mounted at " + data +
                                 "/wine/dosdevices/d, and it stays with everything under it.\n",
                             "Could not delete all of " + data + "/tools: a folder is mounted at " + data +
                                 "/tools/deep, and it stays with everything under it.\n",
                             "Could not delete " + data + "/hd_work: a folder is mounted there.\n",
                             std::string("The cache could not be cleared completely: unmount the folders named above "
                                         "and try again.\nexit 1\ndisk\n")})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    EXPECT_EQ(read(home + "/projects/thesis.tex"), "years of work");
    EXPECT_EQ(read(home + "/photos/p1.jpg"), "photo");
    EXPECT_FALSE(file_exists_for_test(data + "/obj/a.o")) << out;
    EXPECT_FALSE(file_exists_for_test(data + "/tools/ffmpeg.exe")) << out;
}

// A folder mounted at the data folder's place that holds no mark of the
// launcher's: the home folder bound there, or another folder of the user's.
// Nothing is deleted.
TEST(settings_cli, clear_cache_in_a_mounted_data_folder) {
    if (!test_mount_namespaces()) GTEST_SKIP() << "no mount namespaces here";
    struct Case {
        const char* what;
        bool home;  // the home folder is bound there
        const char* says;
    };
    const Case cases[] = {
        {"the home folder", true, "Clear Cache deleted nothing: the data folder DATA is your home folder or holds it"},
        {"another folder", false,
         "Clear Cache deleted nothing: a folder that this launcher did not make is mounted at the data folder DATA"},
    };
    for (const Case& c : cases) {
        Test_Home h;
        const std::string &home = h.home, &data = h.data;
        std::string from = c.home ? home : home + "/work";
        test_put(from + "/src/main.c", "mine");
        test_put(from + "/tools/make.sh", "mine");
        ASSERT_TRUE(make_dirs(data));
        std::string out =
            h.launch("--clear-cache", "unshare -m sh -c 'mount --bind \"$1\" \"$2\" && shift 2 && \"$@\"; "
                                      "echo \"exit $?\"' sh " +
                                          sh_quote(from) + " " + sh_quote(data))
                .out;
        std::string says = c.says;
        says.replace(says.find("DATA"), 4, data);
        EXPECT_TRUE(out.starts_with(says)) << c.what << "\n" << out;
        EXPECT_TRUE(out.ends_with("\nexit 1\n")) << c.what << "\n" << out;
        EXPECT_EQ(read(from + "/src/main.c"), "mine") << c.what;
        EXPECT_EQ(read(from + "/tools/make.sh"), "mine") << c.what;
    }
}

// The data folder's lock cannot be taken (its file is a folder, or a link):
// no job runs, for another launcher may be at work there, and the reason
// is said.
TEST(settings_cli, a_data_folder_that_cannot_be_locked_is_not_used) {
    struct Case {
        const char* what;
        const char* job;
        const char* reason;
    };
    const Case cases[] = {{"folder", "--clear-cache", "Is a directory"},
                          {"link", "--build", "Too many levels of symbolic links"}};
    for (const Case& c : cases) {
        Test_Home h;
        const std::string& data = h.data;
        test_put(data + "/src/a.c");
        test_put(data + "/obj/a.o");
        if (std::string(c.what) == "folder") ASSERT_TRUE(make_dirs(data + "/launcher.lock"));
        else ASSERT_EQ(symlink("/dev/null", (data + "/launcher.lock").c_str()), 0);
        Test_Home::Result r = h.launch(c.job);
        std::string out = r.out + "exit " + std::to_string(r.status) + "\n";
        EXPECT_EQ(out, "Corvanthile: The data folder " + data + " cannot be locked (" + data +
                           "/launcher.lock: " + c.reason +
                           "), so this launcher cannot tell whether another one is using it. Make that a "
                           "file this launcher can write, and try again.\nexit 1\n")
            << c.what;
        EXPECT_TRUE(file_exists_for_test(data + "/src/a.c")) << c.what;
        EXPECT_TRUE(file_exists_for_test(data + "/obj/a.o")) << c.what;
    }
}

// A FIFO or a link to a device where a small file of the data folder is
// read: every job ends in its time, with the defaults and a sentence on
// standard error, and what stands there is not written through.
TEST(settings_cli, a_fifo_or_a_device_as_a_small_file_is_refused_not_waited_on) {
    struct Case {
        const char* file;
        const char* sentence;
    };
    const Case files[] = {
        {"settings.txt", "Corvanthile: Could not read the settings ("},
        {"language.txt", "Corvanthile: Could not read the language choice ("},
        {"game/Corvanthile.cfg", "Corvanthile: Could not read the game's configuration ("},
    };
    for (const Case& f : files) {
        for (const char* layout : {"fifo", "device"}) {
            for (const char* job : {"--check", "--clear-cache"}) {
                Test_Home h;
                const std::string &data = h.data, path = data + "/" + f.file;
                ASSERT_TRUE(make_dirs(pjoin({path, ".."})));
                if (std::string(layout) == "fifo") ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
                else ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
                std::string what = std::string(f.file) + " as a " + layout + ", " + job;
                // Bounded: a read that waits on the FIFO ends here, killed.
                Test_Home::Result r = h.launch(job, "timeout -s KILL 120", "", Test_Home::Err::apart);
                std::string out = r.err + "exit " + std::to_string(r.status) + "\n";
                EXPECT_TRUE(out.ends_with("exit 0\n")) << what << ": " << out;
                EXPECT_NE(out.find(f.sentence + path + ": not a regular file)"), std::string::npos)
                    << what << ": " << out;
                struct stat st;
                if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
                    EXPECT_EQ(test_sh("readlink '" + path + "'"), "/dev/zero\n") << what;
                }
            }
        }
    }
}

// A settings.txt that is the user's link (a dotfile manager's) stays a
// link: what the start-up saves goes into its target, replaced whole beside
// it, and nothing is left in either folder.
TEST(settings_cli, a_linked_settings_file_keeps_its_link) {
    Test_Home h;
    const std::string &home = h.home, &data = h.data;
    test_put(home + "/dotfiles/vrnt/settings.txt", "settings_version 4\ngame_dir /games/V\nvol_music 30\n");
    ASSERT_TRUE(make_dirs(data));
    ASSERT_EQ(symlink("../../../dotfiles/vrnt/settings.txt", (data + "/settings.txt").c_str()), 0);
    // The game's menu changed something: each start takes it back and saves.
    for (const char* fps : {"vsync", "30"}) {
        test_put(data + "/game/Corvanthile.cfg", std::string("ZQR_MENU_KEYS=ZQR_FPS\nZQR_FPS=") + fps + "\n");
        Test_Home::Result r = launch(h, "--check");
        EXPECT_EQ(r.status, 0);
        struct stat st;
        ASSERT_EQ(lstat((data + "/settings.txt").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << fps;
        std::string saved = read(home + "/dotfiles/vrnt/settings.txt");
        std::string fps_line = std::string("\nfps ") + (fps == std::string("vsync") ? "-1" : fps) + "\n";
        for (const std::string& line :
             {std::string("\ngame_dir /games/V\n"), std::string("\nvol_music 30\n"), fps_line})
            EXPECT_NE(saved.find(line), std::string::npos) << line << saved;
        EXPECT_EQ(entries(home + "/dotfiles/vrnt"), std::vector<std::string>{"settings.txt"});
    }
}
