#pragma once
// The incremental parallel compile of a build: lists the compile units of
// the unpacked sources, skips those whose object is newer than the source
// and the headers it depends on and whose flag signature matches the stamp
// of the last fully successful compile, compiles the rest on one worker
// thread per logical CPU, logs the first lines of each compiler error, and
// writes the stamps only when every unit compiled. Runs on the task thread,
// between the PGO probe and the link; the workers it starts are joined
// before it returns.
//
// Files in the object folder: "pages.stamp" and "runtime.stamp" (the
// signatures of the page and runtime lists, exact text, no line end);
// "build.stamp" is never written and deleted by every compile.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/build/command_lines.h"
#include "launcher/core/paths.h"

namespace launcher {

struct Task;

// One compile job.
struct Unit {
    std::string src;     // the C source
    std::string obj;     // the object to produce
    const Flags* flags;  // one of the build's lists; not owned
};

// Shared by the workers of one compile; units, compiler and the flag lists
// are read-only while they run.
struct Compile_Queue {
    Task* task = nullptr;
    std::string compiler;
    std::span<const Unit> units;   // to compile, in sorted order
    std::atomic<int64_t> next{0};  // index of the next unit to take
    std::atomic<int64_t> done{0};  // units finished, failed or abandoned
    std::atomic<bool> failed{false};
    // Set with failed when the gate (Compile_Gate) made the compile void:
    // the units still to come are abandoned and nothing is reported.
    std::atomic<bool> voided{false};
    const struct Compile_Gate* gate = nullptr;
    // Held while a failed unit's lines are logged, so that units failing
    // on two workers at once show as two whole blocks.
    std::mutex report_mu;
    std::string tmpdir_env;  // "TMPDIR=" and the build's own folder for the compilers' temporary files
};

// Voided: the gate said the commands do not stand; nothing was reported
// and the task is not marked failed.
enum class Compile_Result : uint8_t { Ok, Failed, Cancelled, Voided };

// A compile that starts before one of the answers its commands rest on has
// come (the PGO probe's: whether the profile flag belongs in them). `holds`
// waits for that answer and returns whether the commands stand; the workers
// ask it, from any of their threads, before they report a unit's failure
// (a unit may fail only because of what the answer takes away), and the
// compile asks it before it writes the stamps. Once it said false, it must
// say false again.
struct Compile_Gate {
    bool (*holds)(void* arg) = nullptr;
    void* arg = nullptr;
};

// The PGO probe's files in the native object folder begin with this
// ("pgo_probe.c", "pgo_probe.o" and the compiler's temporary copy of it).
inline constexpr std::string_view PGO_PROBE_STEM = "pgo_probe";

// Makes <obj>/tmp and answers "TMPDIR=<obj>/tmp": the compilers and the
// linker of a build keep their temporary files there instead of the system's temporary folder, so none
// outlives a cancelled or killed build (compile_temps_clean).
std::string compile_tmpdir_env(std::string_view obj);
// Empties <obj>/tmp and deletes what a compiler killed while it wrote leaves
// in obj (its unfinished "*.tmp" output files), but for the PGO probe's,
// which may run beside the compile. The build's task thread, while no
// compiler of the compile runs.
void compile_temps_clean(std::string_view obj);

// Whether obj holds a stamp of an earlier compile: one that finished, so
// that a compile now may find objects it keeps.
bool compile_stamps_kept(std::string_view obj);

// The units of the unpacked sources in src, in byte order of their source
// paths: src/gen/src/*.c (page list), src/gen/zqr_table.c, src/gen/match/*.c
// as m_*.o (match list), src/runtime/*.c as rt_*.o, src/gen/src/overrides/*.c
// as ovr_*.o (runtime list), and for Android the native-activity glue
// (glue list). Folders are not descended; names are matched with ".c" in
// lower case, as the compiler does. A folder that cannot be listed adds
// nothing.
std::vector<Unit> compile_units(const Build_Spec& spec, const Compile_Lists& lists, std::string_view src,
                                std::string_view obj);

// The compile step: stamp check, workers, stamps. Failed: the task is
// marked failed (the units' blocks are in the log). Cancelled: the task's
// cancel flag was seen; nothing more is logged. The times of the sources,
// headers and objects come from *ids (when given: the job's identities,
// see File_Ids), and the objects it compiles are forgotten there. With
// nothing to compile no worker starts. With a gate that says false the
// result is Voided: no stamp is written, and the stamps of earlier compiles
// are gone once any unit was to be compiled.
Compile_Result compile(Task& t, std::string_view compiler, const Compile_Lists& lists, std::span<const Unit> units,
                       std::string_view src, std::string_view obj, File_Ids* ids = nullptr,
                       const Compile_Gate* gate = nullptr);

// The object list for the linker: one line per unit, the object path in
// double quotes with a backslash before every backslash or double quote,
// as response-file readers expect.
std::string link_rsp_text(std::span<const Unit> units);

// "%s|%v|%v|%s": compiler path, flag list, profile time, compiler version
// line. Any change of one of them makes every unit of that list compile.
std::string compile_signature(std::string_view compiler, std::span<const std::string> flags, int64_t profile_ns,
                              std::string_view version);
// A time as "YYYY-MM-DD hh:mm:ss.nnnnnnnnn +0000 UTC" (nanoseconds since
// 1970, UTC). In temporary memory.
std::string_view utc_time_text(int64_t ns);

}  // namespace launcher
