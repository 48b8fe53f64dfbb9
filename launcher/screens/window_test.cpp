// The window frame through whole frames on the in-memory back end: which
// dialog shows for which flags, which dialog takes a click, the
// no-compiler dialog's buttons, the tab bar beside the language menu.
// What was drawn is read back through the widget log.
#include "launcher/core/deps.h"
#include "launcher/core/game_cfg.h"
#include "launcher/core/mod_catalog.h"
#include "launcher/core/mod_services.h"
#include "launcher/core/paths.h"
#include "launcher/core/process.h"
#include "launcher/core/settings.h"
#include "launcher/core/settings_save.h"
#include "launcher/core/task.h"
#include "shared/zo_system/base/file.h"
#include "launcher/mods/install_services.h"
#include "launcher/screens/kit_test_util.h"
#include "launcher/screens/widgets.h"
#include "launcher/screens/window.h"
#include "shared/zo_i18n/i18n.h"
#include "shared/zo_system/base/text.h"
#include "shared/zo_system/ren/text.h"
#include "tests/fake_wine/fake_wine.h"
#include "tests/support/env_guard.h"
#include "tests/support/support.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <sstream>

namespace launcher {
namespace {

using Drawn = Logged;

struct Win : Kit {
    Log_Reader log;

    void SetUp() override {
        Kit::SetUp();
        zo_i18n::i18n_init();  // the built-in catalogs, so that every language can be picked
        data_dir = test_temp_dir();
        ASSERT_TRUE(log.open(data_dir + "/widgets.jsonl"));
        tab = 0;
        lang_next = -1;
        update_dialog = Update_Dialog::Hidden;
        no_compiler_dialog = No_Compiler_Dialog::Settled;
        confirm_discard = confirm_hd_discard = confirm_hd_uninstall = false;
        std::lock_guard<std::mutex> lock(deps_mutex);
        deps[(int)Dep_Kind::Compiler] = Dep{};
    }
    void TearDown() override {
        log.close();
        zo_i18n::lang_select(0);
        update_dialog = Update_Dialog::Hidden;
        no_compiler_dialog = No_Compiler_Dialog::Settled;
        confirm_discard = confirm_hd_discard = confirm_hd_uninstall = false;
        Kit::TearDown();
    }
    // One frame of the window; returns what it drew.
    std::vector<Drawn> frame(int64_t x = -1, int64_t y = -1, bool click = false) {
        begin(x, y, click);
        ui.modal = window_modal();
        draw_window(ui);
        end();
        return log.next();
    }
    static std::vector<std::string> labels(const std::vector<Drawn>& ds, const std::string& kind) {
        std::vector<std::string> out;
        for (const Drawn& d : ds) {
            if (d.kind == kind) out.push_back(d.label);
        }
        return out;
    }
    // Clicks the widget of that kind and id (or label) in ds, waits for
    // the workers the click handed the disk to, and draws the next frame.
    std::vector<Drawn> click(const std::vector<Drawn>& ds, std::string_view kind, std::string_view id) {
        std::optional<Drawn> d = logged_id(ds, kind, id);
        if (!d) d = logged(ds, id, kind);
        EXPECT_TRUE(d) << kind << " " << id;
        if (!d) return frame();
        frame(d->r.x + d->r.w / 2, d->r.y + d->r.h / 2, true);
        settings_save_wait();
        refresh_game_cfg_wait();
        return frame();
    }
    // A copy: the frames' lists are temporaries.
    static std::optional<Drawn> find(const std::vector<Drawn>& ds, const std::string& label) {
        for (const Drawn& d : ds) {
            if (d.label == label) return d;
        }
        return std::nullopt;
    }
    // The last drawn of that label: the top dialog's, when the tab under it
    // has one too.
    static std::optional<Drawn> find_last(const std::vector<Drawn>& ds, const std::string& label) {
        for (auto d = ds.rbegin(); d != ds.rend(); ++d) {
            if (d->label == label) return *d;
        }
        return std::nullopt;
    }
};

constexpr const char* UPDATED = "The launcher was updated";
constexpr const char* MOVIES = "Discard the old movies?";
constexpr const char* ASSETS = "Discard the old assets?";
constexpr const char* UNINSTALL = "Uninstall the HD Project?";
constexpr const char* NO_CC = "A C compiler is needed";

TEST_F(Win, one_dialog_shows_for_the_flags_in_its_order_and_the_no_compiler_one_over_them) {
    struct Case {
        bool update, movies, assets, uninstall, no_cc;
        std::vector<std::string> titles;  // in drawing order
    };
    const Case cases[] = {
        {false, false, false, false, false, {}},
        {true, false, false, false, false, {UPDATED}},
        {true, true, false, false, false, {MOVIES}},
        {false, false, true, true, false, {ASSETS}},
        {false, false, false, true, false, {UNINSTALL}},
        {false, true, true, true, false, {MOVIES}},
        {true, false, false, false, true, {UPDATED, NO_CC}},
        {true, true, true, true, true, {MOVIES, NO_CC}},
        {false, false, false, false, true, {NO_CC}},
    };
    for (const Case& c : cases) {
        update_dialog = c.update ? Update_Dialog::Shown : Update_Dialog::Hidden;
        confirm_discard = c.movies;
        confirm_hd_discard = c.assets;
        confirm_hd_uninstall = c.uninstall;
        no_compiler_dialog = c.no_cc ? No_Compiler_Dialog::Shown : No_Compiler_Dialog::Settled;
        EXPECT_EQ(labels(frame(), "title"), c.titles);
        EXPECT_EQ(window_modal(), !c.titles.empty());
    }
}

// settings.txt that cannot be replaced (immutable here; a full disk does
// the same): the option keeps the value the user chose and the window says
// that the settings were not saved, and why. OK closes the dialog until a
// later change fails to save too; Try Again and the retry every few
// seconds save what the options show once the file can be written, and the
// dialog goes.
TEST_F(Win, a_setting_that_cannot_be_saved_is_told_until_it_is_saved) {
    settings = Settings{};
    ASSERT_TRUE(save_settings());
    std::string file(data_path("settings.txt"));
    int st = 0;
    test_sh("chattr +i " + sh_quote(file) + " 2>&1", &st);
    if (st != 0) GTEST_SKIP() << "the file system cannot make a file immutable (chattr)";
    struct Unlock {
        std::string file;
        ~Unlock() {
            test_sh("chattr -i " + sh_quote(file));
            save_settings();  // a later save on disk: nothing is left unsaved
        }
    } unlock{file};
    constexpr const char* NOT_SAVED = "Your settings could not be saved";

    tab = 2;
    std::vector<Drawn> d = click(frame(), "toggle", "fullscreen");
    EXPECT_TRUE(settings.fullscreen);
    EXPECT_EQ(labels(d, "title"), std::vector<std::string>{NOT_SAVED});
    std::optional<Drawn> why = logged_id(d, "text", "save_failed");
    ASSERT_TRUE(why);
    EXPECT_NE(why->label.find("Operation not permitted"), std::string::npos) << why->label;
    EXPECT_NE(why->label.find(file), std::string::npos) << why->label;
    // The reason is in the window's language like the sentence around it.
    zo_i18n::lang_select(6);
    std::optional<Drawn> why_de = logged_id(frame(), "text", "save_failed");
    zo_i18n::lang_select(0);
    ASSERT_TRUE(why_de);
    EXPECT_NE(why_de->label.find("Vorgang nicht zulässig"), std::string::npos) << why_de->label;
    EXPECT_EQ(why_de->label.find("Operation not permitted"), std::string::npos) << why_de->label;
    EXPECT_TRUE(saved_has("fullscreen 0"));
    EXPECT_EQ(logged_id(d, "toggle", "fullscreen")->value, "true");

    d = click(d, "button", "OK");
    EXPECT_EQ(labels(d, "title"), std::vector<std::string>{});
    d = click(d, "toggle", "aniso");  // another change: told again
    EXPECT_FALSE(settings.aniso);
    EXPECT_EQ(labels(d, "title"), std::vector<std::string>{NOT_SAVED});
    d = click(d, "button", "Try Again");  // still locked: still told
    EXPECT_EQ(labels(d, "title"), std::vector<std::string>{NOT_SAVED});

    test_sh("chattr -i " + sh_quote(file));
    settings_save_retry(clock_raw_ns());  // too soon after the last try
    settings_save_wait();
    EXPECT_EQ(labels(frame(), "title"), std::vector<std::string>{NOT_SAVED});
    settings_save_retry(clock_raw_ns() + SETTINGS_RETRY_NS);
    settings_save_wait();
    EXPECT_EQ(labels(frame(), "title"), std::vector<std::string>{});
    EXPECT_TRUE(saved_has("fullscreen 1"));
    EXPECT_TRUE(saved_has("aniso 0"));

    // Try Again does the same at once.
    test_sh("chattr +i " + sh_quote(file));
    d = click(frame(), "toggle", "fullscreen");
    EXPECT_EQ(labels(d, "title"), std::vector<std::string>{NOT_SAVED});
    test_sh("chattr -i " + sh_quote(file));
    d = click(d, "button", "Try Again");
    EXPECT_EQ(labels(d, "title"), std::vector<std::string>{});
    EXPECT_TRUE(saved_has("fullscreen 0"));
    EXPECT_FALSE(settings_save_state().unsaved);
}

// An option change rewrites the game's configuration off the window's
// thread, and the mods overlay it rebuilds cannot take the Hard Mode choice
// (its files are gone). No task runs, so no Activity log shows it: the
// window says so, in the user's language, until OK; the same problem at
// the next change is not told again, a new one is.
TEST_F(Win, a_mods_overlay_that_cannot_take_the_choices_is_told) {
    constexpr const char* NOT_APPLIED = "Some mod choices do not reach the game";
    const std::string problem = "Hard Mode: its files cannot be read: import the ZIP again";
    struct Restore {
        Mod_Services services = mod_services;
        Settings keep = settings;
        ~Restore() {
            // A rewrite without problems, so no later test meets the dialog.
            settings.hard = {};
            refresh_game_cfg_start();
            refresh_game_cfg_wait();
            settings_save_wait();
            mod_services = services;
            settings = keep;
        }
    } restore;
    mods_install_services();
    settings = Settings{};
    settings.game_dir = data_dir + "/the game";
    settings.hard[1] = 1;  // its file is missing
    ASSERT_TRUE(save_settings());
    std::string hard(data_path("mod_src", "hardmode"));
    std::string chosen(pjoin({hard, HARD_MODS[1].files[1]}));
    ASSERT_TRUE(make_dirs(hard));
    ASSERT_TRUE(file_write(pjoin({hard, "VARNHT_Hard_QTV+30.txt"}), ""));  // imported
    ASSERT_TRUE(make_dirs(data_path("game")));
    ASSERT_TRUE(file_write(data_path("game", "Corvanthile.cfg"), ""));

    tab = 2;
    std::vector<Drawn> d = click(frame(), "toggle", "fullscreen");
    EXPECT_TRUE(settings.fullscreen);
    EXPECT_EQ(labels(d, "title"), std::vector<std::string>{NOT_APPLIED});
    std::optional<Drawn> why = logged_id(d, "text", "mods_failed");
    ASSERT_TRUE(why);
    EXPECT_EQ(why->label, problem);

    zo_i18n::lang_select(6);  // Deutsch
    d = frame();
    why = logged_id(d, "text", "mods_failed");
    ASSERT_TRUE(why);
    EXPECT_EQ(why->label, "Hard Mode: Seine Dateien können nicht gelesen werden: Importiere das ZIP erneut");
    zo_i18n::lang_select(0);

    d = click(d, "button", "OK");
    EXPECT_EQ(labels(d, "title"), std::vector<std::string>{});
    d = click(d, "toggle", "fullscreen");  // the same problem: already told
    EXPECT_FALSE(settings.fullscreen);
    EXPECT_EQ(labels(d, "title"), std::vector<std::string>{});

    // Made good, then lost again: told again.
    ASSERT_TRUE(file_write(chosen, "db/btl/bt_chara.wdb\n"));
    d = click(d, "toggle", "fullscreen");
    EXPECT_EQ(labels(d, "title"), std::vector<std::string>{});
    ASSERT_EQ(unlink(chosen.c_str()), 0);
    d = click(d, "toggle", "fullscreen");
    EXPECT_EQ(labels(d, "title"), std::vector<std::string>{NOT_APPLIED});
    d = click(d, "button", "OK");
    EXPECT_EQ(labels(d, "title"), std::vector<std::string>{});
}

TEST_F(Win, closing_a_confirmation_shows_the_next_one) {
    confirm_hd_discard = confirm_hd_uninstall = true;
    std::vector<Drawn> d = frame();
    EXPECT_EQ(labels(d, "title"), std::vector<std::string>{ASSETS});
    std::optional<Drawn> keep = find(d, "Keep them");
    ASSERT_TRUE(keep);
    frame(keep->r.x + 5, keep->r.y + 5, true);
    EXPECT_FALSE(confirm_hd_discard);
    EXPECT_EQ(labels(frame(), "title"), std::vector<std::string>{UNINSTALL});
}

// Only the dialog on top takes clicks: a click on the no-compiler dialog's
// empty space, where the update dialog's button lies underneath, does
// nothing; once the top dialog is closed, the same place works.
TEST_F(Win, a_button_under_another_dialog_never_fires) {
    update_dialog = Update_Dialog::Shown;
    no_compiler_dialog = No_Compiler_Dialog::Shown;
    std::vector<Drawn> d = frame();
    std::optional<Drawn> later = find(d, "Later");
    const Drawn* top = nullptr;
    for (const Drawn& x : d) {
        if (x.kind == "title" && x.label == NO_CC) top = &x;
    }
    ASSERT_TRUE(later && top);
    int64_t cx = later->r.x + later->r.w / 2, cy = later->r.y + later->r.h / 2;
    ASSERT_TRUE(inside(top->r, cx, cy));
    for (const Drawn& x : d) {
        if (x.kind == "button" && x.label != "Later" && x.label != "Clear Cache and Build") {
            EXPECT_FALSE(inside(x.r, cx, cy)) << x.label;
        }
    }
    frame(cx, cy, true);
    EXPECT_EQ(update_dialog, Update_Dialog::Shown);
    EXPECT_EQ(no_compiler_dialog, No_Compiler_Dialog::Shown);
    EXPECT_FALSE(task.running.load());

    std::optional<Drawn> close = find(frame(), "Close");
    ASSERT_TRUE(close);
    frame(close->r.x + 5, close->r.y + 5, true);
    EXPECT_EQ(no_compiler_dialog, No_Compiler_Dialog::Settled);
    frame();  // the update dialog is the top one from here on
    frame(cx, cy, true);
    EXPECT_EQ(update_dialog, Update_Dialog::Hidden);
}

TEST_F(Win, no_compiler_dialog_buttons_with_and_without_an_install_command) {
    struct Case {
        std::vector<std::string> install;
        std::string note;
        std::vector<std::string> buttons;
    };
    const Case cases[] = {
        {{"/usr/bin/apt-get", "install", "-y", "clang"},
         "none found",
         {"Install it for me", "Check again", "Choose clang…", "Close"}},
        {{}, "cc: not Clang", {"Check again", "Choose clang…", "Close"}},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard<std::mutex> lock(deps_mutex);
            deps[(int)Dep_Kind::Compiler].install = c.install;
            deps[(int)Dep_Kind::Compiler].install_label = "Install Clang and LLD";
            deps[(int)Dep_Kind::Compiler].note = c.note;
        }
        no_compiler_dialog = No_Compiler_Dialog::Shown;
        std::vector<Drawn> d = frame();
        // The dialog's own buttons: those drawn after its frame (the Home
        // tab under it has buttons too).
        auto box = std::find_if(d.begin(), d.end(), [](const Drawn& w) { return w.kind == "dialog"; });
        ASSERT_NE(box, d.end());
        EXPECT_EQ(labels(std::vector<Drawn>(box, d.end()), "button"), c.buttons);
        EXPECT_TRUE(find(d, "Clang"));  // the link
    }
    // "Close": asked no more this run.
    std::optional<Drawn> close = find(frame(), "Close");
    ASSERT_TRUE(close);
    frame(close->r.x + 5, close->r.y + 5, true);
    EXPECT_EQ(no_compiler_dialog, No_Compiler_Dialog::Settled);
}

TEST_F(Win, choose_clang_without_a_chooser_is_disabled_and_names_the_package) {
    Env_Guard env;
    env.set("PATH", test_temp_dir().c_str());
    env.set("DISPLAY", nullptr);
    env.set("WAYLAND_DISPLAY", nullptr);
    no_compiler_dialog = No_Compiler_Dialog::Shown;
    std::vector<Drawn> d = frame();
    std::optional<Drawn> choose = find(d, "Choose clang…");
    ASSERT_TRUE(choose);
    EXPECT_FALSE(choose->enabled);
    int64_t x = choose->r.x + 5, y = choose->r.y + 5;
    frame(x, y);
    now_ns += 500 * 1000000LL;  // past the tooltip's 450 ms
    frame(x, y);
    EXPECT_NE(ui.tip_text.find("zenity"), std::string::npos) << ui.tip_text;
    frame(x, y, true);
    EXPECT_EQ(no_compiler_dialog, No_Compiler_Dialog::Shown);
}

// The last lines of the task's log once it has ended.
static std::string task_log_after_it_ends() {
    task_wait_until_idle();
    std::lock_guard<std::mutex> lock(task.mu);
    std::string out;
    for (const std::string& l : task.lines) out += l + "\n";
    return out;
}

// Puts an executable shell script at path.
void script(const std::string& path, const std::string& body) {
    ASSERT_TRUE(make_dirs(path.substr(0, path.rfind('/'))));
    ASSERT_TRUE(file_write(path, "#!/bin/sh\n" + body + "\n"));
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

// A Clang under a path of the test's own: the real one behind it.
const std::string CLANG_WRAPPER = "exec /usr/bin/clang \"$@\"";

// "Choose clang…" runs the chooser on a worker: the window keeps drawing,
// and the picked file becomes the compiler, is saved, and is checked: once
// the check has ended it is the compiler the builds use.
TEST_F(Win, choose_clang_takes_the_picked_file_as_the_compiler_and_checks_again) {
    if (!file_exists("/usr/bin/clang")) GTEST_SKIP() << "clang is not installed";
    std::string bin = test_temp_dir();
    std::string go = bin + "/go", picked = bin + "/llvm/bin/clang";
    script(picked, CLANG_WRAPPER);
    script(bin + "/zenity", "while [ ! -e '" + go + "' ]; do sleep 0.01; done\necho '" + picked + "'");
    Env_Guard env;
    env.set("PATH", (bin + ":/usr/bin:/bin").c_str());
    env.set("DISPLAY", ":99");
    settings_set(&Settings::compiler, "/usr/lib/llvm-14/bin/clang");
    no_compiler_dialog = No_Compiler_Dialog::Shown;
    std::optional<Drawn> choose = find(frame(), "Choose clang…");
    ASSERT_TRUE(choose);
    ASSERT_TRUE(choose->enabled);
    frame(choose->r.x + 5, choose->r.y + 5, true);
    // The chooser is up: frames go on, and the button waits for it.
    std::vector<Drawn> d = frame();
    ASSERT_TRUE(find(d, "Choose clang…"));
    EXPECT_FALSE(find(d, "Choose clang…")->enabled);
    EXPECT_EQ(settings_get(&Settings::compiler), "/usr/lib/llvm-14/bin/clang");
    std::ofstream(go) << "";
    (void)test_eventually(
        [&] {
            frame();
            return settings_get(&Settings::compiler) == picked;
        },
        std::chrono::seconds(5));
    EXPECT_EQ(settings_get(&Settings::compiler), picked);
    EXPECT_NE(saved_settings().find(picked), std::string::npos);
    EXPECT_EQ(no_compiler_dialog, No_Compiler_Dialog::Undecided);
    task_wait_until_idle();
    EXPECT_FALSE(task.failed) << task_log_after_it_ends();
    EXPECT_EQ(dep_get(Dep_Kind::Compiler).path, picked);
    EXPECT_EQ(settings_get(&Settings::compiler), picked);
    settings = settings_default;
}

// "Install it for me" runs the record's install command and then looks for
// the compilers afresh; "Check again" looks without installing. Either way
// the Clang that is on the PATH once the task has ended becomes the
// compiler (here the stand-in installer puts it there), and the dialog is
// decided again.
TEST_F(Win, install_and_check_again_take_the_compiler_that_is_there_afterwards) {
    if (!file_exists("/usr/bin/clang")) GTEST_SKIP() << "clang is not installed";
    std::string bin = test_temp_dir(), marker = bin + "/installed", clang = bin + "/clang";
    script(bin + "/apt-get", "printf '%s\\n' \"$*\" > '" + marker + "'\nprintf '#!/bin/sh\\n%s\\n' '" + CLANG_WRAPPER +
                                 "' > '" + clang + "' && chmod 755 '" + clang + "'");
    Env_Guard env;
    env.set("PATH", (bin + ":/usr/bin:/bin").c_str());
    struct Case {
        const char* button;
        bool installs;
    };
    for (const Case& c : {Case{"Install it for me", true}, Case{"Check again", false}}) {
        SCOPED_TRACE(c.button);
        unlink(marker.c_str());
        unlink(clang.c_str());
        if (!c.installs) script(clang, CLANG_WRAPPER);  // installed by the user meanwhile
        settings_set(&Settings::compiler, "");
        {
            std::lock_guard<std::mutex> lock(deps_mutex);
            deps[(int)Dep_Kind::Compiler] = Dep{};
            deps[(int)Dep_Kind::Compiler].note = "none found";
            deps[(int)Dep_Kind::Compiler].install = {bin + "/apt-get", "install", "-y", "clang", "lld"};
            deps[(int)Dep_Kind::Compiler].install_label = "Install Clang and LLD";
        }
        no_compiler_dialog = No_Compiler_Dialog::Shown;
        // The dialog's button, not the Home tab's of the same name under it.
        std::optional<Drawn> b = find_last(frame(), c.button);
        ASSERT_TRUE(b);
        ASSERT_TRUE(b->enabled);
        frame(b->r.x + 5, b->r.y + 5, true);
        EXPECT_EQ(no_compiler_dialog, No_Compiler_Dialog::Undecided);
        std::string lines = task_log_after_it_ends();
        EXPECT_FALSE(task.failed) << lines;
        EXPECT_EQ(test_read(marker, true), c.installs ? "install -y clang lld\n" : "");
        EXPECT_EQ(dep_get(Dep_Kind::Compiler).path, clang) << lines;
        EXPECT_EQ(settings_get(&Settings::compiler), clang);
    }
    settings = settings_default;
}

// The "Clang" link opens Clang's getting-started page in the browser, with
// the hand cursor while the pointer is over it.
TEST_F(Win, the_clang_link_opens_its_page) {
    std::string bin = test_temp_dir();
    std::string out = bin + "/opened";
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s' \"$*\" > '" << out << ".part' && mv '" << out
                                     << ".part' '" << out << "'\n";
    chmod((bin + "/xdg-open").c_str(), 0755);
    Env_Guard env;
    env.set("PATH", (bin + ":/usr/bin:/bin").c_str());
    no_compiler_dialog = No_Compiler_Dialog::Shown;
    std::optional<Drawn> link = find(frame(), "Clang");
    ASSERT_TRUE(link);
    frame(link->r.x + 2, link->r.y + 2);
    EXPECT_EQ(ui.cursor, 1);
    frame(link->r.x + 2, link->r.y + 2, true);
    (void)test_eventually([&] { return file_exists(out); }, std::chrono::seconds(5));
    std::ifstream in(out);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), CLANG_PAGE);
    EXPECT_EQ(no_compiler_dialog, No_Compiler_Dialog::Shown);
}

