#pragma once
// TrueType fonts over stb_truetype: opens a registered face, rasterises
// glyphs on demand into one 1024 x 1024 single-channel atlas per font, and
// answers metrics and kerning. Every font carries the four CJK faces as
// fallbacks, in the order the UI language prefers.
//
// Only the fonts carried in the program (ren_assets) are ever given to
// stb_truetype: it is not safe on untrusted font files.
// Main (UI) thread only.
#include "shared/zo_system/ren/assets/assets.h"
#include "shared/zo_system/ren/ren.h"
#include "shared/zo_system/ren/text.h"

#include <span>
#include <string_view>

namespace ren_ttf {

inline constexpr int64_t ATLAS_SIZE = 1024;
inline constexpr int MAX_FALLBACKS = 8;

// unitsPerEm of the font's 'head' table, or 0 when it cannot be read.
float units_per_em(std::span<const uint8_t> bytes);

// The font registered under `id`, at `em_px` pixels per em, with the CJK
// faces of ren_assets::CJK_FONTS as fallbacks in `cjk_order` (indices 0 JP,
// 1 TC, 2 SC, 3 KR). Null when the id is unknown, the face unreadable or the
// renderer cannot make the atlas. Free with ren::font_destroy.
ren::Font* font_make(ren::Renderer& r, const ren_assets::Library& lib, std::string_view id, float em_px,
                     std::span<const int> cjk_order);

}  // namespace ren_ttf
