/*
 * Collects the edits of the chosen options, grouped by table, and patches them into a table's
 * big-endian words in place. hard_edits checks the marker file and settings.hard, then passes the
 * file texts to hard_edits_parse, which appends to the shared map; wdb_apply takes one table's
 * list. There rec_at finds the record, and the first letter of the type picks how the value
 * becomes bits, with bit_field_parse serving types that cover part of a word. Patching keeps the
 * table's length, so offsets found earlier stay valid.
 */
#include "launcher/mods/hard_mode.h"

#include "launcher/core/mod_catalog.h"
#include "launcher/core/paths.h"
#include "launcher/core/settings.h"
#include "launcher/mods/quote.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/le.h"
#include "shared/zo_system/base/lower.h"
#include "shared/zo_system/base/temp.h"
#include "shared/zo_system/base/text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace launcher {

// [SECTION] Reading the edit files

static void hard_edits_parse(std::string_view text, std::string_view file, Hard_Edits* out) {
    // Starts empty for each file, so edits above a file's first table line are dropped instead of
    // joining the table of the file before.
    std::string table;
    std::string_view rest = text;
    std::string_view line;
    while (text_next_line(&rest, &line)) {
        line = text_trim(line);
        if (line.empty() || line[0] == ':') continue;
        std::string low = ascii_lower(line);
        // A table line is known by its ending alone. Lower case and '/' give different spellings
        // of one path the same key, so edits from several files meet in one list.
        if (low.size() >= 4 && low.compare(low.size() - 4, 4, ".wdb") == 0) {
            for (char& c : low)
                if (c == '\\') c = '/';
            table = std::move(low);
            continue;
        }
        // One slot more than an edit needs; n goes on counting past it, so extra commas are
        // noticed without writing outside f.
        std::string_view f[5];
        size_t n = 0, from = 0;
        for (;;) {
            size_t comma = line.find(',', from);
            if (n < 5) f[n] = line.substr(from, comma == std::string_view::npos ? comma : comma - from);
            n++;
            if (comma == std::string_view::npos) break;
            from = comma + 1;
        }
        if (n != 4 || table.empty()) continue;
        Int_Read word = int_read(f[1]);
        if (!word.valid) continue;
        (*out)[table].push_back(
            {std::string(f[0]), word.value, std::string(f[2]), std::string(f[3]), std::string(file)});
    }
}

bool hard_edits(Mods_Log& log, Hard_Edits* out) {
    out->clear();
    std::string_view dir = data_path(DATA_MOD_SRC, "hardmode");
    if (!file_exists(pjoin({dir, HARD_MARKER}))) return true;
    bool any = false;
    for (uint8_t v : settings.hard) any |= v != 0;
    if (!any) return true;
    for (size_t i = 0; i < 8; i++) {
        size_t v = settings.hard[i];
        const Hard_Mod& mod = HARD_MODS[i];
        if (v == 0 || v >= mod.files.size() || mod.files[v].empty()) continue;
        std::string text;
        if (!file_read(pjoin({dir, mod.files[v]}), &text)) {
            log.problem(zo_i18n::plain_text("Hard Mode: its files cannot be read: import the ZIP again"));
            // Edits of the files read so far go too, so the caller cannot apply half of a
            // selection.
            out->clear();
            return false;
        }
        hard_edits_parse(text, mod.files[v], out);
    }
    return true;
}

// [SECTION] Applying edits to a table

bool bit_field_parse(std::string_view type, Bit_Field* out) {
    if (type.empty()) return false;
    // Fields are laid from the top bit down, and cursor is the lowest bit taken so far. The
    // characters before the last move it; the last one gives the field itself. For "p48", 4 takes
    // bits 28 to 31 and 8 is the width, so the shift is 20.
    int cursor = 32;
    bool p_run = false, t_run = false;
    auto width_digit = [](char c) {
        if (c == '0') return 16;
        if (c >= '1' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return 0;
    };
    for (size_t i = 0; i + 1 < type.size(); i++) {
        char c = type[i];
        if (c == 'p') {
            p_run = true;
        } else if (c == 't') {
            t_run = true;
        } else if (c == 'b' || c == 'c' || c == 'i' || c == 's') {
            cursor -= (c == 'b' || c == 'c') ? 8 : 16;
            p_run = t_run = false;
        } else if (c == '0' && t_run) {
            // Tested before the 'p' digits: inside a 't' run 0 is one bit, while after 'p' alone
            // it is 16.
            cursor -= 1;
        } else if (p_run && width_digit(c)) {
            cursor -= width_digit(c);
        } else {
            return false;
        }
    }
    char last = type.back();
    int width = 0;
    if (last == 'b' || last == 'c') width = 8;
    else if (last == 'i' || last == 's') width = 16;
    else if (last == '1' && t_run) width = 1;
    else if (p_run && !(last == '0' && t_run)) width = width_digit(last);
    // The cursor only falls, so one check here catches a type wider than 32 bits: "bbbbb" reaches
    // 0 and then asks for 8 more.
    if (width == 0 || cursor - width < 0) return false;
    out->shift = cursor - width;
    out->width = width;
    return true;
}

// The offset and size of the record named `name`, from the directory of
// `count` entries at 16.
static bool rec_at(const std::vector<uint8_t>& table, uint32_t count, std::string_view name, uint32_t* off,
                   uint32_t* size) {
    // The caller has checked that count entries fit in the table; the offset and size found are
    // returned unchecked.
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t* e = table.data() + 16 + 32 * size_t(i);
        size_t len = strnlen(reinterpret_cast<const char*>(e), 16);
        if (std::string_view(reinterpret_cast<const char*>(e), len) != name) continue;
        *off = uint32_t(be_load(e + 16, 4));
        *size = uint32_t(be_load(e + 20, 4));
        return true;
    }
    return false;
}

