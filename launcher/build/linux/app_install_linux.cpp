// The Linux way to start the built game without the launcher: a start
// script, the icon in the hicolor theme and a desktop entry that runs the
// script, all below the XDG data folder.
#include "launcher/build/app_bundle.h"
#include "launcher/core/host/host.h"
#include "launcher/core/paths.h"
#include "launcher/core/process.h"
#include "launcher/core/task.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/temp.h"

namespace launcher {

static constexpr std::string_view APP_ID = "org.vrnt.Corvanthile";

void mac_app_install(Task& t, std::string_view program, std::string_view dir) {
    // $XDG_DATA_HOME, else the home folder's .local/share (HOME, else the
    // password database): the same folders the desktop reads.
    std::string root = host_data_root();
    if (root.empty()) {
        log_line(t, "No home folder is known, so the game gets no desktop entry: start it with Run.");
        return;
    }
    std::string app_dir(pjoin({root, "VARNHOLT (Corvanthile)"}));
    std::string apps_dir(pjoin({root, "applications"}));
    std::string icon_dir(pjoin({root, "icons", "hicolor", "256x256", "apps"}));
    for (const std::string& d : {app_dir, apps_dir, icon_dir}) {
        if (!make_dirs(d)) {
            logf(t, "Could not make %s: start the game with Run.", d.c_str());
            return;
        }
    }
    std::string script(pjoin({app_dir, "Corvanthile"}));
    std::string icon(pjoin({icon_dir, temp_printf("%.*s.png", (int)APP_ID.size(), APP_ID.data())}));
    std::string entry(pjoin({apps_dir, temp_printf("%.*s.desktop", (int)APP_ID.size(), APP_ID.data())}));

    // When the game is not built (or was cleared), the launcher itself is
    // the way to build it; its path is known here.
    std::string open_launcher;
    std::string self = host_exe_path();
    if (!self.empty()) open_launcher = "[ -x " + sh_quote(self) + " ] && exec " + sh_quote(self) + "\n";
    Start_Script_Alert alert = start_script_alert();
    std::string text = app_start_script(program, dir, open_launcher, host_alert_script(alert.title, alert.message));
    std::string desktop = desktop_entry_text(script, APP_ID);
    std::string_view icon_bytes((const char*)icon_png_256().data(), icon_png_256().size());
    // Each written only when it changed. The menus' cache lists the entries
    // as they were when it was made: an entry that stays as it was needs no
    // new one. The folders on the way may be the user's links (dotfiles
    // often link applications/ elsewhere) and are followed; a link or a
    // file with other names at one of the paths is replaced by a file of
    // our own, and whatever it pointed to is never changed.
    struct Out {
        const std::string& path;
        std::string_view data;
        unsigned mode;
    };
    const Out outs[] = {
        {script, text, 0755},
        {icon, icon_bytes, 0644},
        {entry, desktop, 0644},
    };
    bool entry_changed = false;
    for (const Out& o : outs) {
        bool changed = false;
        if (!file_write_nofollow(o.path, o.data, o.mode, &changed)) {
            logf(t, "Could not write %s: start the game with Run.", o.path.c_str());
            return;
        }
        if (&o.path == &entry) entry_changed = changed;
    }
    // Menus pick the entry up by themselves; the cache only makes it quicker.
    std::string updater = entry_changed ? find_program("update-desktop-database") : std::string();
    if (!updater.empty()) {
        const std::string cmd[] = {updater, apps_dir};
        run(t, cmd, Output_Mode::Quiet, nullptr, nullptr, 0);
    }
    logf(t, "The game is in the applications menu too (%s): start it from there, without the launcher.", entry.c_str());
}

}  // namespace launcher
