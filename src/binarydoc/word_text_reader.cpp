#include "binarydoc/word_text_reader.h"

#include "common/byte_order.h"
#include "common/text_encoding.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace quorvex {
namespace {

constexpr std::size_t kFibBytes = 0x200;
constexpr std::size_t kStoryCount = 8;
constexpr std::size_t kChunkBytes = 65536;
constexpr std::size_t kFlushUnits = 16384;
constexpr std::size_t kMaxFieldDepth = 64;
constexpr std::uint16_t kComplexFlag = 0x0004;
constexpr std::uint16_t kEncryptedFlag = 0x0100;
constexpr std::uint16_t kOneTableFlag = 0x0200;
constexpr std::uint32_t kCompressedFlag = 0x40000000;
constexpr std::uint16_t kMacintoshCharSet = 256;
constexpr std::uint16_t kExtendedCharactersFlag = 0x1000; // Word 6/95: fExtChar

struct Fib {
    WordBinaryVersion version = WordBinaryVersion::Unknown;
    bool encrypted = false;
    bool complex = false;
    bool oneTable = false;
    bool wideText = false; // Word 6/95 with extended characters: its text is UTF-16
    std::uint16_t lid = 0;
    std::uint16_t charSet = 0; // Word 6/95: 256 when written on a Macintosh
    std::uint32_t fcMin = 0;
    std::uint32_t fcMac = 0;
    std::array<std::uint32_t, kStoryCount> ccp {};
    std::uint32_t fcClx = 0;
    std::uint32_t lcbClx = 0;
};

// Word 97-2003 and Word 6/95 keep the same fields at different offsets.
Fib ReadFib(const ByteSource& wordDocument)
{
    std::array<std::uint8_t, kFibBytes> bytes {};
    const std::size_t got = wordDocument.ReadAt(0, bytes);
    Fib fib;
    if (got < 0x20)
        return fib;
    fib.version = WordBinaryVersionOfFib(LoadU16LE(bytes.data()), LoadU16LE(bytes.data() + 2));
    const std::uint16_t flags = LoadU16LE(bytes.data() + 0x0A);
    fib.encrypted = (flags & kEncryptedFlag) != 0;
    fib.complex = (flags & kComplexFlag) != 0;
    fib.lid = LoadU16LE(bytes.data() + 6);
    fib.charSet = LoadU16LE(bytes.data() + 0x14);
    fib.fcMin = LoadU32LE(bytes.data() + 0x18);
    fib.fcMac = LoadU32LE(bytes.data() + 0x1C);
    const bool word97 = fib.version == WordBinaryVersion::Word97;
    fib.oneTable = word97 && (flags & kOneTableFlag) != 0;
    fib.wideText = !word97 && (flags & kExtendedCharactersFlag) != 0;
    const std::size_t ccpAt = word97 ? 0x4C : 0x34;
    for (std::size_t i = 0; i < kStoryCount; ++i)
        fib.ccp[i] = LoadU32LE(bytes.data() + ccpAt + 4 * i);
    const std::size_t clxAt = word97 ? 0x1A2 : 0x160;
    fib.fcClx = LoadU32LE(bytes.data() + clxAt);
    fib.lcbClx = LoadU32LE(bytes.data() + clxAt + 4);
    return fib;
}

struct Piece {
    std::uint32_t cpStart;
    std::uint32_t cpEnd;
    std::uint64_t fc; // byte offset in the WordDocument stream
    bool compressed; // 8-bit Windows-1252, else UTF-16
};

std::uint64_t CharacterCount(const Fib& fib)
{
    std::uint64_t total = 0;
    for (const std::uint32_t length : fib.ccp)
        total += length;
    return total;
}

// How closely a piece table must fit the document before it is read.
enum class Fit {
    Plausible, // the table of the document's own table stream: CP 0 first and CPs rising
    Exact, // found by its content: also the FIB's character count (one more when stories
           // follow the main text) as the last CP, and every piece inside the WordDocument stream
};

// How a piece descriptor names its bytes: Word 97-2003 flags 8-bit pieces and halves their
// offset; Word 6/95 pieces are all 8-bit, or all UTF-16 in a document of extended characters.
enum class PieceCoding { Word97, EightBit, Wide };

PieceCoding PieceCodingOf(const Fib& fib)
{
    if (fib.version == WordBinaryVersion::Word97)
        return PieceCoding::Word97;
    return fib.wideText ? PieceCoding::Wide : PieceCoding::EightBit;
}

// Where piece i's bytes start in the WordDocument stream, and whether they are 8-bit.
std::pair<std::uint64_t, bool> PieceBytes(const std::uint8_t* pcds, std::size_t i, PieceCoding coding)
{
    const std::uint32_t fc = LoadU32LE(pcds + 8 * i + 2);
    if (coding != PieceCoding::Word97)
        return { fc, coding == PieceCoding::EightBit };
    const bool compressed = (fc & kCompressedFlag) != 0;
    return { compressed ? (fc & ~kCompressedFlag) / 2 : fc, compressed };
}

// Mends CPs that are out of order with both neighbours (a damaged byte) where the piece before
// runs on to the next one's bytes in the stream, as pieces mostly do; else the CP is marked
// (UINT32_MAX) and the two pieces on either side of it are not read.
void MendDamagedCps(std::vector<std::uint32_t>& cps, const std::uint8_t* pcds, PieceCoding coding)
{
    constexpr std::uint32_t kDamaged = UINT32_MAX;
    for (std::size_t i = 1; i + 1 < cps.size(); ++i) {
        const std::uint32_t before = cps[i - 1];
        const std::uint32_t after = cps[i + 1];
        if (before == kDamaged || (before <= cps[i] && cps[i] <= after) || before > after)
            continue;
        const auto [fcBefore, narrow] = PieceBytes(pcds, i - 1, coding);
        const std::uint64_t fcHere = PieceBytes(pcds, i, coding).first;
        const std::uint64_t guess = fcHere > fcBefore ? before + (fcHere - fcBefore) / (narrow ? 1 : 2) : 0;
        cps[i] = guess > before && guess < after ? static_cast<std::uint32_t>(guess) : kDamaged;
    }
}

// The piece table (Pcdt) whose type byte is at pcdt[0], checked to Fit; empty when it fails.
std::vector<Piece> ParsePcdt(
    std::span<const std::uint8_t> pcdt, const Fib& fib, std::uint64_t streamSize, Fit fit)
{
    std::vector<Piece> pieces;
    if (pcdt.size() < 5 || pcdt[0] != 2)
        return pieces;
    const std::uint64_t lcb = std::min<std::uint64_t>(LoadU32LE(pcdt.data() + 1), pcdt.size() - 5);
    if (lcb < 16)
        return pieces;
    const std::size_t count = static_cast<std::size_t>((lcb - 4) / 12);
    const std::uint8_t* pcds = pcdt.data() + 5 + 4 * (count + 1);
    std::vector<std::uint32_t> cps(count + 1);
    for (std::size_t i = 0; i <= count; ++i)
        cps[i] = LoadU32LE(pcdt.data() + 5 + 4 * i);
    if (cps[0] != 0)
        return pieces;
    // Bytes that are no piece table rarely have CPs that mostly rise; one damaged CP breaks the
    // rise twice.
    std::size_t rising = 0;
    for (std::size_t i = 0; i < count; ++i)
        rising += cps[i] < cps[i + 1];
    if ((rising + 1) * 4 < count * 3)
        return pieces;
    const PieceCoding coding = PieceCodingOf(fib);
    if (fit == Fit::Exact) {
        const std::uint64_t total = CharacterCount(fib);
        if ((lcb - 4) % 12 != 0 || rising != count || (cps[count] != total && cps[count] != total + 1))
            return pieces;
    } else {
        MendDamagedCps(cps, pcds, coding);
    }
    pieces.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (cps[i + 1] <= cps[i] || cps[i + 1] == UINT32_MAX)
            continue; // a damaged entry loses its piece, not the table
        const auto [offset, compressed] = PieceBytes(pcds, i, coding);
        const std::uint64_t bytes = (std::uint64_t { cps[i + 1] } - cps[i]) * (compressed ? 1 : 2);
        if (fit == Fit::Exact && offset + bytes > streamSize)
            return {};
        pieces.push_back({ cps[i], cps[i + 1], offset, compressed });
    }
    return pieces;
}

