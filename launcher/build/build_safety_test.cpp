// What a build leaves when it is stopped: the launcher program itself, run
// with --build on a home holding a fixture game, with a "clang" first on
// PATH that hangs at a chosen step. A cancel (Ctrl+C) or a kill must leave
// a game that runs (or none), no temporary files, no process of the build,
// and a second launcher on the same data folder is told it is in use.
#include <gtest/gtest.h>
#include <dirent.h>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "launcher/core/deps.h"
#include "launcher/core/paths.h"
#include "launcher/core/process.h"
#include "shared/zo_system/base/file.h"
#include "tests/support/support.h"

using namespace launcher;

namespace {

// The wrapper's first lines: each call recorded, $out set to the value of -o.
const char* const WRAPPER_HEAD = "#!/bin/sh\n"
                                 "out=; prev=; for a; do [ \"$prev\" = -o ] && out=$a; prev=$a; done\n";

struct Home : Test_Home {
    std::string cc = home + "/bin/clang";
    std::string hanging = home + "/hanging";
    std::string clang = test_find_tool("clang");
    std::string tmp = "TMPDIR=" + sh_quote(home + "/systmp");

    Home() {
        path = home + "/bin:/usr/bin:/bin";
        test_fixture_game(home);
        EXPECT_TRUE(make_dirs(home + "/bin"));
        EXPECT_TRUE(make_dirs(home + "/systmp"));
        wrapper("");
    }
    // The wrapper runs `step` (shell lines that may hang) before the real
    // compiler.
    void wrapper(const std::string& step) {
        EXPECT_TRUE(file_write(cc, std::string(WRAPPER_HEAD) + step + "exec " + sh_quote(clang) + " \"$@\"\n"));
        chmod(cc.c_str(), 0755);
    }
    // Runs the launcher to its end (wrap and more_env as Test_Home takes
    // them); its output, then "exit N".
    std::string run(const std::string& args, const std::string& more_env = "", const std::string& wrap = "") const {
        Result r = launch(args, wrap, tmp + " " + more_env);
        return r.out + "exit " + std::to_string(r.status) + "\n";
    }
    // Starts `--build` in the background; its output goes to out.txt.
    pid_t start_build() const {
        unlink(hanging.c_str());
        std::string cmd = command("--build", "exec", tmp) + " >" + sh_quote(home + "/out.txt") + " 2>&1";
        pid_t pid = fork();
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", cmd.c_str(), (char*)nullptr);
            _exit(127);
        }
        return pid;
    }
    // Waits until the wrapper hangs; false when the build ended first.
    bool wait_hanging(pid_t pid) const {
        int st;
        bool ended = false;
        (void)test_eventually(
            [&] {
                ended = !file_exists_for_test(hanging) && waitpid(pid, &st, WNOHANG) == pid;
                return ended || file_exists_for_test(hanging);
            },
            std::chrono::hours(1));  // however long the build takes to get there: the test's own limit ends it
        return !ended;
    }
    std::string out() const { return test_read(home + "/out.txt", true); }
};

// None left within about a minute (a loaded machine); kills what is left.
void expect_no_process_left(const std::string& home, const std::string& why) {
    std::vector<int> left;
    test_eventually([&] { return (left = test_processes_with_env("HOME=" + home)).empty(); });
    EXPECT_EQ(left, std::vector<int>{}) << why;
    for (int p : left) kill(p, SIGKILL);
}

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.' || (e->d_name[1] != '\0' && (e->d_name[1] != '.' || e->d_name[2] != '\0')))
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

int exit_code_of(pid_t pid) {
    int st = 0;
    if (waitpid(pid, &st, 0) != pid) return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

}  // namespace

