#include "launcher/build/compile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "launcher/core/deps.h"
#include "launcher/core/host/host.h"
#include "launcher/core/paths.h"
#include "launcher/core/process.h"
#include "launcher/core/settings.h"
#include "launcher/core/task.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/temp.h"
#include "tests/support/support.h"

using namespace launcher;

namespace {

// A compiler stand-in: records the source of every compile in "calls",
// answers --version from the file "version" (noting each question in
// "asked"), writes the object, and fails
// with n lines of output for a source holding "FAIL n". A source holding
// "SLOW" starts a child that sleeps (its pid in <object>.pid) and waits.
const char* FAKE_CC = R"(#!/bin/sh
dir=$(dirname "$0")
[ "$1" = --version ] && { echo >> "$dir/asked"; cat "$dir/version"; exit 0; }
src= obj=
while [ $# -gt 0 ]; do
  case "$1" in -c) src=$2; shift;; -o) obj=$2; shift;; esac
  shift
done
echo "$src" >> "$dir/calls"
n=$(sed -n 's/.*FAIL \([0-9]*\).*/\1/p' "$src")
if [ -n "$n" ]; then
  i=1; while [ $i -le $n ]; do echo "$src:$i: error: line $i"; i=$((i+1)); done
  exit 1
fi
if grep -q SLOW "$src"; then sleep 30 & echo $! > "$obj.pid"; wait; fi
: > "$obj"
)";

int64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

void set_mtime(const std::string& path, int64_t ns) {
    timespec ts[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, 0), 0) << path;
}

// The unpacked sources of a small port, a fake compiler (reached through a
// symbolic link, "cc" -> "cc-real") and an object folder. Times are set by hand: every file starts at `base`; after
// each compile the objects are moved to the next step, and a "touch" puts a file between the objects' time and the next
// step's.
struct Port {
    std::string src, obj, cc;
    int64_t step = now_ns() - 100000ll * 1000000000;
    Compile_Lists lists;
    std::vector<Unit> units;
    Settings saved = settings;

    static constexpr const char* FILES[] = {"include/zqr.h",
                                            "runtime/rt.h",
                                            "runtime/audio.c",
                                            "runtime/video.c",
                                            "gen/src/p1.c",
                                            "gen/src/p2.c",
                                            "gen/src/.c",
                                            "gen/src/notes.txt",
                                            "gen/src/overrides/ovr_x.c",
                                            "gen/match/m1.c",
                                            "gen/zqr_table.c",
                                            "ffmpeg/include/libavcodec/avcodec.h",
                                            "vulkan/include/vulkan/vulkan.h"};

    Port() {
        data_dir = test_temp_dir();
        src = data_dir + "/src";
        obj = data_dir + "/obj";
        std::string bin = test_temp_dir();
        cc = bin + "/cc";
        EXPECT_TRUE(file_write(bin + "/cc-real", FAKE_CC));
        chmod((bin + "/cc-real").c_str(), 0755);
        EXPECT_EQ(symlink("cc-real", cc.c_str()), 0);
        EXPECT_TRUE(file_write(bin + "/version", "fakecc version 1\n"));
        for (const char* f : FILES) {
            std::string p = src + "/" + f;
            EXPECT_TRUE(make_dirs(p.substr(0, p.rfind('/'))));
            EXPECT_TRUE(file_write(p, "int x;\n"));
            set_mtime(p, step);
        }
        EXPECT_TRUE(make_dirs(obj));
        settings.compiler = cc;
        settings.opt_level = 1;
        settings.tools = false;
        settings.lto = false;
        pgo_profile.clear();
    }
    ~Port() {
        settings = saved;
        pgo_profile.clear();
    }

    std::string bin() const { return cc.substr(0, cc.rfind('/')); }

    void touch(const std::string& rel) { set_mtime(src + "/" + rel, step + 5000000000); }

    // How often the compiler was asked for its version so far.
    size_t asked() const {
        std::string a;
        (void)file_read(bin() + "/asked", &a);
        return a.size();
    }