// The piece table of the CLX at the FIB's fcClx: property runs (type 1) first, then the table
// itself (type 2).
std::vector<Piece> ReadPieceTable(
    const ByteSource& table, const Fib& fib, std::uint64_t streamSize, Fit fit = Fit::Plausible)
{
    if (fib.lcbClx == 0 || fib.fcClx >= table.Size())
        return {};
    const std::uint64_t length
        = std::min<std::uint64_t>({ fib.lcbClx, table.Size() - fib.fcClx, kMaxPieceTableBytes });
    std::vector<std::uint8_t> clx(static_cast<std::size_t>(length));
    clx.resize(table.ReadAt(fib.fcClx, clx));
    std::size_t pos = 0;
    while (pos + 3 <= clx.size() && clx[pos] == 1)
        pos += 3 + LoadU16LE(clx.data() + pos + 1);
    // The piece table ends the CLX: a damaged property run's length is stepped over by looking
    // for the piece table that ends where the CLX does.
    if (pos + 5 > clx.size() || clx[pos] != 2 || pos + 5 + LoadU32LE(clx.data() + pos + 1) != clx.size()) {
        for (std::size_t p = 0; p + 5 + 16 <= clx.size(); ++p) {
            if (clx[p] == 2 && p + 5 + LoadU32LE(clx.data() + p + 1) == clx.size()) {
                pos = p;
                break;
            }
        }
    }
    if (pos >= clx.size())
        return {};
    return ParsePcdt(std::span(clx).subspan(pos), fib, streamSize, fit);
}

