/* The port's shared header: what the generated game code and the run-time
 * library both see. */
#ifndef ZQR_H
#define ZQR_H

#include <stdint.h>

typedef struct Zqr_Ctx {
    uint32_t r[8];
    uint32_t steps;
} Zqr_Ctx;

typedef void (*zqr_page_fn)(Zqr_Ctx* ctx);

typedef struct zqr_range {
    uint32_t start;
    uint32_t size;
} zqr_range;

/* gen/src */
void zqr_page_000(Zqr_Ctx* ctx);
void zqr_page_001(Zqr_Ctx* ctx);
void zqr_page_002(Zqr_Ctx* ctx);

/* gen/zqr_table.c */
extern const zqr_page_fn zqr_dispatch[];
extern const unsigned zqr_dispatch_count;
extern const zqr_range zqr_hash_ranges[];
extern const unsigned zqr_hash_range_count;
extern const unsigned long long zqr_data_hash;

/* gen/match */
uint32_t zqr_match(uint32_t address);

/* gen/src/overrides */
const char* zqr_override_name(void);

#endif
