#pragma once
// A back-end table for tests, with no GPU: textures live in memory (the
// font atlases fill and read back as on a real device, so the embedded
// fonts measure and lay out text), shaders are remembered by their
// description, and render keeps a copy of the last draw list it was given.
// Counters say what the code under test asked for; switches make texture
// or shader creation fail. Main thread only, like the renderer.
#include "shared/zo_system/ren/ren.h"

#include <cstdint>
#include <vector>

namespace ren {

struct Memory_Texture {
    Texture_Desc desc;  // pixels span empty; the bytes are below
    std::vector<uint8_t> pixels;
    bool live = false;
};

struct Memory_Shader {
    int64_t uniform_size = 0;
    int64_t texture_count = 0;
    size_t words = 0;
    bool live = false;
};

struct Memory_Backend {
    std::vector<Memory_Texture> textures;  // handle = index + 1
    std::vector<Memory_Shader> shaders;    // handle = index + 1
    bool refuse_textures = false;
    bool refuse_render_targets = false;
    bool refuse_shaders = false;
    int64_t textures_made = 0, textures_destroyed = 0;
    int64_t shaders_made = 0, shaders_destroyed = 0;
    int64_t renders = 0, resizes = 0;
    Draw_List last;  // the list of the last render
};

// The table over `state` (which must outlive the renderer).
Backend memory_backend(Memory_Backend* state);

}  // namespace ren
