// The settings record and settings.txt.
// Index: [SECTION] Helpers, Text fields under the lock, The fields of
// settings.txt, Reading, Writing.
#include "launcher/core/settings.h"
#include "shared/zo_system/base/text.h"

#include "launcher/core/paths.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/temp.h"

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <climits>

namespace launcher {

// Guarded by settings_mutex: code that shares the record with other threads copies it, or goes
// through the settings_* functions, which take the lock.
Settings settings;
// The record as it stood at the first load_settings call, before any line of the file was applied,
// with its save folders emptied.
Settings settings_default;
// Set once, so a second load does not replace the defaults with values that came from the file.
bool settings_default_kept = false;
// Not recursive: settings_set, settings_get, settings_snapshot and settings_text(settings) take it
// themselves and must not be called while it is held.
std::mutex settings_mutex;

// [SECTION] Helpers

// Calls fn(line) for each line of text (text_next_line).
template <class Fn>
static void each_line(std::string_view text, Fn fn) {
    std::string_view line;
    while (text_next_line(&text, &line)) fn(line);
}

// The flags pile up: reading "fsr4" sets fsr4, fsr, taa and fxaa together. The tests therefore go
// from the most specific flag to the least; with fxaa first, that record would count as FXAA. No
// flag at all means MSAA.
Aa_M aa_method(const Settings& s) {
    if (s.dlss) return Aa_M::DLSS;
    if (s.fsr4) return Aa_M::FSR4;
    if (s.fsr) return Aa_M::FSR;
    if (s.taa) return Aa_M::TAA;
    if (s.fxaa) return Aa_M::FXAA;
    return Aa_M::MSAA;
}

// Presets 0 to 3 overwrite the shadow and antialiasing values and leave FXAA as the only method.
// Any other index, the custom choice 4 included, returns early and keeps what the record holds.
void graphics_apply(Settings& s, int64_t graphics) {
    if (graphics < 0 || graphics > 3) return;
    s.shadow_res = GRAPHICS_PRESETS[graphics].shadow_res;
    s.aa_quality = GRAPHICS_PRESETS[graphics].aa_quality;
    s.fxaa = true;
    s.taa = s.fsr = s.dlss = s.fsr4 = false;
}

// [SECTION] Text fields under the lock

bool settings_value_ok(std::string_view value) { return value.find_first_of("\r\n") == std::string_view::npos; }

// Refuses a value with a line break and leaves the field as it was: "x\nlto 1" would come back
// from settings.txt as two settings. The check looks only at the argument, so it runs before the
// lock is taken.
bool settings_set(std::string Settings::*field, std::string_view value) {
    if (!settings_value_ok(value)) return false;
    std::lock_guard<std::mutex> lock(settings_mutex);
    settings.*field = std::string(value);
    return true;
}

// Returns a copy, made while the lock is still held, so a later settings_set cannot change the
// text under the caller.
std::string settings_get(std::string Settings::*field) {
    std::lock_guard<std::mutex> lock(settings_mutex);
    return settings.*field;
}

// Refuses an empty folder, as the reader of save_dir lines does too. Duplicates are not looked
// for: adding a folder twice lists it twice.
bool settings_add_save_dir(std::string_view dir) {
    if (dir.empty() || !settings_value_ok(dir)) return false;
    std::lock_guard<std::mutex> lock(settings_mutex);
    settings.save_dir.emplace_back(dir);
    return true;
}

std::vector<std::string> settings_save_dirs() {
    std::lock_guard<std::mutex> lock(settings_mutex);
    return settings.save_dir;
}

// [SECTION] The fields of settings.txt

static void add(std::string& b, std::string_view s) { b.append(s.data(), s.size()); }

// An empty value still gives a line, the key and one blank. The reader trims that to the bare key,
// which split_key returns with an empty value, so an empty text survives the round trip.
static void add_kv(std::string& b, std::string_view key, std::string_view value) {
    add(b, key);
    b += ' ';
    add(b, value);
    b += '\n';
}

// Flags come through here as well and turn into 0 or 1.
static void add_num(std::string& b, std::string_view key, int64_t value) {
    add_kv(b, key, temp_printf("%ld", long(value)));
}

// The rule of a line's value; a value that breaks it leaves the field,
// except where the rule says otherwise. version: the file's
// settings_version.
using Field_Read = void (*)(Settings& s, std::string_view v, int64_t version);
// Appends the field's lines (none, one, or one per value).
using Field_Write = void (*)(std::string& b, std::string_view key, const Settings& s);

enum class Form : uint8_t {
    One,    // a flag, true exactly when the value is "1"; written 0 or 1
    Zero,   // a flag, false exactly when the value is "0"; written 0 or 1
    Range,  // a number from low to high, else left as it was
    Text,   // a text without a line break (which would add lines to this file and the game's)
    Word,   // a flag, true exactly when the value is the word `yes`; written as `yes` or `no`
    Own,    // read and written by its own procedures
};

// The form decides which members count: flag for One, Zero and Word, number with low and high
// (both inclusive) for Range, text for Text, read and write for Own. apply_key and
// settings_text_locked use the member of the form without a null check, except for write, so a
// form and its member must be set together.
struct Field {
    std::string_view key;
    Form form;
    bool Settings::*flag = nullptr;
    int64_t Settings::*number = nullptr;
    int64_t low = 0, high = 0;
    std::string Settings::*text = nullptr;
    Field_Read read = nullptr;
    Field_Write write = nullptr;         // Own: null for a key that is only read (earlier versions wrote it)
    std::string_view yes = {}, no = {};  // Word
};

// These helpers fill Field by position. Moving or inserting a member of Field means changing the
// argument lists of all of them.
static constexpr Field one(std::string_view key, bool Settings::*f) { return {key, Form::One, f}; }
static constexpr Field zero(std::string_view key, bool Settings::*f) { return {key, Form::Zero, f}; }
static constexpr Field range(std::string_view key, int64_t Settings::*f, int64_t low, int64_t high) {
    return {key, Form::Range, nullptr, f, low, high};
}
static constexpr Field text(std::string_view key, std::string Settings::*f) {
    return {key, Form::Text, nullptr, nullptr, 0, 0, f};
}
static constexpr Field word(std::string_view key, bool Settings::*f, std::string_view yes, std::string_view no) {
    return {key, Form::Word, f, nullptr, 0, 0, nullptr, nullptr, nullptr, yes, no};
}
static constexpr Field own(std::string_view key, Field_Read read, Field_Write write) {
    return {key, Form::Own, nullptr, nullptr, 0, 0, nullptr, read, write};
}

// Every line of settings.txt in the order it is written; settings_version
// comes first and is read before the others.
static const Field FIELDS[] = {
    text("game_dir", &Settings::game_dir),
    text("compiler", &Settings::compiler),
    range("opt_level", &Settings::opt_level, 0, 3),
    zero("audio", &Settings::audio),
    zero("vibration", &Settings::vibration),
    one("tools", &Settings::tools),
    one("profiler", &Settings::profiler),
    own(
        "fps",
        [](Settings& s, std::string_view v, int64_t) {
            // Only a number listed in FPS_CHOICES is taken; anything else keeps the earlier rate.
            Int_Read n = int_read(v);
            if (n.valid && std::find(std::begin(FPS_CHOICES), std::end(FPS_CHOICES), n.value) != std::end(FPS_CHOICES))
                s.fps = n.value;
        },
        [](std::string& b, std::string_view key, const Settings& s) { add_num(b, key, s.fps); }),
    own(
        "vulkan", [](Settings& s, std::string_view, int64_t) { s.vulkan = true; },
        [](std::string& b, std::string_view key, const Settings& s) { add_num(b, key, s.vulkan); }),
    one("skip_movies", &Settings::skip_movies),
    word("movie_files", &Settings::movie_files, "bink", "mp4"),
    word("movie_colors", &Settings::movie_colors, "original", "corrected"),
    range("movie_brightness", &Settings::movie_brightness, 50, 150),
    range("movie_contrast", &Settings::movie_contrast, 50, 150),
    range("movie_saturation", &Settings::movie_saturation, 0, 200),
    range("vol_music", &Settings::vol_music, 0, 100),
    range("vol_sfx", &Settings::vol_sfx, 0, 100),
    range("vol_voice", &Settings::vol_voice, 0, 100),
    range("mouse_sens", &Settings::mouse_sens, 20, 400),
    range("gui_scale", &Settings::gui_scale, 50, 200),
    one("boost", &Settings::boost),
    // Written only when some button is mapped.
    own(
        "pad_map", [](Settings& s, std::string_view v, int64_t) { pad_map_parse(v, s); },
        [](std::string& b, std::string_view key, const Settings& s) {
            if (std::string_view pad = pad_map_text(s); !pad.empty()) add_kv(b, key, pad);
        }),
    own(
        "key_map", [](Settings& s, std::string_view v, int64_t) { key_map_parse(v, s); },
        [](std::string& b, std::string_view key, const Settings& s) {
            if (std::string_view keys = key_map_text(s); !keys.empty()) add_kv(b, key, keys);
        }),
    one("pad_once", &Settings::pad_once),
    zero("cutscene_blur", &Settings::cutscene_blur),
    range("pipe_threads", &Settings::pipe_threads, 0, 16),
    own(
        "graphics",
        [](Settings& s, std::string_view v, int64_t) {
            // An unknown word matches no preset and leaves the index alone.
            for (int64_t i = 0; i < int64_t(std::size(GRAPHICS_PRESETS)); i++)
                if (v == GRAPHICS_PRESETS[i].word) s.graphics = i;
        },
        [](std::string& b, std::string_view key, const Settings& s) {
            // The clamp keeps a stray index inside the table, here and in the resolution and
            // force_buttons writers.
            add_kv(b, key, GRAPHICS_PRESETS[std::clamp<int64_t>(s.graphics, 0, 4)].word);
        }),
    own(
        "resolution",
        [](Settings& s, std::string_view v, int64_t) {
            // Compared as text, so only the exact spelling the writer produces matches:
            // "1920x1080" can match, "1920 x 1080" cannot. Each comparison formats a temporary
            // text, which settings_read_text releases at its end.
            for (int64_t i = 0; i < int64_t(std::size(RESOLUTIONS)); i++)
                if (v == temp_printf("%ldx%ld", long(RESOLUTIONS[i].w), long(RESOLUTIONS[i].h))) s.resolution = i;
        },
        [](std::string& b, std::string_view key, const Settings& s) {
            const Resolution& res = RESOLUTIONS[std::clamp<int64_t>(s.resolution, 0, 27)];
            add_kv(b, key, temp_printf("%ldx%ld", long(res.w), long(res.h)));
        }),
    own(
        "shadow_res",
        [](Settings& s, std::string_view v, int64_t) {
            // 0 lies outside the range of 512 to 8192 and is let through on its own; 300 or 9000
            // leaves the field unchanged.
            Int_Read n = int_read(v);
            if (n.valid && (n.value == 0 || (n.value >= 512 && n.value <= 8192))) s.shadow_res = n.value;
        },
        [](std::string& b, std::string_view key, const Settings& s) { add_num(b, key, s.shadow_res); }),
    own(
        "aa_method",
        [](Settings& s, std::string_view v, int64_t version) {
            // Files before version 3 do not set the method through this key; the flags stay as
            // they were.
            if (version < 3) return;
            // Every method flag is assigned, not just the matching one, so "msaa" or an unknown
            // word ends with all of them off, which aa_method reports as MSAA.
            s.fxaa = v == "fxaa";
            s.fsr = v == "fsr" || v == "fsr4";
            s.fsr4 = v == "fsr4";
            s.dlss = false;
            if (v == "taa" || v == "fsr" || v == "fsr4") {
                s.taa = s.fxaa = true;
            } else {
                // DLSS is not offered here: it reads as TAA.
                s.taa = v == "dlss";
                // The comparison with "fxaa" above has just cleared this flag for "dlss"; TAA goes
                // together with FXAA, so it is set again.
                if (s.taa) s.fxaa = true;
            }
        },
        [](std::string& b, std::string_view key, const Settings& s) {
            // Indexed by the value of Aa_M, so the words must stay in the order of that
            // enumeration.
            static constexpr std::string_view AA_WORDS[] = {"msaa", "fxaa", "taa", "fsr", "fsr4", "dlss"};
            add_kv(b, key, AA_WORDS[int64_t(aa_method(s))]);
        }),
    own(
        "aa_quality",
        [](Settings& s, std::string_view v, int64_t version) {
            if (version < 3) return;
            Int_Read n = int_read(v);
            // Only these four counts are accepted; 3 or 16 keeps the earlier quality.
            if (n.valid && (n.value == 1 || n.value == 2 || n.value == 4 || n.value == 8)) s.aa_quality = n.value;
        },
        [](std::string& b, std::string_view key, const Settings& s) { add_num(b, key, s.aa_quality); }),
    one("experimental", &Settings::experimental),
    one("lto", &Settings::lto),
    zero("pgo", &Settings::pgo),
    one("memory_2gb", &Settings::memory_2gb),
    one("stretch", &Settings::stretch),
    one("fx_full", &Settings::fx_full),
    one("minimap_circle", &Settings::minimap_circle),
    one("fullscreen", &Settings::fullscreen),
    one("hdr", &Settings::hdr),
    range("hdr_peak", &Settings::hdr_peak, 400, 4000),
    range("hdr_paper", &Settings::hdr_paper, 80, 400),
    zero("aniso", &Settings::aniso),
    one("steam_off", &Settings::steam_off),
    word("voice", &Settings::voice, "japanese", "english"),
    own(
        "subtitles",
        [](Settings& s, std::string_view v, int64_t) {
            // Reset first, so an unknown id falls back to entry 0, unlike the graphics and
            // force_buttons readers, which keep the old choice.
            s.subtitles = 0;
            for (int64_t i = 0; i < int64_t(std::size(SUBTITLE_IDS)); i++)
                if (v == SUBTITLE_IDS[i]) s.subtitles = i;
        },
        [](std::string& b, std::string_view key, const Settings& s) {
            add_kv(b, key, s.subtitles >= 0 && s.subtitles <= 7 ? SUBTITLE_IDS[s.subtitles] : "english");
        }),
    // One line per folder.
    own(
        "save_dir",
        [](Settings& s, std::string_view v, int64_t) {
            // Adds to the list and clears nothing, so several save_dir lines build it up in file
            // order.
            if (!v.empty() && settings_value_ok(v)) s.save_dir.emplace_back(v);
        },
        [](std::string& b, std::string_view key, const Settings& s) {
            for (const std::string& dir : s.save_dir) add_kv(b, key, dir);
        }),
    own(
        "hd",
        [](Settings& s, std::string_view v, int64_t) {
            // Read as a number, so "0x1" also switches it on, where a flag of Form::One takes
            // nothing but "1". An unreadable value switches it off.
            Int_Read n = int_read(v);
            s.hd = n.valid && n.value == 1;
        },
        [](std::string& b, std::string_view key, const Settings& s) { add_num(b, key, s.hd); }),
    own(
        "hard", [](Settings& s, std::string_view v, int64_t) { hard_parse(v, s); },
        [](std::string& b, std::string_view key, const Settings& s) { add_kv(b, key, hard_text(s)); }),
    own(
        "sculpt", [](Settings& s, std::string_view v, int64_t) { sculpt_parse(v, s); },
        [](std::string& b, std::string_view key, const Settings& s) { add_kv(b, key, sculpt_text(s)); }),
    one("sculpt_on", &Settings::sculpt_on),
    own(
        "hd_models", [](Settings& s, std::string_view v, int64_t) { hdm_parse(v, s); },
        [](std::string& b, std::string_view key, const Settings& s) { add_kv(b, key, hdm_text(s)); }),
    one("hd_models_on", &Settings::hd_models_on),
    one("hd_models_hide", &Settings::hd_models_hide),
    one("button_icons", &Settings::button_icons),
    own(
        "force_buttons",
        [](Settings& s, std::string_view v, int64_t) {
            for (int64_t i = 0; i < int64_t(std::size(FORCE_BUTTON_IDS)); i++)
                if (v == FORCE_BUTTON_IDS[i]) s.force_buttons = i;
        },
        [](std::string& b, std::string_view key, const Settings& s) {
            add_kv(b, key, FORCE_BUTTON_IDS[std::clamp<int64_t>(s.force_buttons, 0, 4)]);
        }),
    text("cross_target", &Settings::cross_target),
    text("cross_cpu", &Settings::cross_cpu),
    one("appimage", &Settings::appimage),
    one("cross_appimage", &Settings::cross_appimage),
    // Before version 3: "msaa 0" was the lowest quality.
    own(
        "msaa",
        [](Settings& s, std::string_view v, int64_t version) {
            // The counterpart of aa_quality, which is ignored below version 3: here only 0 has an
            // effect and becomes quality 1. With no writer, the key is gone after the next save.
            if (version >= 3) return;
            Int_Read n = int_read(v);
            if (n.valid && n.value == 0) s.aa_quality = 1;
        },
        nullptr),
};

// [SECTION] Reading

static void apply_key(Settings& s, std::string_view key, std::string_view v, int64_t version) {
    // Stops at the first entry with this key, so a key may stand in FIELDS only once. An unknown
    // key runs off the end without effect, and since the file is written from FIELDS alone, its
    // line is not kept on the next save.
    for (const Field& f : FIELDS) {
        if (key != f.key) continue;
        switch (f.form) {
        // The two flag forms differ on odd input: "lto true" reads as off because it is not "1",
        // while "audio false" reads as on because it is not "0".
        case Form::One: s.*f.flag = v == "1"; break;
        case Form::Zero: s.*f.flag = v != "0"; break;
        case Form::Range: {
            Int_Read n = int_read(v);
            // A number outside the limits is ignored, not clamped: "gui_scale 300" keeps the
            // earlier scale and does not become 200.
            if (n.valid && n.value >= f.low && n.value <= f.high) s.*f.number = n.value;
            break;
        }
        case Form::Text:
            if (settings_value_ok(v)) s.*f.text = std::string(v);
            break;
        case Form::Word: s.*f.flag = v == f.yes; break;
        case Form::Own: f.read(s, v, version); break;
        }
        return;
    }
}

// Key and value of a trimmed line: the text before the first blank, and the
// text after it.
struct Key_Value {
    // Both are views into the line and last only as long as the text being read.
    std::string_view key, value;
};
static Key_Value split_key(std::string_view line) {
    // Only the first blank separates, so a value may hold blanks: "game_dir /my games/x" gives the
    // value "/my games/x". A tab does not separate.
    size_t sp = line.find(' ');
    if (sp == std::string_view::npos) return {line, {}};
    return {line.substr(0, sp), line.substr(sp + 1)};
}

// Applies the text on top of s, so a key that is missing from the file keeps the value s came
// with. It takes no lock; load_settings passes it a private copy.
void settings_read_text(Settings& s, std::string_view text) {
    size_t mark = temp_mark();
    // A text without a settings_version line counts as version 1.
    int64_t version = 1;
    // A pass of its own, because the readers of aa_method, aa_quality and msaa depend on the
    // version and the line could stand anywhere in the file.
    each_line(text, [&](std::string_view line) {
        Key_Value kv = split_key(text_trim(line));
        if (kv.key == "settings_version") version = int_read(text_trim(kv.value)).value;
    });
    // Lines are applied in file order, so when a Range key is repeated, the last valid value
    // stays.
    each_line(text, [&](std::string_view line) {
        Key_Value kv = split_key(text_trim(line));
        if (kv.key.empty() || kv.key == "settings_version") return;
        apply_key(s, kv.key, text_trim(kv.value), version);
    });
    // Frees the temporary texts the field readers made. The record holds its own strings, so
    // nothing in it points there.
    temp_rewind(mark);

    if (version <= 3) {
        // Older files had no preset: take the one the values match.
        s.graphics = 4;
        // Stays at 4, custom, when no preset fits; when several fit, the lowest index wins.
        for (int64_t i = 0; i < 4; i++) {
            const Graphics_Preset& p = GRAPHICS_PRESETS[i];
            // Presets use FXAA without TAA, so a file with TAA on never matches and keeps its own
            // values as custom. FXAA switched off is accepted only for a preset with quality below
            // 2; graphics_apply then turns it on.
            if (s.shadow_res == p.shadow_res && s.aa_quality == p.aa_quality && !s.taa &&
                (s.fxaa || p.aa_quality < 2)) {
                s.graphics = i;
                break;
            }
        }
    } else if (s.graphics < 0 || s.graphics > 4) {
        // The graphics reader stores only table indices, so a value out of range was already in s
        // and no line of the file replaced it.
        s.graphics = 2;
    }
    // A preset fixes its values: the file's own count only for custom.
    graphics_apply(s, s.graphics);
}

// Returns an empty text on success and also when there is no file yet, in which case the settings
// stay as they are. Any other read failure gives the reason for the user.
zo_i18n::Text load_settings() {
    if (!settings_default_kept) {
        std::lock_guard<std::mutex> lock(settings_mutex);
        settings_default = settings;
        settings_default.save_dir.clear();
        settings_default_kept = true;
    }
    std::string text;
    std::string_view path = data_path(DATA_SETTINGS);
    if (!file_read_at_most(path, &text, SMALL_FILE_MAX))
        return errno == ENOENT ? zo_i18n::Text{} : zo_i18n::file_read_reason(path, errno);
    // The file is parsed into a copy, so the lock is held only for copying out and moving back,
    // and threads that take it never see a half-read record.
    Settings s;
    {
        std::lock_guard<std::mutex> lock(settings_mutex);
        // Starts from the current values rather than a fresh record, since keys missing from the
        // file keep what is there.
        s = settings;
    }
    settings_read_text(s, text);
    std::lock_guard<std::mutex> lock(settings_mutex);
    settings = std::move(s);
    return {};
}

// [SECTION] Writing

static std::string_view settings_text_locked(const Settings& s) {
    std::string b;
    b.reserve(2048);
    // The number steers settings_read_text: from 4 on the graphics line is used as written, while
    // up to 3 the preset is worked out from the values. Raise it when the meaning of a line
    // changes.
    add(b, "settings_version 4\n");
    for (const Field& f : FIELDS) {
        switch (f.form) {
        case Form::One:
        case Form::Zero: add_num(b, f.key, s.*f.flag); break;
        case Form::Range: add_num(b, f.key, s.*f.number); break;
        case Form::Text: add_kv(b, f.key, s.*f.text); break;
        case Form::Word: add_kv(b, f.key, s.*f.flag ? f.yes : f.no); break;
        case Form::Own:
            // Null for msaa, which is read from old files but not written.
            if (f.write) f.write(b, f.key, s);
            break;
        }
    }
    // The string is local, so the view must point at a temporary copy; it lasts until the
    // temporary memory is rewound.
    return temp_copy(b);
}

// Compares addresses: only the shared record needs the lock, a caller's own copy does not.
std::string_view settings_text(const Settings& s) {
    if (&s != &settings) return settings_text_locked(s);
    std::lock_guard<std::mutex> lock(settings_mutex);
    return settings_text_locked(s);
}

// One at a time, so the file ends as the last call asked.
static std::mutex file_write_mutex;
// The newest snapshot on disk; written under file_write_mutex.
static std::atomic<uint64_t> saved_generation{0};
// The last snapshot's number; guarded by settings_mutex.
static uint64_t snapshot_generation = 0;

// Shares the mutex with settings_snapshot_write but leaves saved_generation alone, so this write
// does not count as a saved snapshot.
bool settings_file_write(std::string_view path, std::string_view text) {
    std::lock_guard<std::mutex> lock(file_write_mutex);
    return file_write_if_changed(path, text, Write_Way::Atomic);
}

// Text and number are taken under one hold of the lock, so a higher number always means a text at
// least as new. The strings are owned copies and can be handed to another thread or written later.
Settings_Snapshot settings_snapshot() {
    std::lock_guard<std::mutex> lock(settings_mutex);
    Settings_Snapshot s;
    s.text = std::string(settings_text_locked(settings));
    // Counts up before use: the first snapshot is 1, which leaves 0 to mean that nothing has been
    // saved.
    s.generation = ++snapshot_generation;
    s.path = std::string(data_path(DATA_SETTINGS));
    return s;
}

// True means the disk holds this snapshot or a later one, not that this call wrote it. If 6 is
// written before 5, the call for 5 returns true and touches nothing. On failure the reason goes to
// why, which may be null.
bool settings_snapshot_write(const Settings_Snapshot& s, zo_i18n::Text* why) {
    const std::string& path = s.path;
    std::lock_guard<std::mutex> lock(file_write_mutex);
    // A later snapshot holds every change this one holds: writing this one
    // now would take the newer values back off the disk.
    if (s.generation <= saved_generation.load()) return true;
    // A settings.txt that is the user's link (to a file kept with their other
    // settings) stays one: its target gets the new text.
    std::string target = file_link_target(path);
    if (!file_write_if_changed(target, s.text, Write_Way::Atomic)) {
        if (why) *why = zo_i18n::file_reason(target, errno);
        return false;
    }
    // Stored only after a successful write, so the same snapshot can be tried again after a
    // failure.
    saved_generation.store(s.generation);
    return true;
}

// Atomic, so it can be asked while a write is still holding file_write_mutex.
uint64_t settings_saved_generation() { return saved_generation.load(); }

// The settings lock is released before the disk is touched, so a slow write does not hold up
// settings_get or settings_set.
bool save_settings() { return settings_snapshot_write(settings_snapshot()); }

// Brings a text into a form for comparing: two texts with the same lines in another order, or with
// other blank lines and outer blanks, give equal lists. Repeated lines stay, so their number
// counts. The entries are views into text, which must outlive the list.
std::vector<std::string_view> settings_file_exact_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    each_line(text, [&](std::string_view line) {
        line = text_trim(line);
        if (!line.empty()) lines.push_back(line);
    });
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Builds one line from the build options, for example "options cc|O2|pgo true|lto
// false|experimental false|tools false". Changing the wording or order gives a different text for
// the same options.
std::string_view opts_sig() {
    std::string compiler = settings_get(&Settings::compiler);
    auto tf = [](bool b) { return b ? "true" : "false"; };
    return temp_printf("options %s|O%ld|pgo %s|lto %s|experimental %s|tools %s", compiler.c_str(),
                       long(settings.opt_level), tf(settings.pgo), tf(settings.lto), tf(settings.experimental),
                       tf(settings.tools));
}

//-----------------------------------------------------------------------------
// [SECTION] Text forms of the remapping and mod-choice fields
//-----------------------------------------------------------------------------

// Calls fn(index, item) for each item of a comma-separated text, empty ones
// included.
template <class Fn>
static void each_item(std::string_view text, Fn fn) {
    // Empty items take a number too: in "1,,3" the 3 has index 2. The parsers that go by position
    // rely on this.
    int64_t n = 0;
    for (std::string_view item : text_split(text, ',')) fn(n++, item);
}

// Calls fn(left, right) for each "left=right" item of a comma-separated text,
// the item split at its first "=". Items without "=" are skipped.
template <class Fn>
static void each_pair(std::string_view text, Fn fn) {
    each_item(text, [&](int64_t, std::string_view item) {
        // "a=b=c" gives "a" and "b=c"; an empty side is passed on, and the callers reject it.
        size_t eq = item.find('=');
        if (eq != std::string_view::npos) fn(item.substr(0, eq), item.substr(eq + 1));
    });
}

static int64_t pad_index(std::string_view id) {
    for (int64_t i = 0; i < 16; i++)
        if (PAD_NAMES[i] == id) return i;
    return -1;
}

// A stored byte is the target's index plus 1, so 0 can mean not mapped: with a at 0 and b at 1,
// pad_map[0] = 2 is written "a=b". Buttons mapped to themselves and bytes above 16 are skipped,
// which also keeps c - 1 inside PAD_NAMES. The output goes by button index, whatever order was
// read.
std::string_view pad_map_text(const Settings& s) {
    std::string out;
    for (int64_t i = 0; i < 16; i++) {
        int64_t c = s.pad_map[i];
        if (c == 0 || c == i + 1 || c > 16) continue;
        if (!out.empty()) out += ',';
        out += PAD_NAMES[i];
        out += '=';
        out += PAD_NAMES[c - 1];
    }
    return temp_copy(out);
}

void pad_map_parse(std::string_view text, Settings& s) {
    s.pad_map.fill(0);
    each_pair(text, [&](std::string_view l, std::string_view r) {
        int64_t a = pad_index(l), b = pad_index(r);
        if (a < 0 || b < 0) return;
        // A button on itself stores 0, so in "a=b,a=a" the second pair cancels the first.
        s.pad_map[a] = a == b ? 0 : uint8_t(b + 1);
    });
}

// The right side is the index and the left side the stored byte, the reverse of pad_map:
// key_map[20] = 26 is written "26=20". Walking the index sorts the pairs by their right side.
std::string_view key_map_text(const Settings& s) {
    std::string out;
    for (int64_t sc = 1; sc < 256; sc++) {
        int64_t t = s.key_map[sc];
        if (t == 0 || t == sc) continue;
        if (!out.empty()) out += ',';
        out += std::to_string(t);
        out += '=';
        out += std::to_string(sc);
    }
    return temp_copy(out);
}

void key_map_parse(std::string_view text, Settings& s) {
    s.key_map.fill(0);
    each_pair(text, [&](std::string_view l, std::string_view r) {
        Int_Read a = int_read(l), b = int_read(r);
        // 0 stands for not mapped and the map stores bytes, so both sides must lie in 1 to 255; a
        // pair such as "300=4" is dropped whole.
        if (!a.valid || !b.valid || a.value < 1 || a.value > 255 || b.value < 1 || b.value > 255) return;
        // Each right side keeps one left side, the last given: "26=20,27=20" leaves 27. One left
        // side may serve several keys, as in "26=20,26=21".
        s.key_map[b.value] = a.value == b.value ? 0 : uint8_t(a.value);
    });
}

// Writes every entry, zeros included, because the position alone tells which entry a number
// belongs to. limit is null or holds at least N counts.
template <size_t N>
static std::string_view bytes_text(const std::array<uint8_t, N>& b, const int64_t* limit) {
    std::string out;
    for (size_t i = 0; i < N; i++) {
        if (i) out += ',';
        int64_t v = b[i];
        // Valid choices run from 0 to limit - 1: with a count of 3, a stored 3 is written as 0.
        if (limit && v >= limit[i]) v = 0;
        out += std::to_string(v);
    }
    return temp_copy(out);
}

std::string_view hdm_text(const Settings& s) { return bytes_text(s.hd_models, HDM_VARIANT_COUNTS); }

// Written without limits; hard_parse checks each number against its count when reading.
std::string_view hard_text(const Settings& s) { return bytes_text(s.hard, nullptr); }

// One digit per shape with no separator; c picks the row and must be 0 to 2.
std::string_view sculpt_text_of(int64_t c, const Settings& s) {
    std::string out;
    int64_t n = std::min<int64_t>(SCULPT_SHAPE_COUNTS[c], 8);
    for (int64_t i = 0; i < n; i++) {
        int64_t v = s.sculpt[c][i];
        // 5 stands in for an unset or invalid value: a row holding 3, 0, 7 is written "357", and
        // reading that back stores a real 5 in the middle.
        out += char('0' + (v >= 1 && v <= 9 ? v : 5));
    }
    return temp_copy(out);
}

std::string_view sculpt_text(const Settings& s) {
    // %s needs a terminating zero, which a string_view does not promise, hence temp_cstr.
    return temp_printf("%s,%s,%s", temp_cstr(sculpt_text_of(0, s)), temp_cstr(sculpt_text_of(1, s)),
                       temp_cstr(sculpt_text_of(2, s)));
}

// Goes by position after clearing all entries, so an empty, unreadable or too large item leaves 0
// in its place and does not shift the later ones. Items past the sixth are ignored.
void hdm_parse(std::string_view text, Settings& s) {
    s.hd_models.fill(0);
    each_item(text, [&](int64_t i, std::string_view item) {
        if (i >= 6) return;
        Int_Read v = int_read(text_trim(item));
        if (v.valid && v.value >= 0 && v.value < HDM_VARIANT_COUNTS[i]) s.hd_models[i] = uint8_t(v.value);
    });
}

void hard_parse(std::string_view text, Settings& s) {
    s.hard.fill(0);
    // Items are not trimmed: a blank beside a number makes it unreadable.
    each_item(text, [&](int64_t i, std::string_view item) {
        // Must come before the table lookup: a longer list would index past the eight entries.
        if (i >= 8) return;
        Int_Read v = int_read(item);
        if (v.valid && v.value >= 0 && v.value < HARD_OPTION_COUNTS[i]) s.hard[i] = uint8_t(v.value);
    });
}

void sculpt_parse(std::string_view text, Settings& s) {
    for (auto& row : s.sculpt) row.fill(0);
    each_item(text, [&](int64_t c, std::string_view item) {
        if (c >= 3) return;
        // A character outside 1 to 9 still uses up its place: "3x7" gives 3, 0, 7. Items are not
        // trimmed, so a leading blank shifts the digits by one.
        for (size_t k = 0; k < item.size() && k < 8; k++)
            if (item[k] >= '1' && item[k] <= '9') s.sculpt[c][k] = uint8_t(item[k] - '0');
    });
}

}  // namespace launcher
