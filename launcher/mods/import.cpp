// Mod import dispatcher and the small imports (see import.h).
#include "launcher/mods/import.h"

#include "launcher/core/game_cfg.h"
#include "launcher/core/mod_catalog.h"
#include "launcher/core/own_dir.h"
#include "launcher/core/paths.h"
#include "launcher/core/settings.h"
#include "launcher/core/task.h"
#include "launcher/mods/hd_fonts.h"
#include "launcher/mods/hd_project.h"
#include "launcher/mods/tools.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/lower.h"
#include "shared/zo_system/base/temp.h"
#include "shared/zo_system/base/text.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace launcher {

// Path of the archive being imported. mod_import_start sets it before the task starts and refuses
// to touch it while a task runs; the importers here read it to name the archive in their messages.
std::string mod_archive_path;

// The last element of path, with trailing slashes ignored: "/mods/a.zip/" gives "a.zip", "/" stays
// "/" and an empty path gives ".". The result is a copy in temp memory, so a caller that rewinds
// temp memory must take its mark after this call, as hdm_import does.
std::string_view archive_file_name(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path.empty()) return ".";
    size_t slash = path.rfind('/');
    return temp_copy(slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1));
}

// An entry name fit for a one-line message: a newline in it shows as \x0A instead of breaking the
// line. Bytes from 0x80 up pass unchanged, so UTF-8 names stay readable.
const char* shown_name(std::string_view name) {
    std::string s;
    for (char c : name) {
        // The cast matters where char is signed: without it each byte of a multi-byte UTF-8
        // character would be negative, count as below 0x20 and be escaped.
        if ((unsigned char)c < 0x20 || c == 0x7F) s += temp_printf("\\x%02X", (unsigned char)c);
        else s += c;
    }
    return temp_cstr(s);
}

// An entry that could not be unpacked, for the reason why. zip_extract
// tells its reason but when a cancel stopped it, which the task reports
// itself; without one the entry's name is all there is to say.
static void unpack_failed(Task& t, const Zip_Entry& e, const zo_i18n::Text& why) {
    if (why.en.empty() && t.cancel.load()) t.failed = true;
    else if (why.en.empty()) task_fail(t, "Cannot unpack %s from the ZIP.", shown_name(e.name));
    else
        task_fail_text(
            t, zo_i18n::text_with(
                   zo_i18n::textf("Cannot unpack %s from the ZIP: %s.", shown_name(e.name), why.en.c_str()), 1, why));
}

// Unpacks entry e of the archive to dir/rel. False after logging.
static bool unpack_to(Task& t, int fd, const Zip_Entry& e, std::string_view dir, std::string_view rel) {
    zo_i18n::Text why;
    // An empty target means entry_join refused the name and put the reason in why. The test below
    // stops there, so zip_extract never gets an empty path.
    std::string_view target = entry_join(dir, rel, &why);
    if (target.empty() || !zip_extract(fd, e, target, nullptr, &why)) {
        unpack_failed(t, e, why);
        return false;
    }
    return true;
}

static bool make_mod_dir(Task& t, std::string_view dir) {
    if (own_path_make_dirs(dir) == 0) return true;
    task_fail(t, "Cannot make %.*s.", int(dir.size()), dir.data());
    return false;
}

//-----------------------------------------------------------------------------
// Names in mod_src, and unpacking beside it
//-----------------------------------------------------------------------------

std::string mod_src_name(std::string_view rel, std::span<const std::string> known) {
    // Respells rel as the known paths spell it, comparing without regard to case, one element at a
    // time. With "Data/x_kessa1.txt" known, "DATA/X_KESSA1.TXT" becomes exactly that, and
    // "DATA/other.txt" becomes "Data/other.txt": an element no remaining known path agrees with
    // keeps its own spelling. The importers later look for files by their known spelling, which on
    // a case-sensitive file system finds them only because of this step.
    std::vector<std::string_view> els = text_split(rel, '/');
    // The known paths that agree with rel so far, element by element.
    std::vector<std::vector<std::string_view>> agree;
    for (const std::string& k : known) agree.push_back(text_split(k, '/'));
    std::string out;
    for (size_t i = 0; i < els.size(); i++) {
        std::string lower = utf8_lower(els[i]);
        std::string_view spelt = els[i];
        std::vector<std::vector<std::string_view>> still;
        for (std::vector<std::string_view>& k : agree) {
            // A known path with no element at i drops out here; the size test has to come first,
            // since k[i] would be out of range.
            if (k.size() <= i || utf8_lower(k[i]) != lower) continue;
            // When several known paths agree, the first in the list decides the spelling. The view
            // points into the strings of known, not into k, so moving k away on the next line
            // leaves it valid.
            if (still.empty()) spelt = k[i];
            still.push_back(std::move(k));
        }
        agree = std::move(still);
        if (i > 0) out += '/';
        out += spelt;
    }
    return out;
}

