// The macOS way to start the built game without the launcher: a small
// application bundle in ~/Applications whose executable is the start script.
#include <sys/stat.h>

#include <mach-o/dyld.h>

#include <cstdlib>

#include "launcher/build/app_bundle.h"
#include "launcher/core/host/host.h"
#include "launcher/core/paths.h"
#include "launcher/core/process.h"
#include "launcher/core/task.h"
#include "shared/zo_system/base/file.h"

namespace launcher {

// Every early return logs a line and leaves t.failed alone, so a missing bundle does not by itself
// mark the task as failed.
void mac_app_install(Task& t, std::string_view program, std::string_view dir) {
    // The home folder as for the data folder: never the working folder.
    std::string home = host_home();
    if (home.empty()) {
        log_line(t, "No home folder is known, so the game gets no application bundle: start it with Run.");
        return;
    }
    std::string bundle(pjoin({home, "Applications", "VARNHOLT (Corvanthile).app"}));
    std::string macos_dir(pjoin({bundle, "Contents", "MacOS"}));
    std::string res_dir(pjoin({bundle, "Contents", "Resources"}));
    // Both folders lie below Contents, so once they exist Info.plist has its parent folder too.
    if (!make_dirs(macos_dir) || !make_dirs(res_dir)) {
        logf(t, "Could not make %s: start the game with Run.", bundle.c_str());
        return;
    }
    std::string script(pjoin({macos_dir, "Corvanthile"}));
    // The launcher's own bundle, two levels above its Frameworks folder.
    std::string launcher_app;
    std::string_view frameworks = host_app_frameworks_dir();
    if (!frameworks.empty()) {
        // Each rfind cuts one path part: /A/L.app/Contents/Frameworks becomes /A/L.app/Contents,
        // then /A/L.app. With no Frameworks folder launcher_app stays empty and the script gets no
        // line that opens the launcher.
        std::string_view contents = frameworks.substr(0, frameworks.rfind('/'));
        launcher_app = std::string(contents.substr(0, contents.rfind('/')));
    }
    std::string open_launcher;
    // The -d test runs when the script does, so a launcher moved or deleted since then is passed
    // over and the script goes on to its next line.
    if (!launcher_app.empty())
        open_launcher = "[ -d " + sh_quote(launcher_app) + " ] && exec /usr/bin/open " + sh_quote(launcher_app) + "\n";
    Start_Script_Alert alert = start_script_alert();
    std::string text = app_start_script(program, dir, open_launcher, host_alert_script(alert.title, alert.message));
    std::string plist = app_plist_text(program);
    std::string icon = icns(icon_png_256(), icon_png_1024());
    // The || chain stops at the first failed write; files written before it stay in the bundle.
    // The script needs 0755 because it is the bundle's executable.
    if (!file_write_nofollow(script, text, 0755) || !file_write(pjoin({bundle, "Contents", "Info.plist"}), plist) ||
        !file_write(pjoin({res_dir, "Corvanthile.icns"}), icon)) {
        logf(t, "Could not write %s: start the game with Run.", bundle.c_str());
        return;
    }
    // Rewriting files inside Contents does not change the bundle folder's own modification time,
    // so touch updates it.
    const std::string touch[] = {"/usr/bin/touch", bundle};
    run(t, touch, Output_Mode::Quiet, nullptr, nullptr, 0);
    std::string lsregister =
        "/System/Library/Frameworks/CoreServices.framework/Frameworks/LaunchServices.framework/Support/lsregister";
    // Registration is optional: without the tool at this path the step is skipped, and the closing
    // line is logged either way.
    if (file_exists(lsregister)) {
        const std::string reg[] = {lsregister, "-f", bundle};
        run(t, reg, Output_Mode::Quiet, nullptr, nullptr, 0);
    }
    logf(t, "The game is in Applications too (%s): start it from there, Launchpad or Spotlight, without the launcher.",
         bundle.c_str());
}

}  // namespace launcher
