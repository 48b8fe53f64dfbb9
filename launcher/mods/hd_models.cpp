// HD Models+ apply. Index: [SECTION] Descriptions, Shared steps, Apply.
#include "launcher/mods/hd_models.h"

#include "launcher/core/deps.h"
#include "launcher/core/game_cfg.h"
#include "launcher/core/mod_catalog.h"
#include "launcher/core/own_dir.h"
#include "launcher/core/paths.h"
#include "launcher/core/settings.h"
#include "launcher/core/task.h"
#include "launcher/core/wine.h"
#include "launcher/mods/game_archives.h"
#include "launcher/mods/zip.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/lower.h"
#include "shared/zo_system/base/temp.h"
#include "shared/zo_system/base/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace launcher {

// [SECTION] Descriptions

std::string hdm_answer_txt(std::string_view text, bool hide) {
    // The text is walked once with one flag for being inside a section. The lines a, ::I, b, ::E,
    // c give a and c when hide is false, and a, b and c when it is true.
    std::string out;
    bool section = false;
    std::string_view rest = text;
    std::string_view line;
    while (text_next_line(&rest, &line)) {
        // A line from a CRLF file still carries its carriage return here. Without this cut, the
        // ending appended below would turn it into "\r\r\n".
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Only the marker test uses the trimmed view. The untrimmed line is what gets appended, so
        // indentation in the description survives.
        std::string_view t = text_trim(line);
        if (t.starts_with("::A")) continue;
        if (t.starts_with("::I")) {
            section = true;
            continue;
        }
        if (t.starts_with("::E")) {
            section = false;
            continue;
        }
        if (section && !hide) continue;
        out.append(line);
        out += "\r\n";
    }
    return out;
}

// [SECTION] Shared steps

std::string model_rel(std::string_view code, std::string_view ext) {
    // The code appears twice, as folder and as file stem: code "c001" with ".trb" gives
    // "chr/pc/c001/bin/c001.win32.trb".
    return "chr/pc/" + std::string(code) + "/bin/" + std::string(code) + ".win32" + std::string(ext);
}

// Reads the file list first, then opens the archive once and pulls each wanted entry through that
// one descriptor. Entries are written as they are read, so a failure midway leaves the earlier
// files in orig and their number in *count.
bool game_models_read(Task& t, std::string_view orig, const std::function<bool(std::string_view)>& keep, bool progress,
                      std::string* region, int64_t* count) {
    std::string game = settings_get(&Settings::game_dir);
    *region = find_ci(game, "ulmar_data/sys/ulmar_scru.win32.bin").empty() ? "c" : "u";
    *count = 0;
    const char* r = region->c_str();
    std::string list_path(find_ci(game, temp_printf("ulmar_data/sys/filelist_scr%s.win32.bin", r)));
    std::string list_bytes;
    Filelist list;
    // The order of these tests matters: the read needs a path that was found, and the parse needs
    // the bytes that were read.
    if (list_path.empty() || !file_read(list_path, &list_bytes) ||
        !filelist_read({reinterpret_cast<const uint8_t*>(list_bytes.data()), list_bytes.size()}, &list)) {
        task_fail(t, "Cannot read the game's ulmar_data/sys/filelist_scr%s.win32.bin.", r);
        return false;
    }
    std::string archive(find_ci(game, temp_printf("ulmar_data/sys/ulmar_scr%s.win32.bin", r)));
    int fd = archive.empty() ? -1 : file_open_read(archive);
    // From a successful open onwards the descriptor is closed by hand, so a new early return in
    // the loop below needs its own close(fd).
    if (fd < 0) {
        task_fail(t, "Cannot open the game's ulmar_scr%s.win32.bin.", r);
        return false;
    }
    size_t n = list.entries.size();
    for (size_t i = 0; i < n; i++) {
        Filelist_Fields f = filelist_fields(list.entries[i].text);
        // The count is tested before parts[3] is used, because the path is the fourth field. An
        // entry with any other number of fields is passed over silently and not treated as an
        // error.
        if (f.count != 4 || !keep(f.parts[3])) continue;
        std::string path(f.parts[3]);
        // The file list is the game's data, not ours: a path that climbs out
        // of the work folder is not followed.
        std::string dst(entry_join(orig, path));
        if (dst.empty()) {
            logf(t, "The game's file list names %s, a path outside its folder: skipped.", path.c_str());
            continue;
        }
        std::vector<uint8_t> bytes;
        if (!archive_entry(fd, f.span(), &bytes)) {
            task_fail(t, "Cannot read %s from the game's ulmar_scr%s.", path.c_str(), r);
            close(fd);
            return false;
        }
        if (own_path_write(dst, {reinterpret_cast<const char*>(bytes.data()), bytes.size()}, Write_Way::Plain) != 0) {
            if (progress) task_fail(t, "Cannot write %s (is there room?).", dst.c_str());
            else task_fail(t, "Cannot write %s.", dst.c_str());
            close(fd);
            return false;
        }
        ++*count;
        if (progress) {
            // i runs over the whole list, not just the accepted entries, so the bar moves with the
            // position in the list: entry 640 of 1000 gives 0.1 + 0.3 * 0.64 = 0.292. An entry
            // that was skipped above does not get here, so a multiple of 64 that is skipped brings
            // no update.
            if (i % 64 == 0)
                set_status(t, 0.1f + 0.3f * float(i) / float(n), "Reading the game's models (%ld)", long(*count));
            // A cancel is noticed after an accepted entry has been written, so no file is cut
            // short by it. Without progress this check is not made at all.
            if (t.cancel) {
                t.failed = true;
                close(fd);
                return false;
            }
        }
    }
    close(fd);
    return true;
}

