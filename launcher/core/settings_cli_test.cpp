// The launcher program itself, run on prepared data folders: start-up reads
// settings.txt and takes back the game menu's changes; --clear-cache clears.
#include "launcher/core/paths.h"
#include "shared/zo_system/base/file.h"
#include "tests/support/support.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace launcher;

namespace {

struct Launch {
    int code = -1;
    std::string out;
};

// The launcher with HOME at `home` (XDG_DATA_HOME unset): its data folder is
// home/.local/share/vrnt-launcher.
Launch launch(const std::string& home, const std::string& args) {
    std::string out = home + "/.stdout";
    std::string cmd = "cd '" + home + "' && env -u XDG_DATA_HOME HOME='" + home + "' '" + test_binary_dir() +
                      "/vrnt-launcher' " + args + " >'" + out + "' 2>/dev/null </dev/null; echo $?";
    Launch r;
    r.code = std::stoi(test_sh(cmd));
    EXPECT_TRUE(file_read(out, &r.out));
    return r;
}

std::string data_of(const std::string& home) {
    return home + "/.local/share/vrnt-launcher";
}

void put(const std::string& path, std::string_view text = "x") {
    make_dirs(pjoin({path, ".."}));
    ASSERT_TRUE(file_write(path, text)) << path;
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

} // namespace

TEST(settings_cli, start_up_reads_settings_and_takes_back_the_menu_changes) {
    std::string home = test_temp_dir(), data = data_of(home);
    put(data + "/settings.txt", "settings_version 4\ngame_dir /games/V\nvol_music 30\n");
    put(data + "/game/Corvanthile.cfg", "ZQR_GAME_DIR=/games/V\nZQR_MENU_KEYS=ZQR_FPS,ZQR_FULLSCREEN\n"
                                        "ZQR_FPS=vsync\nZQR_FULLSCREEN=1\n");
    Launch r = launch(home, "--check");
    EXPECT_EQ(r.code, 0);
    std::string saved = read(data + "/settings.txt");
    for (const char* line : {"\ngame_dir /games/V\n", "\nvol_music 30\n", "\nfps -1\n", "\nfullscreen 1\n"})
        EXPECT_NE(saved.find(line), std::string::npos) << line << saved;
    std::string cfg = read(data + "/game/Corvanthile.cfg");
    EXPECT_EQ(cfg.find("ZQR_MENU_KEYS"), std::string::npos) << cfg;
    for (const char* line : {"\nZQR_GAME_DIR=/games/V\n", "\nZQR_FPS=vsync\n", "\nZQR_FULLSCREEN=1\n",
                             "\nZQR_VOL_MUSIC=30\n"})
        EXPECT_NE(cfg.find(line), std::string::npos) << line << cfg;
}

TEST(settings_cli, clear_cache_keeps_what_stays) {
    std::string home = test_temp_dir(), data = data_of(home);
    put(data + "/settings.txt", "settings_version 4\nvol_sfx 20\n");
    put(data + "/language.txt", "de");
    put(data + "/cdrive/saves/slot1.dat");
    put(data + "/android_key.bin");
    put(data + "/Button_Icons/button_ps.dds");
    put(data + "/mod_src/hard/a.txt");
    put(data + "/src/gen/unit.c");
    put(data + "/obj/unit.o");
    put(data + "/game/Corvanthile");
    put(data + "/cross/x");
    Launch r = launch(home, "--clear-cache");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "Cleared the cache (4 items deleted; the saves, settings, imported Button Icons / Hard Mode "
                     "files and the Android key stay).\n");
    EXPECT_EQ(entries(data), (std::vector<std::string>{"Button_Icons", "android_key.bin", "cdrive", "language.txt",
                                                       "launcher.lock", "mod_src", "settings.txt"}));
    EXPECT_EQ(read(data + "/settings.txt"), "settings_version 4\nvol_sfx 20\n") << "kept as it was";

    // Settings of another version go, and the message says so.
    put(data + "/settings.txt", "settings_version 3\nvol_sfx 20\n");
    put(data + "/language.txt", "xx");
    r = launch(home, "--clear-cache");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "The settings were not this launcher version's own: they are back to the defaults.\n"
                     "Cleared the cache (2 items deleted; the saves, imported Button Icons / Hard Mode files and the "
                     "Android key stay).\n");
    EXPECT_EQ(entries(data),
              (std::vector<std::string>{"Button_Icons", "android_key.bin", "cdrive", "launcher.lock", "mod_src"}));
}

