#pragma once
// Running a mod's Windows tools under Wine, and the file helpers the mod
// jobs move game archives with. A job keeps one Hd_Ctx on its stack; every
// tool run leaves one record in the job's tool log, and every failure here
// is one sentence in the task log, the task's failed flag and ctx.failed,
// which the job tests after a step: a job that forgets to look still ends
// failed.
//
// Threads: the task thread of the job only. The child of a tool run is
// registered with the task, so task_cancel kills it.
//
// Wine hands a tool's exit code over modulo 256 and a tool that crashes
// exits with 5, a code some tools also use for success. So a run is judged
// by more than its code: "wine: Unhandled" in its output makes it a failure
// (hd_tool says so and sets ctx.failed), and tool_outputs_ok checks that the
// files the tool was to write are there and not empty.
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/zo_i18n/i18n.h"

namespace launcher {

struct Task;

struct Hd_Ctx {
    Task* task = nullptr;
    std::string work;       // the job's work folder; tools in work/SupportFiles
    std::string out;        // the HD texture import's output area; else empty
    std::string region;     // "u" (English voices) or "c" (Japanese); else empty
    std::string wine;       // the Wine program found by the dependency check
    FILE* log = nullptr;    // the job's tool log; none writes nothing
    std::string log_path;   // where that log is, named after a tool's failure; empty names none
    std::string last_line;  // the last line the latest tool run printed, trimmed; empty when none
    bool failed = false;
};

struct Tool_Run {
    int64_t exit_code = -1;  // as Wine reports it (0..255), -1 when stopped or not started
    bool started = false;
    std::string output;  // what the tool printed, CR removed
};

// Runs work/SupportFiles/<exe> under Wine (wine_cmd) with args, in cwd (work
// when empty), its output going through work/.tool_output.txt, for at most
// 30 minutes. Writes the record "> exe args  [folder]", the output and
// "(exit N)" to ctx.log, and keeps the last line it printed in
// ctx.last_line. Not started: "Cannot run <exe>.". A program path, folder
// or argument holding a character Windows cannot use in a name is refused
// before anything runs, with a sentence naming it. A crash reported by
// Wine: "<exe> crashed under Wine.". Each of these fails the task and sets
// ctx.failed; the exit code is for the caller to judge, as only the caller
// knows which codes a tool answers with when all went well.
Tool_Run hd_tool(Hd_Ctx& ctx, std::string_view exe, std::span<const std::string> args, std::string_view cwd = {});
// After a tool's failure was said: "<exe> printed last: <line>" when the
// latest run printed anything, and "Log: <path>" when ctx.log_path is set.
void tool_said(Hd_Ctx& ctx, std::string_view exe);
// The texture pack's archive tool: vrnttool.exe -i a b c in cwd, which puts
// the file c into the archive b (a, its file list, is changed too). True
// when it started, ended with exit code 0 and the archive is still a file
// that is not empty. Otherwise the task is failed with a sentence naming
// the file, the archive and the exit code, what the tool printed last
// follows (tool_said), and ctx.failed is set.
bool hd_inject(Hd_Ctx& ctx, std::string_view a, std::string_view b, std::string_view c, std::string_view cwd);
// After a run: each path (absolute, or relative to work) must be a regular
// file that is not empty. The first that is not: "<exe> did not write <path>
// (see the tool log).", then tool_said, the task failed and ctx.failed.
// True when all are there.
bool tool_outputs_ok(Hd_Ctx& ctx, std::string_view exe, std::span<const std::string> outputs);
// The host path of a path a tool was given: "Z:\..." as Wine maps it, or
// a path relative to the folder the tool ran in; backslashes become "/".
std::string tool_host_path(std::string_view folder, std::string_view win);

// The first character of text that Windows cannot have in a path ('"', '*',
// '?', '<', '>', '|' or a control character below 0x20), or -1. The ':' of a
// drive and the backslashes are allowed.
int windows_bad_char(std::string_view text);
// "<what> holds <the character>, which Windows cannot use in a file name."
// for the bad character of text, naming it ("the character ?" or "a control
// character (0x0A)"); what names the text ("The folder %s", made with
// zo_i18n::textf). A text of its parts, shown in the user's language.
zo_i18n::Text windows_bad_char_sentence(const zo_i18n::Text& what, std::string_view text);

// Copies src to dst, creating dst's folder: the copy is written to
// dst + ".part" and renamed over dst once complete, so an old dst stays
// whole until then. Failure: "Cannot copy <src> to <dst>: the disk is
// full." or, for any other reason, the system's words after the colon; the
// task failed, ctx.failed, false. A cancel between 4 MiB pieces stops it (false and ctx.failed, no
// message: the task reports the cancel).
bool copy_into(Hd_Ctx& ctx, std::string_view src, std::string_view dst);
// Moves src to dst by a rename that replaces dst (never deleting it first);
// across volumes, copy_into and then src is deleted. False only when that
// copy failed.
bool move_into(Hd_Ctx& ctx, std::string_view src, std::string_view dst);
// Copies every file below src whose lower-case name ends with one of the
// suffixes ("" matches every name; no suffixes match none) to the same place
// below dst, in listing order; folders are made only for files copied into
// them. A missing or empty src is true. A failed copy ends the walk: false.
bool copy_tree(Hd_Ctx& ctx, std::string_view src, std::string_view dst, std::span<const std::string_view> suffixes);
// Deletes every file below dir, keeping the folders; links are deleted, not
// followed; errors are ignored.
void clear_files(std::string_view dir);
// The names of dir's sub-folders, sorted by their lower-case forms byte by
// byte. Empty when dir cannot be read.
std::vector<std::string> subdirs(std::string_view dir);
// Mirrors src into dst, skipping files whose target exists with the same
// size. False, the task failed, when cancelled or on failure ("Cannot read
// <src>." or "Cannot copy <file>: <why>." in the task log).
bool hdm_copy_tree(Task& t, std::string_view src, std::string_view dst);

// Opens an archive the user chose, read only. Only a regular file is
// opened: a FIFO would block the import and a device never ends. -1 with
// the reason in *why when it cannot be opened (the system's, "No such file
// or directory") or is no regular file ("it is a folder", "it is not a
// file", texts of the catalogs).
int open_archive(std::string_view path, zo_i18n::Text* why);

// Moves a file unpacked under a name of the job's own (in a folder no
// archive entry can reach, so no entry is overwritten by another's
// temporary file) to target, making target's folder. False with *why.
bool unpacked_into_place(std::string_view staged, std::string_view target, std::string* why);

// Byte counts in a sentence about room, in GB to one decimal (tenths) or
// none (whole): what is needed rounded up, what is free rounded down, so
// that a shortage never reads as "needs 0.1 GB, there are 0.4 GB".
double gb_needed(uint64_t bytes, bool tenths);
double gb_free(uint64_t bytes, bool tenths);

// After a mod job changed the settings: saves settings.txt and rewrites the
// built game's configuration. A write that fails fails the task with
// "Cannot write <file>: <why>." and the result is false.
bool mod_settings_save(Task& t);
// The second half of mod_settings_save alone, for a job that changed what
// the configuration is made from but no setting.
bool mod_cfg_refresh(Task& t);

}  // namespace launcher
