// Headless tests of the platform layer: SDL events through the pump's body
// into the input state, the scancode table, and sdl_load's refusals (each
// in a child process, since SDL is loaded once per process).
#include "shared/zo_system/platform/platform.h"
#include "shared/zo_system/platform/sdl.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

using namespace platform;
using zo_input::Input_State;
using zo_input::Key;

struct Fake_Window {
    Window w;
    Fake_Window() {
        w.sdl_id = 7;
        w.scale = 2;
        w.focused = true;
        windows.push_back(&w);
    }
    ~Fake_Window() { windows.clear(); }
};

SDL_Event key_event(uint32_t type, int scancode, int repeat = 0) {
    SDL_Event e{};
    e.type = type;
    e.key.windowID = 7;
    e.key.repeat = (uint8_t)repeat;
    e.key.keysym.scancode = (SDL_Scancode)scancode;
    return e;
}

SDL_Event text_event(const char* bytes, size_t n) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = 7;
    memcpy(e.text.text, bytes, n);
    return e;
}

TEST(platform, sdl_events_to_input_state) {
    Fake_Window fw;
    Input_State s;
    // Frame 1: q down, a repeat of w (never pressed: held and repeated), a
    // click at (10, 20) points, text with a control character and a bad byte.
    handle_event(key_event(SDL_KEYDOWN, 20));
    handle_event(key_event(SDL_KEYDOWN, 26, 1));
    handle_event(key_event(SDL_KEYDOWN, 102));  // no key: dropped
    SDL_Event b{};
    b.type = SDL_MOUSEBUTTONDOWN;
    b.button.windowID = 7;
    b.button.button = SDL_BUTTON_X1;
    b.button.x = 10;
    b.button.y = 20;
    handle_event(b);
    const char txt[] = "a\x01\xff\xc3\xa9\xe6\x97\xa5";  // a, ^A, bad byte, é, 日
    handle_event(text_event(txt, sizeof txt - 1));
    SDL_Event wh{};
    wh.type = SDL_MOUSEWHEEL;
    wh.wheel.windowID = 7;
    wh.wheel.y = 2;
    wh.wheel.preciseY = 1.5f;
    wh.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
    sdl.precise_wheel = true;
    handle_event(wh);
    SDL_Event other = key_event(SDL_KEYDOWN, 21);
    other.key.windowID = 99;  // no such window
    handle_event(other);
    input_frame(fw.w, s);
    EXPECT_TRUE(fw.w.queue.empty());
    EXPECT_EQ(s.keys[(int)Key::Q], 3);
    EXPECT_EQ(s.keys[(int)Key::W], 9);
    EXPECT_EQ(s.keys[(int)Key::R], 0);
    EXPECT_EQ(s.mouse_buttons[(int)zo_input::Mouse_Button::Back], 3);
    EXPECT_EQ(s.mouse_x, 20.f);  // points x scale
    EXPECT_EQ(s.mouse_y, 40.f);
    ASSERT_EQ(s.text_count, 3);
    EXPECT_EQ(s.text[0], (uint32_t)'a');
    EXPECT_EQ(s.text[1], 0xE9u);
    EXPECT_EQ(s.text[2], 0x65E5u);
    EXPECT_EQ(s.wheel_y, -1.5f);  // precise and flipped, not scaled

    // Frame 2: q up, then focus lost while w is held.
    handle_event(key_event(SDL_KEYUP, 20));
    input_frame(fw.w, s);
    EXPECT_EQ(s.keys[(int)Key::Q], 4);
    EXPECT_EQ(s.keys[(int)Key::W], 1);
    SDL_Event fl{};
    fl.type = SDL_WINDOWEVENT;
    fl.window.windowID = 7;
    fl.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    handle_event(fl);
    EXPECT_EQ(fw.w.changes & CHANGE_FOCUS_LOST, CHANGE_FOCUS_LOST);
    input_frame(fw.w, s);
    EXPECT_EQ(s.keys[(int)Key::W], 0);
    EXPECT_FALSE(s.mouse_known);

    // Quit closes every window; a full queue drops further events.
    SDL_Event q{};
    q.type = SDL_QUIT;
    handle_event(q);
    EXPECT_TRUE(fw.w.close_requested);
    for (size_t i = 0; i < MAX_QUEUED_EVENTS + 10; i++) handle_event(key_event(SDL_KEYDOWN, 4));
    EXPECT_EQ(fw.w.queue.size(), MAX_QUEUED_EVENTS);
}

