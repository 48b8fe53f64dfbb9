#pragma once
// The launcher's life on the main thread: start-up (data folder, settings,
// what the built game's menu changed, translations, UI language, the
// bundle's index), then either one command-line job run as the background
// task, or the window. The small task bodies it shares with the window's
// Home tab and update dialog are in launcher/build/task_bodies.h.
#include "launcher/build/task_bodies.h"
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

}  // namespace launcher
