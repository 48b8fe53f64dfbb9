/*
 * Checks how the cross_target, cross_cpu and cross_appimage settings choose a table row, a CPU and
 * output names, and how cross_toolchain finds a Clang and a linker. The selector tests set the
 * global settings and read the result back. The toolchain tests build folders of small fake
 * programs and put them in the shared compilers list, which is written under deps_mutex; the
 * linker search also gets its own PATH. Those globals outlive a test, so the settings, the PATH
 * and the list are reset for the tests that follow.
 */
#include "launcher/build/cross_targets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "launcher/core/deps.h"
#include "launcher/core/paths.h"
#include "launcher/core/settings.h"
#include "shared/zo_system/base/file.h"
#include "tests/support/support.h"

using namespace launcher;

TEST(cross_targets, selectors_fall_back_to_the_first_row_and_cpu) {
    struct Case {
        const char* target;
        const char* cpu;
        const char* want_id;
        const char* want_cpu;
    };
    const Case cases[] = {
        {"android_arm64", "cortex-a76", "android_arm64", "cortex-a76"},
        {"android_arm64", "cortex-a72", "android_arm64", "generic"},  // a Linux-only CPU
        {"linux_arm64", "cortex-a72", "linux_arm64", "cortex-a72"},
        {"Android_arm64", "cortex-x1", "linux_arm64", "generic"},  // case matters
        {"android", "", "linux_arm64", "generic"},
        {"", "", "linux_arm64", "generic"},
    };
    // The CPU is looked up in the row that was really chosen. "Android_arm64" falls back to the
    // Linux row, whose list has no cortex-x1, so the CPU falls back to "generic" as well.
    for (const Case& c : cases) {
        settings.cross_target = c.target;
        settings.cross_cpu = c.cpu;
        const Cross_Target& t = cross_target();
        EXPECT_EQ(t.id, c.want_id) << c.target;
        EXPECT_EQ(cross_cpu(t), c.want_cpu) << c.target << " " << c.cpu;
    }
    settings.cross_target.clear();
    settings.cross_cpu.clear();
}

TEST(cross_targets, output_folders_and_files) {
    // The folder need not exist, because cross_out_dir only builds the path.
    data_dir = "/data/vrnt-launcher";
    const Cross_Target& linux = CROSS_TARGETS[0];
    const Cross_Target& android = CROSS_TARGETS[1];
    EXPECT_EQ(cross_out_dir(linux), "/data/vrnt-launcher/game/Corvanthile-linux-arm64");
    EXPECT_EQ(cross_out_dir(android), "/data/vrnt-launcher/game/Corvanthile-android-arm64");
    settings.cross_appimage = false;
    EXPECT_EQ(cross_out_file(linux), "Corvanthile");
    EXPECT_EQ(cross_out_file(android), "Corvanthile.apk");
    // Changes the Linux name only; an Android target gives the APK's name with the setting on or
    // off.
    settings.cross_appimage = true;
    EXPECT_EQ(cross_out_file(linux), "Corvanthile-aarch64.AppImage");
    EXPECT_EQ(cross_out_file(android), "Corvanthile.apk");
    settings.cross_appimage = false;

    EXPECT_EQ(appimage_arch(NATIVE_SPEC), "x86_64");
    // A triple without a "-" tests that the whole word is taken as the CPU.
    static const Cross_Target bare{"x", "X", "riscv64", LINUX_ARM64_CPUS, "", false};
    Build_Spec spec;
    spec.target = &bare;
    EXPECT_EQ(appimage_arch(spec), "riscv64");
    EXPECT_EQ(appimage_file("aarch64"), "Corvanthile-aarch64.AppImage");
}

// Fake programs in fresh folders: a Clang folder, and a PATH folder that
// holds only the linkers a case names.
static std::string touch_exec(std::string_view dir, std::string_view name) {
    std::string p = std::string(dir) + "/" + std::string(name);
    EXPECT_TRUE(file_write(p, "#!/bin/sh\n"));
    chmod(p.c_str(), 0755);
    return p;
}

