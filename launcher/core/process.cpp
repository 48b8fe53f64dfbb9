// Child processes (see process.h).
//
// Index of this file:
// [SECTION] Starting
// [SECTION] run
// [SECTION] run_to_file
// [SECTION] Names and quoting
// [SECTION] The game and the alert
#include "launcher/core/process.h"

#include "launcher/core/child_guard.h"
#include "launcher/core/host/host.h"
#include "launcher/core/own_dir.h"
#include "launcher/core/paths.h"
#include "launcher/core/wake.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/lower.h"
#include "shared/zo_system/base/temp.h"
#include "shared/zo_system/base/text.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace launcher {

std::atomic<bool> game_running{false};

static constexpr int64_t MS = 1000 * 1000;
static constexpr int64_t SEC = 1000 * MS;
static constexpr size_t LINE_MAX_BYTES = 64 * 1024;
static constexpr int BACKGROUND_NICE = 19;  // the lowest priority

//-----------------------------------------------------------------------------
// [SECTION] Starting
//-----------------------------------------------------------------------------

// Calls fn(folder) for each non-empty part of PATH in order (an empty part
// would mean the working folder) until it gives a path; that path, or empty.
template <class Fn>
static std::string search_path(Fn fn) {
    const char* env = getenv("PATH");
    for (std::string_view part : text_split(env ? env : "", ':')) {
        if (part.empty()) continue;
        std::string found = fn(part);
        if (!found.empty()) return found;
    }
    return "";
}

struct Spawn_Opts {
    int out_fd = -1;           // standard output and error; -1 for /dev/null
    std::string_view workdir;  // empty: the launcher's own
    bool own_group = true;     // a group of its own, ended with the launcher (child_guard.h)
    char** env = nullptr;      // null: the launcher's environment
    Child_Priority priority = Child_Priority::Normal;
};

// How a child is started. A fork would copy the launcher's page tables for
// a child that replaces them with the program's at once: milliseconds of
// the launcher's time for every compile unit, link and tool, more for the
// window with its large address space. The child is made instead as the
// C library's own spawn makes it: clone(CLONE_VM | CLONE_VFORK) runs it in
// the launcher's memory, on a small stack of its own, while the thread
// that starts it waits until it has called exec or ended. Not vfork: its
// child runs on the parent's stack, in the frame of the call that made it,
// so whatever the child spills, calls or binds lazily overwrites that
// frame, which the parent then returns into a second time; a stack of its
// own leaves every frame of the parent alone.
//
// The sanitizers intercept fork and keep state of their own per thread,
// which instrumented code run by a child sharing their memory would
// corrupt: their builds start children with fork, so their runs stay
// meaningful for everything else. A build may also choose fork itself by
// defining VRNT_SPAWN_FORK to 1 (the benchmark of the two does).
#ifndef VRNT_SPAWN_FORK
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VRNT_SPAWN_FORK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VRNT_SPAWN_FORK 1
#endif
#endif
#endif
#ifndef VRNT_SPAWN_FORK
#define VRNT_SPAWN_FORK 0
#endif

// Everything the child needs, made ready before it starts: from its start
// to the exec it only reads this and writes err.
struct Child_Args {
    const char* exe = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* workdir = nullptr;  // null: the launcher's own
    int null_fd = -1;
    int out_fd = -1;
    bool own_group = true;
    Child_Priority priority = Child_Priority::Normal;
    pid_t parent = 0;
    int report_fd = -1;     // fork: the pipe's end that carries err to the parent; -1 with shared memory
    int report_close = -1;  // fork: the pipe's other end, closed in the child
    int err = 0;            // with shared memory: why the exec failed, read once the child is gone; 0 if it ran
};

