// macOS side of the host layer (see host.h).
#include "launcher/core/host/host.h"
#include "launcher/core/host/host_posix.h"
#include "launcher/core/paths.h"
#include "launcher/core/process.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <libproc.h>
#include <mach-o/dyld.h>
#include <spawn.h>
#include <stdlib.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Answers the host layer's questions through macOS calls and shows its dialogs by running
// osascript as a child process. Dialog text passes through applescript_string into a script handed
// over as one argument, and the calling thread blocks until that child ends. The two choosers read
// the answer from a pipe, and each publishes its child's id in its own shared variable while both
// obey the single flag host_chooser_closed. Calls with no counterpart here fail with errno set and
// touch none of their arguments.
extern char** environ;

namespace launcher {

int64_t host_copy_range(int, int64_t*, int, size_t) {
    errno = ENOSYS;
    return -1;
}

// An empty home gives an empty result rather than a path relative to the working folder. Trailing
// slashes go first, so "/h/" gives "/h/Library/Application Support", and a home of "/" does not
// produce a doubled slash.
std::string host_data_root() {
    std::string home = host_home();
    if (home.empty()) return "";
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return (home == "/" ? "" : home) + "/Library/Application Support";
}

int64_t host_logical_cpus() {
    int n = 0;
    size_t len = sizeof n;
    // A failed query or a count below 1 becomes 1, so callers can size a worker pool by the result
    // without a zero check.
    if (sysctlbyname("hw.logicalcpu", &n, &len, nullptr, 0) != 0 || n < 1) return 1;
    return n;
}

bool host_random_bytes(void* buf, size_t n) {
    // arc4random_buf reports no errors, so this side has no failure to pass on.
    arc4random_buf(buf, n);
    return true;
}

int64_t host_process_start_time(int64_t pid) {
    struct proc_bsdinfo info;
    // proc_pidinfo returns the number of bytes it filled in; anything but the whole struct means
    // no usable answer for this process.
    if (pid <= 0 || proc_pidinfo(int(pid), PROC_PIDTBSDINFO, 0, &info, sizeof info) != int(sizeof info)) return -1;
    // Microseconds since the epoch: 5 s and 250 us give 5000250. The Linux side returns the raw
    // field of /proc/<pid>/stat instead, so values compare only with others from the same
    // platform.
    return int64_t(info.pbi_start_tvsec) * 1000000 + int64_t(info.pbi_start_tvusec);
}

bool host_mount_id(int dir_fd, const char* name, uint64_t* id) {
    struct stat st;
    // An empty name asks about dir_fd itself. Otherwise a symlink is not followed, so the answer
    // concerns the link and not its target. The device number then serves as the mount id.
    int r = *name ? fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) : fstat(dir_fd, &st);
    if (r != 0) return false;
    *id = uint64_t(st.st_dev);
    return true;
}

int host_open_beneath(int, const char*, int, unsigned) {
    errno = ENOSYS;
    return -1;
}

bool host_fdinfo_mount_id(int, uint64_t*) {
    errno = ENOTSUP;
    return false;
}

// s as an AppleScript string: in double quotes, with backslashes doubled
// and double quotes escaped.
static std::string applescript_string(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        // One pass over the input, so the backslashes added here are not escaped again: a"b\c
        // becomes "a\"b\\c" with its outer quotes.
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Starts argv[0] (a full path) with standard input, output and error on
// /dev/null; its process id, or 0 when it could not be started.
static pid_t start_quiet(char* const argv[]) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    // The actions run in the order they were added: descriptor 1 must already be /dev/null when 2
    // is made a copy of it.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : 0;
}

// osascript's "display alert", with the title and message written as
// AppleScript strings.
void host_alert(std::string_view title, std::string_view message) {
    std::string script = "display alert " + applescript_string(title) + " message " + applescript_string(message);
    const char* argv[] = {"/usr/bin/osascript", "-e", script.c_str(), nullptr};
    pid_t pid = start_quiet(const_cast<char**>(argv));
    // Nothing was started, so there is no child to wait for, and the caller is not told that no
    // alert appeared.
    if (pid == 0) return;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
}

std::string host_alert_script(std::string_view title, std::string_view message) {
    std::string script = "display alert " + applescript_string(title) + " message " + applescript_string(message);
    // Two layers of quoting: the inner one for AppleScript, the outer one so that the shell passes
    // the whole script on as one word.
    return "/usr/bin/osascript -e " + sh_quote(script) + "\n";
}

bool host_file_chooser_available() { return true; }

std::string_view host_file_chooser_package() { return ""; }

