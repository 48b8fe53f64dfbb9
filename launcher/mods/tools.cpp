// The mods' Windows tools under Wine, and the file helpers of the mod jobs.
#include "launcher/mods/tools.h"

#include "launcher/core/game_cfg.h"
#include "launcher/core/own_dir.h"
#include "launcher/core/paths.h"
#include "launcher/core/process.h"
#include "launcher/core/settings.h"
#include "launcher/core/task.h"
#include "launcher/core/wine.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/lower.h"
#include "shared/zo_system/base/temp.h"
#include "shared/zo_system/base/text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace launcher {

namespace {

// The time limit of one tool run, in nanoseconds: 1800 seconds, or half an hour.
constexpr int64_t TOOL_LIMIT_NS = 1800 * int64_t(1'000'000'000);
// 4 MiB a read. copy_file looks at the cancel flag once per piece, so this also sets how soon a
// cancel is noticed.
constexpr size_t COPY_PIECE = size_t(4) << 20;

// "a/b" gives "a", "/a" gives "/" and a bare "a" gives ".", so the result can be used as a folder
// in every case.
std::string parent_of(std::string_view path) {
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

struct Entry {
    std::string name;
    bool dir = false;
};

// The folder's entries in listing order; a link counts as the kind it
// leads to when follow_links, else as no folder. False when it cannot be
// read.
bool list_entries(std::string_view dir, std::vector<Entry>* out, bool follow_links = true) {
    DIR* d = opendir(temp_cstr(dir));
    if (!d) return false;
    std::string base(dir);
    while (dirent* e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        std::string path = base + "/" + e->d_name;
        struct stat st;
        // A name that cannot be examined, such as a dangling link when links are followed, is
        // still listed, as something other than a folder.
        bool is_dir = (follow_links ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) == 0 && S_ISDIR(st.st_mode);
        out->push_back({e->d_name, is_dir});
    }
    closedir(d);
    return true;
}

enum class Copy_End { Done, Failed, Cancelled };

// src to dst + ".part", then renamed over dst. A failure leaves its errno
// in *error (EINVAL for a source that is not a regular file).
Copy_End copy_file(Task* t, const std::string& src, const std::string& dst, int* error) {
    *error = 0;
    struct stat st;
    int in = file_open_read(src, &st);
    if (in < 0) {
        *error = errno;
        return Copy_End::Failed;
    }
    // Writing beside dst keeps an existing dst whole until the rename, so a failed or cancelled
    // copy does not leave half a file under the real name.
    std::string part = dst + ".part";
    // The copy is opened with the source's permission bits, so an executable can stay one.
    int out = own_path_open_write(part, Own_Write::Empty, st.st_mode & 0777);
    if (out < 0) {
        *error = errno;
        close(in);
        return Copy_End::Failed;
    }
    std::unique_ptr<char[]> buf(new char[COPY_PIECE]);
    Copy_End end = Copy_End::Done;
    for (;;) {
        ssize_t n = read(in, buf.get(), COPY_PIECE);
        // A read interrupted by a signal has not failed; it is simply tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = errno;
            end = Copy_End::Failed;
        }
        // Zero is the end of the file and leaves end at Done; a negative count has already set
        // Failed above.
        if (n <= 0) break;
        if (!file_write_all(out, std::string_view(buf.get(), size_t(n)))) {
            *error = errno ? errno : ENOSPC;
            end = Copy_End::Failed;
            break;
        }
        // Checked after the write, so even a file of one piece can end as Cancelled. Without a
        // task the copy cannot be cancelled.
        if (t && t->cancel) {
            end = Copy_End::Cancelled;
            break;
        }
    }
    close(in);
    // close can report a write error that the system held back, so it can still turn Done into
    // Failed. An earlier failure keeps its own errno.
    if (close(out) != 0 && end == Copy_End::Done) {
        *error = errno;
        end = Copy_End::Failed;
    }
    // Only a complete and closed file is renamed. own_path_rename returns the error number itself,
    // 0 for success, and errno is set from it for the line below.
    if (end == Copy_End::Done && (errno = own_path_rename(part, dst)) != 0) {
        *error = errno;
        end = Copy_End::Failed;
    }
    // Also covers a failed rename, so the side file is dropped on each ending but Done.
    if (end != Copy_End::Done) (void)own_path_unlink(part);
    // A failure always carries a reason to tell.
    if (end == Copy_End::Failed && *error == 0) *error = EIO;
    return end;
}

// A full disk is named as such in its own sentence (the system's words for
// it read as a riddle to most); anything else by the system's words.
bool disk_full(int error) { return error == ENOSPC || error == EDQUOT; }

// The last line of a tool's output, trimmed, at most about 300 bytes (cut
// before a UTF-8 sequence, never inside one); empty when it printed none.
std::string last_line_of(std::string_view out) {
    std::string_view rest = out, line, last;
    while (text_next_line(&rest, &line)) {
        line = text_trim(line);
        // Blank lines do not replace the one kept, so empty lines at the end of the output do not
        // hide the tool's last words.
        if (!line.empty()) last = line;
    }
    if (last.size() > 300) {
        // Bytes of the form 10xxxxxx continue a character, so the cut steps back to a first byte.
        // With a three-byte character at 299 to 301, last[300] is a continuation and last[299] is
        // not: the cut lands on 299 and the whole character is left out.
        size_t cut = 300;
        while (cut > 0 && (static_cast<unsigned char>(last[cut]) & 0xC0) == 0x80) cut--;
        return std::string(last.substr(0, cut)) + "...";
    }
    return std::string(last);
}

}  // namespace

// Gives the first byte Windows refuses, or -1 when there is none. A NUL byte gives 0, so callers
// must test for >= 0. Slashes, backslashes and colons pass, because the texts checked here are
// whole paths and arguments.
int windows_bad_char(std::string_view text) {
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || strchr("\"*?<>|", ch)) return c;
    }
    return -1;
}

