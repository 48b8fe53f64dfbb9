/*
 * Names each Vulkan function once in X-macro lists, then declares the structs for GPU objects, the
 * State that owns them and the procedures that work on it. VK_NO_PROTOTYPES removes the Vulkan
 * header's own function declarations, so pointers with the same names can be declared here; they
 * must be filled before the first call through them. Textures and shaders sit in pools inside
 * State and are known by uint32_t handles, where 0 means none. Creating or updating a texture
 * queues an Upload in State, and destroying one queues a Garbage entry, so its Vulkan objects
 * outlive the handle.
 */
#pragma once
// The Vulkan back end's private records and entry points, shared by its
// files (loader and device, textures and pipelines, frame recording).
#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include "shared/zo_system/ren/ren.h"
#include "shared/zo_system/ren/vulkan/vk.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace ren_vulkan {

// [SECTION] Entry points, process-wide

#define VK_GLOBAL_PROCS(X)                    \
    X(vkCreateInstance)                       \
    X(vkEnumerateInstanceExtensionProperties) \
    X(vkEnumerateInstanceLayerProperties)

// These need a live VkInstance to be looked up. vkGetDeviceProcAddr belongs here because it is
// itself an instance-level function, and it must be loaded before the device list can be fetched
// through it.
#define VK_INSTANCE_PROCS(X)                     \
    X(vkDestroyInstance)                         \
    X(vkEnumeratePhysicalDevices)                \
    X(vkGetPhysicalDeviceProperties)             \
    X(vkGetPhysicalDeviceFeatures2)              \
    X(vkEnumerateDeviceExtensionProperties)      \
    X(vkGetPhysicalDeviceQueueFamilyProperties)  \
    X(vkGetPhysicalDeviceSurfaceSupportKHR)      \
    X(vkGetPhysicalDeviceMemoryProperties)       \
    X(vkGetPhysicalDeviceFormatProperties)       \
    X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR) \
    X(vkGetPhysicalDeviceSurfaceFormatsKHR)      \
    X(vkGetPhysicalDeviceSurfacePresentModesKHR) \
    X(vkDestroySurfaceKHR)                       \
    X(vkCreateDevice)                            \
    X(vkGetDeviceProcAddr)

// A device function used in the back end has to be named here first: with prototypes turned off, a
// call to an unlisted name does not compile.
#define VK_DEVICE_PROCS(X)           \
    X(vkDestroyDevice)               \
    X(vkGetDeviceQueue)              \
    X(vkDeviceWaitIdle)              \
    X(vkCreateSwapchainKHR)          \
    X(vkDestroySwapchainKHR)         \
    X(vkGetSwapchainImagesKHR)       \
    X(vkAcquireNextImageKHR)         \
    X(vkQueuePresentKHR)             \
    X(vkCreateImageView)             \
    X(vkDestroyImageView)            \
    X(vkCreateSemaphore)             \
    X(vkDestroySemaphore)            \
    X(vkCreateFence)                 \
    X(vkDestroyFence)                \
    X(vkWaitForFences)               \
    X(vkResetFences)                 \
    X(vkCreateCommandPool)           \
    X(vkDestroyCommandPool)          \
    X(vkResetCommandPool)            \
    X(vkAllocateCommandBuffers)      \
    X(vkFreeCommandBuffers)          \
    X(vkBeginCommandBuffer)          \
    X(vkEndCommandBuffer)            \
    X(vkQueueSubmit)                 \
    X(vkQueueWaitIdle)               \
    X(vkCreateSampler)               \
    X(vkDestroySampler)              \
    X(vkCreateDescriptorSetLayout)   \
    X(vkDestroyDescriptorSetLayout)  \
    X(vkCreatePipelineLayout)        \
    X(vkDestroyPipelineLayout)       \
    X(vkCreateDescriptorPool)        \
    X(vkDestroyDescriptorPool)       \
    X(vkResetDescriptorPool)         \
    X(vkAllocateDescriptorSets)      \
    X(vkFreeDescriptorSets)          \
    X(vkUpdateDescriptorSets)        \
    X(vkCreateShaderModule)          \
    X(vkDestroyShaderModule)         \
    X(vkCreateGraphicsPipelines)     \
    X(vkDestroyPipeline)             \
    X(vkCreateBuffer)                \
    X(vkDestroyBuffer)               \
    X(vkGetBufferMemoryRequirements) \
    X(vkAllocateMemory)              \
    X(vkFreeMemory)                  \
    X(vkBindBufferMemory)            \
    X(vkMapMemory)                   \
    X(vkCreateImage)                 \
    X(vkDestroyImage)                \
    X(vkGetImageMemoryRequirements)  \
    X(vkBindImageMemory)             \
    X(vkCmdCopyBufferToImage)        \
    X(vkCmdCopyImageToBuffer)        \
    X(vkCmdClearColorImage)          \
    X(vkCmdBindPipeline)             \
    X(vkCmdBindDescriptorSets)       \
    X(vkCmdBindVertexBuffers)        \
    X(vkCmdBindIndexBuffer)          \
    X(vkCmdPushConstants)            \
    X(vkCmdSetViewport)              \
    X(vkCmdSetScissor)               \
    X(vkCmdDrawIndexed)

