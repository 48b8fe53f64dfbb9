#include "launcher/core/host/host.h"
#include "launcher/core/task.h"
#include "launcher/core/task_test_util.h"
#include "tests/support/support.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace launcher;

extern char** environ;

namespace {

// A child of our own in its own process group, as process.h starts them.
Child_Process spawn_sleeper() {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    const char* argv[] = {"/bin/sleep", "30", nullptr};
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, &attr, const_cast<char**>(argv), environ), 0);
    posix_spawnattr_destroy(&attr);
    return {pid, host_process_start_time(pid)};
}

// The signal that ended the child, or 0 when it exited (-1 on error).
int reap(int64_t pid) {
    int st = 0;
    if (waitpid(pid_t(pid), &st, 0) < 0) return -1;
    return WIFSIGNALED(st) ? WTERMSIG(st) : 0;
}

std::atomic<bool> gate{false};
void wait_for_gate(Task&) {
    (void)test_eventually([&] { return gate.load(); });
}
void body_logs(Task& t) { logf(t, "line %d", 1); }
void body_waits_for_cancel(Task& t) {
    (void)test_eventually([&] { return t.cancel.load(); });
    log_line(t, "body saw cancel");
}
Child_Process late_child;
void body_registers_after_cancel(Task& t) {
    (void)test_eventually([&] { return t.cancel.load(); });
    late_child = spawn_sleeper();
    task_add_child(t, late_child);
}

}  // namespace

TEST(task, log_cap_and_replace) {
    Task t;
    log_line(t, "x", true);  // replace on an empty log appends
    EXPECT_EQ(log_of(t), std::vector<std::string>{"x"});
    log_line(t, "y", true);
    EXPECT_EQ(log_of(t), std::vector<std::string>{"y"});
    t.lines.clear();
    for (int i = 1; i <= 2001; i++) logf(t, "%d", i);
    auto lines = log_of(t);
    ASSERT_EQ(lines.size(), 2000u);
    EXPECT_EQ(lines.front(), "2");
    EXPECT_EQ(lines.back(), "2001");
    log_line(t, "r", true);  // a replace never grows the log or drops a line
    lines = log_of(t);
    EXPECT_EQ(lines.size(), 2000u);
    EXPECT_EQ(lines.front(), "2");
    EXPECT_EQ(lines.back(), "r");
}

TEST(task, status_time_stamp_changes_only_with_the_text) {
    Task t;
    set_status(t, 0.25f, "Step %d", 1);
    int64_t first = t.status_since;
    usleep(2000);
    set_status(t, 0.5f, "Step %d", 1);
    EXPECT_EQ(t.status_since, first);
    EXPECT_EQ(t.progress, 0.5f);
    set_status(t, -1, "Step 2");
    EXPECT_GT(t.status_since, first);
    EXPECT_EQ(t.status, "Step 2");
    EXPECT_EQ(t.progress, -1);
}

// The log and the status keep English with each count's form chosen (the
// command line prints them), and the format for the window's languages.
TEST(task, counted_lines_read_right_in_english) {
    Task t;
    logf(t, "Compiling %lld of %lld {file|files} on %lld {core|cores}", 7LL, 7LL, 1LL);
    task_fail(t, "%d {file|files} failed", 1);
    set_status(t, 0.5f, "Unpacking: %lld {file|files}, %.1f GB", 2LL, 3.25);
    EXPECT_EQ(log_of(t), (std::vector<std::string>{"Compiling 7 of 7 files on 1 core", "1 file failed"}));
    EXPECT_EQ(t.status, "Unpacking: 2 files, 3.2 GB");
    ASSERT_EQ(t.line_formats.size(), 2u);
    EXPECT_EQ(t.line_formats[0].fmt, "Compiling %lld of %lld {file|files} on %lld {core|cores}");
    EXPECT_EQ(t.status_format.args, (std::vector<std::string>{"2", "3.2"}));
}

TEST(task, start_refuses_while_running_and_resets_the_record) {
    gate = false;
    ASSERT_TRUE(task_start("First", wait_for_gate));
    EXPECT_FALSE(task_start("Second", body_logs));
    {
        std::lock_guard<std::mutex> lock(task.mu);
        EXPECT_EQ(task.name, "First");
    }
    log_line(task, "from first");
    set_status(task, 0.5f, "busy");
    task.failed = true;
    EXPECT_FALSE(task_wait_idle(1'000'000));
    gate = true;
    EXPECT_TRUE(task_wait_idle(3'600'000'000'000));
    EXPECT_FALSE(task.running.load());
    EXPECT_EQ(log_of(task), std::vector<std::string>{"from first"});  // kept until the next start

    ASSERT_TRUE(task_start("Second", body_logs));
    task_wait_until_idle();
    EXPECT_EQ(task.name, "Second");
    EXPECT_EQ(log_of(task), std::vector<std::string>{"line 1"});
    EXPECT_EQ(task.status, "");
    EXPECT_EQ(task.progress, -1);
    EXPECT_FALSE(task.failed.load());
    EXPECT_FALSE(task.cancel.load());
}

