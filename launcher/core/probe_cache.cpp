// Kept probe answers: one line per slot, "<slot>\t<stamp>\t<answer>\n",
// each field with its backslashes, tabs and line feeds escaped.
#include "launcher/core/probe_cache.h"

#include "launcher/core/own_dir.h"
#include "launcher/core/paths.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/text.h"

#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <time.h>
#include <vector>

namespace launcher {

namespace {

std::mutex probes_mu;

int64_t ns_of(const struct timespec& ts) { return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec; }

// The clock the file system stamps files with. A change made after this
// reading gets a change time at or after it.
int64_t fs_clock_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME_COARSE, &ts);
    return ns_of(ts);
}

struct Entry {
    std::string slot, stamp, answer;
};

// Under probes_mu. Lines that do not parse are dropped.
std::vector<Entry> load() {
    std::vector<Entry> entries;
    std::string text;
    if (!file_read_at_most(data_path(PROBES_FILE), &text, SMALL_FILE_MAX)) return entries;
    std::string_view rest = text, line;
    while (text_next_line(&rest, &line)) {
        size_t a = line.find('\t'), b = a == std::string_view::npos ? a : line.find('\t', a + 1);
        if (b == std::string_view::npos) continue;
        entries.push_back(Entry{text_field_unescape(line.substr(0, a)),
                                text_field_unescape(line.substr(a + 1, b - a - 1)),
                                text_field_unescape(line.substr(b + 1))});
    }
    return entries;
}

// Under probes_mu.
void save(const std::vector<Entry>& entries) {
    std::string text;
    for (const Entry& e : entries) {
        text_field_escape(text, e.slot);
        text += '\t';
        text_field_escape(text, e.stamp);
        text += '\t';
        text_field_escape(text, e.answer);
        text += '\n';
    }
    (void)own_path_write(data_path(PROBES_FILE), text);
}

}  // namespace

std::string probe_file_stamp(std::string_view path) {
    // Read after the look: a change to the file from now on stamps it with
    // this time or a later one.
    int64_t changed = 0;
    std::string id = file_identity(path, &changed);
    if (id.empty() || changed >= fs_clock_ns()) return {};
    return id;
}

uint64_t text_hash(std::string_view s) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

bool probe_answer(std::string_view slot, std::string_view stamp, std::string* answer) {
    if (stamp.empty()) return false;
    std::lock_guard lock(probes_mu);
    for (Entry& e : load())
        if (e.slot == slot) {
            if (e.stamp != stamp) return false;
            *answer = std::move(e.answer);
            return true;
        }
    return false;
}

void probe_keep(std::string_view slot, std::string_view stamp, std::string_view answer) {
    if (stamp.empty()) return;
    std::lock_guard lock(probes_mu);
    std::vector<Entry> entries = load();
    bool found = false;
    for (Entry& e : entries)
        if (e.slot == slot) {
            if (e.stamp == stamp && e.answer == answer) return;
            e.stamp = stamp;
            e.answer = answer;
            found = true;
        }
    if (!found) entries.push_back(Entry{std::string(slot), std::string(stamp), std::string(answer)});
    save(entries);
}

void probe_forget(std::string_view slot) {
    std::lock_guard lock(probes_mu);
    std::vector<Entry> entries = load();
    size_t before = entries.size();
    std::erase_if(entries, [&](const Entry& e) { return e.slot == slot; });
    if (entries.size() != before) save(entries);
}

}  // namespace launcher
