// Wine commands with a fake Wine, and the launcher's prefix with the real
// one where it is installed.
#include "launcher/core/paths.h"
#include "launcher/core/process.h"
#include "launcher/core/task.h"
#include "launcher/core/task_test_util.h"
#include "launcher/core/wine.h"
#include "shared/zo_system/base/file.h"
#include "tests/support/env_guard.h"
#include "tests/fake_wine/fake_wine.h"
#include "tests/support/support.h"

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <sys/syscall.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace launcher;

namespace {

bool log_has(Task& t, std::string_view part) {
    for (const std::string& l : log_of(t))
        if (l.find(part) != std::string::npos) return true;
    return false;
}

bool called_with(const std::string& dir, const char* tool, const char* arg) {
    for (const Fake_Wine_Call& c : fake_wine_calls(dir))
        if (c.tool == tool && std::find(c.args.begin(), c.args.end(), arg) != c.args.end()) return true;
    return false;
}

}  // namespace

// The Wine server is ended when the job that kept it was cancelled: its
// stop runs to its end instead of being killed with the job's children.
TEST(wine, a_cancelled_job_still_ends_the_server) {
    std::string dir = test_temp_dir();
    data_dir = dir + "/data";
    std::string wine = dir + "/bin/wine", server = dir + "/bin/wineserver";
    make_dirs(dir + "/bin");
    ASSERT_TRUE(file_write(wine, "#!/bin/sh\n"));
    // A server that takes a moment to stop, as the real one does.
    ASSERT_TRUE(
        file_write(server, "#!/bin/sh\nsleep 0.3\necho \"$* $WINEPREFIX\" >> " + sh_quote(dir + "/calls") + "\n"));
    chmod(wine.c_str(), 0755);
    chmod(server.c_str(), 0755);
    Task t;
    t.cancel = true;
    wine_server_end(t, wine, dir + "/server.txt");
    EXPECT_EQ(test_read(dir + "/calls", true), "-k " + dir + "/data/wine\n");
}

// Whether the process waits in pause() (the fake Wine's hang): the system
// call it sleeps in, as /proc tells its parent's tree; where that is not
// told, that it sleeps.
static bool in_pause(int pid) {
    std::string call = test_read("/proc/" + std::to_string(pid) + "/syscall", true);
    if (call.empty()) {
        std::string stat = test_read("/proc/" + std::to_string(pid) + "/stat", true);
        size_t paren = stat.rfind(") ");
        return paren != std::string::npos && stat.compare(paren + 2, 1, "S") == 0;
    }
#ifdef SYS_pause
    if (call.starts_with(std::to_string(SYS_pause) + " ")) return true;
#endif
    return call.starts_with(std::to_string(SYS_ppoll) + " ");
}

// A launcher killed while a Windows tool hangs and the Wine server is kept:
// the tool does not outlive it, and the server is ended for its prefix.
TEST(wine, a_killed_launcher_leaves_no_wine_behind) {
    std::string dir = test_temp_dir();
    std::string bin = dir + "/bin";
    std::string wine = fake_wine_install(bin);
    ASSERT_FALSE(wine.empty());
    fake_wine_rules(bin, "tool.exe hang\n");
    std::string prefix = dir + "/data/wine";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The launcher stand-in: keeps the server, then runs the tool.
        data_dir = dir + "/data";
        Task t;
        wine_server_keep(t, wine, dir + "/server.txt");
        const std::string args[] = {"Z:\\tool.exe"};
        Wine_Cmd c = wine_cmd(wine, args);
        run(t, c.argv, Output_Mode::Quiet, nullptr, nullptr, 0, c.env);
        _exit(0);
    }
    // The fake has journalled the call and hangs: it waits in pause().
    bool hanging = test_eventually([&] {
        if (!called_with(bin, "tool.exe", "Z:\\tool.exe")) return false;
        for (int p : test_processes_with_env("WINEPREFIX=" + prefix))
            if (in_pause(p)) return true;
        return false;
    });
    kill(pid, SIGKILL);
    int st;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(hanging);
    std::vector<int> left;
    EXPECT_TRUE(test_eventually([&] { return (left = test_processes_with_env("WINEPREFIX=" + prefix)).empty(); }))
        << left.size() << " Wine processes left";
    for (int p : left) kill(p, SIGKILL);
    EXPECT_TRUE(test_eventually([&] { return called_with(bin, "wineserver", "-k"); }));
    std::vector<Fake_Wine_Call> calls = fake_wine_calls(bin);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().env["WINEPREFIX"], prefix);
}

