#include "openxml/zip/deflate_resync.h"

#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace quorvex {
namespace {

constexpr int kMaxCodeBits = 15;
constexpr std::size_t kWindowSize = 32768;
constexpr std::size_t kFlushSize = 16384;
constexpr std::uint64_t kMinimumWork = 1u << 20;
constexpr std::size_t kMaxCheckedBlock = 16u << 20; // larger than the blocks compressors write

constexpr std::array<std::uint16_t, 29> kLengthBase = { 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27,
    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258 };
constexpr std::array<std::uint8_t, 29> kLengthExtra
    = { 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0 };
constexpr std::array<std::uint16_t, 30> kDistanceBase = { 1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97,
    129, 193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577 };
constexpr std::array<std::uint8_t, 30> kDistanceExtra
    = { 0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13 };
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder
    = { 16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15 };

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
        if (m_bit + static_cast<std::uint64_t>(count) > std::uint64_t(m_input.size()) * 8) {
            m_pastEnd = true;
            return 0;
        }
        const std::uint64_t byte = m_bit >> 3;
        std::uint32_t word = 0;
        for (std::uint64_t i = 0; i < 3 && byte + i < m_input.size(); ++i)
            word |= static_cast<std::uint32_t>(m_input[byte + i]) << (8 * i);
        const std::uint32_t value = (word >> (m_bit & 7)) & ((1u << count) - 1);
        m_bit += static_cast<std::uint64_t>(count);
        return value;
    }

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
int BuildHuffman(Huffman& code, const std::uint8_t* lengths, int n)
{
    code.count.fill(0);
    for (int i = 0; i < n; ++i)
        ++code.count[lengths[i]];
    if (code.count[0] == n)
        return 0; // no codes: complete, but any decode fails
    int left = 1;
    for (int length = 1; length <= kMaxCodeBits; ++length) {
        left <<= 1;
        left -= code.count[length];
        if (left < 0)
            return left;
    }
    std::array<std::uint16_t, kMaxCodeBits + 1> offsets {};
    for (int length = 1; length < kMaxCodeBits; ++length)
        offsets[length + 1] = static_cast<std::uint16_t>(offsets[length] + code.count[length]);
    for (int i = 0; i < n; ++i) {
        if (lengths[i] != 0)
            code.symbol[offsets[lengths[i]]++] = static_cast<std::uint16_t>(i);
    }
    return left;
}

enum : int { kOutOfInput = -1, kBadCode = -2 };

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
        if (value - count < first)
            return code.symbol[static_cast<std::size_t>(index + (value - first))];
        index += count;
        first += count;
        first <<= 1;
        value <<= 1;
    }
    return kBadCode;
}

