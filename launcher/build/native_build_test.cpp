// The native build end to end: the launcher program itself, run with
// --build on a home holding a fixture game, builds the fixture port from its
// embedded bundle with a compiler wrapper that records every call.
#include <gtest/gtest.h>
#include <dirent.h>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <cstdio>
#include <vector>

#include "launcher/core/paths.h"
#include "launcher/core/probe_cache.h"
#include "launcher/core/process.h"
#include "launcher/core/task.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/temp.h"
#include "tests/support/support.h"

using namespace launcher;

namespace {

// A home with a fixture game in its Steam library and a "clang" first on
// PATH that records each call's arguments in cc.log and runs the real one.
struct Home : Test_Home {
    std::string game;
    std::string cc = home + "/bin/clang";

    Home() {
        path = home + "/bin:/usr/bin:/bin";
        game = test_fixture_game(home);
        std::string clang = test_find_tool("clang");
        EXPECT_TRUE(make_dirs(home + "/bin"));
        EXPECT_TRUE(file_write(cc, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " + sh_quote(home + "/cc.log") + "\nexec " +
                                       sh_quote(clang) + " \"$@\"\n"));
        chmod(cc.c_str(), 0755);
    }

    struct Lines {
        int status = -1;
        std::vector<std::string> lines;  // standard output and error
    };
    // The launcher with the arguments, a fresh cc.log.
    Lines run(std::string_view args, std::string_view wrap = "") {
        unlink((home + "/cc.log").c_str());
        Result out = launch(args, wrap);
        Lines r;
        r.status = out.status;
        size_t pos = 0;
        while (pos < out.out.size()) {
            size_t nl = out.out.find('\n', pos);
            r.lines.push_back(out.out.substr(pos, nl - pos));
            pos = nl == std::string::npos ? out.out.size() : nl + 1;
        }
        return r;
    }

