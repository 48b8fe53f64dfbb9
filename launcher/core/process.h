#pragma once
// Child processes: the one place where the launcher starts other programs.
// Inside a task, `run` streams a child's output line by line into the task
// log (or a buffer and a callback) and `run_to_file` sends it to a file and
// hands it back at the end; both register the child with the task so that
// cancel kills it, and both can stop a child that runs too long. Outside
// tasks, `start_game` starts the built game and `no_window_help` shows the
// alert for a window that could not be opened.
//
// How a program is found: a first element with a "/" is used as it is
// (relative to the child's working folder); a bare name is searched in the
// folders of PATH, and only an executable regular file counts. The working
// folder itself is never searched. A command that cannot be started is
// reported at once, never as a child that fails later.
//
// Every child runs in a process group of its own, so cancel and the time
// limits end whatever it started too, and none outlives the launcher: the
// child gets SIGKILL when the launcher dies, and the child guard
// (child_guard.h) kills what is left of it then, also what moved to a group
// or session of its own (the game alone is left running).
// No shell is involved: arguments reach the program unchanged.
#include "launcher/core/task.h"

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

enum class Output_Mode : int64_t { Log = 0, Quiet = 1 };

// The share of the CPUs a child asks for. Background: the lowest priority
// (nice 19), set in the child before its program starts, so that whatever
// it starts in turn has it too; such a child takes only the time that the
// children of normal priority leave idle. For the programs of a check that
// runs beside a build and whose answers the build does not wait for.
enum class Child_Priority : uint8_t { Normal, Background };

struct Run_Result {
    int64_t exit_code = -1;  // the child's own; the signal number when a signal ended it; -1 when stopped
    bool started = false;
};

// Set while a game started by start_game runs; cleared by its watcher.
extern std::atomic<bool> game_running;

struct Child_Start {
    Child_Process child;
    int fd = -1;  // read end of the pipe carrying the child's output; the caller closes it
    bool ok = false;
};
// Starts the command with standard output and error on a new pipe and
// standard input on /dev/null, in the launcher's working folder and
// environment, with the "NAME=VALUE" entries of env added (an entry
// replaces the launcher's variable of that name), at the given priority.
// ok false (nothing to close) when it cannot be started.
Child_Start child_start(std::span<const std::string> cmd, std::span<const std::string> env = {},
                        Child_Priority priority = Child_Priority::Normal);

// Any thread of the running task. Runs the command to its end. Each output
// line (ended by CR or LF; a line is cut at 64 KiB) goes to capture (with a
// "\n") and on_line when given, and in Log mode to the task log, where a
// line ended by CR after another ended by CR replaces it and an empty line
// ended by CR is left out. limit_ns > 0 stops the child (and its group)
// when it runs longer, logging "... did not finish within N seconds:
// stopped.", and the exit code is then -1. Not started: {-1, false}, and in
// Log mode "Could not start <program>" is logged. env and priority: as for
// child_start.
Run_Result run(Task& t, std::span<const std::string> cmd, Output_Mode mode, std::string* capture,
               void (*on_line)(Task& t, std::string_view line), int64_t limit_ns, std::span<const std::string> env = {},
               Child_Priority priority = Child_Priority::Normal);
// What a cancel of the task does to a child: kill it at once, or let it
// finish (a step that cleans up after the others, such as ending the Wine
// server), but for no longer than CANCEL_GRACE_NS after the cancel: then
// it is stopped as for its time limit, which still holds too.
enum class On_Cancel : uint8_t { Kill, Finish };
inline constexpr int64_t CANCEL_GRACE_NS = 5'000'000'000;

// Any thread of the running task. Runs the command in workdir (the
// launcher's own when empty) with standard output and error written to
// out_file, waiting with growing pauses (5 ms up to 200 ms) and noting every
// 3 minutes that it still runs. limit_ns as for run. Afterwards the file's
// text, without CR bytes and ended by a line feed, is appended to capture
// when given, and the file is deleted. {-1, false}, logging nothing, when
// the file cannot be created or the command cannot be started. env: as for
// child_start.
Run_Result run_to_file(Task& t, std::span<const std::string> cmd, std::string_view workdir, std::string* capture,
                       std::string_view out_file, int64_t limit_ns, std::span<const std::string> env = {},
                       On_Cancel on_cancel = On_Cancel::Kill);

// The one lookup of a program by name, shared by the checks that report a
// tool and the starts that run it, so both always mean the same file. A
// name with "/" is that file itself (relative to the working folder); any
// other is searched in the non-empty folders of PATH in order (double
// quotes around a folder are dropped). Only an executable regular file
// counts: a non-executable file of that name earlier on PATH is passed
// over. The working folder is never searched: a file dropped there must not
// stand in for a system tool. Empty when not found.
std::string find_program(std::string_view name);
// One POSIX shell text in which each element stands for exactly itself:
// single-quoted, ' written as '\'', elements separated by one blank. Bytes
// are kept as they are. In temporary memory.
std::string_view sh_quote(std::span<const std::string> args);
// The same for one element, as a string of its own.
std::string sh_quote(std::string_view arg);
// The name to show for a command: the base name (after the last "/" or
// "\") of its first element ending in ".exe" in any case, else of its first
// element; "?" for an empty command. A view into that element.
std::string_view run_name(std::span<const std::string> cmd);

// Main thread. Starts the program alone, in workdir, with standard input on
// /dev/null and standard output and error written to log_file (replaced;
// /dev/null when empty or when it cannot be created), and sets game_running
// until it ends. A path ending in ".AppImage" on a computer without
// /dev/fuse gets APPIMAGE_EXTRACT_AND_RUN=1 in its environment. The game is
// not a task child: cancel and closing the launcher leave it running. False
// when it could not be started.
//
// A detached watcher thread waits for the game. When it ends with a
// non-zero exit status or by a signal, the watcher keeps that and the last
// lines of its log for take_game_end before it clears game_running; a
// clean exit leaves nothing to tell.
bool start_game(std::string_view program, std::string_view workdir, std::string_view log_file = {});

// How the last game started by start_game failed.
struct Game_End {
    int64_t status = 0;             // its exit status, or the number of the signal that ended it
    bool signaled = false;          // a signal ended it
    std::vector<std::string> tail;  // its last lines of output, oldest first (at most GAME_TAIL_LINES)
    std::string log_file;           // where the whole of its output is
};
inline constexpr size_t GAME_TAIL_LINES = 12;
// Main thread. The failed end of the last game, once: true with *out filled;
// false when there is nothing to tell (no game ended since the last start,
// it exited cleanly, or this end was taken already).
bool take_game_end(Game_End* out);
// The name of a signal ("SIGSEGV"), or "signal N" for one without a name here.
std::string signal_name(int64_t sig);

// Main thread. Shows "Corvanthile could not open its window." with why,
// the reason, in an alert in the user's language and returns when the
// user closed it.
void no_window_help(const zo_i18n::Text& why);

}  // namespace launcher
