#pragma once
// Whole-file reading and writing. Any thread; no globals; failures come back
// as false with the reason in *err when err is given.
#include <cstdint>
#include <string>
#include <string_view>

// The whole file into *out (replaced). False when it cannot be opened or read.
[[nodiscard]] bool file_read(std::string_view path, std::string* out, std::string* err = nullptr);
// Writes all of data to an open descriptor, going on after short writes and
// interruptions. False on any error.
[[nodiscard]] bool file_write_all(int fd, std::string_view data);
// Reads exactly n bytes from an open descriptor into buf, going on after
// short reads and interruptions. False at an end of file before n bytes or
// on any error. Async-signal-safe: it allocates nothing, so a child may use
// it between fork and exec.
[[nodiscard]] bool file_read_all(int fd, void* buf, size_t n);
// Creates or truncates the file and writes data; mode applies when the file
// is created (less the umask). False on any error; the file may be cut.
[[nodiscard]] bool file_write(std::string_view path, std::string_view data, std::string* err = nullptr,
                              unsigned mode = 0666);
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
                                         std::string* err = nullptr, unsigned mode = 0666, bool* changed = nullptr);
// Writes data to a temporary file beside path and renames it over path, so a
// reader sees either the old file whole or the new one whole. The temporary
// file's name is this write's own ("<path>.tmp-<process>-<n>"), so writers
// of one path at the same time never break each other: the last rename
// wins. It is made with `mode` exactly (umask applies); on failure it is
// removed and the old file stays. What a killed writer left beside path is
// removed by the next write of path.
[[nodiscard]] bool file_write_atomic(std::string_view path, std::string_view data,
                                     std::string* err = nullptr, unsigned mode = 0666);
