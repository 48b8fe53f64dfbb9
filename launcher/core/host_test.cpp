#include "launcher/core/host/host.h"
#include "tests/support/env_guard.h"
#include "tests/support/support.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <thread>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace launcher;

extern char** environ;

TEST(host, data_root_follows_xdg_then_home) {
    // Without a usable HOME the user's home comes from the password
    // database, as getent reads it; never from the working folder.
    std::string pw_home = test_sh("getent passwd \"$(id -u)\" | cut -d: -f6");
    while (!pw_home.empty() && pw_home.back() == '\n') pw_home.pop_back();
    ASSERT_FALSE(pw_home.empty());
    const std::string pw_root = (pw_home == "/" ? "" : pw_home) + "/.local/share";
    struct Case { const char* xdg; const char* home; std::string want; };
    const Case cases[] = {
        {"/x/data", "/h", "/x/data"},
        {"relative/data", "/h", "/h/.local/share"},   // only an absolute XDG_DATA_HOME counts
        {"", "/h/", "/h/.local/share"},
        {nullptr, "/h", "/h/.local/share"},
        {nullptr, "", pw_root},
        {nullptr, nullptr, pw_root},
        {nullptr, "relative/home", pw_root},
        {"/x/data", nullptr, "/x/data"},
    };
    for (const Case& c : cases) {
        Env_Guard env;
        env.set("XDG_DATA_HOME", c.xdg);
        env.set("HOME", c.home);
        EXPECT_EQ(host_data_root(), c.want) << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
        EXPECT_EQ(host_home(), c.home && c.home[0] == '/' ? std::string(c.home) : pw_home);
    }
}

TEST(host, cpus_random_and_start_times) {
    int st = 0;
    std::string cpus = test_sh("nproc", &st);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(host_logical_cpus(), std::stoll(cpus));

    uint8_t a[32] = {}, b[32] = {};
    ASSERT_TRUE(host_random_bytes(a, sizeof a));
    ASSERT_TRUE(host_random_bytes(b, sizeof b));
    EXPECT_NE(memcmp(a, b, sizeof a), 0);

    int64_t self = host_process_start_time(getpid());
    EXPECT_GT(self, 0);
    EXPECT_EQ(host_process_start_time(getpid()), self);
    pid_t child = fork();
    if (child == 0) _exit(0);
    int64_t child_start = host_process_start_time(child);
    EXPECT_GE(child_start, self);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(host_process_start_time(child), -1);  // reaped: no such process
    EXPECT_EQ(host_process_start_time(0), -1);
}

TEST(host, alert_without_display_goes_to_stderr) {
    Env_Guard env;
    env.set("DISPLAY", nullptr);
    env.set("WAYLAND_DISPLAY", nullptr);
    testing::internal::CaptureStderr();
    host_alert("Title", "it said \"no\" \\ twice");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Title: it said \"no\" \\ twice\n");
}

// A real alert on a private X server: it stays until a key closes it, and
// its title arrives as it was given.
TEST(host, alert_waits_until_the_user_closes_it) {
    for (const char* tool : {"Xvfb", "zenity", "xdotool"}) {
        if (test_find_tool(tool).empty()) GTEST_SKIP() << tool << " not found";
    }
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    std::string fd = std::to_string(p[1]);
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp", nullptr};
    std::string xvfb = test_find_tool("Xvfb");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t server = 0;
    ASSERT_EQ(posix_spawn(&server, xvfb.c_str(), &fa, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(p[1]);
    std::string display;
    char c;
    while (read(p[0], &c, 1) == 1 && c != '\n') display += c;
    close(p[0]);
    ASSERT_FALSE(display.empty());

    Env_Guard env;
    env.set("DISPLAY", (":" + display).c_str());
    env.set("WAYLAND_DISPLAY", nullptr);
    std::atomic<bool> done{false};
    std::thread th([&] {
        host_alert("VRNT alert test", "first line\nback\\slash <b>not bold</b>");
        done = true;
    });
    std::string id;
    for (int i = 0; i < 200 && id.empty(); i++) {
        id = test_sh("xdotool search --name '^VRNT alert test$' 2>/dev/null | head -1");
        while (!id.empty() && id.back() == '\n') id.pop_back();
        if (id.empty()) usleep(50 * 1000);
    }
    EXPECT_FALSE(id.empty());
    usleep(300 * 1000);
    EXPECT_FALSE(done.load());  // still open
    if (!id.empty()) test_sh("xdotool windowfocus --sync " + id + " && xdotool key Return");
    for (int i = 0; i < 200 && !done.load(); i++) usleep(50 * 1000);
    EXPECT_TRUE(done.load());
    if (!done.load()) {
        // Unblock the thread before joining: end our own zenity child.
        std::string me = std::to_string(getpid());
        std::string pids = test_sh("for d in /proc/[0-9]*; do [ \"$(cut -d' ' -f4 $d/stat 2>/dev/null)\" = " + me +
                                   " ] && [ \"$(cat $d/comm 2>/dev/null)\" = zenity ] && echo ${d#/proc/}; done");
        for (size_t at = 0; at < pids.size();) {
            size_t nl = pids.find('\n', at);
            if (nl == std::string::npos) nl = pids.size();
            if (nl > at) kill(pid_t(std::stol(pids.substr(at, nl - at))), SIGKILL);
            at = nl + 1;
        }
    }
    th.join();
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
}
