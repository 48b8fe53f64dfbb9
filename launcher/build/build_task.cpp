// The build task.
#include "launcher/build/build_task.h"
#include "launcher/core/game.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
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
    std::string s = "link 1\n";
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

void pgo_prepare(Task& t, const Build_Spec& spec, std::string_view compiler) {
    std::string profile(data_path(DATA_SRC, "pgo", "vrnt.profdata"));
    pgo_profile.clear();
    if (!settings.pgo) return;
    if (!spec.target && !compiler_is_clang()) {
        logf(t, "Profile-Guided Optimization is off for this build: %s.", "Needs Clang (GCC cannot read the profile)");
        return;
    }
    if (!file_exists(profile)) {
        log_line(t, "Profile-Guided Optimization is off for this build: no profile in the bundle.");
        return;
    }
    // The probe always lives in the native object folder, also for a cross build.
    std::string obj(data_path(DATA_OBJ));
    make_dirs(obj);
    std::string probe_c(pjoin({obj, "pgo_probe.c"}));
    std::string probe_o(pjoin({obj, "pgo_probe.o"}));
    constexpr std::string_view probe_text = "int pgo_probe(int x) { return x + 1; }\n";
    Flags flags = spec_arch_flags(spec);
    flags.push_back("-fprofile-instr-use=" + profile);
    Flags cmd = compile_command(compiler, flags, probe_c, probe_o);
    // A compiler that once read this very profile reads it again: the
    // answer is kept for as long as both files stay the same. A failure is
    // not kept (it may be the disk's), so it is probed every build.
    std::string slot = "pgo " + std::string(flags_text(cmd));
    auto stamp_now = [&] {
        std::string c = probe_file_stamp(compiler), p = probe_file_stamp(profile);
        if (c.empty() || p.empty()) return std::string();
        return c + "|" + p + std::string(temp_printf("|source %016llx", (unsigned long long)text_hash(probe_text)));
    };
    std::string stamp = stamp_now(), kept;
    if (!probe_answer(slot, stamp, &kept) || kept != "accepted") {
        bool written = file_write(probe_c, probe_text);
        Run_Result r = written ? run(t, cmd, Output_Mode::Quiet, nullptr, nullptr, 0) : Run_Result{};
        if (!r.started || r.exit_code != 0) {
            probe_forget(slot);
            log_line(t, "Profile-Guided Optimization is off for this build: this Clang cannot read the profile (an "
                        "older version?).");
            return;
        }
        if (!stamp.empty() && stamp_now() == stamp) probe_keep(slot, stamp, "accepted");
    }
    pgo_profile = profile;
    logf(t, "Profile-Guided Optimization: %s", profile.c_str());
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
    if (spec.target && settings.cross_appimage) return std::string(pjoin({obj, "Corvanthile"}));
    return std::string(pjoin({out, "Corvanthile"}));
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
    std::string stamp(pjoin({out, "Corvanthile.build-id"}));
    bool gone = unlink(stamp.c_str()) == 0 || errno == ENOENT;
    if (!gone) logf(t, "Could not delete %s: %s", stamp.c_str(), strerror(errno));
    build_stale_invalidate();
    return gone;
}

