/*
 * Forwards scancode lookups to the input library's own key table.
 */
#include "launcher/core/remap.h"

#include "shared/zo_input/keys.h"

namespace launcher {

int64_t key_sc(Key key) { return zo_input::key_scancode(key); }

}  // namespace launcher