    // The compiles of the port's sources the wrapper saw: their source names.
    std::vector<std::string> compiled() {
        std::string log;
        (void)file_read(home + "/cc.log", &log);
        std::vector<std::string> names;
        size_t pos = 0;
        std::string marker = " -c " + data + "/src/";
        while (pos < log.size()) {
            size_t nl = log.find('\n', pos);
            std::string line = log.substr(pos, nl - pos);
            size_t at = line.find(marker);
            if (at != std::string::npos) {
                std::string src = line.substr(at + 4, line.find(" -o ", at) - at - 4);
                names.push_back(src.substr(src.rfind('/') + 1));
                EXPECT_NE(line.find("-fprofile-instr-use=" + data + "/src/pgo/vrnt.profdata"), std::string::npos)
                    << "compiled without the profile: " << line;
            }
            pos = nl == std::string::npos ? log.size() : nl + 1;
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    void edit_settings(std::string_view from, std::string_view to) {
        std::string text;
        ASSERT_TRUE(file_read(data + "/settings.txt", &text));
        size_t at = text.find(std::string("\n") + std::string(from) + "\n");
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at + 1, from.size(), to);
        ASSERT_TRUE(file_write(data + "/settings.txt", text));
    }
};

// Lines that must appear in this order (each a prefix of a line).
void expect_in_order(const std::vector<std::string>& lines, const std::vector<std::string>& want) {
    size_t i = 0;
    for (const std::string& line : lines)
        if (i < want.size() && line.starts_with(want[i])) i++;
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    EXPECT_EQ(i, want.size()) << "missing in order: " << (i < want.size() ? want[i] : "") << "\n" << all;
}

const std::vector<std::string> ALL = {"match_table.c", "page_000.c", "page_001.c", "page_002.c", "video.c",
                                      "zqr_table.c",   "cfg.c",      "gpu.c",      "main.c",     "media.c"};

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Processes whose environment holds HOME=home: what is left of a launcher
// run on that home and of everything it started.
std::vector<int> processes_of(const std::string& home) {
    std::vector<int> pids;
    DIR* d = opendir("/proc");
    if (!d) return pids;
    const std::string want = "HOME=" + home;
    while (dirent* e = readdir(d)) {
        int pid = atoi(e->d_name);
        if (pid <= 0 || pid == getpid()) continue;
        std::string env;
        if (!file_read("/proc/" + std::string(e->d_name) + "/environ", &env)) continue;
        size_t pos = 0;
        while (pos < env.size()) {
            size_t end = env.find('\0', pos);
            if (end == std::string::npos) end = env.size();
            if (env.compare(pos, end - pos, want) == 0) pids.push_back(pid);
            pos = end + 1;
        }
    }
    closedir(d);
    return pids;
}

// "N cores", or "1 core" on a machine with one.
std::string cores() {
    int64_t n = std::max<int64_t>(1, std::stoll(test_sh("nproc")));
    return std::to_string(n) + (n == 1 ? " core" : " cores");
}

}  // namespace

TEST(native_build, build_run_and_rebuild) {
    TEST_NEEDS_TOOL("clang");
    Home h;
    Home::Lines r = h.run("--build");
    ASSERT_EQ(r.status, 0);
    std::string src = h.data + "/src", game_dir = h.data + "/game";
    expect_in_order(r.lines, {"Game: " + h.game, "Compiler: " + h.cc, "Sources: " + src + " (",
                              "Profile-Guided Optimization: " + src + "/pgo/vrnt.profdata", "Options: [\"-O1\", \"-w\"",
                              "Compiling 10 of 10 files on " + cores(), "Built " + game_dir + "/Corvanthile",
                              "The game is in the applications menu too ("});
    EXPECT_EQ(h.compiled(), sorted(ALL));

    // The program reports every line of the configuration file in its own
    // folder, wherever it was started from.
    std::string cfg;
    ASSERT_TRUE(file_read(game_dir + "/Corvanthile.cfg", &cfg));
    int st = 0;
    std::string out = test_sh("cd " + sh_quote(h.home) + " && " + sh_quote(game_dir + "/Corvanthile"), &st);
    EXPECT_EQ(st, 0) << out;
    std::string want_cfg;
    size_t n = 0, pos = 0;
    while (pos < cfg.size()) {
        size_t nl = cfg.find('\n', pos);
        want_cfg += "cfg " + cfg.substr(pos, nl - pos) + "\n";
        n++;
        pos = nl == std::string::npos ? cfg.size() : nl + 1;
    }
    EXPECT_NE(out.find(want_cfg + "read Corvanthile.cfg: " + std::to_string(n) + " lines\n"), std::string::npos) << out;
    EXPECT_NE(out.find("frame_limit 60\ntools off\n"), std::string::npos) << out;
    EXPECT_TRUE(dir_exists(h.data + "/cdrive"));

    // The build stamp names the embedded bundle, as a separate script hashes it.
    std::string id;
    ASSERT_TRUE(file_read(game_dir + "/Corvanthile.build-id", &id));
    std::string want_hash = test_chomp(test_sh("/usr/bin/python3 " + sh_quote(test_fixture("build/bundle_hash.py")) +
                                               " " + sh_quote(test_binary_dir() + "/fixture_port.bundle")));
    EXPECT_EQ(id.substr(0, id.find('\n')), want_hash);

    // Nothing changed: nothing unpacked, nothing compiled, linked again.
    r = h.run("--build");
    ASSERT_EQ(r.status, 0);
    expect_in_order(r.lines, {"Sources: " + src + " (0 files changed)",
                              "The compiled files are up to date; nothing to compile.", "Built "});
    EXPECT_TRUE(h.compiled().empty());

    // What each change compiles again.
    const std::vector<std::string> runtime_list = {"video.c", "zqr_table.c", "cfg.c", "gpu.c", "main.c", "media.c"};
    const std::vector<std::string> all_but_pages = {"match_table.c", "video.c", "zqr_table.c", "cfg.c",
                                                    "gpu.c",         "main.c",  "media.c"};
    struct Case {
        const char* why;
        std::function<void()> change;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"include/zqr.h", [&] { test_sh("touch " + sh_quote(src + "/include/zqr.h")); }, ALL},
        {"a run-time header", [&] { test_sh("touch " + sh_quote(src + "/runtime/zqr_runtime.h")); }, all_but_pages},
        {"an FFmpeg header", [&] { test_sh("touch " + sh_quote(src + "/ffmpeg/include/libavcodec/avcodec.h")); },
         runtime_list},
        {"opt_level", [&] { h.edit_settings("opt_level 1", "opt_level 2"); }, ALL},
        {"tools", [&] { h.edit_settings("tools 0", "tools 1"); }, runtime_list},
        {"the profile's time", [&] { test_sh("touch " + sh_quote(src + "/pgo/vrnt.profdata")); }, ALL},
    };
    for (const Case& c : cases) {
        test_settle(game_dir + "/Corvanthile");  // linked after the objects: past their times
        c.change();
        r = h.run("--build");
        ASSERT_EQ(r.status, 0) << c.why;
        EXPECT_EQ(h.compiled(), sorted(c.want)) << c.why;
    }
    out = test_sh("cd " + sh_quote(game_dir) + " && ./Corvanthile");
    EXPECT_NE(out.find("tools on\n"), std::string::npos) << out;
}

