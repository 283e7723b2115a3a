#include "openxml/zip/deflate_resync.h"

#include "openxml/zip/deflate_codes.h"
#include "openxml/zip/xml_shape.h"

#include <array>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace quorvex {
namespace {

using namespace deflate;

constexpr std::size_t kFlushSize = 16384;
constexpr std::uint64_t kMinimumWork = 1u << 20;
constexpr std::size_t kMaxCheckedBlock = 16u << 20; // larger than the blocks compressors write
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
// A block found by the search that stops before its end (damaged in turn, or cut short) is
// taken when it gave this many times the least output asked of one that ends, and this many
// tags (text of any kind keeps the shape of XML up to the first '<').
constexpr std::uint64_t kUnendedBlockLiterals = 4;
constexpr std::uint64_t kUnendedBlockMarkup = 16;

enum class BlockResult { Ended, Damaged, OutOfInput, Stopped };

// Decoding state from one starting position: the bit reader, the last 32 KiB of output with
// which of its bytes are known, and the output not yet handed on.
class Decoder {
public:
    Decoder(std::span<const std::uint8_t> input, std::uint64_t bit)
        : m_bits(input, bit)
        , m_window(kWindowSize)
        , m_known(kWindowSize)
    {
    }

    // Starts afresh at bit with an empty window; the window's memory is kept (nothing before
    // the start is ever read from it).
    void Restart(std::uint64_t bit)
    {
        m_bits = BitReader(m_bits.Input(), bit);
        m_position = 0;
        m_knownLiterals = 0;
        m_pending.clear();
        m_lastBlock = m_lastWasGap = m_stopped = false;
        m_gaps = 0;
        // A block found by searching starts anywhere in the document.
        m_shape = XmlShape();
        m_shape.TakeLost();
    }

    BitReader& Bits() { return m_bits; }
    std::vector<std::uint8_t>& Pending() { return m_pending; }
    bool LastBlock() const { return m_lastBlock; }
    std::uint64_t KnownLiterals() const { return m_knownLiterals; }
    std::size_t Gaps() const { return m_gaps; }
    std::uint64_t Markup() const { return m_shape.Markup(); }

    // While checking, every byte the block makes must keep the shape of XML, and the block
    // stops at the first that does not.
    void SetChecking(bool checking) { m_checking = checking; }

    // The first `skip` bytes are not handed on; from output position quietFrom to the end of
    // the block it falls in, one gap stands for the bytes (the window keeps them).
    void SetQuiet(std::uint64_t skip, std::uint64_t quietFrom)
    {
        m_skip = skip;
        m_quietFrom = quietFrom;
    }

    // The quiet stretch ends with its block.
    void EndQuiet()
    {
        if (!m_quiet)
            return;
        m_quiet = false;
        m_quietFrom = kNever;
        // Past damage, the blocks that follow in step are checked like the ones a search finds.
        m_checking = true;
        m_shape.TakeLost();
    }

    void MarkGap()
    {
        if (m_lastWasGap)
            return;
        m_pending.insert(m_pending.end(), kDeflateGapMarker.begin(), kDeflateGapMarker.end());
        m_lastWasGap = true;
        ++m_gaps;
    }

    // Decodes one block from the reader's position. work counts symbols decoded.
    BlockResult DecodeBlock(std::uint64_t& work)
    {
        m_lastBlock = m_bits.Bits(1) != 0;
        const std::uint32_t type = m_bits.Bits(2);
        if (m_bits.PastEnd())
            return BlockResult::OutOfInput;
        switch (type) {
        case 0:
            return StoredBlock(work);
        case 1:
            return CodedBlock(FixedCodes().first, FixedCodes().second, work);
        case 2: {
            Huffman lengths;
            Huffman distances;
            switch (ReadDynamicCodes(m_bits, lengths, distances)) {
            case CodesResult::OutOfInput:
                return BlockResult::OutOfInput;
            case CodesResult::Damaged:
                return BlockResult::Damaged;
            case CodesResult::Read:
                break;
            }
            return CodedBlock(lengths, distances, work);
        }
        default:
            return BlockResult::Damaged;
        }
    }

private:
    bool InQuietStretch() const { return m_quiet || m_position >= m_quietFrom; }

    bool Checked(std::uint8_t byte) { return !m_checking || InQuietStretch() || m_shape.Take(byte); }

    bool PutLiteral(std::uint8_t byte)
    {
        if (!Checked(byte))
            return false;
        m_window[m_position % kWindowSize] = byte;
        m_known[m_position % kWindowSize] = 1;
        Emit(byte);
        ++m_position;
        ++m_knownLiterals;
        return true;
    }

