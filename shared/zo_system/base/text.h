#pragma once
// Small text helpers shared by the readers of line-based files, and their
// integer reader. Any thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The blanks of the C locale's isspace: blank, tab, LF, CR, VT, FF.
inline constexpr std::string_view TEXT_BLANKS = " \t\n\r\v\f";

// s without the characters of `set` at either end (a view into s).
inline std::string_view text_trim(std::string_view s, std::string_view set = TEXT_BLANKS) {
    size_t a = s.find_first_not_of(set);
    if (a == std::string_view::npos) return {};
    size_t b = s.find_last_not_of(set);
    return s.substr(a, b - a + 1);
}

// Takes the first line off *rest: *line gets the text before the first line
// feed (all of *rest when there is none) less one CR at its end, and *rest
// keeps what follows that line feed. False, taking nothing, once *rest is
// empty, so a last line without a line feed is still given and a text that
// ends in one gives no empty line after it.
inline bool text_next_line(std::string_view* rest, std::string_view* line) {
    if (rest->empty()) return false;
    size_t nl = rest->find('\n');
    *line = rest->substr(0, nl);
    *rest = nl == std::string_view::npos ? std::string_view() : rest->substr(nl + 1);
    if (!line->empty() && line->back() == '\r') line->remove_suffix(1);
    return true;
}

// The fields of s between runs of `set` (blanks by default): views into s,
// none for a text of blanks only.
inline std::vector<std::string_view> text_fields(std::string_view s, std::string_view set = TEXT_BLANKS) {
    std::vector<std::string_view> fields;
    for (size_t p = 0;;) {
        size_t a = s.find_first_not_of(set, p);
        if (a == std::string_view::npos) break;
        size_t b = s.find_first_of(set, a);
        if (b == std::string_view::npos) b = s.size();
        fields.push_back(s.substr(a, b - a));
        p = b;
    }
    return fields;
}

// The parts of s between the separators, empty ones included: "a//b/"
// gives "a", "", "b", ""; an empty text gives one empty part. Views into s.
inline std::vector<std::string_view> text_split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    for (size_t i = 0;;) {
        size_t j = s.find(sep, i);
        if (j == std::string_view::npos) {
            parts.push_back(s.substr(i));
            return parts;
        }
        parts.push_back(s.substr(i, j - i));
        i = j + 1;
    }
}

// A field of a tab-separated line: its backslashes, tabs and line feeds
// written as "\\", "\t" and "\n", appended to out; text_field_unescape
// undoes it (a lone backslash at the end stays as it is).
inline void text_field_escape(std::string& out, std::string_view s) {
    for (char c : s) {
        if (c == '\\') out += "\\\\";
        else if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
}
inline std::string text_field_unescape(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char c = s[++i];
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c;
    }
    return out;
}

// One code point of UTF-8 at *i, advancing *i past it; an invalid, overlong
// or truncated sequence gives U+FFFD and advances one byte.
inline uint32_t utf8_next(std::string_view s, size_t* i) {
    unsigned char c = (unsigned char)s[*i];
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 1) {
        *i += 1;
        return c;
    }
    static const uint32_t mins[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (len == 0 || *i + (size_t)len > s.size()) {
        *i += 1;
        return 0xFFFD;
    }
    uint32_t cp = c & (0x7F >> len);
    for (int k = 1; k < len; k++) {
        unsigned char d = (unsigned char)s[*i + k];
        if ((d & 0xC0) != 0x80) {
            *i += 1;
            return 0xFFFD;
        }
        cp = cp << 6 | (d & 0x3F);
    }
    if (cp < mins[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        *i += 1;
        return 0xFFFD;
    }
    *i += (size_t)len;
    return cp;
}

// An integer as the game's files, its tools' tables and the settings write it.
struct Int_Read {
    int64_t value = 0;   // the value of the digits taken, valid or not
    bool valid = false;  // at least one digit, nothing left over, no overflow
};
// Optional sign (only when the text is longer than one character), optional
// base prefix 0b 0o 0d 0z 0x (only with at least three characters left),
// digits of that base with "_" skipped. Overflow stops at the 64-bit limit
// and is invalid. The text is not trimmed.
Int_Read int_read(std::string_view text);