// Everything a check and a build make in a fresh home is either in the
// data folder's table as the launcher's own, and goes with Clear Cache,
// or kept by it: nothing else is left.
// A first build compiles while the profile's probe runs. A Clang that
// refuses the profile, and says so only after the units started (each of
// them failing with it), leaves no trace of those units: no error, and
// every object and stamp made without the profile; the next build keeps
// them all.
TEST(native_build, a_profile_refused_after_the_compile_started_leaves_no_unit_with_it) {
    TEST_NEEDS_TOOL("clang");
    Home h;
    std::string clang = test_find_tool("clang");
    ASSERT_TRUE(file_write(h.cc, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " + sh_quote(h.home + "/cc.log") +
                                     "\ncase \"$*\" in *-fprofile-instr-use=*)\n"
                                     "  case \"$*\" in *pgo_probe.c*) sleep 1;; esac\n"
                                     "  echo 'error: cannot read the profile' >&2; exit 1;;\nesac\nexec " +
                                     sh_quote(clang) + " \"$@\"\n"));
    Home::Lines r = h.run("--build");
    std::string all;
    for (const std::string& l : r.lines) all += l + "\n";
    ASSERT_EQ(r.status, 0) << all;
    expect_in_order(r.lines, {"Profile-Guided Optimization is off for this build: this Clang cannot read the profile",
                              "Compiling 10 of 10 files on ", "Built "});
    EXPECT_EQ(all.find("does not compile"), std::string::npos) << all;
    for (const char* stamp : {"/obj/pages.stamp", "/obj/runtime.stamp"}) {
        std::string text;
        ASSERT_TRUE(file_read(h.data + stamp, &text)) << stamp;
        EXPECT_EQ(text.find("-fprofile-instr-use"), std::string::npos) << text;
    }
    // The last compile of each unit ran without the profile.
    std::string log;
    ASSERT_TRUE(file_read(h.home + "/cc.log", &log));
    std::map<std::string, std::string> last;
    size_t pos = 0;
    while (pos < log.size()) {
        size_t nl = log.find('\n', pos);
        std::string line = log.substr(pos, nl - pos);
        size_t at = line.find(" -c " + h.data + "/src/");
        if (at != std::string::npos) last[line.substr(at + 4, line.find(" -o ", at) - at - 4)] = line;
        pos = nl == std::string::npos ? log.size() : nl + 1;
    }
    EXPECT_EQ(last.size(), ALL.size()) << log;
    for (const auto& [src, line] : last) EXPECT_EQ(line.find("-fprofile-instr-use"), std::string::npos) << line;

    r = h.run("--build");
    ASSERT_EQ(r.status, 0);
    expect_in_order(r.lines, {"Profile-Guided Optimization is off for this build: this Clang cannot read the profile",
                              "The compiled files are up to date; nothing to compile."});
}

// The log of a --build: what it prints after the status lines, from the
// line that names the game on.
std::vector<std::string> build_log(const std::vector<std::string>& lines) {
    auto game = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("Game: "); });
    return {game, lines.end()};
}

// A first build compiles with the compiler the check beside it is about to
// choose. When the check, one second later, rejects that one (it cannot
// build the check's program) and chooses another, or none, the build says
// exactly what it would have said after the check, and nothing made with
// the rejected compiler is kept: the next build compiles every unit.
TEST(native_build, a_compiler_the_check_rejects_late_leaves_no_trace_of_the_build_begun_with_it) {
    TEST_NEEDS_TOOL("clang");
    Home h;
    std::string bad = h.home + "/other/clang", bad_log = h.home + "/other.log";
    ASSERT_TRUE(make_dirs(h.home + "/other"));
    ASSERT_TRUE(file_write(bad, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " + sh_quote(bad_log) +
                                    "\ncase \"$*\" in */probe/*) sleep 1; exit 1;; esac\nexec " +
                                    sh_quote(test_find_tool("clang")) + " \"$@\"\n"));
    chmod(bad.c_str(), 0755);
    // A fresh data folder whose settings name `compiler`; the log of a
    // --build there.
    auto first_build = [&](const std::string& compiler, const std::string& path) {
        test_sh("rm -rf " + sh_quote(h.data) + " " + sh_quote(bad_log));
        EXPECT_TRUE(make_dirs(h.data));
        EXPECT_TRUE(file_write(h.data + "/settings.txt", "settings_version 4\ncompiler " + compiler + "\n"));
        h.path = path;
        return h.run("--build");
    };
    auto guessed = [&] {
        return file_exists(bad_log) && test_sh("grep -c ' -c .*/src/' " + sh_quote(bad_log)) != "0\n";
    };
    std::string system_path = "/usr/bin:/bin", own_path = h.home + "/bin:" + system_path;

    // Rejected in favour of the wrapper "clang": the log and the stamps are
    // those of a build that began with the wrapper.
    Home::Lines want = first_build(h.cc, own_path);
    ASSERT_EQ(want.status, 0);
    Home::Lines r = first_build(bad, own_path);
    EXPECT_TRUE(guessed());
    ASSERT_EQ(r.status, 0);
    EXPECT_FALSE(build_log(want.lines).empty());
    EXPECT_EQ(build_log(r.lines), build_log(want.lines));
    for (const char* stamp : {"/obj/pages.stamp", "/obj/runtime.stamp"}) {
        std::string text;
        ASSERT_TRUE(file_read(h.data + stamp, &text)) << stamp;
        EXPECT_TRUE(text.starts_with(h.cc + "|")) << text;
    }
    EXPECT_EQ(h.compiled(), sorted(ALL));

    // Rejected with every other candidate (the system's cc is no Clang):
    // the one line of a build that found no compiler, and nothing kept.
    r = first_build(bad, h.home + "/other:" + system_path);
    EXPECT_TRUE(guessed());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(build_log(r.lines).empty());
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.back(), "No C compiler that can build the game: install one first.");
    EXPECT_FALSE(file_exists(h.data + "/obj/pages.stamp") || file_exists(h.data + "/obj/runtime.stamp") ||
                 file_exists(h.data + "/game/Corvanthile"));
    h.path = own_path;
    ASSERT_EQ(h.run("--build").status, 0);
    EXPECT_EQ(h.compiled(), sorted(ALL));
}

