// Incremental parallel compile.
#include "launcher/build/compile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>

#include "launcher/core/deps.h"
#include "launcher/core/host/host.h"
#include "launcher/core/own_dir.h"
#include "launcher/core/paths.h"
#include "launcher/core/probe_cache.h"
#include "launcher/core/process.h"
#include "launcher/core/task.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/temp.h"
#include "shared/zo_system/base/text.h"
#include "shared/zo_system/base/workers.h"

namespace launcher {

// [SECTION] Units

// Entries of one folder whose names end in ".c" (at least two bytes), in
// listing order. Not descended, and not tested for being files.
static std::vector<std::string> c_sources(std::string_view dir) {
    std::vector<std::string> names;
    DIR* d = opendir(temp_cstr(dir));
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        if (name.size() >= 2 && name.ends_with(".c")) names.emplace_back(name);
    }
    closedir(d);
    return names;
}

static std::string_view stem(std::string_view name) { return name.substr(0, name.size() - 2); }

std::vector<Unit> compile_units(const Build_Spec& spec, const Compile_Lists& lists, std::string_view src,
                                std::string_view obj) {
    std::vector<Unit> units;
    auto add = [&](std::string_view s, std::string_view o, const Flags& f) {
        units.push_back(Unit{std::string(s), std::string(o), &f});
    };
    std::string pages_dir(pjoin({src, "gen", "src"}));
    for (const std::string& n : c_sources(pages_dir))
        add(pjoin({pages_dir, n}), pjoin({obj, temp_printf("%.*s.o", (int)stem(n).size(), stem(n).data())}),
            lists.page);
    add(pjoin({src, "gen", "zqr_table.c"}), pjoin({obj, "zqr_table.o"}), lists.runtime);
    struct Group {
        std::string_view dir;
        const char* prefix;
        const Flags* flags;
    };
    std::string match_dir(pjoin({src, "gen", "match"}));
    std::string runtime_dir(pjoin({src, "runtime"}));
    std::string overrides_dir(pjoin({src, "gen", "src", "overrides"}));
    const Group groups[] = {
        {match_dir, "m_", &lists.match},
        {runtime_dir, "rt_", &lists.runtime},
        {overrides_dir, "ovr_", &lists.runtime},  // prefixed even when the stem already is
    };
    for (const Group& g : groups)
        for (const std::string& n : c_sources(g.dir))
            add(pjoin({g.dir, n}), pjoin({obj, temp_printf("%s%.*s.o", g.prefix, (int)stem(n).size(), stem(n).data())}),
                *g.flags);
    if (spec.target && spec.target->android)
        add(pjoin({spec.sysroot, "glue", "android_native_app_glue.c"}), pjoin({obj, "rt_android_native_app_glue.o"}),
            lists.glue);
    if (units.size() >= 2)
        std::sort(units.begin(), units.end(), [](const Unit& a, const Unit& b) { return a.src < b.src; });
    return units;
}

std::string link_rsp_text(std::span<const Unit> units) {
    std::string s;
    for (const Unit& u : units) {
        s += '"';
        for (char c : u.obj) {
            if (c == '\\' || c == '"') s += '\\';
            s += c;
        }
        s += "\"\n";
    }
    return s;
}

// [SECTION] Stamps and times