// The child, from its start to the exec or _exit; it never returns. It
// calls only async-signal-safe functions and allocates nothing: the
// launcher's other threads go on running and may hold any of its locks.
// With shared memory it writes nothing of the launcher's but a->err, and
// it runs with the starting thread's thread-local storage, so the errno
// its calls set is that thread's: that thread is held in the start until
// the child has called exec or ended, and afterwards reads errno only
// after a failed call of its own, so the child's values are never taken
// for its own (spawn puts its value back anyway).
[[noreturn]] static void child_run(Child_Args* a) {
    if (a->report_close >= 0) close(a->report_close);
    int report = a->report_fd >= 0 && a->report_fd < 3 ? fcntl(a->report_fd, F_DUPFD_CLOEXEC, 3) : a->report_fd;
    if (a->own_group) {
        setpgid(0, 0);
        // Ours dies with the launcher. A launcher that died before this
        // line is not our parent any more: end at once.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != a->parent) _exit(127);
    }
    // Handles on 0, 1 or 2 (the launcher was started with one of them
    // closed) are moved out of the way before the redirections.
    int in = a->null_fd < 3 ? fcntl(a->null_fd, F_DUPFD, 3) : a->null_fd;
    int out = a->out_fd < 3 ? fcntl(a->out_fd, F_DUPFD, 3) : a->out_fd;
    int err = 0;
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(1, 2) < 0) err = errno;
    if (!err && a->workdir && chdir(a->workdir) != 0) err = errno;
    // Lowering one's own priority needs no right; it cannot fail here.
    if (a->priority == Child_Priority::Background) setpriority(PRIO_PROCESS, 0, BACKGROUND_NICE);
    if (!err) {
        // Every signal arrived blocked (spawn blocks them all around the
        // start): a handler of the launcher must never run here, where it
        // would act on the launcher's memory. Each signal with a handler
        // goes back to its default before the mask is emptied. The
        // launcher ignores SIGPIPE for itself; its children get the
        // default too, and no blocked signal.
        struct sigaction dfl = {};
        dfl.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; sig++) {
            struct sigaction cur;
            if (sig == SIGKILL || sig == SIGSTOP || sigaction(sig, nullptr, &cur) != 0) continue;
            if (sig == SIGPIPE || (cur.sa_handler != SIG_DFL && cur.sa_handler != SIG_IGN))
                sigaction(sig, &dfl, nullptr);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(a->exe, a->argv, a->envp);
        err = errno;
    }
    a->err = err;
    if (report >= 0) {
        ssize_t w = write(report, &err, sizeof err);
        (void)w;
    }
    _exit(127);
}

#if !VRNT_SPAWN_FORK
// The child's stack with shared memory: its own calls, a few C library
// wrappers and the dynamic linker's lazy binding (which saves the whole
// vector register state) need a few KiB at most.
static constexpr size_t CHILD_STACK_BYTES = 32 * 1024;

static int child_entry(void* arg) { child_run(static_cast<Child_Args*>(arg)); }
#endif

// Starts the command; false when the program cannot be found or executed.
static bool spawn(std::span<const std::string> cmd, const Spawn_Opts& o, pid_t* pid) {
    if (cmd.empty()) return false;
    // A path is taken as it is: it may be relative to the child's working
    // folder, not ours, and the exec reports it when it cannot run.
    std::string exe = cmd[0].find('/') != std::string::npos ? cmd[0] : find_program(cmd[0]);
    if (exe.empty()) return false;
    std::vector<char*> argv;
    for (const std::string& a : cmd) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::string workdir(o.workdir);
    // A child of the launcher's own carries the guard's mark, and so does
    // everything it starts; the game carries none (it outlives the
    // launcher), not even the mark of a launcher that started this one.
    std::string mark = o.own_group ? child_guard_mark() : std::string();
    std::vector<char*> envv;
    if (!mark.empty()) envv.push_back(mark.data());
    for (char** e = o.env ? o.env : environ; *e; e++)
        if (!std::string_view(*e).starts_with(CHILD_GUARD_MARK_ENTRY)) envv.push_back(*e);
    envv.push_back(nullptr);
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) return false;
    Child_Args a;
    a.exe = exe.c_str();
    a.argv = argv.data();
    a.envp = envv.data();
    a.workdir = workdir.empty() ? nullptr : workdir.c_str();
    a.null_fd = null_fd;
    a.out_fd = o.out_fd >= 0 ? o.out_fd : null_fd;
    a.own_group = o.own_group;
    a.priority = o.priority;
    a.parent = getpid();
#if VRNT_SPAWN_FORK
    // The child reports a failed exec through this pipe (closed on exec:
    // end of file without a word means the program runs).
    int status[2];
    if (pipe2(status, O_CLOEXEC) != 0) {
        close(null_fd);
        return false;
    }
    a.report_close = status[0];
    a.report_fd = status[1];
#endif
    // No signal reaches the child before it has set the launcher's
    // handlers back to their defaults; this thread gets its own mask back
    // once the child has called exec or ended.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    int saved_errno = errno;
#if VRNT_SPAWN_FORK
    pid_t child = fork();
    if (child == 0) child_run(&a);
#else
    alignas(16) unsigned char stack[CHILD_STACK_BYTES];
    pid_t child = clone(child_entry, stack + sizeof stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &a);
