#include "binarydoc/text_salvage.h"

#include "binarydoc/compound_file_parser.h"
#include "common/block_scanner.h"
#include "common/byte_order.h"
#include "common/output_file.h"
#include "common/paths.h"
#include "common/text_encoding.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace quorvex {
namespace {

constexpr std::size_t kBinaryTestFirst = 56;
constexpr std::size_t kBinaryTestLast = 400;
constexpr std::u16string_view kMarker = u"~vemro^@204~";

// A sector with two zero bytes after it, so that every reading of it ends inside the buffer.
using PaddedSector = std::array<std::uint8_t, kSalvageSectorSize + 2>;

// 8-bit text up to the first zero byte.
std::u16string AnsiDecoding(std::span<const std::uint8_t> bytes)
{
    const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t(0));
    std::u16string text(static_cast<std::size_t>(end - bytes.begin()), u'\0');
    std::transform(bytes.begin(), end, text.begin(), [](std::uint8_t b) { return Windows1252ToChar16(b); });
    return text;
}

// Little-endian UTF-16 code units up to the first zero unit.
std::u16string Utf16Reading(std::span<const std::uint8_t> bytes)
{
    std::u16string text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t unit = LoadU16LE(bytes.data() + i);
        if (unit == 0)
            break;
        text.push_back(unit);
    }
    return text;
}

std::size_t AnsiLength(std::span<const std::uint8_t> bytes)
{
    const auto zero = std::find(bytes.begin(), bytes.end(), std::uint8_t(0));
    return static_cast<std::size_t>(zero - bytes.begin());
}

std::size_t Utf16Length(std::span<const std::uint8_t> bytes)
{
    std::size_t units = 0;
    for (std::size_t i = 0; i + 1 < bytes.size() && (bytes[i] | bytes[i + 1]) != 0; i += 2)
        ++units;
    return units;
}

bool AllBytesEqual(std::span<const std::uint8_t> bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [first = bytes[0]](std::uint8_t b) { return b == first; });
}

bool LooksLikeBinaryData(std::span<const std::uint8_t, kSalvageSectorSize> sector)
{
    return std::any_of(sector.begin() + kBinaryTestFirst, sector.begin() + kBinaryTestLast + 1,
        [](std::uint8_t b) { return b >= 0xB1 && b <= 0xE0; });
}

constexpr bool IsKeptByCleaning(std::uint8_t b)
{
    return b == 0x00 || b == 0x09 || b == 0x0A || b == 0x0B || b == 0x0D || (b >= 0x20 && b <= 0x7E);
}

// Pass 1 of the phrase search: printable runs, with word separators kept and other control
// bytes turned into string ends; a run is cut at its first high byte and the rest of that
// word dropped. Two zero bytes stay after the 512 so that every string read from it ends;
// everything from length on is zero.
struct PrintableRuns {
    // Two zero bytes past the sector's 512 end every reading; two more let a UTF-16 unit be
    // read two positions ahead of any of them.
    std::array<std::uint8_t, kSalvageSectorSize + 4> w {};
    std::size_t length = 0;

    // Written without branches on the bytes (on binary data they are unpredictable): every
    // byte is stored at w[n] and n moves on only when the byte is kept, so the last store
    // past the runs is cleared at the end. Once the first printable byte is kept, every byte
    // outside a cut word is kept.
    explicit PrintableRuns(std::span<const std::uint8_t, kSalvageSectorSize> bytes)
    {
        unsigned skipping = 0; // inside a word cut at a high byte
        std::size_t i = 0;
        for (; i < bytes.size(); ++i) {
            const unsigned traits = kRunByteTraits[bytes[i]];
            skipping = StillSkipping(skipping, traits);
            if (skipping == 0 && (traits & kPrintable) != 0)
                break;
        }
        std::size_t n = 0;
        for (; i < bytes.size(); ++i) {
            const std::uint8_t b = bytes[i];
            const unsigned traits = kRunByteTraits[b];
            skipping = StillSkipping(skipping, traits);
            w[n] = (traits & kKept) != 0 ? b : 0;
            n += skipping ^ 1u;
        }
        w[n] = 0;
        length = n;
    }

private:
    static constexpr unsigned kPrintable = 1, kKept = 2, kHigh = 4, kAboveBlank = 8;