// A click on a tab selects it for the content at once; the bar shows the
// new selection from the next frame.
TEST_F(Win, a_tab_click_switches_the_content_now_and_the_bar_next_frame) {
    std::vector<Drawn> d = frame();
    std::optional<Drawn> input_map = find(d, "Input Map");
    ASSERT_TRUE(input_map);
    d = frame(input_map->r.x + 5, input_map->r.y + 5, true);
    EXPECT_EQ(tab, 5);
    EXPECT_EQ(find(d, "Home")->value, "true");
    d = frame();
    EXPECT_EQ(find(d, "Home")->value, "false");
    EXPECT_EQ(find(d, "Input Map")->value, "true");
}

// At the minimum width, in every language, the tab strip ends left of the
// language menu, so a click is never taken by both; also in a window made
// narrower than its minimum (a desktop without a window manager does not
// hold it), where the tabs give up width.
TEST_F(Win, the_tab_strip_never_runs_under_the_language_menu) {
    for (int64_t width : {940, 700})
        for (int64_t lang = 0; lang < 12; lang++) {
            r.width = width;
            r.height = 640;
            zo_i18n::lang_select(lang);
            fonts_make(ui);
            std::vector<Drawn> d = frame();
            const Drawn* menu = nullptr;
            for (const Drawn& x : d) {
                if (x.kind == "dropdown") menu = &x;
            }
            ASSERT_TRUE(menu);
            EXPECT_EQ(menu->r.x + menu->r.w, width - 24);
            int tabs = 0;
            for (const Drawn& x : d) {
                if (x.kind != "tab") continue;
                tabs++;
                EXPECT_LE(x.r.x + x.r.w, menu->r.x) << zo_i18n::LANGS[lang].code << " " << x.label;
                EXPECT_GT(x.r.w, 0);
            }
            EXPECT_EQ(tabs, 6);
        }
}

