// The batch interpreter: a table of small scripts, each run after
// :CONTSCULPT and followed by "goto modifymodel", with the output it must
// echo or the error it must stop with; then the entry's own outcomes and
// the limits.
#include "launcher/mods/batch.h"

#include "launcher/core/mod_catalog.h"
#include "launcher/core/paths.h"
#include "launcher/mods/archive_test_util.h"

#include <gtest/gtest.h>

using namespace launcher;

namespace {

// The keys are questions in the form bat_q gives them, in lower case without the closing colon.
// Each value is the key to press, and errorlevel becomes its place in the /c list: "N" in "hn"
// gives 2. The answer "x" to "q" is there to fail, as "ab" does not hold it.
const Bat_Map ANSWERS = {{"hips", "7"}, {"pick your size", "2"}, {"hair", "N"}, {"q", "x"}};
// Found by the name X_Kessa2.txt under Data/ too, so folder and case do not count. The comment
// line and the empty line must be skipped, and the leading tab and the carriage return dropped,
// while the blank after "b" stays: hence "[a b ]" in the for /f case.
const Bat_Map FILES = {{"x_kessa2.txt", "   ;comment\n\n\ta b \r\nSCULPTING\n"}};

// The closing goto modifymodel is what makes a run succeed, so a body that merely runs to its end
// passes. A body with a subroutine at its end needs a goto modifymodel of its own before that
// label, or it falls into the subroutine a second time.
Bat_Result run(const std::string& body, const Bat_Map& answers = ANSWERS) {
    return bat_run_text("set file=Kessa\n:CONTSCULPT\n" + body + "\ngoto modifymodel\n", "t.bat", "Kessa", answers,
                        FILES);
}

// Adds what surrounds an error met while the script runs: the batch name that run passes and the
// hint about the import. Outcomes worded differently, such as a missing :CONTSCULPT, are compared
// in full in HowARunEnds.
std::string error_of(const std::string& inner) { return "t.bat: " + inner + " (is HD Models+ 4.1.7 imported?)"; }

// One script with either the output or the error it must give. A row that expects an error leaves
// output as "".
struct Case {
    const char* name;
    const char* body;
    const char* output;  // when error is empty
    // Left out for scripts that must succeed; CaseTable takes an empty text as "no error".
    const char* error = "";
};

// Each row is a fresh run, so variables do not carry over. The limit rows double a 16-byte
// variable: ten doublings give 16,384 bytes, the eleventh 32,768, one past the limit for a
// variable. The last two rows stop doubling at 16,384, where !a:~8192! is no longer empty, so they
// reach the total limits without meeting that one first. With the line end an echo is then 16,386
// bytes, and the 1,024th passes 16,777,216.
const Case CASES[] = {
    // Variables.
    {"set and %", "set v=abc\necho [%v%][%V%]>>o_sculpt.txt", "[abc][abc]\r\n"},
    {"space before = names", "set v =1\necho [%v%][%v %]>>o_sculpt.txt", "[][1]\r\n"},
    {"unknown is empty", "echo [%nope%][%1][%0]>>o_sculpt.txt", "[][][]\r\n"},
    {"lone percent kept", "echo 50%>>o_sculpt.txt", "50%\r\n"},
    {"double percent kept", "echo 50%%>>o_sculpt.txt", "50%%\r\n"},
    {"errorlevel starts 0", "echo %errorlevel%>>o_sculpt.txt", "0\r\n"},
    {"file preset", "echo Line one >> %file%_sculpt.txt", "Line one \r\n"},
    // Substrings and replacements.
    {"substrings", "set v=abcdef\necho !v:~-3!,!v:~1,-1!,!v:~10!,!v:~2,2!,!v:~0!,!v:~-99!,!v:~!>>o_sculpt.txt",
     "def,bcde,,cd,abcdef,abcdef,abcdef\r\n"},
    {"substring of huge numbers",
     "set v=abc\necho [!v:~9223372036854775807,9223372036854775807!][!v:~1,x!]>>o_sculpt.txt", "[][]\r\n"},
    {"replace ignores case", "set v=abcdefb\necho !v:B=x!,!v:=y!,!v:cd=!>>o_sculpt.txt", "axcdefx,abcdefb,abefb\r\n"},
    {"bang pairs", "set v=x\necho a!!v!b!>>o_sculpt.txt", "a!xb!\r\n"},
    // echo.
    {"echo dot writes nothing", "echo.>>x_sculpt.txt\necho a>>x_sculpt.txt", "a\r\n"},
    {"echo elsewhere", "echo x >> a.txt", "", "an echo into another file: \"echo x >> a.txt\""},
    // choice.
    {"choice /m", "choice /c hn /m \"Hair:\"\necho %errorlevel%>>o_sculpt.txt", "2\r\n"},
    {"choice from last echo", "echo Pick your size:\nchoice /c 123\necho %errorlevel%>>o_sculpt.txt", "2\r\n"},
    {"Default keeps the question",
     "echo Hips:\necho 5 is Default\nchoice /c 123456789 /m \"1   2   3\"\necho %errorlevel%>>o_sculpt.txt", "7\r\n"},
    {"answer not a key", "choice /c ab /m q", "", "\"x\" is not one of \"q\"'s keys"},
    {"unknown question", "choice /c ab /m \"Who?\"", "", "a question the launcher does not know: \"who?\""},
    // if.
    {"exist is always false",
     "if exist foo (\necho then>>o_sculpt.txt\n) else (\necho else>>o_sculpt.txt\n)\nif not exist foo echo "
     "yes>>o_sculpt.txt",
     "else\r\nyes\r\n"},
    {"comparisons",
     "if \"01\"==\"1\" echo A>>o_sculpt.txt\nif 01==1 echo B>>o_sculpt.txt\nif abc LSS abd echo C>>o_sculpt.txt\n"
     "if 2 GTR 10 echo D>>o_sculpt.txt\nif 10 geq 10 echo E>>o_sculpt.txt\nif 3 NEQ 4 echo F>>o_sculpt.txt\n"
     "if 3 LEQ 3 echo G>>o_sculpt.txt\nif a EQU a echo H>>o_sculpt.txt\nif not a==a echo I>>o_sculpt.txt\n"
     "if B LSS a echo J>>o_sculpt.txt\nif -5 LSS 0x10 echo K>>o_sculpt.txt",
     "B\r\nC\r\nE\r\nF\r\nG\r\nH\r\nJ\r\nK\r\n"},
    {"if with blocks", "set x=1\nif %x%==2 (\necho two>>o_sculpt.txt\n) else (\necho other>>o_sculpt.txt\n)",
     "other\r\n"},
    {"bad operator", "if 5 FOO 5 echo J", "", "an if the launcher does not read: 5 FOO 5"},
    // set /a.
    {"set /a",
     "set /a a=2+3*4\nset /a b=--5\nset /a c=-2*-3\nset /a d=\nset n=-2\nset /a e=7/n\nset /a f=2*3/4\nset y= 4 \nset "
     "/a g=y+1\n"
     "set /a h=0b101+0x10-0o7\necho %a% %b% %c% %d% %e% %f% %g% %h%>>o_sculpt.txt",
     "14 5 -3 0 -3 1 5 14\r\n"},
    {"most negative number",
     "set m=-9223372036854775808\nset n=-1\nset /a a=m/n\nset /a b=-m\nset /a c=m*n\nset /a d=9223372036854775807+1\n"
     "echo %a% %b% %c% %d%>>o_sculpt.txt",
     "-9223372036854775808 -9223372036854775808 -9223372036854775808 -9223372036854775808\r\n"},
    {"divide by zero", "set /a x=7/0", "", "a set /A the launcher does not read: \"set /a x=7/0\""},
    {"empty divisor", "set /a x=7/", "", "a set /A the launcher does not read: \"set /a x=7/\""},
    {"unknown variable", "set /a x=y+1", "", "a set /A the launcher does not read: \"set /a x=y+1\""},
    {"set without =", "set x", "", "a set the launcher does not read: \"set x\""},
    // goto and call.
    {"goto :EOF in call", "call :s\necho after>>o_sculpt.txt\ngoto modifymodel\n:s\necho in>>o_sculpt.txt\ngoto :EOF",
     "in\r\nafter\r\n"},
    {"goto eof in call", "call :s\necho after>>o_sculpt.txt\ngoto modifymodel\n:s\ngoto eof", "after\r\n"},
    {"goto ::eof in call", "call :s\necho after>>o_sculpt.txt\ngoto modifymodel\n:s\ngoto ::eof", "after\r\n"},
    {"call arguments",
     "call :sub one two\necho [%1]>>o_sculpt.txt\ngoto modifymodel\n:sub\necho [%1][%2][%3][%0]>>o_sculpt.txt\ngoto "
     ":eof",
     "[one][two][][]\r\n[]\r\n"},
    {"stop label inside a call ends the run",
     "call :s\necho no>>o_sculpt.txt\n:s\necho yes>>o_sculpt.txt\ngoto ModifyModel", "yes\r\n"},
    {"goto a label", "goto Skip\necho no>>o_sculpt.txt\n:skip\necho yes>>o_sculpt.txt", "yes\r\n"},
    {"goto missing", "goto nowhere", "", "a goto to a missing label :nowhere"},
    {"goto nothing", "goto :", "", "a goto without a label"},
    {"call missing", "call :Nope", "", "a call to a missing label :Nope"},
    {"call nothing", "call :  ", "", "a call without a label"},
    // for /f.
    {"for /f", "for /f \"tokens=*\" %%i in (Data/X_Kessa2.txt) do (\necho [%%A]>>o_sculpt.txt\n)",
     "[a b ]\r\n[SCULPTING]\r\n"},
    {"for /f goto ends the loop",
     "for /f %%A in (x_kessa2.txt) do (\nif %%A==SCULPTING goto found\n)\ngoto endbatch\n:found\necho "
     "found>>o_sculpt.txt",
     "found\r\n"},
    {"for /f missing file", "for /f %%A in (nope.txt) do (\necho x\n)", "", "the model file nope.txt is not there"},
    // Other lines.
    {"comments", "rem x\n@rem y\n:: z\n@echo off\n  \n:label\necho ok>>o_sculpt.txt", "ok\r\n"},
    {"label inside a block", "if 1==1 (\n:lab\n)", "", "a command the launcher does not run: \":lab\""},
    {"unknown command", "dir", "", "a command the launcher does not run: \"dir\""},
    // Limits.
    {"endless loop", ":l\ngoto l", "", "the batch file does not end"},
    {"call depth", ":r\ncall :r", "", "calls nested deeper than 64"},
    {"variable size", "set a=0123456789abcdef\n:l\nset a=%a%%a%\ngoto l", "", "a variable longer than 32767 bytes"},
    {"all variables",
     "set a=0123456789abcdef\n:d\nset a=%a%%a%\nif \"!a:~8192!\"==\"\" goto d\nset /a n=0\n"
     ":l\nset /a n=n+1\nset v%n%=%a%\ngoto l",
     "", "variables holding more than 16777216 bytes"},
    {"output size",
     "set a=0123456789abcdef\n:d\nset a=%a%%a%\nif \"!a:~8192!\"==\"\" goto d\n:l\necho %a%>>o_sculpt.txt\ngoto l", "",
     "output longer than 16777216 bytes"},
};

TEST(Batch, CaseTable) {
    for (const Case& c : CASES) {
        Bat_Result r = run(c.body);
        // Looks at the first character only: a zero there means the row expects success.
        if (*c.error) {
            EXPECT_EQ(r.error.en, error_of(c.error)) << c.name;
            // A script that fails hands over nothing, even when it had already echoed lines, as
            // the "output size" row has done many times.
            EXPECT_EQ(r.output, "") << c.name;
        } else {
            EXPECT_EQ(r.error.en, "") << c.name;
            EXPECT_EQ(r.output, c.output) << c.name;
        }
    }
}

// With a single > the line is not refused as an echo with >> into another file is. The whole text,
// redirection included, becomes the question for the next choice without /m, and so no longer
// matches the known "pick your size".
TEST(Batch, EchoIntoAnotherFileOnlySetsTheQuestion) {
    Bat_Result r = run("echo Pick your size: > a.txt\nchoice /c 123");
    EXPECT_EQ(r.error.en, error_of("a question the launcher does not know: \"pick your size: > a.txt\""));
}

// Tests both sides of the limit: 33 open blocks are refused and 32 run. The echo in the innermost
// block shows that the accepted script really got to the bottom.
TEST(Batch, BlockDepth) {
    std::string deep;
    for (int i = 0; i < 33; i++) deep += "if 1==1 (\n";
    deep += "echo deep>>o_sculpt.txt\n";
    for (int i = 0; i < 33; i++) deep += ")\n";
    EXPECT_EQ(run(deep).error.en, error_of("blocks nested deeper than 32"));
    // 32 levels still run.
    std::string ok;
    for (int i = 0; i < 32; i++) ok += "if 1==1 (\n";
    ok += "echo deep>>o_sculpt.txt\n";
    for (int i = 0; i < 32; i++) ok += ")\n";
    EXPECT_EQ(run(ok).output, "deep\r\n");
}

// The deepest nesting the limits allow, calls inside blocks inside calls,
// ends with the call limit's error rather than the end of the stack.
TEST(Batch, DeepestNestingEndsWithItsError) {
    std::string body = ":r\n";
    // 31 ifs and the for make 32 blocks, the most allowed, so the block limit stays quiet. The
    // call in the innermost block starts the body again with all of them still open, which leaves
    // some two thousand blocks open when the call limit is met.
    for (int i = 0; i < 31; i++) body += "if 1==1 (\n";
    body += "for /f %%A in (x_kessa2.txt) do (\ncall :r %%A\n)\n";
    for (int i = 0; i < 31; i++) body += ")\n";
    EXPECT_EQ(run(body).error.en, error_of("calls nested deeper than 64"));
}

TEST(Batch, StatementLimitCountsEveryStatement) {
    std::string rems;
    // With the goto modifymodel that run adds this makes 1,000,000 statements. The set before
    // :CONTSCULPT and the label itself are not counted.
    for (int i = 0; i < 999999; i++) rems += "rem\n";
    // 999,999 rems and the goto: exactly the limit.
    EXPECT_EQ(run(rems).error.en, "");
    // The text ends in a newline, so this adds a separate statement, number 1,000,001.
    EXPECT_EQ(run(rems + "rem").error.en, error_of("the batch file does not end"));
}

TEST(Batch, ParsingALongBlockAgainAndAgainEnds) {
    // Two statements run per round, but the whole block is read each time.
    std::string body = ":l\nif 1==2 (\n";
    // The block is about 198,000 bytes. If only statements counted, the loop would go round
    // 500,000 times and read some 99 GB before it stopped with the same message, so what this test
    // guards is the time a run may take.
    for (int i = 0; i < 3000; i++) body += "echo a long line that is never run, only read again>>o_sculpt.txt\n";
    body += ")\ngoto l";
    EXPECT_EQ(run(body).error.en, error_of("the batch file does not end"));
}

TEST(Batch, ReadingALongFileAgainAndAgainEnds) {
    // Two statements a round, and no line of the file runs the body.
    std::string big;
    // Each line is 1,025 bytes with its newline, about 8.4 MB in all. The leading ; makes for /f
    // skip every one, so the cost lies in the reading alone and the rem never adds to the
    // statement count.
    for (int i = 0; i < 8192; i++) big += ";" + std::string(1023, 'x') + "\n";
    // FILES is shared and constant, so the long file goes into a copy, and the script is wrapped
    // by hand because run always passes FILES.
    Bat_Map files = FILES;
    files["big.txt"] = big;
    std::string body = ":l\nfor /f %%A in (big.txt) do (\nrem\n)\ngoto l";
    Bat_Result r =
        bat_run_text("set file=Kessa\n:CONTSCULPT\n" + body + "\ngoto modifymodel\n", "t.bat", "Kessa", ANSWERS, files);
    EXPECT_EQ(r.error.en, error_of("the batch file does not end"));
}

// Tells three endings apart: no start label, a script that stops without reaching modifymodel, and
// one that reaches it. Only the last may return output.
TEST(Batch, HowARunEnds) {
    EXPECT_EQ(bat_run_text("echo x>>a_sculpt.txt\n", "t.bat", "Kessa", ANSWERS, FILES).error.en,
              "t.bat has no :CONTSCULPT");
    // The name in the message is the third argument of bat_run_text, here Mireth rather than the
    // Kessa used elsewhere, so a fixed name would show.
    const std::string sculpt_fail =
        "Mireth's HD Models+ Ultimate model could not be sculpted (its .txt has no SCULPTING "
        "line: HD Models+ older than the mod?).";
    // The first tail runs off the end of the text after an echo that would have counted, yet the
    // output must still be empty. The others leave by a label or by :eof outside any call.
    for (const char* tail : {"echo x>>a_sculpt.txt\n", "goto endbatch\n", "goto MissingFiles\n", "goto :eof\n"}) {
        Bat_Result r = bat_run_text(std::string(":CONTSCULPT\n") + tail, "t.bat", "Mireth", ANSWERS, FILES);
        EXPECT_EQ(r.error.en, sculpt_fail) << tail;
        EXPECT_EQ(r.output, "");
    }
    // The label may be written in any case with blanks; "set file=" lines
    // before it preset %file%, after it they are ordinary sets.
    Bat_Result r = bat_run_text("set file=Pre\r\n:ContSculpt  \r\necho %file%>>o_sculpt.txt\r\nset file=post\r\n"
                                "echo %file%>>o_sculpt.txt\r\ngoto MODIFYMODEL\r\n",
                                "t.bat", "Kessa", ANSWERS, FILES);
    EXPECT_EQ(r.error.en, "");
    // The script has \r\n line ends, so this also shows that the carriage return does not become
    // part of a value: "Pre" comes back without one.
    EXPECT_EQ(r.output, "Pre\r\npost\r\n");
}

TEST(Batch, QuestionKeysAndArithmetic) {
    // The whole closing run of colons and blanks goes, not just one colon, while the apostrophe
    // and the inner blanks stay. Keys in an answers map must have this form to be found.
    EXPECT_EQ(bat_q("  Select Raskia's Sari Color: :  "), "select raskia's sari color");
    int64_t v = 0;
    Bat_Map vars = {{"x", "0x10"}};
    // Variables hold text and are read as numbers only here: "0x10" is 16, and 16 * 2 - 1 = 31. It
    // is an ASSERT because v means nothing after a failure.
    ASSERT_TRUE(bat_calc("x * 2 - 1", vars, &v));
    EXPECT_EQ(v, 31);
    // A missing operand is an error even with a blank in its place, whereas the table's "set /a
    // d=", with nothing at all after the =, gives 0.
    EXPECT_FALSE(bat_calc("x/ ", vars, &v));
}

TEST(Batch, SculptMakeTxtReadsTheModsBatchFile) {
    // data_dir is shared by the whole process, so it is put back at the end. The checks in between
    // are EXPECTs, which carry on after a failure; an ASSERT would return before that last line.
    std::string keep = data_dir;
    data_dir = test_temp_dir();
    // The folder is still empty here, so index 0 must give the message that names its batch file
    // and asks for the import.
    EXPECT_EQ(sculpt_make_txt(0, ANSWERS, FILES).error.en,
              "Cannot read VRNX Kessa Body Sculpting.bat (import Body Sculpting again).");
    make_dirs(data_dir + "/mod_src/sculpt");
    spit(data_dir + "/mod_src/sculpt/VRNX Kessa Body Sculpting.bat",
         ":CONTSCULPT\r\nchoice /c 123456789 /m \"Hips\"\r\necho hips %errorlevel%>>%file%_sculpt.txt\r\ngoto "
         "modifymodel\r\n");
    // "Hips" becomes the key "hips", its answer "7" is the seventh key of 123456789, and so
    // errorlevel is 7.
    Bat_Result r = sculpt_make_txt(0, ANSWERS, FILES);
    EXPECT_EQ(r.error.en, "");
    EXPECT_EQ(r.output, "hips 7\r\n");
    data_dir = keep;
}

}  // namespace

namespace {

// The fuzz target's main seed is a whole sculpting script: for /f with
// nested if/else blocks, choice from an echoed question, set /a and a call.
TEST(Batch, FuzzSeedRunsThrough) {
    // The model text is the one the fuzz target uses, so the seed gets as far there as it does
    // here. A seed that stopped early would give the fuzzer little to start from.
    Bat_Map answers = {{"hips", "7"}, {"hair", "N"}};
    Bat_Map files = {{"x_kessa2.txt", "line one\n;comment\n  SCULPTING a b\n"}};
    Bat_Result r = bat_run_text(slurp(test_fixture("fuzz/batch/sculpt.bat")), "s.bat", "Kessa", answers, files);
    EXPECT_EQ(r.error.en, "");
    EXPECT_EQ(r.output, "line one\r\nSCULPTING 1\r\nnormal N\r\n");
}

}  // namespace