    // A high byte starts a cut word; it goes on up to the next byte below 0x21.
    static unsigned StillSkipping(unsigned skipping, unsigned traits)
    {
        return static_cast<unsigned>((traits & kHigh) != 0)
            | (skipping & static_cast<unsigned>((traits & kAboveBlank) != 0));
    }

    static constexpr std::array<std::uint8_t, 256> kRunByteTraits = [] {
        std::array<std::uint8_t, 256> traits {};
        for (unsigned b = 0; b < 256; ++b) {
            const bool printable = b >= 0x21 && b <= 0x7E;
            const bool separator = b == 0x20 || b == 0x0A || b == 0x09 || b == 0x07 || b == 0x0D;
            traits[b] = static_cast<std::uint8_t>((printable ? kPrintable : 0)
                | (printable || separator ? kKept : 0) | (b >= 0x7F ? kHigh : 0)
                | (b >= 0x21 ? kAboveBlank : 0));
        }
        return traits;
    }();
};

// A candidate phrase read at one position p of the printable runs, either as 8-bit text (up
// to the next zero byte) or as UTF-16 (up to the next zero code unit, which may lie past that
// byte).
struct PhraseCandidate {
    std::size_t length = 0; // in code units
    bool hasSpace = false;
    bool hasDoubleQuestionMark = false;

    bool IsAcceptable() const { return length >= 3 && hasSpace && !hasDoubleQuestionMark; }
};

// Where the next terminator, space and "??" lie from every position, for both readings, so
// that each candidate is measured in constant time: the phrase search looks at every
// position, and scanning each candidate afresh made it quadratic in the length of a run.
class PhraseIndex {
public:
    // Only positions before runs.length are asked about; the readings from there end at the
    // zero bytes that start at runs.length, so the tables stop two entries past it.
    explicit PhraseIndex(const PrintableRuns& runs)
    {
        const auto& w = runs.w;
        for (std::size_t i = runs.length; i < runs.length + 2; ++i) {
            m_byteZero[i] = m_unitZero[i] = static_cast<Position>(i);
            m_byteSpace[i] = m_byteDoubleQuestion[i] = m_unitSpace[i] = m_unitDoubleQuestion[i] = kNone;
        }
        for (std::size_t i = runs.length; i-- > 0;) {
            const std::uint8_t b = w[i];
            const char16_t unit = LoadU16LE(w.data() + i);
            const auto here = static_cast<Position>(i);
            m_byteZero[i] = b == 0 ? here : m_byteZero[i + 1];
            m_byteSpace[i] = b == ' ' ? here : m_byteSpace[i + 1];
            m_byteDoubleQuestion[i] = b == '?' && w[i + 1] == '?' ? here : m_byteDoubleQuestion[i + 1];
            m_unitZero[i] = unit == 0 ? here : m_unitZero[i + 2];
            m_unitSpace[i] = unit == u' ' ? here : m_unitSpace[i + 2];
            m_unitDoubleQuestion[i]
                = unit == u'?' && LoadU16LE(w.data() + i + 2) == u'?' ? here : m_unitDoubleQuestion[i + 2];
        }
    }

    PhraseCandidate Ansi(std::size_t p) const
    {
        const std::size_t end = m_byteZero[p];
        return { end - p, m_byteSpace[p] < end, m_byteDoubleQuestion[p] + 1u < end };
    }

    PhraseCandidate Utf16(std::size_t p) const
    {
        const std::size_t end = m_unitZero[p];
        return { (end - p) / 2, m_unitSpace[p] < end, m_unitDoubleQuestion[p] + 2u < end };
    }

private:
    // Positions run up to the runs' length plus two, at most 514.
    using Position = std::uint16_t;
    static constexpr Position kNone = kSalvageSectorSize + 4;
    static constexpr std::size_t kEntries = kSalvageSectorSize + 4;
    std::array<Position, kEntries> m_byteZero, m_byteSpace, m_byteDoubleQuestion;
    std::array<Position, kEntries> m_unitZero, m_unitSpace, m_unitDoubleQuestion;
};

void RemoveAll(std::u16string& text, std::u16string_view what)
{
    for (std::size_t pos = text.find(what); pos != std::u16string::npos; pos = text.find(what, pos))
        text.erase(pos, what.size());
}

} // namespace

