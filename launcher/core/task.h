#pragma once
// The one background task. Everything that takes time (checking the game,
// building, clearing the cache, importing mods...) runs as the body of the
// global `task` on a thread of its own, one at a time. The window and the
// command line start bodies with task_start (main thread only); a body
// reports through set_status, log_line/logf and the failed flag, and the
// Activity panel and the command line read the record under `mu`.
// task_cancel asks the body to stop and kills the child processes it
// registered (process.h registers every child it starts).
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/zo_i18n/i18n.h"

namespace launcher {

// One child process: its id and the start time the host reports for it
// (host_process_start_time), which together survive the reuse of the id.
// Every child is the leader of its own process group.
struct Child_Process {
    int64_t pid = 0;
    int64_t start_time = 0;
};

inline constexpr size_t TASK_LOG_MAX = 2000;

struct Task {
    std::string name;  // guarded by mu; e.g. "Checking", "Build"
    // guarded by mu; set by the starter when the name was formatted
    // ("Build for %s"), so the Activity panel can show it translated
    zo_i18n::Format_Args name_format;
    std::mutex mu;
    std::deque<std::string> lines;  // guarded by mu; oldest first, at most TASK_LOG_MAX
    // guarded by mu; the format and arguments of the newest lines, in step
    // with the end of `lines`, so the Activity panel can show each line in
    // the user's language (the lines themselves stay English for the
    // command line and the scripts that read it)
    std::deque<zo_i18n::Format_Args> line_formats;
    int64_t logged = 0;                   // guarded by mu; lines logged since the start, dropped ones too
    float progress = -1;                  // guarded by mu; 0..1, -1 when no fraction is known
    std::string status;                   // guarded by mu; the current step's text
    zo_i18n::Format_Args status_format;   // guarded by mu; its format and arguments
    int64_t status_since = 0;             // guarded by mu; ns, monotonic raw clock, when status last changed
    std::atomic<bool> running{false};     // a task thread is running its body
    std::atomic<bool> cancel{false};      // cancel was asked for the current task
    std::atomic<bool> failed{false};      // set by the task's threads; read by others once running is clear
    std::vector<Child_Process> children;  // guarded by mu; killed on cancel
    pthread_t thread{};                   // the last started task's thread, joined by the next task_start
    bool has_thread = false;
    void (*proc)(Task&) = nullptr;  // guarded by mu; the body
    void* data = nullptr;           // guarded by mu; the body's argument
};

extern Task task;

// Main thread only. False, changing nothing, while a task runs. Otherwise
// joins the previous task thread, empties the log and the status, sets
// progress to -1, clears cancel and failed, and starts `proc` on a new
// thread. When no thread can be created the task ends at once, failed, with
// a sentence in its log saying so, and the result is false.
bool task_start(std::string_view name, void (*proc)(Task&), void* data = nullptr);
// Main thread. When no task runs: empties the record as task_start does
// (name, log, status, progress, failed and cancel), so that the Activity
// panel shows no task. Nothing while one runs.
void task_clear();
// Main thread. When a task runs: sets cancel and kills every registered
// child's process group (only while the id still names the same process).
// Does not wait. Nothing when no task runs.
void task_cancel();
// Waits, in steps of 10 ms, until no task runs. The thread itself is
// joined later, by the next task_start or task_join_last.
void task_wait_until_idle();
// Waits until no task runs, or at most timeout_ns; true when none runs. A
// task's end wakes it at once.
bool task_wait_idle(int64_t timeout_ns);
// Main thread, before the program ends: waits for the last task thread to
// end and joins it, so no thread outlives the program's own exit.
void task_join_last();

// Main thread, at the start of the program: a sentence about the start
// itself (a file that could not be read), put at the top of the log of the
// next task started.
void task_note_next(zo_i18n::Text line);

// Any thread of the running task. Appends a copy of text to the log,
// dropping the oldest line at TASK_LOG_MAX; with replace, replaces the
// newest line instead (appends when the log is empty). logf, task_fail and
// set_status keep their format and arguments beside the English text.
void log_line(Task& t, std::string_view text, bool replace = false);
void logf(Task& t, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Stores the status text and progress; status_since changes only when the
// text differs from the current one.
void set_status(Task& t, float progress, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// Logs the sentence and sets failed.
void task_fail(Task& t, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// task_fail with the arguments as a va_list: what a job's own failure
// function calls, so its format reaches the Activity panel as task_fail's
// does.
void task_vfail(Task& t, const char* fmt, va_list ap) __attribute__((format(printf, 2, 0)));
// A job that logs ahead of an answer it has not got yet (the build that
// compiles while the check still runs) takes its lines back when the answer
// differs, and may put some of them in again. Any thread of the running
// task, while no other thread of it logs.
struct Task_Line {
    std::string text;
    zo_i18n::Format_Args format;
};
// The number of lines logged so far, those the log dropped included.
int64_t task_log_count(Task& t);
// Removes the lines logged after the count was `count`, and returns them,
// oldest first (fewer when the log dropped some).
std::vector<Task_Line> task_log_take_back(Task& t, int64_t count);
// Appends the lines as log_line would, each with its format.
void task_log_put(Task& t, std::span<const Task_Line> lines);

// log_line and task_fail of a text made with zo_i18n::textf: its English
// in the log, its format (with any inner reasons) for the Activity panel.
void log_text(Task& t, const zo_i18n::Text& line);
void task_fail_text(Task& t, const zo_i18n::Text& line);
// set_status of a text made with zo_i18n::textf.
void set_status_text(Task& t, float progress, const zo_i18n::Text& status);
// An amount of bytes as the launcher says it: "%.1f GB", or "%lld MB" below
// a tenth of a GB (where GB would read "0.0"). An argument of a line's text
// (zo_i18n::text_with), so that it is shown in the user's language.
zo_i18n::Text size_amount(int64_t bytes);

// Registers a child for cancel. A child registered after cancel was asked
// is killed at once.
void task_add_child(Task& t, Child_Process c);
// Forgets the first entry equal to c (order of the rest not kept).
void task_remove_child(Task& t, Child_Process c);
// Kills the child's process group with SIGKILL, but only while the host
// still reports the same start time for its id. Used by cancel and by the
// time limits of process.h.
void kill_child(Child_Process c);

// Writes the formatted line and a line feed to an import's own log file;
// nothing (not even formatting) when log is null. Errors are ignored.
void hlog(FILE* log, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// ns on the monotonic raw clock: the clock of status_since and of the
// time limits.
int64_t clock_raw_ns();

}  // namespace launcher
