// The tool runner against the fake Wine, and the file helpers on real
// folders (a file that cannot be written: chattr +i, as the tests run as root).
#include "launcher/core/paths.h"
#include "launcher/core/task.h"
#include "launcher/core/task_test_util.h"
#include "launcher/core/wine.h"
#include "launcher/mods/tools.h"
#include "shared/zo_system/base/file.h"
#include "tests/fake_wine/fake_wine.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace launcher;

namespace {

std::string read_all(const std::string& path) { return test_read(path, true); }

// A job's context with the fake Wine, a work folder holding the tool, and a
// tool log.
struct Tool_Job {
    // ctx points at this member, so a Tool_Job must not be copied or moved. Each job also starts
    // with an empty task log, which lets the tests compare whole logs.
    Task t;
    Hd_Ctx ctx;
    std::string dir, bin, log_path;
    Tool_Job() {
        dir = test_temp_dir();
        // data_dir is a global, set anew by each job. The WINEPREFIX a run gets is expected below
        // it, so it has to be set before the first hd_tool.
        data_dir = dir + "/data";
        bin = dir + "/bin";
        ctx.task = &t;
        ctx.wine = fake_wine_install(bin);
        ctx.work = dir + "/work";
        make_dirs(ctx.work + "/SupportFiles");
        EXPECT_TRUE(file_write(ctx.work + "/SupportFiles/tool.exe", "MZ"));
        // This is the fixture's own path. ctx.log_path stays empty, so tool_said adds no "Log:"
        // line to the task log in these tests.
        log_path = dir + "/tool.log";
        ctx.log = fopen(log_path.c_str(), "w");
    }
    ~Tool_Job() {
        if (ctx.log) fclose(ctx.log);
    }
    // The log is still open for writing, so the flush has to come first: otherwise the last
    // records could still sit in the stream's buffer and be missing from the file.
    std::string tool_log() {
        fflush(ctx.log);
        return read_all(log_path);
    }
};

}  // namespace

// Runs the tool twice in one job. The call journal and the tool log both accumulate, so the checks
// at the end rely on the order of the two runs.
TEST(tools, hd_tool_runs_the_program_under_wine_and_records_the_run) {
    Tool_Job j;
    // The space must not split the argument and the backslash must survive: the journal has to
    // show it as one argument, while the log line prints it unquoted.
    const std::string args[] = {"-x", "Data\\a b.txt"};
    Tool_Run r = hd_tool(j.ctx, "tool.exe", args);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(j.ctx.failed);

    // In a sub-folder: the output file still goes through work.
    make_dirs(j.ctx.work + "/sub");
    fake_wine_rules(j.bin, "tool.exe#2 exit 0\n");  // prints nothing
    Tool_Run quiet = hd_tool(j.ctx, "tool.exe", {}, j.ctx.work + "/sub");
    EXPECT_TRUE(quiet.started);
    EXPECT_EQ(quiet.output, "");
    // Looked for in both folders, since the second run's cwd was sub while its output went through
    // work. The file must be gone once the run has been read.
    EXPECT_FALSE(file_exists(j.ctx.work + "/.tool_output.txt"));
    EXPECT_FALSE(file_exists(j.ctx.work + "/sub/.tool_output.txt"));

    std::vector<Fake_Wine_Call> calls = fake_wine_calls(j.bin);
    // An assertion that ends the test, because calls[0] and calls[1] are read below.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].tool, "tool.exe");
    // Wine gets the program's full host path as its first argument, then the tool's own arguments
    // unchanged.
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{j.ctx.work + "/SupportFiles/tool.exe", "-x", "Data\\a b.txt"}));
    EXPECT_EQ(calls[0].cwd, j.ctx.work);
    EXPECT_EQ(calls[0].env["WINEPREFIX"], j.dir + "/data/wine");
    EXPECT_EQ(calls[0].env["WINEDEBUG"], "-all");
    // An empty value or "d" disables a module in Wine: no prompts to install Mono or Gecko, and no
    // debugger started when a tool crashes.
    EXPECT_EQ(calls[0].env["WINEDLLOVERRIDES"], "mscoree,mshtml=;winedbg.exe=d");
    EXPECT_EQ(calls[1].cwd, j.ctx.work + "/sub");

    // The second record has three spaces before the bracket: one after the program name, then no
    // arguments, then the two that precede the folder.
    EXPECT_EQ(j.tool_log(), "> tool.exe -x Data\\a b.txt  [" + j.ctx.work + "]\n" + j.ctx.work +
                                "/SupportFiles/tool.exe ran\n(exit 0)\n"
                                "> tool.exe   [" +
                                j.ctx.work + "/sub]\n(exit 0)\n");
}

