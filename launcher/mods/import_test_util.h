#pragma once
// Helpers shared by the import tests: mod archives made by Info-ZIP zip from
// a map of files, names patched in afterwards where zip would not store
// them, file trees read back, and an import run as the background task.
#include "launcher/core/paths.h"
#include "launcher/core/task.h"
#include "launcher/mods/archive_test_util.h"
#include "launcher/mods/import.h"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace import_test {

using namespace launcher;

using Files = std::map<std::string, std::string>;

// Regular files under dir, by path relative to it.
inline Files tree(const std::string& dir) {
    Files files;
    std::string list = test_sh("cd '" + dir + "' 2>/dev/null && find . -type f -printf '%P\\n' | LC_ALL=C sort");
    for (size_t i = 0; i < list.size();) {
        size_t j = list.find('\n', i);
        std::string name = list.substr(i, j - i);
        files[name] = slurp(dir + "/" + name);
        i = j + 1;
    }
    return files;
}

// A ZIP of the files by Info-ZIP zip, in the order of their names; extra:
// more options for zip.
inline std::string make_zip(const Files& files, const std::string& extra = "") {
    std::string src = test_temp_dir(), out = test_temp_dir() + "/mod.zip";
    for (const auto& [name, data] : files) {
        make_dirs(pjoin({src, name, ".."}));
        spit(src + "/" + name, data);
    }
    int status = 0;
    // Entries in the order of their names, files only.
    test_sh("cd '" + src + "' && find . -type f -printf '%P\\n' | LC_ALL=C sort | LC_ALL=C.UTF-8 zip -qX " + extra +
                " '" + out + "' -@ 2>&1",
            &status);
    EXPECT_EQ(status, 0);
    return out;
}

// Replaces every occurrence of a placeholder name in an archive with a name
// of the same length that zip would not store.
inline void patch_name(const std::string& zip, const std::string& from, const std::string& to) {
    ASSERT_EQ(from.size(), to.size());
    std::string data = slurp(zip);
    size_t n = 0;
    for (size_t at = data.find(from); at != std::string::npos; at = data.find(from, at + 1), n++)
        data.replace(at, from.size(), to);
    ASSERT_EQ(n, 2u) << "the local and the central header";
    spit(zip, data);
}

struct Result {
    std::vector<std::string> lines;
    bool failed = false;
    std::string last() const { return lines.empty() ? "" : lines.back(); }
    bool has(std::string_view s) const {
        for (const std::string& l : lines)
            if (l.find(s) != std::string::npos) return true;
        return false;
    }
    std::string text() const {
        std::string s;
        for (const std::string& l : lines) s += l + "\n";
        return s;
    }
};

inline Result run_import(const std::string& path) {
    EXPECT_TRUE(hd_import_start(path));
    thread_join_task();
    Result r;
    std::lock_guard<std::mutex> lock(task.mu);
    r.lines.assign(task.lines.begin(), task.lines.end());
    r.failed = task.failed.load();
    return r;
}

} // namespace import_test
