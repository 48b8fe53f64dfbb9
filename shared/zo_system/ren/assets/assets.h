#pragma once
// Assets carried in the program and the library that names them.
//
// The fonts (Noto Sans Regular, Liberation Sans Bold and the four CJK
// fallback faces) and the SPIR-V shaders are linked into the program; the
// spans below point at them for the whole run. The Library registers fonts
// and created shaders by name. Main (UI) thread only.
#include "shared/zo_system/ren/ren.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ren_assets {

// [SECTION] Embedded bytes

extern const std::span<const uint8_t> NOTO_SANS_REGULAR;
extern const std::span<const uint8_t> LIBERATION_SANS_BOLD;
// The CJK fallback faces by index: 0 JP, 1 TC, 2 SC, 3 KR.
extern const std::span<const uint8_t> CJK_FONTS[4];
inline constexpr int CJK_JP = 0, CJK_TC = 1, CJK_SC = 2, CJK_KR = 3;

// The renderer's own shaders.
extern const std::span<const uint32_t> VERTEX_SPV;
extern const std::span<const uint32_t> FRAGMENT_TEXTURED_SPV;
extern const std::span<const uint32_t> FRAGMENT_COVERAGE_SPV;
extern const std::span<const uint32_t> FRAGMENT_SDF_SPV;
// The window's background and glass panes (uniforms 12 and 56 bytes; the
// glass samples one texture).
extern const std::span<const uint32_t> BG_SPV;
extern const std::span<const uint32_t> GLASS_SPV;

struct Builtin_Shader {
    std::string_view name;
    std::span<const uint32_t> spirv;
    int64_t uniform_size = 0;
    int64_t texture_count = 0;
    std::span<const std::string_view> texture_names;  // binding order
};

// Custom shaders carried in the program: "blur" (uniform step_uv, vec2;
// one texture "texture0").
extern const std::span<const Builtin_Shader> BUILTIN_SHADERS;
// The row of that name, or null (a linear search).
const Builtin_Shader* builtin_shader(std::string_view name);

// [SECTION] Library

struct Font_Entry {
    std::string name;                // owned copy
    std::span<const uint8_t> bytes;  // not copied: the caller keeps them alive
    bool owned = false;              // bytes freed with the entry
    std::vector<uint8_t> owned_bytes;
};

struct Shader_Entry {
    std::string name;  // owned copy
    uint32_t shader = 0;
    int64_t uniform_size = 0;
    int64_t texture_count = 0;
    std::vector<std::string> texture_names;  // owned copies
};

struct Library {
    std::unordered_map<std::string, Font_Entry> fonts;
    std::unordered_map<std::string, Shader_Entry> shaders;
};

// Registers borrowed font bytes under a name, replacing an older entry.
Font_Entry& font_add(Library& lib, std::string_view name, std::span<const uint8_t> bytes);
void font_remove(Library& lib, std::string_view name);
const Font_Entry* font_find(const Library& lib, std::string_view name);
// Stores an entry under a name; an older entry is first removed (its shader destroyed).
Shader_Entry& shader_add(Library& lib, ren::Renderer& r, std::string_view name, const Shader_Entry& e);
// Destroys the entry's shader through the back end and deletes it.
void shader_remove(Library& lib, ren::Renderer& r, std::string_view name);
const Shader_Entry* shader_find(const Library& lib, std::string_view name);
// Removes every shader (destroying them) and every font.
void library_destroy(Library& lib, ren::Renderer& r);

}  // namespace ren_assets
