// The child guard: a launcher stand-in (a copy of this test program made by
// fork, which starts a guard of its own) is killed outright, and what it
// started goes with it, wherever that moved; only the game runs on.
#include "launcher/core/child_guard.h"
#include "launcher/core/process.h"
#include "launcher/core/task.h"
#include "shared/zo_system/base/file.h"
#include "tests/support/support.h"

#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace launcher;

namespace {}  // namespace

// The stand-in keeps a Wine server whose stop command never ends, starts
// the game, and runs a tool that leaves one process in a session of its own
// and one in its group. Killed, it leaves the game alone: the stop command
// ran, and it was stopped itself when it did not end.
TEST(child_guard, a_killed_launcher_leaves_nothing_but_the_game) {
    std::string dir = test_temp_dir();
    std::string tag = "GUARD_TEST=" + dir;
    std::string game = dir + "/game.sh";
    ASSERT_TRUE(file_write(game, "#!/bin/sh\necho $$ > " + sh_quote(dir + "/game.pid") + "\nexec sleep 600\n"));
    chmod(game.c_str(), 0755);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (!start_game(game, dir)) _exit(1);
        const std::string env[] = {tag};
        const std::string stop[] = {"/bin/sh", "-c", "touch " + sh_quote(dir + "/stopped") + "; exec sleep 600"};
        child_guard_stop_cmd(stop, env);
        Task t;
        const std::string cmd[] = {"/bin/sh", "-c",
                                   "setsid -f sleep 600; sleep 600 & touch " + sh_quote(dir + "/ready") + "; wait"};
        run(t, cmd, Output_Mode::Quiet, nullptr, nullptr, 0, env);
        _exit(0);
    }
    bool ready = test_eventually(
        [&] { return file_exists_for_test(dir + "/ready") && file_exists_for_test(dir + "/game.pid"); });
    // A process caught in its exec shows an empty environment for a
    // moment (the sleep that the shell has just forked): look until all
    // three show.
    std::vector<int> started;
    (void)test_eventually([&] { return (started = test_processes_with_env(tag)).size() >= 3; });
    kill(pid, SIGKILL);
    int st;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(ready);
    EXPECT_GE(started.size(), 3u) << "the shell, its sleep, and the sleep in a session of its own";

    EXPECT_TRUE(test_eventually([&] { return file_exists_for_test(dir + "/stopped"); }));
    std::vector<int> left;
    EXPECT_TRUE(test_eventually([&] { return (left = test_processes_with_env(tag)).empty(); }))
        << left.size() << " processes left";
    for (int p : left) kill(p, SIGKILL);

    pid_t game_pid = atoi(test_read(dir + "/game.pid").c_str());
    ASSERT_GT(game_pid, 0);
    EXPECT_EQ(kill(game_pid, 0), 0) << "the game runs on";
    kill(game_pid, SIGKILL);
}
