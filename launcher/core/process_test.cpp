/*
 * Runs real child processes, mostly small shell commands and scripts, and compares what they
 * printed, how they ended and what the task log holds with tables of expected values. Scripts that
 * are to be stopped print their own process id first; it is also the id of their process group, so
 * the tests can look in /proc afterwards for anything left of it. The line callbacks are plain
 * functions and pass their findings through file-wide atomics, which a test resets before it
 * starts the child. Some tests change PATH, the working folder or the standard handles of the
 * whole test process, so they put the folder and the handles back before they end.
 */
#include "launcher/core/process.h"
#include "launcher/core/child_guard.h"
#include "launcher/core/paths.h"
#include "launcher/core/task_test_util.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/platform/platform.h"
#include "tests/support/env_guard.h"
#include "tests/support/support.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace launcher;

namespace {

// The steady clock does not jump when the system time is set, so the time bounds in the tests
// hold.
double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Processes of the group that are still alive (zombies waiting for a
// parent that does not reap them count as gone).
int live_in_group(int64_t pgid) {
    int live = 0;
    DIR* d = opendir("/proc");
    // -1 differs from 0 on purpose: when /proc cannot be read, group_gone must not take the group
    // for gone.
    if (!d) return -1;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::string stat;
        // A process can end between the listing and this read; it is then skipped like one that is
        // gone.
        if (!file_read(std::string("/proc/") + e->d_name + "/stat", &stat)) continue;
        // The program name stands in parentheses and may itself hold blanks or ")", so the fields
        // are counted from the last ")". In "42 (a) b) S 1 40" the scan starts at " S 1 40": state
        // S, parent 1, group 40.
        size_t close_paren = stat.rfind(')');
        if (close_paren == std::string::npos) continue;
        char state = 0;
        long ppid = 0, pgrp = 0;
        if (sscanf(stat.c_str() + close_paren + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
        if (pgrp == pgid && state != 'Z') live++;
    }
    closedir(d);
    return live;
}

// SIGKILL is delivered asynchronously: give the group a moment to go.
bool group_gone(int64_t pgid) {
    return test_eventually([&] { return live_in_group(pgid) == 0; });
}

// The number on the first output line, stored by note_lines; the scripts print their shell's
// process id there.
std::atomic<int64_t> first_pid{0};
std::atomic<int64_t> line_count{0};
// fetch_add returns the count before this line, so only the first line after a reset to 0 is
// parsed. Later lines need not be numbers: std::stoll would throw on the "y" lines that the
// never-pausing child prints. A test must set line_count to 0 before it uses this.
void note_lines(Task&, std::string_view line) {
    if (line_count.fetch_add(1) == 0) first_pid = std::stoll(std::string(line));
}

}  // namespace

TEST(process, run_splits_lines_at_cr_and_lf) {
    struct Case {
        const char* why;
        std::string out;
        std::vector<std::string> log;
        std::string capture;
    };
    // The log and the capture differ by design. For "a\rb\rc\n", b replaces a in the log because
    // both ended by CR, while c ended by LF and is added: log b, c, but capture a, b, c. For
    // "p\r\r\rq\r" the two empty CR lines are dropped from the log and q replaces p, while the
    // capture keeps four lines.
    const Case cases[] = {
        {"CR rewrites the line before", "a\rb\rc\n", {"b", "c"}, "a\nb\nc\n"},
        {"CR LF gives an empty line", "x\r\ny\r\n", {"x", "", "y", ""}, "x\n\ny\n\n"},
        {"last line without an end", "one\ntail", {"one", "tail"}, "one\ntail\n"},
        {"empty CR lines are left out", "p\r\r\rq\r", {"q"}, "p\n\n\nq\n"},
        {"LF between CR lines ends the rewriting", "a\r\nb\r", {"a", "", "b"}, "a\n\nb\n"},
    };
    for (const Case& c : cases) {
        Task t;
        std::string capture;
        line_count = 0;
        // The bytes go in as an argument of "%s", so printf does not interpret them as a format.
        const std::string cmd[] = {"printf", "%s", c.out};
        Run_Result r = run(
            t, cmd, Output_Mode::Log, &capture, [](Task&, std::string_view) { line_count++; }, 0);
        EXPECT_TRUE(r.started) << c.why;
        EXPECT_EQ(r.exit_code, 0) << c.why;
        EXPECT_EQ(log_of(t), c.log) << c.why;
        EXPECT_EQ(capture, c.capture) << c.why;
        // Every captured line ends with one line feed, so their number must equal the callback's
        // calls. That includes lines the log replaced or left out: "p\r\r\rq\r" gives four calls
        // and one log line.
        EXPECT_EQ(line_count.load(), std::count(c.capture.begin(), c.capture.end(), '\n')) << c.why;

        // The same command in Quiet mode: the capture must not change, only the log stays empty.
        Task quiet;
        std::string capture2;
        run(quiet, cmd, Output_Mode::Quiet, &capture2, nullptr, 0);
        EXPECT_TRUE(log_of(quiet).empty()) << c.why;
        EXPECT_EQ(capture2, c.capture) << c.why;
    }
}

TEST(process, run_cuts_a_line_at_64_kib) {
    Task t;
    std::string capture;
    const std::string cmd[] = {"printf", "%s", std::string(70000, 'a')};
    run(t, cmd, Output_Mode::Quiet, &capture, nullptr, 0);
    // The output holds no line end at all. The first 65536 bytes become one line, the other 4464 a
    // second one, and both get a line feed in the capture.
    EXPECT_EQ(capture, std::string(65536, 'a') + "\n" + std::string(70000 - 65536, 'a') + "\n");
}

TEST(process, exit_codes_and_start_failures) {
    struct Case {
        std::vector<std::string> cmd;
        int64_t code;
    };
    // $$ is the shell itself, so the signal ends the child and not something it started. The
    // expected code is the bare signal number (15 for SIGTERM), not the 128 + 15 a shell would
    // report.
    const Case cases[] = {
        {{"sh", "-c", "exit 3"}, 3},
        {{"sh", "-c", "kill -TERM $$"}, SIGTERM},
        {{"true"}, 0},
    };
    for (const Case& c : cases) {
        Task t;
        Run_Result r = run(t, c.cmd, Output_Mode::Quiet, nullptr, nullptr, 0);
        EXPECT_TRUE(r.started) << c.cmd.back();
        EXPECT_EQ(r.exit_code, c.code) << c.cmd.back();
    }

    Task t;
    const std::string missing[] = {"vrnt-no-such-program", "arg"};
    Run_Result r = run(t, missing, Output_Mode::Log, nullptr, nullptr, 0);
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.exit_code, -1);
    // The log names the program only, without its arguments.
    EXPECT_EQ(log_of(t), std::vector<std::string>{"Could not start vrnt-no-such-program"});
    Task quiet;
    r = run(quiet, missing, Output_Mode::Quiet, nullptr, nullptr, 0);
    EXPECT_FALSE(r.started);
    EXPECT_TRUE(log_of(quiet).empty());
}

TEST(process, background_priority_reaches_the_child_and_what_it_starts) {
    // nice(1) without a command prints its own niceness; the shell's child
    // prints what it inherited. A launcher already at 19 cannot tell apart.
    int own = getpriority(PRIO_PROCESS, 0);
    ASSERT_LT(own, 19);
    struct Case {
        Child_Priority priority;
        int nice;
    };
    // Normal is compared with the test's own niceness instead of 0, so the case also holds when
    // the tests were started with a raised one.
    const Case cases[] = {{Child_Priority::Normal, own}, {Child_Priority::Background, 19}};
    for (const Case& c : cases) {
        Task t;
        std::string out;
        const std::string cmd[] = {"sh", "-c", "nice; sh -c nice"};
        Run_Result r = run(t, cmd, Output_Mode::Quiet, &out, nullptr, 0, {}, c.priority);
        EXPECT_EQ(r.exit_code, 0);
        // The command prints two lines, one for the child's level and one for what it starts; both
        // must show the same value.
        std::string want = std::to_string(c.nice) + "\n";
        EXPECT_EQ(out, want + want) << "priority " << int(c.priority);
    }
    // The launcher's own priority is left as it was.
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), own);
}

