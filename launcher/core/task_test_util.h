#pragma once
// For the tests of task bodies: a task's log, read as the Activity panel
// reads it (under the task's lock), so a body still running cannot change
// it halfway through the copy.
#include "launcher/core/task.h"
#include "shared/zo_i18n/i18n.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace launcher {

// The log lines, oldest first.
inline std::vector<std::string> log_of(Task& t) {
    std::lock_guard<std::mutex> lock(t.mu);
    return {t.lines.begin(), t.lines.end()};
}

// The log lines as the Activity panel shows them in the language of row
// `lang` of LANGS: each line logged with a format through that format's
// translation. English is selected again afterwards.
inline std::vector<std::string> log_shown_in(Task& t, int64_t lang) {
    if (zo_i18n::catalog.languages.size() < 12) zo_i18n::i18n_init();
    zo_i18n::lang_select(lang);
    std::vector<std::string> shown;
    {
        std::lock_guard<std::mutex> lock(t.mu);
        size_t n = t.lines.size(), skip = n - std::min(n, t.line_formats.size());
        for (size_t i = 0; i < n; i++)
            shown.push_back(i >= skip ? zo_i18n::format_args_tr(t.line_formats[i - skip], t.lines[i])
                                      : std::string(zo_i18n::tr(t.lines[i])));
    }
    zo_i18n::lang_select(0);
    return shown;
}

}  // namespace launcher
