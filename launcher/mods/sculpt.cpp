/*
 * Rebuilds sculpted character models in a job's work folder and hands the results to the job's
 * output folder. HD Models+'s files and the game's own models are put in place first, since the
 * loop over the characters works on both. For each character with a choice, sculpt_answers and
 * sculpt_models supply the two inputs of the batch run, whose output is the description given to
 * the models tool. The first failure ends the whole job, so later characters are not reached.
 */
#include "launcher/mods/sculpt.h"

#include "launcher/core/mod_catalog.h"
#include "launcher/core/own_dir.h"
#include "launcher/core/paths.h"
#include "launcher/core/settings.h"
#include "launcher/core/task.h"
#include "launcher/mods/hd_models.h"
#include "launcher/mods/tools.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/lower.h"

#include <dirent.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace launcher {

// k indexes the tables unchecked, so the caller keeps it in range; sculpt_apply_task passes 0 to
// 2.
Bat_Map sculpt_answers(int64_t k) {
    Bat_Map a;
    const Sculpt_Char& row = SCULPT_CHARS[k];
    // Shape i is answered from slot i of the character's settings; no shape past the eighth gets
    // an answer.
    for (size_t i = 0; i < row.shapes.size() && i < 8; i++) {
        int v = settings.sculpt[size_t(k)][i];
        if (v < 1 || v > 9) v = 5;
        a[std::string(row.shapes[i].key)] = std::to_string(v);
    }
    // A saved variant index of 9 or more, or past the end of the list, falls back to variant 0, so
    // the lookup below stays inside the table.
    size_t hv = settings.hd_models[0];
    if (hv >= 9 || hv >= HDM_CHARS[0].variants.size()) hv = 0;
    bool normal = HDM_CHARS[0].variants[hv].label.find("Normal Hair") != std::string_view::npos;
    a["select the kesa model with the (h)q hair or the (n)ormal hair"] = std::string(1, normal ? 'N' : 'H');
    return a;
}

// A folder that cannot be opened gives an empty map, the same as one that holds none of the names.
Bat_Map sculpt_models(int64_t k, std::string_view folder) {
    Bat_Map m;
    DIR* d = opendir(std::string(folder).c_str());
    if (!d) return m;
    const Sculpt_Char& row = SCULPT_CHARS[k];
    while (dirent* e = readdir(d)) {
        std::string name = ascii_lower(e->d_name);
        for (std::string_view u : row.ultimate_txts) {
            if (name != u) continue;
            std::string text;
            // Opened under its name on disk but stored in lower case; if two names differ only in
            // case, the one listed last wins.
            if (file_read(pjoin({folder, e->d_name}), &text)) m[name] = std::move(text);
        }
    }
    closedir(d);
    return m;
}