// The child reports why its exec failed, and such a command is no start,
// whatever made the exec fail; a path is taken in the child's working
// folder.
TEST(process, a_failed_exec_is_no_start) {
    std::string dir = test_temp_dir();
    ASSERT_TRUE(file_write(dir + "/tool", "#!/bin/sh\necho ran\n", 0755));
    ASSERT_TRUE(file_write(dir + "/plain", "#!/bin/sh\necho ran\n", 0644));
    // This file exists, is regular and has its execute bits, so a look at the file alone finds
    // nothing wrong; only the exec itself fails, for want of the interpreter.
    ASSERT_TRUE(file_write(dir + "/no-interpreter", "#!/vrnt/no/such/sh\n", 0755));
    ASSERT_TRUE(make_dirs(dir + "/folder"));
    struct Case {
        const char* why;
        std::string program;
        std::string workdir;
        bool started;
    };
    const Case cases[] = {
        {"runs in its working folder", "./tool", dir, true},
        {"not executable", "./plain", dir, false},
        {"a folder", "./folder", dir, false},
        {"its interpreter is missing", "./no-interpreter", dir, false},
        {"the working folder is missing", "./tool", dir + "/missing", false},
        {"relative to the child's folder, not ours", "./tool", "", false},
    };
    for (const Case& c : cases) {
        Task t;
        std::string capture;
        const std::string cmd[] = {c.program};
        // The limit is 60 seconds in nanoseconds. The LL is needed: 60,000,000,000 does not fit in
        // an int, and the product would overflow.
        Run_Result r = run_to_file(t, cmd, c.workdir, &capture, dir + "/out.txt", 60LL * 1000 * 1000 * 1000);
        EXPECT_EQ(r.started, c.started) << c.why;
        EXPECT_EQ(r.exit_code, c.started ? 0 : -1) << c.why;
        EXPECT_EQ(capture, c.started ? "ran\n" : "") << c.why;
        // run_to_file stays silent about a failed start; the run in Log mode below does report it.
        EXPECT_TRUE(log_of(t).empty()) << c.why;
    }
    Task t;
    const std::string plain[] = {dir + "/plain"};
    Run_Result r = run(t, plain, Output_Mode::Log, nullptr, nullptr, 0);
    EXPECT_FALSE(r.started);
    EXPECT_EQ(log_of(t), std::vector<std::string>{"Could not start " + dir + "/plain"});
}

