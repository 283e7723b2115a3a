/*
 * Builds canonical Huffman codes from lists of code lengths, decodes deflate symbols with them,
 * and reads the code tables of fixed and dynamic blocks. BuildHuffman fills a Huffman's count and
 * symbol arrays. DecodeSymbol and BuildFastTable both read those arrays, so a FastTable is only
 * valid with the Huffman it was built from. ReadDynamicCodes first decodes a code-length code,
 * then uses it to read the literal/length and distance lengths, and builds both output codes from
 * them. FixedCodes builds its pair once, on first call.
 */
#include "openxml/zip/deflate_codes.h"

namespace quorvex::deflate {
namespace {

// The order in which a dynamic block sends the lengths of the code-length code; lengths that are
// not sent stay 0.
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder
    = { 16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15 };

// Tracks the share of the code space that the lengths given so far take: more than the whole
// is an over-subscribed code, however the rest of the table reads.
class CodeSpace {
public:
    // A code of length L uses 2^(15-L) of the 2^15 slots, and length 0 uses none. For example, two
    // 1-bit codes fill the space exactly (2 × 16384 = 32768), and a third makes Take return false.
    bool Take(std::uint8_t length)
    {
        if (length != 0)
            m_used += std::uint32_t(1) << (kMaxCodeBits - length);
        return m_used <= (std::uint32_t(1) << kMaxCodeBits);
    }

private:
    std::uint32_t m_used = 0;
};

} // namespace

int BuildHuffman(Huffman& code, const std::uint8_t* lengths, int n)
{
    // Every length must be at most kMaxCodeBits, and n at most 288, to stay inside count and
    // symbol.
    code.count.fill(0);
    for (int i = 0; i < n; ++i)
        ++code.count[lengths[i]];
    if (code.count[0] == n)
        return 0; // no codes: complete, but any decode fails
    // left is the number of unused codes at the current length: it doubles at each length and
    // loses that length's codes. For lengths {1,2,2}: 2-1=1, then 2-2=0, so the code is complete.
    int left = 1;
    for (int length = 1; length <= kMaxCodeBits; ++length) {
        left <<= 1;
        left -= code.count[length];
        if (left < 0)
            return left;
    }
    std::array<std::uint16_t, kMaxCodeBits + 1> offsets {};
    // offsets[L] is where the symbols of length L start in symbol. Within one length, symbols land
    // in ascending order, which makes the code canonical.
    for (int length = 1; length < kMaxCodeBits; ++length)
        offsets[length + 1] = static_cast<std::uint16_t>(offsets[length] + code.count[length]);
    for (int i = 0; i < n; ++i) {
        if (lengths[i] != 0)
            code.symbol[offsets[lengths[i]]++] = static_cast<std::uint16_t>(i);
    }
    return left;
}

// Reads one bit at a time, taking the code's most significant bit first. first is the smallest
// code of the current length and index is where its symbols start. With lengths {1,2,2} for
// symbols 0,1,2, the bits 1,1 give value 3 against first 2, which yields symbol[1+1] = 2.
int DecodeSymbol(BitReader& bits, const Huffman& code)
{
    int value = 0;
    int first = 0;
    int index = 0;
    for (int length = 1; length <= kMaxCodeBits; ++length) {
        value |= static_cast<int>(bits.Bits(1));
        if (bits.PastEnd())
            return kOutOfInput;
        const int count = code.count[length];
        // Equivalent to value < first + count: the code has exactly this length.
        if (value - count < first)
            return code.symbol[static_cast<std::size_t>(index + (value - first))];
        index += count;
        first += count;
        first <<= 1;
        value <<= 1;
    }
    return kBadCode;
}

void BuildFastTable(const Huffman& code, FastTable& table)
{
    table.entry.fill(0);
    // Canonical codes: consecutive values within a length, in symbol order; deflate sends
    // each code's bits from its most significant one, so the table is indexed by them reversed.
    int first = 0;
    int index = 0;
    for (int length = 1; length <= kFastBits; ++length) {
        const int count = code.count[static_cast<std::size_t>(length)];
        for (int i = 0; i < count; ++i) {
            const int value = first + i;
            std::uint32_t reversed = 0;
            for (int bit = 0; bit < length; ++bit)
                reversed |= static_cast<std::uint32_t>((value >> (length - 1 - bit)) & 1) << bit;
            const auto entry
                = static_cast<std::uint16_t>(code.symbol[static_cast<std::size_t>(index + i)] << 4 | length);
            // Fills every slot whose low `length` bits equal the reversed code, stepping by
            // 2^length. A 7-bit code therefore fills 4 slots. Codes longer than 9 bits leave their
            // slots 0, and a real entry is never 0 because its length is at least 1.
            for (std::uint32_t fill = reversed; fill < table.entry.size(); fill += 1u << length)
                table.entry[fill] = entry;
        }
        index += count;
        first = (first + count) << 1;
    }
}

int DecodeSymbolFast(BitReader& bits, const Huffman& code, const FastTable& table)
{
    std::uint32_t next = 0;
    // When fewer than 9 bits remain, Peek fails and decoding falls back bit by bit, so short codes
    // at the very end still decode.
    if (bits.Peek(kFastBits, next)) {
        const std::uint16_t entry = table.entry[next];
        if (entry != 0) {
            bits.Skip(entry & 0xF);
            return entry >> 4;
        }
    }
    return DecodeSymbol(bits, code);
}

const std::pair<Huffman, Huffman>& FixedCodes()
{
    // Uses the fixed lengths of RFC 1951. The 30 five-bit distance codes fill 30 of 32 slots, so
    // that code is incomplete, and the build results are discarded.
    static const std::pair<Huffman, Huffman> codes = [] {
        std::array<std::uint8_t, 288> lengths {};
        for (int i = 0; i < 288; ++i)
            lengths[static_cast<std::size_t>(i)] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        std::pair<Huffman, Huffman> built;
        (void)BuildHuffman(built.first, lengths.data(), 288);
        std::array<std::uint8_t, 30> distances {};
        distances.fill(5);
        (void)BuildHuffman(built.second, distances.data(), 30);
        return built;
    }();
    return codes;
}

CodesResult ReadDynamicCodes(BitReader& bits, Huffman& lengthCode, Huffman& distanceCode)
{
    const int literals = static_cast<int>(bits.Bits(5)) + 257;
    const int distances = static_cast<int>(bits.Bits(5)) + 1;
    const int codeLengths = static_cast<int>(bits.Bits(4)) + 4;
    if (bits.PastEnd())
        return CodesResult::OutOfInput;
    if (literals > 286 || distances > 30)
        return CodesResult::Damaged;
    // Sized for up to 286 literal/length plus 30 distance lengths.
    std::array<std::uint8_t, 320> lengths {};
    for (int i = 0; i < codeLengths; ++i)
        lengths[kCodeLengthOrder[static_cast<std::size_t>(i)]] = static_cast<std::uint8_t>(bits.Bits(3));
    if (bits.PastEnd())
        return CodesResult::OutOfInput;
    Huffman lengthsCode;
    if (BuildHuffman(lengthsCode, lengths.data(), 19) != 0)
        return CodesResult::Damaged; // the code length code must be complete
    // The literal/length and distance lengths are stored back to back, and a repeat may run from
    // one set into the other. take picks the code space by index.
    lengths.fill(0);
    CodeSpace literalSpace;
    CodeSpace distanceSpace;
    const auto take = [&](int index, std::uint8_t length) {
        lengths[static_cast<std::size_t>(index)] = length;
        return index < literals ? literalSpace.Take(length) : distanceSpace.Take(length);
    };
    for (int index = 0; index < literals + distances;) {
        const int symbol = DecodeSymbol(bits, lengthsCode);
        if (symbol == kOutOfInput)
            return CodesResult::OutOfInput;
        if (symbol < 0)
            return CodesResult::Damaged;
        if (symbol < 16) {
            if (!take(index++, static_cast<std::uint8_t>(symbol)))
                return CodesResult::Damaged;
            continue;
        }
        std::uint8_t repeated = 0;
        int times = 0;
        // 16 repeats the previous length 3–6 times, 17 gives 3–10 zeros, and 18 gives 11–138
        // zeros.
        if (symbol == 16) {
            if (index == 0)
                return CodesResult::Damaged;
            repeated = lengths[static_cast<std::size_t>(index - 1)];
            times = 3 + static_cast<int>(bits.Bits(2));
        } else if (symbol == 17) {
            times = 3 + static_cast<int>(bits.Bits(3));
        } else {
            times = 11 + static_cast<int>(bits.Bits(7));
        }
        if (bits.PastEnd())
            return CodesResult::OutOfInput;
        // Checked before writing anything, so a repeat never passes the declared total.
        if (index + times > literals + distances)
            return CodesResult::Damaged;
        while (times-- > 0) {
            if (!take(index++, repeated))
                return CodesResult::Damaged;
        }
    }
    if (lengths[256] == 0)
        return CodesResult::Damaged; // no end of block
    // Incomplete codes are allowed only when they have a single code.
    const int lengthResult = BuildHuffman(lengthCode, lengths.data(), literals);
    // A positive result with exactly one nonzero length is a single-code table, which is the only
    // incomplete table accepted.
    if (lengthResult < 0 || (lengthResult > 0 && literals - lengthCode.count[0] != 1))
        return CodesResult::Damaged;
    const int distanceResult = BuildHuffman(distanceCode, lengths.data() + literals, distances);
    if (distanceResult < 0 || (distanceResult > 0 && distances - distanceCode.count[0] != 1))
        return CodesResult::Damaged;
    return CodesResult::Read;
}

} // namespace quorvex::deflate
