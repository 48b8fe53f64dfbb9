/*
 * Looks up the KEYS table both ways: directly by index from a key, by linear scan from a scancode.
 */
#include "shared/zo_input/keys.h"

namespace zo_input {

static const Key_Info* key_row(Key key) {
    int k = int(key);
    return k >= 1 && k < KEY_COUNT ? &KEYS[k - 1] : nullptr;
}

int key_scancode(Key key) {
    const Key_Info* r = key_row(key);
    return r ? r->scancode : 0;
}

Key key_from_scancode(int scancode) {
    if (scancode <= 0) return Key::None;
    for (const Key_Info& r : KEYS)
        if (r.scancode == scancode) return r.key;
    // Reached only when no row matches. These aliases work one way: 50 gives Backslash, but
    // key_scancode(Key::Backslash) gives 49.
    switch (scancode) {
    case 50: return Key::Backslash;   // non-US hash
    case 100: return Key::Backslash;  // non-US backslash
    case 118: return Key::Menu;       // the second menu key
    }
    return Key::None;
}

std::string_view key_name(Key key) {
    const Key_Info* r = key_row(key);
    return r ? r->name : std::string_view{};
}

}  // namespace zo_input
