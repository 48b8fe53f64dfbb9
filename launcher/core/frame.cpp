#include "launcher/core/frame.h"

#include <cstdio>

namespace launcher {

// This build has no window.
int window_main() {
    fprintf(stderr, "Corvanthile: could not open a window: %s\n",
            "the window is not part of this build of the launcher yet");
    return 1;
}

} // namespace launcher