TEST(cross_targets, toolchain_search) {
    // Kept because every case replaces PATH for the whole process.
    std::string old_path = getenv("PATH") ? getenv("PATH") : "";
    struct Case {
        const char* why;
        std::vector<const char*> beside_clang;  // files in the Clang's folder
        std::vector<const char*> on_path;       // files in the PATH folder
        const char* want_linker;                // file name, or "" for none
    };
    // Numbered linkers count from 30 down to 10, so 31 and 9 lie just outside the range and must
    // be ignored.
    const Case cases[] = {
        {"the .exe beside Clang first", {"ld.lld.exe", "ld.lld"}, {"ld.lld"}, "ld.lld.exe"},
        {"ld.lld beside Clang", {"ld.lld"}, {"ld.lld"}, "ld.lld"},
        {"ld.lld on PATH", {}, {"ld.lld", "ld.lld-18"}, "ld.lld"},
        {"highest numbered first", {}, {"ld.lld-18", "ld.lld-30", "ld.lld-10"}, "ld.lld-30"},
        {"a versioned linker alone", {}, {"ld.lld-18"}, "ld.lld-18"},
        {"9 is below the range", {}, {"ld.lld-9", "ld.lld-31"}, ""},
        {"only ld.lld-9", {}, {"ld.lld-9"}, ""},
    };
    for (const Case& c : cases) {
        // Separate folders let the path of the found linker show which of the two searches found
        // it.
        std::string clang_dir = test_temp_dir(), path_dir = test_temp_dir();
        std::string clang = touch_exec(clang_dir, "clang");
        for (const char* n : c.beside_clang) touch_exec(clang_dir, n);
        for (const char* n : c.on_path) touch_exec(path_dir, n);
        // PATH holds nothing but the case's folder, so an lld installed on the computer running
        // the test cannot change the result.
        setenv("PATH", path_dir.c_str(), 1);
        {
            // The lock covers just the write and is released before cross_toolchain reads the
            // list.
            std::lock_guard lock(deps_mutex);
            compilers = {{clang, true, "Clang"}};
        }
        // An empty choice matches no path, so the single listed Clang is taken as the first one.
        settings.compiler.clear();
        Cross_Toolchain tc = cross_toolchain();
        EXPECT_EQ(tc.clang, clang) << c.why;
        if (*c.want_linker) {
            // Cases with files beside Clang expect the linker from there, even when PATH has one
            // too.
            std::string_view dir = c.beside_clang.empty() ? path_dir : clang_dir;
            EXPECT_EQ(tc.linker, std::string(dir) + "/" + c.want_linker) << c.why;
            EXPECT_EQ(tc.error, "") << c.why;
        } else {
            // The Clang was still reported above, so the error here is about the linker alone.
            EXPECT_EQ(tc.linker, "") << c.why;
            EXPECT_EQ(tc.error, "Needs LLVM's linker, lld (e.g. sudo apt install lld).") << c.why;
        }
    }
    setenv("PATH", old_path.c_str(), 1);
}

TEST(cross_targets, toolchain_picks_a_clang_never_a_gcc) {
    std::string dir = test_temp_dir();
    std::string gcc = touch_exec(dir, "gcc"), clang_a = touch_exec(dir, "clang-a"),
                clang_b = touch_exec(dir, "clang-b");
    // A linker beside the compilers means that an error can come only from the search for a Clang.
    touch_exec(dir, "ld.lld");
    const char* clang_error =
        "Needs Clang (GCC compiles only for its own computer): install Clang, then Check again on the Home tab.";
    struct Case {
        const char* why;
        std::vector<Compiler> list;
        std::string chosen;
        std::string want;
        const char* error;
    };
    // The first case lists two Clangs before the chosen GCC, so it tells the first Clang from the
    // last; the second case chooses the later Clang to show that the choice beats list order.
    const Case cases[] = {
        {"chosen GCC: the first Clang", {{clang_a, true, ""}, {clang_b, true, ""}, {gcc, false, ""}}, gcc, clang_a, ""},
        {"chosen Clang wins", {{clang_a, true, ""}, {clang_b, true, ""}}, clang_b, clang_b, ""},
        {"only GCC", {{gcc, false, ""}}, gcc, "", clang_error},
        {"nothing detected", {}, "", "", clang_error},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard lock(deps_mutex);
            compilers = c.list;
        }
        settings.compiler = c.chosen;
        Cross_Toolchain tc = cross_toolchain();
        EXPECT_EQ(tc.clang, c.want) << c.why;
        EXPECT_EQ(tc.error, c.error) << c.why;
    }
    settings.compiler.clear();
    // Empties the shared list so that later tests do not see these fake compilers.
    std::lock_guard lock(deps_mutex);
    compilers.clear();
}