// The launcher may have been started with standard input, output or error
// closed: the pipe and /dev/null it opens for a child then take those
// numbers, and the child must still get its output on the pipe or file and
// its input on /dev/null.
TEST(process, a_child_gets_its_handles_when_the_launchers_are_closed) {
    std::string dir = test_temp_dir();
    const std::vector<int> cases[] = {{0}, {1}, {2}, {0, 2}, {0, 1, 2}};
    // The last command proves where standard input leads: on /dev/null the read meets the end at
    // once and fails, so "eof" is printed.
    const std::string cmd[] = {"sh", "-c", "echo out; echo err >&2; read x || echo eof"};
    for (const std::vector<int>& closed : cases) {
        int saved[3];
        // The copies get numbers from 10 up, so they do not occupy 0 to 2, which are about to be
        // freed. Close-on-exec keeps them out of the children.
        for (int fd = 0; fd < 3; fd++) saved[fd] = fcntl(fd, F_DUPFD_CLOEXEC, 10);
        // From here on the next handles opened take the lowest free numbers, which are the ones
        // just closed. That is the situation under test.
        for (int fd : closed) close(fd);
        Task t;
        std::string piped, filed;
        Run_Result r1 = run(t, cmd, Output_Mode::Quiet, &piped, nullptr, 0);
        Run_Result r2 = run_to_file(t, cmd, "", &filed, dir + "/out.txt", 60LL * 1000 * 1000 * 1000);
        // The handles are put back before the first EXPECT, since a failure message written while
        // standard output is closed would be lost. dup2 leaves the new handle without
        // close-on-exec, so later children can inherit 0 to 2 again.
        for (int fd = 0; fd < 3; fd++) {
            dup2(saved[fd], fd);
            close(saved[fd]);
        }
        std::string name = "closed:";
        for (int fd : closed) name += " " + std::to_string(fd);
        EXPECT_EQ(r1.exit_code, 0) << name;
        EXPECT_EQ(piped, "out\nerr\neof\n") << name;
        EXPECT_EQ(r2.exit_code, 0) << name;
        EXPECT_EQ(filed, "out\nerr\neof\n") << name;
    }
}

// Children started by several threads at once each get their own
// arguments, output and report of a failed exec.
TEST(process, threads_start_children_at_once) {
    constexpr int THREADS = 4, EACH = 40;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < THREADS; k++)
        threads.emplace_back([k, &wrong] {
            for (int i = 0; i < EACH; i++) {
                Task t;
                std::string out;
                // A word such as "2.17" occurs once in the whole test, so output that reached the
                // wrong thread shows up as a mismatch.
                std::string word = std::to_string(k) + "." + std::to_string(i);
                const std::string cmd[] = {"printf", "%s", word};
                Run_Result r = run(t, cmd, Output_Mode::Quiet, &out, nullptr, 0);
                // The threads only count what went wrong; the one check comes after the join.
                if (!r.started || r.exit_code != 0 || out != word + "\n") wrong++;
                // The failing start alternates with the good one, so a failure reported to the
                // wrong thread would turn a good start bad or this one good.
                const std::string missing[] = {"/vrnt/no/such/program", word};
                if (run(t, missing, Output_Mode::Quiet, nullptr, nullptr, 0).started) wrong++;
            }
        });
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

