// The one background task (see task.h).
#include "launcher/core/task.h"

#include "launcher/core/host/host.h"
#include "shared/zo_system/base/temp.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdarg>
#include <ctime>
#include <mutex>

namespace launcher {

Task task;

// Wakes task_wait_idle when a task thread ends. Apart from the record, so
// that the thread touches nothing of it after clearing `running`.
static std::mutex idle_mu;
static std::condition_variable idle_cv;

int64_t clock_raw_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

static void* task_thread_main(void* arg) {
    Task& t = *static_cast<Task*>(arg);
    void (*proc)(Task&) = nullptr;
    {
        std::lock_guard<std::mutex> lock(t.mu);
        proc = t.proc;
    }
    if (proc) proc(t);
    // A cancelled task counts as failed, whatever its body reported.
    if (t.cancel.load()) {
        log_line(t, "Cancelled.");
        t.failed = true;
    }
    temp_reset();
    {
        std::lock_guard<std::mutex> lock(idle_mu);
        t.running.store(false);  // the very last touch of the record
    }
    idle_cv.notify_all();
    return nullptr;
}

// Under t.mu: the record as a task named `name` starts it.
static void task_reset_locked(Task& t, std::string_view name) {
    t.lines.clear();
    t.line_formats.clear();
    t.logged = 0;
    t.status.clear();
    t.status_format = {};
    t.progress = -1;
    t.name = std::string(name);
    t.name_format = {};
    t.cancel = false;
    t.failed = false;
}

void task_clear() {
    Task& t = task;
    if (t.running.load()) return;
    std::lock_guard<std::mutex> lock(t.mu);
    task_reset_locked(t, {});
}

// Main thread only: task_note_next and task_start.
static std::vector<zo_i18n::Text> next_notes;

void task_note_next(zo_i18n::Text line) { next_notes.push_back(std::move(line)); }

bool task_start(std::string_view name, void (*proc)(Task&), void* data) {
    Task& t = task;
    if (t.running.load()) return false;
    if (t.has_thread) {
        pthread_join(t.thread, nullptr);
        t.has_thread = false;
    }
    {
        std::lock_guard<std::mutex> lock(t.mu);
        task_reset_locked(t, name);
        t.proc = proc;
        t.data = data;
    }
    for (const zo_i18n::Text& line : next_notes) log_text(t, line);
    next_notes.clear();
    t.running.store(true);
    if (pthread_create(&t.thread, nullptr, task_thread_main, &t) != 0) {
        // Nothing runs: end the task here, failed, so the log says why and
        // the next task_start finds the record idle.
        std::string n(name);
        task_fail(t, "The task \"%s\" could not be started: the system could not create a thread for it.", n.c_str());
        t.running.store(false);
        return false;
    }
    t.has_thread = true;
    return true;
}

void kill_child(Child_Process c) {
    // The id may have been reused since the child ended: send nothing unless
    // it still names the process we started.
    if (c.pid <= 0 || host_process_start_time(c.pid) != c.start_time) return;
    // The child leads its own process group; killing the group also ends
    // what it started (a compiler's linker, a shell's commands).
    kill(-pid_t(c.pid), SIGKILL);
}

void task_cancel() {
    Task& t = task;
    if (!t.running.load()) return;
    t.cancel.store(true);
    std::lock_guard<std::mutex> lock(t.mu);
    for (const Child_Process& c : t.children) kill_child(c);
}

void task_wait_until_idle() {
    while (task.running.load()) {
        struct timespec ts = {0, 10 * 1000 * 1000};
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
    }
}

bool task_wait_idle(int64_t timeout_ns) {
    std::unique_lock<std::mutex> lock(idle_mu);
    return idle_cv.wait_for(lock, std::chrono::nanoseconds(timeout_ns), [] { return !task.running.load(); });
}

void task_join_last() {
    // The join itself waits for the thread's end, whatever the flags say.
    if (task.has_thread) {
        pthread_join(task.thread, nullptr);
        task.has_thread = false;
    }
}

static void log_add(Task& t, std::string_view text, zo_i18n::Format_Args format, bool replace) {
    std::string copy(text);
    std::lock_guard<std::mutex> lock(t.mu);
    // line_formats follows the end of lines; a line added some other way
    // leaves it shorter, never longer.
    while (t.line_formats.size() > t.lines.size()) t.line_formats.pop_front();
    if (replace && !t.lines.empty()) {
        t.lines.back() = std::move(copy);
        if (t.line_formats.size() == t.lines.size()) t.line_formats.back() = std::move(format);
        return;
    }
    if (t.lines.size() >= TASK_LOG_MAX) {
        if (t.line_formats.size() == t.lines.size()) t.line_formats.pop_front();
        t.lines.pop_front();
    }
    t.lines.push_back(std::move(copy));
    t.line_formats.push_back(std::move(format));
    t.logged++;
}

int64_t task_log_count(Task& t) {
    std::lock_guard<std::mutex> lock(t.mu);
    return t.logged;
}

std::vector<Task_Line> task_log_take_back(Task& t, int64_t count) {
    std::vector<Task_Line> taken;
    std::lock_guard<std::mutex> lock(t.mu);
    size_t n = size_t(std::clamp<int64_t>(t.logged - count, 0, int64_t(t.lines.size())));
    t.logged -= int64_t(n);
    for (size_t i = t.lines.size() - n; i < t.lines.size(); i++) {
        // line_formats follows the end of lines and may be shorter.
        size_t behind = t.lines.size() - i;
        bool has_format = behind <= t.line_formats.size();
        taken.push_back({std::move(t.lines[i]), has_format ? std::move(t.line_formats[t.line_formats.size() - behind])
                                                           : zo_i18n::Format_Args{}});
    }
    t.lines.resize(t.lines.size() - n);
    t.line_formats.resize(t.line_formats.size() - std::min(n, t.line_formats.size()));
    return taken;
}

void task_log_put(Task& t, std::span<const Task_Line> lines) {
    for (const Task_Line& l : lines) log_add(t, l.text, l.format, false);
}

void log_line(Task& t, std::string_view text, bool replace) { log_add(t, text, {}, replace); }

// The English line the log and the command line keep: a format with
// count groups needs its forms chosen; the others print as printf does.
static std::string english_text(const char* fmt, bool captured, const zo_i18n::Format_Args& format, va_list ap) {
    if (captured && strchr(fmt, '{') != nullptr) return zo_i18n::format_args_english(format);
    return std::string(temp_vprintf(fmt, ap));
}

static void log_vf(Task& t, const char* fmt, va_list ap) {
    size_t m = temp_mark();
    zo_i18n::Format_Args format;
    bool captured = zo_i18n::format_args_capture(fmt, ap, &format);
    std::string text = english_text(fmt, captured, format, ap);
    // A format without arguments is a text like any other.
    if (format.args.empty()) format = {};
    log_add(t, text, std::move(format), false);
    temp_rewind(m);
}

void logf(Task& t, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    log_vf(t, fmt, ap);
    va_end(ap);
}

void task_fail(Task& t, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    log_vf(t, fmt, ap);
    va_end(ap);
    t.failed = true;
}

void task_vfail(Task& t, const char* fmt, va_list ap) {
    log_vf(t, fmt, ap);
    t.failed = true;
}

void log_text(Task& t, const zo_i18n::Text& line) {
    zo_i18n::Format_Args format = line.format;
    if (format.args.empty()) format = {};
    log_add(t, line.en, std::move(format), false);
}

void task_fail_text(Task& t, const zo_i18n::Text& line) {
    log_text(t, line);
    t.failed = true;
}

// The status's English text and format, and the progress; the time it
// was set only when the text differs.
static void status_store(Task& t, float progress, std::string text, zo_i18n::Format_Args format) {
    if (format.args.empty()) format = {};
    int64_t now = clock_raw_ns();
    std::lock_guard<std::mutex> lock(t.mu);
    if (text != t.status) t.status_since = now;
    t.status = std::move(text);
    t.status_format = std::move(format);
    t.progress = progress;
}

void set_status(Task& t, float progress, const char* fmt, ...) {
    size_t m = temp_mark();
    va_list ap;
    va_start(ap, fmt);
    zo_i18n::Format_Args format;
    bool captured = zo_i18n::format_args_capture(fmt, ap, &format);
    std::string text = english_text(fmt, captured, format, ap);
    va_end(ap);
    temp_rewind(m);
    status_store(t, progress, std::move(text), std::move(format));
}

void set_status_text(Task& t, float progress, const zo_i18n::Text& status) {
    status_store(t, progress, status.en, status.format);
}

zo_i18n::Text size_amount(int64_t bytes) {
    if (bytes < 100'000'000) return zo_i18n::textf("%lld MB", (long long)((bytes + 500'000) / 1'000'000));
    return zo_i18n::textf("%.1f GB", double(bytes) / 1e9);
}

void task_add_child(Task& t, Child_Process c) {
    std::lock_guard<std::mutex> lock(t.mu);
    t.children.push_back(c);
    if (t.cancel.load()) kill_child(c);
}

void task_remove_child(Task& t, Child_Process c) {
    std::lock_guard<std::mutex> lock(t.mu);
    for (size_t i = 0; i < t.children.size(); i++) {
        if (t.children[i].pid == c.pid && t.children[i].start_time == c.start_time) {
            t.children[i] = t.children.back();
            t.children.pop_back();
            return;
        }
    }
}

void hlog(FILE* log, const char* fmt, ...) {
    if (!log) return;
    size_t m = temp_mark();
    va_list ap;
    va_start(ap, fmt);
    std::string_view s = temp_vprintf(fmt, ap);
    va_end(ap);
    fwrite(s.data(), 1, s.size(), log);
    fputc('\n', log);
    temp_rewind(m);
}

}  // namespace launcher