// Goes through the ways a run can end and checks four things together: the returned Tool_Run,
// ctx.failed, the task log and the tool log.
TEST(tools, hd_tool_failures) {
    struct Case {
        const char* name;
        const char* rules;
        std::vector<std::string> args;
        bool remove_wine;
        bool started;
        int64_t exit_code;
        // nullptr means that no sentence is expected and that ctx.failed must stay false.
        const char* log;  // the task log's line
    };
    // In the first case the tool exits with 1001, which arrives as 1001 - 3 * 256 = 233. It is not
    // zero, yet hd_tool reports no failure, as judging the code is left to its caller.
    const Case cases[] = {
        {"exit code alone is the caller's", "tool.exe exit 1001\n", {}, false, true, 233, nullptr},
        {"crash", "tool.exe crash\n", {}, false, true, 5, "tool.exe crashed under Wine."},
        {"no wine", "", {}, true, false, -1, "Cannot run tool.exe."},
        {"bad character",
         "",
         {"out?.bin"},
         false,
         false,
         -1,
         "Cannot run tool.exe: The argument out?.bin holds the character ?, which Windows cannot use in a file "
         "name."},
        {"control character",
         "",
         {"a\nb"},
         false,
         false,
         -1,
         "Cannot run tool.exe: The argument a\nb holds a control character (0x0A), which Windows cannot use in a "
         "file name."},
    };
    for (const Case& c : cases) {
        // A new job for each case, so that flags, logs and journaled calls of one case cannot leak
        // into the next.
        Tool_Job j;
        fake_wine_rules(j.bin, c.rules);
        // Removed only after the fixture installed it, so ctx.wine names a program that no longer
        // exists and the start itself fails.
        if (c.remove_wine) unlink(j.ctx.wine.c_str());
        Tool_Run r = hd_tool(j.ctx, "tool.exe", c.args);
        EXPECT_EQ(r.started, c.started) << c.name;
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
        EXPECT_EQ(j.ctx.failed, c.log != nullptr) << c.name;
        std::vector<std::string> log = log_of(j.t);
        // Compares the whole log: a failure must be told in exactly one sentence.
        if (c.log) EXPECT_EQ(log, std::vector<std::string>{c.log}) << c.name;
        else EXPECT_TRUE(log.empty()) << c.name;
        // Every attempt is in the tool log, even one refused or not started.
        EXPECT_TRUE(j.tool_log().starts_with("> tool.exe")) << c.name;
        // A refused argument must be caught before Wine is launched, which the empty journal
        // shows. The case without Wine is left out, as nothing was there to journal a call.
        if (!c.started && !c.remove_wine) { EXPECT_TRUE(fake_wine_calls(j.bin).empty()) << c.name; }
    }
}

// The arguments are empty here, so the '*' in the folder is the only thing that can cause the
// refusal.
TEST(tools, a_work_folder_windows_cannot_name_is_refused) {
    Tool_Job j;
    std::string odd = j.dir + "/what*";
    make_dirs(odd + "/SupportFiles");
    j.ctx.work = odd;
    EXPECT_FALSE(hd_tool(j.ctx, "tool.exe", {}).started);
    EXPECT_TRUE(j.ctx.failed);
    EXPECT_TRUE(fake_wine_calls(j.bin).empty());
}

