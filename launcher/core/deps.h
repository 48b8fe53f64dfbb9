#pragma once
// Finding the programs the launcher needs but does not carry: a C compiler
// (Clang) that builds the game, FFmpeg for Convert Movies, and Wine for the
// Windows tools. check_deps_task runs every candidate it finds, with a time
// limit on each, and records the outcome in `deps` and `compilers`; nothing
// here fails a task, every problem becomes a note. The definite answers of
// those runs are kept in the data folder for as long as the programs stay
// the same files, so a repeated check starts none of them.
//
// Threads: check_deps_task runs on the task thread; the window and the
// command line read the records through dep_get / compilers_get (or single
// fields under deps_mutex). No other lock is taken while deps_mutex is held.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>
#include "shared/zo_i18n/i18n.h"

namespace launcher {

struct Task;

enum class Dep_Kind : int64_t { Compiler = 0, FFmpeg = 1, Wine = 2 };

// One detected dependency.
struct Dep {
    std::string name;                  // display name, fixed per kind
    std::string purpose;               // what the launcher needs it for, fixed per kind
    std::string path;                  // the program found; empty when none
    std::string note;                  // one line: what was found, or why nothing usable was
    bool included = false;             // FFmpeg only: the launcher's own copy, or one with libx264 and aac
    std::vector<std::string> install;  // the install command; empty when none can or need run
    std::string install_label;         // the button's text, or advice when install is empty
    bool install_admin = false;        // install needs administrator rights (run_elevated)
    zo_i18n::Format_Args note_format;  // note's format when it has values in it (shown translated)
};

// One usable C compiler.
struct Compiler {
    std::string path;
    bool clang = false;
    std::string label;  // "Clang", or "Clang — <path>" when several are listed
};

// Guarded by deps_mutex. deps is indexed by Dep_Kind.
extern Dep deps[3];
extern std::vector<Compiler> compilers;  // Clang entries first
extern std::mutex deps_mutex;
// False until the first check has ended; never reset.
extern std::atomic<bool> deps_checked;

// Time limits, in nanoseconds, of the programs the detection runs, so one
// hanging candidate cannot hold the check. Tests shorten them.
struct Deps_Limits {
    int64_t compile_ns = 60'000'000'000;  // building the probe
    int64_t run_ns = 20'000'000'000;      // the probe program, --version, -encoders
    int64_t shell_ns = 5'000'000'000;     // the login shell that reports its PATH
};
extern Deps_Limits deps_limits;

// Whether a check reuses the answers kept from earlier probes of programs
// whose files are unchanged (probe_cache.h), or runs every candidate again:
// the user's own "Check again" and the check after an install look afresh,
// since a compiler's probe also depends on headers and libraries that no
// kept stamp names.
enum class Deps_Probes { Kept, Fresh };

// A check that runs beside a build (Side_Check, game.h), which needs of it
// only the compiler before its link: the build compiles meanwhile with the
// compiler the check is about to choose (compiler_guess), so that compiler
// is probed at the usual priority, and every other program of the check (the
// other candidates, FFmpeg, Wine) at the lowest (Child_Priority::Background):
// they take the CPUs the compile leaves idle instead of slowing it down.
struct Deps_Beside {
    // Called on the check's thread once the compiler record and the list are
    // final (choose_compiler has run); FFmpeg and Wine may still be looked for.
    void (*compiler_chosen)(void* arg) = nullptr;
    void* arg = nullptr;
};

// Rebuilds all three records and the compiler list, kind by kind, logs one
// line per kind and sets deps_checked. Task thread; never fails the task.
// beside: null for a check the user waits for (every program at the usual
// priority).
void check_deps_task(Task& t, Deps_Probes probes = Deps_Probes::Kept, const Deps_Beside* beside = nullptr);

// The compiler a check would choose when the first it probes passes: the
// setting's, when that is a path to a file, else what PATH finds for
// "clang", else for "cc"; empty when there is none. What a job may start
// with before the check's answer (deps) has come. Any thread.
std::string compiler_guess();

// The version line of a compiler (the first line of `compiler --version`),
// which the compile's stamps name, is kept in the probe answers under the
// identity (file_identity) the file had when it was asked: a compiler
// replaced under the same path is asked again. The check keeps the line of
// each compiler it asks, so that the build after it need not ask again.
// `path` is the file the name `compiler` runs. Any thread.
//
// The stamp to look the line up and keep it under; empty when the file
// cannot be examined.
std::string compiler_version_stamp(std::string_view path);
// Keeps the first line of `out` for compiler when the file is still the
// one `stamp` was made of.
void compiler_version_keep(std::string_view compiler, std::string_view path, const std::string& stamp,
                           std::string_view out);
// The first line of a --version output, without a carriage return.
std::string_view compiler_version_line(std::string_view out);
// The slot the line is kept in.
std::string compiler_version_slot(std::string_view compiler);

// A copy of one record, taken under deps_mutex.
Dep dep_get(Dep_Kind kind);
// A copy of the compiler list, taken under deps_mutex.
std::vector<Compiler> compilers_get();
// Why the last check could probe no compiler at all because the data folder
// could not take the probe ("Cannot write PATH: REASON", the system's words
// for a full or read-only disk); empty when the probe could be written. A
// build then says this rather than that no compiler exists.
zo_i18n::Text compiler_probe_error();
// Makes the compiler record follow the `compiler` setting: the listed
// compiler of that exact path, else the first listed, which then replaces
// the setting (settings.txt is written again). Nothing when none is listed.
void choose_compiler();
// Main thread. The user's pick: stores a copy of `path` as the compiler
// setting, writes settings.txt, then runs choose_compiler (so a path that is
// not listed falls back to the first listed compiler).
void select_compiler(std::string_view path);
// Whether the compiler the setting names is a Clang: the listed entry's
// flag, else whether the setting, lower-cased, contains "clang".
bool compiler_is_clang();
// The label of the listed compiler with exactly this path, else the path.
std::string compiler_label(std::string_view path);
// The Wine inside the launcher's own application bundle (a "MacOS" folder
// holding the executable), or empty. In temporary memory.
std::string_view app_wine();

// The C source every compiler candidate must build and run. It refuses to
// compile under anything but Clang; the output of that refusal names
// PROBE_NOT_CLANG.
std::string_view probe_source();
inline constexpr std::string_view PROBE_NOT_CLANG = "corvanthile-probe-needs-clang";

// The version line of a `wine --version` output: the first line beginning
// with "wine-", else the first non-empty line, trimmed. Some packages print
// advice lines around it. A view into `out`.
std::string_view wine_version_line(std::string_view out);

}  // namespace launcher