const std::pair<Huffman, Huffman>& FixedCodes()
{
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

enum class BlockResult { Ended, Damaged, OutOfInput, Stopped, Probed };

// Whether decoded bytes keep the lexical shape of XML: tags with names and quoted attributes,
// text with entities, comments, CDATA sections and processing instructions. Bytes copied from
// the wrong place after damage (a shifted window) are XML-like text cut at random places and
// break this shape within a few dozen bytes. After a gap nothing is known of the position, so
// anything is taken up to the next '<' or '>'.
class XmlShape {
public:
    void Forget() { m_state = State::Unknown; }

    // False when byte cannot follow what came before.
    bool Take(std::uint8_t byte)
    {
        const auto space = [&] { return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n'; };
        const auto nameStart = [&] {
            return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || byte == '_' || byte == ':'
                || byte >= 0x80;
        };
        const auto nameChar
            = [&] { return nameStart() || (byte >= '0' && byte <= '9') || byte == '-' || byte == '.'; };
        switch (m_state) {
        case State::Unknown:
            if (byte == '<')
                m_state = State::TagOpen;
            else if (byte == '>')
                m_state = State::Text;
            return true;
        case State::Text:
            // Writers of these parts escape '>' in character data, as they must in "]]>".
            if (byte == '<')
                m_state = State::TagOpen;
            else if (byte == '&')
                return StartEntity(State::Text);
            return byte != '>';
        case State::TagOpen:
            if (byte == '/')
                m_state = State::CloseStart;
            else if (byte == '?')
                EnterComment("?>");
            else if (byte == '!')
                m_state = State::Declaration;
            else if (nameStart())
                m_state = State::Name;
            else
                return false;
            return true;
        case State::Name:
            if (nameChar())
                return true;
            return AfterName(byte, space());
        case State::InTag:
            if (space())
                return true;
            if (nameStart()) {
                m_state = State::AttributeName;
                return true;
            }
            return AfterName(byte, false);
        case State::AttributeName:
            if (nameChar())
                return true;
            if (space())
                m_state = State::BeforeEquals;
            else if (byte == '=')
                m_state = State::BeforeValue;
            else
                return false;
            return true;
        case State::BeforeEquals:
            if (byte == '=')
                m_state = State::BeforeValue;
            return space() || byte == '=';
        case State::BeforeValue:
            if (byte == '"' || byte == '\'') {
                m_quote = byte;
                m_state = State::Value;
                return true;
            }
            return space();
        case State::Value:
            if (byte == m_quote)
                m_state = State::AfterValue;
            else if (byte == '&')
                return StartEntity(State::Value);
            return byte != '<';
        case State::AfterValue:
            if (space()) {
                m_state = State::InTag;
                return true;
            }
            return AfterName(byte, false);
        case State::SelfClosing:
            m_state = State::Text;
            return byte == '>';
        case State::CloseStart:
            m_state = State::CloseName;
            return nameStart();
        case State::CloseName:
            if (nameChar())
                return true;
            if (space())
                m_state = State::CloseEnd;
            else if (byte == '>')
                EndTag();
            else
                return false;
            return true;
        case State::CloseEnd:
            if (byte == '>')
                EndTag();
            return space() || byte == '>';
        case State::Entity:
            if (byte == ';') {
                m_state = m_entityReturn;
                return m_entityLength > 0;
            }
            return ++m_entityLength <= kMaxEntityLength && (nameChar() || byte == '#') && byte < 0x80;
        case State::Declaration:
            // "<!--" comments and "<![CDATA[" sections end with their own terminators; other
            // declarations at the next '>'.
            EnterComment(byte == '-' ? "-->" : byte == '[' ? "]]>" : ">");
            return byte != '>' || Until(byte);
        case State::Comment:
            return Until(byte);
        }
        return true;
    }

private:
    enum class State {
        Unknown,
        Text,
        TagOpen,
        Name,
        InTag,
        AttributeName,
        BeforeEquals,
        BeforeValue,
        Value,
        AfterValue,
        SelfClosing,
        CloseStart,
        CloseName,
        CloseEnd,
        Entity,
        Declaration,
        Comment,
    };
    static constexpr int kMaxEntityLength = 10;

    // After an element's name or an attribute: more attributes need a space first.
    bool AfterName(std::uint8_t byte, bool space)
    {
        if (space)
            m_state = State::InTag;
        else if (byte == '/')
            m_state = State::SelfClosing;
        else if (byte == '>')
            EndTag();
        else
            return false;
        return true;
    }

    void EndTag() { m_state = State::Text; }

    bool StartEntity(State back)
    {
        m_entityReturn = back;
        m_entityLength = 0;
        m_state = State::Entity;
        return true;
    }

    // Processing instructions, comments, CDATA sections and declarations hold anything up to
    // their terminator.
    void EnterComment(std::string_view terminator)
    {
        m_state = State::Comment;
        m_terminator = terminator;
        m_matched = 0;
    }

    bool Until(std::uint8_t byte)
    {
        m_matched = byte == static_cast<std::uint8_t>(m_terminator[m_matched]) ? m_matched + 1
            : byte == static_cast<std::uint8_t>(m_terminator[0])               ? 1
                                                                               : 0;
        if (m_matched == m_terminator.size()) {
            m_matched = 0;
            m_state = State::Text;
        }
        return true;
    }

    State m_state = State::Unknown;
    State m_entityReturn = State::Text;
    std::uint8_t m_quote = '"';
    int m_entityLength = 0;
    std::string_view m_terminator = ">";
    std::size_t m_matched = 0;
};

// Decoding state from one starting position: the bit reader, the code of the block being
// decoded, the last 32 KiB of output with which of its bytes are known, and the output not yet
// handed on (the last few KiB of it are held back, so that output made after damage can be
// taken back once the damage shows).
class Decoder {
public:
    Decoder(std::span<const std::uint8_t> input, std::uint64_t bit)
        : m_bits(input, bit)
        , m_window(kWindowSize)
        , m_known(kWindowSize)
        , m_marks(kMarkCount)
    {
    }

    // Starts afresh at bit with an empty window; the window's memory is kept (nothing before
    // the start is ever read from it). With inBlock the bit is inside a block coded with the
    // codes this decoder has.
    void Restart(std::uint64_t bit, bool inBlock = false)
    {
        m_bits = BitReader(m_bits.Input(), bit);
        m_position = 0;
        m_knownLiterals = 0;
        m_pending.clear();
        m_flushed = 0;
        m_inBlock = inBlock && m_haveCodes;
        // Decoding from an arbitrary position inside a block falls into step with the
        // block's symbols only after a few of them: what the first ones make is not known.
        m_unsteadySymbols = m_inBlock ? kUnsteadySymbols : 0;
        m_dataStart = bit;
        m_lastBlock = m_inBlock && m_lastBlock;
        m_lastWasGap = m_stopped = m_afterCopy = m_damagedInData = false;
        m_continuations = 0;
        m_gaps = 0;
        m_marked = 0;
        m_shape = XmlShape();
    }

    BitReader& Bits() { return m_bits; }
    std::vector<std::uint8_t>& Pending() { return m_pending; }
    bool LastBlock() const { return m_lastBlock; }
    // Literal bytes made since the start: what a search counts (copies may repeat one
    // wrong byte many times).
    std::uint64_t KnownLiterals() const { return m_knownLiterals; }
    std::uint64_t Position() const { return m_position; }
    std::size_t Gaps() const { return m_gaps; }
    bool InBlock() const { return m_inBlock; }
    // The last block stopped inside its coded data, so its codes can go on after the damage.
    bool DamagedInData() const { return m_damagedInData; }
    bool HasCodes() const { return m_haveCodes; }
    void TakeCodesOf(const Decoder& other)
    {
        m_lengthCode = other.m_lengthCode;
        m_distanceCode = other.m_distanceCode;
        m_haveCodes = other.m_haveCodes;
        m_lastBlock = other.m_lastBlock;
    }

    // While checking, every byte the decoder makes must look like the part's content, and the
    // block stops at the first that does not.
    void SetChecking(bool checking) { m_checking = checking; }

    void MarkGap()
    {
        m_shape.Forget();
        if (m_lastWasGap)
            return;
        m_pending.insert(m_pending.end(), kDeflateGapMarker.begin(), kDeflateGapMarker.end());
        m_lastWasGap = true;
        ++m_gaps;
    }

    // Where decoding went wrong is not where the damage is: it lies up to a few dozen bytes of
    // input earlier, and what was made from there on is wrong although it kept the part's
    // shape. Takes back the output made from the symbols that start in the last `bits` bits
    // before the current position (as far as it is still held).
    void TakeBack(std::uint64_t bits)
    {
        const std::uint64_t here = m_bits.Position();
        const std::uint64_t wanted = here > bits ? here - bits : 0;
        std::optional<Mark> chosen;
        for (std::size_t i = 0; i < std::min(m_marked, kMarkCount); ++i) {
            const Mark& mark = m_marks[(m_marked - 1 - i) % kMarkCount];
            if (mark.output < m_flushed || mark.bit < m_dataStart)
                break;
            chosen = mark;
            if (mark.bit <= wanted)
                break;
        }
        if (!chosen)
            return;
        m_pending.resize(static_cast<std::size_t>(chosen->output - m_flushed));
        m_lastWasGap = false;
    }

    // Decodes from the reader's position to the end of the block (reading its header first
    // unless the position is inside one). work counts symbols decoded. With probe above 0 the
    // decoding pauses (Probed) once the output reaches probe bytes.
    BlockResult DecodeBlock(std::uint64_t& work, std::uint64_t probe = 0)
    {
        m_damagedInData = false;
        if (!m_inBlock) {
            m_lastBlock = m_bits.Bits(1) != 0;
            const std::uint32_t type = m_bits.Bits(2);
            if (m_bits.PastEnd())
                return BlockResult::OutOfInput;
            switch (type) {
            case 0:
                return StoredBlock(work);
            case 1:
                m_lengthCode = FixedCodes().first;
                m_distanceCode = FixedCodes().second;
                break;
            case 2:
                if (const auto failed = ReadDynamicCodes())
                    return *failed;
                break;
            default:
                return BlockResult::Damaged;
            }
            m_haveCodes = true;
            m_inBlock = true;
            m_dataStart = m_bits.Position();
        }
        const BlockResult result = CodedBlock(work, probe);
        if (result != BlockResult::Probed)
            m_inBlock = false;
        m_damagedInData = result == BlockResult::Damaged;
        return result;
    }

    // Once the decoder is the one whose output is kept, full buffers go to the sink.
    void SetFlush(std::function<bool(std::span<const std::uint8_t>)> flush) { m_flush = std::move(flush); }
    bool Stopped() const { return m_stopped; }

    // Hands every pending byte on; false when the sink asked to stop.
    bool FlushAll()
    {
        if (m_pending.empty() || !m_flush)
            return true;
        m_flushed += m_pending.size();
        const bool more = m_flush(m_pending);
        m_pending.clear();
        return more;
    }

private:
    struct Mark {
        std::uint64_t bit = 0; // where a symbol starts
        std::uint64_t output = 0; // the output before it (flushed and pending)
    };
    static constexpr std::size_t kMarkCount = 1024;
    static constexpr std::size_t kHoldBack = 4096;
    // Decoding from a wrong bit position of a block usually falls into step within a handful
    // of symbols; this many are taken as not known.
    static constexpr int kUnsteadySymbols = 24;

    // Printable text in UTF-8: control characters other than tab and line ends, and bytes out
    // of sequence, are not the part's. A copy may end inside a sequence, so after one any
    // continuation byte is taken.
    bool Acceptable(std::uint8_t byte)
    {
        if (byte >= 0x80 && byte <= 0xBF) {
            if (m_continuations == 0 && !m_afterCopy)
                return false;
            if (m_continuations > 0)
                --m_continuations;
            return true;
        }
        if (m_continuations > 0)
            return false;
        m_afterCopy = false;
        if (byte < 0x20)
            return byte == '\t' || byte == '\n' || byte == '\r';
        if (byte >= 0xC2 && byte <= 0xDF)
            m_continuations = 1;
        else if (byte >= 0xE0 && byte <= 0xEF)
            m_continuations = 2;
        else if (byte >= 0xF0 && byte <= 0xF4)
            m_continuations = 3;
        else if (byte >= 0x7F)
            return false;
        return true;
    }

    void PutKnown(std::uint8_t byte)
    {
        m_window[m_position % kWindowSize] = byte;
        m_known[m_position % kWindowSize] = 1;
        ++m_position;
        m_pending.push_back(byte);
        m_lastWasGap = false;
    }

    bool PutLiteral(std::uint8_t byte)
    {
        if (m_checking && (!Acceptable(byte) || !m_shape.Take(byte)))
            return false;
        PutKnown(byte);
        ++m_knownLiterals;
        return true;
    }

    // A copy from distance back: bytes before this piece's start, or that were lost
    // themselves, become a gap.
    bool PutCopy(std::size_t length, std::size_t distance)
    {
        m_continuations = 0;
        m_afterCopy = true;
        for (std::size_t i = 0; i < length; ++i) {
            const bool inPiece = distance <= m_position;
            const std::size_t from = (m_position - distance) % kWindowSize;
            if (inPiece && m_known[from] != 0) {
                const std::uint8_t byte = m_window[from];
                if (m_checking && !m_shape.Take(byte))
                    return false;
                PutKnown(byte);
            } else {
                m_known[m_position % kWindowSize] = 0;
                ++m_position;
                MarkGap();
            }
        }
        return true;
    }

    void PutUnknown(std::size_t length)
    {
        for (std::size_t i = 0; i < length; ++i) {
            m_known[m_position % kWindowSize] = 0;
            ++m_position;
        }
        MarkGap();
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

    std::optional<BlockResult> ReadDynamicCodes()
    {
        const int literals = static_cast<int>(m_bits.Bits(5)) + 257;
        const int distances = static_cast<int>(m_bits.Bits(5)) + 1;
        const int codeLengths = static_cast<int>(m_bits.Bits(4)) + 4;
        if (m_bits.PastEnd())
            return BlockResult::OutOfInput;
        if (literals > 286 || distances > 30)
            return BlockResult::Damaged;
        std::array<std::uint8_t, 320> lengths {};
        for (int i = 0; i < codeLengths; ++i)
            lengths[kCodeLengthOrder[static_cast<std::size_t>(i)]]
                = static_cast<std::uint8_t>(m_bits.Bits(3));
        if (m_bits.PastEnd())
            return BlockResult::OutOfInput;
        Huffman lengthsCode;
        if (BuildHuffman(lengthsCode, lengths.data(), 19) != 0)
            return BlockResult::Damaged; // the code length code must be complete
        lengths.fill(0);
        for (int index = 0; index < literals + distances;) {
            int symbol = DecodeSymbol(m_bits, lengthsCode);
            if (symbol == kOutOfInput)
                return BlockResult::OutOfInput;
            if (symbol < 0)
                return BlockResult::Damaged;
            if (symbol < 16) {
                lengths[static_cast<std::size_t>(index++)] = static_cast<std::uint8_t>(symbol);
                continue;
            }
            std::uint8_t repeated = 0;
            int times = 0;
            if (symbol == 16) {
                if (index == 0)
                    return BlockResult::Damaged;
                repeated = lengths[static_cast<std::size_t>(index - 1)];
                times = 3 + static_cast<int>(m_bits.Bits(2));
            } else if (symbol == 17) {
                times = 3 + static_cast<int>(m_bits.Bits(3));
            } else {
                times = 11 + static_cast<int>(m_bits.Bits(7));
            }
            if (m_bits.PastEnd())
                return BlockResult::OutOfInput;
            if (index + times > literals + distances)
                return BlockResult::Damaged;
            while (times-- > 0)
                lengths[static_cast<std::size_t>(index++)] = repeated;
        }
        if (lengths[256] == 0)
            return BlockResult::Damaged; // no end of block
        // Incomplete codes are allowed only when they have a single code.
        const int lengthResult = BuildHuffman(m_lengthCode, lengths.data(), literals);
        if (lengthResult < 0 || (lengthResult > 0 && literals - m_lengthCode.count[0] != 1))
            return BlockResult::Damaged;
        const int distanceResult = BuildHuffman(m_distanceCode, lengths.data() + literals, distances);
        if (distanceResult < 0 || (distanceResult > 0 && distances - m_distanceCode.count[0] != 1))
            return BlockResult::Damaged;
        return std::nullopt;
    }

    BlockResult CodedBlock(std::uint64_t& work, std::uint64_t probe)
    {
        for (;;) {
            if (probe > 0 && m_position >= probe)
                return BlockResult::Probed;
            ++work;
            m_marks[m_marked++ % kMarkCount] = { m_bits.Position(), m_flushed + m_pending.size() };
            const int symbol = DecodeSymbol(m_bits, m_lengthCode);
            if (symbol == kOutOfInput)
                return BlockResult::OutOfInput;
            if (symbol < 0)
                return BlockResult::Damaged;
            const bool unsteady = m_unsteadySymbols > 0;
            m_unsteadySymbols -= unsteady ? 1 : 0;
            if (symbol < 256) {
                if (unsteady)
                    PutUnknown(1);
                else if (!PutLiteral(static_cast<std::uint8_t>(symbol)))
                    return BlockResult::Damaged;
            } else if (symbol == 256) {
                return BlockResult::Ended;
            } else {
                const auto lengthIndex = static_cast<std::size_t>(symbol - 257);
                if (lengthIndex >= kLengthBase.size())
                    return BlockResult::Damaged;
                const std::size_t length = kLengthBase[lengthIndex] + m_bits.Bits(kLengthExtra[lengthIndex]);
                const int distanceSymbol = DecodeSymbol(m_bits, m_distanceCode);
                if (distanceSymbol == kOutOfInput || m_bits.PastEnd())
                    return BlockResult::OutOfInput;
                if (distanceSymbol < 0 || distanceSymbol >= 30)
                    return BlockResult::Damaged;
                const auto distanceIndex = static_cast<std::size_t>(distanceSymbol);
                const std::size_t distance
                    = kDistanceBase[distanceIndex] + m_bits.Bits(kDistanceExtra[distanceIndex]);
                if (m_bits.PastEnd())
                    return BlockResult::OutOfInput;
                if (unsteady)
                    PutUnknown(length);
                else if (!PutCopy(length, distance))
                    return BlockResult::Damaged;
            }
            FlushIfFull();
            if (m_stopped)
                return BlockResult::Stopped;
            if (CheckedBlockTooLarge())
                return BlockResult::Damaged;
        }
    }

    // Full buffers go on, all but their last bytes, which may still be taken back.
    void FlushIfFull()
    {
        if (m_pending.size() < kFlushSize + kHoldBack || !m_flush)
            return;
        const std::size_t count = m_pending.size() - kHoldBack;
        m_flushed += count;
        m_stopped = !m_flush(std::span(m_pending).first(count));
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(count));
    }

    // A block being checked is held whole; one larger than any real block is not taken.
    bool CheckedBlockTooLarge() const { return !m_flush && m_pending.size() > kMaxCheckedBlock; }

    BitReader m_bits;
    Huffman m_lengthCode;
    Huffman m_distanceCode;
    bool m_haveCodes = false; // the codes of a coded block were read
    bool m_inBlock = false; // the position is inside a coded block
    int m_unsteadySymbols = 0; // symbols still to come whose bytes are not known
    bool m_damagedInData = false;
    std::uint64_t m_dataStart = 0; // where the coded data of the block (or of this piece of it) starts
    std::vector<std::uint8_t> m_window;
    std::vector<std::uint8_t> m_known;
    std::vector<Mark> m_marks; // where the last symbols started
    std::size_t m_marked = 0; // marks written
    std::uint64_t m_position = 0; // bytes made since this decoder started
    std::uint64_t m_knownLiterals = 0;
    std::vector<std::uint8_t> m_pending;
    std::uint64_t m_flushed = 0; // bytes handed on since this decoder started
    std::function<bool(std::span<const std::uint8_t>)> m_flush;
    XmlShape m_shape;
    bool m_lastBlock = false;
    bool m_lastWasGap = false;
    bool m_checking = false;
    int m_continuations = 0; // UTF-8 continuation bytes still due
    bool m_afterCopy = false;
    bool m_stopped = false;
    std::size_t m_gaps = 0;
};

// How far back from where decoding went wrong the damage is looked for, and how far on a
// position to go on from inside the damaged block is searched for.
constexpr std::uint64_t kTakeBackBits = 48 * 8;
constexpr std::uint64_t kInBlockSearchBits = 512 * 8;
// A position inside the block is taken when this much output follows it in the part's shape,
// with at least minimumBlockOutput / 2 literal bytes, or the block ends cleanly after some.
constexpr std::uint64_t kInBlockProbe = 512;

// Moves scratch to the first position from `from` inside the block whose codes it has where
// decoding goes on in the part's shape. False when none is found within reach.
bool FindPositionInBlock(Decoder& scratch, std::uint64_t from, const ResyncOptions& options,
    std::uint64_t& work, std::uint64_t workLimit)
{
    if (!scratch.HasCodes())
        return false;
    const std::uint64_t end = std::uint64_t(scratch.Bits().Input().size()) * 8;
    const std::uint64_t reach = std::min(end, from + kInBlockSearchBits);
    const std::uint64_t least = std::max<std::uint64_t>(1, options.minimumBlockOutput / 2);
    scratch.SetChecking(true);
    for (std::uint64_t bit = from; bit < reach && work < workLimit; ++bit) {
        ++work;
        scratch.Restart(bit, true);
        const BlockResult result = scratch.DecodeBlock(work, kInBlockProbe);
        const bool taken = (result == BlockResult::Probed || result == BlockResult::Ended)
            && scratch.KnownLiterals() >= least;
        if (taken)
            return true;
    }
    return false;
}

// Moves scratch to the first position after `from` where a block decodes, with an empty
// window, to output that looks like the part's content, that block decoded. False when the
// input or the work allowed ends first.
bool FindNextBlock(Decoder& scratch, std::uint64_t from, const ResyncOptions& options, std::uint64_t& work,
    std::uint64_t workLimit)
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
        if (result == BlockResult::Ended && enough)
            return true;
    }
    return false;
}

} // namespace