int CleanSectorBytes(std::span<std::uint8_t, kSalvageSectorSize + 1> buffer)
{
    static constexpr std::array<std::uint8_t, 256> kCleaned = [] {
        std::array<std::uint8_t, 256> cleaned {};
        for (unsigned b = 0; b < 256; ++b)
            cleaned[b] = static_cast<std::uint8_t>(IsKeptByCleaning(static_cast<std::uint8_t>(b)) ? b : 0x20);
        return cleaned;
    }();
    const auto sector = buffer.first<kSalvageSectorSize>();
    if (AllBytesEqual(sector))
        return 0;
    int replaced = 0;
    for (std::size_t i = 0; i < kSalvageSectorSize; ++i) {
        const std::uint8_t b = buffer[i];
        if (b == 0x07) {
            // a cell mark; two in a row end a table row, and the second stays as it is
            if (buffer[i + 1] == 0x07) {
                buffer[i] = 0x0A;
                ++i;
            } else {
                buffer[i] = 0x09;
            }
            continue;
        }
        buffer[i] = kCleaned[b];
        replaced += kCleaned[b] != b;
    }
    return replaced;
}

namespace {

// The sector without its zero bytes and its bytes from 0xB0 up, cleaned.
PaddedSector CompactedSector(std::span<const std::uint8_t, kSalvageSectorSize> sector)
{
    PaddedSector buffer {};
    std::size_t n = 0;
    for (std::uint8_t b : sector) {
        if (b >= 0x01 && b <= 0xAF)
            buffer[n++] = b;
    }
    CleanSectorBytes(std::span(buffer).first<kSalvageSectorSize + 1>());
    return buffer;
}

} // namespace

std::u16string CompactSectorText(std::span<const std::uint8_t, kSalvageSectorSize> sector)
{
    const PaddedSector buffer = CompactedSector(sector);
    return Utf16Length(buffer) > AnsiLength(buffer) ? Utf16Reading(buffer) : AnsiDecoding(buffer);
}

void HighSectorPhrases(std::span<std::uint8_t, kSalvageSectorSize> bytes)
{
    const PrintableRuns runs(bytes);
    const auto& w = runs.w;
    // Every phrase holds a space, in either reading; without one nothing can be kept.
    if (std::memchr(w.data(), ' ', runs.length) == nullptr) {
        std::fill(bytes.begin(), bytes.end(), std::uint8_t(0));
        return;
    }
    // The phrases are written back one byte per code unit (its low 8 bits), after a space each.
    std::array<std::uint8_t, kSalvageSectorSize> result {};
    std::size_t n = 0;
    auto append = [&](std::uint8_t b) {
        if (n < result.size())
            result[n++] = b;
    };
    const PhraseIndex index(runs);
    for (std::size_t p = 0; p < runs.length; ++p) {
        if (w[p] == 0)
            continue;
        const auto rest = std::span(w).subspan(p);
        const PhraseCandidate ansi = index.Ansi(p);
        const PhraseCandidate wide = index.Utf16(p);
        const bool chooseAnsi = ansi.length > wide.length;
        const PhraseCandidate& chosen = chooseAnsi ? ansi : wide;
        if (!chosen.IsAcceptable())
            continue;
        append(' ');
        for (std::size_t i = 0; i < chosen.length; ++i)
            append(rest[chooseAnsi ? i : 2 * i]);
        p += chooseAnsi ? chosen.length : 2 * chosen.length;
    }
    std::copy(result.begin(), result.end(), bytes.begin());
}

