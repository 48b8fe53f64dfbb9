// Detection of the C compiler, FFmpeg and Wine. Every candidate is run,
// Quiet and with a time limit; the records are computed outside the lock
// and stored in one locked step.
//
// Index of this file:
// [SECTION] Records and their readers
// [SECTION] Small text helpers
// [SECTION] C compilers
// [SECTION] FFmpeg
// [SECTION] Wine
// [SECTION] The check
#include "launcher/core/deps.h"
#include "shared/zo_system/base/text.h"

#include "launcher/core/bundle.h"
#include "launcher/core/host/host.h"
#include "launcher/core/own_dir.h"
#include "launcher/core/paths.h"
#include "launcher/core/probe_cache.h"
#include "launcher/core/process.h"
#include "launcher/core/settings.h"
#include "launcher/core/task.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/lower.h"
#include "shared/zo_system/base/temp.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace launcher {

//-------------------------------------------------------------------------
// [SECTION] Records and their readers
//-------------------------------------------------------------------------

Dep deps[3];
std::vector<Compiler> compilers;
std::mutex deps_mutex;
static zo_i18n::Text probe_error;  // guarded by deps_mutex
std::atomic<bool> deps_checked{false};
Deps_Limits deps_limits;

namespace {

std::string_view text_trim_crlf(std::string_view s) { return text_trim(s, " \t\r\n"); }

struct Dep_Text {
    const char* name;
    const char* purpose;
};
const Dep_Text DEP_TEXTS[3] = {
    {"C compiler", "builds the game from the bundled sources"},
    {"FFmpeg", "converts the movies (the game plays them without it)"},
    {"Wine", "runs the movie converter (a Windows program) for Convert Movies"},
};

// Debian's package manager; installs run it as root (run_elevated).
constexpr std::string_view APT_GET = "/usr/bin/apt-get";

void store_dep(Dep_Kind kind, Dep d) {
    d.name = DEP_TEXTS[(int)kind].name;
    d.purpose = DEP_TEXTS[(int)kind].purpose;
    std::lock_guard<std::mutex> lock(deps_mutex);
    deps[(int)kind] = std::move(d);
}

}  // namespace

Dep dep_get(Dep_Kind kind) {
    std::lock_guard<std::mutex> lock(deps_mutex);
    return deps[(int)kind];
}

zo_i18n::Text compiler_probe_error() {
    std::lock_guard<std::mutex> lock(deps_mutex);
    return probe_error;
}

std::vector<Compiler> compilers_get() {
    std::lock_guard<std::mutex> lock(deps_mutex);
    return compilers;
}

void choose_compiler() {
    std::string setting = settings_get(&Settings::compiler);
    std::string chosen;
    {
        std::lock_guard<std::mutex> lock(deps_mutex);
        if (compilers.empty()) return;
        chosen = compilers[0].path;
        for (const Compiler& c : compilers)
            if (c.path == setting) {
                chosen = c.path;
                break;
            }
        deps[(int)Dep_Kind::Compiler].path = chosen;
        deps[(int)Dep_Kind::Compiler].note = chosen;
        deps[(int)Dep_Kind::Compiler].note_format = {};
    }
    // The setting has a lock of its own: it is changed and saved after
    // deps_mutex is released, so the two are never held together.
    if (setting != chosen) {
        settings_set(&Settings::compiler, chosen);
        save_settings();  // a failed write leaves the choice in memory only
    }
}

void select_compiler(std::string_view path) {
    settings_set(&Settings::compiler, path);
    save_settings();
    choose_compiler();
}

bool compiler_is_clang() {
    std::string setting = settings_get(&Settings::compiler);
    std::lock_guard<std::mutex> lock(deps_mutex);
    for (const Compiler& c : compilers)
        if (c.path == setting) return c.clang;
    return ascii_lower(setting).find("clang") != std::string::npos;
}

std::string compiler_label(std::string_view path) {
    std::lock_guard<std::mutex> lock(deps_mutex);
    for (const Compiler& c : compilers)
        if (c.path == path) return c.label;
    return std::string(path);
}