namespace {
// The process that installed the handler. A child between its creation and its exec has another
// process id, and that is how the handler recognises it.
pid_t handler_owner = 0;
int handler_report = -1;
// Only getpid and write are called here, both allowed in a signal handler. The byte goes into a
// pipe shared with the parent, so it can still be read after the child is gone.
void note_foreign_handler(int) {
    if (getpid() != handler_owner) (void)!write(handler_report, "!", 1);
}

// In a process group of its own, a thread keeps signalling the group (as
// the terminal's Ctrl+C or a window resize reaches every process of the
// foreground group) while this thread starts children: a child still in
// the group before its exec must not run the handler. 0 when none did.
int start_children_under_signals() {
    // The new group keeps kill(0, ...) below away from the test runner and whatever else shares
    // its group. The result tells the steps apart: 10 to 12 for a setup step that failed, 20 for a
    // handler that ran in a child, 21 for a child that did not exit with 0.
    if (setpgid(0, 0) != 0) return 10;
    (void)child_guard_mark();  // the guard moves to a group of its own first
    int p[2];
    // Without O_NONBLOCK the read at the end would wait forever when no handler wrote, because
    // this process still holds the write end.
    if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return 11;
    // Both values must be set before sigaction, as the handler may run as soon as it is installed
    // and reads them.
    handler_owner = getpid();
    handler_report = p[1];
    struct sigaction sa = {};
    sa.sa_handler = note_foreign_handler;
    // A blocking call that the signal interrupts in this process is resumed where the system
    // allows it, instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    if (sigaction(SIGWINCH, &sa, nullptr) != 0) return 12;
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        // The sender blocks the signal for itself. Its sleep is then not cut short, and the signal
        // is delivered to a thread that does not block it, such as the one starting children.
        sigset_t own;
        sigemptyset(&own);
        sigaddset(&own, SIGWINCH);
        pthread_sigmask(SIG_BLOCK, &own, nullptr);
        // 20,000 ns, so a signal goes out about every 20 microseconds plus the time the calls
        // take; with 200 starts, many fall into the short span before an exec.
        struct timespec pause = {0, 20'000};
        while (!stop.load()) {
            kill(0, SIGWINCH);
            nanosleep(&pause, nullptr);
        }
    });
    int failed = 0;
    for (int i = 0; i < 200; i++) {
        Task t;
        const std::string cmd[] = {"/bin/true"};
        if (run(t, cmd, Output_Mode::Quiet, nullptr, nullptr, 0).exit_code != 0) failed++;
    }
    stop = true;
    sender.join();
    char c;
    // One byte is proof enough. With an empty pipe the read returns -1 at once, which is the good
    // case.
    if (read(p[0], &c, 1) == 1) return 20;
    return failed ? 21 : 0;
}
}  // namespace

TEST(process, no_handler_of_the_launcher_runs_in_a_starting_child) {
    // In this style the test binary is started anew for the statement, so the signal handler, the
    // changed process group and the sender thread exist only in that process, and it begins
    // without threads left by other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit(start_children_under_signals()), testing::ExitedWithCode(0), "");
}

TEST(process, programs_are_found_on_path_only) {
    std::string dir = test_temp_dir();
    ASSERT_TRUE(make_dirs(dir + "/plain") && make_dirs(dir + "/exec") && make_dirs(dir + "/cwd"));
    ASSERT_TRUE(file_write(dir + "/plain/vrnt-tool", "#!/bin/sh\necho plain\n"));  // not executable
    ASSERT_TRUE(file_write(dir + "/exec/vrnt-tool", "#!/bin/sh\necho exec\n", 0755));
    ASSERT_TRUE(file_write(dir + "/cwd/vrnt-here", "#!/bin/sh\necho here\n", 0755));
    Env_Guard env;
    // The "::" leaves an empty part, which a shell would read as the working folder. The folder
    // changed to below holds vrnt-here, so a search there would be noticed.
    std::string path = dir + "/plain::" + dir + "/exec:/usr/bin:/bin";
    env.set("PATH", path.c_str());
    char old_cwd[4096];
    ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
    ASSERT_EQ(chdir((dir + "/cwd").c_str()), 0);

    Task t;
    std::string out;
    const std::string tool[] = {"vrnt-tool"};
    EXPECT_TRUE(run(t, tool, Output_Mode::Quiet, &out, nullptr, 0).started);
    EXPECT_EQ(out, "exec\n");  // the first executable file wins
    // A file in the working folder does not stand in for a program...
    const std::string here[] = {"vrnt-here"};
    EXPECT_FALSE(run(t, here, Output_Mode::Quiet, nullptr, nullptr, 0).started);
    // ...unless the command names it with a path.
    const std::string here_path[] = {"./vrnt-here"};
    out.clear();
    EXPECT_TRUE(run(t, here_path, Output_Mode::Quiet, &out, nullptr, 0).started);
    EXPECT_EQ(out, "here\n");
    // The working folder belongs to the whole process, so later tests would otherwise start in
    // this one.
    ASSERT_EQ(chdir(old_cwd), 0);
}

