#pragma once
// Small text helpers shared by the readers of line-based files. Any thread.
#include <string_view>

// The blanks of the C locale's isspace: blank, tab, LF, CR, VT, FF.
inline constexpr std::string_view TEXT_BLANKS = " \t\n\r\v\f";

// s without the characters of `set` at either end (a view into s).
inline std::string_view text_trim(std::string_view s, std::string_view set = TEXT_BLANKS) {
    size_t a = s.find_first_not_of(set);
    if (a == std::string_view::npos) return {};
    size_t b = s.find_last_not_of(set);
    return s.substr(a, b - a + 1);
}
