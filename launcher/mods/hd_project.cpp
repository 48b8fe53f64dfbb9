// HD Project import (see hd_project.h): checks, unpacking, the pack's tools
// on copies of the game's archives, and the swap into the HD folder.
//
// Index of this file:
// [SECTION] Tables and the work folder
// [SECTION] The job, and how its steps end
// [SECTION] Unpacking the ZIP
// [SECTION] The game's archives, unpacked by the pack's archive tool
// [SECTION] Scripts, texture tools and injection
// [SECTION] The new HD folder in place
// [SECTION] The whole import
#include "launcher/mods/hd_project.h"

#include "launcher/core/game_cfg.h"
#include "launcher/core/deps.h"
#include "launcher/core/own_dir.h"
#include "launcher/core/paths.h"
#include "launcher/core/process.h"
#include "launcher/core/settings.h"
#include "launcher/core/task.h"
#include "launcher/core/wine.h"
#include "launcher/mods/import.h"
#include "launcher/mods/hd_state.h"
#include "launcher/mods/tools.h"
#include "launcher/mods/unpack.h"
#include "launcher/mods/zip.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/lower.h"
#include "shared/zo_system/base/temp.h"
#include "shared/zo_system/base/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace launcher {

//-----------------------------------------------------------------------------
// [SECTION] Tables and the work folder
//-----------------------------------------------------------------------------

Disk_Free (*hd_disk_free)(std::string_view path) = disk_free;

const Hd_Zone HD_ZONES[20] = {
    {"Z2", "z002", "loc006"},  {"Z3", "z003", "loc007"},  {"Z4", "z004", "loc008"},  {"Z6", "z006", "loc010"},
    {"Z8", "z008", "loc012"},  {"Z10", "z010", "loc014"}, {"Z15", "z015", "loc015"}, {"Z16", "z016", "loc016"},
    {"Z17", "z017", "loc017"}, {"Z18", "z018", "loc018"}, {"Z19", "z019", "loc019"}, {"Z20", "z020", "loc020"},
    {"Z21", "z021", "loc021"}, {"Z22", "z022", "loc022"}, {"Z23", "z023", "loc023"}, {"Z24", "z024", "loc024"},
    {"Z26", "z026", "loc026"}, {"Z27", "z027", "loc027"}, {"Z29", "z029", "loc019"}, {"Z30", "z030", "loc030"},
};

const Hd_Main_Char HD_MAIN_CHARS[6] = {
    {201, 794339, 2130264}, {202, 886815, 2410136}, {203, 777069, 2128868},
    {204, 714859, 2326632}, {205, 719745, 2164820}, {206, 830980, 2288372},
};

// Room for the game's archives while they are unpacked and rebuilt, on top
// of the unpacked ZIP: about half of the 25 GB the whole pack needs.
static constexpr uint64_t HD_WORK_ROOM = 12'500'000'000;

static constexpr std::string_view REQUIRED[] = {
    "SupportFiles/vrnttool.exe", "SupportFiles/VARNHT_HDProject.exe", "SupportFiles/VARNHT_ModelsHD.exe",
    "Data/LoadHDPCs.tx1",        "Data/LoadHDEnvironments.txt",
};

// pjoin's path kept past the next rewind of temporary memory.
static std::string joined_path(std::initializer_list<std::string_view> parts) { return std::string(pjoin(parts)); }