TEST(process, time_limit_stops_a_silent_child_and_its_group) {
    Task t;
    // One sleep runs in the background and one in the foreground. Killing the shell alone would
    // leave both alive for 30 seconds, which group_gone would see.
    const std::string cmd[] = {"sh", "-c", "echo $$; sleep 30 & sleep 30"};
    auto t0 = std::chrono::steady_clock::now();
    Run_Result r = run(t, cmd, Output_Mode::Log, nullptr, nullptr, 1000 * 1000 * 1000);
    double took = seconds_since(t0);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, -1);
    // The lower bound shows that the child was not stopped early, the upper one that nobody waited
    // for the 30-second sleeps.
    EXPECT_GE(took, 1.0);
    EXPECT_LT(took, 5.0);
    auto lines = log_of(t);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "sh did not finish within 1 second: stopped.");
    EXPECT_TRUE(group_gone(std::stoll(lines[0])));
    // The child must also be taken off the task's list, or a later cancel could aim at a process
    // id that is in use by something else.
    EXPECT_TRUE(t.children.empty());
}

TEST(process, time_limit_stops_a_child_that_never_pauses) {
    Task t;
    line_count = 0;
    first_pid = 0;
    // exec puts yes in the place of the shell under the same process id, so the printed number
    // stays valid. Output never stops coming, so a limit looked at only while the pipe is silent
    // would never be noticed.
    const std::string cmd[] = {"sh", "-c", "echo $$; exec yes"};
    auto t0 = std::chrono::steady_clock::now();
    Run_Result r = run(t, cmd, Output_Mode::Quiet, nullptr, note_lines, 1000 * 1000 * 1000);
    double took = seconds_since(t0);
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_LT(took, 5.0);
    EXPECT_GT(line_count.load(), 1000);
    // The limit's message reaches the log in Quiet mode too; only the child's own lines are kept
    // out.
    EXPECT_EQ(log_of(t), std::vector<std::string>{"sh did not finish within 1 second: stopped."});
    EXPECT_TRUE(group_gone(first_pid.load()));
}

TEST(process, run_returns_two_seconds_after_the_child_ended) {
    // The child ends at once; what it started keeps the pipe open, silent.
    Task t;
    std::string out;
    // The sleep inherits the write end of the pipe, so the pipe's end does not come before 8
    // seconds have passed, although the shell is long gone.
    const std::string cmd[] = {"sh", "-c", "echo $$; sleep 8 &"};
    auto t0 = std::chrono::steady_clock::now();
    Run_Result r = run(t, cmd, Output_Mode::Quiet, &out, nullptr, 0);
    double took = seconds_since(t0);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_GE(took, 1.9);
    // The upper bound lies below the 8 seconds of the sleep: run must have given up on the pipe
    // instead of waiting for its end.
    EXPECT_LT(took, 6.0);
    int64_t pgid = std::stoll(out);
    EXPECT_EQ(live_in_group(pgid), 1);  // the sleep: no limit, no cancel, so it lives
    // A negative id addresses the whole group, which exists as long as one member lives, even
    // without the shell that led it. This removes the sleep the test left behind.
    kill(pid_t(-pgid), SIGKILL);
}

namespace {
// Written by the callback inside the task and polled by the test, hence atomic. cancel_result
// needs no such care, because the test reads it only after task_wait_until_idle.
std::atomic<int64_t> cancel_pid{0};
Run_Result cancel_result;
void note_pid(Task&, std::string_view line) { cancel_pid = std::stoll(std::string(line)); }
void body_runs_sleeper(Task& t) {
    const std::string cmd[] = {"sh", "-c", "echo $$; sleep 30 & sleep 30"};
    cancel_result = run(t, cmd, Output_Mode::Quiet, nullptr, note_pid, 0);
}
}  // namespace

TEST(process, cancel_kills_the_running_child_and_its_group) {
    cancel_pid = 0;
    ASSERT_TRUE(task_start("Sleeper", body_runs_sleeper));
    (void)test_eventually([&] { return cancel_pid.load() != 0; }, std::chrono::seconds(5));
    // The id must be known before the cancel: it shows that the child is really running, and
    // group_gone needs it.
    ASSERT_NE(cancel_pid.load(), 0);
    auto t0 = std::chrono::steady_clock::now();
    task_cancel();
    task_wait_until_idle();
    EXPECT_LT(seconds_since(t0), 3.0);
    EXPECT_TRUE(cancel_result.started);
    // A cancelled child counts as ended by a signal, so its code is 9 for SIGKILL, unlike the -1
    // of one stopped by its time limit.
    EXPECT_EQ(cancel_result.exit_code, SIGKILL);
    auto lines = log_of(task);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Cancelled.");
    EXPECT_TRUE(task.failed.load());
    EXPECT_TRUE(group_gone(cancel_pid.load()));
}

