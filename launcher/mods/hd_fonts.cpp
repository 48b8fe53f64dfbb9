// HD Fonts and GUI import (see hd_fonts.h).
#include "launcher/mods/hd_fonts.h"

#include "launcher/core/paths.h"
#include "launcher/core/settings.h"
#include "launcher/core/task.h"
#include "launcher/mods/hd_project.h"
#include "launcher/mods/hd_state.h"
#include "launcher/mods/tools.h"
#include "launcher/mods/unpack.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/lower.h"
#include "shared/zo_system/base/temp.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace launcher {

static constexpr std::string_view INDEX = "hd_textures/hash_database.txt";

void hd_gui_import(Task& t, std::string_view path, int fd, std::span<const Archive_Entry> entries, bool rar) {
    hd_recover();
    std::string game = settings_get(&Settings::game_dir);
    if (game.empty() || !dir_exists(pjoin({game, "ulmar_data"}))) {
        task_fail(t, "Choose the VARNHOLT folder first (Home).");
        return;
    }
    std::string file(archive_file_name(path));
    // The info file holds the path on a line of its own.
    if (path.find_first_of("\r\n") != std::string_view::npos) {
        task_fail(t, "The path %s has a line break in it: rename the archive and Import again.", shown_name(path));
        return;
    }
    set_status(t, 0, "Checking %s", file.c_str());

    // The folder the index lies in, as the archive spells it.
    std::string prefix;
    bool found = false;
    for (const Archive_Entry& e : entries) {
        if (utf8_lower(e.name).ends_with(INDEX) && e.name.size() >= 17) {
            prefix = e.name.substr(0, e.name.size() - 17);
            found = true;
            break;
        }
    }
    if (!found) {
        task_fail(t, "%s is not the HD Fonts and GUI mod (it has no hd_textures/hash_database.txt). Get it with Get, "
                     "from %.*s.",
                  file.c_str(), int(HD_GUI_PAGE.size()), HD_GUI_PAGE.data());
        return;
    }
    std::vector<const Archive_Entry*> sel;
    // A size that does not fit (negative) counts as more than any disk.
    auto add = [](uint64_t a, int64_t b) { return b < 0 || a > UINT64_MAX - uint64_t(b) ? UINT64_MAX : a + uint64_t(b); };
    int64_t total = 0;
    uint64_t declared = 0;
    for (const Archive_Entry& e : entries) {
        if (!e.name.starts_with(prefix)) continue;
        sel.push_back(&e);
        total += std::max<int64_t>(e.size, 0);
        declared = add(declared, e.size);
    }
    int64_t count = int64_t(sel.size());

    std::string hd(hd_dir_find());
    Hd_Place place;
    if (hd.empty()) {
        place = hd_place();
        hd = place.hd;
    }
    std::string fresh(pjoin({hd, "hd_textures.new"}));
    std::string final_dir(pjoin({hd, "hd_textures"}));
    std::string staging(pjoin({hd, "hd_textures.unpack"}));
    // Files an interrupted import left whole take no more room.
    uint64_t present = 0;
    for (const Archive_Entry* e : sel) {
        size_t mark = temp_mark();
        std::string_view target = entry_join(fresh, std::string_view(e->name).substr(prefix.size()));
        struct stat st;
        if (e->size > 0 && !target.empty() && stat(temp_cstr(target), &st) == 0 && S_ISREG(st.st_mode) &&
            st.st_size == e->size)
            present += uint64_t(e->size);
        temp_rewind(mark);
    }
    uint64_t rest = declared - std::min(declared, present);
    uint64_t need = add(add(rest, int64_t(rest / 10)), 268435456);
    // Nothing is made before this check: the HD folder's volume, or that of
    // the folder it will be made in.
    Disk_Free df = hd_disk_free(dir_exists(hd) || place.base.empty() ? hd : place.base);
    if (df.ok && df.free < need) {
        task_fail(t, "Not enough room: the textures need about %.1f GB free on the disk of %s, and there are %.1f GB.",
                  gb_needed(need, true), hd.c_str(), gb_free(df.free, true));
        return;
    }
    std::unordered_map<std::string, bool> keep;
    for (const Archive_Entry* e : sel) keep[utf8_lower(std::string_view(e->name).substr(prefix.size()))] = true;
    prune_tree(fresh, "", keep);
    remove_tree(staging);
    if (!make_dirs(fresh)) {
        task_fail(t, "Cannot make %s.", fresh.c_str());
        return;
    }
    logf(t, "Importing %s (%lld {file|files}, %.1f GB) into %s", file.c_str(), (long long)count, double(total) / 1e9,
         final_dir.c_str());

    // After a failure: what was unpacked stays for the next try and the
    // last line says where; an attempt that unpacked nothing leaves no
    // folder behind.
    auto kept_folder = [&] {
        bool any = false;
        std::error_code ec;
        std::filesystem::recursive_directory_iterator it(std::filesystem::path(fresh), ec), end;
        for (; !ec && it != end && !any; it.increment(ec)) any = it->is_regular_file(ec);
        if (any) {
            logf(t, "The files unpacked so far were kept in %s: the next Import goes on from them.", fresh.c_str());
            return;
        }
        remove_tree(fresh);
        (void)rmdir(hd.c_str());
    };
    // Every name is looked at before anything is written; the entries are
    // then unpacked on every CPU.
    std::vector<Unpack_Item> items;
    items.reserve(sel.size());
    for (const Archive_Entry* e : sel) {
        std::string_view rel = std::string_view(e->name).substr(prefix.size());
        if (rel.empty()) continue;
        size_t mark = temp_mark();
        std::string why;
        std::string_view target = entry_join(fresh, rel, &why);
        if (target.empty()) logf(t, "Skipped %s: %s.", shown_name(e->name), why.c_str());
        else if (rar) items.push_back({nullptr, &e->rar, std::string(target)});
        else items.push_back({&e->zip, nullptr, std::string(target)});
        temp_rewind(mark);
    }
    Unpack_Job u;
    u.task = &t;
    u.fd = fd;
    u.items = items;
    u.staging = staging;
    u.label = "Unpacking";
    if (!unpack_entries(u)) {
        if (u.failed >= 0) {
            const Unpack_Item& bad = items[size_t(u.failed)];
            const char* name = shown_name(bad.rar ? bad.rar->name : bad.zip->name);
            if (u.not_moved)
                task_fail(t, "Cannot write %.*s: %s.", int(bad.target.size()), bad.target.data(), u.why.c_str());
            // The decoders tell their reason; without one the entry's name
            // is all there is.
            else if (u.why.empty() && rar)
                task_fail(t, "Cannot unpack %s.", name);
            else if (u.why.empty())
                task_fail(t, "Cannot unpack %s from the ZIP.", name);
            else if (rar)
                task_fail(t, "Cannot unpack %s (%s).", name, u.why.c_str());
            else
                task_fail(t, "Cannot unpack %s from the ZIP: %s.", name, u.why.c_str());
        }
        kept_folder();
        return;
    }
    int64_t kept = u.kept, written = int64_t(items.size());
    set_status(t, 1, "Unpacked %lld {file|files} (%.1f GB)", (long long)count, double(total) / 1e9);
    if (kept > 0)
        logf(t, "Already unpacked by an earlier import, kept: %lld of the %lld {file|files}.", (long long)kept,
             (long long)count);
    if (!hd_swap_dir(final_dir, fresh)) {
        task_fail(t, "Cannot move the textures to %s.", final_dir.c_str());
        kept_folder();
        return;
    }
    std::string_view info =
        temp_printf("# HD Fonts and GUI (%.*s), imported by Corvanthile's launcher (Features & Mods > HD Textures)\n"
                    "archive=%s\narchive_path=%.*s\nfiles=%lld\n",
                    int(HD_GUI_PAGE.size()), HD_GUI_PAGE.data(), file.c_str(), int(path.size()), path.data(),
                    (long long)written);
    if (!file_write_atomic(pjoin({hd, "corvanthile_hd_gui.txt"}), info)) {
        task_fail(t, "Cannot write in %s.", hd.c_str());
        return;
    }
    settings.hd = true;
    if (!mod_settings_save(t)) return;
    logf(t, "HD Fonts and GUI imported: %lld {file|files} in %s. HD Textures is On.", (long long)written, final_dir.c_str());
    set_status(t, 1, "Imported");
}

} // namespace launcher
