#include "launcher/core/remap.h"

#include <SDL2/SDL_scancode.h>
#include <gtest/gtest.h>

using namespace launcher;

namespace {

// One text read into a map of the settings and written back.
struct Map_Case {
    const char* text;
    std::vector<std::pair<int, int>> entries;  // (index, byte) of the map; the rest 0
    const char* written;                       // what the writer gives back
};

// Reads each case into a map filled with `junk` first (what the text does
// not set must come out 0), compares the whole map, and writes it back.
template <size_t N>
void check_map_codec(std::array<uint8_t, N> Settings::*map, void (*parse)(std::string_view, Settings&),
                     std::string_view (*write)(const Settings&), uint8_t junk, std::initializer_list<Map_Case> cases) {
    for (const Map_Case& c : cases) {
        Settings s;
        (s.*map).fill(junk);
        parse(c.text, s);
        std::array<uint8_t, N> want{};
        for (auto [i, b] : c.entries) want[size_t(i)] = uint8_t(b);
        EXPECT_EQ(s.*map, want) << c.text;
        EXPECT_EQ(write(s), c.written) << c.text;
    }
}

}  // namespace

// Every key's scancode agrees with SDL's own numbering.
TEST(remap, key_scancodes_are_sdl_scancodes) {
    struct Case {
        Key key;
        int64_t sc;
    };
    std::vector<Case> cases = {{Key::None, 0}};
    for (int i = 0; i < 26; i++) cases.push_back({Key(uint16_t(Key::A) + i), SDL_SCANCODE_A + i});
    cases.push_back({Key::Num_0, SDL_SCANCODE_0});
    for (int i = 0; i < 9; i++) cases.push_back({Key(uint16_t(Key::Num_1) + i), SDL_SCANCODE_1 + i});
    for (int i = 0; i < 12; i++) cases.push_back({Key(uint16_t(Key::F1) + i), SDL_SCANCODE_F1 + i});
    for (int i = 0; i < 12; i++) cases.push_back({Key(uint16_t(Key::F13) + i), SDL_SCANCODE_F13 + i});
    cases.push_back({Key::Kp_0, SDL_SCANCODE_KP_0});
    for (int i = 0; i < 9; i++) cases.push_back({Key(uint16_t(Key::Kp_1) + i), SDL_SCANCODE_KP_1 + i});
    const Case named[] = {
        {Key::Escape, SDL_SCANCODE_ESCAPE},
        {Key::Enter, SDL_SCANCODE_RETURN},
        {Key::Tab, SDL_SCANCODE_TAB},
        {Key::Space, SDL_SCANCODE_SPACE},
        {Key::Backspace, SDL_SCANCODE_BACKSPACE},
        {Key::Delete, SDL_SCANCODE_DELETE},
        {Key::Insert, SDL_SCANCODE_INSERT},
        {Key::Home, SDL_SCANCODE_HOME},
        {Key::End, SDL_SCANCODE_END},
        {Key::Page_Up, SDL_SCANCODE_PAGEUP},
        {Key::Page_Down, SDL_SCANCODE_PAGEDOWN},
        {Key::Left, SDL_SCANCODE_LEFT},
        {Key::Right, SDL_SCANCODE_RIGHT},
        {Key::Up, SDL_SCANCODE_UP},
        {Key::Down, SDL_SCANCODE_DOWN},
        {Key::Left_Shift, SDL_SCANCODE_LSHIFT},
        {Key::Right_Shift, SDL_SCANCODE_RSHIFT},
        {Key::Left_Ctrl, SDL_SCANCODE_LCTRL},
        {Key::Right_Ctrl, SDL_SCANCODE_RCTRL},
        {Key::Left_Alt, SDL_SCANCODE_LALT},
        {Key::Right_Alt, SDL_SCANCODE_RALT},
        {Key::Left_Super, SDL_SCANCODE_LGUI},
        {Key::Right_Super, SDL_SCANCODE_RGUI},
        {Key::Caps_Lock, SDL_SCANCODE_CAPSLOCK},
        {Key::Scroll_Lock, SDL_SCANCODE_SCROLLLOCK},
        {Key::Num_Lock, SDL_SCANCODE_NUMLOCKCLEAR},
        {Key::Print_Screen, SDL_SCANCODE_PRINTSCREEN},
        {Key::Pause, SDL_SCANCODE_PAUSE},
        {Key::Menu, SDL_SCANCODE_APPLICATION},
        {Key::Apostrophe, SDL_SCANCODE_APOSTROPHE},
        {Key::Comma, SDL_SCANCODE_COMMA},
        {Key::Minus, SDL_SCANCODE_MINUS},
        {Key::Period, SDL_SCANCODE_PERIOD},
        {Key::Slash, SDL_SCANCODE_SLASH},
        {Key::Semicolon, SDL_SCANCODE_SEMICOLON},
        {Key::Equal, SDL_SCANCODE_EQUALS},
        {Key::Left_Bracket, SDL_SCANCODE_LEFTBRACKET},
        {Key::Backslash, SDL_SCANCODE_BACKSLASH},
        {Key::Right_Bracket, SDL_SCANCODE_RIGHTBRACKET},
        {Key::Grave, SDL_SCANCODE_GRAVE},
        {Key::Kp_Decimal, SDL_SCANCODE_KP_PERIOD},
        {Key::Kp_Divide, SDL_SCANCODE_KP_DIVIDE},
        {Key::Kp_Multiply, SDL_SCANCODE_KP_MULTIPLY},
        {Key::Kp_Subtract, SDL_SCANCODE_KP_MINUS},
        {Key::Kp_Add, SDL_SCANCODE_KP_PLUS},
        {Key::Kp_Enter, SDL_SCANCODE_KP_ENTER},
        {Key::Kp_Equal, SDL_SCANCODE_KP_EQUALS},
    };
    cases.insert(cases.end(), std::begin(named), std::end(named));
    EXPECT_EQ(cases.size(), size_t(Key::Kp_Equal) + 1) << "every key is checked once";
    for (const Case& c : cases) EXPECT_EQ(key_sc(c.key), c.sc) << "key " << int(c.key);
    EXPECT_EQ(key_sc(Key(118)), 0);
}