// The first piece table in bytes (where the table stream's sectors are, though no directory
// says so) that fits the FIB exactly. A piece table ends its CLX, so it is no longer than the
// CLX the FIB names: only such lengths are looked at.
std::vector<Piece> FindPieceTable(const ByteSource& bytes, const Fib& fib, std::uint64_t streamSize)
{
    if (fib.lcbClx < 5 + 16 || fib.lcbClx > kMaxPieceTableBytes)
        return {};
    constexpr std::size_t kHead = 9; // type, length and CP 0
    std::vector<std::uint8_t> block(kChunkBytes + kHead);
    std::vector<std::uint8_t> candidate;
    for (std::uint64_t offset = 0; offset < bytes.Size(); offset += kChunkBytes) {
        const std::size_t got = bytes.ReadAt(offset, block);
        for (std::size_t p = 0; p + kHead <= got && p < kChunkBytes; ++p) {
            if (block[p] != 2 || LoadU32LE(block.data() + p + 5) != 0)
                continue;
            const std::uint32_t lcb = LoadU32LE(block.data() + p + 1);
            if (lcb < 16 || lcb > fib.lcbClx - 5 || (lcb - 4) % 12 != 0)
                continue;
            candidate.resize(5 + lcb);
            candidate.resize(bytes.ReadAt(offset + p, candidate));
            std::vector<Piece> pieces = ParsePcdt(candidate, fib, streamSize, Fit::Exact);
            if (!pieces.empty())
                return pieces;
        }
        if (got < block.size())
            break;
    }
    return {};
}

// Turns the characters of the document, in character-position order, into plain text.
class TextFilter {
public:
    TextFilter(const TextSink& sink, const std::array<std::uint32_t, kStoryCount>& ccp)
        : m_sink(sink)
    {
        std::uint64_t end = 0;
        for (const std::uint32_t length : ccp) {
            end += length;
            m_storyEnds.push_back(end);
        }
    }

    void Put(std::uint64_t cp, char16_t c)
    {
        while (m_story < m_storyEnds.size() && cp >= m_storyEnds[m_story]) {
            ++m_story;
            if (m_written > 0)
                Emit(u'\n'); // a story starts on a line of its own, after an empty line
            m_fields.clear();
            m_fieldsInCode = 0;
        }
        Take(c);
    }

    void Finish()
    {
        if (!m_buffer.empty())
            m_sink(m_buffer);
        m_buffer.clear();
    }

    std::uint64_t Written() const { return m_written; }

private:
    void Take(char16_t c)
    {
        switch (c) {
        case 0x13: // field begin: its code follows
            if (m_fields.size() < kMaxFieldDepth) {
                m_fields.push_back(true);
                ++m_fieldsInCode;
            }
            return;
        case 0x14: // field separator: its result follows
            if (!m_fields.empty() && m_fields.back()) {
                m_fields.back() = false;
                --m_fieldsInCode;
            }
            return;
        case 0x15:
            if (!m_fields.empty()) {
                m_fieldsInCode -= m_fields.back() ? 1 : 0;
                m_fields.pop_back();
            }
            return;
        default:
            break;
        }
        if (InFieldCode())
            return;
        if (c == 0x07) {
            // A cell's mark, and a second one right after it ends the row.
            Emit(m_afterCellMark ? u'\n' : u'\t');
            m_afterCellMark = !m_afterCellMark;
            return;
        }
        m_afterCellMark = false;
        switch (c) {
        case 0x0D:
        case 0x0B:
        case 0x0C:
        case 0x0E:
        case 0x0A:
            Emit(u'\n');
            return;
        case 0x09:
            Emit(u'\t');
            return;
        case 0x1E:
            Emit(u'-');
            return;
        default:
            break;
        }
        if (c < 0x20 || c == 0xFFFF || c == 0xFFFE)
            return; // pictures, footnote and comment marks, optional hyphens
        Emit(c);
    }

    bool InFieldCode() const { return m_fieldsInCode > 0; }

    void Emit(char16_t c)
    {
        // At most one empty line in a row: headers and footers are mostly empty paragraphs.
        if (c == u'\n' && m_newlines >= 2)
            return;
        m_newlines = c == u'\n' ? m_newlines + 1 : 0;
        m_buffer.push_back(c);
        ++m_written;
        if (m_buffer.size() >= kFlushUnits)
            Finish();
    }