// A first build links once the check beside it has chosen the compiler:
// it does not wait for the check's FFmpeg, which runs at the lowest
// priority meanwhile. This FFmpeg answers only once the game is linked
// (and gives up well within its time limit), so a link that waited for it
// would find a FFmpeg that had given up.
TEST(native_build, a_first_build_links_while_the_check_still_asks_ffmpeg) {
    TEST_NEEDS_TOOL("clang");
    Home h;
    std::string program = h.data + "/game/Corvanthile", noted = h.home + "/ffmpeg.log";
    ASSERT_TRUE(file_write(h.home + "/bin/ffmpeg", "#!/bin/sh\nnice > " + sh_quote(noted) + "\ni=0\nwhile [ ! -e " +
                                                       sh_quote(program) +
                                                       " ]; do\n  i=$((i+1)); [ $i -gt 300 ] && exit 1; sleep 0.05\n"
                                                       "done\necho linked >> " +
                                                       sh_quote(noted) + "\necho ' V..... libx264 H.264'\n"));
    chmod((h.home + "/bin/ffmpeg").c_str(), 0755);
    Home::Lines r = h.run("--build");
    ASSERT_EQ(r.status, 0);
    std::string said;
    ASSERT_TRUE(file_read(noted, &said));
    EXPECT_EQ(said, "19\nlinked\n");
    EXPECT_EQ(h.compiled(), sorted(ALL));
}

TEST(native_build, clear_cache_after_a_check_and_a_build_leaves_only_what_it_keeps) {
    TEST_NEEDS_TOOL("clang");
    Home h;
    ASSERT_EQ(h.run("--check").status, 0);
    ASSERT_EQ(h.run("--build").status, 0);
    ASSERT_TRUE(file_exists(h.data + "/game/Corvanthile"));
    Home::Lines r = h.run("--clear-cache");
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_TRUE(r.lines[0].starts_with("Cleared the cache (")) << r.lines[0];
    EXPECT_EQ(test_sh("ls -A " + sh_quote(h.data)), "cdrive\nlauncher.lock\nsettings.txt\nvrnt-launcher-data.txt\n");
}

// A file's identity: inode, size, modification and change times.
std::string identity(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return "missing";
    return std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) +
           "." + std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ctim.tv_sec) + "." +
           std::to_string(st.st_ctim.tv_nsec);
}

// Every file and link below dir with its identity (inode, modification and
// change times): what a run that writes nothing leaves as it was.
std::string tree_ids(const std::string& dir, const std::string& except) {
    return test_sh("cd " + sh_quote(dir) + " && find . -path " + sh_quote("./" + except) +
                   " -prune -o ! -type d -printf '%p %i %T@ %C@\\n' | sort");
}

size_t count_lines(const std::vector<std::string>& lines, std::string_view want) {
    return size_t(std::count(lines.begin(), lines.end(), std::string(want)));
}

