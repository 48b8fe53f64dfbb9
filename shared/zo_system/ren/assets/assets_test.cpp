// The embedded assets against the files they came from, and the library's
// replace-and-destroy rules.
#include "shared/zo_system/ren/assets/assets.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

using namespace ren_assets;

// Checks that the embedded fonts equal their source files byte for byte, that the shader modules
// carry the expected SPIR-V header, and that the library destroys a shader when it is replaced or
// removed. read_all loads a source font whole and gives an empty vector when the file cannot be
// opened. The library test needs no graphics device: a back end with a single function records the
// handles it is told to destroy.
std::vector<uint8_t> read_all(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

TEST(assets, embedded_bytes_match_their_sources) {
    struct Case {
        const char* file;
        std::span<const uint8_t> bytes;
    };
    const Case cases[] = {
        {"NotoSans-Regular.ttf", NOTO_SANS_REGULAR},          {"LiberationSans-Bold.ttf", LIBERATION_SANS_BOLD},
        {"NotoSansJP-Regular-subset.otf", CJK_FONTS[CJK_JP]}, {"NotoSansTC-Regular-subset.otf", CJK_FONTS[CJK_TC]},
        {"NotoSansSC-Regular-subset.otf", CJK_FONTS[CJK_SC]}, {"NotoSansKR-Regular-subset.otf", CJK_FONTS[CJK_KR]},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> want = read_all(test_source_dir() + "/resources/fonts/" + c.file);
        // A missing file reads as empty and would match an empty span, so this stops the test
        // before such a comparison.
        ASSERT_FALSE(want.empty()) << c.file;
        EXPECT_TRUE(std::equal(want.begin(), want.end(), c.bytes.begin(), c.bytes.end())) << c.file;
    }
    // Every module is SPIR-V 1.5 (what a Vulkan 1.2 device takes).
    const std::span<const uint32_t> mods[] = {
        VERTEX_SPV, FRAGMENT_TEXTURED_SPV,        FRAGMENT_COVERAGE_SPV, FRAGMENT_SDF_SPV, BG_SPV,
        GLASS_SPV,  builtin_shader("blur")->spirv};
    for (auto m : mods) {
        // A SPIR-V header is five words long, so a module with more than five holds at least some
        // instructions.
        ASSERT_GT(m.size(), 5u);
        // The magic number also shows that the words are read in the right byte order.
        EXPECT_EQ(m[0], 0x07230203u);
        // The version word holds the major number in bits 16 to 23 and the minor in bits 8 to 15,
        // so 1.5 is 0x00010500.
        EXPECT_EQ(m[1], 0x00010500u);
    }
    EXPECT_EQ(builtin_shader("neon"), nullptr);
}

// The lambda below captures nothing, so it writes the destroyed handles to these globals.
int g_destroyed[8];
int g_ndestroyed = 0;

TEST(assets, library_replaces_and_destroys) {
    ren::Renderer r;
    ren::Backend b;
    b.destroy_shader = [](ren::Renderer*, uint32_t s) { g_destroyed[g_ndestroyed++] = (int)s; };
    ren::renderer_init(r, b, 10, 10);
    Library lib;
    Shader_Entry e;
    e.shader = 5;
    e.texture_names = {"texture0"};
    shader_add(lib, r, "blur", e);
    e.shader = 6;
    shader_add(lib, r, "blur", e);  // the old "blur" is destroyed first
    ASSERT_EQ(g_ndestroyed, 1);
    EXPECT_EQ(g_destroyed[0], 5);
    EXPECT_EQ(shader_find(lib, "blur")->shader, 6u);
    EXPECT_EQ(shader_find(lib, "blur")->name, "blur");
    shader_remove(lib, r, "blur");
    // The second removal finds no entry, so the count ends at 2: handle 5 from the replacement and
    // 6 from the first removal.
    shader_remove(lib, r, "blur");
    EXPECT_EQ(g_ndestroyed, 2);
    EXPECT_EQ(shader_find(lib, "blur"), nullptr);

    // The library borrows these bytes, so the arrays have to outlive their entries.
    const uint8_t a[3] = {1, 2, 3}, z[2] = {9, 9};
    font_add(lib, "f", a);
    font_add(lib, "f", z);
    EXPECT_EQ(font_find(lib, "f")->bytes.size(), 2u);
    EXPECT_FALSE(font_find(lib, "f")->owned);
    font_remove(lib, "f");
    EXPECT_EQ(font_find(lib, "f"), nullptr);
}

}  // namespace
