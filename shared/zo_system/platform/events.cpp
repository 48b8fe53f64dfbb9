// The event pump, the scancode table, the game pads and the frame input
// update.
#include "shared/zo_system/platform/platform.h"
#include "shared/zo_system/base/text.h"
#include "shared/zo_system/platform/sdl.h"

#include <algorithm>
#include <cstdint>

namespace platform {

using zo_input::Input_Event;
using zo_input::Input_Event_Kind;
using zo_input::Key;

// The slot is the pad's index in input_frame. A pad keeps its slot until it is detached, so
// unplugging one does not renumber the others; null marks a free slot.
static SDL_GameController* pad_handles[zo_input::MAX_PADS];
// Starts true so that the first input_frame with SDL loaded scans for pads; after that, device
// events set it again.
static bool pads_changed = true;

static Window* window_of(uint32_t id) {
    for (Window* w : windows)
        if (w->sdl_id == id) return w;
    return nullptr;
}

// Takes a null window and ignores it. When the queue is full the new event is dropped and the
// older ones stay, until input_frame empties the queue.
static void queue_input(Window* w, const Input_Event& e) {
    if (!w || w->queue.size() >= MAX_QUEUED_EVENTS) return;
    w->queue.push_back(e);
}

// Turns SDL's window units into drawable pixels: (10, 20) at scale 2 is queued as (20, 40).
static void queue_mouse_move(Window* w, float x, float y) {
    Input_Event e;
    e.kind = Input_Event_Kind::Mouse_Move;
    e.x = x * w->scale;
    e.y = y * w->scale;
    queue_input(w, e);
}

// Window state and change bits are set at once, while keys, text, mouse and wheel wait in the
// queue for input_frame. Except for quit and pad events, an event whose window id has no record is
// dropped.
void handle_event(const SDL_Event& ev) {
    switch (ev.type) {
    case SDL_QUIT:
        for (Window* w : windows) {
            w->close_requested = true;
            w->changes |= CHANGE_CLOSE;
        }
        return;
    case SDL_WINDOWEVENT: {
        Window* w = window_of(ev.window.windowID);
        if (!w) return;
        switch (ev.window.event) {
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SHOWN: w->changes |= CHANGE_EXPOSED; break;
        case SDL_WINDOWEVENT_ENTER: w->mouse_inside = true; break;
        case SDL_WINDOWEVENT_LEAVE: w->mouse_inside = false; break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            // The change bit is set only on a real transition, so a repeated focus event reports
            // nothing new.
            if (!w->focused) {
                w->focused = true;
                w->changes |= CHANGE_FOCUS_GAINED;
            }
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST: {
            if (w->focused) {
                w->focused = false;
                w->changes |= CHANGE_FOCUS_LOST;
            }
            // Queued in order behind the key events already there, so that keys still held at that
            // point are let go when the queue is applied.
            Input_Event e;
            e.kind = Input_Event_Kind::Focus_Lost;
            queue_input(w, e);
            break;
        }
        case SDL_WINDOWEVENT_CLOSE:
            w->close_requested = true;
            w->changes |= CHANGE_CLOSE;
            break;
        }
        return;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        Window* w = window_of(ev.key.windowID);
        Key k = key_from_scancode(ev.key.keysym.scancode);
        if (!w || k == Key::None) return;
        Input_Event e;
        e.key = k;
        // SDL reports auto-repeat as a key down with repeat set, so the release is tested first
        // and then the repeat.
        e.kind = ev.type == SDL_KEYUP ? Input_Event_Kind::Key_Up
                 : ev.key.repeat      ? Input_Event_Kind::Key_Repeat
                                      : Input_Event_Kind::Key_Down;
        queue_input(w, e);
        return;
    }
    case SDL_TEXTINPUT: {
        Window* w = window_of(ev.text.windowID);
        if (!w) return;
        const unsigned char* s = reinterpret_cast<const unsigned char*>(ev.text.text);
        // Bounded by the array size as well as by the zero byte, so a text that fills the array is
        // not read past its end.
        size_t n = 0;
        while (n < sizeof(ev.text.text) && s[n]) n++;
        // utf8_next moves i forward itself, hence no increment here.
        for (size_t i = 0; i < n;) {
            uint32_t cp = utf8_next(std::string_view(reinterpret_cast<const char*>(s), n), &i);
            // Drops control characters, DEL and U+FFFD, the replacement for bad bytes: the bytes
            // 61 01 FF C3 A9 queue only "a" and "é".
            if (cp < 0x20 || cp == 0x7F || cp == 0xFFFD) continue;
            Input_Event e;
            e.kind = Input_Event_Kind::Char;
            e.rune = cp;
            queue_input(w, e);
        }
        return;
    }
    case SDL_MOUSEMOTION: {
        Window* w = window_of(ev.motion.windowID);
        if (!w) return;
        // Motion proves that the pointer is inside, even when no enter event came first.
        w->mouse_inside = true;
        queue_mouse_move(w, (float)ev.motion.x, (float)ev.motion.y);
        return;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        Window* w = window_of(ev.button.windowID);
        if (!w) return;
        // The position goes in ahead of the button, so the press or release is applied where it
        // happened even if no motion event preceded it.
        queue_mouse_move(w, (float)ev.button.x, (float)ev.button.y);
        Input_Event e;
        e.kind = ev.type == SDL_MOUSEBUTTONDOWN ? Input_Event_Kind::Mouse_Down : Input_Event_Kind::Mouse_Up;
        switch (ev.button.button) {
        case SDL_BUTTON_LEFT: e.button = zo_input::Mouse_Button::Left; break;
        case SDL_BUTTON_MIDDLE: e.button = zo_input::Mouse_Button::Middle; break;
        case SDL_BUTTON_RIGHT: e.button = zo_input::Mouse_Button::Right; break;
        case SDL_BUTTON_X1: e.button = zo_input::Mouse_Button::Back; break;
        case SDL_BUTTON_X2: e.button = zo_input::Mouse_Button::Forward; break;
        default: e.button = zo_input::Mouse_Button::Extra; break;
        }
        queue_input(w, e);
        return;
    }
    case SDL_MOUSEWHEEL: {
        Window* w = window_of(ev.wheel.windowID);
        if (!w) return;
        float x, y;
        if (sdl.precise_wheel) {
            x = ev.wheel.preciseX;
            y = ev.wheel.preciseY;
        } else {
            x = (float)ev.wheel.x;
            y = (float)ev.wheel.y;
        }
        // Flipped means the system has reversed the wheel, so negating restores the usual sign: a
        // precise 1.5 is queued as -1.5. Unlike mouse positions, wheel amounts are not multiplied
        // by the scale.
        if (ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) {
            x = -x;
            y = -y;
        }
        Input_Event e;
        e.kind = Input_Event_Kind::Wheel;
        e.x = x;
        e.y = y;
        queue_input(w, e);
        return;
    }
    case SDL_CONTROLLERDEVICEADDED:
    // Only marks the change; the next input_frame rescans once, however many devices came or went.
    case SDL_CONTROLLERDEVICEREMOVED: pads_changed = true; return;
    }
}

void poll_events() {
    if (!sdl.loaded) return;
    SDL_Event ev;
    while (sdl.SDL_PollEvent(&ev)) handle_event(ev);
    // Done after the queue is drained and for every window, so sizes and state are re-read even
    // when no event came.
    for (Window* w : windows) refresh(*w);
}

// Takes at most one event and does not refresh the windows; the rest is left to poll_events. True
// also when the time ran out without an event.
bool wait_events(int64_t timeout_ms) {
    if (!sdl.loaded || sdl.SDL_NumJoysticks() > 0) return false;
    SDL_Event ev;
    // The clamp makes a negative timeout 0 and cuts a large one to what SDL's int can hold.
    if (sdl.SDL_WaitEventTimeout(&ev, (int)std::clamp<int64_t>(timeout_ms, 0, INT32_MAX))) handle_event(ev);
    return true;
}

void wake_events() {
    if (!sdl.loaded || !sdl.SDL_PushEvent) return;
    // An event of no meaning: it only ends the wait.
    SDL_Event ev{};
    // handle_event has no case for this type, so it changes no window. SDL copies the event, so a
    // local is enough.
    ev.type = SDL_USEREVENT;
    sdl.SDL_PushEvent(&ev);
}

// Detached pads are closed first, so that their slots are free for new pads in the same scan. SDL
// must be loaded.
static void rescan_pads() {
    for (SDL_GameController*& h : pad_handles) {
        if (h && !sdl.SDL_GameControllerGetAttached(h)) {
            sdl.SDL_GameControllerClose(h);
            h = nullptr;
        }
    }
    int n = sdl.SDL_NumJoysticks();
    for (int i = 0; i < n; i++) {
        if (!sdl.SDL_IsGameController(i)) continue;
        // Opening a controller that is already open returns the same pointer with one more
        // reference, which is how the loop below recognises a held pad.
        SDL_GameController* c = sdl.SDL_GameControllerOpen(i);
        if (!c) continue;
        bool held = false;
        for (SDL_GameController* h : pad_handles) held = held || h == c;
        if (held) {
            sdl.SDL_GameControllerClose(c);  // SDL counts references: give this one back
            continue;
        }
        bool placed = false;
        for (SDL_GameController*& h : pad_handles) {
            if (!h) {
                h = c;
                placed = true;
                break;
            }
        }
        // All slots are taken: the pad is given back and is tried again only at the rescan after
        // another device change.
        if (!placed) sdl.SDL_GameControllerClose(c);
    }
}

void input_frame(Window& w, zo_input::Input_State& s) {
    using zo_input::Gamepad_Axis;
    using zo_input::Gamepad_Button;
    zo_input::input_begin(s);
    // Slots without a pad, or all of them when SDL is not loaded, reach input_pads as default
    // polls, so a pad that went away is passed on as well.
    zo_input::Pad_Poll polls[zo_input::MAX_PADS];
    if (sdl.loaded) {
        if (pads_changed) {
            pads_changed = false;
            rescan_pads();
        }
        // The triggers are missing here because SDL reports them as axes; their button states are
        // derived below.
        static const struct {
            SDL_GameControllerButton sdl;
            Gamepad_Button ours;
        } buttons[] = {
            {SDL_CONTROLLER_BUTTON_A, Gamepad_Button::Face_Down},
            {SDL_CONTROLLER_BUTTON_B, Gamepad_Button::Face_Right},
            {SDL_CONTROLLER_BUTTON_X, Gamepad_Button::Face_Left},
            {SDL_CONTROLLER_BUTTON_Y, Gamepad_Button::Face_Up},
            {SDL_CONTROLLER_BUTTON_DPAD_UP, Gamepad_Button::Dpad_Up},
            {SDL_CONTROLLER_BUTTON_DPAD_DOWN, Gamepad_Button::Dpad_Down},
            {SDL_CONTROLLER_BUTTON_DPAD_LEFT, Gamepad_Button::Dpad_Left},
            {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, Gamepad_Button::Dpad_Right},
            {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, Gamepad_Button::Left_Shoulder},
            {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, Gamepad_Button::Right_Shoulder},
            {SDL_CONTROLLER_BUTTON_BACK, Gamepad_Button::Back},
            {SDL_CONTROLLER_BUTTON_GUIDE, Gamepad_Button::Guide},
            {SDL_CONTROLLER_BUTTON_START, Gamepad_Button::Start},
            {SDL_CONTROLLER_BUTTON_LEFTSTICK, Gamepad_Button::Left_Stick},
            {SDL_CONTROLLER_BUTTON_RIGHTSTICK, Gamepad_Button::Right_Stick},
        };
        // The position in this list is the index into poll.axes, so the order must match
        // Gamepad_Axis, with the triggers last.
        static const SDL_GameControllerAxis axes[6] = {
            SDL_CONTROLLER_AXIS_LEFTX,  SDL_CONTROLLER_AXIS_LEFTY,       SDL_CONTROLLER_AXIS_RIGHTX,
            SDL_CONTROLLER_AXIS_RIGHTY, SDL_CONTROLLER_AXIS_TRIGGERLEFT, SDL_CONTROLLER_AXIS_TRIGGERRIGHT};
        for (int p = 0; p < zo_input::MAX_PADS; p++) {
            SDL_GameController* h = pad_handles[p];
            if (!h) continue;
            zo_input::Pad_Poll& poll = polls[p];
            poll.connected = true;
            for (const auto& b : buttons) poll.buttons[(int)b.ours] = sdl.SDL_GameControllerGetButton(h, b.sdl) != 0;
            for (int a = 0; a < 6; a++) {
                // 32767 gives 1, while -32768 gives slightly less than -1 and is clamped to it.
                // Triggers have 0 as their lower bound.
                float v = (float)sdl.SDL_GameControllerGetAxis(h, axes[a]) / 32767.0f;
                float lo = a >= (int)Gamepad_Axis::Left_Trigger ? 0.0f : -1.0f;
                poll.axes[a] = v < lo ? lo : v > 1 ? 1 : v;
            }
            // A trigger counts as pressed above half its travel: a raw 16384 is pressed, 16383 is
            // not.
            poll.buttons[(int)Gamepad_Button::Left_Trigger] = poll.axes[(int)Gamepad_Axis::Left_Trigger] > 0.5f;
            poll.buttons[(int)Gamepad_Button::Right_Trigger] = poll.axes[(int)Gamepad_Axis::Right_Trigger] > 0.5f;
        }
    }
    zo_input::input_pads(s, polls);
    zo_input::input_apply(s, w.queue);
    // Emptied once applied, or the next frame would take the same events again; this also makes
    // room under MAX_QUEUED_EVENTS.
    w.queue.clear();
}

}  // namespace platform
