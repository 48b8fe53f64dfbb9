// End-to-end harness (see e2e.h).
#include "tests/e2e/e2e.h"

#include "shared/zo_system/harness/harness.h"
#include "tests/support/support.h"

#include <X11/Xlib.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Starts the launcher as a child process, drives its window with X input and judges what it shows
// from the widget log it writes. Log queries go through log_catch_up, which takes appended lines
// into the mutable app.log, so polling advances even through a const E2e_App. The waits build on
// one another: e2e_click_until finds a steady widget, clicks it, lets e2e_next_frame pass frames
// that may predate the click, then looks for the effect. Call e2e_display first, then e2e_launch,
// then e2e_wait_window, since clicks need the window id; e2e_wait_exit or e2e_kill reaps the
// child.
extern char** environ;

static void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Deadlines use the steady clock, so setting the system time neither shortens nor stretches a
// wait.
static int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool e2e_display(std::string* why) {
    // Every outside tool of these tests (xdotool, import, the launcher)
    // runs under a UTF-8 locale, whatever the caller's is.
    setenv("LC_ALL", "C.UTF-8", 1);
    // Looked for before harness_start is tried, so a machine without them gets a reason to skip
    // its tests.
    for (const char* tool : {"xdotool", "import"}) {
        if (test_find_tool(tool).empty()) {
            *why = std::string(tool) + " is not installed";
            return false;
        }
    }
    return harness_start(false, why);
}

std::string e2e_home() { return test_temp_dir(); }