// A build with nothing changed neither unpacks nor links; what did change
// (a source edited behind the launcher's back, a deleted source, another
// compiler) is seen.
TEST(native_build, nothing_changed_means_nothing_unpacked_or_linked) {
    TEST_NEEDS_TOOL("clang");
    Home h;
    ASSERT_EQ(h.run("--build").status, 0);
    std::string src = h.data + "/src", program = h.data + "/game/Corvanthile";
    std::string built = identity(program);
    auto versions = [&] {
        std::string log;
        (void)file_read(h.home + "/cc.log", &log);
        return count_lines(
            [&] {
                std::vector<std::string> v;
                size_t pos = 0;
                while (pos < log.size()) {
                    size_t nl = log.find('\n', pos);
                    v.push_back(log.substr(pos, nl - pos));
                    pos = nl == std::string::npos ? log.size() : nl + 1;
                }
                return v;
            }(),
            "--version");
    };

    Home::Lines r = h.run("--build");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(count_lines(r.lines, "Sources are up to date; nothing to unpack."), 1u);
    EXPECT_EQ(count_lines(r.lines, "The program is up to date; nothing to link."), 1u);
    EXPECT_TRUE(h.compiled().empty());
    EXPECT_EQ(identity(program), built);
    // Nor does it write anything: no configuration file, build stamp,
    // compile stamp, probe source or desktop file made again with the same
    // bytes.
    std::string before = tree_ids(h.home, "cc.log");
    r = h.run("--build");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(tree_ids(h.home, "cc.log"), before);
    // The compiler's version was kept from the last run, by the dependency
    // check and by the compile: nobody asks it.
    EXPECT_EQ(versions(), 0u);

    // A source edited to the same size and given back its time, then another
    // deleted: each is unpacked again and compiled, and the program linked.
    std::string cfg = src + "/runtime/cfg.c", gpu = src + "/runtime/gpu.c", original;
    ASSERT_TRUE(file_read(cfg, &original));
    std::string edited = original;
    edited[0] = edited[0] == ' ' ? '\t' : ' ';
    test_sh("cp -p " + sh_quote(cfg) + " " + sh_quote(h.home + "/cfg.time"));
    ASSERT_TRUE(file_write(cfg, edited));
    test_sh("touch -r " + sh_quote(h.home + "/cfg.time") + " " + sh_quote(cfg));
    // Then an object deleted, and the program: compiled and linked again,
    // or linked again, with nothing unpacked.
    struct Case {
        const char* why;
        std::function<void()> change;
        std::string put_back;  // the source unpacked again, "" for none
        std::vector<std::string> compiled;
    };
    const Case cases[] = {
        {"edited, its time given back", [] {}, "cfg.c", {"cfg.c"}},
        {"deleted", [&] { ASSERT_EQ(unlink(gpu.c_str()), 0); }, "gpu.c", {"gpu.c"}},
        {"its object deleted", [&] { ASSERT_EQ(unlink((h.data + "/obj/rt_cfg.o").c_str()), 0); }, "", {"cfg.c"}},
        {"the program deleted", [&] { ASSERT_EQ(unlink(program.c_str()), 0); }, "", {}},
    };
    for (const Case& c : cases) {
        c.change();
        r = h.run("--build");
        ASSERT_EQ(r.status, 0) << c.why;
        EXPECT_EQ(count_lines(r.lines, "Sources are up to date; nothing to unpack."), c.put_back.empty() ? 1u : 0u)
            << c.why;
        if (!c.put_back.empty()) {
            EXPECT_EQ(count_lines(r.lines, "Put back the launcher's copy of runtime/" + c.put_back + "."), 1u) << c.why;
        }
        EXPECT_EQ(h.compiled(), c.compiled) << c.why;
        EXPECT_EQ(count_lines(r.lines, "The program is up to date; nothing to link."), 0u) << c.why;
        EXPECT_NE(identity(program), built) << c.why;
        built = identity(program);
    }
    std::string now;
    EXPECT_TRUE(file_read(cfg, &now) && now == original);
    EXPECT_TRUE(file_exists_for_test(gpu));

    // Touched: compiled again, but its bytes are the bundle's, so nothing
    // is unpacked or put back.
    test_settle(program);
    test_sh("touch " + sh_quote(cfg));
    r = h.run("--build");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(count_lines(r.lines, "Sources are up to date; nothing to unpack."), 1u);
    EXPECT_EQ(count_lines(r.lines, "Put back the launcher's copy of runtime/cfg.c."), 0u);
    EXPECT_EQ(h.compiled(), std::vector<std::string>{"cfg.c"});
    // The link recorded the object as that build left it, not as it found
    // it: the next build neither compiles nor links.
    r = h.run("--build");
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(h.compiled().empty());
    EXPECT_EQ(count_lines(r.lines, "The program is up to date; nothing to link."), 1u);

    // Another compiler under the same path: asked again.
    std::string wrapper;
    ASSERT_TRUE(file_read(h.cc, &wrapper));
    ASSERT_TRUE(file_write(h.cc, wrapper + "# another build of it\n"));
    r = h.run("--build");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(versions(), 1u) << "the check asks; the compile takes its answer";
    EXPECT_EQ(count_lines(r.lines, "The program is up to date; nothing to link."), 0u) << "the compiler links too";
    r = h.run("--build");
    EXPECT_EQ(versions(), 0u);
    EXPECT_EQ(count_lines(r.lines, "The program is up to date; nothing to link."), 1u);
}

