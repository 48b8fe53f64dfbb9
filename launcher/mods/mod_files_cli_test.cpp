// Mod archives as users meet them, through the launcher program's
// --hd-import and --build: file names in any letter case reach the jobs
// that use them later (the overlay's table edits, HD Models+ and Body
// Sculpting Apply, the built game's configuration), and archives made to
// fill the disk are refused before they do, leaving nothing behind. The
// applies run here, on the launcher's own data folder, with the fake Wine
// playing the models tool; the built game's view of the overlay is read by
// the Python reader of the synthetic game.
#include "launcher/core/deps.h"
#include "launcher/core/mod_catalog.h"
#include "launcher/core/process.h"
#include "launcher/core/settings.h"
#include "launcher/core/task.h"
#include "launcher/mods/hard_mode.h"
#include "launcher/mods/hd_models.h"
#include "launcher/mods/import_test_util.h"
#include "launcher/mods/install_services.h"
#include "launcher/mods/sculpt.h"
#include "launcher/mods/tools.h"
#include "shared/zo_system/base/lower.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <sys/statvfs.h>

using namespace launcher;
using namespace import_test;

namespace {

std::string game_py(const std::string& args) {
    return test_sh("LC_ALL=C.UTF-8 " + python() + " " + test_fixture("mods/game.py") + " " + args);
}

std::string make_zips(const std::string& args) {
    return test_sh("LC_ALL=C.UTF-8 " + python() + " " + test_fixture("mods/make_zips.py") + " " + args + " 2>&1");
}

// A home with the fixture game (found through Steam, buildable) whose
// ulmar_data also holds the synthetic game's archives; the launcher runs
// with a plain environment. The tests' own calls use the same data folder.
struct Mod_Files : ::testing::Test, Test_Home {
    std::string game, bin = home + "/bin";
    Settings keep = settings;
    std::string keep_dir = data_dir;

    void SetUp() override {
        game = test_fixture_game(home);
        game_py("make " + game + " --no-c");
        make_dirs(data);
        settings = Settings{};
        settings.game_dir = game;
        data_dir = data;
    }
    void TearDown() override {
        task_join_last();
        settings = keep;
        data_dir = keep_dir;
        std::lock_guard<std::mutex> lock(deps_mutex);
        deps[int(Dep_Kind::Wine)].path.clear();
    }

    using Run = Test_Home::Result;
    Run import(const std::string& archive) { return launch("--hd-import " + sh_quote(archive)); }
    // The settings as the launcher reads them from here on.
    void save() { ASSERT_TRUE(save_settings()); }
};

// The edits every Hard Mode file makes: one word of a table of the game.
const char* const HARD_EDIT = "DB\\Btl\\BT_Chara.wdb\r\nrec_a,0,w,0x12345678\r\n";

Files hard_lower() {
    Files f;
    for (const Hard_Mod& row : HARD_MODS)
        for (std::string_view name : row.files)
            if (!name.empty()) f["hard mode 1.16/" + ascii_lower(name)] = HARD_EDIT;
    return f;
}

// HD Models+ whose descriptions make the models of their variant's codes;
// Kessa's Ultimate asks about the weapon. tool and data: how the archive
// spells the tool's path and the descriptions' folder.
Files hdm_spelt(const std::string& tool, const std::string& data) {
    Files f;
    for (const Hd_Model_Char& c : HDM_CHARS)
        for (const Hd_Model_Variant& v : c.variants)
            for (size_t k = 0; k < v.txt.size(); k++)
                f["HD Models+/" + data + "/" + std::string(v.txt[k])] =
                    "model " + std::string(v.codes[k < v.codes.size() ? k : 0]) + "\n";
    f["HD Models+/" + data + "/X_Kessa2.txt"] = "model c201\n::A Hide the weapon?\n::I\nweapon hidden\n::E\n";
    f["HD Models+/" + tool] = "MZ";
    return f;
}

// Body Sculpting in lower case; Kessa's batch file takes HD Models+'s
// Ultimate description and adds the answers.
Files sculpt_lower() {
    Files f;
    for (const Sculpt_Char& c : SCULPT_CHARS) f["sculpting/" + ascii_lower(c.bat)] = "@echo off\r\n:SCULPT\r\n";
    f["sculpting/" + ascii_lower(SCULPT_CHARS[0].bat)] =
        "@echo off\r\n:SCULPT\r\nset file=Kessa\r\n:CONTSCULPT\r\n"
        "for /f \"tokens=*\" %%a in (Data/X_Kessa2.txt) do (\r\n  echo %%A>>%file%_sculpt.txt\r\n)\r\n"
        "choice /c 123456789 /m \"Hips\"\r\necho hips %errorlevel%>>%file%_sculpt.txt\r\n"
        "choice /c hn /m \"Select the Kesa model with the (H)Q hair or the (N)ormal hair:\"\r\n"
        "echo hair %errorlevel%>>%file%_sculpt.txt\r\ngoto modifymodel\r\n";
    f["sculpting/data/vrnx_sculpting.bin"] = "sculpting data";
    return f;
}

}  // namespace

