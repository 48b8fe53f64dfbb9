// The mod catalog. Index: [SECTION] HD Models+, Body Sculpting, Hard Mode,
// Queries.
#include "launcher/core/mod_catalog.h"
#include "shared/zo_system/base/text.h"

#include "launcher/core/paths.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/lower.h"
#include "shared/zo_system/base/temp.h"

#include <algorithm>
#include <string>

namespace launcher {

// [SECTION] HD Models+

using Sv = std::string_view;

namespace {
constexpr Sv NO_FILES[] = {""};  // never read: spans below take 0 of it

// The variadic part lets one list hold commas, and the array length is deduced from it, so the
// static_asserts further down can measure a list with std::size.
#define LIST(name, ...) constexpr Sv name[] = {__VA_ARGS__}
LIST(C201, "c201");
// Two codes mean twice the output: hdm_applied looks for a .trb and an .imgb per code, so this
// list needs four files and C201 needs two.
LIST(C201_C001, "c201", "c001");
LIST(C202, "c202");
LIST(C203, "c203");
LIST(C203_C003, "c203", "c003");
LIST(C204, "c204");
LIST(C204_C004, "c204", "c004");
LIST(C205, "c205");
LIST(C205_C005, "c205", "c005");
LIST(C206, "c206");
LIST(C206_C006, "c206", "c006");

// Description files read from the Data folder by hdm_want. Order matters where a list has two
// names: the first file that contains the weapon question ends the search.
LIST(KESSA_1, "Kessa.txt");
LIST(KESSA_2, "Kessa_Hair.txt");
LIST(KESSA_3, "X_Kessa2.txt", "X_Kessa1.txt");
LIST(KESSA_4, "X_Kessa_Hair2.txt", "X_Kessa1.txt");
LIST(KESSA_5, "Kessa_Ilvi.txt", "Kessa_Ilvi1.txt");
LIST(KESSA_6, "Kessa_DorVaine.txt", "Kessa_DorVaine1.txt");
LIST(KESSA_7, "Kessa_Quorrin.txt", "Kessa_Quorrin1.txt");
LIST(KESSA_8, "Kessa_Vethra.txt", "Kessa_Vethra1.txt");
LIST(BORRIK_1, "Borrik.txt");
LIST(BORRIK_2, "BandagedBorrik.txt");
LIST(BORRIK_3, "ShirtlessBorrik.txt");
LIST(BORRIK_4, "Borrik_Skorrnal.txt");
LIST(BORRIK_5, "Borrik_Orvey.txt");
LIST(BORRIK_6, "Borrik_Valtor.txt");
LIST(OLUND_1, "Olund.txt");
LIST(OLUND_2, "X_Olund2.txt", "X_Olund1.txt");
LIST(OLUND_3, "Olund_Gorvath.txt");
LIST(ELLIC_1, "Ellic.txt");
LIST(ELLIC_2, "X_Ellic2.txt", "X_Ellic1.txt");
LIST(ELLIC_3, "Ellic_Deportee.txt");
LIST(ELLIC_4, "Ellic_Suvo.txt");
LIST(MIRETH_1, "Mireth.txt");
LIST(MIRETH_2, "X_Mireth2.txt", "X_Mireth1.txt");
LIST(MIRETH_3, "Mireth_Deportee.txt");
LIST(MIRETH_4, "Mireth_Anka.txt");
LIST(RASKIA_1, "Raskia.txt");
LIST(RASKIA_2, "X_Raskia2.txt", "X_Raskia1.txt");
LIST(RASKIA_3, "Raskia_Turvald.txt");
LIST(RASKIA_4, "Raskia_Corwen.txt");
LIST(RASKIA_5, "Raskia_Vethra.txt");
LIST(RASKIA_6, "Raskia_Pell.txt");

// C++ has no zero-length arrays, so the empty span is made from a one-element array and a count of
// 0.
constexpr std::span<const Sv> NONE{NO_FILES, 0};
// Must stay first in each variant table: hdm_choice falls back to index 0, and hdm_want returns an
// empty text for it.
constexpr Hd_Model_Variant ORIGINAL{"Original", NONE, NONE};

// The position in this table is the number kept in settings.hd_models[0], so reordering rows
// changes what a saved choice means. Labels carry meaning too: hdm_applied matches them against
// the marker text, and sculpt_want searches them for "Normal Hair".
constexpr Hd_Model_Variant KESSA[] = {
    ORIGINAL,
    {"High Quality", KESSA_1, C201},
    {"High Quality, Normal Hair", KESSA_2, C201},
    {"Ultimate", KESSA_3, C201_C001},
    {"Ultimate, Normal Hair", KESSA_4, C201_C001},
    {"Ilvi Tesmar", KESSA_5, C201_C001},
    {"Dorvaine", KESSA_6, C201_C001},
    {"Quorrin", KESSA_7, C201_C001},
    {"Vethra Kallun", KESSA_8, C201_C001},
};
constexpr Hd_Model_Variant BORRIK[] = {
    ORIGINAL,
    {"High Quality", BORRIK_1, C202},
    {"Bandaged (Velloran Residence)", BORRIK_2, C202},
    {"Bare Chest", BORRIK_3, C202},
    {"Raskia's Skorrnal", BORRIK_4, C202},
    {"Tamsel Orvey", BORRIK_5, C202},
    {"Dremm Valtor", BORRIK_6, C202},
};
constexpr Hd_Model_Variant OLUND[] = {
    ORIGINAL,
    {"High Quality", OLUND_1, C203},
    {"Ultimate", OLUND_2, C203_C003},
    {"Gorvath", OLUND_3, C203},
};
constexpr Hd_Model_Variant ELLIC[] = {
    ORIGINAL,
    {"High Quality", ELLIC_1, C204},
    {"Ultimate", ELLIC_2, C204_C004},
    {"Deportee Robe", ELLIC_3, C204},
    {"Suvo", ELLIC_4, C204},
};
constexpr Hd_Model_Variant MIRETH[] = {
    ORIGINAL,
    {"High Quality", MIRETH_1, C205},
    {"Ultimate", MIRETH_2, C205_C005},
    {"Deportee Robe", MIRETH_3, C205},
    {"Anka Velloran", MIRETH_4, C205},
};
constexpr Hd_Model_Variant RASKIA[] = {
    ORIGINAL,
    {"High Quality", RASKIA_1, C206},
    {"Ultimate", RASKIA_2, C206_C006},
    {"Turvald", RASKIA_3, C206},
    {"Corwen Velloran", RASKIA_4, C206},
    {"Vethra Kallun", RASKIA_5, C206},
    {"Pell", RASKIA_6, C206},
};

// [SECTION] Body Sculpting

LIST(SIZE, "1 (Smaller)", "2", "3", "4", "5 (As Is)", "6", "7", "8", "9 (Larger)");
// The fifth of the nine options is the unchanged one, as in SIZE. sculpt_want relies on this when
// it takes a text made up of 5s as no change.
LIST(LENGTH, "1 (Shorter)", "2", "3", "4", "5 (As Is)", "6", "7", "8", "9 (Longer)");
LIST(SARI, "Red", "Violet", "Green", "Pink", "Blue (As Is)", "Cyan", "Purple", "Grey", "Silver");
LIST(FUR, "Cyan", "White", "Light Natural", "Lighter Natural", "Natural (As Is)", "Darker Natural", "Dark Natural",
     "Black", "Pink");

constexpr Sculpt_Shape KESSA_SHAPES[] = {
    {"Hips", "hips", SIZE}, {"Legs", "legs", SIZE},     {"Waist", "waist", SIZE}, {"Butt", "butt", SIZE},
    {"Bust", "bust", SIZE}, {"Biceps", "biceps", SIZE}, {"Arms", "arms", SIZE},   {"Neck", "neck", SIZE},
};
constexpr Sculpt_Shape MIRETH_SHAPES[] = {
    {"Hips", "hips", SIZE}, {"Legs", "legs", SIZE}, {"Waist", "waist", SIZE}, {"Skirt", "skirt", LENGTH},
    {"Bust", "bust", SIZE}, {"Arms", "arms", SIZE}, {"Neck", "neck", SIZE},
};
// The two color rows use their own lists, but these also have nine options with "As Is" in fifth
// place, so the all-5s test in sculpt_want holds for them as well.
constexpr Sculpt_Shape RASKIA_SHAPES[] = {
    {"Hips", "hips", SIZE},
    {"Legs", "legs", SIZE},
    {"Waist", "waist", SIZE},
    {"Bust", "bust", SIZE},
    {"Arms", "arms", SIZE},
    {"Neck", "neck", SIZE},
    {"Sari Color", "select raskia's sari color", SARI},
    {"Fur Color", "select raskia's fur color", FUR},
};
// Lowercase forms of the first description file of Kessa's two Ultimate variants (KESSA_3 and
// KESSA_4). The Mireth and Raskia lists follow the same pattern.
LIST(KESSA_ULT, "x_kessa2.txt", "x_kessa_hair2.txt");
LIST(MIRETH_ULT, "x_mireth2.txt");
LIST(RASKIA_ULT, "x_raskia2.txt");

// [SECTION] Hard Mode

LIST(OFF_ON_2, "Off", "+30%", "+50%");
// Parallel to OFF_ON_2: option 2, "+50%", goes with the QTV+50 file at index 2. Each file list
// below pairs with the option list above it in the same way, so add or move entries in both
// together.
LIST(QTV_FILES, "", "VARNHT_Hard_QTV+30.txt", "VARNHT_Hard_QTV+50.txt");
LIST(CHAIN_OPTS, "Off", "600%");
LIST(CHAIN_FILES, "", "VARNHT_Hard_Chain600.txt");
LIST(HP_OPTS, "Off", "+50% (Option 1)", "+75% (Option 2)");
LIST(HP_FILES, "", "VARNHT_Hard_EnemyHP50.txt", "VARNHT_Hard_EnemyHP75.txt");
LIST(STAT_OPTS, "Off", "+20% (Option 1)", "+35% (Option 2)");
LIST(STAT_FILES, "", "VARNHT_Hard_EnemyStat20.txt", "VARNHT_Hard_EnemyStat35.txt");
LIST(STAGGER_OPTS, "Off", "Half Gain");
LIST(STAGGER_FILES, "", "VARNHT_Hard_Stagger50.txt");
// The 33.75 s in this mod's description is 45 s less 25%: 45 x 0.75.
LIST(TIME_OPTS, "Off", "-25%");
LIST(TIME_FILES, "", "VARNHT_Hard_StaggerTime.txt");
LIST(POISON_OPTS, "Off", "More Resistant");
LIST(POISON_FILES, "", "VARNHT_Hard_HllmnxPoison.txt");
LIST(CHARHP_OPTS, "Off", "On");
LIST(CHARHP_FILES, "", "VARNHT_Hard_FewerCharHP.txt");
#undef LIST
}  // namespace

// The index c of the hdm functions. The order must match settings.hd_models and
// HDM_VARIANT_COUNTS. The name also yields the marker file name in hdm_applied: "Kessa" becomes
// kessa.txt.
const Hd_Model_Char HDM_CHARS[6] = {
    {"Kessa", KESSA}, {"Borrik", BORRIK}, {"Olund", OLUND}, {"Ellic", ELLIC}, {"Mireth", MIRETH}, {"Raskia", RASKIA},
};

// Pairs of .trb and .imgb for the six base codes, with paths laid out as model_file builds them
// below its root. The second codes (c001, c003 and so on) have no rows.
const Hdm_Orig_Size HDM_ORIG_SIZES[12] = {
    {"chr/pc/c201/bin/c201.win32.trb", 794339}, {"chr/pc/c201/bin/c201.win32.imgb", 2130264},
    {"chr/pc/c202/bin/c202.win32.trb", 886815}, {"chr/pc/c202/bin/c202.win32.imgb", 2410136},
    {"chr/pc/c203/bin/c203.win32.trb", 777069}, {"chr/pc/c203/bin/c203.win32.imgb", 2128868},
    {"chr/pc/c204/bin/c204.win32.trb", 714859}, {"chr/pc/c204/bin/c204.win32.imgb", 2326632},
    {"chr/pc/c205/bin/c205.win32.trb", 719745}, {"chr/pc/c205/bin/c205.win32.imgb", 2164820},
    {"chr/pc/c206/bin/c206.win32.trb", 830980}, {"chr/pc/c206/bin/c206.win32.imgb", 2288372},
};

// The index here is not the HDM_CHARS index: Mireth is 1 here and 4 there, Raskia 2 here and 5
// there. Kessa is 0 in both, which sculpt_want depends on.
const Sculpt_Char SCULPT_CHARS[3] = {
    {"Kessa", "c201", "c001", "VRNX Kessa Body Sculpting.bat", "Kessa_Sculpt.txt", KESSA_SHAPES, KESSA_ULT,
     "X_Kessa1.txt"},
    {"Mireth", "c205", "c005", "VRNX Mireth Body Sculpting.bat", "Mireth_Sculpt.txt", MIRETH_SHAPES, MIRETH_ULT,
     "X_Mireth1.txt"},
    {"Raskia", "c206", "c006", "VRNX Raskia Body Sculpting.bat", "Raskia_Sculpt.txt", RASKIA_SHAPES, RASKIA_ULT,
     "X_Raskia1.txt"},
};

// Row order is shared with HARD_OPTION_COUNTS and with the columns of HARD_PRESETS, so moving a
// row means changing all three.
const Hard_Mod HARD_MODS[8] = {
    {"Faster Enemy QTV:", OFF_ON_2, QTV_FILES, "Enemies' QTV gauges fill faster: they act more often"},
    {"Chain Bonus Limit:", CHAIN_OPTS, CHAIN_FILES,
     "The chain gauge stops at 600% (not 999.9%); a stagger adds 60% (not 100%)"},
    {"Enemy HP:", HP_OPTS, HP_FILES,
     "Mostly weak enemies (+50% / +75% under 100,000 HP); option 2 also +25% at 100,000, +10% from 1,000,000"},
    {"Enemy Strength & Magic:", STAT_OPTS, STAT_FILES, "Each enemy's favored stat (balanced ones: both, +15% / +25%)"},
    {"Enemy Stagger Gauge:", STAGGER_OPTS, STAGGER_FILES,
     "Each attack fills an enemy's stagger gauge half as much: staggers take longer"},
    {"Stagger Time:", TIME_OPTS, TIME_FILES, "A stagger lasts at most 33.75 s (not 45)"},
    {"Hollomanx Poison:", POISON_OPTS, POISON_FILES, "Mission 64's Hollomanx resists Poison more (not immune)"},
    {"Fewer Character HP:", CHARHP_OPTS, CHARHP_FILES,
     "About 20% less HP from Orrentide levels 1-8 (about 10% less by the end)"},
};

// The settings know how many choices each entry has (settings.h); the
// tables must hold exactly those.
static_assert(std::size(KESSA) == HDM_VARIANT_COUNTS[0] && std::size(BORRIK) == HDM_VARIANT_COUNTS[1] &&
              std::size(OLUND) == HDM_VARIANT_COUNTS[2] && std::size(ELLIC) == HDM_VARIANT_COUNTS[3] &&
              std::size(MIRETH) == HDM_VARIANT_COUNTS[4] && std::size(RASKIA) == HDM_VARIANT_COUNTS[5]);
// These measure the option lists. The file lists are not measured here and have to be kept at the
// same length by hand.
static_assert(std::size(OFF_ON_2) == HARD_OPTION_COUNTS[0] && std::size(CHAIN_OPTS) == HARD_OPTION_COUNTS[1] &&
              std::size(HP_OPTS) == HARD_OPTION_COUNTS[2] && std::size(STAT_OPTS) == HARD_OPTION_COUNTS[3] &&
              std::size(STAGGER_OPTS) == HARD_OPTION_COUNTS[4] && std::size(TIME_OPTS) == HARD_OPTION_COUNTS[5] &&
              std::size(POISON_OPTS) == HARD_OPTION_COUNTS[6] && std::size(CHARHP_OPTS) == HARD_OPTION_COUNTS[7]);
static_assert(std::size(KESSA_SHAPES) == SCULPT_SHAPE_COUNTS[0] && std::size(MIRETH_SHAPES) == SCULPT_SHAPE_COUNTS[1] &&
              std::size(RASKIA_SHAPES) == SCULPT_SHAPE_COUNTS[2]);

// Each name belongs to the row of HARD_PRESETS with the same index.
const std::string_view HARD_PRESET_NAMES[5] = {"Custom", "Harder Normal", "Easy Hard", "Hard", "Everything"};
// One column per HARD_MODS row, each value an index into that mod's options. "Hard" {2, 1, 2, 1,
// 0, 1, 0, 0} reads: QTV +50%, chain limit 600%, HP option 2, stats option 1, stagger gauge off,
// stagger time -25%, the last two off. A value must stay below the mod's option count, so columns
// with two options take 0 or 1.
const uint8_t HARD_PRESETS[5][8] = {
    {0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 0, 0, 0, 0},
    {2, 1, 2, 1, 0, 1, 0, 0}, {2, 1, 2, 2, 1, 1, 1, 1},
};

// [SECTION] Queries

bool bb_ready() {
    // Both icon files have to exist; one alone gives false. Nothing is cached here, so the answer
    // follows the disk on each call.
    std::string_view dir = data_path(DATA_BUTTON_ICONS);
    return file_exists(pjoin({dir, "button_ps.dds"})) && file_exists(pjoin({dir, "button_xb.dds"}));
}

bool hdm_ready() {
    // Tests for the program file alone. The description files under Data are not checked here;
    // hdm_want skips those it can't read.
    return file_exists(pjoin({data_path(DATA_MOD_SRC, "hdmodels"), "SupportFiles", "Varnholt HD Models.exe"}));
}

int64_t hdm_choice(int64_t c) {
    // A saved number past the end of the table counts as 0, "Original": Olund has 4 variants, so a
    // stored 4 gives 0. The setting itself is left as it is. c must be 0 to 5, as it is not
    // checked.
    int64_t v = settings.hd_models[c];
    return v < int64_t(HDM_CHARS[c].variants.size()) ? v : 0;
}

std::string_view hdm_want(int64_t c) {
    int64_t v = settings.hd_models[c];
    const Hd_Model_Char& row = HDM_CHARS[c];
    // Empty means that no model is wanted: either "Original" is chosen or the saved number is past
    // the table, the same fallback as in hdm_choice.
    if (v == 0 || v >= int64_t(row.variants.size())) return {};
    const Hd_Model_Variant& var = row.variants[v];
    // The weapon question: the first description file that asks it decides.
    std::string_view suffix;
    // A file that can't be read is passed over and the next one tried. If none contains the
    // question, the suffix stays empty and the label stands alone, whatever hd_models_hide says.
    for (std::string_view txt : var.txt) {
        std::string text;
        if (!file_read_at_most(pjoin({data_path(DATA_MOD_SRC, "hdmodels"), "Data", txt}), &text, SMALL_FILE_MAX))
            continue;
        if (text.find("::A") != std::string::npos) {
            suffix = settings.hd_models_hide ? ", weapon hidden" : ", weapon shown";
            break;
        }
    }
    // Gives for example "Ultimate, weapon hidden". The label has to come first, since hdm_applied
    // recognizes a variant by how the text begins. The explicit lengths are there because a
    // string_view need not end in a null character.
    return temp_printf("%.*s%.*s", int(var.label.size()), var.label.data(), int(suffix.size()), suffix.data());
}

std::string_view hdm_applied(int64_t c) {
    const Hd_Model_Char& row = HDM_CHARS[c];
    std::string raw;
    std::string_view marker =
        pjoin({data_path(DATA_HDMODELS, "out"), temp_printf("%s.txt", temp_cstr(ascii_lower(row.name)))});
    // No readable marker file means nothing is applied, whatever model files are present.
    if (!file_read_at_most(marker, &raw, SMALL_FILE_MAX)) return {};
    // Copied because raw is destroyed on return, and the result must not point into it.
    std::string_view text = temp_copy(text_trim(raw));
    // Every variant whose label begins the text is checked ("Ultimate" also
    // for "Ultimate, Normal Hair"): their codes are the same.
    for (const Hd_Model_Variant& var : row.variants) {
        // "Original" has no codes and so is skipped. The label is compared as a prefix because a
        // weapon suffix may follow it. A text that matches no label is returned without a file
        // check.
        if (var.codes.empty() || !text.starts_with(var.label)) continue;
        // One missing file is enough to report nothing applied, even though the marker exists.
        for (std::string_view code : var.codes)
            if (!file_exists(hdm_model_file(code, ".trb")) || !file_exists(hdm_model_file(code, ".imgb"))) return {};
    }
    return text;
}

static std::string_view model_file(std::string_view root, std::string_view code, std::string_view ext) {
    // ext brings its own dot: "c201" and ".trb" give chr/pc/c201/bin/c201.win32.trb below root.
    std::string name = std::string(code) + ".win32" + std::string(ext);
    return pjoin({root, "chr", "pc", code, "bin", name});
}

std::string_view hdm_model_file(std::string_view code, std::string_view ext) {
    // Same layout as sculpt_out_file but under a different root, so the two features look for
    // their output in separate places.
    return model_file(data_path(DATA_HDMODELS, "out"), code, ext);
}

std::string_view sculpt_out_file(std::string_view code, std::string_view ext) {
    return model_file(data_path(DATA_SCULPT, "out"), code, ext);
}

std::string_view sculpt_want(int64_t c) {
    std::string_view digits = sculpt_text_of(c);
    // All 5s, or no digits at all, means the body stays as it is. This comes before the hair
    // letter is added, so a hair choice alone never asks for sculpting.
    if (digits.find_first_not_of('5') == std::string_view::npos) return {};
    if (c != 0) return digits;
    // The batch file also asks about the hair; the HD Models+ choice answers.
    int64_t v = settings.hd_models[0];
    // Same fallback as hdm_choice: a number past the table becomes "Original", whose label lacks
    // "Normal Hair" and so leads to H.
    if (v >= int64_t(HDM_CHARS[0].variants.size())) v = 0;
    bool normal = HDM_CHARS[0].variants[v].label.find("Normal Hair") != std::string_view::npos;
    // With digits 55565555, "Ultimate, Normal Hair" gives 55565555N and "Ultimate" gives
    // 55565555H. Changing the HD choice can therefore change the wanted text while the shapes stay
    // the same.
    return temp_printf("%s%c", temp_cstr(digits), normal ? 'N' : 'H');
}

std::string_view sculpt_applied(int64_t c) {
    const Sculpt_Char& row = SCULPT_CHARS[c];
    std::string text;
    // The record is named after the base code, c201.txt for Kessa, while hdm_applied names its
    // marker after the character.
    if (!file_read_at_most(pjoin({data_path(DATA_SCULPT, "out"), temp_printf("%s.txt", temp_cstr(row.code1))}), &text,
                           SMALL_FILE_MAX))
        return {};
    // Both codes are required here, so four model files must exist beside the record, or the
    // result is empty.
    for (std::string_view code : {row.code1, row.code2})
        if (!file_exists(sculpt_out_file(code, ".trb")) || !file_exists(sculpt_out_file(code, ".imgb"))) return {};
    return temp_copy(text_trim(text));
}

}  // namespace launcher