TEST(process, run_to_file_collects_output_and_cleans_up) {
    std::string dir = test_temp_dir();
    std::string out_file = dir + "/out.txt";
    Task t;
    std::string capture;
    const std::string crlf[] = {"printf", "x\r\ny"};
    Run_Result r = run_to_file(t, crlf, "", &capture, out_file, 60LL * 1000 * 1000 * 1000);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, 0);
    // The CR is gone, and the last line, printed without an end, got its line feed.
    EXPECT_EQ(capture, "x\ny\n");
    EXPECT_FALSE(file_exists(out_file));

    // The tool sees its own output file, in its working folder, without
    // execute bits.
    capture.clear();
    // Truncating an existing file keeps its mode, so the execute bits of this stale file would
    // show through if it were merely emptied and written again.
    ASSERT_TRUE(file_write(out_file, "stale", 0777));
    const std::string mode[] = {"stat", "-c", "%a", "out.txt"};
    r = run_to_file(t, mode, dir, &capture, out_file, 60LL * 1000 * 1000 * 1000);
    EXPECT_EQ(r.exit_code, 0);
    ASSERT_FALSE(capture.empty());
    // stat prints the mode in octal, so it is parsed with base 8: "644" gives 0644, and 0644 &
    // 0111 is 0, while 0755 would leave 0111. Only the execute bits are compared because the
    // others may depend on the umask.
    EXPECT_EQ(std::stoi(capture, nullptr, 8) & 0111, 0) << capture;

    const std::string code[] = {"sh", "-c", "echo out; echo err >&2; exit 4"};
    capture.clear();
    r = run_to_file(t, code, "", &capture, out_file, 60LL * 1000 * 1000 * 1000);
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(capture, "out\nerr\n");

    const std::string missing[] = {"vrnt-no-such-program"};
    r = run_to_file(t, missing, "", &capture, out_file, 60LL * 1000 * 1000 * 1000);
    EXPECT_FALSE(r.started);
    EXPECT_FALSE(file_exists(out_file));
    r = run_to_file(t, crlf, "", &capture, dir + "/no/such/folder/out.txt", 60LL * 1000 * 1000 * 1000);
    EXPECT_FALSE(r.started);
    // The same task served every call above, so this covers the failed starts as well as the good
    // runs.
    EXPECT_TRUE(log_of(t).empty());
}

TEST(process, run_to_file_time_limit_stops_the_group) {
    std::string dir = test_temp_dir();
    Task t;
    std::string capture;
    const std::string cmd[] = {"sh", "-c", "echo $$; sleep 30 & sleep 30"};
    auto t0 = std::chrono::steady_clock::now();
    Run_Result r = run_to_file(t, cmd, dir, &capture, dir + "/out.txt", 1000 * 1000 * 1000);
    EXPECT_LT(seconds_since(t0), 5.0);
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_EQ(log_of(t), std::vector<std::string>{"sh did not finish within 1 second: stopped."});
    // What the child wrote before it was stopped is still handed back, and that is where the
    // group's id comes from.
    EXPECT_TRUE(group_gone(std::stoll(capture)));
}

