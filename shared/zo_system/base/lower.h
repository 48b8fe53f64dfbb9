#pragma once
// Locale-independent lower-casing: ASCII and every other Unicode letter by
// Unicode's simple lower-case mapping (one code point to one code point).
// The same result on every machine and thread, whatever the process locale.
#include <cstdint>
#include <string>
#include <string_view>

// The lower-case form of one code point (itself when it has none).
uint32_t codepoint_lower(uint32_t cp);
// The text with every letter lower-cased; UTF-8 in, UTF-8 out. Bytes that
// are not part of a valid UTF-8 sequence are kept as they are.
std::string utf8_lower(std::string_view s);

// ASCII letters A-Z lower-cased, every other byte as it is: for names that
// are ASCII by their nature (file extensions, batch keywords, the tools' own
// file names) and for compares byte by byte. The C library's tolower is not
// used for this: its answer for a byte depends on the process's locale.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view s);
// Whether a and b are the same but for the case of ASCII letters (byte by
// byte, as ascii_lower compares).
bool same_ignoring_case(std::string_view a, std::string_view b);
// Whether name ends with suffix but for the case of ASCII letters: the
// extension of a file name, a Windows tool's file.
bool ends_with_ci(std::string_view name, std::string_view suffix);