bool e2e_launch(E2e_App& app, const std::vector<std::string>& env) {
    // A home the caller has set is kept, so a test can put files there first or start the launcher
    // on it again.
    if (app.home.empty()) app.home = e2e_home();
    app.widget_log = app.home + "/widgets.jsonl";
    // A launcher started again on the same home appends to the log with
    // its frames counted from 0 again: each start gets an empty log.
    truncate(app.widget_log.c_str(), 0);
    // Goes together with the truncation: with an old offset of 5000 and a new log of 300 bytes,
    // the seek would succeed and each read return nothing until the log had outgrown the old one.
    app.log = E2e_Log{};
    app.out = app.home + "/stdout.txt";
    app.err = app.home + "/stderr.txt";
    std::vector<std::string> vars;
    // Replaces or removes one variable. The comparison takes in the '=', so HOME does not hit a
    // longer name that starts with it. "XDG_DATA_HOME=" has 14 characters and a name of 13, so the
    // size test fails and the variable is only erased.
    auto put = [&](const std::string& nv) {
        std::string name = nv.substr(0, nv.find('='));
        for (size_t i = 0; i < vars.size(); i++) {
            if (vars[i].compare(0, name.size() + 1, name + "=") == 0) {
                vars.erase(vars.begin() + (long)i);
                break;
            }
        }
        if (nv.size() > name.size() + 1) vars.push_back(nv);
    };
    // Later entries win: the inherited environment, then the harness's own settings, then the
    // caller's env, which can therefore override both.
    for (char** e = environ; *e; e++) vars.emplace_back(*e);
    put("HOME=" + app.home);
    // An inherited value would lead the launcher's data away from the fixture home, while
    // E2e_View::data looks under .local/share there.
    put("XDG_DATA_HOME=");
    put("VRNT_WIDGET_LOG=" + app.widget_log);
    put("LC_ALL=C.UTF-8");
    for (const std::string& nv : env) put(nv);
    std::vector<char*> envp;
    // These pointers lead into the strings of vars, which must stay unchanged until posix_spawn
    // has returned.
    for (std::string& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);

    std::string exe = test_binary_dir() + "/vrnt-launcher";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, app.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, app.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Group 0 makes the child the leader of a new process group whose id is its pid. e2e_kill
    // depends on this when it signals -pid.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    char* argv[] = {exe.data(), nullptr};
    int rc = posix_spawn(&app.pid, exe.c_str(), &fa, &attr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // Clears what an earlier run on the same E2e_App left, so an old window id is not clicked.
    app.status = -1;
    app.window.clear();
    return rc == 0;
}

std::string e2e_xdotool(const std::string& args) {
    // The arguments pass through a shell, so the caller quotes them. Errors are dropped: a search
    // that finds nothing reads as an empty string.
    std::string out = test_sh("xdotool " + args + " 2>/dev/null");
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

bool e2e_wait_window(E2e_App& app) {
    for (int64_t end = now_ms() + E2E_WAIT_MS; now_ms() < end;) {
        // The title pattern is anchored at both ends, so a longer title containing the name does
        // not match. Ids come one a line and the first is taken.
        std::string ids = e2e_xdotool("search --pid " + std::to_string(app.pid) + " --name '^Corvanthile$'");
        if (!ids.empty()) {
            app.window = ids.substr(0, ids.find('\n'));
            return true;
        }
        // A timeout of 0 polls once. A launcher that died at start is reaped here and ends the
        // wait at once instead of after E2E_WAIT_MS.
        if (e2e_wait_exit(app, 0)) return false;
        pause_ms(100);
    }
    return false;
}

// The value of "key": in a flat JSON object line: a string (escapes
// undone) or the raw text of a number or literal.
static std::string json_field(std::string_view line, std::string_view key) {
    // The quotes and colon in the pattern keep the key "w" from matching inside a longer key. In
    // {"frame":12,"kind":"tab"} the key frame gives 12 and kind gives tab. A missing key gives an
    // empty string, which atoll turns into 0.
    std::string pat = "\"" + std::string(key) + "\":";
    size_t at = line.find(pat);
    if (at == std::string_view::npos) return "";
    at += pat.size();
    std::string out;
    if (at < line.size() && line[at] == '"') {
        for (size_t i = at + 1; i < line.size() && line[i] != '"'; i++) {
            if (line[i] != '\\' || i + 1 >= line.size()) {
                out += line[i];
                continue;
            }
            char c = line[++i];
            if (c == 'u' && i + 4 < line.size()) {
                unsigned v = (unsigned)strtoul(std::string(line.substr(i + 1, 4)).c_str(), nullptr, 16);
                i += 4;
                if (v < 0x80) {
                    out += (char)v;
                } else if (v < 0x800) {
                    out += (char)(0xC0 | (v >> 6));
                    out += (char)(0x80 | (v & 0x3F));
                } else {
                    out += (char)(0xE0 | (v >> 12));
                    out += (char)(0x80 | ((v >> 6) & 0x3F));
                    out += (char)(0x80 | (v & 0x3F));
                }
            } else {
                // Apart from n and t, an escaped character stands for itself, as in \" and \\.
                out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
            }
        }
        return out;
    }
    size_t end = line.find_first_of(",}", at);
    return std::string(line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
}

std::string e2e_read(const std::string& path) { return test_read(path, true); }

// Takes the lines the launcher added since the last read.
static void log_catch_up(const E2e_App& app) {
    E2e_Log& L = app.log;
    // The log may not exist yet; what was read so far then stays as it is.
    FILE* f = fopen(app.widget_log.c_str(), "rbe");
    if (!f) return;
    if (fseek(f, (long)L.read, SEEK_SET) != 0) {
        fclose(f);
        return;
    }
    // These bytes are already counted in L.read, so they go in front of the new ones: a kept
    // {"frame":1 followed by 2, is read as frame 12. Both ways out below store a new partial.
    std::string text = std::move(L.partial);
    char buf[1 << 16];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, f)) > 0) {
        text.append(buf, got);
        L.read += got;
    }
    fclose(f);
    // Only whole lines: the launcher may be writing the last one.
    size_t end = text.rfind('\n');
    if (end == std::string::npos) {
        L.partial = std::move(text);
        return;
    }
    L.partial = text.substr(end + 1);
    // end is the last newline, so the find inside the loop cannot fail, and the loop stops once at
    // is end + 1.
    for (size_t at = 0; at <= end;) {
        size_t nl = text.find('\n', at);
        std::string_view line(text.data() + at, nl - at);
        at = nl + 1;
        E2e_Widget w;
        w.frame = atoll(json_field(line, "frame").c_str());
        w.kind = json_field(line, "kind");
        w.id = json_field(line, "id");
        w.label = json_field(line, "label");
        w.x = atoll(json_field(line, "x").c_str());
        w.y = atoll(json_field(line, "y").c_str());
        w.w = atoll(json_field(line, "w").c_str());
        w.h = atoll(json_field(line, "h").c_str());
        w.enabled = json_field(line, "enabled") == "true";
        w.value = json_field(line, "value");
        // A frame's lines are written together at its end: the newest
        // frame is the one whose lines came last.
        if (w.frame != L.frame) {
            L.frame = w.frame;
            L.widgets.clear();
        }
        L.widgets.push_back(std::move(w));
    }
}

