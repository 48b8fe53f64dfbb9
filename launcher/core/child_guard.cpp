// The child guard (see child_guard.h).
//
// Index of this file:
// [SECTION] The guard process
// [SECTION] The launcher's side
#include "launcher/core/child_guard.h"

#include "launcher/core/host/host.h"
#include "shared/zo_system/base/file.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace launcher {

namespace {

// GUARD_DONE goes from the guard to its second when it has done its work.
enum : int32_t { GUARD_ADD = 1, GUARD_REMOVE = 2, GUARD_STOP_CMD = 3, GUARD_NO_STOP_CMD = 4, GUARD_DONE = 5 };
struct Guard_Record {
    int32_t op;
    int32_t value;  // the group's id; for GUARD_STOP_CMD the bytes that follow
};
// A record and what follows it reach the guard in one write of at most
// PIPE_BUF bytes, so records of several threads never interleave.
constexpr size_t GUARD_STOP_MAX = 4096 - sizeof(Guard_Record);

std::mutex guard_mu;
// The write ends of the two guards' pipes (the first guard's and its
// second's); -1 before the start or when it failed.
int guard_fd = -1, second_fd = -1;
pid_t guard_pid = -1, second_pid = -1;
bool guard_tried = false;
// The mark, "VRNT_CHILD_OF=<pid>.<start time>" of this launcher: made
// before the fork, so the guard reads it without allocating.
char guard_mark[64];

//-----------------------------------------------------------------------------
// [SECTION] The guard process
//-----------------------------------------------------------------------------
// Between fork and its end the guard calls only async-signal-safe
// functions and allocates nothing: the launcher may have had other threads,
// one of them holding the allocator's lock at the fork.

int64_t now_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void pause_ms(long ms) {
    struct timespec ts = {0, ms * 1'000'000};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

// Whether the NUL-separated entries read from fd include `mark` as a whole
// entry. Read in blocks: an environment has no size limit worth trusting.
bool env_has_mark(int fd, const char* mark, size_t len) {
    static char buf[8192];
    size_t at = 0;      // bytes of the current entry matched so far
    bool alive = true;  // the current entry still matches
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        for (ssize_t i = 0; i < n; i++) {
            char c = buf[i];
            if (c == '\0') {
                if (alive && at == len) return true;
                at = 0;
                alive = true;
            } else if (alive && at < len && c == mark[at]) {
                at++;
            } else {
                alive = false;
            }
        }
    }
}

// One pass over /proc: SIGKILL to every other process whose environment
// holds the mark. Returns how many it found. A process is held by a pidfd
// while its environment is read, so an id reused meanwhile is never hit.
int sweep_once(const char* mark) {
    struct Dirent64 {
        uint64_t ino;
        int64_t off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
    };
    static char buf[16384];
    size_t len = strlen(mark);
    int dir = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return 0;
    pid_t self = getpid();
    int found = 0;
    for (;;) {
        long n = syscall(SYS_getdents64, dir, buf, sizeof buf);
        if (n <= 0) break;
        for (long at = 0; at < n;) {
            const Dirent64* e = reinterpret_cast<const Dirent64*>(buf + at);
            at += e->reclen;
            pid_t pid = 0;
            const char* p = e->name;
            for (; *p >= '0' && *p <= '9' && pid < 100'000'000; p++) pid = pid * 10 + (*p - '0');
            if (*p != '\0' || pid <= 0 || pid == self) continue;
            int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
            if (pidfd < 0 && errno != ENOSYS) continue;  // gone already
            char path[32];
            size_t k = size_t(p - e->name);
            memcpy(path, e->name, k);
            memcpy(path + k, "/environ", 9);
            int fd = openat(dir, path, O_RDONLY | O_CLOEXEC);
            bool marked = fd >= 0 && env_has_mark(fd, mark, len);
            if (fd >= 0) close(fd);
            if (marked) {
                found++;
                if (pidfd >= 0) syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
                else kill(pid, SIGKILL);
            }
            if (pidfd >= 0) close(pidfd);
        }
    }
    close(dir);
    return found;
}

// Runs the stop command (the program, its arguments, an empty string, then
// environment entries, each ended by a NUL) and waits for it, at most
// CHILD_GUARD_STOP_LIMIT_NS: a server that does not answer must not keep
// the guard, and with it the launcher's end, waiting.
void run_stop_cmd(char* stop, size_t stop_len, char* mark) {
    static char* argv[256];
    static char* envp[4096];
    size_t na = 0, ne = 0;
    // What the command starts is swept with the rest.
    if (mark[0]) envp[ne++] = mark;
    bool in_env = false;
    for (size_t at = 0; at < stop_len;) {
        char* str = stop + at;
        size_t len = strnlen(str, stop_len - at);
        at += len + 1;
        if (!in_env && len == 0) {
            in_env = true;
        } else if (!in_env && na + 1 < sizeof argv / sizeof argv[0]) {
            argv[na++] = str;
        } else if (in_env && ne + 1 < sizeof envp / sizeof envp[0]) {
            envp[ne++] = str;
        }
    }
    // The entries go before the launcher's own environment, so they win.
    for (char** e = environ; *e && ne + 1 < sizeof envp / sizeof envp[0]; e++) envp[ne++] = *e;
    argv[na] = nullptr;
    envp[ne] = nullptr;
    if (na == 0) return;
    pid_t pid = fork();
    if (pid < 0) return;
    if (pid == 0) {
        setpgid(0, 0);
        struct sigaction dfl = {};
        dfl.sa_handler = SIG_DFL;
        for (int sig : {SIGINT, SIGHUP, SIGPIPE}) sigaction(sig, &dfl, nullptr);
        execve(argv[0], argv, envp);
        _exit(127);
    }
    int64_t start = now_ns();
    int st;
    for (;;) {
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) return;
        if (now_ns() - start > CHILD_GUARD_STOP_LIMIT_NS) break;
        pause_ms(10);
    }
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
}

