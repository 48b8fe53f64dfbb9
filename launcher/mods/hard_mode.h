#pragma once
// Hard Mode table edits. The Hard Mode mod is a set of text files, one per
// difficulty option, listing changes to words of the game's WPD tables
// (".wdb" files inside the game archives). hard_edits reads the files of the
// options chosen in settings.hard from data_path("mod_src/hardmode") and
// groups their edits by table; wdb_apply changes one table's bytes in
// place. The mods overlay calls both while it rebuilds, on its caller's
// thread. Messages are appended to the caller's Mods_Log; numbers in the
// files are read the same whatever the process locale.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/core/mod_services.h"

namespace launcher {

struct Wdb_Edit {
    std::string record;  // the name of the table record
    int64_t word = 0;    // index of the 4-byte word inside the record
    std::string type;    // "f", "l", "w" or a bit-field type such as "bb" or "p48"
    std::string value;
    std::string file;  // the edit file it came from, for messages
};

// Table path (lower case, '/') -> its edits, files in option order and lines
// in file order.
using Hard_Edits = std::map<std::string, std::vector<Wdb_Edit>>;

// The imported mod's marker file: without it no edit file is read.
inline constexpr std::string_view HARD_MARKER = "VARNHT_Hard_QTV+30.txt";

// Reads the chosen edit files into *out (emptied first). False, with the
// problem "Hard Mode: its files cannot be read: import the ZIP again",
// only when a chosen file cannot be read. Lines that are not edits are
// skipped without a message.
[[nodiscard]] bool hard_edits(Mods_Log& log, Hard_Edits* out);

// Applies the edits to one table in order (a later edit of the same word
// sees the earlier one). False, changing nothing, when the bytes are not a
// WPD table with its whole directory; an edit that does not fit only skips
// itself, some with a problem in the log.
[[nodiscard]] bool wdb_apply(std::vector<uint8_t>& table, const std::vector<Wdb_Edit>& edits, Mods_Log& log);

// A bit field of a 32-bit word: bits shift .. shift + width - 1. False for
// a type that names none.
struct Bit_Field {
    int shift = 0;
    int width = 0;
};
[[nodiscard]] bool bit_field_parse(std::string_view type, Bit_Field* out);

}  // namespace launcher
