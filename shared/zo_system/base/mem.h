#pragma once
// Large buffers backed by 2 MiB pages where the kernel allows: the first
// touch of 100 MB then costs some fifty page faults instead of 25,000, which
// matters wherever a big buffer is filled once (file reads, decoded blocks,
// images written in memory). Any thread; no globals.
#include <cstddef>
#include <cstdint>

// Asks for 2 MiB pages over the whole 2 MiB pages inside [p, p + n). Only a
// hint; nothing changes when it is not taken.
void huge_pages(void* p, size_t n);

// n bytes (at least one), not zeroed, from the general heap (release with
// free()), aligned to 2 MiB and hinted as above when n is 2 MiB or more;
// null when the memory cannot be had.
[[nodiscard]] uint8_t* huge_alloc(size_t n);
