/*
 * Checks when a build may use a PGO profile: a table of compilers, settings and profile files goes
 * through pgo_prepare, and the logged line, the path left in pgo_profile and the flags
 * compile_lists derives from it are compared. The steps talk through launcher globals (settings,
 * data_dir, compilers, pgo_profile), so each case fills those first, and pgo_prepare has to run
 * before compile_lists. The test is skipped where clang, gcc or llvm-profdata is missing.
 */
#include "launcher/build/build_task.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "launcher/build/command_lines.h"
#include "launcher/core/deps.h"
#include "launcher/core/paths.h"
#include "launcher/core/settings.h"
#include "launcher/core/task.h"
#include "shared/zo_system/base/file.h"
#include "tests/support/support.h"

using namespace launcher;

// A profile made by this machine's Clang and llvm-profdata, in a folder of
// its own; empty when the tools are missing.
static std::string real_profile() {
    // Kept for the life of the process, so a later call returns the path without running the tools
    // again.
    static std::string made;
    if (!made.empty()) return made;
    std::string clang = test_find_tool("clang"), profdata = test_find_tool("llvm-profdata");
    if (clang.empty() || profdata.empty()) return "";
    std::string dir = test_temp_dir();
    // pgo_probe(1) is 2, so main returns 0; any other exit status would stop the && chain below
    // before the profile is merged.
    EXPECT_TRUE(file_write(dir + "/p.c",
                           "int pgo_probe(int x) { return x + 1; }\nint main(void) { return pgo_probe(1) - 2; }\n"));
    int status = 0;
    std::string out = test_sh("cd " + dir + " && " + clang +
                                  " -fprofile-instr-generate p.c -o p && LLVM_PROFILE_FILE=p.profraw ./p && " +
                                  profdata + " merge -o p.profdata p.profraw 2>&1",
                              &status);
    EXPECT_EQ(status, 0) << out;
    made = dir + "/p.profdata";
    return made;
}

TEST(build_task, pgo_probe) {
    std::string clang = test_find_tool("clang"), gcc = test_find_tool("gcc");
    if (clang.empty() || gcc.empty()) GTEST_SKIP() << "needs clang and gcc";
    std::string good = real_profile();
    if (good.empty()) GTEST_SKIP() << "needs llvm-profdata";
    std::string good_bytes;
    ASSERT_TRUE(file_read(good, &good_bytes));
    const char* off = "Profile-Guided Optimization is off for this build: ";
    // An empty line means nothing may be logged. With used set, line is only the beginning and the
    // profile's path must follow it; otherwise it is the whole text. A null profile means no file
    // is written.
    struct Case {
        const char* why;
        std::string compiler;
        bool clang;
        bool pgo;
        const char* profile;
        std::string line;
        bool used;
    };
    const Case cases[] = {
        {"accepted", clang, true, true, "good", "Profile-Guided Optimization: ", true},
        {"garbage", clang, true, true, "garbage",
         std::string(off) + "this Clang cannot read the profile (an older version?).", false},
        {"no profile", clang, true, true, nullptr, std::string(off) + "no profile in the bundle.", false},
        {"GCC", gcc, false, true, "good", std::string(off) + "Needs Clang (GCC cannot read the profile).", false},
        {"setting off", clang, true, false, "good", "", false},
    };
    Settings saved = settings;
    for (const Case& c : cases) {
        // A new folder for each case, so the "no profile" case cannot find the file an earlier
        // case wrote.
        data_dir = test_temp_dir();
        std::string profile = data_dir + "/src/pgo/vrnt.profdata";
        if (c.profile) {
            ASSERT_TRUE(make_dirs(data_dir + "/src/pgo"));
            ASSERT_TRUE(file_write(profile, std::string(c.profile) == "good" ? good_bytes : "not a profile\n"));
        }
        settings.compiler = c.compiler;
        settings.pgo = c.pgo;
        {
            std::lock_guard lock(deps_mutex);
            compilers = {{c.compiler, c.clang, ""}};
        }
        // A leftover value shows that pgo_prepare empties the path even when the setting is off
        // and it logs nothing.
        pgo_profile = "stale from an earlier build";
        Task t;
        pgo_prepare(t, NATIVE_SPEC, c.compiler);
        if (c.line.empty()) {
            EXPECT_TRUE(t.lines.empty()) << c.why;
        } else {
            ASSERT_EQ(t.lines.size(), 1u) << c.why;
            EXPECT_EQ(t.lines[0], c.used ? c.line + profile : c.line) << c.why;
        }
        EXPECT_EQ(pgo_profile, c.used ? profile : "") << c.why;
        // Every compile list carries the profile exactly when it is used.
        Compile_Lists lists = compile_lists(t, NATIVE_SPEC);
        for (const Flags* f : {&lists.page, &lists.match, &lists.runtime}) {
            bool has = std::find(f->begin(), f->end(), "-fprofile-instr-use=" + profile) != f->end();
            EXPECT_EQ(has, c.used) << c.why;
        }
        // Only the "accepted" and "garbage" cases get as far as the compiler, so only they must
        // leave a probe source behind.
        if (c.profile && c.pgo && c.clang) {
            std::string probe;
            ASSERT_TRUE(file_read(data_dir + "/obj/pgo_probe.c", &probe));
            EXPECT_EQ(probe, "int pgo_probe(int x) { return x + 1; }\n");
        }
    }
    settings = saved;
    pgo_profile.clear();
    std::lock_guard lock(deps_mutex);
    compilers.clear();
}
