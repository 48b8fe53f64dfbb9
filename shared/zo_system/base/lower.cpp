/*
 * Lower-cases code points through a table of runs, and UTF-8 text by decoding each sequence,
 * mapping its code point and encoding the result again. ASCII skips the table and goes through
 * ascii_lower, which the byte-wise compares also use. Those compares never decode, so letters
 * outside ASCII match only when their bytes are equal.
 */
#include "shared/zo_system/base/lower.h"

namespace {
struct Lower_Run {
    uint32_t first, last;  // code points first, first + stride, ..., last
    int32_t delta;         // added to each of them
    uint32_t stride;
};
constexpr Lower_Run LOWER_RUNS[] = {
#include "shared/zo_system/base/lower_table.inc"
};
}  // namespace

uint32_t codepoint_lower(uint32_t cp) {
    if (cp < 0x80) return uint32_t(ascii_lower(char(cp)));
    // Binary search for the last run that starts at or before cp.
    size_t lo = 0, hi = sizeof LOWER_RUNS / sizeof LOWER_RUNS[0];
    // The search needs the runs sorted by first. It ends with lo at the first run that starts
    // after cp, so the candidate is lo - 1; lo is 0 when cp lies before every run.
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (LOWER_RUNS[mid].first <= cp) lo = mid + 1;
        else hi = mid;
    }
    if (lo == 0) return cp;
    const Lower_Run& r = LOWER_RUNS[lo - 1];
    // A stride above 1 covers alternating upper and lower case: with first 0x100 and stride 2,
    // 0x101 leaves remainder 1 and is returned unchanged.
    if (cp > r.last || (cp - r.first) % r.stride != 0) return cp;
    return uint32_t(int64_t(cp) + r.delta);
}

// Length of the valid UTF-8 sequence at s[i] and its code point; 0 when
// the bytes there are not one (overlong forms and surrogates included).
static size_t utf8_decode(std::string_view s, size_t i, uint32_t* cp) {
    unsigned char c = (unsigned char)s[i];
    size_t len;
    uint32_t v, min;
    // 0xC0 and 0xC1 could only start overlong forms, and bytes above 0xF4 only values past
    // 0x10FFFF, so neither counts as a lead byte.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        v = c & 0x1F;
        min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        v = c & 0x0F;
        min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        v = c & 0x07;
        min = 0x10000;
    } else return 0;
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; k++) {
        unsigned char cc = (unsigned char)s[i + k];
        if ((cc & 0xC0) != 0x80) return 0;
        v = (v << 6) | (cc & 0x3F);
    }
    // The lead byte alone does not rule out every overlong form: E0 80 80 decodes to 0, below the
    // 0x800 that three bytes must reach.
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    *cp = v;
    return len;
}

static void utf8_put(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

std::string utf8_lower(std::string_view s) {
    std::string out;
    // Only a starting size, since a mapping can change the encoded length: "İ" takes two bytes,
    // its "i" one.
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = (unsigned char)s[i];
        if (c < 0x80) {
            out += ascii_lower(char(c));
            i++;
            continue;
        }
        uint32_t cp = 0;
        size_t len = utf8_decode(s, i, &cp);
        // Stepping a single byte lets decoding resume at the very next one, so a letter right
        // after a stray 0xFF is still lowered.
        if (len == 0) {
            out += char(c);
            i++;
            continue;
        }
        utf8_put(out, codepoint_lower(cp));
        i += len;
    }
    return out;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

bool ends_with_ci(std::string_view name, std::string_view suffix) {
    return name.size() >= suffix.size() && same_ignoring_case(name.substr(name.size() - suffix.size()), suffix);
}
