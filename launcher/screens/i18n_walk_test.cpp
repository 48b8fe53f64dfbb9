// Every view of the window in each of the twelve languages, on the
// in-memory back end with the real fonts: each tab (both cross targets, the
// option pages whole, Features & Mods bare and with every mod imported),
// each dialog and the in-app browser, at the window's default size and
// again at its minimum. What each frame drew comes back through the widget
// log ("drawn", "cut" and "past" lines).
//
// A drawn text may never be cut, unless the whole of it is one hover away
// (a tooltip of the same frame holds it), and never runs out of its clip
// sideways (past the window's edge). The notes of neighbouring rows on the
// Features tab start at one x and never touch. A turn of the mouse wheel anywhere but
// over the Activity log leaves the log where it is (following its newest
// line), and while a build compiles its status says so. In a language other than English every
// word of it (a run of Latin letters) must be one that the language's
// catalog itself uses, or a word of a text that the catalog keeps in
// English ("-"); product names, paths and file names aside. An English text
// that reaches the screen without `tr`, or whose translation is missing,
// fails here. The verdicts are written to i18n-walk/<code>.txt in the build
// folder, where tools/i18n_check.py reads the walk's coverage.
#include "launcher/build/command_lines.h"
#include "launcher/build/compile.h"
//
// The Activity panel and the Features tab are also drawn during and after
// the jobs whose lines carry values and reasons: an HD import from a ZIP
// and from a RAR5 archive in progress, the real import refused for each
// archive's common failures (cut short, encrypted, no room), an AppImage
// and an APK written, a task that failed and one that was cancelled. Each
// job's lines are those the job itself logged.
#include "launcher/build/apk_sign.h"
#include "launcher/build/appimage.h"
#include "launcher/build/cross_targets.h"
#include "launcher/build/cross_test_util.h"
#include "launcher/core/bundle.h"
#include "launcher/core/deps.h"
#include "launcher/core/game.h"
#include "launcher/core/host/host.h"
#include "launcher/core/paths.h"
#include "launcher/core/settings.h"
#include "launcher/core/task.h"
#include "launcher/screens/activity.h"
#include "launcher/mods/hd_project.h"
#include "launcher/mods/import.h"
#include "launcher/mods/zip.h"
#include "launcher/rar5/rar5_test_util.h"
#include "launcher/screens/features.h"
#include "launcher/screens/input_map.h"
#include "launcher/screens/kit_test_util.h"
#include "launcher/screens/picker.h"
#include "launcher/screens/text_fit.h"
#include "launcher/screens/tabs.h"
#include "launcher/screens/widgets.h"
#include "launcher/screens/window.h"
#include "shared/zo_i18n/i18n.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/lower.h"
#include "shared/zo_system/base/text.h"
#include "tests/support/env_guard.h"
#include "tests/support/support.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace launcher {
namespace {

// Names that stay as they are in every language: products, formats and
// the game's own name.
const std::set<std::string> PROPER = {
    "varnholt",
    "corvanthile",
    "clang",
    "gcc",
    "ffmpeg",
    "wine",
    "vulkan",
    "linux",
    "android",
    "appimage",
    "apk",
    "zip",
    "rar",
    "hd",
    "steam",
    "macos",
    "pgo",
    "lto",
    "fxaa",
    "taa",
    "mp4",
    "bink",
    "nexus",
    "xbox",
    "playstation",
    "dds",
    "dat",
    "gb",
    "mb",
    "kb",
    "fps",
    "cpu",
    "gpu",
    "ram",
    "ui",
    "os",
    "arm",
    "x86",
    "aarch64",
    "sudo",
    "apt",
    "dnf",
    "install",
    "llvm",
    "ms",
    "px",
    "ok",
    "zenity",
    "kdialog",
    // Folders and files the walk's home holds, shown by the browser.
    "downloads",
    "mods",
    "pack",
    "icons",
};

// The words a language's catalog uses, and those of the texts it keeps in
// English, lower-cased: read from its catalog file.
std::set<std::string> words_of(std::string_view text) {
    std::set<std::string> out;
    std::string w;
    auto flush = [&] {
        if (w.size() >= 2) out.insert(w);
        w.clear();
    };
    for (char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) w += ascii_lower(c);
        else flush();
    }
    flush();
    return out;
}

std::set<std::string> catalog_vocabulary(const std::string& code) {
    std::string text = test_read(test_source_dir() + "/resources/i18n/" + code + ".txt");
    std::set<std::string> vocab;
    std::string key;
    size_t at = 0;
    while (at <= text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        std::string_view line(text.data() + at, nl - at);
        at = nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == '#' || line[0] == '@') continue;
        std::set<std::string> ws;
        if (line[0] == '\t') {
            ws = words_of(line.substr(1));
        } else if (line == "-") {
            ws = words_of(key);  // kept in English
        } else {
            key = std::string(line);
            continue;
        }
        vocab.insert(ws.begin(), ws.end());
    }
    return vocab;
}