// Call this only when windows_bad_char has found something: its -1 is below 0x20 and would be
// worded as a control character. Byte 0x07 reads "a control character (0x07)", while '?' is shown
// as itself.
zo_i18n::Text windows_bad_char_sentence(const zo_i18n::Text& what, std::string_view text) {
    int c = windows_bad_char(text);
    zo_i18n::Text which = c < 0x20 ? zo_i18n::textf("a control character (0x%02X)", unsigned(c))
                                   : zo_i18n::textf("the character %c", char(c));
    zo_i18n::Text s =
        zo_i18n::textf("%s holds %s, which Windows cannot use in a file name.", what.en.c_str(), which.en.c_str());
    zo_i18n::text_arg(&s, 0, what);
    zo_i18n::text_arg(&s, 1, which);
    return s;
}

// Runs one program from the work folder's SupportFiles and waits for it. A refused path or
// argument, a failed start and a crash are reported here and set ctx.failed. A non-zero exit code
// alone is not a failure at this level: the caller has to judge r.exit_code, as hd_inject does.
Tool_Run hd_tool(Hd_Ctx& ctx, std::string_view exe, std::span<const std::string> args, std::string_view cwd) {
    Task& t = *ctx.task;
    std::string program(pjoin({ctx.work, "SupportFiles", exe}));
    std::string folder = cwd.empty() ? ctx.work : std::string(cwd);
    // Used for the log line only. The tool receives its arguments as separate items, so a space
    // inside one does not split it.
    std::string joined;
    for (const std::string& a : args) {
        if (!joined.empty()) joined += ' ';
        joined += a;
    }

    Tool_Run r;
    zo_i18n::Text refused;
    if (windows_bad_char(program) >= 0)
        refused = windows_bad_char_sentence(zo_i18n::textf("The path %s", program.c_str()), program);
    else if (windows_bad_char(folder) >= 0)
        refused = windows_bad_char_sentence(zo_i18n::textf("The folder %s", folder.c_str()), folder);
    // The program, the folder and then the arguments are checked, and the first refusal ends the
    // search; an empty refused.en means that nothing was refused so far.
    for (size_t i = 0; refused.en.empty() && i < args.size(); i++)
        if (windows_bad_char(args[i]) >= 0)
            refused = windows_bad_char_sentence(zo_i18n::textf("The argument %s", args[i].c_str()), args[i]);

    if (refused.en.empty()) {
        std::vector<std::string> full;
        full.reserve(args.size() + 1);
        full.push_back(program);
        full.insert(full.end(), args.begin(), args.end());
        Wine_Cmd c = wine_cmd(ctx.wine, full);
        std::string out_file(pjoin({ctx.work, ".tool_output.txt"}));
        Run_Result rr = run_to_file(t, c.argv, folder, &r.output, out_file, TOOL_LIMIT_NS, c.env);
        r.started = rr.started;
        r.exit_code = rr.exit_code;
        // run_to_file ends a non-empty capture with a line feed already.
    }
    // Set on every call, also for a refused one, where it becomes empty, so tool_said cannot quote
    // the line of an earlier tool.
    ctx.last_line = last_line_of(r.output);

    // Logged before the outcome is judged, so refused, unstarted and crashed runs leave an entry
    // as well.
    hlog(ctx.log, "> %.*s %s  [%s]\n%s(exit %lld)", int(exe.size()), exe.data(), joined.c_str(), folder.c_str(),
         r.output.c_str(), (long long)r.exit_code);
    if (!refused.en.empty()) {
        // The reason is argument 3: each "%.*s" reads a length first.
        task_fail_text(t, zo_i18n::text_with(zo_i18n::textf("Cannot run %.*s: %.*s", int(exe.size()), exe.data(),
                                                            int(refused.en.size()), refused.en.data()),
                                             3, refused));
        ctx.failed = true;
    } else if (!r.started) {
        task_fail(t, "Cannot run %.*s.", int(exe.size()), exe.data());
        ctx.failed = true;
    } else if (r.output.find("wine: Unhandled") != std::string::npos) {
        // Wine announces a crash in the program's output, so the text decides here, whatever the
        // exit code was.
        task_fail(t, "%.*s crashed under Wine.", int(exe.size()), exe.data());
        ctx.failed = true;
    }
    return r;
}