TEST_F(Win, the_language_menu_asks_for_the_picked_row) {
    std::optional<Drawn> menu = find(frame(), "English");
    ASSERT_TRUE(menu);
    frame(menu->r.x + 5, menu->r.y + 5, true);
    std::optional<Drawn> row = find(frame(), "Deutsch");
    ASSERT_TRUE(row);
    frame(row->r.x + 5, row->r.y + 5, true);
    EXPECT_EQ(lang_next, 6);
}

// What each confirmation's first button does, seen on disk once its task
// has ended: the movie dialog's "Discard" cuts the converted movie down to
// its header (and keeps the one without an MP4 whole); the old assets'
// "Discard" deletes the game's archives that the HD copies replace and the
// mod's ZIP, and lists them; "Uninstall" deletes what the HD Project's
// import made and keeps the game's files and the HD Fonts & GUI import.
// Each dialog closes.
TEST_F(Win, each_confirmation_does_what_it_asks_on_disk) {
    std::string dir = test_temp_dir(), game = dir + "/game", hd = game + "/ulmar_data_hd";
    std::string movies = game + "/ulmar_data/movie", zip = dir + "/pack.zip";
    const std::vector<Fake_Stream> streams = {{.frames = 5}, {.frames = 6}};
    const std::string mp4("\0\0\0\030ftypisom", 12);  // the start of an MP4 file
    auto put = [](const std::string& path, const std::string& bytes) {
        ASSERT_TRUE(make_dirs(path.substr(0, path.rfind('/'))));
        ASSERT_TRUE(file_write(path, bytes)) << path;
    };
    // Two movies, one converted; a finished HD texture import beside the
    // game with its ZIP and log, and an HD Fonts & GUI import in the same
    // folder.
    auto lay = [&] {
        test_sh("rm -rf " + sh_quote(game) + " " + sh_quote(zip) + " " + sh_quote(data_path("hd_import.log")));
        put(game + "/ulmar_data/prog/win/bin/bink2w32.dll", "MZ");
        put(movies + "/a.wmp", fake_wmp(streams, 5000));
        put(movies + "/a.mp4", mp4);
        put(movies + "/a_" + std::to_string(fake_wmp_offsets(streams)[1]) + ".mp4", mp4);
        put(movies + "/b.wmp", fake_wmp({{}}, 5000));
        put(game + "/ulmar_data/sys/filelist_u.win32.bin", std::string(300, 'f'));
        put(game + "/ulmar_data/zone/ulmar_z01u_img.win32.bin", std::string(200, 'i'));
        put(game + "/ulmar_data/zone/ulmar_z02u_img.win32.bin", "not replaced");
        put(hd + "/corvanthile_hd.txt", "zip=pack.zip\nzip_path=" + zip + "\nregion=u\nzones=1\nmodels=2\n");
        put(hd + "/sys/filelist_u.win32.bin", "new list");
        put(hd + "/zone/ulmar_z01u_img.win32.bin", "new zone");
        put(hd + "/corvanthile_hd_gui.txt", "archive=gui.rar\nfiles=1\n");
        put(hd + "/hd_textures/gui/a.dds", "gui");
        put(zip, std::string(1000, 'z'));
        put(std::string(data_path("hd_import.log")), "log");
    };
    const std::string wmp_a = fake_wmp(streams, 5000), wmp_b = fake_wmp({{}}, 5000);
    const std::map<std::string, std::string> before_hd = {
        {"corvanthile_hd.txt", "zip=pack.zip\nzip_path=" + zip + "\nregion=u\nzones=1\nmodels=2\n"},
        {"sys/filelist_u.win32.bin", "new list"},
        {"zone/ulmar_z01u_img.win32.bin", "new zone"},
        {"corvanthile_hd_gui.txt", "archive=gui.rar\nfiles=1\n"},
        {"hd_textures/gui/a.dds", "gui"},
    };
    struct Case {
        const char* name;
        bool* flag;
        const char* button;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"movies", &confirm_discard, "Discard",
         [&] {
             EXPECT_EQ(test_read(movies + "/a.wmp"), wmp_a.substr(0, 4096));
             EXPECT_TRUE(file_exists(movies + "/a.wmp.heads"));
             EXPECT_EQ(test_read(movies + "/b.wmp"), wmp_b);
             EXPECT_EQ(test_tree(hd), before_hd);
             EXPECT_TRUE(file_exists(zip));
         }},
        {"old assets", &confirm_hd_discard, "Discard",
         [&] {
             EXPECT_FALSE(file_exists(game + "/ulmar_data/sys/filelist_u.win32.bin"));
             EXPECT_FALSE(file_exists(game + "/ulmar_data/zone/ulmar_z01u_img.win32.bin"));
             EXPECT_EQ(test_read(game + "/ulmar_data/zone/ulmar_z02u_img.win32.bin"), "not replaced");
             EXPECT_FALSE(file_exists(zip));
             std::string listed = test_read(hd + "/discarded.txt");
             for (const std::string& gone : {game + "/ulmar_data/sys/filelist_u.win32.bin",
                                             game + "/ulmar_data/zone/ulmar_z01u_img.win32.bin", zip})
                 EXPECT_NE(listed.find(gone + "\n"), std::string::npos) << listed;
             EXPECT_EQ(test_read(movies + "/a.wmp"), wmp_a);
             EXPECT_TRUE(settings.hd);
         }},
        {"uninstall", &confirm_hd_uninstall, "Uninstall",
         [&] {
             const std::map<std::string, std::string> kept = {
                 {"corvanthile_hd_gui.txt", "archive=gui.rar\nfiles=1\n"},
                 {"hd_textures/gui/a.dds", "gui"},
             };
             EXPECT_EQ(test_tree(hd), kept);
             EXPECT_FALSE(file_exists(data_path("hd_import.log")));
             EXPECT_EQ(test_read(game + "/ulmar_data/sys/filelist_u.win32.bin"), std::string(300, 'f'));
             EXPECT_EQ(test_read(movies + "/a.wmp"), wmp_a);
             EXPECT_TRUE(file_exists(zip)) << "the mod's ZIP is not touched";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lay();
        settings_set(&Settings::game_dir, game);
        *c.flag = true;
        std::optional<Drawn> b = find(frame(), c.button);
        ASSERT_TRUE(b);
        ASSERT_TRUE(b->enabled);
        frame(b->r.x + 5, b->r.y + 5, true);
        std::string lines = task_log_after_it_ends();
        EXPECT_FALSE(task.failed) << lines;
        c.check();
        EXPECT_FALSE(*c.flag);
        EXPECT_EQ(labels(frame(), "title"), std::vector<std::string>{});
    }
}

TEST_F(Win, without_a_built_game_the_update_dialog_is_not_asked) {
    update_dialog = Update_Dialog::Undecided;
    EXPECT_EQ(labels(frame(), "title"), std::vector<std::string>{});
    EXPECT_EQ(update_dialog, Update_Dialog::Hidden);
}

// Whether a text has a character that the language's fonts draw as '?'.
bool has_missing_glyph(ren::Font* f, std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        uint32_t c = utf8_next(text, &i);
        if (c == '?' || c < 0x20) continue;
        ren::Glyph g;
        if (!ren::glyph_of(f, c, &g) || g.rune != c) return true;
    }
    return false;
}