std::vector<E2e_Widget> e2e_frame(const E2e_App& app) {
    log_catch_up(app);
    // A copy, so a caller can go on iterating over it while later reads change app.log.
    return app.log.widgets;
}

int64_t e2e_frame_number(const E2e_App& app) {
    log_catch_up(app);
    return app.log.frame;
}

// Whether the launcher has ended (its status is then kept).
static bool ended(const E2e_App& app) {
    if (app.pid <= 0) return true;
    siginfo_t info = {};
    // WNOWAIT leaves the ended child to be collected, so e2e_wait_exit can still fetch its status.
    // With WNOHANG the call also succeeds while the child runs; si_pid then stays 0, which is why
    // it is compared.
    return waitid(P_PID, (id_t)app.pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == app.pid;
}

// An expose the window system did not make: the launcher draws a frame
// for it without anything in the window changing.
static void expose(const E2e_App& app) {
    if (app.window.empty()) return;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    XEvent ev = {};
    ev.xexpose.type = Expose;
    ev.xexpose.window = (Window)strtoul(app.window.c_str(), nullptr, 10);
    ev.xexpose.width = ev.xexpose.height = 1;
    // The window id is the decimal text xdotool printed. The event goes to the clients that
    // selected exposures on this window.
    XSendEvent(d, ev.xexpose.window, False, ExposureMask, &ev);
    XFlush(d);
    XCloseDisplay(d);
}

bool e2e_next_frame(const E2e_App& app) {
    // The frame being written now may have read its input before this
    // call; the one after it began later.
    int64_t want = e2e_frame_number(app) + 2;
    // An idle launcher draws nothing until something happens, and what the
    // caller did may change nothing it shows: an expose asks for the frame.
    if (e2e_idle(app)) expose(app);
    for (int64_t end = now_ms() + E2E_WAIT_MS; now_ms() < end;) {
        int64_t n = e2e_frame_number(app);
        // If frame 10 was the newest at the call, want is 12: frame 11 may already have been under
        // way, frame 12 cannot have been.
        if (n >= want) return true;
        // Or the next one, when the launcher went idle after it: had that
        // frame begun before the input came, the input would have made the
        // turn after it draw again (a slow machine may draw only one frame
        // in the second that input keeps the window drawing).
        if (n == want - 1 && e2e_idle(app)) return true;
        if (ended(app)) return false;
        pause_ms(15);
    }
    return false;
}

std::optional<E2e_Widget> e2e_wait_for(const E2e_App& app, const E2e_Pass& pass, int64_t timeout_ms, bool steady) {
    // What passed in an earlier frame: a widget standing still is at the
    // same place in a later one. Frames in between may go unseen on a
    // loaded machine; they do not matter.
    std::optional<E2e_Widget> before;
    // The frame number is -1 before the first frame, so -2 differs from it and the first pass
    // always records what it saw.
    int64_t before_frame = -2;
    for (int64_t end = now_ms() + timeout_ms;;) {
        int64_t n = e2e_frame_number(app);
        std::optional<E2e_Widget> found;
        // e2e_frame_number has just caught up with the log, so the widgets can be read in place.
        for (const E2e_Widget& w : app.log.widgets) {
            if (pass(w)) {
                found = w;
                break;
            }
        }
        if (found && !steady) return found;
        // A row at y 300 in frame 7 and y 280 in frame 9 is still moving; at y 280 again in frame
        // 10 it is returned. Size counts too, as the click goes to the middle.
        if (found && before && before_frame < n && before->x == found->x && before->y == found->y &&
            before->w == found->w && before->h == found->h) {
            return found;
        }
        // An idle window draws no further frame: what it shows stands still.
        if (found && e2e_idle(app)) return found;
        // A new frame without the widget stores nothing here, so a widget that vanishes and
        // returns has to prove itself steady again.
        if (n != before_frame) {
            before = found;
            before_frame = n;
        }
        // Checked after the look at the frame, so even a timeout of 0 looks once.
        if (now_ms() >= end || ended(app)) return std::nullopt;
        pause_ms(15);
    }
}

bool e2e_idle(const E2e_App& app) {
    log_catch_up(app);
    // The idle line is kept among its frame's widgets, so it disappears by itself when a later
    // frame replaces them.
    for (const E2e_Widget& w : app.log.widgets)
        if (w.kind == "idle") return true;
    return false;
}

bool e2e_wait_frame(const E2e_App& app, const E2e_Frame_Pass& pass, int64_t timeout_ms) {
    for (int64_t end = now_ms() + timeout_ms;;) {
        // Before the first frame the list is empty and an e2e_none test would pass on it, so a
        // frame is required first.
        if (e2e_frame_number(app) >= 0 && pass(app.log.widgets)) return true;
        if (now_ms() >= end || ended(app)) return false;
        pause_ms(15);
    }
}

E2e_Frame_Pass e2e_has(E2e_Pass pass) {
    return [pass = std::move(pass)](const std::vector<E2e_Widget>& ws) {
        for (const E2e_Widget& w : ws) {
            if (pass(w)) return true;
        }
        return false;
    };
}

E2e_Frame_Pass e2e_none(E2e_Pass pass) {
    return [pass = std::move(pass)](const std::vector<E2e_Widget>& ws) {
        for (const E2e_Widget& w : ws) {
            if (pass(w)) return false;
        }
        return true;
    };
}

bool e2e_wait_gone(const E2e_App& app, const E2e_Pass& pass, int64_t timeout_ms) {
    return e2e_wait_frame(app, e2e_none(pass), timeout_ms);
}

static E2e_Pass labelled(std::string_view label, std::string_view kind) {
    // The views may be gone by the time the test runs, so the closure owns copies. An empty kind
    // matches every kind.
    return [label = std::string(label), kind = std::string(kind)](const E2e_Widget& w) {
        return w.label == label && (kind.empty() || w.kind == kind);
    };
}

// The order is turned round here: kind comes first for callers, label first in labelled.
E2e_Pass e2e_is(std::string_view kind, std::string_view label) { return labelled(label, kind); }

bool e2e_wait_widget(E2e_App& app, std::string_view label, E2e_Widget* out, std::string_view kind) {
    std::optional<E2e_Widget> w = e2e_wait_for(app, labelled(label, kind));
    if (w && out) *out = *w;
    return bool(w);
}

static void click_middle(const E2e_App& app, const E2e_Widget& w) {
    // Coordinates are relative to the window, so app.window must be set. Halves round down: x 100
    // with width 51 gives 125. Move and click share one xdotool run.
    e2e_xdotool("mousemove --window " + app.window + " " + std::to_string(w.x + w.w / 2) + " " +
                std::to_string(w.y + w.h / 2) + " click 1");
}

static E2e_Pass enabled_too(const E2e_Pass& pass) {
    return [pass](const E2e_Widget& w) { return w.enabled && pass(w); };
}

bool e2e_click(E2e_App& app, std::string_view label, std::string_view kind) {
    std::optional<E2e_Widget> w = e2e_wait_for(app, enabled_too(labelled(label, kind)), E2E_WAIT_MS, true);
    if (!w || app.window.empty()) return false;
    click_middle(app, *w);
    // True means the click was sent, not that it did anything; e2e_click_until checks that as
    // well.
    return true;
}

bool e2e_click_until(const E2e_App& app, const E2e_Pass& target, const E2e_Frame_Pass& effect, std::string* why,
                     int64_t effect_ms) {
    // A merely late effect also brings the second click. Where two clicks undo each other, as on a
    // toggle, effect_ms must be long enough for the first to show.
    for (int attempt = 0; attempt < 2; attempt++) {
        std::optional<E2e_Widget> w = e2e_wait_for(app, enabled_too(target), E2E_WAIT_MS, true);
        if (!w || app.window.empty()) {
            if (why) *why = "nothing to click\n" + e2e_describe(app, "click-target-missing");
            return false;
        }
        click_middle(app, *w);
        // Only frames drawn after the click count.
        if (!e2e_next_frame(app)) break;
        if (e2e_wait_frame(app, effect, effect_ms)) return true;
    }
    if (why) *why = "the click had no effect, twice\n" + e2e_describe(app, "click-without-effect");
    return false;
}

bool e2e_click_until(const E2e_App& app, std::string_view kind, std::string_view label, const E2e_Frame_Pass& effect,
                     std::string* why, int64_t effect_ms) {
    return e2e_click_until(app, labelled(label, kind), effect, why, effect_ms);
}

bool e2e_open_tab(const E2e_App& app, std::string_view label, std::string* why) {
    // The tab is there before the click too, so the effect asks for value "true", which marks the
    // selected one.
    return e2e_click_until(app, "tab", label, e2e_has([label = std::string(label)](const E2e_Widget& w) {
                               return w.kind == "tab" && w.label == label && w.value == "true";
                           }),
                           why);
}

std::string e2e_describe(const E2e_App& app, std::string_view name) {
    // Asking for the number also catches up with the log, so the widgets listed below belong to
    // that frame.
    std::string out = "frame " + std::to_string(e2e_frame_number(app)) + " of " + app.widget_log + ":\n";
    for (const E2e_Widget& w : app.log.widgets) {
        out += "  " + w.kind + " id=" + w.id + " label=" + w.label + " at " + std::to_string(w.x) + "," +
               std::to_string(w.y) + " " + std::to_string(w.w) + "x" + std::to_string(w.h) +
               (w.enabled ? "" : " disabled") + "\n";
    }
    std::string shot = e2e_screenshot(name);
    out += "screenshot: " + (shot.empty() ? std::string("(none)") : shot) + "\n";
    out += "launcher's errors: " + test_read(app.err, true);
    return out;
}

bool e2e_close(E2e_App& app) {
    if (app.window.empty()) return false;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    Window win = (Window)strtoul(app.window.c_str(), nullptr, 10);
    XEvent ev = {};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = win;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    ev.xclient.data.l[1] = CurrentTime;
    // With no event mask the message goes to the client that created the window, which decides for
    // itself whether to close. True below means the request was sent; e2e_wait_exit tells whether
    // the launcher ended.
    XSendEvent(d, win, False, NoEventMask, &ev);
    XFlush(d);
    XCloseDisplay(d);
    return true;
}

bool e2e_wait_exit(E2e_App& app, int64_t timeout_ms) {
    if (app.pid <= 0) return true;
    // Counts the sleeps, not the clock: a timeout of 50 polls at 0, 20, 40 and 60 ms and then
    // gives up.
    for (int64_t waited = 0;; waited += 20) {
        int st = 0;
        pid_t r = waitpid(app.pid, &st, WNOHANG);
        if (r == app.pid) {
            app.status = st;
            // Once reaped, the pid may be given to another process. Setting it to 0 keeps e2e_kill
            // from signalling that one, and makes later waits return true at once.
            app.pid = 0;
            return true;
        }
        if (r < 0 && errno != EINTR) return false;
        if (waited >= timeout_ms) return false;
        pause_ms(20);
    }
}

void e2e_kill(E2e_App& app) {
    if (app.pid <= 0) return;
    // The negative pid reaches the launcher and those of its children still in its group. The wait
    // that follows reaps only the launcher.
    kill(-app.pid, SIGKILL);
    e2e_wait_exit(app, 5000);
}

std::string e2e_screenshot(std::string_view name) {
    std::string dir = test_binary_dir() + "/e2e-artifacts";
    // The folder usually exists already, so the result is not looked at. A second screenshot of
    // the same name replaces the first.
    mkdir(dir.c_str(), 0755);
    std::string path = dir + "/" + std::string(name) + ".png";
    int st = -1;
    test_sh("LC_ALL=C.UTF-8 /usr/bin/import -window root '" + path + "' 2>/dev/null", &st);
    return st == 0 ? path : "";
}

int64_t e2e_colours(const std::string& png) {
    int st = -1;
    std::string out = test_sh("LC_ALL=C.UTF-8 /usr/bin/identify -format %k '" + png + "' 2>/dev/null", &st);
    // A failed count gives 0, which e2e_screenshot_drawn treats like a blank screen and tries
    // again.
    return st == 0 ? atoll(out.c_str()) : 0;
}

std::string e2e_screenshot_drawn(std::string_view name) {
    for (int64_t end = now_ms() + E2E_WAIT_MS; now_ms() < end;) {
        std::string path = e2e_screenshot(name);
        if (!path.empty() && e2e_colours(path) > 1) return path;
        pause_ms(200);
    }
    return "";
}

std::string e2e_processes_with(std::string_view needle) {
    std::string out;
    DIR* d = opendir("/proc");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        // Processes are the entries of /proc whose names start with a digit.
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::string cmd = test_read(std::string("/proc/") + e->d_name + "/cmdline", true);
        // Arguments are separated by NUL bytes there; as spaces they let a needle span several
        // arguments.
        for (char& c : cmd) {
            if (c == '\0') c = ' ';
        }
        if (cmd.find(needle) != std::string::npos) out += std::string(e->d_name) + " " + cmd + "\n";
    }
    closedir(d);
    return out;
}

