// The part of the host layer that is the same on every POSIX system the
// launcher runs on (see host.h).
#include "launcher/core/host/host.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace launcher {

std::string host_home() {
    const char* h = getenv("HOME");
    if (h && h[0] == '/') return h;
    // A relative or empty HOME would put the data folder (and the Steam
    // libraries looked for) below whatever folder the launcher was started
    // in; the password database knows where the user's home really is.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size_t(size > 0 ? size : 16384));
    struct passwd pw, *found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir ||
        found->pw_dir[0] != '/')
        return "";
    return found->pw_dir;
}

static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may only touch lock-free atomics");
static std::atomic<int> termination{0};

static void note_termination(int sig) {
    termination.store(sig, std::memory_order_relaxed);
}

void host_catch_termination() {
    struct sigaction sa = {};
    sa.sa_handler = note_termination;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM}) {
        // A signal ignored when the launcher started (a job started in the
        // background by a script, nohup) stays ignored, as the shell meant.
        struct sigaction old = {};
        if (sigaction(sig, &sa, &old) == 0 && old.sa_handler == SIG_IGN) sigaction(sig, &old, nullptr);
    }
}

int host_termination_signal() {
    return termination.load(std::memory_order_relaxed);
}

float host_xft_dpi(std::string_view res) {
    size_t at = 0;
    while (at < res.size()) {
        size_t nl = res.find('\n', at);
        std::string_view line = res.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
        at = nl == std::string_view::npos ? res.size() : nl + 1;
        if (line.substr(0, 8) != "Xft.dpi:") continue;
        std::string v(line.substr(8));
        char* end = nullptr;
        float dpi = strtof(v.c_str(), &end);
        if (end != v.c_str() && dpi > 0) return dpi;
        return 0;
    }
    return 0;
}

} // namespace launcher