#endif
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    close(null_fd);
    bool failed = child < 0;
#if VRNT_SPAWN_FORK
    close(status[1]);
    if (!failed) failed = file_read_all(status[0], &a.err, sizeof a.err);
    close(status[0]);
#else
    if (!failed) failed = a.err != 0;
#endif
    errno = saved_errno;
    if (child < 0) return false;
    if (failed) {
        int st;
        while (waitpid(child, &st, 0) < 0 && errno == EINTR) {}
        return false;
    }
    // Listed before anything can reap it; removed in finish_child before
    // the reap, so the guard never holds the id of a group that is gone.
    if (o.own_group) child_guard_add(child);
    *pid = child;
    return true;
}

// The launcher's environment with the entries of extra added, each
// replacing a variable of its name. The pointers in *out point into
// environ and extra; empty when there is nothing to add (the launcher's
// own environment is used as it is).
static void env_with(std::span<const std::string> extra, std::vector<char*>* out) {
    out->clear();
    if (extra.empty()) return;
    for (char** e = environ; *e; e++) {
        std::string_view var = *e;
        std::string_view name = var.substr(0, var.find('='));
        bool replaced = false;
        for (const std::string& x : extra)
            if (std::string_view(x).substr(0, x.find('=')) == name) replaced = true;
        if (!replaced) out->push_back(*e);
    }
    for (const std::string& x : extra) out->push_back(const_cast<char*>(x.c_str()));
    out->push_back(nullptr);
}

Child_Start child_start(std::span<const std::string> cmd, std::span<const std::string> env, Child_Priority priority) {
    Child_Start r;
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return r;
    std::vector<char*> envp;
    env_with(env, &envp);
    Spawn_Opts o;
    o.out_fd = p[1];
    o.env = envp.empty() ? nullptr : envp.data();
    o.priority = priority;
    pid_t pid = 0;
    bool ok = spawn(cmd, o, &pid);
    close(p[1]);  // the read end sees end of file once every writer is gone
    if (!ok) {
        close(p[0]);
        return r;
    }
    r.child = {pid, host_process_start_time(pid)};
    r.fd = p[0];
    r.ok = true;
    return r;
}

// Looks whether the child has ended without reaping it: the zombie keeps
// its id (and so its process group's id) from being reused until we reap
// it, so a late kill of the group can never hit a stranger.
// 1 ended (*code set), 0 still running, -1 the look failed.
static int child_ended(pid_t pid, bool block, int64_t* code) {
    siginfo_t info;
    for (;;) {
        memset(&info, 0, sizeof info);
        int r = waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
        if (r == 0) break;
        if (errno == EINTR) continue;
        return -1;
    }
    if (info.si_pid == 0) return 0;
    *code = info.si_status;  // the exit code, or the signal's number
    return 1;
}

