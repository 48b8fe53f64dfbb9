#include "launcher/core/entry.h"
#include "launcher/core/game.h"
#include "launcher/core/paths.h"
#include "launcher/core/process.h"
#include "launcher/core/task_test_util.h"
#include "tests/support/support.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace launcher;

TEST(entry, argument_table) {
    struct Case {
        std::vector<const char*> args;
        Cli_Job job;
        const char* value;
    };
    const Case cases[] = {
        {{}, Cli_Job::None, ""},
        {{"--check", "--build"}, Cli_Job::Check, ""},  // the first option wins
        {{"other", "--build"}, Cli_Job::Build, ""},
        {{"--Build"}, Cli_Job::None, ""},  // case matters
        {{"--check=1", "-check"}, Cli_Job::None, ""},
        {{"--clear-cache"}, Cli_Job::Clear_Cache, ""},
        {{"--hd-uninstall", "--check"}, Cli_Job::Hd_Uninstall, ""},
        {{"--cross-build", "a", "--cross-build", "b"}, Cli_Job::Cross_Build, "b"},  // the last value wins
        {{"--cross-build", "a", "--cross-build"}, Cli_Job::Cross_Build, "a"},
        {{"--hd-import"}, Cli_Job::Hd_Import, nullptr},
        {{"mod.zip", "--hd-import"}, Cli_Job::Hd_Import, nullptr},
        {{"--hd-import", "--build"}, Cli_Job::Hd_Import, "--build"},  // a value is taken as it is
        {{"--build", "--hd-import", "x.zip"}, Cli_Job::Build, ""},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv = {"vrnt-launcher"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Cli_Args a = parse_args(int(argv.size()), argv.data());
        std::string shown;
        for (const char* s : c.args) shown += std::string(s) + " ";
        EXPECT_EQ(a.job, c.job) << shown;
        if (c.job == Cli_Job::Hd_Import || c.job == Cli_Job::Cross_Build) {
            EXPECT_EQ(a.has_value, c.value != nullptr) << shown;
            EXPECT_EQ(a.value, c.value ? c.value : "") << shown;
        }
    }
    // The program path counts when looking for a value, not for the job.
    const char* odd[] = {"--cross-build", "t1", "--cross-build"};
    Cli_Args a = parse_args(3, odd);
    EXPECT_EQ(a.job, Cli_Job::Cross_Build);
    EXPECT_EQ(a.value, "t1");
}

namespace {
void wait_idle() { task_wait_until_idle(); }
}  // namespace

TEST(entry, small_task_bodies) {
    data_dir = test_temp_dir();
    run_after_build = false;
    ASSERT_TRUE(task_start("Run", run_failed_task));
    wait_idle();
    EXPECT_TRUE(task.failed.load());
    EXPECT_EQ(log_of(task), std::vector<std::string>{"Could not start " + built_game() + "."});

    // A wipe that fails (its data folder cannot be read) builds nothing: the
    // log is the wipe's alone.
    std::string kept_dir = data_dir;
    data_dir += "/missing";
    ASSERT_TRUE(task_start("Clear Cache and Build", clear_cache_build_task));
    wait_idle();
    EXPECT_TRUE(task.failed.load());
    std::vector<std::string> wipe_only = log_of(task);
    ASSERT_TRUE(task_start("Clear Cache", clear_cache_task));
    wait_idle();
    EXPECT_TRUE(task.failed.load());
    EXPECT_EQ(log_of(task), wipe_only);
    ASSERT_EQ(wipe_only.size(), 1u);
    EXPECT_EQ(wipe_only[0].rfind("Could not read the data folder " + data_dir + ": ", 0), 0u) << wipe_only[0];
    data_dir = kept_dir;

    // A failed build asks for no run.
    ASSERT_TRUE(task_start("Build", build_then_run_task));
    wait_idle();
    EXPECT_TRUE(task.failed.load());
    EXPECT_FALSE(run_after_build.load());
}

namespace {
// The launcher on a fresh fake home, its standard error apart.
Test_Home::Result launch(const std::vector<std::string>& args, const Test_Home& h = Test_Home()) {
    std::string words;
    for (const std::string& a : args) words += sh_quote(a) + " ";
    return h.launch(words, "", "", Test_Home::Err::apart);
}
}  // namespace

TEST(entry, check_on_a_fresh_home) {
    Test_Home h;
    Test_Home::Result l = launch({"--check"}, h);
    EXPECT_EQ(l.status, 0);
    EXPECT_NE(l.out.find("game ok false, 0 cutscenes to convert, 0 discardable (0.0 GB), 0 kept\n"), std::string::npos)
        << l.out;
    EXPECT_NE(l.out.find("\noptions: ["), std::string::npos) << l.out;
    // The log ends with what the dependency check found.
    EXPECT_NE(l.out.find("C compiler: "), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("\nWine: "), std::string::npos) << l.out;
    EXPECT_TRUE(dir_exists(h.data));
}

TEST(entry, jobs_without_their_services_fail_with_a_sentence) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        // No game folder: the build's check names the executable it looked for.
        {{"--build"}, "ulmar_data/prog/win/bin/varnhtimg.exe cannot be used: "},
        // An id that names no target builds for the first one.
        {{"--cross-build", "linux-arm64"}, "Target: Linux ARM64, CPU generic\nLinker: "},
        {{"--cross-build", "linux-arm64"}, "ulmar_data/prog/win/bin/varnhtimg.exe cannot be used: "},
        // A missing archive: the import says which.
        {{"--hd-import", "mod.zip"}, "Cannot open mod.zip: No such file or directory."},
    };
    for (const Case& c : cases) {
        Test_Home::Result l = launch(c.args);
        EXPECT_EQ(l.status, 1) << c.args[0];
        EXPECT_NE(l.out.find(c.says), std::string::npos) << c.args[0] << ": " << l.out;
        // Only the job's own task is printed, not "Checking" before it.
        EXPECT_EQ(l.out.find("The game check"), std::string::npos) << c.args[0];
    }
    Test_Home::Result l = launch({"--Build"});  // no option: the window
    EXPECT_EQ(l.status, 1);
    EXPECT_NE(l.err.find("Corvanthile: could not open a window: "), std::string::npos) << l.err;
}

