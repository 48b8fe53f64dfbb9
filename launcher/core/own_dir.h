#pragma once
// The one way into the launcher's own folders: a handle on a folder it owns,
// and every write, create, rename, listing and delete below it.
//
// An Own_Dir is an open folder and the mount it lies on, opened once. A
// path below it is relative and resolved by the kernel beneath it
// (host_open_beneath: no "..", no symbolic link, no other mount on the way,
// the last element included), so a link or a bind mount the user put
// anywhere below is refused, never followed: ELOOP for a link, EXDEV for a
// mount or a way out. Where the kernel lacks that call the same is done by
// a walk of openat with O_NOFOLLOW that compares each folder's mount with
// the handle's.
//
// Which folders are its own (own_dir_enter, for the folders the launcher
// names: the data folder's entries, the work folders in the game folder):
// one it made, a real folder on the handle's mount; or one that a link or
// a mount puts at that place and that holds OWN_MARK, or held nothing when
// the launcher came to it (it then writes OWN_MARK into it). A folder there
// holding anything else is the user's: ENOTEMPTY, and nothing in it is
// written or deleted.
//
// A file the launcher writes (own_open_write) is its own regular file: a
// link, a FIFO, a device, a socket or a file with other hard links standing
// at its name is removed (the name only, inside the launcher's folder) and
// a new file takes its place; the old one's target is never opened.
//
// Every call answers 0 or an errno value (the opens: a descriptor, or -1
// with errno set): besides the system's own, ELOOP, EXDEV and ENOTEMPTY as
// above, ENOTDIR where a folder is needed and something else stands,
// EISDIR where a file goes and a folder stands. own_refusal_log says them
// to the user. Any thread; one handle may be used by several threads at
// once (nothing in it changes after the open).
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "shared/zo_i18n/i18n.h"
#include "shared/zo_system/base/file.h"

namespace launcher {

struct Task;

// The launcher's mark in a folder that was put at one of its places by a
// link or a mount, empty, and taken for its own.
inline constexpr std::string_view OWN_MARK = "vrnt-launcher-folder.txt";

// Tests: every path is walked as on a kernel without openat2.
extern bool own_dir_walk_only;

struct Own_Dir {
    int fd = -1;
    uint64_t mount = 0;
    std::string path;  // for the user's sentences only; never opened again

