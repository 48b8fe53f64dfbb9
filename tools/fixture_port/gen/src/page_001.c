/* Generated game code, page 1. */
#include <zqr.h>

/* Turns the r[1] that page 0 accumulates into page 2's input, r[3]. */
void zqr_page_001(Zqr_Ctx* ctx) {
    ctx->r[2] = ctx->r[1] * 3u + 7u;
    if (ctx->r[2] & 1u) ctx->r[3] = ctx->r[2] >> 1;
    else ctx->r[3] = ctx->r[2] << 1;
    ctx->steps++;
}