void sculpt_apply_task(Task& t) {
    if (settings_get(&Settings::game_dir).empty()) return task_fail(t, "Choose the VARNHOLT folder first (Home).");
    std::string mod(data_path(DATA_MOD_SRC, "sculpt")), hdm(data_path(DATA_MOD_SRC, "hdmodels"));
    if (!file_exists(pjoin({mod, "VRNX_Sculpting.bin"}))) return task_fail(t, "Import Body Sculpting's ZIP first.");
    if (!file_exists(pjoin({hdm, "SupportFiles/Varnholt HD Models.exe"})))
        return task_fail(t, "Body Sculpting reshapes HD Models+'s Ultimate models: import HD Models+ (Features & "
                            "Mods) first.");
    Models_Job job;
    if (!models_job_open(t, DATA_SCULPT, &job)) return;

    set_status(t, 0.05f, "Copying HD Models+'s files");
    if (!hdm_copy_tree(t, hdm, job.ctx.work)) return;
    if (!file_exists(pjoin({job.ctx.work, "SupportFiles/Varnholt HD Models.exe"})))
        return task_fail(t, "HD Models+'s SupportFiles/Varnholt HD Models.exe is missing: import HD Models+ again.");
    std::string data = models_data_dir(job.ctx.work);
    if (!copy_into(job.ctx, pjoin({mod, "VRNX_Sculpting.bin"}), pjoin({data, "VRNX_Sculpting.bin"})))
        return task_fail(t, "Cannot copy VRNX_Sculpting.bin into %s.", job.ctx.work.c_str());

    set_status(t, 0.3f, "Reading the game's models");
    std::set<std::string> wanted;
    // Two codes times two extensions make four paths a character, so three characters with
    // distinct codes give 12. The set drops repeats, which lets its size be compared with the
    // number of files read.
    for (const Sculpt_Char& row : SCULPT_CHARS)
        for (std::string_view code : {row.code1, row.code2})
            for (const char* ext : {".trb", ".imgb"}) wanted.insert(model_rel(code, ext));
    std::string orig(pjoin({job.ctx.work, "models/orig"})), region;
    int64_t count = 0;
    auto keep = [&](std::string_view p) { return wanted.count(std::string(p)) != 0; };
    if (!game_models_read(t, orig, keep, false, &region, &count)) return;
    if (count != int64_t(wanted.size()))
        return task_fail(t, "The game's ulmar_scr%s does not have the main characters' models.", region.c_str());
    if (!models_orig_check(t, orig, true, keep)) return;
    mirror_dirs(orig, pjoin({job.ctx.work, "models/mod"}));

    if (!models_wine(t, &job.ctx.wine)) return;

    int64_t applied = 0;
    for (int64_t k = 0; k < 3; k++) {
        const Sculpt_Char& row = SCULPT_CHARS[k];
        std::string name(row.name);
        // The old marker goes first, so a character whose choice is now as is, or whose rebuild
        // stops halfway, does not keep the marker of an earlier run.
        std::string marker(pjoin({job.out, std::string(row.code1) + ".txt"}));
        (void)own_path_unlink(marker);
        std::string want(sculpt_want(k));
        if (want.empty()) continue;
        // Each character gets a third of the half from 0.45 to 0.95: k = 1 starts at about 0.62.
        set_status(t, 0.45f + float(k) * 0.5f / 3, "Sculpting %s", name.c_str());
        Bat_Result r = sculpt_make_txt(k, sculpt_answers(k), sculpt_models(k, data));
        if (!r.error.en.empty()) {
            log_text(t, r.error);
            t.failed = true;
            return;
        }
        if (own_path_write(pjoin({data, row.sculpt_txt}), r.output, Write_Way::Plain) != 0)
            return task_fail(t, "Cannot write in %s.", job.ctx.work.c_str());
        for (std::string_view code : {row.code1, row.code2}) models_forget(job.ctx.work, code);
        for (std::string_view txt_v : {row.sculpt_txt, row.second_txt}) {
            std::string txt(txt_v);
            // The lookup ignores case and only proves that the file is there; the tool is given
            // the name as the table spells it.
            std::string found(find_ci(data, txt));
            if (found.empty())
                return task_fail(t, "HD Models+'s Data/%s is missing: import HD Models+ again.", txt.c_str());
            bool ok = models_tool_run(job.ctx, txt, [&](int64_t code) {
                logf(t, "The models tool could not make %s's model (Data\\%s: exit %ld). Log: %s", name.c_str(),
                     txt.c_str(), long(code), job.log_path.c_str());
            });
            if (!ok) return;
        }
        auto dst = [](std::string_view code, std::string_view ext) { return std::string(sculpt_out_file(code, ext)); };
        const std::string_view codes[] = {row.code1, row.code2};
        // The marker's path and text are handed over only here, after both tool runs have
        // succeeded.
        if (!models_take(job.ctx, codes, name, job.log_path, dst, marker, want)) return;
        applied++;
    }

    // Reached with applied still 0 when every character was skipped, so going back to unsculpted
    // models also finishes as a normal job.
    if (!models_job_done(t, &Settings::sculpt_on)) return;
    if (applied)
        logf(t,
             "Body Sculpting applied to %ld {character|characters} (HD Models+'s Ultimate models, sculpted). The game "
             "uses {it|them} the next time it starts.",
             long(applied));
    else log_line(t, "Every choice is as is: HD Models+'s models (or the game's) are used.");
    set_status(t, 1, "Body Sculpting applied");
}

}  // namespace launcher