// Every file the Hard Mode rows name, without the empty slots. hard_import uses the list twice: to
// spell the unpacked names and then as the list of files that must be there, so a name added to
// HARD_MODS also becomes required of the archive.
static std::vector<std::string> hard_known() {
    std::vector<std::string> k;
    for (const Hard_Mod& row : HARD_MODS)
        for (std::string_view name : row.files)
            if (!name.empty()) k.emplace_back(name);
    return k;
}

// Spellings for sculpt_import, which unpacks by base name; that is why no entry here has a folder
// in front.
static std::vector<std::string> sculpt_known() {
    std::vector<std::string> k = {"VRNX_Sculpting.bin"};
    for (const Sculpt_Char& c : SCULPT_CHARS) k.emplace_back(c.bat);
    return k;
}

// Spellings for hdm_import, with their folders, since that import keeps the archive's layout. The
// second_txt names are here for their spelling alone: the check at the end of hdm_import asks for
// the variants' files and the tool, not for these.
static std::vector<std::string> hdm_known() {
    std::vector<std::string> k = {"SupportFiles/Varnholt HD Models.exe"};
    for (const Hd_Model_Char& c : HDM_CHARS)
        for (const Hd_Model_Variant& v : c.variants)
            for (std::string_view txt : v.txt) k.push_back("Data/" + std::string(txt));
    for (const Sculpt_Char& c : SCULPT_CHARS) k.push_back("Data/" + std::string(c.second_txt));
    return k;
}

// An import unpacks into this folder and moves the files into the mod's
// folder only once the archive passed every check: a refused, failed or
// cancelled import leaves nothing behind, and an earlier import's files
// stay as they were. Removed with everything in it when the import ends,
// and so is mod_src when the staging folder was all it held.
struct Stage {
    // Empty until stage_begin has made the folder; while it is empty the destructor removes
    // nothing.
    std::string dir;
    ~Stage() {
        if (dir.empty()) return;
        own_path_remove_tree(dir);
        (void)own_path_rmdir(data_path(DATA_MOD_SRC));
    }
};

// A size in a sentence about room: the unit that shows it (a size under
// 0.1 MB reads 0.0 in MB), rounded up for what is needed and down for what
// is free, so that a shortage never reads as no shortage.
static double in_kb(int64_t bytes, bool up) { return double(bytes / 100 + (up && bytes % 100 != 0)) / 10; }
// Dividing by 100000 counts tenths of a megabyte, and the remainder decides the rounding:
// 1,234,567 bytes read 1.3 when rounded up and 1.2 when rounded down.
static double in_mb(int64_t bytes, bool up) { return double(bytes / 100000 + (up && bytes % 100000 != 0)) / 10; }

