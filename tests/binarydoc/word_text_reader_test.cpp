#include "binarydoc/word_text_reader.h"

#include "binarydoc/compound_file_parser.h"
#include "common/paths.h"
#include "common/text_encoding.h"
#include "support/libreoffice.h"
#include "support/scratch_folder.h"
#include "support/shared_corpus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

namespace quorvex {
namespace {

using test::ReadFile;
using test::ScratchFolder;
using test::WriteFile;

void Put16(std::string& bytes, std::size_t at, std::uint16_t value)
{
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>(value >> 8);
}

void Put32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

struct TestPiece {
    std::u16string text;
    bool compressed;
};

// A WordDocument stream and the table stream its piece table is in, written the way Word
// 97-2003 (or, with word6, Word 6/95: the piece table inside the WordDocument stream) lays
// them out; the pieces are stored back to front so that their order comes from the table.
struct BuiltDocument {
    std::string wordDocument;
    std::string table;
};

// A Word 6 document saved whole: one 8-bit run of text from fcMin (0x600) and no piece table.
BuiltDocument Word6SavedWhole(const std::string& text)
{
    BuiltDocument whole;
    whole.wordDocument = std::string(0x600, '\0') + text;
    Put16(whole.wordDocument, 0, 0xA5DC);
    Put16(whole.wordDocument, 2, 101);
    Put32(whole.wordDocument, 0x18, 0x600);
    Put32(whole.wordDocument, 0x1C, 0x600 + static_cast<std::uint32_t>(text.size()));
    Put32(whole.wordDocument, 0x34, static_cast<std::uint32_t>(text.size()));
    return whole;
}

BuiltDocument BuildDocument(const std::vector<TestPiece>& pieces, const std::array<std::uint32_t, 8>& ccp,
    bool word6 = false, std::uint16_t flags = 0x0204)
{
    BuiltDocument built;
    built.wordDocument.assign(0x600, '\0');
    std::vector<std::uint32_t> fcs(pieces.size());
    for (std::size_t i = pieces.size(); i-- > 0;) {
        fcs[i] = static_cast<std::uint32_t>(built.wordDocument.size());
        if (pieces[i].compressed)
            built.wordDocument += Utf16ToWindows1252(pieces[i].text);
        else
            for (const char16_t c : pieces[i].text)
                built.wordDocument.append({ static_cast<char>(c & 0xFF), static_cast<char>(c >> 8) });
    }
    Put16(built.wordDocument, 0, word6 ? 0xA5DC : 0xA5EC);
    Put16(built.wordDocument, 2, word6 ? 104 : 0xC1);
    Put16(built.wordDocument, 0x0A, flags);
    Put32(built.wordDocument, 0x18, 0x600);
    for (std::size_t i = 0; i < 8; ++i)
        Put32(built.wordDocument, (word6 ? 0x34 : 0x4C) + 4 * i, ccp[i]);

    std::string clx("\x01\x02\x00pp", 5);
    clx += '\x02';
    const std::size_t n = pieces.size();
    std::string plc(4 * (n + 1) + 8 * n, '\0');
    std::uint32_t cp = 0;
    for (std::size_t i = 0; i < n; ++i) {
        Put32(plc, 4 * i, cp);
        cp += static_cast<std::uint32_t>(pieces[i].text.size());
        const std::uint32_t fc
            = word6 ? fcs[i] : (pieces[i].compressed ? (fcs[i] * 2) | 0x40000000u : fcs[i]);
        Put32(plc, 4 * (n + 1) + 8 * i + 2, fc);
    }
    Put32(plc, 4 * n, cp);
    std::string lcb(4, '\0');
    Put32(lcb, 0, static_cast<std::uint32_t>(plc.size()));
    clx += lcb + plc;
    std::string& home = word6 ? built.wordDocument : built.table;
    const auto fcClx = static_cast<std::uint32_t>(home.size());
    home += clx;
    Put32(built.wordDocument, word6 ? 0x160 : 0x1A2, fcClx);
    Put32(built.wordDocument, word6 ? 0x164 : 0x1A6, static_cast<std::uint32_t>(clx.size()));
    return built;
}

struct ReadBack {
    std::u16string text;
    WordTextResult result;
};

std::span<const std::uint8_t> BytesOf(const std::string& s)
{
    return { reinterpret_cast<const std::uint8_t*>(s.data()), s.size() };
}

ReadBack Read(const BuiltDocument& built, bool tableIsOne = true)
{
    ReadBack back;
    SpanSource word(BytesOf(built.wordDocument)), table(BytesOf(built.table));
    back.result = ReadWordText(word, tableIsOne ? nullptr : &table, tableIsOne ? &table : nullptr,
        [&](std::u16string_view text) { back.text += text; });
    return back;
}

std::uint32_t Length(std::u16string_view text)
{
    return static_cast<std::uint32_t>(text.size());
}

TEST(ReadWordText, GivesTheTextInReadingOrderWithFieldResultsCellsAndStories)
{
    const std::u16string main1 = u"Dear \x13 PAGE \x14"
                                 u"7\x15 Ann,\r";
    const std::u16string main2
        = u"\x13 IF \x13 PAGE \x14"
          u"3\x15 = 3 yes\x14"
          u"yes\x15\rOne\x07Two\x07\x07\u041F\u0440\u0438\u0432\u0435\u0442 caf\u00E9\r";
    const std::u16string footnote = u"\x02 Note.\r";
    const std::u16string header = u"\r\r\r\rHead\r";
    const BuiltDocument built
        = BuildDocument({ { main1, true }, { main2, false }, { footnote + header, true } },
            { Length(main1 + main2), Length(footnote), Length(header) });
    const ReadBack back = Read(built);
    EXPECT_EQ(back.result.source, WordTextSource::Structure);
    EXPECT_EQ(back.result.version, WordBinaryVersion::Word97);
    EXPECT_EQ(back.text,
        u"Dear 7 Ann,\nyes\nOne\tTwo\t\n\u041F\u0440\u0438\u0432\u0435\u0442 caf\u00E9\n\n Note.\n\nHead\n");
    EXPECT_EQ(back.result.characters, back.text.size());

    // Without the table flag the piece table is in the 0Table stream.
    const BuiltDocument zero = BuildDocument({ { main1, true } }, { Length(main1) }, false, 0x0004);
    EXPECT_EQ(Read(zero, false).text, u"Dear 7 Ann,\n");
    EXPECT_EQ(Read(zero, true).result.source, WordTextSource::None)
        << "the 1Table is not its table, and a fast-saved document has no FIB range to read";
}

TEST(ReadWordText, ReadsWord6And95DocumentsWithAndWithoutAPieceTable)
{
    const std::u16string text = u"Fast saved \x13 TIME \x14noon\x15 r\u00E9sum\u00E9.\r";
    const BuiltDocument fastSaved
        = BuildDocument({ { u"saved ", true }, { text, true } }, { Length(u"saved " + text) }, true, 0x0004);
    const ReadBack back = Read(fastSaved);
    EXPECT_EQ(back.result.version, WordBinaryVersion::Word95);
    EXPECT_EQ(back.result.source, WordTextSource::Structure);
    EXPECT_EQ(back.text, u"saved Fast saved noon r\u00E9sum\u00E9.\n");

    // Saved whole: one 8-bit run from fcMin and no piece table.
    const BuiltDocument whole = Word6SavedWhole("Whole \xE9t\xE9 text.\r");
    const ReadBack wholeBack = Read(whole);
    EXPECT_EQ(wholeBack.result.version, WordBinaryVersion::WinWord6);
    EXPECT_EQ(wholeBack.result.source, WordTextSource::Structure);
    EXPECT_EQ(wholeBack.text, u"Whole \u00E9t\u00E9 text.\n");

    // The Traditional Chinese edition's fast-saved document of extended characters: every
    // piece UTF-16 at the offset its descriptor names.
    const std::u16string chinese = u"\u50B3\u771F \u4E2D\u6587 text\r";
    BuiltDocument wide = BuildDocument(
        { { u"Fax ", false }, { chinese, false } }, { Length(u"Fax " + chinese) }, true, 0x1004);
    Put16(wide.wordDocument, 0, 0xA699);
    const ReadBack wideBack = Read(wide);
    EXPECT_EQ(wideBack.result.version, WordBinaryVersion::Word95);
    EXPECT_EQ(wideBack.text, u"Fax \u50B3\u771F \u4E2D\u6587 text\n");
}

std::string Utf16Bytes(std::u16string_view text)
{
    std::string bytes;
    for (const char16_t c : text)
        bytes.append({ static_cast<char>(c & 0xFF), static_cast<char>(c >> 8) });
    return bytes;
}

TEST(ReadWordText, FallsBackToTheFibRangeOnlyWhereItReadsAsText)
{
    const std::u16string text = u"Only the range survives.\r";
    const struct {
        const char* what;
        bool compressed;
        std::uint16_t flags;
        std::size_t padding; // zero bytes after the text, inside the range
        std::size_t leading; // zero bytes before it, from fcMin on
        WordTextSource source;
        std::u16string expected;
    } cases[] = {
        { "8-bit", true, 0x0200, 0, 0, WordTextSource::FibRange, u"Only the range survives.\n" },
        { "UTF-16", false, 0x0200, 0, 0, WordTextSource::FibRange, u"Only the range survives.\n" },
        // Zeros after short 8-bit text do not make it UTF-16.
        { "8-bit and padding", true, 0x0200, 480, 0, WordTextSource::FibRange,
            u"Only the range survives.\n" },
        // A sector of zeros between fcMin and the text.
        { "8-bit after zeros", true, 0x0200, 0, 512, WordTextSource::FibRange,
            u"Only the range survives.\n" },
        { "UTF-16 after zeros", false, 0x0200, 0, 512, WordTextSource::FibRange,
            u"Only the range survives.\n" },
        // A fast-saved document's text is only where its piece table says.
        { "fast-saved", true, 0x0204, 0, 0, WordTextSource::None, u"" },
    };
    for (const auto& c : cases) {
        BuiltDocument built = BuildDocument({ { text, c.compressed } }, { Length(text) }, false, c.flags);
        built.wordDocument.insert(0x600, c.leading, '\0');
        built.wordDocument.append(c.padding, '\0');
        Put32(built.wordDocument, 0x1C, static_cast<std::uint32_t>(built.wordDocument.size()));
        built.table.clear();
        const ReadBack back = Read(built);
        EXPECT_EQ(back.result.source, c.source) << c.what;
        EXPECT_EQ(back.text, c.expected) << c.what;
    }
    // UTF-16 of an alphabet whose high byte is one of Word's 8-bit marks is still UTF-16.
    const std::u16string cyrillic = u"\u0421\u0442\u043E\u0440\u043E\u043D\u043D\u0438\u043A\u0438 "
                                    u"\u0441\u043E\u044E\u0437\u0430\r";
    BuiltDocument wide = BuildDocument({ { cyrillic, false } }, { Length(cyrillic) }, false, 0x0200);
    Put32(wide.wordDocument, 0x1C, static_cast<std::uint32_t>(wide.wordDocument.size()));
    wide.table.clear();
    EXPECT_EQ(Read(wide).text, cyrillic.substr(0, cyrillic.size() - 1) + u"\n");
    // So is UTF-16 of ideographs, whose pairs of bytes read as neither, with a table's cells.
    std::u16string ideographText;
    for (int i = 0; i < 8; ++i)
        ideographText += u"\u4E0B\u9762\u662F\u8868\u683C";
    const std::u16string chinese = ideographText + u"3x3\r11\u000712\u0007\u0007\r";
    BuiltDocument ideographs = BuildDocument({ { chinese, false } }, { Length(chinese) }, false, 0x0200);
    Put32(ideographs.wordDocument, 0x1C, static_cast<std::uint32_t>(ideographs.wordDocument.size()));
    ideographs.table.clear();
    const ReadBack chineseBack = Read(ideographs);
    EXPECT_EQ(chineseBack.result.source, WordTextSource::FibRange);
    EXPECT_EQ(chineseBack.text, ideographText + u"3x3\n11\t12\t\n\n");
    // Without a FAT the stream is the rest of the file: another stream's sector amid the text
    // is passed over and the text goes on after it.
    std::u16string longText;
    while (longText.size() < 1600)
        longText += u"Words of a long paragraph. ";
    longText += u"\r";
    BuiltDocument gap = BuildDocument({ { longText, true } }, { Length(longText) }, false, 0x0200);
    gap.table.clear();
    Put32(gap.wordDocument, 0x1C, static_cast<std::uint32_t>(gap.wordDocument.size()));
    gap.wordDocument.insert(0xA00, std::string(512, '\x17'));
    EXPECT_EQ(Read(gap).text, longText.substr(0, longText.size() - 1) + u"\n");
    // UTF-16 amid 8-bit text (pieces of the other width) is passed over but does not move the
    // range's end: the property data after it, which reads as 8-bit text, is not read.
    BuiltDocument mixed = gap;
    mixed.wordDocument.replace(0xA00, 512, Utf16Bytes(std::u16string(256, u'w')));
    mixed.wordDocument += std::string(512, 'B');
    EXPECT_EQ(Read(mixed).text, longText.substr(0, longText.size() - 0x200));
    // Bytes that read as neither give nothing.
    BuiltDocument binary = BuildDocument({ { text, true } }, { Length(text) }, false, 0x0200);
    binary.wordDocument.replace(0x600, text.size(), std::string(text.size(), '\x17'));
    Put32(binary.wordDocument, 0x1C, static_cast<std::uint32_t>(binary.wordDocument.size()));
    binary.table.clear();
    EXPECT_EQ(Read(binary).result.source, WordTextSource::None);
}

TEST(ReadWordText, HostileNumbersNeitherCrashNorOutgrowTheStream)
{
    const std::u16string text = u"Some text here.\r";
    const BuiltDocument good = BuildDocument({ { text, true }, { text, false } }, { 2 * Length(text) });
    const std::size_t clx = good.table.size() - (4 * 3 + 8 * 2) - 5 - 5;
    const struct {
        const char* what;
        std::size_t offset; // in the table stream, or in the WordDocument stream when inWord
        bool inWord;
        std::uint32_t value;
        WordTextSource source;
    } cases[] = {
        { "no FIB", 0, true, 0x1234, WordTextSource::None },
        { "encrypted", 0x0A, true, 0x0304, WordTextSource::None },
        { "story lengths beyond the stream", 0x4C, true, 0xFFFFFFFF, WordTextSource::Structure },
        { "CLX beyond the table", 0x1A2, true, 0x7FFFFFFF, WordTextSource::None },
        { "CLX longer than the table", 0x1A6, true, 0xFFFFFFFF, WordTextSource::Structure },
        // The piece table that ends the CLX is found past a damaged property run.
        { "property run past the end", clx + 1, false, 0xFFFF, WordTextSource::Structure },
        { "piece table length too large", clx + 6, false, 0xFFFFFFF0, WordTextSource::Structure },
        { "piece ends before it starts", clx + 10 + 4, false, 0, WordTextSource::Structure },
        { "last piece reaches past the stream", clx + 10 + 8, false, 0x7FFFFFFF, WordTextSource::Structure },
        { "piece text past the stream", clx + 10 + 12 + 2, false, 0x3FFFFFF0, WordTextSource::Structure },
    };
    for (const auto& c : cases) {
        BuiltDocument built = good;
        Put32(c.inWord ? built.wordDocument : built.table, c.offset, c.value);
        const ReadBack back = Read(built);
        EXPECT_EQ(back.result.source, c.source) << c.what;
        EXPECT_LE(back.text.size(), built.wordDocument.size()) << c.what;
    }
}

TEST(ReadWordText, FindsThePieceTableThatFitsTheFibWhereNoTableStreamHoldsIt)
{
    const std::u16string first = u"Found by its content, ", second = u"in reading order.\r";
    const BuiltDocument built
        = BuildDocument({ { first, true }, { second, false } }, { Length(first + second) });
    // The CLX has no property runs after its first 5 bytes; a decoy piece table whose last CP
    // is not the FIB's character count comes first and is passed over.
    BuiltDocument decoy = BuildDocument({ { u"Stale text.\r", true } }, { 12 });
    const std::string garbage(777, '\x5A');
    const std::string input = garbage + decoy.table.substr(5) + garbage + built.table.substr(5) + garbage;
    const SpanSource word(BytesOf(built.wordDocument)), searchIn(BytesOf(input));
    std::u16string text;
    const WordTextResult result = ReadWordText(
        word, nullptr, nullptr, [&](std::u16string_view t) { text += t; }, &searchIn);
    EXPECT_EQ(result.source, WordTextSource::Structure);
    EXPECT_EQ(text, u"Found by its content, in reading order.\n");

    // A piece table only by chance (pieces outside the WordDocument stream) is not taken.
    BuiltDocument outside = built;
    Put32(outside.table, outside.table.size() - 8 * 2 + 2, 0x7FFFFF00);
    const std::string outsideInput = garbage + outside.table.substr(5);
    const SpanSource searchOutside(BytesOf(outsideInput));
    EXPECT_EQ(ReadWordText(
                  word, nullptr, nullptr, [](std::u16string_view) {}, &searchOutside)
                  .source,
        WordTextSource::None)
        << "a fast-saved document has no FIB range to fall back to";
}

TEST(ReadWordText, ADamagedCpLosesOnlyThePiecesBesideIt)
{
    const std::u16string a = u"Alpha piece. ", b = u"Beta piece. ", c = u"Gamma piece.\r";
    const BuiltDocument good
        = BuildDocument({ { a, true }, { b, true }, { c, true } }, { Length(a + b + c) });
    const std::size_t cps = good.table.size() - (4 * 4 + 8 * 3);
    for (const std::uint32_t damaged : { 0x7FFFFFF0u, 0x00FF0000u }) {
        BuiltDocument built = good;
        Put32(built.table, cps + 4 * 1, damaged); // the CP between the first two pieces
        const ReadBack back = Read(built);
        EXPECT_EQ(back.result.source, WordTextSource::Structure) << damaged;
        EXPECT_EQ(back.text, u"Gamma piece.\n") << damaged << ": nothing read over other bytes";
    }
    // Where the piece before runs on to the next one's bytes, the CP is mended.
    BuiltDocument adjacent = good;
    std::string& word = adjacent.wordDocument;
    word = word.substr(0, 0x600) + Utf16ToWindows1252(a + b + c);
    for (std::size_t i = 0; i < 3; ++i) {
        const std::uint32_t fc = 0x600 + (i == 0 ? 0 : i == 1 ? Length(a) : Length(a + b));
        Put32(adjacent.table, cps + 4 * 4 + 8 * i + 2, (fc * 2) | 0x40000000u);
    }
    Put32(adjacent.table, cps + 4 * 1, 0x00FF0000);
    EXPECT_EQ(Read(adjacent).text, u"Alpha piece. Beta piece. Gamma piece.\n");
}

TEST(ReadWordText, ReadsWord6And95TextInTheCodePageOfItsLanguageAndComputer)
{
    const std::string cyrillicBytes = "\xCF\xF0\xE8\xE2\xE5\xF2 caf\xE9\r";
    const struct {
        std::uint16_t lid, charSet;
        std::string bytes;
        std::u16string text;
    } cases[] = {
        { 0x0419, 0, cyrillicBytes, u"\u041F\u0440\u0438\u0432\u0435\u0442 caf\u0439\n" }, // Windows-1251
        { 0x0409, 0, cyrillicBytes, u"\u00CF\u00F0\u00E8\u00E2\u00E5\u00F2 caf\u00E9\n" }, // Windows-1252
        { 0x0408, 0, cyrillicBytes, u"\u039F\u03C0\u03B8\u03B2\u03B5\u03C2 caf\u03B9\n" }, // Windows-1253
        // Written on a Macintosh: Mac Roman, Mac Cyrillic.
        { 0x040C, 256,
            "caf\x8E l\xD5\x8E"
            "cole\r",
            u"caf\u00E9 l\u2019\u00E9cole\n" },
        { 0x0419, 256, "\x8F\xF0\xE8\xE2\xE5\xF2 caf\r", u"\u041F\u0440\u0438\u0432\u0435\u0442 caf\n" },
    };
    for (const auto& c : cases) {
        BuiltDocument whole = Word6SavedWhole(c.bytes);
        Put16(whole.wordDocument, 6, c.lid);
        Put16(whole.wordDocument, 0x14, c.charSet);
        EXPECT_EQ(Read(whole).text, c.text) << std::hex << c.lid << " " << c.charSet;
    }
}

TEST(ReadScriptRuns, ReadsEachRunOnceInItsOwnScript)
{
    const std::u16string cyrillic = u"\u041F\u0440\u0438\u0432\u0435\u0442 \u043C\u0438\u0440, "
                                    u"\u0434\u0440\u0443\u0437\u044C\u044F";
    const std::u16string cjk
        = u"\u8FD9\u662F\u4E00\u4E2A\u7528\u6765\u6D4B\u8BD5\u7684\u4E2D\u6587\u6587\u6863";
    const std::u16string latin = u"Plain UTF-16 words";
    const std::string english = "An 8-bit sentence in Western text.";
    std::mt19937 random(7);
    auto noise = [&](std::size_t n) {
        std::string bytes(n, '\0');
        for (char& b : bytes)
            b = static_cast<char>(random() % 32); // control bytes: never text
        return bytes;
    };
    // One byte out of step, as after garbage of odd length.
    const std::string bytes = noise(301) + Utf16Bytes(cyrillic) + noise(97) + Utf16Bytes(cjk) + noise(64)
        + english + noise(33) + Utf16Bytes(latin) + noise(10);
    std::u16string text;
    ReadScriptRuns(BytesOf(bytes), [&](std::u16string_view run) { text += run; });
    EXPECT_EQ(text, cyrillic + u"\n" + cjk + u"\n" + Windows1252ToUtf16(english) + u"\n" + latin + u"\n");

    // Cyrillic read one byte out of step looks like ideographs: after a byte that ends a run,
    // only the reading in step is given.
    const std::u16string russian
        = u"\u0441\u0441\u044B\u043B\u043E\u043A \u043D\u0430 "
          u"\u043B\u0438\u0442\u0435\u0440\u0430\u0442\u0443\u0440\u043D\u044B\u0435";
    std::u16string inStep;
    ReadScriptRuns(BytesOf(Utf16Bytes(u"\x01" + russian)), [&](std::u16string_view run) { inStep += run; });
    EXPECT_EQ(inStep, russian + u"\n");

    // English read two bytes at a time is CJK-looking: never given.
    std::u16string onlyEnglish;
    const std::string longEnglish = "The quick brown fox jumps over the lazy dog again and again.";
    ReadScriptRuns(BytesOf(longEnglish), [&](std::u16string_view run) { onlyEnglish += run; });
    EXPECT_EQ(onlyEnglish, Windows1252ToUtf16(longEnglish) + u"\n");
}

// A letter's text as Word 6 keeps it: a table of one-word cells, then paragraphs with many
// paragraph marks, figures and punctuation. Cell and paragraph ends are text, not run ends.
TEST(ReadScriptRuns, KeepsATablesCellsAndALettersParagraphsInOneRun)
{
    const std::string letter
        = "KATALYSE\x07"
          "DATE :\rDate\x07"
          "16/12/26\x07\x07\x07"
          "Fax n\xB0\x07"
          "04 79 83 20 45\r\x07\x07\r\r\r\r\rMonsieur,\r\r\r"
          "Suite \xE0 notre r\xE9"
          "cent contact t\xE9l\xE9phonique, j'ai le plaisir de confirmer notre "
          "rendez-vous du 19 d\xE9"
          "cembre prochain \xE0 15h00 dans vos locaux.\r\r"
          "Je vous pr\xE9senterai lors de cette r\xE9union les conclusions du pr\xE9-diagnostic "
          "strat\xE9gique.\r\r\r\r\r\r\tGuy Lecole\r\r"
          "11, rue Guilloud - 69003 LYON - T\xE9l. : 04.72.68.08.08\r\r\r\r";
    const std::string bytes = std::string(64, '\0') + letter + std::string(64, '\0');
    std::u16string text;
    ReadScriptRuns(BytesOf(bytes), [&](std::u16string_view run) { text += run; });
    std::u16string expected = Windows1252ToUtf16(letter);
    std::replace(expected.begin(), expected.end(), u'\x07', u'\t');
    EXPECT_EQ(text, expected + u"\n");

    // The same figures and marks without the prose are no run.
    std::u16string none;
    ReadScriptRuns(BytesOf("04 79 83 20 45\x07\x07 12/12\r\r\r04.72.68.08.08\x07 to\r"),
        [&](std::u16string_view run) { none += run; });
    EXPECT_EQ(none, u"");
}

TEST(ReadScriptRuns, LeavesOutTheNamesOfTheDocumentsTables)
{
    const std::string text = "The document's own words, as they were typed.\r";
    const std::u16string style = u"Absatz-Standardschriftart";
    const std::string word6Style = "Default Paragraph Font";
    const std::string title = "Minutes of the annual meeting";
    auto count16 = [](std::size_t n) { return std::string { static_cast<char>(n), '\0' }; };
    auto count32 = [](std::size_t n) { return std::string { static_cast<char>(n), '\0', '\0', '\0' }; };
    const struct {
        const char* what;
        std::string bytes;
        bool kept;
    } cases[] = {
        { "a style name counted in 16 bits, ended by a zero",
            count16(style.size()) + Utf16Bytes(style) + std::string(2, '\0'), false },
        { "a Word 6 style name counted in a byte, with its zero",
            std::string(1, static_cast<char>(word6Style.size() + 1)) + word6Style + std::string(1, '\0'),
            false },
        { "a title among the document's properties, counted in 32 bits",
            count32(title.size() + 1) + title + std::string(1, '\0'), true },
        { "counted, but no zero after it",
            count16(style.size()) + Utf16Bytes(style) + "\x01" + std::string(1, '\0'), true },
        { "a zero after it, but another count",
            count16(style.size() + 2) + Utf16Bytes(style) + std::string(2, '\0'), true },
        { "a field's result, after a mark that happens to equal its count",
            std::string(1, static_cast<char>(0x13)) + std::string(18, 'x').replace(4, 1, " ") + "\x15",
            true },
    };
    for (const auto& c : cases) {
        const std::string bytes = std::string(16, '\x10') + c.bytes + std::string(16, '\x10') + text;
        std::u16string got;
        ReadScriptRuns(BytesOf(bytes), [&](std::u16string_view run) { got += run; });
        EXPECT_EQ(got.size() > text.size() + 1, c.kept) << c.what;
        EXPECT_TRUE(got.ends_with(Windows1252ToUtf16(text) + u"\n")) << c.what;
    }
}

TEST(ParagraphsOnce, GivesEachLongParagraphOnceWhereverTheTextIsSplit)
{
    const std::u16string longOne = u"An earlier copy of this paragraph, kept by a fast save.";
    const std::u16string other = u"The paragraph as it reads after the edit, kept once too.";
    const std::u16string huge(ParagraphsOnce::kLongestKept + 10, u'x');
    const struct {
        const char* what;
        std::u16string text;
        std::u16string expected;
    } cases[] = {
        { "a repeated long paragraph is given once", longOne + u"\r" + other + u"\r" + longOne + u"\r",
            longOne + u"\r" + other + u"\r" },
        { "the line end does not matter", longOne + u"\n" + longOne + u"\r", longOne + u"\n" },
        { "short paragraphs (cells, headings) pass each time", u"Total\rTotal\r\r\rTotal",
            u"Total\rTotal\r\r\rTotal" },
        { "the last paragraph passes without an end", other + u"\r" + other, other + u"\r" },
        { "a paragraph too long to keep passes each time", huge + u"\r" + huge + u"\r",
            huge + u"\r" + huge + u"\r" },
    };
    for (const auto& c : cases) {
        for (const std::size_t step : { std::size_t { 1 }, std::size_t { 7 }, c.text.size() }) {
            std::u16string given;
            ParagraphsOnce once([&](std::u16string_view text) { given += text; });
            for (std::size_t at = 0; at < c.text.size(); at += step)
                once.Take(std::u16string_view(c.text).substr(at, step));
            once.Finish();
            EXPECT_EQ(given, c.expected) << c.what << ", in pieces of " << step;
        }
    }
}

// The text of a document made by LibreOffice, and of damaged copies of it.
std::string DocumentTextOf(const std::string& path)
{
    CQuorvexCompoundFileParser parser;
    EXPECT_TRUE(parser.OpenInput(path));
    const WrittenOutput text = parser.ReadDocumentText();
    return text.path.empty() ? "<none>" : ReadFile(text.path);
}

constexpr const char* kFlatDocument = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text">
<office:master-styles><style:master-page style:name="Standard"><style:header><text:p>Running header words</text:p></style:header></style:master-page></office:master-styles>
<office:body><office:text>
<text:p>First paragraph of the letter.</text:p>
<text:p>Second paragraph with café and Grüße<text:note text:id="n1" text:note-class="footnote"><text:note-citation>1</text:note-citation><text:note-body><text:p>Footnote words here.</text:p></text:note-body></text:note> and page <text:page-number text:select-page="current">1</text:page-number> field.</text:p>
<table:table><table:table-column table:number-columns-repeated="2"/><table:table-row><table:table-cell><text:p>Cell one</text:p></table:table-cell><table:table-cell><text:p>Cell two</text:p></table:table-cell></table:table-row><table:table-row><table:table-cell><text:p>Cell three</text:p></table:table-cell><table:table-cell><text:p>Cell four</text:p></table:table-cell></table:table-row></table:table>
<text:p>Last paragraph.</text:p>
</office:text></office:body></office:document>
)";

std::uint32_t U32At(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

TEST(ReadDocumentText, ReadsAWord97DocumentByLibreOfficeAndItsDamagedCopies)
{
    ScratchFolder scratch;
    WriteFile(scratch / "letter.fodt", kFlatDocument);
    const std::string doc
        = test::LibreOfficeConvert(scratch / "letter.fodt", "doc:MS Word 97", scratch.Path());
    ASSERT_FALSE(doc.empty());
    EXPECT_EQ(SniffWordBinaryVersion(doc), WordBinaryVersion::Word97);
    const std::string expected = "First paragraph of the letter.\r\n"
                                 "Second paragraph with café and Grüße and page 1 field.\r\n"
                                 "Cell one\tCell two\t\r\nCell three\tCell four\t\r\nLast paragraph.\r\n\r\n"
                                 "\tFootnote words here.\r\n\r\nRunning header words\r\n";
    EXPECT_EQ(DocumentTextOf(doc).substr(0, expected.size()), expected);

    const std::string bytes = ReadFile(doc);
    auto overwritten = [&](std::uint32_t sector) {
        std::string copy = bytes;
        copy.replace((sector + 1) * 512, 512, 512, '\xAA');
        return copy;
    };
    const std::pair<const char*, std::string> damaged[] = {
        { "zeroed header", std::string(512, '\0') + bytes.substr(512) },
        { "FAT sector overwritten", overwritten(U32At(bytes, 0x4C)) },
        { "directory sector overwritten", overwritten(U32At(bytes, 0x30)) },
        { "garbage before the file", std::string(1000, '\x5A') + bytes },
    };
    for (const auto& [what, variant] : damaged) {
        WriteFile(scratch / "damaged.doc", variant);
        EXPECT_EQ(DocumentTextOf(scratch / "damaged.doc").substr(0, expected.size()), expected) << what;
    }

    // A FIB whose character counts are lost gives no text through its piece table; the runs of
    // text in the input are still read.
    std::string noCounts = bytes;
    std::size_t fib = 512;
    while (fib + 0x1AA < noCounts.size() && (U32At(noCounts, fib) & 0xFFFF) != 0xA5EC)
        fib += 64;
    ASSERT_LT(fib + 0x1AA, noCounts.size());
    noCounts.replace(fib + 0x4C, 32, 32, '\0');
    WriteFile(scratch / "damaged.doc", noCounts);
    const std::string runs = DocumentTextOf(scratch / "damaged.doc");
    EXPECT_NE(runs.find("First paragraph of the letter."), std::string::npos);
    // The directory's names of streams are not the document's text.
    EXPECT_EQ(runs.find("Root Entry"), std::string::npos);
    EXPECT_EQ(runs.find("WordDocument"), std::string::npos);
}

// A rebuilt document is offered with whether it should show text: an office that reads none
// from a document with text, or from one without a FIB, read a blank shell; a document whose
// text is only an empty paragraph may open empty.
TEST(SalvageStructure, TellsWhetherTheRebuiltDocumentShouldShowText)
{
    ScratchFolder scratch;
    WriteFile(scratch / "letter.fodt", kFlatDocument);
    std::string empty = kFlatDocument;
    const std::size_t body = empty.find("<office:text>") + std::string("<office:text>").size();
    empty.replace(body, empty.find("</office:text>") - body, "<text:p/>");
    empty.replace(empty.find("<office:master-styles>"),
        empty.find("</office:master-styles>") + std::string("</office:master-styles>").size()
            - empty.find("<office:master-styles>"),
        "");
    WriteFile(scratch / "empty.fodt", empty);
    const std::string letter
        = test::LibreOfficeConvert(scratch / "letter.fodt", "doc:MS Word 97", scratch.Path());
    const std::string blank
        = test::LibreOfficeConvert(scratch / "empty.fodt", "doc:MS Word 97", scratch.Path());
    ASSERT_FALSE(letter.empty());
    ASSERT_FALSE(blank.empty());
    std::string noFib = ReadFile(letter);
    std::size_t fib = 512;
    while (fib + 4 < noFib.size() && (U32At(noFib, fib) & 0xFFFF) != 0xA5EC)
        fib += 64;
    noFib.replace(fib, 4, 4, '\0');
    WriteFile(scratch / "nofib.doc", noFib);
    const struct {
        std::string path;
        bool expectsText;
    } cases[] = { { letter, true }, { blank, false }, { scratch / "nofib.doc", true } };
    for (const auto& c : cases) {
        CQuorvexCompoundFileParser parser;
        ASSERT_TRUE(parser.OpenInput(c.path));
        std::vector<bool> offered;
        (void)parser.SalvageStructure([&](const std::string&, bool expectsText) {
            offered.push_back(expectsText);
            return Outcome::Done();
        });
        ASSERT_EQ(offered.size(), 1u) << c.path;
        EXPECT_EQ(offered[0], c.expectsText) << c.path;
    }
}

TEST(RebuildDocument, ASmallDocumentWithItsTableInTheMiniStreamRebuildsAndOpens)
{
    ScratchFolder scratch;
    WriteFile(scratch / "letter.fodt", kFlatDocument);
    const std::string doc
        = test::LibreOfficeConvert(scratch / "letter.fodt", "doc:MS Word 97", scratch.Path());
    ASSERT_FALSE(doc.empty());
    {
        CQuorvexCompoundFileParser parser;
        ASSERT_TRUE(parser.OpenInput(doc));
        parser.SetTemplatePath(scratch / "blank.doc");
        parser.WriteBlankTemplate(parser.TemplatePath());
        ASSERT_FALSE(parser.LoadHeaderAndFat().IsFailed());
        InputFile directory;
        ASSERT_TRUE(directory.Open(parser.ExtractChain(parser.FirstDirectorySector())));
        const WordStreamSectors s = parser.FindWordStreams(directory, 0);
        ASSERT_GT(s.oneTableSize, 0u);
        ASSERT_LT(s.oneTableSize, kMiniStreamCutoff) << "the table stream is in the mini stream";
        const std::string rebuilt
            = parser.RebuildDocument(parser.ExtractStream(s.oneTable, s.oneTableSize, s.root),
                parser.ExtractStream(s.wordDocument, s.wordDocumentSize, s.root), "", "");
        ASSERT_FALSE(rebuilt.empty());
        std::filesystem::copy_file(rebuilt, scratch / "rebuilt.doc");
    }
    const auto texts = test::LibreOfficeTextOf({ scratch / "rebuilt.doc", doc });
    EXPECT_NE(texts[0], "<unreadable>");
    EXPECT_EQ(texts[0], texts[1]);
}

TEST(ReadDocumentText, ReadsTheWord6And95DocumentsOfTheCorpus)
{
    for (const auto& real : test::SharedCorpusFiles("doc")) {
        const WordBinaryVersion version = SniffWordBinaryVersion(real);
        if (version != WordBinaryVersion::Word95 && version != WordBinaryVersion::WinWord6)
            continue;
        CQuorvexCompoundFileParser parser;
        ASSERT_TRUE(parser.OpenInput(real));
        const WrittenOutput text = parser.ReadDocumentText();
        EXPECT_TRUE(text.outcome.IsDone()) << real << ": " << text.outcome.Reason();
        EXPECT_GT(ReadFile(text.path).size(), 40u) << real;
    }
}

// Fast-saved Word documents keep their streams in sectors out of order, some small ones in the
// mini stream: once the header or the directory is lost, only the FAT found by its own marks,
// the chain through a FIB's sector and a piece table that fits the FIB give their text back.
// Once the FAT is lost, a layout of the streams from the directory, or a FAT left over from
// an earlier save, does.
TEST(ReadDocumentText, ReadsScatteredCorpusDocumentsWhoseHeaderDirectoryOrFatIsLost)
{
    const auto files = test::SharedCorpusFiles("doc");
    QUORVEX_REQUIRE_CORPUS(files);
    auto named = [&](const std::string& name) {
        const auto at = std::find_if(
            files.begin(), files.end(), [&](const std::string& f) { return FileNameOf(f) == name; });
        return at == files.end() ? std::string() : *at;
    };
    enum class Lost { Header, Directory, Fat };
    const struct {
        const char* document;
        Lost lost;
    } cases[] = {
        { "poi_bug33519_fastsaved_cyr.doc", Lost::Header }, // FAT sectors out of order, old FAT sectors left
        { "poi_o_kurs_fastsaved_cyr.doc", Lost::Header },
        { "poi_o_kurs_fastsaved_cyr.doc", Lost::Directory }, // an old FIB and an old table stream left
        { "poi_bug33519_fastsaved_cyr.doc", Lost::Directory },
        { "nwe_test11_wps_fastsaved.doc", Lost::Header }, // the WordDocument stream in the mini stream
        { "nwe_test11_wps_fastsaved.doc", Lost::Directory },
        { "poi_word95.doc", Lost::Directory },
        { "poi_word95.doc", Lost::Header }, // FAT sectors at sector 0 and 128, the text in the mini stream
        // The FAT sector is sector 0 and the directory's second sector lies after the mini stream.
        { "nwe_test11_wps_fastsaved.doc", Lost::Fat },
        // The mini stream goes on after a long stream written after its first sector.
        { "poi_word95.doc", Lost::Fat },
        // The WordDocument stream in dozens of runs: a FAT of an earlier save links them.
        { "poi_hpsf_inverted_classid_macword6.doc", Lost::Fat },
    };
    ScratchFolder scratch;
    for (const auto& c : cases) {
        const std::string original = named(c.document);
        ASSERT_FALSE(original.empty()) << c.document;
        std::string bytes = ReadFile(original);
        switch (c.lost) {
        case Lost::Header:
            bytes.replace(0, 512, 512, '\0');
            break;
        case Lost::Directory:
            bytes.replace((U32At(bytes, 0x30) + 1) * 512, 512, 512, '\xAA');
            break;
        case Lost::Fat:
            for (std::size_t i = 0; i < 109; ++i) {
                const std::uint32_t sector = U32At(bytes, 0x4C + 4 * i);
                if (sector < bytes.size() / 512)
                    bytes.replace((sector + 1) * 512, 512, 512, '\xAA');
            }
            break;
        }
        WriteFile(scratch / "damaged.doc", bytes);
        const std::string expected = DocumentTextOf(original);
        ASSERT_GT(expected.size(), 100u) << c.document;
        // An entry of a FAT sector left over from an earlier save may stand in for the lost
        // one: a character here and there may differ, no more.
        const std::string text = DocumentTextOf(scratch / "damaged.doc");
        std::size_t differing
            = std::max(text.size(), expected.size()) - std::min(text.size(), expected.size());
        for (std::size_t i = 0; i < std::min(text.size(), expected.size()); ++i)
            differing += text[i] != expected[i];
        EXPECT_LE(differing, expected.size() / 500) << c.document << ", lost: " << static_cast<int>(c.lost);
    }
}

} // namespace
} // namespace quorvex
