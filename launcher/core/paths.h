#pragma once
// The data folder and the one way paths are joined. Every path is a string
// of bytes with "/" as separator. Nothing here logs; results say enough.
// Any thread: results "in temporary memory" live in the calling thread's
// temp arena (shared/zo_system/base/temp.h).
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>

#include "shared/zo_i18n/i18n.h"

namespace launcher {

// The data folder, set once at start-up before anything else runs.
extern std::string data_dir;

// Joins the parts with "/" from the first non-empty one and cleans the result
// lexically ("." and empty elements dropped, ".." removes the element before
// it). A later part beginning with "/" does not restart the path. Empty when
// every part is empty. In temporary memory.
std::string_view pjoin(std::initializer_list<std::string_view> parts);
// Lexical cleaning alone, in temporary memory.
std::string_view path_clean(std::string_view path);
// The last element of a path: what follows its last "/", the whole path
// when it has none. A view into path.
constexpr std::string_view path_base(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}
// pjoin of data_dir and the parts, in temporary memory. With no parts: the
// cleaned data folder.
template <class... P>
std::string_view data_path(P... parts) {
    return pjoin({std::string_view(data_dir), std::string_view(parts)...});
}

// [SECTION] The data folder's entries
//
// Every top-level entry of the data folder, by the one name its makers and
// Clear Cache use, and what Clear Cache does with it.
enum class Data_Keep : uint8_t {
    Cleared,   // made by the launcher and made again when needed
    Kept,      // what the user would lose for good: kept, names compared ignoring case
    Kept_Own,  // kept while it is this launcher version's own (settings, language)
    Theirs,    // put there by the user for the launcher to use: never touched
    Launcher,  // the lock and the mark: the launcher's hold on the folder
};
struct Data_Entry {
    std::string_view name;
    Data_Keep keep;
};

inline constexpr std::string_view DATA_SETTINGS = "settings.txt";
inline constexpr std::string_view DATA_LANGUAGE = "language.txt";
inline constexpr std::string_view DATA_SRC = "src";
inline constexpr std::string_view DATA_OBJ = "obj";
// Followed by a cross target's id: that target's object files.
inline constexpr std::string_view DATA_OBJ_CROSS = "obj-";
inline constexpr std::string_view DATA_GAME = "game";
inline constexpr std::string_view DATA_CDRIVE = "cdrive";
inline constexpr std::string_view DATA_CROSS = "cross";
inline constexpr std::string_view DATA_APPIMAGE = "appimage";
inline constexpr std::string_view DATA_ANDROID_KEY = "android_key.bin";
inline constexpr std::string_view DATA_ANDROID_CERT = "android_cert.der";
inline constexpr std::string_view DATA_WINE = "wine";
inline constexpr std::string_view DATA_TOOLS = "tools";
inline constexpr std::string_view DATA_PROBE = "probe";
inline constexpr std::string_view DATA_BUTTON_ICONS = "button_icons";
inline constexpr std::string_view DATA_MODS = "mods";
inline constexpr std::string_view DATA_MOD_SRC = "mod_src";
inline constexpr std::string_view DATA_HD = "hd";
inline constexpr std::string_view DATA_HD_WORK = "hd_work";
inline constexpr std::string_view DATA_HD_IMPORT_LOG = "hd_import.log";
inline constexpr std::string_view DATA_HDMODELS = "hdmodels";
inline constexpr std::string_view DATA_SCULPT = "sculpt";
// The record of the last complete unpack of the bundle into DATA_SRC.
inline constexpr std::string_view SOURCES_RECORD = "sources.unpacked";
// The most it is read with: one line per file of the bundle, which may hold
// many more files than the other records hold lines.
inline constexpr size_t SOURCES_RECORD_MAX = size_t(64) << 20;
// Where earlier versions kept the compilers' --version answers (the probe
// cache keeps them now): cleared with the cache.
inline constexpr std::string_view COMPILER_VERSIONS = "compiler-versions.txt";
// The kept answers of the dependency and PGO probes.
inline constexpr std::string_view PROBES_FILE = "probed-programs.txt";
// The user's own FFmpeg build, when they put one there.
inline constexpr std::string_view DATA_FFMPEG = "ffmpeg";
inline constexpr std::string_view DATA_LOCK = "launcher.lock";
inline constexpr std::string_view DATA_MARK = "vrnt-launcher-data.txt";

inline constexpr Data_Entry DATA_ENTRIES[] = {
    {DATA_SETTINGS, Data_Keep::Kept_Own},
    {DATA_LANGUAGE, Data_Keep::Kept_Own},
    {DATA_SRC, Data_Keep::Cleared},
    {DATA_OBJ, Data_Keep::Cleared},
    {DATA_GAME, Data_Keep::Cleared},
    {DATA_CDRIVE, Data_Keep::Kept},
    {DATA_CROSS, Data_Keep::Cleared},
    {DATA_APPIMAGE, Data_Keep::Cleared},
    {DATA_ANDROID_KEY, Data_Keep::Kept},
    {DATA_ANDROID_CERT, Data_Keep::Kept},
    {DATA_WINE, Data_Keep::Cleared},
    {DATA_TOOLS, Data_Keep::Cleared},
    {DATA_PROBE, Data_Keep::Cleared},
    {DATA_BUTTON_ICONS, Data_Keep::Kept},
    {DATA_MODS, Data_Keep::Cleared},
    {DATA_MOD_SRC, Data_Keep::Kept},
    // The imported HD textures: a large import the user would have to
    // download again.
    {DATA_HD, Data_Keep::Kept},
    {DATA_HD_WORK, Data_Keep::Cleared},
    {DATA_HD_IMPORT_LOG, Data_Keep::Cleared},
    {DATA_HDMODELS, Data_Keep::Cleared},
    {DATA_SCULPT, Data_Keep::Cleared},
    {SOURCES_RECORD, Data_Keep::Cleared},
    {COMPILER_VERSIONS, Data_Keep::Cleared},
    {PROBES_FILE, Data_Keep::Cleared},
    {DATA_FFMPEG, Data_Keep::Theirs},
    {DATA_LOCK, Data_Keep::Launcher},
    {DATA_MARK, Data_Keep::Launcher},
};
// The files of the game folder (DATA_GAME, and a cross build's output
// folder): what a build makes there, and what the game writes beside its
// program when it runs. Clear Cache deletes these names there, and those of
// is_game_file, and leaves every other file.
inline constexpr std::string_view GAME_PROGRAM = "Corvanthile";
inline constexpr std::string_view GAME_CFG = "Corvanthile.cfg";
inline constexpr std::string_view GAME_STAMP = "Corvanthile.build-id";
inline constexpr std::string_view GAME_APK = "Corvanthile.apk";
inline constexpr std::string_view GAME_RUN_LOG = "last-run.log";  // what the game printed when Run started it
inline constexpr std::string_view GAME_FILES[] = {
    GAME_PROGRAM,
    GAME_CFG,
    GAME_STAMP,
    GAME_APK,
    GAME_RUN_LOG,
    "Corvanthile.log",
    "Corvanthile.prev.log",
    "Corvanthile-crash.txt",
    "vk_pipelines.bin",
    "vk_pipelist.bin",
};
// Whether `name` is one of GAME_FILES, a profile the game wrote
// ("Corvanthile-profile-*.txt") or an AppImage a cross build made
// ("Corvanthile-*.AppImage").
bool is_game_file(std::string_view name);

// What Clear Cache does with the top-level entry `name`: its row's, exact
// names (Kept rows ignoring case); DATA_OBJ_CROSS and a target id
// (lower-case letters, digits, "_") is Cleared, and so is what a killed
// writer of a Cleared or Kept_Own file left beside it (the file's name and
// ".tmp", or a temporary name of file_write_atomic). Anything else is not
// the launcher's: Theirs.
Data_Keep data_entry_keep(std::string_view name);

// Takes the data folder for this process: an advisory lock (flock) on
// DATA_LOCK in it, held until the process ends, so that two launchers never
// write the same data folder at once. Empty (no format) when taken; else
// the sentence for the user with its format and arguments: the folder is
// in use, or the lock cannot be taken and why (an error is never taken for
// a free folder). Main thread, once, at start-up.
zo_i18n::Format_Args data_dir_lock();

// Whether everything in the data folder with a launcher's name can be taken
// for the launcher's own, as what deletes there wholesale (Clear Cache) must
// know. Own: it holds DATA_MARK, or SOURCES_RECORD as a build of this or
// an earlier version wrote it, or it is a folder of its own at its place
// (no link, nothing mounted there), as the launcher and every earlier
// version made it. Home: it is the user's home folder, or holds it, marked
// or not. Linked, Mounted: it leads to a folder (through a link, or mounted
// at its place) that holds neither. Unreadable: it cannot be looked at
// (errno says why).
enum class Data_Dir_Owner : uint8_t { Own, Home, Linked, Mounted, Unreadable };
// *target: where the data folder leads (links resolved), when known.
Data_Dir_Owner data_dir_owner(std::string* target = nullptr);
// Start-up, with the lock held: writes DATA_MARK into a data folder that is
// the launcher's (data_dir_owner Own) or that holds nothing but the lock,
// so a folder made for the launcher stays known as its own when it is
// moved and linked later. Failures are left to the jobs' own messages.
void data_dir_mark();

// Creates the folder and its parents (0777 less the umask). True when it is
// a folder afterwards; false when something else stands there. By path,
// following links: for folders that are not the launcher's to guard (the
// desktop's menus and icons) or that the user may have made a link to a
// folder of theirs (the game's drive). The launcher's own folders are made
// through own_path_make_dirs (own_dir.h).
bool make_dirs(std::string_view path);
// Something that is not a folder exists there (links followed; dangling = no).
bool file_exists(std::string_view path);
// The path, links followed, is a folder.
bool dir_exists(std::string_view path);
// The one identity of a file that every "is this still what I saw?" check
// keeps: the unpack and link records, the kept probe answers, the compilers'
// version lines, the overlay's stamp. For the regular file that path leads
// to (links followed): "<inode> <size> <modification time ns> <change time
// ns>", and when path itself is a link "@<its inode>.<its change time ns>"
// right after (a link made again counts as a new file: it may lead to
// another driver). The change time cannot be set back, so a file written
// since never has the same identity, even with its size and modification
// time given back; the inode tells a file replaced by another (a compiler
// upgraded under the same name) apart. Empty for anything else, or when it
// cannot be examined. *changed_ns, when given, gets the latest change time,
// for a caller that must not keep what it made from a file still being
// written (see probe_file_stamp, overlay_make).
std::string file_identity(std::string_view path, int64_t* changed_ns = nullptr);

// The identities one job has read, so that each file is examined once
// however many of its steps look at it (the unpack, the compile and the
// link of a build all look at the same sources and objects). A step that
// writes a file forgets its path before the file is looked at again. One
// thread at a time.
//
// A file is examined relative to a handle of its folder, opened once per
// job, by its last name alone: thousands of files in a few folders cost
// the kernel no walk of their whole paths. The folder a path names is the
// one it named when the job first looked there. Kept by folder, then by
// last name, so that no whole path is held for each file.
struct File_Ids {
    // Lookups by string_view, without a string made for each.
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    using Seen = std::unordered_map<std::string, std::string, Hash, std::equal_to<>>;  // -> file_identity, "" for none
    struct Dir {
        int fd = -1;  // its O_PATH handle; -1 while it could not be opened
        Seen seen;    // by last name
    };
    std::unordered_map<std::string, Dir, Hash, std::equal_to<>> dirs;  // by folder
    Seen whole;  // by path: those with no folder part to split off

