// The Home tab through whole frames on the in-memory back end: the action
// row for each state of the build, the task and the game; the game folder
// line and edition badge; the Requirements rows; what the tab does each
// frame when the game exits or a "Build to Run" build has ended. What was
// drawn is read back through the widget log.
#include "launcher/core/deps.h"
#include "launcher/core/game_cfg.h"
#include "launcher/core/game_state.h"
#include "launcher/core/mod_services.h"
#include "launcher/core/paths.h"
#include "launcher/core/process.h"
#include "launcher/core/settings.h"
#include "launcher/core/settings_save.h"
#include "launcher/core/stamp.h"
#include "launcher/core/task.h"
#include "launcher/build/task_bodies.h"
#include "launcher/screens/home.h"
#include "launcher/screens/kit_test_util.h"
#include "launcher/screens/widgets.h"
#include "launcher/screens/window.h"
#include "shared/zo_i18n/i18n.h"
#include "shared/zo_system/base/file.h"
#include "tests/support/env_guard.h"
#include "tests/support/support.h"

#include <atomic>
#include <functional>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace launcher {
namespace {

enum class Built { None, Fresh, OptsChanged, OtherVersion };

struct Home : Kit {
    Log_Reader log;
    Rect K{20, 60, 1040, 680};

    void SetUp() override {
        Kit::SetUp();
        data_dir = test_temp_dir();
        ASSERT_TRUE(log.open(data_dir + "/widgets.jsonl"));
        settings = settings_default;
        played_last = false;
        run_after_build.store(false);
        update_dialog = Update_Dialog::Hidden;
        confirm_discard = false;
        set_deps(true, true);
        set_game(true, "");
    }
    void TearDown() override {
        log.close();
        task_join_last();  // a task the test started ends before its state is reset
        task.running.store(false);
        game_running.store(false);
        played_last = false;
        update_dialog = Update_Dialog::Hidden;
        confirm_discard = false;
        settings = settings_default;
        {
            std::lock_guard<std::mutex> lock(game_mutex);
            game_state = Game_State{};
        }
        std::lock_guard<std::mutex> lock(deps_mutex);
        for (Dep& d : deps) d = Dep{};
        deps_checked.store(false);
        Kit::TearDown();
    }
    static void set_deps(bool checked, bool compiler) {
        std::lock_guard<std::mutex> lock(deps_mutex);
        deps[0] = Dep{
            "C compiler", "builds the game", compiler ? "/usr/bin/clang" : "", "clang 14", false, {}, "", false, {}};
        deps[1] = Dep{
            "FFmpeg", "converts the movies", "/data/tools/ffmpeg.exe", "the launcher's own", true, {}, "", false, {}};
        deps[2] = Dep{"Wine", "runs the Windows tools", "/usr/bin/wine", "wine-8.0", false, {}, "", false, {}};
        deps_checked.store(checked);
    }
    static void set_game(bool ok, std::string note, std::string edition = "EN") {
        std::lock_guard<std::mutex> lock(game_mutex);
        game_state = Game_State{};
        game_state.known = true;
        game_state.ok = ok;
        game_state.note = std::move(note);
        game_state.to_convert = 3;
        game_state.discardable = 2;
        game_state.discard_bytes = 1'500'000'000;
        game_state.edition = ok ? edition : "";
    }
    // The program and its build-id in data_path("game").
    static void set_built(Built b) {
        std::string game(data_path("game"));
        std::string prog = game + "/Corvanthile";
        unlink(prog.c_str());
        unlink((game + "/Corvanthile.build-id").c_str());
        settings.opt_level = settings_default.opt_level;
        if (b != Built::None) {
            ASSERT_TRUE(make_dirs(game));
            ASSERT_TRUE(file_write(prog, "#!/bin/sh\n: > \"$0.started\"\n"));
            chmod(prog.c_str(), 0755);
            if (b == Built::OtherVersion) {
                ASSERT_TRUE(file_write(game + "/Corvanthile.build-id", "0123456789abcdef\nx\ndlss 0\n"));
            } else {
                ASSERT_TRUE(build_stamp(game));
            }
            if (b == Built::OptsChanged) settings.opt_level = settings_default.opt_level == 1 ? 2 : 1;
        }
        build_stale_invalidate();
    }
    std::vector<Logged> frame(int64_t x = -1, int64_t y = -1, bool click = false) {
        begin(x, y, click);
        draw_home(ui, K);
        end();
        return log.next();
    }
    // Clicks Run, waits for the game to end, and lets its end be told.
    void run_the_game() {
        std::optional<Logged> run = logged(frame(), "Run", "button");
        ASSERT_TRUE(run);
        frame(run->r.x + run->r.w / 2, run->r.y + run->r.h / 2, true);
        (void)test_eventually([&] { return !game_running.load(); }, std::chrono::seconds(5));
        ASSERT_FALSE(game_running.load());
        frame();
        task_join_last();
    }
    static std::string tip(const std::vector<Logged>& ws, std::string_view id) {
        std::optional<Logged> t = logged_id(ws, "tooltip", id);
        return t ? t->label : "(none)";
    }
};

constexpr const char* WAIT = "Wait for the current task to finish.";
constexpr const char* BUILD_TIP = "Builds the game with the Build Options (the Game Options need no Build).";
constexpr const char* CLEAR_TIP =
    "Deletes what earlier Builds left in the data folder (unpacked sources, compiled objects, tools), so the next "
    "Build starts over and compiles everything. Saves and settings stay.";
constexpr const char* CONVERT_TIP =
    "Converts the 3 cutscenes that have no MP4 yet (it can be cancelled and continued later).";
constexpr const char* DISCARD_TIP = "Frees 1.5 GB: the Bink movies that have their MP4.";
constexpr const char* OPTS_TIP =
    "A Build Option changed since the game was built (or DLSS was picked, which is compiled in): the game is "
    "built again with it, then started.";
constexpr const char* OTHER_TIP =
    "The game here was built by another version of this launcher: its cache is cleared and the game built again, "
    "so this version's fixes are in it.";
constexpr const char* CLOSE = "Close the game first.";

}  // namespace