TEST(remap, pad_map_texts) {
    // Entries: (button, byte).
    check_map_codec(&Settings::pad_map, pad_map_parse, pad_map_text, 9,
                    {
                        {"a=b,b=a", {{0, 2}, {1, 1}}, "a=b,b=a"},
                        {"a=a", {}, ""},            // a button on itself is no remapping
                        {"a=z,a,,=b,b=", {}, ""},   // unknown ids, no "=", empty sides
                        {"A=b, a=b,a=b ", {}, ""},  // exact ids: case and blanks matter
                        {"rt=lt,start=back", {{15, 15}, {7, 7}}, "start=back,rt=lt"},
                        {"x=y,x=up", {{2, 11}}, "x=up"},  // a later pair wins
                        {"", {}, ""},
                    });
    Settings s;
    s.pad_map[3] = 17;  // out of range: never written
    s.pad_map[4] = 5;   // lb on itself
    EXPECT_EQ(pad_map_text(s), "");
}

TEST(remap, key_map_texts) {
    // Entries: (scancode, byte).
    check_map_codec(&Settings::key_map, key_map_parse, key_map_text, 7,
                    {
                        {"26=20", {{20, 26}}, "26=20"},       // Q acts as W
                        {"0=5,300=4,x=4,4=0,4=256", {}, ""},  // outside 1..255 or not numbers
                        {"5=5", {}, ""},
                        {"0x1a=20,4=0b101", {{20, 26}, {5, 4}}, "4=5,26=20"},  // integer forms; written by scancode
                        {"26=20,27=20", {{20, 27}}, "27=20"},
                        {"26 =20, 4=5", {}, ""},  // blanks spoil a number
                        {"255=1,1=255", {{1, 255}, {255, 1}}, "255=1,1=255"},
                    });
    Settings s;
    s.key_map[0] = 9;  // scancode 0 is never written
    s.key_map[30] = 30;
    EXPECT_EQ(key_map_text(s), "");
}
