/* The run-time library's own header. */
#ifndef ZQR_RUNTIME_H
#define ZQR_RUNTIME_H

#include <stdio.h>

int zqr_cfg_report(FILE* out);
unsigned zqr_media_version(void);
const char* zqr_gpu_name(void);

#endif
