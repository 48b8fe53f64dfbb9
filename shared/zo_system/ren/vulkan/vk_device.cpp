// Vulkan loader, instance, device choice, logical device, frames, the
// long-lived drawing objects, the swapchain, and the back end's creation
// and destruction.
//
// Index:
// - [SECTION] Loader
// - [SECTION] Instance and device choice
// - [SECTION] Creation
// - [SECTION] Swapchain
// - [SECTION] Destruction and introspection
#include "shared/zo_system/ren/assets/assets.h"
#include "shared/zo_system/ren/vulkan/vk_internal.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace ren_vulkan {

using ren::Log_Level;
using ren::logf;

// Opens Vulkan at run time, picks a device, builds the objects that drawing needs, keeps the
// swapchain matched to the window and tears it all down. Control runs from load_loader through
// create_instance to find_device; probe stops there and destroys its instance, while create goes
// on to the logical device, frames, pipelines and swapchain and then fills the Backend table. The
// Vulkan function pointers are process-wide globals filled in that order, so a call is valid only
// after its stage. The rest hangs off one State, which destroy_state can free even when partly
// built.
#define VK_DEFINE(name) PFN_##name name = nullptr;
PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr = nullptr;
PFN_vkEnumerateInstanceVersion vkEnumerateInstanceVersion = nullptr;
VK_GLOBAL_PROCS(VK_DEFINE)
VK_INSTANCE_PROCS(VK_DEFINE)
VK_DEVICE_PROCS(VK_DEFINE)
VK_DEVICE_13_PROCS(VK_DEFINE)
#undef VK_DEFINE

bool test_fail_next_submit = false;

const char* result_name(VkResult r) {
    switch (r) {
// clang-format off
#define R(x) \
    case VK_##x: return #x;
        R(SUCCESS) R(NOT_READY) R(TIMEOUT) R(EVENT_SET) R(EVENT_RESET) R(INCOMPLETE)
        R(ERROR_OUT_OF_HOST_MEMORY) R(ERROR_OUT_OF_DEVICE_MEMORY) R(ERROR_INITIALIZATION_FAILED)
        R(ERROR_DEVICE_LOST) R(ERROR_MEMORY_MAP_FAILED) R(ERROR_LAYER_NOT_PRESENT)
        R(ERROR_EXTENSION_NOT_PRESENT) R(ERROR_FEATURE_NOT_PRESENT) R(ERROR_INCOMPATIBLE_DRIVER)
        R(ERROR_TOO_MANY_OBJECTS) R(ERROR_FORMAT_NOT_SUPPORTED) R(ERROR_FRAGMENTED_POOL)
        R(ERROR_UNKNOWN) R(ERROR_OUT_OF_POOL_MEMORY) R(ERROR_SURFACE_LOST_KHR)
        R(ERROR_NATIVE_WINDOW_IN_USE_KHR) R(SUBOPTIMAL_KHR) R(ERROR_OUT_OF_DATE_KHR)
#undef R
            // clang-format on
            default : return "ERROR_UNKNOWN_RESULT";
    }
}

const char* format_name(VkFormat f) {
    switch (f) {
    case VK_FORMAT_B8G8R8A8_UNORM: return "B8G8R8A8_UNORM";
    case VK_FORMAT_B8G8R8A8_SRGB: return "B8G8R8A8_SRGB";
    case VK_FORMAT_R8G8B8A8_UNORM: return "R8G8B8A8_UNORM";
    case VK_FORMAT_R8G8B8A8_SRGB: return "R8G8B8A8_SRGB";
    case VK_FORMAT_R16G16B16A16_SFLOAT: return "R16G16B16A16_SFLOAT";
    case VK_FORMAT_R32G32B32A32_SFLOAT: return "R32G32B32A32_SFLOAT";
    default: return "OTHER_FORMAT";
    }
}

// Passes the result through unchanged, so it can wrap a call in place. The flag is sticky: other
// results do not clear it.
VkResult check_lost(State* s, VkResult r) {
    if (r == VK_ERROR_DEVICE_LOST) s->device_lost = true;
    return r;
}

// [SECTION] Loader

static int loader_state = 0;  // 0 not tried, 1 loaded, 2 failed (final)
// Kept open once loading succeeds, because the function pointers taken from the library point into
// it.
static void* loader_library = nullptr;
static std::string loader_opened;
static const char* const LOADER_NAME = "libvulkan.so.1";

const std::string& loader_path() { return loader_opened; }

// The outcome is remembered in loader_state, so the search runs once and later calls just repeat
// the answer, even if a library has been installed in the meantime.
bool load_loader() {
    if (loader_state == 2) return false;
    if (loader_state == 1) return true;
    std::vector<std::string> cands;
    const char* env = getenv("ZO_VULKAN_LIB");
    // An unset or empty variable adds no candidate. A path that does not open is not fatal: the
    // standard name is tried next, and loader_opened records whichever one worked.
    if (env && *env) cands.emplace_back(env);
    cands.emplace_back(LOADER_NAME);
    void* lib = nullptr;
    for (const std::string& c : cands) {
        lib = dlopen(c.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (lib) {
            loader_opened = c;
            break;
        }
    }
    if (!lib) {
        loader_state = 2;
        return false;
    }
    auto gipa = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(lib, "vkGetInstanceProcAddr"));
    // A library that opens but has no vkGetInstanceProcAddr ends the search as a final failure;
    // the next candidate is not tried. The recorded path is cleared so that loader_path does not
    // name a library that was closed.
    if (!gipa) {
        dlclose(lib);
        loader_opened.clear();
        loader_state = 2;
        return false;
    }
    loader_library = lib;
    vkGetInstanceProcAddr = reinterpret_cast<PFN_vkGetInstanceProcAddr>(gipa(nullptr, "vkGetInstanceProcAddr"));
    // Older loaders return null when asked for vkGetInstanceProcAddr by that same name, so the
    // pointer from dlsym stays in use there.
    if (!vkGetInstanceProcAddr) vkGetInstanceProcAddr = gipa;
    // Null on a Vulkan 1.0 loader, which has no such function; create_instance tests for that and
    // reports the loader as too old.
    vkEnumerateInstanceVersion =
        reinterpret_cast<PFN_vkEnumerateInstanceVersion>(vkGetInstanceProcAddr(nullptr, "vkEnumerateInstanceVersion"));
#define VK_LOAD(name) name = reinterpret_cast<PFN_##name>(vkGetInstanceProcAddr(nullptr, #name));
    VK_GLOBAL_PROCS(VK_LOAD)
#undef VK_LOAD
    loader_state = 1;
    return true;
}