// Taken from their KHR forms on 1.2 devices.
#define VK_DEVICE_13_PROCS(X) \
    X(vkCmdPipelineBarrier2)  \
    X(vkCmdBeginRendering)    \
    X(vkCmdEndRendering)

// Turns a list entry into a declaration: X(vkCreateInstance) becomes "extern PFN_vkCreateInstance
// vkCreateInstance;". These only declare, so each pointer also needs one definition in a source
// file.
#define VK_DECLARE(name) extern PFN_##name name;
// Stands outside the lists because it is the root of the lookup: the other pointers are found
// through it, directly or by way of vkGetDeviceProcAddr.
extern PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr;
// Kept apart from the global list because a Vulkan 1.0 loader does not have it, so a null pointer
// here is a valid outcome that means 1.0.
extern PFN_vkEnumerateInstanceVersion vkEnumerateInstanceVersion;
VK_GLOBAL_PROCS(VK_DECLARE)
VK_INSTANCE_PROCS(VK_DECLARE)
VK_DEVICE_PROCS(VK_DECLARE)
VK_DEVICE_13_PROCS(VK_DECLARE)
#undef VK_DECLARE

// [SECTION] Records

struct Host_Buffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    // The byte count the caller asked for; the memory behind it can be larger, since the driver
    // may round the requirement up.
    int64_t size = 0;
    // Mapped once in create_buffer and left mapped for the buffer's whole life; freeing the memory
    // ends the mapping.
    void* mapped = nullptr;
};

// The record is copied into State::textures by make_texture. Image, view, memory and set belong to
// the texture and move into a Garbage entry when it is destroyed.
struct Texture {
    VkImage image = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    // Written once with the view and sampler when the texture is made, so drawing only has to bind
    // it.
    VkDescriptorSet set = VK_NULL_HANDLE;
    int64_t width = 0, height = 0;
    ren::Pixel_Format format = ren::Pixel_Format::RGBA8;
    VkFormat vk_format = VK_FORMAT_UNDEFINED;
    // The filter in effect, which is Nearest when the device cannot filter the format linearly,
    // whatever was asked for.
    ren::Filter filter = ren::Filter::Nearest;
    // Borrowed from State::samplers and shared between textures, so it must not be destroyed along
    // with one.
    VkSampler sampler = VK_NULL_HANDLE;
    VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;  // between command buffers
    bool render_target = false;
};

struct Shader {
    VkShaderModule module = VK_NULL_HANDLE;
    int64_t uniform_size = 0;
    int64_t texture_count = 0;
    // Describes set 1 of the pipeline layout: one combined image sampler per binding, from 0 to
    // texture_count - 1. Set 0 is the uniform set, whose layout belongs to State.
    VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
    VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
};

