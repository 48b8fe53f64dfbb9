// HD Models+ and Body Sculpting Apply, end to end: a synthetic game made by
// the Python writer, the mods' folders made here, the models tool played by
// the fake Wine (it writes each model it is asked for as the game's own
// bytes followed by "model by <description>"), and the game's view of the
// overlay afterwards read by the Python reader.
#include "launcher/mods/hd_models.h"
#include "launcher/mods/sculpt.h"

#include "launcher/core/deps.h"
#include "launcher/core/mod_catalog.h"
#include "launcher/core/paths.h"
#include "launcher/core/settings.h"
#include "launcher/core/task.h"
#include "launcher/core/task_test_util.h"
#include "launcher/mods/archive_test_util.h"
#include "launcher/mods/overlay.h"
#include "tests/fake_wine/fake_wine.h"

#include <gtest/gtest.h>

using namespace launcher;

namespace {

// `args` goes into a shell command as it stands, so paths passed here must need no quoting. The
// result is what the script prints.
std::string game_py(const std::string& args) {
    return test_sh("LC_ALL=C.UTF-8 " + python() + " " + test_fixture("mods/game.py") + " " + args);
}

// The loop copies HD Models+'s description into Kessa's own text file, then each `choice` adds a
// line with its %errorlevel%, the position of the pressed key in the /c list. With "hn", H gives 1
// and N gives 2.
const char* const KESSA_BAT =
    "@echo off\r\nset file=Kessa\r\n:CONTSCULPT\r\n"
    "for /f \"tokens=*\" %%a in (Data/X_Kessa2.txt) do (\r\n  echo %%A>>%file%_sculpt.txt\r\n)\r\n"
    "choice /c 123456789 /m \"Hips\"\r\necho hips %errorlevel%>>%file%_sculpt.txt\r\n"
    "choice /c hn /m \"Select the Kesa model with the (H)Q hair or the (N)ormal hair:\"\r\n"
    "echo hair %errorlevel%>>%file%_sculpt.txt\r\ngoto modifymodel\r\n";
// A batch file with no questions: its result is just the copied description.
const char* const MIRETH_BAT = "set file=Mireth\r\n:CONTSCULPT\r\n"
                               "for /f %%a in (Data/X_Mireth2.txt) do (\r\necho %%A>>%file%_sculpt.txt\r\n)\r\n"
                               "goto modifymodel\r\n";

// `settings`, `data_dir` and `deps` are globals, so each test swaps in its own. `keep` and
// `keep_dir` are filled when the fixture is constructed, before SetUp changes the globals. They
// are not filled again, so a test may call TearDown and SetUp repeatedly and the first values
// still come back at the end.
struct Apply : ::testing::Test {
    Settings keep = settings;
    std::string keep_dir = data_dir;
    std::string game, bin, mods_src;
    Task t;

    void SetUp() override {
        settings = Settings{};
        // A new folder on each SetUp, so a second call within one test starts without the files
        // and tool calls of the first.
        std::string root = test_temp_dir();
        data_dir = root + "/data";
        game = root + "/game";
        bin = root + "/bin";
        game_py("make " + game + " --no-c");
        settings.game_dir = game;
        {
            // The inner block releases `deps_mutex` before the rest of the set-up and before a
            // task runs.
            std::lock_guard<std::mutex> lock(deps_mutex);
            deps[int(Dep_Kind::Wine)].path = fake_wine_install(bin);
        }
        mods_src = data_dir + "/mod_src/hdmodels";
        // The fake Wine plays this program, so two bytes are enough. The file still has to exist:
        // without it Apply asks for the import.
        test_put(mods_src + "/SupportFiles/Varnholt HD Models.exe", "MZ");
        // The code after "model" tells the fake tool which model to make. Kessa's Ultimate has two
        // descriptions, and X_Kessa2 alone carries a question block, so both the answered and the
        // unchanged path are covered.
        const std::pair<const char*, const char*> descriptions[] = {
            {"Kessa.txt", "model c201\n"},
            {"X_Kessa2.txt", "model c201\n::A Hide the weapon?\n::I\nweapon hidden\n::E\n"},
            {"X_Kessa1.txt", "model c001\n"},
            {"Borrik.txt", "model c202\n"},
            {"X_Mireth2.txt", "model c205\n"},
            {"X_Mireth1.txt", "model c005\n"},
        };
        for (auto [name, text] : descriptions) test_put(mods_src + "/Data/" + name, text);
        test_put(data_dir + "/mod_src/sculpt/VRNX_Sculpting.bin", "sculpting data");
        test_put(data_dir + "/mod_src/sculpt/VRNX Kessa Body Sculpting.bat", KESSA_BAT);
        test_put(data_dir + "/mod_src/sculpt/VRNX Mireth Body Sculpting.bat", MIRETH_BAT);
    }
    void TearDown() override {
        settings = keep;
        data_dir = keep_dir;
        // Clears the fake Wine's path so that a later test does not find a program in this test's
        // folder.
        std::lock_guard<std::mutex> lock(deps_mutex);
        deps[int(Dep_Kind::Wine)].path.clear();
    }

