/* Entry of the port: runs the game code once and reports, on standard
 * output and in "fixture-port.out" in the working folder, what it was built
 * with and what it read from Corvanthile.cfg. On Android the native-activity
 * glue calls android_main instead of main. */
#include <zqr.h>
#include "zqr_runtime.h"

#include <stdio.h>

#ifndef ZQR_FRAME_LIMIT
#define ZQR_FRAME_LIMIT 0
#endif

static int report(FILE* out) {
    Zqr_Ctx ctx = {{0}, 0};
    for (unsigned i = 0; i < zqr_dispatch_count; i++) zqr_dispatch[i](&ctx);
    fprintf(out, "fixture port\n");
    fprintf(out, "frame_limit %d\n", ZQR_FRAME_LIMIT);
#ifdef ZQR_NO_TOOLS
    fprintf(out, "tools off\n");
#else
    fprintf(out, "tools on\n");
#endif
#ifdef ZQR_EXPERIMENTAL
    fprintf(out, "experimental on\n");
#else
    fprintf(out, "experimental off\n");
#endif
    fprintf(out, "gpu %s\n", zqr_gpu_name());
    fprintf(out, "media %u\n", zqr_media_version());
    fprintf(out, "override %s\n", zqr_override_name());
    fprintf(out, "pages %u steps, page of 0x00402010 is %u, r4 %08x\n", (unsigned)ctx.steps,
            (unsigned)zqr_match(0x00402010u), (unsigned)ctx.r[4]);
    return zqr_cfg_report(out);
}

#ifdef __ANDROID__
#include <android_native_app_glue.h>

/* Visible in the library's symbol table, like the glue's own entry. */
__attribute__((visibility("default"))) void android_main(struct android_app* app) {
    (void)app;
    report(stdout);
}
#else
int main(void) {
    int rc = report(stdout);
    FILE* f = fopen("fixture-port.out", "w");
    if (f) {
        report(f);
        fclose(f);
    }
    return rc;
}
#endif