static constexpr std::string_view NO_LOADER =
    zo_i18n::tr_later("libvulkan.so.1 not found (Debian: libvulkan1 and mesa-vulkan-drivers)");

// [SECTION] Instance and device choice

static std::string vformat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The text is cut at 511 characters; vsnprintf terminates it even then.
static std::string vformat(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

static bool instance_has_extension(const char* name) {
    uint32_t n = 0;
    if (!vkEnumerateInstanceExtensionProperties ||
        vkEnumerateInstanceExtensionProperties(nullptr, &n, nullptr) != VK_SUCCESS)
        return false;
    std::vector<VkExtensionProperties> props(n);
    // Errors are negative in Vulkan. VK_INCOMPLETE is positive and passes, which happens when the
    // list grew between the two calls; n then holds the number of entries written, so the loop
    // stays within props.
    if (vkEnumerateInstanceExtensionProperties(nullptr, &n, props.data()) < 0) return false;
    for (uint32_t i = 0; i < n; i++)
        if (strcmp(props[i].extensionName, name) == 0) return true;
    return false;
}

// The instance with the given extensions (and portability enumeration when
// the loader has it); null with the reason on failure.
static VkInstance create_instance(const std::vector<std::string>& extensions, zo_i18n::Text* why) {
    uint32_t version = 0;
    if (!vkEnumerateInstanceVersion || vkEnumerateInstanceVersion(&version) != VK_SUCCESS) {
        *why = zo_i18n::plain_text("the Vulkan loader is older than 1.1");
        return VK_NULL_HANDLE;
    }
    if (version < VK_MAKE_API_VERSION(0, 1, 2, 0)) {
        *why = zo_i18n::textf("the Vulkan loader is %u.%u, 1.2 is needed", version >> 22, (version >> 12) & 0x3FF);
        return VK_NULL_HANDLE;
    }
    std::vector<const char*> exts;
    for (const std::string& e : extensions) exts.push_back(e.c_str());
    bool portability = instance_has_extension("VK_KHR_portability_enumeration");
    // Without this extension and its flag the loader leaves out drivers that implement only the
    // portability subset. The two go together: the flag is valid only with the extension enabled.
    if (portability) exts.push_back("VK_KHR_portability_enumeration");
    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.pApplicationName = "zo_system";
    app.applicationVersion = 1;
    app.pEngineName = "zo_system";
    app.engineVersion = 1;
    // This is the highest version the program uses, not a minimum. A 1.2 device is still accepted
    // by find_device, which then looks for the two features as KHR extensions.
    app.apiVersion = VK_MAKE_API_VERSION(0, 1, 3, 0);
    VkInstanceCreateInfo ci{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    ci.flags = portability ? VK_INSTANCE_CREATE_ENUMERATE_PORTABILITY_BIT_KHR : 0;
    ci.pApplicationInfo = &app;
    ci.enabledExtensionCount = (uint32_t)exts.size();
    ci.ppEnabledExtensionNames = exts.data();
    VkInstance inst = VK_NULL_HANDLE;
    VkResult r = vkCreateInstance(&ci, nullptr, &inst);
    if (r != VK_SUCCESS) {
        *why = r == VK_ERROR_INCOMPATIBLE_DRIVER
                   ? zo_i18n::textf("vkCreateInstance failed: %s (Debian's mesa-vulkan-drivers has a driver for most "
                                    "GPUs)",
                                    result_name(r))
                   : zo_i18n::textf("vkCreateInstance failed: %s", result_name(r));
        return VK_NULL_HANDLE;
    }
// These pointers need a live instance to be looked up, so they are loaded again for each instance
// made here, whether it is for probe or for create.
#define VK_LOAD(name) name = reinterpret_cast<PFN_##name>(vkGetInstanceProcAddr(inst, #name));
    VK_INSTANCE_PROCS(VK_LOAD)
#undef VK_LOAD
    return inst;
}

static bool physical_has_extension(VkPhysicalDevice pd, const char* name) {
    uint32_t n = 0;
    if (vkEnumerateDeviceExtensionProperties(pd, nullptr, &n, nullptr) != VK_SUCCESS) return false;
    std::vector<VkExtensionProperties> props(n);
    // As for instance extensions, VK_INCOMPLETE passes and n is the count actually written.
    if (vkEnumerateDeviceExtensionProperties(pd, nullptr, &n, props.data()) < 0) return false;
    for (uint32_t i = 0; i < n; i++)
        if (strcmp(props[i].extensionName, name) == 0) return true;
    return false;
}

// The Vulkan enum values cannot be compared directly: integrated is 1, discrete is 2 and CPU is 4,
// so a plain maximum would pick the software device.
int device_rank(uint32_t type) {
    switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return 4;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return 3;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return 2;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return 1;
    default: return 0;
    }
}

// The result of find_device. When found is false, why holds the reason and the device fields keep
// their defaults; when it is true, why stays unset.
struct Device_Choice {
    bool found = false;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    uint32_t queue_family = 0;
    std::string name;
    uint32_t api_version = 0;
    uint32_t type = 0;
    zo_i18n::Text why;
};

// Filters the devices by version, features, swapchain support and queue family, then keeps the
// best rank among those that pass. With a null surface, as from probe, presentation is not tested,
// so a device that probe accepts may still be refused by create.
static Device_Choice find_device(VkInstance inst, VkSurfaceKHR surface) {
    Device_Choice best;
    uint32_t n = 0;
    if (vkEnumeratePhysicalDevices(inst, &n, nullptr) != VK_SUCCESS || n == 0) {
        best.why = zo_i18n::plain_text("no Vulkan device");
        return best;
    }
    std::vector<VkPhysicalDevice> devs(n);
    if (vkEnumeratePhysicalDevices(inst, &n, devs.data()) < 0) {
        best.why = zo_i18n::plain_text("no Vulkan device");
        return best;
    }
    // Each rejected device overwrites this, so with several unsuitable devices the caller sees the
    // reason of the last one.
    zo_i18n::Text why = zo_i18n::plain_text("no suitable device");
    for (uint32_t d = 0; d < n; d++) {
        VkPhysicalDeviceProperties p{};
        vkGetPhysicalDeviceProperties(devs[d], &p);
        uint32_t v = p.apiVersion;
        if (v < VK_MAKE_API_VERSION(0, 1, 2, 0)) {
            why = zo_i18n::textf("%s: Vulkan %u.%u, 1.2 is needed", p.deviceName, v >> 22, (v >> 12) & 0x3FF);
            continue;
        }
        bool ok = false;
        // The 1.3 feature struct may be given only to a device of that version. An older device is
        // asked through the structs of the two extensions, and only once it is known to have both.
        if (v >= VK_MAKE_API_VERSION(0, 1, 3, 0)) {
            VkPhysicalDeviceVulkan13Features f13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
            VkPhysicalDeviceFeatures2 f2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &f13};
            vkGetPhysicalDeviceFeatures2(devs[d], &f2);
            // Support for a version or an extension is not enough by itself; the feature bits must
            // be set too, because create switches both features on.
            ok = f13.dynamicRendering && f13.synchronization2;
        } else if (physical_has_extension(devs[d], "VK_KHR_dynamic_rendering") &&
                   physical_has_extension(devs[d], "VK_KHR_synchronization2")) {
            VkPhysicalDeviceDynamicRenderingFeatures dr{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES};
            VkPhysicalDeviceSynchronization2Features s2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SYNCHRONIZATION_2_FEATURES,
                                                        &dr};
            VkPhysicalDeviceFeatures2 f2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &s2};
            vkGetPhysicalDeviceFeatures2(devs[d], &f2);
            ok = dr.dynamicRendering && s2.synchronization2;
        }
        if (!ok) {
            why = zo_i18n::textf("%s: Vulkan %u.%u without dynamic rendering / synchronization2", p.deviceName,
                                 (v >> 22) & 0x7F, (v >> 12) & 0x3FF);
            continue;
        }
        if (!physical_has_extension(devs[d], "VK_KHR_swapchain")) {
            why = zo_i18n::textf("%s: no VK_KHR_swapchain", p.deviceName);
            continue;
        }
        uint32_t nq = 0;
        vkGetPhysicalDeviceQueueFamilyProperties(devs[d], &nq, nullptr);
        std::vector<VkQueueFamilyProperties> qs(nq);
        vkGetPhysicalDeviceQueueFamilyProperties(devs[d], &nq, qs.data());
        // Signed and wider than a family index, so that -1 can mean none found. The loop stops at
        // the first family that fits.
        int64_t family = -1;
        for (uint32_t q = 0; q < nq && family < 0; q++) {
            if (!(qs[q].queueFlags & VK_QUEUE_GRAPHICS_BIT)) continue;
            // One family must do both jobs, because create makes a single queue. If family 0 draws
            // but cannot present and family 1 does both, the result is 1. A failed support query
            // counts as cannot present.
            VkBool32 present = VK_TRUE;
            if (surface && vkGetPhysicalDeviceSurfaceSupportKHR(devs[d], q, surface, &present) != VK_SUCCESS)
                present = VK_FALSE;
            if (present) family = q;
        }
        if (family < 0) {
            why = zo_i18n::textf("%s: no queue that draws and presents", p.deviceName);
            continue;
        }
        // A machine with a GPU must never draw on a software rasteriser:
        // the better kind wins, the first of a kind stays.
        if (!best.found || device_rank(p.deviceType) > device_rank(best.type)) {
            // For example, a CPU device listed first (rank 1) is replaced by an integrated GPU
            // (rank 3), and a virtual one after that (rank 2) changes nothing.
            best.found = true;
            best.physical = devs[d];
            best.queue_family = (uint32_t)family;
            best.name = p.deviceName;
            best.api_version = v;
            best.type = p.deviceType;
        }
    }
    if (!best.found) best.why = why;
    return best;
}

