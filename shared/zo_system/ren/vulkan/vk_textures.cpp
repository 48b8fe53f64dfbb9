// Vulkan resources: host buffers, textures with their upload queue and
// deferred destruction, custom fragment shaders, and the pipeline cache.
//
// Index:
// - [SECTION] Buffers
// - [SECTION] Textures
// - [SECTION] Shaders
// - [SECTION] Pipelines
#include "shared/zo_system/ren/vulkan/vk_internal.h"

#include <chrono>
#include <cstring>

namespace ren_vulkan {

using ren::Log_Level;
using ren::logf;

// [SECTION] Buffers

bool create_buffer(State* s, int64_t size, VkBufferUsageFlags usage, Host_Buffer* out) {
    *out = Host_Buffer{};
    VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    bi.size = (VkDeviceSize)size;
    bi.usage = usage;
    bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkBuffer buf = VK_NULL_HANDLE;
    if (vkCreateBuffer(s->device, &bi, nullptr, &buf) != VK_SUCCESS) return false;
    VkMemoryRequirements req{};
    vkGetBufferMemoryRequirements(s->device, buf, &req);
    // Host-visible memory can be mapped, and coherent memory makes writes through the mapping
    // visible to the device without an explicit flush. Callers that just memcpy into the buffer
    // depend on both.
    const VkMemoryPropertyFlags want = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    int64_t type = -1;
    // Takes the first memory type that the buffer allows and that has both properties. Bit i of
    // memoryTypeBits stands for type i, so a mask of 0b1010 allows types 1 and 3 only. The search
    // stops at the first match because type is then no longer negative.
    for (uint32_t i = 0; i < s->memory_properties.memoryTypeCount && i < 32 && type < 0; i++)
        if ((req.memoryTypeBits & (1u << i)) && (s->memory_properties.memoryTypes[i].propertyFlags & want) == want)
            type = i;
    if (type < 0) {
        vkDestroyBuffer(s->device, buf, nullptr);
        return false;
    }
    VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    // Uses the driver's figure and not the requested size, since alignment can make it larger.
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = (uint32_t)type;
    VkDeviceMemory mem = VK_NULL_HANDLE;
    void* mapped = nullptr;
    if (check_lost(s, vkAllocateMemory(s->device, &ai, nullptr, &mem)) != VK_SUCCESS) {
        vkDestroyBuffer(s->device, buf, nullptr);
        return false;
    }
    // Memory has to be bound before the buffer is used. On failure both objects are released here,
    // and the caller's record stays in the empty state set at the top.
    if (vkBindBufferMemory(s->device, buf, mem, 0) != VK_SUCCESS ||
        vkMapMemory(s->device, mem, 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS) {
        vkDestroyBuffer(s->device, buf, nullptr);
        vkFreeMemory(s->device, mem, nullptr);
        return false;
    }
    *out = Host_Buffer{buf, mem, size, mapped};
    return true;
}

// Null handles are skipped and the record is reset, so calling this on an empty buffer, such as
// the staging of a clear, or twice on the same one does nothing. Destruction is immediate: the GPU
// must be done with the buffer, or it belongs in the garbage list instead.
void destroy_buffer(State* s, Host_Buffer* b) {
    if (b->buffer) vkDestroyBuffer(s->device, b->buffer, nullptr);
    if (b->memory) vkFreeMemory(s->device, b->memory, nullptr);
    *b = Host_Buffer{};
}

// Copies the pixels into a new buffer, so the caller's span need not outlive the call. The span
// must not be empty, because Vulkan does not allow a buffer of size 0; both callers make sure of
// that. On success the caller owns the buffer.
static bool stage_pixels(State* s, std::span<const uint8_t> px, Host_Buffer* out) {
    if (!create_buffer(s, (int64_t)px.size(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT, out)) return false;
    memcpy(out->mapped, px.data(), px.size());
    return true;
}

// [SECTION] Textures

VkFormat vk_format_of(ren::Pixel_Format f) {
    switch (f) {
    case ren::Pixel_Format::RGBA8: return VK_FORMAT_R8G8B8A8_UNORM;
    case ren::Pixel_Format::R8: return VK_FORMAT_R8_UNORM;
    case ren::Pixel_Format::RG8: return VK_FORMAT_R8G8_UNORM;
    case ren::Pixel_Format::RGBA16F: return VK_FORMAT_R16G16B16A16_SFLOAT;
    case ren::Pixel_Format::RGBA32F: return VK_FORMAT_R32G32B32A32_SFLOAT;
    }
    // Reached for a value outside the enum's listed formats.
    return VK_FORMAT_UNDEFINED;
}

// The table must stay in the order of Pixel_Format, and the bound of 5 must grow with it. The
// names are used for log text only.
static const char* pixel_format_name(ren::Pixel_Format f) {
    static const char* names[] = {"RGBA8", "R8", "RG8", "RGBA16F", "RGBA32F"};
    return (int)f < 5 ? names[(int)f] : "?";
}

// Destroys at once without looking at the tag, so the caller must first know that no frame uses
// the objects. The view goes before its image and the image before its memory. Null handles are
// skipped, which lets make_texture undo a half-built texture with the same procedure. Freeing
// single sets requires that texture_pool was created with the flag that allows it.
void free_garbage(State* s, const Garbage& g) {
    if (g.set) vkFreeDescriptorSets(s->device, s->texture_pool, 1, &g.set);
    if (g.view) vkDestroyImageView(s->device, g.view, nullptr);
    if (g.image) vkDestroyImage(s->device, g.image, nullptr);
    if (g.buffer) vkDestroyBuffer(s->device, g.buffer, nullptr);
    if (g.memory) vkFreeMemory(s->device, g.memory, nullptr);
}

// Checks the request, builds image, memory, view and descriptor set in that order, then adds the
// texture to the pool and queues its first upload. No GPU work is recorded here, so the image has
// no defined contents until that upload runs. On failure the handle stays 0 and nothing is left
// behind.
bool make_texture(State* s, const ren::Texture_Desc& d, uint32_t* out) {
    *out = 0;
    if (d.width <= 0 || d.height <= 0) return false;
    bool target = d.flags & ren::TEXTURE_RENDER_TARGET;
    int64_t bpp = ren::pixel_format_bytes(d.format);
    if (bpp == 0) return false;
    // The accepted formats keep the identity swizzle that Vulkan demands of a colour attachment's
    // view. R8 and RG8 get a remapped view further down, so they cannot serve as targets.
    if (target && d.format != ren::Pixel_Format::RGBA8 && d.format != ren::Pixel_Format::RGBA16F &&
        d.format != ren::Pixel_Format::RGBA32F) {
        logf(Log_Level::Warning, "ren_vulkan: only RGBA8, RGBA16F and RGBA32F textures can be render targets");
        return false;
    }
    // Rows are tightly packed: a 4x2 RGBA8 texture takes 4 * 2 * 4 = 32 bytes. An empty span is
    // accepted too and leads to a clear.
    int64_t size = d.width * d.height * bpp;
    if (!d.pixels.empty() && (int64_t)d.pixels.size() != size) {
        logf(Log_Level::Warning, "ren_vulkan: a %lldx%lld texture needs %lld bytes of pixels, got %lld",
             (long long)d.width, (long long)d.height, (long long)size, (long long)d.pixels.size());
        return false;
    }
    Texture t;
    t.width = d.width;
    t.height = d.height;
    t.format = d.format;
    t.vk_format = vk_format_of(d.format);
    t.render_target = target;
    // Maps any value other than Linear to Nearest, which keeps the index into the 2x2 sampler
    // table in range.
    t.filter = d.filter == ren::Filter::Linear ? ren::Filter::Linear : ren::Filter::Nearest;
    if (t.filter == ren::Filter::Linear) {
        VkFormatProperties fp{};
        vkGetPhysicalDeviceFormatProperties(s->physical, t.vk_format, &fp);
        // Linear filtering is optional for some formats, notably 32-bit floats. Sampling with a
        // linear filter where it is missing is invalid, so the texture falls back and creation
        // still succeeds.
        if (!(fp.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT)) {
            logf(Log_Level::Warning, "ren_vulkan: %s cannot be filtered linearly here: nearest instead",
                 pixel_format_name(d.format));
            t.filter = ren::Filter::Nearest;
        }
    }
    t.sampler = s->samplers[(int)t.filter][d.wrap == ren::Wrap::Repeat ? 1 : 0];

    VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    ii.imageType = VK_IMAGE_TYPE_2D;
    ii.format = t.vk_format;
    ii.extent = {(uint32_t)d.width, (uint32_t)d.height, 1};
    ii.mipLevels = 1;
    ii.arrayLayers = 1;
    ii.samples = VK_SAMPLE_COUNT_1_BIT;
    ii.tiling = VK_IMAGE_TILING_OPTIMAL;
    // Transfer destination is needed by both kinds of first upload, the copy and the clear, and
    // transfer source allows the image to be copied back out. Usage is fixed at creation, so a
    // texture cannot become a render target later.
    ii.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
               (target ? VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT : 0);
    ii.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // Agrees with the default of Texture::layout, from which the first barrier has to start.
    ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (check_lost(s, vkCreateImage(s->device, &ii, nullptr, &t.image)) != VK_SUCCESS) return false;

    Garbage made;  // what to free when a later step fails
    made.image = t.image;
    // Captures by reference, so it sees the handles stored in made after this point. Each
    // successful step must record its handle there before the next one can fail, or that handle
    // would leak.
    auto fail = [&] {
        free_garbage(s, made);
        return false;
    };
    VkMemoryRequirements req{};
    vkGetImageMemoryRequirements(s->device, t.image, &req);
    // Same search as in create_buffer, but for device-local memory: the pixels arrive through a
    // staging buffer, so the image need not be mappable.
    int64_t type = -1;
    for (uint32_t i = 0; i < s->memory_properties.memoryTypeCount && type < 0; i++)
        if ((req.memoryTypeBits & (1u << i)) &&
            (s->memory_properties.memoryTypes[i].propertyFlags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT))
            type = i;
    if (type < 0) return fail();
    VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = (uint32_t)type;
    if (check_lost(s, vkAllocateMemory(s->device, &ai, nullptr, &t.memory)) != VK_SUCCESS) return fail();
    made.memory = t.memory;
    // Must come before the view is created, since Vulkan wants an image to have memory bound by
    // then.
    if (vkBindImageMemory(s->device, t.image, t.memory, 0) != VK_SUCCESS) return fail();

    VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    vi.image = t.image;
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = t.vk_format;
    // Lets one- and two-channel textures work with shaders that read four channels. An R8 texel of
    // 200 reads as grey (200, 200, 200) with full alpha; an RG8 texel of (200, 50) reads as the
    // same grey with alpha 50. Other formats keep the zero-initialised components, which mean
    // identity.
    if (d.format == ren::Pixel_Format::R8)
        vi.components = {VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_R,
                         VK_COMPONENT_SWIZZLE_ONE};
    else if (d.format == ren::Pixel_Format::RG8)
        vi.components = {VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_R,
                         VK_COMPONENT_SWIZZLE_G};
    vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (vkCreateImageView(s->device, &vi, nullptr, &t.view) != VK_SUCCESS) return fail();
    made.view = t.view;

    VkDescriptorSetAllocateInfo si{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    si.descriptorPool = s->texture_pool;
    si.descriptorSetCount = 1;
    si.pSetLayouts = &s->texture_set_layout;
    // Each texture takes one set from a pool of fixed size, so this step can fail even when there
    // is plenty of memory.
    if (vkAllocateDescriptorSets(s->device, &si, &t.set) != VK_SUCCESS) {
        logf(Log_Level::Error, "ren_vulkan: out of texture slots (at most %u textures)", MAX_TEXTURES);
        return fail();
    }
    made.set = t.set;
    // The layout here is a promise about the moment of sampling, not about now: the image is still
    // undefined and must be moved to this layout before a draw reads it.
    VkDescriptorImageInfo info{t.sampler, t.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstSet = t.set;
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    w.pImageInfo = &info;
    // The only write to this set. Filter and wrap are therefore fixed for the texture's life, and
    // no set is changed while a frame may be using it.
    vkUpdateDescriptorSets(s->device, 1, &w, 0, nullptr);

    Host_Buffer staging;
    // Staged before the texture enters the pool, so a failure here leaves no live handle to take
    // back.
    if (!d.pixels.empty() && !stage_pixels(s, d.pixels, &staging)) return fail();
    uint32_t h = ren::pool_add(s->textures, t);
    // The staging buffer is not part of made, so it needs its own cleanup.
    if (h == 0) {
        destroy_buffer(s, &staging);
        return fail();
    }
    // Every texture gets exactly one first upload: its pixels, or a clear.
    s->uploads.push_back(Upload{h, staging, 0, 0, d.width, d.height});
    *out = h;
    return true;
}

bool backend_create_texture(ren::Renderer* r, const ren::Texture_Desc& d, uint32_t* out) {
    State* s = state_of(r);
    *out = 0;
    if (s->device_lost) return false;
    return make_texture(s, d, out);
}

// Only queues the change: the image keeps its old contents until the upload is recorded. The
// pixels are copied now, and several updates to one texture are applied in the order of the calls
// if the queue is worked through from the front.
bool backend_update_texture(ren::Renderer* r, uint32_t tex, ren::Rect rect, std::span<const uint8_t> px) {
    State* s = state_of(r);
    Texture* t = ren::pool_get(s->textures, tex);
    if (!t || s->device_lost) return false;
    if (rect.x < 0 || rect.y < 0 || rect.w <= 0 || rect.h <= 0) return false;
    // Touching the far edge is allowed: in a texture 64 wide, x = 56 with w = 8 ends at 64 and
    // passes, while x = 60 ends at 68 and is refused. Nothing is clipped.
    if (rect.x + rect.w > t->width || rect.y + rect.h > t->height) return false;
    // The span holds just the rectangle's rows without gaps, not rows of the full texture width.
    if ((int64_t)px.size() != rect.w * rect.h * ren::pixel_format_bytes(t->format)) return false;
    Host_Buffer staging;
    if (!stage_pixels(s, px, &staging)) return false;
    s->uploads.push_back(Upload{tex, staging, rect.x, rect.y, rect.w, rect.h});
    return true;
}

// The handle dies at once, but the Vulkan objects go to the garbage list because submitted frames
// may still read them. An unknown handle is ignored.
void backend_destroy_texture(ren::Renderer* r, uint32_t tex) {
    State* s = state_of(r);
    Texture* t = ren::pool_get(s->textures, tex);
    if (!t) return;
    // Its queued uploads never reached a command buffer: free them now.
    size_t keep = 0;
    // Compacts the queue in place and keeps its order. With uploads for A, B, A, C and A
    // destroyed, B and C move to the front and keep ends at 2. Kept entries are plain copies, so
    // the leftovers cut off by the resize hold no buffer that still needs freeing.
    for (size_t i = 0; i < s->uploads.size(); i++) {
        if (s->uploads[i].texture == tex) destroy_buffer(s, &s->uploads[i].staging);
        else s->uploads[keep++] = s->uploads[i];
    }
    s->uploads.resize(keep);
    // The second field is the buffer, which a texture does not have. The handles must be copied
    // out before the pool slot is removed, since t points into it.
    s->garbage.push_back(Garbage{s->frames_submitted, VK_NULL_HANDLE, t->image, t->view, t->memory, t->set});
    ren::pool_remove(s->textures, tex);
}

// [SECTION] Shaders

bool make_shader(State* s, std::span<const uint32_t> words, VkShaderModule* out) {
    VkShaderModuleCreateInfo ci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    // Vulkan counts code in bytes while the span counts 32-bit words, so 300 words give 1200.
    ci.codeSize = words.size() * 4;
    ci.pCode = words.data();
    VkResult r = vkCreateShaderModule(s->device, &ci, nullptr, out);
    if (r != VK_SUCCESS) {
        logf(Log_Level::Error, "ren_vulkan: a shader module was refused: %s", result_name(r));
        *out = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

// Skips null handles, so it can undo a shader that was only partly built as well as free a
// finished one. It neither waits for the GPU nor touches pipelines made from the shader;
// backend_destroy_shader does both first.
void free_shader_slot(State* s, Shader* sh) {
    if (sh->pipeline_layout) vkDestroyPipelineLayout(s->device, sh->pipeline_layout, nullptr);
    if (sh->set_layout) vkDestroyDescriptorSetLayout(s->device, sh->set_layout, nullptr);
    if (sh->module) vkDestroyShaderModule(s->device, sh->module, nullptr);
    *sh = Shader{};
}

// Builds the shader module and the layouts only. Pipelines follow in get_pipeline once a target
// format and blend mode are known, so a shader accepted here can still fail at that point.
bool backend_create_shader(ren::Renderer* r, const ren::Shader_Desc& d, uint32_t* out) {
    State* s = state_of(r);
    *out = 0;
    if (s->device_lost || d.code.empty()) return false;
    if (d.texture_count < 0 || d.texture_count > MAX_SHADER_TEXTURES) {
        logf(Log_Level::Warning, "ren_vulkan: a shader may sample 0 .. %lld textures, not %lld",
             (long long)MAX_SHADER_TEXTURES, (long long)d.texture_count);
        return false;
    }
    if (d.uniform_size < 0 || d.uniform_size > s->max_uniform) {
        logf(Log_Level::Warning, "ren_vulkan: a shader's uniforms may be %lld bytes at most, not %lld",
             (long long)s->max_uniform, (long long)d.uniform_size);
        return false;
    }
    // Shaders without uniforms are still accepted on such a device.
    if (d.uniform_size > 0 && !s->scalar_block_layout) {
        logf(Log_Level::Warning, "ren_vulkan: this device cannot do scalar uniform block layouts (scalarBlockLayout)");
        return false;
    }
    // Handles are stored in this local record as they are made, so free_shader_slot can clean up
    // after any later failure.
    Shader sh;
    sh.uniform_size = d.uniform_size;
    sh.texture_count = d.texture_count;
    VkShaderModuleCreateInfo mi{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    mi.codeSize = d.code.size() * 4;
    mi.pCode = d.code.data();
    VkResult res = vkCreateShaderModule(s->device, &mi, nullptr, &sh.module);
    if (res != VK_SUCCESS) {
        logf(Log_Level::Warning, "ren_vulkan: a custom shader was refused: %s", result_name(res));
        return false;
    }
    // Only the first texture_count entries are filled, and bindingCount keeps Vulkan from reading
    // the rest. Binding i is the shader's texture i.
    VkDescriptorSetLayoutBinding binds[MAX_SHADER_TEXTURES];
    for (int64_t i = 0; i < d.texture_count; i++)
        binds[i] = {(uint32_t)i, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    VkDescriptorSetLayoutCreateInfo li{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    // May be 0. The empty layout is still created, because the pipeline layout below refers to it
    // as set 1.
    li.bindingCount = (uint32_t)d.texture_count;
    li.pBindings = binds;
    if (vkCreateDescriptorSetLayout(s->device, &li, nullptr, &sh.set_layout) != VK_SUCCESS) {
        free_shader_slot(s, &sh);
        return false;
    }
    // The position in this array is the set number a custom shader must use: uniforms in set 0,
    // textures in set 1. Set 0 is present even when the shader has no uniforms, so the texture set
    // keeps its number.
    VkDescriptorSetLayout sets[2] = {s->uniform_set_layout, sh.set_layout};
    // Custom shaders run with the same vertex module as the built-in materials, and this range
    // gives that stage 16 bytes at offset 0. The fragment stage gets no push constants.
    VkPushConstantRange push{VK_SHADER_STAGE_VERTEX_BIT, 0, 16};
    VkPipelineLayoutCreateInfo pl{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    pl.setLayoutCount = 2;
    pl.pSetLayouts = sets;
    pl.pushConstantRangeCount = 1;
    pl.pPushConstantRanges = &push;
    if (vkCreatePipelineLayout(s->device, &pl, nullptr, &sh.pipeline_layout) != VK_SUCCESS) {
        free_shader_slot(s, &sh);
        return false;
    }
    uint32_t h = ren::pool_add(s->shaders, sh);
    if (h == 0) {
        free_shader_slot(s, &sh);
        return false;
    }
    *out = h;
    return true;
}

void backend_destroy_shader(ren::Renderer* r, uint32_t handle) {
    State* s = state_of(r);
    Shader* sh = ren::pool_get(s->shaders, handle);
    if (!sh) return;
    // The module, layouts and pipelines are destroyed right away and not through the garbage list,
    // which has no fields for them. Without this wait a frame in flight could still be using them.
    // It stalls until the whole device is idle, so it is costly in the middle of a run.
    vkDeviceWaitIdle(s->device);
    // One shader can have many pipelines, one for each mix of format, material and blend, so the
    // whole map is searched. erase returns the next iterator, which is why only the other branch
    // advances.
    for (auto it = s->pipelines.begin(); it != s->pipelines.end();) {
        if (it->first.shader == handle) {
            vkDestroyPipeline(s->device, it->second, nullptr);
            it = s->pipelines.erase(it);
        } else {
            ++it;
        }
    }
    // sh points into the pool, so its objects are freed before the slot is given up.
    free_shader_slot(s, sh);
    ren::pool_remove(s->shaders, handle);
}

// [SECTION] Pipelines

void destroy_pipelines(State* s) {
    // Does not wait for the GPU, so the caller has to. The map is then cleared so that
    // get_pipeline cannot hand out a destroyed pipeline.
    for (auto& [key, p] : s->pipelines) vkDestroyPipeline(s->device, p, nullptr);
    s->pipelines.clear();
}

static VkPipelineColorBlendAttachmentState blend_state(ren::Blend b) {
    VkPipelineColorBlendAttachmentState a{};
    a.colorWriteMask =
        VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    a.colorBlendOp = a.alphaBlendOp = VK_BLEND_OP_ADD;
    // The factors come as source and destination for colour, then source and destination for
    // alpha. Calling it also turns blending on.
    auto set = [&](VkBlendFactor cs, VkBlendFactor cd, VkBlendFactor as, VkBlendFactor ad) {
        a.blendEnable = VK_TRUE;
        a.srcColorBlendFactor = cs;
        a.dstColorBlendFactor = cd;
        a.srcAlphaBlendFactor = as;
        a.dstAlphaBlendFactor = ad;
    };
    switch (b) {
    // Colour is weighted by source alpha, but alpha itself uses ONE so that coverage builds up:
    // 0.5 drawn over 0.5 gives 0.5 + 0.5 * 0.5 = 0.75.
    case ren::Blend::Alpha:
        set(VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_FACTOR_ONE,
            VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA);
        break;
    // Blending stays disabled from the zero initialisation, so the source replaces the target,
    // alpha included.
    case ren::Blend::Opaque: break;
    // Adds the source colour scaled by its alpha and leaves the target's alpha as it was.
    case ren::Blend::Additive:
        set(VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ONE);
        break;
    // The source colour already contains its alpha, so it is not multiplied a second time.
    case ren::Blend::Premultiplied:
        set(VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_FACTOR_ONE,
            VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA);
        break;
    // Multiplies the target by the source colour, 0.8 under 0.5 becoming 0.4, and keeps the
    // target's alpha.
    case ren::Blend::Modulate:
        set(VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_SRC_COLOR, VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ONE);
        break;
    }
    return a;
}

bool get_pipeline(State* s, VkFormat format, uint32_t shader, ren::Material m, ren::Blend b, VkPipeline* out) {
    *out = VK_NULL_HANDLE;
    // Both materials use the same fragment module, so folding them before the key is built gives
    // one pipeline where there would be two.
    if (shader == 0 && m == ren::Material::Solid) m = ren::Material::Textured;
    if ((int)b > 4) return false;
    Pipeline_Key key{(uint32_t)format, shader, (uint8_t)m, (uint8_t)b};
    auto it = s->pipelines.find(key);
    if (it != s->pipelines.end()) {
        *out = it->second;
        return true;
    }
    VkShaderModule frag;
    VkPipelineLayout layout;
    if (shader != 0) {
        // A handle whose shader is gone gives no pipeline, and out stays null.
        Shader* sh = ren::pool_get(s->shaders, shader);
        if (!sh) return false;
        frag = sh->module;
        layout = sh->pipeline_layout;
    } else {
        // fragment_modules has four entries, so this keeps the index inside the array.
        if ((int)m > 3) return false;
        frag = s->fragment_modules[(int)m];
        layout = s->builtin_layout;
    }
    auto t0 = std::chrono::steady_clock::now();
    VkPipelineShaderStageCreateInfo stages[2] = {{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0,
                                                  VK_SHADER_STAGE_VERTEX_BIT, s->vertex_module, "main", nullptr},
                                                 {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0,
                                                  VK_SHADER_STAGE_FRAGMENT_BIT, frag, "main", nullptr}};
    // One vertex is 20 bytes: two floats at offset 0, two floats at 8 and four bytes at 16. The
    // bytes reach the shader as values from 0 to 1, with 255 as 1.0. The vertex data written for
    // drawing must match this layout exactly.
    VkVertexInputBindingDescription vb{0, 20, VK_VERTEX_INPUT_RATE_VERTEX};
    VkVertexInputAttributeDescription va[3] = {
        {0, 0, VK_FORMAT_R32G32_SFLOAT, 0}, {1, 0, VK_FORMAT_R32G32_SFLOAT, 8}, {2, 0, VK_FORMAT_R8G8B8A8_UNORM, 16}};
    VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    vi.vertexBindingDescriptionCount = 1;
    vi.pVertexBindingDescriptions = &vb;
    vi.vertexAttributeDescriptionCount = 3;
    vi.pVertexAttributeDescriptions = va;
    VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    vp.viewportCount = 1;
    vp.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    rs.polygonMode = VK_POLYGON_MODE_FILL;
    // Triangles of either winding are drawn, so the front face setting has no effect on the
    // result.
    rs.cullMode = VK_CULL_MODE_NONE;
    rs.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    rs.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineColorBlendAttachmentState att = blend_state(b);
    VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    cb.attachmentCount = 1;
    cb.pAttachments = &att;
    // Viewport and scissor are left out of the pipeline, so a change of target size does not need
    // new ones. In return, both must be set in the command buffer before a draw.
    VkDynamicState dyn[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    VkPipelineDynamicStateCreateInfo ds{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    ds.dynamicStateCount = 2;
    ds.pDynamicStates = dyn;
    // Stands in for a render pass, which dynamic rendering does without. The format must equal
    // that of the attachment being drawn to, which is why it is part of the key.
    VkPipelineRenderingCreateInfo rci{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
    rci.colorAttachmentCount = 1;
    rci.pColorAttachmentFormats = &format;
    VkGraphicsPipelineCreateInfo pi{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    pi.pNext = &rci;
    pi.stageCount = 2;
    pi.pStages = stages;
    pi.pVertexInputState = &vi;
    pi.pInputAssemblyState = &ia;
    pi.pViewportState = &vp;
    pi.pRasterizationState = &rs;
    pi.pMultisampleState = &ms;
    pi.pColorBlendState = &cb;
    pi.pDynamicState = &ds;
    pi.layout = layout;
    VkPipeline p = VK_NULL_HANDLE;
    VkResult r = check_lost(s, vkCreateGraphicsPipelines(s->device, VK_NULL_HANDLE, 1, &pi, nullptr, &p));
    // A failure is not stored in the cache, so the next request for the same key tries again.
    if (r != VK_SUCCESS) {
        logf(Log_Level::Error, "ren_vulkan: creating a pipeline failed: %s", result_name(r));
        return false;
    }
    double ms_taken = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    logf(Log_Level::Debug, "ren_vulkan: made a pipeline (shader %u, material %d, blend %d, format %s) in %.1f ms",
         shader, (int)m, (int)b, format_name(format), ms_taken);
    s->pipelines[key] = p;
    *out = p;
    return true;
}

}  // namespace ren_vulkan