// Empties and makes the staging folder and checks that the entries' sizes,
// as the archive gives them, fit in the space free there: a small archive
// must not fill the disk. False after logging.
static bool stage_begin(Task& t, std::string_view file, std::span<const Zip_Entry* const> writes, Stage* s) {
    std::string dir(data_path(DATA_MOD_SRC, ".unpacking"));
    // Files left by an import that was killed midway would otherwise be moved into the mod's
    // folder together with the new ones, as stage_move takes everything it finds.
    own_path_remove_tree(dir);
    if (!make_mod_dir(t, dir)) return false;
    // Handed over before the space check, so that a refusal further down still has the folder
    // removed by the destructor of Stage.
    s->dir = dir;
    int64_t need = 0;
    for (const Zip_Entry* e : writes) {
        // A negative size counts as the largest possible one, so the archive is refused when the
        // free space is known. The sum stops at INT64_MAX: the comparison subtracts before it
        // adds, because the addition itself could overflow, which is undefined for signed
        // integers.
        int64_t n = e->uncompressed < 0 ? INT64_MAX : e->uncompressed;
        need = n > INT64_MAX - need ? INT64_MAX : need + n;
    }
    Disk_Free d = disk_free(dir);
    // The free space is unsigned and is capped before the cast, or a huge value would turn
    // negative and read as a full disk. When disk_free could not tell (d.ok is false), the import
    // goes on without this check.
    int64_t free = d.free > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(d.free);
    if (d.ok && need > free) {
        // Each size gets its own unit. With 250,000 bytes needed and 40,000 free, the second
        // sentence is used and reads 0.3 MB against 40.0 KB; in MB the free space would have read
        // 0.0.
        const char* where = temp_cstr(data_path(DATA_MOD_SRC));
        // What is free is below what is needed: at most one unit changes.
        if (need < 100'000)
            task_fail(t,
                      "%.*s would unpack to %.1f KB, but the disk holding %s has %.1f KB free: make room, or check "
                      "that the ZIP is the mod's.",
                      int(file.size()), file.data(), in_kb(need, true), where, in_kb(free, false));
        else if (free < 100'000)
            task_fail(t,
                      "%.*s would unpack to %.1f MB, but the disk holding %s has %.1f KB free: make room, or check "
                      "that the ZIP is the mod's.",
                      int(file.size()), file.data(), in_mb(need, true), where, in_kb(free, false));
        else
            task_fail(t,
                      "%.*s would unpack to %.1f MB, but the disk holding %s has %.1f MB free: make room, or check "
                      "that the ZIP is the mod's.",
                      int(file.size()), file.data(), in_mb(need, true), where, in_mb(free, false));
        return false;
    }
    return true;
}

// Moves every file below from to the same place below to, replacing files
// of the same name. False after logging.
static bool stage_move(Task& t, const std::string& from, const std::string& to) {
    DIR* d = opendir(from.c_str());
    if (!d) {
        task_fail(t, "Cannot read %s.", from.c_str());
        return false;
    }
    // The names are collected and the directory closed before anything moves: renaming entries
    // away while readdir walks the same directory may change what it returns. It also means the
    // recursion holds no directory open at the levels above.
    std::vector<std::string> names;
    while (dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    closedir(d);
    if (!make_mod_dir(t, to)) return false;
    for (const std::string& n : names) {
        std::string src = from + "/" + n, dst = to + "/" + n;
        struct stat st;
        if (lstat(src.c_str(), &st) != 0) continue;
        // Directories are merged by recursion instead of being renamed whole, since rename cannot
        // replace a directory that has files in it. Files of an earlier import that this archive
        // lacks therefore stay in the destination. lstat does not follow links, so a symbolic link
        // is renamed itself and never entered as a directory.
        if (S_ISDIR(st.st_mode)) {
            if (!stage_move(t, src, dst)) return false;
        } else if (int err = own_path_rename(src, dst)) {
            task_fail(t, "Cannot move %s to %s (%s).", src.c_str(), dst.c_str(), zo_i18n::errno_reason(err));
            return false;
        }
    }
    return true;
}

// The archive lacked `what`, which the version of the mod this launcher
// knows has. One sentence per mod: its name is part of the sentence, kept
// as the mod calls itself.
enum class Known_Mod { Hard_Mode, Body_Sculpting, Hd_Models };
static void fail_unknown_version(Task& t, std::string_view file, std::string_view what, Known_Mod mod) {
    int fn = int(file.size()), wn = int(what.size());
    switch (mod) {
    case Known_Mod::Hard_Mode:
        return task_fail(t, "%.*s has no %.*s: not the Hard Mode version this launcher knows (1.16).", fn, file.data(),
                         wn, what.data());
    case Known_Mod::Body_Sculpting:
        return task_fail(t, "%.*s has no %.*s: not the Body Sculpting version this launcher knows (4.0.5).", fn,
                         file.data(), wn, what.data());
    case Known_Mod::Hd_Models:
        return task_fail(t, "%.*s has no %.*s: not the HD Models+ version this launcher knows (4.1.7).", fn,
                         file.data(), wn, what.data());
    }
}

// Whether the unpacked mod in dir has rel; else says the archive has none.
static bool import_has(Task& t, std::string_view file, std::string_view dir, std::string_view rel) {
    // The spelling of rel has to match exactly on a case-sensitive file system; the callers pass
    // names that are also in their known lists, which mod_src_name has applied by then.
    if (file_exists(pjoin({dir, rel}))) return true;
    task_fail(t, "%.*s has no %.*s.", int(file.size()), file.data(), int(rel.size()), rel.data());
    return false;
}

//-----------------------------------------------------------------------------
// Hard Mode, Body Sculpting, HD Models+
//-----------------------------------------------------------------------------

// The start of an import from the archive named `file` into the folder
// `src_dir` of the mods' sources: the status line names the archive and the staging
// folder is made for the entries in writes. The mod's folder (made only
// when the files move in), or empty after logging.
static std::string import_begin(Task& t, std::string_view file, std::string_view src_dir,
                                std::span<const Zip_Entry* const> writes, Stage* s) {
    // Callers tell failure by the empty result and return at once; the message is already logged
    // and their Stage cleans up.
    set_status(t, 0, "Importing %.*s", int(file.size()), file.data());
    if (!stage_begin(t, file, writes, s)) return {};
    return std::string(data_path(DATA_MOD_SRC, src_dir));
}

// Takes the .txt files wherever they lie in the archive and puts them side by side by base name,
// so a top folder in the ZIP makes no difference. The files reach the hardmode folder only after
// all known ones were found in the staging folder.
void hard_import(Task& t, int fd, std::span<const Zip_Entry> entries) {
    std::string_view file = archive_file_name(mod_archive_path);
    std::vector<const Zip_Entry*> writes;
    for (const Zip_Entry& e : entries)
        if (!e.name.ends_with('/') && ends_with_ci(path_base(e.name), ".txt")) writes.push_back(&e);
    Stage stage;
    std::string dir = import_begin(t, file, "hardmode", writes, &stage);
    if (dir.empty()) return;
    std::vector<std::string> known = hard_known();
    for (const Zip_Entry* e : writes)
        if (!unpack_to(t, fd, *e, stage.dir, mod_src_name(path_base(e->name), known))) return;
    for (const std::string& name : known)
        if (!file_exists(pjoin({stage.dir, name}))) return fail_unknown_version(t, file, name, Known_Mod::Hard_Mode);
    if (!stage_move(t, stage.dir, dir)) return;
    logf(t,
         "Hard Mode: %zu {file|files} imported. Pick its options on Features & Mods; they apply the next time the game "
         "starts.",
         writes.size());
    // The files are already in place here, so a failed refresh does not undo the import; it only
    // keeps the status from reporting success.
    if (!mod_cfg_refresh(t)) return;
    set_status(t, 1, "Hard Mode imported");
}

// Same course as hard_import, for the batch files and VRNX_Sculpting.bin, also flattened to their
// base names. The other files of the archive are left out and do not count towards the space
// needed.
void sculpt_import(Task& t, int fd, std::span<const Zip_Entry> entries) {
    std::string_view file = archive_file_name(mod_archive_path);
    std::vector<const Zip_Entry*> writes;
    for (const Zip_Entry& e : entries) {
        if (e.name.ends_with('/')) continue;
        std::string lower = utf8_lower(path_base(e.name));
        if (lower.ends_with(".bat") || lower == "vrnx_sculpting.bin") writes.push_back(&e);
    }
    Stage stage;
    std::string dir = import_begin(t, file, "sculpt", writes, &stage);
    if (dir.empty()) return;
    std::vector<std::string> known = sculpt_known();
    for (const Zip_Entry* e : writes)
        if (!unpack_to(t, fd, *e, stage.dir, mod_src_name(path_base(e->name), known))) return;
    for (const Sculpt_Char& c : SCULPT_CHARS) {
        std::string text;
        // Having the right name is not enough: each character's batch file must contain the text
        // ":SCULPT", compared with case. A file that cannot be read is reported like a missing
        // one.
        if (!file_read(pjoin({stage.dir, c.bat}), &text) || text.find(":SCULPT") == std::string::npos) {
            return fail_unknown_version(t, file, c.bat, Known_Mod::Body_Sculpting);
        }
    }
    if (!import_has(t, file, stage.dir, "VRNX_Sculpting.bin")) return;
    if (!stage_move(t, stage.dir, dir)) return;
    log_line(t, "Body Sculpting imported. Pick the shapes on Features & Mods, then Apply Sculpting.");
    set_status(t, 1, "Body Sculpting imported");
}

// Unlike the two imports above, this one keeps the folders below the mod's top folder, because the
// known files are told apart by Data/ and SupportFiles/. It finds that top folder by looking for
// the tool, strips it from each name, and unpacks three subfolders.
void hdm_import(Task& t, int fd, std::span<const Zip_Entry> entries) {
    // Lower case because it is searched for in lower-cased names; spelt any other way it would
    // never match.
    static constexpr std::string_view TOOL = "supportfiles/varnholt hd models.exe";
    std::string_view file = archive_file_name(mod_archive_path);
    // The mod's top folder inside the archive, as spelt there. ASCII
    // lower-casing keeps every byte in place, so the offset holds in the
    // stored name.
    std::string prefix;
    for (const Zip_Entry& e : entries) {
        std::string lower = ascii_lower(e.name);
        size_t at = lower.find(TOOL);
        if (at != std::string::npos) {
            // For "Pack/SupportFiles/Varnholt HD Models.exe" the match is at 5 and the prefix is
            // "Pack/". With the tool's folder at the top of the archive the prefix is empty and
            // every entry passes the test below. The first match decides.
            prefix = e.name.substr(0, at);
            break;
        }
    }
    std::vector<const Zip_Entry*> writes;
    for (const Zip_Entry& e : entries) {
        // The prefix is compared with case, as spelt in the entry that held the tool. This test
        // also makes the substr calls here and in the unpacking loop valid, since each name kept
        // is at least as long as the prefix.
        if (e.name.ends_with('/') || !e.name.starts_with(prefix)) continue;
        std::string lower = utf8_lower(std::string_view(e.name).substr(prefix.size()));
        if ((lower.starts_with("supportfiles/") || lower.starts_with("data/") || lower.starts_with("textures/")) &&
            !lower.ends_with(".bat"))
            writes.push_back(&e);
    }
    Stage stage;
    std::string dir = import_begin(t, file, "hdmodels", writes, &stage);
    if (dir.empty()) return;
    std::vector<std::string> known = hdm_known();
    int64_t n = 0;
    for (const Zip_Entry* e : writes) {
        // Temp memory used for one entry is given back after it is unpacked, so a large archive
        // does not pile it up. The mark is taken after file was made, which keeps that view valid
        // for the messages below.
        size_t mark = temp_mark();
        std::string rel = mod_src_name(std::string_view(e->name).substr(prefix.size()), known);
        zo_i18n::Text why;
        std::string_view target = entry_join(stage.dir, rel, &why);
        // A name that entry_join refuses is skipped with a log line, where unpack_to would end the
        // import. If the file was one the mod needs, the check after the loop still refuses the
        // archive.
        if (target.empty()) {
            log_text(
                t, zo_i18n::text_with(zo_i18n::textf("Skipped %s: %s.", shown_name(e->name), why.en.c_str()), 1, why));
            continue;
        }
        n++;
        // The bar is scaled for 150 files, not for writes.size(): the 75th file shows 0.50 and the
        // 150th 0.95.
        set_status(t, float(0.05 + 0.9 * double(n) / 150), "Unpacking %s", rel.c_str());
        if (!zip_extract(fd, *e, target, nullptr, &why)) {
            unpack_failed(t, *e, why);
            return;
        }
        temp_rewind(mark);
        // Catches a cancel that came too late to stop zip_extract, before the next entry starts.
        // No message is given, as in unpack_failed, and returning lets Stage remove what was
        // unpacked.
        if (t.cancel.load()) {
            t.failed = true;
            return;
        }
    }
    // Every text file of every variant must be there, not just those of one variant per character,
    // since the user picks among the variants after the import.
    for (const Hd_Model_Char& c : HDM_CHARS) {
        for (const Hd_Model_Variant& v : c.variants) {
            for (std::string_view txt : v.txt) {
                std::string_view rel = temp_printf("Data/%.*s", int(txt.size()), txt.data());
                if (file_exists(pjoin({stage.dir, rel}))) continue;
                return fail_unknown_version(t, file, rel, Known_Mod::Hd_Models);
            }
        }
    }
    if (!import_has(t, file, stage.dir, "SupportFiles/Varnholt HD Models.exe")) return;
    if (!stage_move(t, stage.dir, dir)) return;
    log_line(t, "HD Models+ imported. Pick each character's model on Features & Mods, then Apply HD Models.");
    set_status(t, 1, "HD Models+ imported");
}

//-----------------------------------------------------------------------------
// Better Button Icons
//-----------------------------------------------------------------------------

void bb_dds_put(std::span<uint8_t> buf, size_t offset, uint32_t value) {
    // Lowest byte first, as DDS stores its numbers, whatever the byte order of the machine: 0x100F
    // at offset 8 becomes 0F 10 00 00. The caller must leave four bytes of room at offset.
    buf[offset] = uint8_t(value);
    buf[offset + 1] = uint8_t(value >> 8);
    buf[offset + 2] = uint8_t(value >> 16);
    buf[offset + 3] = uint8_t(value >> 24);
}

// Puts a DDS header in front of raw pixels: 256 wide, 128 high, 32 bits each, so a row takes 256 *
// 4 = 1024 bytes, the value at offset 20. The masks put alpha in the highest byte, which is the
// fourth of each pixel in the file. Header fields not in the table stay zero from the vector's
// fill.
std::vector<uint8_t> bb_dds(std::span<const uint8_t> block) {
    std::vector<uint8_t> d(BB_DDS_SIZE, 0);
    static constexpr struct {
        size_t at;
        uint32_t value;
    } HEADER[] = {
        {0, 0x20534444},  {4, 124},          {8, 0x100F},       {12, 128},     {16, 256},
        {20, 1024},       {76, 32},          {80, 0x41},        {88, 32},      {92, 0x00FF0000},
        {96, 0x0000FF00}, {100, 0x000000FF}, {104, 0xFF000000}, {108, 0x1000},
    };
    for (const auto& h : HEADER) bb_dds_put(d, h.at, h.value);
    // The pixels follow the 4-byte magic and the 124-byte header, hence 128. A block shorter than
    // BB_BLOCK_SIZE leaves the rest zero, which is transparent; a longer one is cut.
    memcpy(d.data() + 128, block.data(), std::min<size_t>(block.size(), BB_BLOCK_SIZE));
    return d;
}

// One edition's icons into its DDS file. False after logging.
static bool bb_edition(Task& t, int fd, std::span<const Zip_Entry> entries, std::string_view edition,
                       std::string_view icons, std::string_view unpack) {
    std::string_view file = archive_file_name(mod_archive_path);
    std::string suffix = "system.win32." + std::string(edition);
    const Zip_Entry* src = nullptr;
    for (const Zip_Entry& e : entries) {
        if (ends_with_ci(e.name, suffix)) {
            src = &e;
            break;
        }
    }
    // An edition the archive lacks is not an error here. mod_kind picks this import only when it
    // saw both names, so the dispatcher does not normally lead here.
    if (!src) return true;
    // The icons are cut out at a fixed offset, which holds for this one version of the file, so
    // the size must match to the byte. Checking the size the archive gives avoids unpacking a
    // wrong file.
    if (src->uncompressed != BB_SOURCE_SIZE) {
        task_fail(
            t,
            "%.*s's system.win32.%.*s is %lld {byte|bytes}, not %lld: not the version this launcher knows (v2.0). "
            "Get it with Get.",
            int(file.size()), file.data(), int(edition.size()), edition.data(), (long long)src->uncompressed,
            (long long)BB_SOURCE_SIZE);
        return false;
    }
    std::string path(pjoin({unpack, edition}));
    if (!unpack_to(t, fd, *src, unpack, edition)) return false;
    std::string data;
    // Checked again on the bytes really read, since the block below is taken from data at a fixed
    // offset with no further bounds check.
    if (!file_read(path, &data) || int64_t(data.size()) != BB_SOURCE_SIZE) {
        task_fail(t, "Cannot read %s.", path.c_str());
        return false;
    }
    std::span<const uint8_t> block((const uint8_t*)data.data() + BB_BLOCK_OFFSET, BB_BLOCK_SIZE);
    int64_t clear = 0, opaque = 0;
    // Starts at 3 and steps by 4 to visit the alpha byte of each pixel. Icons on a transparent
    // ground have many pixels of both kinds; a block that is opaque throughout has clear at 0 and
    // is refused.
    for (size_t i = 3; i < block.size(); i += 4) {
        clear += block[i] == 0;
        opaque += block[i] == 255;
    }
    if (clear < 8192 || opaque < 500) {
        task_fail(t, "system.win32.%.*s does not hold button icons where the launcher expects them.",
                  int(edition.size()), edition.data());
        return false;
    }
    std::string_view name = edition == "ps3" ? "button_ps.dds" : "button_xb.dds";
    std::vector<uint8_t> dds = bb_dds(block);
    if (!write_checked(pjoin({icons, name}), dds, 0, false)) {
        task_fail(t, "Cannot write in %.*s.", int(icons.size()), icons.data());
        return false;
    }
    logf(t, "%.*s: the %s icons", int(name.size()), name.data(), edition == "ps3" ? "PlayStation" : "Xbox 360");
    return true;
}

// Works without a Stage: each source file is unpacked into a folder of its own under the icons
// folder, and only the DDS files made from it are written beside that folder.
void bb_import(Task& t, int fd, std::span<const Zip_Entry> entries) {
    std::string_view file = archive_file_name(mod_archive_path);
    set_status(t, 0, "Checking %.*s", int(file.size()), file.data());
    std::string icons(data_path(DATA_BUTTON_ICONS));
    std::string unpack(pjoin({icons, "unpack"}));
    own_path_remove_tree(unpack);
    if (!make_mod_dir(t, unpack)) return;
    // The Xbox 360 edition is tried only when the PlayStation one went through. The unpack folder
    // is removed before ok is looked at, so it goes away on success and on failure.
    bool ok = bb_edition(t, fd, entries, "ps3", icons, unpack) && bb_edition(t, fd, entries, "360", icons, unpack);
    own_path_remove_tree(unpack);
    // A refused archive leaves no empty folder behind (one with icons stays).
    (void)own_path_rmdir(icons);
    if (!ok) return;
    // Switched on only after both editions succeeded. If the settings cannot be saved, the import
    // ends without the success line, though the icons are already written.
    settings.button_icons = true;
    if (!mod_settings_save(t)) return;
    logf(t,
         "Better Button Icons imported into %s. It is On: with no controller the game shows the keyboard's keys, "
         "with a PlayStation controller its buttons, with any other the Xbox 360 ones.",
         icons.c_str());
    set_status(t, 1, "Imported");
}

//-----------------------------------------------------------------------------
// Dispatcher
//-----------------------------------------------------------------------------

Mod_Kind mod_kind(std::span<const Zip_Entry> entries) {
    // Matches the end of the name without regard to case, so a marker file is found whatever
    // folder the archive wraps it in.
    auto any = [&](std::string_view suffix) {
        for (const Zip_Entry& e : entries)
            if (ends_with_ci(e.name, suffix)) return true;
        return false;
    };
    // The first kind whose marker is present wins, so the order decides for an archive that holds
    // the markers of two mods. HD Models+ and the button icons each need two files to be
    // recognised.
    if (any("varnht_hard_qtv+30.txt")) return Mod_Kind::Hard_Mode;
    if (any("vrnx_sculpting.bin")) return Mod_Kind::Body_Sculpting;
    if (any("supportfiles/varnholt hd models.exe") && any("data/x_kessa1.txt")) return Mod_Kind::Hd_Models;
    if (any("system.win32.ps3") && any("system.win32.360")) return Mod_Kind::Button_Icons;
    if (any("hd_textures/hash_database.txt")) return Mod_Kind::Hd_Gui;
    // No marker was found: the archive goes to the HD project import, which is also where
    // mod_import_task sends files that do not list as a ZIP.
    return Mod_Kind::Hd_Project;
}

bool mod_import_start(std::string_view path) {
    // This has to come before the path is set, as a running import still reads mod_archive_path
    // for its messages. False means that nothing was started.
    if (task.running.load()) return false;
    mod_archive_path = std::string(path);
    return task_start("HD Textures", mod_import_task);
}

// Decides by content, not by file extension: first the two RAR signatures, then the ZIP listing,
// then mod_kind. Once the archive is open, each way out has to close fd, and the importers that
// are handed fd leave that to this function.
void mod_import_task(Task& t) {
    std::string path = mod_archive_path;
    std::string_view file = archive_file_name(path);
    zo_i18n::Text why;
    int fd = open_archive(path, &why);
    if (fd < 0) {
        task_fail_text(t,
                       zo_i18n::text_with(zo_i18n::textf("Cannot open %s: %s.", path.c_str(), why.en.c_str()), 1, why));
        return;
    }
    uint8_t head[8] = {};
    // pread leaves the file position alone, so the listing that follows still finds the descriptor
    // as open_archive returned it. A short or failed read matches neither signature test and falls
    // through to the ZIP listing.
    ssize_t got = pread(fd, head, sizeof head, 0);
    if (got == 8 && memcmp(head, rar5::SIGNATURE, 8) == 0) {
        rar5::Rar_List l = rar5::list(fd);
        if (!l.ok) {
            task_fail(t, "%.*s is a RAR archive this launcher cannot read (encrypted, multi-part, or damaged).",
                      int(file.size()), file.data());
        } else {
            // A RAR 5 archive goes straight to hd_gui_import without asking mod_kind; the other
            // mods are imported from a ZIP only. Folder entries are dropped, as in the ZIP case
            // below.
            std::vector<Archive_Entry> files;
            files.reserve(l.entries.size());
            for (const rar5::Rar_Entry& e : l.entries)
                if (!e.dir) files.emplace_back(e);
            hd_gui_import(t, path, fd, files, true);
        }
        close(fd);
        return;
    }
    // RAR 4 and RAR 5 share the first four bytes of the signature, so this test is right only
    // after the full RAR 5 one has failed.
    if (got >= 4 && memcmp(head, rar5::SIGNATURE, 4) == 0) {
        close(fd);
        task_fail(t,
                  "%.*s is an old RAR (RAR 4) archive: unpack it with 7-Zip or WinRAR and make a ZIP of it, or get "
                  "the mod again.",
                  int(file.size()), file.data());
        return;
    }
    Zip_List l = zip_entries(fd);
    // Not a readable ZIP, or one with no entries. hd_import_task works from the path, so this
    // descriptor is closed first.
    if (!l.ok || l.entries.empty()) {
        close(fd);
        hd_import_task(t, path);
        return;
    }
    // Runs before any importer is chosen, so an archive refused here has had nothing unpacked from
    // it.
    if (zo_i18n::Text why; !zip_apart(l.entries, &why)) {
        close(fd);
        task_fail_text(
            t, zo_i18n::text_with(
                   zo_i18n::textf("Cannot import %.*s: %s.", int(file.size()), file.data(), why.en.c_str()), 2, why));
        return;
    }
    switch (mod_kind(l.entries)) {
    case Mod_Kind::Hard_Mode: hard_import(t, fd, l.entries); break;
    case Mod_Kind::Body_Sculpting: sculpt_import(t, fd, l.entries); break;
    case Mod_Kind::Hd_Models: hdm_import(t, fd, l.entries); break;
    case Mod_Kind::Button_Icons: bb_import(t, fd, l.entries); break;
    case Mod_Kind::Hd_Gui: {
        std::vector<Archive_Entry> files;
        files.reserve(l.entries.size());
        for (const Zip_Entry& e : l.entries)
            if (!e.name.ends_with('/')) files.emplace_back(e);
        hd_gui_import(t, path, fd, files, false);
        break;
    }
    // Returns instead of breaking, because fd is already closed and the close after the switch
    // would close it a second time.
    case Mod_Kind::Hd_Project:
        close(fd);
        hd_import_task(t, path);
        return;
    }
    close(fd);
}

}  // namespace launcher
