/*
 * Gives tests their scratch folders, shell commands, file helpers and a way to launch the program
 * under a controlled environment. Most helpers that need an outside tool go through test_sh, which
 * returns the output and reports the exit status separately. Folders from test_temp_dir are listed
 * in one static object, whose destructor removes them when the process exits normally. Other
 * static objects set the locale and save PATH before main, so that tests and their children start
 * from known values.
 */
#include "tests/support/support.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <thread>
#include <cstdio>
#include <dirent.h>
#include <sched.h>
#include <sys/mount.h>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {
struct Cleanup {
    std::vector<std::string> dirs;
    ~Cleanup() {
        // Setting this variable, even to an empty value, keeps the folders for inspection.
        if (getenv("VRNT_KEEP_TEST_DIRS")) return;
        for (const std::string& d : dirs) {
            // Files marked immutable cannot be deleted even by root, so the mark is taken off
            // first; chattr's complaints on file systems without such marks are dropped.
            std::string cmd = "chattr -R -i '" + d + "' 2>/dev/null; rm -rf '" + d + "'";
            int rc = system(cmd.c_str());
            (void)rc;
        }
    }
};
Cleanup cleanup;

// The outside tools the tests compare against (bsdtar, unsquashfs, Python,
// the compilers) read and print file names as UTF-8 only under a UTF-8
// locale; a test run from an environment without one (a fresh system, env
// -i, CI) must see the same answers. Set before main, so every child the
// tests start inherits it. C.UTF-8 is built into the C library.
struct Utf8_Locale {
    Utf8_Locale() { setenv("LC_ALL", "C.UTF-8", 1); }
};
Utf8_Locale utf8_locale;
}  // namespace

// An empty TMPDIR counts as unset. mkdtemp writes the final name over the X's, hence the writable,
// null-terminated buffer.
std::string test_temp_dir() {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vrnt-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) abort();
    cleanup.dirs.emplace_back(buf.data());
    return buf.data();
}

std::string test_find_tool(std::string_view name) {
    const char* path = getenv("PATH");
    // An empty part of PATH would mean the working folder: not searched.
    for (std::string_view dir : text_fields(path ? path : "", ":")) {
        std::string cand = std::string(dir) + "/" + std::string(name);
        if (access(cand.c_str(), X_OK) == 0) return cand;
    }
    return "";
}

// Collects standard output only; a command that wants its errors included must redirect them. The
// status is the exit code, 128 plus the signal number if the shell was killed (137 for SIGKILL),
// or -1 if it could not be started. Output is read to its end before pclose, so a background child
// that keeps the pipe open delays the return.
std::string test_sh(std::string_view cmd, int* status) {
    std::string c(cmd);
    FILE* f = popen(c.c_str(), "r");
    std::string out;
    if (!f) {
        if (status) *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    int st = pclose(f);
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return out;
}

bool file_exists_for_test(std::string_view path) {
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return lstat(std::string(path).c_str(), &st) == 0;
}

std::string test_source_dir() {
    const char* e = getenv("VRNT_SOURCE_DIR");
    return e ? e : VRNT_SOURCE_DIR_DEFAULT;
}

std::string test_binary_dir() {
    const char* e = getenv("VRNT_BINARY_DIR");
    return e ? e : VRNT_BINARY_DIR_DEFAULT;
}

// An unreadable file gives an empty string and, unless quiet, a test failure that does not stop
// the test.
std::string test_read(std::string_view path, bool quiet) {
    std::string s;
    if (!file_read(path, &s)) {
        if (!quiet) ADD_FAILURE() << "cannot read " << path;
        s.clear();
    }
    return s;
}

// Maps paths relative to dir to file contents. Only regular files are listed, so empty folders and
// symbolic links do not show up in a comparison; a missing dir gives an empty map.
std::map<std::string, std::string> test_tree(std::string_view dir) {
    std::map<std::string, std::string> files;
    std::string d(dir);
    std::string list = test_sh("cd '" + d + "' 2>/dev/null && find . -type f -printf '%P\\n'");
    std::string_view rest = list, name;
    while (text_next_line(&rest, &name)) files[std::string(name)] = test_read(d + "/" + std::string(name), true);
    return files;
}

std::string test_fixture(std::string_view rel) { return test_source_dir() + "/tests/fixtures/" + std::string(rel); }

std::string test_fixture_game(std::string_view home) {
    // One word for sh -c, whatever the path holds.
    auto quote = [](std::string_view s) {
        std::string q = "'";
        for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    };
    int st = 0;
    std::string game = test_chomp(test_sh(
        "/usr/bin/python3 " + quote(test_source_dir() + "/tools/make_fixture_game.py") + " --home " + quote(home),
        &st));
    // The script's output is the game's path on success and serves as the failure message
    // otherwise.
    EXPECT_EQ(st, 0) << game;
    return game;
}

std::string test_pattern(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        // Takes bits 23 to 30, as the low bits of such a generator repeat after short periods.
        // Seed 1 becomes 1103527590, whose first byte is 0x83; the same seed gives the same bytes
        // on each run.
        s[i] = char(seed >> 23);
    }
    return s;
}