    const TextSink& m_sink;
    std::vector<std::uint64_t> m_storyEnds;
    std::size_t m_story = 0;
    std::vector<bool> m_fields; // per open field: still in its code
    std::size_t m_fieldsInCode = 0;
    bool m_afterCellMark = false;
    int m_newlines = 2; // no empty lines at the start
    std::u16string m_buffer;
    std::uint64_t m_written = 0;
};

// Reads count characters at fc into the filter from cp on; stops at the end of the stream.
void ReadCharacters(const ByteSource& stream, std::uint64_t fc, bool compressed, std::uint64_t cp,
    std::uint64_t count, TextFilter& filter, std::vector<std::uint8_t>& chunk,
    const std::array<char16_t, 256>& eightBit)
{
    const std::uint64_t width = compressed ? 1 : 2;
    chunk.resize(kChunkBytes);
    while (count > 0) {
        const std::size_t want
            = static_cast<std::size_t>(std::min<std::uint64_t>(count * width, kChunkBytes));
        const std::size_t got = stream.ReadAt(fc, std::span(chunk).first(want)) / width * width;
        if (got == 0)
            return;
        for (std::size_t i = 0; i < got; i += width, ++cp) {
            filter.Put(
                cp, compressed ? eightBit[chunk[i]] : static_cast<char16_t>(LoadU16LE(chunk.data() + i)));
        }
        fc += got;
        count -= got / width;
        if (got < want)
            return;
    }
}

enum class Script { None, Common, Latin, Greek, Cyrillic, Armenian, Hebrew, Arabic, Thai, Cjk, Hangul };

// The script of one UTF-16 unit; Common for spaces, digits and punctuation every script uses.
Script ScriptOf(char16_t c)
{
    if (c == u'\t' || c == u'\r' || c == u'\n')
        return Script::Common;
    if (c < 0x20 || (c >= 0x7F && c < 0xA0))
        return Script::None;
    if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')
        || (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7))
        return Script::Latin;
    if (c < 0xC0 || (c >= 0x2000 && c <= 0x206F) || (c >= 0x3000 && c <= 0x303F)
        || (c >= 0xFF00 && c <= 0xFFEF))
        return Script::Common;
    if (c >= 0x370 && c <= 0x3FF)
        return Script::Greek;
    if (c >= 0x400 && c <= 0x52F)
        return Script::Cyrillic;
    if (c >= 0x530 && c <= 0x58F)
        return Script::Armenian;
    if (c >= 0x590 && c <= 0x5FF)
        return Script::Hebrew;
    if (c >= 0x600 && c <= 0x6FF)
        return Script::Arabic;
    if (c >= 0xE00 && c <= 0xE7F)
        return Script::Thai;
    if ((c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF))
        return Script::Cjk;
    if (c >= 0xAC00 && c <= 0xD7A3)
        return Script::Hangul;
    return Script::None;
}

bool IsAlphabet(Script script)
{
    return script == Script::Greek || script == Script::Cyrillic || script == Script::Armenian
        || script == Script::Hebrew || script == Script::Arabic || script == Script::Thai;
}

// How the bytes of a range without a piece table read: as 8-bit text, as UTF-16, or as
// neither. Pairs of printable ASCII bytes are 8-bit text (read two at a time they would make
// CJK-looking nonsense); pairs with a zero high byte and a letter low byte are UTF-16 Latin.
enum class RangeReading { Neither, EightBit, Utf16 };

// The bytes a range is judged by: its first KiB, an even number of them.
using RangeSample = std::array<std::uint8_t, 1024>;

std::span<const std::uint8_t> SampleOf(
    const ByteSource& stream, std::uint64_t offset, std::uint64_t length, RangeSample& sample)
{
    const std::size_t got
        = stream.ReadAt(offset, std::span(sample).first(std::min<std::uint64_t>(length, sample.size())));
    return std::span<const std::uint8_t>(sample).first(got & ~std::size_t { 1 });
}

RangeReading ReadingOfBytes(std::span<const std::uint8_t> sample)
{
    std::size_t pairs = 0, asciiPairs = 0, widePairs = 0, textBytes = 0;
    // Word's own marks (pictures, notes, cells, fields, breaks) are part of its text too.
    auto printable = [](std::uint8_t b) {
        return (b >= 0x20 && b < 0x7F) || (b >= 0x01 && b <= 0x0E) || (b >= 0x13 && b <= 0x15) || b == 0x1E
            || b == 0x1F;
    };
    for (std::size_t i = 0; i < sample.size(); i += 2) {
        if (sample[i] == 0 && sample[i + 1] == 0)
            continue; // padding after the text says nothing
        ++pairs;
        // A letter of an alphabet from Greek to Thai has a high byte that 8-bit text holds only
        // as one of Word's marks, never every other byte.
        const bool alphabetLetter = sample[i + 1] >= 0x03 && sample[i + 1] <= 0x0E
            && IsAlphabet(ScriptOf(static_cast<char16_t>(LoadU16LE(sample.data() + i))));
        asciiPairs += printable(sample[i]) && printable(sample[i + 1]) && !alphabetLetter;
        widePairs += (printable(sample[i]) && sample[i + 1] == 0) || alphabetLetter;
        // 0xFF fills unused sectors and lists of free entries; it is rarely text.
        textBytes += printable(sample[i]) || (sample[i] >= 0xA0 && sample[i] != 0xFF);
        textBytes += printable(sample[i + 1]) || (sample[i + 1] >= 0xA0 && sample[i + 1] != 0xFF);
    }
    if (pairs == 0)
        return RangeReading::Neither;
    if (widePairs * 10 >= pairs * 6)
        return RangeReading::Utf16;
    if (asciiPairs * 10 >= pairs * 6 || textBytes * 10 >= pairs * 2 * 9)
        return RangeReading::EightBit;
    return RangeReading::Neither;
}

