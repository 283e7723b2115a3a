#include "openxml/zip/deflate_splice.h"

#include <zlib.h>

#include <algorithm>
#include <array>

namespace quorvex {
namespace {

constexpr std::size_t kChunk = 65536;
constexpr std::uint64_t kWindow = 32768; // how far back a deflate reference reaches

// Bits written in order into bytes, lowest bit first, handed to the sink a chunk at a time.
class BitOutput {
public:
    explicit BitOutput(const std::function<bool(std::span<const std::uint8_t>)>& sink)
        : m_sink(sink)
    {
        m_bytes.reserve(kChunk + 8);
    }

    void PutBits(std::uint64_t value, unsigned count)
    {
        m_bits |= (value & ((std::uint64_t { 1 } << count) - 1)) << m_count;
        m_count += count;
        while (m_count >= 8) {
            m_bytes.push_back(static_cast<std::uint8_t>(m_bits));
            m_bits >>= 8;
            m_count -= 8;
        }
        (void)HandOnFull();
    }

    // Whole bytes; only at a byte boundary.
    void PutBytes(std::span<const std::uint8_t> bytes)
    {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        (void)HandOnFull();
    }

    // The bits after the last whole byte, taken out (zlib is primed with them).
    std::pair<unsigned, unsigned> TakePartialByte()
    {
        const std::pair<unsigned, unsigned> partial { m_count, static_cast<unsigned>(m_bits) };
        m_bits = 0;
        m_count = 0;
        return partial;
    }

    bool Finish()
    {
        if (m_count > 0)
            m_bytes.push_back(static_cast<std::uint8_t>(m_bits));
        m_count = 0;
        return HandOn() && m_ok;
    }

    bool Ok() const { return m_ok; }

private:
    bool HandOnFull() { return m_bytes.size() < kChunk || HandOn(); }

    bool HandOn()
    {
        if (m_ok && !m_bytes.empty())
            m_ok = m_sink(m_bytes);
        m_bytes.clear();
        return m_ok;
    }

    const std::function<bool(std::span<const std::uint8_t>)>& m_sink;
    std::vector<std::uint8_t> m_bytes;
    std::uint64_t m_bits = 0;
    unsigned m_count = 0;
    bool m_ok = true;
};

// Copies bits [from, to) of the deflate data to the output, wherever its next bit falls.
bool CopyBits(const SplicedSource& source, std::uint64_t from, std::uint64_t to, BitOutput& out)
{
    // Four bytes past the chunk are read for its last bits; they stay zero.
    std::vector<std::uint8_t> buffer(kChunk + 8);
    while (from < to) {
        const std::uint64_t firstByte = from / 8;
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, (to + 7) / 8 - firstByte));
        if (source.archive->ReadAt(source.offset + firstByte, std::span(buffer).first(want)) != want)
            return false;
        std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(want), buffer.end(), std::uint8_t { 0 });
        std::uint64_t bit = from % 8;
        const std::uint64_t end = std::min<std::uint64_t>(want * 8, to - firstByte * 8);
        while (bit < end) {
            const std::size_t at = bit / 8;
            const std::uint32_t word = buffer[at] | (std::uint32_t { buffer[at + 1] } << 8)
                | (std::uint32_t { buffer[at + 2] } << 16) | (std::uint32_t { buffer[at + 3] } << 24);
            const auto count = static_cast<unsigned>(std::min<std::uint64_t>(24, end - bit));
            out.PutBits(word >> (bit % 8), count);
            bit += count;
        }
        from = firstByte * 8 + end;
    }
    return out.Ok();
}

// The type in a block's header (0 stored, 1 fixed codes, 2 codes of its own); nothing when
// it cannot be read.
std::optional<unsigned> BlockType(const SplicedSource& source, std::uint64_t bit)
{
    std::array<std::uint8_t, 2> bytes {};
    const std::size_t got = source.archive->ReadAt(source.offset + bit / 8, bytes);
    if (got == 0)
        return std::nullopt;
    const unsigned header = (bytes[0] | (got > 1 ? bytes[1] << 8 : 0)) >> (bit % 8);
    return (header >> 1) & 3;
}

// Positions of the original content in the edited one.
class EditedPositions {
public:
    explicit EditedPositions(std::span<const ByteRange> removed)
        : m_removed(removed)
    {
        std::uint64_t total = 0;
        for (const ByteRange& range : removed) {
            total += range.end - range.begin;
            m_removedThrough.push_back(total);
        }
    }

