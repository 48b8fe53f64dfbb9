// Fuzz target: the ZIP central directory, and the unpacking of the first
// entries it lists into a scratch folder, each name through entry_join.
#include "launcher/mods/zip.h"

#include "shared/zo_system/base/temp.h"

#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

static std::string scratch() {
    static std::string dir;
    if (dir.empty()) {
        const char* base = getenv("TMPDIR");
        std::string t = std::string(base && *base ? base : "/tmp") + "/zip-fuzz-XXXXXX";
        if (!mkdtemp(t.data())) abort();
        dir = t;
    }
    return dir;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fd = memfd_create("zip-fuzz", 0);
    if (fd < 0 || write(fd, data, size) != ssize_t(size)) abort();
    launcher::Zip_List l = launcher::zip_entries(fd);
    int tried = 0;
    for (const launcher::Zip_Entry& e : l.entries) {
        if (tried++ == 4) break;
        size_t mark = temp_mark();
        // Unpacked under one fixed name, so the scratch folder stays small;
        // the join is exercised with the entry's own name.
        zo_i18n::Text why;
        std::string_view joined = launcher::entry_join(scratch(), e.name, &why);
        if (!joined.empty() && e.uncompressed <= (1 << 20))
            (void)launcher::zip_extract(fd, e, scratch() + "/out", nullptr, &why);
        temp_rewind(mark);
    }
    unlink((scratch() + "/out").c_str());
    close(fd);
    return 0;
}
