#pragma once
// The host layer: the few services that differ between the operating
// systems the launcher runs on. One implementation file per system
// (linux/host_linux.cpp, macos/host_macos.cpp); the build compiles exactly
// one. Every procedure here is safe on any thread unless its comment says
// otherwise, and none of them logs to the task.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace launcher {

// The user's home folder: $HOME when it is an absolute path, else the home
// folder of the user's entry in the password database; empty when neither
// gives one. Never relative, so nothing lands in the working folder.
std::string host_home();

// The folder under which the launcher keeps its data folder. Linux:
// $XDG_DATA_HOME when it is set and absolute, else host_home() +
// "/.local/share". macOS: host_home() + "/Library/Application Support".
// Empty when there is no home folder to put it in.
std::string host_data_root();

// Logical processors this process may run on (Linux: its CPU affinity, so
// `taskset -c 0,1` gives 2); at least 1.
int64_t host_logical_cpus();

// Copies up to n bytes of the file `in` from *from (moved past them) to
// the file `out` at its position, inside the kernel. The bytes copied, 0 at
// the end of `in`, or -1 with errno set. Linux: copy_file_range; a refusal
// for this pair of files (EXDEV, EINVAL, ENOSYS, EOPNOTSUPP, EBADF) means
// the caller copies through memory. macOS has no such call: always -1 with
// ENOSYS.
int64_t host_copy_range(int in, int64_t* from, int out, size_t n);

// Fills buf with n bytes from the system's cryptographic random source.
// False when the source could not deliver them all.
[[nodiscard]] bool host_random_bytes(void* buf, size_t n);

// Shows a modal alert with a title and a message and returns when the user
// has closed it. Linux: zenity, kdialog or xmessage (message passed as one
// argument, never through a shell); when none can show it (no display, no
// tool) the title and message go to standard error. macOS: osascript.
void host_alert(std::string_view title, std::string_view message);
// The same alert as lines of a POSIX shell script (each ending in a line
// feed), for scripts that run without the launcher; title and message are
// quoted so that they stay plain text.
std::string host_alert_script(std::string_view title, std::string_view message);

// The start time of the process with this id, in the platform's own units
// (clock ticks since boot on Linux, microseconds since the epoch on macOS),
// or -1 when there is no such process. A process id together with its start
// time names one process even after the id has been reused.
int64_t host_process_start_time(int64_t pid);

// The identity of the mount that holds the entry `name` of the open folder
// dir_fd (dir_fd itself when name is empty), links not followed. Two
// entries lie on one mount exactly when the identities are equal; unlike
// the device number this also tells apart a folder mounted over another of
// the same file system (a bind mount). Linux: statx's mount id, or on a
// kernel that does not give it there, the one the kernel shows for an open
// descriptor (/proc/self/fdinfo). macOS: the device number, which is enough
// where nothing is mounted twice. False, errno set, when it cannot be told.
bool host_mount_id(int dir_fd, const char* name, uint64_t* id);
// Linux: the mount id of an open descriptor as /proc/self/fdinfo shows it
// (host_mount_id's way on kernels older than 5.8). False, errno set, when
// it cannot be read.
bool host_fdinfo_mount_id(int fd, uint64_t* id);

// Opens rel below the open folder dir_fd as openat would, but only where
// the kernel itself resolves it without leaving dir_fd (no "..", no
// absolute path), through no symbolic link and onto no other mount:
// Linux 5.6 on, openat2 with RESOLVE_BENEATH, RESOLVE_NO_SYMLINKS and
// RESOLVE_NO_XDEV. A link on the way is ELOOP, a mount or an escape EXDEV.
// The descriptor, or -1 with errno set; ENOSYS where the system has no such
// call (older kernels, macOS): the caller then walks the path itself.
int host_open_beneath(int dir_fd, const char* rel, int flags, unsigned mode);

struct Task;
struct Run_Result;

// The path of the launcher's own executable; empty when it cannot be had.
std::string host_exe_path();

// The user's login shell as the system records it (Linux: the passwd
// entry; macOS: /bin/zsh); empty when unknown.
std::string host_login_shell();

// Any thread of the running task. Runs a command that needs administrator
// rights, its output in the task log. Linux: directly when the launcher
// runs as root, else through pkexec (the argument vector passed as it is,
// no shell); when neither is possible, or the user was refused, the log
// says what to run by hand. macOS: through osascript's administrator
// prompt. {-1, false} when nothing could be started.
Run_Result run_elevated(Task& t, std::span<const std::string> cmd);

// [SECTION] Window services (main thread unless said otherwise)

// What a chooser answered.
enum class Choose_Result : uint8_t { Picked, Cancelled, Unavailable };
// True when a system file chooser can be shown. Linux: a display and zenity
// or kdialog on PATH.
bool host_file_chooser_available();
// The package to install when no chooser is available ("zenity").
std::string_view host_file_chooser_package();
// Shows the system chooser for one existing file, starting in
// start_folder when it is not empty, and blocks until it closes: call it
// from a worker thread, never the UI thread. Linux: zenity, then kdialog
// when zenity is missing or cannot show it; the tools get the title and
// folder as arguments (no shell) and their standard error is dropped.
Choose_Result host_choose_file(std::string_view title, std::string_view start_folder, std::string* path);
// What host_choose_path asks for: an existing folder, or a mod archive
// (a ".zip" or ".rar" file, the extension in any letter case).
enum class Choose_Kind : uint8_t { Folder, Archive };
// Shows the system chooser titled `title`, starting in start_folder when it
// is not empty, and blocks until it closes: call it from a worker thread.
// Picked: the chooser answered with exit status 0 and *out holds its
// standard output as it printed it (the caller decides which line is a
// path). Cancelled: any other exit status. Unavailable: no chooser can be
// shown. Linux: zenity, else kdialog, given the title and the folder as
// arguments (no shell); standard error dropped. macOS: osascript.
Choose_Result host_choose_path(Choose_Kind kind, std::string_view title, std::string_view start_folder,
                               std::string* out);
// Any thread. Takes down a chooser that host_choose_file or
// host_choose_path shows (it then answers Cancelled) and keeps any later
// one from showing: the launcher calls it as its window closes, so no
// chooser outlives it.
void host_choose_file_close();
// Opens a web page in the user's browser without waiting. Linux: xdg-open,
// in a process group of its own with its standard streams on /dev/null; a
// thread of ours waits for it, so no zombie is left. False when it could
// not be started.
bool host_open_url(std::string_view url);
// The desktop's own UI scale (window pixels per point) for when the window
// system reports none: Linux: GDK_SCALE, else QT_SCALE_FACTOR, else the X
// server's Xft.dpi / 96; at least 1. macOS: 1 (the window reports it).
float host_desktop_scale();
// Parses Xft.dpi out of an X resource text ("Xft.dpi:\t192\n..."); 0
// when absent or not a positive number.
float host_xft_dpi(std::string_view resources);

// [SECTION] Termination signals

// Any thread. Installs handlers for SIGINT and SIGTERM that only note the
// first signal (no other work in the handler); a second one ends the
// process at once with 128 plus the first one's number (130 after a
// SIGINT, 143 after a SIGTERM), the exit status the first would have
// given. Idempotent.
void host_term_watch();
// The first termination signal that arrived since host_term_watch, or 0.
int host_term_signal();

// The Contents/Frameworks folder of the application bundle the launcher
// runs from; empty when it runs from none (always on Linux) or the bundle
// has no such folder.
std::string host_app_frameworks_dir();

}  // namespace launcher