std::string_view utc_time_text(int64_t ns) {
    int64_t sec = ns / 1000000000, frac = ns % 1000000000;
    if (frac < 0) {
        frac += 1000000000;
        sec -= 1;
    }
    time_t tt = (time_t)sec;
    struct tm tm {};
    gmtime_r(&tt, &tm);
    return temp_printf("%04d-%02d-%02d %02d:%02d:%02d.%09" PRId64 " +0000 UTC", tm.tm_year + 1900, tm.tm_mon + 1,
                       tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
}

std::string compile_signature(std::string_view compiler, std::span<const std::string> flags, int64_t profile_ns,
                              std::string_view version) {
    std::string s(compiler);
    s += '|';
    s += flags_text(flags);
    s += '|';
    s += utc_time_text(profile_ns);
    s += '|';
    s += version;
    return s;
}

// The newest modification time of the regular files below dir (symbolic
// links to folders are not followed, so a loop cannot trap the walk).
static int64_t newest_below(File_Ids& ids, std::string_view dir) {
    int64_t newest = 0;
    DIR* d = opendir(temp_cstr(dir));
    if (!d) return 0;
    while (dirent* e = readdir(d)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        size_t mark = temp_mark();
        std::string_view path = pjoin({dir, name});
        if (e->d_type == DT_DIR) newest = std::max(newest, newest_below(ids, path));
        else newest = std::max(newest, file_ids_mtime(ids, path));
        temp_rewind(mark);
    }
    closedir(d);
    return newest;
}

// The compiler's own version line, so that a compiler replaced under the
// same path still invalidates every object. Asking costs a whole compiler
// start (0.1-0.3 s), more than a build with nothing to do, so the answer is
// kept in the probe cache for as long as the file the path leads to stays
// the same.
static std::string compiler_version(Task& t, std::string_view compiler) {
    // A bare name runs what PATH finds. A compiler that is not there is
    // asked every time (the failure is the compile's to report).
    std::string path = compiler.find('/') == std::string_view::npos ? find_program(compiler) : std::string(compiler);
    // The plain identity, not probe_file_stamp: a compiler just replaced
    // must be asked once and then kept, and its identity is read again
    // after the answer. The dependency check keeps the line of the
    // compilers it asks (deps.h).
    std::string slot = compiler_version_slot(compiler), stamp = compiler_version_stamp(path), kept;
    if (probe_answer(slot, stamp, &kept)) return kept;
    std::string out;
    const std::string cmd[] = {std::string(compiler), "--version"};
    Run_Result r = run(t, cmd, Output_Mode::Quiet, &out, nullptr, 60ll * 1000000000);
    // Only a clean answer is kept; the file must not have changed meanwhile.
    if (r.started && r.exit_code == 0) compiler_version_keep(compiler, path, stamp, out);
    return std::string(compiler_version_line(out));
}

// [SECTION] Workers

// Logs a failed unit: its header line and at most 30 lines of the
// compiler's output, then "  ..." when there were more, as one block.
static void report_failure(Compile_Queue& q, std::string_view source, std::string_view output) {
    Task& t = *q.task;
    std::lock_guard lock(q.report_mu);
    std::string_view name = path_base(source);
    logf(t, "%.*s does not compile:", (int)name.size(), name.data());
    int logged = 0;
    auto put = [&](std::string_view line) {
        if (logged == 30) {
            log_line(t, "  ...");
            return false;
        }
        log_line(t, line);
        logged++;
        return true;
    };
    std::string_view rest = output, line;
    while (text_next_line(&rest, &line))
        if (!put(line)) return;
    // The piece after the last line feed, empty since the capture ends with
    // one: it closes the block with an empty line, and is the only line of
    // a compiler that never started.
    if (output.empty() || output.back() == '\n') put("");
}

static void build_task_worker(Compile_Queue* q) {
    Task& t = *q->task;
    std::string capture;
    int64_t count = (int64_t)q->units.size();
    // Each unit's temporary memory goes when it is done (rewound rather than
    // reset: without worker threads this runs on the task thread itself).
    size_t mark = temp_mark();
    while (!t.cancel.load() && !q->failed.load()) {
        int64_t i = q->next.fetch_add(1);
        if (i >= count) break;
        const Unit& u = q->units[i];
        (void)own_path_unlink(u.obj);
        capture.clear();
        Flags cmd = compile_command(q->compiler, *u.flags, u.src, u.obj);
        const std::string env[] = {q->tmpdir_env};
        Run_Result r = run(t, cmd, Output_Mode::Quiet, &capture, nullptr, 0, env);
        // A cancelled compiler was killed: its failure is not news; nor is
        // one whose command the gate took back.
        if (!t.cancel.load() && (!r.started || r.exit_code != 0)) {
            if (q->gate && !q->gate->holds(q->gate->arg)) q->voided.exchange(true);
            else report_failure(*q, u.src, capture);
            q->failed.exchange(true);
        }
        int64_t d = q->done.fetch_add(1) + 1;
        std::string_view name = path_base(u.src);
        set_status(t, (float)(0.1 + (double)d * 0.8 / (double)count), "Compiling: %lld of %lld (%.*s)", (long long)d,
                   (long long)count, (int)name.size(), name.data());
        temp_rewind(mark);
    }
}

// [SECTION] The compile step

bool compile_stamps_kept(std::string_view obj) {
    return file_exists(pjoin({obj, "pages.stamp"})) || file_exists(pjoin({obj, "runtime.stamp"}));
}

std::string compile_tmpdir_env(std::string_view obj) { return own_tmpdir_env(obj); }

void compile_temps_clean(std::string_view obj) {
    // Only in a folder of the launcher's own: one of the user's that obj
    // leads to keeps its "tmp" and its ".tmp" files.
    Own_Dir dir;
    if (own_dir_at(obj, false, &dir) != 0) return;
    own_remove_tree(dir, "tmp");
    std::vector<Own_Entry> entries;
    (void)own_list(dir, "", &entries);
    // The PGO probe's output is not the compile's: the probe may still run.
    for (const Own_Entry& e : entries)
        if (e.file && e.name.ends_with(".tmp") && !e.name.starts_with(PGO_PROBE_STEM)) (void)own_unlink(dir, e.name);
}

Compile_Result compile(Task& t, std::string_view compiler, const Compile_Lists& lists, std::span<const Unit> units,
                       std::string_view src, std::string_view obj, File_Ids* ids_in, const Compile_Gate* gate) {
    File_Ids own_ids;
    File_Ids& ids = ids_in ? *ids_in : own_ids;
    int64_t profile_ns = pgo_profile.empty() ? 0 : file_ids_mtime(ids, pgo_profile);
    std::string pages_stamp_path(pjoin({obj, "pages.stamp"}));
    std::string runtime_stamp_path(pjoin({obj, "runtime.stamp"}));
    std::string old_pages, old_runtime;
    bool pages_there = file_read_at_most(pages_stamp_path, &old_pages, SMALL_FILE_MAX);
    bool runtime_there = file_read_at_most(runtime_stamp_path, &old_runtime, SMALL_FILE_MAX);
    // The version is asked before the units only when a stamp is there to
    // compare with; a compile with none asks after them (a compiler start
    // less before the first unit, and the check that may run beside a
    // first build has kept the answer by then).
    std::string pages_sig, runtime_sig;
    auto sign = [&] {
        std::string version = compiler_version(t, compiler);
        pages_sig = compile_signature(compiler, lists.page, profile_ns, version);
        runtime_sig = compile_signature(compiler, lists.runtime, profile_ns, version);
    };
    if (pages_there || runtime_there) sign();
    bool pages_ok = pages_there && old_pages == pages_sig;
    bool runtime_ok = runtime_there && old_runtime == runtime_sig;

    // Header times: zqr.h reaches every unit; the run-time headers every unit
    // but the pages; the FFmpeg and Vulkan headers only the units compiled
    // with the runtime list, whose include path names them.
    int64_t game_h = file_ids_mtime(ids, pjoin({src, "include", "zqr.h"}));
    int64_t runtime_h = game_h;
    std::string runtime_dir(pjoin({src, "runtime"}));
    if (DIR* d = opendir(runtime_dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string_view name = e->d_name;
            if (name.size() >= 2 && name.ends_with(".h"))
                runtime_h = std::max(runtime_h, file_ids_mtime(ids, pjoin({runtime_dir, name})));
        }
        closedir(d);
    }
    int64_t runtime_list_h = std::max({runtime_h, newest_below(ids, pjoin({src, "ffmpeg", "include"})),
                                       newest_below(ids, pjoin({src, "vulkan", "include"}))});
    if (!lists.own_ffmpeg.empty())
        runtime_list_h = std::max(runtime_list_h, newest_below(ids, pjoin({lists.own_ffmpeg, "include"})));

    std::vector<Unit> todo;
    for (const Unit& u : units) {
        bool is_runtime = u.flags == &lists.runtime;
        bool stamp_ok = is_runtime ? runtime_ok : pages_ok;
        int64_t header = u.flags == &lists.page ? game_h : is_runtime ? runtime_list_h : runtime_h;
        int64_t obj_t = file_ids_mtime(ids, u.obj);
        // Compiled again unless the stamp matches and the object is strictly
        // newer than its source and its headers (equal times are not trusted).
        if (stamp_ok && obj_t > file_ids_mtime(ids, u.src) && obj_t > header) continue;
        todo.push_back(u);
    }
    // The biggest sources first: they take longest, and what is left for
    // the workers' last turn, when some of them have nothing more to take,
    // is then the quickest. Sources of one size keep their order.
    if (todo.size() > 1) {
        std::vector<std::pair<int64_t, Unit>> by_size;
        by_size.reserve(todo.size());
        for (Unit& u : todo) by_size.emplace_back(file_ids_size(ids, u.src), std::move(u));
        std::stable_sort(by_size.begin(), by_size.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        for (size_t i = 0; i < todo.size(); i++) todo[i] = std::move(by_size[i].second);
    }

    // Without stamps the next build compiles everything, so a failed or
    // cancelled compile is never taken for a finished one. With nothing to
    // compile nothing can fail: stamps that say the same stay untouched.
    if (!todo.empty()) {
        (void)own_path_unlink(pages_stamp_path);
        (void)own_path_unlink(runtime_stamp_path);
    }
    (void)own_path_unlink(pjoin({obj, "build.stamp"}));

    int64_t workers = host_logical_cpus();
    if (workers < 2) workers = 1;
    // The status names the compile from its start: its first unit may take
    // a while, and the step before it has ended.
    if (todo.empty()) {
        log_line(t, "The compiled files are up to date; nothing to compile.");
    } else {
        set_status(t, 0.1f, "Compiling %lld of %lld {file|files} on %lld {core|cores}", (long long)todo.size(),
                   (long long)units.size(), (long long)workers);
        logf(t, "Compiling %lld of %lld {file|files} on %lld {core|cores}", (long long)todo.size(),
             (long long)units.size(), (long long)workers);
    }

    Compile_Queue q;
    q.task = &t;
    q.compiler = std::string(compiler);
    q.units = todo;
    q.gate = gate;
    if (!todo.empty()) {
        compile_temps_clean(obj);
        q.tmpdir_env = compile_tmpdir_env(obj);
        workers_run(
            std::min(workers, (int64_t)todo.size()), [](void* p) { build_task_worker(static_cast<Compile_Queue*>(p)); },
            &q);
        compile_temps_clean(obj);
        // Written, or deleted by a compiler that failed.
        for (const Unit& u : todo) file_ids_forget(ids, u.obj);
    }

    if (t.cancel.load()) return Compile_Result::Cancelled;
    if (q.voided.load() || (gate && !gate->holds(gate->arg))) return Compile_Result::Voided;
    if (q.failed.load()) {
        t.failed = true;
        return Compile_Result::Failed;
    }
    if (!pages_there && !runtime_there) sign();
    (void)own_path_write_if_changed(pages_stamp_path, pages_sig, Write_Way::Plain);
    (void)own_path_write_if_changed(runtime_stamp_path, runtime_sig, Write_Way::Plain);
    return Compile_Result::Ok;
}

}  // namespace launcher
