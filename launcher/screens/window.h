#pragma once
// The window frame: the tab bar, the language menu, the selected tab's
// content area and the modal dialogs over it (the launcher was updated,
// the three confirmations, a C compiler is needed), then the in-app folder
// browser. draw_window is called once per frame by the frame loop with the
// filled Ui_Ctx; the globals below are the window's state between frames.
// Main (UI) thread only; the compiler chooser runs on a worker thread of
// its own and hands its answer back through an atomic slot.
#include "launcher/screens/ui.h"
#include "shared/zo_input/input.h"

#include <cstdint>
#include <string_view>

namespace launcher {

// Selected tab, 0..5: Home, Cross-Compile, Game Options, Build Options,
// Features & Mods, Input Map.
extern int64_t tab;
// Language row picked in the menu, applied by the frame loop next frame;
// -1 none.
extern int64_t lang_next;
// "The launcher was updated": the first frame decides whether it shows
// (a built game that is stale); the Home tab may show it again.
enum class Update_Dialog : uint8_t { Undecided, Hidden, Shown };
extern Update_Dialog update_dialog;
// "A C compiler is needed": the frame loop decides once the dependency
// check has ended and no task runs; Settled when no compiler is needed or
// the user closed it, so it is not asked again this run.
enum class No_Compiler_Dialog : uint8_t { Undecided, Shown, Settled };
extern No_Compiler_Dialog no_compiler_dialog;
// The confirmations (set by the Home and Features & Mods tabs).
extern bool confirm_discard, confirm_hd_discard, confirm_hd_uninstall;
// Bytes an uninstall frees (summed by the tab that opens the confirmation).
extern int64_t hd_uninstall_size;

inline constexpr int64_t TAB_COUNT = 6;
extern const std::string_view TAB_LABELS[TAB_COUNT];
// The page the no-compiler dialog's "Clang" link opens.
inline constexpr std::string_view CLANG_PAGE = "https://clang.llvm.org/get_started.html";

// The launcher's window as it opens: its title, 1080 x 760 points, and no
// smaller than 940 x 640.
platform::Window_Options window_options();

// Draws one frame of the window into ui's draw list and reacts to its
// mouse state (tabs, language menu, dialog buttons).
void draw_window(Ui_Ctx& ui);
// Whether a dialog or the browser is open: the frame loop's modal flag.
bool window_modal();
// A frame's input as the window takes it, before draw_window: the pointer
// and the left button into ui, the modal flag (window_modal), and the
// wheel into frame_wheel (3 lines a notch). Nothing is scrolled here: the
// wheel is taken while drawing, by the log or the view under the pointer.
void window_input(Ui_Ctx& ui, const zo_input::Input_State& in);

// The "Choose clang…" chooser: true while its worker waits for the user.
bool compiler_choosing();

}  // namespace launcher
