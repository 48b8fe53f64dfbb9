/*
 * Escapes a text byte by byte into a new string, in one pass.
 */
#include "launcher/mods/quote.h"

namespace launcher {

std::string quoted(std::string_view s) {
    static const char HEX[] = "0123456789abcdef";
    std::string q = "\"";
    for (char ch : s) {
        // Unsigned, because a negative char would pass the c < 0x20 test and index HEX out of
        // range.
        unsigned char c = (unsigned char)ch;
        switch (c) {
        case '"': q += "\\\""; break;
        case '\\': q += "\\\\"; break;
        case '\n': q += "\\n"; break;
        case '\r': q += "\\r"; break;
        case '\t': q += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                q += "\\x";
                q += HEX[c >> 4];
                q += HEX[c & 15];
            } else {
                q += ch;
            }
        }
    }
    q += '"';
    return q;
}

}  // namespace launcher
