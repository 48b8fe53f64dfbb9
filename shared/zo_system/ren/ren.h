#pragma once
// Renderer front: the back-end-neutral half of the drawing library.
//
// Every frame the UI records rectangles, images, glyph quads and
// custom-shader quads into the Renderer's Draw_List; the front turns each
// call into four vertices, six indices and a draw command, applying the
// clip, origin offset, tint, blend and render-target stacks, and merges
// consecutive compatible quads into one command. end_frame hands the list
// to the back end through the thirteen-slot Backend table at the head of
// the Renderer. An all-empty table (the null back end) makes every
// operation a no-op, so callers never need to know whether a GPU exists.
//
// Also here: the generational handle pools the back end keeps its textures
// and shaders in, and create_first, which picks the back end at start-up.
//
// Main (UI) thread only; nothing here locks.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/zo_i18n/i18n.h"

namespace ren {

// [SECTION] Log facility
//
// The back end, the fonts and the platform report problems as lines with a
// level and a "ren_vulkan: " / "ren_ttf: " prefix. Without a sink (the
// launcher installs none) the lines go nowhere.

enum class Log_Level : uint8_t { Debug = 0, Info = 1, Warning = 2, Error = 3 };
extern void (*log_sink)(Log_Level level, std::string_view line);
void logf(Log_Level level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// [SECTION] Plain value types

// Colours are 0xAABBGGRR: in memory red, green, blue, alpha.
using Color = uint32_t;

struct Rect {
    int64_t x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Rect&) const = default;
};

// The vertex input of every pipeline: 20 bytes.
struct Vertex {
    float x = 0, y = 0;  // target pixels, origin top left
    float u = 0, v = 0;
    Color color = 0;  // read as four unsigned normalised bytes
};
static_assert(sizeof(Vertex) == 20, "a vertex is 20 bytes");

enum class Material : uint8_t { Solid = 0, Textured = 1, Coverage = 2, Sdf = 3 };
enum class Blend : uint8_t { Alpha = 0, Opaque = 1, Additive = 2, Premultiplied = 3, Modulate = 4 };
enum class Filter : uint8_t { Nearest = 0, Linear = 1 };
enum class Wrap : uint8_t { Clamp = 0, Repeat = 1 };
enum class Pixel_Format : uint8_t { RGBA8 = 0, R8 = 1, RG8 = 2, RGBA16F = 3, RGBA32F = 4 };
enum class Surface_Kind : uint8_t { None = 0, Win32 = 1, Wayland = 2, Cocoa = 3, X11 = 4 };
enum class Backend_Kind : uint8_t { Vulkan = 0 };

// Bytes per pixel of a format; 0 for a value outside the enumeration.
int64_t pixel_format_bytes(Pixel_Format f);

struct Draw_Command {
    uint32_t first_index = 0;
    uint32_t index_count = 0;
    uint32_t texture = 0;  // 0: the back end's 1x1 white texture
    uint32_t target = 0;   // render-target texture; 0 = the window
    Material material = Material::Solid;
    Blend blend = Blend::Alpha;
    Rect clip;  // absolute target pixels; always filled in
    // Custom shaders only (all zero otherwise):
    uint32_t shader = 0;
    uint32_t uniform_offset = 0;  // multiple of 256
    uint32_t uniform_size = 0;
    uint32_t first_texture = 0;  // into Draw_List::textures
    uint32_t texture_count = 0;
};

struct Screen_Pass {
    Color clear_color = 0;
    bool clear = false;
    int64_t width = 0, height = 0;  // the window's drawable, pixels
};

struct Offset {
    float x = 0, y = 0;
};

struct Target_Entry {
    uint32_t texture = 0;
    int64_t width = 0, height = 0;
};

// One frame's drawing. The arrays keep their capacity across frames.
struct Draw_List {
    std::vector<Vertex> vertices;
    std::vector<uint32_t> indices;
    std::vector<Draw_Command> commands;
    std::vector<uint8_t> uniforms;   // each custom-shader block starts at a multiple of 256
    std::vector<uint32_t> textures;  // custom shaders' sampled textures, in binding order
    Screen_Pass screen;
    std::vector<Rect> clip_stack;
    std::vector<Offset> offset_stack;
    std::vector<Color> tint_stack;   // empty: 0xFFFFFFFF
    std::vector<Blend> blend_stack;  // empty: Alpha
    std::vector<Target_Entry> target_stack;
    int64_t unbalanced_pops = 0;  // pops on empty stacks this frame (diagnostic)
};

struct Texture_Desc {
    int64_t width = 0, height = 0;  // both must be positive
    Pixel_Format format = Pixel_Format::RGBA8;
    Filter filter = Filter::Nearest;
    Wrap wrap = Wrap::Clamp;
    uint8_t flags = 0;                // bit 0: render target
    Color clear_color = 0;            // carried, not used by the Vulkan back end
    std::span<const uint8_t> pixels;  // empty or exactly w x h x bytes per pixel
};
inline constexpr uint8_t TEXTURE_RENDER_TARGET = 0x01;

struct Shader_Desc {
    std::span<const uint32_t> code;  // fragment shader SPIR-V words
    int64_t uniform_size = 0;        // bytes of the uniform block (set 0, binding 0)
    int64_t texture_count = 0;       // sampled textures at set 1, bindings 0..n-1 (0..16)
};

// What read_texture gives back; pixels rows top to bottom, no gaps.
struct Texture_Pixels {
    int64_t width = 0, height = 0;
    Pixel_Format format = Pixel_Format::RGBA8;
    std::vector<uint8_t> pixels;
};

struct Renderer;

// The back-end table: thirteen pointer-sized slots. Every procedure slot
// gets the Renderer first and reaches the back end's state through `state`.
// Callers test a slot before calling it; the all-empty table draws nothing.
struct Backend {
    Backend_Kind kind = Backend_Kind::Vulkan;  // slot 0
    std::string_view description;              // slots 1-2 (owned by the state)
    void* state = nullptr;                     // slot 3
    void (*resize)(Renderer*, int64_t width, int64_t height) = nullptr;
    bool (*create_texture)(Renderer*, const Texture_Desc&, uint32_t* out) = nullptr;
    bool (*update_texture)(Renderer*, uint32_t tex, Rect r, std::span<const uint8_t> px) = nullptr;
    void (*destroy_texture)(Renderer*, uint32_t tex) = nullptr;
    bool (*create_shader)(Renderer*, const Shader_Desc&, uint32_t* out) = nullptr;
    void (*destroy_shader)(Renderer*, uint32_t shader) = nullptr;
    uint8_t (*render)(Renderer*, const Draw_List&) = nullptr;  // 0 drawn, 1 skipped, 2 lost
    bool (*read_texture)(Renderer*, uint32_t tex, Texture_Pixels* out) = nullptr;
    void (*destroy)(Renderer*) = nullptr;
};
static_assert(sizeof(Backend) == 13 * sizeof(void*), "the back-end table has thirteen slots");

struct Renderer {
    Backend backend;
    Draw_List list;
    int64_t width = 0, height = 0;  // the window's drawable, pixels
    uint64_t frame = 0;             // +1 per end_frame
};

// What a back end is created for. On Linux the window is an SDL window made
// with the Vulkan flag; the platform layer hands over the instance
// extensions SDL names and its surface maker, so the back end never links
// SDL itself.
struct Surface {
    Surface_Kind kind = Surface_Kind::None;
    void* window = nullptr;  // the SDL window
    std::vector<std::string> instance_extensions;
    // Makes a VkSurfaceKHR for `window` on `instance` (a VkInstance); false on failure.
    bool (*create_vk_surface)(void* window, void* instance, uint64_t* out) = nullptr;
    int64_t width = 0, height = 0;  // drawable, pixels
    float scale = 1;                // pixels per point
};

struct Probe_Result {
    bool available = false;
    std::string summary;      // "Vulkan 1.3 on <device>" when available
    std::string device_name;  // empty when unavailable
    zo_i18n::Text why;        // the reason it is not available, shown in the user's language
};

struct Backend_Entry {
    Backend_Kind kind = Backend_Kind::Vulkan;
    Probe_Result (*probe)() = nullptr;
    uint8_t (*create)(const Surface&, Backend* out) = nullptr;  // 0 = created
    bool new_window = false;                                    // a failed create asks for the window to be made again
};

struct Create_Attempt {
    Backend_Kind kind = Backend_Kind::Vulkan;
    Probe_Result probe;
    bool create_tried = false;
    uint8_t create_error = 0;
};

struct Create_Report {
    Backend_Kind chosen = Backend_Kind::Vulkan;  // only meaningful when a back end was made
    Create_Attempt attempts[3];
    int64_t attempt_count = 0;
    bool new_window = false;
    int64_t resume = 0;  // 1-based position in the order of the kind that asked for a new window
};

inline constexpr Backend_Kind DEFAULT_ORDER[] = {Backend_Kind::Vulkan};
inline constexpr uint32_t QUAD_INDICES[6] = {0, 1, 2, 0, 2, 3};

// [SECTION] Handle pools
//
// A handle is generation << 20 | (slot index + 1): 0 is never valid, at most
// 0xFFFFF slots exist, and a reused slot's old handles are refused because
// the generation moved on.

inline constexpr uint32_t POOL_MAX_SLOTS = 0xFFFFF;

template <class T>
struct Pool {
    struct Slot {
        T value{};
        uint32_t generation = 0;
        bool live = false;
    };
    std::vector<Slot> slots;
    std::vector<uint32_t> free;  // slot indices, last in first out
    int64_t live = 0;
};

// The handle of the stored value; 0 when the pool is full.
template <class T>
uint32_t pool_add(Pool<T>& p, T value) {
    uint32_t index;
    if (!p.free.empty()) {
        index = p.free.back();
        p.free.pop_back();
    } else {
        if (p.slots.size() >= POOL_MAX_SLOTS) return 0;
        index = (uint32_t)p.slots.size();
        p.slots.emplace_back();
    }
    auto& s = p.slots[index];
    s.value = std::move(value);
    s.live = true;
    p.live += 1;
    return s.generation << 20 | (index + 1);
}

// The live value of a handle, or null for 0, a removed slot or an old generation.
template <class T>
T* pool_get(Pool<T>& p, uint32_t handle) {
    uint32_t index = handle & 0xFFFFF;
    if (index == 0 || index > p.slots.size()) return nullptr;
    auto& s = p.slots[index - 1];
    if (!s.live || s.generation != handle >> 20) return nullptr;
    return &s.value;
}

// Invalid handles are ignored.
template <class T>
void pool_remove(Pool<T>& p, uint32_t handle) {
    if (!pool_get(p, handle)) return;
    uint32_t index = (handle & 0xFFFFF) - 1;
    auto& s = p.slots[index];
    s.value = T{};
    s.live = false;
    s.generation = (s.generation + 1) & 0xFFF;
    p.free.push_back(index);
    p.live -= 1;
}

// [SECTION] Renderer life

struct Create_Result {
    Renderer renderer;
    Create_Report report;
};

// Walks `order`, probing and creating the registry's back end for each kind.
// Always gives a usable Renderer: with the created back end's table, or with
// the null table when none could be made (the report says why).
Create_Result create_first(const Surface& surface, std::span<const Backend_Entry> registry,
                           std::span<const Backend_Kind> order);
// Copies the table, empties the draw list and stores the drawable size.
void renderer_init(Renderer& r, const Backend& table, int64_t width, int64_t height);
// Calls the back end's destroy slot, then leaves an all-zero Renderer.
void renderer_destroy(Renderer& r);
void renderer_resize(Renderer& r, int64_t width, int64_t height);
// Empties the draw list (capacity kept) and sets the window pass to clear.
void begin_frame(Renderer& r, Color clear);
// Counts the frame and hands the list to the back end's render slot.
// The result is the slot's (0 drawn, 1 skipped, 2 lost), or 1 without one.
uint8_t end_frame(Renderer& r);

// Slot wrappers: an empty slot does nothing and answers false / 0.
bool create_texture(Renderer& r, const Texture_Desc& d, uint32_t* out);
bool update_texture(Renderer& r, uint32_t tex, Rect rect, std::span<const uint8_t> px);
void destroy_texture(Renderer& r, uint32_t tex);
bool create_shader(Renderer& r, const Shader_Desc& d, uint32_t* out);
void destroy_shader(Renderer& r, uint32_t shader);
bool read_texture(Renderer& r, uint32_t tex, Texture_Pixels* out);

// [SECTION] Drawing

// The primitive every drawing call ends in. `vertices` are the quad's four
// corners; every index must address one of them (0..3), else the call is
// refused and nothing is appended. An empty index list appends nothing.
void emit_command(Draw_List& l, uint32_t texture, Material m, std::span<const Vertex> vertices, uint32_t shader,
                  std::span<const uint32_t> indices, std::span<const uint8_t> uniforms,
                  std::span<const uint32_t> textures);

struct Uv {
    float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
};

void draw_rect(Draw_List& l, Rect r, Color c);
void draw_image(Draw_List& l, uint32_t texture, Rect r, Color c, Material m, Uv uv = {});
void draw_shader(Draw_List& l, uint32_t shader, Rect r, std::span<const uint32_t> textures,
                 std::span<const uint8_t> uniforms, Color c);

void push_clip(Draw_List& l, Rect r);
void pop_clip(Draw_List& l);
void push_blend(Draw_List& l, Blend b);
void pop_blend(Draw_List& l);
void push_tint(Draw_List& l, Color c);
void pop_tint(Draw_List& l);
void push_offset(Draw_List& l, float x, float y);
void pop_offset(Draw_List& l);
// Drawing into a render-target texture: its own origin and a clip of its size.
void push_target(Draw_List& l, uint32_t texture, int64_t width, int64_t height);
void pop_target(Draw_List& l);

// push_target now, pop_target when the scope closes.
struct Target_Scope {
    Draw_List* list;
    ~Target_Scope() { pop_target(*list); }
};
[[nodiscard]] inline Target_Scope scope_target(Draw_List& l, uint32_t texture, int64_t width, int64_t height) {
    push_target(l, texture, width, height);
    return Target_Scope{&l};
}

}  // namespace ren
