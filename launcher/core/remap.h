#pragma once
// Controller and keyboard remapping: the pad button ids, the key enumeration
// of the frame input state with its SDL scancodes, and the text forms of the
// `pad_map` and `key_map` settings that settings.txt and the game's
// configuration file store. Used by the settings reader and writer, the
// configuration writer and the Input Map screen. Any thread; the texts come
// back in the calling thread's temporary memory.
#include "launcher/core/settings.h"

#include <cstdint>
#include <string_view>

namespace launcher {

// The game's pad buttons, in `pad_map` order: ids used in the texts.
inline constexpr std::string_view PAD_NAMES[16] = {
    "a", "b", "x", "y", "lb", "rb", "back", "start", "ls", "rs", "up", "down", "left", "right", "lt", "rt",
};

// The keys of the frame input state.
enum class Key : uint16_t {
    None = 0,
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,  // 1..26
    Num_0, Num_1, Num_2, Num_3, Num_4, Num_5, Num_6, Num_7, Num_8, Num_9,           // 27..36
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,                              // 37..48
    F13, F14, F15, F16, F17, F18, F19, F20, F21, F22, F23, F24,                     // 49..60
    Escape, Enter, Tab, Space, Backspace, Delete, Insert, Home, End, Page_Up, Page_Down,
    Left, Right, Up, Down, Left_Shift, Right_Shift, Left_Ctrl, Right_Ctrl, Left_Alt, Right_Alt,
    Left_Super, Right_Super, Caps_Lock, Scroll_Lock, Num_Lock, Print_Screen, Pause, Menu,
    Apostrophe, Comma, Minus, Period, Slash, Semicolon, Equal, Left_Bracket, Backslash,
    Right_Bracket, Grave,                                                           // 61..100
    Kp_0, Kp_1, Kp_2, Kp_3, Kp_4, Kp_5, Kp_6, Kp_7, Kp_8, Kp_9,                     // 101..110
    Kp_Decimal, Kp_Divide, Kp_Multiply, Kp_Subtract, Kp_Add, Kp_Enter, Kp_Equal,    // 111..117
};
static_assert(uint16_t(Key::Grave) == 100 && uint16_t(Key::Kp_Equal) == 117);

// The SDL scancode of a key; 0 for None and keys without one.
int64_t key_sc(Key key);

// "a=b,b=a": for each pad button whose byte is neither 0 nor its own, its id
// and the id of the button pressing it. Empty when nothing is remapped.
// Bytes outside 0..16 are skipped.
std::string_view pad_map_text(const Settings& s);
// Zeroes `pad_map`, then stores each "id=id" item whose two ids are exact
// PAD_NAMES entries. Other items are skipped.
void pad_map_parse(std::string_view text, Settings& s = settings);
// "26=20": for each scancode 1..255 whose byte is neither 0 nor its own, the
// scancode it acts as, "=", the scancode. Empty when nothing is remapped.
std::string_view key_map_text(const Settings& s);
// Zeroes `key_map`, then stores each "a=b" item whose two integers lie in
// 1..255 (byte b = a, or 0 when a equals b). Other items are skipped.
void key_map_parse(std::string_view text, Settings& s = settings);

} // namespace launcher
