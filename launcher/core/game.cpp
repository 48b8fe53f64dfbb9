// Finding and checking the game install.
#include "launcher/core/game.h"
#include "shared/zo_system/base/text.h"

#include "launcher/core/stamp.h"

#include "launcher/core/deps.h"
#include "launcher/core/exe_check.h"
#include "launcher/core/game_cfg.h"
#include "launcher/core/host/host.h"
#include "launcher/core/paths.h"
#include "launcher/core/settings.h"
#include "launcher/core/task.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/lower.h"
#include "shared/zo_system/base/temp.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>

namespace launcher {

namespace {

// The carriage return in the set lets a file with Windows line ends parse like any other.
std::string_view text_trim_crlf(std::string_view s) { return text_trim(s, " \t\r\n"); }

// The test of a game folder used throughout this code: the executable is there. Whether it is a
// usable one is left to check_game_exe.
bool holds_exe(std::string_view folder) { return file_exists(pjoin({folder, GAME_EXE})); }

// The names in a folder, in the order the listing gives them; empty when it
// cannot be listed.
std::vector<std::string> list_names(std::string_view folder) {
    std::vector<std::string> names;
    DIR* d = opendir(temp_cstr(folder));
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        std::string_view n = e->d_name;
        // Copied, since the next readdir may overwrite the entry that n points into.
        if (n != "." && n != "..") names.emplace_back(n);
    }
    closedir(d);
    return names;
}

}  // namespace

std::vector<std::string> steam_roots() {
    // With no home folder there is no library to look for: empty paths,
    // never folders below the working folder.
    std::string home = host_home();
    if (home.empty()) return {};
    return {
        std::string(pjoin({home, ".local", "share", "Steam"})),
        std::string(pjoin({home, ".steam", "steam"})),
        std::string(pjoin({home, ".var", "app", "com.valvesoftware.Steam", ".local", "share", "Steam"})),
    };
}

// Works line by line and ignores the nesting around the lines: one counts when it starts with the
// quoted key and a quoted value follows. The line "path" "D:\\Games" gives D:\Games.
std::vector<std::string> steam_vdf_paths(std::string_view vdf) {
    std::vector<std::string> out;
    std::string_view line;
    while (text_next_line(&vdf, &line)) {
        line = text_trim_crlf(line);
        if (line.size() < 6 || line.substr(0, 6) != "\"path\"") continue;
        std::string_view rest = text_trim_crlf(line.substr(6));
        if (rest.size() < 2 || rest[0] != '"') continue;
        // Drops the first and the last character, taking the last to be the closing quote.
        rest = rest.substr(1, rest.size() - 2);
        std::string path;
        for (size_t k = 0; k < rest.size(); k++) {
            path += rest[k];
            // Of a doubled backslash the first is kept and the second skipped, so four in a row
            // become two; a single one stays as it is.
            if (rest[k] == '\\' && k + 1 < rest.size() && rest[k + 1] == '\\') k++;
        }
        out.push_back(std::move(path));
    }
    return out;
}

std::vector<std::string> steam_libraries() {
    std::vector<std::string> libs;
    for (const std::string& root : steam_roots()) {
        // The root goes in before its file is read, so a client whose libraryfolders.vdf cannot be
        // read is still searched itself.
        libs.push_back(root);
        std::string text;
        if (!file_read_at_most(pjoin({root, "steamapps", "libraryfolders.vdf"}), &text, SMALL_FILE_MAX)) continue;
        for (std::string& p : steam_vdf_paths(text)) libs.push_back(std::move(p));
    }
    return libs;
}

std::string find_game() {
    std::vector<std::string> libs = steam_libraries();
    // The usual install folder in every library before any other name: a
    // renamed copy in an early library must not hide the real install.
    for (const std::string& lib : libs) {
        std::string_view dir = pjoin({lib, "steamapps", "common", "VARNHOLT"});
        if (holds_exe(dir)) return std::string(dir);
    }
    for (const std::string& lib : libs) {
        std::string_view common = pjoin({lib, "steamapps", "common"});
        // When several folders hold the executable, the first one listed wins. A library without
        // this folder lists no names, and the search goes on to the next.
        for (const std::string& name : list_names(common)) {
            std::string_view dir = pjoin({common, name});
            if (holds_exe(dir)) return std::string(dir);
        }
    }
    return {};
}