// A token of a drawn text that is data, not language: a path, a file
// name, an address, a number with its unit.
bool data_token(std::string_view tok) {
    if (tok.find('/') != std::string_view::npos || tok.find('\\') != std::string_view::npos) return true;
    size_t dot = tok.find('.');
    if (dot != std::string_view::npos && dot + 1 < tok.size()) {
        char n = tok[dot + 1];
        if ((n >= 'a' && n <= 'z') || (n >= 'A' && n <= 'Z')) return true;  // name.ext, a.b.c
    }
    return std::any_of(tok.begin(), tok.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The words of a drawn text that the language does not use. The last word
// of a text cut short is not judged (the cut is).
std::vector<std::string> foreign_words(std::string_view text, const std::set<std::string>& vocab) {
    std::vector<std::string> out;
    std::vector<std::string_view> toks = text_fields(text, " \t\n");
    if (!toks.empty() && toks.back().ends_with(ELLIPSIS)) toks.pop_back();
    for (std::string_view tok : toks) {
        if (data_token(tok)) continue;
        for (const std::string& w : words_of(tok)) {
            if (!vocab.count(w) && !PROPER.count(w)) out.push_back(w);
        }
    }
    return out;
}

// A ZIP of stored entries written by hand, so that an entry can say what it
// is not: `declared` bytes where its data is shorter (a download cut short,
// when it is the last entry), or the password flag.
struct Zip_Item {
    std::string name, data;
    int64_t declared = -1;
    bool encrypted = false;
};
std::string zip_of(const std::vector<Zip_Item>& items) {
    std::string out, dir;
    auto u16 = [](std::string& b, uint32_t v) {
        b += char(v & 0xFF);
        b += char((v >> 8) & 0xFF);
    };
    auto u32 = [&](std::string& b, uint32_t v) {
        u16(b, v & 0xFFFF);
        u16(b, v >> 16);
    };
    for (const Zip_Item& it : items) {
        uint32_t crc = uint32_t(crc32_z(0, reinterpret_cast<const Bytef*>(it.data.data()), it.data.size()));
        uint32_t size = uint32_t(it.declared >= 0 ? it.declared : int64_t(it.data.size()));
        uint32_t at = uint32_t(out.size()), flags = it.encrypted ? 1 : 0, name = uint32_t(it.name.size());
        for (uint32_t v : {0x04034b50u}) u32(out, v);
        for (uint32_t v : {20u, flags, 0u, 0u, 0u}) u16(out, v);
        for (uint32_t v : {crc, size, size}) u32(out, v);
        for (uint32_t v : {name, 0u}) u16(out, v);
        out += it.name + it.data;
        u32(dir, 0x02014b50);
        for (uint32_t v : {20u, 20u, flags, 0u, 0u, 0u}) u16(dir, v);
        for (uint32_t v : {crc, size, size}) u32(dir, v);
        for (uint32_t v : {name, 0u, 0u, 0u, 0u}) u16(dir, v);
        for (uint32_t v : {0u, at}) u32(dir, v);
        dir += it.name;
    }
    uint32_t dir_at = uint32_t(out.size()), n = uint32_t(items.size());
    out += dir;
    u32(out, 0x06054b50);
    for (uint32_t v : {0u, 0u, n, n}) u16(out, v);
    for (uint32_t v : {uint32_t(dir.size()), dir_at}) u32(out, v);
    u16(out, 0);
    return out;
}

// A status line as the unpacking writes it, through zip_progress itself.
void unpack_status(Task& t, std::string_view label, bool checking) {
    Zip_Progress p;
    p.task = &t;
    p.label = label;
    p.file_number = 1203;
    p.file_count = 2451;
    p.bytes_before = 12'345'000'000;
    p.bytes_total = 25'123'000'000;
    p.name = "Mod/hd_textures/menu/t2.dds";
    p.checking = checking;
    zip_progress(&p, 1000, true);
}

// The record of an import that runs: the name the window gives it and its
// status line.
void job_running(std::string_view label, bool checking) {
    task_clear();
    {
        std::lock_guard<std::mutex> lock(task.mu);
        task.name = "HD Textures";
    }
    unpack_status(task, label, checking);
    task.running = true;
}

struct Walk;

// One view of the window: what set makes of the window and the data
// folder, drawn at w by h, then undone by unset.
struct View {
    std::string name;
    int64_t w, h;
    std::function<void(Walk&)> set;
    std::function<void(Walk&)> unset;
    // What else the view must show: a failure's text, empty when fine.
    std::function<std::string(Walk&, const std::vector<Logged>&)> check = nullptr;
};

struct Walk : Kit, testing::WithParamInterface<size_t> {
    std::string dir, game, home, bin;
    Env_Guard env;
    Log_Reader log;
    std::set<std::string> tips_shown;  // tooltips already shown in this language: id and text

    void SetUp() override {
        Kit::SetUp();
        zo_i18n::i18n_init();
        dir = test_temp_dir();
        game = dir + "/game";
        home = dir + "/home";
        // Where the launcher keeps it: its paths as long as a user's.
        data_dir = home + "/.local/share/vrnt-launcher";
        bin = dir + "/bin";
        for (const std::string& d :
             {std::string(data_path("game")), game + "/ulmar_data/sys", home + "/Downloads/Mods", bin})
            ASSERT_TRUE(make_dirs(d));
        for (const char* f : {"/Downloads/pack.zip", "/Downloads/icons.rar"}) ASSERT_TRUE(file_write(home + f, "x"));
        game = test_fixture_game(home);
        ASSERT_FALSE(game.empty());
        env.set("HOME", home.c_str());
        env.set("PATH", bin.c_str());  // no system chooser: the in-app browser opens
        env.set("VRNT_WIDGET_LOG_TEXTS", "1");
        settings = settings_default;
        settings.game_dir = game;
        features_reset();
        reset_window();
        // The fixture port's bundle, as the launcher carries it: the game's
        // executable is checked against it.
        static const std::string bundle = test_read(test_binary_dir() + "/fixture_port.bundle");
        ASSERT_TRUE(bundle_load({(const uint8_t*)bundle.data(), bundle.size()}));
        // The check as the window starts it: the game found, the tools
        // looked for (none on this PATH), its lines in the Activity panel.
        ASSERT_TRUE(task_start("Checking", check_all_task));
        task_join_last();
        ASSERT_TRUE(log.open(dir + "/widgets.jsonl"));
    }
    void TearDown() override {
        log.close();
        task_join_last();
        (void)test_eventually([&] { return !pick.busy.load(); }, std::chrono::seconds(5));
        pick.done.store(0);
        browser = Browser_State{};
        reset_window();
        zo_i18n::lang_select(0);
        settings = settings_default;
        Kit::TearDown();
    }
    static void reset_window() {
        tab = 0;
        lang_next = -1;
        update_dialog = Update_Dialog::Hidden;
        no_compiler_dialog = No_Compiler_Dialog::Settled;
        confirm_discard = confirm_hd_discard = confirm_hd_uninstall = false;
    }
    void put(std::string_view path, std::string_view text = "x") {
        ASSERT_TRUE(make_dirs(path.substr(0, path.rfind('/'))));
        ASSERT_TRUE(file_write(path, text));
    }
    // Every mod imported, as the imports leave the data folder.
    void import_every_mod() {
        put(data_path("hd", "corvanthile_hd.txt"), "zip=/home/u/Downloads/VHDP.zip\nregion=u\n");
        put(data_path("hd", "corvanthile_hd_gui.txt"), "archive=gui.7z\nfiles=1200\n");
        put(data_path("hd", "sys", "a.pac"), "hd");
        put(game + "/ulmar_data/sys/A.PAC");
        put(data_path("mod_src", "hardmode", "VARNHT_Hard_QTV+30.txt"));
        put(data_path("mod_src", "sculpt", "VRNX_Sculpting.bin"));
        put(data_path("mod_src", "hdmodels", "SupportFiles", "Varnholt HD Models.exe"));
        put(data_path("button_icons", "button_ps.dds"));
        put(data_path("button_icons", "button_xb.dds"));
        settings.button_icons = true;
        features_reset();
    }
    // Imports the archive as the Features tab's Import does, to its end.
    void import_archive(const std::string& name, std::string_view bytes, bool room = true) {
        std::string path = dir + "/" + name;
        ASSERT_TRUE(file_write(path, bytes));
        hd_disk_free = room ? [](std::string_view) { return Disk_Free{}; } : [](std::string_view) {
            return Disk_Free{1'000'000, true};
        };
        ASSERT_TRUE(mod_import_start(path));
        task_join_last();
        hd_disk_free = disk_free;
        ASSERT_TRUE(task.failed.load());
    }
    // One frame of the window with the pointer at (x, y) and the wheel
    // turned by `notches` (away from the user), taken as the frame loop
    // takes the platform's input.
    std::vector<Logged> frame(int64_t x, int64_t y, float notches = 0) {
        pick_poll();
        zo_input::Input_State in;
        in.mouse_x = float(x);
        in.mouse_y = float(y);
        in.wheel_y = notches;
        begin_input(in);
        draw_window(ui);
        end();
        return log.next();
    }
    // A notch of the wheel away from the user over (x, y): one frame.
    void wheel_at(int64_t x, int64_t y) {
        frame(x, y, 1);
        frame(-1, -1);
    }
    // Over each tab, outside the Activity log: the log must stay where it
    // is. Then over the log's newest line, up and back down: it must follow
    // its newest line again. A "wheel" line for each turn that did
    // otherwise.
    std::vector<Logged> wheel_turns(const std::vector<Logged>& drawn) {
        std::vector<Logged> out;
        std::optional<Logged> line;
        for (const Logged& z : drawn)
            if (z.kind == "log_line") line = z;
        if (!line) return out;
        for (const Logged& z : drawn) {
            if (z.kind != "tab") continue;
            wheel_at(z.r.x + z.r.w / 2, z.r.y + z.r.h / 2);
            if (log_scroll != 0)
                out.push_back({"wheel", "", "a turn over the tab " + z.label + " moved the log", "", {}});
            log_scroll = 0;
        }
        int64_t x = line->r.x + line->r.w / 2, y = line->r.y + line->r.h / 2;
        wheel_at(x, y);
        frame(x, y, -1000);
        if (log_scroll != 0) out.push_back({"wheel", "", "the log did not follow its newest line again", "", {}});
        log_scroll = 0;
        frame(-1, -1);
        return out;
    }
    // A few frames of the window (the first ones settle heights), then
    // each tooltip shown in turn, then the wheel turned: what they drew.
    std::vector<Logged> frames() {
        std::vector<Logged> last;
        for (int i = 0; i < 3; i++) last = frame(-1, -1);
        std::vector<Logged> all = last;
        for (Logged& w : wheel_turns(last)) all.push_back(std::move(w));
        for (const Logged& z : last) {
            if (z.kind != "tip_zone" || !tips_shown.insert(z.id + "\t" + z.label).second) continue;
            int64_t x = z.r.x + z.r.w / 2, y = z.r.y + z.r.h / 2;
            frame(x, y);
            now_ns += 2'000'000'000;  // past the tooltip's delay
            for (Logged& d : frame(x, y)) {
                if (d.kind == "drawn" || d.kind == "cut" || d.kind == "past") all.push_back(std::move(d));
            }
            frame(-1, -1);
        }
        return all;
    }
    // The result lines of a cross build, an Android build and an HD
    // import in the log, as their tasks log them, and more lines before
    // them than the log shows.
    void log_results() {
        std::string out = data_dir + "/cross/android-arm64", readme = out + "/README.txt";
        for (int i = 1; i <= 12; i++)
            logf(task, "Compiling %lld of %lld {file|files} on %lld {core|cores}", (long long)i, 12LL, 8LL);
        logf(task,
             "A new signing key for your APKs: %s (keep it: an update installs over the app only when signed by "
             "the same key)",
             (data_dir + "/apk-signing/key.pem").c_str());
        logf(task, "Built %s: install it on the %.*s device; %s says how, and where the game's files go.",
             (out + "/Corvanthile.apk").c_str(), 7, "Android", readme.c_str());
        logf(task, "Built %s: copy the folder %s to the %.*s computer (its README.txt says how).",
             (data_dir + "/cross/linux-arm64/Corvanthile").c_str(), (data_dir + "/cross/linux-arm64").c_str(), 11,
             "ARM64 Linux");
        logf(task, "HD Fonts and GUI imported: %lld {file|files} in %s. HD Textures is On.", 1200LL,
             (data_dir + "/hd/hd_textures").c_str());
    }
    // The game's executable changed (a byte of its code, as in a modified
    // copy) or put back; the check run again as a new folder's is.
    std::string exe_before;
    void change_exe(bool changed) {
        std::string exe = game + "/ulmar_data/prog/win/bin/varnhtimg.exe";
        if (changed) {
            ASSERT_TRUE(file_read(exe, &exe_before));
            std::string changed = exe_before;
            ASSERT_GT(changed.size(), 0x400u + 100);
            changed[0x400 + 100] = char(changed[0x400 + 100] ^ 0xff);  // in the code the check hashes
            ASSERT_TRUE(file_write(exe, changed));
        } else {
            ASSERT_TRUE(file_write(exe, exe_before));
        }
        recheck();
    }
    // The check as the window starts it, its lines in the Activity panel
    // again for the views after this one.
    void recheck() {
        ASSERT_TRUE(task_start("Checking", check_all_task));
        task_join_last();
    }
    // A build at its compile: the step before it left its status, and the
    // one unit's compiler runs until the task is cancelled.
    static void compile_body(Task& t) {
        set_status(t, 0.05f, "Unpacking the sources: %lld of %lld", 22LL, 22LL);
        const std::string dir = data_dir + "/walk-compile";
        static Compile_Lists lists;
        const Unit units[] = {{dir + "/src/p1.c", dir + "/obj/p1.o", &lists.page}};
        compile(t, dir + "/cc", lists, units, dir + "/src", dir + "/obj");
    }
    void start_compile() {
        const std::string dir = data_dir + "/walk-compile";
        put(dir + "/src/p1.c", "int x;\n");
        ASSERT_TRUE(make_dirs(dir + "/obj"));
        put(dir + "/cc", "#!/bin/sh\n[ \"$1\" = --version ] && { echo fakecc 1; exit 0; }\nexec /bin/sleep 300\n");
        ASSERT_EQ(chmod((dir + "/cc").c_str(), 0755), 0);
        tab = 0;
        ASSERT_TRUE(task_start("Build", compile_body));
        // Until the compiler runs: the compile's line is in the log.
        (void)test_eventually(
            [] {
                std::lock_guard<std::mutex> lock(task.mu);
                return !task.lines.empty() && task.lines.back().starts_with("Compiling");
            },
            std::chrono::seconds(10));
    }
    void open_browser(Pick_Kind kind) {
        pick_kind = kind;
        browse();
        pick_settle();
        ASSERT_TRUE(browser_open()) << "kind " << int(kind);
    }
};

std::vector<View> running_jobs() {
    auto none = [](Walk&) {};
    std::vector<View> jobs;
    const std::string index = "hash of every texture\n";
    const std::string texel = "texel data of the menu";
    jobs.push_back({"ZIP import in progress", 0, 0,
                    [](Walk&) { job_running(zo_i18n::tr_later("Unpacking the ZIP"), false); },
                    [](Walk&) { task.running = false; }});
    jobs.push_back({"RAR5 import checking what is there", 0, 0,
                    [](Walk&) { job_running(zo_i18n::tr_later("Unpacking"), true); },
                    [](Walk&) { task.running = false; }});
    jobs.push_back({"ZIP cut short", 0, 0,
                    [=](Walk& w) {
                        w.import_archive("cut.zip", zip_of({{"Mod/hd_textures/hash_database.txt", index},
                                                            {"Mod/hd_textures/menu/t2.dds", texel, 100000}}));
                    },
                    none});
    jobs.push_back({"ZIP with a password", 0, 0,
                    [=](Walk& w) {
                        w.import_archive("locked.zip", zip_of({{"Mod/hd_textures/hash_database.txt", index},
                                                               {"Mod/hd_textures/menu/t2.dds", texel, -1, true}}));
                    },
                    none});
    jobs.push_back({"ZIP on a full disk", 0, 0,
                    [=](Walk& w) {
                        w.import_archive("full.zip",
                                         zip_of({{"Mod/hd_textures/hash_database.txt", index},
                                                 {"Mod/hd_textures/menu/t2.dds", std::string(3'000'000, 'x')}}),
                                         false);
                    },
                    none});
    // The index, then the texture's header saying `size` bytes and the
    // compression information `comp`, its bytes, and the end when whole.
    auto rar_of = [=](uint64_t size, uint64_t comp, bool whole) {
        uint32_t crc = uint32_t(crc32_z(0, reinterpret_cast<const Bytef*>(texel.data()), texel.size()));
        return rar5_test::archive_start() + rar5_test::stored_entry("hd_textures/hash_database.txt", index) +
               rar5_test::entry_header("hd_textures/menu/t2.dds", size, size, &crc, comp) + texel +
               (whole ? rar5_test::archive_end() : "");
    };
    jobs.push_back(
        {"RAR5 cut short", 0, 0, [=](Walk& w) { w.import_archive("cut.rar", rar_of(100000, 0, false)); }, none});
    // Compression information 0x40: a solid entry, refused as an encrypted one is.
    jobs.push_back({"RAR5 solid or encrypted", 0, 0,
                    [=](Walk& w) { w.import_archive("solid.rar", rar_of(texel.size(), 0x40, true)); }, none});
    jobs.push_back({"AppImage written", 0, 0,
                    [](Walk& w) {
                        task_clear();
                        {
                            std::lock_guard<std::mutex> lock(task.mu);
                            task.name = "Cross-Compile";
                        }
                        std::string tree = w.dir + "/runtime", bin = w.dir + "/Corvanthile";
                        ASSERT_TRUE(make_dirs(tree + "/appimage"));
                        ASSERT_TRUE(file_write(tree + "/appimage/runtime-x86_64", "runtime"));
                        cross_test::load_bundle(tree, "walk runtime");
                        ASSERT_TRUE(file_write(bin, "#!/bin/sh\n"));
                        ASSERT_TRUE(appimage_pack(task, bin + ".AppImage", bin, true, "ZQR_X=1\n", "x86_64"));
                    },
                    [](Walk&) {
                        static const std::string bundle = test_read(test_binary_dir() + "/fixture_port.bundle");
                        ASSERT_TRUE(bundle_load({(const uint8_t*)bundle.data(), bundle.size()}));
                    }});
    jobs.push_back({"APK that cannot be written", 0, 0,
                    [](Walk& w) {
                        task_clear();
                        {
                            std::lock_guard<std::mutex> lock(task.mu);
                            task.name = "Cross-Compile";
                        }
                        std::vector<Apk_Entry> entries = {{"lib/arm64-v8a/libmain.so", "", 4096, w.dir + "/gone.so"}};
                        task.failed = !apk_write(task, w.dir + "/Corvanthile.apk", entries);
                        ASSERT_TRUE(task.failed.load());
                    },
                    none});
    jobs.push_back({"import of a folder", 0, 0,
                    [](Walk& w) {
                        std::string folder = w.dir + "/folder.zip";
                        ASSERT_TRUE(make_dirs(folder));
                        ASSERT_TRUE(mod_import_start(folder));
                        task_join_last();
                        ASSERT_TRUE(task.failed.load());
                    },
                    none});
    jobs.push_back({"import cancelled", 0, 0,
                    [](Walk&) {
                        static std::atomic<bool> started;
                        started = false;
                        ASSERT_TRUE(task_start("HD Textures", [](Task& t) {
                            unpack_status(t, zo_i18n::tr_later("Unpacking the ZIP"), false);
                            started = true;
                            (void)test_eventually([&] { return t.cancel.load(); });
                        }));
                        (void)test_eventually([&] { return started.load(); });
                        task_cancel();
                        task_join_last();
                    },
                    none});
    return jobs;
}

struct Verdicts {
    std::map<std::string, std::string> lines;  // "verdict\ttext" -> the first view that showed it
    std::vector<std::string> failures;
};

// One language per test: the languages walk side by side, each in a time of
// its own.
TEST_P(Walk, every_view_in_every_language_is_translated_and_whole) {
    auto none = [](Walk&) {};
    std::vector<View> views;
    for (int64_t t = 0; t < TAB_COUNT; t++) {
        std::string name(TAB_LABELS[t]);
        // The tab at the default size, then whole (a window tall enough for
        // every row: the option pages scrolled through).
        views.push_back({name, 1080, 760, [t](Walk&) { tab = t; }, none});
        views.push_back({name + " (whole)", 1080, 6000, [t](Walk&) { tab = t; }, none});
    }
    for (const Cross_Target& ct : CROSS_TARGETS) {
        std::string id(ct.id);
        views.push_back({"Cross-Compile " + id, 1080, 6000,
                         [id](Walk&) {
                             tab = 1;
                             settings.cross_target = id;
                         },
                         none});
    }
    views.push_back({"Features & Mods, every mod imported", 1080, 6000,
                     [](Walk& w) {
                         w.import_every_mod();
                         tab = 4;
                     },
                     none});
    for (Key_Capture step : {Key_Capture::Key_To_Change, Key_Capture::Game_Key}) {
        views.push_back({"Input Map, capturing a key (" + std::to_string(int(step)) + ")", 1080, 760,
                         [step](Walk&) {
                             tab = 5;
                             im_capture = step;
                             im_phys = 20;  // Q
                         },
                         [](Walk&) { im_capture = Key_Capture::Off; }});
    }
    views.push_back({"Home, a task running", 1080, 760,
                     [](Walk&) {
                         tab = 0;
                         // A step as the build reports it, begun 75 s ago.
                         set_status(task, 0.4f, "Compiling: %lld of %lld (%.*s)", 3LL, 10LL, 8, "zqr_ai.c");
                         std::lock_guard<std::mutex> lock(task.mu);
                         task.name = "Build";
                         task.status_since = Kit::now_ns - 75'000'000'000;
                         task.running = true;
                     },
                     [](Walk&) { task.running = false; }});
    views.push_back({"Home, the results of a build and an import", 1080, 760,
                     [](Walk& w) {
                         tab = 0;
                         w.log_results();
                     },
                     [](Walk& w) { w.recheck(); }});
    views.push_back({"Home, a changed game executable", 1080, 760, [](Walk& w) { w.change_exe(true); },
                     [](Walk& w) { w.change_exe(false); }});
    views.push_back({"Cross-Compile, a changed game executable", 1080, 760,
                     [](Walk& w) {
                         w.change_exe(true);
                         tab = 1;
                     },
                     [](Walk& w) { w.change_exe(false); }});
    views.push_back({"Home, a build compiling", 1080, 760, [](Walk& w) { w.start_compile(); },
                     [](Walk& w) {
                         task_cancel();
                         task_join_last();
                         w.recheck();
                     },
                     [](Walk&, const std::vector<Logged>& drawn) -> std::string {
                         int64_t cpus = std::max<int64_t>(host_logical_cpus(), 1);
                         std::string want(zo_i18n::trf("Compiling %lld of %lld {file|files} on %lld {core|cores}", 1LL,
                                                       1LL, (long long)cpus));
                         std::optional<Logged> status = logged_id(drawn, "text", "activity_status");
                         std::string shown = status ? status->label : "";
                         return shown.starts_with(want)
                                    ? ""
                                    : "the status \"" + shown + "\" names another step than \"" + want + "\"";
                     }});
    // The running jobs and their ends, each on the Activity panel (Home)
    // and on the Features tab.
    for (const View& j : running_jobs()) {
        for (int64_t t : {0, 4}) {
            views.push_back({std::string(TAB_LABELS[t]) + ", " + j.name, 1080, 760,
                             [t, set = j.set](Walk& w) {
                                 set(w);
                                 tab = t;
                             },
                             j.unset});
        }
    }
    views.push_back({"Home, built by another version", 1080, 760,
                     [](Walk& w) {
                         tab = 0;
                         w.put(data_path("game", "Corvanthile"));
                     },
                     [](Walk&) { unlink(std::string(data_path("game", "Corvanthile")).c_str()); }});
    views.push_back({"Update dialog", 1080, 760, [](Walk&) { update_dialog = Update_Dialog::Shown; },
                     [](Walk&) { update_dialog = Update_Dialog::Hidden; }});
    views.push_back({"No-compiler dialog", 1080, 760, [](Walk&) { no_compiler_dialog = No_Compiler_Dialog::Shown; },
                     [](Walk&) { no_compiler_dialog = No_Compiler_Dialog::Settled; }});
    views.push_back({"Discard movies dialog", 1080, 760, [](Walk&) { confirm_discard = true; },
                     [](Walk&) { confirm_discard = false; }});
    views.push_back({"Discard old assets dialog", 1080, 760, [](Walk&) { confirm_hd_discard = true; },
                     [](Walk&) { confirm_hd_discard = false; }});
    views.push_back({"Uninstall dialog", 1080, 760, [](Walk&) { confirm_hd_uninstall = true; },
                     [](Walk&) { confirm_hd_uninstall = false; }});
    for (Pick_Kind kind : {Pick_Kind::Game_Folder, Pick_Kind::Save_Folder, Pick_Kind::Mod_Archive}) {
        views.push_back({"Browser, kind " + std::to_string(int(kind)), 1080, 760,
                         [kind](Walk& w) { w.open_browser(kind); }, [](Walk&) { browser = Browser_State{}; }});
    }
    // Each of them again at the window's minimum.
    for (size_t i = 0, n = views.size(); i < n; i++) {
        View small = views[i];
        small.name += " at 940";
        small.w = 940;
        if (small.h == 760) small.h = 640;
        views.push_back(small);
    }

    const std::string out_dir = test_binary_dir() + "/i18n-walk";
    ASSERT_TRUE(make_dirs(out_dir));
    std::vector<std::string> failures;
    {
        const size_t li = GetParam();
        const std::string code(zo_i18n::LANGS[li].code);
        zo_i18n::lang_select((int64_t)li);
        fonts_make(ui);
        std::set<std::string> vocab;
        if (li > 0) vocab = catalog_vocabulary(code);
        // The language menu names each language in itself.
        for (const zo_i18n::Lang& l : zo_i18n::LANGS) {
            std::set<std::string> ws = words_of(l.name);
            vocab.insert(ws.begin(), ws.end());
        }
        tips_shown.clear();
        Verdicts v;
        std::set<std::string> notes_told;
        for (const View& view : views) {
            settings = settings_default;
            settings.game_dir = game;
            reset_window();
            view.set(*this);
            if (HasFatalFailure()) return;
            ren::renderer_resize(r, view.w, view.h);
            std::vector<Logged> drawn = frames();
            // What the frame's tooltips show: a text cut here may be whole there.
            std::vector<std::string_view> tips;
            for (const Logged& d : drawn) {
                if (d.kind == "tip_zone") tips.push_back(zo_i18n::tr(d.label));
            }
            for (const Logged& d : drawn) {
                bool on_hover = std::any_of(tips.begin(), tips.end(), [&](std::string_view t) {
                    return t.find(d.label) != std::string_view::npos;
                });
                if ((d.kind == "cut" && !on_hover) || d.kind == "past" || d.kind == "wheel") {
                    if (v.lines.emplace(d.kind + "\t" + d.label, view.name).second)
                        failures.push_back(code + ", " + view.name + ": " + d.kind + ": " + d.label);
                } else if ((d.kind == "drawn" || d.kind == "log_line") && li > 0) {
                    std::vector<std::string> fw = foreign_words(d.label, vocab);
                    std::string verdict = fw.empty() ? "ok" : "english";
                    // Texts that differ only in their figures (a clock) count once.
                    std::string shape = d.label;
                    for (char& c : shape) c = (c >= '0' && c <= '9') ? '0' : c;
                    bool fresh = v.lines.emplace(verdict + "\t" + shape, view.name).second;
                    if (!fw.empty() && fresh) {
                        std::string words;
                        for (const std::string& w : fw) words += (words.empty() ? "" : " ") + w;
                        failures.push_back(code + ", " + view.name + ": not translated (" + words + "): " + d.label);
                    }
                }
            }
            // The notes of neighbouring rows (of one section) start at one x
            // and never touch.
            const Logged* above = nullptr;
            for (const Logged& d : drawn) {
                if (d.kind != "note_box") continue;
                if (above && above->id == d.id) {
                    std::string how = d.r.x != above->r.x                ? "starts at another x than"
                                      : d.r.y <= above->r.y + above->r.h ? "touches"
                                                                         : "";
                    if (!how.empty() && notes_told.insert(above->label + "\t" + d.label).second)
                        failures.push_back(code + ", " + view.name + ": the note of " + d.label + " " + how +
                                           " the note of " + above->label);
                }
                above = &d;
            }
            if (view.check) {
                std::string why = view.check(*this, drawn);
                if (!why.empty()) failures.push_back(code + ", " + view.name + ": " + why);
            }
            view.unset(*this);
        }
        std::ofstream f(out_dir + "/" + code + ".txt", std::ios::trunc);
        for (const auto& [line, where] : v.lines) {
            std::string one = line;
            std::replace(one.begin(), one.end(), '\n', ' ');
            f << one << "\t" << where << "\n";
        }
    }
    std::string report;
    for (const std::string& s : failures) report += s + "\n";
    EXPECT_TRUE(failures.empty()) << failures.size() << " texts:\n" << report;
}

// Each reason a job used to build in English, read in German on the
// Activity panel: the unpacking's progress, a ZIP's and a RAR's refusal,
// an archive that is a folder, the AppImage's line and the APK's reason.
struct Reasons : Walk {};

TEST_P(Reasons, read_in_the_language_of_the_window) {
    zo_i18n::lang_select((int64_t)GetParam());
    ASSERT_EQ(zo_i18n::LANGS[GetParam()].code, "de");
    // What the panel shows of the record: the status and the log's lines.
    auto shown = [] {
        std::lock_guard<std::mutex> lock(task.mu);
        std::string all = zo_i18n::format_args_tr(task.status_format, task.status) + "\n";
        size_t skip = task.lines.size() - task.line_formats.size();
        for (size_t i = skip; i < task.lines.size(); i++)
            all += zo_i18n::format_args_tr(task.line_formats[i - skip], task.lines[i]) + "\n";
        return all;
    };
    const std::map<std::string, std::vector<std::string>> want = {
        {"ZIP import in progress", {"Entpacke das ZIP: 1203 von 2451 Dateien (12,3 von 25,1 GB), gerade t2.dds"}},
        {"RAR5 import checking what is there", {"Entpacke: 1203 von 2451 Dateien (12,3 von 25,1 GB), prüfe t2.dds"}},
        {"ZIP cut short",
         {"Mod/hd_textures/menu/t2.dds kann nicht aus dem ZIP entpackt werden: Das ZIP endet zu früh (bei "}},
        {"ZIP with a password",
         {"Mod/hd_textures/menu/t2.dds kann nicht aus dem ZIP entpackt werden: Die Datei ist verschlüsselt (das ZIP "
          "hat ein Passwort), was dieser Launcher nicht liest: Erstelle das ZIP ohne Passwort neu."}},
        {"ZIP on a full disk", {"Zu wenig Platz: "}},
        {"RAR5 cut short", {"hd_textures/menu/t2.dds kann nicht entpackt werden (Das RAR-Archiv endet zu früh (bei "}},
        {"RAR5 solid or encrypted", {"nicht unterstützt (verschlüsselt, solid, geteilt oder RAR 7)"}},
        {"AppImage written",
         {" MB, nicht komprimiert: Installiere squashfs-tools (mksquashfs) für eine kleinere Datei)"}},
        {"APK that cannot be written",
         {"Corvanthile.apk kann nicht geschrieben werden: " + dir + "/gone.so kann nicht gelesen werden."}},
        {"import of a folder", {"/folder.zip kann nicht geöffnet werden: es ist ein Ordner."}},
        {"import cancelled", {"Abgebrochen."}},
    };
    for (const View& j : running_jobs()) {
        SCOPED_TRACE(j.name);
        settings.game_dir = game;
        j.set(*this);
        if (HasFatalFailure()) return;
        std::string text = shown();
        ASSERT_TRUE(want.count(j.name));
        for (const std::string& w : want.at(j.name)) EXPECT_NE(text.find(w), std::string::npos) << text;
        j.unset(*this);
    }
}

INSTANTIATE_TEST_SUITE_P(, Reasons, testing::Values<size_t>(6));

INSTANTIATE_TEST_SUITE_P(, Walk, testing::Range<size_t>(0, std::size(zo_i18n::LANGS)),
                         [](const testing::TestParamInfo<size_t>& p) {
                             std::string code(zo_i18n::LANGS[p.param].code);
                             std::replace(code.begin(), code.end(), '-', '_');
                             return code;
                         });

}  // namespace
}  // namespace launcher
