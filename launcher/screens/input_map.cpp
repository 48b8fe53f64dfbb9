#include "launcher/screens/input_map.h"

#include "shared/zo_input/keys.h"
#include "shared/zo_system/base/temp.h"

namespace launcher {

// [SECTION] Assignment with swap

// The button or key entry j stands for: j itself when 0.
static int64_t effective(int64_t e, int64_t j, int64_t bias) { return e == 0 ? j : e - bias; }

// One table of the two: `pad_map` stores button + 1 and starts at entry 0,
// `key_map` stores the scancode and starts at entry 1 (scancode 0 is none).
template <size_t N>
struct Remap_Table {
    std::array<uint8_t, N>& entry;
    int64_t first, bias;
    void store(int64_t j, int64_t v) { entry[j] = v == j ? 0 : uint8_t(v + bias); }
    void assign(int64_t g, int64_t t) {
        int64_t old = effective(entry[g], g, bias);
        for (int64_t j = first; j < int64_t(N); j++)
            if (j != g && effective(entry[j], j, bias) == t) store(j, old);
        store(g, t);
    }
};

int64_t pad_effective(const Settings& s, int64_t g) { return effective(s.pad_map[g], g, 1); }

int64_t key_effective(const Settings& s, int64_t sc) { return effective(s.key_map[sc], sc, 0); }

void pad_assign(Settings& s, int64_t g, int64_t t) { Remap_Table<16>{s.pad_map, 0, 1}.assign(g, t); }

void key_assign(Settings& s, int64_t sc, int64_t t) { Remap_Table<256>{s.key_map, 1, 0}.assign(sc, t); }

int64_t keys_remapped(const Settings& s) {
    int64_t n = 0;
    for (int64_t sc = 1; sc < 256; sc++) n += key_effective(s, sc) != sc;
    return n;
}

std::string_view sc_name(int64_t sc) {
    for (const zo_input::Key_Info& k : zo_input::KEYS)
        if (k.scancode == sc) return k.name;
    return temp_printf("Key %ld", long(sc));
}

} // namespace launcher
