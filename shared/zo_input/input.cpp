// Folding queued events and polled pads into the frame input state.
#include "shared/zo_input/input.h"

namespace zo_input {

void input_begin(Input_State& s) {
    for (uint8_t& f : s.keys) f &= HELD;
    for (uint8_t& f : s.mouse_buttons) f &= HELD;
    for (auto& pad : s.pad_buttons)
        for (uint8_t& f : pad) f &= HELD;
    for (int p = 0; p < MAX_PADS; p++)
        for (int a = 0; a < GAMEPAD_AXIS_COUNT; a++) s.prev_pad_axes[p][a] = s.pad_axes[p][a];
    s.mouse_dx = s.mouse_dy = 0;
    s.wheel_x = s.wheel_y = 0;
    s.text_count = 0;
    s.extra.frames += 1;
}

void input_pads(Input_State& s, std::span<const Pad_Poll, MAX_PADS> pads) {
    for (int p = 0; p < MAX_PADS; p++) {
        const Pad_Poll& poll = pads[p];
        s.pad_connected[p] = poll.connected;
        if (!poll.connected) {
            for (uint8_t& f : s.pad_buttons[p]) f = 0;
            for (int a = 0; a < GAMEPAD_AXIS_COUNT; a++) s.pad_axes[p][a] = s.prev_pad_axes[p][a] = 0;
            continue;
        }
        for (int b = 0; b < GAMEPAD_BUTTON_COUNT; b++) {
            bool was = s.pad_buttons[p][b] & HELD;
            bool down = poll.buttons[b];
            s.pad_buttons[p][b] = down ? (was ? HELD : HELD | PRESSED) : (was ? RELEASED : 0);
        }
        for (int a = 0; a < GAMEPAD_AXIS_COUNT; a++) s.pad_axes[p][a] = poll.axes[a];
    }
}

static void press(uint8_t& f) { f = (f & HELD) ? HELD : (HELD | PRESSED); }

static void release(uint8_t& f) {
    // A press and release within one frame leave pressed and released.
    f = (f & HELD) ? (RELEASED | (f & PRESSED)) : 0;
}

// The flag of the key or mouse button an event is about; null for the
// other events and for a key or button beyond the tables.
static uint8_t* event_flag(Input_State& s, const Input_Event& e) {
    int key = (int)e.key;
    int button = (int)e.button;
    switch (e.kind) {
    case Input_Event_Kind::Key_Down:
    case Input_Event_Kind::Key_Up:
    case Input_Event_Kind::Key_Repeat: return key > 0 && key < KEY_COUNT ? &s.keys[key] : nullptr;
    case Input_Event_Kind::Mouse_Down:
    case Input_Event_Kind::Mouse_Up: return button < MOUSE_BUTTON_COUNT ? &s.mouse_buttons[button] : nullptr;
    default: return nullptr;
    }
}

void input_apply(Input_State& s, std::span<const Input_Event> events) {
    for (const Input_Event& e : events) {
        uint8_t* flag = event_flag(s, e);
        switch (e.kind) {
        case Input_Event_Kind::Key_Down:
        case Input_Event_Kind::Mouse_Down:
            if (flag) press(*flag);
            break;
        case Input_Event_Kind::Key_Up:
        case Input_Event_Kind::Mouse_Up:
            if (flag) release(*flag);
            break;
        case Input_Event_Kind::Key_Repeat:
            if (flag) *flag |= HELD | REPEATED;
            break;
        case Input_Event_Kind::Char:
            if (s.text_count < MAX_TEXT_RUNES) s.text[s.text_count++] = e.rune;
            break;
        case Input_Event_Kind::Mouse_Move:
            if (s.mouse_known) {
                s.mouse_dx += e.x - s.mouse_x;
                s.mouse_dy += e.y - s.mouse_y;
            }
            s.mouse_known = true;
            s.mouse_x = e.x;
            s.mouse_y = e.y;
            break;
        case Input_Event_Kind::Wheel:
            s.wheel_x += e.x;
            s.wheel_y += e.y;
            break;
        case Input_Event_Kind::Focus_Lost: {
            // Everything is let go without release edges: the keys went up
            // somewhere we could not see.
            Input_State::Extra keep = s.extra;
            s = Input_State{};
            s.extra = keep;
            break;
        }
        }
    }
}

}  // namespace zo_input