// Makes an instance without surface extensions, which is why no window is needed. The instance is
// destroyed before returning, so the result carries only text and flags, no Vulkan handles.
ren::Probe_Result probe() {
    ren::Probe_Result res;
    if (!load_loader()) {
        res.why = zo_i18n::plain_text(NO_LOADER);
        return res;
    }
    zo_i18n::Text why;
    VkInstance inst = create_instance({}, &why);
    if (!inst) {
        res.why = why;
        return res;
    }
    Device_Choice c = find_device(inst, VK_NULL_HANDLE);
    if (c.found) {
        res.available = true;
        // A version packs the major number from bit 22 and the minor from bit 12. For 1.3 that is
        // 4206592: shifted by 22 it gives 1, shifted by 12 it gives 1027, and the mask 0x3FF
        // leaves 3. The mask 0x7F drops the variant bits above the major number.
        res.summary =
            vformat("Vulkan %u.%u on %s", (c.api_version >> 22) & 0x7F, (c.api_version >> 12) & 0x3FF, c.name.c_str());
        res.device_name = c.name;
    } else {
        res.why = c.why;
    }
    vkDestroyInstance(inst, nullptr);
    return res;
}

// [SECTION] Creation

static bool create_frames(State* s) {
    // The upload pool is separate from the frame pools, so resetting a frame's pool does not touch
    // upload commands. On a failure here or below, what was already made stays in the State for
    // destroy_state to free.
    VkCommandPoolCreateInfo pi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    pi.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    pi.queueFamilyIndex = s->queue_family;
    if (vkCreateCommandPool(s->device, &pi, nullptr, &s->upload_pool) != VK_SUCCESS) return false;
    for (Frame& f : s->frames) {
        // The pool is created without the flag for resetting single command buffers, so a frame's
        // buffer can be recorded again only after its whole pool is reset.
        VkCommandPoolCreateInfo ci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
        ci.queueFamilyIndex = s->queue_family;
        if (vkCreateCommandPool(s->device, &ci, nullptr, &f.command_pool) != VK_SUCCESS) return false;
        VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        ai.commandPool = f.command_pool;
        ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        ai.commandBufferCount = 1;
        if (vkAllocateCommandBuffers(s->device, &ai, &f.command_buffer) != VK_SUCCESS) return false;
        VkSemaphoreCreateInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
        if (vkCreateSemaphore(s->device, &si, nullptr, &f.image_acquired) != VK_SUCCESS) return false;
        VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
        // Created signalled, so that a wait on the fence of a frame that has not been submitted
        // yet returns at once instead of hanging.
        fi.flags = VK_FENCE_CREATE_SIGNALED_BIT;
        if (vkCreateFence(s->device, &fi, nullptr, &f.fence) != VK_SUCCESS) return false;
    }
    return true;
}