// Whether the bytes read as UTF-16 unit by unit, for ideographs read as pairs of bytes look
// like neither reading: three in four units must be characters of some script (the units of
// other streams' numbers and flags are mostly none).
bool ReadsAsWideText(std::span<const std::uint8_t> sample)
{
    std::size_t units = 0, characters = 0;
    for (std::size_t i = 0; i < sample.size(); i += 2) {
        const auto unit = static_cast<char16_t>(LoadU16LE(sample.data() + i));
        if (unit == 0)
            continue;
        ++units;
        characters += ScriptOf(unit) != Script::None || (unit >= 0x01 && unit <= 0x15);
    }
    return units > 0 && characters * 4 >= units * 3;
}

// How the first KiB of a range reads: pairs of bytes tell 8-bit text from UTF-16 of an
// alphabet; ideographs need the units.
RangeReading ReadingOfRange(const ByteSource& stream, std::uint64_t offset, std::uint64_t length)
{
    RangeSample buffer;
    const std::span<const std::uint8_t> sample = SampleOf(stream, offset, length, buffer);
    const RangeReading pairs = ReadingOfBytes(sample);
    return pairs == RangeReading::Neither && ReadsAsWideText(sample) ? RangeReading::Utf16 : pairs;
}

// What a sector amid the text of a FIB's range holds.
enum class SectorReading { Text, OtherText, NoText };

// Text that reads as the range does; text of the other width (the document's pieces of that
// width, mixed in the range, or another stream's text); or no text (another stream's data, or
// zeros).
SectorReading ReadSector(
    const ByteSource& stream, std::uint64_t offset, std::uint64_t length, RangeReading reading)
{
    const RangeReading found = ReadingOfRange(stream, offset, length);
    if (found == RangeReading::Neither)
        return SectorReading::NoText;
    return found == reading ? SectorReading::Text : SectorReading::OtherText;
}

// Reads count characters of text that reads as reading from fc up to end, a sector at a time.
// A sector of other text is passed over; a sector of no text is passed over and moves the end
// on by its size, for it belongs to another stream where the sectors were taken in file order
// for want of the FAT, and the text goes on after it.
void ReadTextRange(const ByteSource& stream, std::uint64_t fc, std::uint64_t end, RangeReading reading,
    std::uint64_t count, TextFilter& filter, std::vector<std::uint8_t>& chunk,
    const std::array<char16_t, 256>& eightBit)
{
    constexpr std::uint64_t kSector = 512;
    constexpr std::uint64_t kJudgedBytes = 64; // fewer bytes than this say too little
    const bool wide = reading == RangeReading::Utf16;
    const std::uint64_t width = wide ? 2 : 1;
    const std::uint64_t first = fc;
    for (std::uint64_t cp = 0; cp < count && fc < end && fc < stream.Size();) {
        const std::uint64_t sectorEnd = std::min((fc / kSector + 1) * kSector, end);
        const std::uint64_t units
            = std::min(std::max<std::uint64_t>((sectorEnd - fc) / width, 1), count - cp);
        const bool judged = fc != first && units * width >= kJudgedBytes;
        const SectorReading sector
            = judged ? ReadSector(stream, fc, units * width, reading) : SectorReading::Text;
        if (sector == SectorReading::Text) {
            ReadCharacters(stream, fc, !wide, cp, units, filter, chunk, eightBit);
            cp += units;
        } else if (sector == SectorReading::NoText) {
            end += units * width;
        }
        fc += units * width;
    }
}

// How many bytes of zero units (of width bytes) run from offset on, within length.
std::uint64_t ZeroUnitsAt(
    const ByteSource& stream, std::uint64_t offset, std::uint64_t length, std::uint64_t width)
{
    std::array<std::uint8_t, 4096> block {};
    std::uint64_t zeros = 0;
    while (zeros < length) {
        const std::size_t got = stream.ReadAt(
            offset + zeros, std::span(block).first(std::min<std::uint64_t>(length - zeros, block.size())));
        const auto nonZero = std::find_if(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got),
            [](std::uint8_t b) { return b != 0; });
        const auto run = static_cast<std::uint64_t>(nonZero - block.begin());
        zeros += run;
        if (run < got || got < block.size())
            break;
    }
    return zeros / width * width;
}

} // namespace

