#pragma once
// The Vulkan back end of the renderer: fills the thirteen-slot Backend
// table and draws each frame's Draw_List into the window.
//
// The Vulkan loader is opened at run time ($ZO_VULKAN_LIB, then
// libvulkan.so.1); the window's surface comes from the platform's surface
// maker (SDL's, for X11 or Wayland). Two frames are in flight; textures and
// custom shaders live in generational pools; pipelines are cached by
// (format, shader, material, blend).
//
// Main (UI) thread only.
#include "shared/zo_system/ren/ren.h"

#include <cstdint>
#include <string>

namespace ren_vulkan {

// Opens the Vulkan loader once per process; a failure is final.
bool load_loader();
// The path the loader was opened from (empty before, or after a failure),
// so that SDL can be told to use the same one.
const std::string& loader_path();

// Whether a Vulkan device could draw here, without touching any window.
ren::Probe_Result probe();
// Creates the back end for a surface. 0 created (table filled); 1 Vulkan is
// not usable here; 2 the surface is not an X11 or Wayland window with a
// surface maker; 3 creation failed after a device was chosen. On every code
// but 0 the table is empty and nothing stays allocated.
uint8_t create(const ren::Surface& surface, ren::Backend* out);

// The launcher's registry: one row, Vulkan.
inline constexpr ren::Backend_Entry REGISTRY[] = {{ren::Backend_Kind::Vulkan, probe, create, false}};

// [SECTION] Introspection for tests and benchmarks

struct Stats {
    int64_t live_textures = 0;
    int64_t live_shaders = 0;
    int64_t pipelines = 0;
    int64_t garbage = 0;
    int64_t uploads = 0;
    int64_t swapchain_width = 0, swapchain_height = 0;
    int64_t swapchain_images = 0;
    uint64_t frames_submitted = 0;
    bool device_lost = false;
    uint32_t device_type = 0;  // VkPhysicalDeviceType of the chosen device
};
// All zero for a renderer without this back end.
Stats stats(const ren::Renderer& r);

// Device ranking: discrete GPU, then integrated, then virtual, then CPU,
// then anything else. Higher is preferred.
int device_rank(uint32_t vk_physical_device_type);

// Fault injection: the next frame submit is made to fail (as a driver
// failure would), to prove the frame after it neither hangs nor breaks.
extern bool test_fail_next_submit;

}  // namespace ren_vulkan
