/*
 * Tests the path helpers one behaviour at a time: taking the name after the last separator,
 * joining with exactly one separator, counting a UTF-8 string in UTF-16 code units, and making
 * fresh GUID-shaped names.
 */
#include "common/paths.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace quorvex {
namespace {

TEST(FileNameOf, TakesTheTextAfterTheLastSeparator)
{
    // Each case pairs a path with its expected name: a path ending in a separator, or an empty
    // path, gives an empty name, and dots inside the name stay part of it.
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        { "/home/ann/Report.doc", "Report.doc" },
        { "Report.doc", "Report.doc" },
        { "/home/ann/Out/", "" },
        { "relative/dir/Letter.final.docx", "Letter.final.docx" },
        { "", "" },
        { "/x", "x" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileNameOf(c.path), c.name) << c.path;
}

TEST(JoinPath, PutsExactlyOneSeparatorBetween)
{
    EXPECT_EQ(JoinPath("/out", "a.doc"), "/out/a.doc");
    EXPECT_EQ(JoinPath("/out/", "a.doc"), "/out/a.doc");
    EXPECT_EQ(WithTrailingSeparator("/out"), "/out/");
    EXPECT_EQ(WithTrailingSeparator("/out/"), "/out/");
    // An empty folder gets no separator added, so it stays empty instead of turning into "/".
    EXPECT_EQ(WithTrailingSeparator(""), "");
}

TEST(Utf16Length, CountsUtf16CodeUnitsNotBytes)
{
    EXPECT_EQ(Utf16Length(""), 0u);
    EXPECT_EQ(Utf16Length("/out/a.doc"), 10u);
    EXPECT_EQ(Utf16Length("\xC3\xA9t\xC3\xA9"), 3u); // "été": 5 bytes, 3 units
    EXPECT_EQ(Utf16Length("\xE2\x82\xAC"), 1u); // euro sign
    EXPECT_EQ(Utf16Length("\xF0\x9F\x93\x84.doc"), 6u); // a page emoji needs a surrogate pair
    EXPECT_EQ(Utf16Length("a\xFF"
                          "b"),
        3u); // a stray byte counts as one unit
    EXPECT_EQ(Utf16Length("\xE2\x82"), 2u); // a cut sequence: one unit per byte
}

TEST(NewGuidName, IsABracedUpperCaseVersion4Uuid)
{
    // The literal 4 and the [89AB] class fix the version and variant digits; 38 is 32 hex digits,
    // 4 dashes and 2 braces.
    const std::regex shape(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\})");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string name = NewGuidName();
        ASSERT_EQ(name.size(), 38u);
        EXPECT_TRUE(std::regex_match(name, shape)) << name;
        seen.insert(name);
    }
    // Any repeated name among the 200 draws would leave the set smaller.
    EXPECT_EQ(seen.size(), 200u);
}

} // namespace
} // namespace quorvex