// The guard reads its records from fd 3. The first guard holds the write
// end of its second's pipe as fd 4 (done_fd, -1 when there is no second):
// it tells the second when its work is done. The second does the work
// itself when its pipe ends without that word, which is when the launcher
// and the first guard have both ended, the first before it was done.
[[noreturn]] void guard_main(int rfd, int done_fd, bool second) {
    prctl(PR_SET_NAME, second ? CHILD_GUARD_SECOND_NAME : CHILD_GUARD_NAME, 0, 0, 0);
    // A group of its own: the terminal's Ctrl+C for the launcher is not
    // for the guard, which must outlive it.
    setpgid(0, 0);
    // Out of the way first: either end may have the number the other takes.
    rfd = fcntl(rfd, F_DUPFD, 10);
    if (done_fd >= 0) done_fd = fcntl(done_fd, F_DUPFD, 10);
    if (rfd < 0 || dup2(rfd, 3) < 0 || (done_fd >= 0 && dup2(done_fd, 4) < 0)) _exit(1);
    syscall(SYS_close_range, done_fd >= 0 ? 5u : 4u, ~0u, 0u);
    int null_fd = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; fd++) dup2(null_fd, fd);
    if (null_fd > 2) close(null_fd);
    struct sigaction ign = {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ign, nullptr);
    sigaction(SIGHUP, &ign, nullptr);
    sigaction(SIGPIPE, &ign, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    static int32_t groups[4096];
    static char stop[GUARD_STOP_MAX + 1];
    size_t n_groups = 0, stop_len = 0;
    bool done = false;
    Guard_Record rec;
    while (file_read_all(3, &rec, sizeof rec)) {
        if (rec.op == GUARD_ADD && n_groups < sizeof groups / sizeof groups[0]) {
            groups[n_groups++] = rec.value;
        } else if (rec.op == GUARD_REMOVE) {
            for (size_t i = 0; i < n_groups; i++) {
                if (groups[i] != rec.value) continue;
                groups[i] = groups[--n_groups];
                break;
            }
        } else if (rec.op == GUARD_STOP_CMD && rec.value > 0 && size_t(rec.value) <= GUARD_STOP_MAX) {
            if (!file_read_all(3, stop, size_t(rec.value))) break;
            stop_len = size_t(rec.value);
        } else if (rec.op == GUARD_NO_STOP_CMD) {
            stop_len = 0;
        } else if (rec.op == GUARD_DONE) {
            done = true;
        }
    }
    if (done) _exit(0);
    for (size_t i = 0; i < n_groups; i++)
        if (groups[i] > 1) kill(-groups[i], SIGKILL);
    if (stop_len > 0) run_stop_cmd(stop, stop_len, guard_mark);
    // Until a pass finds none: what a marked process forks meanwhile is
    // marked too and found by the next pass. A process that cannot die
    // (stuck in the kernel) must not keep the guard forever.
    if (guard_mark[0])
        for (int pass = 0; pass < 200 && sweep_once(guard_mark) > 0; pass++) pause_ms(5);
    if (done_fd >= 0) {
        Guard_Record word = {GUARD_DONE, 0};
        (void)!write(4, &word, sizeof word);
    }
    _exit(0);
}

//-----------------------------------------------------------------------------
// [SECTION] The launcher's side
//-----------------------------------------------------------------------------