    // One compile, as the build runs it. Returns the base names compiled.
    std::set<std::string> build(Task& t, Compile_Result want = Compile_Result::Ok) {
        unlink((bin() + "/calls").c_str());
        lists = compile_lists(t, NATIVE_SPEC);
        units = compile_units(NATIVE_SPEC, lists, src, obj);
        EXPECT_EQ(compile(t, cc, lists, units, src, obj), want);
        step += 10000000000;
        for (const Unit& u : units)
            if (access(u.obj.c_str(), F_OK) == 0) set_mtime(u.obj, step);
        std::string calls;
        (void)file_read(bin() + "/calls", &calls);
        std::set<std::string> names;
        size_t pos = 0;
        while (pos < calls.size()) {
            size_t nl = calls.find('\n', pos);
            std::string p = calls.substr(pos, nl - pos);
            names.insert(p.substr(p.rfind('/') + 1));
            pos = nl + 1;
        }
        return names;
    }
};

using Names = std::set<std::string>;
const Names ALL = {".c", "p1.c", "p2.c", "zqr_table.c", "m1.c", "audio.c", "video.c", "ovr_x.c"};
const Names RUNTIME_LIST = {"zqr_table.c", "audio.c", "video.c", "ovr_x.c"};
const Names ALL_BUT_PAGES = {"zqr_table.c", "m1.c", "audio.c", "video.c", "ovr_x.c"};

}  // namespace

TEST(compile, units_of_the_sources) {
    Port port;
    Task t;
    port.lists = compile_lists(t, NATIVE_SPEC);
    std::vector<Unit> units = compile_units(NATIVE_SPEC, port.lists, port.src, port.obj);
    struct Want {
        const char* src;
        const char* obj;
        const Flags* flags;
    };
    const Compile_Lists& l = port.lists;
    const Want want[] = {
        // byte order of the source paths
        {"gen/match/m1.c", "m_m1.o", &l.match},
        {"gen/src/.c", ".o", &l.page},
        {"gen/src/overrides/ovr_x.c", "ovr_ovr_x.o", &l.runtime},
        {"gen/src/p1.c", "p1.o", &l.page},
        {"gen/src/p2.c", "p2.o", &l.page},
        {"gen/zqr_table.c", "zqr_table.o", &l.runtime},
        {"runtime/audio.c", "rt_audio.o", &l.runtime},
        {"runtime/video.c", "rt_video.o", &l.runtime},
    };
    ASSERT_EQ(units.size(), std::size(want));
    for (size_t i = 0; i < units.size(); i++) {
        EXPECT_EQ(units[i].src, port.src + "/" + want[i].src);
        EXPECT_EQ(units[i].obj, port.obj + "/" + want[i].obj);
        EXPECT_EQ(units[i].flags, want[i].flags) << want[i].src;
    }
}