TEST(wine, hw_table) {
    struct Case {
        const char* path;
        const char* want;
    };
    const Case cases[] = {
        {"/home/u/game/ulmar_data/x.dat", "Z:\\home\\u\\game\\ulmar_data\\x.dat"},
        {"/", "Z:\\"},
        {"file.exe", "Z:file.exe"},
    };
    for (const Case& c : cases) EXPECT_EQ(hw(c.path), c.want) << c.path;
}

TEST(wine, the_environment_reaches_a_wine_whose_path_holds_an_equals_sign) {
    std::string dir = test_temp_dir();
    data_dir = dir + "/data";
    // A folder name with "=" would read as an assignment if the command
    // went through env's operands.
    std::string wine = dir + "/opt/A=B/wine";
    make_dirs(dir + "/opt/A=B");
    ASSERT_TRUE(file_write(wine, "#!/bin/sh\n"
                                 "printf 'prefix=%s\\ndebug=%s\\ndlls=%s\\n' \"$WINEPREFIX\" \"$WINEDEBUG\" "
                                 "\"$WINEDLLOVERRIDES\"\nfor a; do printf 'arg=%s\\n' \"$a\"; done\n"));
    chmod(wine.c_str(), 0755);

    // The launcher's own setting of a variable gives way to the prefix's.
    Env_Guard env;
    env.set("WINEDEBUG", "+relay");
    const std::string args[] = {"Z:\\tools\\tool.exe", "WINEDEBUG=+all", "a b"};
    Wine_Cmd c = wine_cmd(wine, args);
    EXPECT_EQ(c.argv, (std::vector<std::string>{wine, "Z:\\tools\\tool.exe", "WINEDEBUG=+all", "a b"}));
    Task t;
    std::string out;
    Run_Result r = run(t, c.argv, Output_Mode::Quiet, &out, nullptr, 10'000'000'000, c.env);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(out, "prefix=" + dir +
                       "/data/wine\n"
                       "debug=-all\n"
                       "dlls=mscoree,mshtml=;winedbg.exe=d\n"
                       "arg=Z:\\tools\\tool.exe\narg=WINEDEBUG=+all\narg=a b\n");

    // With no arguments the command only starts the Wine program.
    EXPECT_EQ(wine_cmd(wine, {}).argv, std::vector<std::string>{wine});
}

TEST(wine, server_needs_a_wineserver) {
    std::string dir = test_temp_dir();
    data_dir = dir + "/data";
    Env_Guard env;
    env.set("PATH", (dir + "/empty").c_str());
    Task t;
    std::string out = dir + "/server.log";
    wine_server_keep(t, dir + "/bin/wine", out);
    wine_server_end(t, dir + "/bin/wine", out);
    EXPECT_TRUE(log_of(t).empty());
    EXPECT_FALSE(file_exists(out));
}

TEST(wine, real_prefix_is_set_up_once) {
    const char* wine = "/usr/bin/wine";
    if (!file_exists(wine)) GTEST_SKIP() << "wine is not installed";
    std::string dir = test_temp_dir();
    data_dir = dir + "/data";
    // A prefix folder without system.reg (an interrupted set-up) is set up.
    make_dirs(dir + "/data/wine");
    Task t;
    ASSERT_TRUE(wine_ready(t, wine).ready);
    {
        std::lock_guard<std::mutex> lock(t.mu);
        EXPECT_EQ(t.status, "Setting up Wine (the first time: about a minute)");
    }
    // Ending the server writes the registry out.
    std::string out = dir + "/server.log";
    wine_server_end(t, wine, out);
    EXPECT_FALSE(file_exists(out));
    std::string reg = dir + "/data/wine/system.reg";
    EXPECT_TRUE(file_exists(reg));

    // A Wine without its 32-bit part says so once per set-up call.
    std::string wow = dir + "/data/wine/drive_c/windows/syswow64";
    bool no32 = dir_exists(wow) && !file_exists(wow + "/kernel32.dll");
    EXPECT_EQ(log_has(t, "cannot run 32-bit Windows programs"), no32);

    // Set up already: nothing runs.
    Task again;
    ASSERT_TRUE(wine_ready(again, wine).ready);
    std::lock_guard<std::mutex> lock(again.mu);
    EXPECT_EQ(again.status, "");
}
