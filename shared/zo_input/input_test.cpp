// The event-to-input-state table: each case is a few frames of events and
// the flag byte (or value) expected after the last frame.
#include "shared/zo_input/input.h"
#include "shared/zo_input/keys.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>
#include <vector>

namespace {

using namespace zo_input;
using K = Input_Event_Kind;

Input_Event key(K kind, Key k) {
    Input_Event e;
    e.kind = kind;
    e.key = k;
    return e;
}

Input_Event mouse(K kind, Mouse_Button b) {
    Input_Event e;
    e.kind = kind;
    e.button = b;
    return e;
}

// Runs one whole frame in the order the state needs: input_begin first, so last frame's edges are
// gone before new events set theirs, then the pads, all of them unconnected here, then the events.
void frame(Input_State& s, std::vector<Input_Event> events) {
    input_begin(s);
    Pad_Poll none[MAX_PADS];
    input_pads(s, none);
    input_apply(s, events);
}

TEST(input, key_and_button_flags) {
    struct Case {
        const char* why;
        std::vector<std::vector<Input_Event>> frames;
        uint8_t key_q, mouse_left;
    };
    // Each inner list is one frame, and only the flags after the last frame are checked. Expected
    // bytes are sums of HELD 1, PRESSED 2, RELEASED 4 and REPEATED 8: a fresh press gives 3, press
    // and release within one frame 6, a repeat while held 9. Key 500 lies past KEY_COUNT, so its
    // event finds no flag to change.
    const Case cases[] = {
        {"press", {{key(K::Key_Down, Key::Q)}}, 3, 0},
        {"press then hold", {{key(K::Key_Down, Key::Q)}, {}}, 1, 0},
        {"release after hold", {{key(K::Key_Down, Key::Q)}, {key(K::Key_Up, Key::Q)}}, 4, 0},
        {"release edge lasts one frame", {{key(K::Key_Down, Key::Q)}, {key(K::Key_Up, Key::Q)}, {}}, 0, 0},
        {"press and release in one frame", {{key(K::Key_Down, Key::Q), key(K::Key_Up, Key::Q)}}, 6, 0},
        {"then nothing the next frame", {{key(K::Key_Down, Key::Q), key(K::Key_Up, Key::Q)}, {}}, 0, 0},
        {"repeat frame", {{key(K::Key_Down, Key::Q)}, {key(K::Key_Repeat, Key::Q)}}, 9, 0},
        {"frame after repeat", {{key(K::Key_Down, Key::Q)}, {key(K::Key_Repeat, Key::Q)}, {}}, 1, 0},
        {"release of a key never pressed", {{key(K::Key_Up, Key::Q)}}, 0, 0},
        {"focus lost while held: no release edge",
         {{key(K::Key_Down, Key::Q), mouse(K::Mouse_Down, Mouse_Button::Left)}, {Input_Event{K::Focus_Lost}}},
         0,
         0},
        {"mouse click", {{mouse(K::Mouse_Down, Mouse_Button::Left)}}, 0, 3},
        {"mouse click and release",
         {{mouse(K::Mouse_Down, Mouse_Button::Left), mouse(K::Mouse_Up, Mouse_Button::Left)}},
         0,
         6},
        {"out-of-range key ignored", {{key(K::Key_Down, (Key)500)}}, 0, 0},
    };
    for (const Case& c : cases) {
        // A fresh state for each case, so held bits can't leak from one case into the next.
        Input_State s;
        for (const auto& f : c.frames) frame(s, f);
        EXPECT_EQ(s.keys[(int)Key::Q], c.key_q) << c.why;
        EXPECT_EQ(s.mouse_buttons[(int)Mouse_Button::Left], c.mouse_left) << c.why;
    }
}

TEST(input, text_mouse_wheel_and_focus) {
    Input_State s;
    std::vector<Input_Event> ev;
    // Eight runes more than MAX_TEXT_RUNES, to show that the surplus is dropped and the earlier
    // text is not overwritten.
    for (uint32_t i = 0; i < 40; i++) {
        Input_Event e;
        e.kind = K::Char;
        e.rune = 'a' + (i % 26);
        ev.push_back(e);
    }
    Input_Event m1{K::Mouse_Move}, m2{K::Mouse_Move}, w{K::Wheel};
    m1.x = 10, m1.y = 20;
    m2.x = 15, m2.y = 18;
    w.x = 0.5f, w.y = -1;
    ev.push_back(m1);
    ev.push_back(m2);
    ev.push_back(w);
    ev.push_back(w);
    frame(s, ev);
    EXPECT_EQ(s.text_count, 32);  // the first 32 runes only
    // Slot 31 holds the rune of i = 31, and 31 % 26 is 5.
    EXPECT_EQ(s.text[31], (uint32_t)('a' + 5));
    // The first move only makes the position known: no delta from (0, 0).
    EXPECT_EQ(s.mouse_dx, 5.f);
    // From (10, 20) to (15, 18) is 5 across and -2 down. The same wheel event is queued twice and
    // adds up: 0.5 + 0.5 = 1 and -1 - 1 = -2.
    EXPECT_EQ(s.mouse_dy, -2.f);
    EXPECT_EQ(s.wheel_y, -2.f);
    EXPECT_EQ(s.wheel_x, 1.f);
    frame(s, {});
    EXPECT_EQ(s.text_count, 0);
    EXPECT_EQ(s.mouse_dx, 0.f);
    EXPECT_EQ(s.wheel_y, 0.f);
    // input_begin empties the delta but keeps the position, so the next move would be measured
    // from (15, 18).
    EXPECT_TRUE(s.mouse_known);
    // Losing focus resets the state except extra. The count is 3 because input_begin had already
    // counted this third frame before the event was applied.
    frame(s, {Input_Event{K::Focus_Lost}});
    EXPECT_FALSE(s.mouse_known);
    EXPECT_EQ(s.extra.frames, 3u);  // kept through the focus loss
}

TEST(input, pads) {
    Input_State s;
    Pad_Poll pads[MAX_PADS];
    // Captures pads by reference, so each edit below acts as the next poll.
    auto step = [&] {
        input_begin(s);
        input_pads(s, pads);
        input_apply(s, {});
    };
    pads[1].connected = true;
    pads[1].buttons[(int)Gamepad_Button::Face_Down] = true;
    pads[1].axes[(int)Gamepad_Axis::Left_X] = -0.5f;
    step();
    EXPECT_TRUE(s.pad_connected[1]);
    EXPECT_FALSE(s.pad_connected[0]);
    EXPECT_EQ(s.pad_buttons[1][0], 3);
    step();
    EXPECT_EQ(s.pad_buttons[1][0], 1);
    // The second input_begin saved the -0.5 that the first step had polled.
    EXPECT_EQ(s.prev_pad_axes[1][0], -0.5f);
    pads[1].buttons[0] = false;
    pads[1].axes[0] = 0.25f;
    step();
    EXPECT_EQ(s.pad_buttons[1][0], 4);
    EXPECT_EQ(s.pad_axes[1][0], 0.25f);
    // Still the old value: input_begin copies the axes before input_pads stores 0.25.
    EXPECT_EQ(s.prev_pad_axes[1][0], -0.5f);
    // Unplugged: everything reads zero, previous axes too.
    pads[1].connected = false;
    // A button reported down on an unconnected pad must not count, as input_pads zeroes the flags
    // without reading the poll's buttons.
    pads[1].buttons[2] = true;
    step();
    EXPECT_FALSE(s.pad_connected[1]);
    EXPECT_EQ(s.pad_buttons[1][2], 0);
    EXPECT_EQ(s.pad_axes[1][0], 0.f);
    EXPECT_EQ(s.prev_pad_axes[1][0], 0.f);
}

}  // namespace

// Every key comes back from its own scancode, and no two keys share a
// scancode or a name (the launcher names a scancode by its first key).
TEST(input, key_table_round_trip) {
    std::set<int> codes;
    std::set<std::string_view> names;
    for (const Key_Info& r : KEYS) {
        // The lookup returns the first row with a matching scancode, so a duplicate would also
        // fail here for the later key.
        EXPECT_EQ(key_from_scancode(key_scancode(r.key)), r.key) << r.name;
        EXPECT_TRUE(codes.insert(r.scancode).second) << r.name;
        EXPECT_TRUE(names.insert(key_name(r.key)).second) << r.name;
    }
    EXPECT_EQ(key_scancode(Key::None), 0);
    // KEY_COUNT is 118, one past Kp_Equal, so this is the first value beyond the table.
    EXPECT_EQ(key_scancode(Key(KEY_COUNT)), 0);
    EXPECT_EQ(key_name(Key::None), "");
    EXPECT_EQ(key_from_scancode(0), Key::None);
}
