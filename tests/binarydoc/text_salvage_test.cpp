#include "binarydoc/text_salvage.h"

#include "binarydoc/compound_file_parser.h"
#include "support/recording_progress.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>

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
    for (std::uint8_t fill : { std::uint8_t(0x00), std::uint8_t(0xFF), std::uint8_t(0x41) })
        for (int mode : { 0, 1 })
            EXPECT_EQ(SectorText(SectorOf("", fill), mode), u"") << int(fill);
}

TEST(SectorText, CleansEightBitText)
{
    const struct {
        const char* bytes;
        const char16_t* text;
    } cases[] = {
        { "Dear Ann,\rthe\tplan.", u"Dear Ann,\rthe\tplan." }, // paragraph mark and tab kept
        { "page\x0c"
          "two",
            u"page two" }, // page break becomes a space
        { "a\x07"
          "b\x07\x07"
          "c",
            u"a\tb\n\x07"
            "c" }, // cell mark, then end of row
        { "x\x01\x1f\x7f"
          "y",
            u"x   y" },
        { "caf\xe9", u"caf " }, // a high byte is not text here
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
    bytes.replace(60, 3, "abc"); // three letters before a control byte: no space, dropped
    bytes[100] = '\xC9'; // marks the sector as binary
    bytes.replace(101, 9, "tail word"); // cut at the high byte: "tail" goes with it
    bytes.replace(200, 11, "more text!\x02");
    const Sector sector = SectorOf(bytes);
    EXPECT_EQ(SectorText(sector, 0), u"");
    // " word" keeps the blank after the cut, so it is added after a space of its own.
    EXPECT_EQ(SectorText(sector, 1), u" several words in a row  word more text!");
}

// A sector of plain words with one byte put at one position.
Sector WordsWith(std::uint8_t byte, std::size_t position)
{
    std::string words;
    while (words.size() < 512)
        words += "plain words ";
    Sector sector = SectorOf(words);
    sector[position] = byte;
    return sector;
}

TEST(SectorText, BinaryMeansAByteFromB1ToE0AtPositions56To400)
{
    const struct {
        std::uint8_t byte;
        std::size_t position;
        bool binary;
    } cases[] = {
        { 0xB0, 200, false },
        { 0xB1, 200, true },
        { 0xE0, 200, true },
        { 0xE1, 200, false },
        { 0xC8, 55, false },
        { 0xC8, 56, true },
        { 0xC8, 400, true },
        { 0xC8, 401, false },
    };
    for (const auto& c : cases) {
        const Sector sector = WordsWith(c.byte, c.position);
        // Mode 0 drops a binary sector whole; a text sector keeps its words either way.
        EXPECT_EQ(SectorText(sector, 0).empty(), c.binary)
            << std::hex << int(c.byte) << " at " << std::dec << c.position;
        EXPECT_NE(SectorText(sector, 1).find(u"plain words"), std::u16string::npos);
    }
}

TEST(SectorText, KeepsTabLineFeedVerticalTabAndReturnOnly)
{
    const struct {
        char byte;
        const char16_t* text;
    } cases[] = {
        { '\x08', u"ab cd" },
        { '\x09', u"ab\tcd" },
        { '\x0A', u"ab\ncd" },
        { '\x0B', u"ab\vcd" },
        { '\x0C', u"ab cd" },
        { '\x0D', u"ab\rcd" },
        { '\x0E', u"ab cd" },
    };
    for (const auto& c : cases) {
        const char bytes[] = { 'a', 'b', c.byte, 'c', 'd' };
        EXPECT_EQ(SectorText(SectorOf(std::string_view(bytes, sizeof bytes)), 0), c.text) << int(c.byte);
    }
}

// The phrase search as plainly as it can be written: every candidate read afresh.
Sector PlainHighSectorPhrases(const Sector& bytes)
{
    std::array<std::uint8_t, 514> w {};
    std::size_t n = 0;
    for (std::size_t i = 0; i < 512; ++i) {
        const std::uint8_t b = bytes[i];
        if (b >= 0x21 && b <= 0x7E)
            w[n++] = b;
        else if (b <= 0x20 && n == 0)
            continue;
        else if (b == 0x20 || b == 0x0A || b == 0x09 || b == 0x07 || b == 0x0D)
            w[n++] = b;
        else if (b < 0x20)
            w[n++] = 0;
        else
            while (i + 1 < 512 && bytes[i + 1] >= 0x21)
                ++i;
    }
    std::u16string result;
    for (std::size_t p = 0; p < 512; ++p) {
        if (w[p] == 0)
            continue;
        std::u16string x, y;
        for (std::size_t i = p; w[i] != 0; ++i)
            x.push_back(static_cast<char16_t>(w[i]));
        for (std::size_t i = p; i + 1 < w.size() && (w[i] | w[i + 1]) != 0; i += 2)
            y.push_back(static_cast<char16_t>(w[i] | w[i + 1] << 8));
        const bool chooseX = x.size() > y.size();
        const std::u16string& chosen = chooseX ? x : y;
        if (chosen.size() < 3 || chosen.find(u"??") != std::u16string::npos
            || chosen.find(u' ') == std::u16string::npos)
            continue;
        result += u' ';
        result += chosen;
        p += chooseX ? chosen.size() : 2 * chosen.size();
    }
    Sector out {};
    for (std::size_t i = 0; i < result.size() && i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>(result[i]);
    return out;
}

TEST(HighSectorPhrases, MatchesThePlainSearchOnRandomAndTextLikeSectors)
{
    // Alphabets that make long runs, spaces inside UTF-16 readings, "??" and high bytes likely.
    const std::string alphabets[] = { std::string("ab ?\0\x01\x07\r\xC9\x80", 10), std::string("a ?\0", 4),
        std::string("word s", 6), std::string("ab\0 \0?", 7) };
    std::mt19937 random(2026);
    for (int round = 0; round < 4000; ++round) {
        Sector sector;
        const std::string& alphabet = alphabets[static_cast<std::size_t>(round) % 5 % 4];
        for (auto& b : sector)
            b = round % 5 == 4 ? static_cast<std::uint8_t>(random())
                               : static_cast<std::uint8_t>(alphabet[random() % alphabet.size()]);
        Sector fast = sector;
        HighSectorPhrases(fast);
        ASSERT_EQ(fast, PlainHighSectorPhrases(sector)) << "round " << round;
    }
}

TEST(CompactSectorText, DropsZeroAndHighBytes)
{
    EXPECT_EQ(CompactSectorText(Utf16Sector(u"Latin text")), u"Latin text");
    EXPECT_EQ(CompactSectorText(SectorOf(std::string_view("a\0b\xf0"
                                                          "c\x02",
                  6))),
        u"abc ");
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
        CQuorvexCompoundFileParser parser(&progress);
        ASSERT_TRUE(parser.OpenInput(scratch / "in.doc"));
        path = parser.SalvageText(0);
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(path.substr(path.size() - 4), ".txt");
        EXPECT_EQ(test::ReadFile(path), "first\r\nliner sumsecond\rpart");
    }
    EXPECT_EQ(progress.texts, (std::vector<std::string> { "Extracting Text...", "Extracting Text Done..." }));
    EXPECT_EQ(progress.positions, std::vector<int> { 0 });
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
    for (int mode : { 0, 1 }) {
        const std::string text = test::ReadFile(parser.SalvageText(mode));
        EXPECT_EQ(text.size(), 512u);
        EXPECT_EQ(text.find('b'), std::string::npos);
    }
}

// Both modes in one pass write what each mode writes on its own: every sector's salvaged text
// in that mode, in the input's order, whatever the sector holds and however many batches of
// sectors the input makes (read two at a time).
TEST(SalvageTexts, WritesEachModesTextInOnePass)
{
    for (const int sectors : { 400, 5000, 7000 }) {
        SCOPED_TRACE(sectors);
        test::ScratchFolder scratch;
        std::mt19937 random(7);
        const std::string phrases = "Quarterly report ~vemro^@204~ on sales] and costs\x07\x07 ";
        std::string input;
        for (int s = 0; s < sectors; ++s) {
            std::string sector(512, '\0');
            switch (s % 5) {
            case 0: // random bytes
                for (char& c : sector)
                    c = static_cast<char>(random() & 0xFF);
                break;
            case 1: // text, and in every other one a byte that makes the sector look like binary data
                for (std::size_t i = 0; i < sector.size(); ++i)
                    sector[i] = phrases[(i + s) % phrases.size()];
                if (s % 2 == 1)
                    sector[200] = '\xC4';
                break;
            case 2: // UTF-16 text
                for (std::size_t i = 0; i + 1 < sector.size(); i += 2)
                    sector[i] = phrases[(i / 2 + s) % phrases.size()];
                break;
            case 3: // the same byte throughout
                sector.assign(512, static_cast<char>(s));
                break;
            default: // text with zero bytes and high bytes among it
                for (std::size_t i = 0; i < sector.size(); ++i)
                    sector[i] = (random() % 7 == 0) ? static_cast<char>(random() & 0xFF)
                                                    : phrases[(i + s) % phrases.size()];
                break;
            }
            input += sector;
        }
        test::WriteFile(scratch / "in.doc", input);

        std::array<std::string, 2> expected;
        for (int mode : { 0, 1 }) {
            for (std::size_t offset = 0; offset < input.size(); offset += 512) {
                const auto sector
                    = std::span(reinterpret_cast<const std::uint8_t*>(input.data()) + offset, 512);
                AppendTextModeUtf8(expected[mode], SalvagedSectorText(sector.first<512>(), mode));
            }
        }
        ASSERT_NE(expected[0], expected[1]);
        CQuorvexCompoundFileParser parser;
        ASSERT_TRUE(parser.OpenInput(scratch / "in.doc"));
        const auto both = parser.SalvageTexts();
        EXPECT_TRUE(test::ReadFile(both.mode0) == expected[0]);
        EXPECT_TRUE(test::ReadFile(both.mode1) == expected[1]);
        EXPECT_TRUE(test::ReadFile(parser.SalvageText(0)) == expected[0]);
        EXPECT_TRUE(test::ReadFile(parser.SalvageText(1)) == expected[1]);
    }
}

} // namespace
} // namespace quorvex
