#include "shared/zo_i18n/i18n.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/temp.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

using namespace zo_i18n;

namespace {
// Catalog texts must outlive the catalog: keep them static.
const std::string_view TWO_COLUMNS = "# test catalog\n"
                                     "# second comment\n"
                                     "@languages ja ko\n"
                                     "Open\n"
                                     "\t開く\n"
                                     "\t열기\n"
                                     "Close   \n"  // trailing blanks are not part of the key
                                     " - \n"       // no Japanese
                                     "\t닫기\n"
                                     "Save\n"
                                     "\tS-ja\n"
                                     "\tS-ko\n"
                                     "\tbeyond the last column\n"
                                     "Never translated\n"
                                     "Pad\n"
                                     "\t  kept blanks\n"
                                     "@comment ignored\n"
                                     "Windows\r\n"
                                     "\tウィンドウ\r\n"
                                     "\n";

void reset() {
    init();
    add_language("en");
    lang_cur = 0;
}

// tr gives each English text of the table (first) the second text in the
// language selected.
void expect_tr(std::initializer_list<std::pair<const char*, const char*>> table) {
    for (auto [en, want] : table) EXPECT_EQ(tr(en), want) << en;
}
}  // namespace

TEST(i18n, key_hash_known_answers) {
    // FNV-1a 32 folded with h ^ (h >> 15), computed independently.
    EXPECT_EQ(key_hash(""), 0x811d9ffcu);
    EXPECT_EQ(key_hash("a"), 0xe40de134u);
    EXPECT_EQ(key_hash("Build"), 0x95975e6fu);
}

