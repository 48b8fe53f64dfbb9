// Linux side of the host layer (see host.h).
#include "launcher/core/host/host.h"
#include "launcher/core/host/host_posix.h"
#include "launcher/core/process.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/random.h>
#include <thread>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace launcher {

static std::string env_text(const char* name) {
    const char* v = getenv(name);
    return v ? v : "";
}

std::string host_data_root() {
    std::string xdg = env_text("XDG_DATA_HOME");
    if (!xdg.empty() && xdg[0] == '/') return xdg;
    std::string home = host_home();
    if (home.empty()) return "";
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return home == "/" ? "/.local/share" : home + "/.local/share";
}

int64_t host_logical_cpus() {
    // The CPUs this process may use: a launcher confined to some of them
    // (taskset, cgroups) should not start a worker per CPU of the machine.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n >= 1) return n;
    }
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n < 1 ? 1 : int64_t(n);
}

int64_t host_copy_range(int in, int64_t* from, int out, size_t n) {
    loff_t at = loff_t(*from);
    ssize_t k = copy_file_range(in, &at, out, nullptr, n, 0);
    if (k > 0) *from = int64_t(at);
    return int64_t(k);
}

bool host_random_bytes(void* buf, size_t n) {
    uint8_t* p = static_cast<uint8_t*>(buf);
    while (n > 0) {
        ssize_t got = getrandom(p, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += got;
        n -= size_t(got);
    }
    return true;
}

int64_t host_process_start_time(int64_t pid) {
    if (pid <= 0) return -1;
    char path[64];
    snprintf(path, sizeof path, "/proc/%lld/stat", (long long)pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char buf[1024];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return -1;
    buf[n] = 0;
    // The command name (field 2) may hold blanks and parentheses; the fields
    // after its last ")" are plain numbers. The start time is field 22.
    char* p = strrchr(buf, ')');
    if (!p) return -1;
    p++;
    for (int field = 3; field < 22; field++) {
        while (*p == ' ') p++;
        while (*p && *p != ' ') p++;
        if (!*p) return -1;
    }
    char* end = nullptr;
    long long v = strtoll(p, &end, 10);
    return end == p ? -1 : int64_t(v);
}

bool host_fdinfo_mount_id(int fd, uint64_t* id) {
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fdinfo/%d", fd);
    int info = open(path, O_RDONLY | O_CLOEXEC);
    if (info < 0) return false;
    char buf[4096];
    ssize_t n;
    while ((n = read(info, buf, sizeof buf - 1)) < 0 && errno == EINTR) {}
    close(info);
    if (n <= 0) {
        errno = EIO;
        return false;
    }
    buf[n] = 0;
    // Lines of "key:\tvalue"; the mount id is "mnt_id:" (Linux 3.15 on).
    const char* at = strstr(buf, "\nmnt_id:");
    char* end = nullptr;
    unsigned long long v = at ? strtoull(at + 8, &end, 10) : 0;
    if (!at || end == at + 8) {
        errno = ENOTSUP;
        return false;
    }
    *id = v;
    return true;
}

bool host_mount_id(int dir_fd, const char* name, uint64_t* id) {
    // AT_NO_AUTOMOUNT: asking must not mount anything itself.
    int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name ? 0 : AT_EMPTY_PATH);
    struct statx sx;
    if (statx(dir_fd, name, flags, STATX_MNT_ID, &sx) == 0) {
        if (sx.stx_mask & STATX_MNT_ID) {
            *id = sx.stx_mnt_id;
            return true;
        }
    } else if (errno != ENOSYS) {
        return false;
    }
    if (!*name) return host_fdinfo_mount_id(dir_fd, id);
    int fd = openat(dir_fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = host_fdinfo_mount_id(fd, id);
    int err = errno;
    close(fd);
    errno = err;
    return ok;
}

int host_open_beneath(int dir_fd, const char* rel, int flags, unsigned mode) {
#ifdef SYS_openat2
    struct open_how how = {};
    how.flags = uint64_t(unsigned(flags) | O_CLOEXEC);
    // The host layer's call under the guarded module: it resolves, the module decides.
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV;
    // EAGAIN: a rename elsewhere on the system raced the resolution.
    long r;
    int tries = 0;
    do r = syscall(SYS_openat2, dir_fd, rel, &how, sizeof how);
    while (r < 0 && (errno == EINTR || (errno == EAGAIN && ++tries < 16)));
    return int(r);
#else
    (void)dir_fd, (void)rel, (void)flags, (void)mode;
    errno = ENOSYS;
    return -1;
#endif
}

// Spawn attributes for a tool: SIGPIPE, which the launcher ignores for
// itself, back to its default action; with own_group, SIGINT and SIGTERM
// too, and a process group of its own.
static void tool_attr_init(posix_spawnattr_t* attr, bool own_group) {
    posix_spawnattr_init(attr);
    sigset_t def;
    sigemptyset(&def);
    sigaddset(&def, SIGPIPE);
    short flags = POSIX_SPAWN_SETSIGDEF;
    if (own_group) {
        sigaddset(&def, SIGINT);
        sigaddset(&def, SIGTERM);
        posix_spawnattr_setpgroup(attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setsigdefault(attr, &def);
    posix_spawnattr_setflags(attr, flags);
}

// Runs the tool with standard error on /dev/null, standard output into
// *output when given (else /dev/null) and, when `input` is given, the text
// on its standard input; waits for it to end. While it runs, *running
// (when given) holds its process id, and it is ended at once when *stop
// is already set then. The exit code; -1 when it did not exit normally,
// TOOL_NOT_STARTED when it could not be started.
static constexpr int TOOL_NOT_STARTED = -2;
static int tool_run(const std::vector<std::string>& argv, const std::string* input, std::string* output = nullptr,
                    std::atomic<pid_t>* running = nullptr, const std::atomic<bool>* stop = nullptr) {
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (input && pipe2(in, O_CLOEXEC) != 0) return TOOL_NOT_STARTED;
    if (output && pipe2(out, O_CLOEXEC) != 0) {
        if (input) {
            close(in[0]);
            close(in[1]);
        }
        return TOOL_NOT_STARTED;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (input) {
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    } else {
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    }
    if (output) {
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
    }
    posix_spawnattr_t attr;
    tool_attr_init(&attr, false);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, args[0], &fa, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc == 0 && running) {
        running->store(pid);
        // A stop asked while it was being started found no process to end.
        if (stop && stop->load()) kill(pid, SIGTERM);
    }
    if (input) {
        close(in[0]);
        if (rc == 0) {
            const char* p = input->data();
            size_t left = input->size();
            while (left > 0) {
                ssize_t w = write(in[1], p, left);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) break;
                p += w;
                left -= size_t(w);
            }
        }
        close(in[1]);
    }
    if (output) {
        close(out[1]);
        char buf[4096];
        for (;;) {
            ssize_t n = read(out[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            output->append(buf, size_t(n));
        }
        close(out[0]);
    }
    if (rc != 0) return TOOL_NOT_STARTED;
    int status = 0;
    int w;
    while ((w = (int)waitpid(pid, &status, 0)) < 0 && errno == EINTR) {}
    if (running) running->store(0);
    if (w < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

static bool has_display() { return !env_text("DISPLAY").empty() || !env_text("WAYLAND_DISPLAY").empty(); }

void host_alert(std::string_view title, std::string_view message) {
    std::string t(title), m(message);
    if (has_display()) {
        struct Way {
            const char* tool;
            std::vector<std::string> args;
            const std::string* input;
        };
        const Way ways[] = {
            {"zenity", {"--error", "--no-markup", "--title=" + t, "--text=" + m}, nullptr},
            {"kdialog", {"--title", t, "--error", m}, nullptr},
            // xmessage would take a message that begins with "-" for an
            // option, so it reads the message from its standard input.
            {"xmessage", {"-title", t, "-center", "-file", "-"}, &m},
        };
        for (const Way& w : ways) {
            std::string exe = find_program(w.tool);
            if (exe.empty()) continue;
            std::vector<std::string> argv{exe};
            argv.insert(argv.end(), w.args.begin(), w.args.end());
            // 0 and 1 are the tools' answers for "closed"; anything else
            // means it could not show the alert.
            int code = tool_run(argv, w.input);
            if (code == 0 || code == 1) return;
        }
    }
    fprintf(stderr, "%s: %s\n", t.c_str(), m.c_str());
    fflush(stderr);
}

// The alert of host_alert as shell lines: the same tools in the same order,
// each tried only with a display and taken when it answers 0 or 1, else the
// text on standard error.
std::string host_alert_script(std::string_view title, std::string_view message) {
    std::string t = sh_quote(title), m = sh_quote(message);
    const std::string tries[] = {
        "zenity --error --no-markup --title=" + t + " --text=" + m,
        "kdialog --title " + t + " --error " + m,
        "printf '%s' " + m + " | xmessage -title " + t + " -center -file -",
    };
    const char* tools[] = {"zenity", "kdialog", "xmessage"};
    std::string s;
    for (int i = 0; i < 3; i++) {
        s += i == 0 ? "if " : "elif ";
        s += "[ -n \"$DISPLAY$WAYLAND_DISPLAY\" ] && command -v ";
        s += tools[i];
        s += " >/dev/null 2>&1 && { " + tries[i] + "; [ $? -le 1 ]; }; then :\n";
    }
    s += "else printf '%s: %s\\n' " + t + " " + m + " >&2; fi\n";
    return s;
}

//-----------------------------------------------------------------------------
// Window services
//-----------------------------------------------------------------------------

bool host_file_chooser_available() {
    return has_display() && (!find_program("zenity").empty() || !find_program("kdialog").empty());
}

std::string_view host_file_chooser_package() { return "zenity"; }

Choose_Result host_choose_file(std::string_view title, std::string_view start_folder, std::string* path) {
    if (!has_display()) return Choose_Result::Unavailable;
    std::string t(title), dir(start_folder);
    if (!dir.empty() && dir.back() != '/') dir += '/';
    struct Way {
        const char* tool;
        std::vector<std::string> args;
    };
    std::vector<std::string> zenity_args{"--file-selection", "--title=" + t};
    if (!dir.empty()) zenity_args.push_back("--filename=" + dir);
    std::vector<std::string> kdialog_args{"--title", t, "--getopenfilename", dir.empty() ? "." : dir};
    const Way ways[] = {{"zenity", zenity_args}, {"kdialog", kdialog_args}};
    for (const Way& w : ways) {
        std::string exe = find_program(w.tool);
        if (exe.empty()) continue;
        std::vector<std::string> argv{exe};
        argv.insert(argv.end(), w.args.begin(), w.args.end());
        std::string out;
        if (host_chooser_closed.load()) return Choose_Result::Cancelled;
        int code = tool_run(argv, nullptr, &out, &host_chooser_pid, &host_chooser_closed);
        if (code == 1 || host_chooser_closed.load()) return Choose_Result::Cancelled;
        if (code != 0) continue;  // the tool could not show itself: try the next
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        if (out.empty()) return Choose_Result::Cancelled;
        *path = out;
        return Choose_Result::Picked;
    }
    return Choose_Result::Unavailable;
}

// Patterns in both letter cases per character: the choosers' filters
// compare case-sensitively.
static constexpr const char* ARCHIVE_GLOBS = "*.[zZ][iI][pP] *.[rR][aA][rR]";

Choose_Result host_choose_path(Choose_Kind kind, std::string_view title, std::string_view start_folder,
                               std::string* out) {
    if (!has_display()) return Choose_Result::Unavailable;
    std::string t(title), dir(start_folder);
    // Both tools open a folder named with a trailing "/" rather than
    // selecting it inside its parent.
    if (!dir.empty() && dir.back() != '/') dir += '/';
    bool folder = kind == Choose_Kind::Folder;
    std::vector<std::string> argv;
    if (std::string exe = find_program("zenity"); !exe.empty()) {
        argv = {exe, "--file-selection", "--title=" + t};
        if (folder) argv.push_back("--directory");
        if (!dir.empty()) argv.push_back("--filename=" + dir);
        if (!folder) argv.push_back(std::string("--file-filter=") + ARCHIVE_GLOBS);
    } else if (std::string kd = find_program("kdialog"); !kd.empty()) {
        argv = {kd, "--title", t, folder ? "--getexistingdirectory" : "--getopenfilename", dir.empty() ? "." : dir};
        if (!folder) argv.push_back(ARCHIVE_GLOBS);
    } else {
        return Choose_Result::Unavailable;
    }
    out->clear();
    if (host_chooser_closed.load()) return Choose_Result::Cancelled;
    int code = tool_run(argv, nullptr, out, &host_path_chooser_pid, &host_chooser_closed);
    if (code == TOOL_NOT_STARTED) return Choose_Result::Unavailable;
    return code == 0 && !host_chooser_closed.load() ? Choose_Result::Picked : Choose_Result::Cancelled;
}

bool host_open_url(std::string_view url) {
    std::string exe = find_program("xdg-open");
    if (exe.empty()) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawnattr_t attr;
    // A group of its own: a Ctrl+C meant for the launcher does not reach
    // the browser the page opened in.
    tool_attr_init(&attr, true);
    std::string u(url);
    char* args[] = {const_cast<char*>(exe.c_str()), const_cast<char*>(u.c_str()), nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, args[0], &fa, &attr, args, environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return false;
    std::thread([pid] {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
    }).detach();
    return true;
}

// The X server's resource text (what xrdb -query lists), read through
// libX11 at run time; empty without a server or the library.
static std::string x_resources() {
    if (env_text("DISPLAY").empty()) return "";
    void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return "";
    using Open = void* (*)(const char*);
    using Res = char* (*)(void*);
    using Close = int (*)(void*);
    auto open_display = reinterpret_cast<Open>(dlsym(lib, "XOpenDisplay"));
    auto resources = reinterpret_cast<Res>(dlsym(lib, "XResourceManagerString"));
    auto close_display = reinterpret_cast<Close>(dlsym(lib, "XCloseDisplay"));
    std::string out;
    if (open_display && resources && close_display) {
        if (void* d = open_display(nullptr)) {
            if (const char* s = resources(d)) out = s;
            close_display(d);
        }
    }
    dlclose(lib);
    return out;
}

float host_desktop_scale() {
    for (const char* name : {"GDK_SCALE", "QT_SCALE_FACTOR"}) {
        std::string v = env_text(name);
        char* end = nullptr;
        float f = strtof(v.c_str(), &end);
        if (!v.empty() && end != v.c_str() && f > 0) return f < 1 ? 1 : f;
    }
    float dpi = host_xft_dpi(x_resources());
    return dpi > 96 ? dpi / 96 : 1;
}

// A Linux launcher never runs from an application bundle.
std::string host_app_frameworks_dir() { return {}; }

}  // namespace launcher
