/*
 * Checks settings_file_exact against a table of texts, and wipe_data_dir on real folders: each
 * fixture test fills a fresh data folder with put, wipes it, and looks at what is left on disk and
 * in the log. Three of them go through run_wipe, which starts the wipe as a task and waits for it;
 * the mount test calls it directly in a child process. The settings are globals shared with the
 * code under test, so the fixture resets them before each test and puts the old ones back after.
 */
#include "launcher/core/clear_cache.h"

#include "launcher/core/stamp.h"
#include "launcher/core/paths.h"
#include "launcher/core/probe_cache.h"
#include "launcher/core/settings.h"
#include "launcher/core/task.h"
#include "launcher/core/task_test_util.h"
#include "shared/zo_system/base/file.h"
#include "tests/support/support.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace launcher;

namespace {

// A task body returns nothing, so the result leaves through this variable; read it only after
// task_wait_until_idle has returned.
bool wipe_ok;
void wipe_body(Task& t) { wipe_ok = wipe_data_dir(t); }

// Runs wipe_data_dir as a task; returns its log.
std::vector<std::string> run_wipe() {
    EXPECT_TRUE(task_start("Clear Cache", wipe_body));
    task_wait_until_idle();
    return log_of(task);
}

void put(std::string_view rel, std::string_view text = "x") { test_put(std::string(data_path(rel)), text); }

// ls -A lists hidden names too, so a leftover cannot escape the comparison. The sort is by byte
// value, whatever order ls used: capitals come first, which is why "MOD_SRC" stands before
// "android_cert.der" in the expected lists.
std::vector<std::string> entries(std::string_view dir) {
    std::string out = test_sh("ls -A '" + std::string(dir) + "'");
    std::vector<std::string> names;
    size_t i = 0;
    while (i < out.size()) {
        size_t j = out.find('\n', i);
        names.push_back(out.substr(i, j - i));
        i = j + 1;
    }
    std::sort(names.begin(), names.end());
    return names;
}

class clear_cache : public ::testing::Test {
protected:
    void SetUp() override {
        keep = settings;
        settings = Settings{};
        settings_default = Settings{};
        settings_default_kept = true;
        data_dir = test_temp_dir() + "/data";
        make_dirs(data_dir);
        // Starts at 0 so that the -1 expected after a wipe shows that the wipe invalidated it.
        stale_known = 0;
    }
    void TearDown() override { settings = keep; }
    Settings keep;
};

}  // namespace

TEST(clear_cache_exact, which_settings_files_stay) {
    Settings d;
    Settings mine;
    mine.game_dir = "/games/G", mine.save_dir = {"/s"}, mine.graphics = 4, mine.shadow_res = 2048;
    std::string own(settings_text(mine));
    std::string reordered;
    {
        std::vector<std::string_view> lines = settings_file_exact_lines(own);
        std::reverse(lines.begin(), lines.end());
        // Three spaces before, two after, CR LF and an empty line behind each, all in reverse
        // order: the text passes only if settings_file_exact_lines evens all of that out.
        for (std::string_view l : lines) reordered += "   " + std::string(l) + "  \r\n\n";
    }
    struct Case {
        const char* why;
        std::string text;
        bool stays;
    };
    // The refused texts fail in one of two ways. Either a line has no equal among the written ones
    // ("settings_version 3" is written back as version 4, "fps 0x3c" in another notation, and
    // "graphics fancy" puts its own shadow_res in place of 2048), or every line matches but the
    // version line is absent, as with "opt_level 1" alone.
    const Case cases[] = {
        {"its own text", own, true},
        {"reordered, indented, blank lines, CRLF", reordered, true},
        {"keys left out", "settings_version 4\nopt_level 2\ngame_dir /g\n", true},
        {"only the version line", "settings_version 4\n", true},
        {"an extra line", own + "colour blue\n", false},
        {"a line twice", own + "opt_level 1\n", false},
        {"a value out of range", "settings_version 4\nvol_music 101\n", false},
        {"a value written another way", "settings_version 4\nfps 0x3c\n", false},
        {"a preset value the preset overrides", "settings_version 4\ngraphics fancy\nshadow_res 2048\n", false},
        {"no version line", "opt_level 1\n", false},
        {"an older version", "settings_version 3\nopt_level 1\n", false},
        {"empty", "", false},
        {"blank", " \n\r\n", false},
    };
    for (const Case& c : cases) EXPECT_EQ(settings_file_exact(c.text, d), c.stays) << c.why;
}

