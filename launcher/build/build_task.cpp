// The build task.
#include "launcher/build/build_task.h"
#include "launcher/core/game.h"

#include <cerrno>
#include <cstdarg>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <iterator>
#include <span>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "launcher/build/app_bundle.h"
#include "launcher/build/command_lines.h"
#include "launcher/build/compile.h"
#include "launcher/build/cross_outputs.h"
#include "launcher/core/stamp.h"
#include "launcher/core/bundle.h"
#include "launcher/core/deps.h"
#include "launcher/core/exe_check.h"
#include "launcher/core/game_cfg.h"
#include "launcher/core/own_dir.h"
#include "launcher/core/paths.h"
#include "launcher/core/probe_cache.h"
#include "launcher/core/process.h"
#include "launcher/core/settings.h"
#include "launcher/core/task.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/temp.h"

namespace launcher {

static constexpr std::string_view SOURCE_PREFIXES[] = {"gen/",    "runtime/", "include/", "ffmpeg/",
                                                       "vulkan/", "pgo/",     "sdl2/"};

// "<file_identity> <path>\n" of a regular file; empty for anything else.
static std::string file_line(File_Ids& ids, const std::string& path) {
    const std::string& id = file_ids_get(ids, path);
    return id.empty() ? id : id + " " + path + "\n";
}

static std::string program_line(File_Ids& ids, const std::string& output) {
    std::string line = file_line(ids, output);
    return line.empty() ? line : "program " + line;
}

// What a link reads: its command, the objects, and every argument that
// names a file (the compiler, the libraries), each with its identity. The
// output itself is recorded apart, after the link.
static std::string link_inputs(File_Ids& ids, std::span<const std::string> cmd, std::span<const Unit> units,
                               const std::string& output) {
    size_t mark = temp_mark();
    std::string s;
    // About a line per object: grown once rather than copied at each doubling.
    s.reserve(units.size() * 160);
    s += "link 1\n";
    s += flags_text(cmd);
    s += '\n';
    for (const std::string& arg : cmd)
        if (arg != output && !arg.empty() && arg[0] == '/') s += file_line(ids, arg);
    for (const Unit& u : units) {
        std::string line = file_line(ids, u.obj);
        s += line.empty() ? "- " + u.obj + "\n" : line;
    }
    temp_rewind(mark);
    return s;
}

static void temps_clean(const std::string& path);

// The PGO probe of one build: a compile of a one-line file with the
// profile. It may run while the build's own compile goes on (Compile_Gate):
// its answer then decides whether that compile stands.
struct Pgo_Probe {
    Task* t = nullptr;
    std::string compiler, profile;
    std::string_view probe_text;
    Flags cmd;
    std::string temps;  // the beginning of the names of the compiler's temporary output
    std::string slot, stamp;
    // The probe's thread; its answer, once joined (under mu).
    pthread_t thread{};
    bool started = false;
    std::mutex mu;
    bool joined = false;
    bool accepted = false;
};

enum class Pgo_State { Off, Accepted, Refused, Probing };

static std::string pgo_stamp_now(const Pgo_Probe& p) {
    std::string c = probe_file_stamp(p.compiler), f = probe_file_stamp(p.profile);
    if (c.empty() || f.empty()) return {};
    return c + "|" + f + std::string(temp_printf("|source %016llx", (unsigned long long)text_hash(p.probe_text)));
}

// Runs the probe and keeps its answer. A compiler that once read this very
// profile reads it again: the answer is kept for as long as both files stay
// the same. A failure is not kept (it may be the disk's), so it is probed
// every build.
static bool pgo_probe_run(Pgo_Probe& p) {
    Run_Result r = run(*p.t, p.cmd, Output_Mode::Quiet, nullptr, nullptr, 0);
    temps_clean(p.temps);  // a probe that was killed leaves its output unfinished
    if (!r.started || r.exit_code != 0) {
        probe_forget(p.slot);
        return false;
    }
    if (!p.stamp.empty() && pgo_stamp_now(p) == p.stamp) probe_keep(p.slot, p.stamp, "accepted");
    return true;
}

static void* pgo_probe_main(void* arg) {
    Pgo_Probe& p = *static_cast<Pgo_Probe*>(arg);
    p.accepted = pgo_probe_run(p);  // read after the join
    temp_reset();
    return nullptr;
}

// The probe's answer, waiting for it. Any thread: the first caller joins
// the probe (or runs it, when its thread did not start) while the others
// wait for the lock.
static bool pgo_probe_answer(void* arg) {
    Pgo_Probe& p = *static_cast<Pgo_Probe*>(arg);
    std::lock_guard lock(p.mu);
    if (!p.joined) {
        p.joined = true;
        if (p.started) pthread_join(p.thread, nullptr);
        else p.accepted = pgo_probe_run(p);
    }
    return p.accepted;
}

// Empties pgo_profile and decides on the profile: Off (the line that says
// why is logged), Accepted (an answer kept from an earlier build), Refused
// (the probe's file cannot be written: as a probe that failed), or
// Probing: the probe runs on a thread of its own (*p, which must stay in
// place until pgo_probe_answer returned; then pgo_probe_answer tells).
// `clang` tells whether the compiler is a Clang.
static Pgo_State pgo_start(Task& t, const Build_Spec& spec, std::string_view compiler, bool clang, Pgo_Probe* p) {
    std::string profile(data_path(DATA_SRC, "pgo", "vrnt.profdata"));
    pgo_profile.clear();
    if (!settings.pgo) return Pgo_State::Off;
    if (!spec.target && !clang) {
        logf(t, "Profile-Guided Optimization is off for this build: %s.", "Needs Clang (GCC cannot read the profile)");
        return Pgo_State::Off;
    }
    if (!file_exists(profile)) {
        log_line(t, "Profile-Guided Optimization is off for this build: no profile in the bundle.");
        return Pgo_State::Off;
    }
    // The probe always lives in the native object folder, also for a cross build.
    std::string obj(data_path(DATA_OBJ));
    (void)own_path_make_dirs(obj);
    std::string stem(pjoin({obj, PGO_PROBE_STEM}));
    std::string probe_c = stem + ".c", probe_o = stem + ".o";
    Flags flags = spec_arch_flags(spec);
    flags.push_back("-fprofile-instr-use=" + profile);
    p->t = &t;
    p->compiler = std::string(compiler);
    p->profile = profile;
    p->probe_text = "int pgo_probe(int x) { return x + 1; }\n";
    p->cmd = compile_command(compiler, flags, probe_c, probe_o);
    p->slot = "pgo " + std::string(flags_text(p->cmd));
    p->stamp = pgo_stamp_now(*p);
    std::string kept;
    if (probe_answer(p->slot, p->stamp, &kept) && kept == "accepted") return Pgo_State::Accepted;
    p->temps = stem + "-";
    temps_clean(p->temps);  // what a launcher killed while it probed left (the compile's clean spares it)
    if (own_path_write(probe_c, p->probe_text, Write_Way::Plain) != 0) {
        // Nothing to probe with: as a probe that failed.
        probe_forget(p->slot);
        return Pgo_State::Refused;
    }
    p->started = pthread_create(&p->thread, nullptr, pgo_probe_main, p) == 0;
    return Pgo_State::Probing;
}

static void pgo_use(Task& t, const std::string& profile) {
    pgo_profile = profile;
    logf(t, "Profile-Guided Optimization: %s", profile.c_str());
}

static void pgo_refused(Task& t) {
    pgo_profile.clear();
    log_line(t, "Profile-Guided Optimization is off for this build: this Clang cannot read the profile (an "
                "older version?).");
}

void pgo_prepare(Task& t, const Build_Spec& spec, std::string_view compiler) {
    Pgo_Probe p;
    Pgo_State state = pgo_start(t, spec, compiler, compiler_is_clang(), &p);
    if (state == Pgo_State::Off) return;
    if (state == Pgo_State::Refused || (state == Pgo_State::Probing && !pgo_probe_answer(&p))) return pgo_refused(t);
    pgo_use(t, p.profile);
}

// Deletes the regular files whose names begin with the base name of
// `path`, in its folder: the linker's unfinished output `linking` and the
// files the linker names after it while it writes ("<linking>.tmp..."), or
// a configuration file's temporary copy.
static void temps_clean(const std::string& path) {
    Own_Dir dir;
    if (own_dir_at(pjoin({path, ".."}), false, &dir) != 0) return;
    std::string_view base = path_base(path);
    std::vector<Own_Entry> entries;
    (void)own_list(dir, "", &entries);
    for (const Own_Entry& e : entries)
        if (e.file && e.name.starts_with(base)) (void)own_unlink(dir, e.name);
}

// The folders a build writes in: false, logged, when one is not the
// launcher's own (a link or a mount at its place that leads to a folder of
// the user's, a link on the way, or not a folder). One that is missing is
// made later, by what writes there first.
static bool build_dirs_own(Task& t, std::initializer_list<std::string_view> dirs) {
    for (std::string_view path : dirs) {
        Own_Dir dir;
        if (int err = own_dir_at(path, false, &dir); err && err != ENOENT) {
            own_refusal_log(t, path, err);
            t.failed = true;
            return false;
        }
    }
    return true;
}

// Where the link writes: the program, or for a cross build the file the
// outputs are made from.
static std::string link_output(const Build_Spec& spec, const std::string& obj, const std::string& out) {
    if (spec.target && spec.target->android) return std::string(pjoin({obj, "libmain.so"}));
    if (spec.target && settings.cross_appimage) return std::string(pjoin({obj, GAME_PROGRAM}));
    return std::string(pjoin({out, GAME_PROGRAM}));
}

// Tests cut a build short here: with VRNT_TEST_LINK_KILL set the process
// ends by SIGKILL right after the new program is in place, as a kill -9 of
// the user's could. It can do nothing the user could not do with kill.
static void placed_step() {
    static const char* at = getenv("VRNT_TEST_LINK_KILL");
    if (at && *at) raise(SIGKILL);
}

// The build stamp names the options of the program beside it: it goes
// before a new program takes that program's place, so that a build cut
// short between the two leaves a program that does not count as built,
// never one that passes for built with other options. False, logged, when
// it cannot go (the earlier program then stays, with its stamp).
static bool stamp_dropped(Task& t, bool native, const std::string& out) {
    if (!native) return true;
    std::string stamp(pjoin({out, GAME_STAMP}));
    int err = own_path_unlink(stamp);
    bool gone = err == 0;
    if (!gone) logf(t, "Could not delete %s: %s", stamp.c_str(), zo_i18n::errno_reason(err));
    build_stale_invalidate();
    return gone;
}

// How a step of the build ended. Go carries on to the next step; anything
// else goes back to build_task at once, which ends the build there: Failed
// after the step said why (the task is marked failed), Cancelled when the
// task was asked to stop; Redo when the check chose another compiler than
// the one guessed (build_steps then goes back to it). A step has no other
// way out.
enum class [[nodiscard]] Step{Go, Failed, Cancelled, Redo};

// One build: what the steps share.
struct Build {
    Task& t;
    Build_Spec spec;  // a copy: a guessed compiler marks it (Build_Spec::clang)
    bool native = false, android = false;
    std::string src, obj, out;
    std::string output;  // where the link writes (link_output)
    std::string compiler;
    Compile_Lists lists;
    std::vector<Unit> units;
    // Each file's identity is read once in this build: the unpack, the
    // compile and the link look at the same sources and objects.
    File_Ids ids;
    // The check running beside the build, or null (it ran before).
    Side_Check* check = nullptr;
    // The compiler was guessed before the check's answer: what was done
    // with it stands once the check chose the same. The log's count before
    // the lines of find_compiler, and the lines of the steps after it that
    // do not depend on the compiler (from, to), which stand either way.
    bool guessed = false;
    int64_t guess_mark = 0, guess_kept_from = 0, guess_kept_to = 0;
    // The PGO probe whose answer the running compile waits for, or null.
    Pgo_Probe* pgo = nullptr;
};

// The task's sentence, then Failed.
static Step step_fail(Build& b, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
static Step step_fail(Build& b, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    task_vfail(b.t, fmt, ap);
    va_end(ap);
    return Step::Failed;
}

// Only into folders of the launcher's own; then away with what an earlier
// build left when it was killed while it linked or wrote the configuration
// file.
static Step own_folders(Build& b) {
    if (!build_dirs_own(b.t, {b.src, b.obj, b.out})) return Step::Failed;  // said by build_dirs_own
    temps_clean(b.output + ".linking");
    if (b.native) temps_clean(std::string(pjoin({b.out, GAME_CFG})) + ".tmp");
    return Step::Go;
}

// A build beside its check starts once the check has found and checked the
// game folder, which the steps read (and whose configuration it rewrites).
static Step game_found(Build& b) {
    if (!b.check) return Step::Go;
    side_check_wait_game(*b.check);
    return b.t.cancel.load() ? Step::Cancelled : Step::Go;
}

static Step check_game(Build& b) {
    set_status(b.t, 0, "Checking the game");
    std::string exe(pjoin({settings_get(&Settings::game_dir), GAME_EXE}));
    Exe_Check check = check_game_exe(exe);
    if (check.ok) return Step::Go;
    zo_i18n::Text line = zo_i18n::textf("%s cannot be used: %s.", exe.c_str(), check.why.c_str());
    zo_i18n::text_arg(&line, 1, {check.why, check.why_format});
    task_fail_text(b.t, line);
    return Step::Failed;
}

static Step find_compiler(Build& b) {
    b.guess_mark = task_log_count(b.t);
    if (b.native && b.check && !side_check_compiler_done(*b.check)) b.compiler = compiler_guess();
    b.guessed = !b.compiler.empty();
    b.spec.clang = b.guessed;
    if (b.native && !b.guessed) {
        // A check cut short by a cancel has no answer to report.
        if (b.check) side_check_wait_compiler(*b.check);
        if (b.check && b.t.cancel.load()) return Step::Cancelled;
        std::lock_guard lock(deps_mutex);
        b.compiler = deps[(size_t)Dep_Kind::Compiler].path;
    } else if (!b.native) {
        b.compiler = b.spec.compiler;
    }
    if (b.compiler.empty()) {
        // A data folder that cannot take the probe is the reason, not the
        // compilers.
        zo_i18n::Text cannot_write = b.native ? compiler_probe_error() : zo_i18n::Text{};
        if (cannot_write.en.empty()) return step_fail(b, "No C compiler that can build the game: install one first.");
        zo_i18n::Text line = zo_i18n::textf("%s.", cannot_write.en.c_str());
        zo_i18n::text_arg(&line, 0, cannot_write);
        task_fail_text(b.t, line);
        return Step::Failed;
    }
    logf(b.t, "Game: %s", settings_get(&Settings::game_dir).c_str());
    logf(b.t, "Compiler: %s", b.compiler.c_str());
    b.guess_kept_from = b.guess_kept_to = task_log_count(b.t);
    return Step::Go;
}

// Whether the check chose the guessed compiler; waits for that choice (its
// search for FFmpeg and Wine may go on, until the build ends).
static bool guess_holds(Build& b) {
    side_check_wait_compiler(*b.check);
    std::lock_guard lock(deps_mutex);
    return deps[(size_t)Dep_Kind::Compiler].path == b.compiler;
}

// The check chose otherwise: the log goes back to where the guess began,
// and find_compiler runs on the check's answer (failing as it would have
// after the check); the lines of the steps that do not depend on the
// compiler are put in again after its lines.
static Step guess_undo(Build& b) {
    std::vector<Task_Line> said = task_log_take_back(b.t, b.guess_mark);
    int64_t from = b.guess_kept_from - b.guess_mark, to = b.guess_kept_to - b.guess_mark;
    b.guessed = false;
    b.compiler.clear();
    if (Step s = find_compiler(b); s != Step::Go) return s;
    if (0 <= from && from <= to && to <= int64_t(said.size()))
        task_log_put(b.t, std::span(said).subspan(size_t(from), size_t(to - from)));
    b.guess_kept_to = task_log_count(b.t);
    return Step::Go;
}

// The gate of a compile that starts before its answers: the check's choice
// of compiler when it was guessed, and the PGO probe's.
static bool build_gate_holds(void* arg) {
    Build& b = *static_cast<Build*>(arg);
    if (b.guessed && !guess_holds(b)) return false;
    return !b.pgo || pgo_probe_answer(b.pgo);
}

// The record of the last complete unpack tells which files src still
// holds as the bundle has them; decoding it all again would cost seconds.
static Step sync_sources(Build& b) {
    Sources_Sync sources = bundle_sync(b.t, b.src, SOURCE_PREFIXES, data_path(SOURCES_RECORD), &b.ids);
    if (sources.written < 0) return Step::Failed;  // said by bundle_sync
    if (sources.deleted > 0) logf(b.t, "Deleted %lld old source {file|files}", (long long)sources.deleted);
    if (b.t.cancel.load()) return Step::Cancelled;
    logf(b.t, "Sources: %s (%lld {file|files} changed)", b.src.c_str(), (long long)sources.written);
    return Step::Go;
}

// A cross build's system files: the sysroot and libraries of its target.
static Step unpack_cross_files(Build& b) {
    if (b.native) return Step::Go;
    const Cross_Target& target = *b.spec.target;
    std::string prefix = "cross/" + std::string(target.id) + "/";
    const std::string_view prefixes[] = {prefix};
    int64_t n = bundle_extract(b.t, data_dir, prefixes);
    if (n < 0) return Step::Failed;  // said by bundle_extract
    std::string_view need = b.android ? pjoin({b.spec.sysroot, "glue", "android_native_app_glue.c"})
                                      : pjoin({b.spec.ffmpeg, "lib", "libavcodec.a"});
    if (!file_exists(need))
        return step_fail(b, "This launcher carries no files for %.*s.", (int)target.name.size(), target.name.data());
    logf(b.t, "%.*s system files: %s (%lld {file|files} changed)", (int)target.name.size(), target.name.data(),
         b.spec.sysroot.c_str(), (long long)n);
    return Step::Go;
}

// The lists, the units and the compile, with the profile as pgo_profile
// says.
static Compile_Result compile_with_lists(Build& b, const Compile_Gate* gate) {
    (void)own_path_make_dirs(b.obj);  // a failure shows when the compiler cannot write
    b.lists = compile_lists(b.t, b.spec);
    logf(b.t, "Options: %s", temp_cstr(flags_text(runtime_option_flags(b.spec))));
    b.units = compile_units(b.spec, b.lists, b.src, b.obj);
    return compile(b.t, b.compiler, b.lists, b.units, b.src, b.obj, &b.ids, gate);
}

static Step compile_sources(Build& b) {
    // The status no longer names the unpack.
    set_status(b.t, 0.1f, "Preparing the compile");
    // A profile this compiler has not been seen to read is probed while
    // the units compile with it (the probe costs a compiler start or two
    // before the first unit otherwise): should it refuse the profile, that
    // compile is void, reports nothing, and every unit compiles again
    // without. Only a compile that keeps nothing goes ahead so: one that
    // may keep objects waits for the answer, or a refused profile would
    // compile them twice on every build.
    // So too a guessed compiler: a compile that may keep objects waits for
    // the check's answer (and the version line it keeps).
    if (b.guessed && compile_stamps_kept(b.obj)) {
        if (!guess_holds(b)) return Step::Redo;
        b.guessed = false;
    }
    Pgo_Probe probe;
    Pgo_State pgo = pgo_start(b.t, b.spec, b.compiler, b.spec.clang || compiler_is_clang(), &probe);
    if (pgo == Pgo_State::Probing && compile_stamps_kept(b.obj))
        pgo = pgo_probe_answer(&probe) ? Pgo_State::Accepted : Pgo_State::Refused;
    if (pgo == Pgo_State::Refused) pgo_refused(b.t);
    if (pgo == Pgo_State::Accepted || pgo == Pgo_State::Probing) pgo_use(b.t, probe.profile);
    b.pgo = pgo == Pgo_State::Probing ? &probe : nullptr;
    const Compile_Gate gate{build_gate_holds, &b};
    Compile_Result r = compile_with_lists(b, b.pgo || b.guessed ? &gate : nullptr);
    bool refused = pgo == Pgo_State::Probing && !pgo_probe_answer(&probe);  // joins the probe
    b.pgo = nullptr;
    if (b.guessed && !b.t.cancel.load() && !guess_holds(b)) return Step::Redo;
    b.guessed = false;
    if (refused) {
        pgo_refused(b.t);
        if (b.t.cancel.load()) return Step::Cancelled;
        r = compile_with_lists(b, nullptr);
    }
    switch (r) {
    case Compile_Result::Ok: return Step::Go;
    case Compile_Result::Cancelled: return Step::Cancelled;
    case Compile_Result::Failed:
    case Compile_Result::Voided: break;
    }
    return Step::Failed;  // said by compile
}

// The linker writes a new name beside the program, which is replaced
// whole only after a link that succeeded: a link that fails, is
// cancelled or dies with the launcher leaves the earlier program as it
// was, still matching its build stamp.
static Step link_program(Build& b) {
    set_status(b.t, 0.92f, "Linking");
    (void)own_path_make_dirs(b.out);
    std::string linking = b.output + ".linking";
    std::string rsp(pjoin({b.obj, "link.rsp"}));
    Flags link = link_command(b.compiler, b.spec, b.lists, linking, rsp);
    // The same inputs and command as the last link that made the program
    // there now: linking again would make the same program.
    std::string link_sig_path(pjoin({b.obj, "link.sig"})), link_sig = link_inputs(b.ids, link, b.units, linking),
                                                           old_sig;
    if (file_read_at_most(link_sig_path, &old_sig, SMALL_FILE_MAX) && old_sig.starts_with(link_sig) &&
        std::string_view(old_sig).substr(link_sig.size()) == program_line(b.ids, b.output)) {
        log_line(b.t, "The program is up to date; nothing to link.");
        return Step::Go;
    }
    (void)own_path_unlink(link_sig_path);
    const std::string env[] = {compile_tmpdir_env(b.obj)};
    Run_Result linked{};
    if (own_path_write(rsp, link_rsp_text(b.units), Write_Way::Plain) == 0)
        linked = run(b.t, link, Output_Mode::Log, nullptr, nullptr, 0, env);
    else logf(b.t, "Cannot write %s: %s.", rsp.c_str(), zo_i18n::errno_reason(errno));
    bool placed = linked.started && linked.exit_code == 0 && stamp_dropped(b.t, b.native, b.out) &&
                  own_path_rename(linking, b.output) == 0;
    temps_clean(linking);
    compile_temps_clean(b.obj);
    if (!placed) return step_fail(b, "Linking failed.");
    placed_step();
    file_ids_forget(b.ids, b.output);
    std::string made = program_line(b.ids, b.output);
    if (!made.empty()) (void)own_path_write(link_sig_path, link_sig + made, Write_Way::Plain);
    return Step::Go;
}

// A cross build's outputs beside its program, and where they went.
static Step write_cross_outputs(Build& b) {
    const Cross_Target& target = *b.spec.target;
    bool as_appimage = !b.android && settings.cross_appimage;
    if (!cross_write_extras(b.t, target, b.out, b.output, as_appimage))
        return step_fail(b, "Cannot write the output in %s.", b.out.c_str());
    std::string path(pjoin({b.out, cross_out_file(target)}));
    std::string readme(pjoin({b.out, "README.txt"}));
    const std::string_view name = target.name;
    if (b.android)
        logf(b.t, "Built %s: install it on the %.*s device; %s says how, and where the game's files go.", path.c_str(),
             (int)name.size(), name.data(), readme.c_str());
    else if (as_appimage)
        logf(b.t, "Built %s: copy it to the %.*s computer with %s (it says how).", path.c_str(), (int)name.size(),
             name.data(), readme.c_str());
    else
        logf(b.t, "Built %s: copy the folder %s to the %.*s computer (its README.txt says how).", b.output.c_str(),
             b.out.c_str(), (int)name.size(), name.data());
    return Step::Go;
}

// The native program's C: folder, configuration and stamp.
static Step write_native_outputs(Build& b) {
    // The configuration names the game's drive: it must be a folder (a link
    // to one counts) before a configuration may say so.
    std::string cdrive(data_path(DATA_CDRIVE));
    if (!make_dirs(cdrive))
        return step_fail(b, "The game keeps its saves in %s, but that is not a folder: move it away, and build again.",
                         cdrive.c_str());
    if (!write_cfg(b.out, &b.t)) return step_fail(b, "Cannot write %s in %s.", GAME_CFG.data(), b.out.c_str());
    // Without its stamp the new program does not count as built (the
    // window would offer a build, not Run): that is no success.
    if (!build_stamp(b.out)) return step_fail(b, "Cannot write %s in %s.", GAME_STAMP.data(), b.out.c_str());
    logf(b.t, "Built %s", b.output.c_str());
    mac_app_install(b.t, b.output, b.out);
    return Step::Go;
}

static Step build_steps(Build& b) {
    using Step_Fn = Step (*)(Build&);
    static constexpr Step_Fn steps[] = {game_found,   own_folders,        check_game,      find_compiler,
                                        sync_sources, unpack_cross_files, compile_sources, link_program};
    for (size_t i = 0; i < std::size(steps); i++) {
        Step s = steps[i](b);
        bool independent = steps[i] == sync_sources || steps[i] == unpack_cross_files;
        if (independent) b.guess_kept_to = task_log_count(b.t);
        // A failure while the compiler is guessed is the build's only when
        // the check chose that compiler.
        if (s == Step::Failed && b.guessed && !guess_holds(b)) s = Step::Redo;
        if (s == Step::Redo) {
            if (b.t.cancel.load()) return Step::Cancelled;
            if (Step again = guess_undo(b); again != Step::Go) return again;
            // A failure of a step that needs no compiler stands; a compile
            // goes again with the chosen one.
            if (independent) return Step::Failed;
            i--;
            continue;
        }
        if (s != Step::Go) return s;
    }
    return b.native ? write_native_outputs(b) : write_cross_outputs(b);
}

static void build_run(Task& t, const Build_Spec& spec, Side_Check* check) {
    const bool native = spec.target == nullptr;
    std::string obj = native ? std::string(data_path(DATA_OBJ)) : spec.obj;
    std::string out = native ? std::string(data_path(DATA_GAME)) : spec.out;
    Build b{.t = t,
            .spec = spec,
            .native = native,
            .android = !native && spec.target->android,
            .src = std::string(data_path(DATA_SRC)),
            .obj = obj,
            .out = out,
            .output = link_output(spec, obj, out),
            .compiler = {},
            .lists = {},
            .units = {},
            .ids = {},
            .check = check};
    // The one end of the build.
    switch (build_steps(b)) {
    case Step::Go: set_status(t, 1.0f, "Built"); break;
    case Step::Failed:
    case Step::Redo: t.failed = true; break;
    case Step::Cancelled: break;
    }
}

void build_task(Task& t, const Build_Spec& spec) { build_run(t, spec, nullptr); }

void native_build_task(Task& t) { build_task(t, NATIVE_SPEC); }

void checked_native_build_task(Task& t) {
    Side_Check check;
    side_check_start(check, t);
    build_run(t, NATIVE_SPEC, &check);
    side_check_end(check);
}

}  // namespace launcher