// In every language, the Home tab, the option tabs, the Input Map and the
// dialogs draw no text that `fit` has to cut for its box (the widget log's
// "cut" lines).
TEST_F(Win, home_options_input_map_and_the_dialogs_cut_no_text_in_any_language) {
    struct View {
        const char* name;
        int64_t tab;
        bool update, uninstall, compiler;
    };
    const View views[] = {
        {"Home", 0, false, false, false},
        {"Build Options", 3, false, false, false},
        {"Game Options", 2, false, false, false},
        {"Input Map", 5, false, false, false},
        {"the update dialog", 0, true, false, false},
        {"the uninstall dialog", 0, false, true, false},
        {"the no-compiler dialog", 0, false, false, true},
    };
    for (int64_t lang = 0; lang < 12; lang++) {
        zo_i18n::lang_select(lang);
        ASSERT_EQ(zo_i18n::lang_cur, lang);
        fonts_make(ui);
        for (const View& v : views) {
            tab = v.tab;
            update_dialog = v.update ? Update_Dialog::Shown : Update_Dialog::Hidden;
            confirm_hd_uninstall = v.uninstall;
            no_compiler_dialog = v.compiler ? No_Compiler_Dialog::Shown : No_Compiler_Dialog::Settled;
            frame();  // the frame of the switch
            for (const Drawn& x : frame()) {
                if (x.kind == "cut")
                    ADD_FAILURE() << zo_i18n::LANGS[lang].code << ", " << v.name << ": cut: " << x.label;
            }
        }
    }
}

// Every translation of every catalog is drawn with glyphs of the
// language's fonts, in the regular and the bold face.
TEST_F(Win, every_translation_has_its_glyphs) {
    for (int64_t lang = 1; lang < 12; lang++) {
        zo_i18n::lang_select(lang);
        fonts_make(ui);
        const zo_i18n::Text_Table& table = zo_i18n::catalog.texts[size_t(zo_i18n::catalog.current)];
        for (const zo_i18n::Text_Entry& e : table.entries) {
            if (!e.present) continue;
            for (ren::Font* f : {ui.font_body, ui.font_bold}) {
                EXPECT_FALSE(has_missing_glyph(f, e.text)) << zo_i18n::LANGS[lang].code << ": " << e.text;
            }
        }
    }
}

}  // namespace
}  // namespace launcher