TEST_F(clear_cache, keeps_what_the_user_would_lose) {
    settings.game_dir = "/games/G";
    settings.vol_music = 40;
    // settings_text() writes the settings in memory, so the file is in this version's form
    // although its values are not the defaults.
    put("settings.txt", settings_text());
    put("language.txt", "ja");
    put("cdrive/users/save01.dat", "save");
    put("Android_Key.bin", "key");
    put("android_cert.der", "cert");
    put("button_icons/button_ps.dds");
    // Upper case here, mod_src in the next test: the folder stays under either spelling.
    put("MOD_SRC/hard/VARNHT_Hard_QTV+30.txt");
    put("src/gen/a.c");
    put("obj/a.o");
    put("game/Corvanthile");
    put("game/Corvanthile.cfg");
    put("wine/drive_c/x");
    put("hd_import.log");
    put(PROBES_FILE, "compiler /usr/bin/clang\tstamp\tpass\n");
    std::string outside = test_temp_dir();
    ASSERT_TRUE(file_write(outside + "/keep.txt", "k"));
    ASSERT_EQ(symlink(outside.c_str(), data_path("link").data()), 0);

    std::vector<std::string> log = run_wipe();
    EXPECT_TRUE(wipe_ok);
    EXPECT_FALSE(task.failed);
    // A link the launcher did not make is not its to delete, nor to follow.
    EXPECT_EQ(entries(data_dir),
              (std::vector<std::string>{"Android_Key.bin", "MOD_SRC", "android_cert.der", "button_icons", "cdrive",
                                        "language.txt", "link", "settings.txt"}));
    EXPECT_TRUE(file_exists(data_path("cdrive/users/save01.dat")));
    EXPECT_TRUE(file_exists(outside + "/keep.txt"));
    ASSERT_FALSE(log.empty());
    // The six are src, obj, game, wine, hd_import.log and the probe file; a folder counts once,
    // whatever it holds.
    EXPECT_EQ(log.back(), "Cleared the cache (6 items deleted; the saves, settings, imported Button Icons / Hard Mode "
                          "files and the Android key stay).");
    // A single line also means that no failure and no reset of the settings was logged.
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(settings.game_dir, "/games/G") << "the settings in memory are untouched";
    EXPECT_EQ(settings.vol_music, 40);
    EXPECT_EQ(stale_known.load(), -1);
}

// The first run has no settings file at all, which counts as foreign: nothing is deleted, yet the
// settings in memory are reset. The second run has files whose content fails the check.
TEST_F(clear_cache, foreign_settings_go_back_to_the_defaults) {
    put("cdrive/x");
    put("Android_Key.bin");
    put("mod_src/x");
    settings.game_dir = "/games/G";
    // These differ from the values expected after the wipe (2, 1024 and true), so a reset that
    // missed one would show.
    settings.graphics = 4, settings.shadow_res = 0, settings.fxaa = false;
    settings.save_dir = {"/s"};
    std::vector<std::string> log = run_wipe();
    EXPECT_TRUE(wipe_ok);
    EXPECT_EQ(entries(data_dir), (std::vector<std::string>{"Android_Key.bin", "cdrive", "mod_src"}));
    EXPECT_EQ(log, (std::vector<std::string>{
                       "The settings were not this launcher version's own: they are back to the defaults.",
                       "Cleared the cache (0 items deleted; the saves, imported Button Icons / Hard Mode files and the "
                       "Android key stay)."}));
    EXPECT_EQ(settings.game_dir, "");
    EXPECT_TRUE(settings.save_dir.empty());
    EXPECT_EQ(settings.graphics, 2);
    EXPECT_EQ(settings.shadow_res, 1024);
    EXPECT_EQ(settings.aa_quality, 4);
    EXPECT_TRUE(settings.fxaa);
    EXPECT_FALSE(file_exists(data_path("settings.txt"))) << "not written until the next change";

    // An extra line, and a language file with a line feed: both go.
    put("settings.txt", std::string(settings_text()) + "extra 1\n");
    put("language.txt", "ja\n");
    log = run_wipe();
    EXPECT_EQ(entries(data_dir), (std::vector<std::string>{"Android_Key.bin", "cdrive", "mod_src"}));
    // The two items are settings.txt and language.txt, which count as deleted entries once they
    // are not kept.
    EXPECT_EQ(log.back(), "Cleared the cache (2 items deleted; the saves, imported Button Icons / Hard Mode files and "
                          "the Android key stay).");
}

