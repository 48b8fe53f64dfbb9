#pragma once
// HD Models+ apply, and the steps it shares with Body Sculpting. HD Models+
// replaces the playable characters' models: its Windows models tool turns a
// model description (Data/<name>.txt) into model files, starting from the
// game's own models. hdm_apply_task copies the mod into a work folder, takes
// the character models out of the game's script archive, checks that the
// playable characters' models are the game's own, runs the tool under Wine
// on each chosen variant's descriptions and keeps the results, with a
// marker per character, in data_path("hdmodels/out"), where the mods
// overlay finds them.
//
// Task thread only. Every failure is one sentence in the task log and the
// failed flag; a character in progress when the job stops keeps no marker.
#include "launcher/mods/tools.h"

#include "launcher/core/settings.h"

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace launcher {

struct Task;

// Task body "HD Models+".
void hdm_apply_task(Task& t);

// The description with its question answered: "::A" lines go, "::I" and
// "::E" lines go and bound a section kept only when hide; every kept line
// ends in "\r\n".
std::string hdm_answer_txt(std::string_view text, bool hide);

// [SECTION] Shared with Body Sculpting

// Where a playable character's model lies in the game's script archive:
// "chr/pc/<code>/bin/<code>.win32<ext>".
std::string model_rel(std::string_view code, std::string_view ext);

// The script archive pair of the game (region "u" when its English archive
// exists, else "c"), read into `orig`: every entry whose path `keep` accepts
// is written to orig/<path>. A path that would leave orig is not written
// (a line says so). With progress, the status follows every 64th entry and
// a cancel ends the read. False after its sentence in the log (or a
// cancel; a file that cannot be written is "Cannot write <path>.", with
// progress "Cannot write <path> (is there room?)."); *region and *count
// tell what was read.
bool game_models_read(Task& t, std::string_view orig, const std::function<bool(std::string_view)>& keep, bool progress,
                      std::string* region, int64_t* count);

// A job of the models tool under the data folder: <name>/work, where the
// tool runs (ctx.work), <name>/out and the tool log work/<name>.log, which
// is closed when the job goes, however the job's body ends.
struct Models_Job {
    Hd_Ctx ctx;
    std::string out, log_path;
    Models_Job() = default;
    Models_Job(const Models_Job&) = delete;
    Models_Job& operator=(const Models_Job&) = delete;
    ~Models_Job() {
        if (ctx.log) fclose(ctx.log);
    }
};

// Makes the job's folders ("Cannot make <folder>." and false when one
// cannot be) and fills its context for the task, with the tool log created
// or emptied (none when it cannot be opened).
bool models_job_open(Task& t, std::string_view name, Models_Job* job);

// The mod's Data folder in work, as spelt there (work/Data when there is
// none yet).
std::string models_data_dir(std::string_view work);

// The size check of the game's models read into orig: every row of
// HDM_ORIG_SIZES that `which` accepts must be there with the game's own
// size. Else "The game's <path> is not the original one (...). <mod> starts
// from the original models: ..." (the mod Body Sculpting when sculpting,
// else HD Models+) and false.
bool models_orig_check(Task& t, std::string_view orig, bool sculpting,
                       const std::function<bool(std::string_view)>& which);

// The Wine checks before the first tool run: a Wine found, its prefix set
// up. False after the sentence.
bool models_wine(Task& t, std::string* wine);

// Runs the models tool on Data\<txt> in ctx.work. False, the task failed,
// when it did not start or crashed (the runner has said why), when it exits
// with a code other than 0 (`exit_fail`, formatted by the caller with the
// code, is logged, then what the tool printed last), or when a cancel was
// asked.
bool models_tool_run(Hd_Ctx& ctx, std::string_view txt, const std::function<void(int64_t)>& exit_fail);

// Copies work/models/mod/.../<code>.win32<ext> of every code, for both
// extensions, to `dst(code, ext)`, then writes `want` to the character's
// marker. The first file missing or failing: "The models tool made no
// <file> for <name>. Log: <log>", what the tool printed last, and false;
// a marker that cannot be
// written: false, the task failed, without a sentence.
bool models_take(Hd_Ctx& ctx, std::span<const std::string_view> codes, std::string_view name, std::string_view log_path,
                 const std::function<std::string(std::string_view, std::string_view)>& dst, std::string_view marker,
                 std::string_view want);
// The end of an Apply that went through: the flag set in the settings,
// settings.txt saved, and the game's configuration (with the overlay)
// written again when the built game has one. A write that fails fails the
// task (mod_settings_save): false.
bool models_job_done(Task& t, bool Settings::*flag);

// Deletes the tool's earlier results for code in work/models/mod.
void models_forget(std::string_view work, std::string_view code);

}  // namespace launcher
