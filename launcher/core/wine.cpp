// Wine commands, the launcher's prefix and its server.
#include "launcher/core/wine.h"

#include "launcher/core/child_guard.h"
#include "launcher/core/own_dir.h"
#include "launcher/core/paths.h"
#include "launcher/core/process.h"
#include "launcher/core/task.h"
#include "shared/zo_system/base/temp.h"

#include <cerrno>

namespace launcher {

namespace {

constexpr int64_t SECOND_NS = 1'000'000'000;

std::string_view wine_server_program(std::string_view wine, std::string* found) {
    size_t slash = wine.rfind('/');
    if (slash != std::string_view::npos) {
        std::string_view beside = pjoin({wine.substr(0, slash), "wineserver"});
        if (file_exists(beside)) return beside;
    }
    *found = find_program("wineserver");
    return *found;
}

void wine_server(Task& t, std::string_view wine, std::string_view file, bool keep) {
    std::string found;
    std::string_view server = wine_server_program(wine, &found);
    if (server.empty()) return;
    const std::string stop_args[] = {"-k"};
    Wine_Cmd stop = wine_cmd(server, stop_args);
    if (keep) {
        // A launcher that dies before it ends the server still ends it. The
        // guard runs it without a search: the server is a path already.
        child_guard_stop_cmd(stop.argv, stop.env);
        const std::string args[] = {"-p"};
        Wine_Cmd c = wine_cmd(server, args);
        run_to_file(t, c.argv, "", nullptr, file, 60 * SECOND_NS, c.env);
        return;
    }
    // Ending the server is the clean-up of a job that may have been
    // cancelled: it runs to its end, its limit, or a few seconds after the
    // cancel (a server that does not answer is then killed with its group).
    run_to_file(t, stop.argv, "", nullptr, file, 60 * SECOND_NS, stop.env, On_Cancel::Finish);
    child_guard_stop_cmd({}, {});
}

}  // namespace

Wine_Cmd wine_cmd(std::string_view wine, std::span<const std::string> args) {
    Wine_Cmd c;
    c.argv.reserve(args.size() + 1);
    c.argv.emplace_back(wine);
    for (const std::string& a : args) c.argv.push_back(a);
    c.env = {
        std::string("WINEPREFIX=") + std::string(data_path(DATA_WINE)),
        "WINEDEBUG=-all",
        // No .NET runtime or HTML engine to install, no crash debugger to wait on.
        "WINEDLLOVERRIDES=mscoree,mshtml=;winedbg.exe=d",
    };
    return c;
}

std::string_view hw(std::string_view path) {
    std::string out = "Z:";
    for (char ch : path) out += ch == '/' ? '\\' : ch;
    return temp_copy(out);
}

bool wine_prefix_made() { return file_exists(data_path(DATA_WINE, "system.reg")); }

Wine_Ready wine_ready(Task& t, std::string_view wine) {
    std::string prefix(data_path(DATA_WINE));
    // Wine writes all over its folder: only in one of the launcher's own.
    Own_Dir own;
    if (int err = own_dir_at(prefix, false, &own); err && err != ENOENT) {
        own_refusal_log(t, prefix, err);
        return {false, -1};
    }
    if (!wine_prefix_made()) {
        set_status(t, -1, "Setting up Wine (the first time: about a minute)");
        (void)own_path_make_dirs(prefix);
        const std::string args[] = {"wineboot", "--init"};
        Wine_Cmd c = wine_cmd(wine, args);
        Run_Result r = run(t, c.argv, Output_Mode::Quiet, nullptr, nullptr, 600 * SECOND_NS, c.env);
        if (!r.started || r.exit_code != 0) return {false, r.started ? r.exit_code : -1};
    }
    // A 64-bit Wine without its 32-bit part makes the prefix's 32-bit system
    // folder but leaves it empty; 32-bit Windows programs then fail to start.
    // (A purely 32-bit prefix has no such folder at all.)
    std::string_view wow = pjoin({prefix, "drive_c", "windows", "syswow64"});
    if (dir_exists(wow) && !file_exists(pjoin({wow, "kernel32.dll"})))
        log_line(t, "This Wine cannot run 32-bit Windows programs, so 32-bit tools will fail "
                    "until its 32-bit part is installed (on Debian: dpkg --add-architecture i386, "
                    "then apt-get install wine32:i386).");
    return {true, 0};
}

void wine_server_keep(Task& t, std::string_view wine, std::string_view file) { wine_server(t, wine, file, true); }

void wine_server_end(Task& t, std::string_view wine, std::string_view file) { wine_server(t, wine, file, false); }

}  // namespace launcher
