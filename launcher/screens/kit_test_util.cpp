/*
 * Runs launcher frames in memory for tests and reads back what came of them: widgets from the log,
 * texts from the draw list, settings from the disk. A test calls begin or begin_input, draws, then
 * calls end, and only then are the frame's open list and tooltip in its output. The clock and the
 * thread probe are shared state outside any one fixture, so SetUp and window_probe_start set them
 * anew before use.
 */
#include "launcher/screens/kit_test_util.h"

#include "launcher/core/paths.h"
#include "launcher/core/settings_save.h"
#include "launcher/core/task.h"
#include "shared/zo_system/base/file.h"
#include "launcher/screens/background.h"
#include "launcher/screens/picker.h"
#include "launcher/screens/tabs.h"
#include "launcher/screens/widgets.h"
#include "launcher/screens/window.h"
#include "shared/zo_system/ren/text.h"
#include "shared/zo_i18n/i18n.h"
#include "shared/zo_system/base/temp.h"
#include "tests/support/env_guard.h"
#include "tests/support/support.h"

#include <atomic>
#include <cmath>
#include <pthread.h>
#include <fstream>
#include <sstream>

namespace launcher {

// Static, so the clock lambdas in SetUp can read it without capturing the fixture.
int64_t Kit::now_ns = 0;

void Kit::SetUp() {
    ren::renderer_init(r, ren::memory_backend(&mem), 1080, 760);
    fonts_register(lib, r);
    zo_i18n::lang_cur = 0;
    ui = Ui_Ctx{};
    ui.scale = 1;
    fonts_make(ui);
    // When this fails the test body is skipped, but TearDown still runs.
    ASSERT_TRUE(ui.font_body && ui.font_small && ui.font_bold && ui.font_title);
    // That is 1000 s in nanoseconds; time stands still until a test adds to it.
    now_ns = 1'000'000'000'000;
    ui_clock = {[] { return now_ns; }, [] { return now_ns; }};
}

void Kit::TearDown() {
    // A test may have started a task (an import, a build); it ends before
    // the state it reads goes away.
    task_join_last();
    // What was made with the renderer goes before the renderer itself. The globals are then
    // emptied, so the next test starts without this one's fonts source and clock.
    fonts_free(ui);
    bg_shutdown();
    ren_assets::library_destroy(lib, r);
    ren::renderer_destroy(r);
    font_src = {};
    ui_clock = {};
    temp_reset();
}

// The frame's list and the window's rectangle, before its input is taken.
static void frame_start(Kit& k) {
    // Temporary strings of the frame before end here; a test that needs one for longer must copy
    // it.
    temp_reset();
    ren::begin_frame(k.r, 0xFFF3F3F3);
    k.ui.draw_list = &k.r.list;
    k.ui.window_rect = {0, 0, k.r.width, k.r.height};
}

void Kit::begin(int64_t x, int64_t y, bool clicked, bool held) {
    frame_start(*this);
    ui.mouse_x = x;
    ui.mouse_y = y;
    ui.clicked = clicked;
    // A press counts as held in its own frame, so a click is one frame with clicked set and a next
    // one without, which is the release.
    ui.held = held || clicked;
    ui_frame_begin(ui);
}

void Kit::begin_input(const zo_input::Input_State& in) {
    frame_start(*this);
    window_input(ui, in);
    ui_frame_begin(ui);
}

void Kit::end() {
    // Must come before end_frame, as the open list and the tooltip are still drawn into the
    // frame's list here.
    ui_frame_end(ui);
    ren::end_frame(r);
}

// The value of a field of one log line (strings without escapes, as the
// English labels and the paths of the tests are).
static std::string log_field(const std::string& line, const std::string& key) {
    // The quotes and the colon keep a short key from matching inside a longer one. In
    // {"id":"ab","x":40} the key id gives ab, read between its quotes, and x gives 40, read up to
    // the comma or brace.
    std::string pat = "\"" + key + "\":";
    size_t at = line.find(pat);
    if (at == std::string::npos) return "";
    at += pat.size();
    if (line[at] == '"') return line.substr(at + 1, line.find('"', at + 1) - at - 1);
    return line.substr(at, line.find_first_of(",}", at) - at);
}

bool Log_Reader::open(const std::string& file) {
    path = file;
    // Reading starts at the file's beginning, so lines already in it are returned by the first
    // next().
    read = 0;
    Env_Guard env;
    env.set("VRNT_WIDGET_LOG", file.c_str());
    return widget_log_open();
}

void Log_Reader::close() { widget_log_close(); }

std::vector<Logged> Log_Reader::next() {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    // The whole file is read again and the part already returned is cut off: with 300 bytes read
    // and 420 there now, the last 120 are parsed. The file must not shrink in between, or substr
    // throws.
    std::string text = all.str().substr(read);
    read += text.size();
    std::vector<Logged> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        Logged d;
        d.kind = log_field(line, "kind");
        d.id = log_field(line, "id");
        d.label = log_field(line, "label");
        // std::stoll throws on an empty text, so each line needs all four numbers.
        d.r = {std::stoll(log_field(line, "x")), std::stoll(log_field(line, "y")), std::stoll(log_field(line, "w")),
               std::stoll(log_field(line, "h"))};
        d.enabled = log_field(line, "enabled") == "true";
        d.value = log_field(line, "value");
        out.push_back(d);
    }
    return out;
}