    Own_Dir() = default;
    Own_Dir(const Own_Dir&) = delete;
    Own_Dir& operator=(const Own_Dir&) = delete;
    Own_Dir(Own_Dir&& o) noexcept;
    Own_Dir& operator=(Own_Dir&& o) noexcept;
    ~Own_Dir();
    bool ok() const { return fd >= 0; }
};

// The folder at path as a handle, made with its parents first when `make`.
// path itself may be a link (the caller chose the place); what lies below it
// is judged by the handle. 0 or an errno value.
int own_dir_open(std::string_view path, bool make, Own_Dir* out);
// The folder rel below d as a handle of its own, by the rule above; with
// `make`, made (its parents below d too) when missing. 0, or an errno
// value: ENOTEMPTY for a linked or mounted folder of the user's.
int own_dir_enter(const Own_Dir& d, std::string_view rel, bool make, Own_Dir* out);

// The launcher's folder at path as a handle, by the same rule: the data
// folder and the game folder themselves as own_dir_open opens them (the user
// chose them); below either, the root's entry first (a data folder entry,
// or the HD work, staging and HD folders in the game folder, which a link
// may put on another disk) and the rest below that one (a link or a mount
// on the way is refused, only the last element may lead elsewhere);
// anywhere else, entered from the folder that holds it. 0 or an errno
// value.
int own_dir_at(std::string_view path, bool make, Own_Dir* out);

// Opens rel below d ("" or "." is d itself) with flags, never to create:
// reading, listing, or a folder to hand to *at calls. -1 with errno set.
int own_open(const Own_Dir& d, std::string_view rel, int flags);
// Makes the folders of rel below d that are missing. 0 or an errno value.
int own_make_dirs(const Own_Dir& d, std::string_view rel);
// What opening for writing does with a file already at the name (a new
// file is made in every case). The file is never cut by the open itself,
// so that only the launcher's own regular file is ever emptied.
enum class Own_Write : uint8_t {
    Empty,  // emptied: it starts with nothing
    Keep,   // kept as it is, to write over or read
    New,    // the name must be free: EEXIST
};
// Whether the descriptor reads too.
enum class Own_Access : uint8_t { Write_Only, Read_Write };

// Opens rel below d for writing (its folders made), as the launcher's own
// regular file (see above); mode is that of a new file. -1 with errno set.
int own_open_write(const Own_Dir& d, std::string_view rel, Own_Write how, unsigned mode = 0666,
                   Own_Access access = Own_Access::Write_Only);
// Deletes rel, which is not a folder (a link itself, never its target).
// 0, also when nothing was there.
int own_unlink(const Own_Dir& d, std::string_view rel);
// Deletes rel with everything below it (remove_tree_at in rel's folder):
// a mount inside stays with all under it (*mounted, relative to d). True
// when it is gone or never was; *err the last error.
bool own_remove_tree(const Own_Dir& d, std::string_view rel, int* err = nullptr, std::string* mounted = nullptr);
// Renames from to `to`, both below d (what `to` named goes, as rename does).
int own_rename(const Own_Dir& d, std::string_view from, std::string_view to);

// The calls above for a full path, for code that names its files by path:
// the folder that holds the path is opened as own_dir_at opens it (made
// when writing) and the last element is worked on in it, never followed.
// own_path_write writes data as the launcher's own regular file, with
// Write_Way::Atomic in a new file beside it renamed over it.
// own_path_rename renames within or between such folders (EXDEV across
// mounts, as rename). Same answers as the calls above; any thread.
int own_path_make_dirs(std::string_view path);
// A folder of the launcher's own for the temporary files of the programs a
// job runs (compilers, linkers): makes <dir>/tmp and answers
// "TMPDIR=<dir>/tmp" for their environment, so that none of their files
// outlives a job that was cancelled or killed; own_tmpdir_clean empties it
// once they ended. A folder that cannot be made sends them to the system's
// own. Any thread.
std::string own_tmpdir_env(std::string_view dir);
void own_tmpdir_clean(std::string_view dir);
int own_path_open(std::string_view path, int flags);
// own_path_open_write(path, Own_Write::Empty) as a stream (a log); null
// with errno set.
FILE* own_path_fopen(std::string_view path);
int own_path_open_write(std::string_view path, Own_Write how, unsigned mode = 0666,
                        Own_Access access = Own_Access::Write_Only);
int own_path_write(std::string_view path, std::string_view data, Write_Way way = Write_Way::Atomic,
                   unsigned mode = 0666);
// own_path_write only when the file there does not hold exactly data
// already (a file with the same bytes keeps its times, inode and mode).
int own_path_write_if_changed(std::string_view path, std::string_view data, Write_Way way = Write_Way::Atomic,
                              unsigned mode = 0666);
int own_path_unlink(std::string_view path);
int own_path_rmdir(std::string_view path);
// Sets the mode of the launcher's own file at path (fchmod, never through a link).
int own_path_chmod(std::string_view path, unsigned mode);
int own_path_rename(std::string_view from, std::string_view to);
bool own_path_remove_tree(std::string_view path, int* err = nullptr, std::string* mounted = nullptr);

// A file made in pieces in the launcher's folders, as atomic_open makes
// one: own_atomic_open makes a new file of its own beside path (named
// "<name>.tmp-<process>-<n>", open for reading and writing, `mode`), the
// caller writes it through fd, own_atomic_commit closes it (flushed to disk
// first when `sync`) and renames it over path. On failure, and by
// own_atomic_drop, the new file is deleted. 0 or an errno value. One thread
// at a time per Own_Atomic.
struct Own_Atomic {
    std::string path, tmp;
    int fd = -1;
};
int own_atomic_open(Own_Atomic* f, std::string_view path, unsigned mode = 0666);
int own_atomic_commit(Own_Atomic* f, bool sync);
void own_atomic_drop(Own_Atomic* f);

struct Own_Entry {
    std::string name;
    bool dir = false;   // a folder (not a link to one)
    bool file = false;  // a regular file (not a link to one)
};
// The entries of the folder rel below d, without "." and "..", in listing
// order. 0 or an errno value.
int own_list(const Own_Dir& d, std::string_view rel, std::vector<Own_Entry>* out);

// The files a prune keeps: '/'-separated paths relative to the folder
// pruned, compared in lower case (utf8_lower). It holds views of the
// caller's names, which must outlive it, and a hash of each one's
// lower-case form: 24 bytes a name and no copy, so the list of an archive
// of many thousand files costs little beside the listing itself.
class Keep_Names {
public:
    void reserve(size_t n) { keys_.reserve(n); }
    void add(std::string_view rel);
    // Sorts what was added, for has() to search; without it has() reads
    // every name, still answering right.
    void seal();
    // Whether a name whose lower-case form is lower_rel was added.
    bool has(std::string_view lower_rel) const;
    size_t size() const { return keys_.size(); }

private:
    struct Key {
        uint64_t hash;
        std::string_view name;  // as added
    };
    std::vector<Key> keys_;
    bool sealed_ = true;
};

// Deletes every non-folder below the folder rel of d whose lower-case path
// relative to d (utf8_lower) is not in keep. Folders stay; links are
// deleted, never followed; what is mounted below is not entered; errors
// are passed over.
void own_prune(const Own_Dir& d, std::string_view rel, const Keep_Names& keep);

// Why the launcher left `path` alone when err is one of the refusals above
// (a link or mount on the way, a folder of the user's, something of another
// kind), else "Cannot write %s: %s". Any thread.
zo_i18n::Text own_refusal_text(std::string_view path, int err);
// The same, logged. Task thread.
void own_refusal_log(Task& t, std::string_view path, int err);
// Whether err is one of the refusals own_refusal_log has a sentence for.
bool own_refused(int err);

}  // namespace launcher