std::size_t BlockSource::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) const
{
    std::size_t done = 0;
    while (done < buffer.size()) {
        const std::uint64_t block = offset / m_blockSize;
        if (block >= m_offsets.size())
            break;
        const std::uint64_t within = offset % m_blockSize;
        const std::size_t want
            = static_cast<std::size_t>(std::min<std::uint64_t>(m_blockSize - within, buffer.size() - done));
        const std::size_t got = m_base.ReadAt(m_offsets[block] + within, buffer.subspan(done, want));
        done += got;
        offset += got;
        if (got < want)
            break;
    }
    return done;
}

std::uint64_t PieceTableEnd(const ByteSource& wordDocument)
{
    const Fib fib = ReadFib(wordDocument);
    if (fib.version == WordBinaryVersion::Unknown || fib.lcbClx == 0)
        return 0;
    return std::uint64_t { fib.fcClx } + fib.lcbClx;
}

int EightBitCodePage(const ByteSource& wordDocument)
{
    const Fib fib = ReadFib(wordDocument);
    if (fib.version == WordBinaryVersion::Word97 || fib.version == WordBinaryVersion::Unknown)
        return 1252;
    return fib.charSet == kMacintoshCharSet ? MacCodePageOfLanguage(fib.lid)
                                            : WindowsCodePageOfLanguage(fib.lid);
}

bool HoldsFittingPieceTable(const ByteSource& wordDocument, const ByteSource& table)
{
    const Fib fib = ReadFib(wordDocument);
    return fib.version != WordBinaryVersion::Unknown
        && !ReadPieceTable(table, fib, wordDocument.Size(), Fit::Exact).empty();
}

WordTextResult ReadWordText(const ByteSource& wordDocument, const ByteSource* zeroTable,
    const ByteSource* oneTable, const TextSink& sink, const ByteSource* searchIn)
{
    const Fib fib = ReadFib(wordDocument);
    WordTextResult result;
    result.version = fib.version;
    if (fib.version == WordBinaryVersion::Unknown || fib.encrypted)
        return result;
    // No document holds more characters than its WordDocument stream has bytes.
    const std::uint64_t total = std::min(CharacterCount(fib), wordDocument.Size());

    const ByteSource* table = fib.version != WordBinaryVersion::Word97 ? &wordDocument
        : fib.oneTable                                                 ? oneTable
                                                                       : zeroTable;
    std::vector<Piece> pieces;
    if (table != nullptr)
        pieces = ReadPieceTable(*table, fib, wordDocument.Size());
    if (pieces.empty() && searchIn != nullptr)
        pieces = FindPieceTable(*searchIn, fib, wordDocument.Size());
    // Word 97-2003 keeps 8-bit text in Windows-1252 only; Word 6/95 in the code page of the
    // document's language.
    const std::array<char16_t, 256> eightBit = SingleByteCodePageTable(EightBitCodePage(wordDocument));
    TextFilter filter(sink, fib.ccp);
    std::vector<std::uint8_t> chunk; // one buffer for every piece
    if (!pieces.empty()) {
        std::uint64_t done = 0; // pieces follow each other in character positions
        for (const Piece& piece : pieces) {
            if (piece.cpStart < done || piece.cpStart >= total)
                continue;
            const std::uint64_t end = std::min<std::uint64_t>(piece.cpEnd, total);
            ReadCharacters(wordDocument, piece.fc, piece.compressed, piece.cpStart, end - piece.cpStart,
                filter, chunk, eightBit);
            done = end;
        }
        result.source = WordTextSource::Structure;
    } else if (!fib.complex) {
        // A fast-saved document's text is only where its piece table says; any other keeps it
        // as one run from fcMin, if what is there reads as text.
        const std::uint64_t length = fib.fcMac > fib.fcMin ? fib.fcMac - fib.fcMin : total * 2;
        const RangeReading reading = ReadingOfRange(wordDocument, fib.fcMin, length);
        const bool wide
            = (fib.version == WordBinaryVersion::Word97 || fib.wideText) && reading == RangeReading::Utf16;
        // Word 6/95 saves a document without fast saves as one run from fcMin.
        const bool laidOutSo = fib.version != WordBinaryVersion::Word97 && fib.lcbClx == 0;
        // Bytes that read as neither are not the text, even where the FIB says so (a stream
        // cut short, or its sectors taken from elsewhere).
        if (reading != RangeReading::Neither) {
            const std::uint64_t width = wide ? 2 : 1;
            // Zero bytes ahead of the text (seen as a whole sector of them) are no characters.
            const std::uint64_t padding = ZeroUnitsAt(wordDocument, fib.fcMin, length, width);
            std::uint64_t count = total;
            if (fib.fcMac > fib.fcMin)
                count = std::min<std::uint64_t>(count, (length - padding) / width);
            ReadTextRange(wordDocument, fib.fcMin + padding, fib.fcMin + length,
                wide ? RangeReading::Utf16 : RangeReading::EightBit, count, filter, chunk, eightBit);
            result.source = laidOutSo ? WordTextSource::Structure : WordTextSource::FibRange;
        }
    }
    filter.Finish();
    result.characters = filter.Written();
    return result;
}

} // namespace quorvex

