#include "launcher/core/clear_cache.h"
#include "launcher/core/host/host.h"

#include "launcher/core/stamp.h"
#include "launcher/core/paths.h"
#include "launcher/core/probe_cache.h"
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

// Entries that survive every clearing, compared ignoring case.
static constexpr std::string_view KEEP[] = {"cdrive", "android_key.bin", "android_cert.der", "button_icons",
                                            "mod_src"};
// What the launcher makes in the data folder and makes again when it is
// needed: the only entries Clear Cache deletes (exact names). The imported
// HD textures ("hd"), the user's own FFmpeg build ("ffmpeg") and anything
// else found there stay.
static constexpr std::string_view OWN_ENTRIES[] = {
    "src",     "obj",      "game",   "cross",         "appimage",     "wine",
    "tools",   "probe",    "mods",   "hd_work",       "hdmodels",     "sculpt",
    "hd_import.log",       "settings.txt",            "language.txt", "settings.txt.tmp",
    "language.txt.tmp",    "sources.unpacked",        "compiler-versions.txt",
    PROBES_FILE,           "probed-programs.txt.tmp",
};
// What a build leaves in the "game" folder (exact names).
static constexpr std::string_view BUILD_OUTPUTS[] = {
    "Corvanthile",          "Corvanthile.cfg",       "Corvanthile.log", "Corvanthile.build-id",
    "Corvanthile.prev.log", "Corvanthile-crash.txt", "Corvanthile.apk", "vk_pipelines.bin",
    "vk_pipelist.bin",      "last-run.log",
};

static bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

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
        j++;
    }
    return has_version;
}

// The names inside an open folder, in listing order (dir_fd stays open);
// false when it cannot be read.
static bool list_dir_fd(int dir_fd, std::vector<std::string>* names, int* err) {
    int fd = dup(dir_fd);
    DIR* d = fd < 0 ? nullptr : fdopendir(fd);
    if (!d) {
        *err = errno;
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

static bool is_build_output(std::string_view name) {
    for (std::string_view out : BUILD_OUTPUTS)
        if (name == out) return true;
    if (name.starts_with("Corvanthile-profile-") && name.ends_with(".txt")) return true;
    return name.starts_with("Corvanthile-") && name.ends_with(".AppImage");
}

// Whether the launcher itself makes an entry of this name at the top of the
// data folder, to be made again on demand. Exact names: a folder the user
// put there (or found there, when the data folder is a link to a folder of
// theirs) is not the launcher's to delete.
static bool is_own_entry(std::string_view name) {
    for (std::string_view own : OWN_ENTRIES)
        if (name == own) return true;
    // The object folder of a cross build: "obj-" and the target's id.
    if (!name.starts_with("obj-") || name.size() == 4) return false;
    for (char c : name.substr(4))
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

static const char* delete_error(int err) {
    return err == EXDEV ? "another file system is mounted there" : strerror(err);
}

bool wipe_data_dir(Task& t) {
    std::string root(data_path());
    std::vector<std::string> names;
    int err = 0;
    // The data folder itself may be a link to a folder elsewhere; below it
    // nothing is followed (every step goes through root_fd).
    int root_fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_fd < 0 || !list_dir_fd(root_fd, &names, &err)) {
        if (root_fd < 0) err = errno;
        else close(root_fd);
        logf(t, "Could not read the data folder %s: %s", root.c_str(), strerror(err));
        return false;
    }

    Settings defaults;
    {
        std::lock_guard<std::mutex> lock(settings_mutex);
        defaults = settings_default;
    }
    std::string text;
    bool keep_settings = file_read(data_path("settings.txt"), &text) && settings_file_exact(text, defaults);
    bool keep_language = false;
    if (file_read(data_path("language.txt"), &text))
        for (const zo_i18n::Lang& l : zo_i18n::LANGS)
            if (text == l.code) keep_language = true;

    int64_t items = 0, failures = 0;
    for (const std::string& name : names) {
        bool keep = false;
        for (std::string_view k : KEEP) keep = keep || same_ignoring_case(name, k);
        keep = keep || (keep_settings && same_ignoring_case(name, "settings.txt"));
        keep = keep || (keep_language && same_ignoring_case(name, "language.txt"));
        if (keep || !is_own_entry(name)) continue;
        set_status(t, 0, "Clearing the data folder: %s", name.c_str());
        err = 0;
        if (remove_tree_at(root_fd, name.c_str(), &err)) {
            items++;
        } else {
            failures++;
            logf(t, "Could not delete %s: %s", temp_cstr(pjoin({root, name})), delete_error(err));
        }
    }

    if (!keep_settings) {
        {
            std::lock_guard<std::mutex> lock(settings_mutex);
            settings = settings_default;
            settings.save_dir.clear();
            if (settings.graphics > 4) settings.graphics = 2;
            graphics_apply(settings, settings.graphics);
        }
        log_line(t, "The settings were not this launcher version's own: they are back to the defaults.");
    }

    // A game folder that could not go: at least take the build outputs out.
    int game_fd = openat(root_fd, "game", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    std::vector<std::string> game_names;
    if (game_fd >= 0 && list_dir_fd(game_fd, &game_names, &err)) {
        std::string game(data_path("game"));
        std::string exe = own_exe_name();
        for (const std::string& name : game_names) {
            struct stat st;
            if (fstatat(game_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode) ||
                !is_build_output(name))
                continue;
            // Never the launcher's own executable, whatever its name.
            if (!exe.empty() && same_ignoring_case(exe, name)) continue;
            set_status(t, 0, "Clearing: %s", name.c_str());
            if (unlinkat(game_fd, name.c_str(), 0) == 0) {
                items++;
            } else {
                failures++;
                logf(t, "Could not delete %s: %s", temp_cstr(pjoin({game, name})), strerror(errno));
            }
        }
    }
    if (game_fd >= 0) close(game_fd);
    close(root_fd);

    build_stale_invalidate();
    if (failures > 0) {
        log_line(t, "The cache could not be cleared completely: close any program using its files and try again.");
        return false;
    }
    if (keep_settings)
        logf(t, "Cleared the cache (%ld items deleted; the saves, settings, imported Button Icons / Hard Mode files "
                "and the Android key stay).", long(items));
    else
        logf(t, "Cleared the cache (%ld items deleted; the saves, imported Button Icons / Hard Mode files and the "
                "Android key stay).", long(items));
    return true;
}

} // namespace launcher