// A set layout of one descriptor of `type` at binding 0, seen by the
// fragment stage.
static bool one_descriptor_layout(VkDevice device, VkDescriptorType type, VkDescriptorSetLayout* out) {
    VkDescriptorSetLayoutBinding b{0, type, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    VkDescriptorSetLayoutCreateInfo li{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    li.bindingCount = 1;
    li.pBindings = &b;
    return vkCreateDescriptorSetLayout(device, &li, nullptr, out) == VK_SUCCESS;
}

// A pool for `sets` sets of one descriptor of `type` each.
static bool one_descriptor_pool(VkDevice device, VkDescriptorType type, uint32_t sets,
                                VkDescriptorPoolCreateFlags flags, VkDescriptorPool* out) {
    VkDescriptorPoolSize size{type, sets};
    VkDescriptorPoolCreateInfo pi{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    pi.flags = flags;
    pi.maxSets = sets;
    pi.poolSizeCount = 1;
    pi.pPoolSizes = &size;
    return vkCreateDescriptorPool(device, &pi, nullptr, out) == VK_SUCCESS;
}

// Builds what lasts as long as the device: samplers, set layouts, descriptor pools, shader modules
// and a first batch of pipelines. The order matters: pipeline layouts need the set layouts, and
// the pipelines at the end need the layouts and the modules.
static bool create_draw_objects(State* s) {
    for (int f = 0; f < 2; f++) {
        for (int w = 0; w < 2; w++) {
            VkSamplerCreateInfo si{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
            // The first index picks the filter and the second the wrapping, so samplers[1][0] is
            // linear with clamped edges and samplers[0][1] is nearest with repeat.
            si.magFilter = si.minFilter = f ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
            si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
            VkSamplerAddressMode m = w ? VK_SAMPLER_ADDRESS_MODE_REPEAT : VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
            si.addressModeU = si.addressModeV = si.addressModeW = m;
            // With nearest mipmap mode, a level of detail held between 0 and 0.25 rounds to 0, so
            // the base level is the one sampled.
            si.maxLod = 0.25f;
            if (vkCreateSampler(s->device, &si, nullptr, &s->samplers[f][w]) != VK_SUCCESS) return false;
        }
    }
    if (!one_descriptor_layout(s->device, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, &s->texture_set_layout))
        return false;
    VkPushConstantRange push{VK_SHADER_STAGE_VERTEX_BIT, 0, 16};
    VkPipelineLayoutCreateInfo pl{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    pl.setLayoutCount = 1;
    pl.pSetLayouts = &s->texture_set_layout;
    pl.pushConstantRangeCount = 1;
    pl.pPushConstantRanges = &push;
    if (vkCreatePipelineLayout(s->device, &pl, nullptr, &s->builtin_layout) != VK_SUCCESS) return false;
    // The free flag lets a single texture's set go back to the pool when that texture is
    // destroyed. The pool is also the upper bound on textures: at most MAX_TEXTURES sets can be
    // allocated at once.
    if (!one_descriptor_pool(s->device, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, MAX_TEXTURES,
                             VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT, &s->texture_pool))
        return false;
    // Two sets, one for each frame in flight. The descriptor is dynamic, so the offset into the
    // uniform buffer is given when the set is bound and one set can serve many draws.
    if (!one_descriptor_layout(s->device, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, &s->uniform_set_layout) ||
        !one_descriptor_pool(s->device, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 2, 0, &s->uniform_pool))
        return false;
    for (Frame& f : s->frames) {
        VkDescriptorSetAllocateInfo ai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
        ai.descriptorPool = s->uniform_pool;
        ai.descriptorSetCount = 1;
        ai.pSetLayouts = &s->uniform_set_layout;
        if (vkAllocateDescriptorSets(s->device, &ai, &f.uniform_set) != VK_SUCCESS) return false;
        // Sized for the worst case, in which MAX_CUSTOM_DRAWS draws each use MAX_SHADER_TEXTURES
        // textures. There is no free flag, so these sets are given back by resetting the frame's
        // whole pool.
        VkDescriptorPoolSize ps{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
                                MAX_CUSTOM_DRAWS * (uint32_t)MAX_SHADER_TEXTURES};
        VkDescriptorPoolCreateInfo pi{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
        pi.maxSets = MAX_CUSTOM_DRAWS;
        pi.poolSizeCount = 1;
        pi.pPoolSizes = &ps;
        if (vkCreateDescriptorPool(s->device, &pi, nullptr, &f.texture_set_pool) != VK_SUCCESS) return false;
    }
    VkPhysicalDeviceProperties p{};
    vkGetPhysicalDeviceProperties(s->physical, &p);
    // The device limit capped at 64 KiB: a device that allows 16384 bytes gives 16384, and one
    // that allows far more gives 65536.
    s->max_uniform = std::min<int64_t>(p.limits.maxUniformBufferRange, 65536);
    if (!make_shader(s, ren_assets::VERTEX_SPV, &s->vertex_module)) return false;
    if (!make_shader(s, ren_assets::FRAGMENT_TEXTURED_SPV, &s->fragment_modules[1])) return false;
    // Slots 0 and 1 share one module. destroy_state therefore starts at slot 1; starting at 0
    // would destroy the module twice.
    s->fragment_modules[0] = s->fragment_modules[1];
    if (!make_shader(s, ren_assets::FRAGMENT_COVERAGE_SPV, &s->fragment_modules[2])) return false;
    if (!make_shader(s, ren_assets::FRAGMENT_SDF_SPV, &s->fragment_modules[3])) return false;
    // Builds 5 blends times 3 materials, 15 pipelines, ahead of time for RGBA8 targets, so their
    // first use does not wait for a build. A failure here fails the creation of the back end.
    for (int b = 0; b <= 4; b++)
        for (int m = 1; m <= 3; m++) {
            VkPipeline pipe;
            if (!get_pipeline(s, VK_FORMAT_R8G8B8A8_UNORM, 0, (ren::Material)m, (ren::Blend)b, &pipe)) return false;
        }
    return true;
}

static const char* present_mode_name(VkPresentModeKHR m) {
    switch (m) {
    case VK_PRESENT_MODE_IMMEDIATE_KHR: return "immediate";
    case VK_PRESENT_MODE_MAILBOX_KHR: return "mailbox";
    case VK_PRESENT_MODE_FIFO_KHR: return "fifo (vsync)";
    case VK_PRESENT_MODE_FIFO_RELAXED_KHR: return "fifo relaxed";
    default: return "other";
    }
}

static std::string describe(State* s, const std::string& device, uint32_t api) {
    return vformat("Vulkan %u.%u, %s, %s", (api >> 22) & 0x7F, (api >> 12) & 0x3FF, device.c_str(),
                   present_mode_name(s->present_mode));
}

// Only records the size. ensure_swapchain reads it when the surface leaves the extent to the
// program; otherwise the surface's own extent wins and these values are not used.
static void backend_resize(ren::Renderer* r, int64_t w, int64_t h) {
    State* s = state_of(r);
    s->pending_width = w;
    s->pending_height = h;
}

static void backend_destroy(ren::Renderer* r) {
    // The state goes first, while the table still points to it. Clearing the table then drops the
    // stale pointer, and stats answers zeros for this renderer from there on.
    destroy_state(state_of(r));
    r->backend = ren::Backend{};
}

// The common way out for a failure in create: it frees the partly built State, leaves the table
// empty and passes the code on, so the caller can return it directly.
static uint8_t release(State* s, ren::Backend* out, uint8_t code) {
    destroy_state(s);
    *out = ren::Backend{};
    return code;
}

// Every step stores its result in the State at once, so that release can undo it. The surface is
// made before the device is chosen, because the choice depends on which queue family can present
// to it.
uint8_t create(const ren::Surface& surface, ren::Backend* out) {
    *out = ren::Backend{};
    // Checked before anything is allocated, so this return and the next one need no release.
    if ((surface.kind != ren::Surface_Kind::X11 && surface.kind != ren::Surface_Kind::Wayland) || !surface.window ||
        !surface.create_vk_surface)
        return 2;
    if (!load_loader()) return 1;
    State* s = new State;
    s->pending_width = surface.width;
    s->pending_height = surface.height;

    std::vector<std::string> exts = surface.instance_extensions;
    bool has_surface = false;
    for (const std::string& e : exts) has_surface = has_surface || e == "VK_KHR_surface";
    // The platform's surface extensions depend on VK_KHR_surface, so it is added when the caller's
    // list lacks it and not repeated when it is there.
    if (!has_surface) exts.insert(exts.begin(), "VK_KHR_surface");
    zo_i18n::Text why;
    s->instance = create_instance(exts, &why);
    if (!s->instance) {
        logf(Log_Level::Error, "ren_vulkan: %s", why.en.c_str());
        return release(s, out, 1);
    }
    uint64_t raw = 0;
    if (!surface.create_vk_surface(surface.window, s->instance, &raw)) {
        logf(Log_Level::Error, "ren_vulkan: creating the surface failed: %s",
             result_name(VK_ERROR_INITIALIZATION_FAILED));
        return release(s, out, 3);
    }
    s->surface = (VkSurfaceKHR)raw;
    Device_Choice c = find_device(s->instance, s->surface);
    if (!c.found) {
        logf(Log_Level::Error, "ren_vulkan: %s", c.why.en.c_str());
        return release(s, out, 1);
    }
    s->physical = c.physical;
    s->queue_family = c.queue_family;
    s->api_version = c.api_version;
    s->device_type = c.type;
    vkGetPhysicalDeviceMemoryProperties(s->physical, &s->memory_properties);

    // Scalar block layout is optional. It is asked for first and requested below only if present,
    // since requesting an unsupported feature makes device creation fail. The answer is kept in
    // the State.
    VkPhysicalDeviceVulkan12Features q12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
    VkPhysicalDeviceFeatures2 qf{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &q12};
    vkGetPhysicalDeviceFeatures2(s->physical, &qf);
    s->scalar_block_layout = q12.scalarBlockLayout;

    // Decides three things that must agree: which extensions are enabled, which feature chain is
    // passed, and which names the entry points are looked up by.
    bool v13 = s->api_version >= VK_MAKE_API_VERSION(0, 1, 3, 0);
    float prio = 1.0f;
    VkDeviceQueueCreateInfo qi{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    qi.queueFamilyIndex = s->queue_family;
    qi.queueCount = 1;
    qi.pQueuePriorities = &prio;
    std::vector<const char*> dexts = {"VK_KHR_swapchain"};
    if (!v13) {
        dexts.push_back("VK_KHR_dynamic_rendering");
        dexts.push_back("VK_KHR_synchronization2");
    }
    // Vulkan requires this extension to be enabled on a device that advertises it.
    if (physical_has_extension(s->physical, "VK_KHR_portability_subset")) dexts.push_back("VK_KHR_portability_subset");
    VkPhysicalDeviceVulkan12Features f12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
    f12.scalarBlockLayout = s->scalar_block_layout;
    VkPhysicalDeviceVulkan13Features f13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES, &f12};
    f13.synchronization2 = VK_TRUE;
    f13.dynamicRendering = VK_TRUE;
    VkPhysicalDeviceDynamicRenderingFeatures dr{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES, &f12,
                                                VK_TRUE};
    VkPhysicalDeviceSynchronization2Features s2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SYNCHRONIZATION_2_FEATURES, &dr,
                                                VK_TRUE};
    VkDeviceCreateInfo di{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    // The chain is f13, f12 on a 1.3 device and s2, dr, f12 on a 1.2 one. The structs are locals
    // linked by address, so they must stay in scope until vkCreateDevice returns.
    di.pNext = v13 ? (void*)&f13 : (void*)&s2;
    di.queueCreateInfoCount = 1;
    di.pQueueCreateInfos = &qi;
    di.enabledExtensionCount = (uint32_t)dexts.size();
    di.ppEnabledExtensionNames = dexts.data();
    VkResult r = vkCreateDevice(s->physical, &di, nullptr, &s->device);
    if (r != VK_SUCCESS) {
        logf(Log_Level::Error, "ren_vulkan: creating the device failed: %s", result_name(r));
        return release(s, out, 3);
    }
#define VK_LOAD(name) name = reinterpret_cast<PFN_##name>(vkGetDeviceProcAddr(s->device, #name));
    VK_DEVICE_PROCS(VK_LOAD)
#undef VK_LOAD
    const char* suffix = v13 ? "" : "KHR";
    vkCmdPipelineBarrier2 = reinterpret_cast<PFN_vkCmdPipelineBarrier2>(
        vkGetDeviceProcAddr(s->device, (std::string("vkCmdPipelineBarrier2") + suffix).c_str()));
    vkCmdBeginRendering = reinterpret_cast<PFN_vkCmdBeginRendering>(
        vkGetDeviceProcAddr(s->device, (std::string("vkCmdBeginRendering") + suffix).c_str()));
    vkCmdEndRendering = reinterpret_cast<PFN_vkCmdEndRendering>(
        vkGetDeviceProcAddr(s->device, (std::string("vkCmdEndRendering") + suffix).c_str()));
    if (!vkCmdPipelineBarrier2 || !vkCmdBeginRendering || !vkCmdEndRendering) {
        logf(Log_Level::Error, "ren_vulkan: the device lacks the dynamic rendering / synchronization2 entry points");
        return release(s, out, 3);
    }
    vkGetDeviceQueue(s->device, s->queue_family, 0, &s->queue);
    // The frames come first: create_draw_objects allocates a uniform set and a texture pool for
    // each of them.
    if (!create_frames(s) || !create_draw_objects(s)) {
        logf(Log_Level::Error, "ren_vulkan: creating the frames and pipelines failed");
        return release(s, out, 3);
    }
    // One opaque white texel; multiplying a colour by it leaves the colour unchanged.
    static const uint8_t white[4] = {255, 255, 255, 255};
    ren::Texture_Desc d;
    d.width = d.height = 1;
    d.pixels = white;
    if (!make_texture(s, d, &s->default_texture)) return release(s, out, 3);
    // Only 2 is a failure. A window without area gives 1, and the back end is then created without
    // a swapchain, which a later call makes once there is a size.
    if (ensure_swapchain(s) == 2) return release(s, out, 3);

    s->description = describe(s, c.name, c.api_version);
    // The table is filled as the last step, after everything that can fail, so a caller does not
    // get a half-working back end.
    out->kind = ren::Backend_Kind::Vulkan;
    out->description = s->description;
    out->state = s;
    out->resize = backend_resize;
    out->create_texture = backend_create_texture;
    out->update_texture = backend_update_texture;
    out->destroy_texture = backend_destroy_texture;
    out->create_shader = backend_create_shader;
    out->destroy_shader = backend_destroy_shader;
    out->render = backend_render;
    out->read_texture = backend_read_texture;
    out->destroy = backend_destroy;
    return 0;
}

// [SECTION] Swapchain

static void destroy_image_objects(State* s) {
    for (VkImageView v : s->views)
        if (v) vkDestroyImageView(s->device, v, nullptr);
    for (VkSemaphore m : s->render_done)
        if (m) vkDestroySemaphore(s->device, m, nullptr);
    s->views.clear();
    s->render_done.clear();
    s->images.clear();
    s->image_layouts.clear();
}

// Makes the swapchain fit the surface, and does nothing when it already does. Returns 0 when it is
// ready, 1 when the surface has no area and there is nothing to draw into, and 2 on failure. A
// rebuild waits for the device, so it stalls for a moment.
uint8_t ensure_swapchain(State* s) {
    VkSurfaceCapabilitiesKHR caps{};
    VkResult r = check_lost(s, vkGetPhysicalDeviceSurfaceCapabilitiesKHR(s->physical, s->surface, &caps));
    if (r != VK_SUCCESS) return 2;
    uint32_t w, h;
    // This value means that the surface takes its size from the swapchain, as on Wayland. The size
    // last recorded is then used, with negatives raised to 0 and the result held within the
    // surface's limits: 800 x 600 stays as it is if the limits allow it.
    if (caps.currentExtent.width == 0xFFFFFFFFu) {
        w = (uint32_t)std::max<int64_t>(s->pending_width, 0);
        h = (uint32_t)std::max<int64_t>(s->pending_height, 0);
        w = std::min(std::max(w, caps.minImageExtent.width), caps.maxImageExtent.width);
        h = std::min(std::max(h, caps.minImageExtent.height), caps.maxImageExtent.height);
    } else {
        w = caps.currentExtent.width;
        h = caps.currentExtent.height;
    }
    if (w == 0 || h == 0) return 1;
    // The stale flag forces a rebuild even at an unchanged size, for example after a set of views
    // was left incomplete.
    if (s->swapchain && !s->swapchain_stale && w == s->swapchain_width && h == s->swapchain_height) return 0;

    uint32_t nf = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(s->physical, s->surface, &nf, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(nf);
    if (nf) vkGetPhysicalDeviceSurfaceFormatsKHR(s->physical, s->surface, &nf, formats.data());
    if (nf == 0) {
        logf(Log_Level::Error, "ren_vulkan: the surface offers no formats");
        return 2;
    }
    VkSurfaceFormatKHR fmt = formats[0];
    bool picked = false;
    // BGRA is preferred to RGBA, both in UNORM, so that colours are stored without an sRGB
    // conversion on write. If neither is offered with the sRGB colour space, the first format in
    // the list is used.
    for (VkFormat want : {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM}) {
        for (uint32_t i = 0; i < nf && !picked; i++)
            if (formats[i].format == want && formats[i].colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) {
                fmt = formats[i];
                picked = true;
            }
    }
    uint32_t np = 0;
    vkGetPhysicalDeviceSurfacePresentModesKHR(s->physical, s->surface, &np, nullptr);
    std::vector<VkPresentModeKHR> modes(np);
    if (np) vkGetPhysicalDeviceSurfacePresentModesKHR(s->physical, s->surface, &np, modes.data());
    // FIFO is the mode that Vulkan requires to be available, so it needs no check. Mailbox
    // replaces it when offered, to present the newest frame without waiting in a queue.
    VkPresentModeKHR mode = VK_PRESENT_MODE_FIFO_KHR;
    uint32_t count = caps.minImageCount + 1;
    for (uint32_t i = 0; i < np; i++)
        if (modes[i] == VK_PRESENT_MODE_MAILBOX_KHR) {
            mode = VK_PRESENT_MODE_MAILBOX_KHR;
            // Mailbox needs a spare image to be useful, hence at least 3. With a minimum of 1,
            // FIFO asks for 2 and mailbox for 3; with a minimum of 3, both ask for 4.
            count = std::max(caps.minImageCount + 1, 3u);
        }
    // A maximum of 0 means no limit, so it must not be used as a cap.
    if (caps.maxImageCount != 0) count = std::min(count, caps.maxImageCount);
    VkCompositeAlphaFlagBitsKHR alpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    for (VkCompositeAlphaFlagBitsKHR a :
         {VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR, VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR,
          VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR, VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR})
        if (caps.supportedCompositeAlpha & a) {
            alpha = a;
            break;
        }
    // Frames in flight may still use the old views and semaphores, which are destroyed below.
    vkDeviceWaitIdle(s->device);
    VkSwapchainCreateInfoKHR ci{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    ci.surface = s->surface;
    ci.minImageCount = count;
    ci.imageFormat = fmt.format;
    ci.imageColorSpace = fmt.colorSpace;
    ci.imageExtent = {w, h};
    ci.imageArrayLayers = 1;
    ci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ci.preTransform = caps.currentTransform;
    ci.compositeAlpha = alpha;
    ci.presentMode = mode;
    ci.clipped = VK_TRUE;
    // Passing the old swapchain lets the driver reuse its resources, but does not free it; it is
    // still destroyed below, once the new one exists.
    ci.oldSwapchain = s->swapchain;
    VkSwapchainKHR sc = VK_NULL_HANDLE;
    r = check_lost(s, vkCreateSwapchainKHR(s->device, &ci, nullptr, &sc));
    if (r != VK_SUCCESS) {
        logf(Log_Level::Error, "ren_vulkan: creating the swapchain failed: %s", result_name(r));
        return 2;
    }
    bool first = s->swapchain == VK_NULL_HANDLE;
    // The views go before the swapchain, because they refer to images that it owns.
    destroy_image_objects(s);
    if (s->swapchain) vkDestroySwapchainKHR(s->device, s->swapchain, nullptr);
    s->swapchain = sc;
    s->swapchain_format = fmt.format;
    s->swapchain_width = w;
    s->swapchain_height = h;
    s->present_mode = mode;
    s->swapchain_stale = false;

    uint32_t ni = 0;
    vkGetSwapchainImagesKHR(s->device, sc, &ni, nullptr);
    s->images.resize(ni);
    vkGetSwapchainImagesKHR(s->device, sc, &ni, s->images.data());
    // Filled with nulls first, so that if the loop stops halfway, destroy_image_objects can skip
    // the entries that were not made.
    s->views.assign(ni, VK_NULL_HANDLE);
    s->render_done.assign(ni, VK_NULL_HANDLE);
    // New images have undefined contents and layout. The layout is tracked per image, because each
    // one starts again from here after a rebuild.
    s->image_layouts.assign(ni, VK_IMAGE_LAYOUT_UNDEFINED);
    for (uint32_t i = 0; i < ni; i++) {
        VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
        vi.image = s->images[i];
        vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
        vi.format = fmt.format;
        vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        VkSemaphoreCreateInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
        if (vkCreateImageView(s->device, &vi, nullptr, &s->views[i]) != VK_SUCCESS ||
            vkCreateSemaphore(s->device, &si, nullptr, &s->render_done[i]) != VK_SUCCESS) {
            // An incomplete set of views must not pass for a usable swapchain.
            s->swapchain_stale = true;
            return 2;
        }
    }
    // Builds the built-in pipelines for the window's format ahead of drawing. The results are
    // ignored, so a failure here does not fail the swapchain.
    for (int b = 0; b <= 4; b++)
        for (int m = 1; m <= 3; m++) {
            VkPipeline p;
            get_pipeline(s, fmt.format, 0, (ren::Material)m, (ren::Blend)b, &p);
        }
    // During create the description is still empty, so this line is logged only when the first
    // swapchain is made later, as for a window that started without area.
    if (first && !s->description.empty())
        logf(Log_Level::Info, "ren_vulkan: swapchain %ux%u, %u images, %s, present mode %s", w, h, ni,
             format_name(fmt.format), mode == VK_PRESENT_MODE_MAILBOX_KHR ? "mailbox" : "fifo (vsync)");
    return 0;
}

// [SECTION] Destruction and introspection

void destroy_state(State* s) {
    // Frees a State at whatever stage it reached: null is accepted, handles are tested before they
    // are destroyed, and the device part is skipped if no device was made. Objects go before those
    // they were made from, with the device, surface and instance last.
    if (!s) return;
    if (s->device) {
        VkDevice d = s->device;
        // Nothing below may still be in use by the GPU, so this wait comes before the first
        // destruction.
        vkDeviceWaitIdle(d);
        for (Upload& u : s->uploads) destroy_buffer(s, &u.staging);
        s->uploads.clear();
        for (const Garbage& g : s->garbage) free_garbage(s, g);
        s->garbage.clear();
        for (auto& slot : s->textures.slots) {
            if (!slot.live) continue;
            Texture& t = slot.value;
            // Live textures go through the same path as retired ones. It must run while
            // texture_pool still exists, since the texture's descriptor set is part of what is
            // handed over.
            free_garbage(s, Garbage{0, VK_NULL_HANDLE, t.image, t.view, t.memory, t.set});
        }
        for (Frame& f : s->frames) {
            destroy_buffer(s, &f.vertices);
            destroy_buffer(s, &f.indices);
            destroy_buffer(s, &f.uniforms);
            // Destroying a pool also frees what was allocated from it, so the descriptor sets, and
            // the command buffer further down, need no calls of their own.
            if (f.texture_set_pool) vkDestroyDescriptorPool(d, f.texture_set_pool, nullptr);
            if (f.fence) vkDestroyFence(d, f.fence, nullptr);
            if (f.image_acquired) vkDestroySemaphore(d, f.image_acquired, nullptr);
            if (f.command_pool) vkDestroyCommandPool(d, f.command_pool, nullptr);
        }
        if (s->upload_pool) vkDestroyCommandPool(d, s->upload_pool, nullptr);
        destroy_pipelines(s);
        for (auto& slot : s->shaders.slots)
            if (slot.live) free_shader_slot(s, &slot.value);
        if (s->vertex_module) vkDestroyShaderModule(d, s->vertex_module, nullptr);
        for (int m = 1; m < 4; m++)
            if (s->fragment_modules[m]) vkDestroyShaderModule(d, s->fragment_modules[m], nullptr);
        if (s->texture_pool) vkDestroyDescriptorPool(d, s->texture_pool, nullptr);
        if (s->builtin_layout) vkDestroyPipelineLayout(d, s->builtin_layout, nullptr);
        if (s->texture_set_layout) vkDestroyDescriptorSetLayout(d, s->texture_set_layout, nullptr);
        for (auto& row : s->samplers)
            for (VkSampler sm : row)
                if (sm) vkDestroySampler(d, sm, nullptr);
        if (s->uniform_pool) vkDestroyDescriptorPool(d, s->uniform_pool, nullptr);
        if (s->uniform_set_layout) vkDestroyDescriptorSetLayout(d, s->uniform_set_layout, nullptr);
        destroy_image_objects(s);
        if (s->swapchain) vkDestroySwapchainKHR(d, s->swapchain, nullptr);
        vkDestroyDevice(d, nullptr);
    }
    // Outside the device block, because create can fail after making the surface but before making
    // a device. The swapchain is gone by now, as Vulkan requires before its surface is destroyed.
    if (s->surface) vkDestroySurfaceKHR(s->instance, s->surface, nullptr);
    if (s->instance) vkDestroyInstance(s->instance, nullptr);
    delete s;
}

Stats stats(const ren::Renderer& r) {
    Stats st;
    // The destroy pointer serves as the type tag: if it is another back end's, state points to
    // something else and must not be cast. An empty table is caught here as well.
    if (r.backend.destroy != backend_destroy || !r.backend.state) return st;
    const State* s = static_cast<const State*>(r.backend.state);
    st.live_textures = s->textures.live;
    st.live_shaders = s->shaders.live;
    st.pipelines = (int64_t)s->pipelines.size();
    st.garbage = (int64_t)s->garbage.size();
    st.uploads = (int64_t)s->uploads.size();
    st.swapchain_width = s->swapchain_width;
    st.swapchain_height = s->swapchain_height;
    st.swapchain_images = (int64_t)s->images.size();
    st.frames_submitted = s->frames_submitted;
    st.device_lost = s->device_lost;
    st.device_type = s->device_type;
    return st;
}

}  // namespace ren_vulkan
