// The FIB and piece-table reader over an arbitrary WordDocument stream and table stream (also
// read scattered, and searched for a piece table), and the script-run reading of raw bytes with
// its paragraphs given once. The first two bytes say where the WordDocument stream ends and the
// table stream begins.

#include "binarydoc/word_text_reader.h"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quorvex;
    if (size < 2)
        return 0;
    const std::span<const std::uint8_t> rest(data + 2, size - 2);
    const std::size_t split = std::min<std::size_t>(data[0] | (data[1] << 8), rest.size());
    const SpanSource wordDocument(rest.first(split));
    const SpanSource table(rest.subspan(split));
    // The table stream read as sectors in reverse order, and the search for a piece table over
    // both streams (as over a whole input).
    std::vector<std::uint64_t> sectors;
    for (std::uint64_t at = 0; at < table.Size(); at += 512)
        sectors.insert(sectors.begin(), at);
    const BlockSource scattered(table, sectors, 512);
    const JoinedSource both(scattered, wordDocument);
    (void)HoldsFittingPieceTable(wordDocument, scattered);
    (void)EightBitCodePage(wordDocument);
    std::uint64_t received = 0;
    for (const bool oneTable : { true, false }) {
        received = 0;
        const WordTextResult result = ReadWordText(
            wordDocument, oneTable ? nullptr : &scattered, oneTable ? &table : nullptr,
            [&](std::u16string_view text) { received += text.size(); }, &both);
        // Never more characters than the stream has bytes, and every one handed over.
        if (result.characters != received || result.characters > wordDocument.Size())
            std::abort();
    }
    std::u16string runs;
    ReadScriptRuns(rest, [&](std::u16string_view text) { runs += text; });
    // Each run is its bytes read once, with a line break: at most one character per byte.
    if (runs.size() > rest.size() + rest.size() / 4 + 1)
        std::abort();
    // Paragraphs given once: never more than was taken, and the same whatever the pieces.
    std::u16string whole, pieces;
    ParagraphsOnce once([&](std::u16string_view text) { whole += text; });
    once.Take(runs);
    once.Finish();
    ParagraphsOnce inPieces([&](std::u16string_view text) { pieces += text; });
    const std::size_t step = 1 + data[0] % 61;
    for (std::size_t at = 0; at < runs.size(); at += step)
        inPieces.Take(std::u16string_view(runs).substr(at, step));
    inPieces.Finish();
    if (whole.size() > runs.size() || whole != pieces)
        std::abort();
    return 0;
}