// One pending write to a texture. The entry owns its staging buffer while it waits in the queue,
// so whoever drops the entry must also free the buffer.
struct Upload {
    uint32_t texture = 0;
    Host_Buffer staging;  // all zero for a clear
    // The target rectangle in texels; the first upload of a texture covers all of it.
    int64_t x = 0, y = 0, width = 0, height = 0;
};

// Objects whose destruction waits until no frame in flight can use them.
struct Garbage {
    // The value of State::frames_submitted when the entry was queued. It tells which submitted
    // frames could still be using the objects.
    uint64_t tag = 0;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkImage image = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
};

// Holds what makes one pipeline differ from another here. Anything new that get_pipeline bakes
// into a pipeline must be added to the key and its hash, or two different requests would share one
// pipeline.
struct Pipeline_Key {
    uint32_t format = 0;
    uint32_t shader = 0;
    uint8_t material = 0;
    uint8_t blend = 0;
    // Spells out the two bytes that would otherwise be unnamed padding. The defaulted comparison
    // includes them, so they must stay zero.
    uint8_t pad[2] = {0, 0};
    bool operator==(const Pipeline_Key&) const = default;
};

struct Pipeline_Key_Hash {
    size_t operator()(const Pipeline_Key& k) const {
        uint64_t h = (uint64_t)k.format * 0x9E3779B97F4A7C15ull;
        h ^= (uint64_t)k.shader + 0x7F4A7C15ull + (h << 6) + (h >> 2);
        // Material and blend are one byte each, so packing them loses nothing: material 2 with
        // blend 3 gives 0x203.
        h ^= ((uint64_t)k.material << 8 | k.blend) + (h << 6) + (h >> 2);
        return (size_t)h;
    }
};

struct Frame {
    VkCommandPool command_pool = VK_NULL_HANDLE;
    VkCommandBuffer command_buffer = VK_NULL_HANDLE;
    VkSemaphore image_acquired = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    Host_Buffer vertices, indices, uniforms;
    VkDescriptorSet uniform_set = VK_NULL_HANDLE;
    VkBuffer uniform_set_buffer = VK_NULL_HANDLE;
    VkDescriptorPool texture_set_pool = VK_NULL_HANDLE;
};

// The figure make_texture reports when no descriptor set is left in texture_pool.
inline constexpr uint32_t MAX_TEXTURES = 2048;
// Also sizes the array of bindings on the stack in backend_create_shader, which refuses larger
// counts before filling it.
inline constexpr int64_t MAX_SHADER_TEXTURES = 16;
inline constexpr uint32_t MAX_CUSTOM_DRAWS = 4096;
// How long a frame waits for its previous use to finish before it gives up
// and skips: long enough for any real frame, short enough never to hang.
inline constexpr uint64_t FENCE_WAIT_NS = 2'000'000'000ull;

