#pragma once
// HD Fonts and GUI import: unpacks the mod's "hd_textures" folder (its
// "hash_database.txt" index and the texture files) unchanged into the HD
// folder, from a ZIP or a RAR5 archive, and records it in
// "corvanthile_hd_gui.txt". Resumable: the files of an interrupted import
// stay in hd_textures.new and are checked by size and CRC-32 instead of
// being unpacked again. Runs no Windows tool.
//
// Thread: the background task's. Result: the task log, status and failed
// flag; a settings.txt or game configuration that cannot be written fails
// it. No entry ends up outside hd_textures.new: names go through
// entry_join, and one that would leave it is skipped with its name logged.
// The entries are unpacked on every CPU (unpack.h), each under its number
// in hd_textures.unpack first and then moved to its place, so no entry's
// temporary file can stand in for another entry. The room needed is what the archive declares, less what
// an earlier attempt left whole, a tenth more and 256 MiB.
#include "launcher/mods/import.h"

#include <span>
#include <string_view>

namespace launcher {

struct Task;

// The mod's download page, shown when the archive is not the mod and kept
// in the info file.
inline constexpr std::string_view HD_GUI_PAGE = "https://www.nexusmods.com/search?keyword=Varnholt+HD+Fonts+and+GUI";

// fd is the open archive (the caller closes it); entries are its file
// entries; rar tells a RAR5 archive from a ZIP.
void hd_gui_import(Task& t, std::string_view path, int fd, std::span<const Archive_Entry> entries, bool rar);

}  // namespace launcher