// The dependency check before a build keeps what it learnt of each program:
// a second --build starts no compiler probe, no FFmpeg and no Wine, and no
// PGO probe; a program touched or replaced is asked again, and only it.
TEST(native_build, a_second_check_asks_only_the_programs_that_changed) {
    if (test_find_tool("clang").empty() || test_find_tool("gcc").empty()) GTEST_SKIP() << "needs clang and gcc";
    Home h;
    // Fakes that write their name and arguments to calls.log: an FFmpeg
    // with both encoders, a Wine, and GCC as cc (refused, but probed).
    std::string calls = h.home + "/calls.log";
    auto fake = [&](const std::string& name, const std::string& body) {
        std::string path = h.home + "/bin/" + name;
        EXPECT_TRUE(file_write(path, "#!/bin/sh\necho \"" + name + " $*\" >> " + sh_quote(calls) + "\n" + body + "\n"));
        chmod(path.c_str(), 0755);
        return path;
    };
    std::string ffmpeg = fake("ffmpeg", "printf ' V..... libx264  H.264\\n A..... aac  AAC\\n'");
    std::string wine = fake("wine", "echo wine-8.0");
    std::string cc = fake("cc", "exec " + sh_quote(test_find_tool("gcc")) + " \"$@\"");
    for (const std::string& p : {h.cc, ffmpeg, wine, cc}) test_settle(p);
    // What the programs were asked during one launch, in call order.
    auto asked = [&](std::string_view args) {
        unlink(calls.c_str());
        Home::Lines r = h.run(args);
        EXPECT_EQ(r.status, 0) << args;
        std::string out, log;
        (void)file_read(calls, &out);
        (void)file_read(h.home + "/cc.log", &log);
        for (size_t pos = 0; pos < log.size();) {
            size_t nl = log.find('\n', pos);
            std::string line = log.substr(pos, nl - pos);
            // The clang wrapper logs bare arguments; its probes, not the
            // port's compiles and link.
            if (line.find(" -c " + h.data + "/src/") == std::string::npos &&
                line.find(h.data + "/game/Corvanthile.linking") == std::string::npos)
                out += "clang " + line + "\n";
            pos = nl == std::string::npos ? log.size() : nl + 1;
        }
        return out;
    };

    std::string first = asked("--build");
    for (const char* want :
         {"clang -O0 ", "clang --version", "pgo_probe.c", "cc -O0 ", "ffmpeg -hide_banner -encoders", "wine --version"})
        EXPECT_NE(first.find(want), std::string::npos) << want << " in\n" << first;
    // The profile is unpacked just before its probe: when both fell within
    // one step of the file system's clock, that answer could not be kept.
    std::string pgo_line = "clang -fprofile-instr-use=" + h.data + "/src/pgo/vrnt.profdata -c " + h.data +
                           "/obj/pgo_probe.c -o " + h.data + "/obj/pgo_probe.o\n";
    std::string second = asked("--build");
    EXPECT_TRUE(second.empty() || second == pgo_line) << second;
    EXPECT_EQ(asked("--build"), "");
    // Each candidate builds a program of its own, named by its path.
    auto probe_args = [&](const std::string& program) {
        return "-O0 " + h.data + "/probe/probe.c -o " + h.data +
               std::string(temp_printf("/probe/probe-%016llx", (unsigned long long)text_hash(program))) +
               " -pthread -lm -ldl\n";
    };
    // A copy renamed over the program: the same bytes in another file.
    auto replace = [](const std::string& path) {
        test_sh("cp -p " + sh_quote(path) + " " + sh_quote(path + ".new") + " && mv " + sh_quote(path + ".new") + " " +
                sh_quote(path));
    };
    auto touch = [](const std::string& path) { test_sh("touch " + sh_quote(path)); };
    struct Case {
        const char* why;
        std::function<void()> change;
        std::string program;
        std::string want;  // the calls of the next --build
    };
    const Case cases[] = {
        // The compile's stamps name the version line the check asked.
        {"clang touched", [&] { touch(h.cc); }, h.cc, "clang " + probe_args(h.cc) + "clang --version\n" + pgo_line},
        // Its version is asked beside the probe, before the probe refuses it.
        {"gcc replaced", [&] { replace(cc); }, cc, "cc " + probe_args(cc) + "cc --version\n"},
        {"ffmpeg touched", [&] { touch(ffmpeg); }, ffmpeg, "ffmpeg -hide_banner -encoders\n"},
        {"wine replaced", [&] { replace(wine); }, wine, "wine --version\n"},
    };
    // A candidate's probe and its --version run at once: their calls come in
    // either order.
    auto in_any_order = [](std::string calls) {
        std::vector<std::string> lines;
        for (size_t pos = 0; pos < calls.size();) {
            size_t nl = calls.find('\n', pos);
            lines.push_back(calls.substr(pos, nl - pos));
            pos = nl == std::string::npos ? calls.size() : nl + 1;
        }
        return sorted(lines);
    };
    for (const Case& c : cases) {
        c.change();
        test_settle(c.program);
        EXPECT_EQ(in_any_order(asked("--build")), in_any_order(c.want)) << c.why;
        EXPECT_EQ(asked("--build"), "") << c.why << ": asked again";
    }

    // The kept answers make the same records as the programs' own.
    unlink(calls.c_str());
    Home::Lines r = h.run("--check");
    EXPECT_EQ(test_read(calls, true), "");
    expect_in_order(r.lines, {"C compiler: " + h.cc, "FFmpeg: " + ffmpeg, "Wine: wine-8.0 (" + wine + ")",
                              "compiler: Clang (" + h.cc + ") -- chosen"});
}

