/*
 * Empties the launcher's data folder entry by entry. wipe_data_dir first has data_dir_is_own
 * confirm that the folder may be touched, lists it through an open handle, and settles which
 * settings and language files stay before the first deletion, while both can still be read.
 * Deletions then go on past failures; two counters and only_mounts gather the outcome, which picks
 * the closing log line and the return value. settings_mutex is held only while the shared defaults
 * are copied or the settings reset, not during file work.
 */
#include "launcher/core/clear_cache.h"
#include "launcher/core/host/host.h"

#include "launcher/core/own_dir.h"
#include "launcher/core/stamp.h"
#include "launcher/core/paths.h"
#include "launcher/core/settings.h"
#include "launcher/core/task.h"
#include "shared/zo_i18n/i18n.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/lower.h"
#include "shared/zo_system/base/temp.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace launcher {

// Reads the text into a Settings, writes that out again, and checks that each line of the file is
// among the written ones; keys the file leaves out do no harm. A value out of range such as
// "vol_music 101" is not written back as it stood, so its line finds no equal. Both line lists
// must be in ascending order, since the merge below only moves forward.
bool settings_file_exact(std::string_view file_text, const Settings& defaults) {
    Settings s = defaults;
    s.save_dir.clear();
    settings_read_text(s, file_text);
    std::string_view mine = settings_text(s);
    std::string_view version_line = mine.substr(0, mine.find('\n'));
    std::vector<std::string_view> a = settings_file_exact_lines(file_text);
    std::vector<std::string_view> b = settings_file_exact_lines(mine);
    if (a.empty()) return false;
    bool has_version = false;
    size_t j = 0;
    for (std::string_view line : a) {
        if (line == version_line) has_version = true;
        // Each line needs its own equal line among those this version writes.
        while (j < b.size() && b[j] < line) j++;
        if (j == b.size() || b[j] != line) return false;
        // Stepping past the match is what refuses a repeated line: if b holds "opt_level 1" once
        // and a holds it twice, the first takes it and the second meets a greater line or the end.
        j++;
    }
    return has_version;
}

// The names inside an open folder, in listing order (dir_fd stays open);
// false when it cannot be read.
static bool list_dir_fd(int dir_fd, std::vector<std::string>* names, int* err) {
    // closedir closes the handle it works on, so it gets a copy and dir_fd stays usable for the
    // deletions. The copy shares its read position with dir_fd, hence the rewinddir before
    // reading.
    int fd = dup(dir_fd);
    DIR* d = fd < 0 ? nullptr : fdopendir(fd);
    if (!d) {
        *err = errno;
        // fdopendir takes the handle over only when it succeeds. errno is stored before this
        // because close may change it.
        if (fd >= 0) close(fd);
        return false;
    }
    rewinddir(d);
    while (dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        names->emplace_back(e->d_name);
    }
    closedir(d);
    return true;
}

// The file name of the launcher's own executable; empty when unknown.
static std::string own_exe_name() {
    std::string path = host_exe_path();
    if (path.empty()) return {};
    return std::string(path_base(path));
}

// Whether the data folder's entries can be told apart from the user's own;
// when not, logs why.
static bool data_dir_is_own(Task& t, const std::string& root) {
    std::string target;
    // Cleared so that an older error is not given as the reason; if the folder is unreadable and
    // this is still 0, the log names EIO.
    errno = 0;
    switch (data_dir_owner(&target)) {
    case Data_Dir_Owner::Own: return true;
    case Data_Dir_Owner::Home:
        logf(t,
             "Clear Cache deleted nothing: the data folder %s is your home folder or holds it, so the launcher "
             "cannot tell its own files from yours there.",
             root.c_str());
        return false;
    case Data_Dir_Owner::Linked:
        logf(t,
             "Clear Cache deleted nothing: the data folder %s leads to %s, which this launcher did not make, so "
             "it cannot tell its own files from yours there.",
             root.c_str(), target.c_str());
        return false;
    case Data_Dir_Owner::Mounted:
        logf(t,
             "Clear Cache deleted nothing: a folder that this launcher did not make is mounted at the data folder "
             "%s, so it cannot tell its own files from yours there.",
             root.c_str());
        return false;
    case Data_Dir_Owner::Unreadable: break;
    }
    logf(t, "Could not read the data folder %s: %s", root.c_str(), zo_i18n::errno_reason(errno ? errno : EIO));
    return false;
}

