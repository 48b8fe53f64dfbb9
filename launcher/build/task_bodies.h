#pragma once
// The small task bodies that tie a task name to one or two services: the
// command line, the Home tab and the update dialog start them with
// task_start. Each runs on the task thread and leaves its outcome in the
// task record (log lines, failed).
#include "launcher/core/task.h"

#include <atomic>

namespace launcher {

// Set by build_then_run_task when its build succeeded; the Home tab takes
// it (atomic exchange) and starts the game.
extern std::atomic<bool> run_after_build;

void clear_cache_task(Task& t);        // "Clear Cache": wipe the data folder
void build_then_run_task(Task& t);     // "Build": build, then ask for a run
void run_failed_task(Task& t);         // "Run": the game could not be started
void clear_cache_build_task(Task& t);  // "Clear Cache and Build"

}  // namespace launcher
