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
#include <optional>
#include <span>
#include <vector>

namespace quorvex {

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
// bytes it has, and the size of the content it inflates to.
struct SplicedSource {
    const InputFile* archive = nullptr;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint64_t size = 0;
};

// True when `removed` is in order, fits the original's size and leaves editedLength bytes.
bool SpliceFits(const SplicedSource& source, std::span<const ByteRange> removed, std::uint64_t editedLength);

// Writes one whole raw deflate stream that inflates to `edited` (the original content without
// the `removed` ranges) through `sink`, which returns false to stop. The original's blocks are
// found by inflating it as it goes. False when anything failed: a read, the sink, zlib, the
// original's data (which must inflate whole to its size), or an `edited` whose size does not
// fit the ranges. When given, deflatedAgain gets how many bytes of `edited` were deflated anew
// (not copied).
bool SpliceDeflate(const SplicedSource& source, std::span<const ByteRange> removed, const InputFile& edited,
    int level, const std::function<bool(std::span<const std::uint8_t>)>& sink,
    std::uint64_t* deflatedAgain = nullptr);

} // namespace quorvex
