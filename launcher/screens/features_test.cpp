// The Features & Mods tab through whole frames on the in-memory back end,
// on data folders laid out as the imports leave them: the rows, notes and
// buttons it shows (read back through the widget log), the picks it takes
// and what lands in settings.txt and the game's configuration file.
#include "launcher/core/game_cfg.h"
#include "launcher/core/mod_catalog.h"
#include "launcher/core/mod_services.h"
#include "launcher/core/paths.h"
#include "launcher/core/process.h"
#include "launcher/core/settings.h"
#include "launcher/core/task.h"
#include "launcher/mods/hd_models.h"
#include "launcher/mods/install_services.h"
#include "launcher/mods/overlay.h"
#include "launcher/screens/features.h"
#include "launcher/screens/kit_test_util.h"
#include "launcher/screens/picker.h"
#include "launcher/screens/tabs.h"
#include "launcher/screens/widgets.h"
#include "launcher/screens/window.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/lower.h"
#include "shared/zo_system/base/temp.h"
#include "tests/support/env_guard.h"
#include "tests/support/support.h"

#include <atomic>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace launcher {
namespace {

// Tall enough for every row: nothing scrolls away.
constexpr Rect TALL{0, 0, 1080, 6000};

// Fixture for whole-frame tests: a test lays out files and settings, calls `frame`, then looks
// widgets up in `last` by id or label and clicks them where they were drawn. The tab reads its
// state anew on every frame, so a change made behind its back (a file written, a flag set) needs
// another `frame` before it can be checked.
struct Features : Kit {
    std::string dir, game;
    Env_Guard env;
    Log_Reader log;
    // Replaced as a whole by the next `frame`. A Logged copied out earlier keeps the rectangle and
    // state of the frame it came from.
    std::vector<Logged> last;  // the widgets of the newest frame
    Rect area = TALL;