// Each state of the build, the task, the game and the compiler gives its
// primary button, which buttons can be pressed, and why not.
TEST_F(Home, action_row_follows_the_build_task_game_and_compiler) {
    struct Case {
        const char* why;
        Built built;
        bool busy, running, ok, compiler;
        const char* primary;  // "" none
        bool primary_on, build_on, clear_on, convert_on, discard_on;
        std::string run_tip, build_tip, clear_tip, convert_tip, discard_tip;
    };
    const std::string run_tip = "Starts " + std::string(data_path("game", "Corvanthile")) + ".";
    const char* NO_GAME = "Needs the game.";
    const Case cases[] = {
        {"nothing built", Built::None, false, false, true, true, "", false, true, true, true, true, "(none)", BUILD_TIP,
         CLEAR_TIP, CONVERT_TIP, DISCARD_TIP},
        {"built", Built::Fresh, false, false, true, true, "Run", true, true, true, true, true, run_tip, BUILD_TIP,
         CLEAR_TIP, CONVERT_TIP, DISCARD_TIP},
        {"options changed", Built::OptsChanged, false, false, true, true, "Build to Run", true, true, true, true, true,
         OPTS_TIP, BUILD_TIP, CLEAR_TIP, CONVERT_TIP, DISCARD_TIP},
        {"built by another version", Built::OtherVersion, false, false, true, true, "Rebuild to Run", true, true, true,
         true, true, OTHER_TIP, BUILD_TIP, CLEAR_TIP, CONVERT_TIP, DISCARD_TIP},
        {"busy", Built::Fresh, true, false, true, true, "Run", false, false, false, false, false, WAIT, WAIT, WAIT,
         WAIT, WAIT},
        {"busy, options changed", Built::OptsChanged, true, false, true, true, "Build to Run", false, false, false,
         false, false, OPTS_TIP, WAIT, WAIT, WAIT, WAIT},
        {"game running", Built::Fresh, false, true, true, true, "Running…", false, false, false, false, false,
         "The game is running.", "Close the game first: it cannot be rebuilt while it runs.", CLOSE, CLOSE, CLOSE},
        {"game running and busy", Built::Fresh, true, true, true, true, "Running…", false, false, false, false, false,
         "The game is running.", WAIT, WAIT, WAIT, WAIT},
        {"game not ok", Built::OptsChanged, false, false, false, true, "Build to Run", false, false, true, false, false,
         OPTS_TIP, "Needs the game: choose its folder.", CLEAR_TIP, NO_GAME, NO_GAME},
        {"no compiler", Built::OptsChanged, false, false, true, false, "Build to Run", false, false, true, true, true,
         OPTS_TIP, "Needs a C compiler.", CLEAR_TIP, CONVERT_TIP, DISCARD_TIP},
        {"no compiler, other version", Built::OtherVersion, false, false, true, false, "Rebuild to Run", true, false,
         true, true, true, OTHER_TIP, "Needs a C compiler.", CLEAR_TIP, CONVERT_TIP, DISCARD_TIP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        set_built(c.built);
        set_deps(true, c.compiler);
        set_game(c.ok, c.ok ? "" : "that folder has no game");
        task.running.store(c.busy);
        game_running.store(c.running);
        played_last = c.running;
        std::vector<Logged> ws = frame();
        for (const char* p : {"Run", "Running…", "Build to Run", "Rebuild to Run"}) {
            std::optional<Logged> b = logged(ws, p, "button");
            EXPECT_EQ(b.has_value(), std::string(p) == c.primary) << p;
            if (b) { EXPECT_EQ(b->enabled, c.primary_on) << p; }
        }
        struct Want {
            const char* label;
            bool on;
            const std::string& tip;
            const char* id;
        };
        const Want wants[] = {{"Build", c.build_on, c.build_tip, "build"},
                              {"Clear Cache", c.clear_on, c.clear_tip, "clear"},
                              {"Convert Movies", c.convert_on, c.convert_tip, "convert"},
                              {"Discard Movies", c.discard_on, c.discard_tip, "discard"}};
        for (const Want& w : wants) {
            std::optional<Logged> b = logged(ws, w.label, "button");
            ASSERT_TRUE(b) << w.label;
            EXPECT_EQ(b->enabled, w.on) << w.label;
            EXPECT_EQ(tip(ws, w.id), w.tip) << w.label;
        }
        EXPECT_EQ(tip(ws, "run"), c.run_tip);
        std::optional<Logged> cancel = logged(ws, "Cancel", "button");
        EXPECT_EQ(cancel.has_value(), c.busy);
        if (cancel) {
            EXPECT_TRUE(cancel->enabled);
            EXPECT_LT(cancel->r.x, logged(ws, "Discard Movies", "button")->r.x);
        }
    }
}

// Right to left: the primary button at the row's right end, then Build,
// Clear Cache, Convert Movies, Discard Movies; with nothing built, Build
// is the rightmost; Build and the primary are 44 points tall, the rest 32.
TEST_F(Home, action_row_order_and_sizes) {
    for (Built b : {Built::None, Built::Fresh}) {
        set_built(b);
        std::vector<Logged> ws = frame();
        std::vector<std::string> order = {"Build", "Clear Cache", "Convert Movies", "Discard Movies"};
        if (b == Built::Fresh) order.insert(order.begin(), "Run");
        int64_t right = K.x + K.w;
        for (const std::string& label : order) {
            std::optional<Logged> w = logged(ws, label, "button");
            ASSERT_TRUE(w) << label;
            EXPECT_EQ(w->r.x + w->r.w, right) << label;
            bool tall = label == "Build" || label == "Run";
            EXPECT_EQ(w->r.h, tall ? 44 : 32) << label;
            EXPECT_EQ(w->r.y, K.y + K.h - 44 + (tall ? 0 : 6)) << label;
            right = w->r.x - 8;
        }
    }
}

// The game folder line: "not found" without a folder; grey until a check
// rejected the folder, then the folder, " — " and the reason in red; the
// edition badge of a usable game with the tooltip of its edition.
TEST_F(Home, game_folder_line_and_edition_badge) {
    struct Case {
        const char* dir;
        bool known, ok;
        const char* edition;
        const char* line;
        Color colour;
        const char* badge_tip;  // null: no badge
    };
    const Case cases[] = {
        {"", false, false, "", "not found", COLOR_SECONDARY, nullptr},
        {"/games/V", false, false, "", "/games/V", COLOR_SECONDARY, nullptr},
        {"/games/V", true, false, "", "/games/V — that folder has no game", COLOR_ERROR, nullptr},
        {"/games/V", true, true, "EN", "/games/V", COLOR_SECONDARY, "The North America / Europe edition of the game."},
        {"/games/V", true, true, "JP", "/games/V", COLOR_SECONDARY,
         "The Asian edition of the game: Space confirms in menus (Enter does not), and it has Japanese voices only."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        settings_set(&Settings::game_dir, c.dir);
        set_game(c.ok, c.ok ? "" : "that folder has no game", c.edition);
        {
            std::lock_guard<std::mutex> lock(game_mutex);
            game_state.known = c.known;
        }
        std::vector<Logged> ws = frame();
        std::optional<Logged> line = logged_id(ws, "text", "game_dir");
        ASSERT_TRUE(line);
        EXPECT_EQ(line->label, c.line);
        EXPECT_EQ(line->value, std::to_string(c.colour));
        std::optional<Logged> badge = logged_id(ws, "badge", "edition");
        EXPECT_EQ(badge.has_value(), c.badge_tip != nullptr);
        if (badge) {
            EXPECT_EQ(badge->label, c.edition);
            EXPECT_EQ(tip(ws, "edition"), c.badge_tip);
        }
    }
}

// The Requirements rows: grey dots and "checking…" until the first check
// has ended; then red for a missing tool, blue for an FFmpeg that is not
// the launcher's own, green otherwise; a missing tool offers its install
// command (or the advice text) on the right.
TEST_F(Home, requirements_rows_show_the_check_and_offer_installs) {
    struct Case {
        const char* why;
        bool checked;
        Dep ffmpeg;
        Color dot;
        const char* note;
        const char* right_kind;  // "button", "text" or null for nothing
        const char* right;
    };
    // A harmless command: the click really runs it.
    const std::vector<std::string> apt = {"/bin/true"};
    const Case cases[] = {
        {"not checked", false, Dep{"FFmpeg", "p", "", "n", false, apt, "Install FFmpeg (apt-get)", true, {}},
         COLOR_DISABLED_TEXT, "checking…", nullptr, nullptr},
        {"missing, admin install", true,
         Dep{"FFmpeg", "p", "", "none found", false, apt, "Install FFmpeg (apt-get)", true, {}}, COLOR_ERROR,
         "none found", "button", "Install FFmpeg (apt-get) (asks for admin)"},
        {"missing, plain install", true,
         Dep{"FFmpeg", "p", "", "none found", false, apt, "Install FFmpeg (apt-get)", false, {}}, COLOR_ERROR,
         "none found", "button", "Install FFmpeg (apt-get)"},
        {"system copy, advice", true,
         Dep{"FFmpeg",
             "p",
             "/usr/bin/ffmpeg",
             "system",
             false,
             {},
             "Install FFmpeg with your system's package manager",
             false,
             {}},
         COLOR_HINT, "system", "text", "Install FFmpeg with your system's package manager"},
        {"own copy", true, Dep{"FFmpeg", "p", "/d/ffmpeg.exe", "own", true, apt, "Install FFmpeg (apt-get)", false, {}},
         COLOR_SUCCESS, "own", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        {
            std::lock_guard<std::mutex> lock(deps_mutex);
            deps[1] = c.ffmpeg;
        }
        deps_checked.store(c.checked);
        std::vector<Logged> ws = frame();
        std::optional<Logged> dot = logged_id(ws, "dot", "FFmpeg");
        ASSERT_TRUE(dot);
        EXPECT_EQ(dot->value, std::to_string(c.dot));
        EXPECT_TRUE(logged(ws, "FFmpeg — converts the movies (the game plays them without it)", "text"));
        EXPECT_TRUE(logged(ws, c.note, "text"));
        if (c.right_kind && std::string(c.right_kind) == "button") {
            std::optional<Logged> b = logged(ws, c.right, "button");
            ASSERT_TRUE(b);
            // A click starts the install task, named by the label.
            task.running.store(false);
            frame(b->r.x + 3, b->r.y + 3, true);
            {
                std::lock_guard<std::mutex> lock(task.mu);
                EXPECT_EQ(task.name, c.ffmpeg.install_label);
                EXPECT_EQ((intptr_t)task.data, (intptr_t)Dep_Kind::FFmpeg);
            }
            task_wait_until_idle();
        } else if (c.right_kind) {
            EXPECT_TRUE(logged_id(ws, "text", "dep_advice"));
        } else {
            EXPECT_FALSE(logged_id(ws, "text", "dep_advice"));
            EXPECT_FALSE(logged(ws, "Install FFmpeg (apt-get)", "button"));
        }
    }
}

// The game's exit is noticed on a Home frame: what its own menu changed
// (the keys it lists in ZQR_MENU_KEYS of Corvanthile.cfg) comes back into
// the settings and settings.txt, but only once no task runs (a task may be
// writing them). settings.txt and the configuration, with the mods overlay
// it names, are written by workers, never inside the frame.
bool here_write(const Settings_Snapshot& s, zo_i18n::Text* why) {
    (void)window_probe_here();
    return settings_snapshot_write(s, why);
}

TEST_F(Home, the_game_exit_takes_back_what_its_menu_changed_once_no_task_runs) {
    struct Restore {
        Mod_Services services = mod_services;
        ~Restore() {
            settings_save_wait();
            refresh_game_cfg_wait();
            settings_save_write = settings_snapshot_write;
            mod_services = services;
        }
    } restore;
    window_probe_start();
    settings_save_write = here_write;
    mod_services.mods_make = overlay_probed;
    mod_services.mods_prepare = overlay_probed_prepare;
    ASSERT_TRUE(make_dirs(data_path("game")));
    settings.fullscreen = false;
    settings.vol_music = 100;
    game_running.store(true);
    frame();
    // The game's menu rewrote its file while it ran.
    ASSERT_TRUE(file_write(data_path("game", "Corvanthile.cfg"),
                           "ZQR_MENU_KEYS=ZQR_FULLSCREEN,ZQR_VOL_MUSIC\nZQR_FULLSCREEN=1\nZQR_VOL_MUSIC=35\n"));
    game_running.store(false);
    task.running.store(true);
    frame();
    EXPECT_FALSE(settings.fullscreen);  // not while the task runs
    task.running.store(false);
    frame();
    EXPECT_TRUE(settings.fullscreen);
    EXPECT_EQ(settings.vol_music, 35);
    EXPECT_TRUE(saved_has("fullscreen 1")) << saved_settings();
    refresh_game_cfg_wait();
    EXPECT_FALSE(window_probe_hit()) << "written or rebuilt inside the frame";
    // The file holds the launcher's own lines again (made here, the overlay
    // too: the check above is done).
    EXPECT_EQ(test_read(data_path("game", "Corvanthile.cfg"), true), cfg_text());
    // Once only: a later change of the file while the game is not running
    // is not taken.
    ASSERT_TRUE(file_write(data_path("game", "Corvanthile.cfg"), "ZQR_MENU_KEYS=ZQR_FULLSCREEN\nZQR_FULLSCREEN=0\n"));
    frame();
    EXPECT_TRUE(settings.fullscreen);
}

// "Check again" checks the game folder and the tools afresh: a folder
// that is gone is reported, and the tools' rows are filled again.
TEST_F(Home, check_again_checks_the_game_and_the_tools) {
    Env_Guard env;
    std::string empty_home = test_temp_dir();
    env.set("HOME", empty_home.c_str());
    env.set("XDG_DATA_HOME", nullptr);
    env.set("PATH", test_temp_dir().c_str());
    settings_set(&Settings::game_dir, "");
    set_game(true, "");
    set_deps(false, true);
    std::vector<Logged> ws = frame();
    std::optional<Logged> again = logged(ws, "Check again", "button");
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->enabled);
    frame(again->r.x + 5, again->r.y + 5, true);
    task_wait_until_idle();
    {
        std::lock_guard<std::mutex> lock(task.mu);
        EXPECT_EQ(task.name, "Checking");
    }
    EXPECT_TRUE(deps_checked.load());
    ws = frame();
    std::optional<Logged> line = logged_id(ws, "text", "game_dir");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->label, "not found: choose its folder");
    // While a task runs it cannot be pressed.
    task.running.store(true);
    ws = frame();
    ASSERT_TRUE(logged(ws, "Check again", "button"));
    EXPECT_FALSE(logged(ws, "Check again", "button")->enabled);
}

// Run on a game that fails at start: its end is told in the Activity panel
// ("Run — failed", the exit status or signal, where the output is and its
// last lines) on the first frame after it, even when it was gone before
// the next frame; a clean exit starts no task.
TEST_F(Home, a_game_that_fails_at_start_is_told_in_the_activity_panel) {
    struct Case {
        const char* why;
        const char* script;
        std::vector<std::string> told;  // the log lines; empty: nothing told
    };
    std::string log = std::string(data_path("game", "last-run.log"));
    const Case cases[] = {
        {"exit 3",
         "echo 'zqr: ulmar_data/data00.dat is missing' >&2\nexit 3\n",
         {"The game ended with exit status 3.",
          "Its last lines (all of its output is in " + log + "):", "  zqr: ulmar_data/data00.dat is missing"}},
        {"aborted, nothing printed", "ulimit -c 0; kill -ABRT $$\n", {"The game ended with signal SIGABRT."}},
        {"clean exit", "echo bye\nexit 0\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        set_built(Built::Fresh);
        std::string prog(data_path("game", "Corvanthile"));
        ASSERT_TRUE(file_write(prog, std::string("#!/bin/sh\n") + c.script));
        chmod(prog.c_str(), 0755);
        {
            std::lock_guard<std::mutex> lock(task.mu);
            task.name.clear();
            task.lines.clear();
        }
        task.failed.store(false);
        ASSERT_NO_FATAL_FAILURE(run_the_game());
        std::vector<Logged> ws = frame();
        std::optional<Logged> title = logged_id(ws, "activity", "activity");
        ASSERT_TRUE(title);
        std::vector<std::string> lines;
        for (const Logged& w : ws)
            if (w.kind == "log_line") lines.push_back(w.label);
        if (c.told.empty()) {
            EXPECT_EQ(title->label, "Activity");
            EXPECT_TRUE(lines.empty());
            continue;
        }
        EXPECT_EQ(title->label, "Run — failed");
        EXPECT_EQ(lines, c.told);
    }
}

// The panel tells the current state: a failed run's lines follow the
// language picked after it, and a clean run afterwards clears them.
TEST_F(Home, a_clean_run_after_a_failed_one_clears_the_panel) {
    zo_i18n::i18n_init();
    std::string prog(data_path("game", "Corvanthile"));
    auto run_game = [&](const char* script) {
        set_built(Built::Fresh);
        ASSERT_TRUE(file_write(prog, std::string("#!/bin/sh\n") + script));
        chmod(prog.c_str(), 0755);
        ASSERT_NO_FATAL_FAILURE(run_the_game());
    };
    auto shown = [&](std::string* title) {
        std::vector<Logged> ws = frame();
        std::optional<Logged> t = logged_id(ws, "activity", "activity");
        *title = t ? t->label : "";
        std::vector<std::string> lines;
        for (const Logged& w : ws)
            if (w.kind == "log_line") lines.push_back(w.label);
        return lines;
    };
    std::string title;
    ASSERT_NO_FATAL_FAILURE(run_game("exit 3\n"));
    EXPECT_EQ(shown(&title), std::vector<std::string>{"The game ended with exit status 3."});
    EXPECT_EQ(title, "Run — failed");
    zo_i18n::lang_select(6);
    EXPECT_EQ(shown(&title), std::vector<std::string>{"Das Spiel endete mit dem Exit-Status 3."});
    zo_i18n::lang_select(0);

    ASSERT_NO_FATAL_FAILURE(run_game("exit 0\n"));
    EXPECT_EQ(shown(&title), std::vector<std::string>{});
    EXPECT_EQ(title, "Activity");
}

// After a "Build to Run" build the game starts when a fresh build of the
// current options is there; with the options changed since, the request
// is dropped and nothing starts.
TEST_F(Home, a_finished_build_to_run_starts_the_game_only_when_fresh) {
    for (Built b : {Built::OptsChanged, Built::Fresh}) {
        set_built(b);
        std::string started = std::string(data_path("game", "Corvanthile")) + ".started";
        unlink(started.c_str());
        run_after_build.store(true);
        task.running.store(true);
        frame();
        EXPECT_TRUE(run_after_build.load());  // not while the task runs
        task.running.store(false);
        frame();
        EXPECT_FALSE(run_after_build.load());
        (void)test_eventually([&] { return b != Built::Fresh || file_exists(started); }, std::chrono::seconds(3));
        EXPECT_EQ(file_exists(started), b == Built::Fresh);
        (void)test_eventually([&] { return !game_running.load(); }, std::chrono::seconds(3));
    }
}

}  // namespace launcher