namespace quorvex {
namespace {

constexpr std::size_t kMinLetters8Bit = 6;
constexpr std::size_t kMinLettersAlphabet = 4;
constexpr std::size_t kMinLettersIdeographic = 8;

bool IsPrintableAscii(std::uint8_t b)
{
    return (b >= 0x20 && b < 0x7F) || b == '\t' || b == '\r' || b == '\n';
}

// Word's own marks inside its text: a cell's end, a line break, a page or section break. They
// end no run: a table's cells and a letter's lines are one run, given with a tab and line ends.
char16_t WordMarkAsText(char16_t c)
{
    switch (c) {
    case 0x07:
        return u'\t';
    case 0x0B:
    case 0x0C:
        return u'\n';
    default:
        return 0;
    }
}

// A character of a run as it is given: Word's marks as what they mean.
char16_t RunCharacter(char16_t c)
{
    const char16_t mark = WordMarkAsText(c);
    return mark != 0 ? mark : c;
}

bool IsWhitespace(std::uint8_t b)
{
    return b == ' ' || b == '\t' || b == '\r' || b == '\n' || WordMarkAsText(b) != 0;
}

// A run found at a position: its length (0 when none), and where the scan stopped. No run of
// the same kind starts before the stop either (at the same parity for UTF-16): it would end
// at the same place with fewer letters, so the search skips there.
struct RunAt {
    std::size_t length = 0;
    std::size_t stop = 0;
};

// A UTF-16 run of one script from p: its length in units, or 0 when it is too short or is
// another reading's twin: 8-bit text read two bytes at a time (every unit but one at either
// end two printable ASCII bytes), or UTF-16 text of an alphabet read one byte out of step
// (many units past the alphabets whose low byte is the high byte of a letter from Latin to
// Arabic, 0x00 to 0x06: Cyrillic read so looks like ideographs, which real text of any
// script rarely has).
RunAt Utf16RunAt(std::span<const std::uint8_t> bytes, std::size_t p)
{
    Script script = Script::None;
    std::size_t units = 0, letters = 0;
    std::size_t asciiPairs = 0, outOfStep = 0;
    for (std::size_t i = p; i + 2 <= bytes.size(); i += 2, ++units) {
        const char16_t c = LoadU16LE(bytes.data() + i);
        const Script s = ScriptOf(RunCharacter(c));
        if (s == Script::None || (s != Script::Common && script != Script::None && s != script))
            break;
        if (s != Script::Common) {
            script = s;
            ++letters;
        }
        asciiPairs += IsPrintableAscii(bytes[i]) && IsPrintableAscii(bytes[i + 1]);
        outOfStep += c >= 0x0700 && bytes[i] <= 0x06;
    }
    const std::size_t needed
        = script == Script::Cjk || script == Script::Hangul ? kMinLettersIdeographic : kMinLettersAlphabet;
    const std::size_t stop = p + 2 * units;
    if (script == Script::None || letters < needed || asciiPairs + 2 >= units || outOfStep * 4 > units)
        return { 0, stop };
    return { units, stop };
}

bool Is8BitTextByte(std::uint8_t b)
{
    return IsPrintableAscii(b) || WordMarkAsText(b) != 0 || b >= 0xA0 || Windows1252ToChar16(b) != b;
}

bool Is8BitLetter(std::uint8_t b)
{
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= 0xC0 && b != 0xD7 && b != 0xF7);
}

// An 8-bit run from p with enough letters and a space, and little else (four bytes in five
// letters or white space, paragraph and cell ends counted, as prose has and random bytes do
// not): its length in bytes, or 0.
RunAt EightBitRunAt(std::span<const std::uint8_t> bytes, std::size_t p)
{
    std::size_t end = p, letters = 0, spaces = 0, whitespace = 0;
    for (; end < bytes.size() && Is8BitTextByte(bytes[end]); ++end) {
        letters += Is8BitLetter(bytes[end]);
        spaces += bytes[end] == ' ';
        whitespace += IsWhitespace(bytes[end]);
    }
    const bool prose
        = letters >= kMinLetters8Bit && spaces > 0 && (letters + whitespace) * 5 >= (end - p) * 4;
    return { prose ? end - p : 0, end };
}

// Whether the run of characters at start (width bytes each) is a name from the document's
// tables: its count of characters (with or without the zero that ends it) right before it, as a
// byte or 16 bits, and a zero character right after it, as style names are kept; the document's
// text counts nothing. (Document properties, counted in 32 bits, are kept: a title is often the
// only text that survives.)
bool IsCountedString(
    std::span<const std::uint8_t> bytes, std::size_t start, std::size_t characters, std::size_t width)
{
    const std::size_t end = start + characters * width;
    if (end + width > bytes.size())
        return false;
    for (std::size_t i = 0; i < width; ++i) {
        if (bytes[end + i] != 0)
            return false;
    }
    auto counts = [&](std::uint64_t n) { return n == characters || n == characters + 1; };
    return (width == 1 && start >= 1 && counts(bytes[start - 1]))
        || (start >= 2 && counts(LoadU16LE(bytes.data() + start - 2)));
}

} // namespace

