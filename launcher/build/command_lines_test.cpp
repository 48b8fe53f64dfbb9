#include "launcher/build/command_lines.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "launcher/core/deps.h"
#include "launcher/core/paths.h"
#include "launcher/core/settings.h"
#include "launcher/core/task.h"
#include "shared/zo_system/base/file.h"
#include "tests/support/support.h"

using namespace launcher;

namespace {

// Settings and globals the builders read, set for one test and put back.
struct Flag_Env {
    Settings saved = settings;
    Flag_Env(bool clang) {
        settings.compiler = clang ? "/usr/bin/clang" : "/usr/bin/gcc";
        std::lock_guard lock(deps_mutex);
        compilers = {{settings.compiler, clang, ""}};
    }
    ~Flag_Env() {
        settings = saved;
        pgo_profile.clear();
        std::lock_guard lock(deps_mutex);
        compilers.clear();
    }
};

bool has(const Flags& f, std::string_view s) { return std::find(f.begin(), f.end(), s) != f.end(); }

Build_Spec cross_spec(size_t row) {
    Build_Spec s;
    s.target = &CROSS_TARGETS[row];
    s.compiler = "/usr/bin/clang";
    s.linker = "/usr/bin/ld.lld";
    s.cpu = "cortex-a76";
    s.sysroot = "/d/cross/x/sysroot";
    s.ffmpeg = row == 0 ? "/d/cross/x/ffmpeg" : "";
    s.obj = "/d/obj-x";
    s.out = "/d/game/x";
    return s;
}

}  // namespace

TEST(command_lines, native_clang_with_lto_and_profile) {
    Flag_Env env(true);
    settings.lto = true;
    settings.opt_level = 2;
    pgo_profile = "/d/src/pgo/vrnt.profdata";
    Flags common = common_flags(NATIVE_SPEC);
    const Flags want_common = {"-march=native",
                               "-ffast-math",
                               "-fno-associative-math",
                               "-fno-reciprocal-math",
                               "-fsigned-zeros",
                               "-fno-finite-math-only",
                               "-ffp-contract=off",
                               "-mrecip=none",
                               "-flto=thin",
                               "-fprofile-instr-use=/d/src/pgo/vrnt.profdata"};
    EXPECT_EQ(common, want_common);
    EXPECT_EQ(link_option_flags(NATIVE_SPEC), (Flags{"-Wl,-S", "-flto=thin", "-O2"}));
    EXPECT_TRUE(spec_arch_flags(NATIVE_SPEC).empty());  // no -arch on Linux
    Flags page = page_option_flags(NATIVE_SPEC);
    EXPECT_EQ(page.front(), "-O2");
    EXPECT_EQ(page.back(), "-fno-addrsig");
}

TEST(command_lines, native_gcc_gets_no_clang_flags) {
    Flag_Env env(false);
    settings.lto = true;
    for (const Flags& f : {page_option_flags(NATIVE_SPEC), runtime_option_flags(NATIVE_SPEC)}) {
        EXPECT_FALSE(has(f, "-fno-addrsig"));
        EXPECT_TRUE(has(f, "-flto=auto"));
    }
    EXPECT_EQ(link_option_flags(NATIVE_SPEC), (Flags{"-Wl,-S", "-flto=auto", "-O1"}));
}

TEST(command_lines, option_flags_follow_the_settings) {
    Flag_Env env(true);
    struct Case {
        int64_t opt;
        bool tools;
        bool experimental;
        size_t row; /* 9 = native */
        const char* want_o;
        bool no_tools;
    };
    const Case cases[] = {
        {5, false, false, 9, "-O3", true},
        {-1, true, false, 9, "-O0", false},
        {2, true, true, 0, "-O2", false},  // Linux keeps the tools
        {2, true, false, 1, "-O2", true},  // Android never does
    };
    for (const Case& c : cases) {
        settings.opt_level = c.opt;
        settings.tools = c.tools;
        settings.experimental = c.experimental;
        settings.lto = true;
        Build_Spec spec = c.row == 9 ? NATIVE_SPEC : cross_spec(c.row);
        Flags rt = runtime_option_flags(spec);
        EXPECT_EQ(rt[0], c.want_o) << c.opt;
        EXPECT_EQ(rt[1], "-w");
        EXPECT_EQ(page_option_flags(spec)[0], c.want_o);
        EXPECT_EQ(link_option_flags(spec).back(), c.want_o);
        EXPECT_TRUE(has(rt, "-DZQR_FRAME_LIMIT=60"));
        EXPECT_EQ(has(rt, "-DZQR_NO_TOOLS"), c.no_tools) << c.row;
        EXPECT_EQ(has(rt, "-DZQR_EXPERIMENTAL"), c.experimental);
    }
}

