// The Features & Mods tab in the real launcher window under Xvfb: each
// change made with the mouse through xdotool and checked in the exact lines
// of settings.txt; the save folder and mod archive choosers and the web
// page opener are stand-ins first on PATH that answer from the environment
// and record what they were given.
#include "launcher/core/mod_catalog.h"
#include "tests/e2e/e2e.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void write_file(const std::string& path, const std::string& text, mode_t mode = 0644) {
    test_sh("mkdir -p \"$(dirname '" + path + "')\"");
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_TRUE(f) << path;
    fputs(text.c_str(), f);
    fclose(f);
    chmod(path.c_str(), mode);
}

struct Features_E2e : testing::Test, E2e_View {
    std::string bin;  // the stand-ins, first on PATH

    void SetUp() override {
        std::string why;
        if (!e2e_display(&why)) GTEST_SKIP() << why;
        app.home = e2e_home();
        bin = test_temp_dir();
        // The choosers answer with $PICK; the page opener keeps its
        // arguments in $T/opened.
        write_file(bin + "/zenity", "#!/bin/sh\nprintf '%s\\n' \"$PICK\"\n", 0755);
        write_file(bin + "/xdg-open",
                   "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$T/opened.part\" && mv \"$T/opened.part\" \"$T/opened\"\n",
                   0755);
    }
    void TearDown() override { e2e_kill(app); }

    // Starts the launcher (no game, so the start-up check ends at once) and
    // opens the tab once its controls take clicks.
    void open(const std::string& pick = "") {
        ASSERT_TRUE(e2e_launch(app, {"PATH=" + bin + ":/usr/bin:/bin", "T=" + bin, "PICK=" + pick}));
        ASSERT_TRUE(e2e_wait_window(app)) << e2e_read(app.err);
        std::string why;
        ASSERT_TRUE(e2e_open_tab(app, "Features & Mods", &why)) << why;
        std::optional<E2e_Widget> voice = wait("dropdown", "voice", true);
        ASSERT_TRUE(voice);
        view_top = voice->y - 10;
    }
    std::string note(std::string_view id) {
        std::optional<E2e_Widget> w = widget("note", id);
        return w ? w->label : "";
    }
    bool wait_note(std::string_view id, std::string_view text) {
        return test_eventually([&] { return note(id) == text; });
    }
};

TEST_F(Features_E2e, voice_boosters_and_a_save_folder) {
    std::string saves = test_temp_dir() + "/my saves";
    write_file(saves + "/slot1.dat", "s");
    write_file(saves + "/slot2.dat", "s");
    open(saves);
    std::string st = data("settings.txt");

    ASSERT_TRUE(pick("voice", "Japanese"));
    EXPECT_TRUE(e2e_has_line(st, "voice japanese"));

    ASSERT_TRUE(click("toggle", "boost"));
    EXPECT_TRUE(e2e_has_line(st, "boost 1"));
    ASSERT_TRUE(wait("note", "F10"));
    std::vector<std::string> keys;
    for (const E2e_Widget& w : e2e_frame(app))
        if (w.kind == "note" && w.id.starts_with("F")) keys.push_back(w.id);
    EXPECT_EQ(keys, (std::vector<std::string>{"F1", "F2", "F3", "F4", "F8", "F9", "F10"}));

    ASSERT_TRUE(click("button", "Add Folder\u2026"));
    EXPECT_TRUE(e2e_has_line(st, "save_dir " + saves));
    EXPECT_TRUE(wait_note("save_dir_0", "2 .dat files"));
    std::string text = e2e_read(st);
    EXPECT_EQ(text.find("save_dir"), text.rfind("save_dir")) << "one line";
    EXPECT_NE(e2e_screenshot("features-save-folder"), "");
    ASSERT_TRUE(click("button", "Remove"));
    EXPECT_TRUE(e2e_has_line(st, "save_dir " + saves, false));
    EXPECT_TRUE(test_eventually([&] { return !widget("note", "save_dir_0"); }));
}

