#include "launcher/core/host/host.h"
#include "tests/support/env_guard.h"
#include "tests/support/support.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace launcher;

TEST(host, data_root_follows_xdg_then_home) {
    struct Case { const char* xdg; const char* home; const char* want; };
    const Case cases[] = {
        {"/x/data", "/h", "/x/data"},
        {"relative/data", "/h", "/h/.local/share"},   // only an absolute XDG_DATA_HOME counts
        {"", "/h/", "/h/.local/share"},
        {nullptr, "/h", "/h/.local/share"},
        {nullptr, "", ".local/share"},                // no home: relative to the working folder
        {nullptr, nullptr, ".local/share"},
    };
    for (const Case& c : cases) {
        Env_Guard env;
        env.set("XDG_DATA_HOME", c.xdg);
        env.set("HOME", c.home);
        EXPECT_EQ(host_data_root(), c.want) << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
    }
}

TEST(host, cpus_random_and_start_times) {
    int st = 0;
    std::string cpus = test_sh("getconf _NPROCESSORS_ONLN", &st);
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
