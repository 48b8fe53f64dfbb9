// The native build end to end: the launcher program itself, run with
// --build on a home holding a fixture game, builds the fixture port from its
// embedded bundle with a compiler wrapper that records every call.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <vector>

#include "launcher/core/paths.h"
#include "launcher/core/process.h"
#include "launcher/core/task.h"
#include "shared/zo_system/base/file.h"
#include "tests/support/support.h"

using namespace launcher;

namespace {

// A home with a fixture game in its Steam library and a "clang" first on
// PATH that records each call's arguments in cc.log and runs the real one.
struct Home {
    std::string home = test_temp_dir();
    std::string data = home + "/.local/share/vrnt-launcher";
    std::string game;
    std::string cc = home + "/bin/clang";

    Home() {
        int st = 0;
        game = test_chomp(test_sh("/usr/bin/python3 " + test_shq(test_source_dir() + "/tools/make_fixture_game.py") +
                                 " --home " + test_shq(home),
                             &st));
        EXPECT_EQ(st, 0) << game;
        std::string clang = test_find_tool("clang");
        EXPECT_TRUE(make_dirs(home + "/bin"));
        EXPECT_TRUE(file_write(cc, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " + test_shq(home + "/cc.log") + "\nexec " +
                                       test_shq(clang) + " \"$@\"\n"));
        chmod(cc.c_str(), 0755);
    }