    std::string log() {
        std::string s;
        for (const std::string& l : t.lines) s += l + "\n";
        return s;
    }
    std::string last_line() { return t.lines.empty() ? "" : t.lines.back(); }
    // The description file names the models tool was run on, in order.
    std::vector<std::string> tool_runs() {
        std::vector<std::string> runs;
        // The tool is matched by its lower-case name. The check for two arguments comes before
        // args[1] is read and leaves out calls of another shape.
        for (const Fake_Wine_Call& c : fake_wine_calls(bin))
            if (c.tool == "varnholt hd models.exe" && c.args.size() == 2) runs.push_back(c.args[1]);
        return runs;
    }
    // The game's own bytes of a model file.
    std::string game_model(const std::string& path) {
        // The mods folder given to the reader, "none" inside a new folder, does not exist, so no
        // overlay file can stand in for the game's own. The reader puts the first file asked for
        // into "0".
        std::string out = test_temp_dir();
        game_py("read " + game + "/ulmar_data " + out + "/none u " + out + " " + path);
        return slurp(out + "/0");
    }
    std::string game_reads(const std::string& path) {
        // Reads like game_model, but through the overlay in data_dir. The new output folder keeps
        // an earlier read's "0" from being taken for this one.
        std::string out = test_temp_dir();
        game_py("read " + game + "/ulmar_data " + data_dir + "/mods u " + out + " " + path);
        return slurp(out + "/0");
    }
};

// For example, model("c201", ".trb") gives chr/pc/c201/bin/c201.win32.trb.
std::string model(const char* code, const char* ext) {
    return std::string("chr/pc/") + code + "/bin/" + code + ".win32" + ext;
}

TEST_F(Apply, HdModelsRunTheToolAndTheGameGetsTheModels) {
    settings.hd_models[0] = 3;  // Kessa: Ultimate (X_Kessa2 asks about the weapon, X_Kessa1)
    settings.hd_models[1] = 1;  // Borrik: High Quality
    settings.hd_models_hide = true;
    hdm_apply_task(t);
    ASSERT_FALSE(t.failed) << log();
    EXPECT_EQ(last_line(), "HD Models+ applied to 2 characters. The game uses them the next time it starts.");
    // Kessa's Ultimate takes two runs and Borrik's High Quality one. A description with a question
    // is answered into a copy named zqr_ and the tool gets the copy; the others go to it under
    // their own names.
    EXPECT_EQ(tool_runs(),
              (std::vector<std::string>{"Data\\zqr_X_Kessa2.txt", "Data\\X_Kessa1.txt", "Data\\Borrik.txt"}));
    EXPECT_EQ(slurp(data_dir + "/hdmodels/work/Data/zqr_X_Kessa2.txt"), "model c201\r\nweapon hidden\r\n");
    EXPECT_TRUE(settings.hd_models_on);
    EXPECT_EQ(hdm_applied(0), "Ultimate, weapon hidden");
    EXPECT_EQ(hdm_applied(1), "High Quality");
    EXPECT_EQ(hdm_applied(2), "");

    struct Made {
        const char *code, *ext, *by;
    } made[] = {
        {"c201", ".trb", "zqr_X_Kessa2.txt"}, {"c001", ".imgb", "X_Kessa1.txt"}, {"c202", ".imgb", "Borrik.txt"}};
    Mods_Log log_text;
    // Makes the overlay that game_reads looks in. Each model is then compared twice: as the file
    // Apply produced and as the game would load it.
    ASSERT_TRUE(overlay_make(log_text)) << log_text.en();
    for (const Made& m : made) {
        std::string want = game_model(model(m.code, m.ext)) + "model by Data\\" + m.by + "\n";
        EXPECT_EQ(slurp(std::string(hdm_model_file(m.code, m.ext))), want) << m.code << m.ext;
        EXPECT_EQ(game_reads(model(m.code, m.ext)), want) << m.code << m.ext;
    }
}

TEST_F(Apply, HdModelsToolFailingOnTheSecondCharacterKeepsTheFirst) {
    settings.hd_models[0] = 1;
    settings.hd_models[1] = 1;
    // "#2" limits a rule to the tool's second run. High Quality takes one run per character, so
    // that is Borrik's. The last text printed before the exit is what the task has to quote.
    fake_wine_rules(bin, "varnholt hd models.exe#2 print reading Data\\Borrik.txt\n"
                         "varnholt hd models.exe#2 print error: no such bone\n"
                         "varnholt hd models.exe#2 exit 1\n");
    hdm_apply_task(t);
    EXPECT_TRUE(t.failed);
    // The character, the variant, the description and the tool's own last words.
    ASSERT_GE(t.lines.size(), 2u);
    EXPECT_EQ(t.lines[t.lines.size() - 2], "The models tool could not make the model \"High Quality\" for Borrik "
                                           "(Data\\Borrik.txt: exit 1). Log: " +
                                               data_dir + "/hdmodels/work/hdmodels.log");
    EXPECT_EQ(last_line(), "Varnholt HD Models.exe printed last: error: no such bone");
    // The variant is named in quotes, not glued into the German grammar.
    EXPECT_TRUE(log_shown_in(t, 6).end()[-2].starts_with(
        "Das Modellwerkzeug konnte das Modell „Hohe Qualität“ für Borrik nicht erstellen (Data\\Borrik.txt: Code 1)."))
        << log_shown_in(t, 6).end()[-2];
    // A character's result counts as soon as it is done: Kessa stays applied although the task
    // fails. Borrik gets no marker file in out/, and the failed Apply does not turn `hd_models_on`
    // on.
    EXPECT_EQ(hdm_applied(0), "High Quality");
    EXPECT_FALSE(file_exists_for_test(data_dir + "/hdmodels/out/borrik.txt"));
    EXPECT_FALSE(settings.hd_models_on);
    EXPECT_NE(slurp(data_dir + "/hdmodels/work/hdmodels.log").find("> Varnholt HD Models.exe Data\\Borrik.txt"),
              std::string::npos);
}

TEST_F(Apply, HdModelsFileTheToolLeftOut) {
    settings.hd_models[1] = 1;
    // No rule makes the tool exit with an error here, so Apply has to notice the gap by looking
    // for the model files it expects.
    fake_wine_rules(bin, "varnholt hd models.exe omit c202.win32.imgb\n");
    hdm_apply_task(t);
    EXPECT_TRUE(t.failed);
    ASSERT_GE(t.lines.size(), 2u);
    EXPECT_EQ(t.lines[t.lines.size() - 2],
              "The models tool made no c202.win32.imgb for Borrik. Log: " + data_dir + "/hdmodels/work/hdmodels.log");
    EXPECT_EQ(last_line(), "Varnholt HD Models.exe printed last: made c202");
    EXPECT_FALSE(file_exists_for_test(data_dir + "/hdmodels/out/borrik.txt"));
}

TEST_F(Apply, HdModelsAllOriginal) {
    // A marker left by an earlier Apply. With fresh settings each character is Original, so Apply
    // must remove it without starting the tool, and still counts as a success that turns the mod
    // on.
    test_put(data_dir + "/hdmodels/out/kessa.txt", "High Quality");
    hdm_apply_task(t);
    EXPECT_FALSE(t.failed) << log();
    EXPECT_EQ(last_line(), "Every character is Original: the game's own models are used.");
    EXPECT_FALSE(file_exists_for_test(data_dir + "/hdmodels/out/kessa.txt"));
    EXPECT_TRUE(tool_runs().empty());
    EXPECT_TRUE(settings.hd_models_on);
}

TEST_F(Apply, HdModelsRefuseAReplacedGameModel) {
    // Makes the game again in the same folder with c203 altered. Borrik's description here names
    // c202, so the check reaches beyond the model that the description names. It comes before the
    // first tool run, which is why tool_runs() stays empty.
    game_py("make " + game + " --no-c --bad c203");
    settings.hd_models[1] = 1;
    hdm_apply_task(t);
    EXPECT_TRUE(t.failed);
    EXPECT_EQ(last_line(), "The game's chr/pc/c203/bin/c203.win32.trb is not the original one (another mod's model, "
                           "put into the game's files?). HD Models+ starts from the original models: restore the "
                           "game's files (Steam: Verify integrity of game files) and Apply again.");
    EXPECT_TRUE(tool_runs().empty());
}

TEST_F(Apply, AFileListPathThatClimbsOutIsNotWritten) {
    game_py("make " + game + " --no-c --evil");
    settings.hd_models[1] = 1;
    hdm_apply_task(t);
    EXPECT_FALSE(t.failed) << log();
    // One bad path does not stop the Apply: it is skipped with a line in the log, and the task
    // succeeds.
    EXPECT_NE(log().find("The game's file list names chr/pc/c201/../../../../../escape.trb, a path outside its "
                         "folder: skipped.\n"),
              std::string::npos)
        << log();
    EXPECT_FALSE(file_exists_for_test(data_dir + "/hdmodels/work/escape.trb"));
    // The path goes three folders down and five up, so from hdmodels/work it would end two levels
    // higher, in data_dir itself. The whole data folder is searched for that reason.
    EXPECT_EQ(test_sh("find " + data_dir + " -name escape.trb"), "");
}

TEST_F(Apply, NothingWithoutTheGameTheModOrWine) {
    // `change` takes away one thing the task needs, and `line` is the reason the user must then
    // see last. The sculpt cases choose no shape and still fail, so the imports are checked before
    // the choices.
    struct Case {
        std::function<void(Apply&)> change;
        void (*task)(Task&);
        std::string line;
    } cases[] = {
        {[](Apply& a) { settings.game_dir.clear(); }, hdm_apply_task, "Choose the VARNHOLT folder first (Home)."},
        {[](Apply& a) { unlink((a.mods_src + "/SupportFiles/Varnholt HD Models.exe").c_str()); }, hdm_apply_task,
         "Import HD Models+'s ZIP first."},
        {[](Apply& a) { unlink((a.mods_src + "/SupportFiles/Varnholt HD Models.exe").c_str()); }, sculpt_apply_task,
         "Body Sculpting reshapes HD Models+'s Ultimate models: import HD Models+ (Features & Mods) first."},
        {[](Apply& a) { unlink((data_dir + "/mod_src/sculpt/VRNX_Sculpting.bin").c_str()); }, sculpt_apply_task,
         "Import Body Sculpting's ZIP first."},
        {[](Apply& a) { deps[int(Dep_Kind::Wine)].path.clear(); }, hdm_apply_task,
         "The models tool is a Windows program: install Wine (Home tab: Check again) and Apply again."},
    };
    for (Case& c : cases) {
        // Each case gets a new game and data folder, since the one before removed something. SetUp
        // leaves `t` alone, so its lines and failed flag are reset by hand below.
        TearDown();
        SetUp();
        settings.hd_models[1] = 1;
        c.change(*this);
        t.lines.clear();
        t.failed = false;
        c.task(t);
        EXPECT_TRUE(t.failed) << c.line;
        EXPECT_EQ(last_line(), c.line);
    }
}

TEST_F(Apply, SculptRunsTheBatchFileThenTheTool) {
    // The first number answers the hips question, the one shape question in Kessa's batch file
    // here.
    settings.sculpt[0] = {3, 5, 5, 5, 5, 5, 5, 5};
    settings.hd_models[0] = 4;  // Ultimate, Normal Hair: the hair question is answered N
    sculpt_apply_task(t);
    ASSERT_FALSE(t.failed) << log();
    EXPECT_EQ(last_line(), "Body Sculpting applied to 1 character (HD Models+'s Ultimate models, sculpted). The "
                           "game uses it the next time it starts.");
    // The description is copied whole, question markers included, and the answers follow: hips 3
    // from the first setting, and hair 2 because N is the second key of "hn". The `hd_models_hide`
    // answer is not worked in at this stage.
    EXPECT_EQ(slurp(data_dir + "/sculpt/work/Data/Kessa_Sculpt.txt"),
              "model c201\r\n::A Hide the weapon?\r\n::I\r\nweapon hidden\r\n::E\r\nhips 3\r\nhair 2\r\n");
    EXPECT_EQ(slurp(data_dir + "/sculpt/work/Data/VRNX_Sculpting.bin"), "sculpting data");
    // The batch file's result takes the place of X_Kessa2. The second description, X_Kessa1, goes
    // to the tool unchanged.
    EXPECT_EQ(tool_runs(), (std::vector<std::string>{"Data\\Kessa_Sculpt.txt", "Data\\X_Kessa1.txt"}));
    // The eight shape numbers in order, then the letter of the hair answer.
    EXPECT_EQ(sculpt_applied(0), "35555555N");
    EXPECT_TRUE(settings.sculpt_on);

    Mods_Log log_text;
    ASSERT_TRUE(overlay_make(log_text)) << log_text.en();
    std::string want = game_model(model("c201", ".trb")) + "model by Data\\Kessa_Sculpt.txt\n";
    EXPECT_EQ(slurp(std::string(sculpt_out_file("c201", ".trb"))), want);
    EXPECT_EQ(game_reads(model("c201", ".trb")), want);
    EXPECT_EQ(game_reads(model("c001", ".imgb")), game_model(model("c001", ".imgb")) + "model by Data\\X_Kessa1.txt\n");
}

TEST_F(Apply, SculptToolFailingOnTheSecondCharacterKeepsTheFirst) {
    settings.sculpt[0] = {3, 5, 5, 5, 5, 5, 5, 5};
    settings.sculpt[1] = {5, 5, 5, 7, 5, 5, 5, 0};
    // Kessa uses runs 1 and 2, one for each of her descriptions, so run 3 is Mireth's first.
    fake_wine_rules(bin, "varnholt hd models.exe#3 exit 1\n");
    sculpt_apply_task(t);
    EXPECT_TRUE(t.failed);
    EXPECT_EQ(last_line(), "The models tool could not make Mireth's model (Data\\Mireth_Sculpt.txt: exit 1). Log: " +
                               data_dir + "/sculpt/work/sculpt.log");
    // No hair variant was chosen in HD Models+ here, so the record ends in H instead of N.
    EXPECT_EQ(sculpt_applied(0), "35555555H");
    EXPECT_EQ(sculpt_applied(1), "");
    EXPECT_FALSE(settings.sculpt_on);
}

TEST_F(Apply, SculptOutcomes) {
    // Each case starts with an old marker for c205, Mireth's model. Whether it is still there
    // afterwards shows how far Apply got: the original-model check stops the task before markers
    // are cleared, while the other cases end with it gone.
    struct Case {
        const char* name;
        std::function<void(Apply&)> change;
        std::string line;
        bool failed;
        bool marker_kept = false;  // stopped before any marker was touched
    } cases[] = {
        {"every shape as is", [](Apply&) {}, "Every choice is as is: HD Models+'s models (or the game's) are used.",
         false},
        {"second description missing",
         [](Apply& a) {
             settings.sculpt[1][0] = 2;
             // X_Mireth2 is still there, so this shows that the character's second description is
             // required too.
             unlink((a.mods_src + "/Data/X_Mireth1.txt").c_str());
         },
         "HD Models+'s Data/X_Mireth1.txt is missing: import HD Models+ again.", true},
        {"batch error",
         [](Apply&) {
             settings.sculpt[1][0] = 2;
             // The replacement has no :CONTSCULPT label, the point the batch reader looks for, so
             // the error names the file and the label.
             spit(data_dir + "/mod_src/sculpt/VRNX Mireth Body Sculpting.bat", "echo hi\r\n");
         },
         "VRNX Mireth Body Sculpting.bat has no :CONTSCULPT", true},
        {"replaced game model",
         [](Apply& a) {
             settings.sculpt[1][0] = 2;
             game_py("make " + a.game + " --no-c --bad c201");
         },
         "The game's chr/pc/c201/bin/c201.win32.trb is not the original one (another mod's model, put into the "
         "game's files?). Body Sculpting starts from the original models: restore the game's files (Steam: Verify "
         "integrity of game files) and Apply again.",
         true, true},
    };
    for (Case& c : cases) {
        TearDown();
        SetUp();
        test_put(data_dir + "/sculpt/out/c205.txt", "old");
        c.change(*this);
        t.lines.clear();
        t.failed = false;
        sculpt_apply_task(t);
        EXPECT_EQ(t.failed, c.failed) << c.name;
        EXPECT_EQ(last_line(), c.line) << c.name;
        EXPECT_EQ(file_exists_for_test(data_dir + "/sculpt/out/c205.txt"), c.marker_kept) << c.name;
    }
}

TEST(HdModels, AnswerTxt) {
    struct Case {
        const char* text;
        bool hide;
        const char* want;
    } cases[] = {
        {"a\r\n::A q?\r\n::I\r\nh\r\n::E\r\nb\r\n", true, "a\r\nh\r\nb\r\n"},
        {"a\r\n::A q?\r\n::I\r\nh\r\n::E\r\nb\r\n", false, "a\r\nb\r\n"},
        {"  ::A indented\n ::I\n\n::other\n ::E \nend", false, "end\r\n"},
        {"  ::A indented\n ::I\n\n::other\n ::E \nend", true, "\r\n::other\r\nend\r\n"},
        {"x\n\n", true, "x\r\n\r\n"},
        {"", true, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(hdm_answer_txt(c.text, c.hide), c.want) << c.text;
}

}  // namespace