TEST(native_build, workers_follow_the_cpus_the_launcher_may_use) {
    TEST_NEEDS_TOOL("taskset");
    if (std::stoll(test_sh("nproc --all")) < 2) GTEST_SKIP() << "needs two CPUs";
    Home h;
    Home::Lines r = h.run("--build", "taskset -c 0,1");
    ASSERT_EQ(r.status, 0);
    expect_in_order(r.lines, {"Compiling 10 of 10 files on 2 cores"});
}

TEST(native_build, built_program_starts_from_the_launcher) {
    Home h;
    ASSERT_EQ(h.run("--build").status, 0);
    std::string game_dir = h.data + "/game";
    unlink((game_dir + "/fixture-port.out").c_str());
    ASSERT_TRUE(start_game(game_dir + "/Corvanthile", game_dir));
    std::string out;
    (void)test_eventually(
        [&] {
            return file_read(game_dir + "/fixture-port.out", &out) &&
                   out.find("read Corvanthile.cfg") != std::string::npos;
        },
        std::chrono::seconds(5));
    EXPECT_NE(out.find("read Corvanthile.cfg: "), std::string::npos) << out;
    (void)test_eventually([&] { return !game_running.load(); }, std::chrono::seconds(5));
    EXPECT_FALSE(game_running.load());
}

// Ctrl+C while a compiler runs: the build is cancelled as the window's
// Cancel does, no process of it is left, the launcher exits 130, and the
// next build compiles what the first one did not finish.
TEST(native_build, interrupt_cancels_the_build_and_the_next_one_finishes_it) {
    TEST_NEEDS_TOOL("clang");
    Home h;
    // The compile of page_001.c says it started, then hangs in a grandchild;
    // so does the check's probe of the compiler, which runs beside it.
    std::string real = test_find_tool("clang");
    ASSERT_TRUE(file_write(h.cc, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " + sh_quote(h.home + "/cc.log") +
                                     "\ncase \"$*\" in *'-c '*/page_001.c*) touch " + sh_quote(h.home + "/hanging") +
                                     "; sleep 600;; */probe/probe.c*) touch " + sh_quote(h.home + "/probing") +
                                     "; sleep 600;; esac\nexec " + sh_quote(real) + " \"$@\"\n"));
    std::string cmd = h.command("--build", "exec") + " >" + sh_quote(h.home + "/out.txt") + " 2>&1";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", cmd.c_str(), (char*)nullptr);
        _exit(127);
    }
    // However long the build takes to get there; the test's own time limit
    // ends a run that never does.
    ASSERT_TRUE(test_eventually(
        [&] { return file_exists_for_test(h.home + "/hanging") && file_exists_for_test(h.home + "/probing"); },
        std::chrono::hours(1)));
    ASSERT_EQ(kill(pid, SIGINT), 0);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    std::string out;
    (void)file_read(h.home + "/out.txt", &out);
    ASSERT_TRUE(WIFEXITED(st)) << out;
    EXPECT_EQ(WEXITSTATUS(st), 130) << out;
    std::vector<int> left = processes_of(h.home);
    EXPECT_EQ(left, std::vector<int>{}) << out;
    for (int p : left) kill(p, SIGKILL);
    EXPECT_FALSE(file_exists_for_test(h.data + "/game/Corvanthile")) << out;

    // The wrapper no longer hangs: the next build compiles page_001.c (and
    // whatever else did not finish) and links the game.
    std::string cc;
    ASSERT_TRUE(file_read(h.cc, &cc));
    unlink((h.home + "/hanging").c_str());
    for (size_t at; (at = cc.find("sleep 600")) != std::string::npos;) cc.replace(at, 9, ":");
    ASSERT_TRUE(file_write(h.cc, cc));
    Home::Lines r = h.run("--build");
    ASSERT_EQ(r.status, 0);
    std::vector<std::string> again = h.compiled();
    EXPECT_NE(std::find(again.begin(), again.end(), "page_001.c"), again.end());
    EXPECT_TRUE(file_exists_for_test(h.data + "/game/Corvanthile"));
    EXPECT_TRUE(h.run("--build").status == 0 && h.compiled().empty());
}

