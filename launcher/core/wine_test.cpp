// Wine commands with a fake Wine, and the launcher's prefix with the real
// one where it is installed.
#include "launcher/core/paths.h"
#include "launcher/core/process.h"
#include "launcher/core/task.h"
#include "launcher/core/task_test_util.h"
#include "launcher/core/wine.h"
#include "shared/zo_system/base/file.h"
#include "tests/support/env_guard.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace launcher;

namespace {

bool log_has(Task& t, std::string_view part) {
    for (const std::string& l : log_of(t))
        if (l.find(part) != std::string::npos) return true;
    return false;
}

} // namespace

TEST(wine, hw_table) {
    struct Case { const char* path; const char* want; };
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
    EXPECT_EQ(out, "prefix=" + dir + "/data/wine\n"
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
