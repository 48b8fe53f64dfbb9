/* Generated: the dispatch table and the executable table. */
#include <zqr.h>

const zqr_page_fn zqr_dispatch[] = {
    zqr_page_000,
    zqr_page_001,
    zqr_page_002,
};
const unsigned zqr_dispatch_count = 3;

/* Byte ranges of the game's executable (loaded addresses) and the FNV-1a
 * 64-bit digest of the release these sources were generated from. */
const zqr_range zqr_hash_ranges[] = {
    {0x00401000u, 8192},
    {0x00404000u, 1024},
    {0x00405000u, 512},
};
const unsigned zqr_hash_range_count = 3;
const unsigned long long zqr_data_hash = 0x6e464195e583ba6bull;