TEST(compile, recompiles_exactly_what_changed) {
    Port port;
    Task t;
    EXPECT_EQ(port.build(t), ALL);
    std::string cores = std::to_string(std::max<int64_t>(host_logical_cpus(), 1));
    EXPECT_EQ(t.lines.back(), "Compiling 8 of 8 files on " + cores + " cores");
    std::string pages_stamp;
    ASSERT_TRUE(file_read(port.obj + "/pages.stamp", &pages_stamp));
    EXPECT_EQ(pages_stamp, compile_signature(port.cc, port.lists.page, 0, "fakecc version 1"));

    struct Case {
        const char* why;
        void (*change)(Port&);
        Names want;
    };
    const Case cases[] = {
        {"nothing", [](Port&) {}, {}},
        {"zqr.h", [](Port& p) { p.touch("include/zqr.h"); }, ALL},
        {"a run-time header", [](Port& p) { p.touch("runtime/rt.h"); }, ALL_BUT_PAGES},
        {"an FFmpeg header", [](Port& p) { p.touch("ffmpeg/include/libavcodec/avcodec.h"); }, RUNTIME_LIST},
        {"a Vulkan header", [](Port& p) { p.touch("vulkan/include/vulkan/vulkan.h"); }, RUNTIME_LIST},
        {"one page", [](Port& p) { p.touch("gen/src/p2.c"); }, {"p2.c"}},
        {"opt_level", [](Port&) { settings.opt_level = 3; }, ALL},
        {"tools", [](Port&) { settings.tools = true; }, RUNTIME_LIST},
        // The dependency check asked this very file: its line is taken.
        {"the check's version line",
         [](Port& p) { compiler_version_keep(p.cc, p.cc, compiler_version_stamp(p.cc), "fakecc checked\n"); }, ALL},
        // A compiler replaced in place: another version, a new time.
        {"the compiler's version",
         [](Port& p) {
             ASSERT_TRUE(file_write(p.bin() + "/version", "fakecc 2\n"));
             set_mtime(p.bin() + "/cc-real", p.step);
         },
         ALL},
        // The same version line, but another file: only its time tells.
        {"the compiler's time", [](Port& p) { set_mtime(p.bin() + "/cc-real", p.step + 1); }, {}},
        {"the link to the compiler",
         [](Port& p) {
             ASSERT_TRUE(file_write(p.bin() + "/version", "fakecc 3\n"));
             unlink(p.cc.c_str());
             ASSERT_EQ(symlink("./cc-real", p.cc.c_str()), 0);
         },
         ALL},
        {"a profile appears",
         [](Port& p) {
             pgo_profile = p.src + "/pgo.profdata";
             ASSERT_TRUE(file_write(pgo_profile, "x"));
             set_mtime(pgo_profile, 1);
         },
         ALL},
        {"the profile's time", [](Port&) { set_mtime(pgo_profile, 2); }, ALL},
        {"an object as old as its source",
         [](Port& p) {
             set_mtime(p.obj + "/m_m1.o", p.step - 1);
             set_mtime(p.src + "/gen/match/m1.c", p.step - 1);
         },
         {"m1.c"}},
        {"an object removed", [](Port& p) { unlink((p.obj + "/rt_audio.o").c_str()); }, {"audio.c"}},
    };
    for (const Case& c : cases) {
        c.change(port);
        t.lines.clear();
        std::string before = t.status;
        size_t asked = port.asked();
        EXPECT_EQ(port.build(t), c.want) << c.why;
        // The version line is asked for again only when the compiler's file
        // or the link to it changed.
        bool compiler_changed =
            std::string_view(c.why).starts_with("the compiler") || std::string_view(c.why).starts_with("the link");
        EXPECT_EQ(port.asked() - asked, compiler_changed ? 1u : 0u) << c.why;
        EXPECT_EQ(t.lines.back(),
                  c.want.empty() ? "The compiled files are up to date; nothing to compile."
                                 : "Compiling " + std::to_string(c.want.size()) + " of 8 files on " + cores + " cores")
            << c.why;
        if (c.want.empty()) { EXPECT_EQ(t.status, before) << "a no-op sets no status"; }
    }
    EXPECT_FALSE(t.failed);
    EXPECT_EQ(access((port.obj + "/build.stamp").c_str(), F_OK), -1);
}

TEST(compile, failing_unit_logs_its_first_lines_and_clears_the_stamps) {
    struct Case {
        int lines;
        std::vector<std::string> tail;
    };
    const Case cases[] = {
        {0, {""}},
        {29, {"29: error: line 29", ""}},
        {30, {"29: error: line 29", "30: error: line 30", "  ..."}},
        {100, {"29: error: line 29", "30: error: line 30", "  ..."}},
    };
    for (const Case& c : cases) {
        Port port;
        Task t;
        EXPECT_EQ(port.build(t), ALL);
        std::string p2 = port.src + "/gen/src/p2.c";
        ASSERT_TRUE(file_write(p2, "FAIL " + std::to_string(c.lines) + "\n"));
        t.lines.clear();
        port.build(t, Compile_Result::Failed);
        EXPECT_TRUE(t.failed);
        auto head = std::find(t.lines.begin(), t.lines.end(), "p2.c does not compile:");
        ASSERT_NE(head, t.lines.end()) << c.lines;
        std::vector<std::string> block(head + 1, t.lines.end());
        EXPECT_EQ(block.size(), (size_t)std::min(c.lines + 1, 31)) << c.lines;
        ASSERT_GE(block.size(), c.tail.size());
        for (size_t i = 0; i < c.tail.size(); i++) {
            const std::string& got = block[block.size() - c.tail.size() + i];
            EXPECT_TRUE(got.ends_with(c.tail[i])) << c.lines << ": " << got;
        }
        EXPECT_EQ(access((port.obj + "/pages.stamp").c_str(), F_OK), -1);
        EXPECT_EQ(access((port.obj + "/runtime.stamp").c_str(), F_OK), -1);
        // Mended, the next build compiles everything: the stamps were deleted.
        ASSERT_TRUE(file_write(p2, "int y;\n"));
        t.failed = false;
        EXPECT_EQ(port.build(t), ALL) << c.lines;
    }
}