void TextQuality::Count(std::u16string_view text)
{
    for (const char16_t c : text) {
        const Script script = ScriptOf(c);
        ++m_characters;
        if (script == Script::None) {
            ++m_odd;
        } else if (script != Script::Common) {
            m_odd += m_lastScript != 0 && m_lastScript != static_cast<int>(script);
            m_lastScript = static_cast<int>(script);
        }
    }
}

bool TextQuality::ReadsAsText() const
{
    return m_odd * 10 <= m_characters;
}

void ParagraphsOnce::Take(std::u16string_view text)
{
    while (!text.empty()) {
        const std::size_t end = text.find_first_of(u"\r\n");
        const std::u16string_view part = text.substr(0, end);
        if (m_passing) {
            m_sink(part);
        } else {
            m_paragraph += part;
            if (m_paragraph.size() >= kLongestKept) {
                m_sink(m_paragraph);
                m_paragraph.clear();
                m_passing = true;
            }
        }
        if (end == std::u16string_view::npos)
            break;
        EndParagraph(text[end]);
        text.remove_prefix(end + 1);
    }
}

void ParagraphsOnce::Finish()
{
    if (!m_passing && !SeenBefore())
        m_sink(m_paragraph);
    m_paragraph.clear();
    m_passing = false;
}

void ParagraphsOnce::EndParagraph(char16_t end)
{
    const bool passed = m_passing;
    m_passing = false;
    if (!passed && SeenBefore()) {
        m_paragraph.clear();
        return;
    }
    m_paragraph.push_back(end);
    m_sink(m_paragraph);
    m_paragraph.clear();
}

// Whether the paragraph is long enough to count and was given before (else it is remembered).
bool ParagraphsOnce::SeenBefore()
{
    if (m_paragraph.size() < kLeastRepeatedLength)
        return false;
    // FNV-1a over the paragraph's units.
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (const char16_t c : m_paragraph)
        hash = (hash ^ c) * 0x100000001B3ull;
    if (m_seen.contains(hash))
        return true;
    if (m_seen.size() < kMostRemembered)
        m_seen.insert(hash);
    return false;
}

void ReadScriptRuns(std::span<const std::uint8_t> bytes, const TextSink& sink, int codePage)
{
    const std::array<char16_t, 256> eightBit = SingleByteCodePageTable(codePage);
    std::u16string run;
    std::array<std::size_t, 2> noUtf16Before {}; // per parity
    std::size_t no8BitBefore = 0;
    for (std::size_t p = 0; p < bytes.size();) {
        if (p >= noUtf16Before[p % 2]) {
            const RunAt wide = Utf16RunAt(bytes, p);
            if (wide.length > 0 && IsCountedString(bytes, p, wide.length, 2)) {
                p = wide.stop;
                continue;
            }
            if (wide.length > 0) {
                run.clear();
                for (std::size_t i = 0; i < wide.length; ++i)
                    run.push_back(RunCharacter(LoadU16LE(bytes.data() + p + 2 * i)));
                run.push_back(u'\n');
                sink(run);
                p = wide.stop;
                continue;
            }
            noUtf16Before[p % 2] = std::max(wide.stop, p + 1);
        }
        if (p >= no8BitBefore) {
            const RunAt narrow = EightBitRunAt(bytes, p);
            if (narrow.length > 0 && IsCountedString(bytes, p, narrow.length, 1)) {
                p = narrow.stop;
                continue;
            }
            if (narrow.length > 0) {
                run.clear();
                for (std::size_t i = 0; i < narrow.length; ++i)
                    run.push_back(RunCharacter(eightBit[bytes[p + i]]));
                run.push_back(u'\n');
                sink(run);
                p = narrow.stop;
                continue;
            }
            no8BitBefore = std::max(narrow.stop, p + 1);
        }
        ++p;
    }
}

} // namespace quorvex
