// The executable check on installs made by tools/make_fixture_game.py, with
// the fixture port's bundle; sha256sum computes the expected fingerprints.
#include "launcher/core/exe_check.h"

#include "launcher/core/bundle.h"
#include "launcher/core/process.h"
#include "shared/zo_i18n/i18n.h"
#include "shared/zo_system/base/file.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>

namespace launcher {
namespace {

std::string slurp(const std::string& path) { return test_read(path); }

// Holds the bytes of each bundle until the program ends, because bundle_load gets a pointer into
// them. A deque does not move its elements when it grows at the end, so earlier pointers stay
// valid.
std::deque<std::string> kept;

// A failed ASSERT leaves only this function; the calling test goes on.
void load_bundle(std::string bytes) {
    kept.push_back(std::move(bytes));
    ASSERT_TRUE(bundle_load({reinterpret_cast<const uint8_t*>(kept.back().data()), kept.back().size()}));
}

void load_fixture() { load_bundle(slurp(test_binary_dir() + "/fixture_port.bundle")); }

// Runs the fixture game maker; returns its output without the line end.
std::string maker(const std::string& args) {
    // Standard error is merged into the output so that a failing script shows its message. The
    // line ends are dropped because callers use the result as a path or a number.
    int st = 0;
    std::string out =
        test_sh("python3 " + sh_quote(test_source_dir() + "/tools/make_fixture_game.py") + " " + args + " 2>&1", &st);
    // EXPECT and not ASSERT, which cannot be used in a function that returns a value.
    EXPECT_EQ(st, 0) << out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Five parts below the install folder, the same number that exe_mismatch strips to get back to it.
const char* EXE_IN_GAME = "/ulmar_data/prog/win/bin/varnhtimg.exe";

// Output that is not a number gives 0, which check_game_exe takes as "not known"; the test using
// it therefore asserts that it is not 0.
uint64_t second_digest() { return strtoull(maker("--print-digest jp").c_str(), nullptr, 16); }

// The first 16 digits stand for the first eight bytes, as many as the reason text shows.
std::string fingerprint(const std::string& path) {
    return test_sh("sha256sum " + sh_quote(path) + " | cut -c1-16 | tr -d '\\n'");
}

// `first` has to end inside the open parenthesis, since the fingerprint and the closing
// parenthesis follow here.
std::string modified_text(const std::string& first, const std::string& fp) {
    return first + "SHA-256 " + fp +
           "\u2026). This launcher needs the Steam release's own varnhtimg.exe: in Steam, Properties > Installed "
           "Files > Verify integrity of game files, and do not patch it again (Corvanthile has its own 4GB mode)";
}

// The sentence is written out in full, so a change to the launcher's wording shows up as a failing
// test.
std::string regional_text(const std::string& depot) {
    return "it is another regional edition of the game (Steam depot " + depot +
           "; this launcher's code is from the North America / Europe edition, depot 418732): it is not supported "
           "yet, and re-installing gets the same one";
}

// Each row builds an install with its own options and checks the result against the digests and
// the reason text. Rows that fail the digest use --modified or leave the second digest unset,
// because exe_mismatch runs only after both comparisons have failed.
TEST(exe_check, editions_and_mismatches) {
    TEST_NEEDS_TOOL("python3");
    load_fixture();
    const uint64_t jp = second_digest();
    ASSERT_NE(jp, 0u);
    // The reasons up to their fingerprint.
    const std::string different = "a different version of the game or a modified copy (";
    const std::string patched = "a modified copy of the game (4GB-patched, ";
    struct Case {
        const char* why;
        const char* args;
        uint64_t second;
        bool ok;
        const char* edition;
        // check_game_exe's reason for a regional edition has no fingerprint and can be compared
        // whole; the other reasons get theirs from the file built in the loop.
        std::string text;  // for a mismatch: the first part, or the whole regional text
    };
    // The large-address-aware flag alone passes because the header is not digested; it only
    // changes the wording once a range differs. With depot 501 and the flag together the depot
    // decides, while depot 418732 lets the flag decide.
    const Case cases[] = {
        {"the supported release", "", jp, true, "EN", ""},
        {"the second edition", "--edition jp", jp, true, "JP", ""},
        {"the second edition, digest not set", "--edition jp", 0, false, "", different},
        {"large-address-aware bit only (outside the ranges)", "--large-address-aware", jp, true, "EN", ""},
        {"one byte changed in a range", "--modified", jp, false, "", different},
        {"4GB-patched", "--modified --large-address-aware", jp, false, "", patched},
        {"another regional depot", "--modified --depot 418733", jp, false, "", regional_text("418733")},
        {"another regional depot, 4GB-patched", "--modified --large-address-aware --depot 501", jp, false, "",
         regional_text("501")},
        {"the supported depot", "--modified --large-address-aware --depot 418732", jp, false, "", patched},
    };
    for (const Case& c : cases) {
        // A fresh home for each row keeps the manifest of one install from being found for the
        // next.
        std::string home = test_temp_dir();
        std::string game = maker("--home " + sh_quote(home) + " " + c.args);
        std::string exe = game + EXE_IN_GAME;
        Exe_Check r = check_game_exe(exe, c.second);
        EXPECT_EQ(r.ok, c.ok) << c.why << ": " << r.why;
        EXPECT_EQ(r.edition, c.edition) << c.why;
        if (c.ok) {
            EXPECT_EQ(r.why, "") << c.why;
        } else if (c.text.starts_with("it is another")) {
            // No fingerprint is needed here, which is why this text is told apart by its opening
            // words.
            EXPECT_EQ(r.why, c.text) << c.why;
        } else {
            EXPECT_EQ(r.why, modified_text(c.text, fingerprint(exe))) << c.why;
        }
    }
    // The built-in digest is the build's; this build sets none.
    std::string home = test_temp_dir();
    std::string exe = maker("--home " + sh_quote(home) + " --edition jp") + EXE_IN_GAME;
    // The call without a second argument uses JP_EXE_DIGEST, so this holds only in a build where
    // that is 0.
    EXPECT_FALSE(check_game_exe(exe).ok);
}

// Separates the two kinds of failure: headers that cannot be read give the fixed reason, while
// readable headers that lead to missing or wrong data give the modified-copy text.
TEST(exe_check, files_that_are_no_game) {
    load_fixture();
    std::string dir = test_temp_dir();
    std::string good = dir + "/good.exe";
    // This makes the executable alone, without an install or a manifest around it, so the regional
    // text does not come into play.
    maker("--exe " + sh_quote(good));
    std::string exe = slurp(good);
    // Changes a copy, so the cases do not affect each other. Four bytes are written even where the
    // field has two: a new optional header size at 0x80 + 20 also clears the characteristics
    // behind it.
    auto with_u32 = [&](size_t at, uint32_t v) {
        std::string b = exe;
        memcpy(&b[at], &v, 4);
        return b;
    };
    struct Case {
        const char* why;
        std::string bytes;
        std::string why_text;  // empty: a mismatch (the modified-copy text); "EN": passes
    };
    const std::string not_windows = "it is not a Windows program";
    // The fixture's PE header is at 0x80, so its first section header is at 0x80 + 24 + 224, with
    // the address at +12 and the file offset at +20. For the image base case the header starts 54
    // bytes before the end: the field at +52 has two bytes left and fails, while the one at +20
    // can still be read. Moving a section's data to 100 bytes before the end leaves less than its
    // range needs.
    const Case cases[] = {
        {"1,023 bytes", exe.substr(0, 1023), not_windows},
        {"1,024 bytes", exe.substr(0, 1024), ""},
        {"no MZ", "ZM" + exe.substr(2), not_windows},
        {"PE header past the end", with_u32(60, 0xFFFFFFF0), not_windows},
        {"PE header's image base past the end", with_u32(60, uint32_t(exe.size() - 54)), not_windows},
        {"section table past the end", with_u32(0x80 + 20, 0xFFFF), ""},
        {"65,535 sections: the headers inside the file are read", with_u32(0x80 + 6, 0xFFFF), "EN"},
        {"no sections", with_u32(0x80 + 6, 0), ""},
        {"a section's data past the end", with_u32(0x80 + 24 + 224 + 20, uint32_t(exe.size() - 100)), ""},
        {"a section's data at 4 GiB", with_u32(0x80 + 24 + 224 + 20, 0xFFFFFFFF), ""},
        {"a range's start matches no section", with_u32(0x80 + 24 + 224 + 12, 0x9000), ""},
    };
    for (const Case& c : cases) {
        std::string path = dir + "/case.exe";
        ASSERT_TRUE(file_write(path, c.bytes));
        // With 0 as the second digest, the only edition that can pass is "EN".
        Exe_Check r = check_game_exe(path, 0);
        if (c.why_text == "EN") {
            EXPECT_TRUE(r.ok && r.edition == "EN") << c.why << ": " << r.why;
            continue;
        }
        EXPECT_FALSE(r.ok) << c.why;
        EXPECT_EQ(r.edition, "") << c.why;
        if (!c.why_text.empty()) {
            EXPECT_EQ(r.why, c.why_text) << c.why;
        } else {
            // The fingerprint is that of the damaged file, so it differs from case to case.
            EXPECT_EQ(r.why, modified_text("a different version of the game or a modified copy (", fingerprint(path)))
                << c.why;
        }
    }
    Exe_Check missing = check_game_exe(dir + "/missing.exe", 0);
    EXPECT_EQ(missing.why, "it cannot be read");
    // A folder fails at the reading step, before any header is looked at.
    Exe_Check folder = check_game_exe(dir, 0);
    EXPECT_EQ(folder.why, "it cannot be read");
}

// The executable stays the same good one throughout; only the table in the bundle changes, so each
// failure comes from how the table is read.
TEST(exe_check, the_table_in_the_bundle) {
    std::string dir = test_temp_dir();
    std::string exe = dir + "/good.exe";
    maker("--exe " + sh_quote(exe));
    std::string table = slurp(test_source_dir() + "/tools/fixture_port/gen/zqr_table.c");
    // Packs a tree holding one file and loads the result. `name` needs a folder part, which is
    // created first. The bundle is written beside the tree and not in it, so it cannot become part
    // of its own input.
    auto bundle_with = [&](const std::string& name, const std::string& text) {
        std::string tree = test_temp_dir();
        test_sh("mkdir -p " + sh_quote(tree + "/" + name.substr(0, name.rfind('/'))));
        EXPECT_TRUE(file_write(tree + "/" + name, text));
        std::string out = tree + ".bundle";
        test_sh(sh_quote(test_binary_dir() + "/tools/bundle-pack") + " " + sh_quote(out) + " " + sh_quote(tree));
        load_bundle(slurp(out));
    };
    // Changes the first occurrence only. If `from` is missing, the replace call throws after the
    // failed check, so an outdated pattern cannot pass as an unchanged table.
    auto replace = [](std::string s, const std::string& from, const std::string& to) {
        size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return s.replace(at, from.size(), to);
    };
    std::string crlf;
    for (char c : table) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    struct Case {
        const char* why;
        std::string name, text;
        bool ok;
        std::string why_text;
    };
    // "0x2000" is the same size as 8192, so the digest still matches. A line cut to "{0x" becomes
    // a range with start 0 and size 0, which no section matches. Dropping a range leaves its bytes
    // out of the digest. The marker before the digest has 18 characters, so cutting at 20 leaves
    // two digits and a far smaller number to compare with.
    const Case cases[] = {
        {"the table as it is", "gen/zqr_table.c", table, true, ""},
        {"CRLF lines", "gen/zqr_table.c", crlf, true, ""},
        {"no table", "gen/other.c", table, false, "the launcher's sources are damaged (no dispatch table)"},
        {"table under another case", "gen/ZQR_TABLE.c", table, false,
         "the launcher's sources are damaged (no dispatch table)"},
        {"no range list", "gen/zqr_table.c", replace(table, "zqr_hash_ranges[] = {", "zqr_hash_ranges[] ={"), false,
         "the launcher's sources are damaged (no exe check)"},
        {"no digest", "gen/zqr_table.c", replace(table, "zqr_data_hash = 0x", "zqr_data_hash = 0X"), false,
         "the launcher's sources are damaged (no exe check)"},
        {"sizes in hexadecimal", "gen/zqr_table.c", replace(table, "8192},", "0x2000},"), true, ""},
        {"a range line cut short", "gen/zqr_table.c", replace(table, "{0x00404000u, 1024},", "{0x"), false, ""},
        {"a range dropped", "gen/zqr_table.c", replace(table, "{0x00405000u, 512},", ""), false, ""},
        {"digest cut at the end of the file", "gen/zqr_table.c", table.substr(0, table.find("zqr_data_hash = 0x") + 20),
         false, ""},
    };
    for (const Case& c : cases) {
        bundle_with(c.name, c.text);
        Exe_Check r = check_game_exe(exe, 0);
        EXPECT_EQ(r.ok, c.ok) << c.why << ": " << r.why;
        if (!c.ok && !c.why_text.empty()) { EXPECT_EQ(r.why, c.why_text) << c.why; }
        // An empty why_text stands for a mismatch; here its opening words are enough, since the
        // first test compares the whole sentence.
        if (!c.ok && c.why_text.empty()) {
            EXPECT_TRUE(r.why.starts_with("a different version")) << c.why << ": " << r.why;
        }
    }
}

TEST(exe_check, manifest_matching) {
    load_fixture();
    // The install's own manifest has another folder name: the listing is
    // searched, case-insensitively, for the one that names the install.
    std::string home = test_temp_dir();
    std::string game = maker("--home " + sh_quote(home) + " --modified --install-name VARNHOLT");
    // The part before "/common/" is the folder that holds the manifests.
    std::string steamapps = game.substr(0, game.rfind("/common/"));
    std::string acf = slurp(steamapps + "/appmanifest_418730.acf");
    const std::string line = "\"installdir\"\t\t\"VARNHOLT\"";
    // The replacements below rely on this exact line; a change in the maker's format stops the
    // test here.
    ASSERT_NE(acf.find(line), std::string::npos);
    std::string other = acf;
    other.replace(other.find(line), line.size(), "\"installdir\"\t\t\"Elsewhere\"");
    ASSERT_TRUE(file_write(steamapps + "/appmanifest_418730.acf", other));
    std::string lower = acf;
    lower.replace(lower.find(line), line.size(), "\"installdir\"\t\t\"varnholt\"");
    // The depot is changed together with the folder name, so 777 in the reason shows that this
    // manifest was read and not the usual one. 8 is the length of the number with its quotes.
    lower.replace(lower.find("\"418732\""), 8, "\"777\"");
    ASSERT_TRUE(file_write(steamapps + "/appmanifest_999.acf", lower));
    // This name passes the filter with nothing between prefix and ending; its content has no
    // folder name, so it must be passed over.
    ASSERT_TRUE(file_write(steamapps + "/appmanifest_.acf", "junk"));
    Exe_Check regional = check_game_exe(game + EXE_IN_GAME, 0);
    EXPECT_EQ(regional.why, regional_text("777"));
    // The window shows the reason in the user's language.
    zo_i18n::i18n_init();
    zo_i18n::lang_select(6);
    // The format kept beside the English text is what makes this possible: the depot is put into
    // the translated sentence, not translated with it.
    EXPECT_EQ(
        zo_i18n::format_args_tr(regional.why_format, regional.why),
        "es ist eine andere regionale Ausgabe des Spiels (Steam-Depot 777; der Code dieses Launchers stammt aus der "
        "Ausgabe für Nordamerika / Europa, Depot 418732): sie wird noch nicht unterstützt, und eine "
        "Neuinstallation bringt dieselbe");
    // Puts the first language back so that tests running later in this process do not get German
    // texts.
    zo_i18n::lang_select(0);

    struct Case {
        const char* why;
        const char* text;
        const char* want;
    };
    // In the "no value" row the first line has only the key and is skipped, so the second line
    // supplies the result. The key is compared byte for byte, unlike the folder name, for which
    // the search above ignores case.
    const Case cases[] = {
        {"plain", "\"AppState\"\n{\n\t\"installdir\"\t\t\"VARNHOLT\"\n}\n", "VARNHOLT"},
        {"CRLF", "\"AppState\"\r\n{\r\n\t\"installdir\"\t\t\"Game Dir\"\r\n}\r\n", "Game Dir"},
        {"empty value", "\t\"installdir\"\t\t\"\"\n", ""},
        {"no value", "\t\"installdir\"\n\t\"installdir\"\t\"second\"\n", "second"},
        {"key in capitals", "\t\"InstallDir\"\t\t\"VARNHOLT\"\n", ""},
        {"none", "\"AppState\"\n{\n}\n", ""},
    };
    for (const Case& c : cases) {
        std::string path = test_temp_dir() + "/m.acf";
        ASSERT_TRUE(file_write(path, c.text));
        EXPECT_EQ(steam_manifest_installdir(path), c.want) << c.why;
    }
    // A file that cannot be read looks the same to the caller as one without the key.
    EXPECT_EQ(steam_manifest_installdir(home + "/missing.acf"), "");
}

// The empty input must return the start value without touching the null pointer. The single letter
// would already give another result if the multiplication came before the XOR.
TEST(exe_check, fnv1a64_known_answers) {
    const uint8_t a = 'a';
    EXPECT_EQ(fnv1a64(FNV_BASIS, nullptr, 0), 0xcbf29ce484222325ull);
    EXPECT_EQ(fnv1a64(FNV_BASIS, &a, 1), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(fnv1a64(FNV_BASIS, reinterpret_cast<const uint8_t*>("foobar"), 6), 0x85944171f73967e8ull);
}

}  // namespace
}  // namespace launcher
