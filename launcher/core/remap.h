#pragma once
// Controller and keyboard remapping: the SDL scancodes of the frame input
// state's keys, for the Input Map screen and the configuration writer. The
// pad button ids and the text forms of the `pad_map` and `key_map` settings
// live with the settings (settings.h), which this header brings in. Any
// thread.
#include "launcher/core/settings.h"
#include "shared/zo_input/input.h"

#include <cstdint>
#include <string_view>

namespace launcher {

// The keys of the frame input state (the input library's enumeration).
using zo_input::Key;

// The SDL scancode of a key; 0 for None and keys without one.
int64_t key_sc(Key key);

}  // namespace launcher
