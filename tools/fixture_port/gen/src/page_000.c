/* Generated game code, page 0. */
#include <zqr.h>

void zqr_page_000(Zqr_Ctx* ctx) {
    ctx->r[0] = 0x00401000u;
    for (uint32_t i = 0; i < 64; i++) ctx->r[1] += ctx->r[0] ^ (i * 0x9e3779b9u);
    ctx->steps++;
}
