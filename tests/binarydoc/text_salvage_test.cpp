#include "binarydoc/text_salvage.h"

#include "binarydoc/compound_file_parser.h"
#include "support/recording_progress.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace quorvex {
namespace {

using Sector = std::array<std::uint8_t, 512>;

Sector SectorOf(std::string_view bytes, std::uint8_t fill = 0)
{
    Sector sector;
    sector.fill(fill);
    std::memcpy(sector.data(), bytes.data(), std::min(bytes.size(), sector.size()));
    return sector;
}

Sector Utf16Sector(std::u16string_view text)
{
    Sector sector {};
    for (std::size_t i = 0; i < text.size() && 2 * i + 1 < sector.size(); ++i) {
        sector[2 * i] = static_cast<std::uint8_t>(text[i]);
        sector[2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8);
    }
    return sector;
}

TEST(SectorText, UniformSectorsYieldNothing)
{
    for (std::uint8_t fill : {std::uint8_t(0x00), std::uint8_t(0xFF), std::uint8_t(0x41)})
        for (int mode : {0, 1})
            EXPECT_EQ(SectorText(SectorOf("", fill), mode), u"") << int(fill);
}

TEST(SectorText, CleansEightBitText)
{
    const struct {
        const char* bytes;
        const char16_t* text;
    } cases[] = {
        {"Dear Ann,\rthe\tplan.", u"Dear Ann,\rthe\tplan."},  // paragraph mark and tab kept
        {"page\x0c" "two", u"page two"},                      // page break becomes a space
        {"a\x07" "b\x07\x07" "c", u"a\tb\n\x07" "c"},         // cell mark, then end of row
        {"x\x01\x1f\x7f" "y", u"x   y"},
        {"caf\xe9", u"caf "},                                 // a high byte is not text here
    };
    for (const auto& c : cases)
        EXPECT_EQ(SectorText(SectorOf(c.bytes), 0), c.text) << c.bytes;
}

TEST(SectorText, PrefersUtf16ForWideLatinText)
{
    // The 8-bit reading stops after one character; the wide and compact readings tie, and the
    // wide one wins the tie with its control characters.
    const Sector sector = Utf16Sector(u"Wide text\x01 here");
    EXPECT_EQ(SectorText(sector, 0), u"Wide text\x01 here");
    // Non-Latin UTF-16 loses to the compact reading, which drops the zero high bytes of the
    // Latin part and keeps more characters.
    EXPECT_EQ(SectorText(Utf16Sector(u"\u0416\u0436 text"), 0), u"  6  text");
}

TEST(SectorText, BinarySectorsAreDroppedOrReducedToPhrases)
{
    std::string bytes(512, '\x01');
    const std::string words = "several words in a row";
    bytes.replace(10, words.size(), words);
    bytes.replace(60, 3, "abc");      // three letters before a control byte: no space, dropped
    bytes[100] = '\xC9';             // marks the sector as binary
    bytes.replace(101, 9, "tail word"); // cut at the high byte: "tail" goes with it
    bytes.replace(200, 11, "more text!\x02");
    const Sector sector = SectorOf(bytes);
    EXPECT_EQ(SectorText(sector, 0), u"");
    // " word" keeps the blank after the cut, so it is added after a space of its own.
    EXPECT_EQ(SectorText(sector, 1), u" several words in a row  word more text!");
}

TEST(CompactSectorText, DropsZeroAndHighBytes)
{
    EXPECT_EQ(CompactSectorText(Utf16Sector(u"Latin text")), u"Latin text");
    EXPECT_EQ(CompactSectorText(SectorOf(std::string_view("a\0b\xf0" "c\x02", 6))), u"abc ");
}

TEST(CleanSectorBytes, CountsTheBytesTurnedIntoSpaces)
{
    std::array<std::uint8_t, 513> buffer {};
    const char text[] = "ok\x01\x02\x07\x07z\x80";
    std::memcpy(buffer.data(), text, sizeof text - 1);
    EXPECT_EQ(CleanSectorBytes(buffer), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), 8), "ok  \n\x07z ");
    std::array<std::uint8_t, 513> uniform;
    uniform.fill(0x01);
    EXPECT_EQ(CleanSectorBytes(uniform), 0);
    EXPECT_EQ(uniform[0], 0x01);
}

TEST(SalvagedSectorText, RemovesBracketsBackspacesAndTheMarker)
{
    EXPECT_EQ(SalvagedSectorText(SectorOf("[a] b]~vemro^@204~c"), 0), u"[a bc");
    EXPECT_EQ(SalvagedSectorText(Utf16Sector(u"x\by~vemro^@204~~vemro^@204~z"), 0), u"xyz");
}

TEST(SalvageText, WritesEveryWholeSectorOnceAsUtf8WithCrLf)
{
    test::ScratchFolder scratch;
    std::string input(70000, '\0'); // one full block and a rest of 4,464 bytes
    input.replace(0, 11, "first\nline");
    input.replace(65536 + 512, 5, "r\xe9sum");
    input.replace(65536 + 7 * 512, 11, "second\rpart");
    input.replace(65536 + 8 * 512 + 300, 9, "cut away"); // in the trailing partial sector
    test::WriteFile(scratch / "in.doc", input);

    test::RecordingProgress progress;
    std::string path;
    {
        CQuorvexCompoundFileParser parser;
        parser.m_pProgress = &progress;
        ASSERT_TRUE(parser.OpenInput(scratch / "in.doc"));
        path = parser.SalvageText(0);
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(path.substr(path.size() - 4), ".txt");
        EXPECT_EQ(test::ReadFile(path), "first\r\nliner sumsecond\rpart");
    }
    EXPECT_EQ(progress.texts, (std::vector<std::string> {"Extracting Text...", "Extracting Text Done..."}));
    EXPECT_EQ(progress.positions, std::vector<int> {0});
}

TEST(SalvageText, ReadsOnlyWholeSectors)
{
    test::ScratchFolder scratch;
    std::string input(1000, 'b');
    input.replace(0, 512, std::string(512, 'a'));
    input[3] = 'Z';
    test::WriteFile(scratch / "in.doc", input);
    CQuorvexCompoundFileParser parser;
    ASSERT_TRUE(parser.OpenInput(scratch / "in.doc"));
    for (int mode : {0, 1}) {
        const std::string text = test::ReadFile(parser.SalvageText(mode));
        EXPECT_EQ(text.size(), 512u);
        EXPECT_EQ(text.find('b'), std::string::npos);
    }
}

} // namespace
} // namespace quorvex
