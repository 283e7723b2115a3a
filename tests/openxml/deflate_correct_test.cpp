#include "openxml/zip/deflate_correct.h"
#include "openxml/zip/xml_shape.h"

#include "support/zip_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace quorvex {
namespace {

// A main document part of paragraphs of made-up words and some markup, as Word writes them.
std::string WordPart(int paragraphs = 400, unsigned seed = 11)
{
    std::mt19937 random(seed);
    std::string part = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                       "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                       "<w:body>";
    for (int p = 0; p < paragraphs; ++p) {
        part += "<w:p w:rsidR=\"00" + std::to_string(100000 + random() % 900000)
            + "\"><w:pPr><w:jc w:val=\"both\"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t "
              "xml:space=\"preserve\">";
        for (int w = 0; w < 10; ++w) {
            for (auto letters = 2 + random() % 8; letters > 0; --letters)
                part += static_cast<char>('a' + random() % 26);
            part += w == 4 ? " &amp; " : " ";
        }
        part += "</w:t></w:r></w:p>";
    }
    return part + "<w:sectPr/></w:body></w:document>";
}

std::vector<std::uint8_t> Bytes(const std::string& text)
{
    return { text.begin(), text.end() };
}

std::string Text(const std::vector<std::uint8_t>& bytes)
{
    return { bytes.begin(), bytes.end() };
}

CorrectResult Correct(const std::vector<std::uint8_t>& deflated, const std::string& part)
{
    CorrectOptions options;
    options.expectedCrc = test::Crc32(part);
    options.outputLimit = part.size() * 2 + 65536;
    return InflateCorrecting(deflated, options);
}

TEST(XmlShape, FollowsTheFormOfAWellFormedDocument)
{
    using namespace std::string_literals;
    const struct {
        const char* what;
        std::string bytes;
        bool wellFormed; // every byte taken
        bool complete;
    } cases[] = {
        { "declaration, root, attributes, references",
            "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<a:r x='1' y = \"&lt;\"><b/><c d=\"&#x41;\">t &amp; &gt;"
            "<!-- - --></c><![CDATA[ x ]]>\xC3\xA9\xE2\x82\xAC</a:r>\n",
            true, true },
        { "a prefix", "<w:document><w:body><w:p>", true, false },
        { "an end tag naming another element", "<a><b></a>", false, false },
        { "an empty end tag", "<a></>", false, false },
        { "a control character", std::string("<a>x\x01</a>"), false, false },
        { "a byte out of UTF-8 sequence", "<a>\x80</a>", false, false },
        { "an unfinished UTF-8 sequence", "<a>\xC3x</a>", false, false },
        { "an unquoted attribute", "<a b=1/>", false, false },
        { "attributes without spacing", "<a b=\"1\"c=\"2\"/>", false, false },
        { "'<' in an attribute", "<a b=\"<\"/>", false, false },
        { "a reference that never ends", "<a>&amp</a>", false, false },
        { "text before the root", "x<a/>", false, false },
        { "a second root", "<a/><b/>", false, false },
        { "a name starting with a digit", "<1a/>", false, false },
        // Word and every other writer escape '>' in text and values; a raw one is a copy taken
        // from the wrong place.
        { "'>' in text", "<a>x > y</a>", false, false },
        { "'>' in an attribute", "<a b=\">\"/>", false, false },
        { "instructions and a document type", "<!DOCTYPE a><?xml-stylesheet href=\"s\"?><a><?pi?><?p d?></a>",
            true, true },
        { "an instruction whose target is no name", "<a><?\"x?></a>", false, false },
        { "an instruction target ending badly", "<a><?x\"?></a>", false, false },
        { "a document type inside the root", "<a><!DOCTYPE b></a>", false, false },
        { "a misspelt CDATA section", "<a><![CDATX[x]]></a>", false, false },
        // NUL stands for lost bytes here.
        { "after a loss: anything up to a tag, end tags of elements opened before it",
            "<a><b>x\0y=\"z\">\x80\x81</b></a>\n"s, true, true },
        { "after a loss: elements opened since end in order", "<a>\0</b><c><d></c>"s, false, false },
        { "after a loss: tags keep their form", "<a>\0x<b c=1/>"s, false, false },
        { "after a loss: an element opened since is still open", "<a>\0</x><y>"s, true, false },
    };
    for (const auto& c : cases) {
        XmlShape shape;
        bool taken = true;
        for (const char byte : c.bytes) {
            if (byte == '\0')
                shape.TakeLost();
            else
                taken = taken && shape.Take(static_cast<std::uint8_t>(byte));
        }
        EXPECT_EQ(taken, c.wellFormed) << c.what;
        EXPECT_EQ(taken && shape.Complete(), c.complete) << c.what;
    }
}

TEST(InflateCorrecting, DecodesUndamagedDataWithoutChange)
{
    const std::string part = WordPart();
    const auto deflated = Bytes(test::RawDeflate(part));
    const CorrectResult result = Correct(deflated, part);
    EXPECT_EQ(Text(result.output), part);
    EXPECT_TRUE(result.ended);
    EXPECT_TRUE(result.checksumMatches);
    EXPECT_EQ(result.corrections, 0u);
    EXPECT_EQ(result.input, deflated);
}

// One changed byte at each of 39 places in turn. A change that shows as broken XML is mended
// and the checksum confirms it; one in the middle of text can keep the part well-formed, and
// then only the checksum tells. Whatever comes back, the result never claims a wrong part.
TEST(InflateCorrecting, MendsBytesChangedInPlaceAndTheChecksumConfirmsIt)
{
    const std::string part = WordPart();
    const auto deflated = Bytes(test::RawDeflate(part));
    const struct {
        const char* what;
        std::uint8_t mask;
        int leastExact; // of 39
    } cases[] = {
        { "every bit of a byte inverted", 0xFF, 15 },
        { "one bit flipped", 0x01, 12 },
        { "a byte overwritten with another value", 0x5A, 4 },
    };
    for (const auto& c : cases) {
        int exact = 0;
        for (std::size_t place = 1; place < 40; ++place) {
            std::vector<std::uint8_t> damaged = deflated;
            damaged[damaged.size() * place / 40] ^= c.mask;
            const CorrectResult result = Correct(damaged, part);
            const bool right = Text(result.output) == part;
            EXPECT_EQ(result.checksumMatches, right) << c.what << " at " << place;
            if (right) {
                ++exact;
                EXPECT_TRUE(result.input == deflated) << c.what << " at " << place << ": the change undone";
            }
        }
        EXPECT_GE(exact, c.leastExact) << c.what;
    }
    int exact = 0;
    for (std::size_t place = 0; place < 60; ++place) {
        std::vector<std::uint8_t> damaged = deflated;
        damaged[place] ^= 0x04;
        exact += Correct(damaged, part).checksumMatches ? 1 : 0;
    }
    EXPECT_GE(exact, 50) << "a bit flipped in the block's code tables";
}

TEST(InflateCorrecting, MendsSeveralPlacesInOnePart)
{
    const std::string part = WordPart();
    const auto deflated = Bytes(test::RawDeflate(part));
    // Places where a lone change is mended, changed together.
    std::vector<std::size_t> mendable;
    for (std::size_t place = 1; place < 40 && mendable.size() < 3; place += 4) {
        std::vector<std::uint8_t> damaged = deflated;
        damaged[damaged.size() * place / 40] ^= 0xFF;
        if (Correct(damaged, part).checksumMatches)
            mendable.push_back(damaged.size() * place / 40);
    }
    ASSERT_EQ(mendable.size(), 3u);
    std::vector<std::uint8_t> damaged = deflated;
    for (const std::size_t at : mendable)
        damaged[at] ^= 0xFF;
    const CorrectResult result = Correct(damaged, part);
    EXPECT_TRUE(result.checksumMatches);
    EXPECT_EQ(result.corrections, 3u);
    EXPECT_FALSE(result.unmended);
}

TEST(InflateCorrecting, KeepsTheTextBeforeDamageNoChangeMends)
{
    const std::string part = WordPart();
    std::vector<std::uint8_t> damaged = Bytes(test::RawDeflate(part));
    std::mt19937 random(5);
    const std::size_t middle = damaged.size() / 2;
    for (std::size_t i = 0; i < 64; ++i)
        damaged[middle + i] = static_cast<std::uint8_t>(random());
    const CorrectResult result = Correct(damaged, part);
    EXPECT_FALSE(result.ended);
    ASSERT_TRUE(result.unmended);
    ASSERT_GT(result.output.size(), part.size() / 3);
    // The bytes just before the failure may be the damage's own, still well-formed.
    const std::size_t sure = result.output.size() - 1024;
    EXPECT_EQ(part.compare(0, sure, Text(result.output), 0, sure), 0)
        << "the output is the part's own text up to the damage";
}

// A damaged block header and damaged bytes after it, each within a few hundred bytes of the
// next: no one change gets the decoding far, but each likely change gets it to the next damage,
// where the next one mends it. Bytes changed in text stay well-formed and may be missed, so
// the part comes back with at most a few wrong bytes, all of it.
TEST(InflateCorrecting, MendsAChainOfDamagedBytesFewHundredApart)
{
    const std::string part = WordPart();
    const std::vector<std::uint8_t> deflated = Bytes(test::RawDeflate(part));
    const struct {
        std::size_t first; // a byte of the first block's code tables
        std::size_t apart;
    } cases[] = { { 30, 60 }, { 40, 90 }, { 50, 90 }, { 40, 120 }, { 50, 120 }, { 30, 200 } };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> damaged = deflated;
        for (std::size_t k = 0; k < 3; ++k)
            damaged[c.first + k * c.apart] ^= 0xFF;
        const CorrectResult result = Correct(damaged, part);
        ASSERT_EQ(result.output.size(), part.size()) << c.first << " " << c.apart;
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < part.size(); ++i)
            wrong += part[i] != static_cast<char>(result.output[i]);
        EXPECT_LE(wrong, 16u) << c.first << " " << c.apart;
        EXPECT_GE(result.corrections, 2u) << c.first << " " << c.apart;
    }
}