    // `data_dir` is set before the first `data_path` call, which builds on it, and `settings`
    // starts from its defaults, so a test names just the settings it cares about. The widget log
    // is opened last.
    void SetUp() override {
        Kit::SetUp();
        dir = test_temp_dir();
        data_dir = dir + "/data";
        game = dir + "/game";
        ASSERT_TRUE(make_dirs(data_path("game")));
        ASSERT_TRUE(make_dirs(game + "/ulmar_data/sys"));
        settings = Settings{};
        settings.game_dir = game;
        features_reset();
        ASSERT_TRUE(log.open(dir + "/widgets.jsonl"));
    }
    // The order matters: the workers are waited for first, because they still use the settings and
    // folders, and only then are the flags put back that the next test expects to find off.
    void TearDown() override {
        log.close();
        task_join_last();         // a task the test started ends before its state is reset
        refresh_game_cfg_wait();  // and a configuration rewrite it asked for, before the data folder goes
        (void)test_eventually([&] { return !launcher::pick.busy.load(); }, std::chrono::seconds(5));
        // A chooser result nobody took is dropped here, or the next test's `pick_poll` would act
        // on it. The name is qualified because inside this fixture plain `pick` is the dropdown
        // helper below.
        launcher::pick.done.store(0);
        task.running = false;
        game_running = false;
        confirm_hd_uninstall = confirm_hd_discard = false;
        Kit::TearDown();
    }
    // Draws one frame of the tab alone, without the rest of the window. The default pointer (-1,
    // -1) lies outside the area, so nothing is hovered. `clicked` marks the frame in which the
    // button goes down, `held` that it is down. The returned reference is to `last`, so the next
    // call changes what it refers to.
    const std::vector<Logged>& frame(int64_t x = -1, int64_t y = -1, bool clicked = false, bool held = false) {
        begin(x, y, clicked, held);
        draw_features(ui, area);
        end();
        return last = log.next();
    }
    // The widget of this kind with this id, else the first of this kind
    // and label (buttons and list rows), in the newest frame.
    std::optional<Logged> get(std::string_view kind, std::string_view name) {
        // The id wins over the label: "hd" finds the toggle by id, while "Uninstall" is found by
        // its text. Where several buttons carry the same text, such as Get or Remove, the topmost
        // one logged is returned, and some tests count on that.
        std::optional<Logged> w = logged_id(last, kind, name);
        return w ? w : logged(last, name, kind);
    }
    // For widgets that must be there. A missing one is recorded as a failure and an empty Logged
    // comes back, so the test runs on and reports its other checks too. Use `has` where absence is
    // the expected answer.
    Logged find(std::string_view kind, std::string_view name) {
        std::optional<Logged> w = get(kind, name);
        if (!w) ADD_FAILURE() << "no " << kind << " " << name;
        return w.value_or(Logged{});
    }
    bool has(std::string_view kind, std::string_view name) { return get(kind, name).has_value(); }
    std::string note(std::string_view id) { return find("note", id).label; }
    // Takes two frames: the first delivers the click at the middle of the widget, the second
    // redraws with the pointer resting there, so `last` shows the state after the click. Without
    // the second frame a test would read notes drawn before or while the change was made.
    void click(const Logged& w) {
        frame(w.r.x + w.r.w / 2, w.r.y + w.r.h / 2, true);
        frame(w.r.x + w.r.w / 2, w.r.y + w.r.h / 2);
    }
    // Works because `click` ends on a redrawn frame: after the first click the open list's rows
    // are already in `last`, and the second click can find its row by label.
    void pick(std::string_view id, std::string_view row) {
        click(find("dropdown", id));
        click(find("dd_row", row));
    }
    // The path needs a slash, since everything before the last one is created as the folder. The
    // text defaults to empty because much of what the tab looks for is only the presence of a
    // file. A failed ASSERT leaves this helper, not the test that called it.
    void put(std::string_view path, std::string_view text = "") {
        ASSERT_TRUE(make_dirs(path.substr(0, path.rfind('/'))));
        ASSERT_TRUE(file_write(path, text));
    }
    // Lays out what a successful Apply of HD Models+ leaves for character c
    // with its current choice: the marker and every model file.
    void hdm_make(int64_t c) {
        // The wanted text follows the current settings, so a test sets the character's choice
        // before calling this. Changing the choice afterwards makes the marker stale, which is how
        // the tests reach the "Changed" notes.
        std::string want(hdm_want(c));
        std::string name = ascii_lower(HDM_CHARS[c].name);
        put(data_path("hdmodels/out", name + ".txt"), want + "\n");
        for (const Hd_Model_Variant& v : HDM_CHARS[c].variants) {
            // This is a prefix match, so a wanted text beginning "Ultimate, Normal Hair" also
            // matches the variant "Ultimate", and the files of both are laid out. The marker still
            // holds the one exact text.
            if (!want.starts_with(v.label)) continue;
            for (std::string_view code : v.codes)
                for (const char* ext : {".trb", ".imgb"}) put(std::string(hdm_model_file(code, ext)), "m");
        }
    }
    // The same for an Apply of Body Sculpting for sculpting character k.
    void sculpt_make(int64_t k) {
        const Sculpt_Char& ch = SCULPT_CHARS[k];
        // One marker, named after the first code, stands for the models of both codes. Like the
        // marker above it records the choice at the time of the call, and for the first character
        // that includes the hair of its HD Models+ choice.
        put(data_path("sculpt/out", std::string(ch.code1) + ".txt"), std::string(sculpt_want(k)) + "\n");
        for (std::string_view code : {ch.code1, ch.code2})
            for (const char* ext : {".trb", ".imgb"}) put(std::string(sculpt_out_file(code, ext)), "m");
    }
    // One empty file at this path is enough for the tab to count the mod as imported; the tests
    // using it never need the tool to run.
    void import_hdm() { put(data_path("mod_src", "hdmodels", "SupportFiles", "Varnholt HD Models.exe")); }
    void import_sculpt() { put(data_path("mod_src", "sculpt", "VRNX_Sculpting.bin")); }
    // The colour a note's first line was drawn in, or 0 when it was not
    // drawn in the grey or the text colour.
    Color note_colour(std::string_view first_line) {
        return drew_text_in(mem.last, ui.font_small, first_line, {COLOR_SECONDARY, COLOR_TEXT}).value_or(0);
    }
    // Returns the index that `settings.hd_models` stores for a choice. The label must match in
    // full, so "Ultimate" does not stop at "Ultimate, Normal Hair". An unknown label is a recorded
    // failure and gives 0.
    static int64_t variant(int64_t c, std::string_view label) {
        for (size_t i = 0; i < HDM_CHARS[c].variants.size(); i++)
            if (HDM_CHARS[c].variants[i].label == label) return int64_t(i);
        ADD_FAILURE() << "no variant " << label;
        return 0;
    }
};

// [SECTION] HD Textures

TEST_F(Features, hd_folder_states) {
    // Each case lays out a folder and states what all three notes, the switch and both buttons
    // must then say, so a change to one state can't silently alter another widget. `lay` takes the
    // fixture as a parameter and can use `put` and `game`.
    struct Case {
        const char* name;
        std::function<void(Features&)> lay;
        std::string project_note, hd_note, old_note;
        bool hd_shown, hd_enabled, uninstall, discard;
    };
    auto imported = [](Features& t) {
        // The region letter decides the voices named in the note: u reads as English here, and c
        // as Japanese in a later test.
        t.put(data_path("hd", "corvanthile_hd.txt"), "zip=/home/u/Downloads/VHDP.zip\nregion=u\n");
        // The HD copy is a.pac and the game's file A.PAC: the two are paired although their case
        // differs.
        t.put(data_path("hd", "sys", "a.pac"), "hd");
        // The game's own copy, large and sparse.
        t.put(t.game + "/ulmar_data/sys/A.PAC");
        // Only the length is set, so hardly any disk space is used. The expected note shows
        // gigabytes of 10^9 bytes: 2,340,000,000 becomes 2.3, while dividing by 2^30 would give
        // 2.2. `put` has just emptied the file, so a case run after another starts from the same
        // size.
        ASSERT_EQ(truncate(temp_cstr(t.game + "/ulmar_data/sys/A.PAC"), 2'340'000'000), 0);
    };
    // The four flags ending each row are, in order: the switch shown on, the switch usable,
    // Uninstall usable, Discard Old Assets usable.
    const Case cases[] = {
        {"no HD folder", [](Features&) {},
         "Get downloads the mod's ZIP (Nexus Mods); Import ZIP\u2026 puts its textures beside the game's (about 25 GB "
         "free needed while it runs)",
         "Import an HD mod first",
         "After an import: deletes the mod's ZIP and the game's archives the HD copies replace", false, false, false,
         false},
        {"a stopped import", [](Features& t) { ASSERT_TRUE(make_dirs(data_path("hd_work", "x"))); },
         "A stopped import's files are kept: Import ZIP\u2026 goes on from them, Uninstall deletes them",
         "Import an HD mod first",
         "After an import: deletes the mod's ZIP and the game's archives the HD copies replace", false, false, true,
         false},
        {"imported", imported,
         "Imported from /home/u/Downloads/VHDP.zip (English voices); the game's own files are unchanged",
         "The game's own textures", "Frees about 2.3 GB (the mod's ZIP and the game's replaced archives)", false, true,
         true, true},
        {"discarded",
         [&](Features& t) {
             imported(t);
             // With the archive gone the HD copy is the only one left, so the switch is expected
             // on and locked, and nothing remains to discard.
             ASSERT_EQ(unlink(temp_cstr(t.game + "/ulmar_data/sys/A.PAC")), 0);
             t.put(data_path("hd", "discarded.txt"), "# deleted\n" + t.game + "/ulmar_data/sys/A.PAC\n");
         },
         "Imported from /home/u/Downloads/VHDP.zip (English voices); the game's own files are unchanged",
         "The game's original archives were discarded: the HD textures are always used",
         "Discarded (Steam's Verify integrity of game files restores them)", true, false, true, false},
        // A Discard that stopped part-way: the rest can still go.
        {"discarded in part",
         [&](Features& t) {
             imported(t);
             // The list names B.PAC while A.PAC is still there with its HD copy. The list alone
             // locks the switch on, and the remaining archive keeps Discard enabled with its 2.3
             // GB to free.
             t.put(data_path("hd", "discarded.txt"), "# deleted\n" + t.game + "/ulmar_data/sys/B.PAC\n");
         },
         "Imported from /home/u/Downloads/VHDP.zip (English voices); the game's own files are unchanged",
         "The game's original archives were discarded: the HD textures are always used",
         "Frees about 2.3 GB (the mod's ZIP and the game's replaced archives)", true, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the data folder's side is cleared between cases. The game's A.PAC stays or is
        // missing as the previous case left it, which is why `imported` writes it again.
        test_sh("rm -rf '" + data_dir + "/hd' '" + data_dir + "/hd_work'");
        c.lay(*this);
        frame();
        EXPECT_EQ(note("hd_project"), c.project_note);
        EXPECT_EQ(note("hd"), c.hd_note);
        EXPECT_EQ(note("old_assets"), c.old_note);
        Logged hd = find("toggle", "hd");
        EXPECT_EQ(hd.value, c.hd_shown ? "true" : "false");
        EXPECT_EQ(hd.enabled, c.hd_enabled);
        EXPECT_EQ(find("button", "Uninstall").enabled, c.uninstall);
        EXPECT_EQ(find("button", "Discard Old Assets").enabled, c.discard);
        EXPECT_TRUE(find("button", "Get").enabled);
    }

    // The switch of a discarded folder stays on whatever the setting says.
    settings.hd = false;
    // The folder is still that of the last case, so this click lands on a locked switch: it must
    // neither change the setting nor what is shown.
    click(find("toggle", "hd"));
    EXPECT_EQ(find("toggle", "hd").value, "true");
    EXPECT_FALSE(settings.hd);
}

TEST_F(Features, hd_region_against_the_voices) {
    put(data_path("hd", "corvanthile_hd.txt"), "zip=VHDP.zip\nregion=u\n");
    // The fonts and GUI archive has a marker of its own beside the textures' one. With both
    // present, the switch's note names both sets.
    put(data_path("hd", "corvanthile_hd_gui.txt"), "archive=gui.7z\nfiles=1200\n");
    frame();
    EXPECT_EQ(note("hd_gui"), "Imported from gui.7z (1200 files): sharper fonts, menus and maps");
    EXPECT_TRUE(find("button", "Import Archive Again\u2026").enabled);
    click(find("toggle", "hd"));
    EXPECT_TRUE(settings.hd);
    EXPECT_TRUE(saved_has("hd 1"));
    EXPECT_EQ(note("hd"), "The game uses the HD Project's and the HD Fonts & GUI textures");
    // The import was made for region u. Picking other voices makes the textures unsuitable
    // although the files haven't moved, and the note has to say so at once.
    pick("voice", "Japanese");
    EXPECT_EQ(note("hd"),
              "Imported for English voices: with these voices the game's own textures are used (Import again)");
}

TEST_F(Features, importing_note_and_the_locked_tab) {
    put(data_path("hd", "corvanthile_hd.txt"), "zip=VHDP.zip\nregion=c\n");
    // No worker is started: the flag, name and status are set by hand to hold the tab in its busy
    // state for as long as the checks need. TearDown clears the flag.
    task.running = true;
    {
        std::lock_guard<std::mutex> lock(task.mu);
        task.name = "HD Textures";
        task.status = "Unpacking textures (3 of 9)";
    }
    frame();
    EXPECT_EQ(note("hd_project"), "Importing: Unpacking textures (3 of 9)");
    // Notes can't be operated and are skipped. Of everything else, a widget must be enabled
    // exactly when it is a Get button, because opening a web page touches no setting or file. A
    // new control that forgets the lock fails here.
    for (const Logged& w : last) {
        if (w.kind == "note" || w.kind == "note_box") continue;
        EXPECT_EQ(w.enabled, w.label == "Get") << w.kind << " " << w.id << " " << w.label;
    }
    {
        std::lock_guard<std::mutex> lock(task.mu);
        task.name = "Build";
    }
    // With another task's name the status line isn't about the import, so the note goes back to
    // describing what was imported.
    frame();
    EXPECT_EQ(note("hd_project"), "Imported from VHDP.zip (Japanese voices); the game's own files are unchanged");
}

TEST_F(Features, uninstall_and_discard_wait_for_the_game) {
    put(data_path("hd", "corvanthile_hd.txt"), "zip=VHDP.zip\nregion=u\n");
    put(data_path("hd", "sys", "a.pac"), std::string(1000, 'x'));
    // The import log lies beside the hd folder, not in it. Its 24 bytes are the ones added to the
    // folder's size in the check below.
    put(data_path("hd_import.log"), std::string(24, 'l'));
    game_running = true;
    frame();
    EXPECT_FALSE(find("button", "Uninstall").enabled);
    EXPECT_FALSE(find("button", "Discard Old Assets").enabled);
    game_running = false;
    frame();
    click(find("button", "Uninstall"));
    // The button only raises the question and works out the size to show. Nothing is deleted yet,
    // which is why Discard Old Assets can still be clicked straight after.
    EXPECT_TRUE(confirm_hd_uninstall);
    EXPECT_EQ(hd_uninstall_size, tree_size(data_path("hd")) + 24);
    click(find("button", "Discard Old Assets"));
    EXPECT_TRUE(confirm_hd_discard);

    // Only the import's log left: nothing to uninstall.
    test_sh("rm -rf '" + data_dir + "/hd'");
    frame();
    EXPECT_FALSE(find("button", "Uninstall").enabled);
}

// [SECTION] Button Icons, Hard Mode

TEST_F(Features, button_icons_without_the_mod) {
    settings.force_buttons = 3;
    settings.button_icons = true;
    frame();
    EXPECT_EQ(note("force_buttons"), "Import the mod above for these icons (else the game's own)");
    // The stored setting is on, but with no icon files the switch has to show off and be locked:
    // it shows what the game will do, not what is stored.
    EXPECT_EQ(find("toggle", "button_icons").value, "false");
    EXPECT_FALSE(find("toggle", "button_icons").enabled);
    EXPECT_EQ(note("button_icons"), "Import the mod first");
    pick("force_buttons", "Keyboard");
    EXPECT_TRUE(saved_has("force_buttons keyboard"));
    // The keyboard choice needs no imported icons, so its note doesn't ask for the mod.
    EXPECT_EQ(note("force_buttons"), "Always the keyboard's keys");
}

TEST_F(Features, hard_mode_presets_and_rows) {
    frame();
    EXPECT_FALSE(has("dropdown", "hard_preset"));
    EXPECT_EQ(note("hard_files"), "Get opens the mod's page (Nexus Mods: Gameplay Tweaks, its Hard Mode file); Import "
                                  "ZIP\u2026 takes its files");
    put(data_path("mod_src", "hardmode", "VARNHT_Hard_QTV+30.txt"));
    frame();
    EXPECT_EQ(find("dropdown", "hard_preset").label, "Custom");  // all Off
    pick("hard_preset", "Hard");
    // A preset writes all eight rows at once, in row order: the leading 2 is row 0, which the
    // dropdown checks below then show as its option 2.
    EXPECT_TRUE(saved_has("hard 2,1,2,1,0,1,0,0"));
    EXPECT_EQ(find("dropdown", "hard_preset").label, "Hard");
    EXPECT_EQ(find("dropdown", "hard_0").label, std::string(HARD_MODS[0].options[2]));
    // The preset shown is worked out from the rows rather than stored. Row 7 goes from 0 to 1, the
    // eight values no longer match Hard, and the label falls back to Custom.
    pick("hard_7", std::string(HARD_MODS[7].options[1]));
    EXPECT_EQ(settings.hard[7], 1);
    EXPECT_EQ(find("dropdown", "hard_preset").label, "Custom");
    // Custom changes nothing.
    pick("hard_preset", "Custom");
    EXPECT_EQ(settings.hard[7], 1);
    EXPECT_EQ(settings.hard[0], 2);

    // A stored index beyond a row's options shows its last one.
    settings.hard[1] = 9;
    frame();
    EXPECT_EQ(find("dropdown", "hard_1").label, std::string(HARD_MODS[1].options.back()));
}

// Import: the chosen archive goes to the import, which recognises the Hard
// Mode files; Home shows the task, and the tab its options afterwards.
TEST_F(Features, import_through_the_chooser) {
    std::string src = dir + "/mod", zip = dir + "/Hard Mode.zip", bin = dir + "/bin";
    // The archive holds every file the Hard Mode table names, so the import can recognise it.
    // Empty names in the table are unused places and are skipped.
    for (const Hard_Mod& m : HARD_MODS)
        for (std::string_view name : m.files)
            if (!name.empty()) put(src + "/Hard/" + std::string(name), "edit\n");
    int st = 0;
    test_sh("cd " + sh_quote(src) + " && LC_ALL=C.UTF-8 zip -qr " + sh_quote(zip) + " Hard", &st);
    ASSERT_EQ(st, 0);
    // The launcher's chooser runs zenity from PATH and reads the chosen path from its output. This
    // script answers with $PICK at once, so no window opens.
    put(bin + "/zenity", "#!/bin/sh\nprintf '%s\\n' \"$PICK\"\n");
    ASSERT_EQ(chmod(temp_cstr(bin + "/zenity"), 0755), 0);
    // The test's folder comes first, so its script is found before an installed zenity. The system
    // folders stay on the path for other tools.
    env.set("PATH", (bin + ":/usr/bin:/bin").c_str());
    env.set("DISPLAY", ":99");
    env.set("PICK", zip.c_str());
    // Any tab but Home, so that the switch to 0 checked below is a real change.
    tab = 4;
    frame();
    click(find("button", "Import ZIP\u2026"));  // the first: any Import takes any known mod
    (void)test_eventually(
        [&] {
            // The chooser runs in the background and only leaves its result; `pick_poll` on this
            // thread takes it and starts the import. Waiting without polling would never see
            // `done` cleared.
            pick_poll();
            return !launcher::pick.busy.load() && !launcher::pick.done.load();
        },
        std::chrono::seconds(5));
    EXPECT_EQ(tab, 0);
    // The worker has to end before its outcome is read, or `failed` might still be false only
    // because nothing has gone wrong yet.
    task_join_last();
    {
        std::lock_guard<std::mutex> lock(task.mu);
        // The one import task keeps this name whichever mod the archive turns out to hold.
        EXPECT_EQ(task.name, "HD Textures");
        EXPECT_FALSE(task.failed);
    }
    frame();
    EXPECT_EQ(find("dropdown", "hard_preset").label, "Custom");
    EXPECT_EQ(note("hard_files"), "Imported: the options apply the next time the game starts (saves stay compatible)");
}

// [SECTION] HD Models+, Body Sculpting

TEST_F(Features, hd_models_and_sculpting_without_their_sources) {
    frame();
    EXPECT_FALSE(has("toggle", "hd_models_on"));
    EXPECT_FALSE(has("dropdown", "hdm_0"));
    EXPECT_FALSE(has("dropdown", "sculpt_char"));
    EXPECT_EQ(note("sculpt_files"), "An add-on of HD Models+ (above: import it too). Get opens the mod's page; Import "
                                    "ZIP\u2026 takes its files");
    // The sculpting mod alone: its rows, but no Apply without HD Models+.
    put(data_path("mod_src", "sculpt", "VRNX_Sculpting.bin"));
    frame();
    EXPECT_EQ(note("sculpt_files"),
              "Imported. It reshapes HD Models+'s Ultimate models: import HD Models+ (above) first");
    // The sculpting rows appear with the add-on alone, but its Apply stays locked, since it
    // reshapes models that only HD Models+ brings.
    EXPECT_FALSE(find("button", "Apply Sculpting").enabled);
    EXPECT_EQ(note("sculpt_apply"), "Needs HD Models+ imported (above)");
}

TEST_F(Features, hd_models_choices) {
    put(data_path("mod_src", "hdmodels", "SupportFiles", "Varnholt HD Models.exe"));
    frame();
    for (size_t c = 0; c < std::size(HDM_CHARS); c++)
        EXPECT_EQ(note(temp_printf("hdm_%zu", c)), "The game's own model") << c;
    // With each character on the game's own model there is nothing to make, which counts as
    // applied. The switch below stays locked all the same, because no model has been made that it
    // could turn on.
    EXPECT_EQ(note("hdm_apply"), "Applied: the models match these choices");
    EXPECT_FALSE(find("toggle", "hd_models_on").enabled);
    EXPECT_EQ(note("hd_models_on"), "Apply HD Models below first");
    EXPECT_EQ(find("toggle", "hd_models_weapons").value, "true");

    pick("hdm_0", "High Quality");
    EXPECT_TRUE(saved_has("hd_models 1,0,0,0,0,0"));
    EXPECT_EQ(note("hdm_0"), "Changed: Apply HD Models below makes it");
    EXPECT_TRUE(note("hdm_apply").starts_with("Changed: Apply HD Models runs"));

    click(find("toggle", "hd_models_weapons"));
    // The switch and the setting run opposite ways: the switch shows weapons, the setting hides
    // them. Turning the switch off therefore sets `hd_models_hide`.
    EXPECT_TRUE(settings.hd_models_hide);
    EXPECT_EQ(note("hd_models_weapons"), "Hidden: Kessa's and Raskia's costumes without the sabrelock / spear");
}

// A new HD Models+ choice: the frame that takes it goes on at once, the
// mods overlay is rebuilt off the window's thread (the rebuild is held
// here, and frames keep coming meanwhile), and then the game, as an
// independent reader plays it, gets the models of the new choices.
std::atomic<bool> overlay_held{false}, overlay_on_window{false};
pthread_t window_thread;
// Takes the place of the overlay's clock and so runs in the middle of a rebuild. A worker calling
// it is kept waiting until `overlay_held` is cleared. The window's thread is only noted and never
// made to wait, because it is the one that has to clear the flag.
int64_t held_clock() {
    if (pthread_equal(pthread_self(), window_thread)) overlay_on_window = true;
    else (void)test_eventually([&] { return !overlay_held.load(); });
    // 4,000,000,000 seconds in nanoseconds is 4 * 10^18, which still fits a signed 64-bit integer
    // (about 9.2 * 10^18) and lies far beyond the time of any file written here.
    return int64_t(4'000'000'000) * 1'000'000'000;  // every file counts as settled
}

TEST_F(Features, a_models_choice_leaves_the_overlay_to_a_worker) {
    // The services and the clock are global. They are kept here and put back at the end, so later
    // tests don't run with the real services or the held clock.
    Mod_Services keep_services = mod_services;
    int64_t (*keep_clock)() = overlay_clock;
    mods_install_services();
    window_thread = pthread_self();
    overlay_clock = held_clock;
    const std::string py = "LC_ALL=C.UTF-8 /usr/bin/python3 " + sh_quote(test_fixture("mods/game.py"));
    int st = 0;
    test_sh(py + " make " + sh_quote(game), &st);
    ASSERT_EQ(st, 0);
    put(data_path("mod_src", "hdmodels", "SupportFiles", "Varnholt HD Models.exe"));
    settings.hd_models_on = true;
    std::vector<std::string> paths;
    std::vector<std::string> made;  // the model file's bytes for each path
    for (int c : {1, 2}) {
        settings.hd_models[size_t(c)] = 1;
        for (std::string_view code : HDM_CHARS[c].variants[1].codes)
            for (const char* ext : {".trb", ".imgb"}) {
                // The content tells character and file type apart: 20000 times 'b' for character 1
                // or 'c' for character 2, then the extension. A model served under the wrong path
                // therefore can't compare equal.
                std::string bytes = std::string(20000, char('a' + c)) + ext;
                put(hdm_model_file(code, ext), bytes);
                // `paths` and `made` grow in step, all of character 1's files before character
                // 2's. The expected result further down splits them by that position.
                paths.push_back(model_rel(code, ext));
                made.push_back(bytes);
            }
        std::string name = ascii_lower(HDM_CHARS[c].name);
        // The marker is written after the choice is set above, since `hdm_want` answers for the
        // current settings.
        put(data_path("hdmodels", "out", name + ".txt"), hdm_want(c));
    }
    put(data_path("game", "Corvanthile.cfg"));
    // This first build runs directly on the test's thread, with the hold off, and is finished when
    // the call returns. It sets `overlay_on_window`, so that flag is cleared again before the part
    // under test.
    ASSERT_TRUE(refresh_game_cfg());
    // Reads each path through the game script with the overlay in place; the script writes result
    // i to a file named i. Going by a separate reader checks what the game would get, not what the
    // launcher believes it built.
    auto reads = [&] {
        std::string out = test_temp_dir(), args;
        for (const std::string& p : paths) args += " " + p;
        test_sh(py + " read " + sh_quote(game + "/ulmar_data") + " " + sh_quote(data_path("mods")) + " u " +
                sh_quote(out) + args);
        std::vector<std::string> bytes;
        for (size_t i = 0; i < paths.size(); i++) bytes.push_back(test_read(out + "/" + std::to_string(i), true));
        return bytes;
    };
    ASSERT_EQ(reads(), made);
    // The same read with an overlay folder that doesn't exist gives the game's own files, needed
    // below as the expected content for the character set back to Original.
    std::string original_dir = test_temp_dir(), args;
    for (const std::string& p : paths) args += " " + p;
    test_sh(py + " read " + sh_quote(game + "/ulmar_data") + " " + sh_quote(dir + "/none") + " u " +
            sh_quote(original_dir) + args);

    overlay_on_window = false;
    // Raised before the pick, so the rebuild that the pick asks for is certain to stop at the
    // clock.
    overlay_held = true;
    frame();
    pick("hdm_2", "Original");
    EXPECT_EQ(settings.hd_models[2], 0);
    frame();  // frames go on while the rebuild waits
    EXPECT_FALSE(overlay_on_window.load()) << "the overlay was rebuilt inside a frame";
    // The worker is still held, so the game has to keep getting the complete old set: a half-built
    // overlay must not be visible.
    EXPECT_EQ(reads(), made) << "the overlay is rebuilt only once the worker may go on";
    overlay_held = false;
    refresh_game_cfg_wait();

    std::vector<std::string> want = made;
    // Each code has two files, so the first 2 * codes entries belong to character 1 and keep their
    // made models. If it had two codes, entries 0 to 3 would stay and those from 4 on would become
    // the game's own.
    for (size_t i = 0; i < paths.size(); i++)
        if (i >= 2 * HDM_CHARS[1].variants[1].codes.size())
            want[i] = test_read(original_dir + "/" + std::to_string(i), true);
    EXPECT_EQ(reads(), want);
    std::string cfg = test_read(data_path("game", "Corvanthile.cfg"));
    // Character 1 still uses a made model, so the configuration must go on naming the overlay
    // folder after the rebuild.
    EXPECT_NE(cfg.find("ZQR_MOD_DIR=" + std::string(data_path("mods")) + "\n"), std::string::npos) << cfg;

    overlay_clock = keep_clock;
    mod_services = keep_services;
}

TEST_F(Features, sculpting_character_and_shapes) {
    put(data_path("mod_src", "hdmodels", "SupportFiles", "Varnholt HD Models.exe"));
    put(data_path("mod_src", "sculpt", "VRNX_Sculpting.bin"));
    settings.sculpt[1][0] = 0;  // unset: as is
    frame();
    EXPECT_EQ(note("sculpt_char"), "All as is: this character keeps its HD Models+ choice");
    // The whole saved file is compared, so switching the shown character mustn't write anything at
    // all.
    std::string before = saved_settings();
    pick("sculpt_char", "Mireth");
    EXPECT_EQ(sculpt_char, 1);
    EXPECT_EQ(saved_settings(), before) << "the shown character is not a setting";
    // An unset shape, stored as 0, is shown as option 4, the row's "as is" position.
    EXPECT_EQ(find("dropdown", "sculpt_1_0").label, std::string(SCULPT_CHARS[1].shapes[0].options[4]));
    EXPECT_FALSE(has("dropdown", "sculpt_0_0"));

    pick("sculpt_1_0", std::string(SCULPT_CHARS[1].shapes[0].options[8]));
    // Stored shapes count from 1 because 0 means unset: picking option 8 stores 9.
    EXPECT_EQ(settings.sculpt[1][0], 9);
    EXPECT_EQ(note("sculpt_char"), "Changed: Apply Sculpting below makes its model");
    EXPECT_TRUE(note("sculpt_apply").starts_with("Changed: Apply Sculpting runs HD Models+'s models tool"));
}

TEST_F(Features, apply_starts_its_task_and_shows_home) {
    put(data_path("mod_src", "hdmodels", "SupportFiles", "Varnholt HD Models.exe"));
    put(data_path("mod_src", "sculpt", "VRNX_Sculpting.bin"));
    tab = 4;
    game_running = true;
    frame();
    EXPECT_FALSE(find("button", "Apply HD Models").enabled);
    EXPECT_FALSE(find("button", "Apply Sculpting").enabled);
    game_running = false;
    struct Case {
        const char* button;
        const char* task;
    };
    for (const Case& c : {Case{"Apply HD Models", "HD Models+"}, Case{"Apply Sculpting", "Body Sculpting"}}) {
        SCOPED_TRACE(c.button);
        tab = 4;
        frame();
        click(find("button", c.button));
        EXPECT_EQ(tab, 0);
        // Joined before the lock is taken: the worker has then written its result, and it can't be
        // left waiting for a lock held by this thread.
        task_join_last();
        std::lock_guard<std::mutex> lock(task.mu);
        EXPECT_EQ(task.name, c.task);
        EXPECT_TRUE(task.failed) << "no game to take the models from";
    }
}

// A character whose chosen model was made says so; the HD Models+ switch
// can be used once some model was made, and its note follows it; the Apply
// note is grey once everything is made, else in the text colour.
TEST_F(Features, hd_models_made_notes_and_the_switch) {
    import_hdm();
    // Set before `hdm_make` below: the first frame shows a choice with no model made, the second
    // the same choice with its marker and files in place.
    settings.hd_models[0] = uint8_t(variant(0, "High Quality"));
    frame();
    EXPECT_EQ(note("hdm_0"), "Changed: Apply HD Models below makes it");
    EXPECT_FALSE(find("toggle", "hd_models_on").enabled);
    EXPECT_EQ(note("hd_models_on"), "Apply HD Models below first");
    EXPECT_EQ(note_colour("Changed: Apply HD Models runs the mod's models tool"), COLOR_TEXT);

    hdm_make(0);
    frame();
    EXPECT_EQ(note("hdm_0"), "Made: the game uses it");
    EXPECT_EQ(note("hdm_1"), "The game's own model");
    EXPECT_EQ(note("hdm_apply"), "Applied: the models match these choices");
    EXPECT_EQ(note_colour("Applied: the models match these choices"), COLOR_SECONDARY);
    Logged sw = find("toggle", "hd_models_on");
    EXPECT_TRUE(sw.enabled);
    EXPECT_EQ(sw.value, "false");
    EXPECT_EQ(note("hd_models_on"), "The game's own models");
    click(sw);
    EXPECT_TRUE(saved_has("hd_models_on 1"));
    EXPECT_EQ(note("hd_models_on"), "The game uses the models made below");

    // Another choice than the one made: changed again.
    pick("hdm_0", "Ultimate");
    // The marker still names High Quality, so the new choice no longer matches it, although files
    // from the earlier Apply are there.
    EXPECT_EQ(note("hdm_0"), "Changed: Apply HD Models below makes it");
}

// Body Sculpting: the switch and its notes once a model was made; the
// first character's note names the hair of its HD Models+ choice; the Apply
// note's colour says whether anything is left to make, whichever text it
// shows.
TEST_F(Features, sculpting_switch_hair_and_apply_notes) {
    import_sculpt();
    // Without HD Models+: nothing to make is grey, something to make is in
    // the text colour.
    frame();
    EXPECT_EQ(note_colour("Needs HD Models+ imported (above)"), COLOR_SECONDARY);
    // One shape away from unset is enough to leave something to make. The text is the same as
    // before and only its colour changes, so the colour must not depend on which note is shown.
    settings.sculpt[0][0] = 9;
    frame();
    EXPECT_EQ(note_colour("Needs HD Models+ imported (above)"), COLOR_TEXT);

    import_hdm();
    frame();
    EXPECT_FALSE(find("toggle", "sculpt_on").enabled);
    EXPECT_EQ(note("sculpt_on"), "Apply Sculpting below first");
    EXPECT_EQ(note_colour("Changed: Apply Sculpting runs HD Models+'s models tool"), COLOR_TEXT);

    struct Hair {
        const char* variant;
        const char* note;
    };
    const Hair hairs[] = {
        {"Ultimate, Normal Hair", "Its sculpted Ultimate model (normal hair) matches these choices"},
        {"Ultimate", "Its sculpted Ultimate model (HQ hair) matches these choices"},
    };
    for (const Hair& h : hairs) {
        SCOPED_TRACE(h.variant);
        // The choice is set before `sculpt_make`, so the marker names this hair. The second turn
        // replaces the first turn's marker.
        settings.hd_models[0] = uint8_t(variant(0, h.variant));
        sculpt_make(0);
        frame();
        EXPECT_EQ(note("sculpt_char"), h.note);
        EXPECT_EQ(note("sculpt_apply"), "Applied: the models match these shapes");
        EXPECT_EQ(note_colour("Applied: the models match these shapes"), COLOR_SECONDARY);
    }
    // The hair choice changed since: this character is to be made again.
    settings.hd_models[0] = uint8_t(variant(0, "Ultimate, Normal Hair"));
    // The marker was last written for "Ultimate". Going back to normal hair makes it stale without
    // any shape being touched.
    frame();
    EXPECT_EQ(note("sculpt_char"), "Changed: Apply Sculpting below makes its model");
    sculpt_make(0);

    Logged sw = find("toggle", "sculpt_on");
    frame();
    sw = find("toggle", "sculpt_on");
    EXPECT_TRUE(sw.enabled);
    EXPECT_EQ(note("sculpt_on"), "The game's models (or HD Models+'s)");
    click(sw);
    EXPECT_TRUE(saved_has("sculpt_on 1"));
    EXPECT_EQ(note("sculpt_on"), "The game uses the sculpted models");
}

// With the icons imported: the files row says so, the switch works and
// its note follows it, and the forced console icons are offered as such.
TEST_F(Features, button_icons_with_the_icons_imported) {
    put(data_path("button_icons", "button_ps.dds"), "dds");
    put(data_path("button_icons", "button_xb.dds"), "dds");
    settings.button_icons = true;
    settings.force_buttons = 3;
    frame();
    EXPECT_EQ(note("button_icons_files"), "Imported: PlayStation and Xbox 360 icons");
    EXPECT_TRUE(has("button", "Import ZIP Again\u2026"));
    Logged sw = find("toggle", "button_icons");
    EXPECT_TRUE(sw.enabled);
    EXPECT_EQ(sw.value, "true");
    EXPECT_EQ(note("button_icons"),
              "No controller: keyboard keys; a PlayStation controller: its buttons; any other: Xbox 360 buttons");
    EXPECT_EQ(note("force_buttons"), "Always these, whatever is plugged in");
    click(sw);
    EXPECT_TRUE(saved_has("button_icons 0"));
    EXPECT_EQ(find("toggle", "button_icons").value, "false");
    EXPECT_EQ(note("button_icons"), "The game's own prompts (as its settings say)");
}

// Before the rows were measured the panel is sized from an estimate that
// counts the save folders and the booster rows; from the second frame on,
// from the rows themselves.
TEST_F(Features, the_first_frame_sizes_the_panel_from_the_estimate) {
    // The panel's height isn't logged, so it is taken from the drawn geometry: the distance
    // between the highest and lowest vertex in the panel's colour.
    auto panel_h = [&] {
        int64_t top = INT64_MAX, bottom = INT64_MIN;
        for (const ren::Vertex& v : mem.last.vertices) {
            if (v.color != COLOR_PANEL) continue;
            top = std::min(top, int64_t(v.y));
            bottom = std::max(bottom, int64_t(v.y));
        }
        return bottom - top;
    };
    // What a panel of a known height measures as drawn (its rounded
    // corners and edge fall a little inside its rectangle).
    begin(-1, -1);
    panel(ui, {0, 0, 400, 1000}, 7, COLOR_PANEL);
    end();
    // How much shorter a panel measures than its rectangle. Added to a later measurement it gives
    // back the rectangle's height.
    const int64_t inside = 1000 - panel_h();
    struct Case {
        bool boost;
        int dirs;
    };
    for (const Case& c : {Case{false, 0}, Case{true, 0}, Case{false, 2}, Case{true, 3}}) {
        SCOPED_TRACE(testing::Message() << "boost " << c.boost << ", " << c.dirs << " save folders");
        // Forgets the measured height, so the next frame is a first frame again and must use the
        // estimate.
        features_reset();
        settings.boost = c.boost;
        settings.save_dir.clear();
        for (int i = 0; i < c.dirs; i++) settings.save_dir.push_back(dir + "/saves" + std::to_string(i));
        frame();
        // The boosters count 8 rows when on, the switch and its seven keys, and 1 when off; 14
        // rows are always there. With boosters on and 3 folders that is 3 + 8 + 14 = 25 rows, so
        // the height is 16 + 4 + 204 + 90 + 1250 = 1564. With neither it is 15 rows and 1064.
        int64_t rows = c.dirs + (c.boost ? 8 : 1) + 14;
        EXPECT_EQ(panel_h() + inside, 16 + 4 + 6 * 34 + 5 * 18 + rows * 50);
        // This frame is sized from what the first one measured. The frame after it must come out
        // the same, or the panel would keep changing size while nothing changes.
        frame();
        int64_t measured = panel_h();
        frame();
        EXPECT_EQ(panel_h(), measured);
        EXPECT_GT(measured, 0);
    }
}

// [SECTION] General sections

TEST_F(Features, languages_and_the_stored_subtitles) {
    settings.subtitles = 7;  // a language of the other edition
    frame();
    EXPECT_EQ(find("dropdown", "subtitles").label, "English");
    EXPECT_EQ(find("dropdown", "voice").label, "English");
    click(find("dropdown", "subtitles"));
    int rows = 0;
    for (const Logged& w : last) rows += w.kind == "dd_row";
    EXPECT_EQ(rows, 6);
    frame(-1, -1, true);  // closes the list
    frame();
    // The list shows English because 7 isn't among its six rows, but opening and closing it
    // mustn't write that substitute back. The check after the voice change makes sure that saving
    // another setting doesn't either.
    EXPECT_EQ(settings.subtitles, 7);

    // The configuration is rewritten only where it already exists, so an empty one is put there
    // first. Any content afterwards proves the rewrite.
    ASSERT_TRUE(file_write(data_path("game", "Corvanthile.cfg"), ""));
    pick("voice", "Japanese");
    EXPECT_TRUE(saved_has("voice japanese"));
    refresh_game_cfg_wait();
    std::string cfg;
    ASSERT_TRUE(file_read(data_path("game", "Corvanthile.cfg"), &cfg));
    EXPECT_FALSE(cfg.empty()) << "the configuration is rewritten";
    EXPECT_EQ(settings.subtitles, 7);

    pick("movie_colors", "Original");
    EXPECT_TRUE(settings.movie_colors);
    EXPECT_EQ(note("movie_colors"),
              "As the PC release shows them: dark scenes crushed to black, bright ones blown out");
}

TEST_F(Features, slider_saves_the_configuration_on_release) {
    ASSERT_TRUE(file_write(data_path("game", "Corvanthile.cfg"), ""));
    frame();
    // Reset is offered only while the value differs from its default of 100, so it is missing here
    // and can be clicked after the drag.
    EXPECT_FALSE(has("button", "Reset"));
    Rect s = find("slider", "movie_brightness").r;
    int64_t y = s.y + s.h / 2;
    // Press at the middle, then drag with the button held to two pixels inside the right end,
    // which gives the maximum of 150. Only the first of these frames carries the click.
    frame(s.x + s.w / 2, y, true, true);
    frame(s.x + s.w - 2, y, false, true);
    EXPECT_EQ(settings.movie_brightness, 150);
    EXPECT_TRUE(saved_has("movie_brightness 150"));
    std::string cfg;
    ASSERT_TRUE(file_read(data_path("game", "Corvanthile.cfg"), &cfg));
    EXPECT_EQ(cfg, "") << "written during the drag";
    // The button is up in this frame, which ends the drag and asks for the configuration to be
    // written. The write may finish later, hence the wait before reading.
    frame(s.x + s.w - 2, y, false, false);
    refresh_game_cfg_wait();
    ASSERT_TRUE(file_read(data_path("game", "Corvanthile.cfg"), &cfg));
    EXPECT_NE(cfg, "");
    click(find("button", "Reset"));
    EXPECT_EQ(settings.movie_brightness, 100);
    EXPECT_TRUE(saved_has("movie_brightness 100"));
}

TEST_F(Features, save_folders_counts_and_remove) {
    std::string a = dir + "/saves", gone = dir + "/gone";
    // The extension counts in any case and other files don't, so s1.dat and S2.DAT make 2 and
    // notes.txt is left out.
    for (const char* f : {"/s1.dat", "/S2.DAT", "/notes.txt"}) put(a + f);
    settings.save_dir = {gone, a};
    frame();
    EXPECT_EQ(note("save_dir_0"), "Not found");
    EXPECT_EQ(note("save_dir_1"), "2 .dat files");
    // The first Remove belongs to the missing folder: a folder needn't exist to be taken off the
    // list. The other one then moves up to row 0.
    click(find("button", "Remove"));  // the first row's
    EXPECT_EQ(settings.save_dir, std::vector<std::string>{a});
    EXPECT_EQ(saved_settings().find("save_dir " + gone), std::string::npos);
    EXPECT_TRUE(saved_has("save_dir " + a));

    // Add Folder through a stand-in chooser: its folder joins the list.
    std::string bin = dir + "/bin", more = dir + "/more saves";
    // The folder's name has a space in it, so the path has to come through the chooser's output
    // and settings.txt unsplit.
    put(more + "/a.dat");
    put(bin + "/zenity", "#!/bin/sh\nprintf '%s\\n' \"$PICK\"\n");
    ASSERT_EQ(chmod(temp_cstr(bin + "/zenity"), 0755), 0);
    env.set("PATH", (bin + ":/usr/bin:/bin").c_str());
    env.set("DISPLAY", ":99");
    env.set("PICK", more.c_str());
    click(find("button", "Add Folder\u2026"));
    (void)test_eventually(
        [&] {
            pick_poll();
            return !launcher::pick.busy.load() && !launcher::pick.done.load();
        },
        std::chrono::seconds(5));
    frame();
    // A new folder goes to the end, so it is row 1 in the note check below, which also covers the
    // singular "file".
    EXPECT_EQ(settings.save_dir, (std::vector<std::string>{a, more}));
    EXPECT_TRUE(saved_has("save_dir " + more));
    EXPECT_EQ(note("save_dir_1"), "1 .dat file");
}

TEST_F(Features, boosters_show_their_keys) {
    frame();
    EXPECT_FALSE(has("note", "F1"));
    click(find("toggle", "boost"));
    EXPECT_TRUE(saved_has("boost 1"));
    std::vector<std::string> keys;
    // The click has already redrawn the tab; this further frame reads the rows afresh. The key
    // notes are picked out by an id beginning with a capital F and compared in the order drawn.
    for (const Logged& w : frame())
        if (w.kind == "note" && w.id.starts_with("F")) keys.push_back(w.id);
    EXPECT_EQ(keys, (std::vector<std::string>{"F1", "F2", "F3", "F4", "F8", "F9", "F10"}));
}

}  // namespace
}  // namespace launcher