std::string test_chomp(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// Compares entry, a whole NAME=value, with the null-separated entries in /proc. These show the
// environment a process was started with, not its later setenv calls.
std::vector<int> test_processes_with_env(const std::string& entry) {
    std::vector<int> pids;
    DIR* d = opendir("/proc");
    if (!d) return pids;
    while (dirent* e = readdir(d)) {
        int pid = atoi(e->d_name);
        // Names that are not numbers, such as "self", become 0 and are skipped, as is the test
        // process.
        if (pid <= 0 || pid == getpid()) continue;
        std::string env;
        if (!file_read("/proc/" + std::string(e->d_name) + "/environ", &env)) continue;
        for (size_t pos = 0; pos < env.size();) {
            size_t end = std::min(env.find('\0', pos), env.size());
            if (env.compare(pos, end - pos, entry) == 0) pids.push_back(pid);
            pos = end + 1;
        }
    }
    closedir(d);
    return pids;
}

// Waits until the coarse clock is strictly past the file's change time. That clock advances in
// ticks, so a second change within the same tick could otherwise carry an equal time and go
// unnoticed.
void test_settle(std::string_view path) {
    std::string p(path);
    for (;;) {
        struct stat st {};
        struct timespec now {};
        if (stat(p.c_str(), &st) != 0) return;
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (now.tv_sec > st.st_ctim.tv_sec || (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec > st.st_ctim.tv_nsec))
            return;
        usleep(1000);
    }
}

// Runs fn in a forked child, so its string comes back through a file, and test failures it records
// stay in the child's memory. Exit code 77 means the namespace could not be set up, reported as
// skipped.
std::string test_in_mount_namespace(const std::function<std::string()>& fn, bool* skipped) {
    std::string out = test_temp_dir() + "/child.txt";
    pid_t pid = fork();
    if (pid == 0) {
        // Making the mounts private keeps whatever fn mounts from spreading back to the parent's
        // namespace.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
        // _exit skips static destructors; a plain exit would run the child's copy of cleanup and
        // delete folders the parent still uses.
        _exit(file_write(out, fn()) ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    *skipped = WIFEXITED(status) && WEXITSTATUS(status) == 77;
    return test_read(out, true);
}

void test_put(std::string_view path_view, std::string_view data) {
    std::string path(path_view);
    // Each folder on the way, from the top; those there already stay.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0777);
    EXPECT_TRUE(file_write(path, data)) << path;
}

// The added line feed lets the first line match like the others. A last line without its own line
// feed is not found: "a\nbc" has the line "a" but not "bc".
bool test_has_line(std::string_view text, std::string_view line) {
    return ("\n" + std::string(text)).find("\n" + std::string(line) + "\n") != std::string::npos;
}

bool test_mount_namespaces() {
    // Tried once per process by really creating a namespace, since having the tool does not mean
    // having the permission.
    static const bool can = test_find_tool("unshare") != "" && test_sh("unshare -m true 2>&1; echo $?") == "0\n";
    return can;
}

// Closes the quotes around each single quote and escapes it outside them: it's becomes 'it'\''s'.
std::string test_quote(std::string_view s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Read before any test can change it (some empty PATH for their own calls).
static const std::string callers_path_at_start = getenv("PATH") ? getenv("PATH") : "";

std::string Test_Home::callers_path() { return callers_path_at_start; }

// env -i drops the test's environment, including the locale set above, so LC_ALL is given again.
// wrap stands before it and still sees the full environment. args, wrap and env are pasted
// unquoted so that they can hold several words; callers quote their own values.
std::string Test_Home::command(std::string_view args, std::string_view wrap, std::string_view env) const {
    return "cd " + test_quote(home) + " && " + std::string(wrap) + " /usr/bin/env -i HOME=" + test_quote(home) +
           " PATH=" + test_quote(path) + " LC_ALL=C.UTF-8 " + std::string(env) + " " + test_quote(program) + " " +
           std::string(args) + " </dev/null";
}

Test_Home::Result Test_Home::launch(std::string_view args, std::string_view wrap, std::string_view env, Err err) const {
    Result r;
    std::string err_file = err == Err::apart ? test_temp_dir() + "/err" : "/dev/null";
    r.out =
        test_sh(command(args, wrap, env) + (err == Err::in_out ? " 2>&1" : " 2>" + test_quote(err_file)), &r.status);
    if (err == Err::apart) r.err = test_read(err_file, true);
    return r;
}

// Tells whether fn finishes without help although a FIFO is in its way. The thread must end in
// either case, or join would hang.
bool test_returns_beside_fifo(std::string_view fifo, const std::function<void()>& fn) {
    std::atomic<bool> done{false};
    std::thread run([&] {
        fn();
        done = true;
    });
    bool by_itself = test_eventually([&] { return done.load(); });
    std::string path(fifo);
    while (!done) {
        // Opening the write end releases a reader blocked in open, and closing it gives that
        // reader end of file. O_NONBLOCK makes the open fail instead of waiting when nobody is
        // reading; the loop repeats because fn may open the FIFO again.
        int w = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (w >= 0) close(w);
        usleep(20000);
    }
    run.join();
    return by_itself;
}