static void sleep_ns(int64_t ns) {
    struct timespec ts = {time_t(ns / SEC), long(ns % SEC)};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

static void stop_for_limit(Task& t, std::span<const std::string> cmd, Child_Process c, int64_t limit_ns) {
    std::string name(run_name(cmd));
    logf(t, "%s did not finish within %d {second|seconds}: stopped.", name.c_str(), int(limit_ns / SEC));
    kill_child(c);
}

// Unregisters the child, then reaps it.
static void finish_child(Task& t, Child_Process c) {
    task_remove_child(t, c);
    child_guard_remove(pid_t(c.pid));
    int st;
    while (waitpid(pid_t(c.pid), &st, 0) < 0 && errno == EINTR) {}
}

//-----------------------------------------------------------------------------
// [SECTION] run
//-----------------------------------------------------------------------------

struct Run_Lines {
    Task& t;
    Output_Mode mode;
    std::string* capture;
    void (*on_line)(Task&, std::string_view);
    bool prev_cr = false;  // the line handed over before this one ended in CR
};

static void run_emit(Run_Lines& r, std::string_view line, bool cr) {
    if (r.capture) {
        r.capture->append(line);
        r.capture->push_back('\n');
    }
    if (r.on_line) r.on_line(r.t, line);
    // A progress display rewrites its line with CR: show only its newest
    // state, and leave out the empty line a CR LF pair would add.
    if (r.mode == Output_Mode::Log && !(line.empty() && cr)) log_line(r.t, line, cr && r.prev_cr);
    r.prev_cr = cr;
}

Run_Result run(Task& t, std::span<const std::string> cmd, Output_Mode mode, std::string* capture,
               void (*on_line)(Task& t, std::string_view line), int64_t limit_ns, std::span<const std::string> env,
               Child_Priority priority) {
    Child_Start cs = child_start(cmd, env, priority);
    if (!cs.ok) {
        if (mode == Output_Mode::Log) {
            std::string first = cmd.empty() ? "" : cmd[0];
            logf(t, "Could not start %s", first.c_str());
        }
        return {};
    }
    task_add_child(t, cs.child);
    pid_t pid = pid_t(cs.child.pid);
    int64_t start = clock_raw_ns();
    Run_Lines lines{t, mode, capture, on_line};
    std::string line;
    bool ended = false, stopped = false, look_failed = false;
    int64_t code = -1, ended_at = 0;
    char buf[4096];
    for (;;) {
        struct pollfd p = {cs.fd, POLLIN, 0};
        int r = poll(&p, 1, 200);
        if (r < 0 && errno != EINTR) break;
        if (r > 0) {
            ssize_t n = read(cs.fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; i++) {
                char c = buf[i];
                if (c == '\r' || c == '\n') {
                    run_emit(lines, line, c == '\r');
                    line.clear();
                    continue;
                }
                line += c;
                if (line.size() == LINE_MAX_BYTES) {
                    run_emit(lines, line, false);
                    line.clear();
                }
            }
        } else if (!ended) {
            // Output still in the pipe, or written by programs the child
            // started, keeps being read after the child itself has ended.
            int e = child_ended(pid, false, &code);
            if (e != 0) {
                ended = true;
                look_failed = e < 0;
                ended_at = clock_raw_ns();
            }
        } else if (clock_raw_ns() - ended_at > 2 * SEC) {
            break;
        }
        // The limit is looked at on every turn, so a child that never
        // pauses its output is stopped too.
        if (limit_ns > 0 && !stopped && clock_raw_ns() - start > limit_ns) {
            stop_for_limit(t, cmd, cs.child, limit_ns);
            stopped = true;
        }
    }
    if (!line.empty()) run_emit(lines, line, false);
    close(cs.fd);
    if (!ended) {
        // The pipe closed but the child may live on: keep honouring the limit.
        for (int64_t pause = 1 * MS;;) {
            bool can_stop = limit_ns > 0 && !stopped;
            int e = child_ended(pid, !can_stop, &code);
            if (e != 0) {
                look_failed = e < 0;
                break;
            }
            if (can_stop && clock_raw_ns() - start > limit_ns) {
                stop_for_limit(t, cmd, cs.child, limit_ns);
                stopped = true;
                continue;
            }
            sleep_ns(pause);
            pause = std::min(pause * 2, 200 * MS);
        }
    }
    finish_child(t, cs.child);
    if (stopped || look_failed) code = -1;
    return {code, true};
}

//-----------------------------------------------------------------------------
// [SECTION] run_to_file
//-----------------------------------------------------------------------------

Run_Result run_to_file(Task& t, std::span<const std::string> cmd, std::string_view workdir, std::string* capture,
                       std::string_view out_file, int64_t limit_ns, std::span<const std::string> env,
                       On_Cancel on_cancel) {
    std::string out(out_file);
    // A new file, in a folder that is there: output is data, never
    // something to execute, so no execute bits.
    (void)own_path_unlink(out);
    size_t slash = out.rfind('/');
    int fd = slash == std::string::npos || dir_exists(out.substr(0, slash))
                 ? own_path_open_write(out, Own_Write::New, 0666)
                 : -1;
    if (fd < 0) return {};
    std::vector<char*> envp;
    env_with(env, &envp);
    Spawn_Opts o;
    o.out_fd = fd;
    o.workdir = workdir;
    o.env = envp.empty() ? nullptr : envp.data();
    pid_t pid = 0;
    bool ok = spawn(cmd, o, &pid);
    close(fd);
    if (!ok) {
        (void)own_path_unlink(out);
        return {};
    }
    Child_Process child{pid, host_process_start_time(pid)};
    if (on_cancel == On_Cancel::Kill) task_add_child(t, child);
    int64_t start = clock_raw_ns(), last_note = start, code = -1;
    int64_t cancel_seen = 0;  // when a cancel was first seen; 0 before
    bool stopped = false;
    int e = child_ended(pid, false, &code);
    for (int64_t pause = 5 * MS; e == 0;) {
        sleep_ns(pause);
        pause = std::min(pause * 2, 200 * MS);
        int64_t now = clock_raw_ns();
        if (now - last_note >= 180 * SEC) {
            std::string name(run_name(cmd));
            logf(t, "(%s is still running: %d min so far)", name.c_str(), int((now - start) / (60 * SEC)));
            last_note = now;
        }
        if (limit_ns > 0 && !stopped && now - start > limit_ns) {
            stop_for_limit(t, cmd, child, limit_ns);
            stopped = true;
        }
        // A clean-up that hangs must not hold a cancelled job (and the
        // user who asked to stop it) for its whole time limit.
        if (on_cancel == On_Cancel::Finish && cancel_seen == 0 && t.cancel.load()) cancel_seen = now;
        if (cancel_seen != 0 && !stopped && now - cancel_seen > CANCEL_GRACE_NS) {
            stop_for_limit(t, cmd, child, CANCEL_GRACE_NS);
            stopped = true;
        }
        e = child_ended(pid, false, &code);
    }
    finish_child(t, child);
    if (e < 0 || stopped) code = -1;
    if (capture) {
        std::string text;
        if (file_read(out, &text)) {
            text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
            capture->append(text);
            if (!text.empty() && text.back() != '\n') capture->push_back('\n');
        }
    }
    (void)own_path_unlink(out);
    return {code, true};
}

//-----------------------------------------------------------------------------
// [SECTION] Names and quoting
//-----------------------------------------------------------------------------

static bool is_executable_file(std::string_view path) {
    std::string p(path);
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
}

std::string find_program(std::string_view name) {
    if (name.empty()) return "";
    if (name.find('/') != std::string_view::npos) return is_executable_file(name) ? std::string(name) : "";
    return search_path([&](std::string_view part) {
        while (!part.empty() && part.front() == '"') part.remove_prefix(1);
        while (!part.empty() && part.back() == '"') part.remove_suffix(1);
        if (part.empty()) return std::string();  // "" is no folder, nor the working one
        size_t m = temp_mark();
        std::string_view cand = pjoin({part, name});
        std::string found = is_executable_file(cand) ? std::string(cand) : std::string();
        temp_rewind(m);
        return found;
    });
}

std::string sh_quote(std::string_view arg) {
    std::string out = "'";
    for (char c : arg) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

std::string_view sh_quote(std::span<const std::string> args) {
    std::string out;
    for (size_t i = 0; i < args.size(); i++) {
        if (i) out += ' ';
        out += sh_quote(std::string_view(args[i]));
    }
    return temp_copy(out);
}

static bool ends_with_exe(std::string_view s) {
    if (s.size() < 4) return false;
    std::string_view tail = s.substr(s.size() - 4);
    return ascii_lower(tail) == ".exe";
}

std::string_view run_name(std::span<const std::string> cmd) {
    if (cmd.empty()) return "?";
    std::string_view pick = cmd[0];
    for (const std::string& a : cmd) {
        if (ends_with_exe(a)) {
            pick = a;
            break;
        }
    }
    size_t sep = pick.find_last_of("/\\");
    return sep == std::string_view::npos ? pick : pick.substr(sep + 1);
}

//-----------------------------------------------------------------------------
// [SECTION] The game and the alert
//-----------------------------------------------------------------------------

// The failed end of the last game, for the window to tell. Taken alone,
// never with another lock.
static std::mutex game_end_mutex;
static Game_End game_end;
static bool game_end_pending = false;

std::string signal_name(int64_t sig) {
    static const struct {
        int sig;
        const char* name;
    } NAMES[] = {
        {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},   {SIGTRAP, "SIGTRAP"},
        {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},   {SIGKILL, "SIGKILL"}, {SIGUSR1, "SIGUSR1"},
        {SIGSEGV, "SIGSEGV"}, {SIGUSR2, "SIGUSR2"}, {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"},
        {SIGSYS, "SIGSYS"},   {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"},
    };
    for (const auto& n : NAMES)
        if (n.sig == sig) return n.name;
    return "signal " + std::to_string(sig);
}

// The last non-empty lines of a text file (lines end at CR or LF), each cut
// to 400 bytes at a character boundary; only its last 16 KiB are read.
static std::vector<std::string> tail_lines(const std::string& path, size_t max_lines) {
    std::vector<std::string> lines;
    struct stat st;
    int fd = file_open_read(path, &st);
    if (fd < 0) return lines;
    constexpr off_t TAIL_BYTES = 16 * 1024;
    off_t from = st.st_size > TAIL_BYTES ? st.st_size - TAIL_BYTES : 0;
    std::string text(size_t(TAIL_BYTES), '\0');
    size_t got = 0;
    while (got < text.size()) {
        ssize_t n = pread(fd, text.data() + got, text.size() - got, from + off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    close(fd);
    text.resize(got);
    std::string_view rest = text;
    if (from > 0) {  // the first line began before what was read
        size_t nl = rest.find_first_of("\r\n");
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
    while (!rest.empty()) {
        size_t nl = rest.find_first_of("\r\n");
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (line.empty()) continue;
        if (line.size() > 400) {
            size_t cut = 400;
            while (cut > 0 && (uint8_t(line[cut]) & 0xC0) == 0x80) cut--;
            line = line.substr(0, cut);
        }
        lines.emplace_back(line);
        if (lines.size() > max_lines) lines.erase(lines.begin());
    }
    return lines;
}

struct Game_Watch {
    pid_t pid;
    std::string log_file;
};

static void* game_watch(void* arg) {
    Game_Watch* w = static_cast<Game_Watch*>(arg);
    int st = 0;
    pid_t r;
    while ((r = waitpid(w->pid, &st, 0)) < 0 && errno == EINTR) {}
    bool failed = r == w->pid && (WIFSIGNALED(st) || (WIFEXITED(st) && WEXITSTATUS(st) != 0));
    if (failed) {
        Game_End e;
        e.signaled = WIFSIGNALED(st);
        e.status = e.signaled ? WTERMSIG(st) : WEXITSTATUS(st);
        if (!w->log_file.empty()) e.tail = tail_lines(w->log_file, GAME_TAIL_LINES);
        e.log_file = w->log_file;
        std::lock_guard<std::mutex> lock(game_end_mutex);
        game_end = std::move(e);
        game_end_pending = true;
    }
    delete w;
    // Cleared last: whoever sees the game gone finds its end already kept.
    game_running.store(false);
    frame_wake();  // the window takes back what the game's menu changed
    return nullptr;
}

bool take_game_end(Game_End* out) {
    std::lock_guard<std::mutex> lock(game_end_mutex);
    if (!game_end_pending) return false;
    game_end_pending = false;
    *out = std::move(game_end);
    game_end = Game_End{};
    return true;
}

// The game's output file, made anew (a link left at its name is replaced,
// never followed); -1 when it cannot be made.
static int game_log_open(std::string_view log_file) {
    if (log_file.empty()) return -1;
    return own_path_open_write(log_file, Own_Write::Empty, 0644);
}

bool start_game(std::string_view program, std::string_view workdir, std::string_view log_file) {
    static const std::string EXTRACT[] = {"APPIMAGE_EXTRACT_AND_RUN=1"};
    std::vector<char*> env;
    bool appimage = program.size() >= 9 && program.substr(program.size() - 9) == ".AppImage";
    struct stat st;
    // Without FUSE an AppImage cannot mount itself; it unpacks instead.
    if (appimage && stat("/dev/fuse", &st) != 0) env_with(EXTRACT, &env);
    const std::string cmd[] = {std::string(program)};
    int log_fd = game_log_open(log_file);
    Spawn_Opts o;
    o.out_fd = log_fd;
    o.workdir = workdir;
    o.own_group = false;
    o.env = env.empty() ? nullptr : env.data();
    pid_t pid = 0;
    bool ok = spawn(cmd, o, &pid);
    if (log_fd >= 0) close(log_fd);
    if (!ok) return false;
    {
        // An end not yet told belongs to an earlier run: this one starts afresh.
        std::lock_guard<std::mutex> lock(game_end_mutex);
        game_end_pending = false;
        game_end = Game_End{};
    }
    game_running.store(true);
    Game_Watch* w = new Game_Watch{pid, log_fd >= 0 ? std::string(log_file) : std::string()};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t th;
    int rc = pthread_create(&th, &attr, game_watch, w);
    pthread_attr_destroy(&attr);
    // Without a watcher nobody would see the game end; showing it as
    // running forever would lock the window's Run button, so the flag goes
    // back down and the game simply runs unwatched.
    if (rc != 0) {
        delete w;
        game_running.store(false);
    }
    return true;
}

void no_window_help(const zo_i18n::Text& why) {
    std::string message =
        std::string(zo_i18n::tr("Corvanthile could not open its window.")) + "\n\n" + zo_i18n::text_tr(why);
    host_alert("Corvanthile", message);
}

}  // namespace launcher