    File_Ids() = default;
    File_Ids(const File_Ids&) = delete;
    File_Ids& operator=(const File_Ids&) = delete;
    ~File_Ids();
};
// file_identity(path), examined on the first ask only.
const std::string& file_ids_get(File_Ids& ids, std::string_view path);
// The modification time in ns of that identity; 0 when there is none.
int64_t file_ids_mtime(File_Ids& ids, std::string_view path);
// The size in bytes of that identity; 0 when there is none.
int64_t file_ids_size(File_Ids& ids, std::string_view path);
// The next ask examines the file again.
void file_ids_forget(File_Ids& ids, std::string_view path);

struct Disk_Free {
    uint64_t free = 0;
    bool ok = false;
};
// Bytes available to an unprivileged user on the volume; {0,false} on error.
Disk_Free disk_free(std::string_view path);
// Bytes of the file, or of every file below the folder (links followed, each
// folder walked once). 0 for what cannot be read.
int64_t tree_size(std::string_view path);
// Re-creates below dst the folder tree of src (no files; links not followed).
void mirror_dirs(std::string_view src, std::string_view dst);
// Deletes every non-folder entry below root/relative whose lower-case path
// relative to root is not in keep (own_prune on root's handle). Folders
// stay; links are deleted, never followed; mounts below are not entered; errors are skipped.
class Keep_Names;
void prune_tree(std::string_view root, std::string_view relative, const Keep_Names& keep);

// Deletes the entry `name` of the open folder dir_fd: a folder with
// everything in it, anything else by itself. Links are deleted, never
// followed. Whatever is mounted inside (another file system, or a folder
// bound there from elsewhere) is another mount than dir_fd's, or a folder
// of another device: that mount point and everything under it stay, the
// error is EXDEV, and *mounted
// gets the mount point's path (name and below) unless one was found before.
// Goes on past failures; the last error is kept in *err. True when the
// entry is gone (also when it was never there).
bool remove_tree_at(int dir_fd, const char* name, int* err, std::string* mounted = nullptr);
// remove_tree_at for a path, in the folder that holds it (so a folder mounted at the path itself stays too); *mounted
// is a path like `path`. Below the data folder through its handle (own_dir.h): a link or mount on the way is refused.
bool remove_tree(std::string_view path, int* err = nullptr, std::string* mounted = nullptr);

// The game and the Windows tools find names without regard to case; this
// file system does not. Resolves `relative` ("/"-separated) inside folder
// one element at a time: the exact name when it exists, else the first
// entry, in byte order, whose lower-case form (utf8_lower) equals the
// element's. Returns folder joined with the names found, or empty when an
// element has no match. An element ".." gives empty: the result never
// leaves folder. Empty and "." elements are skipped; an empty relative gives
// the folder itself when it exists. In temporary memory.
std::string_view find_ci(std::string_view folder, std::string_view relative);

}  // namespace launcher