ResyncReport InflateResynchronising(std::span<const std::uint8_t> input,
    const std::function<bool(std::span<const std::uint8_t>)>& sink, const ResyncOptions& options)
{
    ResyncReport report;
    const std::uint64_t workLimit
        = std::max<std::uint64_t>(kMinimumWork, options.workPerInputByte * input.size());
    std::uint64_t work = 0;
    const auto flush = [&](std::span<const std::uint8_t> bytes) {
        report.output += bytes.size();
        return sink(bytes);
    };
    // The decoder whose output is kept checks it as the search does: output that loses the
    // part's shape is damage even where the deflate data still decodes.
    Decoder decoder(input, 0);
    decoder.SetFlush(flush);
    decoder.SetChecking(true);
    Decoder scratch(input, 0);
    std::size_t gapsBefore = 0;
    for (;;) {
        const std::uint64_t blockStart = decoder.Bits().Position();
        const BlockResult result = decoder.DecodeBlock(work);
        if (result == BlockResult::Stopped) {
            report.stopped = true;
            break;
        }
        if (result == BlockResult::Ended) {
            if (decoder.LastBlock()) {
                report.ended = true;
                break;
            }
            continue;
        }
        if (result == BlockResult::OutOfInput)
            break;
        // Damage: keep what was made before it, then look for where decoding can go on: inside
        // the same block with its codes, from where the damage showed (a position before it
        // would decode through the damage again, into gaps that hide it), else at the next
        // block from just after where this one started.
        report.damaged = true;
        const bool inData = decoder.DamagedInData();
        const std::uint64_t shownAt = decoder.Bits().Position();
        if (inData)
            decoder.TakeBack(kTakeBackBits);
        scratch.TakeCodesOf(decoder);
        const bool found = (inData && FindPositionInBlock(scratch, shownAt, options, work, workLimit))
            || FindNextBlock(scratch, blockStart + 1, options, work, workLimit);
        if (!found)
            break;
        decoder.MarkGap();
        gapsBefore += decoder.Gaps();
        if (!decoder.FlushAll()) {
            report.stopped = true;
            break;
        }
        std::swap(decoder, scratch);
        decoder.SetFlush(flush);
        decoder.SetChecking(true);
        scratch.SetFlush({});
        ++report.resumed;
        if (!decoder.FlushAll()) {
            report.stopped = true;
            break;
        }
        if (!decoder.Stopped() && decoder.LastBlock() && !decoder.InBlock()) {
            report.ended = true;
            break;
        }
    }
    report.gaps = gapsBefore + decoder.Gaps();
    if (!report.stopped && !decoder.FlushAll())
        report.stopped = true;
    return report;
}

} // namespace quorvex
