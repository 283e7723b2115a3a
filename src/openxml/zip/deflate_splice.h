#pragma once

// Deflate data for a part that is another part's content with some bytes taken out, made
// mostly by copying the other part's deflate blocks. A block is copied, bit for bit, when
// neither it nor the 32 KiB before it (as far back as its references reach) lost a byte; the
// rest of the content is deflated again, joined to the copied blocks at byte boundaries. A part
// of hundreds of megabytes with a few values emptied costs a copy of its deflate data instead
// of a new deflate.

#include "common/input_file.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace quorvex {

// Where a deflate block starts: its bit in the deflate data (counted from the first byte's
// lowest bit) and its first byte of output.
struct DeflateBlockStart {
    std::uint64_t bit = 0;
    std::uint64_t output = 0;
};

// The block starts of a whole deflate stream, in order, ending with the stream's end (the bit
// after its last byte, and its output size).
using DeflateBlockStarts = std::vector<DeflateBlockStart>;

// Bytes [begin, end) of a content.
struct ByteRange {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

// Records the bytes a rewrite of a content leaves out, in the order it meets them; adjacent
// ranges are joined. Past `limit` ranges it stops and tells that it overflowed: so many edits
// are better deflated anew.
class RemovedBytes {
public:
    explicit RemovedBytes(std::size_t limit = 4096)
        : m_limit(limit)
    {
    }
    void Add(std::uint64_t begin, std::uint64_t end);
    bool Overflowed() const { return m_overflowed; }
    const std::vector<ByteRange>& Ranges() const { return m_ranges; }

private:
    std::size_t m_limit;
    bool m_overflowed = false;
    std::vector<ByteRange> m_ranges;
};

// The ranges of an original content that two rewrites in a row removed: `first` in the
// original's coordinates, `second` in those of the first rewrite's result. Both sorted and
// disjoint; so is the result.
std::vector<ByteRange> ComposeRemovals(std::span<const ByteRange> first, std::span<const ByteRange> second);

// The deflate data of the original: where it lies in `archive` (its first byte), how many
// bytes it has, and its block starts.
struct SplicedSource {
    const InputFile* archive = nullptr;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::shared_ptr<const DeflateBlockStarts> blocks;
};

// True when `removed` fits the original's size and leaves editedLength bytes, and the block
// starts are in order within the data: SpliceDeflate then writes nothing it must take back for
// these reasons.
bool SpliceFits(const SplicedSource& source, std::span<const ByteRange> removed, std::uint64_t editedLength);

// Writes one whole raw deflate stream that inflates to `edited` (the original content without
// the `removed` ranges) through `sink`, which returns false to stop. False when anything
// failed: a read, the sink, zlib, or an `edited` whose size does not fit the ranges. When
// given, deflatedAgain gets how many bytes of `edited` were deflated anew (not copied).
bool SpliceDeflate(const SplicedSource& source, std::span<const ByteRange> removed, const InputFile& edited,
    int level, const std::function<bool(std::span<const std::uint8_t>)>& sink,
    std::uint64_t* deflatedAgain = nullptr);

} // namespace quorvex
