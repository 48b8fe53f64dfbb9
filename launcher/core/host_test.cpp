#include "launcher/core/host/host.h"
#include "launcher/core/process.h"
#include "tests/support/env_guard.h"
#include "tests/support/support.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <thread>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace launcher;

extern char** environ;

TEST(host, data_root_follows_xdg_then_home) {
    // Without a usable HOME the user's home comes from the password
    // database, as getent reads it; never from the working folder.
    std::string pw_home = test_sh("getent passwd \"$(id -u)\" | cut -d: -f6");
    while (!pw_home.empty() && pw_home.back() == '\n') pw_home.pop_back();
    ASSERT_FALSE(pw_home.empty());
    const std::string pw_root = (pw_home == "/" ? "" : pw_home) + "/.local/share";
    struct Case {
        const char* xdg;
        const char* home;
        std::string want;
    };
    const Case cases[] = {
        {"/x/data", "/h", "/x/data"},
        {"relative/data", "/h", "/h/.local/share"},  // only an absolute XDG_DATA_HOME
                                                     // counts
        {"", "/h/", "/h/.local/share"},
        {nullptr, "/h", "/h/.local/share"},
        {nullptr, "", pw_root},
        {nullptr, nullptr, pw_root},
        {nullptr, "relative/home", pw_root},
        {"/x/data", nullptr, "/x/data"},
    };
    for (const Case& c : cases) {
        Env_Guard env;
        env.set("XDG_DATA_HOME", c.xdg);
        env.set("HOME", c.home);
        EXPECT_EQ(host_data_root(), c.want) << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
        EXPECT_EQ(host_home(), c.home && c.home[0] == '/' ? std::string(c.home) : pw_home);
    }
}

TEST(host, cpus_random_and_start_times) {
    int st = 0;
    std::string cpus = test_sh("nproc", &st);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(host_logical_cpus(), std::stoll(cpus));

    uint8_t a[32] = {}, b[32] = {};
    ASSERT_TRUE(host_random_bytes(a, sizeof a));
    ASSERT_TRUE(host_random_bytes(b, sizeof b));
    EXPECT_NE(memcmp(a, b, sizeof a), 0);

    int64_t self = host_process_start_time(getpid());
    EXPECT_GT(self, 0);
    EXPECT_EQ(host_process_start_time(getpid()), self);
    pid_t child = fork();
    if (child == 0) _exit(0);
    int64_t child_start = host_process_start_time(child);
    EXPECT_GE(child_start, self);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(host_process_start_time(child), -1);  // reaped: no such process
    EXPECT_EQ(host_process_start_time(0), -1);
}

TEST(host, alert_without_display_goes_to_stderr) {
    Env_Guard env;
    env.set("DISPLAY", nullptr);
    env.set("WAYLAND_DISPLAY", nullptr);
    testing::internal::CaptureStderr();
    host_alert("Title", "it said \"no\" \\ twice");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Title: it said \"no\" \\ twice\n");
}

