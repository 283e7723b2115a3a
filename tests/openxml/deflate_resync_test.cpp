#include "openxml/zip/deflate_resync.h"

#include "support/zip_builder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace quorvex {
namespace {

// The words of a text: runs of letters.
std::set<std::string> WordsOf(const std::string& text)
{
    std::set<std::string> words;
    std::string word;
    for (const char c : text + " ") {
        if (c >= 'a' && c <= 'z') {
            word += c;
        } else if (!word.empty()) {
            words.insert(word);
            word.clear();
        }
    }
    return words;
}

struct Decoded {
    std::string text;
    ResyncReport report;
};

Decoded Inflate(const std::string& deflated, const ResyncOptions& options = {})
{
    Decoded decoded;
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(deflated.data()), deflated.size());
    decoded.report = InflateResynchronising(
        bytes,
        [&](std::span<const std::uint8_t> piece) {
            decoded.text.append(reinterpret_cast<const char*>(piece.data()), piece.size());
            return true;
        },
        options);
    return decoded;
}

std::vector<std::string> PiecesBetweenGaps(const std::string& text)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t gap = text.find(kDeflateGapMarker); gap != std::string::npos;
         gap = text.find(kDeflateGapMarker, start)) {
        pieces.push_back(text.substr(start, gap - start));
        start = gap + kDeflateGapMarker.size();
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

// Bytes of the decoded text that are not the part's own: of each piece between gaps, what
// follows its longest start that the part holds.
std::size_t MadeUpBytes(const std::string& text, const std::string& part)
{
    std::size_t madeUp = 0;
    for (const std::string& piece : PiecesBetweenGaps(text)) {
        std::size_t own = piece.size();
        while (own > 0 && part.find(piece.substr(0, own)) == std::string::npos)
            --own;
        madeUp += piece.size() - own;
    }
    return madeUp;
}

TEST(InflateResynchronising, DecodesUndamagedDataAsZlibDoes)
{
    const std::string part = test::LongPart();
    const Decoded decoded = Inflate(test::RawDeflate(part));
    EXPECT_EQ(decoded.text, part);
    EXPECT_TRUE(decoded.report.ended);
    EXPECT_FALSE(decoded.report.damaged);
    const Decoded stored = Inflate(std::string("\x01\x05\x00\xFA\xFF", 5) + "hello");
    EXPECT_EQ(stored.text, "hello");
}

TEST(InflateResynchronising, GivesTheTextBeforeAndAfterACorruptedBlock)
{
    const std::string part = test::LongPart();
    const std::string before = part.substr(0, part.size() / 3);
    const std::string middle = part.substr(before.size(), part.size() / 3);
    const std::string after = part.substr(before.size() + middle.size());
    std::vector<std::size_t> starts;
    const std::string deflated = test::DeflateInPieces({ before, middle, after }, starts);
    for (const unsigned seed : { 1u, 2u, 3u }) {
        // 64 random bytes over the header of the block that starts the middle.
        std::string damaged = deflated;
        std::mt19937 random(seed);
        for (std::size_t i = 0; i < 64; ++i)
            damaged[starts[1] + i] = static_cast<char>(random());
        const Decoded decoded = Inflate(damaged);
        EXPECT_TRUE(decoded.report.damaged) << seed;
        EXPECT_GE(decoded.report.resumed, 1u) << seed;
        EXPECT_TRUE(decoded.report.ended) << seed << ": decoding goes on to the final block";
        const auto pieces = PiecesBetweenGaps(decoded.text);
        ASSERT_GE(pieces.size(), 2u) << seed;
        EXPECT_EQ(pieces.front().substr(0, before.size()), before) << seed << ": the text before the damage";
        // Markup repeated from before the damage stays a gap; the words come back.
        const auto recovered = WordsOf(decoded.text.substr(before.size()));
        std::size_t words = 0;
        std::size_t found = 0;
        for (const std::string& word : WordsOf(after)) {
            ++words;
            found += recovered.count(word);
        }
        EXPECT_GT(found, words * 2 / 3) << seed << ": the text after the damage";
        // Nothing after the damage is made up: every piece found later is the part's own.
        for (std::size_t i = 1; i < pieces.size(); ++i)
            EXPECT_NE(part.find(pieces[i]), std::string::npos)
                << seed << ": piece " << i << ": " << pieces[i].substr(0, 80);
        EXPECT_GT(decoded.text.size(), before.size() + after.size() / 2);
    }
}

// After the stretch the caller could not mend, the blocks that follow in step can be damaged
// too: where one stops making XML, decoding leaves it for the next block, and what it made
// before is its own text but for the few bytes the damage made before it showed.
TEST(InflateResynchronising, LeavesABlockAfterDamageWhereItsOwnDamageStarts)
{
    const std::string part = test::LongPart();
    std::vector<std::string> quarters;
    for (std::size_t i = 0; i < 4; ++i)
        quarters.push_back(part.substr(i * (part.size() / 4), i == 3 ? std::string::npos : part.size() / 4));
    std::vector<std::size_t> starts;
    std::string damaged = test::DeflateInPieces(quarters, starts);
    const std::size_t middle = (starts[2] + starts[3]) / 2;
    damaged[middle] = static_cast<char>(~damaged[middle]);
    ResyncOptions options;
    options.quietFrom = quarters[0].size() + 100;
    const auto [text, report] = Inflate(damaged, options);
    EXPECT_TRUE(report.ended);
    EXPECT_GE(report.resumed, 1u);
    EXPECT_LE(MadeUpBytes(text, part), 256u) << "bytes that are not the part's own";
    const std::string third = quarters[2].substr(0, quarters[2].size() / 4);
    EXPECT_NE(text.find(third), std::string::npos) << "the damaged block up to its damage";
    const auto recovered = WordsOf(text.substr(quarters[0].size() + quarters[1].size()));
    const auto last = WordsOf(quarters[3].substr(quarters[3].size() / 2));
    std::size_t found = 0;
    for (const std::string& word : last)
        found += recovered.count(word);
    EXPECT_GT(found, last.size() / 2) << "the text after the damaged block";
}

// The block a search finds may stop before its end, at damage of its own or where the data is
// cut short: its text up to there is kept.
TEST(InflateResynchronising, KeepsAFoundBlockThatStopsBeforeItsEnd)
{
    const std::string part = test::LongPart(200);
    // A stored block whose length and its complement disagree, then half the part's data.
    const std::string deflated = test::RawDeflate(part);
    const Decoded decoded
        = Inflate(std::string("\x00\x10\x00\x34\x12", 5) + deflated.substr(0, deflated.size() / 2));
    EXPECT_TRUE(decoded.report.damaged);
    EXPECT_EQ(decoded.report.resumed, 1u);
    EXPECT_LE(MadeUpBytes(decoded.text, part), 64u) << "bytes that are not the part's own";
    const auto recovered = WordsOf(decoded.text);
    const auto early = WordsOf(part.substr(part.size() / 8, part.size() / 4));
    std::size_t found = 0;
    for (const std::string& word : early)
        found += recovered.count(word);
    EXPECT_GT(found, early.size() * 3 / 4) << "the found block's text before the data ends";
}

TEST(InflateResynchronising, EndsOnCutDataAndHostileBytes)
{
    const std::string deflated = test::RawDeflate(test::LongPart());
    const Decoded cut = Inflate(deflated.substr(0, deflated.size() / 2));
    EXPECT_FALSE(cut.report.ended);
    EXPECT_FALSE(cut.report.damaged);
    EXPECT_GT(cut.text.size(), 1000u);
    for (const std::string& hostile : { std::string(), std::string(1, '\xFF'), std::string(5000, '\0'),
             std::string(5000, '\xFF'), std::string("\x07\x00\x00\x00", 4) }) {
        const Decoded decoded = Inflate(hostile);
        EXPECT_LE(decoded.text.size(), 5000u * 1032);
    }
}

TEST(InflateResynchronising, StopsWhenTheSinkSaysSo)
{
    int calls = 0;
    const std::string deflated = test::RawDeflate(test::LongPart());
    const auto report = InflateResynchronising(
        std::span(reinterpret_cast<const std::uint8_t*>(deflated.data()), deflated.size()),
        [&](std::span<const std::uint8_t>) { return ++calls < 2; });
    EXPECT_TRUE(report.stopped);
    EXPECT_EQ(calls, 2);
}

} // namespace
} // namespace quorvex

namespace quorvex {
namespace {

TEST(InflateResynchronising, LeavesOutWhatTheCallerHasAndQuietsTheRestOfADamagedBlock)
{
    const std::string part = test::LongPart(600);
    const std::string before = part.substr(0, part.size() / 3);
    const std::string middle = part.substr(before.size(), part.size() / 3);
    const std::string after = part.substr(before.size() + middle.size());
    std::vector<std::size_t> starts;
    const std::string deflated = test::DeflateInPieces({ before, middle, after }, starts);
    ResyncOptions options;
    options.skipOutput = 100;
    options.quietFrom = before.size() + 50;
    const auto [text, report] = Inflate(deflated, options);
    EXPECT_TRUE(report.ended);
    EXPECT_EQ(report.gaps, 1u);
    EXPECT_TRUE(text == before.substr(100) + middle.substr(0, 50) + std::string(kDeflateGapMarker) + after)
        << "the quiet stretch ends with its block; the next block is read as it is";
}

} // namespace
} // namespace quorvex
