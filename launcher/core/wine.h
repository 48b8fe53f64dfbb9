#pragma once
// Running Windows programs under Wine, always in the launcher's own prefix
// (data_path("wine")) and never in the user's. wine_cmd builds the command
// and its environment, hw turns a host path into the path a Windows program
// sees, wine_ready makes the prefix the first time, and
// wine_server_keep / wine_server_end hold one Wine server for the prefix
// across a series of tool runs.
//
// Threads: the task thread of the task that runs the Windows programs.
// wine_cmd and hw touch no shared state.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

struct Task;

// One Wine command. The environment entries ("NAME=VALUE") are given to the
// child on top of the launcher's own environment, never as operands of a
// program, so no path can turn into an assignment or the other way round.
struct Wine_Cmd {
    std::vector<std::string> argv;  // the Wine program (or wineserver), then its arguments
    std::vector<std::string> env;   // WINEPREFIX, WINEDEBUG, WINEDLLOVERRIDES
};

// The command that runs `wine` with `args` in the launcher's prefix: `wine`
// is the Wine program (then args[0] is the Windows program's path or a Wine
// built-in such as "wineboot") or another program of Wine, such as its
// server. Run it with run / run_to_file, passing env.
Wine_Cmd wine_cmd(std::string_view wine, std::span<const std::string> args);

// The Windows path of an absolute host path: "Z:" followed by the path with
// every "/" turned into a backslash. In temporary memory.
std::string_view hw(std::string_view path);

struct Wine_Ready {
    bool ready = false;
    int64_t exit_code = 0;  // wineboot's; -1 when it could not start or was stopped
};
// The one set-up of the prefix, shared by every job that runs Windows
// programs. Makes the prefix when it has no "system.reg" yet, by running
// "wineboot --init" (limit 600 s) under the status "Setting up Wine (the
// first time: about a minute)". Ready when the prefix was set up already or
// wineboot ended with code 0; the caller words the failure. When the prefix
// has no 32-bit Windows system (a Wine built without its 32-bit part), one
// sentence in the log says so.
Wine_Ready wine_ready(Task& t, std::string_view wine);
// Whether the prefix is set up already ("system.reg" in it).
bool wine_prefix_made();
// Starts (-p) or ends (-k) the Wine server of the launcher's prefix, with
// its output in `file` (removed afterwards) and a limit of 60 s. The server
// program is "wineserver" beside `wine`, else the one on the PATH; nothing
// happens when there is none. The outcome is not looked at. Ending is not
// cut short by a cancel of the task (it is how a cancelled job cleans up),
// but after a cancel it gets only CANCEL_GRACE_NS more (process.h); a
// launcher that dies while it keeps a server has it ended by the child
// guard (child_guard.h).
void wine_server_keep(Task& t, std::string_view wine, std::string_view file);
void wine_server_end(Task& t, std::string_view wine, std::string_view file);

}  // namespace launcher
