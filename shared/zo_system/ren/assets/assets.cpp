// The embedded assets and the name library.
#include "shared/zo_system/ren/assets/assets.h"

#define ZO_ASSET(sym) extern "C" const uint8_t sym[], sym##_end[];
ZO_ASSET(zo_font_noto_sans_regular)
ZO_ASSET(zo_font_liberation_sans_bold)
ZO_ASSET(zo_font_cjk_jp)
ZO_ASSET(zo_font_cjk_tc)
ZO_ASSET(zo_font_cjk_sc)
ZO_ASSET(zo_font_cjk_kr)
ZO_ASSET(zo_spv_quad_vert)
ZO_ASSET(zo_spv_textured_frag)
ZO_ASSET(zo_spv_coverage_frag)
ZO_ASSET(zo_spv_sdf_frag)
ZO_ASSET(zo_spv_blur_frag)
ZO_ASSET(zo_spv_bg_frag)
ZO_ASSET(zo_spv_glass_frag)
#undef ZO_ASSET

namespace ren_assets {

static std::span<const uint8_t> bytes(const uint8_t* a, const uint8_t* b) {
    return {a, (size_t)(b - a)};
}

// SPIR-V is a whole number of 32-bit words, aligned by the embedding.
static std::span<const uint32_t> words(const uint8_t* a, const uint8_t* b) {
    return {reinterpret_cast<const uint32_t*>(a), (size_t)(b - a) / 4};
}

const std::span<const uint8_t> NOTO_SANS_REGULAR =
    bytes(zo_font_noto_sans_regular, zo_font_noto_sans_regular_end);
const std::span<const uint8_t> LIBERATION_SANS_BOLD =
    bytes(zo_font_liberation_sans_bold, zo_font_liberation_sans_bold_end);
const std::span<const uint8_t> CJK_FONTS[4] = {
    bytes(zo_font_cjk_jp, zo_font_cjk_jp_end),
    bytes(zo_font_cjk_tc, zo_font_cjk_tc_end),
    bytes(zo_font_cjk_sc, zo_font_cjk_sc_end),
    bytes(zo_font_cjk_kr, zo_font_cjk_kr_end),
};

const std::span<const uint32_t> VERTEX_SPV = words(zo_spv_quad_vert, zo_spv_quad_vert_end);
const std::span<const uint32_t> FRAGMENT_TEXTURED_SPV =
    words(zo_spv_textured_frag, zo_spv_textured_frag_end);
const std::span<const uint32_t> FRAGMENT_COVERAGE_SPV =
    words(zo_spv_coverage_frag, zo_spv_coverage_frag_end);
const std::span<const uint32_t> FRAGMENT_SDF_SPV = words(zo_spv_sdf_frag, zo_spv_sdf_frag_end);
const std::span<const uint32_t> BG_SPV = words(zo_spv_bg_frag, zo_spv_bg_frag_end);
const std::span<const uint32_t> GLASS_SPV = words(zo_spv_glass_frag, zo_spv_glass_frag_end);

static const std::string_view BLUR_TEXTURES[] = {"texture0"};
static const Builtin_Shader BUILTIN_ROWS[] = {
    {"blur", words(zo_spv_blur_frag, zo_spv_blur_frag_end), 8, 1, BLUR_TEXTURES},
};
const std::span<const Builtin_Shader> BUILTIN_SHADERS = BUILTIN_ROWS;

const Builtin_Shader* builtin_shader(std::string_view name) {
    for (const Builtin_Shader& s : BUILTIN_SHADERS)
        if (s.name == name) return &s;
    return nullptr;
}

Font_Entry& font_add(Library& lib, std::string_view name, std::span<const uint8_t> bytes) {
    font_remove(lib, name);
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

Shader_Entry& shader_add(Library& lib, ren::Renderer& r, std::string_view name,
                         const Shader_Entry& e) {
    shader_remove(lib, r, name);
    Shader_Entry& s = lib.shaders[std::string(name)];
    s = e;
    s.name = std::string(name);
    return s;
}

void shader_remove(Library& lib, ren::Renderer& r, std::string_view name) {
    auto it = lib.shaders.find(std::string(name));
    if (it == lib.shaders.end()) return;
    ren::destroy_shader(r, it->second.shader);
    lib.shaders.erase(it);
}

const Shader_Entry* shader_find(const Library& lib, std::string_view name) {
    auto it = lib.shaders.find(std::string(name));
    return it == lib.shaders.end() ? nullptr : &it->second;
}

void library_destroy(Library& lib, ren::Renderer& r) {
    for (auto& [name, e] : lib.shaders) ren::destroy_shader(r, e.shader);
    lib.shaders.clear();
    lib.fonts.clear();
}

} // namespace ren_assets
