#include "shared/zo_system/base/text.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

TEST(text, next_line_cuts_at_line_feeds) {
    struct Case {
        std::string_view text;
        std::vector<std::string_view> want;
    };
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},              // no empty line after the last line feed
        {"a\r\nb\r\n", {"a", "b"}},  // one CR before the line feed goes
        {"a\r\r\nb", {"a\r", "b"}},  // only one
        {"\n\nx", {"", "", "x"}},    // empty lines inside stay
        {"a\rb\n", {"a\rb"}},        // a lone CR is no line end
    };
    for (const Case& c : cases) {
        std::vector<std::string_view> got;
        std::string_view rest = c.text, line;
        while (text_next_line(&rest, &line)) got.push_back(line);
        EXPECT_EQ(got, c.want) << testing::PrintToString(std::string(c.text));
    }
}

// Fields drop the separators' runs; split keeps every part, empty ones too
// (a path's "//", PATH's "::", an archive name's trailing "/").
TEST(text, fields_and_split) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(text_fields("  a \tb  "), (V{"a", "b"}));
    EXPECT_EQ(text_fields(" \t "), V{});
    EXPECT_EQ(text_fields("/usr::/bin:", ":"), (V{"/usr", "/bin"}));
    struct Case {
        std::string_view text;
        char sep;
        V want;
    };
    const Case cases[] = {
        {"", '/', {""}},      {"a", '/', {"a"}},           {"a//b/", '/', {"a", "", "b", ""}},
        {"/", '/', {"", ""}}, {"::x", ':', {"", "", "x"}},
    };
    for (const Case& c : cases) EXPECT_EQ(text_split(c.text, c.sep), c.want) << c.text;
}
