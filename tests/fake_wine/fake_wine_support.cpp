/*
 * Drives the fake Wine from the test's side through files in one folder: installing links the
 * program and clears old state, the rules steer later calls, and the journal is parsed back into
 * one record per call. The other functions build input bytes in the layouts fake_wine.cpp parses,
 * so a format change must be made on both sides.
 */
#include "tests/fake_wine/fake_wine.h"

#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/le.h"

#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

std::string fake_wine_install(const std::string& dir) {
    for (size_t i = 1; i <= dir.size(); i++)
        if (i == dir.size() || dir[i] == '/') mkdir(dir.substr(0, i).c_str(), 0777);
    for (const char* name : {"wine", "wineserver"}) {
        std::string link = dir + "/" + name;
        // symlink fails on a name that exists. The fake takes its role and folder from the path it
        // is called by, so these links decide where it looks for rules and journal.
        unlink(link.c_str());
        if (symlink(FAKE_WINE_PROGRAM, link.c_str()) != 0) return {};
    }
    unlink((dir + "/journal.txt").c_str());
    unlink((dir + "/rules.txt").c_str());
    return dir + "/wine";
}

// The journal stays, so #n in new rules still counts the calls made before them.
void fake_wine_rules(const std::string& dir, const std::string& text) { (void)file_write(dir + "/rules.txt", text); }

std::vector<Fake_Wine_Call> fake_wine_calls(const std::string& dir) {
    std::string text;
    std::vector<Fake_Wine_Call> calls;
    if (!file_read(dir + "/journal.txt", &text)) return calls;
    std::stringstream ss(text);
    std::string line;
    Fake_Wine_Call c;
    while (std::getline(ss, line)) {
        size_t sp = line.find(' ');
        std::string key = line.substr(0, sp), value = sp == std::string::npos ? "" : line.substr(sp + 1);
        // Starts a fresh record, so arguments and variables of the previous call do not carry
        // over; only the end line stores it.
        if (key == "call") c = {}, c.caller = value;
        else if (key == "tool") c.tool = value;
        else if (key == "arg") c.args.push_back(value);
        else if (key == "cwd") c.cwd = value;
        else if (key == "env") c.env[value.substr(0, value.find('='))] = value.substr(value.find('=') + 1);
        else if (key == "end") calls.push_back(c);
    }
    return calls;
}

// Two default streams give 16 and 5064 (16 + 48 + 5000). fake_wmp stores 5040 as the first length,
// and the reader adds 8 to reach the same place.
std::vector<int64_t> fake_wmp_offsets(const std::vector<Fake_Stream>& streams) {
    std::vector<int64_t> out;
    int64_t at = 16;
    for (const Fake_Stream& s : streams) {
        out.push_back(at);
        at += 48 + s.body;
    }
    return out;
}

std::string fake_wmp(const std::vector<Fake_Stream>& streams, size_t tail) {
    std::string f(16, '\0');
    f.replace(0, 3, "WMP");
    for (size_t i = 0; i < streams.size(); i++) {
        const Fake_Stream& s = streams[i];
        std::string h(48, '\0');
        h.replace(0, 4, "KB2j");
        // The next stream starts at offset + L + 8.
        le_store(h.data() + 4, i + 1 == streams.size() ? 0 : 48 + s.body - 8, 4);
        le_store(h.data() + 8, s.frames, 4);
        le_store(h.data() + 20, s.width, 4);
        le_store(h.data() + 24, s.height, 4);
        le_store(h.data() + 28, s.fps_num, 4);
        le_store(h.data() + 32, s.fps_den, 4);
        f += h;
        f += std::string(s.body, char(0xB2));
    }
    return f + std::string(tail, '\0');
}

std::string fake_vrnt_archive(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string s = "FAKEVRNT\n";
    for (const auto& [name, data] : entries) s += name + "\n" + std::to_string(data.size()) + "\n" + data;
    return s;
}