TEST(process, sh_quote_survives_a_real_shell) {
    const std::string blank_and_quote[] = {"a b", "it's"};
    // A quote cannot be escaped inside single quotes, so the text closes them, adds \' and opens
    // them again: it's becomes 'it'\''s'.
    EXPECT_EQ(sh_quote(blank_and_quote), "'a b' 'it'\\''s'");
    const std::string empty[] = {""};
    // Without the pair of quotes the shell would see no argument at all.
    EXPECT_EQ(sh_quote(empty), "''");
    EXPECT_EQ(sh_quote(std::string_view("it's")), "'it'\\''s'");

    const std::vector<std::string> args = {"a b", "it's", "", "$HOME `x`", "\xff\xfe bytes", "x\"y\\z", "\n"};
    std::string want;
    for (const std::string& a : args) want += "[" + a + "]";
    int st = 0;
    // printf repeats its format for each argument, so the brackets show where every element begins
    // and ends: "[a b][it's][]" and so on. An element that was split or lost would change the
    // brackets.
    std::string got = test_sh(std::string("printf '[%s]' ") + std::string(sh_quote(args)), &st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(got, want);  // byte for byte, invalid UTF-8 included
}

TEST(process, run_name_table) {
    struct Case {
        std::vector<std::string> cmd;
        const char* want;
    };
    // An element ending in ".exe" wins over the program that runs it: in the env example the first
    // three elements do not end so, and the fourth gives "conv.exe". Both kinds of slash separate
    // folders.
    const Case cases[] = {
        {{"wine", "Z:\\tools\\Tool.EXE", "-a"}, "Tool.EXE"},
        {{"/usr/bin/clang"}, "clang"},
        {{}, "?"},
        {{"env", "WINEPREFIX=/p", "/usr/bin/wine", "C:/x/conv.exe"}, "conv.exe"},
        {{"plain"}, "plain"},
        {{"sh", "exe"}, "sh"},  // "exe" without the dot is no Windows program
    };
    for (const Case& c : cases) EXPECT_EQ(run_name(c.cmd), c.want);
}

TEST(process, find_program_searches_only_non_empty_path_parts) {
    std::string dir = test_temp_dir();
    auto tool = [&](const std::string& path, mode_t mode) {
        // The system hands a script's path to its interpreter, which shows it as $0, so the output
        // tells which of several files with one name was run.
        ASSERT_TRUE(file_write(path, "#!/bin/sh\necho \"$0\"\n"));  // the file the start ran
        // chmod sets the mode exactly, whatever the umask is.
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    };
    // Folders normally carry execute bits as well, so a/vrnt-dir would pass a test for those
    // alone; it must be passed over because it is no regular file.
    ASSERT_TRUE(make_dirs(dir + "/a") && make_dirs(dir + "/b") && make_dirs(dir + "/a/vrnt-dir"));
    tool(dir + "/a/vrnt-q", 0755);
    tool(dir + "/b/vrnt-b", 0755);
    tool(dir + "/a/vrnt-plain", 0644);  // not executable: passed over for the one in b
    tool(dir + "/b/vrnt-plain", 0755);
    tool(dir + "/b/vrnt-dir", 0755);  // a folder of that name in a comes first
    tool(dir + "/vrnt-cwd", 0755);
    tool(dir + "/vrnt-cwd-plain", 0644);
    char old_cwd[4096];
    ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    Env_Guard env;
    // Spelled out: an empty part, "a" in quotes, an empty part, a pair of quotes with nothing
    // between, b, and an empty part at the end. Only a and b are to be searched.
    std::string path = ":\"" + dir + "/a\"::\"\":" + dir + "/b:";
    env.set("PATH", path.c_str());
    struct Case {
        std::string name;
        std::string want;
    };
    const Case cases[] = {
        {"vrnt-q", dir + "/a/vrnt-q"},  // quotes around a part are dropped
        {"vrnt-b", dir + "/b/vrnt-b"},
        {"vrnt-plain", dir + "/b/vrnt-plain"},
        {"vrnt-dir", dir + "/b/vrnt-dir"},
        {"vrnt-cwd", ""},  // neither empty parts nor "" mean the working folder
        {dir + "/vrnt-cwd", dir + "/vrnt-cwd"},
        {dir + "/vrnt-cwd-plain", ""},
        {"./vrnt-cwd", "./vrnt-cwd"},  // a path is tested as it is, never searched
        {"/vrnt-q", ""},
        {"vrnt-missing", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find_program(c.name), c.want);
        // A start of the name runs what the lookup found, or nothing.
        Task t;
        std::string out;
        const std::string cmd[] = {c.name};
        Run_Result r = run(t, cmd, Output_Mode::Quiet, &out, nullptr, 0);
        // An empty expected path means that nothing was found, and then the start must fail as
        // well; that includes the empty name.
        EXPECT_EQ(r.started, !c.want.empty());
        if (r.started) { EXPECT_EQ(out, c.want + "\n"); }
    }
    ASSERT_EQ(chdir(old_cwd), 0);
}

TEST(process, start_game_runs_detached_and_clears_the_flag) {
    std::string dir = test_temp_dir();
    ASSERT_TRUE(make_dirs(dir + "/game"));
    // The relative file names show which folder the game ran in. The sleep keeps it alive long
    // enough for the check of game_running right after the start.
    std::string script = "#!/bin/sh\npwd > started.txt\nenv > env.txt\nsleep 0.3\n";
    struct stat st;
    // The expected value for the second case depends on the computer the test runs on, so it is
    // looked up here.
    bool fuse = stat("/dev/fuse", &st) == 0;
    struct Case {
        std::string program;
        bool extract;
    };
    const Case cases[] = {
        {dir + "/Corvanthile", false},
        {dir + "/Corvanthile.AppImage", !fuse},  // unpacks itself only where FUSE is missing
        {dir + "/Corvanthile.appimage", false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(file_write(c.program, script, 0755));
        // Without this, a file left by the case before could pass for one written by this start.
        unlink((dir + "/game/started.txt").c_str());
        ASSERT_TRUE(start_game(c.program, dir + "/game"));
        EXPECT_TRUE(game_running.load());
        (void)test_eventually([&] { return !game_running.load(); }, std::chrono::seconds(5));
        // The flag must be clear before the files are read: only then has the script ended and
        // written them completely.
        EXPECT_FALSE(game_running.load()) << c.program;
        std::string pwd, envs;
        ASSERT_TRUE(file_read(dir + "/game/started.txt", &pwd));
        EXPECT_EQ(pwd, dir + "/game\n");
        ASSERT_TRUE(file_read(dir + "/game/env.txt", &envs));
        EXPECT_EQ(envs.find("APPIMAGE_EXTRACT_AND_RUN=1") != std::string::npos, c.extract) << c.program;
    }
    EXPECT_FALSE(start_game(dir + "/missing", dir));
    EXPECT_FALSE(game_running.load());
}

// What the game printed lands in its log file (made anew at each start, a
// link at its name replaced, not followed); an exit with an error or a
// signal is kept, with the log's last lines, for the window to tell once;
// a clean exit leaves nothing to tell.
TEST(process, start_game_keeps_a_failed_end_and_the_output) {
    std::string dir = test_temp_dir();
    ASSERT_TRUE(make_dirs(dir + "/game"));
    std::string log = dir + "/game/last-run.log", elsewhere = dir + "/elsewhere.txt";
    struct Case {
        const char* why;
        std::string script;
        bool told;
        int64_t status;
        bool signaled;
        std::vector<std::string> tail;
    };
    std::string twenty = "i=1; while [ $i -le 20 ]; do echo \"line $i\"; i=$((i+1)); done\n";
    std::vector<std::string> last12;
    for (int i = 9; i <= 20; i++) last12.push_back("line " + std::to_string(i));
    // In the crash case the script prints "drawing" with CR LF and then an empty line; the tail
    // has neither the CR nor the empty line. "ulimit -c 0" keeps the crash from leaving a core
    // file. The silent case shows that a failure is told even without any output.
    const Case cases[] = {
        {"exit 3 after an error on standard error",
         "echo 'zqr: cannot open ulmar_data' >&2\nexit 3\n",
         true,
         3,
         false,
         {"zqr: cannot open ulmar_data"}},
        {"a crash",
         "echo 'loading'\nprintf 'drawing\\r\\n\\n'\nulimit -c 0; kill -SEGV $$\n",
         true,
         SIGSEGV,
         true,
         {"loading", "drawing"}},
        {"twenty lines, then exit 1: the last twelve", twenty + "exit 1\n", true, 1, false, last12},
        {"silent, exit 2", "exit 2\n", true, 2, false, {}},
        {"a clean exit says nothing", "echo fine\nexit 0\n", false, 0, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Left over from before: an old log, and a link where the new one goes.
        ASSERT_TRUE(file_write(elsewhere, "keep\n"));
        unlink(log.c_str());
        ASSERT_EQ(symlink(elsewhere.c_str(), log.c_str()), 0);
        std::string program = dir + "/Corvanthile";
        ASSERT_TRUE(file_write(program, "#!/bin/sh\n" + c.script, 0755));
        ASSERT_TRUE(start_game(program, dir + "/game", log));
        (void)test_eventually([&] { return !game_running.load(); }, std::chrono::seconds(5));
        // The watcher stores the end before it clears the flag, so take_game_end below gives a
        // final answer only once the flag is down.
        ASSERT_FALSE(game_running.load());
        std::string kept, text;
        ASSERT_TRUE(file_read(elsewhere, &kept));
        EXPECT_EQ(kept, "keep\n") << "the link was followed";
        struct stat st;
        // lstat looks at the name itself. stat would follow a link and report the regular file
        // behind it, and the check would pass even if the link were still there.
        ASSERT_EQ(lstat(log.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        ASSERT_TRUE(file_read(log, &text));
        for (const std::string& l : c.tail) EXPECT_NE(text.find(l), std::string::npos) << l;
        Game_End e;
        ASSERT_EQ(take_game_end(&e), c.told);
        // A clean exit leaves nothing in e to compare.
        if (!c.told) continue;
        EXPECT_EQ(e.status, c.status);
        EXPECT_EQ(e.signaled, c.signaled);
        EXPECT_EQ(e.tail, c.tail);
        EXPECT_EQ(e.log_file, log);
        // The first call took the end away, so the window cannot show the same failure twice.
        EXPECT_FALSE(take_game_end(&e)) << "told twice";
    }
    EXPECT_EQ(signal_name(SIGSEGV), "SIGSEGV");
    EXPECT_EQ(signal_name(SIGABRT), "SIGABRT");
    // A number without a name falls back to the generic form.
    EXPECT_EQ(signal_name(77), "signal 77");
}

TEST(process, no_window_help_without_a_display_reports_on_stderr) {
    Env_Guard env;
    // Both variables have to go, since either one could lead to a display and an alert that waits
    // for a user.
    env.set("DISPLAY", nullptr);
    env.set("WAYLAND_DISPLAY", nullptr);
    testing::internal::CaptureStderr();
    no_window_help(zo_i18n::plain_text("no video device"));
    // The text on standard error is the program's name, the headline, an empty line and then the
    // reason that was passed in.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Corvanthile: Corvanthile could not open its window.\n\nno video device\n");
}