// Ctrl+C while the linker writes the new program (it has cut the file it
// writes to nothing, as a linker does first): the earlier program stays
// whole and runs, its build stamp still matches it, and nothing of the
// unfinished link is left.
TEST(build_safety, a_cancelled_link_leaves_the_earlier_program) {
    TEST_NEEDS_TOOL("clang");
    Home h;
    std::string first = h.run("--build");
    ASSERT_NE(first.find("\nexit 0\n"), std::string::npos) << first;
    std::string game = h.data + "/game";
    std::string program, stamp;
    ASSERT_TRUE(file_read(game + "/Corvanthile", &program));
    ASSERT_TRUE(file_read(game + "/Corvanthile.build-id", &stamp));

    h.wrapper("case \"$*\" in *link.rsp*) : > \"$out\"; touch " + sh_quote(h.hanging) + "; sleep 600;; esac\n");
    // A changed source makes the next build compile it and link again.
    test_settle(game + "/Corvanthile");  // linked after the objects: past their times
    test_sh("touch " + sh_quote(h.data + "/src/gen/src/page_000.c"));
    pid_t pid = h.start_build();
    ASSERT_TRUE(h.wait_hanging(pid)) << h.out();
    kill(pid, SIGINT);
    EXPECT_EQ(exit_code_of(pid), 130) << h.out();
    expect_no_process_left(h.home, h.out());

    EXPECT_EQ(test_read(game + "/Corvanthile"), program) << h.out();
    EXPECT_EQ(test_read(game + "/Corvanthile.build-id"), stamp);
    for (const std::string& n : names_in(game)) EXPECT_EQ(n.find("Corvanthile.linking"), std::string::npos) << n;
    int st = 0;
    std::string ran = test_sh("cd " + sh_quote(game) + " && ./Corvanthile 2>&1", &st);
    EXPECT_EQ(st, 0) << ran;
}

// Ctrl+C while a compiler runs that has written temporary files of its own
// (Clang's unfinished object beside the real one, GCC's assembly in
// TMPDIR): none is left, in the object folder or in the system's
// temporary folder.
TEST(build_safety, a_cancelled_compile_leaves_no_temporary_files) {
    TEST_NEEDS_TOOL("clang");
    Home h;
    h.wrapper("case \"$*\" in *'-c '*/page_001.c*) : > \"${out%.o}-0badf00d.o.tmp\"; : > \"$TMPDIR/ccA1b2C3.s\"; "
              "touch " +
              sh_quote(h.hanging) + "; sleep 600;; esac\n");
    pid_t pid = h.start_build();
    ASSERT_TRUE(h.wait_hanging(pid)) << h.out();
    kill(pid, SIGINT);
    EXPECT_EQ(exit_code_of(pid), 130) << h.out();
    expect_no_process_left(h.home, h.out());
    EXPECT_EQ(names_in(h.home + "/systmp"), std::vector<std::string>{});
    for (const std::string& n : names_in(h.data + "/obj")) {
        EXPECT_FALSE(n.ends_with(".tmp")) << n;
        EXPECT_NE(n, "tmp");
    }
}

// A build killed outright (kill -9) while a compiler and what it started
// run: nothing of it outlives the launcher. Meanwhile a second launcher on
// the same data folder, from the command line or as the window, is told the
// folder is in use, and once the first is gone the folder is free again.
TEST(build_safety, one_launcher_per_data_folder_and_none_of_its_processes_outlive_it) {
    TEST_NEEDS_TOOL("clang");
    Home h;
    // Only the first call hangs: a second build that was let in would not.
    h.wrapper("case \"$*\" in *'-c '*/page_001.c*) [ -e " + sh_quote(h.hanging) + " ] || { touch " +
              sh_quote(h.hanging) + "; sleep 600; };; esac\n");
    pid_t pid = h.start_build();
    ASSERT_TRUE(h.wait_hanging(pid)) << h.out();

    const std::string busy = "The data folder " + h.data +
                             " is in use by another Corvanthile launcher. Close it, or wait until its job has ended, "
                             "and try again.";
    std::string second = h.run("--build");
    EXPECT_EQ(second, "Corvanthile: " + busy + "\nexit 1\n");
    // The window says it in an alert (a stand-in zenity records it).
    ASSERT_TRUE(file_write(h.home + "/bin/zenity", "#!/bin/sh\nfor a; do printf '%s\\n' \"$a\"; done > " +
                                                       sh_quote(h.home + "/alert.txt") + "\n"));
    chmod((h.home + "/bin/zenity").c_str(), 0755);
    std::string window = h.run("", "DISPLAY=:77");
    EXPECT_EQ(window, "exit 1\n");
    EXPECT_EQ(test_read(h.home + "/alert.txt", true),
              "--error\n--no-markup\n--title=Corvanthile\n--text=" + busy + "\n");
    // In the user's language, which is read before the folder is taken;
    // the command line stays English.
    ASSERT_TRUE(file_write(h.data + "/language.txt", "de"));
    EXPECT_EQ(h.run("", "DISPLAY=:77"), "exit 1\n");
    EXPECT_EQ(test_read(h.home + "/alert.txt", true),
              "--error\n--no-markup\n--title=Corvanthile\n--text=Der Datenordner " + h.data +
                  " wird von einem anderen Corvanthile-Launcher benutzt. Schließe ihn oder warte, bis seine Aufgabe "
                  "beendet ist, und versuche es erneut.\n");
    EXPECT_EQ(h.run("--build"), "Corvanthile: " + busy + "\nexit 1\n");

    kill(pid, SIGKILL);
    exit_code_of(pid);
    expect_no_process_left(h.home, h.out());
    std::string after = h.run("--check");
    EXPECT_NE(after.find("\nexit 0\n"), std::string::npos) << after;
}

