// Fuzz target: the game file-list reader, and writing back what it read,
// once unchanged and once with the first entry's text replaced.
#include "launcher/mods/game_archives.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    launcher::Filelist l;
    if (!launcher::filelist_read({data, size}, &l)) return 0;
    std::vector<uint8_t> out;
    (void)launcher::filelist_write(l, &out);
    if (!l.entries.empty()) {
        launcher::Filelist_Fields f = launcher::filelist_fields(l.entries[0].text);
        std::string text(f.parts[f.count - 1]);
        launcher::filelist_set_text(l, 0, "1:2:3:" + text);
        (void)launcher::filelist_write(l, &out);
    }
    return 0;
}