    // Hands a byte on, unless the caller has it already or it is in the quiet stretch.
    void Emit(std::uint8_t byte)
    {
        if (m_position < m_skip)
            return;
        if (m_position >= m_quietFrom) {
            if (!m_quiet)
                MarkGap();
            m_quiet = true;
        }
        if (m_quiet)
            return;
        m_pending.push_back(byte);
        m_lastWasGap = false;
    }

    // A copy from distance back: bytes before this piece's start, or that were lost
    // themselves, become a gap.
    bool PutCopy(std::size_t length, std::size_t distance)
    {
        for (std::size_t i = 0; i < length; ++i) {
            const bool inPiece = distance <= m_position;
            const std::size_t from = (m_position - distance) % kWindowSize;
            if (inPiece && m_known[from] != 0) {
                const std::uint8_t byte = m_window[from];
                if (!Checked(byte))
                    return false;
                m_window[m_position % kWindowSize] = byte;
                m_known[m_position % kWindowSize] = 1;
                Emit(byte);
            } else {
                if (m_checking)
                    m_shape.TakeLost();
                m_known[m_position % kWindowSize] = 0;
                MarkGap();
            }
            ++m_position;
        }
        return true;
    }

    BlockResult StoredBlock(std::uint64_t& work)
    {
        m_bits.AlignToByte();
        const std::uint32_t length = m_bits.Bits(16);
        const std::uint32_t complement = m_bits.Bits(16);
        if (m_bits.PastEnd())
            return BlockResult::OutOfInput;
        if ((length ^ 0xFFFF) != complement)
            return BlockResult::Damaged;
        const std::span<const std::uint8_t> input = m_bits.Input();
        const std::uint64_t start = m_bits.Position() >> 3;
        for (std::uint32_t i = 0; i < length; ++i) {
            if (start + i >= input.size())
                return BlockResult::OutOfInput;
            if (!PutLiteral(input[start + i]))
                return BlockResult::Damaged;
            ++work;
            FlushIfFull();
            if (m_stopped)
                return BlockResult::Stopped;
        }
        m_bits = BitReader(input, (start + length) * 8);
        return BlockResult::Ended;
    }

    BlockResult CodedBlock(const Huffman& lengthCode, const Huffman& distanceCode, std::uint64_t& work)
    {
        for (;;) {
            ++work;
            const int symbol = DecodeSymbol(m_bits, lengthCode);
            if (symbol == kOutOfInput)
                return BlockResult::OutOfInput;
            if (symbol < 0)
                return BlockResult::Damaged;
            if (symbol < 256) {
                if (!PutLiteral(static_cast<std::uint8_t>(symbol)))
                    return BlockResult::Damaged;
            } else if (symbol == 256) {
                return BlockResult::Ended;
            } else {
                const auto lengthIndex = static_cast<std::size_t>(symbol - 257);
                if (lengthIndex >= kLengthBase.size())
                    return BlockResult::Damaged;
                const std::size_t length = kLengthBase[lengthIndex] + m_bits.Bits(kLengthExtra[lengthIndex]);
                const int distanceSymbol = DecodeSymbol(m_bits, distanceCode);
                if (distanceSymbol == kOutOfInput || m_bits.PastEnd())
                    return BlockResult::OutOfInput;
                if (distanceSymbol < 0 || distanceSymbol >= 30)
                    return BlockResult::Damaged;
                const auto distanceIndex = static_cast<std::size_t>(distanceSymbol);
                const std::size_t distance
                    = kDistanceBase[distanceIndex] + m_bits.Bits(kDistanceExtra[distanceIndex]);
                if (m_bits.PastEnd())
                    return BlockResult::OutOfInput;
                if (!PutCopy(length, distance))
                    return BlockResult::Damaged;
            }
            FlushIfFull();
            if (m_stopped)
                return BlockResult::Stopped;
            if (CheckedBlockTooLarge())
                return BlockResult::Damaged;
        }
    }

    void FlushIfFull()
    {
        if (m_pending.size() >= kFlushSize && m_flush)
            m_stopped = !m_flush(m_pending);
    }

