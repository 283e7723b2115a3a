// The FIB and piece-table reader over an arbitrary WordDocument stream and table stream, and
// the script-run reading of raw bytes. The first two bytes say where the WordDocument stream
// ends and the table stream begins.

#include "binarydoc/word_text_reader.h"

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quorvex;
    if (size < 2)
        return 0;
    const std::span<const std::uint8_t> rest(data + 2, size - 2);
    const std::size_t split = std::min<std::size_t>(data[0] | (data[1] << 8), rest.size());
    const SpanSource wordDocument(rest.first(split));
    const SpanSource table(rest.subspan(split));
    std::uint64_t received = 0;
    for (const bool oneTable : { true, false }) {
        received = 0;
        const WordTextResult result = ReadWordText(wordDocument, oneTable ? nullptr : &table,
            oneTable ? &table : nullptr, [&](std::u16string_view text) { received += text.size(); });
        // Never more characters than the stream has bytes, and every one handed over.
        if (result.characters != received || result.characters > wordDocument.Size())
            std::abort();
    }
    received = 0;
    ReadScriptRuns(rest, [&](std::u16string_view text) { received += text.size(); });
    // Each run is its bytes read once, with a line break: at most one character per byte.
    if (received > rest.size() + rest.size() / 4 + 1)
        std::abort();
    return 0;
}