namespace {

// The reading chosen for a sector: its bytes as 8-bit text up to the first zero byte, or as
// UTF-16 up to the first zero unit.
struct SectorReading {
    PaddedSector bytes {};
    bool wide = false;
};

std::u16string Decoded(const SectorReading& reading)
{
    return reading.wide ? Utf16Reading(reading.bytes) : AnsiDecoding(reading.bytes);
}

// The phrases of a sector of binary data, as mode 1 keeps them.
SectorReading BinarySectorPhrases(std::span<const std::uint8_t, kSalvageSectorSize> sector)
{
    SectorReading phrases;
    std::copy(sector.begin(), sector.end(), phrases.bytes.begin());
    HighSectorPhrases(std::span(phrases.bytes).first<kSalvageSectorSize>());
    return phrases;
}

// The longest reading of a sector that does not look like binary data (both modes read it so).
SectorReading TextSectorReading(std::span<const std::uint8_t, kSalvageSectorSize> sector)
{
    PaddedSector copy {};
    std::copy(sector.begin(), sector.end(), copy.begin());
    // Every reading decodes one byte or one pair to one code unit, so the lengths are known
    // before any text is made, and only the winner is decoded.
    const std::size_t wide = Utf16Length(copy);
    const PaddedSector compacted = CompactedSector(sector);
    const std::size_t compactAnsi = AnsiLength(compacted);
    const std::size_t compactWide = Utf16Length(compacted);
    const std::size_t compact = std::max(compactAnsi, compactWide);
    PaddedSector cleaned = copy;
    CleanSectorBytes(std::span(cleaned).first<kSalvageSectorSize + 1>());
    const std::size_t ansi = AnsiLength(cleaned);
    if (compact > ansi && compact > wide)
        return { compacted, compactWide > compactAnsi };
    return wide > ansi ? SectorReading { copy, true } : SectorReading { cleaned, false };
}

std::u16string WithoutMarks(std::u16string text)
{
    std::erase_if(text, [](char16_t c) { return c == u']' || c == u'\b'; });
    RemoveAll(text, kMarker);
    return text;
}

// Appends a reading's salvaged text as UTF-8 with CR LF line ends. An 8-bit reading without a
// "~" (no marker can be in it) goes from its bytes to UTF-8 directly: it is most of the text.
void AppendSalvagedReading(std::string& out, const SectorReading& reading)
{
    const std::size_t length = reading.wide ? 0 : AnsiLength(reading.bytes);
    if (reading.wide || std::memchr(reading.bytes.data(), '~', length) != nullptr) {
        AppendTextModeUtf8(out, WithoutMarks(Decoded(reading)));
        return;
    }
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t b = reading.bytes[i];
        if (b == ']' || b == '\b')
            continue;
        if (b == '\n')
            out += "\r\n";
        else if (b < 0x80)
            out.push_back(static_cast<char>(b));
        else
            AppendUtf8(out, Windows1252ToChar16(b));
    }
}

// What a sector is to the salvage: one byte throughout (no text in either mode), binary data
// (phrases in mode 1 only) or text (the same reading in both modes).
enum class SectorKind { Uniform, Binary, Text };

SectorKind KindOfSector(std::span<const std::uint8_t, kSalvageSectorSize> sector)
{
    if (AllBytesEqual(sector))
        return SectorKind::Uniform;
    return LooksLikeBinaryData(sector) ? SectorKind::Binary : SectorKind::Text;
}

// The sector's reading in a mode, when it has one.
std::optional<SectorReading> ReadingOf(
    std::span<const std::uint8_t, kSalvageSectorSize> sector, SectorKind kind, int mode)
{
    switch (kind) {
    case SectorKind::Uniform:
        return std::nullopt;
    case SectorKind::Binary:
        return mode == 0 ? std::nullopt : std::optional(BinarySectorPhrases(sector));
    case SectorKind::Text:
        break;
    }
    return TextSectorReading(sector);
}

// Whole sectors of the input and their texts in both modes. A sector that does not look like
// binary data reads the same in both modes: it is read once.
struct SectorBatch {
    static constexpr std::size_t kBytes = 1 << 20;

    std::vector<std::uint8_t> bytes;
    std::string text0, text1;

    void Add(std::span<const std::uint8_t> sectors)
    {
        bytes.insert(bytes.end(), sectors.begin(), sectors.end());
    }

    void Read(bool write0, bool write1)
    {
        for (std::size_t s = 0; s < bytes.size() / kSalvageSectorSize; ++s) {
            const auto sector = std::span<const std::uint8_t>(bytes)
                                    .subspan(s * kSalvageSectorSize)
                                    .first<kSalvageSectorSize>();
            const SectorKind kind = KindOfSector(sector);
            if (kind == SectorKind::Binary) {
                if (const auto phrases = write1 ? ReadingOf(sector, kind, 1) : std::nullopt)
                    AppendSalvagedReading(text1, *phrases);
            } else if (const auto reading = ReadingOf(sector, kind, 0)) {
                std::string& firstText = write0 ? text0 : text1;
                const std::size_t start = firstText.size();
                AppendSalvagedReading(firstText, *reading);
                if (write0 && write1)
                    text1.append(text0, start);
            }
        }
    }

