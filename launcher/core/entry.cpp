// Start-up and the command line (see entry.h).
#include "launcher/core/entry.h"

#include "launcher/build/build_task.h"
#include "launcher/build/task_bodies.h"
#include "launcher/build/command_lines.h"
#include "launcher/build/cross_task.h"
#include "launcher/core/bundle.h"
#include "launcher/core/clear_cache.h"
#include "launcher/core/deps.h"
#include "launcher/core/game.h"
#include "launcher/core/game_cfg.h"
#include "launcher/core/game_state.h"
#include "launcher/core/host/host.h"
#include "launcher/core/paths.h"
#include "launcher/core/frame.h"
#include "launcher/core/mod_services.h"
#include "launcher/mods/hd_state.h"
#include "launcher/mods/install_services.h"
#include "launcher/core/settings.h"
#include "launcher/mods/import.h"
#include "shared/zo_i18n/i18n.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <span>
#include <vector>

namespace launcher {

//-----------------------------------------------------------------------------
// Command line
//-----------------------------------------------------------------------------

struct Cli_Option {
    std::string_view text;
    Cli_Job job;
};
static constexpr Cli_Option CLI_OPTIONS[] = {
    {"--build", Cli_Job::Build},
    {"--check", Cli_Job::Check},
    {"--hd-import", Cli_Job::Hd_Import},
    {"--hd-uninstall", Cli_Job::Hd_Uninstall},
    {"--cross-build", Cli_Job::Cross_Build},
    {"--clear-cache", Cli_Job::Clear_Cache},
};

Cli_Args parse_args(int argc, const char* const* argv) {
    Cli_Args a;
    for (int i = 1; i < argc && a.job == Cli_Job::None; i++) {
        for (const Cli_Option& o : CLI_OPTIONS) {
            if (o.text == argv[i]) {
                a.job = o.job;
                break;
            }
        }
    }
    if (a.job != Cli_Job::Hd_Import && a.job != Cli_Job::Cross_Build) return a;
    std::string_view option = a.job == Cli_Job::Hd_Import ? "--hd-import" : "--cross-build";
    for (int i = 0; i + 1 < argc; i++) {
        if (option == argv[i]) {
            a.value = argv[i + 1];
            a.has_value = true;
        }
    }
    return a;
}

static void print_text(std::string_view s) {
    // Errors (a closed pipe) are ignored: the job's result is the exit code.
    fwrite(s.data(), 1, s.size(), stdout);
}

static void print_log() {
    std::lock_guard<std::mutex> lock(task.mu);
    for (const std::string& line : task.lines) {
        print_text(line);
        print_text("\n");
    }
    fflush(stdout);
}

// Waits until the task ends; with report, prints the status every 2 seconds
// when it changed. A termination signal cancels the task as the window's
// Cancel does (its children's process groups are killed) and the wait then
// goes on until the body has returned.
static void wait_task(bool report) {
    std::string last;
    int64_t next_report = 0;
    bool cancelled = false;
    while (task.running.load()) {
        if (!cancelled && host_term_signal() != 0) {
            task_cancel();
            cancelled = true;
        }
        if (report && clock_raw_ns() >= next_report) {
            next_report = clock_raw_ns() + 2'000'000'000;
            std::lock_guard<std::mutex> lock(task.mu);
            if (task.status != last) {
                last = task.status;
                print_text(last);
                print_text("\n");
                fflush(stdout);
            }
        }
        // The task's end wakes this at once; the signal and the status are
        // looked at every 20 ms meanwhile.
        task_wait_idle(20'000'000);
    }
}

// 128 plus the signal's number when a termination signal stopped the job
// (the shell's convention: 130 for SIGINT, 143 for SIGTERM), else 1 when
// the task failed, else 0.
static int job_exit_code() {
    if (int sig = host_term_signal()) return 128 + sig;
    return task.failed.load() ? 1 : 0;
}

// Runs "Checking" to its end; its log is dropped by the next task_start.
// False when a termination signal came meanwhile: no task follows it.
static bool run_checking_first() {
    task_start("Checking", check_all_task);
    wait_task(false);
    return host_term_signal() == 0;
}

static void print_check_report() {
    Game_State g = get_game();
    printf("game ok %s, %lld cutscenes to convert, %lld discardable (%.1f GB), %lld kept\n", g.ok ? "true" : "false",
           (long long)g.to_convert, (long long)g.discardable, double(g.discard_bytes) / 1e9, (long long)g.kept);
    std::string chosen = settings_get(&Settings::compiler);
    for (const Compiler& c : compilers_get()) {
        printf("compiler: %s (%s)%s\n", c.label.c_str(), c.path.c_str(), c.path == chosen ? " -- chosen" : "");
    }
    std::string options(flags_text(runtime_option_flags(NATIVE_SPEC)));
    printf("options: %s\n", options.c_str());
    fflush(stdout);
}

static int run_job(const Cli_Args& a) {
    switch (a.job) {
    case Cli_Job::Check:
        task_start("Checking", check_all_task);
        wait_task(false);
        print_log();
        if (host_term_signal() != 0) return job_exit_code();
        print_check_report();
        return 0;
    case Cli_Job::Build:
        // The check runs beside the build, which waits for its answers.
        task_start("Build", checked_native_build_task);
        break;
    case Cli_Job::Hd_Import:
        if (run_checking_first()) mod_import_start(a.value);
        break;
    case Cli_Job::Cross_Build:
        if (a.has_value) settings_set(&Settings::cross_target, a.value);
        if (run_checking_first()) task_start("Cross-Compile", cross_build_task);
        break;
    case Cli_Job::Hd_Uninstall: task_start("Uninstall HD Project", hd_uninstall_task); break;
    case Cli_Job::Clear_Cache: task_start("Clear Cache", clear_cache_task); break;
    case Cli_Job::None: break;
    }
    // The two short jobs print no status; the others every 2 seconds.
    wait_task(a.job != Cli_Job::Hd_Uninstall && a.job != Cli_Job::Clear_Cache);
    print_log();
    return job_exit_code();
}

int main_entry(int argc, char** argv) {
    // A closed standard output (`--check | head -1`) must not kill the
    // launcher in the middle of a job; writes then fail and are ignored.
    signal(SIGPIPE, SIG_IGN);
    host_term_watch();

    mods_install_services();
    std::string root = host_data_root();
    if (root.empty()) {
        fputs("Corvanthile: no home folder to keep its data folder in\n", stderr);
        return 1;
    }
    data_dir = std::string(pjoin({root, "vrnt-launcher"}));
    make_dirs(data_dir);
    Cli_Args a = parse_args(argc, argv);
    // Only read here: the refusal below is shown in the user's language.
    zo_i18n::i18n_init();
    zo_i18n::Text language_refused = zo_i18n::language_load(data_path(DATA_LANGUAGE));
    // A second launcher on the same data folder would unpack, compile and
    // clear under the first one's feet: it says so and ends.
    if (zo_i18n::Format_Args refused = data_dir_lock(); !refused.fmt.empty()) {
        std::string text = zo_i18n::format_args_fill(refused.fmt, refused);
        if (a.job == Cli_Job::None) host_alert("Corvanthile", zo_i18n::format_args_tr(refused, text));
        else fprintf(stderr, "Corvanthile: %s\n", text.c_str());
        return 1;
    }
    data_dir_mark();
    // A small file that is not one (a FIFO, a device, a huge file) is not
    // read: the launcher starts with the defaults and says so, in the first
    // task's log for the window, on standard error for the command line.
    std::vector<zo_i18n::Text> notes;
    // Each reason is a file's path and errno's words, shown in the window's language.
    const zo_i18n::Text settings_refused = load_settings();
    const zo_i18n::Text cfg_refused = cfg_import();  // after the settings, which it may change
    auto note = [&](zo_i18n::Text sentence, const zo_i18n::Text& why) {
        if (!why.en.empty()) notes.push_back(zo_i18n::text_with(std::move(sentence), 0, why));
    };
    note(zo_i18n::textf("Could not read the language choice (%s): the window stays in English.",
                        language_refused.en.c_str()),
         language_refused);
    note(
        zo_i18n::textf("Could not read the settings (%s): the default settings are used.", settings_refused.en.c_str()),
        settings_refused);
    note(zo_i18n::textf("Could not read the game's configuration (%s): what the game's menu changed is not taken back.",
                        cfg_refused.en.c_str()),
         cfg_refused);
    for (zo_i18n::Text& note : notes) {
        if (a.job == Cli_Job::None) task_note_next(std::move(note));
        else fprintf(stderr, "Corvanthile: %s\n", note.en.c_str());
    }
    if (!bundle_open()) {
        static constexpr const char* DAMAGED = "Corvanthile: its bundled sources are missing or damaged";
        fprintf(stderr, "%s\n", DAMAGED);
        // Started from the desktop, nobody reads standard error: the window
        // that will not open says why in an alert, in the user's language.
        if (a.job == Cli_Job::None) host_alert("Corvanthile", zo_i18n::tr(DAMAGED));
        return 1;
    }

    int code = a.job == Cli_Job::None ? window_main() : run_job(a);
    task_join_last();
    return code;
}

}  // namespace launcher