TEST(platform, scancode_table) {
    struct Case {
        int sc;
        Key key;
    };
    const Case cases[] = {
        {4, Key::A},          {29, Key::Z},          {30, Key::Num_1},        {38, Key::Num_9}, {39, Key::Num_0},
        {41, Key::Escape},    {50, Key::Backslash},  {58, Key::F1},           {69, Key::F12},   {83, Key::Num_Lock},
        {89, Key::Kp_1},      {98, Key::Kp_0},       {100, Key::Backslash},   {101, Key::Menu}, {102, Key::None},
        {103, Key::Kp_Equal}, {104, Key::F13},       {115, Key::F24},         {116, Key::None}, {118, Key::Menu},
        {119, Key::None},     {224, Key::Left_Ctrl}, {231, Key::Right_Super}, {232, Key::None},
    };
    for (const Case& c : cases) EXPECT_EQ(key_from_scancode(c.sc), c.key) << c.sc;
}

// A stand-in SDL2 built from the entry-point list, without `skip`.
std::string build_stub(const std::string& dir, const char* skip) {
    std::string src = dir + "/stub.c", lib = dir + "/libstub.so";
    std::ifstream list(test_source_dir() + "/shared/zo_system/platform/sdl_procs.inc");
    std::ofstream out(src);
    std::string line;
    while (std::getline(list, line)) {
        if (line.rfind("SDL_PROC(", 0) != 0) continue;
        std::string name = line.substr(9, line.find(',') - 9);
        if (name == skip) continue;
        if (name == "SDL_GetCurrentVideoDriver" || name == "SDL_GetError")
            out << "const char* " << name << "(void) { return \"x11\"; }\n";
        else out << "int " << name << "(void) { return 0; }\n";
    }
    out.close();
    int st = 0;
    test_sh("cc -shared -fPIC -o " + lib + " " + src + " 2>&1", &st);
    return st == 0 ? lib : "";
}

TEST(platform, sdl_load_refusals) {
    std::string dir = test_temp_dir();
    std::string no_title = build_stub(dir + "", "SDL_SetWindowTitle");
    ASSERT_FALSE(no_title.empty());
    EXPECT_EXIT(
        {
            setenv("ZO_SDL_LIB", no_title.c_str(), 1);
            zo_i18n::Text why;
            bool ok = sdl_load("", &why);
            fprintf(stderr, "%s|%s", ok ? "loaded" : "refused", why.en.c_str());
            exit(0);
        },
        testing::ExitedWithCode(0),
        "refused\\|the SDL2 found is too old \\(it has no SDL_SetWindowTitle\\): SDL 2.0.14 or "
        "newer is needed");

    std::string d2 = test_temp_dir();
    std::string no_hit = build_stub(d2, "SDL_SetWindowHitTest");
    ASSERT_FALSE(no_hit.empty());
    EXPECT_EXIT(
        {
            setenv("ZO_SDL_LIB", no_hit.c_str(), 1);
            bool ok = sdl_load("");
            fprintf(stderr, "%s", ok ? "loaded" : sdl_error().en.c_str());
            exit(0);
        },
        testing::ExitedWithCode(0), "^loaded$");

    // The real SDL2 without a display, or told to use a driver that shows
    // nothing: a sentence, never an invisible window.
    const char* drivers[] = {"", "dummy", "offscreen"};
    for (const char* d : drivers) {
        EXPECT_EXIT(
            {
                unsetenv("ZO_SDL_LIB");
                unsetenv("DISPLAY");
                unsetenv("WAYLAND_DISPLAY");
                if (*d) setenv("SDL_VIDEODRIVER", d, 1);
                zo_i18n::Text why;
                bool ok = sdl_load("", &why);
                Window_Options o;
                o.title = "x";
                o.width = 100;
                o.height = 100;
                Window* w = ok ? create_window(o, &why) : nullptr;
                fprintf(stderr, "%s|%s", w ? "window" : "none", why.en.c_str());
                exit(0);
            },
            testing::ExitedWithCode(0), "none\\|(there is no display|SDL could not start its video)")
            << d;
    }
}

}  // namespace
