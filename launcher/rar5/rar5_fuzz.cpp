// Fuzz target: the RAR5 header walk and the decoding of every entry it
// lists; input that is not a RAR5 archive goes to the decoder directly,
// its first three bytes giving the output size.
#include "launcher/rar5/rar5.h"

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= 8 && memcmp(data, rar5::SIGNATURE, 8) == 0) {
        int fd = memfd_create("rar5-fuzz", 0);
        if (fd < 0 || write(fd, data, size) != ssize_t(size)) abort();
        rar5::Rar_List l = rar5::list(fd);
        for (const rar5::Rar_Entry& e : l.entries) {
            // Sizes that would only make a run slow.
            if (e.unpacked > (4 << 20) || e.packed > (4 << 20)) continue;
            (void)rar5::decode_entry(fd, e, [](std::span<const uint8_t>) { return true; });
        }
        close(fd);
        return 0;
    }
    if (size < 3) return 0;
    size_t out_size = (size_t(data[0]) | size_t(data[1]) << 8 | size_t(data[2]) << 16) & 0xFFFFF;
    std::vector<uint8_t> src(data + 3, data + size);
    size_t n = src.size();
    src.resize(n + 16, 0);
    std::vector<uint8_t> out(out_size);
    (void)rar5::unpack(src, n, out);
    return 0;
}