bool e2e_has_line(const std::string& path, const std::string& line, bool want) {
    for (int64_t end = now_ms() + 30'000; now_ms() < end;) {
        // The newline put in front lets the first line match as well, and those on both sides rule
        // out partial matches: "boost 1" is not found in "boost 10".
        bool got = ("\n" + e2e_read(path)).find("\n" + line + "\n") != std::string::npos;
        // With want false, a file that cannot be read counts as not holding the line.
        if (got == want) return true;
        pause_ms(100);
    }
    return false;
}

std::string E2e_View::data(const std::string& name) const { return app.home + "/.local/share/vrnt-launcher/" + name; }

std::optional<E2e_Widget> E2e_View::widget(std::string_view kind, std::string_view id) const {
    for (const E2e_Widget& w : e2e_frame(app))
        if (w.kind == kind && (w.id == id || (w.id.empty() && w.label == id))) return w;
    return std::nullopt;
}

std::optional<E2e_Widget> E2e_View::wait(std::string_view kind, std::string_view id, bool enabled) const {
    return e2e_wait_for(app, [&](const E2e_Widget& w) {
        return w.kind == kind && (w.id == id || (w.id.empty() && w.label == id)) && (!enabled || w.enabled);
    });
}

std::optional<E2e_Widget> E2e_View::reveal(std::string_view kind, std::string_view id) const {
    // One wheel notch a round, 120 at most in all, whether or not the widget is in sight.
    for (int i = 0; i < 120; i++) {
        std::optional<E2e_Widget> w = widget(kind, id);
        if (w && w->y >= view_top && w->y + w->h <= 740) return w;
        // With view_top 200, a widget at y 760 scrolls down (button 5) and one at y 150 scrolls up
        // (button 4). One not in the frame gets the first 40 rounds downwards and the rest
        // upwards. The pointer is moved over the view first, as the wheel acts where it stands.
        bool down = w ? w->y > view_top : i < 40;
        e2e_xdotool("mousemove --window " + app.window + " 540 400 click " + (down ? "5" : "4"));
        // Looked at again in a frame that has taken the wheel in.
        if (!e2e_next_frame(app)) break;
    }
    return std::nullopt;
}

void E2e_View::click(const E2e_Widget& w) const { click_middle(app, w); }

bool E2e_View::click(std::string_view kind, std::string_view id) const {
    // Revealing ends at the first frame that fits, in which the view may still be moving, so the
    // wait below asks for the same bounds again.
    if (!reveal(kind, id)) return false;
    // Clicked once it is enabled and stands still where it was revealed.
    std::optional<E2e_Widget> w = e2e_wait_for(
        app,
        [&](const E2e_Widget& x) {
            return x.kind == kind && (x.id == id || (x.id.empty() && x.label == id)) && x.enabled && x.y >= view_top &&
                   x.y + x.h <= 740;
        },
        E2E_WAIT_MS, true);
    if (w) click(*w);
    return bool(w);
}

bool E2e_View::pick(std::string_view id, std::string_view row) {
    if (!click("dropdown", id)) return false;
    // Rows are matched by label alone, in whatever list is open. The steady wait lets a list that
    // is still unfolding settle before the click.
    std::optional<E2e_Widget> r = e2e_wait_for(
        app, [&](const E2e_Widget& w) { return w.kind == "dd_row" && w.label == row; }, E2E_WAIT_MS, true);
    if (!r) return false;
    click(*r);
    return true;
}
