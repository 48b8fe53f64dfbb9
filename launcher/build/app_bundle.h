#pragma once
// A way to start the built game without the launcher, written again after
// every successful build for this computer. The start script runs the built
// program from its build folder, or tells the user to build it first.
//   Linux: the script in <data root>/VARNHOLT (Corvanthile)/Corvanthile, a
//          desktop entry in <data root>/applications whose Exec runs it, and
//          the icon in the hicolor theme (<data root> is $XDG_DATA_HOME, else
//          ~/.local/share).
//   macOS: an application bundle in ~/Applications.
// The writers below are plain text and bytes, safe on any thread; the
// install runs on the task thread inside the build and never fails it.
#include <span>
#include <string>
#include <string_view>

namespace launcher {

struct Task;

// The two embedded icon images, 8-bit RGBA PNG, 256 and 1024 pixels square.
std::span<const uint8_t> icon_png_256();
std::span<const uint8_t> icon_png_1024();

// Installs the start script, icon and entry for the program built into dir
// (its working folder). Logs one line: where it went, or why not.
void mac_app_install(Task& t, std::string_view program, std::string_view dir);

// The alert of the start script when the game is not built, in the
// window's language when the script is written: start_script_alert_translate
// (main thread: at the window's start and after each change of language)
// keeps its title and message translated, and start_script_alert (any
// thread) gives the kept pair. English until the first translate (the
// command line).
struct Start_Script_Alert {
    std::string title, message;
};
void start_script_alert_translate();
Start_Script_Alert start_script_alert();

// The start script: starts program in dir when it is built; else runs
// open_launcher_lines (shell lines that start the launcher when it is still
// there, so the user can build), then alert_lines, which tell the user to
// build the game. Both end in a line feed or are empty.
std::string app_start_script(std::string_view program, std::string_view dir, std::string_view open_launcher_lines,
                             std::string_view alert_lines);
// Info.plist of the macOS bundle; the program path is its CorvanthileGame.
std::string app_plist_text(std::string_view program);
// "&" to "&amp;", then "<" to "&lt;"; nothing else.
std::string xml_escape(std::string_view s);
// An Apple icon family of the two images: "ic08" (256) and "ic10" (1024).
std::string icns(std::span<const uint8_t> png256, std::span<const uint8_t> png1024);

// The desktop entry whose Exec runs script and whose Icon is icon_name.
std::string desktop_entry_text(std::string_view script, std::string_view icon_name);
// One argument of an Exec line: double-quoted, with the quoting and string
// escapes of desktop entries, "%" written "%%".
std::string desktop_exec_quote(std::string_view arg);

}  // namespace launcher
