// The Input Map's rules: the assignment with swap on both tables, checked
// through the settings texts the game reads, and the scancode names.
#include "launcher/screens/input_map.h"

#include <SDL2/SDL_scancode.h>
#include <gtest/gtest.h>

using namespace launcher;

namespace {

// An unknown id fails the test but does not stop it: the steps then go on with button 0, so the
// ADD_FAILURE names the real cause.
int64_t pad(std::string_view id) {
    for (int64_t i = 0; i < 16; i++)
        if (PAD_NAMES[i] == id) return i;
    ADD_FAILURE() << id;
    return 0;
}

// No two entries stand for the same button or key.
void expect_no_sharing(const Settings& s) {
    // Each input counts up the slot of what it stands for, so the second input to reach a slot
    // makes it 2 and fails. Slot 0 of the keys stays unused, as scancodes start at 1.
    std::array<int, 16> pads{};
    for (int64_t g = 0; g < 16; g++) EXPECT_EQ(++pads[pad_effective(s, g)], 1) << "pad " << g;
    std::array<int, 256> keys{};
    for (int64_t sc = 1; sc < 256; sc++) EXPECT_EQ(++keys[key_effective(s, sc)], 1) << "key " << sc;
}

}  // namespace

TEST(input_map, pad_assignments_swap) {
    struct Step {
        const char* game;
        const char* button;
    };
    struct Case {
        const char* why;
        const char* start;  // pad_map text before
        std::vector<Step> steps;
        const char* want;  // pad_map text after
    };
    // Fourth case: a takes b, giving a=b,b=a. Then b takes x, and x gets the a that b had:
    // a=b,b=x,x=a. Then x takes x back, and its holder b gets the a that x had: a=b,b=a.
    const Case cases[] = {
        {"A takes B: B gets A", "", {{"a", "b"}}, "a=b,b=a"},
        {"giving A back its own button undoes both", "a=b,b=a", {{"a", "a"}}, ""},
        {"the holder gets what g had, not g", "a=b,b=a", {{"x", "a"}}, "a=b,b=x,x=a"},
        {"x back on itself passes its button on", "", {{"a", "b"}, {"b", "x"}, {"x", "x"}}, "a=b,b=a"},
        {"a button already its own: nothing", "", {{"lt", "lt"}}, ""},
        {"triggers and d-pad", "", {{"rt", "up"}}, "up=rt,rt=up"},
    };
    for (const Case& c : cases) {
        Settings s;
        pad_map_parse(c.start, s);
        for (const Step& st : c.steps) pad_assign(s, pad(st.game), pad(st.button));
        EXPECT_EQ(pad_map_text(s), c.want) << c.why;
        // Checked once the steps are done, not between them.
        expect_no_sharing(s);
    }
}

TEST(input_map, key_assignments_swap_and_undo) {
    // In SDL, Q is 20, W is 26, E is 8 and Escape is 41, the numbers in the texts below.
    const int64_t Q = SDL_SCANCODE_Q, W = SDL_SCANCODE_W, E = SDL_SCANCODE_E, ESC = SDL_SCANCODE_ESCAPE;
    struct Step {
        int64_t key, acts_as;  // acts_as == key: Undo
    };
    struct Case {
        const char* why;
        std::vector<Step> steps;
        const char* want;  // key_map text after
    };
    // Third case: after Q and W swap, E takes Q, so W, which acted as Q, gets E. Undoing W then
    // hands that E to Q, which acted as W; Q and E are left swapped.
    const Case cases[] = {
        {"Q acts as W: W acts as Q", {{Q, W}}, "26=20,20=26"},
        {"undo Q: both are themselves again", {{Q, W}, {Q, Q}}, ""},
        {"undo a key others act as: they get what it acted as", {{Q, W}, {E, Q}, {W, W}}, "20=8,8=20"},
        {"Escape is a key like any other", {{ESC, Q}}, "41=20,20=41"},
        {"top of the range", {{255, 1}}, "255=1,1=255"},
    };
    for (const Case& c : cases) {
        Settings s;
        for (const Step& st : c.steps) key_assign(s, st.key, st.acts_as);
        EXPECT_EQ(key_map_text(s), c.want) << c.why;
        expect_no_sharing(s);
        Settings back;
        key_map_parse(key_map_text(s), back);
        // Raw entries are compared, which is stricter than key_effective: 0 and a key's own
        // scancode mean the same there but differ here.
        EXPECT_EQ(back.key_map, s.key_map) << c.why;
    }
    // One swap changes both keys, and both count.
    Settings s;
    key_assign(s, Q, W);
    EXPECT_EQ(keys_remapped(s), 2);
}

// Names come from the key table; scancodes with no key are numbered.
TEST(input_map, scancode_names) {
    // SDL has a key at 100, but the key table has no name for it.
    const std::pair<int64_t, const char*> cases[] = {
        {SDL_SCANCODE_A, "A"},
        {SDL_SCANCODE_0, "0"},
        {SDL_SCANCODE_F24, "F24"},
        {SDL_SCANCODE_ESCAPE, "Esc"},
        {SDL_SCANCODE_DELETE, "Del"},
        {SDL_SCANCODE_PAGEUP, "Page Up"},
        {SDL_SCANCODE_RGUI, "Right Super"},
        {SDL_SCANCODE_BACKSLASH, "\\"},
        {SDL_SCANCODE_GRAVE, "`"},
        {SDL_SCANCODE_KP_PERIOD, "Kp ."},
        {SDL_SCANCODE_KP_EQUALS, "Kp ="},
        {SDL_SCANCODE_APPLICATION, "Menu"},
        {SDL_SCANCODE_NONUSBACKSLASH, "Key 100"},
        {0, "Key 0"},
        {255, "Key 255"},
    };
    for (auto [sc, want] : cases) EXPECT_EQ(sc_name(sc), want) << sc;
}