TEST(i18n, catalog_lines_and_columns) {
    reset();
    load_lines(TWO_COLUMNS);
    ASSERT_EQ(catalog.languages.size(), 3u);
    lang_select(1);
    ASSERT_EQ(lang_cur, 1);
    struct Case {
        const char* en;
        const char* ja;
        const char* ko;
    };
    const Case cases[] = {
        {"Open", "開く", "열기"},
        {"Close", "Close", "닫기"},  // "-" skipped the ja column
        {"Save", "S-ja", "S-ko"},    // the extra line is ignored
        {"Never translated", "Never translated", "Never translated"},
        {"Pad", "  kept blanks", "Pad"},
        {"Windows", "ウィンドウ", "Windows"},  // CR LF line ends
        {"Not a key", "Not a key", "Not a key"},
        {"", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(tr(c.en), c.ja) << c.en;
    lang_select(4);
    ASSERT_EQ(lang_cur, 4);
    for (const Case& c : cases) EXPECT_EQ(tr(c.en), c.ko) << c.en;
    EXPECT_EQ(keys_find("Never translated", key_hash("Never translated")), -1);

    // English shows the text itself, without looking at the catalog.
    lang_select(0);
    EXPECT_EQ(lang_cur, 0);
    EXPECT_EQ(tr("Open"), "Open");
    // A row whose language the catalog lacks changes nothing.
    lang_select(1);
    lang_select(11);
    lang_select(12);
    lang_select(-1);
    EXPECT_EQ(lang_cur, 1);
    EXPECT_EQ(tr("Open"), "開く");

    // A later line for the same key and language replaces the first.
    static const std::string_view later = "@languages ja\nOpen\n\tひらく\n\tsecond line in one column\n";
    load_lines(later);
    EXPECT_EQ(tr("Open"), "ひらく");
    EXPECT_EQ(catalog.texts[1].count, 4);  // Open, Save, Pad, Windows
}

TEST(i18n, index_grows_and_stays_half_empty) {
    reset();
    static std::string text = [] {
        std::string t = "@languages de\n";
        for (int i = 0; i < 300; i++) t += "Key " + std::to_string(i) + "\n\tSchluessel " + std::to_string(i) + "\n";
        return t;
    }();
    load_lines(text);
    lang_select(6);
    ASSERT_EQ(catalog.keys.size(), 300u);
    EXPECT_GE(catalog.index.size(), 2 * catalog.keys.size());
    EXPECT_EQ(catalog.index.size() & (catalog.index.size() - 1), 0u);
    for (int i = 0; i < 300; i++) {
        std::string k = "Key " + std::to_string(i);
        EXPECT_EQ(tr(k), "Schluessel " + std::to_string(i));
    }
}

TEST(i18n, ruby_spans_are_stripped_only_when_asked) {
    reset();
    static const std::string_view text = "@languages ja\nKanji\n\t漢{{かん}}字{{じ}}\nOpen brace\n\ta{{b\n";
    load_lines(text);
    lang_select(1);
    EXPECT_EQ(tr("Kanji"), "漢{{かん}}字{{じ}}");  // the launcher keeps ruby as stored
    catalog.keep_ruby = false;
    catalog.languages[1].strip_ruby = true;
    EXPECT_EQ(tr("Kanji"), "漢字");
    EXPECT_EQ(tr("Open brace"), "a{{b");
    EXPECT_EQ(catalog.stripped.size(), 2u);
}

TEST(i18n, built_in_catalogs_and_language_txt) {
    // Each built-in text is its catalog file byte for byte, a C string.
    const char* const codes[11] = {"ja", "zh-Hant", "zh-Hans", "ko", "ru", "de", "fr", "es", "pt-BR", "it", "pl"};
    for (int i = 0; i < 11; i++) {
        std::string want;
        ASSERT_TRUE(file_read(test_source_dir() + "/resources/i18n/" + codes[i] + ".txt", &want)) << codes[i];
        EXPECT_EQ(TRANSLATIONS[i], want) << codes[i];
        EXPECT_EQ(TRANSLATIONS[i].data()[TRANSLATIONS[i].size()], '\0') << codes[i];
    }
    lang_cur = 0;
    i18n_init();
    ASSERT_EQ(catalog.languages.size(), 12u);
    for (size_t i = 0; i < 12; i++) EXPECT_EQ(catalog.languages[i].code, LANGS[i].code);
    // A language's texts are read when it is first picked, and stay.
    EXPECT_TRUE(catalog.keys.empty());
    lang_select(6);
    EXPECT_EQ(tr("Cancel"), "Abbrechen");
    EXPECT_EQ(catalog.texts[7].count, 0);
    lang_select(7);
    EXPECT_EQ(tr("Cancel"), "Annuler");
    lang_select(6);
    EXPECT_EQ(tr("Cancel"), "Abbrechen");
    EXPECT_GT(catalog.texts[7].count, 0);

    std::string dir = test_temp_dir();
    std::string path = dir + "/language.txt";
    struct Case {
        const char* content;
        int64_t row;
    };
    const Case cases[] = {
        {" ko\n", 4},     {"KO", 0},                  // case matters
        {"zh-Hant\t", 2}, {"pt-BR", 9}, {"ja x", 0},  // the whole trimmed text must be a code
        {"", 0},
    };
    for (const Case& c : cases) {
        lang_select(0);
        ASSERT_TRUE(file_write(path, c.content));
        language_load(path);
        EXPECT_EQ(lang_cur, c.row) << c.content;
    }
    lang_select(0);
    EXPECT_EQ(language_load(dir + "/missing.txt").en, "");
    EXPECT_EQ(lang_cur, 0);
    // A FIFO is refused at once (a blocking read would wait for a writer
    // for ever), with the reason.
    ASSERT_EQ(mkfifo((dir + "/fifo.txt").c_str(), 0600), 0);
    EXPECT_EQ(language_load(dir + "/fifo.txt").en, dir + "/fifo.txt: not a regular file");
    EXPECT_EQ(lang_cur, 0);

    lang_select(3);
    ASSERT_TRUE(language_save(path));
    std::string saved;
    ASSERT_TRUE(file_read(path, &saved));
    EXPECT_EQ(saved, "zh-Hans");  // no line end

    // The user's link to a file kept elsewhere stays a link; its target
    // gets the code, and nothing is left beside either.
    ASSERT_EQ(mkdir((dir + "/dotfiles").c_str(), 0700), 0);
    ASSERT_TRUE(file_write(dir + "/dotfiles/lang", "en"));
    std::string linked = dir + "/linked.txt";
    ASSERT_EQ(symlink("dotfiles/lang", linked.c_str()), 0);
    lang_select(4);
    ASSERT_TRUE(language_save(linked));
    struct stat st;
    ASSERT_EQ(lstat(linked.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_TRUE(file_read(dir + "/dotfiles/lang", &saved));
    EXPECT_EQ(saved, "ko");
    EXPECT_EQ(test_sh("ls -A '" + dir + "/dotfiles'"), "lang\n");
    lang_select(0);
}

TEST(i18n, next_word_splits_at_blanks_and_tabs) {
    std::string_view line = "  @languages\tja  ko", word;
    std::vector<std::string_view> words;
    while (next_word(&line, &word)) words.push_back(word);
    EXPECT_EQ(words, (std::vector<std::string_view>{"@languages", "ja", "ko"}));
    EXPECT_TRUE(word.empty());
    EXPECT_TRUE(line.empty());
}

TEST(i18n, translated_formats_must_read_the_same_arguments) {
    reset();
    static const std::string_view text =
        "@languages de\n"
        "%d files\n\t%d Dateien\n"
        "%s of %s\n\t%s von %s\n"
        "Widths may differ %5.2f\n\t%f weit\n"
        "Positions %s\n\t%1$s Stelle\n"
        "Swapped %s %d\n\t%d %s vertauscht\n"
        "Reordered %s %d\n\t%2$d umgestellt %1$s\n"
        "Mixed %s %d\n\t%2$d gemischt %s\n"
        "Gap %s %d\n\t%2$d Lücke\n"
        "Twice %s\n\t%1$s zweimal %1$s\n"
        "Twice as two types %s\n\t%1$s und %1$d\n"
        "Extra %s\n\t%s %s mehr\n"
        "Missing %s\n\tfehlt\n"
        "Star %.*s\n\t%.5s Stern\n"
        "Star moved %.*s\n\t%2$.*1$s Stern\n"
        "Long %lld\n\t%d lang\n"
        "Written %s\n\t%n %s\n"
        "Percent 100%%\n\t100 %% Prozent\n"
        "Plain\n\tSchlicht\n"
        "Plain\n\t%s neu\n";  // a later line that breaks the rule leaves the earlier one
    load_lines(text);
    lang_select(6);
    expect_tr({
        {"%d files", "%d Dateien"},
        {"%s of %s", "%s von %s"},
        {"Widths may differ %5.2f", "%f weit"},
        {"Positions %s", "%1$s Stelle"},
        {"Swapped %s %d", "Swapped %s %d"},           // other order, not positional
        {"Reordered %s %d", "%2$d umgestellt %1$s"},  // positional: the same arguments
        {"Mixed %s %d", "Mixed %s %d"},               // positional and sequential mixed
        {"Gap %s %d", "Gap %s %d"},                   // an argument of a positional format left out
        {"Twice %s", "%1$s zweimal %1$s"},
        {"Twice as two types %s", "Twice as two types %s"},
        {"Extra %s", "Extra %s"},
        {"Missing %s", "Missing %s"},
        {"Star %.*s", "Star %.*s"},
        {"Star moved %.*s", "%2$.*1$s Stern"},
        {"Long %lld", "Long %lld"},
        {"Written %s", "Written %s"},
        {"Percent 100%%", "100 %% Prozent"},
        {"Plain", "Schlicht"},
    });
    // What glibc prints for an accepted positional translation.
    EXPECT_EQ(std::string(temp_printf(temp_cstr(tr("Reordered %s %d")), "x", 7)), "7 umgestellt x");
    lang_select(0);
}

// The catalog's escapes: "\n" a line break, "\\" a backslash, "%%" a percent
// sign in a text shown as it stands (the code writes it with one "%").
TEST(i18n, escapes_round_trip) {
    reset();
    static const std::string_view text = "@languages de\n"
                                         "First line\\nsecond line\n\tErste Zeile\\nzweite Zeile\n"
                                         "A back\\\\slash\n\tEin Rück\\\\strich\n"
                                         "About 20%% less HP\n\tEtwa 20 %% weniger LP\n"
                                         "%d%% done\n\t%d %% fertig\n"
                                         "Unknown \\t escape\n\tUnbekanntes \\t Zeichen\n";
    load_lines(text);
    lang_select(6);
    expect_tr({
        {"First line\nsecond line", "Erste Zeile\nzweite Zeile"},
        {"A back\\slash", "Ein Rück\\strich"},
        {"About 20% less HP", "Etwa 20 % weniger LP"},  // shown as it stands
        {"%d%% done", "%d %% fertig"},                  // a format: formatted after tr
        {"Unknown \\t escape", "Unbekanntes \\t Zeichen"},
        {"First line\\nsecond line", "First line\\nsecond line"},
    });
    EXPECT_EQ(std::string(temp_printf(temp_cstr(tr("%d%% done")), 40)), "40 % fertig");
    lang_select(0);
    EXPECT_EQ(tr("About 20% less HP"), "About 20% less HP");
}

// "Text|context" tells two meanings of one English text apart; the
// context never shows, whether the text is translated or not.
TEST(i18n, contexts_never_show) {
    reset();
    static const std::string_view text = "@languages de\n"
                                         "Home|folder\n\tPersönlicher Ordner\n"
                                         "Home|tab\n\tStart\n"
                                         "Untranslated|heading\n-\n";
    load_lines(text);
    struct Case {
        int64_t lang;
        const char* en;
        const char* shown;
    };
    const Case cases[] = {
        {6, "Home|folder", "Persönlicher Ordner"},
        {6, "Home|tab", "Start"},
        {6, "Untranslated|heading", "Untranslated"},
        {6, "  Home|tab ", "  Start "},
        {0, "Home|folder", "Home"},
        {0, "Home|tab", "Home"},
        {0, "Untranslated|heading", "Untranslated"},
        {0, " Build|heading", " Build"},
    };
    for (const Case& c : cases) {
        lang_select(c.lang);
        EXPECT_EQ(tr(c.en), c.shown) << c.en << " in " << c.lang;
    }
    lang_select(0);
}

// A log line keeps its format and each argument as text, and is shown
// later in whatever language is current.
static Format_Args capture(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
static Format_Args capture(const char* fmt, ...) {
    Format_Args a;
    va_list ap;
    va_start(ap, fmt);
    EXPECT_TRUE(format_args_capture(fmt, ap, &a)) << fmt;
    va_end(ap);
    return a;
}

TEST(i18n, captured_formats_are_filled_in_the_current_language) {
    reset();
    static const std::string_view text =
        "@languages de\n"
        "Compiling %lld of %lld files on %lld cores\n\t%3$lld Kerne übersetzen %1$lld von %2$lld Dateien\n"
        "Game: %s (%s)\n\tSpiel: %s (%s)\n"
        "Frees %.1f GB (%d%%)\n\tGibt %.1f GB frei (%d %%)\n"
        "Built %.*s\n\t%.*s erstellt\n";
    load_lines(text);
    struct Case {
        Format_Args a;
        const char* en;
        const char* de;
    };
    const Case cases[] = {
        {capture("Compiling %lld of %lld files on %lld cores", 3LL, 40LL, 8LL), "Compiling 3 of 40 files on 8 cores",
         "8 Kerne übersetzen 3 von 40 Dateien"},
        {capture("Game: %s (%s)", "/g/v", "ready"), "Game: /g/v (ready)", "Spiel: /g/v (ready)"},
        {capture("Frees %.1f GB (%d%%)", 2.25, 7), "Frees 2.2 GB (7%)", "Gibt 2.2 GB frei (7 %)"},
        {capture("Built %.*s", 3, "abcdef"), "Built abc", "abc erstellt"},
        {capture("Not in the catalog %5d|%-3s|", 42, "x"), "Not in the catalog    42|x  |",
         "Not in the catalog    42|x  |"},
    };
    for (const Case& c : cases) {
        lang_select(0);
        EXPECT_EQ(format_args_tr(c.a, "unused"), c.en);
        lang_select(6);
        EXPECT_EQ(format_args_tr(c.a, "unused"), c.de);
    }
    // With no format the line is the text itself, translated.
    EXPECT_EQ(format_args_tr({}, "Frees %.1f GB (%d%%)"), "Gibt %.1f GB frei (%d %%)");
    lang_select(0);
}

TEST(i18n, languages_directive_after_blanks_and_texts_with_blanks) {
    reset();
    static const std::string_view text = "  \t@languages fr\n"
                                         "e.g. sudo apt install clang\n\tp. ex. sudo apt install clang\n"
                                         "Open\n\tOuvrir\n";
    load_lines(text);
    EXPECT_EQ(keys_find("@languages fr", key_hash("@languages fr")), -1);
    lang_select(7);
    ASSERT_EQ(lang_cur, 7);
    expect_tr({
        {"  e.g. sudo apt install clang", "  p. ex. sudo apt install clang"},
        {"Open ", "Ouvrir "},
        {"\tOpen\n", "\tOuvrir\n"},
        {"  Not a key  ", "  Not a key  "},
        {"   ", "   "},
    });
    lang_select(0);
}

// Counts choose their noun's form by each language's rule, also where the
// count stands before, after or inside its group and in reordered
// translations; decimals take the catalog's separator.
TEST(i18n, count_groups_and_decimals_in_filled_formats) {
    reset();
    static const std::string_view text =
        "@languages ru fr\n"
        "@decimal ,\n"
        "Compiling %lld of %lld {file|files} on %lld {core|cores}\n"
        "\tКомпиляция %lld из {%lld файла|%lld файлов|%lld файлов|%lld файла} на {%lld ядре|%lld ядрах|%lld ядрах|%lld "
        "ядра}\n"
        "\tCompilation de %lld {fichier|fichiers} sur %lld sur {%lld cœur|%lld cœurs}\n"
        "%d .dat {file|files}\n"
        "\t{Найден|Найдено|Найдено|Найдено} %d {файл|файла|файлов|файла} .dat\n"
        "\t%d {fichier|fichiers} .dat\n"
        "%s: %lld {texture|textures}, %.1f GB\n"
        "\t%2$lld {текстура|текстуры|текстур|текстуры} в %1$s, %3$.1f ГБ\n"
        "\t%s : {%lld texture|%lld textures}, %.1f Go\n"
        "Broken %lld {file|files}\n"
        "\tСломано {%lld файл|файла|файлов|файла}\n"  // a form without the count: skipped
        "\t{Cassé|Cassés} sans nombre\n";             // the count read nowhere: skipped
    load_lines(text);
    struct Case {
        int64_t n;
        const char* en;
        const char* ru;
        const char* fr;
    };
    const Case cases[] = {
        {0, "Compiling 0 of 0 files on 0 cores", "Компиляция 0 из 0 файлов на 0 ядрах",
         "Compilation de 0 fichier sur 0 sur 0 cœur"},
        {1, "Compiling 1 of 1 file on 1 core", "Компиляция 1 из 1 файла на 1 ядре",
         "Compilation de 1 fichier sur 1 sur 1 cœur"},
        {2, "Compiling 2 of 2 files on 2 cores", "Компиляция 2 из 2 файлов на 2 ядрах",
         "Compilation de 2 fichiers sur 2 sur 2 cœurs"},
        {11, "Compiling 11 of 11 files on 11 cores", "Компиляция 11 из 11 файлов на 11 ядрах",
         "Compilation de 11 fichiers sur 11 sur 11 cœurs"},
        {21, "Compiling 21 of 21 files on 21 cores", "Компиляция 21 из 21 файла на 21 ядре",
         "Compilation de 21 fichiers sur 21 sur 21 cœurs"},
    };
    for (const Case& c : cases) {
        Format_Args a = capture("Compiling %lld of %lld {file|files} on %lld {core|cores}", (long long)c.n,
                                (long long)c.n, (long long)c.n);
        EXPECT_EQ(format_args_english(a), c.en);
        lang_select(5);
        EXPECT_EQ(format_args_tr(a, "unused"), c.ru) << c.n;
        lang_select(7);
        EXPECT_EQ(format_args_tr(a, "unused"), c.fr) << c.n;
        lang_select(0);
        EXPECT_EQ(format_args_tr(a, "unused"), c.en);
    }
    // Two counts in one line each choose their own form.
    Format_Args two = capture("Compiling %lld of %lld {file|files} on %lld {core|cores}", 3LL, 22LL, 1LL);
    EXPECT_EQ(format_args_english(two), "Compiling 3 of 22 files on 1 core");
    lang_select(5);
    EXPECT_EQ(format_args_tr(two, "unused"), "Компиляция 3 из 22 файлов на 1 ядре");

    // A group with no count of its own counts by the integer before it, or
    // by the first after it; reordered arguments and decimals.
    EXPECT_EQ(trf("%d .dat {file|files}", 22), "Найдено 22 файла .dat");
    EXPECT_EQ(trf("%d .dat {file|files}", 1), "Найден 1 файл .dat");
    EXPECT_EQ(trf("%s: %lld {texture|textures}, %.1f GB", "Zone", 5LL, 3.5), "5 текстур в Zone, 3,5 ГБ");
    EXPECT_EQ(trf("Broken %lld {file|files}", 5LL), "Broken 5 files");
    lang_select(7);
    EXPECT_EQ(trf("%d .dat {file|files}", 0), "0 fichier .dat");
    EXPECT_EQ(trf("%s: %lld {texture|textures}, %.1f GB", "Zone", 1LL, 12.25), "Zone : 1 texture, 12,2 Go");
    EXPECT_EQ(trf("Broken %lld {file|files}", 1LL), "Broken 1 file");
    lang_select(0);
    EXPECT_EQ(trf("%s: %lld {texture|textures}, %.1f GB", "Zone", 1LL, 3.5), "Zone: 1 texture, 3.5 GB");
    EXPECT_EQ(trf("Not a key: %d {try|tries}, %.2f%%", 2, 0.5), "Not a key: 2 tries, 0.50%");
}

// The forms each language gives counts by the CLDR rules for whole numbers.
TEST(i18n, plural_rules_by_language) {
    const int64_t counts[] = {0, 1, 2, 5, 11, 21, 22, 25, 101, 112, -1};
    struct Case {
        const char* code;
        const char* forms;
    };  // the form of each count, by its number
    const Case cases[] = {
        {"en", "10111111110"}, {"de", "10111111110"},      {"es", "10111111110"},      {"it", "10111111110"},
        {"fr", "00111111110"}, {"pt-BR", "00111111110"},   {"ru", "20122012020"},      {"pl", "20122212220"},
        {"ja", "00000000000"}, {"zh-Hant", "00000000000"}, {"zh-Hans", "00000000000"}, {"ko", "00000000000"},
        {"xx", "10111111110"},  // an unknown code counts as English
    };
    for (const Case& c : cases) {
        std::string got;
        for (int64_t n : counts) got += char('0' + plural_form(c.code, n));
        EXPECT_EQ(got, c.forms) << c.code;
    }
}

// The built-in catalogs: a count in every language, through a real format.
TEST(i18n, built_in_catalogs_count_in_every_language) {
    i18n_init();
    const long long counts[8] = {0, 1, 2, 5, 11, 21, 22, 25};
    struct Row {
        int64_t lang;
        const char* shown[8];
    };
    const Row rows[] = {
        {0,
         {"Deleted 0 old source files", "Deleted 1 old source file", "Deleted 2 old source files",
          "Deleted 5 old source files", "Deleted 11 old source files", "Deleted 21 old source files",
          "Deleted 22 old source files", "Deleted 25 old source files"}},
        {1,
         {"古いソースファイル 0 個を削除しました", "古いソースファイル 1 個を削除しました",
          "古いソースファイル 2 個を削除しました", "古いソースファイル 5 個を削除しました",
          "古いソースファイル 11 個を削除しました", "古いソースファイル 21 個を削除しました",
          "古いソースファイル 22 個を削除しました", "古いソースファイル 25 個を削除しました"}},
        {2,
         {"已刪除 0 個舊的原始碼檔案", "已刪除 1 個舊的原始碼檔案", "已刪除 2 個舊的原始碼檔案",
          "已刪除 5 個舊的原始碼檔案", "已刪除 11 個舊的原始碼檔案", "已刪除 21 個舊的原始碼檔案",
          "已刪除 22 個舊的原始碼檔案", "已刪除 25 個舊的原始碼檔案"}},
        {3,
         {"已删除 0 个旧源文件", "已删除 1 个旧源文件", "已删除 2 个旧源文件", "已删除 5 个旧源文件",
          "已删除 11 个旧源文件", "已删除 21 个旧源文件", "已删除 22 个旧源文件", "已删除 25 个旧源文件"}},
        {4,
         {"이전 소스 파일 0개를 삭제했습니다", "이전 소스 파일 1개를 삭제했습니다", "이전 소스 파일 2개를 삭제했습니다",
          "이전 소스 파일 5개를 삭제했습니다", "이전 소스 파일 11개를 삭제했습니다",
          "이전 소스 파일 21개를 삭제했습니다", "이전 소스 파일 22개를 삭제했습니다",
          "이전 소스 파일 25개를 삭제했습니다"}},
        {5,
         {"Удалено 0 старых исходных файлов", "Удалён 1 старый исходный файл", "Удалено 2 старых исходных файла",
          "Удалено 5 старых исходных файлов", "Удалено 11 старых исходных файлов", "Удалён 21 старый исходный файл",
          "Удалено 22 старых исходных файла", "Удалено 25 старых исходных файлов"}},
        {6,
         {"0 alte Quelldateien gelöscht", "1 alte Quelldatei gelöscht", "2 alte Quelldateien gelöscht",
          "5 alte Quelldateien gelöscht", "11 alte Quelldateien gelöscht", "21 alte Quelldateien gelöscht",
          "22 alte Quelldateien gelöscht", "25 alte Quelldateien gelöscht"}},
        {7,
         {"0 ancien fichier source supprimé", "1 ancien fichier source supprimé",
          "2 anciens fichiers sources supprimés", "5 anciens fichiers sources supprimés",
          "11 anciens fichiers sources supprimés", "21 anciens fichiers sources supprimés",
          "22 anciens fichiers sources supprimés", "25 anciens fichiers sources supprimés"}},
        {8,
         {"0 archivos de fuentes antiguos borrados", "1 archivo de fuentes antiguo borrado",
          "2 archivos de fuentes antiguos borrados", "5 archivos de fuentes antiguos borrados",
          "11 archivos de fuentes antiguos borrados", "21 archivos de fuentes antiguos borrados",
          "22 archivos de fuentes antiguos borrados", "25 archivos de fuentes antiguos borrados"}},
        {9,
         {"0 arquivo de código-fonte antigo apagado", "1 arquivo de código-fonte antigo apagado",
          "2 arquivos de código-fonte antigos apagados", "5 arquivos de código-fonte antigos apagados",
          "11 arquivos de código-fonte antigos apagados", "21 arquivos de código-fonte antigos apagados",
          "22 arquivos de código-fonte antigos apagados", "25 arquivos de código-fonte antigos apagados"}},
        {10,
         {"0 vecchi file sorgente eliminati", "1 vecchio file sorgente eliminato", "2 vecchi file sorgente eliminati",
          "5 vecchi file sorgente eliminati", "11 vecchi file sorgente eliminati", "21 vecchi file sorgente eliminati",
          "22 vecchi file sorgente eliminati", "25 vecchi file sorgente eliminati"}},
        {11,
         {"Usunięto 0 starych plików źródłowych", "Usunięto 1 stary plik źródłowy", "Usunięto 2 stare pliki źródłowe",
          "Usunięto 5 starych plików źródłowych", "Usunięto 11 starych plików źródłowych",
          "Usunięto 21 starych plików źródłowych", "Usunięto 22 stare pliki źródłowe",
          "Usunięto 25 starych plików źródłowych"}},
    };
    for (const Row& r : rows) {
        lang_select(r.lang);
        ASSERT_EQ(lang_cur, r.lang);
        for (int i = 0; i < 8; i++) {
            EXPECT_EQ(trf("Deleted %lld old source {file|files}", counts[i]), r.shown[i]) << LANGS[r.lang].code;
        }
    }
    // Two counts in one line, each with its own form.
    struct Two {
        int64_t lang;
        const char* shown;
    };
    const Two two[] = {
        {0, "Compiling 7 of 7 files on 1 core"},
        {5, "Компиляция 7 из 7 файлов на 1 ядре"},
        {11, "Kompilacja 7 z 7 plików na 1 rdzeniu"},
        {6, "Kompiliere 7 von 7 Dateien auf 1 Kern"},
    };
    for (const Two& t : two) {
        lang_select(t.lang);
        EXPECT_EQ(trf("Compiling %lld of %lld {file|files} on %lld {core|cores}", 7LL, 7LL, 1LL), t.shown);
    }
    // Each language's decimal separator; the English text keeps its point.
    const char* size[12] = {"3.5 GB", "3.5 GB", "3.5 GB", "3.5 GB", "3.5 GB", "3,5 ГБ",
                            "3,5 GB", "3,5 Go", "3,5 GB", "3,5 GB", "3,5 GB", "3,5 GB"};
    for (int64_t lang = 0; lang < 12; lang++) {
        lang_select(lang);
        EXPECT_EQ(trf("%.1f GB", 3.5), size[lang]) << LANGS[lang].code;
        Format_Args a = capture("%.1f GB", 3.5);
        EXPECT_EQ(format_args_english(a), "3.5 GB");
    }
    lang_select(0);
}

// An errno's words are the C library's English ones, and a key of every
// catalog: a line that carries them is shown whole in the window's
// language, and in English on the command line.
TEST(i18n, errno_words_are_the_c_librarys_and_translated) {
    for (int err : {EPERM, ENOENT, EIO, EACCES, EEXIST, EXDEV, ENOTDIR, EISDIR, EINVAL, EMFILE, ENOSPC, EROFS,
                    ENAMETOOLONG, ENOTEMPTY, ELOOP, EDQUOT}) {
        SCOPED_TRACE(err);
        EXPECT_STREQ(errno_reason(err), strerrordesc_np(err));
    }
    EXPECT_STREQ(errno_reason(EHWPOISON), strerrordesc_np(EHWPOISON));  // not in the catalogs: still words
    EXPECT_STREQ(errno_reason(-5), "Unknown error");

    i18n_init();
    Text line = textf("Cannot write %s: %s.", "/data/x", errno_reason(ENOSPC));
    lang_select(0);
    EXPECT_EQ(text_tr(line), "Cannot write /data/x: No space left on device.");
    lang_select(6);
    EXPECT_EQ(text_tr(line), "/data/x kann nicht geschrieben werden: Kein Speicherplatz mehr auf dem Gerät.");
    EXPECT_EQ(line.en, "Cannot write /data/x: No space left on device.");
    lang_select(0);
}

// A file call's failure carried inside another sentence: the path stays as
// it is, the reason and the sentence around it are translated together.
TEST(i18n, a_file_reason_inside_a_sentence_is_translated_with_it) {
    i18n_init();
    struct Case {
        Text why;
        const char* en;
        const char* de;
    } cases[] = {
        {file_read_reason("/d/settings.txt", EINVAL), "/d/settings.txt: not a regular file",
         "/d/settings.txt: keine reguläre Datei"},
        {file_read_reason("/d/settings.txt", EACCES), "/d/settings.txt: Permission denied",
         "/d/settings.txt: Keine Berechtigung"},
        {file_reason("/d/settings.txt", EINVAL), "/d/settings.txt: Invalid argument",
         "/d/settings.txt: Ungültiges Argument"},
        {file_reason("/d/settings.txt", ENOSPC), "/d/settings.txt: No space left on device",
         "/d/settings.txt: Kein Speicherplatz mehr auf dem Gerät"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.en);
        Text line = text_with(
            textf("Could not read the settings (%s): the default settings are used.", c.why.en.c_str()), 0, c.why);
        lang_select(0);
        EXPECT_EQ(text_tr(line),
                  std::string("Could not read the settings (") + c.en + "): the default settings are used.");
        lang_select(6);
        std::string de = text_tr(line);
        EXPECT_NE(de.find(c.de), std::string::npos) << de;
        EXPECT_EQ(de.find("Could not"), std::string::npos) << de;
    }
    lang_select(0);
}
