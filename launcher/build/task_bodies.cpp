// The small task bodies (see task_bodies.h).
#include "launcher/build/task_bodies.h"

#include "launcher/build/build_task.h"
#include "launcher/core/clear_cache.h"
#include "launcher/core/game.h"

#include <string>

namespace launcher {

// Bodies that chain the data folder wipe, the native build and the request to run, each step
// starting only if the one before it succeeded.
std::atomic<bool> run_after_build{false};

void clear_cache_task(Task& t) {
    if (!wipe_data_dir(t)) t.failed = true;
}

void build_then_run_task(Task& t) {
    native_build_task(t);
    // The build reports only through t.failed; after a failure the flag keeps its earlier value.
    if (!t.failed) run_after_build.exchange(true);
}

void run_failed_task(Task& t) {
    std::string game = built_game();
    logf(t, "Could not start %s.", game.c_str());
    t.failed = true;
}

void clear_cache_build_task(Task& t) {
    if (!wipe_data_dir(t)) {
        // Set here because wipe_data_dir's result is otherwise lost.
        t.failed = true;
        return;
    }
    native_build_task(t);
}

}  // namespace launcher
