#pragma once

// The pieces of raw deflate (RFC 1951) that the ZIP layer's own decoders share: reading bits,
// canonical Huffman codes, and a block's code tables. zlib stays the decoder of undamaged
// data; these serve the decoders that go on past damage, which need to start anywhere.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace quorvex::deflate {

inline constexpr int kMaxCodeBits = 15;
inline constexpr std::size_t kWindowSize = 32768;

inline constexpr std::array<std::uint16_t, 29> kLengthBase = { 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19,
    23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258 };
inline constexpr std::array<std::uint8_t, 29> kLengthExtra
    = { 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0 };
inline constexpr std::array<std::uint16_t, 30> kDistanceBase = { 1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65,
    97, 129, 193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577 };
inline constexpr std::array<std::uint8_t, 30> kDistanceExtra
    = { 0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13 };

// Reads bits least significant first; reading past the end gives zeros and marks the reader.
class BitReader {
public:
    BitReader(std::span<const std::uint8_t> input, std::uint64_t bit)
        : m_input(input)
        , m_bit(bit)
    {
    }

    // count is at most 16.
    std::uint32_t Bits(int count)
    {
        std::uint32_t value = 0;
        if (!Peek(count, value)) {
            m_pastEnd = true;
            return 0;
        }
        m_bit += static_cast<std::uint64_t>(count);
        return value;
    }

    // The next `count` bits (at most 16) without reading them; false when fewer are left.
    bool Peek(int count, std::uint32_t& value) const
    {
        if (m_bit + static_cast<std::uint64_t>(count) > std::uint64_t(m_input.size()) * 8)
            return false;
        const std::uint64_t byte = m_bit >> 3;
        std::uint32_t word = 0;
        for (std::uint64_t i = 0; i < 3 && byte + i < m_input.size(); ++i)
            word |= static_cast<std::uint32_t>(m_input[byte + i]) << (8 * i);
        value = (word >> (m_bit & 7)) & ((1u << count) - 1);
        return true;
    }
    void Skip(int count) { m_bit += static_cast<std::uint64_t>(count); }

    void AlignToByte() { m_bit = (m_bit + 7) & ~std::uint64_t(7); }
    std::uint64_t Position() const { return m_bit; }
    bool PastEnd() const { return m_pastEnd; }
    std::uint64_t BitsLeft() const
    {
        const std::uint64_t total = std::uint64_t(m_input.size()) * 8;
        return m_bit < total ? total - m_bit : 0;
    }
    std::span<const std::uint8_t> Input() const { return m_input; }

private:
    std::span<const std::uint8_t> m_input;
    std::uint64_t m_bit;
    bool m_pastEnd = false;
};

// A canonical Huffman code: how many codes of each length, and the symbols in code order.
struct Huffman {
    std::array<std::uint16_t, kMaxCodeBits + 1> count {};
    std::array<std::uint16_t, 288> symbol {};
};

// 0 for a complete code, above 0 for an incomplete one, below 0 for an over-subscribed one.
int BuildHuffman(Huffman& code, const std::uint8_t* lengths, int n);

enum : int { kOutOfInput = -1, kBadCode = -2 };

// The next symbol, kOutOfInput, or kBadCode for bits that are no code of an incomplete code.
int DecodeSymbol(BitReader& bits, const Huffman& code);

// The codes of up to kFastBits bits of a code, looked up by the next kFastBits input bits
// (least significant first): symbol << 4 | length, or 0 where a longer code starts.
inline constexpr int kFastBits = 9;
struct FastTable {
    std::array<std::uint16_t, std::size_t(1) << kFastBits> entry {};
};
void BuildFastTable(const Huffman& code, FastTable& table);

// DecodeSymbol through the table; the same results.
int DecodeSymbolFast(BitReader& bits, const Huffman& code, const FastTable& table);

// The codes of a fixed-Huffman block.
const std::pair<Huffman, Huffman>& FixedCodes();

enum class CodesResult { Read, Damaged, OutOfInput };

// Reads the code tables of a dynamic block (the bits after its type). Damage is reported as
// early as the bits show it: a table whose lengths already over-subscribe the code fails there.
CodesResult ReadDynamicCodes(BitReader& bits, Huffman& lengthCode, Huffman& distanceCode);

} // namespace quorvex::deflate