void build_task(Task& t, const Build_Spec& spec) {
    const bool native = spec.target == nullptr;
    const bool android = !native && spec.target->android;
    std::string src(data_path(DATA_SRC));
    std::string obj = native ? std::string(data_path(DATA_OBJ)) : spec.obj;
    std::string out = native ? std::string(data_path(DATA_GAME)) : spec.out;
    std::string output = link_output(spec, obj, out);
    if (!build_dirs_own(t, {src, obj, out})) return;

    // What an earlier build left when it was killed while it linked or
    // wrote the configuration file.
    temps_clean(output + ".linking");
    if (native) temps_clean(std::string(pjoin({out, "Corvanthile.cfg.tmp"})));

    set_status(t, 0, "Checking the game");
    std::string game_dir = settings_get(&Settings::game_dir);
    std::string exe(pjoin({game_dir, GAME_EXE}));
    Exe_Check check = check_game_exe(exe);
    if (!check.ok) {
        zo_i18n::Text line = zo_i18n::textf("%s cannot be used: %s.", exe.c_str(), check.why.c_str());
        zo_i18n::text_arg(&line, 1, {check.why, check.why_format});
        task_fail_text(t, line);
        return;
    }

    std::string compiler;
    if (native) {
        std::lock_guard lock(deps_mutex);
        compiler = deps[(size_t)Dep_Kind::Compiler].path;
    } else {
        compiler = spec.compiler;
    }
    if (compiler.empty()) {
        // A data folder that cannot take the probe is the reason, not the
        // compilers.
        zo_i18n::Text cannot_write = native ? compiler_probe_error() : zo_i18n::Text{};
        if (!cannot_write.en.empty()) {
            zo_i18n::Text line = zo_i18n::textf("%s.", cannot_write.en.c_str());
            zo_i18n::text_arg(&line, 0, cannot_write);
            task_fail_text(t, line);
        } else {
            task_fail(t, "No C compiler that can build the game: install one first.");
        }
        return;
    }
    logf(t, "Game: %s", game_dir.c_str());
    logf(t, "Compiler: %s", compiler.c_str());

    // The record of the last complete unpack tells which files src still
    // holds as the bundle has them; decoding it all again would cost seconds.
    // Each file's identity is read once in this build: the unpack, the
    // compile and the link look at the same sources and objects.
    File_Ids ids;
    Sources_Sync sources = bundle_sync(t, src, SOURCE_PREFIXES, data_path(SOURCES_RECORD), &ids);
    if (sources.written < 0) {
        t.failed = true;
        return;
    }
    int64_t changed = sources.written;
    if (sources.deleted > 0) logf(t, "Deleted %lld old source {file|files}", (long long)sources.deleted);
    if (t.cancel.load()) return;
    logf(t, "Sources: %s (%lld {file|files} changed)", src.c_str(), (long long)changed);

    if (!native) {
        std::string prefix = "cross/" + std::string(spec.target->id) + "/";
        const std::string_view prefixes[] = {prefix};
        int64_t n = bundle_extract(t, data_dir, prefixes);
        if (n < 0) {
            t.failed = true;
            return;
        }
        std::string_view need = android ? pjoin({spec.sysroot, "glue", "android_native_app_glue.c"})
                                        : pjoin({spec.ffmpeg, "lib", "libavcodec.a"});
        if (!file_exists(need)) {
            task_fail(t, "This launcher carries no files for %.*s.", (int)spec.target->name.size(),
                      spec.target->name.data());
            return;
        }
        logf(t, "%.*s system files: %s (%lld {file|files} changed)", (int)spec.target->name.size(),
             spec.target->name.data(), spec.sysroot.c_str(), (long long)n);
    }

    // The profile's probe and the compiler's version come before the first
    // unit: the status no longer names the unpack.
    set_status(t, 0.1f, "Preparing the compile");
    pgo_prepare(t, spec, compiler);

    make_dirs(obj);  // a failure shows when the compiler cannot write

    Compile_Lists lists = compile_lists(t, spec);
    logf(t, "Options: %s", temp_cstr(flags_text(runtime_option_flags(spec))));

    std::vector<Unit> units = compile_units(spec, lists, src, obj);
    Compile_Result compiled = compile(t, compiler, lists, units, src, obj, &ids);
    if (compiled != Compile_Result::Ok) return;

    set_status(t, 0.92f, "Linking");
    make_dirs(out);

    // The linker writes a new name beside the program, which is replaced
    // whole only after a link that succeeded: a link that fails, is
    // cancelled or dies with the launcher leaves the earlier program as it
    // was, still matching its build stamp.
    std::string linking = output + ".linking";
    std::string rsp(pjoin({obj, "link.rsp"}));
    Flags link = link_command(compiler, spec, lists, linking, rsp);
    // The same inputs and command as the last link that made the program
    // there now: linking again would make the same program.
    std::string link_sig_path(pjoin({obj, "link.sig"})), link_sig = link_inputs(ids, link, units, linking), old_sig;
    if (file_read_at_most(link_sig_path, &old_sig, SMALL_FILE_MAX) && old_sig == link_sig + program_line(ids, output)) {
        log_line(t, "The program is up to date; nothing to link.");
    } else {
        unlink(link_sig_path.c_str());
        const std::string env[] = {compile_tmpdir_env(obj)};
        Run_Result linked{};
        if (file_write(rsp, link_rsp_text(units))) linked = run(t, link, Output_Mode::Log, nullptr, nullptr, 0, env);
        else logf(t, "Cannot write %s: %s.", rsp.c_str(), strerror(errno));
        bool placed = linked.started && linked.exit_code == 0 && stamp_dropped(t, native, out) &&
                      rename(linking.c_str(), output.c_str()) == 0;
        temps_clean(linking);
        compile_temps_clean(obj);
        if (!placed) {
            task_fail(t, "Linking failed.");
            return;
        }
        placed_step();
        file_ids_forget(ids, output);
        std::string made = program_line(ids, output);
        if (!made.empty()) (void)file_write(link_sig_path, link_sig + made);
    }

    if (!native) {
        bool as_appimage = !android && settings.cross_appimage;
        if (!cross_write_extras(t, *spec.target, out, output, as_appimage)) {
            task_fail(t, "Cannot write the output in %s.", out.c_str());
            return;
        }
        std::string path(pjoin({out, cross_out_file(*spec.target)}));
        std::string readme(pjoin({out, "README.txt"}));
        const std::string_view name = spec.target->name;
        if (android)
            logf(t, "Built %s: install it on the %.*s device; %s says how, and where the game's files go.",
                 path.c_str(), (int)name.size(), name.data(), readme.c_str());
        else if (as_appimage)
            logf(t, "Built %s: copy it to the %.*s computer with %s (it says how).", path.c_str(), (int)name.size(),
                 name.data(), readme.c_str());
        else
            logf(t, "Built %s: copy the folder %s to the %.*s computer (its README.txt says how).", output.c_str(),
                 out.c_str(), (int)name.size(), name.data());
    } else {
        // The configuration names the game's drive: it must be a folder
        // (a link to one counts) before a configuration may say so.
        std::string cdrive(data_path(DATA_CDRIVE));
        if (!make_dirs(cdrive)) {
            task_fail(t, "The game keeps its saves in %s, but that is not a folder: move it away, and build again.",
                      cdrive.c_str());
            return;
        }
        if (!write_cfg(out, &t)) {
            task_fail(t, "Cannot write %s in %s.", "Corvanthile.cfg", out.c_str());
            return;
        }
        // Without its stamp the new program does not count as built (the
        // window would offer a build, not Run): that is no success.
        if (!build_stamp(out)) {
            task_fail(t, "Cannot write %s in %s.", "Corvanthile.build-id", out.c_str());
            return;
        }
        logf(t, "Built %s", output.c_str());
        mac_app_install(t, output, out);
    }
    set_status(t, 1.0f, "Built");
}

void native_build_task(Task& t) { build_task(t, NATIVE_SPEC); }

}  // namespace launcher
