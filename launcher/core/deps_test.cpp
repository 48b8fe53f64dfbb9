// Detection and installation with fake programs first on the PATH, and the
// real Clang, GCC and FFmpeg of this computer behind them.
#include "launcher/core/bundle.h"
#include "launcher/core/deps.h"
#include "launcher/core/deps_install.h"
#include "launcher/core/paths.h"
#include "launcher/core/process.h"
#include "launcher/core/settings.h"
#include "launcher/core/task.h"
#include "launcher/core/task_test_util.h"
#include "shared/zo_i18n/i18n.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/temp.h"
#include "tests/support/env_guard.h"
#include "tests/support/support.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace launcher;

namespace {

// Puts an executable shell script at path (folders made as needed).
std::string script(const std::string& path, std::string_view body) {
    make_dirs(path.substr(0, path.rfind('/')));
    EXPECT_TRUE(file_write(path, std::string("#!/bin/sh\n") + std::string(body) + "\n"));
    chmod(path.c_str(), 0755);
    return path;
}

// Each test gets a fresh data folder and its own PATH, HOME and SHELL; the
// process's own are put back afterwards.
struct Deps : ::testing::Test {
    std::string dir;
    Env_Guard env;
    Deps_Limits saved_limits = deps_limits;
    std::vector<Bundle_Entry> saved_entries = bundle_entries;
    void SetUp() override {
        dir = test_temp_dir();
        data_dir = dir + "/data";
        make_dirs(data_dir);
        env.set("HOME", dir.c_str());
        // A login shell that reports no PATH, so no test runs the real one.
        env.set("SHELL", script(dir + "/quiet-shell", "exit 0").c_str());
        env.set("PATH", getenv("PATH"));
        settings = settings_default;
        bundle_entries.clear();
    }
    void TearDown() override {
        deps_limits = saved_limits;
        bundle_entries = saved_entries;
    }
    void path(const std::string& p) { setenv("PATH", p.c_str(), 1); }
};

bool have(const char* tool) { return file_exists(tool); }

// A Clang under another name whose --version text is ours.
std::string fake_clang(const std::string& path, std::string_view version) {
    return script(path, std::string("[ \"$1\" = --version ] && { printf '%s\\n' '") + std::string(version) +
                            "'; exit 0; }\nexec /usr/bin/clang \"$@\"");
}

// GCC, also when it calls itself clang; it needs as and ld from /usr/bin.
std::string fake_gcc(const std::string& path, std::string_view version) {
    return script(path, std::string("[ \"$1\" = --version ] && { printf '%s\\n' '") + std::string(version) +
                            "'; exit 0; }\nPATH=/usr/bin:/bin exec /usr/bin/gcc \"$@\"");
}

}  // namespace

TEST_F(Deps, clangs_are_listed_labelled_and_deduplicated) {
    if (!have("/usr/bin/clang")) GTEST_SKIP() << "clang is not installed";
    struct Case {
        const char* why;
        const char* b_version;  // what B/cc says for --version
        bool setting_b;         // the compiler setting names B/cc
        const char* want;       // the listed compilers in order, A or B
    };
    const Case cases[] = {
        {"two distinct Clangs, candidate order", "clang version 14 (fake B)", false, "AB"},
        {"the setting comes first and is kept", "clang version 14 (fake B)", true, "BA"},
        {"same text after the first word: one toolchain", "cc version 14 (fake A)", false, "A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::string a = fake_clang(dir + "/A/clang", "clang version 14 (fake A)");
        std::string b = fake_clang(dir + "/B/cc", c.b_version);
        path(dir + "/A:" + dir + "/B:/usr/bin:/bin");
        settings.compiler = c.setting_b ? b : "";
        unlink(temp_cstr(data_path("settings.txt")));
        Task t;
        check_deps_task(t);

        std::vector<Compiler> got = compilers_get();
        std::string_view want = c.want;
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); i++) {
            std::string p = want[i] == 'A' ? a : b;
            EXPECT_EQ(got[i].path, p);
            EXPECT_EQ(got[i].label, want.size() == 1 ? "Clang" : "Clang \u2014 " + p);
            EXPECT_TRUE(got[i].clang);
        }
        Dep d = dep_get(Dep_Kind::Compiler);
        EXPECT_EQ(d.path, got[0].path);
        EXPECT_EQ(settings.compiler, got[0].path);
        EXPECT_TRUE(d.install.empty());
        // A changed choice is saved at once; a kept one writes nothing.
        std::string saved;
        EXPECT_EQ(file_read(data_path("settings.txt"), &saved), !c.setting_b);
        if (!c.setting_b) { EXPECT_NE(saved.find(got[0].path), std::string::npos); }
        EXPECT_EQ(log_of(t).at(0), "C compiler: " + got[0].path);
        EXPECT_TRUE(deps_checked.load());
    }
}

