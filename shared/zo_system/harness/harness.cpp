// The Xvfb, lavapipe and validation harness for real-window tests.
#include "shared/zo_system/harness/harness.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Above 0 only while a started server has not been stopped yet; harness_start, harness_screen and
// harness_stop all decide by it.
static pid_t xvfb_pid = 0;
static std::string display;
static std::string work_dir;
// Empty until a start with validation. It stays set after harness_stop, when the file is gone and
// reading it gives an empty text.
static std::string log_path;
static std::string screen = "1280x1024x24";

static const char* const LAVAPIPE_ICD = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

const std::string& harness_display() { return display; }

void harness_screen(const std::string& geometry) {
    if (xvfb_pid == 0) screen = geometry;
}

// Can run more than once: the pid and the folder are each reset when released, so the call at exit
// finds nothing left after an explicit stop.
void harness_stop() {
    if (xvfb_pid > 0) {
        kill(xvfb_pid, SIGTERM);
        int st;
        // Waits for the server to exit before its runtime folder is removed, and leaves no zombie.
        waitpid(xvfb_pid, &st, 0);
        xvfb_pid = 0;
    }
    if (!work_dir.empty()) {
        std::string cmd = "rm -rf '" + work_dir + "'";
        int rc = system(cmd.c_str());
        (void)rc;
        work_dir.clear();
    }
}

// The first executable match in PATH order, or an empty string. Empty entries are skipped, so
// "/usr/bin::/bin" tries two folders.
static std::string find_on_path(const char* name) {
    const char* p = getenv("PATH");
    std::stringstream ss(p ? p : "");
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        std::string c = dir + "/" + name;
        if (!dir.empty() && access(c.c_str(), X_OK) == 0) return c;
    }
    return "";
}

bool harness_start(bool validation, std::string* why) {
    // A running server is kept as it is, so a different validation value in a later call has no
    // effect.
    if (xvfb_pid > 0) return true;
    std::string xvfb = find_on_path("Xvfb");
    if (xvfb.empty()) {
        *why = "Xvfb is not installed (Debian: xvfb)";
        return false;
    }
    if (access(LAVAPIPE_ICD, R_OK) != 0) {
        *why = "Mesa's lavapipe is not installed (Debian: mesa-vulkan-drivers)";
        return false;
    }
    char tmpl[] = "/tmp/zo-harness-XXXXXX";
    if (!mkdtemp(tmpl)) {
        *why = "no temporary folder";
        return false;
    }
    work_dir = tmpl;
    chmod(tmpl, 0700);

    // Carries the display number from the server back to this process.
    int fds[2];
    if (pipe(fds) != 0) {
        *why = "no pipe";
        return false;
    }
    pid_t pid = fork();
    if (pid == 0) {
        // A test that crashes must not leave its X server behind.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        close(fds[0]);
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        std::string fd = std::to_string(fds[1]);
        execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
              "-noreset", (char*)nullptr);
        // Reached only when execl fails. _exit skips the exit handlers and the stdio buffers
        // inherited from the parent.
        _exit(127);
    }
    // With the parent's copy of the write end left open, a server that dies early would never give
    // end of file and the read below would block.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        *why = "Xvfb could not be started";
        return false;
    }
    xvfb_pid = pid;
    char buf[32] = {};
    size_t got = 0;
    // The number may arrive in pieces, so this reads on until a newline, end of file or 31 bytes;
    // the last byte of buf stays zero.
    while (got < sizeof buf - 1) {
        ssize_t n = read(fds[0], buf + got, sizeof buf - 1 - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += (size_t)n;
        if (memchr(buf, '\n', got)) break;
    }
    close(fds[0]);
    if (got == 0) {
        harness_stop();
        *why = "Xvfb did not report its display";
        return false;
    }
    // "12\n" becomes ":12".
    display = ":" + std::string(buf, strcspn(buf, "\n"));
    atexit(harness_stop);

    setenv("DISPLAY", display.c_str(), 1);
    // A Wayland display or a driver choice inherited from the user's session could lead SDL away
    // from the private X server.
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    setenv("VK_ICD_FILENAMES", LAVAPIPE_ICD, 1);
    setenv("XDG_RUNTIME_DIR", work_dir.c_str(), 1);
    if (validation) {
        log_path = work_dir + "/validation.log";
        std::string settings = work_dir + "/vk_layer_settings.txt";
        std::ofstream f(settings);
        f << "khronos_validation.report_flags = error,warn,perf\n"
          << "khronos_validation.enables = VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT\n"
          << "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n"
          << "khronos_validation.log_filename = " << log_path << "\n";
        // Closed here so that the settings are on disk before a Vulkan instance is created and the
        // layer reads them.
        f.close();
        setenv("VK_LAYER_SETTINGS_PATH", settings.c_str(), 1);
        setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
    }
    return true;
}

std::string harness_validation_log() {
    if (log_path.empty()) return "";
    std::ifstream f(log_path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void harness_clear_validation_log() {
    // Shortened in place and not deleted, so a layer that has the log open keeps writing to the
    // same file.
    if (!log_path.empty()) truncate(log_path.c_str(), 0);
}
