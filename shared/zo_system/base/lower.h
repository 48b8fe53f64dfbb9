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