// Adds detail after a failure has been reported, and sets no flag itself. It quotes the last
// hd_tool run of this ctx, so call it before another tool runs.
void tool_said(Hd_Ctx& ctx, std::string_view exe) {
    if (!ctx.last_line.empty())
        logf(*ctx.task, "%.*s printed last: %s", int(exe.size()), exe.data(), ctx.last_line.c_str());
    if (!ctx.log_path.empty()) logf(*ctx.task, "Log: %s", ctx.log_path.c_str());
}

// Turns a path as a Windows tool sees it into one for this system. Wine maps drive Z: to the root
// by default, so "Z:\tmp\a" becomes "/tmp/a"; "Data\a.txt" with folder "/w" becomes
// "/w/Data/a.txt".
std::string tool_host_path(std::string_view folder, std::string_view win) {
    std::string p(win);
    std::replace(p.begin(), p.end(), '\\', '/');
    if (p.size() >= 2 && (p[0] == 'Z' || p[0] == 'z') && p[1] == ':') return p.substr(2);
    return std::string(folder) + "/" + p;
}

// True needs three things in turn: a run that hd_tool did not fail, exit code 0, and an archive b
// that exists and is not empty afterwards.
bool hd_inject(Hd_Ctx& ctx, std::string_view a, std::string_view b, std::string_view c, std::string_view cwd) {
    const std::string args[] = {"-i", std::string(a), std::string(b), std::string(c)};
    Tool_Run r = hd_tool(ctx, "vrnttool.exe", args, cwd);
    // hd_tool has already told the reason, so nothing is added here.
    if (!r.started || ctx.failed) return false;
    // The archive tool answers 0 when the file went in; anything else (a
    // file it could not read, an archive it could not write) leaves the
    // archive without it.
    if (r.exit_code != 0) {
        task_fail(*ctx.task, "vrnttool.exe could not put %.*s into %.*s (exit code %lld).", int(c.size()), c.data(),
                  int(b.size()), b.data(), (long long)r.exit_code);
        tool_said(ctx, "vrnttool.exe");
        ctx.failed = true;
        return false;
    }
    std::string folder = cwd.empty() ? ctx.work : std::string(cwd);
    // b is relative to the folder the tool ran in, which may differ from ctx.work, so it is
    // resolved before tool_outputs_ok looks for it.
    const std::string archive[] = {tool_host_path(folder, b)};
    return tool_outputs_ok(ctx, "vrnttool.exe", archive);
}

