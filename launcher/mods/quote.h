#pragma once
// Texts quoted for messages: in double quotes, with backslash escapes for
// quotes, backslashes and control bytes, so a user reading the log sees
// exactly what a mod's file held (blanks at the ends included). Any thread.
#include <string>
#include <string_view>

namespace launcher {

// "a\"b" for a"b; \n \r \t for those bytes, \xNN for other bytes below
// 0x20 and for 0x7F. Bytes from 0x80 up are kept (UTF-8 stays readable).
std::string quoted(std::string_view s);

}  // namespace launcher
