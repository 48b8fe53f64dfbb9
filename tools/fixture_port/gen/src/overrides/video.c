/* Hand-written replacement for a generated routine. */
#include <zqr.h>
#include "zqr_runtime.h"

const char* zqr_override_name(void) {
    return "video";
}
