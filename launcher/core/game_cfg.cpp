// The game's configuration file. Index: [SECTION] Writing, Import.
#include "launcher/core/game_cfg.h"
#include "shared/zo_system/base/text.h"

#include "launcher/core/coalescing_worker.h"
#include "launcher/core/game_state.h"
#include "launcher/core/host/host.h"
#include "launcher/core/mod_catalog.h"
#include "launcher/core/own_dir.h"
#include "launcher/core/paths.h"
#include "launcher/core/mod_services.h"
#include "launcher/core/remap.h"
#include "launcher/core/settings.h"
#include "launcher/core/task.h"
#include "launcher/core/wake.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/temp.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <mutex>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace launcher {

// [SECTION] Writing

static void add(std::string& b, std::string_view s) { b.append(s.data(), s.size()); }

static void addf(std::string& b, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
static void addf(std::string& b, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    add(b, temp_vprintf(fmt, ap));
    va_end(ap);
}

int64_t cfg_pipe_threads(int64_t pipe_threads, int64_t cpus) {
    if (cpus < 1) return 1;  // the count could not be read
    if (pipe_threads == 0) return std::clamp<int64_t>(cpus / 2, 1, 8);
    return std::min({std::max<int64_t>(pipe_threads, 1), std::max<int64_t>(cpus - 1, 1), int64_t(16)});
}

// The overlay's messages where no window waits for them: the task's log
// when a task writes the file, else standard error.
static void mods_tell(const Mods_Log& log, Task* t);

// The option lines; for this computer the mods overlay line follows
// `mods_made` when given, else a rebuild of the overlay made here.
static void game_lines(std::string& b, bool cross, std::string_view id, bool android, const bool* mods_made);

void cfg_game_lines_for(std::string& b, bool cross, std::string_view id, bool android) {
    game_lines(b, cross, id, android, nullptr);
}

static void game_lines(std::string& b, bool cross, std::string_view id, bool android, const bool* mods_made) {
    const Settings& s = settings;
    std::vector<std::string> save_dirs = settings_save_dirs();

    std::string args = temp_printf("-Shadow=%ld -MSAA=%ld", long(s.shadow_res == 0 ? 512 : s.shadow_res),
                                   long(s.aa_quality >= 2 && !s.fxaa && !s.taa ? s.aa_quality : 0))
                           .data();
    const Resolution& res = RESOLUTIONS[std::clamp<int64_t>(s.resolution, 0, 27)];
    if (res.w != 1280 || res.h != 720) args += temp_printf(" -Width=%ld -Height=%ld", long(res.w), long(res.h));
    if (s.voice) args += " -VoiceJPMode";
    addf(b, "ZQR_GAME_ARGS=%s\n", args.c_str());

    bool sub_ok = s.subtitles >= 0 && s.subtitles < 8 && s.subtitles < subtitle_count();
    addf(b, "ZQR_LANGUAGE=%s\n", temp_cstr(sub_ok ? SUBTITLE_IDS[s.subtitles] : "english"));

    if (!save_dirs.empty()) {
        std::string joined;
        for (size_t i = 0; i < save_dirs.size(); i++) {
            if (i) joined += '|';
            joined += save_dirs[i];
        }
        addf(b, "ZQR_SAVE_DIRS=%s\n", joined.c_str());
    }

    if (!cross) {
        std::string_view hd = hd_dir();
        if (!hd.empty() && (s.hd || file_exists(pjoin({hd, "discarded.txt"}))))
            addf(b, "ZQR_HD_DIR=%s\n", temp_cstr(hd));
        // Made here, outside any task or window: the overlay's messages go to
        // standard error. Its answer says whether the game has an overlay.
        bool made = mods_made ? *mods_made : false;
        if (!mods_made) {
            Mods_Log log;
            made = mods_make(log);
            mods_tell(log, nullptr);
        }
        if (made) addf(b, "ZQR_MOD_DIR=%s\n", temp_cstr(data_path(DATA_MODS)));
        if ((s.button_icons || s.force_buttons == 3 || s.force_buttons == 4) && bb_ready())
            addf(b, "ZQR_BUTTON_ICONS=%s\n", temp_cstr(data_path(DATA_BUTTON_ICONS)));
    }
    if (s.force_buttons > 0)
        addf(b, "ZQR_FORCE_BUTTONS=%s\n", temp_cstr(FORCE_BUTTON_IDS[std::min<int64_t>(s.force_buttons, 4)]));
    Movie_Choice movies = movie_files();
    if (movies.files == Movie_Files::Bink) add(b, "ZQR_MOVIES=bink\n");
    if (s.movie_colors) add(b, "ZQR_MOVIE_COLORS=original\n");

    struct Pct {
        const char* key;
        int64_t value;
    };
    const Pct pcts[] = {
        {"ZQR_VOL_MUSIC", s.vol_music},           {"ZQR_VOL_SFX", s.vol_sfx},
        {"ZQR_VOL_VOICE", s.vol_voice},           {"ZQR_GUI_SCALE", s.gui_scale},
        {"ZQR_MOUSE_SENS", s.mouse_sens},         {"ZQR_MOVIE_BRIGHTNESS", s.movie_brightness},
        {"ZQR_MOVIE_CONTRAST", s.movie_contrast}, {"ZQR_MOVIE_SATURATION", s.movie_saturation},
    };
    for (const Pct& p : pcts)
        if (p.value != 100) addf(b, "%s=%ld\n", p.key, long(p.value));
    if (s.boost) add(b, "ZQR_BOOST=1\n");
    std::string_view pad = pad_map_text(s);
    if (!pad.empty()) addf(b, "ZQR_PAD_MAP=%s\n", temp_cstr(pad));
    std::string_view keys = key_map_text(s);
    if (!keys.empty()) addf(b, "ZQR_KEY_MAP=%s\n", temp_cstr(keys));

    if (s.fps == -1) add(b, "ZQR_FPS=vsync\n");
    else if (s.fps == 30 || s.fps > 60) addf(b, "ZQR_FPS=%ld\n", long(s.fps));
    if (s.shadow_res == 0) add(b, "ZQR_NO_SHADOWS=1\n");
    if (s.memory_2gb) add(b, "ZQR_GUEST_2GB=1\n");
    if (s.stretch) add(b, "ZQR_STRETCH=1\n");
    if (s.fx_full) add(b, "ZQR_VK_HALF_FX=0\n");
    if (s.minimap_circle) add(b, "ZQR_MINIMAP_CIRCLE=1\n");
    if (s.fullscreen) add(b, "ZQR_FULLSCREEN=1\n");
    if (s.hdr) addf(b, "ZQR_HDR=1\nZQR_HDR_PEAK=%ld\nZQR_HDR_PAPER=%ld\n", long(s.hdr_peak), long(s.hdr_paper));
    if (s.aniso) add(b, "ZQR_VK_ANISO=16\n");
    if (s.steam_off) add(b, "ZQR_NO_STEAM=1\n");
    if (!s.audio) add(b, "ZQR_NO_AUDIO=1\n");
    if (!s.vibration) add(b, "ZQR_VIBRATION=0\n");
    if (!s.cutscene_blur) add(b, "ZQR_CUTSCENE_BLUR=0\n");
    if (s.pad_once) add(b, "ZQR_PAD_ONCE=1\n");
    if (s.skip_movies || movies.files == Movie_Files::None) add(b, "ZQR_SKIP_MOVIES=1\n");
    if (s.tools && s.profiler && !android) add(b, "ZQR_PROF=1\n");

    if (s.fsr && id == "linux_arm64") add(b, "ZQR_FSR=1\n");
    else if (s.taa && !android) add(b, "ZQR_TAA=1\n");
    else if (s.fxaa && s.aa_quality >= 2) addf(b, "ZQR_FXAA=%ld\n", long(s.aa_quality));

    int64_t pipes = android ? s.pipe_threads : cfg_pipe_threads(s.pipe_threads, host_logical_cpus());
    addf(b, "ZQR_VK_PIPE_THREADS=%ld\n", long(pipes));
}

// The macOS library `name` the built game loads: data_path("game")/name when
// that file exists, else the launcher bundle's copy, else empty. In
// temporary memory.
static std::string_view mac_lib(std::string_view name) {
    std::string_view in_game = pjoin({data_path(DATA_GAME), name});
    if (file_exists(in_game)) return in_game;
    std::string frameworks = host_app_frameworks_dir();
    if (!frameworks.empty()) {
        std::string_view in_app = pjoin({frameworks, name});
        if (file_exists(in_app)) return in_app;
    }
    return {};
}

static std::string_view cfg_text_for(const bool* mods_made);

std::string_view cfg_text() { return cfg_text_for(nullptr); }

static std::string_view cfg_text_for(const bool* mods_made) {
    std::string game_dir = settings_get(&Settings::game_dir);
    std::string b;
    b.reserve(1024);
    add(b, "# Corvanthile's settings, written by the launcher's Build (the environment overrides them)\n");
    addf(b, "ZQR_GAME_DIR=%s\n", game_dir.c_str());
    addf(b, "ZQR_EXE=%s\n", temp_cstr(pjoin({game_dir, "ulmar_data", "prog", "win", "bin", "varnhtimg.exe"})));
    addf(b, "ZQR_CDRIVE=%s\n", temp_cstr(data_path(DATA_CDRIVE)));
    std::string_view vk = mac_lib("libMoltenVK.dylib");
    if (!vk.empty()) addf(b, "ZQR_VK_LIB=%s\n", temp_cstr(vk));
    std::string_view sdl = mac_lib("libSDL2-2.0.0.dylib");
    if (!sdl.empty()) addf(b, "ZQR_SDL_LIB=%s\n", temp_cstr(sdl));
    game_lines(b, false, {}, false, mods_made);
    return temp_copy(b);
}

static int64_t file_size(std::string_view path) {
    struct stat st;
    if (stat(temp_cstr(path), &st) != 0) return -1;
    return int64_t(st.st_size);
}

void mac_libs_copy(std::string_view frameworks, std::string_view dir) {
    if (frameworks.empty() || dir.empty()) return;
    (void)own_path_make_dirs(dir);
    for (std::string_view name : {"libMoltenVK.dylib", "libSDL2-2.0.0.dylib"}) {
        std::string src(pjoin({frameworks, name})), dst(pjoin({dir, name}));
        if (!file_exists(src) || (file_exists(dst) && file_size(dst) == file_size(src))) continue;
        std::string data;
        if (!file_read(src, &data)) continue;
        (void)own_path_write(dst, data, Write_Way::Atomic, 0755);
    }
}

// One writer of the configuration and the mods overlay at a time: a task's
// write_cfg waits for the window's rewrite in flight.
static std::mutex cfg_write_mutex;

// A write of the file: everything that reads the settings is taken when it
// is made (the file's text with and without the mods line, the overlay's
// inputs), so that cfg_job_run can go on another thread.
struct Cfg_Job {
    std::function<bool(Mods_Log&)> mods;  // empty: no mods layer, no overlay
    std::string with_mods, without_mods;  // the file's text either way
    std::string dir, frameworks;
};

static Cfg_Job cfg_job(std::string dir) {
    Cfg_Job job;
    job.mods = mods_prepare();
    const bool yes = true, no = false;
    job.with_mods = std::string(cfg_text_for(&yes));
    job.without_mods = std::string(cfg_text_for(&no));
    job.dir = std::move(dir);
    job.frameworks = host_app_frameworks_dir();
    return job;
}

// Rebuilds the overlay, copies the libraries and writes the file, under
// cfg_write_mutex; the overlay's messages go to *log.
static bool cfg_job_run(const Cfg_Job& job, Mods_Log* log) {
    size_t mark = temp_mark();
    bool made = job.mods && job.mods(*log);
    // Only into a folder of the launcher's own: one of the user's that a
    // link or a mount put at its place keeps its own files.
    Own_Dir own;
    bool ok = own_dir_at(job.dir, false, &own) == 0;
    if (ok) {
        mac_libs_copy(job.frameworks, job.dir);
        ok = settings_file_write(pjoin({job.dir, GAME_CFG}), made ? job.with_mods : job.without_mods);
    }
    temp_rewind(mark);
    return ok;
}

static void mods_tell(const Mods_Log& log, Task* t) {
    for (const Mods_Note& n : log.notes) {
        if (t) log_text(*t, n.text);
        else fprintf(stderr, "%s\n", n.text.en.c_str());
    }
}

bool write_cfg(std::string_view dir, Task* t) {
    Mods_Log log;
    bool ok;
    {
        std::lock_guard lock(cfg_write_mutex);
        ok = cfg_job_run(cfg_job(std::string(dir)), &log);
    }
    mods_tell(log, t);
    return ok;
}

bool refresh_game_cfg(Task* t) {
    std::string game(data_path(DATA_GAME));
    if (!file_exists(pjoin({game, GAME_CFG}))) return true;
    return write_cfg(game, t);
}

// [SECTION] Rewriting off the window's thread
//
// The window's rewrite: everything that reads the settings is done on the
// window's thread when it asks (the file's text with and without the mods
// line, the overlay's inputs); the worker rebuilds the overlay and writes
// the file, and keeps what the overlay said for the window to tell.

namespace {

struct Mods_Told {
    std::mutex mu;  // guards the fields below, nothing else
    Cfg_Mods_Report report;
};
// Never destroyed, like the worker that writes it.
Mods_Told& mods_told = *new Mods_Told;

// Keeps the rewrite's problems; the same problems as the rewrite before
// are no news to tell.
void mods_keep(const Mods_Log& log) {
    std::vector<zo_i18n::Text> problems;
    for (const Mods_Note& n : log.notes)
        if (n.problem) problems.push_back(n.text);
    std::lock_guard lock(mods_told.mu);
    Cfg_Mods_Report& r = mods_told.report;
    bool same = problems.size() == r.problems.size();
    for (size_t i = 0; same && i < problems.size(); i++) same = problems[i].en == r.problems[i].en;
    if (!same && !problems.empty()) r.episode++;
    r.problems = std::move(problems);
}

void cfg_worker_run(Cfg_Job& job) {
    Mods_Log log;
    {
        std::lock_guard write(cfg_write_mutex);
        (void)cfg_job_run(job, &log);
    }
    mods_keep(log);
    frame_wake();  // the tabs show what the rebuilt overlay holds
}

Coalescing_Worker<Cfg_Job>& cfg_worker = *new Coalescing_Worker<Cfg_Job>(cfg_worker_run);

}  // namespace

void refresh_game_cfg_start() {
    std::string game(data_path(DATA_GAME));
    if (!file_exists(pjoin({game, GAME_CFG}))) return;
    cfg_worker.post(cfg_job(game));
}

void refresh_game_cfg_wait() { cfg_worker.wait_idle(); }

Cfg_Mods_Report refresh_game_cfg_report() {
    std::lock_guard lock(mods_told.mu);
    return mods_told.report;
}

// [SECTION] Import

// The integer reader on the trimmed text.
static Int_Read cfg_import_num(std::string_view text) { return int_read(text_trim(text)); }

using Cfg_Keys = std::map<std::string, std::string, std::less<>>;

// Stores a valid integer from low to high of an imported key in the field;
// anything else leaves it.
static void cfg_import_pct(const Cfg_Keys& keys, std::string_view key, int64_t low, int64_t high,
                           int64_t Settings::*field) {
    auto it = keys.find(key);
    if (it == keys.end()) return;
    Int_Read n = cfg_import_num(it->second);
    if (n.valid && n.value >= low && n.value <= high) settings.*field = n.value;
}

// Whether the graphics values still are what preset `g` gives.
static bool preset_holds(const Settings& s, int64_t g) {
    Settings p = s;
    graphics_apply(p, g);
    return p.shadow_res == s.shadow_res && p.aa_quality == s.aa_quality && p.fxaa == s.fxaa && p.taa == s.taa &&
           p.fsr == s.fsr && p.dlss == s.dlss && p.fsr4 == s.fsr4;
}

bool cfg_import_keys(bool* changed, zo_i18n::Text* refused) {
    *changed = false;
    if (data_dir.empty()) return false;
    std::string text, path(pjoin({data_path(DATA_GAME), GAME_CFG}));
    if (!file_read_at_most(path, &text, SMALL_FILE_MAX)) {
        if (refused && errno != ENOENT) *refused = zo_i18n::file_read_reason(path, errno);
        return false;
    }

    Cfg_Keys all;
    std::string_view rest = text, line;
    while (text_next_line(&rest, &line)) {
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        size_t eq = line.find('=');
        std::string_view key = line.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view() : line.substr(eq + 1);
        all[std::string(key)] = std::string(value);
    }
    auto menu = all.find("ZQR_MENU_KEYS");
    if (menu == all.end()) return false;
    // Only the keys the game's menu lists, each exactly as written there.
    Cfg_Keys keys;
    for (std::string_view key : text_split(text_trim(menu->second), ',')) {
        auto it = all.find(key);
        if (it != all.end()) keys.insert(*it);
    }

    std::string before(settings_text());
    Settings& s = settings;
    auto get = [&](std::string_view key) -> const std::string* {
        auto it = keys.find(key);
        return it == keys.end() ? nullptr : &it->second;
    };
    auto set = [](const std::string* v) {
        std::string_view t = text_trim(*v);
        return !t.empty() && t != "0";
    };
    int64_t graphics_before = s.graphics;
    bool was_preset = graphics_before >= 0 && graphics_before <= 3 && preset_holds(s, graphics_before);

    if (auto v = get("ZQR_FULLSCREEN")) s.fullscreen = set(v);
    if (auto v = get("ZQR_STRETCH")) s.stretch = set(v);
    if (auto v = get("ZQR_MINIMAP_CIRCLE")) s.minimap_circle = text_trim(*v) == "1";
    if (auto v = get("ZQR_HDR")) s.hdr = set(v);
    cfg_import_pct(keys, "ZQR_HDR_PEAK", 400, 4000, &Settings::hdr_peak);
    cfg_import_pct(keys, "ZQR_HDR_PAPER", 80, 400, &Settings::hdr_paper);
    if (auto v = get("ZQR_FPS")) {
        std::string_view t = text_trim(*v);
        Int_Read n = cfg_import_num(*v);
        if (t == "vsync" || t == "max") s.fps = -1;
        else if (n.valid && std::find(std::begin(FPS_CHOICES), std::end(FPS_CHOICES), n.value) != std::end(FPS_CHOICES))
            s.fps = n.value;
    }
    if (auto v = get("ZQR_VK_ANISO")) s.aniso = cfg_import_num(*v).value >= 2;
    if (auto v = get("ZQR_VK_HALF_FX")) {
        Int_Read n = cfg_import_num(*v);
        s.fx_full = n.valid && n.value == 0;
    }
    if (auto v = get("ZQR_NO_SHADOWS")) {
        if (set(v)) s.shadow_res = 0;
        else if (s.shadow_res == 0) s.shadow_res = 512;
    }
    if (auto v = get("ZQR_NO_AUDIO")) {
        std::string_view t = text_trim(*v);
        s.audio = t.empty() || t == "0";
    }
    if (auto v = get("ZQR_VIBRATION")) s.vibration = *v != "0";
    if (auto v = get("ZQR_CUTSCENE_BLUR")) s.cutscene_blur = *v != "0";
    if (auto v = get("ZQR_PAD_ONCE")) s.pad_once = set(v);
    if (auto v = get("ZQR_SKIP_MOVIES"))
        if (movie_files().files != Movie_Files::None) s.skip_movies = set(v);
    if (auto v = get("ZQR_MOVIE_COLORS")) {
        std::string_view t = text_trim(*v);
        s.movie_colors = t == "0" || t == "original";
    }
    cfg_import_pct(keys, "ZQR_VOL_MUSIC", 0, 100, &Settings::vol_music);
    cfg_import_pct(keys, "ZQR_VOL_SFX", 0, 100, &Settings::vol_sfx);
    cfg_import_pct(keys, "ZQR_VOL_VOICE", 0, 100, &Settings::vol_voice);
    cfg_import_pct(keys, "ZQR_MOUSE_SENS", 20, 400, &Settings::mouse_sens);
    cfg_import_pct(keys, "ZQR_GUI_SCALE", 50, 200, &Settings::gui_scale);
    cfg_import_pct(keys, "ZQR_MOVIE_BRIGHTNESS", 0, 200, &Settings::movie_brightness);
    cfg_import_pct(keys, "ZQR_MOVIE_CONTRAST", 0, 200, &Settings::movie_contrast);
    cfg_import_pct(keys, "ZQR_MOVIE_SATURATION", 0, 200, &Settings::movie_saturation);
    // settings.txt keeps brightness and contrast within 50..150: a value
    // outside would be dropped at the next start.
    s.movie_brightness = std::clamp<int64_t>(s.movie_brightness, 50, 150);
    s.movie_contrast = std::clamp<int64_t>(s.movie_contrast, 50, 150);

    const std::string* dlss = get("ZQR_DLSS");
    const std::string* fsr = get("ZQR_FSR");
    const std::string* taa = get("ZQR_TAA");
    const std::string* fxaa = get("ZQR_FXAA");
    if (dlss || fsr || taa || fxaa) {
        int64_t d = dlss ? cfg_import_num(*dlss).value : 0;
        int64_t f = fsr ? cfg_import_num(*fsr).value : 0;
        int64_t t = taa ? cfg_import_num(*taa).value : 0;
        if (d > 0) {
            s.fxaa = s.taa = s.dlss = true;
            s.fsr = s.fsr4 = false;
        } else if (f == 4) {
            s.fxaa = s.taa = s.fsr = s.fsr4 = true;
            s.dlss = false;
        } else if (f > 0) {
            s.fxaa = s.taa = s.fsr = true;
            s.fsr4 = s.dlss = false;
        } else if (t > 0) {
            s.fxaa = s.taa = true;
            s.fsr = s.fsr4 = s.dlss = false;
        } else if (fxaa) {
            if (text_trim(*fxaa).empty()) {
                s.fxaa = s.taa = s.fsr = s.fsr4 = s.dlss = false;
            } else {
                Int_Read x = cfg_import_num(*fxaa);
                if (x.valid) s.aa_quality = x.value > 7 ? 8 : x.value > 3 ? 4 : x.value >= 2 ? 2 : 1;
                s.fxaa = true;
                s.taa = s.fsr = s.fsr4 = s.dlss = false;
            }
        }
    }
    // A preset re-applies its values at every start: when the game changed
    // shadows or anti-aliasing away from the preset, keep them as custom.
    if (was_preset && !preset_holds(s, graphics_before)) s.graphics = 4;

    *changed = settings_text() != before;
    return true;
}

zo_i18n::Text cfg_import() {
    bool changed = false;
    zo_i18n::Text refused;
    if (!cfg_import_keys(&changed, &refused)) return refused;
    if (changed) save_settings();
    write_cfg(data_path(DATA_GAME));
    return {};
}

}  // namespace launcher