// A compile that starts before the answer its commands rest on (the PGO
// probe's) waits for it only to report a failure and to write the stamps:
// taken back, the compile stands for nothing (no failure reported, no
// stamp, the task not failed); confirmed, it ends as any compile does.
TEST(compile, a_late_answer_decides_whether_the_compile_stands) {
    struct Case {
        const char* why;
        bool fails;  // p2.c does not compile
        bool holds;  // the answer
        Compile_Result want;
    };
    const Case cases[] = {
        {"taken back: the failure may be the answer's own", true, false, Compile_Result::Voided},
        {"taken back, nothing failed: still no stamp", false, false, Compile_Result::Voided},
        {"confirmed: the failure is the source's", true, true, Compile_Result::Failed},
        {"confirmed, nothing failed", false, true, Compile_Result::Ok},
    };
    struct Late {
        bool holds;
        std::atomic<int> asked{0};
    };
    for (const Case& c : cases) {
        Port port;
        Task t;
        EXPECT_EQ(port.build(t), ALL);
        std::string p2 = port.src + "/gen/src/p2.c";
        ASSERT_TRUE(file_write(p2, c.fails ? "FAIL 3\n" : "int y;\n"));
        port.touch("gen/src/p2.c");
        Late late{c.holds};
        // The answer comes after the units started.
        const Compile_Gate gate{[](void* arg) {
                                    Late& l = *static_cast<Late*>(arg);
                                    usleep(100000);
                                    l.asked++;
                                    return l.holds;
                                },
                                &late};
        t.lines.clear();
        EXPECT_EQ(compile(t, port.cc, port.lists, port.units, port.src, port.obj, nullptr, &gate), c.want) << c.why;
        EXPECT_GE(late.asked.load(), 1) << c.why;
        bool reported = std::find(t.lines.begin(), t.lines.end(), "p2.c does not compile:") != t.lines.end();
        EXPECT_EQ(reported, c.fails && c.holds) << c.why;
        EXPECT_EQ(t.failed.load(), c.fails && c.holds) << c.why;
        bool stamped = access((port.obj + "/pages.stamp").c_str(), F_OK) == 0;
        EXPECT_EQ(stamped, c.want == Compile_Result::Ok) << c.why;
    }
}

TEST(compile, compiler_that_does_not_start) {
    Port port;
    Task t;
    Compile_Lists l = compile_lists(t, NATIVE_SPEC);
    std::vector<Unit> units = compile_units(NATIVE_SPEC, l, port.src, port.obj);
    EXPECT_EQ(compile(t, port.bin() + "/missing-cc", l, units, port.src, port.obj), Compile_Result::Failed);
    // Every worker may have taken a unit before the first failure stopped
    // the queue: each failed unit is its header and the empty line of a
    // compiler that never started, never cut by another's.
    int heads = 0;
    for (auto it = t.lines.begin(); it != t.lines.end(); ++it) {
        if (!it->ends_with(" does not compile:")) continue;
        heads++;
        ASSERT_NE(it + 1, t.lines.end());
        EXPECT_EQ(*(it + 1), "") << *it;
    }
    EXPECT_GE(heads, 1);
}

