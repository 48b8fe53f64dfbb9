// The option tabs through whole frames on the in-memory back end: the
// widgets they draw (read back through the widget log), the clicks, picks,
// drags and key presses they take, and what lands in settings.txt and the
// game's configuration file.
#include "launcher/core/deps.h"
#include "launcher/core/game_cfg.h"
#include "launcher/core/game_state.h"
#include "launcher/core/host/host.h"
#include "launcher/core/paths.h"
#include "launcher/core/settings.h"
#include "launcher/core/settings_save.h"
#include "launcher/core/mod_services.h"
#include "launcher/core/task.h"
#include "launcher/screens/cross.h"
#include "launcher/screens/features.h"
#include "launcher/screens/tabs.h"
#include "launcher/screens/text_fit.h"
#include "launcher/screens/input_map.h"
#include "launcher/screens/kit_test_util.h"
#include "launcher/screens/options.h"
#include "launcher/screens/picker.h"
#include "launcher/screens/tabs.h"
#include "launcher/screens/widgets.h"
#include "launcher/screens/window.h"
#include "shared/zo_i18n/i18n.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/temp.h"
#include "tests/e2e/e2e.h"
#include "tests/support/env_guard.h"
#include "tests/support/support.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <functional>
#include <sys/stat.h>

namespace launcher {
namespace {

// The window, and the tab in it, are tall enough for every row, so the
// rows never scroll away.
constexpr Rect TALL{0, 0, 1080, 2400};

struct Tabs : Kit {
    std::string dir;
    Env_Guard env;
    E2e_App log;  // only its widget_log path: the log's reader
    std::function<void()> draw;