    // Where the first byte at or after original position x that was kept lands.
    std::uint64_t Of(std::uint64_t x) const
    {
        // the ranges that begin before x
        const auto after = std::partition_point(
            m_removed.begin(), m_removed.end(), [&](const ByteRange& r) { return r.begin < x; });
        const auto count = static_cast<std::size_t>(after - m_removed.begin());
        if (count == 0)
            return x;
        std::uint64_t removed = m_removedThrough[count - 1];
        const ByteRange& last = m_removed[count - 1];
        if (last.end > x)
            removed -= last.end - x; // x lies inside it
        return x - removed;
    }

    // True when a removed range meets original bytes [begin, end).
    bool Meets(std::uint64_t begin, std::uint64_t end) const
    {
        const auto first = std::partition_point(
            m_removed.begin(), m_removed.end(), [&](const ByteRange& r) { return r.end <= begin; });
        return first != m_removed.end() && first->begin < end;
    }

private:
    std::span<const ByteRange> m_removed;
    std::vector<std::uint64_t> m_removedThrough;
};

// Deflates edited bytes [begin, end) at the output's next bit, with the 32 KiB before them as
// the window; the stream ends there when last, else it stops at a byte boundary.
bool Deflate(
    const InputFile& edited, std::uint64_t begin, std::uint64_t end, bool last, int level, BitOutput& out)
{
    z_stream stream {};
    if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    std::vector<std::uint8_t> input(kChunk);
    std::vector<std::uint8_t> output(kChunk);
    bool ok = true;
    const std::uint64_t windowStart = begin > kWindow ? begin - kWindow : 0;
    if (windowStart < begin) {
        const auto size = static_cast<std::size_t>(begin - windowStart);
        ok = edited.ReadAt(windowStart, std::span(input).first(size)) == size
            && deflateSetDictionary(&stream, input.data(), static_cast<uInt>(size)) == Z_OK;
    }
    if (const auto [count, bits] = out.TakePartialByte(); ok && count > 0)
        ok = deflatePrime(&stream, static_cast<int>(count), static_cast<int>(bits)) == Z_OK;
    for (std::uint64_t at = begin; ok;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, end - at));
        if (want > 0 && edited.ReadAt(at, std::span(input).first(want)) != want) {
            ok = false;
            break;
        }
        at += want;
        const bool final = at == end;
        stream.next_in = input.data();
        stream.avail_in = static_cast<uInt>(want);
        const int flush = !final ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
        int status = Z_OK;
        do {
            stream.next_out = output.data();
            stream.avail_out = static_cast<uInt>(output.size());
            status = deflate(&stream, flush);
            out.PutBytes(std::span(output).first(output.size() - stream.avail_out));
        } while (ok && status == Z_OK && stream.avail_out == 0);
        ok = ok && out.Ok() && (status == Z_OK || status == Z_BUF_ERROR || status == Z_STREAM_END);
        if (final)
            break;
    }
    deflateEnd(&stream);
    return ok;
}

// A block of the original deflate data: its bits and the bytes it makes.
struct OriginalBlock {
    std::uint64_t bitBegin = 0;
    std::uint64_t bitEnd = 0;
    std::uint64_t outputBegin = 0;
    std::uint64_t outputEnd = 0;
    bool last = false;
};

// Inflates the original, handing each block to take as it ends; false when the data does not
// inflate whole to its size, or take said so.
bool ForEachBlock(const SplicedSource& source, const std::function<bool(const OriginalBlock&)>& take)
{
    // What zlib's data_type tells after inflate(Z_BLOCK) returns.
    constexpr int kAtBlockEnd = 128;
    constexpr int kInLastBlock = 64;
    z_stream stream {};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return false;
    std::vector<std::uint8_t> input(kChunk);
    std::vector<std::uint8_t> output(kChunk);
    std::uint64_t read = 0;
    OriginalBlock block;
    int status = Z_OK;
    bool ok = true;
    while (ok && status != Z_STREAM_END) {
        bool allRead = false;
        if (stream.avail_in == 0) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, source.length - read));
            if (want > 0
                && source.archive->ReadAt(source.offset + read, std::span(input).first(want)) != want) {
                ok = false;
                break;
            }
            read += want;
            stream.next_in = input.data();
            stream.avail_in = static_cast<uInt>(want);
            allRead = want == 0; // zlib may still end the stream from the bits it holds
        }
        stream.next_out = output.data();
        stream.avail_out = static_cast<uInt>(output.size());
        status = inflate(&stream, Z_BLOCK);
        if ((status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
            || (allRead && status == Z_BUF_ERROR)) {
            ok = false;
            break;
        }
        // At a block's end, the bits of the last byte zlib took that it did not use begin the
        // next block.
        const std::uint64_t bit = std::uint64_t(stream.total_in) * 8 - (stream.data_type & 7);
        if (status == Z_OK && (stream.data_type & kAtBlockEnd) != 0 && bit > block.bitBegin) {
            block.bitEnd = bit;
            block.outputEnd = stream.total_out;
            block.last = (stream.data_type & kInLastBlock) != 0;
            ok = take(block);
            block = { bit, 0, stream.total_out, 0, false };
        }
    }
    ok = ok && status == Z_STREAM_END && stream.total_out == source.size && block.outputBegin == source.size;
    inflateEnd(&stream);
    return ok;
}

} // namespace

