#pragma once
// Controller and keyboard remapping: the pad button ids, the SDL scancodes
// of the frame input state's keys, and the text forms of the
// `pad_map` and `key_map` settings that settings.txt and the game's
// configuration file store. Used by the settings reader and writer, the
// configuration writer and the Input Map screen. Any thread; the texts come
// back in the calling thread's temporary memory.
#include "launcher/core/settings.h"
#include "shared/zo_input/input.h"

#include <cstdint>
#include <string_view>

namespace launcher {

// The game's pad buttons, in `pad_map` order: ids used in the texts.
inline constexpr std::string_view PAD_NAMES[16] = {
    "a", "b", "x", "y", "lb", "rb", "back", "start", "ls", "rs", "up", "down", "left", "right", "lt", "rt",
};

// The keys of the frame input state (the input library's enumeration).
using zo_input::Key;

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
