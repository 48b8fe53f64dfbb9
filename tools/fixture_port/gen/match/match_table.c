/* Generated match table: game addresses to page numbers. */
#include <zqr.h>
#include "zqr_runtime.h"

uint32_t zqr_match(uint32_t address) {
    static const uint32_t starts[] = {0x00401000u, 0x00402000u, 0x00403000u};
    uint32_t page = 0;
    for (uint32_t i = 0; i < sizeof starts / sizeof *starts; i++) {
        if (address >= starts[i]) page = i;
    }
    return page;
}
