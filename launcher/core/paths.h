#pragma once
// The data folder and the one way paths are joined. Every path is a string
// of bytes with "/" as separator. Nothing here logs; results say enough.
// Any thread: results "in temporary memory" live in the calling thread's
// temp arena (shared/zo_system/base/temp.h).
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>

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

// Takes the data folder for this process: an advisory lock (flock) on the
// file "launcher.lock" in it, held until the process ends, so that two
// launchers never write the same data folder at once. Empty when taken (or
// when the lock file cannot be made at all: a folder that cannot be written
// shows in the jobs' own messages); else the sentence for the user, naming
// the folder in use. Main thread, once, at start-up.
std::string data_dir_lock();

// Creates the folder and its parents (0777 less the umask). True when it is
// a folder afterwards; false when something else stands there.
bool make_dirs(std::string_view path);
// Something that is not a folder exists there (links followed; dangling = no).
bool file_exists(std::string_view path);
// The path, links followed, is a folder.
bool dir_exists(std::string_view path);
// The identity of the regular file at path (links followed), as the records
// of what the launcher made keep it: "<inode> <size> <modification time ns>
// <change time ns>". The change time cannot be set back, so a file written
// since never has the same identity, even with its size and modification
// time given back. Empty for anything else, or when it cannot be examined.
std::string file_id(std::string_view path);

struct Disk_Free { uint64_t free = 0; bool ok = false; };
// Bytes available to an unprivileged user on the volume; {0,false} on error.
Disk_Free disk_free(std::string_view path);
// Bytes of the file, or of every file below the folder (links followed, each
// folder walked once). 0 for what cannot be read.
int64_t tree_size(std::string_view path);
// Re-creates below dst the folder tree of src (no files; links not followed).
void mirror_dirs(std::string_view src, std::string_view dst);
// Deletes every non-folder entry below root/relative whose lower-case path
// relative to root is not mapped to true in keep. Folders stay; links are
// deleted, never followed; errors are skipped.
void prune_tree(std::string_view root, std::string_view relative,
                const std::unordered_map<std::string, bool>& keep);

// Deletes the entry `name` of the open folder dir_fd (AT_FDCWD: a path): a
// folder with everything in it, anything else by itself. Links are deleted,
// never followed, and a folder of another file system (a mount point) is
// neither entered nor deleted (EXDEV). Goes on past failures; the last
// error is kept in *err. True when the entry is gone (also when it was never
// there).
bool remove_tree_at(int dir_fd, const char* name, int* err);
// remove_tree_at for a path.
bool remove_tree(std::string_view path, int* err = nullptr);

// The game and the Windows tools find names without regard to case; this
// file system does not. Resolves `relative` ("/"-separated) inside folder
// one element at a time: the exact name when it exists, else the first
// entry, in byte order, whose lower-case form (utf8_lower) equals the
// element's. Returns folder joined with the names found, or empty when an
// element has no match. An element ".." gives empty: the result never
// leaves folder. Empty and "." elements are skipped; an empty relative gives
// the folder itself when it exists. In temporary memory.
std::string_view find_ci(std::string_view folder, std::string_view relative);

} // namespace launcher
