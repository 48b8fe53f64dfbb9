// The HD folder: finding it, its info files, Discard Old Assets and
// Uninstall HD Project.
#include "launcher/mods/hd_state.h"

#include "launcher/core/host/host.h"
#include "launcher/core/own_dir.h"
#include "launcher/core/paths.h"
#include "launcher/core/settings.h"
#include "launcher/core/task.h"
#include "launcher/mods/tools.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/temp.h"
#include "shared/zo_system/base/text.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace launcher {

int64_t hd_uninstall_size = 0;

namespace {

constexpr std::string_view INFO = "corvanthile_hd.txt";
constexpr std::string_view INFO_GUI = "corvanthile_hd_gui.txt";
constexpr std::string_view DISCARDED = "discarded.txt";
constexpr std::string_view PROBE = "corvanthile_hd_probe.tmp";
constexpr const char* DISCARDED_HEADER =
    "# deleted by Discard Old Assets (Steam's Verify integrity of game files restores the game's)\n";

bool exists(std::string_view path) {
    struct stat st;
    return lstat(temp_cstr(path), &st) == 0;
}

// Tests cut a swap short here: with VRNT_TEST_SWAP_KILL=n the process ends
// by SIGKILL right after the n-th rename of its swaps.
void swap_step() {
    static std::atomic<int> done{0};
    static const char* at = getenv("VRNT_TEST_SWAP_KILL");
    int n = ++done;
    if (at && atoi(at) == n) raise(SIGKILL);
}

// Step 3 of a swap: the names of carry from the folder aside into the new
// one, where the new one has none of its own.
void carry_over(const std::string& aside, const std::string& target, std::span<const std::string_view> carry,
                std::vector<std::string>* not_carried) {
    for (std::string_view name : carry) {
        std::string from(pjoin({aside, name})), to(pjoin({target, name}));
        if (!exists(from) || exists(to)) continue;
        if (own_path_rename(from, to) != 0) {
            if (not_carried) not_carried->emplace_back(name);
            continue;
        }
        swap_step();
    }
}

}  // namespace

void hd_swap_recover(std::string_view target, std::span<const std::string_view> carry) {
    std::string t(target), aside = t + ".old";
    if (!exists(aside)) return;
    // Cut after step 1: the folder aside is the one in use.
    if (!exists(t)) {
        (void)own_path_rename(aside, t);
        return;
    }
    // Cut after step 2: the new folder is whole; finish the swap.
    carry_over(aside, t, carry, nullptr);
    own_path_remove_tree(aside);
}

bool hd_swap_dir(std::string_view target, std::string_view fresh, std::span<const std::string_view> carry,
                 std::vector<std::string>* not_carried) {
    hd_swap_recover(target, carry);
    std::string t(target), aside = t + ".old", f(fresh);
    bool had = exists(t);
    if (had) {
        if (own_path_rename(t, aside) != 0) return false;
        swap_step();
    }
    if (own_path_rename(f, t) != 0) {
        if (had) (void)own_path_rename(aside, t);
        return false;
    }
    swap_step();
    if (had) {
        carry_over(aside, t, carry, not_carried);
        own_path_remove_tree(aside);
    }
    return true;
}

void hd_recover() {
    std::vector<std::string> places;
    std::string game = settings_get(&Settings::game_dir);
    if (!game.empty()) places.emplace_back(pjoin({game, "ulmar_data_hd"}));
    places.emplace_back(data_path(DATA_HD));
    for (const std::string& hd : places) {
        // The fonts swap inside a folder that was itself set aside first.
        hd_swap_recover(pjoin({hd + ".old", "hd_textures"}));
        hd_swap_recover(hd, HD_GUI_CARRY);
        hd_swap_recover(pjoin({hd, "hd_textures"}));
    }
}

bool hd_dir_has(std::string_view folder) {
    return file_exists(pjoin({folder, INFO})) || file_exists(pjoin({folder, INFO_GUI}));
}

std::string hd_dir_find() {
    std::string game = settings_get(&Settings::game_dir);
    if (!game.empty()) {
        std::string_view in_game = pjoin({game, "ulmar_data_hd"});
        if (hd_dir_has(in_game)) return std::string(in_game);
    }
    std::string_view data = data_path(DATA_HD);
    if (hd_dir_has(data)) return std::string(data);
    return {};
}

