// The translated window on the in-memory back end with the real fonts: in
// every language, the Home tab, the option tabs, the Input Map and the dialogs draw
// no text that `fit` has to cut for its box, and no character that no font
// of the language has.
#include "launcher/core/deps.h"
#include "launcher/core/paths.h"
#include "launcher/screens/kit_test_util.h"
#include "launcher/screens/text_fit.h"
#include "launcher/screens/window.h"
#include "shared/zo_i18n/i18n.h"
#include "shared/zo_system/ren/text.h"
#include "tests/support/support.h"

#include <mutex>
#include <string>
#include <vector>

namespace launcher {
namespace {

struct Fit : Kit {
    std::vector<std::string> cuts;

    void SetUp() override {
        Kit::SetUp();
        data_dir = test_temp_dir();
        zo_i18n::i18n_init();
        tab = 0;
        lang_next = -1;
        update_dialog = 0;
        no_compiler_dialog = 2;
        confirm_discard = confirm_hd_discard = confirm_hd_uninstall = false;
        std::lock_guard<std::mutex> lock(deps_mutex);
        deps[(int)Dep_Kind::Compiler] = Dep{};
        fit_cuts = &cuts;
    }
    void TearDown() override {
        fit_cuts = nullptr;
        zo_i18n::lang_select(0);
        update_dialog = 0;
        no_compiler_dialog = 2;
        confirm_discard = confirm_hd_discard = confirm_hd_uninstall = false;
        tab = 0;
        Kit::TearDown();
    }
    // The texts cut in one frame of the window.
    std::vector<std::string> frame() {
        cuts.clear();
        begin(-1, -1);
        ui.modal = window_modal();
        draw_window(ui);
        end();
        return cuts;
    }
};

// Whether a text has a character that the language's fonts draw as '?'.
bool has_missing_glyph(ren::Font* f, std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        uint32_t c = 0;
        unsigned char b = (unsigned char)text[i];
        int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        c = n == 1 ? b : b & (0x7F >> n);
        for (int k = 1; k < n && i + k < text.size(); k++) c = (c << 6) | ((unsigned char)text[i + k] & 0x3F);
        i += n;
        if (c == '?' || c < 0x20) continue;
        ren::Glyph g;
        if (!ren::glyph_of(f, c, &g) || g.rune != c) return true;
    }
    return false;
}

TEST_F(Fit, home_options_input_map_and_the_dialogs_cut_no_text_in_any_language) {
    struct View {
        const char* name;
        int64_t tab, update, uninstall, compiler;
    };
    const View views[] = {
        {"Home", 0, 0, 0, 2},
        {"Build Options", 3, 0, 0, 2},
        {"Game Options", 2, 0, 0, 2},
        {"Input Map", 5, 0, 0, 2},
        {"the update dialog", 0, 1, 0, 2},
        {"the uninstall dialog", 0, 0, 1, 2},
        {"the no-compiler dialog", 0, 0, 0, 1},
    };
    for (int64_t lang = 0; lang < 12; lang++) {
        zo_i18n::lang_select(lang);
        ASSERT_EQ(zo_i18n::lang_cur, lang);
        fonts_make(ui);
        for (const View& v : views) {
            tab = v.tab;
            update_dialog = v.update;
            confirm_hd_uninstall = v.uninstall != 0;
            no_compiler_dialog = v.compiler;
            frame();  // the frame of the switch
            std::vector<std::string> cut = frame();
            for (const std::string& t : cut) {
                ADD_FAILURE() << zo_i18n::LANGS[lang].code << ", " << v.name << ": cut: " << zo_i18n::tr(t);
            }
        }
    }
}

// Every translation of every catalog is drawn with glyphs of the
// language's fonts, in the regular and the bold face.
TEST_F(Fit, every_translation_has_its_glyphs) {
    for (int64_t lang = 1; lang < 12; lang++) {
        zo_i18n::lang_select(lang);
        fonts_make(ui);
        const zo_i18n::Text_Table& table = zo_i18n::catalog.texts[size_t(zo_i18n::catalog.current)];
        for (const zo_i18n::Text_Entry& e : table.entries) {
            if (!e.present) continue;
            for (ren::Font* f : {ui.font_body, ui.font_bold}) {
                EXPECT_FALSE(has_missing_glyph(f, e.text)) << zo_i18n::LANGS[lang].code << ": " << e.text;
            }
        }
    }
}

} // namespace
} // namespace launcher
