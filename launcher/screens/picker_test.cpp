// Folder picking: the chooser's answer, a pick through a stand-in chooser
// first on PATH (picked, cancelled, missing), a pick that waits for a
// running task, and the in-app browser's listing and clicks.
#include "launcher/core/game.h"
#include "launcher/core/mod_catalog.h"
#include "launcher/core/paths.h"
#include "launcher/core/process.h"
#include "launcher/core/settings.h"
#include "launcher/core/task.h"
#include "launcher/screens/kit_test_util.h"
#include "launcher/screens/picker.h"
#include "launcher/screens/tabs.h"
#include "launcher/screens/widgets.h"
#include "launcher/screens/window.h"
#include "shared/zo_system/base/file.h"
#include "tests/support/env_guard.h"
#include "tests/support/support.h"

#include <sys/stat.h>
#include <unistd.h>

namespace launcher {
namespace {

void mkdirs(const std::string& base, std::initializer_list<const char*> names) {
    for (const char* n : names) ASSERT_TRUE(make_dirs(base + "/" + n)) << n;
}
void touch(const std::string& base, std::initializer_list<const char*> names) {
    for (const char* n : names) ASSERT_TRUE(file_write(base + "/" + n, "x")) << n;
}

// A temporary data folder, a home folder, and a stand-in chooser.
struct Pick : Kit {
    Log_Reader log;
    std::string home, bin;
    Env_Guard env;