TEST(command_lines, cross_flags) {
    Flag_Env env(false);  // a cross build uses Clang whatever is chosen
    settings.lto = false;
    Build_Spec lx = cross_spec(0), an = cross_spec(1);
    EXPECT_EQ(spec_arch_flags(lx), (Flags{"--target=aarch64-linux-gnu", "--sysroot=/d/cross/x/sysroot"}));
    EXPECT_EQ(link_option_flags(NATIVE_SPEC), (Flags{"-Wl,-S"}));
    EXPECT_EQ(link_option_flags(lx), (Flags{"-no-pie", "-fuse-ld=lld", "--ld-path=/usr/bin/ld.lld", "-Wl,-S"}));
    EXPECT_EQ(link_option_flags(an).size(), 9u);
    Flags c = common_flags(an);
    EXPECT_EQ(c[0], "-mcpu=cortex-a76");
    EXPECT_TRUE(has(c, "-fPIC") && has(c, "-fvisibility=hidden") && !has(c, "-mrecip=none"));
    EXPECT_TRUE(has(common_flags(lx), "-fno-pie"));
    EXPECT_TRUE(has(page_option_flags(lx), "-fno-addrsig"));
}

TEST(command_lines, printed_list_escapes_quotes_and_backslashes) {
    const Flags f = {"-DX=\"a b\"", "C:\\dir", ""};
    EXPECT_EQ(flags_text(f), R"(["-DX=\"a b\"", "C:\\dir", ""])");
    EXPECT_EQ(flags_text({}), "[]");
}

TEST(command_lines, compile_lists_and_link_command_for_this_computer) {
    Flag_Env env(true);
    data_dir = test_temp_dir();
    settings.lto = false;
    Task t;
    Compile_Lists l = compile_lists(t, NATIVE_SPEC);
    std::string src = data_dir + "/src";
    Flags page_tail(l.page.end() - 2, l.page.end());
    EXPECT_EQ(page_tail, (Flags{"-I", src + "/include"}));
    EXPECT_EQ(Flags(l.match.begin(), l.match.begin() + (long)l.page.size()), l.page);
    EXPECT_EQ(l.match.back(), src + "/runtime");
    Flags rt_tail(l.runtime.end() - 9, l.runtime.end());
    EXPECT_EQ(rt_tail, (Flags{"-I", src + "/include", "-I", src + "/runtime", "-I", src + "/ffmpeg/include",
                              "-DZQR_VULKAN", "-I", src + "/vulkan/include"}));
    EXPECT_TRUE(l.glue.empty());
    EXPECT_TRUE(t.lines.empty());

    Flags link = link_command("/usr/bin/clang", NATIVE_SPEC, l, "/g/Corvanthile", "/o/link.rsp");
    std::string lib = src + "/ffmpeg/lib_x86_64/";
    const Flags want = {"/usr/bin/clang",
                        "-Wl,-S",
                        "-o",
                        "/g/Corvanthile",
                        "@/o/link.rsp",
                        lib + "libavformat.a",
                        lib + "libavcodec.a",
                        lib + "libswresample.a",
                        lib + "libavutil.a",
                        "-l:libssl.so.3",
                        "-l:libcrypto.so.3",
                        "-pthread",
                        "-lm",
                        "-ldl"};
    EXPECT_EQ(link, want);

    // The user's own FFmpeg in the data folder: its headers and archives.
    std::string own = data_dir + "/ffmpeg";
    ASSERT_TRUE(make_dirs(own + "/lib"));
    ASSERT_TRUE(file_write(own + "/lib/libavcodec.a", "!<arch>\n"));
    l = compile_lists(t, NATIVE_SPEC);
    EXPECT_TRUE(has(l.runtime, own + "/include"));
    ASSERT_EQ(t.lines.size(), 1u);
    EXPECT_EQ(t.lines[0], "FFmpeg: your own build in " + own);
    link = link_command("/usr/bin/clang", NATIVE_SPEC, l, "/g/Corvanthile", "/o/link.rsp");
    EXPECT_TRUE(has(link, own + "/lib/libavformat.a"));
    // A cross build never takes it.
    Compile_Lists cl = compile_lists(t, cross_spec(0));
    EXPECT_FALSE(has(cl.runtime, own + "/include"));
    EXPECT_EQ(cl.ffmpeg_dir, "/d/cross/x/ffmpeg");
}

TEST(command_lines, android_lists_and_link) {
    Flag_Env env(true);
    data_dir = "/d";
    Task t;
    Build_Spec an = cross_spec(1);
    Compile_Lists l = compile_lists(t, an);
    EXPECT_EQ(Flags(l.runtime.end() - 2, l.runtime.end()), (Flags{"-I", "/d/cross/x/sysroot/glue"}));
    EXPECT_EQ(l.glue.back(), "-fvisibility=default");
    Flags link = link_command("/c/clang", an, l, "/d/obj-x/libmain.so", "/d/obj-x/link.rsp");
    const Flags tail = {"/d/cross/x/sysroot/builtins/libclang_rt.builtins-aarch64-android.a",
                        "-landroid",
                        "-llog",
                        "-laaudio",
                        "-lmediandk",
                        "-lm",
                        "-ldl",
                        "-lc"};
    EXPECT_EQ(Flags(link.end() - 8, link.end()), tail);
    for (const std::string& a : link) EXPECT_EQ(a.find("libav"), std::string::npos) << a;
}