TEST(tools, outputs_must_exist_and_not_be_empty) {
    Tool_Job j;
    ASSERT_TRUE(file_write(j.ctx.work + "/a.bin", "x"));
    ASSERT_TRUE(file_write(j.ctx.work + "/empty.bin", ""));
    // The same file twice, once relative to work and once absolute, as both forms are accepted.
    const std::string good[] = {"a.bin", j.ctx.work + "/a.bin"};
    EXPECT_TRUE(tool_outputs_ok(j.ctx, "tool.exe", good));
    EXPECT_FALSE(j.ctx.failed);
    for (const char* bad : {"empty.bin", "missing.bin"}) {
        // tool_outputs_ok sets the flag but the first bad file would leave it set, so it is
        // cleared to make the check below count for each file.
        j.ctx.failed = false;
        const std::string outs[] = {"a.bin", bad};
        EXPECT_FALSE(tool_outputs_ok(j.ctx, "tool.exe", outs)) << bad;
        EXPECT_TRUE(j.ctx.failed);
    }
    // The sentence gives the full path although the output was named relative to work. It is the
    // last line because no tool has run and ctx.log_path is empty, which leaves tool_said nothing
    // to add.
    EXPECT_EQ(log_of(j.t).back(), "tool.exe did not write " + j.ctx.work + "/missing.bin (see the tool log).");
}

// The archive holds the old contents of a/b.txt and the loose file beside it the new ones. After
// the run the archive must equal one built with the new contents.
TEST(tools, inject_runs_vrnttool_in_its_folder) {
    Tool_Job j;
    ASSERT_TRUE(file_write(j.ctx.work + "/SupportFiles/vrnttool.exe", "MZ"));
    ASSERT_TRUE(file_write(j.ctx.work + "/arc.win32.bin", fake_vrnt_archive({{"a/b.txt", "old"}})));
    ASSERT_TRUE(make_dirs(j.ctx.work + "/a"));
    ASSERT_TRUE(file_write(j.ctx.work + "/a/b.txt", "new"));
    // All three names are relative to the cwd passed last, and the entry is named with a
    // backslash, as a Windows tool expects.
    EXPECT_TRUE(hd_inject(j.ctx, "fl.win32.bin", "arc.win32.bin", "a\\b.txt", j.ctx.work));
    EXPECT_FALSE(j.ctx.failed);
    EXPECT_EQ(read_all(j.ctx.work + "/arc.win32.bin"), fake_vrnt_archive({{"a/b.txt", "new"}}));
    std::vector<Fake_Wine_Call> calls = fake_wine_calls(j.bin);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{j.ctx.work + "/SupportFiles/vrnttool.exe", "-i", "fl.win32.bin",
                                                       "arc.win32.bin", "a\\b.txt"}));
}

TEST(tools, copy_and_move_replace_by_rename) {
    Tool_Job j;
    std::string a = j.dir + "/a", deep = j.dir + "/x/y/z";
    // 5 MiB is more than one 4 MiB piece, so the copy has to go round twice, 4 MiB and then 1 MiB.
    // The folders x/y do not exist yet and must be made by copy_into.
    ASSERT_TRUE(file_write(a, test_pattern(5 << 20, 7)));
    EXPECT_TRUE(copy_into(j.ctx, a, deep));
    EXPECT_EQ(read_all(deep), read_all(a));

    // Moving onto an existing file replaces it.
    ASSERT_TRUE(file_write(j.dir + "/b", "bee"));
    EXPECT_TRUE(move_into(j.ctx, j.dir + "/b", deep));
    EXPECT_EQ(read_all(deep), "bee");
    EXPECT_FALSE(file_exists(j.dir + "/b"));
    EXPECT_FALSE(j.ctx.failed);

    // A target that cannot be replaced keeps its contents, and no part file
    // stays behind.
    ASSERT_EQ(test_sh("chattr +i '" + deep + "' 2>&1"), "");
    EXPECT_FALSE(copy_into(j.ctx, a, deep));
    EXPECT_TRUE(j.ctx.failed);
    EXPECT_TRUE(j.t.failed) << "the task fails with its helper";
    EXPECT_EQ(log_of(j.t).back(), "Cannot copy " + a + " to " + deep + ": Operation not permitted.");
    // Both flags are cleared so that the checks after move_into show that it sets them itself.
    j.ctx.failed = false;
    j.t.failed = false;
    ASSERT_TRUE(file_write(j.dir + "/c", "sea"));
    EXPECT_FALSE(move_into(j.ctx, j.dir + "/c", deep));
    EXPECT_TRUE(j.t.failed);
    // The source may be deleted only after its contents are in place, so a failed move must leave
    // it where it was.
    EXPECT_TRUE(file_exists(j.dir + "/c"));
    // The attribute would also keep the file from being deleted with the test's folder.
    test_sh("chattr -i '" + deep + "'");
    EXPECT_EQ(read_all(deep), "bee");
    EXPECT_FALSE(file_exists(deep + ".part"));
}