bool models_job_open(Task& t, std::string_view name, Models_Job* job) {
    std::string work(data_path(name, "work"));
    job->out = data_path(name, "out");
    for (std::string_view dir : {std::string_view(work), std::string_view(job->out)})
        if (own_path_make_dirs(dir) != 0) {
            task_fail(t, "Cannot make %.*s.", int(dir.size()), dir.data());
            return false;
        }
    // Built while work still holds its text; the move into ctx.work below empties it, so these
    // lines cannot be swapped.
    job->log_path = pjoin({work, std::string(name) + ".log"});
    job->ctx.task = &t;
    job->ctx.work = std::move(work);
    // A null log is not a failure here: the job goes on, and the destructor of Models_Job tests
    // the pointer before closing it.
    job->ctx.log = own_path_fopen(job->log_path);
    return true;
}

std::string models_data_dir(std::string_view work) {
    // The lookup ignores case because the mod may spell the folder differently. On a
    // case-sensitive disk, joining "Data" blindly could name a second folder beside the real one.
    std::string data(find_ci(work, "Data"));
    if (data.empty()) data = std::string(pjoin({work, "Data"}));
    return data;
}

bool models_orig_check(Task& t, std::string_view orig, bool sculpting,
                       const std::function<bool(std::string_view)>& which) {
    for (const Hdm_Orig_Size& o : HDM_ORIG_SIZES) {
        if (!which(o.path)) continue;
        struct stat st {};
        // Type and size are compared, not contents. A missing file, a folder in its place and a
        // wrong size all end in the same message, and the first mismatch stops the check.
        if (stat(std::string(pjoin({orig, o.path})).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == o.size)
            continue;
        std::string path(o.path);
        if (sculpting)
            task_fail(t,
                      "The game's %s is not the original one (another mod's model, put into the game's files?). Body "
                      "Sculpting starts from the original models: restore the game's files (Steam: Verify integrity "
                      "of game files) and Apply again.",
                      path.c_str());
        else
            task_fail(t,
                      "The game's %s is not the original one (another mod's model, put into the game's files?). HD "
                      "Models+ starts from the original models: restore the game's files (Steam: Verify integrity of "
                      "game files) and Apply again.",
                      path.c_str());
        return false;
    }
    return true;
}

bool models_wine(Task& t, std::string* wine) {
    *wine = dep_get(Dep_Kind::Wine).path;
    // The path is tested before wine_ready, which needs a Wine to run with.
    if (wine->empty()) {
        task_fail(t, "The models tool is a Windows program: install Wine (Home tab: Check again) and Apply again.");
        return false;
    }
    if (!wine_ready(t, *wine).ready) {
        task_fail(t, "Wine could not set up its folder (%s).", temp_cstr(data_path(DATA_WINE)));
        return false;
    }
    return true;
}

bool models_tool_run(Hd_Ctx& ctx, std::string_view txt, const std::function<void(int64_t)>& exit_fail) {
    // The tool is a Windows program, so its argument uses a backslash: "x.txt" becomes
    // "Data\x.txt", relative to the work folder.
    std::string arg = "Data\\" + std::string(txt);
    Tool_Run r = hd_tool(ctx, "Varnholt HD Models.exe", {&arg, 1});
    if (!r.started || ctx.failed) {
        ctx.task->failed = true;
        return false;
    }
    // A bad exit code is handled before the cancel, so a run that failed is still reported when
    // the user has also cancelled. The caller's sentence goes first and the tool's own last output
    // follows it.
    if (r.exit_code != 0) {
        exit_fail(r.exit_code);
        tool_said(ctx, "Varnholt HD Models.exe");
        ctx.task->failed = true;
        return false;
    }
    // Even a run that ended well counts as failed after a cancel, which keeps the caller from
    // going on to the next description or taking the results.
    if (ctx.task->cancel) {
        ctx.task->failed = true;
        return false;
    }
    return true;
}

void models_forget(std::string_view work, std::string_view code) {
    // Clearing old results before a run means that a file found afterwards by models_take came
    // from that run. The result is ignored because on a first Apply there is nothing to delete.
    for (const char* ext : {".trb", ".imgb"}) (void)own_path_unlink(pjoin({work, "models/mod", model_rel(code, ext)}));
}

bool models_take(Hd_Ctx& ctx, std::span<const std::string_view> codes, std::string_view name, std::string_view log_path,
                 const std::function<std::string(std::string_view, std::string_view)>& dst, std::string_view marker,
                 std::string_view want) {
    for (std::string_view code : codes)
        for (const char* ext : {".trb", ".imgb"}) {
            std::string rel = model_rel(code, ext);
            // The tool chooses the spelling of what it writes, so the result is looked up without
            // regard to case.
            std::string src(find_ci(pjoin({ctx.work, "models/mod"}), rel));
            if (src.empty() || !copy_into(ctx, src, dst(code, ext))) {
                task_fail(*ctx.task, "The models tool made no %s.win32%s for %.*s. Log: %.*s",
                          std::string(code).c_str(), ext, int(name.size()), name.data(), int(log_path.size()),
                          log_path.data());
                tool_said(ctx, "Varnholt HD Models.exe");
                return false;
            }
        }
    // The marker is written last, after both files of every code: two codes mean four copies
    // first. A marker therefore stands for a complete set.
    if (own_path_write(marker, want, Write_Way::Plain) != 0) {
        ctx.task->failed = true;
        return false;
    }
    return true;
}

bool models_job_done(Task& t, bool Settings::*flag) {
    // The pointer to member lets each caller name its own switch. It is set before the save so
    // that the saved settings include it.
    settings.*flag = true;
    return mod_settings_save(t);
}

// [SECTION] Apply

static bool is_character_model(std::string_view p) {
    // Folder and extension must both match, and the comparison is case-sensitive. Other files in
    // these folders stay in the archive.
    bool folder = p.starts_with("chr/pc/") || p.starts_with("chr/npc/") || p.starts_with("chr/weapon/") ||
                  p.starts_with("chr/summon/");
    return folder && (p.ends_with(".trb") || p.ends_with(".imgb"));
}

// Everything that can fail for all characters at once comes before the loop: the import, the copy,
// the archive read, the size check and Wine. A stop in any of those leaves the markers of an
// earlier Apply in place.
void hdm_apply_task(Task& t) {
    if (settings_get(&Settings::game_dir).empty()) return task_fail(t, "Choose the VARNHOLT folder first (Home).");
    std::string src(data_path(DATA_MOD_SRC, "hdmodels"));
    if (!file_exists(pjoin({src, "SupportFiles/Varnholt HD Models.exe"})))
        return task_fail(t, "Import HD Models+'s ZIP first.");
    Models_Job job;
    if (!models_job_open(t, DATA_HDMODELS, &job)) return;

    set_status(t, 0.02f, "Copying the mod's files");
    if (!hdm_copy_tree(t, src, job.ctx.work)) return;

    set_status(t, 0.1f, "Reading the game's models");
    std::string orig(pjoin({job.ctx.work, "models/orig"})), region;
    int64_t count = 0;
    if (!game_models_read(t, orig, is_character_model, true, &region, &count)) return;
    // Every row of the size table is checked, whichever variants are chosen.
    if (!models_orig_check(t, orig, false, [](std::string_view) { return true; })) return;
    mirror_dirs(orig, pjoin({job.ctx.work, "models/mod"}));

    if (!models_wine(t, &job.ctx.wine)) return;

    int64_t applied = 0;
    std::string data = models_data_dir(job.ctx.work);
    for (int64_t c = 0; c < 6; c++) {
        const Hd_Model_Char& row = HDM_CHARS[c];
        std::string lname = ascii_lower(row.name);
        std::string marker(pjoin({job.out, lname + ".txt"}));
        (void)own_path_unlink(marker);
        // The old marker is already gone at this point, also for a character that is now set to
        // Original. Markers go one character at a time, so a failure leaves those of later
        // characters untouched.
        std::string want(hdm_want(c));
        if (want.empty()) continue;
        const Hd_Model_Variant& v = row.variants[size_t(hdm_choice(c))];
        std::string name(row.name), label(v.label);
        // Each of the six characters gets a twelfth of the bar: c = 3 gives 0.45 + 3 * 0.5 / 6 =
        // 0.70.
        set_status(t, 0.45f + float(c) * 0.5f / 6, "%s: %s", name.c_str(), label.c_str());
        // All codes are cleared once, before the first description. Doing this inside the loop
        // below would delete what an earlier description of the same variant had just produced.
        for (std::string_view code : v.codes) models_forget(job.ctx.work, code);

        for (std::string_view d : v.txt) {
            std::string desc(d), text;
            std::string path(find_ci(data, desc));
            if (path.empty() || !file_read(path, &text))
                return task_fail(t, "The mod's Data/%s is missing: import its ZIP again.", desc.c_str());
            std::string run = desc;
            if (text.find("::A") != std::string::npos) {
                // The answered text goes into a separate file, leaving the mod's description as it
                // was. A description without "::A" is run directly, under its own name.
                run = "zqr_" + desc;
                if (own_path_write(pjoin({data, run}), hdm_answer_txt(text, settings.hd_models_hide),
                                   Write_Way::Plain) != 0)
                    return task_fail(t, "Cannot write in %s.", job.ctx.work.c_str());
            }
            // The message names desc and not run, so the log shows the mod's own file even when
            // the prefixed copy was used.
            bool ok = models_tool_run(job.ctx, run, [&](int64_t code) {
                logf(t, "The models tool could not make the model \"%s\" for %s (Data\\%s: exit %ld). Log: %s",
                     label.c_str(), name.c_str(), desc.c_str(), long(code), job.log_path.c_str());
            });
            if (!ok) return;
        }
        auto dst = [](std::string_view code, std::string_view ext) { return std::string(hdm_model_file(code, ext)); };
        if (!models_take(job.ctx, v.codes, name, job.log_path, dst, marker, want)) return;
        // Counted only after the marker is written, so a total of zero means that every character
        // was skipped as Original.
        applied++;
    }

    // This is also reached when no character was changed, so the switch is turned on and saved in
    // that case too.
    if (!models_job_done(t, &Settings::hd_models_on)) return;
    if (applied)
        logf(t, "HD Models+ applied to %ld {character|characters}. The game uses {it|them} the next time it starts.",
             long(applied));
    else log_line(t, "Every character is Original: the game's own models are used.");
    set_status(t, 1, "HD Models+ applied");
}

}  // namespace launcher
