#pragma once
// Our own squashfs 4.0 writer: turns the few files of an AppImage's AppDir
// into a whole file system image, in memory or straight to a file, with
// nothing compressed and no outside program. The AppImage packer uses it
// when mksquashfs is missing or fails. No globals, any thread.
//
// The image holds the file data from offset 96 in inode order, then the
// inode table, the directory table, one id (0) and its lookup table, padded
// to a multiple of 4,096 bytes. Every file and folder belongs to user 0 and
// group 0 and carries one modification time, the time of the call. Names
// are compared byte for byte: "README" and "readme" are two files.
#include <span>
#include <string>

#include "shared/zo_i18n/i18n.h"

namespace launcher {

// One file of an AppDir. Folders are never listed: they come from the paths.
// Its contents are held in memory (data) or named by a file on disk
// (source), which is measured when the image is laid out and copied only
// when its data is written, so a large program never sits in memory.
struct AppDir_File {
    std::string path;         // relative, components joined by "/", e.g. "usr/bin/Corvanthile"
    std::string data;         // the file's contents, when source is empty
    bool executable = false;  // mode 0755 when set, else 0644
    std::string source = {};  // when set: the file that holds the contents (data is not used)
};

// The image of the files into *image (replaced; its length is a multiple of
// 4,096). False, with the reason in *err, for what a squashfs reader could
// not read back as given: an empty, "." or ".." path component, a name over
// 256 bytes, a path listed twice or used both as a file and as a folder, a
// file of 4 GiB or more or one whose data would start at 4 GiB or more, a
// folder whose listing would reach 65,533 bytes, or a source file that
// cannot be read or whose size changes while the image is written. The
// reason is a text of the catalogs (shown in the user's language).
[[nodiscard]] bool squashfs_write(std::span<const AppDir_File> files, std::string* image, zo_i18n::Text* err = nullptr);

// The same image, byte for byte, written to fd from its current position
// straight from the files' data, with no copy of it in memory: a source file
// is copied by the kernel (or through one 1 MiB buffer where it cannot).
// False, with the reason in *err, for what squashfs_write refuses (nothing
// is written then) and when a write fails (the reason then starts with
// "cannot write"; fd may hold part of the image).
[[nodiscard]] bool squashfs_write_fd(std::span<const AppDir_File> files, int fd, zo_i18n::Text* err = nullptr);

}  // namespace launcher