TEST_F(Features_E2e, hard_mode_preset_and_hd_models_choice) {
    write_file(data("mod_src/hardmode/VARNHT_Hard_QTV+30.txt"), "edit\n");
    write_file(data("mod_src/hdmodels/SupportFiles/Varnholt HD Models.exe"), "MZ");
    open();
    std::string st = data("settings.txt");

    ASSERT_TRUE(pick("hard_preset", "Hard"));
    EXPECT_TRUE(e2e_has_line(st, "hard 2,1,2,1,0,1,0,0"));
    std::optional<E2e_Widget> row = wait("dropdown", "hard_7");
    ASSERT_TRUE(row);
    ASSERT_TRUE(pick("hard_7", "On"));
    EXPECT_TRUE(e2e_has_line(st, "hard 2,1,2,1,0,1,0,1"));
    EXPECT_TRUE(test_eventually([&] {
        std::optional<E2e_Widget> preset = widget("dropdown", "hard_preset");
        return preset && preset->label == "Custom";
    }));

    ASSERT_TRUE(pick("hdm_0", "High Quality"));
    EXPECT_TRUE(e2e_has_line(st, "hd_models 1,0,0,0,0,0"));
    EXPECT_TRUE(wait_note("hdm_0", "Changed: Apply HD Models below makes it"));
    EXPECT_NE(e2e_screenshot("features-hard-mode-hd-models"), "");

    // Apply runs from the tab; Home's Activity panel shows it.
    ASSERT_TRUE(click("button", "Apply HD Models"));
    ASSERT_TRUE(e2e_wait_widget(app, "Home", nullptr, "tab"));
    EXPECT_TRUE(e2e_wait_frame(
        app, e2e_has([](const E2e_Widget& w) { return w.kind == "activity" && w.label.starts_with("HD Models+"); })));
}

TEST_F(Features_E2e, import_of_a_mod_archive_runs_from_the_tab) {
    std::string src = test_temp_dir(), zip = test_temp_dir() + "/Hard Mode 1.16.zip";
    for (const launcher::Hard_Mod& m : launcher::HARD_MODS)
        for (std::string_view name : m.files)
            if (!name.empty()) write_file(src + "/Hard/" + std::string(name), "edit\n");
    int st = 0;
    test_sh("cd '" + src + "' && LC_ALL=C.UTF-8 zip -qr '" + zip + "' Hard", &st);
    ASSERT_EQ(st, 0);
    open(zip);
    ASSERT_FALSE(widget("dropdown", "hard_preset"));
    ASSERT_TRUE(click("button", "Import ZIP\u2026"));
    // Home's Activity panel follows the import to its end.
    EXPECT_TRUE(e2e_wait_frame(
        app, e2e_has([](const E2e_Widget& w) { return w.kind == "activity" && w.label == "HD Textures \u2014 done"; })))
        << e2e_describe(app, "import-not-done");
    EXPECT_NE(e2e_screenshot("features-import-activity"), "");
    ASSERT_TRUE(e2e_open_tab(app, "Features & Mods"));
    EXPECT_TRUE(wait("dropdown", "hard_preset", true));
}

TEST_F(Features_E2e, get_hands_the_page_to_the_opener_and_leaves_no_zombie) {
    open();
    ASSERT_TRUE(click("button", "Get"));
    std::string opened;
    (void)test_eventually([&] { return !(opened = e2e_read(bin + "/opened")).empty(); });
    EXPECT_EQ(opened, "https://www.nexusmods.com/search?keyword=Varnholt+HD+Project\n");
    // The opener ends once its file is in place; then nothing of it stays
    // among the launcher's children, not even a zombie.
    std::string left;
    EXPECT_TRUE(test_eventually([&] {
        left = test_sh("ps -o stat=,pid=,comm= --ppid " + std::to_string(app.pid) + " | grep xdg-open || true");
        return left.empty();
    })) << left;
}

}  // namespace
