/* Generated game code, page 2. */
#include <zqr.h>

void zqr_page_002(Zqr_Ctx* ctx) {
    uint32_t x = ctx->r[3];
    for (int i = 0; i < 16; i++) x = x * 1664525u + 1013904223u;
    ctx->r[4] = x;
    ctx->steps++;
}