    struct Result {
        int status = -1;
        std::vector<std::string> lines;  // standard output
    };
    // vrnt-launcher with the arguments, HOME here, the wrapper first on PATH.
    Result launch(std::string_view args, std::string_view prefix = "") {
        unlink((home + "/cc.log").c_str());
        std::string cmd = "cd " + test_shq(home) + " && env -u XDG_DATA_HOME -u DISPLAY HOME=" + test_shq(home) + " PATH=" +
                          test_shq(home + "/bin:/usr/bin:/bin") + " " + std::string(prefix) + " " +
                          test_shq(test_binary_dir() + "/vrnt-launcher") + " " + std::string(args) +
                          " </dev/null 2>&1; echo \"exit $?\"";
        std::string out = test_sh(cmd);
        Result r;
        size_t pos = 0;
        while (pos < out.size()) {
            size_t nl = out.find('\n', pos);
            r.lines.push_back(out.substr(pos, nl - pos));
            pos = nl == std::string::npos ? out.size() : nl + 1;
        }
        if (!r.lines.empty() && r.lines.back().starts_with("exit ")) {
            r.status = atoi(r.lines.back().c_str() + 5);
            r.lines.pop_back();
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

const std::vector<std::string> ALL = {"match_table.c", "page_000.c", "page_001.c", "page_002.c",
                                      "video.c",       "zqr_table.c", "cfg.c",     "gpu.c",
                                      "main.c",        "media.c"};

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

std::string cores() {
    return std::to_string(std::max<int64_t>(1, std::stoll(test_sh("nproc"))));
}

} // namespace

TEST(native_build, build_run_and_rebuild) {
    if (test_find_tool("clang").empty()) GTEST_SKIP() << "clang is not installed";
    Home h;
    Home::Result r = h.launch("--build");
    ASSERT_EQ(r.status, 0);
    std::string src = h.data + "/src", game_dir = h.data + "/game";
    expect_in_order(r.lines, {"Game: " + h.game, "Compiler: " + h.cc, "Sources: " + src + " (",
                              "Profile-Guided Optimization: " + src + "/pgo/vrnt.profdata", "Options: [\"-O1\", \"-w\"",
                              "Compiling 10 of 10 files on " + cores() + " cores", "Built " + game_dir + "/Corvanthile",
                              "The game is in the applications menu too ("});
    EXPECT_EQ(h.compiled(), sorted(ALL));

    // The program runs from its folder and reports every line of its
    // configuration file.
    std::string cfg;
    ASSERT_TRUE(file_read(game_dir + "/Corvanthile.cfg", &cfg));
    int st = 0;
    std::string out = test_sh("cd " + test_shq(game_dir) + " && ./Corvanthile", &st);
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
    std::string want_hash = test_chomp(test_sh("/usr/bin/python3 " + test_shq(test_source_dir() + "/tests/fixtures/build/bundle_hash.py") +
                                          " " + test_shq(test_binary_dir() + "/fixture_port.bundle")));
    EXPECT_EQ(id.substr(0, id.find('\n')), want_hash);

    // Nothing changed: nothing unpacked, nothing compiled, linked again.
    r = h.launch("--build");
    ASSERT_EQ(r.status, 0);
    expect_in_order(r.lines, {"Sources: " + src + " (0 files changed)", "Compiling 0 of 10 files on " + cores() + " cores",
                              "Built "});
    EXPECT_TRUE(h.compiled().empty());

    // What each change compiles again.
    const std::vector<std::string> runtime_list = {"video.c", "zqr_table.c", "cfg.c", "gpu.c", "main.c", "media.c"};
    const std::vector<std::string> all_but_pages = {"match_table.c", "video.c", "zqr_table.c", "cfg.c",
                                                    "gpu.c",         "main.c",  "media.c"};
    struct Case { const char* why; std::function<void()> change; std::vector<std::string> want; };
    const Case cases[] = {
        {"include/zqr.h", [&] { test_sh("touch " + test_shq(src + "/include/zqr.h")); }, ALL},
        {"a run-time header", [&] { test_sh("touch " + test_shq(src + "/runtime/zqr_runtime.h")); }, all_but_pages},
        {"an FFmpeg header", [&] { test_sh("touch " + test_shq(src + "/ffmpeg/include/libavcodec/avcodec.h")); }, runtime_list},
        {"opt_level", [&] { h.edit_settings("opt_level 1", "opt_level 2"); }, ALL},
        {"tools", [&] { h.edit_settings("tools 0", "tools 1"); }, runtime_list},
        {"the profile's time", [&] { test_sh("touch " + test_shq(src + "/pgo/vrnt.profdata")); }, ALL},
    };
    for (const Case& c : cases) {
        usleep(20000);  // past the objects' modification times
        c.change();
        r = h.launch("--build");
        ASSERT_EQ(r.status, 0) << c.why;
        EXPECT_EQ(h.compiled(), sorted(c.want)) << c.why;
    }
    out = test_sh("cd " + test_shq(game_dir) + " && ./Corvanthile");
    EXPECT_NE(out.find("tools on\n"), std::string::npos) << out;
}

TEST(native_build, workers_follow_the_cpus_the_launcher_may_use) {
    if (test_find_tool("taskset").empty()) GTEST_SKIP() << "taskset is not installed";
    if (std::stoll(test_sh("nproc --all")) < 2) GTEST_SKIP() << "needs two CPUs";
    Home h;
    Home::Result r = h.launch("--build", "taskset -c 0,1");
    ASSERT_EQ(r.status, 0);
    expect_in_order(r.lines, {"Compiling 10 of 10 files on 2 cores"});
}

TEST(native_build, built_program_starts_from_the_launcher) {
    Home h;
    ASSERT_EQ(h.launch("--build").status, 0);
    std::string game_dir = h.data + "/game";
    unlink((game_dir + "/fixture-port.out").c_str());
    ASSERT_TRUE(start_game(game_dir + "/Corvanthile", game_dir));
    std::string out;
    for (int i = 0; i < 500 && !(file_read(game_dir + "/fixture-port.out", &out) && out.find("read Corvanthile.cfg") != std::string::npos); i++)
        usleep(10000);
    EXPECT_NE(out.find("read Corvanthile.cfg: "), std::string::npos) << out;
    for (int i = 0; i < 500 && game_running.load(); i++) usleep(10000);
    EXPECT_FALSE(game_running.load());
}
