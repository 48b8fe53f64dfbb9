// The host services that are the same on every POSIX system (see host.h).
#include "launcher/core/host/host.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <string>

namespace launcher {

static volatile sig_atomic_t term_signal = 0;
static std::atomic<bool> term_installed{false};

static void on_term(int sig) { term_signal = sig; }

void host_term_watch() {
    if (term_installed.exchange(true)) return;
    struct sigaction sa = {};
    sa.sa_handler = on_term;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a blocking wait of the main thread returns early and
    // looks at the flag.
    sa.sa_flags = 0;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

int host_term_signal() { return term_signal; }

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
