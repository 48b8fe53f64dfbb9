#pragma once
// The launcher's window: start-up, the frame loop and shutdown. Main thread.

namespace launcher {

// Opens the window and runs the frame loop until the window is closed;
// returns the program's exit code.
int window_main();

} // namespace launcher