void RemovedBytes::Add(std::uint64_t begin, std::uint64_t end)
{
    if (begin >= end || m_overflowed)
        return;
    if (!m_ranges.empty() && m_ranges.back().end == begin) {
        m_ranges.back().end = end;
        return;
    }
    if (m_ranges.size() == m_limit) {
        m_overflowed = true;
        m_ranges.clear();
        return;
    }
    m_ranges.push_back({ begin, end });
}

std::vector<ByteRange> ComposeRemovals(std::span<const ByteRange> first, std::span<const ByteRange> second)
{
    std::vector<ByteRange> all(first.begin(), first.end());
    std::size_t next = 0; // the first range of `first` not yet passed
    std::uint64_t shift = 0; // bytes of `first` removed before the position reached
    for (const ByteRange& range : second) {
        std::uint64_t at = range.begin;
        std::uint64_t left = range.end - range.begin;
        while (left > 0) {
            // the original position of the first rewrite's byte `at`
            while (next < first.size() && first[next].begin <= at + shift) {
                shift += first[next].end - first[next].begin;
                ++next;
            }
            const std::uint64_t original = at + shift;
            const std::uint64_t run
                = next < first.size() ? std::min(left, first[next].begin - original) : left;
            all.push_back({ original, original + run });
            at += run;
            left -= run;
        }
    }
    std::sort(
        all.begin(), all.end(), [](const ByteRange& a, const ByteRange& b) { return a.begin < b.begin; });
    std::vector<ByteRange> joined;
    for (const ByteRange& range : all) {
        if (!joined.empty() && joined.back().end >= range.begin)
            joined.back().end = std::max(joined.back().end, range.end);
        else
            joined.push_back(range);
    }
    return joined;
}

bool SpliceFits(const SplicedSource& source, std::span<const ByteRange> removed, std::uint64_t editedLength)
{
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < removed.size(); ++i) {
        if (removed[i].begin >= removed[i].end || removed[i].end > source.size
            || (i > 0 && removed[i].begin < removed[i - 1].end))
            return false;
        total += removed[i].end - removed[i].begin;
    }
    return source.archive != nullptr && editedLength == source.size - total;
}

bool SpliceDeflate(const SplicedSource& source, std::span<const ByteRange> removed, const InputFile& edited,
    int level, const std::function<bool(std::span<const std::uint8_t>)>& sink, std::uint64_t* deflatedAgain)
{
    if (!SpliceFits(source, removed, edited.Length()))
        return false;
    const EditedPositions positions(removed);
    BitOutput out(sink);
    std::uint64_t pending = 0; // the first original byte that is neither copied nor deflated yet
    bool endedByCopy = false;
    std::uint64_t again = 0;
    const auto deflateAgain = [&](std::uint64_t begin, std::uint64_t end, bool last) {
        again += end - begin;
        return Deflate(edited, begin, end, last, level, out);
    };
    // Each block of the original as inflating it finds it: copied when nothing it makes or
    // reaches back to was removed (a stored block is aligned to a byte of the stream it is in,
    // so it is deflated again), else left for the next deflate.
    const auto takeBlock = [&](const OriginalBlock& block) {
        const std::uint64_t reach = block.outputBegin > kWindow ? block.outputBegin - kWindow : 0;
        const auto type = BlockType(source, block.bitBegin);
        if (!type || *type == 0 || *type == 3 || positions.Meets(reach, block.outputEnd))
            return true;
        if (pending < block.outputBegin
            && !deflateAgain(positions.Of(pending), positions.Of(block.outputBegin), false))
            return false;
        if (!CopyBits(source, block.bitBegin, block.bitEnd, out))
            return false;
        pending = block.outputEnd;
        endedByCopy = block.last;
        return true;
    };
    if (!ForEachBlock(source, takeBlock))
        return false;
    if (!endedByCopy && !deflateAgain(positions.Of(pending), edited.Length(), true))
        return false;
    if (deflatedAgain != nullptr)
        *deflatedAgain = again;
    return out.Finish();
}

} // namespace quorvex