bool tool_outputs_ok(Hd_Ctx& ctx, std::string_view exe, std::span<const std::string> outputs) {
    for (const std::string& o : outputs) {
        // Absolute paths are taken as they are; others are looked up under ctx.work, not under the
        // tool's working folder.
        std::string path = !o.empty() && o[0] == '/' ? o : std::string(pjoin({ctx.work, o}));
        struct stat st;
        // An empty file counts as not written, because a tool can create its output and then stop.
        // The first output that does not pass ends the check.
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) continue;
        task_fail(*ctx.task, "%.*s did not write %s (see the tool log).", int(exe.size()), exe.data(), path.c_str());
        tool_said(ctx, exe);
        ctx.failed = true;
        return false;
    }
    return true;
}

bool copy_into(Hd_Ctx& ctx, std::string_view src, std::string_view dst) {
    std::string d = dst.empty() ? "." : std::string(dst);
    // The folders must exist before copy_file opens its side file there.
    own_path_make_dirs(parent_of(d));
    int error = 0;
    Copy_End end = copy_file(ctx.task, std::string(src), d, &error);
    if (end == Copy_End::Done) return true;
    // Set for a cancel too, so code that looks only at ctx.failed also stops.
    ctx.failed = true;
    // A cancel is the task's own ending: it says so itself.
    if (end == Copy_End::Failed && disk_full(error))
        task_fail(*ctx.task, "Cannot copy %.*s to %.*s: the disk is full.", int(src.size()), src.data(),
                  int(dst.size()), dst.data());
    else if (end == Copy_End::Failed && own_refused(error)) {
        own_refusal_log(*ctx.task, dst, error);
        ctx.task->failed = true;
    } else if (end == Copy_End::Failed)
        task_fail(*ctx.task, "Cannot copy %.*s to %.*s: %s.", int(src.size()), src.data(), int(dst.size()), dst.data(),
                  zo_i18n::errno_reason(error));
    return false;
}

bool move_into(Hd_Ctx& ctx, std::string_view src, std::string_view dst) {
    std::string s(src), d(dst);
    own_path_make_dirs(parent_of(d));
    // A rename is tried first because it moves no data. It can fail, for example between file
    // systems; the copy then takes over, and the source is removed only once that copy is
    // complete.
    if (own_path_rename(s, d) == 0) return true;
    if (!copy_into(ctx, s, d)) return false;
    (void)own_path_unlink(s);
    return true;
}

// A source folder that cannot be read counts as nothing to copy, not as a failure. Suffixes must
// be given in lower case, since they are compared with the lower-case name; an empty list copies
// no file. Folders in dst are made by copy_into, so a branch without a wanted file creates none.
bool copy_tree(Hd_Ctx& ctx, std::string_view src, std::string_view dst, std::span<const std::string_view> suffixes) {
    std::vector<Entry> entries;
    if (!list_entries(src, &entries)) return true;
    std::string s(src), d(dst);
    for (const Entry& e : entries) {
        std::string from = s + "/" + e.name, to(pjoin({d, e.name}));
        if (e.dir) {
            if (!copy_tree(ctx, from, to, suffixes)) return false;
            continue;
        }
        std::string lower = utf8_lower(e.name);
        bool wanted =
            std::any_of(suffixes.begin(), suffixes.end(), [&](std::string_view x) { return lower.ends_with(x); });
        if (wanted && !copy_into(ctx, from, to)) return false;
    }
    return true;
}

// Empties the tree of files but leaves its folders standing. Links are not followed: a link to a
// folder is removed itself, and what it leads to is untouched.
void clear_files(std::string_view dir) {
    std::vector<Entry> entries;
    if (!list_entries(dir, &entries, false)) return;
    std::string base(dir);
    for (const Entry& e : entries) {
        std::string path = base + "/" + e.name;
        if (e.dir) clear_files(path);
        else (void)own_path_unlink(path);
    }
}

std::vector<std::string> subdirs(std::string_view dir) {
    std::vector<Entry> entries;
    std::vector<std::pair<std::string, std::string>> keyed;
    if (!list_entries(dir, &entries)) return {};
    for (const Entry& e : entries)
        if (e.dir) keyed.emplace_back(utf8_lower(e.name), e.name);
    // Ordered by lower-case name, then by the real name, so the result does not depend on listing
    // order: "b", "a", "A" gives "A", "a", "b".
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::string> names;
    for (auto& [key, name] : keyed) names.push_back(std::move(name));
    return names;
}