TEST(entry, closed_standard_output_does_not_kill_the_launcher) {
    Test_Home h;
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[0]);  // nobody will read
    // The pipe on a descriptor of one digit, which sh can name.
    int fd = 9;
    while (fd > 2 && fcntl(fd, F_GETFD) != -1) fd--;
    ASSERT_GT(fd, 2);
    ASSERT_EQ(dup2(p[1], fd), fd);
    close(p[1]);
    // The launcher starts with SIGPIPE at its default, which would end it.
    struct sigaction dfl = {}, old = {};
    dfl.sa_handler = SIG_DFL;
    ASSERT_EQ(sigaction(SIGPIPE, &dfl, &old), 0);
    int st = -1;
    test_sh(h.command("--check") + " >&" + std::to_string(fd) + " 2>/dev/null", &st);
    sigaction(SIGPIPE, &old, nullptr);
    close(fd);
    EXPECT_EQ(st, 0) << (st > 128 ? "signal " + std::to_string(st - 128) : "exit " + std::to_string(st));
}

// Few jobs need libcrypto, so the program does not link it (crypto_lib.h):
// loading it would cost every start.
TEST(entry, the_program_does_not_link_libcrypto) {
    int st = -1;
    std::string needed = test_sh("LC_ALL=C.UTF-8 readelf -d " + sh_quote(test_binary_dir() + "/vrnt-launcher"), &st);
    ASSERT_EQ(st, 0) << needed;
    EXPECT_NE(needed.find("(NEEDED)"), std::string::npos) << needed;
    EXPECT_EQ(needed.find("libcrypto"), std::string::npos) << needed;
}