// A folder entry that cannot be deleted: everything else still goes, also
// inside that folder, and the run fails.
TEST_F(clear_cache, an_entry_that_cannot_be_deleted) {
    // An immutable file resists deletion even by root, which taking away write permission would
    // not ensure.
    if (test_find_tool("chattr").empty()) GTEST_SKIP() << "needs chattr";
    put("settings.txt", settings_text());
    put("obj/stuck.o");
    put("obj/other.o");
    put("src/a.c");
    put("game/stuck.dat");
    for (const char* f :
         {"Corvanthile", "Corvanthile.cfg", "Corvanthile.build-id", "Corvanthile-profile-1.txt",
          "Corvanthile-aarch64.AppImage", "vk_pipelines.bin", "notes.txt", "corvanthile.cfg", "sub/Corvanthile"})
        put(std::string("game/") + f);
    int rc = 0;
    test_sh("chattr +i '" + std::string(data_path("obj/stuck.o")) + "' '" + std::string(data_path("game/stuck.dat")) +
                "' 2>&1",
            &rc);
    if (rc != 0) GTEST_SKIP() << "this file system has no immutable files";

    std::vector<std::string> log = run_wipe();
    // The flag comes off before the first check that can end the test, or the temporary folder
    // could not be removed afterwards.
    test_sh("chattr -i '" + std::string(data_path("obj/stuck.o")) + "' '" + std::string(data_path("game/stuck.dat")) +
            "'");
    EXPECT_FALSE(wipe_ok);
    EXPECT_EQ(entries(data_dir), (std::vector<std::string>{"game", "obj", "settings.txt"}));
    EXPECT_EQ(entries(data_path("obj")), std::vector<std::string>{"stuck.o"});
    // Names that are not build outputs, such as notes.txt, are gone too, so removing the tree went
    // on past the stuck file.
    EXPECT_EQ(entries(data_path("game")), std::vector<std::string>{"stuck.dat"});
    // One line for each entry that stayed, plus the closing one. stuck.dat gets no line of its
    // own: the later pass over the game folder skips names that is_game_file refuses.
    ASSERT_EQ(log.size(), 3u);
    // The closing line is left out of the sort, as its place at the end is part of what is
    // checked.
    std::sort(log.begin(), log.begin() + 2);  // in the folder's listing order
    EXPECT_EQ(log[0], "Could not delete " + data_dir + "/game: Operation not permitted");
    EXPECT_EQ(log[1], "Could not delete " + data_dir + "/obj: Operation not permitted");
    EXPECT_EQ(log[2], "The cache could not be cleared completely: close any program using its files and try again.");
    EXPECT_EQ(stale_known.load(), -1);
}

// The sentences about folders mounted inside the data folder are whole
// sentences of the catalogs: in German nothing of them is left in English.
// The mounts are made in a child with a mount namespace of its own.
TEST_F(clear_cache, mounted_folders_are_named_in_the_users_language) {
    std::string outside = test_temp_dir();
    ASSERT_TRUE(file_write(outside + "/thesis.tex", "years of work"));
    put("obj/a.o");
    put("tools/deep/x");
    put("hd_work/x");
    bool skipped = false;
    std::string lines = test_in_mount_namespace(
        [&]() -> std::string {
            // One folder is mounted below an entry and once more on an entry itself, so that both
            // sentences about mounts are logged. A problem in the child is returned as text, which
            // then fails the searches below and is printed with them.
            if (mount(outside.c_str(), data_path("tools/deep").data(), nullptr, MS_BIND, nullptr) != 0 ||
                mount(outside.c_str(), data_path("hd_work").data(), nullptr, MS_BIND, nullptr) != 0)
                return "the folders could not be mounted";
            Task t;
            if (wipe_data_dir(t)) return "the wipe said it cleared everything";
            zo_i18n::i18n_init();
            zo_i18n::lang_select(6);  // Deutsch
            std::string said;
            // Each logged line is put into German from its recorded format and arguments, after
            // the wipe has finished.
            for (size_t i = 0; i < t.lines.size() && i < t.line_formats.size(); i++)
                said += zo_i18n::format_args_tr(t.line_formats[i], t.lines[i]) + "\n";
            return said;
        },
        &skipped);
    if (skipped) GTEST_SKIP() << "no mount namespace can be had here";
    // The third sentence, with the advice to unmount, appears only when mounts were the sole
    // reason for failure.
    for (std::string line : {data_dir + "/tools konnte nicht ganz gelöscht werden: Unter " + data_dir +
                                 "/tools/deep ist ein Ordner eingehängt; er bleibt mit allem, was darin liegt.\n",
                             data_dir + "/hd_work konnte nicht gelöscht werden: Dort ist ein Ordner eingehängt.\n",
                             std::string("Der Cache konnte nicht vollständig geleert werden: Hänge die oben genannten "
                                         "Ordner aus und versuche es erneut.\n")})
        EXPECT_NE(lines.find(line), std::string::npos) << line << lines;
    // Checked outside the child: its mounts are not visible here, but its deletions are, so
    // obj/a.o must be gone and the mounted folder's file intact.
    EXPECT_EQ(test_read(outside + "/thesis.tex"), "years of work");
    EXPECT_FALSE(file_exists(data_path("obj/a.o")));
}
