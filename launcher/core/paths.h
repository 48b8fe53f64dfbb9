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
// pjoin of data_dir and the parts, in temporary memory. With no parts: the
// cleaned data folder.
template <class... P>
std::string_view data_path(P... parts) {
    return pjoin({std::string_view(data_dir), std::string_view(parts)...});
}

// Creates the folder and its parents (0777 less the umask). True when it is
// a folder afterwards; false when something else stands there.
bool make_dirs(std::string_view path);
// Something that is not a folder exists there (links followed; dangling = no).
bool file_exists(std::string_view path);
// The path, links followed, is a folder.
bool dir_exists(std::string_view path);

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

} // namespace launcher