// A 32-bit float from ordinary decimal notation: optional sign, digits with
// an optional point, optional exponent; the whole text. std::from_chars
// reads it the same in every locale; infinities and NaNs are not numbers.
static bool float_read(std::string_view s, float* out) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    // Keeps out the words inf and nan, which from_chars would accept.
    for (char c : s)
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return false;
    float v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

bool wdb_apply(std::vector<uint8_t>& table, const std::vector<Wdb_Edit>& edits, Mods_Log& log) {
    if (table.size() < 16 || memcmp(table.data(), "WPD", 3) != 0) return false;
    uint32_t count = uint32_t(be_load(table.data() + 4, 4));
    // In 64 bits, since a count such as 0x08000000 times 32 would otherwise wrap to 0 and pass.
    if (uint64_t(count) * 32 + 16 > table.size()) return false;

    uint32_t pool_off = 0, pool_size = 0;
    bool pool =
        rec_at(table, count, "!!string", &pool_off, &pool_size) && uint64_t(pool_off) + pool_size <= table.size();

    for (const Wdb_Edit& e : edits) {
        uint32_t off = 0, size = 0;
        bool found = rec_at(table, count, e.record, &off, &size);
        // The word must end inside the record and the record inside the table: in a 12-byte record
        // word 2 ends at 12 and fits, word 3 would end at 16.
        if (!found || e.word < 0 || uint64_t(e.word) * 4 + 4 > size || uint64_t(off) + size > table.size()) {
            log.problem(zo_i18n::textf("%s: %s word %ld: not in the table, skipped", e.file.c_str(), e.record.c_str(),
                                       long(e.word)));
            continue;
        }
        uint8_t* at = table.data() + off + 4 * size_t(e.word);
        char kind = e.type.empty() ? '\0' : e.type[0];
        if (kind == 'f') {
            float v = 0;
            if (!float_read(e.value, &v)) continue;
            uint32_t bits = 0;
            memcpy(&bits, &v, 4);
            be_store(at, bits, 4);
        } else if (kind == 'l') {
            if (!pool) continue;
            std::string_view strings(reinterpret_cast<const char*>(table.data()) + pool_off, pool_size);
            bool matched = false;
            // The word becomes the string's offset from the start of the pool, taking the first
            // match. A value of 0 also stands for an empty string. In a pool of "", "abc", "def"
            // the last one gives 5.
            for (size_t s = 0; s < strings.size();) {
                size_t nul = strings.find('\0', s);
                if (nul == std::string_view::npos) nul = strings.size();
                std::string_view str = strings.substr(s, nul - s);
                if (str == e.value || (e.value == "0" && str.empty())) {
                    be_store(at, uint32_t(s), 4);
                    matched = true;
                    break;
                }
                s = nul + 1;
            }
            if (!matched)
                log.problem(zo_i18n::textf("%s: %s: the string %s is not in the table, skipped", e.file.c_str(),
                                           e.record.c_str(), quoted(e.value).c_str()));
        } else if (kind == 'w') {
            Int_Read v = int_read(e.value);
            if (!v.valid) continue;
            be_store(at, uint32_t(uint64_t(v.value)), 4);
        } else {
            Bit_Field bf;
            Int_Read v = int_read(e.value);
            if (!bit_field_parse(e.type, &bf) || !v.valid) {
                log.problem(zo_i18n::textf("%s: %s: type %s not understood, skipped", e.file.c_str(), e.record.c_str(),
                                           quoted(e.type).c_str()));
                continue;
            }
            // A value too wide for the field is cut by the mask, and the other bits stay. With
            // "p48" the mask is 0x0FF00000, and 0x33 turns 0xA5A5A5A5 into 0xA335A5A5.
            uint32_t mask = uint32_t(((uint64_t(1) << bf.width) - 1) << bf.shift);
            uint32_t word = uint32_t(be_load(at, 4));
            word = (word & ~mask) | (uint32_t(uint64_t(v.value) << bf.shift) & mask);
            be_store(at, word, 4);
        }
    }
    return true;
}

}  // namespace launcher
