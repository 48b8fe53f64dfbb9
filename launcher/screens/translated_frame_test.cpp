// Texts made at run time, in a frame drawn in German: the Requirements
// rows, the Cross-Compile build button and the Activity panel's title,
// status and log lines with values are shown from translated formats
// (each of them was English in every language while the format was
// filled before tr saw it).
#include "launcher/core/deps.h"
#include "launcher/core/game_state.h"
#include "launcher/core/paths.h"
#include "launcher/core/settings.h"
#include "launcher/core/task.h"
#include "launcher/screens/activity.h"
#include "launcher/screens/cross.h"
#include "launcher/screens/home.h"
#include "launcher/screens/kit_test_util.h"
#include "shared/zo_i18n/i18n.h"
#include "tests/support/support.h"

#include <mutex>

namespace launcher {
namespace {

// Draws the launcher's screens in German and checks the texts that reach the widget log. The
// fixture opens the log in a temporary directory, selects the language and fills the shared
// requirement rows by hand, so no real search for tools decides the result. A test then draws one
// frame, reads back the entries it produced and looks them up by kind and shown label. The rows,
// the task, the settings and the language are global state, so TearDown puts them back for the
// tests that run afterwards.
struct German_Frame : Kit {
    Log_Reader log;

    void SetUp() override {
        Kit::SetUp();
        data_dir = test_temp_dir();
        // widget_log drops its entries while no log file is open, so this has to succeed before
        // the first frame is drawn.
        ASSERT_TRUE(log.open(data_dir + "/widgets.jsonl"));
        settings = settings_default;
        zo_i18n::i18n_init();
        zo_i18n::lang_select(6);
        ASSERT_EQ(zo_i18n::lang_cur, 6);
        {
            std::lock_guard<std::mutex> lock(deps_mutex);
            deps[0] = Dep{"C compiler", "", "", "none found", false, {}, "", false, {}};
            // The only row of the three with a command and an install text; the requirements test
            // looks for one install button, FFmpeg's.
            deps[1] = Dep{"FFmpeg", "", "", "none found", false, {"/bin/true"}, "Install FFmpeg (apt-get)", false, {}};
            deps[2] = Dep{"Wine", "", "/usr/bin/wine", "wine-8.0", false, {}, "", false, {}};
        }
        // Stored after the rows are filled and the lock is released, so the flag does not announce
        // half-filled rows.
        deps_checked.store(true);
    }
    void TearDown() override {
        log.close();
        zo_i18n::lang_select(0);
        {
            std::lock_guard<std::mutex> lock(deps_mutex);
            for (Dep& d : deps) d = Dep{};
        }
        deps_checked.store(false);
        {
            std::lock_guard<std::mutex> lock(task.mu);
            task.name.clear();
            // The formats are cleared together with the plain texts; a format left behind would
            // belong to a title or line that is gone.
            task.name_format = {};
            task.lines.clear();
            task.line_formats.clear();
            task.status.clear();
            task.status_format = {};
        }
        settings = settings_default;
        Kit::TearDown();
    }
    std::vector<Logged> frame(void (*draw)(Ui_Ctx&, Rect)) {
        // The pointer at -1, -1 lies outside the drawn area, so hovering plays no part in what is
        // logged.
        begin(-1, -1);
        draw(ui, {20, 60, 1040, 680});
        end();
        return log.next();
    }
};

bool has_label(const std::vector<Logged>& ws, std::string_view kind, std::string_view label) {
    return logged(ws, label, kind).has_value();
}

TEST_F(German_Frame, requirements_rows_and_install_button) {
    std::vector<Logged> ws = frame(draw_home);
    struct Want {
        const char* kind;
        const char* label;
    };
    const Want wants[] = {
        {"text", "C-Compiler — erstellt das Spiel aus den mitgelieferten Quellen"},
        {"text", "FFmpeg — wandelt die Filme um (das Spiel spielt sie auch ohne)"},
        {"text", "Wine — führt den Filmumwandler aus (ein Windows-Programm), für „Filme umwandeln“"},
        {"button", "FFmpeg installieren"},
    };
    for (const Want& w : wants) EXPECT_TRUE(has_label(ws, w.kind, w.label)) << w.label;
}

TEST_F(German_Frame, cross_compile_build_button) {
    // A lambda without captures converts to the plain function pointer that frame takes.
    std::vector<Logged> ws = frame([](Ui_Ctx& u, Rect k) { draw_cross(u, k); });
    // The button widget logs an empty id and puts its text in the label, so when the lookup by id
    // finds nothing the label is tried.
    std::optional<Logged> b = logged_id(ws, "button", "Build für Linux ARM64");
    if (!b) b = logged(ws, "Build für Linux ARM64", "button");
    EXPECT_TRUE(b) << "the build button's label";
}

// Lines logged with values are kept English (the command line prints
// them) and shown in German through their formats.
TEST_F(German_Frame, activity_title_status_and_log_lines_with_values) {
    {
        std::lock_guard<std::mutex> lock(task.mu);
        task.name = "Build for Linux ARM64";
        // The template and its argument are stored apart: the template is translated first and
        // then filled, which gives "Build für Linux ARM64".
        task.name_format = {"Build for %s", {"Linux ARM64"}, {}};
    }
    logf(task, "Game: %s (ready)", "/spiele/varnholt");
    // The braces hold singular and plural: 40 picks "files" and 8 picks "cores" in the English
    // line checked below.
    logf(task, "Compiling %lld of %lld {file|files} on %lld {core|cores}", 3LL, 40LL, 8LL);
    log_line(task, "Cancelled.");
    set_status(task, 0.5f, "Unpacking the sources: %lld of %lld", 7LL, 9LL);
    {
        std::lock_guard<std::mutex> lock(task.mu);
        EXPECT_EQ(task.lines[1], "Compiling 3 of 40 files on 8 cores");  // what the command line prints
    }
    // draw_task takes a third argument and does not match frame's function pointer, so the steps
    // of frame are written out here.
    begin(-1, -1);
    draw_task(ui, {20, 60, 1040, 400}, false);
    end();
    std::vector<Logged> ws = log.next();
    const char* lines[] = {
        "Spiel: /spiele/varnholt (bereit)",
        "Kompiliere 3 von 40 Dateien auf 8 Kernen",
        "Abgebrochen.",
    };
    for (const char* l : lines) EXPECT_TRUE(has_label(ws, "log_line", l)) << l;
    EXPECT_TRUE(has_label(ws, "activity", "Build für Linux ARM64 — abgeschlossen"));
    EXPECT_TRUE(has_label(ws, "text", "Entpacke die Quellen: 7 von 9")) << "the status line";
}

}  // namespace
}  // namespace launcher