// A data folder with room for the compiler probe's source but not for the
// program it builds (a small file system, in a mount namespace of its own):
// the build names the full folder, not a missing compiler. The source is
// there already, as the check leaves it: the unpack of the build beside the
// check, which fills the folder, must not race the check's write of it.
TEST(build_safety, a_nearly_full_data_folder_is_named_as_such) {
    TEST_NEEDS_TOOL("clang");
    if (!test_mount_namespaces()) GTEST_SKIP() << "no mount namespaces here";
    Home h;
    ASSERT_TRUE(make_dirs(h.data));
    std::string probe_c = h.home + "/probe.c";
    ASSERT_TRUE(file_write(probe_c, probe_source()));
    std::string out = h.run("--build", "",
                            "unshare -m sh -c 'mount -t tmpfs -o size=256k tmpfs \"$0\" && mkdir \"$0/probe\" && "
                            "cp \"$1\" \"$0/probe/probe.c\" && shift && "
                            "dd if=/dev/zero of=\"$0/fill\" bs=4k 2>/dev/null; truncate -s -12K "
                            "\"$0/fill\" && exec \"$@\"' " +
                                sh_quote(h.data) + " " + sh_quote(probe_c));
    EXPECT_NE(out.find("Cannot write " + h.data + "/probe/probe: No space left on device.\nexit 1\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("No C compiler"), std::string::npos) << out;
}

// A build stamp that cannot be written fails the build: the new program
// would not count as built, so "Built" would be no success. Every name the
// stamp's write may take in the launcher's process is taken by a folder
// (the launcher is the shell that made them, by exec, so it has its id).
TEST(build_safety, a_build_stamp_that_cannot_be_written_fails_the_build) {
    TEST_NEEDS_TOOL("clang");
    Home h;
    ASSERT_TRUE(make_dirs(h.data + "/game"));
    std::string out = h.run("--build", "",
                            "sh -c '(cd \"$0\" && seq -f \"Corvanthile.build-id.tmp-$$-%.0f\" 0 1999 | "
                            "xargs mkdir) && exec \"$@\"' " +
                                sh_quote(h.data + "/game"));
    EXPECT_NE(out.find("\nCannot write Corvanthile.build-id in " + h.data + "/game.\nexit 1\n"), std::string::npos)
        << out;
}

// A build killed right after its new program took the place of the one
// before, with other Build Options, and before it wrote the new program's
// stamp: the stamp of the program before is not left beside the new one
// (switching the option back would pass the new program off as built with
// it). The program counts as not built until a build ends.
TEST(build_safety, a_new_program_never_keeps_the_stamp_of_the_one_before) {
    TEST_NEEDS_TOOL("clang");
    Home h;
    std::string first = h.run("--build");
    ASSERT_NE(first.find("\nexit 0\n"), std::string::npos) << first;
    std::string game = h.data + "/game";
    std::string settings = test_read(h.data + "/settings.txt");
    size_t at = settings.find("\nopt_level ");
    ASSERT_NE(at, std::string::npos) << settings;
    at += 11;
    std::string other = settings[at] == '1' ? "2" : "1";
    settings.replace(at, settings.find('\n', at) - at, other);
    ASSERT_TRUE(file_write(h.data + "/settings.txt", settings));

    std::string cut = h.run("--build", "VRNT_TEST_LINK_KILL=1");
    ASSERT_NE(cut.find("\nexit 137\n"), std::string::npos) << cut;
    expect_no_process_left(h.home, cut);
    EXPECT_TRUE(file_exists_for_test(game + "/Corvanthile"));
    EXPECT_FALSE(file_exists_for_test(game + "/Corvanthile.build-id"))
        << test_read(game + "/Corvanthile.build-id", true);

    std::string again = h.run("--build");
    ASSERT_NE(again.find("\nexit 0\n"), std::string::npos) << again;
    EXPECT_NE(test_read(game + "/Corvanthile.build-id").find("|O" + other + "|"), std::string::npos);
}

// What a build killed outright leaves in the game folder (its link's
// unfinished program, the configuration file's temporary copy) goes at the
// start of the next build, also of one that fails before it links.
TEST(build_safety, what_a_killed_build_left_goes_at_the_next_build) {
    TEST_NEEDS_TOOL("clang");
    Home h;
    std::string first = h.run("--build");
    ASSERT_NE(first.find("\nexit 0\n"), std::string::npos) << first;
    std::string game = h.data + "/game", source = h.data + "/src/gen/src/page_000.c";

    h.wrapper("case \"$*\" in *link.rsp*) : > \"$out\"; touch " + sh_quote(h.hanging) + "; sleep 600;; esac\n");
    test_settle(source);
    test_sh("touch " + sh_quote(source));
    pid_t pid = h.start_build();
    ASSERT_TRUE(h.wait_hanging(pid)) << h.out();
    kill(pid, SIGKILL);
    EXPECT_EQ(exit_code_of(pid), 128 + SIGKILL);
    expect_no_process_left(h.home, h.out());
    ASSERT_TRUE(file_exists_for_test(game + "/Corvanthile.linking"));
    // As a kill while the configuration file is written leaves it.
    ASSERT_TRUE(file_write(game + "/Corvanthile.cfg.tmp", "ZQR_"));

    h.wrapper("case \"$*\" in *'-c '*) echo 'no compiler today'; exit 1;; esac\n");
    test_settle(source);
    test_sh("touch " + sh_quote(source));
    std::string failed = h.run("--build");
    ASSERT_NE(failed.find("\nexit 1\n"), std::string::npos) << failed;
    for (const std::string& n : names_in(game)) {
        EXPECT_EQ(n.find("Corvanthile.linking"), std::string::npos) << n;
        EXPECT_EQ(n.find("Corvanthile.cfg.tmp"), std::string::npos) << n;
    }
}

// A link whose response file cannot be written says why.
TEST(build_safety, a_link_response_file_that_cannot_be_written_is_named) {
    TEST_NEEDS_TOOL("clang");
    Home h;
    ASSERT_TRUE(make_dirs(h.data + "/obj/link.rsp"));
    std::string out = h.run("--build");
    EXPECT_NE(out.find("\nCannot write " + h.data + "/obj/link.rsp: Is a directory.\nLinking failed.\nexit 1\n"),
              std::string::npos)
        << out;
}

// The game's drive folder, "cdrive", with a file or a dangling link where
// the folder goes: the build says so and fails, and no configuration names
// what is not a folder. A link to a folder is the user's choice of where
// the saves live, and is kept.
TEST(build_safety, a_drive_folder_that_is_not_one_fails_the_build) {
    TEST_NEEDS_TOOL("clang");
    for (const char* layout : {"file", "dangling link", "link to a folder"}) {
        Home h;
        std::string cdrive = h.data + "/cdrive";
        ASSERT_TRUE(make_dirs(h.data));
        if (std::string(layout) == "file") ASSERT_TRUE(file_write(cdrive, "the user's"));
        else if (std::string(layout) == "dangling link") ASSERT_EQ(symlink("/nonexistent/saves", cdrive.c_str()), 0);
        else {
            ASSERT_TRUE(make_dirs(h.home + "/saves"));
            ASSERT_EQ(symlink((h.home + "/saves").c_str(), cdrive.c_str()), 0);
        }
        std::string out = h.run("--build");
        std::string cfg;
        bool has_cfg = file_read(h.data + "/game/Corvanthile.cfg", &cfg);
        if (std::string(layout) == "link to a folder") {
            EXPECT_TRUE(out.ends_with("\nexit 0\n")) << layout << ": " << out;
            EXPECT_TRUE(has_cfg) << layout;
            continue;
        }
        EXPECT_NE(out.find("\nThe game keeps its saves in " + cdrive +
                           ", but that is not a folder: move it away, and build again.\nexit 1\n"),
                  std::string::npos)
            << layout << ": " << out;
        EXPECT_FALSE(has_cfg) << layout << ": " << cfg;
        if (std::string(layout) == "file") { EXPECT_EQ(test_read(cdrive), "the user's"); }
    }
}
