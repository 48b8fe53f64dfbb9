#pragma once
// For the tests of task bodies: a task's log, read as the Activity panel
// reads it (under the task's lock), so a body still running cannot change
// it halfway through the copy.
#include "launcher/core/task.h"

#include <mutex>
#include <string>
#include <vector>

namespace launcher {

// The log lines, oldest first.
inline std::vector<std::string> log_of(Task& t) {
    std::lock_guard<std::mutex> lock(t.mu);
    return {t.lines.begin(), t.lines.end()};
}

} // namespace launcher
