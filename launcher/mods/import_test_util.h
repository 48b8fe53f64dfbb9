#pragma once
// Helpers shared by the import tests: mod archives made by Info-ZIP zip from
// a map of files, names patched in afterwards where zip would not store
// them, file trees read back, an import run as the background task, and a
// synthetic game with the HD Project's pack for the fake Wine's tools.
#include "launcher/core/paths.h"
#include "launcher/core/task.h"
#include "launcher/mods/archive_test_util.h"
#include "launcher/mods/hd_project.h"
#include "launcher/mods/import.h"
#include "tests/fake_wine/fake_wine.h"
#include "tests/support/support.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <unistd.h>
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
    EXPECT_TRUE(mod_import_start(path));
    task_wait_until_idle();
    Result r;
    std::lock_guard<std::mutex> lock(task.mu);
    r.lines.assign(task.lines.begin(), task.lines.end());
    r.failed = task.failed.load();
    return r;
}

// [SECTION] The HD Project on a synthetic game

// The fake answers "--version" the way the dependency check asks Wine.
inline const std::string VERSION_RULES = "--version print wine-8.0 (fake)\n--version exit 0\n";

inline std::string model(int64_t size, char c) { return std::string(size_t(size), c); }

// The game's archives in the fake tool's format: two zones with blocks, a
// third zone without its filelist, the six main characters at the sizes the
// game ships them (one off when `modified_pc`), one NPC and one monster.
inline void make_game(const std::string& game, bool modified_pc) {
    std::string sys = game + "/ulmar_data/sys", zone = game + "/ulmar_data/zone";
    make_dirs(sys);
    make_dirs(zone);
    spit(sys + "/filelistu.win32.bin", "main filelist");
    spit(sys + "/ulmar_imgu.win32.bin", fake_vrnt_archive({{"zone/filelist_z002u.win32.bin", "fl z002"},
                                                           {"zone/filelist_z003u.win32.bin", "fl z003"},
                                                           {"gui/menu.dds", "menu"}}));
    spit(sys + "/filelist_scru.win32.bin", "scr filelist");
    std::vector<std::pair<std::string, std::string>> chars;
    for (const Hd_Main_Char& c : HD_MAIN_CHARS) {
        std::string base = "chr/pc/c" + std::to_string(c.number) + "/bin/c" + std::to_string(c.number) + ".win32";
        int64_t off = modified_pc && c.number == 204 ? 1 : 0;
        chars.push_back({base + ".trb", model(c.trb + off, 't')});
        chars.push_back({base + ".imgb", model(c.imgb, 'i')});
    }
    chars.push_back({"chr/npc/n001/bin/n001.win32.trb", "npc trb"});
    chars.push_back({"chr/npc/n001/bin/n001.win32.imgb", "npc imgb"});
    chars.push_back({"chr/npc/n001/bin/n001.txt", "not a model"});
    chars.push_back({"chr/mon/m010/bin/m010.win32.trb", "mon trb"});
    chars.push_back({"chr/mon/m010/bin/m010.win32.imgb", "mon imgb"});
    spit(sys + "/ulmar_scru.win32.bin", fake_vrnt_archive(chars));
    spit(zone + "/ulmar_z002u_img.win32.bin",
         fake_vrnt_archive({{"bg/loc006/block001/bin/block001.win32.trb", "b1 trb"},
                            {"bg/loc006/block001/bin/block001.win32.imgb", "b1 imgb"},
                            {"bg/loc006/Block002/bin/block002.win32.trb", "b2 trb"},
                            {"bg/loc006/Block002/bin/block002.win32.imgb", "b2 imgb"},
                            {"bg/loc006/block003/bin/other.txt", "no block file: left alone"}}));
    spit(zone + "/ulmar_z003u_img.win32.bin",
         fake_vrnt_archive({{"bg/loc007/block017/bin/block017.win32.trb", "b17 trb"},
                            {"bg/loc007/block017/bin/block017.win32.imgb", "b17 imgb"}}));
    spit(zone + "/ulmar_z004u_img.win32.bin", fake_vrnt_archive({{"bg/loc008/block001/bin/x", "x"}}));
}

// The pack: its tools, scripts naming two zones, a zone the game lacks and
// three models, an instruction file for one block, and textures.
inline Files pack_files() {
    Files f = {
        {"SupportFiles/vrnttool.exe", "MZ vrnttool"},
        {"SupportFiles/VARNHT_HDProject.exe", "MZ hdproject"},
        {"SupportFiles/VARNHT_ModelsHD.exe", "MZ modelshd"},
        {"Data/LoadHDPCs.tx1", "P c201\n"},
        {"Data/LoadHDPCs.tx3", "; the main characters are someone else's\n"},
        {"Data/LoadHDEnvironments.txt", "; zones\r\nZ2\r\nz3 ignored\r\n#: Z4\r\nZ4\r\n\r\nX9 unknown\r\n"},
        {"Data/loadhdextra.TXT", "N n001\nm m010 extra\nP\nW ../../escape\n"},
        {"Data/z003block017u.txt", "out models\\mod\\zoneu\\z003\\bg\\loc007\\block017\\bin\\block017.win32.trb\n"
                                   "out models\\mod\\zoneu\\z003\\bg\\loc007\\block017\\bin\\block017.win32.imgb\n"},
        {"readme.txt", "not unpacked"},
    };
    for (int i = 0; i < 8; i++) f["textures/t" + std::to_string(i) + ".dds"] = noise(20000 + size_t(i), uint32_t(i));
    return f;
}

// The entries of an archive in the fake tool's format.
inline std::map<std::string, std::string> vrnt_entries(const std::string& path) {
    std::map<std::string, std::string> m;
    std::string s = slurp(path);
    if (!s.starts_with("FAKEVRNT\n")) return m;
    size_t at = 9;
    while (at < s.size()) {
        size_t nl = s.find('\n', at), nl2 = s.find('\n', nl + 1);
        size_t size = std::stoull(s.substr(nl + 1, nl2 - nl - 1));
        m[s.substr(at, nl - at)] = s.substr(nl2 + 1, size);
        at = nl2 + 1 + size;
    }
    return m;
}

// [SECTION] The command line on a synthetic game

// A home whose settings name a synthetic game (make_game), with the fake
// Wine first on its PATH: where the command-line tests run the launcher.
struct Cli_Home : Test_Home {
    std::string game, bin = home + "/bin";
    // game_of gives the game folder in the home; a plain "game" without it.
    explicit Cli_Home(std::string (*game_of)(std::string_view home) = nullptr)
        : game(game_of ? game_of(home) : home + "/game") {
        path = bin + ":/usr/bin:/bin";
        make_game(game, false);
        make_dirs(data);
        spit(data + "/settings.txt", "settings_version 4\ngame_dir " + game + "\n");
        fake_wine_install(bin);
        fake_wine_rules(bin, VERSION_RULES);
    }
};

// Processes whose working folder lies under dir: what a killed launcher
// left running (a tool it started, in a process group of its own).
inline std::vector<pid_t> processes_in(const std::string& dir) {
    std::vector<pid_t> pids;
    DIR* d = opendir("/proc");
    while (dirent* e = d ? readdir(d) : nullptr) {
        pid_t pid = atoi(e->d_name);
        if (pid <= 0 || pid == getpid()) continue;
        char buf[4096];
        ssize_t n = readlink(("/proc/" + std::string(e->d_name) + "/cwd").c_str(), buf, sizeof buf);
        if (n > 0 && std::string(buf, size_t(n)).starts_with(dir + "/")) pids.push_back(pid);
    }
    if (d) closedir(d);
    return pids;
}

}  // namespace import_test