std::string_view app_wine() {
    std::string exe = host_exe_path();
    size_t slash = exe.rfind('/');
    if (exe.empty() || slash == std::string::npos) return {};
    std::string_view dir = std::string_view(exe).substr(0, slash);
    size_t up = dir.rfind('/');
    if (up == std::string_view::npos || dir.substr(up + 1) != "MacOS") return {};
    std::string_view cand = pjoin({dir.substr(0, up), "Resources", "wine", "bin", "wine"});
    return file_exists(cand) ? cand : std::string_view();
}

//-------------------------------------------------------------------------
// [SECTION] Small text helpers
//-------------------------------------------------------------------------

namespace {

std::string_view first_line(std::string_view s) {
    size_t lf = s.find('\n');
    return lf == std::string_view::npos ? s : s.substr(0, lf);
}

bool contains(std::string_view s, std::string_view what) { return s.find(what) != std::string_view::npos; }

}  // namespace

std::string_view wine_version_line(std::string_view out) {
    std::string_view first, line;
    while (text_next_line(&out, &line)) {
        line = text_trim_crlf(line);
        if (line.substr(0, 5) == "wine-") return line;
        if (first.empty()) first = line;
    }
    return first;
}

//-------------------------------------------------------------------------
// [SECTION] C compilers
//-------------------------------------------------------------------------

std::string compiler_version_stamp(std::string_view path) {
    std::string id = file_identity(path);
    return id.empty() ? id : id + "|--version";
}

