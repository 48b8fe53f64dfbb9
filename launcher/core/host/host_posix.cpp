// The host services that are the same on every POSIX system (see host.h).
#include "launcher/core/host/host.h"
#include "launcher/core/host/host_posix.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "shared/zo_system/base/text.h"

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

std::atomic<pid_t> host_chooser_pid{0};
std::atomic<pid_t> host_path_chooser_pid{0};
std::atomic<bool> host_chooser_closed{false};

void host_choose_file_close() {
    host_chooser_closed = true;
    for (const std::atomic<pid_t>* p : {&host_chooser_pid, &host_path_chooser_pid}) {
        pid_t pid = p->load();
        if (pid > 0) kill(pid, SIGTERM);
    }
}

static std::atomic<int> term_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");
static std::atomic<bool> term_installed{false};

static void on_term(int sig) {
    int first = 0;
    if (term_signal.compare_exchange_strong(first, sig)) return;
    // The user asked again while the launcher was still cleaning up after
    // the first: end now. The child guard ends what the launcher started.
    _exit(128 + first);
}

void host_term_watch() {
    if (term_installed.exchange(true)) return;
    struct sigaction sa = {};
    sa.sa_handler = on_term;
    sigemptyset(&sa.sa_mask);
    // One handler at a time on a thread: the second never runs inside the
    // first.
    sigaddset(&sa.sa_mask, SIGINT);
    sigaddset(&sa.sa_mask, SIGTERM);
    // No SA_RESTART: a blocking wait of the main thread returns early and
    // looks at the flag.
    sa.sa_flags = 0;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

int host_term_signal() { return term_signal.load(); }

float host_xft_dpi(std::string_view res) {
    std::string_view line;
    while (text_next_line(&res, &line)) {
        if (line.substr(0, 8) != "Xft.dpi:") continue;
        std::string v(line.substr(8));
        char* end = nullptr;
        float dpi = strtof(v.c_str(), &end);
        if (end != v.c_str() && dpi > 0) return dpi;
        return 0;
    }
    return 0;
}

}  // namespace launcher
