/* The renderer's choice of graphics interface. */
#include "zqr_runtime.h"

#ifdef ZQR_VULKAN
#include <vulkan/vulkan.h>
const char* zqr_gpu_name(void) {
    return VK_FIXTURE_NAME;
}
#else
const char* zqr_gpu_name(void) {
    return "none";
}
#endif