// A private X server; its display number, or empty. Stop it with
// kill(*server, SIGTERM) and waitpid.
static std::string start_xvfb(pid_t* server) {
    int p[2];
    if (pipe(p) != 0) return "";
    std::string fd = std::to_string(p[1]);
    const char* argv[] = {"Xvfb",       "-displayfd", fd.c_str(), "-screen",  "0",
                          "800x600x24", "-nolisten",  "tcp",      "-noreset", nullptr};
    std::string xvfb = test_find_tool("Xvfb");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawn(server, xvfb.c_str(), &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(p[1]);
    std::string display;
    char c;
    while (rc == 0 && read(p[0], &c, 1) == 1 && c != '\n') display += c;
    close(p[0]);
    return display;
}

// A private X server for one test: DISPLAY names it, and the tools run
// under a UTF-8 locale, until the scope ends; then the server stops.
struct Private_X {
    pid_t server = 0;
    Env_Guard env;
    bool start() {
        std::string display = start_xvfb(&server);
        if (display.empty()) return false;
        env.set("DISPLAY", (":" + display).c_str());
        env.set("WAYLAND_DISPLAY", nullptr);
        env.set("LC_ALL", "C.UTF-8");
        return true;
    }
    ~Private_X() {
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
    }
};

static int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The id of the window with this exact title once it is shown (at most 90
// seconds: a dialog on a loaded machine can take many seconds to appear),
// else empty.
static std::string window_named(const std::string& title) {
    std::string id;
    (void)test_eventually(
        [&] {
            return !(id = test_chomp(test_sh("xdotool search --name '^" + title + "$' 2>/dev/null | head -1"))).empty();
        },
        std::chrono::seconds(90));
    return id;
}

// Types `path` into the location field of the zenity chooser `id` and
// presses Return until the chooser has answered (done). A dialog that is
// still settling can drop keys, so the path is typed again, whole, every
// few presses, for as long as a loaded machine may need (90 seconds); a
// focus request that cannot be granted yet is given up after a while and
// tried again, never waited on for good.
static void pick_in_chooser(const std::string& id, const std::string& path, const std::atomic<bool>& done) {
    if (id.empty()) return;
    for (int64_t end = steady_ms() + 90'000; !done.load() && steady_ms() < end;) {
        usleep(500 * 1000);
        if (done.load()) break;
        test_sh("timeout 10 xdotool windowfocus --sync " + id +
                " && xdotool key ctrl+l && xdotool key ctrl+a && "
                "xdotool type --delay 20 " +
                sh_quote(path));
        // The location field completes as it is typed: Return until it closes.
        for (int i = 0; i < 4 && !done.load(); i++) {
            usleep(300 * 1000);
            test_sh("xdotool key Return");
        }
    }
    if (!done.load()) test_sh("xdotool key Escape");
}

// A real alert on a private X server: it stays until a key closes it, and
// its title arrives as it was given.
TEST(host, alert_waits_until_the_user_closes_it) {
    for (const char* tool : {"Xvfb", "zenity", "xdotool"}) { TEST_NEEDS_TOOL(tool); }
    Private_X x;
    ASSERT_TRUE(x.start());
    std::atomic<bool> done{false};
    std::thread th([&] {
        host_alert("VRNT alert test", "first line\nback\\slash <b>not bold</b>");
        done = true;
    });
    std::string id = window_named("VRNT alert test");
    EXPECT_FALSE(id.empty());
    usleep(300 * 1000);
    EXPECT_FALSE(done.load());  // still open
    if (!id.empty()) test_sh("xdotool windowfocus --sync " + id + " && xdotool key Return");
    (void)test_eventually([&] { return done.load(); }, std::chrono::seconds(10));
    EXPECT_TRUE(done.load());
    if (!done.load()) {
        // Unblock the thread before joining: end our own zenity child.
        std::string me = std::to_string(getpid());
        std::string pids = test_sh("for d in /proc/[0-9]*; do [ \"$(cut -d' ' -f4 $d/stat 2>/dev/null)\" = " + me +
                                   " ] && [ \"$(cat $d/comm 2>/dev/null)\" = zenity ] && echo ${d#/proc/}; done");
        for (size_t at = 0; at < pids.size();) {
            size_t nl = pids.find('\n', at);
            if (nl == std::string::npos) nl = pids.size();
            if (nl > at) kill(pid_t(std::stol(pids.substr(at, nl - at))), SIGKILL);
            at = nl + 1;
        }
    }
    th.join();
}

// A fake tool in a fresh folder: a shell script with this body.
static std::string fake_tool(const std::string& dir, const std::string& name, const std::string& body) {
    std::string path = dir + "/" + name;
    FILE* f = fopen(path.c_str(), "w");
    if (!f) return "";
    fprintf(f, "#!/bin/sh\n%s\n", body.c_str());
    fclose(f);
    chmod(path.c_str(), 0755);
    return path;
}

// A folder holding the fake choosers given (null: none of that name), the
// only folder on PATH and $T to them, with a display; env puts it all back.
static std::string fake_choosers(Env_Guard& env, const char* zenity, const char* kdialog) {
    std::string dir = test_temp_dir();
    if (zenity) fake_tool(dir, "zenity", zenity);
    if (kdialog) fake_tool(dir, "kdialog", kdialog);
    env.set("PATH", dir.c_str());
    env.set("T", dir.c_str());
    env.set("DISPLAY", ":99");
    return dir;
}

static std::string read_all(const std::string& path) { return test_read(path, true); }

// The chooser tries zenity, then kdialog when zenity cannot show itself;
// each gets the title and folder as single arguments, and what it prints
// on standard error never becomes part of the path.
TEST(host, file_chooser_tries_zenity_then_kdialog) {
    struct Case {
        const char* zenity;   // script body, or null for no zenity
        const char* kdialog;  // script body, or null for no kdialog
        Choose_Result want;
        const char* path;
    };
    const char* record = "for a in \"$@\"; do printf '%s|' \"$a\"; done >> \"$T/args\"; echo >> \"$T/args\"; ";
    std::string z_ok = std::string(record) + "echo 'Gtk-WARNING: dconf' >&2; echo '/opt/my clang/bin/clang'";
    std::string z_cancel = std::string(record) + "exit 1";
    std::string z_broken = std::string(record) + "exit 255";
    std::string k_ok = std::string(record) + "echo /usr/bin/clang-14";
    const Case cases[] = {
        {z_ok.c_str(), k_ok.c_str(), Choose_Result::Picked, "/opt/my clang/bin/clang"},
        {z_cancel.c_str(), k_ok.c_str(), Choose_Result::Cancelled, ""},
        {z_broken.c_str(), k_ok.c_str(), Choose_Result::Picked, "/usr/bin/clang-14"},
        {nullptr, k_ok.c_str(), Choose_Result::Picked, "/usr/bin/clang-14"},
        {nullptr, nullptr, Choose_Result::Unavailable, ""},
    };
    for (const Case& c : cases) {
        Env_Guard env;
        std::string dir = fake_choosers(env, c.zenity, c.kdialog);
        EXPECT_EQ(host_file_chooser_available(), c.zenity || c.kdialog);
        std::string path;
        EXPECT_EQ(host_choose_file("Choose clang", "/opt/a b", &path), c.want) << c.path;
        EXPECT_EQ(path, c.path);
        std::string args = read_all(dir + "/args");
        if (c.zenity) {
            EXPECT_NE(args.find("--file-selection|--title=Choose clang|--filename=/opt/a b/|"), std::string::npos)
                << args;
        }
        if (c.kdialog && (!c.zenity || c.zenity == z_broken.c_str())) {
            EXPECT_NE(args.find("--title|Choose clang|--getopenfilename|/opt/a b/|"), std::string::npos) << args;
        }
    }
    Env_Guard env;
    env.set("DISPLAY", nullptr);
    env.set("WAYLAND_DISPLAY", nullptr);
    std::string path;
    EXPECT_FALSE(host_file_chooser_available());
    EXPECT_EQ(host_choose_file("Choose clang", "", &path), Choose_Result::Unavailable);
}

// A web page opens without waiting for the opener; the opener's standard
// streams are /dev/null, the address arrives as one argument, and once the
// opener has ended no zombie of it is left behind.
TEST(host, open_url_runs_the_opener_detached_and_reaps_it) {
    std::string dir = test_temp_dir();
    fake_tool(
        dir, "xdg-open",
        "while [ ! -e \"$T/go\" ]; do sleep 0.02; done; fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); "
        "printf '%s\\n' \"$#\" \"$1\" \"$fds\" > \"$T/out.part\"; "
        "mv \"$T/out.part\" \"$T/out\"");
    Env_Guard env;
    env.set("PATH", (dir + ":/usr/bin:/bin").c_str());
    env.set("T", dir.c_str());
    std::string url = "https://example.org/a b?x=1&y='2'";
    ASSERT_TRUE(host_open_url(url));
    // It did not wait: the opener is still held back by the missing go file.
    EXPECT_FALSE(file_exists_for_test(dir + "/out"));
    fclose(fopen((dir + "/go").c_str(), "w"));
    (void)test_eventually([&] { return file_exists_for_test(dir + "/out"); }, std::chrono::seconds(4));
    EXPECT_EQ(read_all(dir + "/out"), "1\n" + url + "\n/dev/null\n/dev/null\n/dev/null\n");
    // The opener ended: no child of ours stays a zombie.
    std::string me = std::to_string(getpid()), zombies;
    (void)test_eventually(
        [&] {
            zombies = test_sh("for d in /proc/[0-9]*; do s=$(cat $d/stat 2>/dev/null) || continue; set -- ${s#*) }; "
                              "[ \"$2\" = " +
                              me + " ] && [ \"$1\" = Z ] && echo ${d#/proc/}; done");
            return zombies.empty();
        },
        std::chrono::seconds(2));
    EXPECT_EQ(zombies, "");
    env.set("PATH", "/nonexistent");
    EXPECT_FALSE(host_open_url(url));
}

TEST(host, desktop_scale_from_the_environment_then_the_x_server) {
    struct Case {
        const char* text;
        float dpi;
    };
    const Case dpis[] = {
        {"Xft.dpi:\t192\n", 192}, {"Xcursor.size:\t24\nXft.dpi:\t144\nXft.hinting:\t1\n", 144},
        {"Xft.dpi:\t-3\n", 0},    {"Xft.dpi:\tlots\n", 0},
        {"Xft.dpix:\t192\n", 0},  {"", 0},
    };
    for (const Case& c : dpis) EXPECT_EQ(host_xft_dpi(c.text), c.dpi) << c.text;

    struct Env_Case {
        const char* gdk;
        const char* qt;
        float want;
    };
    const Env_Case envs[] = {
        {"2", "3", 2},        {nullptr, "1.5", 1.5f}, {"0.5", nullptr, 1},
        {"x", "1.25", 1.25f}, {nullptr, nullptr, 1},  // no display: nothing else to ask
    };
    for (const Env_Case& c : envs) {
        Env_Guard env;
        env.set("GDK_SCALE", c.gdk);
        env.set("QT_SCALE_FACTOR", c.qt);
        env.set("DISPLAY", nullptr);
        EXPECT_EQ(host_desktop_scale(), c.want);
    }

    // The X server's own setting, as xrdb puts it there (the server runs
    // with -noreset, so the setting outlives xrdb's connection).
    for (const char* tool : {"Xvfb", "xrdb"}) { TEST_NEEDS_TOOL(tool); }
    Private_X x;
    ASSERT_TRUE(x.start());
    x.env.set("GDK_SCALE", nullptr);
    x.env.set("QT_SCALE_FACTOR", nullptr);
    EXPECT_EQ(host_desktop_scale(), 1.0f);
    int st = -1;
    test_sh("echo 'Xft.dpi: 192' | xrdb -merge", &st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(host_desktop_scale(), 2.0f);
}

// The real zenity on a private X server: the path typed into its chooser
// comes back whole.
TEST(host, file_chooser_returns_what_the_user_picked_in_zenity) {
    for (const char* tool : {"Xvfb", "zenity", "xdotool"}) { TEST_NEEDS_TOOL(tool); }
    Private_X x;
    ASSERT_TRUE(x.start());
    // A folder of two files: a chooser that took a keystroke too early
    // could only pick the other one.
    std::string dir = test_temp_dir();
    std::string want = dir + "/picked clang";
    fclose(fopen(want.c_str(), "w"));
    fclose(fopen((dir + "/a-other").c_str(), "w"));
    std::atomic<bool> done{false};
    Choose_Result result = Choose_Result::Unavailable;
    std::string path;
    std::thread th([&] {
        result = host_choose_file("VRNT chooser test", dir, &path);
        done = true;
    });
    std::string id = window_named("VRNT chooser test");
    EXPECT_FALSE(id.empty());
    pick_in_chooser(id, want, done);
    th.join();
    EXPECT_EQ(result, Choose_Result::Picked);
    EXPECT_EQ(path, want);
}

// The folder and archive chooser: zenity when it is there, else kdialog,
// each given the title and the start folder as single arguments; the
// archive filter names both extensions in any letter case; exit status 0
// hands back the whole output, any other status is a cancel (the next tool
// is not tried); without either tool, or without a display, no chooser.
TEST(host, path_chooser_asks_one_tool_and_any_failure_is_a_cancel) {
    const char* record = "for a in \"$@\"; do printf '%s|' \"$a\"; done >> \"$T/args\"; echo >> \"$T/args\"; ";
    std::string ok = std::string(record) + "printf '/picked dir\\n'";
    std::string cancel = std::string(record) + "exit 1";
    std::string broken = std::string(record) + "exit 255";
    struct Case {
        Choose_Kind kind;
        const char* zenity;
        const char* kdialog;
        Choose_Result want;
        const char* args;  // what the tool that ran was given
    };
    const Case cases[] = {
        {Choose_Kind::Folder, ok.c_str(), ok.c_str(), Choose_Result::Picked,
         "--file-selection|--title=Pick \"it\"|--directory|--filename=/tmp/a \\b\"c/|"},
        {Choose_Kind::Archive, ok.c_str(), nullptr, Choose_Result::Picked,
         "--file-selection|--title=Pick \"it\"|--filename=/tmp/a \\b\"c/|--file-filter=*.[zZ][iI][pP] *.[rR][aA][rR]|"},
        {Choose_Kind::Folder, nullptr, ok.c_str(), Choose_Result::Picked,
         "--title|Pick \"it\"|--getexistingdirectory|/tmp/a \\b\"c/|"},
        {Choose_Kind::Archive, nullptr, ok.c_str(), Choose_Result::Picked,
         "--title|Pick \"it\"|--getopenfilename|/tmp/a \\b\"c/|*.[zZ][iI][pP] *.[rR][aA][rR]|"},
        {Choose_Kind::Folder, cancel.c_str(), ok.c_str(), Choose_Result::Cancelled, "--file-selection|"},
        {Choose_Kind::Folder, broken.c_str(), ok.c_str(), Choose_Result::Cancelled, "--file-selection|"},
        {Choose_Kind::Archive, nullptr, broken.c_str(), Choose_Result::Cancelled, "--getopenfilename|"},
        {Choose_Kind::Folder, nullptr, nullptr, Choose_Result::Unavailable, ""},
    };
    for (const Case& c : cases) {
        Env_Guard env;
        std::string dir = fake_choosers(env, c.zenity, c.kdialog);
        std::string out = "stale";
        EXPECT_EQ(host_choose_path(c.kind, "Pick \"it\"", "/tmp/a \\b\"c", &out), c.want) << c.args;
        if (c.want == Choose_Result::Picked) { EXPECT_EQ(out, "/picked dir\n"); }
        std::string args = read_all(dir + "/args");
        EXPECT_NE(args.find(c.args), std::string::npos) << args;
        // One tool ran, once.
        EXPECT_EQ(std::count(args.begin(), args.end(), '\n'), c.want == Choose_Result::Unavailable ? 0 : 1) << args;
    }
    Env_Guard env;
    env.set("DISPLAY", nullptr);
    env.set("WAYLAND_DISPLAY", nullptr);
    std::string out;
    EXPECT_EQ(host_choose_path(Choose_Kind::Folder, "t", "/", &out), Choose_Result::Unavailable);
}

// The real zenity's folder chooser: the folder typed into it comes back.
TEST(host, folder_chooser_returns_the_folder_picked_in_zenity) {
    for (const char* tool : {"Xvfb", "zenity", "xdotool"}) { TEST_NEEDS_TOOL(tool); }
    Private_X x;
    ASSERT_TRUE(x.start());
    std::string want = test_temp_dir() + "/pick me";
    ASSERT_EQ(mkdir(want.c_str(), 0755), 0);
    std::atomic<bool> done{false};
    Choose_Result result = Choose_Result::Unavailable;
    std::string out;
    std::thread th([&] {
        result = host_choose_path(Choose_Kind::Folder, "VRNT folder test", "/usr", &out);
        done = true;
    });
    std::string id = window_named("VRNT folder test");
    EXPECT_FALSE(id.empty());
    pick_in_chooser(id, want + "/", done);
    th.join();
    EXPECT_EQ(result, Choose_Result::Picked);
    while (!out.empty() && (out.back() == '\n' || out.back() == '/')) out.pop_back();
    EXPECT_EQ(out, want);
}

// Closing the launcher takes down the choosers still on screen (the file
// chooser and the folder chooser): each answers Cancelled, its process is
// gone, and no chooser shows after that (so, run in one process, this test
// comes after the other choosers').
TEST(host, a_closed_chooser_goes_away_and_none_shows_after) {
    std::string dir = test_temp_dir();
    fake_tool(dir, "zenity", "echo $$ >> \"$T/pids\"; exec sleep 300");
    Env_Guard env;
    env.set("PATH", (dir + ":/usr/bin:/bin").c_str());
    env.set("T", dir.c_str());
    env.set("DISPLAY", ":99");
    std::atomic<int> done{0};
    Choose_Result file_result = Choose_Result::Picked, folder_result = Choose_Result::Picked;
    std::string path;
    std::thread file_th([&] {
        file_result = host_choose_file("Choose clang", "", &path);
        done++;
    });
    std::thread folder_th([&] {
        std::string out;
        folder_result = host_choose_path(Choose_Kind::Folder, "Choose a folder", "", &out);
        done++;
    });
    auto pids = [&] {
        std::vector<pid_t> out;
        std::string text = read_all(dir + "/pids");
        for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
            out.push_back((pid_t)std::stol(text.substr(at, nl - at)));
        }
        return out;
    };
    (void)test_eventually([&] { return pids().size() >= 2; }, std::chrono::seconds(5));
    ASSERT_EQ(pids().size(), 2u);
    EXPECT_EQ(done.load(), 0);
    host_choose_file_close();
    file_th.join();
    folder_th.join();
    EXPECT_EQ(file_result, Choose_Result::Cancelled);
    EXPECT_EQ(folder_result, Choose_Result::Cancelled);
    EXPECT_EQ(path, "");
    for (pid_t pid : pids()) EXPECT_NE(kill(pid, 0), 0);  // reaped: no such process
    unlink((dir + "/pids").c_str());
    EXPECT_EQ(host_choose_file("Choose clang", "", &path), Choose_Result::Cancelled);
    std::string out;
    EXPECT_EQ(host_choose_path(Choose_Kind::Archive, "Choose an archive", "", &out), Choose_Result::Cancelled);
    EXPECT_FALSE(file_exists_for_test(dir + "/pids"));
}
