#pragma once
// Helpers shared by the test programs: fresh temporary folders, finding the
// tools the tests compare against, running a shell command for its output.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

// A new empty folder under the system's temporary folder, removed when the
// test program ends.
std::string test_temp_dir();
// The full path of a program on PATH, or empty.
std::string test_find_tool(std::string_view name);
// s in single quotes, one word for sh whatever it holds.
std::string test_quote(std::string_view s);
// Runs `sh -c cmd`, returns its standard output; *status gets the exit code.
std::string test_sh(std::string_view cmd, int* status = nullptr);
bool file_exists_for_test(std::string_view path);
// s without its trailing line feeds and carriage returns.
std::string test_chomp(std::string s);
// The whole file; empty when it cannot be read, which is a test failure
// unless quiet (for files that may rightly be missing).
std::string test_read(std::string_view path, bool quiet = false);
// The regular files below dir, by path relative to it, with their bytes
// (as find lists them); empty when dir cannot be listed.
std::map<std::string, std::string> test_tree(std::string_view dir);
// n bytes of a fixed pseudo-random sequence: the same seed, the same bytes.
std::string test_pattern(size_t n, uint32_t seed);
// The repository's root folder and the build folder.
std::string test_source_dir();
std::string test_binary_dir();
// The path of rel inside the repository's test fixtures (tests/fixtures).
std::string test_fixture(std::string_view rel);
// Waits until the clock the file system stamps files with has passed the
// last change of the file at path: only then does the launcher keep what it
// learns of a program there (a change within the same clock step could
// leave the file's times as they were).
void test_settle(std::string_view path);
// Installs the fixture game (tools/make_fixture_game.py) in the Steam
// library of the home folder `home` and answers the game's folder; a failed
// install is a test failure.
std::string test_fixture_game(std::string_view home);
// Processes other than this one whose environment holds the entry `entry`
// exactly (say "WINEPREFIX=/tmp/x" or "HOME=/tmp/h"): their ids.
std::vector<int> test_processes_with_env(const std::string& entry);
// Runs fn in a child process with a mount namespace of its own, so its
// mounts vanish with it; what fn returns comes back through a file. Empty,
// with *skipped set, when no namespace can be had here.
std::string test_in_mount_namespace(const std::function<std::string()>& fn, bool* skipped);
// Asks pred every 20 ms until it holds or `limit` has passed (a minute
// unless told: a loaded machine); its last answer. For waiting on another
// process or thread, never in place of a result the test can wait for
// directly.
template <class Pred>
bool test_eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::minutes(1)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        usleep(20000);
    }
    return pred();
}

// The launcher program (build/vrnt-launcher) on a fake home: a new
// temporary folder as HOME, the data folder where the launcher keeps it
// there.
struct Test_Home {
    std::string home = test_temp_dir();
    std::string data = home + "/.local/share/vrnt-launcher";
    // The launcher's PATH: the system's own unless told. A test of a real
    // build that needs the tools this test program finds (the cross
    // linkers, mksquashfs) gives it callers_path().
    std::string path = "/usr/bin:/bin";
    std::string program = test_binary_dir() + "/vrnt-launcher";  // what runs
    // Where the launcher's standard error goes: into `out` with its standard
    // output, nowhere, or into `err` of its own.
    enum class Err { in_out, dropped, apart };
    struct Result {
        int status = -1;  // the exit status (128 + the signal that ended it)
        std::string out;  // what it printed
        std::string err;  // its standard error, when kept apart
    };
    // The PATH this test program started with.
    static std::string callers_path();
    // The shell command that runs program with args (shell words) in home,
    // whatever PATH this test program has, under a plain environment (HOME, PATH=path, LC_ALL=C.UTF-8, then env:
    // more NAME=value words), without standard input; its output goes where
    // the command's goes. wrap: a command that runs the launcher as its
    // arguments ("$@"), or "exec".
    std::string command(std::string_view args, std::string_view wrap = "", std::string_view env = "") const;
    // Runs command(args, wrap, env) to its end.
    Result launch(std::string_view args, std::string_view wrap = "", std::string_view env = "",
                  Err err = Err::in_out) const;
};

// Writes data (one byte unless told) to path, making its folders; a
// failure fails the test.
void test_put(std::string_view path, std::string_view data = "x");
// Runs fn on a thread of its own while the FIFO at `fifo` has no writer:
// true when fn came back by itself. Else a writer opens the FIFO for a
// moment, which lets go a reader fn waits in, and the answer is false.
bool test_returns_beside_fifo(std::string_view fifo, const std::function<void()>& fn);
// Whether text holds line as a whole line (its own line feed after it).
bool test_has_line(std::string_view text, std::string_view line);
// Whether a child of this process can have a mount namespace of its own
// (`unshare -m`: root, or user namespaces allowed); asked once.
bool test_mount_namespaces();
// Skips the GoogleTest test when the program `tool` is not on PATH, saying
// so ("clang is not installed").
#define TEST_NEEDS_TOOL(tool)                                                            \
    do {                                                                                 \
        if (test_find_tool(tool).empty()) GTEST_SKIP() << (tool) << " is not installed"; \
    } while (0)