// A full data folder (a small file system filled up, in a mount namespace
// of its own): the build says it cannot write, not that no compiler exists.
TEST(native_build, a_full_data_folder_is_named_as_such) {
    if (!test_mount_namespaces()) GTEST_SKIP() << "no mount namespaces here";
    Home h;
    ASSERT_TRUE(make_dirs(h.data));
    Home::Lines r =
        h.run("--build", "unshare -m sh -c 'mount -t tmpfs -o size=256k tmpfs " + h.data +
                             " && dd if=/dev/zero of=" + h.data + "/fill bs=4k 2>/dev/null; exec \"$@\"' sh");
    std::string all;
    for (const std::string& l : r.lines) all += l + "\n";
    EXPECT_EQ(r.status, 1) << all;
    EXPECT_NE(all.find("Cannot write " + h.data + "/probe/probe.c: No space left on device."), std::string::npos)
        << all;
    EXPECT_EQ(all.find("No C compiler"), std::string::npos) << all;
}

// The sources' folder a link to a folder of the user's own: a build of a
// newer bundle neither writes nor deletes there, so the user's files stay.
TEST(native_build, old_sources_are_never_deleted_through_a_link) {
    TEST_NEEDS_TOOL("clang");
    Home h;
    ASSERT_EQ(h.run("--build").status, 0);
    std::string src = h.data + "/src", mine = h.home + "/mysrc";
    ASSERT_EQ(rename(src.c_str(), mine.c_str()), 0);
    ASSERT_EQ(symlink(mine.c_str(), src.c_str()), 0);
    ASSERT_TRUE(file_write(mine + "/gen/mine.c", "int mine;\n"));
    ASSERT_TRUE(file_write(mine + "/runtime/notes.txt", "the user's notes\n"));
    // The record as an earlier bundle left it, one of whose files had the
    // name of one of the user's.
    std::string record;
    ASSERT_TRUE(file_read(h.data + "/sources.unpacked", &record));
    size_t l2 = record.find('\n') + 1, l3 = record.find('\n', l2) + 1;
    record = record.substr(0, l2) + "bundle 0000000000000001 123\n" + record.substr(l3) + "1 10 1 1 - gen/mine.c\n";
    ASSERT_TRUE(file_write(h.data + "/sources.unpacked", record));

    // The folder the link leads to holds files that are not the launcher's
    // and no mark of it: the build refuses it, and says so.
    Home::Lines r = h.run("--build");
    std::string all;
    for (const std::string& l : r.lines) all += l + "\n";
    ASSERT_EQ(r.status, 1) << all;
    EXPECT_NE(all.find("Left " + src + " alone: it leads to a folder that this launcher did not make"),
              std::string::npos)
        << all;
    EXPECT_EQ(all.find("old source"), std::string::npos) << all;
    EXPECT_EQ(test_read(mine + "/gen/mine.c"), "int mine;\n");
    EXPECT_EQ(test_read(mine + "/runtime/notes.txt"), "the user's notes\n");
}

// The desktop entry's start script, once the game is gone: it opens the
// launcher that made it, so the user can build again; with the launcher
// gone too, it tells the user to build (on standard error without a
// display).
TEST(native_build, start_script_opens_the_launcher_when_the_game_is_gone) {
    Home h;
    std::string copy = h.home + "/launcher/vrnt-launcher";
    ASSERT_TRUE(make_dirs(h.home + "/launcher"));
    int st = 0;
    test_sh("cp " + sh_quote(h.program) + " " + sh_quote(copy), &st);
    ASSERT_EQ(st, 0);
    h.program = copy;
    Home::Lines r = h.run("--build");
    ASSERT_EQ(r.status, 0);
    std::string script = h.home + "/.local/share/VARNHOLT (Corvanthile)/Corvanthile";
    ASSERT_TRUE(file_exists(script));
    ASSERT_EQ(unlink((h.data + "/game/Corvanthile").c_str()), 0);

    // What the script starts is the launcher at the path that built the
    // game; a stand-in there shows it was started, and with which arguments.
    ASSERT_TRUE(file_write(copy, "#!/bin/sh\necho \"launcher started with [$*]\"\n"));
    const std::string start = "cd / && env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_DATA_HOME HOME=" + sh_quote(h.home) +
                              " PATH=/usr/bin:/bin " + sh_quote(script) + " 2>&1";
    std::string out = test_sh(start, &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_EQ(out, "launcher started with []\n");

    ASSERT_EQ(unlink(copy.c_str()), 0);
    out = test_sh(start, &st);
    EXPECT_EQ(st, 1) << out;
    EXPECT_NE(out.find("Open the Corvanthile launcher and press Build."), std::string::npos) << out;
}
