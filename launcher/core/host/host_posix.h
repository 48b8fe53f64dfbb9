#pragma once
// What each system's host file shares with the POSIX part (host_posix.cpp).
#include <atomic>
#include <sys/types.h>

namespace launcher {

// The file chooser on screen and the folder or archive chooser (which may
// be up beside it), 0 when none, so that host_choose_file_close, from any
// thread, can take them down; host_chooser_closed is set by that close and
// stays set, so that a chooser being started then is ended too.
extern std::atomic<pid_t> host_chooser_pid;
extern std::atomic<pid_t> host_path_chooser_pid;
extern std::atomic<bool> host_chooser_closed;

}  // namespace launcher
