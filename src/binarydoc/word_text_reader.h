#pragma once

// The text of a Word binary document (Word 6/95 and Word 97-2003) read through its own
// structure: the file information block (FIB) names the text's length in each story and where
// the piece table lies; the piece table says where each run of characters is kept, as 8-bit
// Windows-1252 or as UTF-16. The text comes out in reading order: the main text, then the
// footnotes, headers, comments, endnotes and text boxes. Field codes are dropped and their
// results kept; a cell mark becomes a tab and a row's end a line break.
//
// Every number read from the streams is checked against what the streams hold, and no more
// characters come out than the WordDocument stream has bytes, so the reading is linear in the
// input and its memory is bounded by the piece table kept (at most kMaxPieceTableBytes).

#include "common/byte_source.h"
#include "common/file_kind.h"
#include "common/input_file.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quorvex {

inline constexpr std::size_t kMaxPieceTableBytes = 16u << 20;

// Blocks of another source, read one after the other: a sector chain, a mini sector chain.
class BlockSource final : public ByteSource {
public:
    BlockSource(const ByteSource& base, std::vector<std::uint64_t> offsets, std::uint32_t blockSize)
        : m_base(base)
        , m_offsets(std::move(offsets))
        , m_blockSize(blockSize)
    {
    }
    std::uint64_t Size() const override { return m_offsets.size() * std::uint64_t { m_blockSize }; }
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) const override;

private:
    const ByteSource& m_base;
    std::vector<std::uint64_t> m_offsets;
    std::uint32_t m_blockSize;
};

// Receives the text in pieces, in order.
using TextSink = std::function<void(std::u16string_view)>;

enum class WordTextSource {
    None, // no FIB: nothing was read
    FibRange, // the FIB's text range of the WordDocument stream, without the piece table it names
    Structure, // as the document lays it out: through its piece table, or the FIB's range in a
               // Word 6/95 document saved without one
};

struct WordTextResult {
    WordTextSource source = WordTextSource::None;
    WordBinaryVersion version = WordBinaryVersion::Unknown;
    std::uint64_t characters = 0; // written to the sink
};

// Reads the text of the document whose WordDocument stream is wordDocument; the table streams
// may be null (Word 6/95 keeps its piece table in the WordDocument stream). Where the table
// stream holds no piece table, the first one in searchIn (when given: the whole input, whose
// directory may be lost) that fits the FIB exactly is read: its first CP 0, its last the
// FIB's character count, every piece inside the WordDocument stream. Without a piece table,
// a document that was not fast-saved is read from the FIB's text range when that reads as
// text (8-bit or UTF-16, as its bytes look); a fast-saved one gives nothing.
WordTextResult ReadWordText(const ByteSource& wordDocument, const ByteSource* zeroTable,
    const ByteSource* oneTable, const TextSink& sink, const ByteSource* searchIn = nullptr);

// Where the FIB of wordDocument says its piece table ends in its table stream (fcClx plus
// lcbClx), or 0 when it has no FIB or names no piece table.
std::uint64_t PieceTableEnd(const ByteSource& wordDocument);

// The Windows code page of the 8-bit text of the document whose FIB starts wordDocument:
// 1252 for Word 97-2003 (and without a FIB), the code page of the document's language for
// Word 6/95.
int EightBitCodePage(const ByteSource& wordDocument);

// Whether table holds, at the place the FIB names, a piece table that fits the FIB exactly
// (as ReadWordText's searchIn): how a table stream is told apart from other streams.
bool HoldsFittingPieceTable(const ByteSource& wordDocument, const ByteSource& table);

// Whether text read from damaged bytes reads as text: characters of no script, and letters
// whose script differs from the letter before (text changes script between words, bytes read
// wrongly at nearly every letter), are at most one in ten.
class TextQuality {
public:
    void Count(std::u16string_view text);
    bool ReadsAsText() const;

private:
    std::uint64_t m_characters = 0;
    std::uint64_t m_odd = 0;
    int m_lastScript = 0;
};

// Passes text on with each paragraph of some length given once: raw bytes of a fast-saved
// document hold earlier copies of its paragraphs, and a file salvaged from copies holds the
// same text twice. Short paragraphs (table cells, headings) always pass; paragraphs are
// remembered up to a bound, so memory does not grow with the input.
class ParagraphsOnce {
public:
    static constexpr std::size_t kLeastRepeatedLength = 24;
    static constexpr std::size_t kMostRemembered = 1u << 18;
    static constexpr std::size_t kLongestKept = 1u << 16; // a longer paragraph passes as it comes

    explicit ParagraphsOnce(TextSink sink)
        : m_sink(std::move(sink))
    {
    }
    void Take(std::u16string_view text);
    void Finish();

private:
    void EndParagraph(char16_t end);
    bool SeenBefore();

    TextSink m_sink;
    std::u16string m_paragraph;
    bool m_passing = false; // the paragraph was too long to keep and is passing as it comes
    std::unordered_set<std::uint64_t> m_seen;
};

// Where no FIB survives: the runs of text in raw bytes, each either Windows-1252 or UTF-16 of
// one script at a time (Latin, Greek, Cyrillic, Hebrew, Arabic, CJK, Hangul...), each once
// and one run to a line. A stretch of bytes gives at most one reading. Names from the
// document's tables (style names: their count before them, a zero after them) are not its
// text and are left out.
// 8-bit runs are read in codePage (a single-byte Windows code page).
void ReadScriptRuns(std::span<const std::uint8_t> bytes, const TextSink& sink, int codePage = 1252);

} // namespace quorvex
