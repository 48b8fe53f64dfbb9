#pragma once
// The game executable check: is the game's varnhtimg.exe a release the port's
// sources were generated from? A 64-bit FNV-1a digest over the byte ranges
// that the bundle's gen/zqr_table.c lists (addresses in the loaded image,
// found through the PE section table) is compared with the table's digest
// (edition "EN") and with the second edition's digest built into the
// launcher (edition "JP"). When neither matches, the reason says in one
// sentence why the file differs and what to do. Reads the bundle and the
// executable, and for a mismatch the install's Steam app manifests; writes
// nothing. Task thread (any thread: temporary memory and the read-only
// bundle only).
#include <cstdint>
#include <string>
#include <string_view>

#include "shared/zo_i18n/i18n.h"

namespace launcher {

// The second edition's digest over the table's ranges, set by the build
// (CMake cache variable VRNT_JP_EXE_DIGEST). 0 means not known: then no
// executable is taken for that edition.
extern const uint64_t JP_EXE_DIGEST;

struct Exe_Check {
    bool ok = false;
    std::string why;  // completes a sentence; empty when ok
    // why's format, for the reasons that have values in them (the window
    // shows them in the user's language); empty for the fixed ones
    zo_i18n::Format_Args why_format;
    std::string edition;  // "EN" or "JP" when ok, else empty
};

// {true, "", "EN" or "JP"}, or {false, reason, ""} with one of the reasons
// "the launcher's sources are damaged (no dispatch table)", "... (no exe
// check)", "it cannot be read", "it is not a Windows program" (also for a PE
// header that lies past the end of the file), the other-regional-edition text
// or the modified-copy text. second_digest is the second edition's digest
// (tests give their own).
[[nodiscard]] Exe_Check check_game_exe(std::string_view exe_path, uint64_t second_digest = JP_EXE_DIGEST);

// The "installdir" value of a Steam app manifest; empty when the file cannot
// be read or has none.
std::string steam_manifest_installdir(std::string_view acf_path);

// 64-bit FNV-1a, continued from `h` (start with FNV_BASIS).
inline constexpr uint64_t FNV_BASIS = 0xcbf29ce484222325ull;
uint64_t fnv1a64(uint64_t h, const uint8_t* p, size_t n);

}  // namespace launcher