// Unlike the overload with suffixes, this one takes every file, treats an unreadable source folder
// as a failure and only logs. Setting the failed flag is left to hdm_copy_tree, once for the whole
// recursion.
static bool copy_tree(Task& t, std::string_view src, std::string_view dst) {
    std::vector<Entry> entries;
    if (!list_entries(src, &entries)) {
        logf(t, "Cannot read %.*s.", int(src.size()), src.data());
        return false;
    }
    std::string s(src), d(dst);
    for (const Entry& e : entries) {
        std::string from = s + "/" + e.name, to(pjoin({d, e.name}));
        if (e.dir) {
            // Made before the descent, so empty folders are carried over too.
            own_path_make_dirs(to);
            if (!copy_tree(t, from, to)) return false;
            continue;
        }
        struct stat a, b;
        // A file already there with the same size is skipped, which makes a repeated copy quick.
        // Size alone decides; contents and times are not compared.
        if (stat(from.c_str(), &a) == 0 && stat(to.c_str(), &b) == 0 && a.st_size == b.st_size) continue;
        own_path_make_dirs(d);
        int error = 0;
        Copy_End end = copy_file(&t, from, to, &error);
        if (end == Copy_End::Done) continue;
        if (end == Copy_End::Failed && disk_full(error)) logf(t, "Cannot copy %s: the disk is full.", from.c_str());
        else if (end == Copy_End::Failed) logf(t, "Cannot copy %s: %s.", from.c_str(), zo_i18n::errno_reason(error));
        // A cancel also ends here, without a log line.
        return false;
    }
    return true;
}

bool hdm_copy_tree(Task& t, std::string_view src, std::string_view dst) {
    if (copy_tree(t, src, dst)) return true;
    t.failed = true;
    return false;
}

// On success the caller owns the descriptor and must close it. On failure the result is negative
// and *why holds the reason.
int open_archive(std::string_view path, zo_i18n::Text* why) {
    *why = {};
    int fd = file_open_read(path);
    if (fd < 0) {
        *why = zo_i18n::plain_text(errno == EISDIR   ? "it is a folder"
                                   : errno == EINVAL ? "it is not a file"
                                                     : zo_i18n::errno_reason(errno));
    }
    return fd;
}

bool unpacked_into_place(std::string_view staged, std::string_view target, std::string* why) {
    std::string t(target);
    own_path_make_dirs(parent_of(t));
    // There is no copy to fall back on as in move_into: when the rename fails, the caller gets the
    // reason in *why and has to deal with staged.
    int err = own_path_rename(staged, t);
    if (err == 0) return true;
    *why = zo_i18n::errno_reason(err);
    return false;
}

double gb_needed(uint64_t bytes, bool tenths) {
    uint64_t unit = tenths ? 100'000'000 : 1'000'000'000;
    // Rounds up: 1,230,000,000 bytes are 12 full tenths and a rest, so 1.3, or 2 in whole units.
    // Adding the remainder test instead of unit - 1 before dividing cannot overflow for huge
    // sizes.
    uint64_t units = bytes / unit + (bytes % unit != 0);
    return tenths ? double(units) / 10 : double(units);
}

// Rounds down, so the same 1,230,000,000 bytes give 1.2, or 1. With gb_needed rounding up, a need
// greater than the free space always shows as the larger number, if both use the same tenths.
double gb_free(uint64_t bytes, bool tenths) {
    uint64_t unit = tenths ? 100'000'000 : 1'000'000'000;
    return tenths ? double(bytes / unit) / 10 : double(bytes / unit);
}

// A file the job could not write; the system's reason when it gave one.
static void write_failed(Task& t, int error, std::string_view path) {
    if (error) task_fail(t, "Cannot write %.*s: %s.", int(path.size()), path.data(), zo_i18n::errno_reason(error));
    else task_fail(t, "Cannot write %.*s.", int(path.size()), path.data());
}

// The settings are saved before the game's configuration is refreshed. If the refresh fails, the
// result is false but the saved settings stay.
bool mod_settings_save(Task& t) {
    if (!save_settings()) {
        // Kept at once, before building the path or the message can change errno.
        int error = errno;
        write_failed(t, error, data_path(DATA_SETTINGS));
        return false;
    }
    return mod_cfg_refresh(t);
}

bool mod_cfg_refresh(Task& t) {
    if (!refresh_game_cfg(&t)) {
        int error = errno;
        write_failed(t, error, data_path(DATA_GAME, GAME_CFG));
        return false;
    }
    return true;
}

}  // namespace launcher