// osascript's "choose file"; the title and folder go in as AppleScript
// strings, the script as one argument.
Choose_Result host_choose_file(std::string_view title, std::string_view start_folder, std::string* path) {
    std::string script = "POSIX path of (choose file with prompt " + applescript_string(title);
    if (!start_folder.empty()) script += " default location POSIX file " + applescript_string(start_folder);
    script += ")";
    int out[2];
    if (pipe(out) != 0) return Choose_Result::Unavailable;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    char* args[] = {const_cast<char*>("/usr/bin/osascript"), const_cast<char*>("-e"), const_cast<char*>(script.c_str()),
                    nullptr};
    pid_t pid = 0;
    // Tested before the spawn so that no chooser appears once closing has begun; the pipe and the
    // file actions already exist and must be released here.
    if (host_chooser_closed.load()) {
        posix_spawn_file_actions_destroy(&fa);
        close(out[0]);
        close(out[1]);
        return Choose_Result::Cancelled;
    }
    int rc = posix_spawn(&pid, args[0], &fa, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc == 0) {
        // The id is stored before the flag is read again, so a close that set the flag in between
        // is still acted on here.
        host_chooser_pid.store(pid);
        // A close asked while it was being started found no process to end.
        if (host_chooser_closed.load()) kill(pid, SIGTERM);
    }
    // The parent's copy of the write end must go before reading, or the read loop would never see
    // end of file.
    close(out[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) text.append(buf, size_t(n));
    }
    close(out[0]);
    if (rc != 0) return Choose_Result::Unavailable;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    host_chooser_pid.store(0);
    // A close wins even over a path that was already printed.
    if (host_chooser_closed.load()) return Choose_Result::Cancelled;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // A script error reads the same as a cancel by the user. *path is written only when the result
    // is Picked.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty()) return Choose_Result::Cancelled;
    *path = text;
    return Choose_Result::Picked;
}

// osascript's "choose folder" or "choose file of type"; the title and the
// folder go in as AppleScript strings, the script as one argument.
Choose_Result host_choose_path(Choose_Kind kind, std::string_view title, std::string_view start_folder,
                               std::string* out) {
    std::string script = "POSIX path of (";
    script += kind == Choose_Kind::Folder
                  ? "choose folder with prompt "
                  : "choose file of type {\"zip\", \"public.zip-archive\", \"rar\", \"com.rarlab.rar-archive\"} "
                    "with prompt ";
    script += applescript_string(title) + " default location POSIX file " + applescript_string(start_folder) + ")";
    // Nothing has been opened yet, so this early return needs no cleanup.
    if (host_chooser_closed.load()) return Choose_Result::Cancelled;
    int fds[2];
    if (pipe(fds) != 0) return Choose_Result::Unavailable;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    // Standard error shares the pipe, so after a failure *out can hold osascript's message. Only
    // the returned result tells whether it is a path.
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    char* args[] = {const_cast<char*>("/usr/bin/osascript"), const_cast<char*>("-e"), const_cast<char*>(script.c_str()),
                    nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, args[0], &fa, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc == 0) {
        host_path_chooser_pid.store(pid);
        if (host_chooser_closed.load()) kill(pid, SIGTERM);
    }
    out->clear();
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        // The output is handed back as printed, including its final newline, which
        // host_choose_file strips.
        if (n > 0) out->append(buf, size_t(n));
    }
    close(fds[0]);
    if (rc != 0) return Choose_Result::Unavailable;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    host_path_chooser_pid.store(0);
    bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !host_chooser_closed.load();
    return ok ? Choose_Result::Picked : Choose_Result::Cancelled;
}

bool host_open_url(std::string_view url) {
    std::string u(url);
    char* args[] = {const_cast<char*>("/usr/bin/open"), const_cast<char*>(u.c_str()), nullptr};
    pid_t pid = start_quiet(args);
    if (pid == 0) return false;
    // The detached thread reaps the opener, so it leaves no zombie and the caller does not wait.
    // True therefore means only that the opener started.
    std::thread([pid] {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
    }).detach();
    return true;
}

float host_desktop_scale() { return 1; }

// The running executable must sit in <bundle>/Contents/MacOS.
std::string host_app_frameworks_dir() {
    char buf[4096];
    uint32_t size = sizeof buf;
    // Nonzero means the path does not fit in buf.
    if (_NSGetExecutablePath(buf, &size) != 0) return {};
    std::string_view exe(buf);
    size_t slash = exe.rfind('/');
    if (slash == std::string_view::npos) return {};
    std::string_view folder = slash == 0 ? std::string_view("/") : exe.substr(0, slash);
    size_t up = folder.rfind('/');
    std::string_view last = up == std::string_view::npos ? folder : folder.substr(up + 1);
    if (last != "MacOS") return {};
    // For /A/B.app/Contents/MacOS/x, folder ends in MacOS and contents becomes /A/B.app/Contents.
    // For /MacOS/x the last slash is at 0, so contents is "/" rather than empty.
    std::string_view contents = up == std::string_view::npos ? std::string_view()
                                : up == 0                    ? std::string_view("/")
                                                             : folder.substr(0, up);
    std::string_view candidate = pjoin({contents, "Frameworks"});
    return dir_exists(candidate) ? std::string(candidate) : std::string();
}

}  // namespace launcher