    // A block being checked is held whole; one larger than any real block is not taken.
    bool CheckedBlockTooLarge() const { return m_checking && m_pending.size() > kMaxCheckedBlock; }

public:
    // Once the decoder is the one whose output is kept, full buffers go to the sink.
    void SetFlush(std::function<bool(std::vector<std::uint8_t>&)> flush) { m_flush = std::move(flush); }
    bool Stopped() const { return m_stopped; }

private:
    BitReader m_bits;
    std::vector<std::uint8_t> m_window;
    std::vector<std::uint8_t> m_known;
    std::uint64_t m_position = 0; // bytes made since this decoder started
    std::uint64_t m_knownLiterals = 0;
    std::vector<std::uint8_t> m_pending;
    std::function<bool(std::vector<std::uint8_t>&)> m_flush;
    bool m_lastBlock = false;
    bool m_lastWasGap = false;
    bool m_checking = false;
    XmlShape m_shape;
    bool m_stopped = false;
    std::size_t m_gaps = 0;
    std::uint64_t m_skip = 0;
    std::uint64_t m_quietFrom = kNever;
    bool m_quiet = false;
};

// Moves scratch to the first position after `from` where a block decodes, with an empty
// window, to output that keeps the shape of XML: to the block's end, or for long enough before
// damage of its own or the end of the input stops it. How that block ended; nothing when the
// input or the work allowed ends first.
std::optional<BlockResult> FindNextBlock(Decoder& scratch, std::uint64_t from, const ResyncOptions& options,
    std::uint64_t& work, std::uint64_t workLimit)
{
    const std::uint64_t end = std::uint64_t(scratch.Bits().Input().size()) * 8;
    scratch.SetChecking(true);
    for (std::uint64_t bit = from; bit + 3 <= end && work < workLimit; ++bit) {
        ++work;
        scratch.Restart(bit);
        const BlockResult result = scratch.DecodeBlock(work);
        const bool enough = scratch.KnownLiterals() >= options.minimumBlockOutput
            || (result == BlockResult::Ended && scratch.LastBlock() && scratch.KnownLiterals() > 0
                && scratch.Bits().BitsLeft() < 8);
        const bool stoppedLate = (result == BlockResult::Damaged || result == BlockResult::OutOfInput)
            && scratch.KnownLiterals() >= kUnendedBlockLiterals * options.minimumBlockOutput
            && scratch.Markup() >= kUnendedBlockMarkup;
        if ((result == BlockResult::Ended && enough) || stoppedLate)
            return result;
    }
    return std::nullopt;
}

} // namespace

ResyncReport InflateResynchronising(std::span<const std::uint8_t> input,
    const std::function<bool(std::span<const std::uint8_t>)>& sink, const ResyncOptions& options)
{
    ResyncReport report;
    const std::uint64_t workLimit
        = std::max<std::uint64_t>(kMinimumWork, options.workPerInputByte * input.size());
    std::uint64_t work = 0;
    const auto flush = [&](std::vector<std::uint8_t>& pending) {
        if (pending.empty())
            return true;
        report.output += pending.size();
        const bool more = sink(pending);
        pending.clear();
        return more;
    };
    Decoder decoder(input, 0);
    decoder.SetFlush(flush);
    Decoder scratch(input, 0);
    std::size_t gapsBefore = 0;
    decoder.SetQuiet(options.skipOutput, options.quietFrom);
    bool foundDamaged = false; // the block found last stopped at damage of its own
    for (;;) {
        const std::uint64_t blockStart = decoder.Bits().Position();
        const BlockResult result = foundDamaged ? BlockResult::Damaged : decoder.DecodeBlock(work);
        if (result == BlockResult::Stopped) {
            report.stopped = true;
            break;
        }
        if (result == BlockResult::Ended) {
            decoder.EndQuiet();
            if (decoder.LastBlock()) {
                report.ended = true;
                break;
            }
            continue;
        }
        if (result == BlockResult::OutOfInput)
            break;
        // Damage: keep what the block made so far, then look for the next block from just
        // after where this one started (or, for a block found so, where its damage showed).
        report.damaged = true;
        const std::optional<BlockResult> found
            = FindNextBlock(scratch, blockStart + 1, options, work, workLimit);
        if (!found)
            break;
        decoder.MarkGap();
        gapsBefore += decoder.Gaps();
        if (!flush(decoder.Pending())) {
            report.stopped = true;
            break;
        }
        std::swap(decoder, scratch);
        decoder.SetFlush(flush);
        scratch.SetFlush({});
        ++report.resumed;
        if (!flush(decoder.Pending())) {
            report.stopped = true;
            break;
        }
        if (*found == BlockResult::OutOfInput)
            break;
        foundDamaged = *found == BlockResult::Damaged;
        if (*found == BlockResult::Ended && decoder.LastBlock()) {
            report.ended = true;
            break;
        }
    }
    report.gaps = gapsBefore + decoder.Gaps();
    if (!report.stopped && !flush(decoder.Pending()))
        report.stopped = true;
    return report;
}

} // namespace quorvex
