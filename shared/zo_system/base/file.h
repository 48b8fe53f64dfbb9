#pragma once
// Whole-file reading and writing. Any thread; no globals. A failure comes
// back as false with errno saying why, kept across whatever is cleaned up
// after it. No words come from here: the caller words errno in the
// language in use (zo_i18n::errno_reason).
#include <cstdint>
#include <string>
#include <string_view>

struct stat;

// The bound for the small files a program keeps (settings, records, a
// configuration): far beyond what it writes there, small enough that a
// link to a device or to a huge file costs nothing to refuse.
inline constexpr size_t SMALL_FILE_MAX = size_t(4) << 20;
// The whole file into *out (replaced) when it is a regular file (a link to
// one counts) of at most max_bytes bytes. Whatever else stands at the path
// is refused before a byte is read, and a FIFO is never waited on: it is
// opened without blocking and checked on the opened descriptor. False when
// it cannot be opened or read, is not a regular file (errno EINVAL) or
// holds more than max_bytes (EFBIG); errno is ENOENT exactly when nothing
// is at the path.
[[nodiscard]] bool file_read_at_most(std::string_view path, std::string* out, size_t max_bytes);
// Opens an existing file for reading, the way every reader of a file a
// user could have put there opens it: a FIFO is never waited on for a
// writer (the open does not block) and whatever is not a regular file (a
// link to one counts) is refused, judged on the opened descriptor. The
// descriptor returned is close-on-exec and blocking again, so reads behave
// as usual. Any thread. -1 on failure with errno set: EISDIR for a folder,
// EINVAL for any other non-regular file, else the open's own errno. With
// st given, the descriptor's own stat is put there on success, so the
// caller needs no second look for the file's size or mode.
[[nodiscard]] int file_open_read(std::string_view path, struct stat* st = nullptr);
// file_read_at_most without a bound: for files whose size the caller
// knows or means to take whole (an executable, a package).
[[nodiscard]] bool file_read(std::string_view path, std::string* out);
// Writes all of data to an open descriptor, going on after short writes and
// interruptions. False on any error.
[[nodiscard]] bool file_write_all(int fd, std::string_view data);
// Reads exactly n bytes from an open descriptor into buf, going on after
// short reads and interruptions. False at an end of file before n bytes or
// on any error. Async-signal-safe: it allocates nothing, so a child may use
// it between fork and exec.
[[nodiscard]] bool file_read_all(int fd, void* buf, size_t n);
// The same from `offset` of the file, which the descriptor's position
// does not follow: any thread may read one descriptor so at once.
[[nodiscard]] bool file_pread_all(int fd, void* buf, size_t n, int64_t offset);
// Creates or truncates the file and writes data (a link, pipe, device or file with other names there is replaced by a
// new file, never written through); mode applies to a new file (less the umask). False on any error; it may be cut.
[[nodiscard]] bool file_write(std::string_view path, std::string_view data, unsigned mode = 0666);
enum class Write_Way : uint8_t {
    Plain,   // file_write
    Atomic,  // file_write_atomic
};
// Writes data to path the given way only when the file there does not hold
// exactly these bytes already: a file with the same bytes is not touched
// (its times, inode and mode stay), so a step that makes the same file
// again writes nothing. *changed, when given, says whether it wrote. The
// failures are those of the way of writing.
[[nodiscard]] bool file_write_if_changed(std::string_view path, std::string_view data, Write_Way way,
                                         unsigned mode = 0666, bool* changed = nullptr);
// Writes data to a temporary file beside path and renames it over path, so a
// reader sees either the old file whole or the new one whole. The temporary
// file's name is this write's own ("<path>.tmp-<process>-<n>"), so writers
// of one path at the same time never break each other: the last rename
// wins. It is made with `mode` exactly (umask applies); on failure it is
// removed and the old file stays. What a killed writer left beside path is
// removed by the next write of path.
[[nodiscard]] bool file_write_atomic(std::string_view path, std::string_view data, unsigned mode = 0666);
// The same way of writing for a file made in pieces: atomic_open makes
// the writer's own temporary file beside path (open for reading and
// writing), the caller writes it through fd, and atomic_commit closes it,
// flushed to disk first when `sync`, and renames it over path; on failure
// it is removed, as atomic_drop removes it. One thread at a time per file.
struct Atomic_File {
    std::string path, tmp;
    int fd = -1;
    int lock_fd = -1;  // holds the temporary file's lock until the rename
};
[[nodiscard]] bool atomic_open(Atomic_File* f, std::string_view path, unsigned mode = 0666);
[[nodiscard]] bool atomic_commit(Atomic_File* f, bool sync);
void atomic_drop(Atomic_File* f);
// The path a replacing write of `path` should write: `path` itself, or, when
// it is a symbolic link (or a chain of them) to a regular file, that file,
// so that the user's link stays and its target gets the new contents,
// written beside it. A link to anything else, or to nothing, is path itself:
// the write replaces the link and never opens what it names.
std::string file_link_target(std::string_view path);
// Writes data to path as a regular file of its own whose last name is
// never followed, for a file outside the program's own folders whose path
// a user's links may lead through: the folders on the way are followed,
// links and all. Whatever stands at path itself (a link, also one to
// nothing, a FIFO, a device, a file with other names) is replaced, never
// opened for writing, truncated or changed: the new file is written beside
// path and renamed over it, with exactly `mode` (set on its descriptor,
// past the umask) before the rename. A regular file with one name that
// holds exactly data with exactly `mode` is not touched (its times and
// inode stay). *changed, when given, says whether it wrote. False with
// errno set on failure (EISDIR for a folder at path), and what stood at
// path stays.
[[nodiscard]] bool file_write_nofollow(std::string_view path, std::string_view data, unsigned mode,
                                       bool* changed = nullptr);