// The candidates are probed at once, each building a program of its own:
// each of these two waits for the other's probe to begin before it builds,
// and gives up after a while, so one probe after the other would refuse the
// first.
TEST_F(Deps, the_candidates_are_probed_at_once_into_programs_of_their_own) {
    if (!have("/usr/bin/clang")) GTEST_SKIP() << "clang is not installed";
    auto waiting_clang = [&](const std::string& path, const char* me, const char* other) {
        return script(path, std::string("[ \"$1\" = --version ] && { echo 'clang version 14 (fake ") + me +
                                ")'; exit 0; }\n: > '" + dir + "/began-" + me + "'\ni=0\nwhile [ ! -e '" + dir +
                                "/began-" + other + "' ]; do\n  i=$((i+1)); [ $i -gt 400 ] && exit 1; sleep 0.05\n" +
                                "done\nexec /usr/bin/clang \"$@\"");
    };
    std::string a = waiting_clang(dir + "/A/clang", "A", "B");
    std::string b = waiting_clang(dir + "/B/cc", "B", "A");
    path(dir + "/A:" + dir + "/B:/usr/bin:/bin");
    Task t;
    check_deps_task(t);
    std::vector<Compiler> got = compilers_get();
    ASSERT_EQ(got.size(), 2u) << dep_get(Dep_Kind::Compiler).note;
    EXPECT_EQ(got[0].path, a);  // listed in the candidates' order all the same
    EXPECT_EQ(got[1].path, b);
    EXPECT_EQ(test_sh("cd '" + data_dir + "/probe' && ls probe-* | wc -l"), "2\n");
}

// A file named clang that cannot run, earlier on the PATH than one that
// can: the check reports the one a start of "clang" runs.
TEST_F(Deps, the_check_reports_the_compiler_a_start_runs) {
    if (!have("/usr/bin/clang")) GTEST_SKIP() << "clang is not installed";
    ASSERT_TRUE(make_dirs(dir + "/N") && file_write(dir + "/N/clang", "#!/bin/sh\necho not me\n"));
    ASSERT_EQ(chmod((dir + "/N/clang").c_str(), 0644), 0);
    std::string good = fake_clang(dir + "/X/clang", "clang version 14 (fake X)");
    path(dir + "/N:" + dir + "/X:/usr/bin:/bin");
    Task t;
    check_deps_task(t);
    EXPECT_EQ(dep_get(Dep_Kind::Compiler).path, good);
    EXPECT_EQ(log_of(t).at(0), "C compiler: " + good);
    Task r;
    std::string out;
    const std::string cmd[] = {"clang", "--version"};
    EXPECT_TRUE(run(r, cmd, Output_Mode::Quiet, &out, nullptr, 0).started);
    EXPECT_EQ(out, "clang version 14 (fake X)\n");
}

