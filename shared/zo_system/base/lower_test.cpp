#include "shared/zo_system/base/lower.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

TEST(lower, table) {
    struct Case {
        const char* in;
        const char* want;
    };
    const Case cases[] = {
        {"ABC xyz 09", "abc xyz 09"},
        {"ÄÖÜ ÉTÉ", "äöü été"},
        {"ΣΟΦΊΑ", "σοφία"},  // simple mapping: no final-sigma rule
        {"ДОМ", "дом"},
        {"İ", "i"},  // one code point to one code point
        {"ǅ", "ǆ"},  // title-case digraph
        {"\xff"
         "A\xc3",
         "\xff"
         "a\xc3"},                 // invalid bytes stay as they are
        {"\xc0\x81", "\xc0\x81"},  // an overlong form is no letter
        {"日本語", "日本語"},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8_lower(c.in), c.want) << c.in;
}

// Only A-Z change: the bytes of other letters are kept, whatever they spell.
TEST(lower, ascii_only) {
    struct Case {
        const char* in;
        const char* want;
    };
    const Case cases[] = {
        {"SETUP.EXE", "setup.exe"},
        {"ÄÖÜ Straße.TXT", "ÄÖÜ straße.txt"},
        {"\xff@[`{Z", "\xff@[`{z"},  // the neighbours of the letters stay
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ascii_lower(c.in), c.want) << c.in;
}

// The compares ignore the case of A-Z only: a letter outside ASCII whose
// lower case is an ASCII letter (the Kelvin sign, K) is no match.
TEST(lower, compares_ignoring_ascii_case) {
    struct Case {
        const char* a;
        const char* b;
        bool same, ends;
    };
    const Case cases[] = {
        {"Setup.EXE", "setup.exe", true, true},
        {"setup.exe", "setup.ex", false, false},
        {"mod.ZIP", ".zip", false, true},
        {".zip", "mod.zip", false, false},          // the suffix longer than the name
        {"pac\xe2\x84\xaa", "pack", false, false},  // K: the Kelvin sign
        {"Stra\xc3\x9f"
         "e.txt",
         "STRA\xc3\x9f"
         "E.TXT",
         true, true},
        {"\xc3\x84.txt", "\xc3\xa4.txt", false, false},  // only ASCII letters fold
        {"", "", true, true},
        {"a", "", false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(same_ignoring_case(c.a, c.b), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(ends_with_ci(c.a, c.b), c.ends) << c.a << " / " << c.b;
    }
}

// Every code point against Python's own lower-casing (the simple mapping
// wherever that gives one code point), so the packed table cannot drift.
TEST(lower, every_code_point_matches_python) {
    // Debian's own Python, whose Unicode version the table was made from.
    std::string py = "/usr/bin/python3";
    if (!file_exists_for_test(py)) GTEST_SKIP() << "/usr/bin/python3 not found";
    std::string dir = test_temp_dir();
    int st = 0;
    std::string script = "import sys\n"
                         "out = []\n"
                         "for cp in range(0x110000):\n"
                         "    if 0xD800 <= cp <= 0xDFFF: continue\n"
                         "    lo = chr(cp).lower()\n"
                         "    if cp == 0x130: lo = 'i'\n"
                         "    if len(lo) != 1: lo = chr(cp)\n"
                         "    out.append('%x %x' % (cp, ord(lo)))\n"
                         "sys.stdout.write('\\n'.join(out))\n";
    FILE* f = fopen((dir + "/lower.py").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(script.c_str(), f);
    fclose(f);
    std::string want = test_sh(py + " " + dir + "/lower.py", &st);
    ASSERT_EQ(st, 0);
    std::string got;
    for (uint32_t cp = 0; cp < 0x110000; cp++) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        char buf[32];
        snprintf(buf, sizeof buf, "%s%x %x", cp ? "\n" : "", cp, codepoint_lower(cp));
        got += buf;
    }
    EXPECT_TRUE(got == want);
}
