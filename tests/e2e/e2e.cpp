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

extern char** environ;

static void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool e2e_display(std::string* why) {
    // Every outside tool of these tests (xdotool, import, the launcher)
    // runs under a UTF-8 locale, whatever the caller's is.
    setenv("LC_ALL", "C.UTF-8", 1);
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
    if (app.home.empty()) app.home = e2e_home();
    app.widget_log = app.home + "/widgets.jsonl";
    app.out = app.home + "/stdout.txt";
    app.err = app.home + "/stderr.txt";
    std::vector<std::string> vars;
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
    for (char** e = environ; *e; e++) vars.emplace_back(*e);
    put("HOME=" + app.home);
    put("XDG_DATA_HOME=");
    put("VRNT_WIDGET_LOG=" + app.widget_log);
    put("LC_ALL=C.UTF-8");
    for (const std::string& nv : env) put(nv);
    std::vector<char*> envp;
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
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    char* argv[] = {exe.data(), nullptr};
    int rc = posix_spawn(&app.pid, exe.c_str(), &fa, &attr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    app.status = -1;
    app.window.clear();
    return rc == 0;
}

std::string e2e_xdotool(const std::string& args) {
    std::string out = test_sh("xdotool " + args + " 2>/dev/null");
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

bool e2e_wait_window(E2e_App& app) {
    for (int i = 0; i < 300; i++) {
        std::string ids = e2e_xdotool("search --pid " + std::to_string(app.pid) + " --name '^Corvanthile$'");
        if (!ids.empty()) {
            app.window = ids.substr(0, ids.find('\n'));
            return true;
        }
        if (e2e_wait_exit(app, 0)) return false;
        pause_ms(100);
    }
    return false;
}

// The value of "key": in a flat JSON object line: a string (escapes
// undone) or the raw text of a number or literal.
static std::string json_field(std::string_view line, std::string_view key) {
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
                out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
            }
        }
        return out;
    }
    size_t end = line.find_first_of(",}", at);
    return std::string(line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
}

std::string e2e_read(const std::string& path) { return test_read(path, true); }

std::vector<E2e_Widget> e2e_frame(const E2e_App& app) {
    std::string text = test_read(app.widget_log, true);
    // Only whole lines: the launcher may be writing the last one.
    size_t end = text.rfind('\n');
    if (end == std::string::npos) return {};
    text.resize(end + 1);
    std::vector<E2e_Widget> all;
    size_t at = 0;
    int64_t newest = -1;
    while (at < text.size()) {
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
        newest = std::max(newest, w.frame);
        all.push_back(std::move(w));
    }
    std::vector<E2e_Widget> out;
    for (E2e_Widget& w : all) {
        if (w.frame == newest) out.push_back(std::move(w));
    }
    return out;
}

static bool find_widget(const E2e_App& app, std::string_view label, std::string_view kind, E2e_Widget* out) {
    for (const E2e_Widget& w : e2e_frame(app)) {
        if (w.label == label && (kind.empty() || w.kind == kind)) {
            if (out) *out = w;
            return true;
        }
    }
    return false;
}

bool e2e_wait_widget(E2e_App& app, std::string_view label, E2e_Widget* out, std::string_view kind) {
    for (int i = 0; i < 300; i++) {
        if (find_widget(app, label, kind, out)) return true;
        if (e2e_wait_exit(app, 0)) return false;
        pause_ms(100);
    }
    return false;
}

static void click_middle(const E2e_App& app, const E2e_Widget& w) {
    e2e_xdotool("mousemove --window " + app.window + " " + std::to_string(w.x + w.w / 2) + " " +
                std::to_string(w.y + w.h / 2) + " click 1");
}

bool e2e_click(E2e_App& app, std::string_view label, std::string_view kind) {
    E2e_Widget w;
    if (!e2e_wait_widget(app, label, &w, kind) || app.window.empty()) return false;
    click_middle(app, w);
    return true;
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
    XSendEvent(d, win, False, NoEventMask, &ev);
    XFlush(d);
    XCloseDisplay(d);
    return true;
}

bool e2e_wait_exit(E2e_App& app, int64_t timeout_ms) {
    if (app.pid <= 0) return true;
    for (int64_t waited = 0;; waited += 20) {
        int st = 0;
        pid_t r = waitpid(app.pid, &st, WNOHANG);
        if (r == app.pid) {
            app.status = st;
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
    kill(-app.pid, SIGKILL);
    e2e_wait_exit(app, 5000);
}

std::string e2e_screenshot(std::string_view name) {
    std::string dir = test_binary_dir() + "/e2e-artifacts";
    mkdir(dir.c_str(), 0755);
    std::string path = dir + "/" + std::string(name) + ".png";
    int st = -1;
    test_sh("LC_ALL=C.UTF-8 /usr/bin/import -window root '" + path + "' 2>/dev/null", &st);
    return st == 0 ? path : "";
}

std::string e2e_processes_with(std::string_view needle) {
    std::string out;
    DIR* d = opendir("/proc");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::string cmd = test_read(std::string("/proc/") + e->d_name + "/cmdline", true);
        for (char& c : cmd) {
            if (c == '\0') c = ' ';
        }
        if (cmd.find(needle) != std::string::npos) out += std::string(e->d_name) + " " + cmd + "\n";
    }
    closedir(d);
    return out;
}

bool e2e_has_line(const std::string& path, const std::string& line, bool want) {
    for (int i = 0; i < 100; i++) {
        bool got = ("\n" + e2e_read(path)).find("\n" + line + "\n") != std::string::npos;
        if (got == want) return true;
        pause_ms(100);
    }
    return false;
}

std::string E2e_View::data(const std::string& name) const {
    return app.home + "/.local/share/vrnt-launcher/" + name;
}

std::optional<E2e_Widget> E2e_View::widget(std::string_view kind, std::string_view id) const {
    for (const E2e_Widget& w : e2e_frame(app))
        if (w.kind == kind && (w.id == id || (w.id.empty() && w.label == id))) return w;
    return std::nullopt;
}

std::optional<E2e_Widget> E2e_View::wait(std::string_view kind, std::string_view id, bool enabled) const {
    for (int i = 0; i < 300; i++) {
        std::optional<E2e_Widget> w = widget(kind, id);
        if (w && (!enabled || w->enabled)) return w;
        pause_ms(100);
    }
    return std::nullopt;
}

std::optional<E2e_Widget> E2e_View::reveal(std::string_view kind, std::string_view id) const {
    for (int i = 0; i < 120; i++) {
        std::optional<E2e_Widget> w = widget(kind, id);
        if (w && w->y >= view_top && w->y + w->h <= 740) return w;
        bool down = w ? w->y > view_top : i < 40;
        e2e_xdotool("mousemove --window " + app.window + " 540 400 click " + (down ? "5" : "4"));
        pause_ms(150);
    }
    return std::nullopt;
}

void E2e_View::click(const E2e_Widget& w) const { click_middle(app, w); }

bool E2e_View::click(std::string_view kind, std::string_view id) const {
    std::optional<E2e_Widget> w = reveal(kind, id);
    if (w) click(*w);
    return bool(w);
}

bool E2e_View::pick(std::string_view id, std::string_view row) {
    if (!click("dropdown", id)) return false;
    E2e_Widget r;
    if (!e2e_wait_widget(app, row, &r, "dd_row")) return false;
    click(r);
    return true;
}