// A sentence about the start-up (a settings file that could not be read)
// heads the log of the next task only, shown in the user's language.
TEST(task, start_up_notes_head_the_next_task_only) {
    task_note_next(zo_i18n::textf("Could not read the settings (%s): the default settings are used.", "why"));
    ASSERT_TRUE(task_start("First", body_logs));
    task_wait_until_idle();
    EXPECT_EQ(log_of(task), (std::vector<std::string>{
                                "Could not read the settings (why): the default settings are used.", "line 1"}));
    EXPECT_EQ(log_shown_in(task, 6).front(),
              "Die Einstellungen konnten nicht gelesen werden (why): Es gelten die Standardeinstellungen.");
    ASSERT_TRUE(task_start("Second", body_logs));
    task_wait_until_idle();
    EXPECT_EQ(log_of(task), std::vector<std::string>{"line 1"});
}

TEST(task, cancel_kills_children_and_ends_failed) {
    task_cancel();  // nothing runs: no effect
    EXPECT_FALSE(task.cancel.load());

    ASSERT_TRUE(task_start("Cancel me", body_waits_for_cancel));
    Child_Process c = spawn_sleeper();
    task_add_child(task, c);
    // A stale entry whose id is alive but whose start time differs must be
    // left alone: the id was reused by another process.
    Child_Process other = spawn_sleeper();
    task_add_child(task, {other.pid, other.start_time + 1});
    task_cancel();
    task_wait_until_idle();
    EXPECT_EQ(reap(c.pid), SIGKILL);
    auto lines = log_of(task);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "body saw cancel");
    EXPECT_EQ(lines[1], "Cancelled.");
    EXPECT_TRUE(task.failed.load());
    EXPECT_EQ(host_process_start_time(other.pid), other.start_time);  // still alive
    kill(pid_t(other.pid), SIGKILL);
    reap(other.pid);
    task_remove_child(task, c);
    task_remove_child(task, {other.pid, other.start_time + 1});
    EXPECT_TRUE(task.children.empty());
}

TEST(task, child_registered_after_cancel_dies_at_once) {
    ASSERT_TRUE(task_start("Late child", body_registers_after_cancel));
    task_cancel();
    task_wait_until_idle();
    EXPECT_EQ(reap(late_child.pid), SIGKILL);
    task_remove_child(task, late_child);
}

TEST(task, remove_child_moves_the_last_entry_into_the_gap) {
    Task t;
    task_add_child(t, {1, 10});
    task_add_child(t, {2, 20});
    task_add_child(t, {3, 30});
    task_remove_child(t, {1, 99});  // same id, other start time: not the same child
    EXPECT_EQ(t.children.size(), 3u);
    task_remove_child(t, {1, 10});
    ASSERT_EQ(t.children.size(), 2u);
    EXPECT_EQ(t.children[0].pid, 3);
    EXPECT_EQ(t.children[1].pid, 2);
}

// With the address space capped just above what the process uses, no
// thread stack can be mapped, so the thread cannot be created. Run in a
// fresh process: a stack cached by earlier threads would let it succeed.
static int start_without_thread() {
    std::ifstream status("/proc/self/status");
    std::string line;
    long vm_kb = 0;
    while (std::getline(status, line)) {
        if (line.rfind("VmSize:", 0) == 0) vm_kb = std::stol(line.substr(7));
    }
    if (vm_kb == 0) return 10;
    struct rlimit old;
    getrlimit(RLIMIT_AS, &old);
    struct rlimit cap = old;
    cap.rlim_cur = rlim_t(vm_kb + 512) * 1024;
    if (setrlimit(RLIMIT_AS, &cap) != 0) return 11;
    bool started = task_start("No thread", body_logs);
    setrlimit(RLIMIT_AS, &old);
    if (started) return 12;
    if (task.running.load()) return 13;
    if (!task.failed.load()) return 14;
    auto lines = log_of(task);
    if (lines.size() != 1 || lines[0].find("could not be started") == std::string::npos) return 15;
    // The record is idle again: the next start works.
    if (!task_start("Next", body_logs)) return 16;
    // Joined, not only ended: this process exits right after, and its exit
    // must not tear down what the thread may still touch.
    task_join_last();
    if (log_of(task) != std::vector<std::string>{"line 1"} || task.failed.load()) return 17;
    return 0;
}

TEST(task, start_without_a_thread_fails_the_task_and_recovers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit(start_without_thread()), testing::ExitedWithCode(0), "");
}

TEST(task, hlog_writes_lines_only_to_an_open_file) {
    hlog(nullptr, "%s", "nothing happens");
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    hlog(f, "step %d of %d", 1, 2);
    hlog(f, "done");
    rewind(f);
    char buf[64] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    EXPECT_EQ(std::string(buf, n), "step 1 of 2\ndone\n");
}