// A full disk is told in its own sentence, which reaches the user's
// language whole. The copy runs in a child with a mount namespace of its
// own, onto a tmpfs of one page; the child sends back the sentence in
// English and in German.
TEST(tools, a_full_disk_is_named_as_such) {
    Tool_Job j;
    std::string a = j.dir + "/a", full = j.dir + "/full";
    // 1 MiB against the 4 KiB of the tmpfs, so the copy must run out of room.
    ASSERT_TRUE(file_write(a, test_pattern(1 << 20, 3)));
    ASSERT_TRUE(make_dirs(full));
    bool skipped = false;
    std::string said = test_in_mount_namespace(
        [&]() -> std::string {
            if (mount("tmpfs", full.c_str(), "tmpfs", 0, "size=4k") != 0) return "skip";
            copy_into(j.ctx, a, full + "/a");
            // Read inside the child: what copy_into logs there changes only the child's copy of
            // j.t, so the text is the only way back to the parent.
            return log_of(j.t).back() + "\n" + log_shown_in(j.t, 6).back();
        },
        &skipped);
    if (skipped || said == "skip") GTEST_SKIP() << "no mount namespace here: the full disk was not tried";
    EXPECT_EQ(said, "Cannot copy " + a + " to " + full + "/a: the disk is full.\n" + a + " kann nicht nach " + full +
                        "/a kopiert werden: Der Datenträger ist voll.");
}

TEST(tools, move_across_volumes_copies_and_deletes) {
    // An array and not a pointer to a literal, because mkdtemp writes the generated name into it.
    char tmpl[] = "/dev/shm/vrnt-test-XXXXXX";
    if (!mkdtemp(tmpl)) GTEST_SKIP() << "no /dev/shm";
    Tool_Job j;
    std::string src = std::string(tmpl) + "/f";
    ASSERT_TRUE(file_write(src, "across"));
    struct stat a, b;
    ASSERT_EQ(stat(tmpl, &a), 0);
    ASSERT_EQ(stat(j.dir.c_str(), &b), 0);
    // On one volume the rename would succeed and the copy-then-delete path would go untested.
    if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm is on the same volume";
    EXPECT_TRUE(move_into(j.ctx, src, j.dir + "/g"));
    EXPECT_EQ(read_all(j.dir + "/g"), "across");
    EXPECT_FALSE(file_exists(src));
    // rmdir removes only an empty folder, which this one is once the move has deleted its source.
    rmdir(tmpl);
}