// The input's time ends the search as its own bound on work does: what was decoded up to the
// damage stays.
TEST(InflateCorrecting, TheSearchEndsWhenTheTimeIsUp)
{
    const std::string part = WordPart();
    std::vector<std::uint8_t> damaged = Bytes(test::RawDeflate(part));
    for (std::size_t k = 0; k < 3; ++k)
        damaged[30 + k * 60] ^= 0xFF;
    CorrectOptions options;
    options.expectedCrc = test::Crc32(part);
    options.outputLimit = part.size() * 2 + 65536;
    int asked = 0;
    options.timeIsUp = [&] { return ++asked > 0; };
    const CorrectResult result = InflateCorrecting(damaged, options);
    EXPECT_GE(asked, 1) << "the clock was read";
    EXPECT_TRUE(result.unmended);
    EXPECT_LT(result.output.size(), part.size());
}

// In long runs of text, decoding out of step keeps the shape of XML for a while (text takes
// any letters): a change is convincing only when tags follow it, so a wrong change there does
// not pass for a mend and make up the rest of the part.
TEST(InflateCorrecting, MakesUpNoTextInLongRunsOfText)
{
    std::mt19937 random(3);
    std::string part = "<?xml version=\"1.0\"?><w:document><w:body>";
    for (int p = 0; p < 60; ++p) {
        part += "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>";
        for (int w = 0; w < 250; ++w) {
            for (auto letters = 2 + random() % 8; letters > 0; --letters)
                part += static_cast<char>('a' + random() % 26);
            part += ' ';
        }
        part += "</w:t></w:r></w:p>";
    }
    part += "</w:body></w:document>";
    const std::vector<std::uint8_t> deflated = Bytes(test::RawDeflate(part));
    int madeUp = 0;
    for (std::size_t place = 1; place < 40; place += 6) {
        std::vector<std::uint8_t> damaged = deflated;
        damaged[deflated.size() * place / 40] ^= 0xFF;
        const CorrectResult result = Correct(damaged, part);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < std::min(part.size(), result.output.size()); ++i)
            wrong += part[i] != static_cast<char>(result.output[i]);
        madeUp += wrong > 4096 ? 1 : 0;
    }
    EXPECT_LE(madeUp, 1) << "of 7 places, those whose output differs from the part in over 4 KiB";
}

TEST(InflateCorrecting, StopsAtTheEndOfDataCutShortAndAtItsOutputLimit)
{
    const std::string part = WordPart();
    const auto deflated = Bytes(test::RawDeflate(part));
    const std::vector<std::uint8_t> cut(
        deflated.begin(), deflated.begin() + static_cast<long>(deflated.size() / 2));
    const CorrectResult result = Correct(cut, part);
    EXPECT_FALSE(result.ended);
    EXPECT_FALSE(result.unmended) << "data cut short is not damage to mend";
    EXPECT_EQ(result.corrections, 0u);
    EXPECT_EQ(part.compare(0, result.output.size(), Text(result.output)), 0);

    CorrectOptions limited;
    limited.outputLimit = 4096;
    const CorrectResult bounded = InflateCorrecting(deflated, limited);
    EXPECT_TRUE(bounded.outputLimited);
    EXPECT_LE(bounded.output.size(), 4096u);
}

} // namespace
} // namespace quorvex