Hd_Place hd_place() {
    std::string game = settings_get(&Settings::game_dir);
    Hd_Place p;
    p.base = std::string(data_path());
    // Without a game folder the probe would land in the working folder.
    if (!game.empty()) {
        std::string probe(pjoin({game, PROBE}));
        if (own_path_write(probe, "x", Write_Way::Plain) == 0) p.base = game;
        (void)own_path_unlink(probe);
    }
    if (p.base == game) {
        p.hd = pjoin({game, "ulmar_data_hd"});
        p.work = pjoin({game, "ulmar_data_hd_work"});
    } else {
        p.hd = data_path(DATA_HD);
        p.work = data_path(DATA_HD_WORK);
    }
    return p;
}

std::string hd_info(std::string_view key, bool gui) {
    std::string hd = hd_dir_find();
    std::string text;
    if (hd.empty() || !file_read_at_most(pjoin({hd, gui ? INFO_GUI : INFO}), &text, SMALL_FILE_MAX)) return {};
    std::string_view rest = text, raw;
    while (text_next_line(&rest, &raw)) {
        std::string_view line = text_trim(raw);
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            if (line == key) return {};
            continue;
        }
        if (line.substr(0, eq) == key) return std::string(line.substr(eq + 1));
    }
    return {};
}

std::string zip_start_dir() {
    // The launcher's one home lookup: with HOME unset or relative, the
    // password database's, never the working folder.
    std::string h = host_home();
    if (h.empty()) return {};
    std::string_view downloads = pjoin({h, "Downloads"});
    return dir_exists(downloads) ? std::string(downloads) : h;
}

std::string hd_zip_file() {
    std::string path = hd_info("zip_path", false);
    if (!path.empty()) return file_exists(path) ? path : std::string();
    std::string name = hd_info("zip", false), start = zip_start_dir();
    if (name.empty() || start.empty()) return {};
    std::string_view in_start = pjoin({start, name});
    return file_exists(in_start) ? std::string(in_start) : std::string();
}

