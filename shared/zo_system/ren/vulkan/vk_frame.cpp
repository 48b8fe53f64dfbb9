// Frame recording: one command buffer per frame with the queued uploads
// first, then one dynamic-rendering pass per run of commands with the same
// target, then submit and present. Also the read-back and the one-time
// submits it uses.
//
// Index:
// - [SECTION] Frame buffers
// - [SECTION] Uploads
// - [SECTION] Passes
// - [SECTION] Render
// - [SECTION] Read-back
#include "shared/zo_system/ren/vulkan/vk_internal.h"

#include <cstring>

namespace ren_vulkan {

using ren::Log_Level;
using ren::logf;

// Covers both ways a texture is used inside a pass, sampled by a fragment shader or drawn into, so
// a barrier can name the earlier or later use without knowing which of the two it was.
static constexpr VkPipelineStageFlags2 SAMPLE_OR_DRAW =
    VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT;

// Records a single barrier for the one mip level and one layer of a colour image. `from` has to be
// the layout the image is really in, or UNDEFINED when its old contents may be thrown away.
// Nothing here updates Texture::layout or image_layouts, so the caller keeps those in step.
void image_barrier(VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to,
                   VkPipelineStageFlags2 src_stage, VkAccessFlags2 src_access, VkPipelineStageFlags2 dst_stage,
                   VkAccessFlags2 dst_access) {
    VkImageMemoryBarrier2 b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
    b.srcStageMask = src_stage;
    b.srcAccessMask = src_access;
    b.dstStageMask = dst_stage;
    b.dstAccessMask = dst_access;
    b.oldLayout = from;
    b.newLayout = to;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    VkDependencyInfo d{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    d.imageMemoryBarrierCount = 1;
    d.pImageMemoryBarriers = &b;
    vkCmdPipelineBarrier2(cb, &d);
}

// [SECTION] Frame buffers

static bool grow(State* s, Host_Buffer* b, int64_t request, VkBufferUsageFlags usage) {
    // A request of 0 bytes succeeds even with no buffer made yet, which is why backend_render
    // binds the buffers only when there are vertices.
    if (b->size >= request) return true;
    // The frame's fence has signalled: nothing reads the old buffer any more.
    destroy_buffer(s, b);
    // The 64 KiB floor spares small frames a string of tiny reallocations.
    int64_t size = std::max<int64_t>(request, 65536);
    if (!create_buffer(s, size, usage, b)) {
        logf(Log_Level::Error, "ren_vulkan: no memory for a %lld byte buffer", (long long)size);
        return false;
    }
    return true;
}

// Must run after the frame's fence wait, since grow destroys the old buffer at once. An overflow
// asks for twice the need, so slowly growing lists do not reallocate each frame: 100000 bytes
// against a 65536 byte buffer requests 200000, while 60000 bytes keeps the buffer as it is.
static bool ensure_frame_buffers(State* s, Frame& f, int64_t vbytes, int64_t ibytes) {
    int64_t vreq = vbytes > f.vertices.size ? vbytes * 2 : vbytes;
    if (!grow(s, &f.vertices, vreq, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT)) return false;
    int64_t ireq = ibytes > f.indices.size ? ibytes * 2 : ibytes;
    return grow(s, &f.indices, ireq, VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
}

// Makes the uniform buffer large enough and keeps the frame's descriptor set pointing at it.
// `need` may be 0 when custom shaders are drawn without uniform bytes; the buffer then still holds
// at least one full block. Like grow, it relies on the frame's fence having signalled.
static bool ensure_frame_uniforms(State* s, Frame& f, int64_t need) {
    // Any dynamic offset below `need` still has max_uniform bytes of range.
    int64_t a = need + s->max_uniform;
    if (f.uniforms.size < a) {
        destroy_buffer(s, &f.uniforms);
        // With max_uniform 1024 and need 3000, `a` is 4024 and the new size is max(4096, 8048) =
        // 8048 bytes.
        int64_t size = std::max(4 * s->max_uniform, 2 * a);
        if (!create_buffer(s, size, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, &f.uniforms)) {
            logf(Log_Level::Error, "ren_vulkan: no memory for a %lld byte uniform buffer", (long long)size);
            return false;
        }
    }
    if (f.uniform_set_buffer != f.uniforms.buffer) {
        // The range is one block and not the whole buffer, because the dynamic offset given at
        // bind time is added to it, and offset plus range must stay inside the buffer.
        VkDescriptorBufferInfo bi{f.uniforms.buffer, 0, (VkDeviceSize)s->max_uniform};
        VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
        w.dstSet = f.uniform_set;
        w.descriptorCount = 1;
        w.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
        w.pBufferInfo = &bi;
        vkUpdateDescriptorSets(s->device, 1, &w, 0, nullptr);
        f.uniform_set_buffer = f.uniforms.buffer;
    }
    return true;
}

// [SECTION] Uploads

void record_uploads(State* s, VkCommandBuffer cb) {
    // Uploads are recorded in queue order, so a later upload to the same texture lands on top of
    // an earlier one.
    for (Upload& u : s->uploads) {
        Texture* t = ren::pool_get(s->textures, u.texture);
        // The texture was destroyed while its upload waited. No command refers to the staging
        // buffer yet, so it can be freed directly instead of going through the garbage list.
        if (!t) {
            destroy_buffer(s, &u.staging);
            continue;
        }
        // A texture with no contents has nothing to wait for or keep. Otherwise the real old
        // layout is given, so that pixels outside the uploaded rectangle survive, and the copy
        // waits for earlier sampling and drawing.
        if (t->layout == VK_IMAGE_LAYOUT_UNDEFINED)
            image_barrier(cb, t->image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                          VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT, 0, VK_PIPELINE_STAGE_2_TRANSFER_BIT,
                          VK_ACCESS_2_TRANSFER_WRITE_BIT);
        else
            image_barrier(cb, t->image, t->layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, SAMPLE_OR_DRAW,
                          VK_ACCESS_2_SHADER_SAMPLED_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT,
                          VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT);
        if (u.staging.buffer) {
            // The row length and image height stay 0, which tells Vulkan that the staging rows are
            // tightly packed at the width of the copied rectangle.
            VkBufferImageCopy c{};
            c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            c.imageOffset = {(int32_t)u.x, (int32_t)u.y, 0};
            c.imageExtent = {(uint32_t)u.width, (uint32_t)u.height, 1};
            vkCmdCopyBufferToImage(cb, u.staging.buffer, t->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
        } else {
            // An upload without a staging buffer stands for a clear: the whole image is set to
            // zero, whatever rectangle the upload carries.
            VkClearColorValue zero{};
            VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
            vkCmdClearColorImage(cb, t->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
        }
        // Leaves the texture in the layout that begin_pass names as the old one and that the
        // descriptor writes in draw_custom name for sampling.
        image_barrier(cb, t->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                      VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT, SAMPLE_OR_DRAW,
                      VK_ACCESS_2_SHADER_SAMPLED_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT |
                          VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT);
        t->layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
        if (u.staging.buffer) {
            Garbage g;
            // The tag is the number of the submit now being recorded. With 4 frames submitted it
            // is 5, and backend_render frees the buffer only once submit 5 is known to have
            // finished.
            g.tag = s->frames_submitted + 1;
            g.buffer = u.staging.buffer;
            g.memory = u.staging.memory;
            s->garbage.push_back(g);
        }
    }
    // Ownership of the staging buffers has passed to the garbage list, so the queue is dropped
    // without freeing anything.
    s->uploads.clear();
}

// [SECTION] Passes

struct Pass {
    State* s = nullptr;
    Frame* f = nullptr;
    const ren::Draw_List* list = nullptr;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    VkFormat format = VK_FORMAT_UNDEFINED;
    float push[4] = {};
    // Layout the push constants were last pushed with; push_if_needed compares against it.
    VkPipelineLayout bound_layout = VK_NULL_HANDLE;
    VkImageView screen_view = VK_NULL_HANDLE;
    // False when the frame's buffers could not be made. Passes still run, so the screen is cleared
    // and presented, but no draw is recorded.
    bool ok = false;
    bool in_pass = false, skip = false;
    // Texture handle being drawn into, with 0 meaning the screen.
    uint32_t target = 0;
    Texture* target_texture = nullptr;
    int64_t width = 0, height = 0;
    // Set by the first screen pass of the frame. Later screen passes load what is there, so
    // returning to the screen after a texture target does not wipe it.
    bool screen_done = false;
    // True when the acquired image still holds an earlier presented picture that the list wants to
    // draw over.
    bool keep_screen = false;
    VkPipeline bound_pipeline = VK_NULL_HANDLE;
    VkDescriptorSet bound_set = VK_NULL_HANDLE;
};

// Opens a rendering pass on a texture or on the screen and sets the viewport and push constants
// for its size. It must be called with no pass open, because the layout barrier has to come before
// vkCmdBeginRendering.
static void begin_pass(Pass& p, uint32_t target) {
    p.in_pass = true;
    p.skip = false;
    p.target = target;
    p.target_texture = nullptr;
    // Forgetting the bindings costs at most one extra bind and makes each pass set up its own
    // pipeline and texture.
    p.bound_pipeline = VK_NULL_HANDLE;
    p.bound_set = VK_NULL_HANDLE;
    State* s = p.s;
    VkImageView view;
    VkAttachmentLoadOp load = VK_ATTACHMENT_LOAD_OP_LOAD;
    VkClearValue clear{};
    if (target != 0) {
        Texture* t = ren::pool_get(s->textures, target);
        // The handle is stale or not a render target. The pass still counts as open, so the
        // remaining commands with this target are passed over without another lookup, and end_pass
        // records nothing for it.
        if (!t || !t->render_target) {
            p.skip = true;
            return;
        }
        p.target_texture = t;
        p.format = t->vk_format;
        view = t->view;
        p.width = t->width;
        p.height = t->height;
        // The old layout is fixed here, so a render target has to be in shader-read layout by now.
        // record_uploads and end_pass both leave textures that way.
        image_barrier(p.cb, t->image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                      VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, SAMPLE_OR_DRAW,
                      VK_ACCESS_2_SHADER_SAMPLED_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT,
                      VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT,
                      VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT);
        t->layout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    } else {
        view = p.screen_view;
        p.format = s->swapchain_format;
        p.width = s->swapchain_width;
        p.height = s->swapchain_height;
        if (!p.screen_done) {
            p.screen_done = true;
            if (p.list->screen.clear) {
                load = VK_ATTACHMENT_LOAD_OP_CLEAR;
                ren::Color c = p.list->screen.clear_color;
                // The lowest byte is red and the highest is alpha: 0xFF000080 gives red 128/255,
                // about 0.5, green and blue 0, and alpha 1.
                for (int k = 0; k < 4; k++) clear.color.float32[k] = (float)((c >> (8 * k)) & 0xFF) / 255.0f;
            } else if (!p.keep_screen) {
                // With nothing to keep, the image contents are undefined, so the zeroed clear
                // value fills it with transparent black.
                load = VK_ATTACHMENT_LOAD_OP_CLEAR;
            }
        }
    }
    VkRenderingAttachmentInfo att{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    att.imageView = view;
    att.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    att.loadOp = load;
    att.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    att.clearValue = clear;
    VkRenderingInfo ri{VK_STRUCTURE_TYPE_RENDERING_INFO};
    ri.renderArea = {{0, 0}, {(uint32_t)p.width, (uint32_t)p.height}};
    ri.layerCount = 1;
    ri.colorAttachmentCount = 1;
    ri.pColorAttachments = &att;
    vkCmdBeginRendering(p.cb, &ri);
    VkViewport vp{0, 0, (float)p.width, (float)p.height, 0, 1};
    vkCmdSetViewport(p.cb, 0, 1, &vp);
    // Scale and then offset from pixels to clip space. At a width of 800 the scale is 0.0025, so x
    // = 0 goes to -1, 400 to 0 and 800 to 1.
    p.push[0] = 2.0f / (float)p.width;
    p.push[1] = 2.0f / (float)p.height;
    p.push[2] = -1;
    p.push[3] = -1;
    vkCmdPushConstants(p.cb, s->builtin_layout, VK_SHADER_STAGE_VERTEX_BIT, 0, 16, p.push);
    p.bound_layout = s->builtin_layout;
}

// Closes the pass and makes its result visible to whatever follows. A skipped pass never began
// rendering, so it must not end it either.
static void end_pass(Pass& p) {
    p.in_pass = false;
    if (p.skip) return;
    vkCmdEndRendering(p.cb);
    if (p.target_texture) {
        Texture* t = p.target_texture;
        image_barrier(p.cb, t->image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                      VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT,
                      VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT, SAMPLE_OR_DRAW,
                      VK_ACCESS_2_SHADER_SAMPLED_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT |
                          VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT);
        t->layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    } else {
        // The screen image stays in colour attachment layout between passes, so a plain memory
        // barrier is enough: it lets a later screen pass load and blend over what this one wrote.
        VkMemoryBarrier2 m{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
        m.srcStageMask = VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT;
        m.srcAccessMask = VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT;
        m.dstStageMask = VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT;
        m.dstAccessMask = VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT;
        VkDependencyInfo d{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
        d.memoryBarrierCount = 1;
        d.pMemoryBarriers = &m;
        vkCmdPipelineBarrier2(p.cb, &d);
    }
}

// Cuts the command's clip rectangle to the target and sets it as scissor. Vulkan allows no
// negative scissor offset, hence the clamp to 0. A clip at x = -10 with width 50 becomes x = 0
// with width 40. Returns false when nothing is left, and the caller then drops the draw.
static bool set_scissor(Pass& p, const ren::Draw_Command& c) {
    int64_t x0 = std::max<int64_t>(c.clip.x, 0), y0 = std::max<int64_t>(c.clip.y, 0);
    int64_t x1 = std::min<int64_t>(c.clip.x + c.clip.w, p.width);
    int64_t y1 = std::min<int64_t>(c.clip.y + c.clip.h, p.height);
    if (!(x0 < x1 && y0 < y1)) return false;
    VkRect2D r{{(int32_t)x0, (int32_t)y0}, {(uint32_t)(x1 - x0), (uint32_t)(y1 - y0)}};
    vkCmdSetScissor(p.cb, 0, 1, &r);
    return true;
}

// Switching between the built-in layout and a custom shader's layout can invalidate push constants
// and bound sets, so the constants are pushed again and the remembered set is forgotten. Call it
// before binding sets for the new layout.
static void push_if_needed(Pass& p, VkPipelineLayout layout) {
    if (layout == p.bound_layout) return;
    vkCmdPushConstants(p.cb, layout, VK_SHADER_STAGE_VERTEX_BIT, 0, 16, p.push);
    p.bound_layout = layout;
    p.bound_set = VK_NULL_HANDLE;
}

// Draws with a user shader: set 0 is the frame's uniform buffer at the command's offset, and set 1
// is a fresh set holding the textures. A draw that lacks its shader, its pipeline or a descriptor
// set is left out and the frame goes on.
static void draw_custom(Pass& p, const ren::Draw_Command& c, uint32_t* custom_draws) {
    State* s = p.s;
    Shader* sh = ren::pool_get(s->shaders, c.shader);
    // The count runs over the whole frame, not one pass, because the pool the sets come from is
    // reset only once per frame.
    if (!sh || *custom_draws >= MAX_CUSTOM_DRAWS) return;
    if (!set_scissor(p, c)) return;
    VkPipeline pipe;
    if (!get_pipeline(s, p.format, c.shader, ren::Material::Solid, c.blend, &pipe)) return;
    VkDescriptorSetAllocateInfo ai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    // The sets are never freed one by one; backend_render resets the whole pool after this frame
    // record's fence has signalled.
    ai.descriptorPool = p.f->texture_set_pool;
    ai.descriptorSetCount = 1;
    ai.pSetLayouts = &sh->set_layout;
    VkDescriptorSet set;
    if (vkAllocateDescriptorSets(s->device, &ai, &set) != VK_SUCCESS) return;
    *custom_draws += 1;
    // Both arrays have a fixed size, so texture_count must not exceed MAX_SHADER_TEXTURES. `infos`
    // has to outlive the loop, because the writes point into it.
    VkDescriptorImageInfo infos[MAX_SHADER_TEXTURES];
    VkWriteDescriptorSet writes[MAX_SHADER_TEXTURES];
    for (int64_t k = 0; k < sh->texture_count; k++) {
        // Each binding the shader declares gets a texture. If it declares 3 and the command
        // supplies 1, bindings 1 and 2 fall back to the default texture, as do stale handles and
        // the texture being drawn into.
        uint32_t h = k < c.texture_count ? p.list->textures[c.first_texture + k] : 0;
        Texture* t = (h != 0 && h != p.target) ? ren::pool_get(s->textures, h) : nullptr;
        if (!t) t = ren::pool_get(s->textures, s->default_texture);
        infos[k] = {t->sampler, t->view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        writes[k] = VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
        writes[k].dstSet = set;
        writes[k].dstBinding = (uint32_t)k;
        writes[k].descriptorCount = 1;
        writes[k].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        writes[k].pImageInfo = &infos[k];
    }
    if (sh->texture_count > 0) vkUpdateDescriptorSets(s->device, (uint32_t)sh->texture_count, writes, 0, nullptr);
    push_if_needed(p, sh->pipeline_layout);
    if (pipe != p.bound_pipeline) {
        vkCmdBindPipeline(p.cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
        p.bound_pipeline = pipe;
    }
    VkDescriptorSet sets[2] = {p.f->uniform_set, set};
    // The one dynamic offset belongs to the uniform buffer in set 0; set 1 has no dynamic
    // bindings.
    uint32_t offset = c.uniform_offset;
    vkCmdBindDescriptorSets(p.cb, VK_PIPELINE_BIND_POINT_GRAPHICS, sh->pipeline_layout, 0, 2, sets, 1, &offset);
    // Set 0 now holds the uniform set, so the next built-in draw has to bind its texture set
    // again.
    p.bound_set = VK_NULL_HANDLE;
    vkCmdDrawIndexed(p.cb, c.index_count, 1, c.first_index, 0, 0);
}

static void draw_builtin(Pass& p, const ren::Draw_Command& c) {
    State* s = p.s;
    // Handle 0 means untextured and takes the default texture, so the same pipelines serve both
    // cases.
    uint32_t h = c.texture ? c.texture : s->default_texture;
    // A texture is never sampled while it is drawn into.
    if (p.target != 0 && h == p.target) return;
    Texture* t = ren::pool_get(s->textures, h);
    if (!t || !set_scissor(p, c)) return;
    VkPipeline pipe;
    if (!get_pipeline(s, p.format, 0, c.material, c.blend, &pipe)) return;
    push_if_needed(p, s->builtin_layout);
    if (pipe != p.bound_pipeline) {
        vkCmdBindPipeline(p.cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
        p.bound_pipeline = pipe;
    }
    // Each texture carries a ready-made set, so consecutive draws with the same texture need no
    // new bind.
    if (t->set != p.bound_set) {
        vkCmdBindDescriptorSets(p.cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s->builtin_layout, 0, 1, &t->set, 0, nullptr);
        p.bound_set = t->set;
    }
    vkCmdDrawIndexed(p.cb, c.index_count, 1, c.first_index, 0, 0);
}

// [SECTION] Render

// After a submit that failed, the frame's fence stays unsignalled and its
// acquire semaphore may still hold a signal: both are made anew, so the next
// use of this frame record neither waits forever nor reuses a pending
// semaphore. The acquired image is never presented, so the swapchain is
// remade too.
static void recover_frame(State* s, Frame& f) {
    // Objects still in use by the device may not be destroyed, so all work has to finish first.
    vkDeviceWaitIdle(s->device);
    VkFence fence;
    VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    // Created signalled, so that the next wait on this frame record returns at once although
    // nothing was submitted with it.
    fi.flags = VK_FENCE_CREATE_SIGNALED_BIT;
    if (vkCreateFence(s->device, &fi, nullptr, &fence) == VK_SUCCESS) {
        vkDestroyFence(s->device, f.fence, nullptr);
        f.fence = fence;
    }
    VkSemaphore sem;
    VkSemaphoreCreateInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    if (vkCreateSemaphore(s->device, &si, nullptr, &sem) == VK_SUCCESS) {
        vkDestroySemaphore(s->device, f.image_acquired, nullptr);
        f.image_acquired = sem;
    }
    s->swapchain_stale = true;
}

// Renders and presents one draw list. Returns 0 when the frame was presented, 1 when it was
// skipped or failed but a later call may succeed, and 2 when the device is lost.
uint8_t backend_render(ren::Renderer* r, const ren::Draw_List& list) {
    State* s = state_of(r);
    if (s->device_lost) return 2;
    uint8_t sc = ensure_swapchain(s);
    if (sc == 1) return 1;
    if (sc == 2) return s->device_lost ? 2 : 1;

    Frame& f = s->frames[s->frame_index];
    // Once this fence has signalled, the GPU is done with everything this frame record owns: its
    // command buffer, descriptor pool and vertex, index and uniform buffers. All the reuse below
    // depends on it.
    VkResult res = check_lost(s, vkWaitForFences(s->device, 1, &f.fence, VK_TRUE, FENCE_WAIT_NS));
    if (res == VK_ERROR_DEVICE_LOST) return 2;
    if (res != VK_SUCCESS) return 1;  // a time-out included: skip, never hang

    // Two frame records alternate, so this fence belongs to the submit before the latest one. With
    // 5 submitted it proves submit 4 finished: garbage tagged up to 4 is freed, and tag 5 may
    // still be in use. The loop compacts the survivors in place.
    uint64_t limit = s->frames_submitted > 0 ? s->frames_submitted - 1 : 0;
    size_t keep = 0;
    for (size_t i = 0; i < s->garbage.size(); i++) {
        if (s->garbage[i].tag <= limit) free_garbage(s, s->garbage[i]);
        else s->garbage[keep++] = s->garbage[i];
    }
    s->garbage.resize(keep);
    vkResetDescriptorPool(s->device, f.texture_set_pool, 0);

    uint32_t image = 0;
    res = check_lost(
        s, vkAcquireNextImageKHR(s->device, s->swapchain, 1'000'000'000ull, f.image_acquired, VK_NULL_HANDLE, &image));
    if (res == VK_NOT_READY || res == VK_TIMEOUT) return 1;
    if (res == VK_ERROR_DEVICE_LOST) return 2;
    // A suboptimal swapchain still delivered an image and will signal the semaphore, so that frame
    // is carried through.
    if (res != VK_SUCCESS && res != VK_SUBOPTIMAL_KHR) {
        s->swapchain_stale = true;
        return 1;
    }
    // Reset only once an image is in hand. Resetting before the early returns above would leave
    // the fence unsignalled with no submit to signal it, and the next wait would time out.
    vkResetFences(s->device, 1, &f.fence);

    // A vertex takes 20 bytes and an index 4, the latter matching VK_INDEX_TYPE_UINT32 at the bind
    // below.
    int64_t vbytes = (int64_t)list.vertices.size() * 20, ibytes = (int64_t)list.indices.size() * 4;
    // A failure here does not end the frame. The image is already acquired and the fence reset, so
    // an empty frame is still submitted to use up both.
    bool ok = ensure_frame_buffers(s, f, vbytes, ibytes);
    if (ok && vbytes > 0) {
        memcpy(f.vertices.mapped, list.vertices.data(), (size_t)vbytes);
        memcpy(f.indices.mapped, list.indices.data(), (size_t)ibytes);
    }
    // A custom shader's uniform set must point at a buffer even when the
    // frame carries no uniform bytes: the shader reads its block anyway.
    bool custom = false;
    for (const ren::Draw_Command& c : list.commands) custom = custom || c.shader != 0;
    if (!list.uniforms.empty() || custom) {
        if (!ensure_frame_uniforms(s, f, (int64_t)list.uniforms.size())) ok = false;
        else if (!list.uniforms.empty()) memcpy(f.uniforms.mapped, list.uniforms.data(), list.uniforms.size());
    }
    vkResetCommandPool(s->device, f.command_pool, 0);
    VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    VkCommandBuffer cb = f.command_buffer;
    vkBeginCommandBuffer(cb, &bi);
    // What recording changes, kept so that a failed submit can be undone.
    std::vector<Upload> saved_uploads = s->uploads;
    // Taken after the old garbage was freed and before record_uploads appends this frame's staging
    // buffers.
    size_t garbage_mark = s->garbage.size();
    std::vector<VkImageLayout> saved_layouts(s->textures.slots.size());
    for (size_t i = 0; i < saved_layouts.size(); i++) saved_layouts[i] = s->textures.slots[i].value.layout;
    VkImageLayout saved_image_layout = s->image_layouts[image];
    record_uploads(s, cb);

    Pass p;
    p.s = s;
    p.f = &f;
    p.list = &list;
    p.cb = cb;
    p.ok = ok;
    p.screen_view = s->views[image];
    VkImageLayout old = VK_IMAGE_LAYOUT_UNDEFINED;
    // The old picture is kept only if the list asks for no clear and this image was presented
    // before. Otherwise the old layout is UNDEFINED, which discards the contents, and begin_pass
    // clears.
    if (!list.screen.clear && s->image_layouts[image] == VK_IMAGE_LAYOUT_PRESENT_SRC_KHR) {
        old = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
        p.keep_screen = true;
    }
    // The source stage equals the stage at which the submit waits for the acquire semaphore, so
    // the layout change cannot start before the image is really available.
    image_barrier(cb, s->images[image], old, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                  VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT, 0, VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT,
                  VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT);
    if (vbytes > 0 && ok) {
        VkDeviceSize zero = 0;
        vkCmdBindVertexBuffers(cb, 0, 1, &f.vertices.buffer, &zero);
        vkCmdBindIndexBuffer(cb, f.indices.buffer, 0, VK_INDEX_TYPE_UINT32);
    }
    uint32_t custom_draws = 0;
    for (const ren::Draw_Command& c : list.commands) {
        // A change of target ends the pass, and order is preserved: targets 5, 5, 0, 0, 5 give
        // three passes, the last one loading what the first drew.
        if (p.in_pass && p.target != c.target) end_pass(p);
        if (!p.in_pass) begin_pass(p, c.target);
        if (p.skip || !p.ok || c.index_count == 0) continue;
        if (c.shader != 0) draw_custom(p, c, &custom_draws);
        else draw_builtin(p, c);
    }
    if (p.in_pass) end_pass(p);
    // No command drew to the screen, so an empty pass is run for its load operation; the clear
    // still happens.
    if (!p.screen_done) {
        begin_pass(p, 0);
        end_pass(p);
    }
    // No later access is named, because presentation waits on the render_done semaphore instead.
    image_barrier(cb, s->images[image], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                  VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT,
                  VK_PIPELINE_STAGE_2_BOTTOM_OF_PIPE_BIT, 0);
    s->image_layouts[image] = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    vkEndCommandBuffer(cb);

    VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    si.waitSemaphoreCount = 1;
    si.pWaitSemaphores = &f.image_acquired;
    si.pWaitDstStageMask = &wait_stage;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cb;
    si.signalSemaphoreCount = 1;
    // This semaphore belongs to the swapchain image and not to the frame record, since a present
    // may still be waiting on it when the record is used again.
    si.pSignalSemaphores = &s->render_done[image];
    // Test hook: fails one submit without touching the queue, which exercises the undo path below.
    if (test_fail_next_submit) {
        test_fail_next_submit = false;
        res = VK_ERROR_OUT_OF_HOST_MEMORY;
    } else {
        res = check_lost(s, vkQueueSubmit(s->queue, 1, &si, f.fence));
    }
    if (res != VK_SUCCESS) {
        logf(Log_Level::Error, "ren_vulkan: submitting a frame failed: %s", result_name(res));
        if (res == VK_ERROR_DEVICE_LOST) return 2;
        // Nothing of the frame ran: the uploads go back in the queue (their
        // staging buffers off the garbage list) and every image keeps the
        // layout it had before recording.
        s->garbage.resize(garbage_mark);
        s->uploads.clear();
        // Uploads whose texture is gone are left out, because record_uploads has already destroyed
        // their staging buffers and the saved copies hold dead handles.
        for (const Upload& u : saved_uploads)
            if (ren::pool_get(s->textures, u.texture)) s->uploads.push_back(u);
        for (size_t i = 0; i < saved_layouts.size() && i < s->textures.slots.size(); i++)
            s->textures.slots[i].value.layout = saved_layouts[i];
        s->image_layouts[image] = saved_image_layout;
        recover_frame(s, f);
        return 1;
    }
    // Both counters advance only after a successful submit. That keeps the garbage tags matched to
    // the fences, and a failed frame is retried with the same record.
    s->frame_index = (s->frame_index + 1) % 2;
    s->frames_submitted += 1;

    VkPresentInfoKHR pi{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    pi.waitSemaphoreCount = 1;
    pi.pWaitSemaphores = &s->render_done[image];
    pi.swapchainCount = 1;
    pi.pSwapchains = &s->swapchain;
    pi.pImageIndices = &image;
    res = check_lost(s, vkQueuePresentKHR(s->queue, &pi));
    if (res == VK_SUCCESS || res == VK_SUBOPTIMAL_KHR) return 0;
    if (res == VK_ERROR_DEVICE_LOST) return 2;
    // The submit itself went through, so nothing is undone; only the swapchain is rebuilt before
    // the next frame.
    s->swapchain_stale = true;
    return 1;
}

// [SECTION] Read-back

bool end_once(State* s, VkCommandBuffer cb) {
    bool ok = vkEndCommandBuffer(cb) == VK_SUCCESS;
    if (ok) {
        VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
        si.commandBufferCount = 1;
        si.pCommandBuffers = &cb;
        VkResult r = check_lost(s, vkQueueSubmit(s->queue, 1, &si, VK_NULL_HANDLE));
        if (r != VK_SUCCESS) {
            logf(Log_Level::Error, "ren_vulkan: queue submit failed: %s", result_name(r));
            ok = false;
        } else {
            ok = check_lost(s, vkQueueWaitIdle(s->queue)) == VK_SUCCESS;
        }
    }
    vkFreeCommandBuffers(s->device, s->upload_pool, 1, &cb);
    return ok;
}

// Allocates and opens a one-time command buffer. When it returns false there is nothing to free;
// after true the caller must pass the buffer to end_once.
static bool begin_once(State* s, VkCommandBuffer* cb) {
    VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    ai.commandPool = s->upload_pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    if (vkAllocateCommandBuffers(s->device, &ai, cb) != VK_SUCCESS) return false;
    VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (vkBeginCommandBuffer(*cb, &bi) != VK_SUCCESS) {
        vkFreeCommandBuffers(s->device, s->upload_pool, 1, cb);
        return false;
    }
    return true;
}

// Copies a texture's pixels to the CPU and stalls the whole device to do it, so it does not belong
// in a per-frame path. On failure `out` is left empty.
bool backend_read_texture(ren::Renderer* r, uint32_t tex, ren::Texture_Pixels* out) {
    State* s = state_of(r);
    *out = ren::Texture_Pixels{};
    if (s->device_lost) return false;
    vkDeviceWaitIdle(s->device);
    // Queued uploads run first, so the read sees pixels set since the last frame. They leave the
    // queue here and the next frame does not repeat them.
    if (!s->uploads.empty()) {
        VkCommandBuffer cb;
        if (!begin_once(s, &cb)) return false;
        record_uploads(s, cb);
        if (!end_once(s, cb)) return false;
    }
    // The lookup comes after the uploads were recorded, so t->layout below already reflects them.
    Texture* t = ren::pool_get(s->textures, tex);
    if (!t) return false;
    // Rows are tightly packed: 256 by 128 at 4 bytes per pixel is 131072 bytes.
    int64_t size = t->width * t->height * ren::pixel_format_bytes(t->format);
    Host_Buffer hb;
    if (!create_buffer(s, size, VK_BUFFER_USAGE_TRANSFER_DST_BIT, &hb)) return false;
    VkCommandBuffer cb;
    if (!begin_once(s, &cb)) {
        destroy_buffer(s, &hb);
        return false;
    }
    VkImageLayout layout = t->layout;
    image_barrier(cb, t->image, layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, SAMPLE_OR_DRAW,
                  VK_ACCESS_2_SHADER_SAMPLED_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT,
                  VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_READ_BIT);
    VkBufferImageCopy c{};
    c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    c.imageExtent = {(uint32_t)t->width, (uint32_t)t->height, 1};
    vkCmdCopyImageToBuffer(cb, t->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, hb.buffer, 1, &c);
    // Back to where it was; a texture never uploaded stays undefined-safe
    // by going to the shader-read layout every later pass expects.
    VkImageLayout back = layout == VK_IMAGE_LAYOUT_UNDEFINED ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL : layout;
    image_barrier(cb, t->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, back, VK_PIPELINE_STAGE_2_TRANSFER_BIT,
                  VK_ACCESS_2_TRANSFER_READ_BIT, SAMPLE_OR_DRAW,
                  VK_ACCESS_2_SHADER_SAMPLED_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT |
                      VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT);
    t->layout = back;
    bool ok = end_once(s, cb);
    if (ok) {
        out->width = t->width;
        out->height = t->height;
        out->format = t->format;
        // end_once has waited for the queue, so the copy into the mapped buffer is complete. The
        // pixels are copied out before the buffer is destroyed.
        const uint8_t* src = static_cast<const uint8_t*>(hb.mapped);
        out->pixels.assign(src, src + size);
    }
    destroy_buffer(s, &hb);
    return ok;
}

}  // namespace ren_vulkan