// One source tree is copied with no suffixes, with two, and with the suffix that matches every
// name.
TEST(tools, copy_tree_by_suffix) {
    Tool_Job j;
    std::string src = j.dir + "/src", dst = j.dir + "/dst";
    ASSERT_TRUE(make_dirs(src + "/m/n"));
    ASSERT_TRUE(make_dirs(src + "/empty"));
    ASSERT_TRUE(file_write(src + "/A.TRB", "1"));
    ASSERT_TRUE(file_write(src + "/a.trb.bak", "2"));
    ASSERT_TRUE(file_write(src + "/m/n/x.imgb", "3"));
    ASSERT_TRUE(file_write(src + "/m/y.txt", "4"));

    EXPECT_TRUE(copy_tree(j.ctx, src, dst, {}));
    EXPECT_FALSE(dir_exists(dst));

    // Given in lower case, as the file names are lowered before the comparison: A.TRB matches
    // ".trb", while a.trb.bak does not end with it.
    const std::string_view models[] = {".trb", ".imgb"};
    EXPECT_TRUE(copy_tree(j.ctx, src, dst, models));
    EXPECT_EQ(test_sh("cd '" + dst + "' && find . -type f | sort"), "./A.TRB\n./m/n/x.imgb\n");
    EXPECT_FALSE(dir_exists(dst + "/empty"));

    const std::string_view all[] = {""};
    // Another target folder, so that files from the copy above cannot make this one look complete.
    EXPECT_TRUE(copy_tree(j.ctx, src, dst + "2", all));
    EXPECT_EQ(test_sh("cd '" + dst + "2' && find . -type f | sort"), "./A.TRB\n./a.trb.bak\n./m/n/x.imgb\n./m/y.txt\n");
    EXPECT_TRUE(copy_tree(j.ctx, j.dir + "/missing", dst, all));
    EXPECT_FALSE(j.ctx.failed);
}

TEST(tools, subdirs_clear_files_and_mirror_copies) {
    std::string dir = test_temp_dir();
    // The order expected below is by lower-case bytes, not by number: "zone10" comes before
    // "zone2" since '1' < '2'. With the case left as it is, ZONE3 would come first.
    for (const char* d : {"Zone10", "zone2", "ZONE3"}) ASSERT_TRUE(make_dirs(dir + "/z/" + d));
    ASSERT_TRUE(file_write(dir + "/z/file", "f"));
    EXPECT_EQ(subdirs(dir + "/z"), (std::vector<std::string>{"Zone10", "zone2", "ZONE3"}));
    EXPECT_TRUE(subdirs(dir + "/missing").empty());

    // clear_files keeps the folders and never reaches through a link.
    ASSERT_TRUE(make_dirs(dir + "/keep"));
    ASSERT_TRUE(file_write(dir + "/keep/k", "k"));
    ASSERT_TRUE(file_write(dir + "/z/zone2/g", "g"));
    // A link to a folder outside the tree: clear_files must delete the link itself and leave
    // keep/k alone.
    ASSERT_EQ(symlink((dir + "/keep").c_str(), (dir + "/z/link").c_str()), 0);
    clear_files(dir + "/z");
    EXPECT_EQ(test_sh("cd '" + dir + "/z' && find . | sort"), ".\n./ZONE3\n./Zone10\n./zone2\n");
    EXPECT_TRUE(file_exists(dir + "/keep/k"));

    // hdm_copy_tree copies what differs in size, once.
    Task t;
    std::string src = dir + "/m", dst = dir + "/out";
    ASSERT_TRUE(make_dirs(src + "/chr/pc"));
    ASSERT_TRUE(file_write(src + "/chr/pc/a.trb", "12345"));
    ASSERT_TRUE(file_write(src + "/b", "b"));
    EXPECT_TRUE(hdm_copy_tree(t, src, dst));
    EXPECT_EQ(read_all(dst + "/chr/pc/a.trb"), "12345");
    ASSERT_TRUE(file_write(dst + "/chr/pc/a.trb", "54321"));  // same size: kept
    ASSERT_TRUE(file_write(dst + "/b", "bb"));                // other size: copied again
    EXPECT_TRUE(hdm_copy_tree(t, src, dst));
    EXPECT_EQ(read_all(dst + "/chr/pc/a.trb"), "54321");
    EXPECT_EQ(read_all(dst + "/b"), "b");
    // Unlike copy_tree, which takes a missing source as nothing to do, hdm_copy_tree fails the
    // task.
    EXPECT_FALSE(hdm_copy_tree(t, dir + "/missing", dst));
    EXPECT_EQ(log_of(t).back(), "Cannot read " + dir + "/missing.");
}