Old_Assets hd_old_assets() {
    Old_Assets out;
    std::string hd = hd_dir_find(), game = settings_get(&Settings::game_dir);
    if (hd.empty() || game.empty()) return out;
    for (const char* sub : {"sys", "zone"}) {
        std::string folder(pjoin({hd, sub}));
        DIR* d = opendir(folder.c_str());
        if (!d) continue;
        std::vector<std::string> names;
        while (dirent* e = readdir(d)) {
            std::string_view n = e->d_name;
            if (n == "." || n == "..") continue;
            struct stat st;
            if (stat((folder + "/" + e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
            names.emplace_back(n);
        }
        closedir(d);
        for (const std::string& n : names) {
            // The game opens its archives without regard to case.
            std::string_view own = find_ci(game, temp_printf("ulmar_data/%s/%s", sub, n.c_str()));
            struct stat st;
            if (own.empty() || stat(temp_cstr(own), &st) != 0) continue;
            out.list.push_back({std::string(own), int64_t(st.st_size)});
            out.total += int64_t(st.st_size);
        }
    }
    return out;
}

std::vector<Left_Item> hd_project_left() {
    std::vector<Left_Item> items;
    std::vector<std::pair<std::string, bool>> candidates;  // path, is the HD folder
    std::string game = settings_get(&Settings::game_dir);
    if (!game.empty()) {
        std::string probe(pjoin({game, PROBE}));
        if (exists(probe)) items.push_back({probe, false});
        candidates.emplace_back(pjoin({game, "ulmar_data_hd"}), true);
        candidates.emplace_back(pjoin({game, "ulmar_data_hd_work"}), false);
    }
    candidates.emplace_back(data_path(DATA_HD), true);
    candidates.emplace_back(data_path(DATA_HD_WORK), false);
    for (const auto& [path, is_hd] : candidates) {
        if (!dir_exists(path)) continue;
        if (!is_hd) {
            items.push_back({path, false});
            continue;
        }
        bool texture_import =
            file_exists(pjoin({path, INFO})) || dir_exists(pjoin({path, "sys"})) || dir_exists(pjoin({path, "zone"}));
        if (!texture_import) continue;
        bool gui = file_exists(pjoin({path, INFO_GUI})) && dir_exists(pjoin({path, "hd_textures"}));
        items.push_back({path, gui});
    }
    std::string log(data_path(DATA_HD_IMPORT_LOG));
    if (exists(log)) items.push_back({log, false});
    return items;
}

bool hd_discarded(std::string_view hd) {
    std::string text;
    if (hd.empty() || !file_read_at_most(pjoin({hd, DISCARDED}), &text, SMALL_FILE_MAX)) return false;
    std::string_view rest = text, line;
    while (text_next_line(&rest, &line))
        if (!text_trim(line).empty() && !line.starts_with("#")) return true;
    return false;
}

namespace {

// The files "discarded.txt" names, in its order.
std::vector<std::string> discarded_list(const std::string& list_path) {
    std::vector<std::string> paths;
    std::string text;
    if (!file_read_at_most(list_path, &text, SMALL_FILE_MAX)) return paths;
    std::string_view rest = text, line;
    while (text_next_line(&rest, &line))
        if (!text_trim(line).empty() && !line.starts_with("#")) paths.emplace_back(line);
    return paths;
}

// "discarded.txt" naming exactly paths; none, no list at all.
bool discarded_write(const std::string& list_path, const std::vector<std::string>& paths, std::string* why) {
    if (paths.empty()) {
        int err = own_path_unlink(list_path);
        if (err == 0) return true;
        *why = zo_i18n::errno_reason(err);
        return false;
    }
    std::string text = DISCARDED_HEADER;
    for (const std::string& p : paths) text += p + "\n";
    int err = own_path_write(list_path, text);
    if (err) *why = zo_i18n::errno_reason(err);
    return err == 0;
}

}  // namespace

void hd_discard_task(Task& t) {
    hd_recover();
    std::string hd = hd_dir_find();
    std::string list_path(pjoin({hd, DISCARDED}));
    std::vector<std::string> listed = hd.empty() ? std::vector<std::string>() : discarded_list(list_path);
    Old_Assets old = hd_old_assets();
    std::string zip = hd_zip_file();
    // Refused with nothing to delete: no import, or a Discard that finished.
    if (hd.empty() || (!listed.empty() && old.list.empty() && zip.empty())) {
        task_fail(t, "There is no finished HD Textures import.");
        return;
    }
    std::string why;
    enum class Gone { Yes, No, Unlisted };
    // Listed before it is deleted: a launcher cut between the two leaves a
    // listed file that is still there, which the next Discard deletes, and
    // never a deleted file the list misses. A file that stays is taken off
    // the list again; a list that cannot be written stops the deleting.
    auto discard = [&](const std::string& path) {
        bool again = std::find(listed.begin(), listed.end(), path) != listed.end();
        if (!again) listed.push_back(path);
        if (!discarded_write(list_path, listed, &why)) {
            if (!again) listed.pop_back();
            task_fail(t, "Cannot write %s: %s.", list_path.c_str(), why.c_str());
            return Gone::Unlisted;
        }
        // The mod's ZIP is where the user put it, which is no folder of the
        // launcher's: a file the user chose, deleted by its path.
        int err = path == zip ? (unlink(path.c_str()) == 0 ? 0 : errno) : own_path_unlink(path);
        if (err == 0) return Gone::Yes;
        if (own_refused(err)) {
            own_refusal_log(t, path, err);
            t.failed = true;
        } else task_fail(t, "Could not delete %s: %s", path.c_str(), zo_i18n::errno_reason(err));
        // Still there, so off the list, also when an earlier cut had listed it.
        listed.erase(std::find(listed.begin(), listed.end(), path));
        if (discarded_write(list_path, listed, &why)) return Gone::No;
        task_fail(t, "Cannot write %s: %s.", list_path.c_str(), why.c_str());
        return Gone::Unlisted;
    };
    int64_t freed = 0, count = 0;
    bool unlisted = false;
    size_t n = old.list.size();
    for (size_t i = 0; i < n && !unlisted; i++) {
        const Old_Asset& a = old.list[i];
        std::string_view name = path_base(a.path);
        set_status(t, float(i) / float(n), "Deleting %.*s", int(name.size()), name.data());
        Gone g = discard(a.path);
        unlisted = g == Gone::Unlisted;
        if (g != Gone::Yes) continue;
        freed += a.size;
        count++;
    }
    // The ZIP goes last and only when every archive it stands in for is
    // gone: while one of the game's files stays, an import may still need
    // the ZIP again.
    bool zip_deleted = false;
    struct stat st;
    if (!zip.empty() && stat(zip.c_str(), &st) == 0) {
        if (count < int64_t(n)) {
            logf(t, "Kept the mod's ZIP %s: not all of the game's archives above could be deleted.", zip.c_str());
        } else if (discard(zip) == Gone::Yes) {
            freed += int64_t(st.st_size);
            zip_deleted = true;
        }
    }
    if (count == 0 && !zip_deleted) {
        // Nothing changed and no setting is touched. A list that names
        // nothing (an earlier version wrote one) is no list.
        if (listed.empty()) (void)discarded_write(list_path, listed, &why);
        if (t.failed) log_line(t, "Nothing was discarded: close the game and Discard Old Assets again.");
        else log_line(t, "There is nothing to discard: the game has none of the archives the HD folder replaces.");
        set_status(t, 1, "Nothing discarded");
        return;
    }
    settings.hd = true;
    zo_i18n::Text amount = size_amount(freed);
    const char* size = amount.en.c_str();
    if (zip_deleted)
        log_text(t, zo_i18n::text_with(
                        zo_i18n::textf("Discarded %lld of the game's original archives and the mod's ZIP: %s freed. HD "
                                       "Textures stays On; Steam's Verify integrity of game files brings the "
                                       "originals back.",
                                       (long long)count, size),
                        1, amount));
    else
        log_text(t, zo_i18n::text_with(
                        zo_i18n::textf("Discarded %lld of the game's original archives: %s freed. HD Textures stays "
                                       "On; Steam's Verify integrity of game files brings the originals back.",
                                       (long long)count, size),
                        1, amount));
    if (t.failed)
        log_line(t, "Some files could not be deleted (see above): close the game and Discard Old Assets again.");
    set_status_text(t, 1, zo_i18n::text_with(zo_i18n::textf("%s freed", size), 0, amount));
    (void)mod_settings_save(t);
}

// Deletes path for the uninstall; false, told, when something of it stays.
// A folder mounted inside stays with what it shows (it is not the mod's),
// and is named as such rather than as a file in use.
static bool uninstall_delete(Task& t, const std::string& path) {
    std::string mounted;
    own_path_remove_tree(path, nullptr, &mounted);
    if (!exists(path)) return true;
    if (mounted == path) task_fail(t, "Could not delete %s: a folder is mounted there.", path.c_str());
    else if (!mounted.empty())
        task_fail(t, "Could not delete all of %s: a folder is mounted at %s, and it stays with everything under it.",
                  path.c_str(), mounted.c_str());
    else task_fail(t, "Could not delete %s (is the game running?).", path.c_str());
    return false;
}

void hd_uninstall_task(Task& t) {
    hd_recover();
    std::vector<Left_Item> items = hd_project_left();
    if (items.empty()) {
        log_line(t, "There is nothing of the HD Project to uninstall.");
        return;
    }
    bool discarded = hd_discarded(hd_dir_find());
    size_t n = items.size();
    bool failed = false;
    for (size_t i = 0; i < n && !t.cancel; i++) {
        const Left_Item& item = items[i];
        set_status(t, float(i) / float(n), "Deleting %s", item.path.c_str());
        if (item.keep_gui) {
            DIR* d = opendir(item.path.c_str());
            if (!d) {
                task_fail(t, "Cannot read %s: %s", item.path.c_str(), zo_i18n::errno_reason(errno));
                failed = true;
                continue;
            }
            std::vector<std::string> names;
            while (dirent* e = readdir(d)) {
                std::string_view name = e->d_name;
                if (name == "." || name == ".." || name == "hd_textures" || name == INFO_GUI) continue;
                names.emplace_back(name);
            }
            closedir(d);
            for (const std::string& name : names)
                if (!uninstall_delete(t, item.path + "/" + name)) failed = true;
            continue;
        }
        if (!uninstall_delete(t, item.path)) failed = true;
    }
    bool stopped = t.cancel;
    if (stopped) log_line(t, "Uninstall stopped: Uninstall again to delete the rest.");
    std::string after = hd_dir_find();
    if (after.empty()) settings.hd = false;
    for (const Left_Item& item : items) {
        if (item.keep_gui)
            logf(t, "Deleted the HD Project's files in %s (its HD Fonts & GUI textures kept)", item.path.c_str());
        else if (exists(item.path)) logf(t, "Left: %s", item.path.c_str());
        else logf(t, "Deleted: %s", item.path.c_str());
    }
    if (!mod_settings_save(t)) return;
    if (stopped) return;
    if (failed) {
        task_fail(t, "Some files could not be deleted (see above): close the game and Uninstall again.");
        return;
    }
    log_line(t, "The HD Project is uninstalled: as if it had never been imported.");
    if (!after.empty() && file_exists(pjoin({after, INFO_GUI}))) log_line(t, "The HD Fonts & GUI textures were kept.");
    if (after.empty()) log_line(t, "HD Textures is Off.");
    if (discarded)
        log_line(t, "The game's original archives were discarded before: verify the game's files in Steam (Properties "
                    "> Installed Files > Verify integrity of game files) to get them back: the game needs them, "
                    "and so does an Import.");
    set_status(t, 1, "Uninstalled");
}

}  // namespace launcher
