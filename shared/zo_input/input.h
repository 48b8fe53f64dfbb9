#pragma once
// Input library: the key, button and pad enumerations, the queued input
// events of a window, and the frame input state the UI reads. Folding is
// pure data in, data out (no SDL here): the platform layer polls SDL and the
// game pads and hands the results to input_begin, input_pads and
// input_apply. Main (UI) thread only.
#include <cstdint>
#include <span>

namespace zo_input {

enum class Key : uint16_t {
    None = 0,
    A = 1,
    B,
    C,
    D,
    E,
    F,
    G,
    H,
    I,
    J,
    K,
    L,
    M,
    N,
    O,
    P,
    Q,
    R,
    S,
    T,
    U,
    V,
    W,
    X,
    Y,
    Z,
    Num_0 = 27,
    Num_1,
    Num_2,
    Num_3,
    Num_4,
    Num_5,
    Num_6,
    Num_7,
    Num_8,
    Num_9,
    F1 = 37,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    F13,
    F14,
    F15,
    F16,
    F17,
    F18,
    F19,
    F20,
    F21,
    F22,
    F23,
    F24,
    Escape = 61,
    Enter,
    Tab,
    Space,
    Backspace,
    Delete,
    Insert,
    Home,
    End,
    Page_Up,
    Page_Down,
    Left,
    Right,
    Up,
    Down,
    Left_Shift,
    Right_Shift,
    Left_Ctrl,
    Right_Ctrl,
    Left_Alt,
    Right_Alt,
    Left_Super,
    Right_Super,
    Caps_Lock,
    Scroll_Lock,
    Num_Lock,
    Print_Screen,
    Pause,
    Menu,
    Apostrophe,
    Comma,
    Minus,
    Period,
    Slash,
    Semicolon,
    Equal,
    Left_Bracket,
    Backslash,
    Right_Bracket,
    Grave,
    Kp_0 = 101,
    Kp_1,
    Kp_2,
    Kp_3,
    Kp_4,
    Kp_5,
    Kp_6,
    Kp_7,
    Kp_8,
    Kp_9,
    Kp_Decimal = 111,
    Kp_Divide,
    Kp_Multiply,
    Kp_Subtract,
    Kp_Add,
    Kp_Enter,
    Kp_Equal,
};
inline constexpr int KEY_COUNT = 118;
static_assert((int)Key::Grave == 100 && (int)Key::Kp_Equal == 117, "key numbering");

enum class Mouse_Button : uint8_t { Left = 0, Right = 1, Middle = 2, Back = 3, Forward = 4, Extra = 5 };
inline constexpr int MOUSE_BUTTON_COUNT = 6;

enum class Gamepad_Button : uint8_t {
    Face_Down = 0,
    Face_Right,
    Face_Left,
    Face_Up,
    Dpad_Up,
    Dpad_Down,
    Dpad_Left,
    Dpad_Right,
    Left_Shoulder,
    Right_Shoulder,
    Left_Trigger,
    Right_Trigger,
    Back,
    Guide,
    Start,
    Left_Stick,
    Right_Stick,
};
inline constexpr int GAMEPAD_BUTTON_COUNT = 17;

enum class Gamepad_Axis : uint8_t { Left_X = 0, Left_Y, Right_X, Right_Y, Left_Trigger, Right_Trigger };
inline constexpr int GAMEPAD_AXIS_COUNT = 6;
inline constexpr int MAX_PADS = 4;
inline constexpr int MAX_TEXT_RUNES = 32;

enum class Input_Event_Kind : uint8_t {
    Key_Down = 0,
    Key_Up = 1,
    Key_Repeat = 2,
    Char = 3,
    Mouse_Down = 4,
    Mouse_Up = 5,
    Mouse_Move = 6,
    Wheel = 7,
    Focus_Lost = 8,
};

// Only the fields of the event's kind are set; the rest are 0.
struct Input_Event {
    Input_Event_Kind kind = Input_Event_Kind::Key_Down;
    Key key = Key::None;
    Mouse_Button button = Mouse_Button::Left;
    uint32_t rune = 0;
    float x = 0, y = 0;  // pixels, or wheel steps
};

// Flag bytes of keys and buttons.
inline constexpr uint8_t HELD = 1, PRESSED = 2, RELEASED = 4, REPEATED = 8;

// What one pad reads this frame, as the platform polled it.
struct Pad_Poll {
    bool connected = false;
    bool buttons[GAMEPAD_BUTTON_COUNT] = {};  // down now
    float axes[GAMEPAD_AXIS_COUNT] = {};      // sticks -1..1, triggers 0..1
};

struct Input_State {
    uint8_t keys[KEY_COUNT] = {};
    uint8_t mouse_buttons[MOUSE_BUTTON_COUNT] = {};
    uint8_t pad_buttons[MAX_PADS][GAMEPAD_BUTTON_COUNT] = {};
    float pad_axes[MAX_PADS][GAMEPAD_AXIS_COUNT] = {};
    float prev_pad_axes[MAX_PADS][GAMEPAD_AXIS_COUNT] = {};
    bool pad_connected[MAX_PADS] = {};
    float mouse_x = 0, mouse_y = 0;    // window pixels
    float mouse_dx = 0, mouse_dy = 0;  // moved this frame
    bool mouse_known = false;
    float wheel_x = 0, wheel_y = 0;  // steps this frame
    uint32_t text[MAX_TEXT_RUNES] = {};
    int64_t text_count = 0;
    // Kept across frames and focus loss; the launcher does not use it.
    struct Extra {
        uint64_t frames = 0;
    } extra;
};

// Start of a frame: edges cleared (held bits stay), previous pad axes
// saved, delta, wheel and text emptied.
void input_begin(Input_State& s);
// The pads polled this frame; a pad not connected reads all zero.
void input_pads(Input_State& s, std::span<const Pad_Poll, MAX_PADS> pads);
// The window's queued events, in order.
void input_apply(Input_State& s, std::span<const Input_Event> events);

}  // namespace zo_input
