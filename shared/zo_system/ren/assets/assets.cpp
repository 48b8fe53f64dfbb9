// The embedded assets and the name library.
#include "shared/zo_system/ren/assets/assets.h"

#include "shared/zo_system/base/embed.h"

// Gives typed views of the fonts and shaders linked into the program, and keeps a library of fonts
// and created shaders by name. The views copy nothing: fonts stay bytes, shader modules are seen
// as 32-bit words. In the library a name has at most one entry, so adding first removes the old
// one. Fonts need no renderer, but removing a shader goes through one, because its handle belongs
// to the back end.
VRNT_EMBEDDED(zo_font_noto_sans_regular);
VRNT_EMBEDDED(zo_font_liberation_sans_bold);
VRNT_EMBEDDED(zo_font_cjk_jp);
VRNT_EMBEDDED(zo_font_cjk_tc);
VRNT_EMBEDDED(zo_font_cjk_sc);
VRNT_EMBEDDED(zo_font_cjk_kr);
VRNT_EMBEDDED(zo_spv_quad_vert);
VRNT_EMBEDDED(zo_spv_textured_frag);
VRNT_EMBEDDED(zo_spv_coverage_frag);
VRNT_EMBEDDED(zo_spv_sdf_frag);
VRNT_EMBEDDED(zo_spv_blur_frag);
VRNT_EMBEDDED(zo_spv_bg_frag);
VRNT_EMBEDDED(zo_spv_glass_frag);

namespace ren_assets {

// SPIR-V is a whole number of 32-bit words, aligned by the embedding.
static std::span<const uint32_t> words_of(std::span<const uint8_t> b) {
    // The count is in words, not bytes: 4096 bytes give 1024 words, and leftover bytes at the end
    // would be dropped.
    return {reinterpret_cast<const uint32_t*>(b.data()), b.size() / 4};
}

const std::span<const uint8_t> NOTO_SANS_REGULAR = VRNT_EMBEDDED_SPAN(zo_font_noto_sans_regular);
const std::span<const uint8_t> LIBERATION_SANS_BOLD = VRNT_EMBEDDED_SPAN(zo_font_liberation_sans_bold);
// The order has to match the indices CJK_JP, CJK_TC, CJK_SC and CJK_KR in the header.
const std::span<const uint8_t> CJK_FONTS[4] = {
    VRNT_EMBEDDED_SPAN(zo_font_cjk_jp),
    VRNT_EMBEDDED_SPAN(zo_font_cjk_tc),
    VRNT_EMBEDDED_SPAN(zo_font_cjk_sc),
    VRNT_EMBEDDED_SPAN(zo_font_cjk_kr),
};

// These spans are filled in during static initialisation, as the cast in words_of is no constant
// expression. Another file's static initialiser may run earlier and must not read them.
const std::span<const uint32_t> VERTEX_SPV = words_of(VRNT_EMBEDDED_SPAN(zo_spv_quad_vert));
const std::span<const uint32_t> FRAGMENT_TEXTURED_SPV = words_of(VRNT_EMBEDDED_SPAN(zo_spv_textured_frag));
const std::span<const uint32_t> FRAGMENT_COVERAGE_SPV = words_of(VRNT_EMBEDDED_SPAN(zo_spv_coverage_frag));
const std::span<const uint32_t> FRAGMENT_SDF_SPV = words_of(VRNT_EMBEDDED_SPAN(zo_spv_sdf_frag));
const std::span<const uint32_t> BG_SPV = words_of(VRNT_EMBEDDED_SPAN(zo_spv_bg_frag));
const std::span<const uint32_t> GLASS_SPV = words_of(VRNT_EMBEDDED_SPAN(zo_spv_glass_frag));

static const std::string_view BLUR_TEXTURES[] = {"texture0"};
// The 8 is the uniform size in bytes, one vec2 of two floats; the 1 has to agree with the number
// of names in BLUR_TEXTURES.
static const Builtin_Shader BUILTIN_ROWS[] = {
    {"blur", words_of(VRNT_EMBEDDED_SPAN(zo_spv_blur_frag)), 8, 1, BLUR_TEXTURES},
};
const std::span<const Builtin_Shader> BUILTIN_SHADERS = BUILTIN_ROWS;

const Builtin_Shader* builtin_shader(std::string_view name) {
    for (const Builtin_Shader& s : BUILTIN_SHADERS)
        if (s.name == name) return &s;
    return nullptr;
}

Font_Entry& font_add(Library& lib, std::string_view name, std::span<const uint8_t> bytes) {
    font_remove(lib, name);
    // The reference returned stays valid while other names are added or removed, but ends when
    // this name is removed or replaced.
    Font_Entry& e = lib.fonts[std::string(name)];
    e.name = std::string(name);
    e.bytes = bytes;
    e.owned = false;
    return e;
}

void font_remove(Library& lib, std::string_view name) {
    auto it = lib.fonts.find(std::string(name));
    if (it != lib.fonts.end()) lib.fonts.erase(it);
}

const Font_Entry* font_find(const Library& lib, std::string_view name) {
    auto it = lib.fonts.find(std::string(name));
    return it == lib.fonts.end() ? nullptr : &it->second;
}

Shader_Entry& shader_add(Library& lib, ren::Renderer& r, std::string_view name, const Shader_Entry& e) {
    shader_remove(lib, r, name);
    Shader_Entry& s = lib.shaders[std::string(name)];
    s = e;
    s.name = std::string(name);
    return s;
}

void shader_remove(Library& lib, ren::Renderer& r, std::string_view name) {
    auto it = lib.shaders.find(std::string(name));
    if (it == lib.shaders.end()) return;
    // The handle is read from the entry, so the shader is destroyed before the entry is erased. An
    // unknown name has already returned, which makes a second removal harmless.
    ren::destroy_shader(r, it->second.shader);
    lib.shaders.erase(it);
}

const Shader_Entry* shader_find(const Library& lib, std::string_view name) {
    auto it = lib.shaders.find(std::string(name));
    return it == lib.shaders.end() ? nullptr : &it->second;
}

void library_destroy(Library& lib, ren::Renderer& r) {
    // Call this before renderer_destroy: that resets the renderer's back end table, and the
    // shaders could no longer be destroyed through it.
    for (auto& [name, e] : lib.shaders) ren::destroy_shader(r, e.shader);
    lib.shaders.clear();
    lib.fonts.clear();
}

}  // namespace ren_assets