TEST(settings_cli, clear_cache_with_an_entry_that_cannot_be_deleted) {
    if (test_find_tool("chattr").empty()) GTEST_SKIP() << "needs chattr";
    std::string home = test_temp_dir(), data = data_of(home);
    put(data + "/wine/drive_c/stuck.dll");
    put(data + "/wine/drive_c/other.dll");
    put(data + "/src/a.c");
    put(data + "/hd_import.log");
    put(data + "/cdrive/save");
    int rc = 0;
    test_sh("chattr +i '" + data + "/wine/drive_c/stuck.dll' 2>&1", &rc);
    if (rc != 0) GTEST_SKIP() << "this file system has no immutable files";
    Launch r = launch(home, "--clear-cache");
    test_sh("chattr -i '" + data + "/wine/drive_c/stuck.dll'");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "Could not delete " + data + "/wine: Operation not permitted\n"
                     "The settings were not this launcher version's own: they are back to the defaults.\n"
                     "The cache could not be cleared completely: close any program using its files and try again.\n");
    EXPECT_EQ(entries(data), (std::vector<std::string>{"cdrive", "launcher.lock", "wine"}));
    EXPECT_EQ(entries(data + "/wine/drive_c"), std::vector<std::string>{"stuck.dll"});
}

// A data folder that is a link (moved elsewhere, or by mistake to the root
// of a file system): only what the launcher makes goes; what the folder
// already held stays, and so do the imported HD textures and the user's
// own FFmpeg build.
TEST(settings_cli, clear_cache_deletes_only_the_launchers_own_entries) {
    std::string home = test_temp_dir(), root = home + "/fake-root", data = data_of(home);
    const char* theirs[] = {"etc/passwd",      "home/user/Documents/thesis.txt", "mnt/photos/p1.jpg", "usr/bin/tool",
                            "SRC/notes.txt",   "objects/a.o",                   "obj-/x",             "obj-Linux/y",
                            "hd/corvanthile_hd.txt", "hd/sys/a.dds",            "ffmpeg/lib/libavcodec.a"};
    const char* ours[] = {"src/gen/a.c",      "obj/a.o",         "obj-linux_arm64/a.o", "game/Corvanthile",
                          "cross/x/README.txt", "wine/system.reg",     "tools/ffmpeg.exe",
                          "probe/probe.c",    "mods/list.txt",   "hd_work/x",           "hdmodels/out/x",
                          "sculpt/out/x",     "hd_import.log"};
    for (const char* f : theirs) put(root + "/" + f);
    for (const char* f : ours) put(root + "/" + f);
    put(root + "/settings.txt", "settings_version 4\nhd 1\n");
    // An entry of the launcher's name that is a link: the link goes, not
    // what it leads to.
    put(home + "/precious/file");
    ASSERT_EQ(symlink((home + "/precious").c_str(), (root + "/appimage").c_str()), 0);
    ASSERT_TRUE(make_dirs(home + "/.local/share"));
    ASSERT_EQ(symlink(root.c_str(), data.c_str()), 0);

    Launch r = launch(home, "--clear-cache");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "Cleared the cache (14 items deleted; the saves, settings, imported Button Icons / Hard Mode "
                     "files and the Android key stay).\n");
    for (const char* f : theirs) EXPECT_TRUE(file_exists_for_test(root + "/" + f)) << f;
    for (const char* f : ours) EXPECT_FALSE(file_exists_for_test(root + "/" + f)) << f;
    EXPECT_EQ(read(root + "/settings.txt"), "settings_version 4\nhd 1\n");
    EXPECT_FALSE(file_exists_for_test(root + "/appimage"));
    EXPECT_TRUE(file_exists_for_test(home + "/precious/file"));
}

// A file system mounted inside the data folder (as root, in a mount
// namespace of this test's own) is neither entered nor emptied.
TEST(settings_cli, clear_cache_stays_on_the_data_folders_file_system) {
    if (test_sh("unshare -m true 2>&1; echo $?") != "0\n") GTEST_SKIP() << "no mount namespaces here";
    std::string home = test_temp_dir(), data = data_of(home);
    put(data + "/obj/a.o");
    ASSERT_TRUE(make_dirs(data + "/wine/dosdevices/d"));
    std::string cmd = "cd '" + home + "' && env -u XDG_DATA_HOME HOME='" + home + "' unshare -m sh -c 'mount -t tmpfs "
                      "tmpfs \"$1/wine/dosdevices/d\" && echo photo > \"$1/wine/dosdevices/d/p1.jpg\" && \"$2\" "
                      "--clear-cache; echo \"exit $?\"; cat \"$1/wine/dosdevices/d/p1.jpg\"' sh '" + data + "' '" +
                      test_binary_dir() + "/vrnt-launcher' 2>&1 </dev/null";
    std::string out = test_sh(cmd);
    EXPECT_NE(out.find("Could not delete " + data + "/wine: another file system is mounted there\n"),
              std::string::npos) << out;
    EXPECT_NE(out.find("\nexit 1\nphoto\n"), std::string::npos) << out;
    EXPECT_FALSE(file_exists_for_test(data + "/obj/a.o")) << out;
}