// A process that has ended but was not reaped yet (its parent was killed
// and nobody adopts it here) counts as ended.
static bool alive(pid_t pid) {
    std::string stat;
    if (!file_read("/proc/" + std::to_string(pid) + "/stat", &stat)) return false;
    size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

static Port* cancel_port;
static void cancel_body(Task& t) {
    Port& p = *cancel_port;
    set_status(t, 0.05f, "Unpacking the sources: %lld of %lld", 22LL, 22LL);  // as the step before leaves it
    p.lists = compile_lists(t, NATIVE_SPEC);
    p.units = compile_units(NATIVE_SPEC, p.lists, p.src, p.obj);
    compile(t, p.cc, p.lists, p.units, p.src, p.obj);
}

TEST(compile, cancel_leaves_no_compiler_running) {
    Port port;
    for (const char* f : {"gen/src/p1.c", "gen/src/p2.c", "runtime/audio.c"})
        ASSERT_TRUE(file_write(port.src + "/" + f, "SLOW\n"));
    cancel_port = &port;
    ASSERT_TRUE(task_start("Build", cancel_body));
    // Wait until every slow unit has started its child.
    std::vector<std::string> pid_files = {port.obj + "/p1.o.pid", port.obj + "/p2.o.pid", port.obj + "/rt_audio.o.pid"};
    size_t workers = (size_t)std::max<int64_t>(host_logical_cpus(), 1);
    size_t expect = std::min<size_t>(workers, pid_files.size());
    (void)test_eventually(
        [&] {
            size_t n = 0;
            for (const std::string& f : pid_files) n += access(f.c_str(), F_OK) == 0;
            return n >= expect;
        },
        std::chrono::seconds(10));
    task_cancel();
    task_wait_until_idle();
    EXPECT_TRUE(task.failed);
    EXPECT_EQ(task.lines.back(), "Cancelled.");
    for (const std::string& line : task.lines) EXPECT_FALSE(line.ends_with("does not compile:")) << line;
    EXPECT_EQ(access((port.obj + "/pages.stamp").c_str(), F_OK), -1);
    for (const std::string& f : pid_files) {
        std::string pid;
        if (!file_read(f, &pid)) continue;
        pid_t p = (pid_t)atoi(pid.c_str());
        (void)test_eventually([&] { return !alive(p); }, std::chrono::seconds(1));
        EXPECT_FALSE(alive(p)) << "the compiler's child " << p << " survived";
    }
}

// While the first units compile, before any has ended, the status already
// names the compile, not the step before it.
TEST(compile, the_status_names_the_compile_before_its_first_unit_ends) {
    Port port;
    for (const char* f : Port::FILES) {
        if (std::string_view(f).ends_with(".c")) { ASSERT_TRUE(file_write(port.src + "/" + f, "SLOW\n")); }
    }
    cancel_port = &port;
    ASSERT_TRUE(task_start("Build", cancel_body));
    auto a_unit_runs = [&] {
        DIR* d = opendir(port.obj.c_str());
        bool found = false;
        while (dirent* e = d ? readdir(d) : nullptr) found = found || std::string_view(e->d_name).ends_with(".pid");
        if (d) closedir(d);
        return found;
    };
    (void)test_eventually(a_unit_runs, std::chrono::seconds(10));
    {
        std::lock_guard<std::mutex> lock(task.mu);
        int64_t cpus = std::max<int64_t>(host_logical_cpus(), 1);
        EXPECT_EQ(task.status, "Compiling 8 of 8 files on " + std::to_string(cpus) + (cpus == 1 ? " core" : " cores"));
    }
    task_cancel();
    task_wait_until_idle();
}

// The object list must reach the real compilers whole, whatever characters
// the data folder's path holds.
TEST(compile, link_rsp_with_quotes_and_backslashes_links) {
    for (const char* compiler : {"clang", "gcc"}) {
        std::string cc = test_find_tool(compiler);
        if (cc.empty()) { GTEST_SKIP() << compiler << " is not installed"; }
        std::string dir = test_temp_dir() + "/a\\b \"c\" $d";
        ASSERT_TRUE(make_dirs(dir));
        ASSERT_TRUE(file_write(dir + "/main.c", "int two(void);\nint main(void) { return two() == 2 ? 7 : 1; }\n"));
        ASSERT_TRUE(file_write(dir + "/two.c", "int two(void) { return 2; }\n"));
        std::vector<Unit> units;
        static const Flags none;
        for (const char* n : {"main", "two"}) {
            std::string s = dir + "/" + n + ".c", o = dir + "/" + n + ".o";
            const std::string cmd[] = {cc, "-c", s, "-o", o};
            Task t;
            ASSERT_EQ(run(t, cmd, Output_Mode::Quiet, nullptr, nullptr, 0).exit_code, 0);
            units.push_back({s, o, &none});
        }
        ASSERT_TRUE(file_write(dir + "/link.rsp", link_rsp_text(units)));
        const std::string link[] = {cc, "-o", dir + "/prog", "@" + dir + "/link.rsp"};
        Task t;
        Run_Result r = run(t, link, Output_Mode::Log, nullptr, nullptr, 0);
        EXPECT_EQ(r.exit_code, 0) << compiler << ": " << (t.lines.empty() ? "" : t.lines[0]);
        const std::string prog[] = {dir + "/prog"};
        EXPECT_EQ(run(t, prog, Output_Mode::Quiet, nullptr, nullptr, 0).exit_code, 7) << compiler;
    }
}

TEST(compile, utc_time_text) {
    EXPECT_EQ(utc_time_text(0), "1970-01-01 00:00:00.000000000 +0000 UTC");
    EXPECT_EQ(utc_time_text(1700000000123456789ll), "2023-11-14 22:13:20.123456789 +0000 UTC");
}
