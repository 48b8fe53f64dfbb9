// HD Fonts and GUI import (see hd_fonts.h).
#include "launcher/mods/hd_fonts.h"

#include "launcher/core/own_dir.h"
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

namespace launcher {

static constexpr std::string_view INDEX = "hd_textures/hash_database.txt";
static constexpr std::string_view INDEX_FILE = "hash_database.txt";

namespace {

// One import: the archive, the entries it takes and where they go.
struct Gui_Import {
    Task& t;
    std::string_view path;
    std::string file;                       // the archive's file name, for the log
    std::string prefix;                     // the folder the index lies in (with its "/"), as the archive spells it
    std::vector<const Archive_Entry*> sel;  // the entries below it
    int64_t total = 0;                      // their sizes, for the log
    uint64_t declared = 0;                  // the same, a size that does not fit counting as the most
    std::string hd, fresh, final_dir, staging;
    // Where a new HD folder goes, when there is none yet.
    Hd_Place place;

    Gui_Import(Task& task, std::string_view archive) : t(task), path(archive), file(archive_file_name(archive)) {}
};

// A size that does not fit (negative) counts as more than any disk.
uint64_t add_size(uint64_t a, int64_t b) {
    return b < 0 || a > UINT64_MAX - uint64_t(b) ? UINT64_MAX : a + uint64_t(b);
}

// The game folder is set and the path can stand on a line of the info file.
bool gui_inputs_ok(Gui_Import& g) {
    std::string game = settings_get(&Settings::game_dir);
    if (game.empty() || !dir_exists(pjoin({game, "ulmar_data"}))) {
        task_fail(g.t, "Choose the VARNHOLT folder first (Home).");
        return false;
    }
    // The info file holds the path on a line of its own.
    if (g.path.find_first_of("\r\n") != std::string_view::npos) {
        task_fail(g.t, "The path %s has a line break in it: rename the archive and Import again.", shown_name(g.path));
        return false;
    }
    return true;
}

// The mod's index and the entries beside it; false, said, when the archive
// has no index.
bool gui_select(Gui_Import& g, std::span<const Archive_Entry> entries) {
    bool found = false;
    for (const Archive_Entry& e : entries) {
        if (utf8_lower(e.name).ends_with(INDEX) && e.name.size() >= INDEX_FILE.size()) {
            g.prefix = e.name.substr(0, e.name.size() - INDEX_FILE.size());
            found = true;
            break;
        }
    }
    if (!found) {
        task_fail(g.t,
                  "%s is not the HD Fonts and GUI mod (it has no hd_textures/hash_database.txt). Get it with Get, "
                  "from %.*s.",
                  g.file.c_str(), int(HD_GUI_PAGE.size()), HD_GUI_PAGE.data());
        return false;
    }
    for (const Archive_Entry& e : entries) {
        if (!e.name.starts_with(g.prefix)) continue;
        g.sel.push_back(&e);
        g.total += std::max<int64_t>(e.size, 0);
        g.declared = add_size(g.declared, e.size);
    }
    return true;
}

// The HD folder in use, or where a new one goes, and the folders of the
// import inside it.
void gui_place(Gui_Import& g) {
    g.hd = hd_dir_find();
    if (g.hd.empty()) {
        g.place = hd_place();
        g.hd = g.place.hd;
    }
    g.fresh = pjoin({g.hd, "hd_textures.new"});
    g.final_dir = pjoin({g.hd, "hd_textures"});
    g.staging = pjoin({g.hd, "hd_textures.unpack"});
}

// Whether the disk has room for what is left to unpack; nothing is made
// before this check.
bool gui_room(Gui_Import& g) {
    // Files an interrupted import left whole take no more room.
    uint64_t present = 0;
    for (const Archive_Entry* e : g.sel) {
        size_t mark = temp_mark();
        std::string_view target = entry_join(g.fresh, std::string_view(e->name).substr(g.prefix.size()));
        struct stat st;
        if (e->size > 0 && !target.empty() && stat(temp_cstr(target), &st) == 0 && S_ISREG(st.st_mode) &&
            st.st_size == e->size)
            present += uint64_t(e->size);
        temp_rewind(mark);
    }
    uint64_t rest = g.declared - std::min(g.declared, present);
    uint64_t need = add_size(add_size(rest, int64_t(rest / 10)), 268435456);
    // The HD folder's volume, or that of the folder it will be made in.
    Disk_Free df = hd_disk_free(dir_exists(g.hd) || g.place.base.empty() ? g.hd : g.place.base);
    if (df.ok && df.free < need) {
        task_fail(g.t,
                  "Not enough room: the textures need about %.1f GB free on the disk of %s, and there are %.1f GB.",
                  gb_needed(need, true), g.hd.c_str(), gb_free(df.free, true));
        return false;
    }
    return true;
}

// After a failure: what was unpacked stays for the next try and the last
// line says where; an attempt that unpacked nothing leaves no folder
// behind.
void gui_keep_or_clean(Gui_Import& g) {
    bool any = false;
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(std::filesystem::path(g.fresh), ec), end;
    for (; !ec && it != end && !any; it.increment(ec)) any = it->is_regular_file(ec);
    if (any) {
        logf(g.t, "The files unpacked so far were kept in %s: the next Import goes on from them.", g.fresh.c_str());
        return;
    }
    own_path_remove_tree(g.fresh);
    (void)own_path_rmdir(g.hd);
}

// Says which entry stopped the unpacking, and why.
void gui_unpack_failed(Gui_Import& g, const Unpack_Job& u, std::span<const Unpack_Item> items, bool rar) {
    if (u.failed < 0) return;  // cancelled: the task says so itself
    const Unpack_Item& bad = items[size_t(u.failed)];
    const char* name = shown_name(bad.rar ? bad.rar->name : bad.zip->name);
    std::string_view target = unpack_target(u, size_t(u.failed));
    // The decoders tell their reason; without one the entry's name is all
    // there is.
    const char* why = u.why.en.c_str();
    if (u.not_moved) task_fail(g.t, "Cannot write %.*s: %s.", int(target.size()), target.data(), why);
    else if (u.why.en.empty() && rar) task_fail(g.t, "Cannot unpack %s.", name);
    else if (u.why.en.empty()) task_fail(g.t, "Cannot unpack %s from the ZIP.", name);
    else if (rar)
        task_fail_text(g.t, zo_i18n::text_with(zo_i18n::textf("Cannot unpack %s (%s).", name, why), 1, u.why));
    else
        task_fail_text(g.t,
                       zo_i18n::text_with(zo_i18n::textf("Cannot unpack %s from the ZIP: %s.", name, why), 1, u.why));
}

// Every name is looked at before anything is written; the entries are
// then unpacked on every CPU into hd_textures.new. The count of entries
// unpacked or kept, or -1 after a failure (said, and what was unpacked
// kept for the next try).
int64_t gui_unpack(Gui_Import& g, int fd, bool rar) {
    std::vector<Unpack_Item> items;
    items.reserve(g.sel.size());
    for (const Archive_Entry* e : g.sel) {
        std::string_view rel = std::string_view(e->name).substr(g.prefix.size());
        if (rel.empty()) continue;
        size_t mark = temp_mark();
        zo_i18n::Text why;
        if (entry_join(g.fresh, rel, &why).empty())
            log_text(g.t, zo_i18n::text_with(zo_i18n::textf("Skipped %s: %s.", shown_name(e->name), why.en.c_str()), 1,
                                             why));
        else items.push_back({e->zip, e->rar, rel});
        temp_rewind(mark);
    }
    Unpack_Job u;
    u.task = &g.t;
    u.fd = fd;
    u.items = items;
    u.root = g.fresh;
    u.staging = g.staging;
    u.label = zo_i18n::tr_later("Unpacking");
    if (!unpack_entries(u)) {
        gui_unpack_failed(g, u, items, rar);
        gui_keep_or_clean(g);
        return -1;
    }
    int64_t count = int64_t(g.sel.size());
    set_status(g.t, 1, "Unpacked %lld {file|files} (%.1f GB)", (long long)count, double(g.total) / 1e9);
    if (u.kept > 0)
        logf(g.t, "Already unpacked by an earlier import, kept: %lld of the %lld {file|files}.", (long long)u.kept,
             (long long)count);
    return int64_t(items.size());
}

// The unpacked textures take the place of the earlier ones, the info file
// records the import and HD Textures is switched on.
void gui_finish(Gui_Import& g, int64_t written) {
    if (!hd_swap_dir(g.final_dir, g.fresh)) {
        task_fail(g.t, "Cannot move the textures to %s.", g.final_dir.c_str());
        gui_keep_or_clean(g);
        return;
    }
    std::string_view info =
        temp_printf("# HD Fonts and GUI (%.*s), imported by Corvanthile's launcher (Features & Mods > HD Textures)\n"
                    "archive=%s\narchive_path=%.*s\nfiles=%lld\n",
                    int(HD_GUI_PAGE.size()), HD_GUI_PAGE.data(), g.file.c_str(), int(g.path.size()), g.path.data(),
                    (long long)written);
    if (own_path_write(pjoin({g.hd, "corvanthile_hd_gui.txt"}), info) != 0) {
        task_fail(g.t, "Cannot write in %s.", g.hd.c_str());
        return;
    }
    settings.hd = true;
    if (!mod_settings_save(g.t)) return;
    logf(g.t, "HD Fonts and GUI imported: %lld {file|files} in %s. HD Textures is On.", (long long)written,
         g.final_dir.c_str());
    set_status(g.t, 1, "Imported");
}

}  // namespace

void hd_gui_import(Task& t, std::string_view path, int fd, std::span<const Archive_Entry> entries, bool rar) {
    hd_recover();
    Gui_Import g(t, path);
    if (!gui_inputs_ok(g)) return;
    set_status(t, 0, "Checking %s", g.file.c_str());
    if (!gui_select(g, entries)) return;
    gui_place(g);
    if (!gui_room(g)) return;
    {
        // What an earlier attempt left that the archive does not hold goes;
        // the list of names goes before the unpack needs its memory.
        Keep_Names keep;
        keep.reserve(g.sel.size());
        for (const Archive_Entry* e : g.sel) keep.add(e->name.substr(g.prefix.size()));
        keep.seal();
        prune_tree(g.fresh, "", keep);
    }
    own_path_remove_tree(g.staging);
    if (own_path_make_dirs(g.fresh) != 0) {
        task_fail(t, "Cannot make %s.", g.fresh.c_str());
        return;
    }
    logf(t, "Importing %s (%lld {file|files}, %.1f GB) into %s", g.file.c_str(), (long long)g.sel.size(),
         double(g.total) / 1e9, g.final_dir.c_str());
    int64_t written = gui_unpack(g, fd, rar);
    if (written < 0) return;
    gui_finish(g, written);
}

}  // namespace launcher