static int64_t file_size_of(std::string_view path) {
    struct stat st;
    if (stat(temp_cstr(path), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return int64_t(st.st_size);
}

// A tool's output counts only when it is there and not empty: a crashed
// tool can exit with any code.
static bool output_ok(std::string_view path) { return file_size_of(path) > 0; }

static std::string ascii_upper(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return r;
}

// A name from a script that becomes one element of a path: no separator of
// either system, no "." or "..", no drive letter or control character.
static bool plain_name(std::string_view s) {
    if (s.empty() || s == "." || s == "..") return false;
    for (char c : s)
        if (c == '/' || c == '\\' || c == ':' || (unsigned char)c < 0x20 || c == 0x7F) return false;
    return true;
}

bool hd_zip_wanted(std::string_view lower) {
    if (lower.ends_with('/')) return false;
    return lower.starts_with("textures/") || lower.starts_with("data/") || lower.starts_with("supportfiles/");
}

void hd_work_clean(const Own_Dir& work, const Keep_Names& wanted) {
    std::vector<Own_Entry> entries;
    if (own_list(work, "", &entries) != 0) return;
    for (const Own_Entry& e : entries) {
        std::string lower = utf8_lower(e.name);
        if (e.dir && (lower == "textures" || lower == "data" || lower == "supportfiles"))
            own_prune(work, e.name, wanted);
        else if (e.name != OWN_MARK) own_remove_tree(work, e.name);
    }
}

//-----------------------------------------------------------------------------
// [SECTION] The job, and how its steps end
//-----------------------------------------------------------------------------

namespace {

struct Line {
    std::string tag, arg;
};

// Everything the job holds between its steps.
struct Job {
    Task* t = nullptr;
    Hd_Ctx ctx;
    std::string zip_path, file, game, region, work, out, hd, orig, modd, orig_zone, scr, data;
    Zip_List list;      // the ZIP's listing: the entries below point into it
    Keep_Names wanted;  // the names of list that the job unpacks
    int fd = -1;
    bool pcs_modified = false;
    bool work_kept = false;  // from the Wine server on: the bail-out keeps the unpacked ZIP
    bool tools_ran = false;  // a tool run is in the tool log, which then stays for the user to read
    std::string wine;
};

// How a step ended. Go carries on to the next step; a step hands anything
// else back to its caller at once, up to hd_import_task, which ends the job
// through job_end: the bail-out, and the task marked failed. A step has no
// other way out, so no failure can end the job looking like a success.
enum class [[nodiscard]] Step{Go, Failed, Cancelled};

// A failure of the step: its sentence goes to the task log (as a format
// with its arguments, which the Activity panel shows translated).
Step step_fail(Job& j, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
Step step_fail(Job& j, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    task_vfail(*j.t, fmt, ap);
    va_end(ap);
    return Step::Failed;
}

// After a tool's failure was said: what the tool printed last and where
// its whole output is.
Step tool_failed(Job& j, std::string_view exe) {
    tool_said(j.ctx, exe);
    return Step::Failed;
}

// A helper of tools.h said no (its sentence is logged, ctx.failed set), or
// the task was cancelled under it (nothing to add: the task says so).
Step helper_failed(Job& j) { return j.t->cancel.load() ? Step::Cancelled : Step::Failed; }

// Go, or Cancelled when the task was asked to stop.
Step go_on(Job& j) { return j.t->cancel.load() ? Step::Cancelled : Step::Go; }

// The game's own file under ulmar_data, found in any case.
std::string game_file(const Job& j, std::string_view rel) {
    std::string_view found = find_ci(j.game, pjoin({"ulmar_data", rel}));
    return found.empty() ? joined_path({j.game, "ulmar_data", rel}) : std::string(found);
}

// A file of the pack's Data folder, found in any case.
std::string data_file(const Job& j, std::string_view name) {
    std::string_view found = find_ci(j.data, name);
    return found.empty() ? joined_path({j.data, name}) : std::string(found);
}

// Whether the folder holds a file anywhere below it.
bool holds_a_file(const std::string& dir) {
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(std::filesystem::path(dir), ec), end;
    for (; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) return true;
    return false;
}

// Deletes the work folder: what is in it through its handle (so a folder
// the user gave empty is left empty), then the folder, or the link at its
// place. One that is not the launcher's own is left as it is.
void work_remove(const Job& j) {
    Own_Dir work;
    if (own_dir_at(j.work, false, &work) != 0) return;
    std::vector<Own_Entry> entries;
    (void)own_list(work, "", &entries);
    for (const Own_Entry& e : entries) own_remove_tree(work, e.name);
    own_path_remove_tree(j.work);
}

// The one end of the job. Go: the work folder goes. Anything else is the
// bail-out: the task is failed (a cancel too), and from the Wine server on
// the work folder is cleaned to what was unpacked from the ZIP and kept for
// the next try, which the last line says; a work folder left with nothing
// in it goes, and so does a tool log that records no tool run.
void job_end(Job& j, Step how) {
    if (how != Step::Go) j.t->failed = true;
    if (j.ctx.log) fclose(j.ctx.log);
    j.ctx.log = nullptr;
    if (j.work_kept) {
        wine_server_end(*j.t, j.wine, joined_path({j.work, ".wineserver_output.txt"}));
        Own_Dir work;
        if (how == Step::Go) {
            work_remove(j);
        } else if (own_dir_at(j.work, false, &work) == 0) {
            hd_work_clean(work, j.wanted);
            if (holds_a_file(j.work))
                logf(*j.t,
                     "The files unpacked from the ZIP were kept in %s: the next Import goes on from them (delete "
                     "that folder to free the space).",
                     j.work.c_str());
            else work_remove(j);
            if (!j.tools_ran) (void)own_path_unlink(data_path(DATA_HD_IMPORT_LOG));
        }
    }
    if (j.fd >= 0) close(j.fd);
    j.fd = -1;
}

std::vector<std::string> args_of(std::initializer_list<std::string_view> a) {
    return std::vector<std::string>(a.begin(), a.end());
}

//-----------------------------------------------------------------------------
// [SECTION] Unpacking the ZIP
//-----------------------------------------------------------------------------

// The wanted entries into work, on every CPU: inflating and writing is what
// takes the time. Their names were checked before anything was made
// (import_job).
Step unpack_zip(Job& j, const std::vector<const Zip_Entry*>& wanted) {
    Task& t = *j.t;
    int64_t n = int64_t(wanted.size()), total = 0;
    std::vector<Unpack_Item> items;
    items.reserve(wanted.size());
    for (const Zip_Entry* e : wanted) {
        total += std::max<int64_t>(e->uncompressed, 0);
        items.push_back({e, nullptr, e->name});
    }
    Unpack_Job u;
    u.task = &t;
    u.fd = j.fd;
    u.items = items;
    u.root = j.work;
    u.staging = joined_path({j.work, ".unpack"});
    u.label = zo_i18n::tr_later("Unpacking the ZIP");
    u.lo = 0;
    u.hi = 0.15f;
    bool ok = unpack_entries(u);
    if (t.cancel.load()) return Step::Cancelled;
    if (!ok) {
        size_t at = size_t(std::max<int64_t>(u.failed, 0));
        const char* name = shown_name(items[at].zip->name);
        if (u.not_moved) return step_fail(j, "Cannot write %s: %s.", temp_cstr(unpack_target(u, at)), u.why.en.c_str());
        // zip_extract tells its reason but when a cancel stopped it, which
        // was answered above; without one the entry's name is all there is.
        if (u.why.en.empty()) return step_fail(j, "Cannot unpack %s from the ZIP.", name);
        task_fail_text(t, zo_i18n::text_with(
                              zo_i18n::textf("Cannot unpack %s from the ZIP: %s.", name, u.why.en.c_str()), 1, u.why));
        return Step::Failed;
    }
    int64_t kept = u.kept;
    set_status(t, 0.15f, "Unpacked the ZIP: %lld {file|files} (%.1f GB)", (long long)n, double(total) / 1e9);
    logf(t, "Unpacked the ZIP: %lld {file|files}.", (long long)n);
    if (kept > 0)
        logf(t, "Already unpacked by an earlier import, kept: %lld of the ZIP's %lld {file|files}.", (long long)kept,
             (long long)n);
    hlog(j.ctx.log, "ZIP: %lld files, %lld unpacked before", (long long)n, (long long)kept);
    return Step::Go;
}

//-----------------------------------------------------------------------------
// [SECTION] The game's archives, unpacked by the pack's archive tool
//-----------------------------------------------------------------------------

// The pack's "LoadHDPCs.txt" from one of its variants (".tx1" all main
// characters, ".tx3" none of them).
Step pcs_script(Job& j, std::string_view variant) {
    if (!copy_into(j.ctx, data_file(j, variant), joined_path({j.data, "LoadHDPCs.txt"}))) return helper_failed(j);
    return Step::Go;
}

// The pack's archive tool must run and say who it is. Run without
// arguments it prints its usage and ends with a code other than 0: that is
// its answer, so only the banner counts here.
Step probe_tool(Job& j) {
    Task& t = *j.t;
    set_status(t, 0.15f, "Checking that the mod's tools run%s", " (Wine)");
    std::string exe = joined_path({j.work, "SupportFiles", "vrnttool.exe"});
    std::string_view found = find_ci(j.work, "SupportFiles/vrnttool.exe");
    if (!found.empty()) exe = std::string(found);
    std::vector<std::string> args = {exe};
    Wine_Cmd cmd = wine_cmd(j.wine, args);
    std::string said;
    Run_Result r =
        run_to_file(t, cmd.argv, j.work, &said, joined_path({j.work, ".tool_output.txt"}), 180 * 1000000000ll, cmd.env);
    if (t.cancel.load()) return Step::Cancelled;
    if (!r.started || said.find("VRNT extract/repack tool") == std::string::npos) {
        log_line(t, "The mod's vrnttool.exe does not run here.");
        log_line(t, "Wine needs its 32-bit support for it (see the Home tab's Wine line).");
        std::string_view trimmed = text_trim(said);
        if (!trimmed.empty()) logf(t, "What it said: %.*s", int(std::min<size_t>(trimmed.size(), 600)), trimmed.data());
        return Step::Failed;
    }
    return Step::Go;
}

// The pack's archive tool unpacks a copy of one of the game's archives
// (named `archive`; args as the tool takes them) into the folder `into`,
// which it names after the archive. It answers 0 when it did; any other
// code, or a folder with no file in it, fails the import.
Step archive_tool(Job& j, std::vector<std::string> args, std::string_view archive, const std::string& into) {
    j.tools_ran = true;
    Tool_Run r = hd_tool(j.ctx, "vrnttool.exe", args);
    if (j.ctx.failed) return helper_failed(j);
    if (Step s = go_on(j); s != Step::Go) return s;
    if (r.exit_code != 0) {
        (void)step_fail(j, "vrnttool.exe could not unpack %.*s (exit code %lld).", int(archive.size()), archive.data(),
                        (long long)r.exit_code);
        return tool_failed(j, "vrnttool.exe");
    }
    if (!holds_a_file(into)) {
        (void)step_fail(j, "vrnttool.exe unpacked nothing from %.*s into %s.", int(archive.size()), archive.data(),
                        into.c_str());
        return tool_failed(j, "vrnttool.exe");
    }
    return Step::Go;
}

// The game's archives unpacked into the layout the tools use: the zones'
// block folders and file lists, and the character models.
Step unpack_game(Job& j) {
    Task& t = *j.t;
    const std::string& r = j.region;
    std::string fl = "filelist" + r + ".win32.bin", img = "ulmar_img" + r + ".win32.bin";
    set_status(t, 0.15f, "Copying the game's archives");
    if (!copy_into(j.ctx, game_file(j, joined_path({"sys", fl})), joined_path({j.work, fl})) ||
        !copy_into(j.ctx, game_file(j, joined_path({"sys", img})), joined_path({j.work, img})))
        return helper_failed(j);
    set_status(t, 0.2f, "Unpacking ulmar_img%s", r.c_str());
    if (Step s = archive_tool(j, args_of({"-x", "-vrnt", fl, img}), img, joined_path({j.work, "ulmar_img" + r}));
        s != Step::Go)
        return s;
    std::string img_dir = joined_path({j.work, "ulmar_img" + r});
    for (int i = 0; i < 20; i++) {
        size_t mark = temp_mark();
        const Hd_Zone& z = HD_ZONES[i];
        std::string code(z.code);
        if (t.cancel.load()) return Step::Cancelled;
        set_status(t, float(0.22 + 0.13 * i / 20), "Unpacking zone %s", code.c_str());
        std::string f = "filelist_" + code + r + ".win32.bin", a = "ulmar_" + code + r + "_img.win32.bin";
        std::string src_f = joined_path({img_dir, "zone", f});
        std::string src_a = game_file(j, joined_path({"zone", a}));
        if (!file_exists(src_f) || !file_exists(src_a)) {
            hlog(j.ctx.log, "zone %s: no %s / %s", code.c_str(), src_f.c_str(), src_a.c_str());
            continue;
        }
        if (!copy_into(j.ctx, src_f, joined_path({j.orig_zone, f})) ||
            !copy_into(j.ctx, src_a, joined_path({j.orig_zone, a})))
            return helper_failed(j);
        std::string tool_dir = joined_path({j.orig_zone, "ulmar_" + code + r + "_img"});
        if (Step s = archive_tool(
                j, args_of({"-x", "-vrnt", "models\\orig\\zone" + r + "\\" + f, "models\\orig\\zone" + r + "\\" + a}),
                a, tool_dir);
            s != Step::Go)
            return s;
        std::string zdir = joined_path({j.orig_zone, code});
        if (own_path_make_dirs(zdir) != 0) return step_fail(j, "Cannot make %s.", zdir.c_str());
        std::string bg = joined_path({tool_dir, "bg"}), to = joined_path({zdir, "bg"});
        if (dir_exists(bg)) {
            own_path_remove_tree(to);
            if (int err = own_path_rename(bg, to))
                return step_fail(j, "Cannot move %s to %s: %s.", bg.c_str(), to.c_str(), zo_i18n::errno_reason(err));
        }
        own_path_remove_tree(tool_dir);
        temp_rewind(mark);
    }
    own_path_remove_tree(img_dir);
    (void)own_path_unlink(joined_path({j.work, fl}));
    (void)own_path_unlink(joined_path({j.work, img}));

    set_status(t, 0.36f, "Unpacking ulmar_scr%s", r.c_str());
    std::string fls = "filelist_scr" + r + ".win32.bin", scr = "ulmar_scr" + r + ".win32.bin";
    if (!copy_into(j.ctx, game_file(j, joined_path({"sys", fls})), joined_path({j.work, fls})) ||
        !copy_into(j.ctx, game_file(j, joined_path({"sys", scr})), joined_path({j.work, scr})))
        return helper_failed(j);
    if (Step s = archive_tool(j, args_of({"-x", "-vrnt", fls, scr}), scr, j.scr); s != Step::Go) return s;
    (void)own_path_unlink(joined_path({j.work, scr}));
    if (!dir_exists(joined_path({j.scr, "chr"}))) {
        log_line(t, "vrnttool did not unpack ulmar_scr (see the import log).");
        return step_fail(j, "Log: %s", std::string(data_path(DATA_HD_IMPORT_LOG)).c_str());
    }
    j.pcs_modified = false;
    for (const Hd_Main_Char& c : HD_MAIN_CHARS) {
        std::string base =
            joined_path({j.scr, "chr", "pc", temp_printf("c%d", c.number), "bin", temp_printf("c%d.win32", c.number)});
        if (file_size_of(base + ".trb") != c.trb || file_size_of(base + ".imgb") != c.imgb) j.pcs_modified = true;
    }
    if (j.pcs_modified) {
        log_line(t,
                 "The main characters' models are not the original ones (another mod's?): they are left as they are.");
        if (Step s = pcs_script(j, "LoadHDPCs.tx3"); s != Step::Go) return s;
    }
    static constexpr std::string_view KINDS[] = {"pc", "npc", "weapon", "summon", "mon", "fa"};
    static constexpr std::string_view SUFFIXES[] = {".trb", ".imgb"};
    for (std::string_view k : KINDS) {
        if (k == "pc" && j.pcs_modified) continue;
        if (!copy_tree(j.ctx, joined_path({j.scr, "chr", k}), joined_path({j.orig, "chr", k}), SUFFIXES))
            return helper_failed(j);
    }
    mirror_dirs(j.orig, j.modd);
    return Step::Go;
}

//-----------------------------------------------------------------------------
// [SECTION] Scripts, texture tools and injection
//-----------------------------------------------------------------------------

std::vector<Line> read_scripts(const Job& j) {
    std::vector<std::pair<std::string, std::string>> scripts;  // lower-case name, path
    std::error_code ec;
    std::filesystem::directory_iterator it(std::filesystem::path(j.data), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        std::string lower = utf8_lower(name);
        if (lower.starts_with("loadhd") && lower.ends_with(".txt")) scripts.emplace_back(lower, it->path().string());
    }
    std::sort(scripts.begin(), scripts.end());
    std::vector<Line> lines;
    for (const auto& s : scripts) {
        std::string text;
        if (!file_read(s.second, &text)) continue;
        std::string_view rest = text, line;
        while (text_next_line(&rest, &line)) {
            line = text_trim(line);
            if (line.empty() || line.starts_with(";") || line.starts_with("#:")) continue;
            std::vector<std::string_view> fields = text_fields(line);
            lines.push_back({ascii_upper(fields[0]), fields.size() > 1 ? std::string(fields[1]) : std::string()});
        }
    }
    return lines;
}

// A texture tool's run on `what` (its first argument): Go with *changed
// when its exit code says it put the textures in. Its codes from 1 to 1000
// are its count of textures replaced, its normal answer, as is 0 (nothing
// to replace) from VARNHT_HDProject.exe; VARNHT_ModelsHD.exe answers 0
// when it followed its instruction file. A tool that did not start,
// crashed, was stopped or answered another code fails the import: what it
// left cannot be trusted, and the tool log says what happened. The caller
// then checks the files a change must have written.
Step texture_tool(Job& j, const Tool_Run& r, std::string_view exe, std::string_view what, bool instruction_file,
                  bool* changed) {
    j.tools_ran = true;
    if (j.ctx.failed) return helper_failed(j);
    if (Step s = go_on(j); s != Step::Go) return s;
    // Stopped at its time limit: run_to_file has said so.
    if (r.exit_code < 0) return tool_failed(j, exe);
    if (r.exit_code > 1000) {
        (void)step_fail(j, "%.*s could not change %.*s (exit code %lld).", int(exe.size()), exe.data(),
                        int(what.size()), what.data(), (long long)r.exit_code);
        return tool_failed(j, exe);
    }
    *changed = r.exit_code >= 1 || instruction_file;
    return Step::Go;
}

// One zone line; *changed when a block of it was put in.
Step do_zone(Job& j, const Hd_Zone& z, const std::string& w_fl, const std::string& w_img, bool* changed) {
    const std::string& r = j.region;
    std::string code(z.code), loc(z.location);
    std::string f = "filelist_" + code + r + ".win32.bin", a = "ulmar_" + code + r + "_img.win32.bin";
    if (!file_exists(joined_path({j.orig_zone, f})) || !file_exists(joined_path({j.orig_zone, a}))) return Step::Go;
    std::string mzone = joined_path({j.modd, "zone"});
    if (!copy_into(j.ctx, joined_path({j.orig_zone, f}), joined_path({mzone, f})) ||
        !copy_into(j.ctx, joined_path({j.orig_zone, a}), joined_path({mzone, a})))
        return helper_failed(j);
    std::string tool_dir = joined_path({j.modd, "zone" + r, code});
    bool any = false;
    for (const std::string& b : subdirs(joined_path({j.orig_zone, code, "bg", loc}))) {
        if (j.t->cancel.load()) return Step::Cancelled;
        std::string s = b.size() > 3 ? b.substr(b.size() - 3) : b;
        std::string rel = "zone" + r + "\\" + code + "\\bg\\" + loc + "\\" + b;
        std::string bin = joined_path({tool_dir, "bg", loc, b, "bin"});
        clear_files(bin);
        std::string instr = code + "block" + s + r + ".txt";
        bool has_instr = !find_ci(j.data, instr).empty();
        std::string_view exe = has_instr ? "VARNHT_ModelsHD.exe" : "VARNHT_HDProject.exe";
        std::vector<std::string> args =
            has_instr ? args_of({"data\\" + instr})
                      : args_of({"block" + s + ".win32", "models\\orig\\" + rel + "\\bin\\",
                                 "models\\mod\\" + rel + "\\bin\\", "zone" + r + "\\" + code + "\\", "/s"});
        Tool_Run run = hd_tool(j.ctx, exe, args);
        bool put = false;
        if (Step st = texture_tool(j, run, exe, args[0], has_instr, &put); st != Step::Go) return st;
        if (!put) continue;
        // A block put in is the tool's two files, which go into the zone.
        std::string out_base = joined_path({bin, "block" + s + ".win32"});
        if (!tool_outputs_ok(j.ctx, exe, std::vector<std::string>{out_base + ".trb", out_base + ".imgb"}))
            return helper_failed(j);
        for (std::string_view ext : {".trb", ".imgb"}) {
            std::string block = "bg\\" + loc + "\\" + b + "\\bin\\block" + s + ".win32" + std::string(ext);
            if (!hd_inject(j.ctx, "..\\..\\zone\\" + f, "..\\..\\zone\\" + a, block, tool_dir) || j.ctx.failed)
                return helper_failed(j);
        }
        any = true;
    }
    if (any) {
        if (!move_into(j.ctx, joined_path({mzone, a}), joined_path({j.out, "zone", a}))) return helper_failed(j);
        if (!hd_inject(j.ctx, w_fl, w_img, "zone\\" + f, j.modd) || j.ctx.failed) return helper_failed(j);
        *changed = true;
    }
    (void)own_path_unlink(joined_path({mzone, a}));
    (void)own_path_unlink(joined_path({mzone, f}));
    clear_files(tool_dir);
    return Step::Go;
}

// One model line; *changed when it was put in.
Step do_model(Job& j, std::string_view kind, const std::string& m, bool* changed) {
    std::string k(kind);
    bool has_instr = !find_ci(j.data, m + ".txt").empty();
    std::string_view exe = has_instr ? "VARNHT_ModelsHD.exe" : "VARNHT_HDProject.exe";
    std::vector<std::string> args = has_instr ? args_of({"Data\\" + m + ".txt"})
                                              : args_of({m + ".win32", "models\\orig\\chr\\" + k + "\\" + m + "\\bin\\",
                                                         "models\\mod\\chr\\" + k + "\\" + m + "\\bin\\", k + "\\"});
    Tool_Run run = hd_tool(j.ctx, exe, args);
    bool put = false;
    if (Step st = texture_tool(j, run, exe, args[0], has_instr, &put); st != Step::Go) return st;
    if (!put) return Step::Go;
    // A model's textures may change only one of its two files; a model put
    // in with neither is a tool that lost its work.
    std::string base = joined_path({j.modd, "chr", k, m, "bin", m + ".win32"});
    if (!output_ok(base + ".trb") && !output_ok(base + ".imgb") &&
        !tool_outputs_ok(j.ctx, exe, std::vector<std::string>{base + ".trb"}))
        return helper_failed(j);
    for (std::string_view ext : {".trb", ".imgb"}) {
        std::string name = m + ".win32" + std::string(ext);
        std::string src = joined_path({j.modd, "chr", k, m, "bin", name});
        if (!output_ok(src)) continue;
        if (!copy_into(j.ctx, src, joined_path({j.scr, "chr", k, m, "bin", name}))) return helper_failed(j);
    }
    *changed = true;
    return Step::Go;
}

std::string_view single_kind(std::string_view tag) {
    static constexpr struct {
        std::string_view tag, kind;
    } KINDS[] = {
        {"F", "fa"}, {"M", "mon"}, {"N", "npc"}, {"P", "pc"}, {"S", "summon"}, {"W", "weapon"},
    };
    for (const auto& k : KINDS)
        if (k.tag == tag) return k.kind;
    return {};
}

//-----------------------------------------------------------------------------
// [SECTION] The new HD folder in place
//-----------------------------------------------------------------------------

// The new HD folder in place of the previous one, carrying over the HD
// Fonts and GUI textures. hd_swap_dir keeps the previous folder aside until
// the new one is in, so a cut at any point leaves one of them whole and
// the next job's hd_recover settles it.
Step put_in_place(Job& j) {
    Task& t = *j.t;
    std::string old(hd_dir_find());
    std::vector<std::string> not_carried;
    if (!hd_swap_dir(j.hd, j.out, HD_GUI_CARRY, &not_carried))
        return step_fail(j, "Cannot move the new archives to %s.", j.hd.c_str());
    // A previous HD folder in the other place: its fonts come over, then it goes.
    if (!old.empty() && old != j.hd) {
        for (std::string_view name : HD_GUI_CARRY) {
            std::string from(pjoin({old, name})), to(pjoin({j.hd, name}));
            bool there = file_exists(from) || dir_exists(from), taken = file_exists(to) || dir_exists(to);
            if (there && !taken && own_path_rename(from, to) != 0) not_carried.emplace_back(name);
        }
        own_path_remove_tree(old);
    }
    if (std::find(not_carried.begin(), not_carried.end(), "hd_textures") != not_carried.end())
        log_line(t, "Could not keep the HD Fonts and GUI textures: import that mod's archive again.");
    return Step::Go;
}

//-----------------------------------------------------------------------------
// [SECTION] The whole import
//-----------------------------------------------------------------------------

// After the game's archives are unpacked: the scripts, the texture tools,
// injection, repacking and the swap into place.
Step inject_and_finish(Job& j) {
    Task& t = *j.t;
    const std::string& r = j.region;
    std::string fl = "filelist" + r + ".win32.bin", img = "ulmar_img" + r + ".win32.bin";
    std::string out_sys = joined_path({j.out, "sys"});
    if (!copy_into(j.ctx, game_file(j, joined_path({"sys", fl})), joined_path({out_sys, fl})) ||
        !copy_into(j.ctx, game_file(j, joined_path({"sys", img})), joined_path({out_sys, img})))
        return helper_failed(j);
    std::string w_fl(hw(joined_path({out_sys, fl}))), w_img(hw(joined_path({out_sys, img})));

    std::vector<Line> lines = read_scripts(j);
    int64_t n = int64_t(lines.size()), zones = 0, models = 0;
    for (int64_t i = 0; i < n; i++) {
        size_t mark = temp_mark();
        const Line& l = lines[size_t(i)];
        if (t.cancel.load()) return Step::Cancelled;
        // A line without an argument shows its tag alone, with no space before the bracket.
        std::string what = l.arg.empty() ? l.tag : l.tag + " " + l.arg;
        set_status(t, float(0.4 + 0.5 * double(i) / double(std::max<int64_t>(n, 1))),
                   "Putting in the HD textures: %lld of %lld (%s)", (long long)(i + 1), (long long)n, what.c_str());
        const Hd_Zone* zone = nullptr;
        for (const Hd_Zone& z : HD_ZONES)
            if (z.label == l.tag) zone = &z;
        bool changed = false;
        if (zone) {
            if (Step s = do_zone(j, *zone, w_fl, w_img, &changed); s != Step::Go) return s;
            zones += changed;
        } else if (std::string_view kind = single_kind(l.tag); !kind.empty()) {
            if (l.arg.empty() || (kind == "pc" && j.pcs_modified)) continue;
            if (!plain_name(l.arg)) {
                logf(t, "Skipped the script line %s %s: that is not a plain model name.", l.tag.c_str(), l.arg.c_str());
                continue;
            }
            if (Step s = do_model(j, kind, l.arg, &changed); s != Step::Go) return s;
            models += changed;
        }
        temp_rewind(mark);
    }
    if (zones == 0) {
        (void)own_path_unlink(joined_path({out_sys, fl}));
        (void)own_path_unlink(joined_path({out_sys, img}));
    }
    std::string log_path(data_path(DATA_HD_IMPORT_LOG));
    if (models > 0) {
        set_status(t, 0.92f, "Packing ulmar_scr%s again", r.c_str());
        std::string fls = "filelist_scr" + r + ".win32.bin", packed = "ulmar_scr" + r + ".win32.bin";
        Tool_Run run = hd_tool(j.ctx, "vrnttool.exe", args_of({"-c", fls, "ulmar_scr" + r}));
        if (j.ctx.failed) return helper_failed(j);
        if (run.exit_code != 0) {
            (void)step_fail(j, "vrnttool.exe could not pack %s again (exit code %lld).", packed.c_str(),
                            (long long)run.exit_code);
            return tool_failed(j, "vrnttool.exe");
        }
        if (!output_ok(joined_path({j.work, packed}))) {
            task_fail(t, "vrnttool could not pack ulmar_scr again (see the import log).");
            return tool_failed(j, "vrnttool.exe");
        }
        if (!move_into(j.ctx, joined_path({j.work, packed}), joined_path({out_sys, packed})) ||
            !move_into(j.ctx, joined_path({j.work, fls}), joined_path({out_sys, fls})))
            return helper_failed(j);
    }
    if (zones == 0 && models == 0) {
        log_line(t, "No texture could be put in (see the import log): nothing was changed.");
        return step_fail(j, "Log: %s", log_path.c_str());
    }
    if (t.cancel.load()) return Step::Cancelled;
    set_status(t, 0.97f, "Finishing");
    std::string_view info = temp_printf(
        "# Varnholt HD Project, imported by Corvanthile's launcher (Features & Mods > HD Textures)\nzip=%s\n"
        "zip_path=%s\nregion=%s\nzones=%lld\nmodels=%lld\n",
        j.file.c_str(), j.zip_path.c_str(), r.c_str(), (long long)zones, (long long)models);
    std::string why;
    if (int err = own_path_write(joined_path({j.out, "corvanthile_hd.txt"}), info))
        return step_fail(j, "Cannot write %s: %s.", joined_path({j.out, "corvanthile_hd.txt"}).c_str(),
                         zo_i18n::errno_reason(err));
    if (Step s = put_in_place(j); s != Step::Go) return s;
    settings.hd = true;
    if (!mod_settings_save(t)) return Step::Failed;
    logf(t, "HD Textures imported: %lld {zone|zones} and %lld {model|models}, in %s. HD Textures is On.",
         (long long)zones, (long long)models, j.hd.c_str());
    set_status(t, 1, "Imported");
    return Step::Go;
}

// The checks of the game, the ZIP and the disk, then the whole job. Nothing
// is made before the last check passed: a refused ZIP leaves no folder and
// no log behind.
Step import_job(Job& j) {
    Task& t = *j.t;
    bool japanese = settings.voice;
    j.region = japanese ? "c" : "u";
    j.game = settings_get(&Settings::game_dir);
    if (j.game.empty() || !dir_exists(joined_path({j.game, "ulmar_data"}))) {
        log_line(t, "Choose the VARNHOLT folder first (Home).");
        return Step::Failed;
    }
    if (hd_discarded(hd_dir_find())) {
        log_line(t, "The game's original archives were discarded (Discard Old Assets): an import needs them. Have "
                    "Steam restore them (Properties > Installed Files > Verify integrity of game files), then Import "
                    "again.");
        return Step::Failed;
    }
    // corvanthile_hd.txt holds the path on a line of its own.
    if (j.zip_path.find_first_of("\r\n") != std::string::npos)
        return step_fail(j, "The path %s has a line break in it: rename the ZIP and Import again.",
                         shown_name(j.zip_path));
    set_status(t, 0, "Checking the ZIP");
    zo_i18n::Text why;
    j.fd = open_archive(j.zip_path, &why);
    if (j.fd < 0) {
        task_fail_text(
            t, zo_i18n::text_with(zo_i18n::textf("Cannot open %s: %s.", j.zip_path.c_str(), why.en.c_str()), 1, why));
        return Step::Failed;
    }
    j.list = zip_entries(j.fd);
    const Zip_List& l = j.list;
    if (!l.ok) return step_fail(j, "%s is not a ZIP file (or it is damaged).", j.file.c_str());
    // One look at each name: the pack's required files and its textures.
    std::string required[std::size(REQUIRED)];
    bool found[std::size(REQUIRED)] = {};
    for (size_t i = 0; i < std::size(REQUIRED); i++) required[i] = utf8_lower(REQUIRED[i]);
    int64_t textures = 0;
    for (const Zip_Entry& e : l.entries) {
        std::string lower = utf8_lower(e.name);
        if (lower.starts_with("textures/") && !lower.ends_with('/')) textures++;
        for (size_t i = 0; i < std::size(REQUIRED); i++) found[i] |= lower == required[i];
    }
    std::string_view missing;
    for (size_t i = 0; i < std::size(REQUIRED) && missing.empty(); i++)
        if (!found[i]) missing = REQUIRED[i];
    if (missing.empty() && textures == 0) missing = "textures/";
    if (!missing.empty())
        return step_fail(j, "%s is not the Varnholt HD Project's ZIP (it has no %.*s). Get it with Get, from %.*s.",
                         j.file.c_str(), int(missing.size()), missing.data(), int(HD_PROJECT_PAGE.size()),
                         HD_PROJECT_PAGE.data());
    // Every name it would unpack stays inside the work folder; a ZIP that
    // says otherwise is refused before Wine, the disk or a folder is touched.
    for (const Zip_Entry& e : l.entries) {
        size_t mark = temp_mark();
        bool outside = hd_zip_wanted(utf8_lower(e.name)) && entry_join("work", e.name).empty();
        temp_rewind(mark);
        if (outside)
            return step_fail(j, "The ZIP has a file outside its folder (%s): not the mod's ZIP.", shown_name(e.name));
    }
    for (std::string_view base : {"filelist", "ulmar_img", "filelist_scr", "ulmar_scr"}) {
        std::string name = std::string(base) + j.region + ".win32.bin";
        if (file_exists(game_file(j, joined_path({"sys", name})))) continue;
        return japanese ? step_fail(j, "The game has no ulmar_data/sys/%.*s%s.win32.bin (Japanese voices).",
                                    int(base.size()), base.data(), j.region.c_str())
                        : step_fail(j, "The game has no ulmar_data/sys/%.*s%s.win32.bin (English voices).",
                                    int(base.size()), base.data(), j.region.c_str());
    }
    j.wine = dep_get(Dep_Kind::Wine).path;
    if (j.wine.empty()) {
        log_line(t, "The mod's tools are Windows programs: install Wine (Home tab: Check again) and Import again.");
        return Step::Failed;
    }
    if (!wine_ready(t, j.wine).ready)
        return step_fail(j, "Wine could not set up its folder (%s).", std::string(data_path(DATA_WINE)).c_str());
    Hd_Place place = hd_place();
    j.hd = place.hd;
    j.work = place.work;
    j.out = joined_path({j.work, "out"});
    j.orig = joined_path({j.work, "models", "orig"});
    j.modd = joined_path({j.work, "models", "mod"});
    j.orig_zone = joined_path({j.orig, "zone" + j.region});
    j.scr = joined_path({j.work, "ulmar_scr" + j.region});
    j.data = joined_path({j.work, "Data"});

    // What the ZIP declares it holds decides the room needed, less what an
    // earlier import already unpacked; a size that does not fit counts as
    // more than any disk.
    std::vector<const Zip_Entry*> wanted;
    wanted.reserve(l.entries.size());
    j.wanted.reserve(l.entries.size());
    uint64_t declared = 0, have = 0;
    for (const Zip_Entry& e : l.entries) {
        std::string lower = utf8_lower(e.name);
        if (!hd_zip_wanted(lower)) continue;
        wanted.push_back(&e);
        j.wanted.add(e.name);
        declared = e.uncompressed < 0 || declared > UINT64_MAX - uint64_t(e.uncompressed)
                       ? UINT64_MAX
                       : declared + uint64_t(e.uncompressed);
    }
    j.wanted.seal();
    // Only a work folder of the launcher's own is cleaned, or written in.
    {
        Own_Dir work;
        if (int err = own_dir_at(j.work, false, &work); err && err != ENOENT) {
            own_refusal_log(t, j.work, err);
            return Step::Failed;
        }
        if (work.ok()) hd_work_clean(work, j.wanted);
    }
    for (const Zip_Entry* e : wanted) {
        size_t mark = temp_mark();
        std::string_view p = entry_join(j.work, e->name);
        if (!p.empty() && e->uncompressed > 0 && file_size_of(p) == e->uncompressed) have += uint64_t(e->uncompressed);
        temp_rewind(mark);
    }
    uint64_t rest = declared - std::min(declared, have);
    uint64_t need = rest > UINT64_MAX - HD_WORK_ROOM ? UINT64_MAX : rest + HD_WORK_ROOM;
    // Nothing is written before this check: the work folder's volume, or
    // that of the folder it will be made in.
    Disk_Free df = hd_disk_free(dir_exists(j.work) ? j.work : place.base);
    if (df.ok && df.free < need) {
        if (have == 0) work_remove(j);
        return step_fail(j,
                         "Not enough room: the import needs about %.0f GB free on the disk of %s while it runs, and "
                         "there are %.1f GB. Free some space and Import again.",
                         gb_needed(need, false), j.work.c_str(), gb_free(df.free, true));
    }
    if (own_path_make_dirs(j.out) != 0) return step_fail(j, "Cannot make %s.", j.out.c_str());

    wine_server_keep(t, j.wine, joined_path({j.work, ".wineserver_output.txt"}));
    j.work_kept = true;
    std::string log_path(data_path(DATA_HD_IMPORT_LOG));
    j.ctx.task = &t;
    j.ctx.work = j.work;
    j.ctx.out = j.out;
    j.ctx.region = j.region;
    j.ctx.wine = j.wine;
    j.ctx.log = own_path_fopen(log_path);
    if (j.ctx.log) j.ctx.log_path = log_path;
    j.ctx.failed = false;
    if (japanese)
        logf(t, "Importing %s (%lld {texture|textures}) for Japanese voices into %s", j.file.c_str(),
             (long long)textures, j.hd.c_str());
    else
        logf(t, "Importing %s (%lld {texture|textures}) for English voices into %s", j.file.c_str(),
             (long long)textures, j.hd.c_str());
    log_line(t, "This takes a while and needs about 25 GB free while it runs (about 8 GB stay). The game's own files "
                "are not changed.");
    hlog(j.ctx.log, "Varnholt HD Project import: %s -> %s (region %s)", j.zip_path.c_str(), j.hd.c_str(),
         j.region.c_str());

    if (Step s = unpack_zip(j, wanted); s != Step::Go) return s;
    // The pack spells its folders "Data" and "SupportFiles"; another
    // spelling in the ZIP is the same folder to the pack's Windows tools.
    if (std::string_view d = find_ci(j.work, "Data"); !d.empty()) j.data = std::string(d);
    if (Step s = pcs_script(j, "LoadHDPCs.tx1"); s != Step::Go) return s;
    if (Step s = probe_tool(j); s != Step::Go) return s;
    if (Step s = unpack_game(j); s != Step::Go) return s;
    return inject_and_finish(j);
}

}  // namespace

void hd_import_task(Task& t, std::string_view zip_path) {
    // A swap of the HD folder that was cut short is settled before anything
    // looks at the folder.
    hd_recover();
    Job j;
    j.t = &t;
    j.zip_path = std::string(zip_path);
    j.file = std::string(archive_file_name(zip_path));
    Step how = import_job(j);
    job_end(j, how);
}

}  // namespace launcher