// A copy of the launcher made by fork that goes on running code (not
// exec) is a launcher of its own: its children need a guard of their own,
// started afresh (with a mark of its own), not the one that watches the
// original. The guard itself is such a copy too, and keeps guard_mark.
void guard_forget_after_fork() {
    for (int* fd : {&guard_fd, &second_fd}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    guard_pid = second_pid = -1;
    guard_tried = false;
}

// At the launcher's normal end: the guard sees the end of its pipe, does
// what is left to do and tells its second, and both are waited for.
void guard_end_at_exit() {
    if (guard_fd < 0 || guard_pid <= 0) return;
    close(guard_fd);
    if (second_fd >= 0) close(second_fd);
    guard_fd = second_fd = -1;
    int st;
    for (pid_t pid : {guard_pid, second_pid})
        if (pid > 0)
            while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    guard_pid = second_pid = -1;
}

// Starts the guard once; the launcher keeps the pipe's write end (closed on
// exec, so no other child holds it) until it ends. Called with guard_mu held.
void guard_start_locked() {
    if (guard_tried) return;
    guard_tried = true;
    static bool registered =
        pthread_atfork(nullptr, nullptr, guard_forget_after_fork) == 0 && atexit(guard_end_at_exit) == 0;
    (void)registered;
    pid_t self = getpid();
    snprintf(guard_mark, sizeof guard_mark, "%s%d.%lld", CHILD_GUARD_MARK_ENTRY, int(self),
             (long long)host_process_start_time(self));
    // The second guard first: the first one holds the write end of its
    // pipe, as the launcher does, so that pipe ends only when both have.
    // Without a second the first still guards.
    int p[2], q[2] = {-1, -1};
    if (pipe2(p, O_CLOEXEC) != 0) {
        guard_mark[0] = '\0';
        return;
    }
    pid_t second = -1;
    if (pipe2(q, O_CLOEXEC) == 0) {
        second = fork();
        if (second == 0) guard_main(q[0], -1, true);
        close(q[0]);
        if (second < 0) {
            close(q[1]);
            q[1] = -1;
        }
    }
    pid_t pid = fork();
    if (pid == 0) guard_main(p[0], q[1], false);
    close(p[0]);
    if (pid < 0) {
        close(p[1]);
        // The second would guard alone, and nothing is marked: end it.
        if (q[1] >= 0) close(q[1]);
        if (second > 0)
            while (waitpid(second, nullptr, 0) < 0 && errno == EINTR) {}
        guard_mark[0] = '\0';
        return;
    }
    guard_fd = p[1];
    guard_pid = pid;
    second_fd = q[1];
    second_pid = second;
}

// Each record goes to both guards, so the second knows all the first does.
void guard_send(const void* data, size_t n) {
    for (int fd : {guard_fd, second_fd}) {
        const char* b = static_cast<const char*>(data);
        for (size_t left = n; fd >= 0 && left > 0;) {
            ssize_t w = write(fd, b, left);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            b += w;
            left -= size_t(w);
        }
    }
}

void guard_group(int32_t op, pid_t pgid) {
    std::lock_guard<std::mutex> lock(guard_mu);
    Guard_Record rec = {op, int32_t(pgid)};
    guard_send(&rec, sizeof rec);
}

}  // namespace

std::string child_guard_mark() {
    std::lock_guard<std::mutex> lock(guard_mu);
    guard_start_locked();
    return guard_fd >= 0 ? std::string(guard_mark) : std::string();
}

void child_guard_add(pid_t group) { guard_group(GUARD_ADD, group); }

void child_guard_remove(pid_t group) { guard_group(GUARD_REMOVE, group); }

void child_guard_stop_cmd(std::span<const std::string> cmd, std::span<const std::string> env) {
    std::string bytes;
    for (const std::string& a : cmd) bytes.append(a).push_back('\0');
    bytes.push_back('\0');
    for (const std::string& e : env) bytes.append(e).push_back('\0');
    std::lock_guard<std::mutex> lock(guard_mu);
    guard_start_locked();
    if (cmd.empty() || bytes.size() > GUARD_STOP_MAX) {
        Guard_Record rec = {GUARD_NO_STOP_CMD, 0};
        guard_send(&rec, sizeof rec);
        return;
    }
    std::string msg(sizeof(Guard_Record), '\0');
    Guard_Record rec = {GUARD_STOP_CMD, int32_t(bytes.size())};
    memcpy(msg.data(), &rec, sizeof rec);
    msg += bytes;
    guard_send(msg.data(), msg.size());
}

pid_t child_guard_pid() {
    std::lock_guard<std::mutex> lock(guard_mu);
    return guard_pid;
}

}  // namespace launcher