// Beside a build, only the compiler the build guessed (the first
// candidate) keeps the usual priority; the other candidates, FFmpeg and
// Wine run at the lowest, and what they start too. The user's own check
// runs everything at the usual priority. Each fake notes the niceness it
// runs at, once per start.
TEST_F(Deps, beside_a_build_only_the_guessed_compiler_keeps_its_priority) {
    if (!have("/usr/bin/clang")) GTEST_SKIP() << "clang is not installed";
    int own = getpriority(PRIO_PROCESS, 0);
    ASSERT_LT(own, 19);
    auto noting = [&](const char* name) { return "sh -c nice >> '" + dir + "/nice-" + name + "'\n"; };
    script(dir + "/A/clang", noting("A") + "[ \"$1\" = --version ] && { echo 'clang version 14 (fake A)'; exit 0; }\n" +
                                 "exec /usr/bin/clang \"$@\"");
    script(dir + "/B/cc", noting("B") + "[ \"$1\" = --version ] && { echo 'clang version 14 (fake B)'; exit 0; }\n" +
                              "exec /usr/bin/clang \"$@\"");
    script(dir + "/F/ffmpeg", noting("F") + "echo ' V..... libx264 H.264'; echo ' A..... aac AAC'");
    script(dir + "/W/wine", noting("W") + "echo wine-8.0");
    path(dir + "/A:" + dir + "/B:" + dir + "/F:" + dir + "/W:/usr/bin:/bin");

    struct Case {
        const char* why;
        bool beside;
        int a, others;  // the niceness of the first candidate's starts, and of the rest
    };
    const Case cases[] = {{"the user's check", false, own, own}, {"beside a build", true, own, 19}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        test_sh("rm -f '" + dir + "'/nice-*");
        struct Chosen {
            int calls = 0;
            size_t listed = 0;
        } chosen;
        const Deps_Beside beside{[](void* arg) {
                                     Chosen& ch = *static_cast<Chosen*>(arg);
                                     ch.calls++;
                                     ch.listed = compilers_get().size();
                                 },
                                 &chosen};
        Task t;
        check_deps_task(t, Deps_Probes::Fresh, c.beside ? &beside : nullptr);
        ASSERT_EQ(compilers_get().size(), 2u) << dep_get(Dep_Kind::Compiler).note;
        EXPECT_EQ(dep_get(Dep_Kind::FFmpeg).path, dir + "/F/ffmpeg");
        EXPECT_EQ(dep_get(Dep_Kind::Wine).path, dir + "/W/wine");
        // Called once, with the compiler list in place.
        EXPECT_EQ(chosen.calls, c.beside ? 1 : 0);
        if (c.beside) { EXPECT_EQ(chosen.listed, 2u); }
        for (const char* name : {"A", "B", "F", "W"}) {
            std::string noted;
            ASSERT_TRUE(file_read(dir + "/nice-" + name, &noted)) << name;
            int want = std::string_view(name) == "A" ? c.a : c.others;
            // The probe's build and --version for the compilers; one start for the others.
            size_t starts = std::string_view(name) == "A" || std::string_view(name) == "B" ? 2 : 1;
            std::string lines;
            for (size_t i = 0; i < starts; i++) lines += std::to_string(want) + "\n";
            EXPECT_EQ(noted, lines) << name;
        }
    }
}

TEST_F(Deps, gcc_is_refused_whatever_it_calls_itself) {
    if (!have("/usr/bin/gcc")) GTEST_SKIP() << "gcc is not installed";
    // The second one answers --version the way GCC copied as clang does.
    fake_gcc(dir + "/G/cc", "cc (Debian 12.2.0-14) 12.2.0");
    fake_gcc(dir + "/G/clang", "clang (Debian 12.2.0-14) 12.2.0");
    path(dir + "/G");
    Task t;
    check_deps_task(t);
    EXPECT_TRUE(compilers_get().empty());
    Dep d = dep_get(Dep_Kind::Compiler);
    EXPECT_EQ(d.path, "");
    EXPECT_EQ(d.note, "clang: GCC (the game is built with Clang here); "
                      "cc: GCC (the game is built with Clang here)");
    if (have("/usr/bin/apt-get")) {
        EXPECT_EQ(d.install, (std::vector<std::string>{"/usr/bin/apt-get", "install", "-y", "clang", "lld"}));
        EXPECT_TRUE(d.install_admin);
    }
    EXPECT_FALSE(d.install_label.empty());
    EXPECT_EQ(settings.compiler, "");
}

