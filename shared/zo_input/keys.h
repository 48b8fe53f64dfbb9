#pragma once
// The one table of the input library's keys: for every Key its SDL scancode
// (the USB HID usage SDL reports) and the short name shown to the user. The
// platform layer turns scancodes into Keys through it, the launcher turns
// Keys back into scancodes and names scancodes through it. Constant data;
// any thread.
#include "shared/zo_input/input.h"

#include <cstdint>
#include <string_view>

namespace zo_input {

struct Key_Info {
    Key key;
    uint8_t scancode;
    std::string_view name;
};

// One row per Key from A to Kp_Equal, in Key order (row i is Key i + 1).
inline constexpr Key_Info KEYS[] = {
    {Key::A, 4, "A"},
    {Key::B, 5, "B"},
    {Key::C, 6, "C"},
    {Key::D, 7, "D"},
    {Key::E, 8, "E"},
    {Key::F, 9, "F"},
    {Key::G, 10, "G"},
    {Key::H, 11, "H"},
    {Key::I, 12, "I"},
    {Key::J, 13, "J"},
    {Key::K, 14, "K"},
    {Key::L, 15, "L"},
    {Key::M, 16, "M"},
    {Key::N, 17, "N"},
    {Key::O, 18, "O"},
    {Key::P, 19, "P"},
    {Key::Q, 20, "Q"},
    {Key::R, 21, "R"},
    {Key::S, 22, "S"},
    {Key::T, 23, "T"},
    {Key::U, 24, "U"},
    {Key::V, 25, "V"},
    {Key::W, 26, "W"},
    {Key::X, 27, "X"},
    {Key::Y, 28, "Y"},
    {Key::Z, 29, "Z"},
    {Key::Num_0, 39, "0"},
    {Key::Num_1, 30, "1"},
    {Key::Num_2, 31, "2"},
    {Key::Num_3, 32, "3"},
    {Key::Num_4, 33, "4"},
    {Key::Num_5, 34, "5"},
    {Key::Num_6, 35, "6"},
    {Key::Num_7, 36, "7"},
    {Key::Num_8, 37, "8"},
    {Key::Num_9, 38, "9"},
    {Key::F1, 58, "F1"},
    {Key::F2, 59, "F2"},
    {Key::F3, 60, "F3"},
    {Key::F4, 61, "F4"},
    {Key::F5, 62, "F5"},
    {Key::F6, 63, "F6"},
    {Key::F7, 64, "F7"},
    {Key::F8, 65, "F8"},
    {Key::F9, 66, "F9"},
    {Key::F10, 67, "F10"},
    {Key::F11, 68, "F11"},
    {Key::F12, 69, "F12"},
    {Key::F13, 104, "F13"},
    {Key::F14, 105, "F14"},
    {Key::F15, 106, "F15"},
    {Key::F16, 107, "F16"},
    {Key::F17, 108, "F17"},
    {Key::F18, 109, "F18"},
    {Key::F19, 110, "F19"},
    {Key::F20, 111, "F20"},
    {Key::F21, 112, "F21"},
    {Key::F22, 113, "F22"},
    {Key::F23, 114, "F23"},
    {Key::F24, 115, "F24"},
    {Key::Escape, 41, "Esc"},
    {Key::Enter, 40, "Enter"},
    {Key::Tab, 43, "Tab"},
    {Key::Space, 44, "Space"},
    {Key::Backspace, 42, "Backspace"},
    {Key::Delete, 76, "Del"},
    {Key::Insert, 73, "Ins"},
    {Key::Home, 74, "Home"},
    {Key::End, 77, "End"},
    {Key::Page_Up, 75, "Page Up"},
    {Key::Page_Down, 78, "Page Down"},
    {Key::Left, 80, "Left"},
    {Key::Right, 79, "Right"},
    {Key::Up, 82, "Up"},
    {Key::Down, 81, "Down"},
    {Key::Left_Shift, 225, "Left Shift"},
    {Key::Right_Shift, 229, "Right Shift"},
    {Key::Left_Ctrl, 224, "Left Ctrl"},
    {Key::Right_Ctrl, 228, "Right Ctrl"},
    {Key::Left_Alt, 226, "Left Alt"},
    {Key::Right_Alt, 230, "Right Alt"},
    {Key::Left_Super, 227, "Left Super"},
    {Key::Right_Super, 231, "Right Super"},
    {Key::Caps_Lock, 57, "Caps Lock"},
    {Key::Scroll_Lock, 71, "Scroll Lock"},
    {Key::Num_Lock, 83, "Num Lock"},
    {Key::Print_Screen, 70, "Print Screen"},
    {Key::Pause, 72, "Pause"},
    {Key::Menu, 101, "Menu"},
    {Key::Apostrophe, 52, "'"},
    {Key::Comma, 54, ","},
    {Key::Minus, 45, "-"},
    {Key::Period, 55, "."},
    {Key::Slash, 56, "/"},
    {Key::Semicolon, 51, ";"},
    {Key::Equal, 46, "="},
    {Key::Left_Bracket, 47, "["},
    {Key::Backslash, 49, "\\"},
    {Key::Right_Bracket, 48, "]"},
    {Key::Grave, 53, "`"},
    {Key::Kp_0, 98, "Kp 0"},
    {Key::Kp_1, 89, "Kp 1"},
    {Key::Kp_2, 90, "Kp 2"},
    {Key::Kp_3, 91, "Kp 3"},
    {Key::Kp_4, 92, "Kp 4"},
    {Key::Kp_5, 93, "Kp 5"},
    {Key::Kp_6, 94, "Kp 6"},
    {Key::Kp_7, 95, "Kp 7"},
    {Key::Kp_8, 96, "Kp 8"},
    {Key::Kp_9, 97, "Kp 9"},
    {Key::Kp_Decimal, 99, "Kp ."},
    {Key::Kp_Divide, 84, "Kp /"},
    {Key::Kp_Multiply, 85, "Kp *"},
    {Key::Kp_Subtract, 86, "Kp -"},
    {Key::Kp_Add, 87, "Kp +"},
    {Key::Kp_Enter, 88, "Kp Enter"},
    {Key::Kp_Equal, 103, "Kp ="},
};
static_assert(std::size(KEYS) == KEY_COUNT - 1, "one row per key");
consteval bool keys_in_order() {
    for (size_t i = 0; i < std::size(KEYS); i++)
        if (int(KEYS[i].key) != int(i) + 1) return false;
    return true;
}
static_assert(keys_in_order(), "row i is Key i + 1");

// The SDL scancode of a key; 0 for None and values outside the enumeration.
int key_scancode(Key key);
// The key of an SDL scancode: the table's row, or one of the keys that a
// second scancode also reports (the non-US backslash and hash keys give
// Backslash, the second menu key Menu); None for any other.
Key key_from_scancode(int scancode);
// The key's short name; empty for None and values outside the enumeration.
std::string_view key_name(Key key);

}  // namespace zo_input