std::string_view compiler_version_line(std::string_view out) {
    std::string_view line = out.substr(0, out.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

std::string compiler_version_slot(std::string_view compiler) { return "version " + std::string(compiler); }

void compiler_version_keep(std::string_view compiler, std::string_view path, const std::string& stamp,
                           std::string_view out) {
    if (!stamp.empty() && compiler_version_stamp(path) == stamp)
        probe_keep(compiler_version_slot(compiler), stamp, compiler_version_line(out));
}

std::string_view probe_source() {
    // Threads, the SSE square root and the math and loader libraries: what
    // the game's build needs of a compiler and what its programs need here.
    // The first lines refuse every compiler that is not a Clang, whatever it
    // calls itself: the port's flags and its profile are Clang's.
    static const char SRC[] = "#ifndef __clang__\n"
                              "#error corvanthile-probe-needs-clang\n"
                              "#endif\n"
                              "#include <pthread.h>\n"
                              "#include <stdio.h>\n"
                              "#if defined(__x86_64__)\n"
                              "#include <xmmintrin.h>\n"
                              "#else\n"
                              "#include <arm_neon.h>\n"
                              "#endif\n"
                              "#ifdef _WIN32\n"
                              "#include <windows.h>\n"
                              "#include <dxgi.h>\n"
                              "#endif\n"
                              "static void *f(void *p) { return p; }\n"
                              "int main(void) {\n"
                              "\tpthread_t t;\n"
                              "\tpthread_create(&t, 0, f, 0);\n"
                              "\tpthread_join(t, 0);\n"
                              "#if defined(__x86_64__)\n"
                              "\tprintf(\"ok %d\\n\", (int)_mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(16.0f))));\n"
                              "#else\n"
                              "\tprintf(\"ok %d\\n\", (int)vgetq_lane_f32(vsqrtq_f32(vdupq_n_f32(16.0f)), 0));\n"
                              "#endif\n"
                              "\treturn 0;\n"
                              "}\n";
    return {SRC, sizeof SRC - 1};
}

namespace {

// The install command and label of a dependency that Debian packages.
void apt_install(Dep& d, std::initializer_list<const char*> pkgs, const char* what);

const char* const NOT_CLANG = "GCC (the game is built with Clang here)";

int64_t whole_seconds(int64_t ns) { return ns / 1'000'000'000; }

// Writes the probe's source into the data folder, once for all candidates.
// Empty on success, else "Cannot write PATH: REASON": a full or read-only
// data folder is no fault of the compilers.
zo_i18n::Text write_probe_source() {
    std::string_view dir = data_path(DATA_PROBE);
    std::string src(pjoin({dir, "probe.c"}));
    // Only in a folder of the launcher's own.
    Own_Dir probe;
    if (int e = own_dir_at(dir, true, &probe))
        return own_refused(e) ? own_refusal_text(dir, e)
                              : zo_i18n::textf("Cannot write %s: %s", src.c_str(), zo_i18n::errno_reason(e));
    // Written again only when it differs: a full disk then shows here and
    // not as a compiler that cannot write its program (probe_room tells
    // that one apart when the source was already there).
    int e = own_path_write_if_changed(src, probe_source(), Write_Way::Plain);
    if (e == 0) return {};
    return zo_i18n::textf("Cannot write %s: %s", src.c_str(), zo_i18n::errno_reason(e));
}

// The program the compiler cc builds from the probe's source: one of its
// own in the probe folder, so that the candidates' probes run at once.
std::string probe_program(std::string_view cc) {
    return std::string(pjoin({data_path(DATA_PROBE), temp_printf("probe-%016llx", (unsigned long long)text_hash(cc))}));
}

// Whether the probe folder has room for the program a compiler writes
// there: when every candidate failed, a full (or read-only) data folder is
// the reason, not the compilers. Empty when it has room, else "Cannot write
// PATH: REASON".
zo_i18n::Text probe_room() {
    std::string prog(pjoin({data_path(DATA_PROBE), "probe"}));
    std::string path(pjoin({data_path(DATA_PROBE), "room.tmp"}));
    int fd = own_path_open_write(path, Own_Write::Empty, 0600);
    int err = fd < 0 ? errno : 0;
    if (fd >= 0) {
        // A megabyte really written (no hole): more than the probe's program.
        const std::string block(64 * 1024, '\0');
        for (int i = 0; i < 16 && err == 0; i++)
            if (!file_write_all(fd, block)) err = errno ? errno : ENOSPC;
        if (err == 0 && fsync(fd) != 0) err = errno;
        close(fd);
    }
    (void)own_path_unlink(path);
    if (err == 0) return {};
    return zo_i18n::textf("Cannot write %s: %s", prog.c_str(), zo_i18n::errno_reason(err));
}

// The command that builds the probe program with the compiler cc.
std::vector<std::string> probe_command(std::string_view cc) {
    std::string_view dir = data_path(DATA_PROBE);
    std::string prog = probe_program(cc);
    return {std::string(cc), "-O0", std::string(pjoin({dir, "probe.c"})), "-o", prog, "-pthread", "-lm", "-ldl"};
}

// How one check runs its programs: whether it reuses kept answers, and the
// priority of the programs whose answers no build beside it waits for.
struct Deps_Way {
    Deps_Probes probes = Deps_Probes::Kept;
    Child_Priority aside = Child_Priority::Normal;
};

// Empty on success, else the reason the candidate cannot build the game.
zo_i18n::Text probe_compiler(Task& t, std::string_view cc, Child_Priority priority) {
    std::string prog = probe_program(cc);
    // An earlier answer's program goes first, from the folder of our own
    // that write_probe_source checked.
    Own_Dir dir;
    if (own_dir_at(data_path(DATA_PROBE), false, &dir) == 0) (void)own_unlink(dir, path_base(prog));

    std::string out;
    std::vector<std::string> build = probe_command(cc);
    // Its temporary files in the probe folder (emptied by detect_compilers),
    // not in the system's, where a probe cut short would leave them.
    const std::string env[] = {own_tmpdir_env(data_path(DATA_PROBE))};
    Run_Result r = run(t, build, Output_Mode::Quiet, &out, nullptr, deps_limits.compile_ns, env, priority);
    if (!r.started) return zo_i18n::plain_text("it does not start");
    if (contains(out, PROBE_NOT_CLANG)) return zo_i18n::plain_text(NOT_CLANG);
    if (r.exit_code == -1)
        return zo_i18n::textf("it did not finish within %d {second|seconds}",
                              (int)whole_seconds(deps_limits.compile_ns));
    if (r.exit_code != 0) {
        std::string said(text_trim_crlf(first_line(out)));
        if (said.empty()) return zo_i18n::plain_text("it cannot build the game (no output)");
        return zo_i18n::textf("it cannot build the game (%s)", said.c_str());
    }

    out.clear();
    const std::string exec[] = {prog};
    r = run(t, exec, Output_Mode::Quiet, &out, nullptr, deps_limits.run_ns, {}, priority);
    if (!r.started || r.exit_code != 0 || out.substr(0, 4) != "ok 4")
        return zo_i18n::plain_text("the programs it makes do not run here");
    return {};
}

struct Compiler_Check {
    std::vector<Compiler> listed;
    std::vector<zo_i18n::Text> rejected;  // "name: reason"
    std::set<std::string> seen_paths;     // exact paths: this file system tells case apart
    std::set<std::string> seen_versions;  // --version after its first word
};

// What a compiler's probe answer depends on: the compiler file, the probe's
// source and command, and the PATH its driver searches for the linker.
// Empty when the compiler cannot be examined (nothing is kept then).
std::string compiler_stamp(const std::string& path) {
    std::string id = probe_file_stamp(path);
    if (id.empty()) return id;
    const char* env = getenv("PATH");
    std::string s = id;
    s += temp_printf("|probe %016llx|", (unsigned long long)text_hash(probe_source()));
    for (const std::string& arg : probe_command(path)) s += arg + " ";
    return s + "|PATH=" + (env ? env : "");
}

// The kept answers of a compiler: "refused" for one that is not a Clang,
// else "pass" and a line feed before its --version output.
constexpr std::string_view KEPT_REFUSED = "refused";
constexpr std::string_view KEPT_PASS = "pass\n";

// "name: reason", with the reason shown in the user's language.
zo_i18n::Text rejection(std::string_view path, const zo_i18n::Text& why) {
    std::string name(path_base(path));
    zo_i18n::Text r = zo_i18n::textf("%s: %s", name.c_str(), why.en.c_str());
    zo_i18n::text_arg(&r, 1, why);
    return r;
}

// What the probe of one candidate found: why it cannot build the game, or
// (empty why) its --version output.
struct Probe_Found {
    std::string path;
    zo_i18n::Text why;
    std::string out;
    Deps_Probes probes = Deps_Probes::Kept;
    Task* t = nullptr;
    Child_Priority priority = Child_Priority::Normal;
    pthread_t thread{};
    bool started = false;
};

// A candidate's `--version`, asked while its probe builds: the answer is
// used only when the probe passes, and the question is stopped when it
// does not (a compiler that hangs must not hold the check for longer than
// its probe). It runs under a task record of its own, so that stopping it
// stops nothing else.
struct Version_Ask {
    Task own;
    std::string path;
    Child_Priority priority = Child_Priority::Normal;
    std::string stamp;  // compiler_version_stamp before the question
    std::string out;
    bool answered = false;  // it ran and exited with 0
    pthread_t thread{};
    bool started = false;
};

void version_ask(Version_Ask& v) {
    v.stamp = compiler_version_stamp(v.path);
    const std::string cmd[] = {v.path, "--version"};
    Run_Result r = run(v.own, cmd, Output_Mode::Quiet, &v.out, nullptr, deps_limits.run_ns, {}, v.priority);
    v.answered = r.started && r.exit_code == 0;
}

void* version_ask_main(void* arg) {
    version_ask(*static_cast<Version_Ask*>(arg));
    temp_reset();
    return nullptr;
}

void version_stop(Version_Ask& v) {
    v.own.cancel.store(true);
    std::lock_guard lock(v.own.mu);
    for (const Child_Process& c : v.own.children) kill_child(c);
}

// Probes one candidate, or takes its kept answer. Any thread: each
// candidate builds a program of its own, and the answers' store locks.
void probe_candidate(Probe_Found& f) {
    const std::string& path = f.path;
    std::string slot = "compiler " + path, stamp = compiler_stamp(path), kept;
    if (f.probes == Deps_Probes::Kept && probe_answer(slot, stamp, &kept) &&
        (kept == KEPT_REFUSED || kept.starts_with(KEPT_PASS))) {
        if (kept == KEPT_REFUSED) f.why.en = NOT_CLANG;
        else f.out = kept.substr(KEPT_PASS.size());
        return;
    }
    // The version is asked beside the probe's build rather than after it:
    // one compiler start less on the way to the build.
    Version_Ask v;
    v.path = path;
    v.priority = f.priority;
    v.started = pthread_create(&v.thread, nullptr, version_ask_main, &v) == 0;
    f.why = probe_compiler(*f.t, path, f.priority);
    if (!f.why.en.empty()) version_stop(v);
    if (v.started) pthread_join(v.thread, nullptr);
    else if (f.why.en.empty()) version_ask(v);
    bool definite = f.why.en == NOT_CLANG;
    if (f.why.en.empty()) {
        // What the question logged (its time limit) goes to the check's log.
        for (const std::string& line : v.own.lines) log_line(*f.t, line);
        f.out = std::move(v.out);
        definite = v.answered;
        // The build's compile names the same line: it takes it from here.
        if (definite) compiler_version_keep(path, path, v.stamp, f.out);
    }
    // A compiler changed while it was probed is asked again next time;
    // so is one that failed for a reason outside itself (a missing
    // header, a slow disk).
    if (definite && !stamp.empty() && compiler_stamp(path) == stamp)
        probe_keep(slot, stamp, f.why.en.empty() ? std::string(KEPT_PASS) + f.out : std::string(KEPT_REFUSED));
    else probe_forget(slot);
}

void* probe_candidate_main(void* arg) {
    probe_candidate(*static_cast<Probe_Found*>(arg));
    temp_reset();
    return nullptr;
}

// Lists or rejects a probed candidate, in the candidates' order.
void check_compiler(Compiler_Check& cc, const Probe_Found& f) {
    const std::string& path = f.path;
    if (!f.why.en.empty()) {
        cc.rejected.push_back(rejection(path, f.why));
        return;
    }
    const std::string& out = f.out;
    // Two names of one toolchain (clang and clang-14 in one folder) print
    // the same text but for the name: list the first only.
    size_t blank = out.find(' ');
    std::string key = blank == std::string::npos ? std::string() : out.substr(blank + 1);
    if (!key.empty() && !cc.seen_versions.insert(key).second) return;
    if (!contains(out, "clang")) {
        cc.rejected.push_back(rejection(path, zo_i18n::plain_text(NOT_CLANG)));
        return;
    }
    cc.listed.push_back(Compiler{path, true, ""});
}

// The compilers the check probes, in the order it lists them: the
// setting's own (a path), then what PATH finds for "clang" and "cc".
std::vector<std::string> compiler_candidates() {
    std::vector<std::string> cands;
    std::string setting = settings_get(&Settings::compiler);
    if (!setting.empty() && setting[0] == '/' && file_exists(setting)) cands.push_back(setting);
    for (const char* name : {"clang", "cc"}) {
        std::string p = find_program(name);
        if (!p.empty()) cands.push_back(p);
    }
    return cands;
}

void detect_compilers(Task& t, const Deps_Way& way) {
    set_status(t, -1, "Looking for C compilers");
    std::vector<std::string> cands = compiler_candidates();

    Compiler_Check cc;
    zo_i18n::Text cannot_write = write_probe_source();
    // The candidates are probed at once, each building its own program (a
    // probe is a compile, a link and a run: most of the check's time), then
    // listed in their order. A probe whose thread cannot start runs here.
    std::vector<Probe_Found> found;
    found.reserve(cands.size());
    for (const std::string& c : cands)
        if (cannot_write.en.empty() && cc.seen_paths.insert(c).second)
            found.push_back(Probe_Found{c, {}, {}, way.probes, &t});
    // The first is the compiler a build beside the check compiles with
    // (compiler_guess): the build waits for its answer.
    for (size_t i = 1; i < found.size(); i++) found[i].priority = way.aside;
    for (size_t i = 1; i < found.size(); i++)
        found[i].started = pthread_create(&found[i].thread, nullptr, probe_candidate_main, &found[i]) == 0;
    size_t mark = temp_mark();
    for (size_t i = 0; i < found.size(); i++) {
        if (found[i].started) pthread_join(found[i].thread, nullptr);
        else probe_candidate(found[i]);
        temp_rewind(mark);
    }
    own_tmpdir_clean(data_path(DATA_PROBE));
    for (const Probe_Found& f : found) check_compiler(cc, f);

    if (cannot_write.en.empty() && cc.listed.empty() && !cc.rejected.empty()) cannot_write = probe_room();

    Dep d;
    if (!cannot_write.en.empty()) {
        // Installing a compiler would not help: nothing to offer.
        d.note = cannot_write.en;
        d.note_format = cannot_write.format;
    } else if (cc.listed.empty()) {
        // "a: why; b: why", each reason shown in the user's language.
        zo_i18n::Text note = zo_i18n::plain_text("none found");
        for (size_t i = 0; i < cc.rejected.size(); i++) {
            if (i == 0) {
                note = cc.rejected[0];
                continue;
            }
            zo_i18n::Text both = zo_i18n::textf("%s; %s", note.en.c_str(), cc.rejected[i].en.c_str());
            zo_i18n::text_arg(&both, 0, note);
            zo_i18n::text_arg(&both, 1, cc.rejected[i]);
            note = std::move(both);
        }
        d.note = note.en;
        d.note_format = note.format;
        apt_install(d, {"clang", "lld"}, "Clang and LLD");
    } else {
        // Clang first, each group in candidate order (every listed entry is
        // a Clang today, so this keeps the candidate order).
        std::stable_partition(cc.listed.begin(), cc.listed.end(), [](const Compiler& c) { return c.clang; });
        for (Compiler& c : cc.listed) {
            const char* kind = c.clang ? "Clang" : "GCC";
            int64_t same = std::count_if(cc.listed.begin(), cc.listed.end(),
                                         [&](const Compiler& o) { return o.clang == c.clang; });
            c.label = same == 1 ? kind : std::string(kind) + " \u2014 " + c.path;
        }
        d.path = cc.listed[0].path;
        d.note = cc.listed[0].path;
    }
    {
        std::lock_guard<std::mutex> lock(deps_mutex);
        compilers = cc.listed;
        probe_error = cannot_write;
    }
    store_dep(Dep_Kind::Compiler, std::move(d));
    choose_compiler();
}

//-------------------------------------------------------------------------
// [SECTION] FFmpeg
//-------------------------------------------------------------------------

bool bundle_has(std::string_view name) {
    for (const Bundle_Entry& e : bundle_entries)
        if (e.name == name) return true;
    return false;
}

void apt_install(Dep& d, std::initializer_list<const char*> pkgs, const char* what) {
    if (file_exists(APT_GET)) {
        d.install = {std::string(APT_GET), "install", "-y"};
        for (const char* p : pkgs) d.install.push_back(p);
        d.install_label = std::string("Install ") + what + " (apt-get)";
        d.install_admin = true;
    } else {
        d.install_label = std::string("Install ") + what + " with your system's package manager";
    }
}

// What `ffmpeg -hide_banner -encoders` says of a candidate: "strong" when
// it names both libx264 and aac, "weak" when it runs without them, empty
// when it does not start or fails. A definite answer is kept.
std::string ffmpeg_encoders(Task& t, const std::string& path, const Deps_Way& way) {
    const std::string cmd[] = {path, "-hide_banner", "-encoders"};
    std::string slot = "ffmpeg " + path, stamp = probe_file_stamp(path), kept;
    if (!stamp.empty()) stamp += "|-hide_banner -encoders";
    if (way.probes == Deps_Probes::Kept && probe_answer(slot, stamp, &kept) && (kept == "strong" || kept == "weak"))
        return kept;
    std::string out;
    Run_Result r = run(t, cmd, Output_Mode::Quiet, &out, nullptr, deps_limits.run_ns, {}, way.aside);
    if (!r.started || r.exit_code != 0) {
        probe_forget(slot);
        return {};
    }
    std::string answer = contains(out, " libx264 ") && contains(out, " aac ") ? "strong" : "weak";
    if (!stamp.empty() && probe_file_stamp(path) + "|-hide_banner -encoders" == stamp) probe_keep(slot, stamp, answer);
    else probe_forget(slot);
    return answer;
}

void detect_ffmpeg(Task& t, const Deps_Way& way) {
    set_status(t, -1, "Looking for FFmpeg");
    Dep d;
    if (bundle_has("tools/ffmpeg.exe")) {
        d.path = data_path(DATA_TOOLS, "ffmpeg.exe");
        d.note = "included with the launcher";
        d.included = true;
        store_dep(Dep_Kind::FFmpeg, std::move(d));
        return;
    }
    if (bundle_has("tools/wine/ffmpeg.exe")) {
        d.path = data_path(DATA_TOOLS, "wine", "ffmpeg.exe");
        d.note = "included with the launcher (the Windows FFmpeg: Convert Movies runs it through Wine)";
        d.included = true;
        store_dep(Dep_Kind::FFmpeg, std::move(d));
        return;
    }

    std::vector<std::string> cands;
    std::string found = find_program("ffmpeg");
    if (!found.empty()) cands.push_back(found);
    for (const char* p : {"/usr/bin/ffmpeg", "/usr/local/bin/ffmpeg"})
        if (file_exists(p)) cands.push_back(p);

    std::string weak;
    for (const std::string& c : cands) {
        std::string encoders = ffmpeg_encoders(t, c, way);
        if (encoders.empty()) continue;
        if (encoders == "strong") {
            d.path = c;
            d.note = c;
            d.included = true;
            store_dep(Dep_Kind::FFmpeg, std::move(d));
            return;
        }
        if (weak.empty()) weak = c;
    }
    if (!weak.empty()) {
        d.path = weak;
        zo_i18n::Text note = zo_i18n::textf("%s (it has no H.264 encoder: it cannot convert the movies)", weak.c_str());
        d.note = std::move(note.en);
        d.note_format = std::move(note.format);
    } else {
        d.note = "not found";
    }
    apt_install(d, {"ffmpeg"}, "FFmpeg");
    store_dep(Dep_Kind::FFmpeg, std::move(d));
}

//-------------------------------------------------------------------------
// [SECTION] Wine
//-------------------------------------------------------------------------

const char PATH_MARK[] = "@@CORVANTHILE_PATH@@";

// The folders of the PATH that the user's login shell sets up. The shell
// runs as a login shell (not an interactive one, which could wait for a
// terminal) in its own process group, which the time limit kills whole.
std::vector<std::string> shell_path(Task& t, Child_Priority priority) {
    std::vector<std::string> dirs;
    const char* env = getenv("SHELL");
    std::string shell = env && *env && file_exists(env) ? env : host_login_shell();
    if (shell.empty() || !file_exists(shell)) return dirs;
    std::string script = std::string("printf '\\n") + PATH_MARK + "%s" + PATH_MARK + "\\n' \"$PATH\"";
    const std::string cmd[] = {shell, "-l", "-c", script};
    std::string out;
    Run_Result r = run(t, cmd, Output_Mode::Quiet, &out, nullptr, deps_limits.shell_ns, {}, priority);
    if (!r.started) return dirs;
    size_t a = out.find(PATH_MARK);
    if (a == std::string::npos) return dirs;
    a += sizeof PATH_MARK - 1;
    size_t b = out.find(PATH_MARK, a);
    if (b == std::string::npos) return dirs;
    std::string_view path = std::string_view(out).substr(a, b - a);
    size_t i = 0;
    while (i <= path.size()) {
        size_t colon = path.find(':', i);
        if (colon == std::string_view::npos) colon = path.size();
        if (colon > i) dirs.emplace_back(path.substr(i, colon - i));
        i = colon + 1;
    }
    return dirs;
}

// Whether a Wine candidate runs `--version` with success; *line is then its
// version line. A definite answer is kept.
bool wine_version(Task& t, const std::string& path, const Deps_Way& way, std::string* line) {
    const std::string cmd[] = {path, "--version"};
    std::string slot = "wine " + path, stamp = probe_file_stamp(path), kept;
    if (!stamp.empty()) stamp += "|--version";
    if (way.probes == Deps_Probes::Kept && probe_answer(slot, stamp, &kept) && !kept.empty()) {
        *line = kept;
        return true;
    }
    std::string out;
    Run_Result r = run(t, cmd, Output_Mode::Quiet, &out, nullptr, deps_limits.run_ns, {}, way.aside);
    *line = wine_version_line(out);
    bool ok = r.started && r.exit_code == 0;
    // A Wine that answers with nothing at all is taken, but not kept.
    if (ok && !line->empty() && probe_file_stamp(path) + "|--version" == stamp) probe_keep(slot, stamp, *line);
    else probe_forget(slot);
    return ok;
}

void detect_wine(Task& t, const Deps_Way& way) {
    set_status(t, -1, "Looking for Wine");
    // Candidates in order, each tried once; the first that runs is taken,
    // so the later places (the login shell's PATH costs a shell start) are
    // only looked at when the earlier ones gave nothing.
    std::vector<std::string> tried;
    Dep d;
    auto take = [&](std::string_view p) {
        if (p.empty() || !file_exists(p)) return false;
        if (std::find(tried.begin(), tried.end(), p) != tried.end()) return false;
        tried.emplace_back(p);
        std::string c(p);
        std::string version;
        if (!wine_version(t, c, way, &version)) return false;
        d.path = c;
        d.note = version + " (" + c + ")";
        return true;
    };
    // No quarantine attribute exists on this system, so the launcher's own
    // Wine needs no clearing before it runs.
    bool found = take(app_wine()) || take(find_program("wine"));
    if (!found)
        for (const std::string& dir : shell_path(t, way.aside))
            if ((found = take(pjoin({dir, "wine"})))) break;
    if (!found)
        for (const char* p : {"/usr/bin/wine", "/usr/local/bin/wine", "/opt/wine-stable/bin/wine"})
            if ((found = take(p))) break;
    if (!found) found = take(find_program("wine64"));

    if (!found) {
        d.note = "not found (only Convert Movies needs it)";
        apt_install(d, {"wine", "wine64"}, "Wine");
    }
    store_dep(Dep_Kind::Wine, std::move(d));
}

}  // namespace

//-------------------------------------------------------------------------
// [SECTION] The check
//-------------------------------------------------------------------------

namespace {

// One search of the check, on a thread of its own.
struct Side_Search {
    Task* t = nullptr;
    Deps_Way way;
    void (*detect)(Task&, const Deps_Way&) = nullptr;
    pthread_t thread{};
    bool started = false;
};

void* side_search_main(void* arg) {
    Side_Search* s = static_cast<Side_Search*>(arg);
    s->detect(*s->t, s->way);
    return nullptr;
}

}  // namespace

std::string compiler_guess() {
    std::vector<std::string> cands = compiler_candidates();
    return cands.empty() ? std::string() : std::move(cands[0]);
}

void check_deps_task(Task& t, Deps_Probes probes, const Deps_Beside* beside) {
    // The three searches run at once: each waits for programs of its own
    // (the compilers' probe builds, FFmpeg, Wine and the login shell) and
    // none reads what another finds. A search whose thread cannot start
    // runs on this one.
    const Deps_Way way{probes, beside ? Child_Priority::Background : Child_Priority::Normal};
    Side_Search sides[] = {{&t, way, detect_ffmpeg}, {&t, way, detect_wine}};
    for (Side_Search& s : sides) s.started = pthread_create(&s.thread, nullptr, side_search_main, &s) == 0;
    size_t mark = temp_mark();
    detect_compilers(t, way);
    temp_rewind(mark);
    if (beside && beside->compiler_chosen) beside->compiler_chosen(beside->arg);
    for (Side_Search& s : sides) {
        if (s.started) pthread_join(s.thread, nullptr);
        else s.detect(t, way);
        temp_rewind(mark);
    }
    // One sentence per tool, so that the Activity panel can show each whole
    // in the user's language, its note too.
    auto log_note = [&](zo_i18n::Text line, Dep_Kind kind) {
        Dep d = dep_get(kind);
        zo_i18n::text_arg(&line, 0, {d.note, d.note_format});
        log_text(t, line);
    };
    log_note(zo_i18n::textf("C compiler: %s", dep_get(Dep_Kind::Compiler).note.c_str()), Dep_Kind::Compiler);
    log_note(zo_i18n::textf("FFmpeg: %s", dep_get(Dep_Kind::FFmpeg).note.c_str()), Dep_Kind::FFmpeg);
    log_note(zo_i18n::textf("Wine: %s", dep_get(Dep_Kind::Wine).note.c_str()), Dep_Kind::Wine);
    deps_checked.exchange(true);
    set_status(t, 1, "Checked what is installed");
}

}  // namespace launcher
