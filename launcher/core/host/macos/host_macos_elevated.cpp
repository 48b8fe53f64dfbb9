// macOS side of the host layer: the launcher's own path, the login shell
// and running a command with administrator rights (see host.h).
#include "launcher/core/host/host.h"

#include "launcher/core/process.h"
#include "launcher/core/task.h"

#include <mach-o/dyld.h>

namespace launcher {

std::string host_exe_path() {
    char buf[4096];
    uint32_t size = sizeof buf;
    if (_NSGetExecutablePath(buf, &size) != 0) return {};
    return buf;
}

std::string host_login_shell() { return "/bin/zsh"; }

Run_Result run_elevated(Task& t, std::span<const std::string> cmd) {
    std::string quoted(sh_quote(cmd));
    logf(t, "Asking for administrator permission to run: %s", quoted.c_str());
    std::string escaped;
    for (char c : quoted) {
        if (c == '\\' || c == '"') escaped += '\\';
        escaped += c;
    }
    const std::string osa[] = {"/usr/bin/osascript", "-e",
                               "do shell script \"" + escaped + "\" with administrator privileges"};
    return run(t, osa, Output_Mode::Log, nullptr, nullptr, 0);
}

}  // namespace launcher
