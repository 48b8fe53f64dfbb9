#pragma once
// The launcher's life on the main thread: start-up (data folder, settings,
// what the built game's menu changed, translations, UI language, the
// bundle's index), then either one command-line job run as the background
// task, or the window. Also the small task bodies that tie a task name to
// one or two services, for the command line, the Home tab and the update
// dialog.
#include "launcher/core/task.h"

#include <atomic>
#include <string>

namespace launcher {

// The command-line jobs; None opens the window.
enum class Cli_Job : uint8_t { None, Build, Check, Hd_Import, Hd_Uninstall, Cross_Build, Clear_Cache };

struct Cli_Args {
    Cli_Job job = Cli_Job::None;
    std::string value;       // the value of --hd-import or --cross-build
    bool has_value = false;  // false when the option never had an argument after it
};

// The first argument after the program path that equals an option, byte
// for byte, picks the job. The value of --hd-import and --cross-build is
// the argument after the last occurrence of the option that has one,
// counting the program path too; it is taken as it is, even when it looks
// like an option.
Cli_Args parse_args(int argc, const char* const* argv);

// The whole program: returns the process's exit code (the command line's
// job result, 1 for a damaged bundle or a window that could not open, else
// 0). Main thread.
int main_entry(int argc, char** argv);

// Set by build_then_run_task when its build succeeded; the Home tab takes
// it (atomic exchange) and starts the game.
extern std::atomic<bool> run_after_build;

// Task bodies (task names in the comments).
void clear_cache_task(Task& t);        // "Clear Cache": wipe the data folder
void build_then_run_task(Task& t);     // "Build": build, then ask for a run
void run_failed_task(Task& t);         // "Run": the game could not be started
void clear_cache_build_task(Task& t);  // "Clear Cache and Build"

} // namespace launcher