    void Clear()
    {
        bytes.clear();
        text0.clear();
        text1.clear();
    }
};

} // namespace

std::u16string SectorText(std::span<const std::uint8_t, kSalvageSectorSize> sector, int mode)
{
    const auto reading = ReadingOf(sector, KindOfSector(sector), mode);
    return reading ? Decoded(*reading) : std::u16string();
}

std::u16string SalvagedSectorText(std::span<const std::uint8_t, kSalvageSectorSize> sector, int mode)
{
    return WithoutMarks(SectorText(sector, mode));
}

void AppendSalvagedSectorText(
    std::string& out, std::span<const std::uint8_t, kSalvageSectorSize> sector, int mode)
{
    if (const auto reading = ReadingOf(sector, KindOfSector(sector), mode))
        AppendSalvagedReading(out, *reading);
}

void AppendTextModeUtf8(std::string& out, std::u16string_view text)
{
    std::size_t start = 0;
    for (std::size_t pos = 0; pos <= text.size(); ++pos) {
        if (pos == text.size() || text[pos] == u'\n') {
            AppendUtf16AsUtf8(out, text.substr(start, pos - start));
            if (pos < text.size())
                out += "\r\n";
            start = pos + 1;
        }
    }
}

std::string CQuorvexCompoundFileParser::SalvageText(int mode)
{
    const SalvageTextPaths paths = WriteSalvageTexts(mode == 0, mode != 0);
    return mode == 0 ? paths.mode0 : paths.mode1;
}

CQuorvexCompoundFileParser::SalvageTextPaths CQuorvexCompoundFileParser::SalvageTexts()
{
    return WriteSalvageTexts(true, true);
}

CQuorvexCompoundFileParser::SalvageTextPaths CQuorvexCompoundFileParser::WriteSalvageTexts(
    bool mode0, bool mode1)
{
    SalvageTextPaths paths;
    OutputFile out0, out1;
    auto create = [](bool wanted, OutputFile& out, std::string& path) {
        if (!wanted)
            return;
        path = SantempFolderPath() + NewGuidName() + ".txt";
        if (!out.Create(path))
            path.clear();
    };
    create(mode0, out0, paths.mode0);
    create(mode1, out1, paths.mode1);
    const bool write0 = !paths.mode0.empty(), write1 = !paths.mode1.empty();
    if (!write0 && !write1)
        return paths;
    Progress().SetStatusText("Extracting Text...");

    // Only whole sectors are read; the zero padding keeps every sector inside the block even
    // after a short read. The sectors are read in batches, two at a time: one on a thread of
    // its own while the next is read here; their texts are written in the input's order.
    SectorBatch first, second;
    SectorBatch* filling = &first;
    std::future<void> helper; // reads `first` while `second` fills
    const auto read = [write0, write1](SectorBatch& batch) { batch.Read(write0, write1); };
    const auto writeOut = [&](SectorBatch& batch) {
        if (write0)
            out0.Write(batch.text0);
        if (write1)
            out1.Write(batch.text1);
        batch.Clear();
    };
    const auto readBoth = [&] {
        read(second);
        helper.get();
        writeOut(first);
        writeOut(second);
        filling = &first;
    };
    ScanBlocks(m_file, m_nFileLength,
        [&](const ScannedBlock& block) {
            filling->Add(block.bytes.first(block.length / kSalvageSectorSize * kSalvageSectorSize));
            if (filling->bytes.size() < SectorBatch::kBytes)
                return;
            if (helper.valid()) {
                readBoth();
                return;
            }
            helper = std::async(std::launch::async | std::launch::deferred, read, std::ref(first));
            filling = &second;
        },
        { .progress = &Progress(), .noPositionBeforeFirstBlock = false, .zeroPad = true });
    if (helper.valid()) {
        readBoth();
    } else {
        read(first);
        writeOut(first);
    }
    Progress().SetStatusText("Extracting Text Done...");
    out0.Close();
    out1.Close();
    return paths;
}

} // namespace quorvex