    void SetUp() override {
        Kit::SetUp();
        data_dir = test_temp_dir();
        home = test_temp_dir();
        bin = test_temp_dir();
        ASSERT_TRUE(log.open(data_dir + "/widgets.jsonl"));
        env.set("HOME", home.c_str());
        env.set("PATH", (bin + ":/usr/bin:/bin").c_str());
        env.set("DISPLAY", ":99");
        env.set("T", bin.c_str());
        settings = settings_default;
        pick_kind = Pick_Kind::Game_Folder;
        pick_saves = false;
        browser = Browser_State{};
    }
    void TearDown() override {
        log.close();
        task_join_last();  // a task the test started ends before its state is reset
        // No answer left for the next test.
        (void)test_eventually([&] { return !pick.busy.load(); }, std::chrono::seconds(5));
        pick.done.store(0);
        browser = Browser_State{};
        task.running.store(false);
        task_wait_until_idle();
        settings = settings_default;
        Kit::TearDown();
    }
    // A chooser that records its arguments and then runs body.
    void chooser(const std::string& body) {
        std::string p = bin + "/zenity";
        ASSERT_TRUE(
            file_write(p, "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done >> \"$T/args\"\n" + body + "\n"));
        chmod(p.c_str(), 0755);
    }
    std::vector<Logged> frame(int64_t x = -1, int64_t y = -1, bool click = false) {
        begin(x, y, click);
        pick_poll();
        ui.modal = browser_open();
        draw_browser(ui);
        end();
        return log.next();
    }
    std::string args() { return test_read(bin + "/args"); }
};

}  // namespace

TEST(picker, chooser_answer_takes_the_last_existing_path) {
    std::string d = test_temp_dir();
    ASSERT_TRUE(make_dirs(d + "/a b"));
    ASSERT_TRUE(file_write(d + "/m.ZIP", "x"));
    struct Case {
        std::string out;
        bool folder;
        std::string want;
    };
    const Case cases[] = {
        {d + "/a b/\n", true, d + "/a b"},
        {"  " + d + "/a b  \r\n\n", true, d + "/a b"},
        {d + "/a b\n" + d + "/missing\n", true, d + "/a b"},  // the last that exists
        {"Gtk-WARNING\n" + d + "\n" + d + "/a b\n", true, d + "/a b"},
        {"relative/a b\n", true, ""},
        {d + "/m.ZIP\n", true, ""},  // not a folder
        {d + "/m.ZIP\n", false, d + "/m.ZIP"},
        {d + "/a b\n", false, ""},  // a folder is not a file
        {"/\n", true, "/"},
        {"", true, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(chooser_answer(c.out, c.folder), c.want) << c.out;
}

// The game folder from the chooser: it starts in the saved folder, the
// answer becomes game_dir in settings.txt and the game is checked again;
// a cancel changes nothing, and the next browse works at once.
TEST_F(Pick, a_picked_game_folder_is_saved_and_checked_and_a_cancel_changes_nothing) {
    std::string game = test_temp_dir();
    settings_set(&Settings::game_dir, home);
    chooser("echo " + sh_quote(game));
    browse();
    pick_settle();
    EXPECT_NE(args().find("--directory|--filename=" + home + "/|"), std::string::npos) << args();
    EXPECT_EQ(settings_get(&Settings::game_dir), game);
    EXPECT_NE(saved_settings().find(game), std::string::npos);
    // The check looked at the picked folder, which holds no game.
    task_wait_until_idle();
    EXPECT_EQ(get_game().note, "that folder has no ulmar_data/prog/win/bin/varnhtimg.exe");

    chooser("echo " + sh_quote(home) + "; exit 1");
    browse();
    pick_settle();
    EXPECT_EQ(settings_get(&Settings::game_dir), game);
    chooser("exit 0");  // nothing printed
    browse();
    pick_settle();
    EXPECT_EQ(settings_get(&Settings::game_dir), game);
    EXPECT_FALSE(browser_open());
}

// A pick keeps the kind it started with, and an answer for the save
// folders waits while a task runs; a folder already in the list is not
// added twice.
TEST_F(Pick, a_save_folder_pick_keeps_its_kind_and_waits_for_the_task) {
    std::string saves = test_temp_dir();
    std::string go = bin + "/go";
    chooser("while [ ! -e " + sh_quote(go) + " ]; do sleep 0.01; done; echo " + sh_quote(saves));
    pick_kind = Pick_Kind::Save_Folder;
    pick_saves = true;
    browse();
    pick_kind = Pick_Kind::Game_Folder;  // another pick button pressed while the chooser is open
    browse();                            // does nothing: one pick at a time
    task.running.store(true);
    ASSERT_TRUE(file_write(go, ""));
    (void)test_eventually([&] { return pick.done.load(); }, std::chrono::seconds(5));
    pick_poll();
    EXPECT_TRUE(settings_save_dirs().empty());
    EXPECT_EQ(pick.done.load(), 1);
    task.running.store(false);
    pick_poll();
    EXPECT_EQ(settings_save_dirs(), std::vector<std::string>{saves});
    EXPECT_TRUE(settings_get(&Settings::game_dir).empty());
    EXPECT_NE(args().find("--title=Choose a folder with save files (.dat)|--directory|"), std::string::npos) << args();

    add_save_dir(saves);
    EXPECT_EQ(settings_save_dirs(), std::vector<std::string>{saves});
}

// With no chooser the browser opens: for an archive in ~/Downloads with the
// folders (hidden ones left out), then the .zip and .rar files in any
// letter case, each group sorted without regard to case. A link to a folder
// is a folder and opens at its real path; a link that goes round in a
// circle is left out.
TEST_F(Pick, without_a_chooser_the_browser_lists_folders_then_archives) {
    env.set("PATH", bin.c_str());  // no zenity, no kdialog
    std::string dl = home + "/Downloads";
    mkdirs(dl, {"beta", "Alpha", ".hidden", "gamma.zip"});
    touch(dl, {"b.RAR", "a.zip", "C.Zip", ".h.zip", "notes.txt", "x.zipx"});
    ASSERT_EQ(symlink("circle", (dl + "/circle").c_str()), 0);
    ASSERT_EQ(symlink("..", (dl + "/up").c_str()), 0);
    pick_kind = Pick_Kind::Mod_Archive;
    browse();
    pick_settle();
    ASSERT_TRUE(browser_open());
    EXPECT_EQ(browser.dir, dl);
    const std::vector<std::string> want = {"Alpha", "beta", "gamma.zip", "up", ".h.zip", "a.zip", "b.RAR", "C.Zip"};
    EXPECT_EQ(browser.entries, want);
    EXPECT_EQ(browser.folders, 4);
    browser_go(dl + "/up/Downloads/up");
    EXPECT_EQ(browser.dir, home);
    browser_go(dl);
    std::vector<Logged> ws = frame();
    EXPECT_TRUE(logged(ws, "Alpha", "folder"));
    EXPECT_TRUE(logged(ws, "b.RAR", "archive"));
    EXPECT_FALSE(logged(ws, "Choose this folder", "button"));
    // A click on an archive closes the browser and imports it, on the
    // Home tab: a.zip is the Hard Mode mod, whose files land in its folder.
    std::string src = test_temp_dir();
    for (const Hard_Mod& m : HARD_MODS) {
        for (std::string_view name : m.files) {
            if (name.empty()) continue;
            ASSERT_TRUE(file_write(src + "/" + std::string(name), "edit\n")) << name;
        }
    }
    int st = 0;
    test_sh("PATH=/usr/bin:/bin; rm " + sh_quote(dl + "/a.zip") + " && cd " + sh_quote(src) +
                " && LC_ALL=C.UTF-8 zip -q " + sh_quote(dl + "/a.zip") + " *",
            &st);
    ASSERT_EQ(st, 0);
    std::optional<Logged> a = logged(ws, "a.zip", "archive");
    ASSERT_TRUE(a);
    tab = 4;
    frame(a->r.x + 5, a->r.y + 5, true);
    EXPECT_FALSE(browser_open());
    EXPECT_EQ(tab, 0);
    task_wait_until_idle();
    EXPECT_EQ(test_tree(data_path("mod_src", "hardmode")), test_tree(src));
}

// Every prompt stays inside the dialog: the archive prompt, wider than
// the box, is cut to it.
TEST_F(Pick, the_browser_title_stays_inside_the_dialog) {
    for (Pick_Kind kind : {Pick_Kind::Game_Folder, Pick_Kind::Save_Folder, Pick_Kind::Mod_Archive}) {
        browser = Browser_State{};
        browser.kind = kind;
        browser.open = true;
        browser_go(home);
        std::vector<Logged> ws = frame();
        std::optional<Logged> box = logged_id(ws, "title", "browser");
        ASSERT_TRUE(box) << int(kind);
        float right = 0;
        for (const ren::Draw_Command& c : r.list.commands) {
            if (c.material == ren::Material::Solid) continue;
            for (uint32_t q = 0; q < c.index_count; q++) {
                const ren::Vertex& v = r.list.vertices[r.list.indices[c.first_index + q]];
                if (v.y < (float)(box->r.y + 20 + ui.font_title->line_height)) right = std::max(right, v.x);
            }
        }
        EXPECT_GT(right, (float)box->r.x) << int(kind);
        EXPECT_LE(right, (float)(box->r.x + box->r.w - 24)) << int(kind);
    }
}

// The game folder walked to by clicks: "Choose this folder" is enabled only
// where the game's executable is; taking it saves the folder. A folder
// that cannot be read shows a sentence saying so, and the shortcuts still
// lead out of it.
TEST_F(Pick, the_browser_walks_to_the_game_folder_by_clicks) {
    env.set("PATH", bin.c_str());
    std::string game = home + "/Games/VARNHOLT";
    ASSERT_TRUE(make_dirs(game + "/ulmar_data/prog/win/bin"));
    ASSERT_TRUE(file_write(game + "/" + std::string(GAME_EXE), "MZ"));
    browse();
    pick_settle();
    ASSERT_TRUE(browser_open());
    EXPECT_EQ(browser.dir, home);
    for (const char* step : {"Games", "VARNHOLT"}) {
        std::vector<Logged> ws = frame();
        std::optional<Logged> choose = logged(ws, "Choose this folder", "button");
        ASSERT_TRUE(choose);
        EXPECT_FALSE(choose->enabled);
        EXPECT_TRUE(logged(ws, "Open the folder VARNHOLT is installed in (the one with ulmar_data).", "text"));
        std::optional<Logged> f = logged(ws, step, "folder");
        ASSERT_TRUE(f) << step;
        frame(f->r.x + 5, f->r.y + 5, true);
    }
    EXPECT_EQ(browser.dir, game);
    std::vector<Logged> ws = frame();
    EXPECT_TRUE(logged(ws, "VARNHOLT is in this folder.", "text"));
    std::optional<Logged> choose = logged(ws, "Choose this folder", "button");
    ASSERT_TRUE(choose);
    EXPECT_TRUE(choose->enabled);
    frame(choose->r.x + 5, choose->r.y + 5, true);
    EXPECT_FALSE(browser_open());
    EXPECT_EQ(settings_get(&Settings::game_dir), game);
    task_wait_until_idle();

    browser.open = true;
    browser_go(game + "/" + std::string(GAME_EXE));  // not a folder
    ws = frame();
    EXPECT_TRUE(logged(ws, "This folder cannot be read.", "text"));
    std::optional<Logged> up = logged(ws, "Up", "button");
    ASSERT_TRUE(up);
    frame(up->r.x + 3, up->r.y + 3, true);
    EXPECT_EQ(browser.dir, game + "/ulmar_data/prog/win/bin");
    EXPECT_FALSE(browser.unreadable);
}

// A save folder in the browser: the footer counts the folder's own .dat
// files (read with the listing, not every frame).
TEST_F(Pick, the_browser_counts_save_files) {
    std::string d = test_temp_dir();
    struct Case {
        std::vector<const char*> files;
        const char* status;
    };
    const Case cases[] = {
        {{}, "No .dat files in this folder (only its own files are looked at, not its subfolders')."},
        {{"s1.dat"}, "1 .dat file in this folder."},
        {{"s2.DAT", "x.txt"}, "2 .dat files in this folder."},
    };
    browser.kind = Pick_Kind::Save_Folder;
    browser.saves = true;
    browser.open = true;
    for (const Case& c : cases) {
        for (const char* f : c.files) ASSERT_TRUE(file_write(d + "/" + f, "x"));
        browser_go(d);
        std::vector<Logged> ws = frame();
        EXPECT_TRUE(logged(ws, c.status, "text")) << c.status;
        std::optional<Logged> choose = logged(ws, "Choose this folder", "button");
        ASSERT_TRUE(choose);
        EXPECT_TRUE(choose->enabled);
    }
}

}  // namespace launcher