std::optional<Logged> logged(const std::vector<Logged>& ws, std::string_view label, std::string_view kind) {
    for (const Logged& w : ws) {
        if (w.label == label && (kind.empty() || w.kind == kind)) return w;
    }
    return std::nullopt;
}

std::optional<Logged> logged_id(const std::vector<Logged>& ws, std::string_view kind, std::string_view id) {
    for (const Logged& w : ws) {
        if (w.kind == kind && w.id == id) return w;
    }
    return std::nullopt;
}

bool drew_text(const ren::Draw_List& l, ren::Font* f, std::string_view text, Color c) {
    ren::Draw_List want;
    // The text is laid out at the origin as a pattern, then looked for as an unbroken run of
    // vertices in the frame's list.
    ren::draw_text(want, f, text, 0, 0, c);
    const std::vector<ren::Vertex>& p = want.vertices;
    const std::vector<ren::Vertex>& v = l.vertices;
    // A text that gives no vertices counts as not drawn; without this check p[0] would be read
    // from an empty list.
    if (p.empty() || v.size() < p.size()) return false;
    auto same = [](float a, float b) { return std::fabs(a - b) < 0.01f; };
    for (size_t i = 0; i + p.size() <= v.size(); i++) {
        if (v[i].color != c || !same(v[i].u, p[0].u) || !same(v[i].v, p[0].v)) continue;
        // The first vertex sets the offset that the rest must share. If it lies at (2, 3) in the
        // pattern and (42, 103) in the frame, the offset is (40, 100), and a pattern vertex at
        // (10, 3) must be found at (50, 103).
        float dx = v[i].x - p[0].x, dy = v[i].y - p[0].y;
        size_t k = 0;
        for (; k < p.size(); k++) {
            const ren::Vertex &a = v[i + k], &b = p[k];
            if (a.color != b.color || !same(a.u, b.u) || !same(a.v, b.v) || !same(a.x - dx, b.x) ||
                !same(a.y - dy, b.y)) {
                break;
            }
        }
        if (k == p.size()) return true;
    }
    return false;
}

std::optional<Color> drew_text_in(const ren::Draw_List& l, ren::Font* f, std::string_view text,
                                  std::initializer_list<Color> colours) {
    for (Color c : colours) {
        if (drew_text(l, f, text, c)) return c;
    }
    return std::nullopt;
}

std::string saved_settings() {
    // Saves are written by a worker, so without the wait the text could be an older one.
    settings_save_wait();
    std::string text;
    return file_read(data_path("settings.txt"), &text) ? text : std::string();
}

bool saved_has(std::string_view line) {
    // The added newline lets the first line match like the others, and the closing one keeps "fps
    // 14" from matching "fps 144".
    return ("\n" + saved_settings()).find("\n" + std::string(line) + "\n") != std::string::npos;
}

static std::atomic<bool> probe_hit{false};
// Not atomic, so window_probe_start must run before other threads call window_probe_here.
static pthread_t probe_thread;

void window_probe_start() {
    probe_thread = pthread_self();
    probe_hit = false;
}

bool window_probe_here() {
    // Other threads leave the mark as it is, so a worker's call cannot clear a hit.
    if (!pthread_equal(pthread_self(), probe_thread)) return false;
    probe_hit = true;
    return true;
}

bool window_probe_hit() { return probe_hit.load(); }

bool overlay_probed(Mods_Log&) {
    (void)window_probe_here();
    return false;
}

// Preparing does not probe; only running the returned function does.
std::function<bool(Mods_Log& log)> overlay_probed_prepare() { return overlay_probed; }

void pick_settle() {
    (void)test_eventually(
        [] {
            pick_poll();
            return !pick.busy.load() && !pick.done.load();
        },
        std::chrono::seconds(5));
    pick_poll();
}

}  // namespace launcher