// The game part of the check: the folder and what it holds.
static void check_game_folder(Task& t) {
    std::string saved = settings_get(&Settings::game_dir);
    // The saved folder gives way only to one that was found: when the search finds nothing the
    // setting stays, and refresh_game notes what is wrong with it.
    if (saved.empty() || !holds_exe(saved)) {
        set_status(t, -1, "Looking for VARNHOLT");
        std::string found = find_game();
        // A folder name with a line break cannot be stored; it stays unused.
        if (!found.empty() && settings_set(&Settings::game_dir, found)) save_settings();
    }
    refresh_game(t);
}

static void check_all(Task& t, Deps_Probes probes) {
    check_game_folder(t);
    check_deps_task(t, probes);
}

void check_all_task(Task& t) { check_all(t, Deps_Probes::Kept); }

// Sets one of the check's flags and wakes whoever waits for it.
static void side_check_mark(Side_Check& c, bool Side_Check::*flag) {
    {
        // The waiters test the flags under this mutex, so a change cannot fall between a waiter's
        // test and its sleep.
        std::lock_guard lock(c.mu);
        c.*flag = true;
    }
    c.cv.notify_all();
}

static void side_check_body(Side_Check& c) {
    check_game_folder(c.own);
    side_check_mark(c, &Side_Check::game_done);
    const Deps_Beside beside{
        [](void* arg) { side_check_mark(*static_cast<Side_Check*>(arg), &Side_Check::compiler_done); }, &c};
    check_deps_task(c.own, Deps_Probes::Kept, &beside);
    // The waits accept this flag in place of either earlier one, so a check that ends without
    // reporting its compiler still lets them go.
    side_check_mark(c, &Side_Check::done);
}

static void* side_check_main(void* arg) {
    side_check_body(*static_cast<Side_Check*>(arg));
    temp_reset();
    return nullptr;
}

void side_check_start(Side_Check& c, Task& job) {
    c.job = &job;
    c.own.name = "Checking";
    // The thread keeps a pointer to c, so c must stay in place until side_check_end has joined it.
    // The job and the record's name are set first because the thread may run at once.
    c.started = pthread_create(&c.thread, nullptr, side_check_main, &c) == 0;
    if (!c.started) {
        // On the job's own thread only the memory the check took is given back; values the job
        // made earlier must survive.
        size_t mark = temp_mark();
        side_check_body(c);
        temp_rewind(mark);
    }
}

bool side_check_compiler_done(Side_Check& c) {
    std::lock_guard lock(c.mu);
    return c.compiler_done || c.done;
}

// Waits until `ready` (under mu); passes a cancel of the job on to the
// check, as the window's Cancel or a termination signal would have stopped
// a check of its own.
template <class Ready>
static void side_check_wait_for(Side_Check& c, Ready ready) {
    std::unique_lock lock(c.mu);
    bool passed = false;
    while (!ready()) {
        // A cancel of the job does not signal cv, so the wait wakes at least about every 20 ms to
        // look for one.
        c.cv.wait_for(lock, std::chrono::milliseconds(20));
        if (!passed && c.job->cancel.load() && !c.done) {
            passed = true;
            // Stored before the programs are killed, so that the check can already see the cancel
            // when one of them ends.
            c.own.cancel.store(true);
            // Takes own.mu while mu is held. Code holding own.mu must therefore not call
            // side_check_mark, which takes mu, or both threads could block for good.
            std::lock_guard own_lock(c.own.mu);
            for (const Child_Process& child : c.own.children) kill_child(child);
        }
    }
}

void side_check_wait_game(Side_Check& c) {
    side_check_wait_for(c, [&] { return c.game_done || c.done; });
}

void side_check_wait_compiler(Side_Check& c) {
    side_check_wait_for(c, [&] { return c.compiler_done || c.done; });
}

void side_check_wait(Side_Check& c) {
    side_check_wait_for(c, [&] { return c.done; });
}

void side_check_end(Side_Check& c) {
    // Returns at once for a check that was never started or is already joined; joining a thread
    // twice is undefined.
    if (!c.job || c.ended) return;
    // Comes before the join because only this wait passes on a cancel; the join alone would sit
    // through the whole check.
    side_check_wait(c);
    if (c.started) pthread_join(c.thread, nullptr);
    c.ended = true;
}