namespace {
// The task function receives only the Task, so the job reaches it through this pointer, which must
// be set before the task starts.
Tool_Job* hanging_job = nullptr;
void run_hanging_tool(Task& t) {
    // Replaces the fixture's own task with the running one, so that the tool is registered where
    // task_cancel looks for it.
    hanging_job->ctx.task = &t;
    hd_tool(hanging_job->ctx, "tool.exe", {});
}
}  // namespace

TEST(tools, cancel_stops_a_hanging_tool) {
    Tool_Job j;
    fake_wine_rules(j.bin, "tool.exe hang\n");
    hanging_job = &j;
    ASSERT_TRUE(task_start("HD Models+", run_hanging_tool));
    // Wait until the fake has journaled its call, then cancel.
    test_eventually([&] { return !fake_wine_calls(j.bin).empty(); });
    // Stops the test here if the wait ended without a call, since a cancel before the tool ran
    // would prove nothing.
    ASSERT_EQ(fake_wine_calls(j.bin).size(), 1u);
    task_cancel();
    // The task thread uses j until it ends, so this wait must come before j's log is read and
    // before j goes out of scope.
    task_wait_until_idle();
    EXPECT_TRUE(task.failed);
    EXPECT_EQ(j.tool_log(), "> tool.exe   [" + j.ctx.work + "]\n(exit 9)\n");  // SIGKILL
    EXPECT_FALSE(file_exists(j.ctx.work + "/.tool_output.txt"));
    // Counts processes left over from the fake Wine. The '^' keeps the shell and grep, whose own
    // command lines hold the pattern, out of the count, and "|| true" is there because grep exits
    // with 1 when it counts 0.
    EXPECT_EQ(test_sh("ps -eo args | grep -c '^" + j.bin + "/wine ' || true"), "0\n");
}

TEST(tools, real_wine_runs_a_windows_program) {
    const char* wine = "/usr/bin/wine";
    std::string exe = test_binary_dir() + "/tests/echo_tool.exe";
    if (!file_exists(wine) || !file_exists(exe)) GTEST_SKIP() << "needs Debian's wine and the MinGW-built echo tool";
    Tool_Job j;
    // Replaces the fake Wine; the work folder and the logs remain the fixture's.
    j.ctx.wine = wine;
    ASSERT_TRUE(wine_ready(j.t, wine).ready);
    std::string copy;
    ASSERT_TRUE(file_read(exe, &copy));
    // Wine finds the program whatever the case of its name.
    ASSERT_TRUE(file_write(j.ctx.work + "/SupportFiles/Echo.EXE", copy));
    make_dirs(j.ctx.work + "/sub");
    const std::string args[] = {"Data\\a b.txt", "-x"};
    Tool_Run r = hd_tool(j.ctx, "echo.exe", args, j.ctx.work + "/sub");
    // Wine's server can outlive the program it served, and its prefix lies in this test's folder,
    // so it is ended before the test finishes.
    wine_server_end(j.t, wine, j.dir + "/server.txt");
    EXPECT_TRUE(r.started);
    // Not zero, yet the job has not failed: the run was neither refused nor reported as a crash.
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_FALSE(j.ctx.failed) << testing::PrintToString(log_of(j.t));
    std::string win_cwd(hw(j.ctx.work + "/sub"));
    // The captured output has its CRs removed, whereas the file the tool wrote itself, checked
    // next, keeps its CRLF line ends.
    EXPECT_EQ(r.output, "cwd " + win_cwd + "\narg Data\\a b.txt\narg -x\n");
    EXPECT_EQ(read_all(j.ctx.work + "/sub/echo_out.txt"), "Data\\a b.txt\r\n-x\r\n");  // a Windows text file
    // Relative to work, not to the sub folder the tool ran in, hence the "sub/" in front.
    const std::string outs[] = {"sub/echo_out.txt"};
    EXPECT_TRUE(tool_outputs_ok(j.ctx, "echo.exe", outs));
}
