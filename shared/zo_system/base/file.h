#pragma once
// Whole-file reading and writing. Any thread; no globals; failures come back
// as false with the reason in *err when err is given.
#include <string>
#include <string_view>

// The whole file into *out (replaced). False when it cannot be opened or read.
[[nodiscard]] bool file_read(std::string_view path, std::string* out, std::string* err = nullptr);
// Writes all of data to an open descriptor, going on after short writes and
// interruptions. False on any error.
[[nodiscard]] bool file_write_all(int fd, std::string_view data);
// Creates or truncates the file and writes data; mode applies when the file
// is created (less the umask). False on any error; the file may be cut.
[[nodiscard]] bool file_write(std::string_view path, std::string_view data, std::string* err = nullptr,
                              unsigned mode = 0666);
// Writes data to a temporary file beside path and renames it over path, so a
// reader sees either the old file whole or the new one whole. The temporary
// file is made with `mode` exactly (umask applies); on failure it is removed
// and the old file stays.
[[nodiscard]] bool file_write_atomic(std::string_view path, std::string_view data,
                                     std::string* err = nullptr, unsigned mode = 0666);
