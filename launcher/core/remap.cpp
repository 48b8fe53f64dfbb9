#include "launcher/core/remap.h"

#include "shared/zo_system/base/temp.h"

#include <string>

namespace launcher {

struct Key_Sc {
    Key key;
    uint8_t sc;
};

// The keys whose scancodes follow no run of the enumeration.
static constexpr Key_Sc KEY_SC_OTHER[] = {
    {Key::Enter, 40},         {Key::Escape, 41},       {Key::Backspace, 42},    {Key::Tab, 43},
    {Key::Space, 44},         {Key::Minus, 45},        {Key::Equal, 46},        {Key::Left_Bracket, 47},
    {Key::Right_Bracket, 48}, {Key::Backslash, 49},    {Key::Semicolon, 51},    {Key::Apostrophe, 52},
    {Key::Grave, 53},         {Key::Comma, 54},        {Key::Period, 55},       {Key::Slash, 56},
    {Key::Caps_Lock, 57},     {Key::Print_Screen, 70}, {Key::Scroll_Lock, 71},  {Key::Pause, 72},
    {Key::Insert, 73},        {Key::Home, 74},         {Key::Page_Up, 75},      {Key::Delete, 76},
    {Key::End, 77},           {Key::Page_Down, 78},    {Key::Right, 79},        {Key::Left, 80},
    {Key::Down, 81},          {Key::Up, 82},           {Key::Num_Lock, 83},     {Key::Kp_Divide, 84},
    {Key::Kp_Multiply, 85},   {Key::Kp_Subtract, 86},  {Key::Kp_Add, 87},       {Key::Kp_Enter, 88},
    {Key::Kp_Decimal, 99},    {Key::Menu, 101},        {Key::Kp_Equal, 103},    {Key::Left_Ctrl, 224},
    {Key::Left_Shift, 225},   {Key::Left_Alt, 226},    {Key::Left_Super, 227},  {Key::Right_Ctrl, 228},
    {Key::Right_Shift, 229},  {Key::Right_Alt, 230},   {Key::Right_Super, 231},
};

int64_t key_sc(Key key) {
    int64_t k = int64_t(key);
    if (key >= Key::A && key <= Key::Z) return k + 3;
    if (key >= Key::Num_1 && key <= Key::Num_9) return k + 2;
    if (key == Key::Num_0) return 39;
    if (key >= Key::F1 && key <= Key::F12) return k + 21;
    if (key >= Key::F13 && key <= Key::F24) return k + 55;
    if (key >= Key::Kp_1 && key <= Key::Kp_9) return k - 13;
    if (key == Key::Kp_0) return 98;
    for (const Key_Sc& o : KEY_SC_OTHER)
        if (o.key == key) return o.sc;
    return 0;
}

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
