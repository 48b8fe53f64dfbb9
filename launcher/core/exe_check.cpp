// check_game_exe: the executable table of gen/zqr_table.c, the PE section
// lookup, the digest; exe_mismatch and the Steam manifest lookup for the
// reason text when the digest matches no edition.
#include "launcher/core/exe_check.h"
#include "shared/zo_system/base/text.h"

#include "launcher/core/bundle.h"
#include "launcher/core/crypto_lib.h"
#include "launcher/core/paths.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/le.h"
#include "shared/zo_system/base/lower.h"
#include "shared/zo_system/base/temp.h"

#include <dirent.h>
#include <vector>

#ifndef VRNT_JP_EXE_DIGEST
// A build that sets no digest still compiles, and check_game_exe then skips its second comparison.
#define VRNT_JP_EXE_DIGEST 0
#endif

namespace launcher {

// The extern declaration in exe_check.h gives this const external linkage; without it the name
// would stay local to this file.
const uint64_t JP_EXE_DIGEST = uint64_t(VRNT_JP_EXE_DIGEST);

// The depot of the release the port's code comes from.
static constexpr std::string_view SUPPORTED_DEPOT = "418732";

// The XOR comes before the multiplication, which is what makes this FNV-1a; the product wraps at
// 64 bits. With n == 0 nothing is read through p and h comes back unchanged, so several pieces
// chained through h give the digest of their bytes laid end to end.
uint64_t fnv1a64(uint64_t h, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; i++) {
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

// Returns -1 for anything but a hexadecimal digit. read_unsigned uses it for smaller bases too and
// compares the result with its base.
static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Hexadecimal digits from the start of s, stopping at the first other one.
static uint64_t read_hex(std::string_view s) {
    // There is no overflow check: digits beyond the sixteenth push the first ones out at the top.
    // The callers pass at most 16 or 8 characters. No digit at all gives 0.
    uint64_t v = 0;
    for (char c : s) {
        int d = hex_digit(c);
        if (d < 0) break;
        v = v << 4 | uint64_t(d);
    }
    return v;
}

// An unsigned number: decimal, or after a base prefix (0b, 0o, 0d, 0x);
// reading stops at the first character that is not a digit of the base.
static uint64_t read_unsigned(std::string_view s) {
    // "8192" and "0x2000" both give 8192, and "1024}," gives 1024 because reading stops at the
    // brace. A leading zero alone is no prefix: "010" is ten.
    uint64_t base = 10;
    if (s.size() >= 2 && s[0] == '0') {
        char p = ascii_lower(s[1]);
        if (p == 'x') base = 16;
        if (p == 'b') base = 2;
        if (p == 'o') base = 8;
        if (p == 'd') base = 10;
        // The prefix has to go before the digit loop: "0x2000" would otherwise stop at the x and
        // give 0.
        if (p == 'x' || p == 'b' || p == 'o' || p == 'd') s.remove_prefix(2);
    }
    uint64_t v = 0;
    for (char c : s) {
        int d = hex_digit(c);
        if (d < 0 || uint64_t(d) >= base) break;
        v = v * base + uint64_t(d);
    }
    return v;
}

// One line of the table: the address in the loaded image where a section starts, and how many
// bytes of that section's file data to digest.
struct Hash_Range {
    uint32_t start = 0;
    uint32_t size = 0;
};

// The little-endian u32 at `at`, when all four bytes lie inside the file.
static bool u32le(std::string_view b, uint64_t at, uint32_t* out) {
    // Testing `at` against the size first keeps the subtraction from wrapping. On failure *out is
    // left as it was.
    if (at > b.size() || b.size() - at < 4) return false;
    *out = uint32_t(le_load(b.data() + at, 4));
    return true;
}

// "/a" and "/" both give "/", so repeated calls stop at the root; a path without a slash gives an
// empty one.
static std::string_view parent(std::string_view path) {
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

static std::string_view last_part(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Takes the first line whose key is "installdir", in exactly this case, and whose value stands in
// quotes on the same line. A line with the key alone is passed over and the search goes on; an
// empty quoted value ends it with "".
std::string steam_manifest_installdir(std::string_view acf_path) {
    std::string text;
    if (!file_read_at_most(acf_path, &text, SMALL_FILE_MAX)) return "";
    std::string_view rest = text, line;
    while (text_next_line(&rest, &line)) {
        line = text_trim(line);
        // 12 is the length of the key with both its quotes.
        if (line.size() < 12 || line.substr(0, 12) != "\"installdir\"") continue;
        std::string_view value = text_trim(line.substr(12));
        // The length test keeps a single quote character from counting as both the opening and the
        // closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            return std::string(value.substr(1, value.size() - 2));
        }
    }
    return "";
}

// The app manifest of the install in `steamapps` named `install`, or "".
static std::string steam_manifest(std::string_view steamapps, std::string_view install) {
    // `install` must not be empty: an unreadable manifest yields "", which would then count as a
    // match. exe_mismatch checks this before it calls.
    std::string want = utf8_lower(install);
    std::string own(pjoin({steamapps, "appmanifest_418730.acf"}));
    // The usual manifest is tried first, so the folder is listed only when that one is missing or
    // names another install.
    if (utf8_lower(steam_manifest_installdir(own)) == want) return own;
    std::string dir(steamapps.empty() ? "." : steamapps);
    DIR* d = opendir(dir.c_str());
    if (!d) return "";
    std::string found;
    while (dirent* e = readdir(d)) {
        std::string_view name = e->d_name;
        // Other files in the folder are not opened. The length test comes first because names may
        // be shorter than the prefix.
        if (name.size() < 12 || name.substr(0, 12) != "appmanifest_" || !name.ends_with(".acf")) continue;
        std::string path(pjoin({steamapps, name}));
        if (utf8_lower(steam_manifest_installdir(path)) == want) {
            found = path;
            break;
        }
    }
    closedir(d);
    return found;
}

// Picks the reason in order of what the user can do: the depot is looked at first, since verifying
// the files cannot turn one edition into another, and only then the header flag. `pe` must be the
// header offset that check_game_exe has already found to lie inside `bytes`.
static zo_i18n::Text exe_mismatch(std::string_view exe_path, std::string_view bytes, uint64_t pe) {
    // <library>/steamapps/common/<install>/ulmar_data/prog/win/bin/<exe>
    std::string_view game(path_clean(exe_path));
    // Five steps take off the file name, bin, win, prog and ulmar_data, which leaves the install
    // folder.
    for (int i = 0; i < 5; i++) game = parent(game);
    std::string_view install = last_part(game);
    std::string_view steamapps = parent(parent(game));

    // A path with too few folders has no install name; the manifest is then skipped and the reason
    // comes from the file alone.
    if (!install.empty()) {
        std::string manifest = steam_manifest(steamapps, install);
        std::string text;
        if (!manifest.empty() && file_read_at_most(manifest, &text, SMALL_FILE_MAX)) {
            size_t at = text.find("\"InstalledDepots\"");
            if (at != std::string::npos) {
                // 17 is the length of the key with its quotes, so the search starts just behind
                // it. The next quoted string is taken as the depot.
                size_t open = text.find('"', at + 17);
                // When no opening quote was found, open + 1 would wrap to 0 and search from the
                // start of the text; passing npos on lets the one test below cover both quotes.
                size_t close = open == std::string::npos ? open : text.find('"', open + 1);
                if (close != std::string::npos) {
                    std::string_view depot = std::string_view(text).substr(open + 1, close - open - 1);
                    if (!depot.empty() && depot != SUPPORTED_DEPOT) {
                        return zo_i18n::textf(
                            "it is another regional edition of the game (Steam depot %.*s; this launcher's code is "
                            "from the North America / Europe edition, depot 418732): it is not supported yet, and "
                            "re-installing gets the same one",
                            int(depot.size()), depot.data());
                    }
                }
            }
        }
    }

    uint32_t characteristics = 0;
    // The COFF characteristics are the 16 bits at offset 22 from the PE signature, and 0x20 is the
    // large-address-aware flag. The read also brings in the two bytes behind them, which cannot
    // affect that bit.
    bool patched = u32le(bytes, pe + 22, &characteristics) && (characteristics & 0x20);
    // Zeros when the digest cannot be taken: the reason stands without it.
    uint8_t sha[32];
    (void)crypto_sha256(bytes, sha);
    char fingerprint[17];
    // Eight bytes make 16 digits. Each call writes two digits and a terminator, which the next
    // call overwrites; the last terminator lands in fingerprint[16].
    for (int i = 0; i < 8; i++) snprintf(fingerprint + 2 * i, 3, "%02x", sha[i]);
    // Two whole texts rather than one with a piece put in: the piece would
    // stay English in every other language.
    if (patched)
        return zo_i18n::textf(
            "a modified copy of the game (4GB-patched, SHA-256 %s\u2026). This launcher needs the Steam release's own "
            "varnhtimg.exe: in Steam, Properties > Installed Files > Verify integrity of game files, and do not patch "
            "it again (Corvanthile has its own 4GB mode)",
            fingerprint);
    return zo_i18n::textf(
        "a different version of the game or a modified copy (SHA-256 %s\u2026). This launcher needs the Steam "
        "release's own varnhtimg.exe: in Steam, Properties > Installed Files > Verify integrity of game files, and do "
        "not patch it again (Corvanthile has its own 4GB mode)",
        fingerprint);
}

namespace {
// Gives back the temporary memory used since its construction on every way out of check_game_exe,
// early returns included.
struct Temp_Scope {
    size_t mark = temp_mark();
    ~Temp_Scope() { temp_rewind(mark); }
};
}  // namespace

// The table is read before the executable, so damaged sources are reported even when the
// executable is missing too.
Exe_Check check_game_exe(std::string_view exe_path, uint64_t second_digest) {
    Exe_Check out;
    Temp_Scope scope;

    // The unpacked copy when the last unpack still holds: no block to decode.
    Bundle_File table = bundle_read_unpacked("gen/zqr_table.c");
    if (!table.ok) {
        out.why = "the launcher's sources are damaged (no dispatch table)";
        return out;
    }
    std::string_view text = table.bytes;
    static constexpr std::string_view RANGES = "zqr_hash_ranges[] = {", HASH = "zqr_data_hash = 0x";
    size_t ranges_at = text.find(RANGES), hash_at = text.find(HASH);
    if (ranges_at == std::string_view::npos || hash_at == std::string_view::npos) {
        out.why = "the launcher's sources are damaged (no exe check)";
        return out;
    }
    // A digest cut short is read as the smaller number its remaining digits make, which ends as a
    // mismatch and not as damaged sources.
    uint64_t expected = read_hex(text.substr(hash_at + HASH.size(), 16));

    std::vector<Hash_Range> ranges;
    std::string_view list = text.substr(ranges_at);
    // Cutting at the end of the list keeps later lines of the file that also begin with "{0x" from
    // being taken as ranges.
    list = list.substr(0, list.find("};"));
    std::string_view line;
    while (text_next_line(&list, &line)) {
        line = text_trim(line, " \t");
        if (line.size() < 3 || line.substr(0, 3) != "{0x") continue;
        Hash_Range r;
        // "{0x00404000u, 1024}," gives start 0x404000 and size 1024: three characters are skipped,
        // and reading stops at the u.
        r.start = uint32_t(read_hex(line.substr(3, 8)));
        size_t comma = line.find(',');
        // Without a comma the text still begins with the brace, so the size is read as 0.
        std::string_view size_text = comma == std::string_view::npos ? line : line.substr(comma + 1);
        r.size = uint32_t(read_unsigned(text_trim(size_text, " }")));
        ranges.push_back(r);
    }

    std::string exe;
    if (!file_read(exe_path, &exe)) {
        out.why = "it cannot be read";
        return out;
    }
    uint32_t pe = 0, sections = 0, opt_size = 0, image_base = 0;
    // The order matters: the length test guards the first two bytes, and `pe` must be loaded
    // before the reads that depend on it. Those add in 64 bits, since 0xFFFFFFF0 + 20 would wrap
    // to 4 in 32 bits and land inside the file.
    if (exe.size() < 1024 || exe[0] != 'M' || exe[1] != 'Z' || !u32le(exe, 60, &pe) ||
        !u32le(exe, uint64_t(pe) + 6, &sections) || !u32le(exe, uint64_t(pe) + 20, &opt_size) ||
        !u32le(exe, uint64_t(pe) + 52, &image_base)) {
        out.why = "it is not a Windows program";
        return out;
    }
    // Both fields are 16 bits wide but were loaded as 32, so the neighbouring field is masked off.
    sections &= 0xFFFF;
    opt_size &= 0xFFFF;
    // The section headers follow the 4-byte signature, the 20-byte file header and the optional
    // header; with an optional header of 224 bytes they start at pe + 248.
    const uint64_t table_at = uint64_t(pe) + 24 + opt_size;

    bool mismatch = false;
    uint64_t digest = FNV_BASIS;
    for (const Hash_Range& r : ranges) {
        bool found = false;
        uint32_t file_offset = 0;
        // The last section that starts at the range's address wins; a header
        // that lies past the end of the file is never read.
        for (uint64_t i = 0; i < sections; i++) {
            uint32_t va = 0, raw = 0;
            uint64_t h = table_at + 40 * i;
            if (!u32le(exe, h + 12, &va) || !u32le(exe, h + 20, &raw)) break;
            // With an image base of 0x400000, a section at 0x4000 matches a range that starts at
            // 0x404000.
            if (uint32_t(image_base + va) == r.start) {
                found = true;
                file_offset = raw;
            }
        }
        // The sum needs 64 bits: an offset of 0xFFFFFFFF plus 8192 would wrap to 8191 and pass as
        // inside the file.
        if (!found || uint64_t(file_offset) + r.size > exe.size()) {
            mismatch = true;
            break;
        }
        // The ranges are digested as one stream, so their order in the table counts as much as
        // their bytes.
        digest = fnv1a64(digest, reinterpret_cast<const uint8_t*>(exe.data()) + file_offset, r.size);
    }

    if (!mismatch && digest == expected) {
        out.ok = true;
        out.edition = "EN";
    } else if (!mismatch && second_digest != 0 && digest == second_digest) {
        out.ok = true;
        out.edition = "JP";
    } else {
        // Reached both for a range that could not be located and for a digest that matches no
        // edition; the user gets the same reasons for either.
        zo_i18n::Text why = exe_mismatch(exe_path, exe, pe);
        out.why = std::move(why.en);
        out.why_format = std::move(why.format);
    }
    return out;
}

}  // namespace launcher
