#pragma once
// Mod imports: the user hands over one downloaded archive (ZIP or RAR) and
// the import recognises which of the known mods it holds by the names of
// its entries, then imports it. The two big ones (the HD texture pack, the
// HD fonts and menus) have files of their own (hd_project.h, hd_fonts.h);
// the four small ones live here: Hard Mode's table edits, Body Sculpting's
// batch files and model data, HD Models+'s tool and data (each into a
// folder of data_path("mod_src")), and the button icons cut out of the
// Better Button Icons mod's game files into two DDS images.
//
// Threads: mod_import_start on the main thread; everything else on the
// background task's thread. Failures are one sentence in the task log and
// the task's failed flag. No entry is ever written outside its folder: every
// name goes through entry_join. A ZIP whose entries overlap is refused before
// anything is unpacked; the small imports check the unpacked size against
// the free disk space first, unpack into a staging folder and move the files
// into the mod's folder only when the archive passed every check.
#include "launcher/mods/zip.h"
#include "launcher/rar5/rar5.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace launcher {

struct Task;

// One file entry of either kind of archive, as a view of the archive's
// listing (which must outlive it); folder entries never appear.
struct Archive_Entry {
    std::string_view name;                 // path inside the archive, '/' separated
    int64_t size = 0;                      // unpacked bytes
    const rar5::Rar_Entry* rar = nullptr;  // the listed entry of a RAR archive, or
    const Zip_Entry* zip = nullptr;        // that of a ZIP
    Archive_Entry() = default;
    // A listed entry, its name and size taken from the archive's record.
    explicit Archive_Entry(const rar5::Rar_Entry& e) : name(e.name), size(e.unpacked), rar(&e) {}
    explicit Archive_Entry(const Zip_Entry& e) : name(e.name), size(e.uncompressed), zip(&e) {}
};

// The archive of the current (or last) import. Main thread writes it, only
// while no task runs; the task body reads it.
extern std::string mod_archive_path;

// Keeps a copy of path and starts the task "HD Textures" with mod_import_task.
// False, nothing changed, while another task runs.
bool mod_import_start(std::string_view path);
// The task body: opens mod_archive_path, tells RAR5, old RAR and ZIP apart,
// recognises the mod and runs its import.
void mod_import_task(Task& t);

// The name under which an import stores a mod's file: rel ('/'
// separated, as the archive has it) with each element that equals, ignoring
// case, the element at the same depth of one of the known paths (the
// catalog's names of the mod's files, with their folders) spelt as that
// path spells it; other elements stay as they are. The jobs that use the
// files later (the overlay's table edits, the apply tasks, the Features &
// Mods tab) look them up by the catalog's names, while the mods' own
// Windows tools never cared about case, and archives spell them either way.
std::string mod_src_name(std::string_view rel, std::span<const std::string> known);

// The mod the names of a ZIP's entries say it is.
enum class Mod_Kind : uint8_t { Hard_Mode, Body_Sculpting, Hd_Models, Button_Icons, Hd_Gui, Hd_Project };
Mod_Kind mod_kind(std::span<const Zip_Entry> entries);

// The small imports: fd is the open archive, entries its listing.
void hard_import(Task& t, int fd, std::span<const Zip_Entry> entries);
void sculpt_import(Task& t, int fd, std::span<const Zip_Entry> entries);
void hdm_import(Task& t, int fd, std::span<const Zip_Entry> entries);
void bb_import(Task& t, int fd, std::span<const Zip_Entry> entries);

// The button icon images: their size in the mod's game files and where.
inline constexpr int64_t BB_SOURCE_SIZE = 9247264;
inline constexpr int64_t BB_BLOCK_OFFSET = 5028896;
inline constexpr int64_t BB_BLOCK_SIZE = 131072;  // 256 x 128 BGRA
inline constexpr int64_t BB_DDS_SIZE = 128 + BB_BLOCK_SIZE;

// The DDS file (uncompressed 32-bit BGRA, 256 x 128, one surface) of one
// icon block of BB_BLOCK_SIZE bytes.
std::vector<uint8_t> bb_dds(std::span<const uint8_t> block);
// Writes value little-endian at offset; the four bytes must lie in buf.
void bb_dds_put(std::span<uint8_t> buf, size_t offset, uint32_t value);

// An entry's name as it can be shown in the log: control characters
// (a NUL among them) written as \xNN. A C string in temporary memory.
const char* shown_name(std::string_view name);

// The last element of a path ("." for an empty one, the last named element
// when the path ends with "/"), in temporary memory.
std::string_view archive_file_name(std::string_view path);

}  // namespace launcher
