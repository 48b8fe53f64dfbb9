// The outputs of a cross build: APK, AppImage or folder, each with its README.
//
// Index of this file:
// [SECTION] Configuration texts
// [SECTION] README texts
// [SECTION] Outputs
#include "launcher/build/cross_outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <vector>

#include "launcher/build/apk_sign.h"
#include "launcher/build/appimage.h"
#include "launcher/core/bundle.h"
#include "launcher/core/game_cfg.h"
#include "launcher/core/own_dir.h"
#include "launcher/core/paths.h"
#include "launcher/core/settings.h"
#include "launcher/core/task.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/temp.h"

namespace launcher {

// Turns a finished cross-compiled program into something a player can copy to another machine.
// cross_write_extras picks one of three writers from the target and the as_appimage flag. That
// writer gets its configuration text from a cross_cfg function and its instructions from a
// cross_readme function, both of which build plain strings and touch no files. The README is
// written last in all three, so a failed main output leaves no new README. The texts name files
// and folders that the writers create, so a name changed in one place must change in the other.
static void addf(std::string& b, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
static void addf(std::string& b, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // The formatted text is appended to b, which keeps its own copy, so nothing here depends on
    // how long the temporary text lives. Text given to addf is a format in which a percent sign is
    // special, while text added with += is taken literally; the README functions mix the two.
    b += temp_vprintf(fmt, ap);
    va_end(ap);
}

// A Build_Spec whose only set field is the target: what the configuration lines
// and the AppImage name are computed from.
static Build_Spec target_spec(const Cross_Target& target) {
    // The spec stores the address of the target, not a copy, so the target must outlive it. The
    // callers here build the spec inside a single call expression, while their own target
    // reference is still valid.
    Build_Spec spec;
    spec.target = &target;
    return spec;
}

// [SECTION] Configuration texts

// The heading line (`where` follows "Build"), the lines of this kind of
// output, then the game's own lines.
static std::string cfg_text(const Cross_Target& target, std::string_view where, std::string_view lines) {
    std::string b;
    // The values are string views, which need not end in a zero byte, so each is passed as a
    // length and a pointer. `where` brings its own leading space: an empty one ends the heading in
    // "Build.", and " (inside its AppImage)" ends it in "Build (inside its AppImage).".
    addf(b, "# Corvanthile's settings for %.*s, written by the launcher's Cross-Compile Build%.*s.\n",
         (int)target.name.size(), target.name.data(), (int)where.size(), where.data());
    b += lines;
    cfg_game_lines(b, target_spec(target));
    return b;
}

// These relative paths must agree with two other places: cross_readme_folder tells the player to
// put VARNHOLT inside the folder, and folder_write_output creates the cdrive folder next to this
// file.
std::string cross_cfg_folder(const Cross_Target& target) {
    return cfg_text(target, "",
                    "# A path that starts with ./ is from this folder. The environment overrides any of them.\n"
                    "ZQR_GAME_DIR=./VARNHOLT\n"
                    "ZQR_EXE=./VARNHOLT/ulmar_data/prog/win/bin/varnhtimg.exe\n"
                    "ZQR_CDRIVE=./cdrive\n");
}

// Sets no paths of its own, unlike the folder version: this text is packed into the AppImage,
// while the game and the saves lie outside it. What follows the two comment lines comes from
// cfg_game_lines.
std::string cross_cfg_appimage(const Cross_Target& target) {
    return cfg_text(target, " (inside its AppImage)",
                    "# The game's install and the saves are beside the .AppImage (its AppRun). The environment "
                    "overrides any of them.\n");
}

// This text ends up in the APK as assets/Corvanthile.cfg. The package name comes from APK_PACKAGE,
// as in cross_readme_apk, so the device path in the comment and those in the README stay the same.
std::string cross_cfg_apk(const Cross_Target& target) {
    return cfg_text(target, "",
                    temp_printf("# (An vrnt.cfg in the app's own folder on the device, Android/data/%.*s/files, "
                                "overrides it.)\n",
                                (int)APK_PACKAGE.size(), APK_PACKAGE.data()));
}

// [SECTION] README texts

// The start of a Linux build's README: the title (the target's name and
// `kind`) over its rule and blank line, the CPU, and the steps up to where
// the game folder goes: step 1, then step 2 with the folder `where`, or
// else `or_else`.
static std::string readme_linux_start(const Cross_Target& target, std::string_view kind, std::string_view rule,
                                      std::string_view step1, std::string_view where, std::string_view or_else) {
    // The callers supply whole pieces of text, and the layout depends on their form. `rule` and
    // `step1` must carry their own line ends, `step1` its number too, and `kind` its leading
    // space. Step 2 is numbered here, so a caller goes on with step 3.
    const std::string_view cpu = cross_cpu(target);
    std::string b;
    addf(b, "Corvanthile for %.*s%.*s\n", (int)target.name.size(), target.name.data(), (int)kind.size(), kind.data());
    // The rule is a fixed literal from the caller, so its length does not follow the target's
    // name.
    b += rule;
    addf(b, "Built by the Corvanthile launcher's Cross-Compile tab, for another computer (CPU: %.*s).\n\n",
         (int)cpu.size(), cpu.data());
    b += "To play there:\n";
    b += step1;
    addf(b, "  2. Put your VARNHOLT folder (the one with ulmar_data in it) %.*s, named \"VARNHOLT\",\n",
         (int)where.size(), where.data());
    b += "     or link it there:   ln -s \"/path/to/VARNHOLT\" \"VARNHOLT\"\n";
    // This continues the sentence of step 2, so the caller passes it indented, in brackets and
    // with a line end.
    b += or_else;
    b += "     Converted cutscenes (ulmar_data/movie/*.mp4) come with it: convert them on a Windows PC first.\n";
    return b;
}

std::string cross_readme_folder(const Cross_Target& target) {
    std::string b = readme_linux_start(
        target, "", "==========================\n\n", "  1. Copy this whole folder to that computer.\n", "inside it",
        "     (or change ZQR_GAME_DIR and ZQR_EXE in Corvanthile.cfg to where it is).\n");
    addf(b,
         "  3. Run ./%s  (it needs Vulkan graphics drivers and SDL2: e.g. sudo apt install libsdl2-2.0-0 "
         "mesa-vulkan-drivers,\n",
         "Corvanthile");
    b += "     and OpenSSL 3, which every current distribution has).\n\n";
    // folder_write_output tests the same id before it adds steamhelper_linux_x64 to the folder.
    // The two tests must change together, or the README would describe a helper that other targets
    // do not get.
    if (target.id == "linux_arm64") {
        b += "Steam (achievements, cloud saves, \"Playing\" on your profile): start Steam first. It runs on ARM64 "
             "under FEX or\n";
        b += "Box64, and so does steamhelper_linux_x64 here, which the game starts for it (chmod +x it if the copy "
             "lost that).\n\n";
    }
    b += "Saves go in cdrive/ here. To bring your saves from the PC, copy the launcher's cdrive folder over this "
         "one.\n";
    return b;
}

// `appimage_name` must be the exact file name on disk, because it goes into commands that the
// player types. appimage_write_output passes the same string that it used for the output path.
std::string cross_readme_appimage(const Cross_Target& target, std::string_view appimage_name) {
    std::string b = readme_linux_start(
        target, " (AppImage)", "======================================\n\n",
        temp_printf("  1. Copy %.*s to a folder on that computer.\n", (int)appimage_name.size(), appimage_name.data()),
        "next to it", "     (or start it with ZQR_GAME_DIR set to where it is).\n");
    addf(b, "  3. chmod +x %.*s, then run ./%.*s\n", (int)appimage_name.size(), appimage_name.data(),
         (int)appimage_name.size(), appimage_name.data());
    b += "     It needs Vulkan graphics drivers and SDL2 (e.g. sudo apt install libsdl2-2.0-0 mesa-vulkan-drivers),\n";
    b += "     OpenSSL 3, and FUSE 2 to open AppImages (sudo apt install libfuse2, or libfuse2t64). Without FUSE:\n";
    // With this option the AppImage unpacks itself and runs from the unpacked files instead of
    // mounting itself, which is why it works without FUSE.
    addf(b, "     ./%.*s --appimage-extract-and-run\n\n", (int)appimage_name.size(), appimage_name.data());
    b += "Saves go in cdrive/ next to the AppImage. To bring your saves from the PC, copy the launcher's cdrive "
         "folder there.\n";
    return b;
}

std::string cross_readme_apk(const Cross_Target& target) {
    const std::string_view pkg = APK_PACKAGE;
    // android_write_output names the APK with the same cross_out_file call, so the install steps
    // below match the file beside this README.
    const std::string_view apk = cross_out_file(target);
    const std::string_view cpu = cross_cpu(target);
    std::string b;
    b += "Corvanthile for Android (ARM64)\n";
    b += "===============================\n\n";
    addf(b,
         "Built by the Corvanthile launcher's Cross-Compile tab (CPU: %.*s). Needs Android 10 or newer on a 64-bit "
         "ARM\n",
         (int)cpu.size(), cpu.data());
    b += "device with Vulkan graphics. It has on-screen touch controls (A, B, 0 = pause, 1 = select / skip, and an\n";
    b += "analog stick wherever a finger goes down: left half to move, right half for the camera); a game "
         "controller,\n";
    b += "or a keyboard and mouse, work too. Cutscenes play through Android's own video decoder once they are\n";
    b += "converted on a PC (Convert Movies: the .mp4 files go with the game folder).\n\n";
    addf(b, "1. Install %.*s on the device: copy it there and open it (allow installing apps from that source when\n",
         (int)apk.size(), apk.data());
    addf(b, "   Android asks), or from a computer with adb:   adb install -r %.*s\n", (int)apk.size(), apk.data());
    // Android accepts an update only when it is signed with the key of the installed app, so this
    // promise rests on the launcher keeping its key between builds.
    b += "   A new build installs over the old one (it is signed with the same key: the launcher keeps it).\n\n";
    b += "2. Copy your VARNHOLT folder (the one with ulmar_data in it) to the device's internal storage,\n";
    b += "   named \"VARNHOLT\" (so: Internal storage/VARNHOLT/ulmar_data/...), or to the top of a\n";
    b += "   microSD card (SD card/VARNHOLT/ulmar_data/...): the game looks on every card and USB drive too.\n";
    b += "   Without the movies it is about 19 GB (run Convert Movies and Discard Movies on the PC first: that keeps\n";
    b += "   the converted cutscenes and makes the original movie files tiny). Somewhere else: write the folder's\n";
    addf(b, "   full path into Android/data/%.*s/files/game_dir.txt (e.g. /storage/1234-ABCD/Games/VARNHOLT).\n\n",
         (int)pkg.size(), pkg.data());
    b += "3. Start Corvanthile. The first time it asks for access to your files (on Android 11 and later: \"Allow "
         "access to\n";
    b += "   manage all files\"; turn it on, then go back to the app). It then finds the game and starts.\n";
    // An app can read its own folder under Android/data without the permission for all files, so
    // this route still works when the player refuses that permission.
    addf(b, "   (Or, without that permission: put the game folder in Android/data/%.*s/files/ instead,\n",
         (int)pkg.size(), pkg.data());
    addf(b, "   e.g. adb push \"VARNHOLT\" /sdcard/Android/data/%.*s/files/ after starting it once.)\n\n",
         (int)pkg.size(), pkg.data());
    b += "Saves: the game keeps a copy of every save in the folder \"Corvanthile Saves\" at the top of the phone's "
         "internal\n";
    b += "storage (with the access to your files from step 3), for copying off the phone. To bring saves from a PC "
         "(vrnt-00.dat,\n";
    b += "vrnt-01.dat ... from the launcher's save folder or Steam's), put them in that folder, at the top of the "
         "internal\n";
    b += "storage or in Download: the next time the game starts it takes in each one newer than its own (the one it "
         "replaces\n";
    addf(b, "is kept in Android/data/%.*s/files/cdrive/.../save_cloud_backup).\n", (int)pkg.size(), pkg.data());
    addf(b, "The game's log (vrnt.log), its own save folder and its shader cache are in Android/data/%.*s/files/.\n",
         (int)pkg.size(), pkg.data());
    addf(b, "If it does not start, that log says why: adb pull /sdcard/Android/data/%.*s/files/vrnt.log\n",
         (int)pkg.size(), pkg.data());
    return b;
}

// [SECTION] Outputs

bool android_write_output(Task& t, const Cross_Target& target, std::string_view out_dir, std::string_view bin) {
    // The folder is chosen by the target's id and holds the ready-made parts of the APK: the
    // manifest, the resource table and the res folder. The configuration and the library are added
    // to them further down.
    std::string apk_dir(data_path(DATA_CROSS, target.id, "apk"));
    std::string manifest, table;
    bool have_manifest = file_read(pjoin({apk_dir, "AndroidManifest.xml"}), &manifest);
    bool have_table = file_read(pjoin({apk_dir, "resources.arsc"}), &table);
    // The library is read from its file while the APK is written.
    std::string library(bin);
    // Opened and closed at once, just to learn whether the library can be read. A missing library
    // is thus reported before any output is written, and an APK from an earlier build stays as it
    // was.
    int lib_fd = file_open_read(library);
    bool have_library = lib_fd >= 0;
    if (have_library) close(lib_fd);
    // One message covers both files and names the folder they were looked for in. This test comes
    // before the library's, so when both kinds of input are missing, this is the one the log
    // shows.
    if (!have_manifest || !have_table) {
        logf(t, "This launcher carries no APK files for %.*s (%s).", (int)target.name.size(), target.name.data(),
             apk_dir.c_str());
        return false;
    }
    if (!have_library) {
        logf(t, "Cannot read %.*s.", (int)bin.size(), bin.data());
        return false;
    }

    // An entry gives the name inside the APK, the contents and the alignment of the data. The 4
    // keeps the resource table on a four-byte boundary, which newer Android versions demand of an
    // uncompressed table.
    std::vector<Apk_Entry> entries;
    entries.push_back({"AndroidManifest.xml", std::move(manifest), 4});
    entries.push_back({"resources.arsc", std::move(table), 4});
    apk_add_dir(entries, pjoin({apk_dir, "res"}), "res");
    entries.push_back({"assets/Corvanthile.cfg", cross_cfg_apk(target), 4});
    // Android maps the library straight from the APK: its data must start on
    // a 16 KiB page.
    entries.push_back({"lib/arm64-v8a/libmain.so", "", 16384, std::move(library)});

    set_status(t, 0.96f, "Writing the APK");
    if (!apk_write(t, pjoin({out_dir, cross_out_file(target)}), entries)) return false;
    // The README counts towards the result: if it cannot be written, the function returns false
    // although the APK is already in place.
    return own_path_write(pjoin({out_dir, "README.txt"}), cross_readme_apk(target), Write_Way::Plain) == 0;
}

static bool appimage_write_output(Task& t, const Cross_Target& target, std::string_view out_dir, std::string_view bin) {
    std::string_view cpu = appimage_arch(target_spec(target));
    std::string name = appimage_file(cpu);
    // Packing comes before the clean-up below, so when it fails, the program and configuration of
    // an earlier folder build are still there.
    if (!appimage_pack(t, pjoin({out_dir, name}), bin, true, cross_cfg_appimage(target), cpu)) return false;
    // What an earlier folder build left: its program and configuration go;
    // its cdrive goes only when empty, so saves in it stay.
    (void)own_path_unlink(pjoin({out_dir, GAME_PROGRAM}));
    (void)own_path_unlink(pjoin({out_dir, GAME_CFG}));
    (void)own_path_rmdir(pjoin({out_dir, "cdrive"}));
    return own_path_write(pjoin({out_dir, "README.txt"}), cross_readme_appimage(target, name), Write_Way::Plain) == 0;
}

// The counterpart of the clean-up in appimage_write_output: an AppImage left by an earlier build
// is removed, here before anything is written. The function is not given the program's path and
// does not write the program; it adds the files around it.
static bool folder_write_output(Task& t, const Cross_Target& target, std::string_view out_dir) {
    (void)own_path_unlink(pjoin({out_dir, appimage_file(appimage_arch(target_spec(target)))}));
    // A configuration that cannot be written fails the output, since it tells the game where its
    // folders are. The results for the cdrive folder and the optional helper files are ignored.
    if (own_path_write(pjoin({out_dir, GAME_CFG}), cross_cfg_folder(target)) != 0) return false;
    (void)own_path_make_dirs(pjoin({out_dir, "cdrive"}));
    if (target.id == "linux_arm64") {
        // Helper files are optional: a bundle without them still builds.
        Bundle_File ffx = bundle_read(temp_printf("tools/libamd_fidelityfx_vk_%s.so", "aarch64"));
        // The bundle's name carries the processor, libamd_fidelityfx_vk_aarch64.so, but the file
        // is written without it, as libamd_fidelityfx_vk.so.
        if (ffx.ok) (void)own_path_write(pjoin({out_dir, "libamd_fidelityfx_vk.so"}), ffx.bytes, Write_Way::Plain);
        Bundle_File helper = bundle_read("tools/steamhelper_linux_x64");
        if (helper.ok) {
            std::string path(pjoin({out_dir, "steamhelper_linux_x64"}));
            // The game starts this helper as a program, so it needs its execute bits. They are set
            // once more after a successful write, so they do not depend on how the write applies
            // the mode.
            if (own_path_write(path, helper.bytes, Write_Way::Plain, 0755) == 0) (void)own_path_chmod(path, 0755);
        }
    }
    return own_path_write(pjoin({out_dir, "README.txt"}), cross_readme_folder(target), Write_Way::Plain) == 0;
}

// Android is tested first, so as_appimage has no effect for an Android target. `bin` is the path
// of the built program or library, and the folder output does not use it. False means that a
// required file was not written; files written before the failure are not removed.
bool cross_write_extras(Task& t, const Cross_Target& target, std::string_view out_dir, std::string_view bin,
                        bool as_appimage) {
    if (target.android) return android_write_output(t, target, out_dir, bin);
    if (as_appimage) return appimage_write_output(t, target, out_dir, bin);
    return folder_write_output(t, target, out_dir);
}

}  // namespace launcher