bool wipe_data_dir(Task& t) {
    std::string root(data_path());
    if (!data_dir_is_own(t, root)) return false;
    std::vector<std::string> names;
    // The data folder itself may be a link to a folder elsewhere; below it
    // nothing is followed (every step goes through its handle).
    Own_Dir dir;
    int err = own_dir_open(root, false, &dir);
    // A failed listing drops the handle too, so the one check below reports either failure through
    // err.
    if (err == 0 && !list_dir_fd(dir.fd, &names, &err)) dir = Own_Dir();
    if (!dir.ok()) {
        logf(t, "Could not read the data folder %s: %s", root.c_str(), zo_i18n::errno_reason(err));
        return false;
    }

    Settings defaults;
    {
        std::lock_guard<std::mutex> lock(settings_mutex);
        defaults = settings_default;
    }
    std::string text;
    // When the file cannot be read, keep_settings is false as well, and the settings in memory are
    // reset further down.
    bool keep_settings =
        file_read_at_most(data_path(DATA_SETTINGS), &text, SMALL_FILE_MAX) && settings_file_exact(text, defaults);
    // The whole text must equal a language code: "ja" stays, "ja" with a line feed goes.
    bool keep_language = false;
    if (file_read_at_most(data_path(DATA_LANGUAGE), &text, SMALL_FILE_MAX))
        for (const zo_i18n::Lang& l : zo_i18n::LANGS)
            if (text == l.code) keep_language = true;

    int64_t items = 0, failures = 0;
    bool only_mounts = true;  // every failure was a mount left alone
    for (const std::string& name : names) {
        Data_Keep k = data_entry_keep(name);
        bool own_file = (name == DATA_SETTINGS && keep_settings) || (name == DATA_LANGUAGE && keep_language);
        // Two kinds of entry go: Cleared ones, and Kept_Own ones whose content failed its check.
        // For a foreign settings file k is Kept_Own and own_file false, so this condition is false
        // and the deletion follows.
        if (k != Data_Keep::Cleared && !(k == Data_Keep::Kept_Own && !own_file)) continue;
        set_status(t, 0, "Clearing the data folder: %s", name.c_str());
        err = 0;
        std::string mounted;
        if (own_remove_tree(dir, name, &err, &mounted)) {
            items++;
            continue;
        }
        failures++;
        std::string path(pjoin({root, name}));
        if (mounted.empty()) {
            only_mounts = false;
            logf(t, "Could not delete %s: %s", path.c_str(), zo_i18n::errno_reason(err));
        } else if (mounted == name) {
            logf(t, "Could not delete %s: a folder is mounted there.", path.c_str());
        } else {
            // Any error but EXDEV is taken to mean that something besides the mount stayed too, so
            // the advice to unmount would not be enough.
            only_mounts = only_mounts && err == EXDEV;
            logf(t, "Could not delete all of %s: a folder is mounted at %s, and it stays with everything under it.",
                 path.c_str(), temp_cstr(pjoin({root, mounted})));
        }
    }

    if (!keep_settings) {
        {
            std::lock_guard<std::mutex> lock(settings_mutex);
            settings = settings_default;
            settings.save_dir.clear();
            // A default above 4 is replaced by 2 before graphics_apply sets the values that go
            // with it.
            if (settings.graphics > 4) settings.graphics = 2;
            graphics_apply(settings, settings.graphics);
        }
        log_line(t, "The settings were not this launcher version's own: they are back to the defaults.");
    }

    // A game folder that could not go: at least take the build outputs
    // out, when it is the launcher's own (a folder the user mounted or
    // linked there holds the user's files).
    Own_Dir game_dir;
    std::vector<Own_Entry> game_names;
    // Once the loop above has removed the folder there is nothing to enter, and the block is
    // skipped.
    if (own_dir_enter(dir, DATA_GAME, false, &game_dir) == 0 && own_list(game_dir, "", &game_names) == 0) {
        std::string game(data_path(DATA_GAME));
        std::string exe = own_exe_name();
        for (const Own_Entry& e : game_names) {
            if (e.dir || !is_game_file(e.name)) continue;
            // Never the launcher's own executable, whatever its name.
            if (!exe.empty() && same_ignoring_case(exe, e.name)) continue;
            set_status(t, 0, "Clearing: %s", e.name.c_str());
            if (int gone = own_unlink(game_dir, e.name); gone == 0) {
                items++;
            } else {
                failures++;
                only_mounts = false;
                logf(t, "Could not delete %s: %s", temp_cstr(pjoin({game, e.name})), zo_i18n::errno_reason(gone));
            }
        }
    }

    // Runs after a failed wipe too, since part of the build may be gone by then.
    build_stale_invalidate();
    if (failures > 0) {
        if (only_mounts)
            log_line(t, "The cache could not be cleared completely: unmount the folders named above and try again.");
        else log_line(t, "The cache could not be cleared completely: close any program using its files and try again.");
        return false;
    }
    if (keep_settings)
        logf(
            t,
            "Cleared the cache (%ld {item|items} deleted; the saves, settings, imported Button Icons / Hard Mode files "
            "and the Android key stay).",
            long(items));
    else
        logf(t,
             "Cleared the cache (%ld {item|items} deleted; the saves, imported Button Icons / Hard Mode files and the "
             "Android key stay).",
             long(items));
    return true;
}

}  // namespace launcher