    void SetUp() override {
        Kit::SetUp();
        ren::renderer_resize(r, TALL.w, TALL.h);
        dir = test_temp_dir();
        data_dir = dir + "/data";
        ASSERT_TRUE(make_dirs(data_path("game")));
        settings = Settings{};
        log.widget_log = dir + "/widgets.jsonl";
        env.set("VRNT_WIDGET_LOG", log.widget_log.c_str());
        ASSERT_TRUE(widget_log_open());
        options_cpu_count = [] { return int64_t(12); };
    }
    void TearDown() override {
        widget_log_close();
        options_cpu_count = host_logical_cpus;
        input_ctx = nullptr;
        im_capture = Key_Capture::Off;
        task.running = false;
        no_compiler_dialog = No_Compiler_Dialog::Settled;
        {
            std::lock_guard<std::mutex> lock(deps_mutex);
            compilers.clear();
        }
        deps_checked = false;
        {
            std::lock_guard<std::mutex> lock(game_mutex);
            game_state = {};
        }
        Kit::TearDown();
    }
    // One frame of the tab with the pointer at (x, y); its widgets.
    std::vector<E2e_Widget> frame(int64_t x = -1, int64_t y = -1, bool clicked = false, bool held = false) {
        begin(x, y, clicked, held);
        draw();
        end();
        return e2e_frame(log);
    }
    // The widget of this kind with this id (or, for id-less buttons and
    // list rows, this label) in the newest frame.
    E2e_Widget find(std::string_view kind, std::string_view name) {
        for (const E2e_Widget& w : e2e_frame(log))
            if (w.kind == kind && (w.id == name || ((w.id.empty() || kind == "dd_row") && w.label == name))) return w;
        ADD_FAILURE() << "no " << kind << " " << name;
        return {};
    }
    static bool logged_label(const std::vector<E2e_Widget>& ws, std::string_view label) {
        for (const E2e_Widget& w : ws)
            if (w.label == label) return true;
        return false;
    }
    bool has(std::string_view kind, std::string_view id) {
        for (const E2e_Widget& w : e2e_frame(log))
            if (w.kind == kind && w.id == id) return true;
        return false;
    }
    void click(const E2e_Widget& w) {
        frame(w.x + w.w / 2, w.y + w.h / 2, true);
        frame(w.x + w.w / 2, w.y + w.h / 2);
    }
    // Opens the dropdown and picks the row with this label.
    void pick(std::string_view id, std::string_view row) {
        click(find("dropdown", id));
        click(find("dd_row", row));
    }
    // Whether the newest frame shows this text (a header, a note's first
    // line) in the font and colour.
    bool shows(ren::Font* f, std::string_view text, Color c = COLOR_SECONDARY) {
        return drew_text(mem.last, f, text, c);
    }
    bool shows_note(std::string_view text, Color c = COLOR_SECONDARY) { return shows(ui.font_small, text, c); }
    // The configuration file's inode once the rewrites asked for so far are
    // done: every write renames a new file into place.
    ino_t cfg_inode() {
        refresh_game_cfg_wait();
        struct stat st {};
        return stat(temp_cstr(data_path("game", "Corvanthile.cfg")), &st) == 0 ? st.st_ino : 0;
    }
};

void game_options(Ui_Ctx& ui) { draw_options(ui, TALL, 0); }
void build_options(Ui_Ctx& ui) { draw_options(ui, TALL, 1); }

TEST_F(Tabs, aspect_and_preset_picks) {
    draw = [&] { game_options(ui); };
    frame();
    EXPECT_EQ(find("dropdown", "resolution").label, "1280 x 720 (Default)");
    pick("aspect", "16:10");
    EXPECT_EQ(find("dropdown", "resolution").label, "1200 x 750");
    EXPECT_TRUE(saved_has("resolution 1200x750"));

    // A preset sets its shadows and quality; Custom keeps them and shows
    // its rows from the next frame on.
    EXPECT_FALSE(has("dropdown", "shadow"));
    pick("graphics", "Fast");
    EXPECT_TRUE(saved_has("graphics fast"));
    EXPECT_TRUE(saved_has("shadow_res 512"));
    EXPECT_TRUE(saved_has("aa_quality 2"));
    pick("graphics", "Custom");
    EXPECT_TRUE(saved_has("graphics custom"));
    EXPECT_TRUE(saved_has("shadow_res 512"));
    EXPECT_EQ(find("dropdown", "shadow").label, "512 x 512");
    EXPECT_EQ(find("dropdown", "aa_quality").label, "2x");
    // TAA hides the quality row and keeps FXAA on underneath.
    pick("aa_method", "TAA");
    frame();
    EXPECT_FALSE(has("dropdown", "aa_quality"));
    EXPECT_TRUE(settings.fxaa && settings.taa);
}

// The cutscene rows follow what the game check found; with Audio off the
// volume sliders and their Reset buttons are disabled.
TEST_F(Tabs, cutscene_rows_follow_the_game_check_and_audio_off_locks_the_volumes) {
    struct Case {
        const char* why;
        bool known, mp4, bink, prefer_bink;
        std::vector<std::string> kinds;  // the Cutscene Files list
        const char* files;               // what it shows
        bool files_enabled;
        const char* cutscenes;  // the Cutscenes dropdown
        bool cutscenes_enabled;
    };
    const Case cases[] = {
        {"no check yet: both kinds offered",
         false,
         false,
         false,
         false,
         {"MP4", "Bink2"},
         "MP4",
         true,
         "Play if converted",
         true},
        {"only MP4s", true, true, false, true, {"MP4"}, "MP4", true, "Play if converted", true},
        {"Bink preferred and there", true, true, true, true, {"MP4", "Bink2"}, "Bink2", true, "Play", true},
        {"nothing to play", true, false, false, false, {"None found"}, "None found", false, "Auto-skip", false},
    };
    draw = [&] { game_options(ui); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        {
            std::lock_guard<std::mutex> lock(game_mutex);
            game_state = {};
            game_state.known = c.known;
            game_state.ok = c.known;
            game_state.has_mp4 = c.mp4;
            game_state.has_bink = c.bink;
        }
        settings.movie_files = c.prefer_bink;
        frame();
        E2e_Widget files = find("dropdown", "movie_files");
        EXPECT_EQ(files.label, c.files);
        EXPECT_EQ(files.enabled, c.files_enabled);
        E2e_Widget cut = find("dropdown", "cutscenes");
        EXPECT_EQ(cut.label, c.cutscenes);
        EXPECT_EQ(cut.enabled, c.cutscenes_enabled);
        if (c.files_enabled) {
            click(files);
            std::vector<std::string> rows;
            for (const E2e_Widget& w : e2e_frame(log)) {
                if (w.kind == "dd_row") rows.push_back(w.label);
            }
            EXPECT_EQ(rows, c.kinds);
            click({});  // a click outside closes the list
        }
    }
    {
        std::lock_guard<std::mutex> lock(game_mutex);
        game_state = {};
    }

    settings.vol_music = 40;
    frame();
    click(find("toggle", "audio"));
    EXPECT_TRUE(saved_has("audio 0"));
    for (const char* id : {"vol_music", "vol_sfx", "vol_voice"}) EXPECT_FALSE(find("slider", id).enabled) << id;
    EXPECT_TRUE(find("slider", "mouse_sens").enabled);
    EXPECT_FALSE(find("button", "Reset").enabled);
}

TEST_F(Tabs, pipeline_threads_on_a_12_cpu_host) {
    draw = [&] { game_options(ui); };
    frame();
    EXPECT_EQ(find("dropdown", "pipes").label, "6 (Best)");
    click(find("dropdown", "pipes"));
    std::vector<std::string> rows;
    for (const E2e_Widget& w : e2e_frame(log))
        if (w.kind == "dd_row") rows.push_back(w.label);
    EXPECT_EQ(rows, (std::vector<std::string>{"1", "2", "3", "4", "5", "6 (Best)", "7", "8", "9", "10", "11"}));
    click(find("dd_row", "11"));
    EXPECT_TRUE(saved_has("pipe_threads 11"));
    pick("pipes", "6 (Best)");
    EXPECT_TRUE(saved_has("pipe_threads 0"));
}

// GUI Scale stores multiples of 5 while it moves, and settings.txt follows
// it; the configuration file is written once, when the drag ends.
TEST_F(Tabs, gui_scale_drag_snaps_and_writes_the_configuration_on_release) {
    ASSERT_TRUE(write_cfg(data_path("game")));
    draw = [&] { game_options(ui); };
    frame();
    E2e_Widget s = find("slider", "gui_scale");
    int64_t track_x = s.x + 8, track_w = s.w - 16;
    auto at = [&](double v) { return track_x + int64_t((v - 50) / 150 * double(track_w)); };
    ino_t before = cfg_inode();
    int64_t y = s.y + s.h / 2;
    frame(at(100), y, true);
    for (int64_t v : {110, 127, 163}) {
        frame(at(double(v) + 0.3), y, false, true);
        EXPECT_EQ(settings.gui_scale % 5, 0) << v;
        EXPECT_EQ(settings.gui_scale, gui_scale_snap(v)) << v;
        EXPECT_TRUE(saved_has(std::string("gui_scale ") + std::to_string(gui_scale_snap(v))));
        EXPECT_EQ(cfg_inode(), before) << "written before the release";
    }
    frame(at(163.3), y);  // released
    ino_t after = cfg_inode();
    EXPECT_NE(after, before);
    std::string cfg;
    ASSERT_TRUE(file_read(data_path("game", "Corvanthile.cfg"), &cfg));
    EXPECT_NE(cfg.find("\nZQR_GUI_SCALE=165\n"), std::string::npos) << cfg;
    frame(at(163.3), y);
    EXPECT_EQ(cfg_inode(), after);
}

// Looking at a tab writes nothing: values that are not on a slider's step
// (the game's own menu writes a GUI scale of 123) are shown as they are,
// also with the pointer resting on each slider, until the user moves one.
TEST_F(Tabs, viewing_a_tab_writes_nothing) {
    settings.gui_scale = 123;
    settings.hdr = true;
    settings.hdr_peak = 1234;
    settings.vol_music = 37;
    settings.mouse_sens = 123;
    settings.movie_saturation = 123;
    ASSERT_TRUE(save_settings());
    ASSERT_TRUE(write_cfg(data_path("game")));
    std::string saved = saved_settings(), cfg;
    ASSERT_TRUE(file_read(data_path("game", "Corvanthile.cfg"), &cfg));
    ASSERT_NE(cfg.find("\nZQR_GUI_SCALE=123\n"), std::string::npos) << cfg;
    struct stat st {};
    ASSERT_EQ(stat(temp_cstr(data_path("settings.txt")), &st), 0);
    ino_t settings_inode = st.st_ino, cfg_before = cfg_inode();

    struct Tab {
        const char* name;
        std::function<void()> draw;
    };
    const Tab tabs[] = {
        {"Game Options", [&] { game_options(ui); }},
        {"Build Options", [&] { build_options(ui); }},
        {"Features & Mods", [&] { draw_features(ui, TALL); }},
        {"Input Map", [&] { draw_input_map(ui, TALL); }},
        {"Cross-Compile",
         [&] {
             draw_cross(ui, {0, 0, 1080, 760});
         }},
    };
    for (const Tab& t : tabs) {
        draw = t.draw;
        std::vector<E2e_Widget> ws = frame();
        frame();
        for (const E2e_Widget& w : ws) {
            if (w.kind == "slider") frame(w.x + w.w / 2, w.y + w.h / 2);
        }
        frame();
        EXPECT_EQ(settings.gui_scale, 123) << t.name;
        EXPECT_EQ(saved_settings(), saved) << t.name;
        ASSERT_EQ(stat(temp_cstr(data_path("settings.txt")), &st), 0);
        EXPECT_EQ(st.st_ino, settings_inode) << t.name << ": settings.txt was written again";
        EXPECT_EQ(cfg_inode(), cfg_before) << t.name << ": Corvanthile.cfg was written again";
    }
}

// While a task runs every control is disabled, and a pick that reaches a
// dropdown from a list opened before changes nothing.
TEST_F(Tabs, a_running_task_locks_the_rows) {
    draw = [&] { build_options(ui); };
    frame();
    click(find("dropdown", "opt"));
    task.running = true;
    E2e_Widget row = find("dd_row", "3 (Slowest)");
    click(row);
    EXPECT_EQ(settings.opt_level, 1);
    EXPECT_FALSE(file_exists(data_path("settings.txt")));
    for (const E2e_Widget& w : e2e_frame(log)) {
        if (w.kind == "toggle" || w.kind == "dropdown") { EXPECT_FALSE(w.enabled) << w.id; }
    }
    task.running = false;
}

TEST_F(Tabs, build_options_write_the_configuration_only_for_the_tools) {
    // With the profiler chosen, the tools add a line of their own: the
    // file is written only when its bytes change.
    settings.profiler = true;
    ASSERT_TRUE(write_cfg(data_path("game")));
    draw = [&] { build_options(ui); };
    frame();
    ino_t before = cfg_inode();
    click(find("toggle", "lto"));
    EXPECT_TRUE(saved_has("lto 1"));
    EXPECT_EQ(cfg_inode(), before);
    click(find("toggle", "tools"));
    EXPECT_TRUE(saved_has("tools 1"));
    EXPECT_NE(cfg_inode(), before);

    draw = [&] { game_options(ui); };
    frame();
    EXPECT_TRUE(has("toggle", "profiler"));
}

TEST_F(Tabs, input_map_pad_pick_key_capture_and_undo) {
    zo_input::Input_State in;
    input_ctx = &in;
    draw = [&] { draw_input_map(ui, TALL); };
    frame();
    pick("a", "B (Circle)");
    EXPECT_TRUE(saved_has("pad_map a=b,b=a"));
    EXPECT_EQ(find("dropdown", "b").label, "A (Cross)");

    click(find("button", "Remap a Key\u2026"));
    EXPECT_EQ(im_capture, Key_Capture::Key_To_Change);
    // A mouse button is no key; then Q, then W.
    for (zo_input::Key k : {zo_input::Key::None, zo_input::Key::Q, zo_input::Key::W}) {
        in = {};
        if (k != zo_input::Key::None) in.keys[int(k)] = zo_input::PRESSED | zo_input::HELD;
        else in.mouse_buttons[0] = zo_input::PRESSED;
        frame();
    }
    EXPECT_EQ(im_capture, Key_Capture::Off);
    EXPECT_TRUE(saved_has("key_map 26=20,20=26"));
    in = {};
    frame();
    click(find("button", "Undo"));
    EXPECT_EQ(saved_settings().find("key_map"), std::string::npos);
}

TEST_F(Tabs, cross_output_names_and_the_android_preset) {
    draw = [&] { draw_cross(ui, {0, 0, 1080, 760}); };
    frame();
    EXPECT_EQ(find("text", "xoutput").label, "Corvanthile");
    click(find("toggle", "cross_appimage"));
    EXPECT_TRUE(saved_has("cross_appimage 1"));
    EXPECT_EQ(find("text", "xoutput").label, "Corvanthile-aarch64.AppImage");

    pick("xtarget", "Android ARM64");
    EXPECT_TRUE(saved_has("cross_target android_arm64"));
    frame();
    EXPECT_EQ(find("text", "xoutput").label, "Corvanthile.apk");
    EXPECT_FALSE(has("toggle", "cross_appimage"));

    ASSERT_TRUE(write_cfg(data_path("game")));
    ino_t before = cfg_inode();
    settings.resolution = 4;
    settings.hdr = true;
    click(find("button", "Use Android Preset"));
    for (const char* line : {"resolution 960x540", "fps 60", "graphics custom", "shadow_res 512", "aa_method fxaa",
                             "aa_quality 1", "aniso 0", "memory_2gb 0", "fx_full 0", "minimap_circle 0", "fullscreen 0",
                             "hdr 0", "opt_level 1", "pipe_threads 2"})
        EXPECT_TRUE(saved_has(line)) << line;
    EXPECT_NE(cfg_inode(), before);
}

// A change on the option tabs, or a save folder picked, is taken by its
// frame at once: settings.txt is written, and the mods overlay rebuilt with
// the game's configuration, by workers, never on the window's thread (the
// settings writer is held here while the frame runs). Changes made while a
// write is under way end with the last one on disk.
std::atomic<bool> writer_held{false};
std::atomic<int> writes{0};
bool held_write(const Settings_Snapshot& s, zo_i18n::Text* why) {
    if (!window_probe_here()) (void)test_eventually([&] { return !writer_held.load(); });
    writes++;
    return settings_snapshot_write(s, why);
}

TEST_F(Tabs, changes_leave_the_disk_and_the_overlay_to_workers) {
    struct Restore {
        Mod_Services services = mod_services;
        ~Restore() {
            writer_held = false;
            settings_save_wait();
            settings_save_write = settings_snapshot_write;
            mod_services = services;
        }
    } restore;
    mod_services.mods_make = overlay_probed;
    mod_services.mods_prepare = overlay_probed_prepare;
    settings_save_write = held_write;
    ASSERT_TRUE(write_cfg(data_path("game")));
    window_probe_start();
    zo_input::Input_State in;
    input_ctx = &in;
    const std::string saves = dir + "/saves";
    struct Case {
        const char* why;
        std::function<void()> change;
        std::string saved, cfg;  // a line of settings.txt, of Corvanthile.cfg (none: not changed)
    };
    const Case cases[] = {
        {"Game Options", [&] { draw = [&] { game_options(ui); }, frame(), click(find("toggle", "fullscreen")); },
         "fullscreen 1", "ZQR_FULLSCREEN=1"},
        {"Input Map", [&] { draw = [&] { draw_input_map(ui, TALL); }, frame(), pick("a", "B (Circle)"); },
         "pad_map a=b,b=a", "ZQR_PAD_MAP=a=b,b=a"},
        {"a save folder picked", [&] { add_save_dir(saves); }, "save_dir " + saves, "ZQR_SAVE_DIRS=" + saves},
        {"the Android preset",
         [&] {
             draw = [&] { draw_cross(ui, {0, 0, 1080, 760}); }, frame(), pick("xtarget", "Android ARM64");
             click(find("button", "Use Android Preset"));
         },
         "resolution 960x540", "ZQR_GAME_ARGS=-Shadow=512 -MSAA=0 -Width=960 -Height=540"},
        {"a compiler picked",
         [&] {
             {
                 std::lock_guard<std::mutex> lock(deps_mutex);
                 compilers = {Compiler{"/opt/llvm/bin/clang", true, "Clang"}, Compiler{"/usr/bin/gcc", false, "GCC"}};
             }
             draw = [&] { build_options(ui); }, frame(), pick("compiler", "GCC");
         },
         "compiler /usr/bin/gcc", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        window_probe_start();
        writer_held = true;
        c.change();
        EXPECT_FALSE(window_probe_hit()) << "written or rebuilt inside a frame";
        EXPECT_EQ(("\n" + test_read(data_path("settings.txt"), true)).find("\n" + c.saved + "\n"), std::string::npos)
            << "written while the writer was held";
        writer_held = false;
        EXPECT_TRUE(saved_has(c.saved));
        if (c.cfg.empty()) continue;
        refresh_game_cfg_wait();
        std::string cfg = test_read(data_path("game", "Corvanthile.cfg"), true);
        EXPECT_NE(cfg.find("\n" + c.cfg + "\n"), std::string::npos) << cfg;
    }

    // Three picks while the first write waits: the last one ends on disk,
    // the one between is never written.
    draw = [&] { game_options(ui); };
    frame();
    writer_held = true;
    writes = 0;
    for (const char* fps : {"30", "120", "144"}) pick("fps", fps);
    writer_held = false;
    EXPECT_TRUE(saved_has("fps 144"));
    EXPECT_LE(writes.load(), 2);
    EXPECT_FALSE(window_probe_hit());
}

// While a task runs, each tab's header says why nothing can be changed;
// otherwise it says when its changes take effect.
TEST_F(Tabs, the_headers_say_when_a_task_locks_the_options) {
    const char* BUSY_OPTIONS = "The options can be changed once the current task has finished.";
    const char* BUSY_OTHERS = "These can be changed once the current task has finished.";
    struct Case {
        const char* tab;
        std::function<void(Ui_Ctx&)> draw;
        const char* idle;
        const char* busy;
    };
    const Case cases[] = {
        {"Game Options", game_options, "The game reads these as it starts: no Build needed.", BUSY_OPTIONS},
        {"Build Options", build_options, "Compiled into the game: a change here needs a Build (Run does it first).",
         BUSY_OPTIONS},
        {"Features & Mods", [](Ui_Ctx& u) { draw_features(u, TALL); },
         "These apply the next time the game starts; no Build needed.", BUSY_OTHERS},
        {"Input Map", [](Ui_Ctx& u) { draw_input_map(u, TALL); },
         "These apply the next time the game starts; no Build needed.", BUSY_OTHERS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tab);
        draw = [&] { c.draw(ui); };
        task.running = false;
        frame();
        EXPECT_TRUE(shows(ui.font_body, c.idle));
        EXPECT_FALSE(shows(ui.font_body, c.busy));
        task.running = true;
        frame();
        EXPECT_TRUE(shows(ui.font_body, c.busy));
        EXPECT_FALSE(shows(ui.font_body, c.idle));
    }
}

// The Compiler row: the compilers found, picked by label, the pick saved
// and its path beside it (a GCC with the warning); none found: a red line
// and "Where to get one", which opens the no-compiler dialog, but only
// once the check has ended.
TEST_F(Tabs, compiler_pick_and_where_to_get_one) {
    draw = [&] { build_options(ui); };
    {
        std::lock_guard<std::mutex> lock(deps_mutex);
        compilers = {Compiler{"/opt/llvm/bin/clang", true, "Clang — /opt/llvm/bin/clang"},
                     Compiler{"/usr/bin/gcc", false, "GCC"}};
    }
    settings.compiler = "/opt/llvm/bin/clang";
    frame();
    EXPECT_EQ(find("dropdown", "compiler").label, "Clang — /opt/llvm/bin/clang");
    EXPECT_TRUE(shows_note("/opt/llvm/bin/clang"));
    pick("compiler", "GCC");
    EXPECT_EQ(settings_get(&Settings::compiler), "/usr/bin/gcc");
    EXPECT_TRUE(saved_has("compiler /usr/bin/gcc"));
    EXPECT_EQ(find("dropdown", "compiler").label, "GCC");
    EXPECT_TRUE(shows_note("/usr/bin/gcc (Clang makes a faster game; no PGO with GCC)"));

    {
        std::lock_guard<std::mutex> lock(deps_mutex);
        compilers.clear();
    }
    deps_checked = false;
    frame();
    EXPECT_FALSE(has("dropdown", "compiler"));
    EXPECT_TRUE(shows(ui.font_body, "Looking for compilers\u2026"));
    for (const E2e_Widget& w : e2e_frame(log)) EXPECT_NE(w.label, "Where to get one");
    deps_checked = true;
    frame();
    EXPECT_TRUE(shows(ui.font_body, "No C compiler found", COLOR_ERROR));
    no_compiler_dialog = No_Compiler_Dialog::Settled;
    click(find("button", "Where to get one"));
    EXPECT_EQ(no_compiler_dialog, No_Compiler_Dialog::Shown);
}

// Steam Integration shows On while steam_off is clear; Memory shows 4GB
// while memory_2gb is clear; each change stores the flag the right way
// round and the note follows.
TEST_F(Tabs, steam_and_memory_rows_are_not_inverted) {
    draw = [&] { game_options(ui); };
    frame();
    EXPECT_EQ(find("toggle", "steam").value, "true");
    EXPECT_TRUE(shows_note("Achievements and cloud saves while Steam runs"));
    click(find("toggle", "steam"));
    EXPECT_TRUE(settings.steam_off);
    EXPECT_TRUE(saved_has("steam_off 1"));
    EXPECT_EQ(find("toggle", "steam").value, "false");
    EXPECT_TRUE(shows_note("No achievements or cloud saves"));

    EXPECT_EQ(find("dropdown", "memory").label, "4GB (Recommended)");
    EXPECT_TRUE(shows_note("The address space a 4 GB-patched exe gets"));
    pick("memory", "2GB");
    EXPECT_TRUE(settings.memory_2gb);
    EXPECT_TRUE(saved_has("memory_2gb 1"));
    EXPECT_EQ(find("dropdown", "memory").label, "2GB");
    EXPECT_TRUE(shows_note("The 2 GB the original exe gets"));
    pick("memory", "4GB (Recommended)");
    EXPECT_TRUE(saved_has("memory_2gb 0"));
}

// The FPS row shows an fps outside its list as "60"; the notes follow the
// value. The Resolution row's note follows the size and the aspect.
TEST_F(Tabs, fps_and_resolution_rows_show_their_value_and_note) {
    const char* VSYNC = "The display's refresh rate (VSync on)";
    const char* FAST = "Needs a display at least that fast (VSync on)";
    struct Fps {
        int64_t fps;
        const char* shown;
        const char* note;
    };
    // 75 shows as 60, and as it is above 60 it still needs a faster display.
    const Fps fpss[] = {{75, "60", FAST},
                        {0, "60", nullptr},
                        {30, "30", nullptr},
                        {60, "60", nullptr},
                        {-1, "Uncapped (VSync)", VSYNC},
                        {144, "144", FAST},
                        {240, "240", FAST}};
    draw = [&] { game_options(ui); };
    for (const Fps& c : fpss) {
        SCOPED_TRACE(c.fps);
        settings.fps = c.fps;
        frame();
        EXPECT_EQ(find("dropdown", "fps").label, c.shown);
        EXPECT_EQ(shows_note(VSYNC), c.note == VSYNC);
        EXPECT_EQ(shows_note(FAST), c.note == FAST);
    }
    struct Res {
        int64_t resolution;
        const char* note;
    };
    const Res ress[] = {
        {2, "What the game renders at; the window can be resized; no Build needed"},
        {0, "Lower is faster on the GPU, less sharp; the window can be resized; no Build needed"},
        {4, "Higher costs GPU time; the window can be resized; no Build needed"},
        {16, "Higher costs GPU time; the window can be resized; no Build needed"},
        {9, "Ultrawide: in the game, F5 / F6 widen / narrow the field of view, F7 resets it; no Build needed"},
    };
    for (const Res& c : ress) {
        SCOPED_TRACE(c.resolution);
        settings.resolution = c.resolution;
        frame();
        for (const Res& other : ress)
            EXPECT_EQ(shows_note(other.note), std::string(other.note) == c.note) << other.note;
    }
    // A pick of a smaller size gives its note at once.
    settings.resolution = 2;
    frame();
    pick("resolution", "854 x 480");
    EXPECT_TRUE(shows_note(ress[1].note));
}

// A slider's Reset puts the default back and saves it, in settings.txt and
// the game's configuration; the button then goes away.
TEST_F(Tabs, a_slider_reset_saves_the_default) {
    settings.vol_music = 40;
    ASSERT_TRUE(write_cfg(data_path("game")));
    std::string cfg;
    ASSERT_TRUE(file_read(data_path("game", "Corvanthile.cfg"), &cfg));
    ASSERT_NE(cfg.find("\nZQR_VOL_MUSIC=40\n"), std::string::npos) << cfg;
    draw = [&] { game_options(ui); };
    frame();
    ino_t before = cfg_inode();
    click(find("button", "Reset"));
    EXPECT_EQ(settings.vol_music, 100);
    EXPECT_TRUE(saved_has("vol_music 100"));
    EXPECT_NE(cfg_inode(), before);
    // The game's default needs no line.
    ASSERT_TRUE(file_read(data_path("game", "Corvanthile.cfg"), &cfg));
    EXPECT_EQ(cfg.find("ZQR_VOL_MUSIC="), std::string::npos) << cfg;
    for (const E2e_Widget& w : e2e_frame(log)) EXPECT_NE(w.label, "Reset");
}

// A key capture ends when a task starts and on Reset Keyboard: keys pressed
// afterwards remap nothing.
TEST_F(Tabs, input_map_key_capture_ends_on_a_task_and_on_reset_keyboard) {
    zo_input::Input_State in;
    input_ctx = &in;
    draw = [&] { draw_input_map(ui, TALL); };
    auto press = [&](zo_input::Key k) {
        in = {};
        in.keys[int(k)] = zo_input::PRESSED | zo_input::HELD;
        frame();
        in = {};
        frame();
    };
    struct Case {
        const char* why;
        bool by_task;
    };
    for (const Case& c : {Case{"a task starts", true}, Case{"Reset Keyboard", false}}) {
        SCOPED_TRACE(c.why);
        settings.key_map.fill(0);
        settings.key_map[30] = 31;  // one remapped key: Reset Keyboard can be pressed
        settings.key_map[31] = 30;
        frame();
        click(find("button", "Remap a Key\u2026"));
        ASSERT_TRUE(logged_label(e2e_frame(log), "Cancel"));
        if (c.by_task) {
            task.running = true;
            frame();
            task.running = false;
            frame();
        } else {
            click(find("button", "Reset Keyboard"));
            EXPECT_TRUE(saved_settings().find("key_map") == std::string::npos) << saved_settings();
        }
        EXPECT_TRUE(logged_label(e2e_frame(log), "Remap a Key\u2026"));
        EXPECT_FALSE(logged_label(e2e_frame(log), "Cancel"));
        std::string before = saved_settings();
        press(zo_input::Key::Q);
        press(zo_input::Key::W);
        EXPECT_EQ(settings.key_map[20], 0);
        EXPECT_EQ(settings.key_map[26], 0);
        EXPECT_EQ(saved_settings(), before);
    }
}

// A dot beside a controller row marks a button that presses another one;
// the rows left as they are have none.
// The controller's buttons at the window's minimum in every language: two
// columns wherever two hold the names, and no name cut either way.
TEST_F(Tabs, input_map_keeps_two_columns_where_they_hold_the_names) {
    constexpr Rect AT_940{0, 0, 940 - 2 * 24, 2400};  // the tab's room in the smallest window
    draw = [&] { draw_input_map(ui, AT_940); };
    for (size_t li = 0; li < std::size(zo_i18n::LANGS); li++) {
        zo_i18n::lang_select((int64_t)li);
        fonts_make(ui);
        std::vector<std::string> cuts;
        fit_cuts = &cuts;
        std::set<int64_t> columns;
        for (const E2e_Widget& w : frame())
            if (w.kind == "dropdown") columns.insert(w.x);
        fit_cuts = nullptr;
        EXPECT_EQ(columns.size(), 2u) << zo_i18n::LANGS[li].code;
        for (std::string_view l : PAD_LABELS)
            EXPECT_EQ(std::count(cuts.begin(), cuts.end(), std::string(zo_i18n::tr(l))), 0)
                << zo_i18n::LANGS[li].code << ": " << zo_i18n::tr(l);
    }
    zo_i18n::lang_select(0);
    fonts_make(ui);
}

TEST_F(Tabs, input_map_marks_the_remapped_controller_rows) {
    draw = [&] { draw_input_map(ui, TALL); };
    frame();
    auto dot_beside = [&](std::string_view id) {
        E2e_Widget dd = find("dropdown", id);
        Rect near{dd.x - 12, dd.y, 12, dd.h};
        for (const ren::Vertex& v : mem.last.vertices) {
            if (v.color == COLOR_ACCENT && v.x >= near.x && v.x <= near.x + near.w && v.y >= near.y &&
                v.y <= near.y + near.h)
                return true;
        }
        return false;
    };
    EXPECT_FALSE(dot_beside("a"));
    EXPECT_FALSE(dot_beside("b"));
    pick("a", "B (Circle)");
    frame();
    EXPECT_TRUE(dot_beside("a"));
    EXPECT_TRUE(dot_beside("b"));  // swapped
    EXPECT_FALSE(dot_beside("x"));
}

// The CPU row's note says which computers a build runs on; the Build
// button waits for the dependency check as well as for the game and the
// toolchain.
TEST_F(Tabs, cross_cpu_note_and_build_waits_for_the_check) {
    draw = [&] { draw_cross(ui, {0, 0, 1080, 760}); };
    {
        std::lock_guard<std::mutex> lock(game_mutex);
        game_state = {};
        game_state.known = game_state.ok = true;
    }
    {
        std::lock_guard<std::mutex> lock(deps_mutex);
        compilers = {Compiler{"/usr/bin/clang", true, "Clang"}};
    }
    if (!file_exists("/usr/bin/ld.lld")) GTEST_SKIP() << "no /usr/bin/ld.lld beside /usr/bin/clang";
    frame();
    EXPECT_TRUE(shows_note("Runs on every ARM64 CPU"));
    click(find("dropdown", "xcpu"));
    std::vector<std::string> rows;
    for (const E2e_Widget& w : e2e_frame(log))
        if (w.kind == "dd_row") rows.push_back(w.label);
    ASSERT_GE(rows.size(), 2u);
    click(find("dd_row", rows[1]));
    frame();
    EXPECT_TRUE(shows_note("Faster there, but only that CPU and newer ones"));
    EXPECT_FALSE(shows_note("Runs on every ARM64 CPU"));
    pick("xtarget", "Android ARM64");
    frame();
    EXPECT_TRUE(shows_note("Runs on every 64-bit ARM phone"));

    deps_checked = false;
    frame();
    EXPECT_FALSE(find("button", "Build for Android ARM64").enabled);
    deps_checked = true;
    frame();
    EXPECT_TRUE(find("button", "Build for Android ARM64").enabled);
}

}  // namespace
}  // namespace launcher