struct State {
    std::string description;
    // Set through check_lost. Once it is true, creating textures or shaders and updating textures
    // return false at once, while destroy calls still run.
    bool device_lost = false;
    VkInstance instance = VK_NULL_HANDLE;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    uint32_t queue_family = 0;
    uint32_t api_version = 0;
    uint32_t device_type = 0;
    VkPhysicalDeviceMemoryProperties memory_properties{};
    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    VkFormat swapchain_format = VK_FORMAT_UNDEFINED;
    uint32_t swapchain_width = 0, swapchain_height = 0;
    VkPresentModeKHR present_mode = VK_PRESENT_MODE_FIFO_KHR;
    std::vector<VkImage> images;
    std::vector<VkImageView> views;
    std::vector<VkImageLayout> image_layouts;
    std::vector<VkSemaphore> render_done;
    bool swapchain_stale = false;
    int64_t pending_width = 0, pending_height = 0;
    VkDescriptorSetLayout texture_set_layout = VK_NULL_HANDLE;
    VkPipelineLayout builtin_layout = VK_NULL_HANDLE;
    VkDescriptorPool texture_pool = VK_NULL_HANDLE;
    // The second index is 1 for Wrap::Repeat and 0 for any other wrap mode.
    VkSampler samplers[2][2] = {};  // [Filter][Wrap]
    VkDescriptorSetLayout uniform_set_layout = VK_NULL_HANDLE;
    VkDescriptorPool uniform_pool = VK_NULL_HANDLE;
    int64_t max_uniform = 0;
    bool scalar_block_layout = false;
    ren::Pool<Shader> shaders;
    VkShaderModule vertex_module = VK_NULL_HANDLE;
    VkShaderModule fragment_modules[4] = {};  // by Material; Solid and Textured share
    // Owns the pipelines, which are built on first request and kept until their custom shader is
    // destroyed or destroy_pipelines runs.
    std::unordered_map<Pipeline_Key, VkPipeline, Pipeline_Key_Hash> pipelines;
    Frame frames[2];
    int frame_index = 0;
    uint64_t frames_submitted = 0;
    VkCommandPool upload_pool = VK_NULL_HANDLE;
    std::vector<Garbage> garbage;
    // Order matters: a texture's first upload covers the whole image, so a later partial update
    // must stay behind it or be overwritten.
    std::vector<Upload> uploads;
    ren::Pool<Texture> textures;
    uint32_t default_texture = 0;
};

// The cast is unchecked, so backend.state must already hold a State pointer.
inline State* state_of(ren::Renderer* r) { return static_cast<State*>(r->backend.state); }

// [SECTION] Shared procedures

const char* result_name(VkResult r);
const char* format_name(VkFormat f);
// Marks the device lost when the result says so; returns the result.
VkResult check_lost(State* s, VkResult r);

// vk_device.cpp
uint8_t ensure_swapchain(State* s);
void destroy_state(State* s);

// vk_textures.cpp
bool create_buffer(State* s, int64_t size, VkBufferUsageFlags usage, Host_Buffer* out);
void destroy_buffer(State* s, Host_Buffer* b);
// Unlike backend_create_texture, this does not look at device_lost first.
bool make_texture(State* s, const ren::Texture_Desc& d, uint32_t* out);
void free_garbage(State* s, const Garbage& g);
bool make_shader(State* s, std::span<const uint32_t> words, VkShaderModule* out);
void free_shader_slot(State* s, Shader* sh);
// The pipeline handed out still belongs to the cache, so callers must not destroy it.
bool get_pipeline(State* s, VkFormat format, uint32_t shader, ren::Material m, ren::Blend b, VkPipeline* out);
void destroy_pipelines(State* s);
bool backend_create_texture(ren::Renderer* r, const ren::Texture_Desc& d, uint32_t* out);
bool backend_update_texture(ren::Renderer* r, uint32_t tex, ren::Rect rect, std::span<const uint8_t> px);
void backend_destroy_texture(ren::Renderer* r, uint32_t tex);
bool backend_create_shader(ren::Renderer* r, const ren::Shader_Desc& d, uint32_t* out);
void backend_destroy_shader(ren::Renderer* r, uint32_t shader);
VkFormat vk_format_of(ren::Pixel_Format f);

// vk_frame.cpp
uint8_t backend_render(ren::Renderer* r, const ren::Draw_List& list);
bool backend_read_texture(ren::Renderer* r, uint32_t tex, ren::Texture_Pixels* out);
void record_uploads(State* s, VkCommandBuffer cb);
bool end_once(State* s, VkCommandBuffer cb);
void image_barrier(VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to,
                   VkPipelineStageFlags2 src_stage, VkAccessFlags2 src_access, VkPipelineStageFlags2 dst_stage,
                   VkAccessFlags2 dst_access);

}  // namespace ren_vulkan
