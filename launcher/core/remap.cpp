#include "launcher/core/remap.h"

#include "shared/zo_input/keys.h"
#include "shared/zo_system/base/temp.h"

#include <string>

namespace launcher {

int64_t key_sc(Key key) { return zo_input::key_scancode(key); }

static int64_t pad_index(std::string_view id) {
    for (int64_t i = 0; i < 16; i++)
        if (PAD_NAMES[i] == id) return i;
    return -1;
}

std::string_view pad_map_text(const Settings& s) {
    std::string out;
    for (int64_t i = 0; i < 16; i++) {
        int64_t c = s.pad_map[i];
        if (c == 0 || c == i + 1 || c > 16) continue;
        if (!out.empty()) out += ',';
        out += PAD_NAMES[i];
        out += '=';
        out += PAD_NAMES[c - 1];
    }
    return temp_copy(out);
}

// Calls fn(left, right) for each "left=right" item of a comma-separated text,
// the item split at its first "=". Items without "=" are skipped.
template <class Fn>
static void each_pair(std::string_view text, Fn fn) {
    size_t i = 0;
    while (i <= text.size()) {
        size_t j = text.find(',', i);
        if (j == std::string_view::npos) j = text.size();
        std::string_view item = text.substr(i, j - i);
        size_t eq = item.find('=');
        if (eq != std::string_view::npos) fn(item.substr(0, eq), item.substr(eq + 1));
        i = j + 1;
    }
}

void pad_map_parse(std::string_view text, Settings& s) {
    s.pad_map.fill(0);
    each_pair(text, [&](std::string_view l, std::string_view r) {
        int64_t a = pad_index(l), b = pad_index(r);
        if (a < 0 || b < 0) return;
        s.pad_map[a] = a == b ? 0 : uint8_t(b + 1);
    });
}

std::string_view key_map_text(const Settings& s) {
    std::string out;
    for (int64_t sc = 1; sc < 256; sc++) {
        int64_t t = s.key_map[sc];
        if (t == 0 || t == sc) continue;
        if (!out.empty()) out += ',';
        out += std::to_string(t);
        out += '=';
        out += std::to_string(sc);
    }
    return temp_copy(out);
}

void key_map_parse(std::string_view text, Settings& s) {
    s.key_map.fill(0);
    each_pair(text, [&](std::string_view l, std::string_view r) {
        Int_Read a = int_read(l), b = int_read(r);
        if (!a.valid || !b.valid || a.value < 1 || a.value > 255 || b.value < 1 || b.value > 255) return;
        s.key_map[b.value] = a.value == b.value ? 0 : uint8_t(a.value);
    });
}

} // namespace launcher