void check_again_task(Task& t) { check_all(t, Deps_Probes::Fresh); }

// Gathers the outcome in a local record and moves it into game_state in one step under game_mutex,
// so the slow checks run without the lock and a reader holding it sees no half-filled state.
bool refresh_game(Task& t) {
    Game_State g;
    g.known = true;
    std::string dir = settings_get(&Settings::game_dir);
    if (dir.empty()) {
        g.note = "not found: choose its folder";
    } else if (!holds_exe(dir)) {
        zo_i18n::Text note = zo_i18n::textf("that folder has no %.*s", int(GAME_EXE.size()), GAME_EXE.data());
        g.note = std::move(note.en);
        g.note_format = std::move(note.format);
    } else {
        set_status(t, -1, "Checking the game");
        Exe_Check c = check_game_exe(pjoin({dir, GAME_EXE}));
        g.ok = c.ok;
        g.note = c.why;
        g.note_format = c.why_format;
        if (c.ok) {
            g.edition = c.edition;
            // The movie converter and the game's Windows code find the
            // library without regard to case, so the check does too.
            std::string_view dll = find_ci(dir, GAME_BINK_DLL);
            count_movies(list_movies(dir), !dll.empty() && file_exists(dll), &g);
            logf(t, "Game: %s (ready)", dir.c_str());
        } else {
            zo_i18n::Text line = zo_i18n::textf("Game: %s (%s)", dir.c_str(), c.why.c_str());
            zo_i18n::text_arg(&line, 1, {c.why, c.why_format});
            log_text(t, line);
        }
    }
    // Taken before g is moved away below.
    bool ok = g.ok;
    {
        std::lock_guard<std::mutex> lock(game_mutex);
        game_state = std::move(g);
    }
    std::string game = std::string(data_path(DATA_GAME));
    // The configuration file's presence marks a built game; without one there is nothing to
    // rewrite.
    if (ok && file_exists(pjoin({game, GAME_CFG}))) return write_cfg(game, &t);
    return false;
}

void count_movies(std::span<const Movie> movies, bool dll, Game_State* g) {
    for (const Movie& m : movies) {
        // True once at least one cutscene is converted: of 3 cutscenes, 1 missing sets the flag
        // and 3 missing does not. Tested before the skip below, so files already cut down count
        // here too.
        if (m.missing < (int64_t)m.cutscenes.size()) g->has_mp4 = true;
        if (m.small || m.tiny) continue;  // cut down: no Bink data left
        g->to_convert += m.missing;
        if (m.all_converted) {
            g->discardable++;
            // Leaves 4096 bytes of the file out of the gain: a movie of 1004096 bytes adds
            // 1000000.
            g->discard_bytes += m.size - 4096;
        } else {
            g->kept++;
        }
        if (dll) g->has_bink = true;
    }
}

std::string built_game() {
    std::string_view prog = data_path(DATA_GAME, GAME_PROGRAM);
    if (!file_exists(prog) || build_stale()) return {};
    return std::string(prog);
}

std::string_view game_data_file(std::string_view rel) {
    std::string_view hd = hd_dir();
    // The same condition decides in game_lines whether ZQR_HD_DIR is written. The two must agree,
    // or this names a different copy than the game opens. With discarded.txt present the folder
    // counts even when the setting is off.
    bool in_use = settings.hd || (!hd.empty() && file_exists(pjoin({hd, "discarded.txt"})));
    if (in_use && !hd.empty()) {
        std::string_view p = pjoin({hd, rel});
        if (file_exists(p)) return p;
    }
    return pjoin({settings_get(&Settings::game_dir), "ulmar_data", rel});
}

int64_t count_dat(std::string_view folder) {
    int64_t n = 0;
    for (const std::string& name : list_names(folder)) {
        // Keeps size() - 4 below from wrapping around; a file named just ".dat" still counts.
        if (name.size() < 4) continue;
        if (ascii_lower(std::string_view(name).substr(name.size() - 4)) != ".dat") continue;
        struct stat st;
        std::string path(pjoin({folder, name}));
        // stat follows links, so a link to a folder is left out as well. A name whose stat fails,
        // such as a broken link, is counted.
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        n++;
    }
    return n;
}

}  // namespace launcher
