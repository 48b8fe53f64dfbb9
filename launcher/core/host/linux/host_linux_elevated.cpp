// Linux side of the host layer: the launcher's own path, the login shell
// and running a command as root (see host.h).
#include "launcher/core/host/host.h"

#include "launcher/core/process.h"
#include "launcher/core/task.h"

#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace launcher {

std::string host_exe_path() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0 || n >= (ssize_t)sizeof buf) return {};
    return std::string(buf, size_t(n));
}

std::string host_login_shell() {
    struct passwd pw, *found = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_shell) return {};
    return pw.pw_shell;
}

// Tells the user how to run the command themselves.
static void elevated_advice(Task& t, std::span<const std::string> cmd) {
    logf(t, "This needs administrator rights: run it as root in a terminal, then press Check again: %s",
         std::string(sh_quote(cmd)).c_str());
}

Run_Result run_elevated(Task& t, std::span<const std::string> cmd) {
    if (geteuid() == 0) return run(t, cmd, Output_Mode::Log, nullptr, nullptr, 0);
    std::string pkexec = find_program("pkexec");
    if (pkexec.empty()) {
        elevated_advice(t, cmd);
        return {};
    }
    logf(t, "Asking for administrator permission to run: %s", std::string(sh_quote(cmd)).c_str());
    std::vector<std::string> full{pkexec};
    full.insert(full.end(), cmd.begin(), cmd.end());
    Run_Result r = run(t, full, Output_Mode::Log, nullptr, nullptr, 0);
    // pkexec's own codes: 126 the prompt was dismissed, 127 no permission.
    if (!r.started || r.exit_code == 126 || r.exit_code == 127) elevated_advice(t, cmd);
    return r;
}

}  // namespace launcher