// Each archive spells the mod's files in its own way; the import takes it
// (exit 0) and the job after it finds the files. Then the applies and a
// build: the game's configuration names the overlay, and the built game
// reads the Hard Mode table and the sculpted model from it.
TEST_F(Mod_Files, mods_in_any_letter_case_reach_the_jobs_that_use_them) {
    TEST_NEEDS_TOOL("clang");
    {
        std::lock_guard<std::mutex> lock(deps_mutex);
        deps[int(Dep_Kind::Wine)].path = fake_wine_install(bin);
    }
    std::copy(std::begin(HARD_PRESETS[3]), std::end(HARD_PRESETS[3]), settings.hard.begin());  // "Hard"
    settings.hd_models[0] = 3;                                                                 // Kessa: Ultimate
    settings.sculpt[0][0] = 3;                                                                 // Kessa's hips
    save();
    Task t;
    auto task_log = [&] {
        std::string s;
        for (const std::string& l : t.lines) s += l + "\n";
        return s;
    };
    struct Row {
        const char* what;
        const char* mod;  // its folder in mod_src, emptied first
        Files files;
        std::function<void()> then;  // the job that uses the files
    };
    const Row rows[] = {
        {"Hard Mode in lower case", "hardmode", hard_lower(),
         [&] {
             Mods_Log log;
             Hard_Edits e;
             EXPECT_TRUE(hard_edits(log, &e)) << log.en();
             EXPECT_EQ(e.count("db/btl/bt_chara.wdb"), 1u) << log.en();
         }},
        {"HD Models+ with supportfiles/varnholt hd models.exe", "hdmodels",
         hdm_spelt("supportfiles/varnholt hd models.exe", "Data"), [&] { EXPECT_TRUE(hdm_ready()); }},
        {"HD Models+ with a data/ folder", "hdmodels", hdm_spelt("SupportFiles/Varnholt HD Models.exe", "data"),
         [&] {
             EXPECT_TRUE(hdm_ready());
             hdm_apply_task(t);
             EXPECT_FALSE(t.failed) << task_log();
             EXPECT_EQ(std::string(hdm_applied(0)), std::string(hdm_want(0))) << task_log();
         }},
        {"Body Sculpting in lower case", "sculpt", sculpt_lower(),
         [&] {
             t.lines.clear();
             sculpt_apply_task(t);
             EXPECT_FALSE(t.failed) << task_log();
             EXPECT_EQ(t.lines.empty() ? "" : t.lines.back(),
                       "Body Sculpting applied to 1 character (HD Models+'s Ultimate models, sculpted). The game "
                       "uses it the next time it starts.");
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        test_sh("rm -rf " + sh_quote(data + "/mod_src/" + row.mod));
        Run r = import(make_zip(row.files));
        ASSERT_EQ(r.status, 0) << r.out;
        row.then();
    }
    Run built = launch("--build");
    ASSERT_EQ(built.status, 0) << built.out;
    std::string cfg = slurp(data + "/game/Corvanthile.cfg");
    EXPECT_TRUE(test_has_line(cfg, "ZQR_MOD_DIR=" + data + "/mods")) << cfg << built.out;
    std::string out = test_temp_dir();
    std::string seen = game_py("read " + game + "/ulmar_data " + data + "/mods u " + out +
                               " db/btl/bt_chara.wdb chr/pc/c201/bin/c201.win32.trb");
    EXPECT_EQ(seen, "db/btl/bt_chara.wdb overlay\nchr/pc/c201/bin/c201.win32.trb overlay\n");
}

// A Hard Mode edit that does not fit the game's table: the build still
// succeeds with the other edits, and its log (which the command line
// prints, and the Activity panel shows in the user's language) says which
// edit was skipped; so does the log of a mod task that rewrites the file.
TEST_F(Mod_Files, a_hard_mode_edit_that_does_not_apply_is_told_in_the_tasks_log) {
    TEST_NEEDS_TOOL("clang");
    std::string hard = data + "/mod_src/hardmode/";
    ASSERT_TRUE(make_dirs(hard));
    ASSERT_EQ(std::string(HARD_MODS[0].files[1]), std::string(HARD_MARKER));
    ASSERT_TRUE(
        file_write(hard + std::string(HARD_MARKER), "DB\\Btl\\BT_Chara.wdb\r\nrec_a,0,w,7\r\nrec_a,999,w,1\r\n"));
    settings.hard[0] = 1;
    save();
    const std::string file(HARD_MARKER);

    Run built = launch("--build", "", "", Err::dropped);
    ASSERT_EQ(built.status, 0) << built.out;
    EXPECT_TRUE(test_has_line(built.out, file + ": rec_a word 999: not in the table, skipped")) << built.out;
    std::string cfg = slurp(data + "/game/Corvanthile.cfg");
    EXPECT_TRUE(test_has_line(cfg, "ZQR_MOD_DIR=" + data + "/mods")) << cfg;

    mods_install_services();
    zo_i18n::i18n_init();
    struct English {
        ~English() { zo_i18n::lang_select(0); }
    } english;
    Task t;
    ASSERT_TRUE(mod_cfg_refresh(t));
    EXPECT_FALSE(t.failed);
    std::vector<std::string> shown;  // as the Activity panel shows the log in German
    zo_i18n::lang_select(6);
    ASSERT_EQ(zo_i18n::LANGS[6].code, "de");
    for (size_t i = 0; i < t.lines.size() && i < t.line_formats.size(); i++)
        shown.push_back(zo_i18n::format_args_tr(t.line_formats[i], t.lines[i]));
    EXPECT_NE(std::find(t.lines.begin(), t.lines.end(), file + ": rec_a word 999: not in the table, skipped"),
              t.lines.end());
    EXPECT_NE(std::find(shown.begin(), shown.end(), file + ": rec_a Wort 999: nicht in der Tabelle, übersprungen"),
              shown.end())
        << testing::PrintToString(shown);
}

// Archives whose entries would fill the disk, and one that is refused only
// after thousands of files were unpacked: each import fails with its
// reason, and the Hard Mode folder holds just what the earlier good import
// put there.
TEST_F(Mod_Files, archives_that_would_fill_the_disk_are_refused_and_leave_nothing) {
    Files good;
    for (const Hard_Mod& row : HARD_MODS)
        for (std::string_view name : row.files)
            if (!name.empty()) good[std::string(name)] = HARD_EDIT;
    ASSERT_EQ(import(make_zip(good)).status, 0);
    std::string hard = data + "/mod_src/hardmode";
    Files before = tree(hard);
    ASSERT_EQ(before.size(), 11u);

    std::string dir = test_temp_dir();
    std::string names;
    for (const auto& [name, _] : hard_lower()) names += " " + sh_quote(name);
    // Twice the free space in entries of 1 GiB, each a few bytes packed.
    struct statvfs v {};
    ASSERT_EQ(statvfs(data.c_str(), &v), 0);
    int64_t gib = int64_t(1) << 30, free = int64_t(v.f_bavail) * int64_t(v.f_frsize);
    std::string huge;
    for (int64_t i = 0; i < 2 * (free / gib) + 4; i++) huge += " big/" + std::to_string(i) + ".txt";
    Files many = hard_lower();
    many.erase("hard mode 1.16/varnht_hard_chain600.txt");
    for (int i = 0; i < 3000; i++) many["more/" + std::to_string(i) + ".txt"] = "x";
    struct Row {
        const char* what;
        std::string archive;
        std::string says;  // in the last line
    } rows[] = {
        {"every entry the same data", dir + "/overlap.zip",
         "Cannot import overlap.zip: its entries hard mode 1.16/varnht_hard_chain600.txt and hard mode "
         "1.16/varnht_hard_enemyhp50.txt overlap inside the ZIP, which no ZIP tool makes: it is damaged or made to "
         "fill the disk -- download it again."},
        {"sizes past the free space", dir + "/declared.zip", " would unpack to "},
        {"an entry bigger than it says", dir + "/liar.zip",
         "Cannot unpack varnht_hard_qtv+30.txt from the ZIP: it unpacks to more than the 1000 bytes the ZIP gives as "
         "its size: the ZIP is damaged or made to fill the disk -- download it again."},
        {"refused after 3,010 files", make_zip(many),
         "mod.zip has no VARNHT_Hard_Chain600.txt: not the Hard Mode version this launcher knows (1.16)."},
    };
    EXPECT_EQ(make_zips("overlap " + rows[0].archive + names), "");
    EXPECT_EQ(make_zips("declared " + rows[1].archive + " " + std::to_string(gib) + " varnht_hard_qtv+30.txt" + huge),
              "");
    EXPECT_EQ(make_zips("liar " + rows[2].archive + " varnht_hard_qtv+30.txt 1000"), "");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Run r = import(row.archive);
        EXPECT_EQ(r.status, 1) << r.out;
        std::string last = r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
        EXPECT_NE(last.find(row.says), std::string::npos) << r.out;
        EXPECT_TRUE(tree(hard) == before) << test_sh("ls " + sh_quote(hard) + " | head");
        EXPECT_EQ(test_sh("ls -A " + sh_quote(data + "/mod_src")), "hardmode\n");
    }
}