// A check keeps the definite answers of the programs it runs: the next one
// with nothing changed runs none of them, "Check again" (Fresh) runs them
// all, and a program that failed is asked again every time.
TEST_F(Deps, answers_are_kept_but_not_failures_nor_for_check_again) {
    if (!have("/usr/bin/clang")) GTEST_SKIP() << "clang is not installed";
    std::string calls = dir + "/calls", broken = dir + "/broken";
    // Programs that write their names to calls, then fail while the file
    // `broken` exists (as a compiler whose libraries are gone would, the
    // program's own file unchanged), else behave as told.
    auto put = [&](const char* name, const std::string& body) {
        std::string p = script(dir + "/P/" + name, std::string("echo ") + name + " >> " + calls + "\n[ -e " + broken +
                                                       " ] && { echo 'cannot find crt1.o'; exit 1; }\n" + body);
        test_settle(p);
        return p;
    };
    std::string clang = put("clang", "exec /usr/bin/clang \"$@\"");
    std::string ffmpeg = put("ffmpeg", "printf ' V..... libx264 \\n A..... aac \\n'");
    std::string wine = put("wine", "echo wine-8.0");
    path(dir + "/P");
    auto fail = [&] { EXPECT_TRUE(file_write(broken, "")); };
    auto mend = [&] { unlink(broken.c_str()); };
    struct Case {
        const char* why;
        std::function<void()> change;
        Deps_Probes probes;
        const char* want;  // the programs run, sorted (the three searches run at once)
        bool found;        // the records name the programs in P
    };
    const Case cases[] = {
        {"first check: the probe build, --version, -encoders, --version", [] {}, Deps_Probes::Kept,
         "clang\nclang\nffmpeg\nwine\n", true},
        {"nothing changed", [] {}, Deps_Probes::Kept, "", true},
        {"Check again", [] {}, Deps_Probes::Fresh, "clang\nclang\nffmpeg\nwine\n", true},
        {"each fails now: Check again sees it", fail, Deps_Probes::Fresh, "clang\nffmpeg\nwine\n", false},
        {"failures are asked again", [] {}, Deps_Probes::Kept, "clang\nffmpeg\nwine\n", false},
        {"working again", mend, Deps_Probes::Kept, "clang\nclang\nffmpeg\nwine\n", true},
        {"and kept again", [] {}, Deps_Probes::Kept, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        c.change();
        unlink(calls.c_str());
        Task t;
        check_deps_task(t, c.probes);
        std::vector<std::string> run;
        std::string text = test_read(calls, true);
        for (size_t at = 0; at < text.size();) {
            size_t nl = std::min(text.find('\n', at), text.size() - 1);
            run.push_back(text.substr(at, nl + 1 - at));
            at = nl + 1;
        }
        std::sort(run.begin(), run.end());
        // A compiler's --version is asked beside its probe and stopped when
        // the probe fails: a failing one may or may not have been started.
        if (!c.found) run.erase(std::unique(run.begin(), run.end()), run.end());
        std::string sorted;
        for (const std::string& line : run) sorted += line;
        EXPECT_EQ(sorted, c.want);
        EXPECT_EQ(dep_get(Dep_Kind::Compiler).path == clang, c.found);
        EXPECT_EQ(dep_get(Dep_Kind::FFmpeg).path == ffmpeg, c.found);
        EXPECT_EQ(dep_get(Dep_Kind::FFmpeg).included, c.found || have("/usr/bin/ffmpeg"));
        EXPECT_EQ(dep_get(Dep_Kind::Wine).path == wine, c.found);
        if (c.found) { EXPECT_EQ(dep_get(Dep_Kind::Wine).note, "wine-8.0 (" + wine + ")"); }
    }
}

TEST_F(Deps, a_failing_compiler_says_what_it_printed) {
    struct Case {
        const char* body;
        const char* want;
    };
    const Case cases[] = {
        {"echo '  boom: no crt1.o  '; echo second line; exit 1", "clang: it cannot build the game (boom: no crt1.o)"},
        {"exit 1", "clang: it cannot build the game (no output)"},
        {"printf '\\r\\n'; exit 2", "clang: it cannot build the game (no output)"},
    };
    for (const Case& c : cases) {
        script(dir + "/F/clang", c.body);
        path(dir + "/F");
        Task t;
        check_deps_task(t);
        EXPECT_EQ(dep_get(Dep_Kind::Compiler).note, c.want) << c.body;
        EXPECT_EQ(compiler_probe_error().en, "");
    }
}

// A data folder that takes no new file: the note says so in the system's
// words, no compiler is run or blamed, and no install is offered.
TEST_F(Deps, a_data_folder_that_cannot_be_written_is_no_missing_compiler) {
    const std::string chattr = test_find_tool("chattr");
    if (chattr.empty()) GTEST_SKIP() << "chattr is not installed";
    int st = 0;
    test_sh(chattr + " +i '" + data_dir + "' 2>/dev/null", &st);
    if (st != 0) GTEST_SKIP() << "this file system has no immutable flag";
    script(dir + "/clang", "echo called >> " + dir + "/calls; exec /usr/bin/clang \"$@\"");
    path(dir);
    Task t;
    check_deps_task(t);
    test_sh(chattr + " -i '" + data_dir + "'");
    Dep d = dep_get(Dep_Kind::Compiler);
    const std::string want = "Cannot write " + data_dir + "/probe/probe.c: Operation not permitted";
    EXPECT_EQ(d.note, want);
    EXPECT_EQ(compiler_probe_error().en, want);
    EXPECT_TRUE(d.install.empty());
    EXPECT_TRUE(d.install_label.empty());
    EXPECT_FALSE(file_exists(dir + "/calls"));
}

TEST_F(Deps, a_hanging_compiler_is_stopped_by_its_limit) {
    deps_limits.compile_ns = 1'000'000'000;
    script(dir + "/H/clang", "/bin/sleep 60");
    path(dir + "/H");
    auto t0 = std::chrono::steady_clock::now();
    Task t;
    check_deps_task(t);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(secs, 20);
    Dep d = dep_get(Dep_Kind::Compiler);
    EXPECT_EQ(d.note, "clang: it did not finish within 1 second");
    // The reason is shown in the user's language, in the note and in the
    // check's log line, not as an English piece of a translated sentence.
    zo_i18n::i18n_init();
    zo_i18n::lang_select(6);
    EXPECT_EQ(zo_i18n::format_args_tr(d.note_format, d.note), "clang: es wurde nicht binnen 1 Sekunde fertig");
    auto line = std::find(t.lines.begin(), t.lines.end(), "C compiler: " + d.note);
    ASSERT_NE(line, t.lines.end());
    size_t i = size_t(line - t.lines.begin()) - (t.lines.size() - t.line_formats.size());
    EXPECT_EQ(zo_i18n::format_args_tr(t.line_formats[i], *line),
              "C-Compiler: clang: es wurde nicht binnen 1 Sekunde fertig");
    zo_i18n::lang_select(0);
}

TEST_F(Deps, ffmpeg_without_h264_is_passed_over) {
    if (!have("/usr/bin/ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    // Only aac: this FFmpeg cannot make the movies' H.264 video.
    script(dir + "/F/ffmpeg", "echo ' A..... aac                  AAC'");
    path(dir + "/F");
    Task t;
    check_deps_task(t);
    Dep d = dep_get(Dep_Kind::FFmpeg);
    EXPECT_EQ(d.path, "/usr/bin/ffmpeg");
    EXPECT_TRUE(d.included);
    EXPECT_TRUE(d.install.empty());
}

TEST_F(Deps, a_bundled_windows_ffmpeg_runs_nothing) {
    bundle_entries.push_back(Bundle_Entry{});
    bundle_entries.back().name = "tools/wine/ffmpeg.exe";
    std::string ran = dir + "/ran";
    script(dir + "/F/ffmpeg", "/usr/bin/touch " + ran + "; echo ' libx264 aac '");
    path(dir + "/F");
    Task t;
    check_deps_task(t);
    Dep d = dep_get(Dep_Kind::FFmpeg);
    EXPECT_EQ(d.path, data_path("tools", "wine", "ffmpeg.exe"));
    EXPECT_EQ(d.note, "included with the launcher (the Windows FFmpeg: Convert Movies runs it through Wine)");
    EXPECT_TRUE(d.included);
    EXPECT_FALSE(file_exists(ran));
}

TEST_F(Deps, wine_from_the_login_shell_with_its_version_line) {
    // Debian's wine prints advice around its version when the 32-bit part
    // is missing; a candidate that fails comes first.
    script(dir + "/W1/wine", "exit 1");
    std::string good = script(dir + "/W2/wine", "echo 'it looks like wine32 is missing, you should install it.'\n"
                                                "echo 'multiarch needs to be enabled first.'\n"
                                                "echo 'wine-8.0 (Debian 8.0~repack-4)'");
    // The login shell's start-up files print, then its PATH names both.
    std::string shell =
        script(dir + "/sh/login", "[ \"$1\" = -l ] || exit 1\necho 'welcome'\nPATH=" + dir + "/W1:" + dir +
                                      "/W2:/usr/bin:/bin\n"
                                      "export PATH\nexec /bin/sh -c \"$3\"");
    setenv("SHELL", shell.c_str(), 1);  // put back by env
    path(dir + "/empty");
    Task t;
    check_deps_task(t);
    Dep d = dep_get(Dep_Kind::Wine);
    EXPECT_EQ(d.path, good);
    EXPECT_EQ(d.note, "wine-8.0 (Debian 8.0~repack-4) (" + good + ")");
    EXPECT_FALSE(d.included);
}

TEST_F(Deps, a_hanging_login_shell_leaves_nothing_behind) {
    deps_limits.shell_ns = 1'000'000'000;
    // The shell and a child of its own both hang; the mark names them.
    std::string mark = dir + "/hang";
    std::string shell = script(
        mark + "/shell", "/bin/sh -c 'while :; do /bin/sleep 1; done' " + mark + " &\nwhile :; do /bin/sleep 1; done");
    setenv("SHELL", shell.c_str(), 1);  // put back by env
    path(dir + "/empty");
    auto t0 = std::chrono::steady_clock::now();
    Task t;
    check_deps_task(t);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(secs, 20);
    // No process whose command line names the mark is left, once the
    // killed ones are gone (they hang for good, so only a kill ends them).
    std::vector<std::string> left;
    EXPECT_TRUE(test_eventually([&] {
        left.clear();
        DIR* proc = opendir("/proc");
        while (dirent* e = proc ? readdir(proc) : nullptr) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
            std::string cmdline;
            if (file_read(std::string("/proc/") + e->d_name + "/cmdline", &cmdline) &&
                cmdline.find(mark) != std::string::npos)
                left.push_back(e->d_name);
        }
        if (proc) closedir(proc);
        return proc && left.empty();
    })) << "left running: "
        << left.size() << " processes, the first pid " << (left.empty() ? "" : left[0]);
}

TEST_F(Deps, wine_version_line_table) {
    struct Case {
        const char* out;
        const char* want;
    };
    const Case cases[] = {
        {"wine-8.0 (Debian 8.0~repack-4)\n", "wine-8.0 (Debian 8.0~repack-4)"},
        {"it looks like wine32 is missing\n  wine-9.0  \nmore\n", "wine-9.0"},
        {"\n\n  some other version  \n", "some other version"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(wine_version_line(c.out), c.want) << c.out;
}

TEST_F(Deps, install_reports_the_code_then_detects_again) {
    // A package manager that prints two lines and fails, run directly and
    // through the administrator route (root runs it directly too).
    std::string pm = script(dir + "/pm", "echo 'Reading package lists...'\necho 'E: no such package'\nexit 3");
    path(dir + "/empty");
    for (bool admin : {false, true}) {
        SCOPED_TRACE(admin ? "admin" : "plain");
        {
            std::lock_guard<std::mutex> lock(deps_mutex);
            deps[(int)Dep_Kind::FFmpeg].install = {pm};
            deps[(int)Dep_Kind::FFmpeg].install_label = "Install FFmpeg (apt-get)";
            deps[(int)Dep_Kind::FFmpeg].install_admin = admin;
        }
        ASSERT_TRUE(task_start("Install", install_dep_task, (void*)(intptr_t)Dep_Kind::FFmpeg));
        task_wait_until_idle();
        std::vector<std::string> lines = log_of(task);
        if (admin && geteuid() != 0) GTEST_SKIP() << "the administrator route needs root here";
        ASSERT_EQ(lines.size(), 6u);
        EXPECT_EQ(lines[0], "Reading package lists...");
        EXPECT_EQ(lines[1], "E: no such package");
        EXPECT_EQ(lines[2], "The install ended with code 3.");
        EXPECT_EQ(lines[3].rfind("C compiler: ", 0), 0u);
        EXPECT_EQ(lines[4].rfind("FFmpeg: ", 0), 0u);
        EXPECT_EQ(lines[5].rfind("Wine: ", 0), 0u);
        EXPECT_TRUE(task.failed.load());
    }
}

TEST_F(Deps, install_without_a_command_does_nothing) {
    {
        std::lock_guard<std::mutex> lock(deps_mutex);
        deps[(int)Dep_Kind::Wine].install.clear();
    }
    ASSERT_TRUE(task_start("Install", install_dep_task, (void*)(intptr_t)Dep_Kind::Wine));
    task_wait_until_idle();
    EXPECT_TRUE(log_of(task).empty());
    EXPECT_FALSE(task.failed.load());
}

// The Build Options pick: the listed compiler is stored and saved; a path
// that is not listed gives way to the first listed one.
TEST_F(Deps, select_compiler_stores_saves_and_chooses) {
    {
        std::lock_guard<std::mutex> lock(deps_mutex);
        compilers = {{"/opt/a/clang", true, "Clang \u2014 /opt/a/clang"}, {"/opt/b/cc", false, "cc"}};
    }
    struct Case {
        const char* pick;
        const char* want;
    };
    const Case cases[] = {
        {"/opt/b/cc", "/opt/b/cc"}, {"/opt/a/clang", "/opt/a/clang"}, {"/nowhere/cc", "/opt/a/clang"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pick);
        select_compiler(c.pick);
        EXPECT_EQ(settings_get(&Settings::compiler), c.want);
        EXPECT_EQ(dep_get(Dep_Kind::Compiler).path, c.want);
        std::string saved;
        ASSERT_TRUE(file_read(data_path("settings.txt"), &saved));
        EXPECT_NE(saved.find(std::string("\ncompiler ") + c.want + "\n"), std::string::npos);
    }
    std::lock_guard<std::mutex> lock(deps_mutex);
    compilers.clear();
}
