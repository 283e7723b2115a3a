#include "openxml/zip/deflate_correct.h"

#include "openxml/zip/deflate_codes.h"
#include "openxml/zip/xml_shape.h"
#include "openxml/zip/zip_records.h"

#include <algorithm>
#include <array>
#include <deque>
#include <limits>
#include <memory>
#include <optional>

namespace quorvex {
namespace {

using namespace deflate;

constexpr std::size_t kCheckpointSymbols = 8;
constexpr std::uint64_t kBytesPerWork = 16; // bytes a copy makes for one unit of work
constexpr std::uint64_t kHeaderWork = 256; // a block's code tables: up to 316 lengths and three codes
constexpr std::size_t kLongestCopy = 258;
// A change is taken at once when the decoding it gives stays XML this far past the failure.
constexpr std::uint64_t kConvincingOutput = 1024;
// ... with at least this many tags ended in that stretch.
constexpr std::uint64_t kConvincingMarkup = 4;
// Otherwise the change that gets furthest is taken, when that is at least this much further.
constexpr std::uint64_t kLeastProgressBits = 64;
// A likely change is weighed when it gets this much further: a second damaged byte just after
// the first stops it again at once.
constexpr std::uint64_t kLeastLikelyProgressBits = 8;
// A rarer change ranks above a likely one only when it gets this much further.
constexpr std::uint64_t kRarerValueMarginBits = 256;
// How many of the changes that got furthest are weighed by the failure after them.
constexpr std::size_t kWeighedCandidates = 6;
constexpr std::uint64_t kTrialsPerClockReading = 256;
// How many failures after a change are looked at to weigh it.
constexpr int kLookahead = 3;
// How many other changes each decision tries when the mended part fails its checksum.
constexpr std::size_t kAlternativesTried = 4;
constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

struct Codes {
    Huffman lengths;
    Huffman distances;
    FastTable fastLengths;
    FastTable fastDistances;

    void BuildTables()
    {
        BuildFastTable(lengths, fastLengths);
        BuildFastTable(distances, fastDistances);
    }
};

// Everything decoding needs to go on from a place: a copy of it is a checkpoint.
struct Cursor {
    enum class Phase : std::uint8_t { Header, Coded, Stored };
    std::uint64_t bit = 0;
    std::uint64_t out = 0;
    Phase phase = Phase::Header;
    bool last = false;
    std::uint32_t storedLeft = 0;
    std::shared_ptr<const Codes> codes;
    XmlShape shape;
};

enum class Stop { Ended, Invalid, OutOfInput, OutputLimit, Reached, WorkSpent };

const std::shared_ptr<const Codes>& FixedBlockCodes()
{
    static const std::shared_ptr<const Codes> codes = [] {
        auto built = std::make_shared<Codes>();
        built->lengths = FixedCodes().first;
        built->distances = FixedCodes().second;
        built->BuildTables();
        return built;
    }();
    return codes;
}

// Decodes from a cursor into one output buffer that holds the whole part (it is the window
// too). Decoding from a checkpoint overwrites only output after the checkpoint's place.
class Machine {
public:
    Machine(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& output, std::uint64_t outputLimit)
        : m_input(input)
        , m_output(output)
        , m_outputLimit(outputLimit)
    {
    }

    // Decodes until the data ends, stops looking like XML, or reaches output `until`;
    // checkpoints, when given, receive a copy of the cursor every few symbols and at every
    // block start, and lose those older than `keepBits` behind it.
    Stop Run(Cursor& cursor, std::deque<Cursor>* checkpoints, std::uint64_t keepBits, std::uint64_t until,
        std::uint64_t& work, std::uint64_t workLimit)
    {
        std::size_t symbols = 0;
        for (;;) {
            if (cursor.out >= until)
                return Stop::Reached;
            if (work >= workLimit)
                return Stop::WorkSpent;
            if (cursor.out + kLongestCopy > m_outputLimit)
                return Stop::OutputLimit;
            Reserve(cursor.out + kLongestCopy);
            ++work;
            switch (cursor.phase) {
            case Cursor::Phase::Header:
                if (checkpoints != nullptr)
                    Keep(*checkpoints, cursor, keepBits);
                work += kHeaderWork;
                if (const auto stop = ReadHeader(cursor))
                    return *stop;
                break;
            case Cursor::Phase::Stored:
                if (const auto stop = StoredByte(cursor))
                    return *stop;
                break;
            case Cursor::Phase::Coded: {
                if (checkpoints != nullptr && symbols++ % kCheckpointSymbols == 0)
                    Keep(*checkpoints, cursor, keepBits);
                const std::uint64_t before = cursor.out;
                const auto stop = CodedSymbol(cursor);
                work += (cursor.out - before) / kBytesPerWork; // a long copy is more work than a literal
                if (stop)
                    return *stop;
                break;
            }
            }
        }
    }

private:
    static void Keep(std::deque<Cursor>& checkpoints, const Cursor& cursor, std::uint64_t keepBits)
    {
        checkpoints.push_back(cursor);
        while (checkpoints.size() > 2 && checkpoints[1].bit + keepBits < cursor.bit)
            checkpoints.pop_front();
    }

    void Reserve(std::uint64_t size)
    {
        if (m_output.size() < size)
            m_output.resize(std::max<std::uint64_t>(size, m_output.size() * 2));
    }

    // Ends the block; the stream ends with the final one.
    static std::optional<Stop> EndBlock(Cursor& cursor)
    {
        cursor.phase = Cursor::Phase::Header;
        if (cursor.last)
            return Stop::Ended;
        return std::nullopt;
    }

    std::optional<Stop> ReadHeader(Cursor& cursor)
    {
        BitReader bits(m_input, cursor.bit);
        cursor.last = bits.Bits(1) != 0;
        const std::uint32_t type = bits.Bits(2);
        if (bits.PastEnd())
            return Stop::OutOfInput;
        if (type == 0) {
            bits.AlignToByte();
            const std::uint32_t length = bits.Bits(16);
            const std::uint32_t complement = bits.Bits(16);
            if (bits.PastEnd())
                return Stop::OutOfInput;
            cursor.bit = bits.Position();
            if ((length ^ 0xFFFF) != complement)
                return Stop::Invalid;
            cursor.storedLeft = length;
            cursor.phase = Cursor::Phase::Stored;
            return std::nullopt;
        }
        if (type == 1) {
            cursor.codes = FixedBlockCodes();
        } else if (type == 2) {
            auto codes = std::make_shared<Codes>();
            const CodesResult read = ReadDynamicCodes(bits, codes->lengths, codes->distances);
            cursor.bit = bits.Position();
            if (read == CodesResult::OutOfInput)
                return Stop::OutOfInput;
            if (read == CodesResult::Read)
                codes->BuildTables();
            if (read == CodesResult::Damaged)
                return Stop::Invalid;
            cursor.codes = std::move(codes);
        } else {
            cursor.bit = bits.Position();
            return Stop::Invalid;
        }
        cursor.bit = bits.Position();
        cursor.phase = Cursor::Phase::Coded;
        return std::nullopt;
    }

    std::optional<Stop> StoredByte(Cursor& cursor)
    {
        if (cursor.storedLeft == 0)
            return EndBlock(cursor);
        const std::uint64_t at = cursor.bit >> 3;
        if (at >= m_input.size())
            return Stop::OutOfInput;
        cursor.bit += 8;
        --cursor.storedLeft;
        return Put(cursor, m_input[at]);
    }

    std::optional<Stop> Put(Cursor& cursor, std::uint8_t byte)
    {
        if (!cursor.shape.Take(byte))
            return Stop::Invalid;
        m_output[cursor.out++] = byte;
        return std::nullopt;
    }

    std::optional<Stop> CodedSymbol(Cursor& cursor)
    {
        BitReader bits(m_input, cursor.bit);
        const int symbol = DecodeSymbolFast(bits, cursor.codes->lengths, cursor.codes->fastLengths);
        if (symbol == kOutOfInput)
            return Stop::OutOfInput;
        cursor.bit = bits.Position();
        if (symbol < 0)
            return Stop::Invalid;
        if (symbol < 256)
            return Put(cursor, static_cast<std::uint8_t>(symbol));
        if (symbol == 256)
            return EndBlock(cursor);
        const auto lengthIndex = static_cast<std::size_t>(symbol - 257);
        if (lengthIndex >= kLengthBase.size())
            return Stop::Invalid;
        const std::size_t length = kLengthBase[lengthIndex] + bits.Bits(kLengthExtra[lengthIndex]);
        const int distanceSymbol
            = DecodeSymbolFast(bits, cursor.codes->distances, cursor.codes->fastDistances);
        if (distanceSymbol == kOutOfInput || bits.PastEnd())
            return Stop::OutOfInput;
        if (distanceSymbol < 0 || distanceSymbol >= 30) {
            cursor.bit = bits.Position();
            return Stop::Invalid;
        }
        const auto distanceIndex = static_cast<std::size_t>(distanceSymbol);
        const std::size_t distance = kDistanceBase[distanceIndex] + bits.Bits(kDistanceExtra[distanceIndex]);
        if (bits.PastEnd())
            return Stop::OutOfInput;
        cursor.bit = bits.Position();
        if (distance > cursor.out || distance > kWindowSize)
            return Stop::Invalid;
        for (std::size_t i = 0; i < length; ++i) {
            if (const auto stop = Put(cursor, m_output[cursor.out - distance]))
                return stop;
        }
        return std::nullopt;
    }

    std::span<const std::uint8_t> m_input;
    std::vector<std::uint8_t>& m_output;
    std::uint64_t m_outputLimit;
};

// The values tried for a byte, most likely first: every bit inverted, one bit flipped, zero;
// then every other value.
std::vector<std::uint8_t> LikelyValues(std::uint8_t original)
{
    std::vector<std::uint8_t> values { static_cast<std::uint8_t>(original ^ 0xFF) };
    for (int bit = 0; bit < 8; ++bit)
        values.push_back(static_cast<std::uint8_t>(original ^ (1u << bit)));
    if (std::find(values.begin(), values.end(), 0) == values.end() && original != 0)
        values.push_back(0);
    return values;
}

std::vector<std::uint8_t> OtherValues(std::uint8_t original)
{
    const std::vector<std::uint8_t> likely = LikelyValues(original);
    std::vector<std::uint8_t> values;
    for (int value = 0; value < 256; ++value) {
        const auto byte = static_cast<std::uint8_t>(value);
        if (byte != original && std::find(likely.begin(), likely.end(), byte) == likely.end())
            values.push_back(byte);
    }
    return values;
}

// Searches the bytes before a failure for the change that mends it.
class Mender {
public:
    Mender(std::vector<std::uint8_t>& input, std::vector<std::uint8_t>& output, Machine& machine,
        const CorrectOptions& options, std::uint64_t& work, std::uint64_t workLimit)
        : m_input(input)
        , m_output(output)
        , m_machine(machine)
        , m_options(options)
        , m_work(work)
        , m_workLimit(workLimit)
    {
    }

    // At the decision-th failure, passes over the first `skip` changes it would take.
    void Vary(std::size_t decision, std::size_t skip)
    {
        m_variedDecision = decision;
        m_skip = skip;
    }
    // The varied failure had fewer changes to take than were passed over.
    bool VariationExhausted() const { return m_skipsLeft > 0; }

    // Bits behind the decoding for which checkpoints are kept.
    std::uint64_t KeepBits() const { return (std::uint64_t(m_options.farSearchBytes) + 16) * 8; }

    // Tries changes before the failure; on success the input holds the change and the cursor
    // is the checkpoint to decode on from (later checkpoints are dropped). A change is
    // convincing when the decoding it gives stays XML for long after the failure. When none
    // is, the changes that got furthest are weighed by whether the next failure after each
    // can be mended convincingly: two damaged places close together leave several changes
    // that get equally far, only one of them right.
    bool Mend(Cursor& failed, std::deque<Cursor>& checkpoints)
    {
        m_skipsLeft = m_decisions++ == m_variedDecision ? m_skip : 0;
        if (!Begin(failed, checkpoints))
            return false;
        std::optional<Candidate> chosen = Search(failed, checkpoints, true);
        if (!chosen)
            chosen = Weigh(checkpoints, kLookahead);
        if (!chosen) {
            RestoreOutputBefore(failed.out);
            return false;
        }
        m_input[chosen->byte] = chosen->value;
        failed = checkpoints[chosen->checkpoint];
        RestoreOutputBefore(failed.out);
        checkpoints.erase(
            checkpoints.begin() + static_cast<std::ptrdiff_t>(chosen->checkpoint) + 1, checkpoints.end());
        return true;
    }

private:
    struct Candidate {
        std::uint64_t reach = 0; // the bit at which decoding with the change failed
        std::uint64_t byte = 0;
        std::uint8_t value = 0;
        bool likely = false;
        std::size_t checkpoint = 0;
        std::uint64_t Rank() const { return reach + (likely ? kRarerValueMarginBits : 0); }
    };

    struct Range {
        std::uint64_t first;
        std::uint64_t last;
        bool likely;
    };

    bool Begin(const Cursor& failed, const std::deque<Cursor>& checkpoints)
    {
        if (failed.bit == 0 || m_input.empty() || checkpoints.empty() || m_work >= m_workLimit)
            return false;
        m_candidates.clear();
        m_failedBit = failed.bit;
        m_failedOut = failed.out;
        SaveOutput(checkpoints.front().out, failed.out);
        return true;
    }

    // Likely changes of the bytes just before the failure, any change of them, then (unless
    // nothing near got further) likely changes further back, for damage that kept the shape
    // of XML for a while. The first convincing change, if any.
    std::optional<Candidate> Search(const Cursor& failed, const std::deque<Cursor>& checkpoints, bool far)
    {
        const std::uint64_t last = std::min<std::uint64_t>((failed.bit - 1) / 8, m_input.size() - 1);
        const auto firstWithin = [&](std::size_t bytes) { return last + 1 > bytes ? last + 1 - bytes : 0; };
        const std::uint64_t near = firstWithin(m_options.searchBytes);
        const std::uint64_t until = failed.out + kConvincingOutput;
        for (const Range& range : { Range { near, last, true }, Range { near, last, false } }) {
            if (auto convincing = SearchRange(range, checkpoints, until))
                return convincing;
        }
        const bool nearGotFurther = std::any_of(m_candidates.begin(), m_candidates.end(),
            [&](const Candidate& candidate) { return candidate.reach >= m_failedBit + kLeastProgressBits; });
        if (far && !nearGotFurther && near > 0) {
            if (auto convincing
                = SearchRange({ firstWithin(m_options.farSearchBytes), near - 1, true }, checkpoints, until))
                return convincing;
        }
        return std::nullopt;
    }

    std::optional<Candidate> SearchRange(
        const Range& range, const std::deque<Cursor>& checkpoints, std::uint64_t until)
    {
        for (std::uint64_t byte = range.last + 1; byte-- > range.first;) {
            const std::size_t checkpoint = CheckpointBefore(checkpoints, byte);
            if (checkpoint == checkpoints.size())
                continue;
            const std::uint8_t original = m_input[byte];
            for (const std::uint8_t value : range.likely ? LikelyValues(original) : OtherValues(original)) {
                Candidate candidate {
                    .byte = byte, .value = value, .likely = range.likely, .checkpoint = checkpoint
                };
                if (Try(checkpoints, candidate, until) && !PassOver())
                    return candidate;
                if (m_work >= m_workLimit)
                    return std::nullopt;
            }
        }
        return std::nullopt;
    }

    // The last checkpoint from which decoding reads the byte, or checkpoints.size().
    static std::size_t CheckpointBefore(const std::deque<Cursor>& checkpoints, std::uint64_t byte)
    {
        const auto after = std::upper_bound(checkpoints.begin(), checkpoints.end(), byte * 8,
            [](std::uint64_t bit, const Cursor& checkpoint) { return bit < checkpoint.bit; });
        if (after == checkpoints.begin())
            return checkpoints.size();
        return static_cast<std::size_t>(after - checkpoints.begin() - 1);
    }

    // Decodes from the checkpoint with the byte changed; true when that is convincing. A
    // change that gets far enough is kept as a candidate.
    bool Try(const std::deque<Cursor>& checkpoints, Candidate& candidate, std::uint64_t until)
    {
        // The clock is read every so many trials (of every search on this thread: searches
        // nest); when the time is up, the work is spent.
        static thread_local std::uint64_t trials = 0;
        if (m_options.timeIsUp && ++trials % kTrialsPerClockReading == 0 && m_options.timeIsUp())
            m_work = std::max(m_work, m_workLimit);
        const std::uint8_t original = m_input[candidate.byte];
        m_input[candidate.byte] = candidate.value;
        Cursor trial = checkpoints[candidate.checkpoint];
        RestoreOutputBefore(trial.out);
        Stop stop = m_machine.Run(trial, nullptr, 0, m_failedOut, m_work, m_workLimit);
        const std::uint64_t markupAtFailure = trial.shape.Markup();
        if (stop == Stop::Reached)
            stop = m_machine.Run(trial, nullptr, 0, until, m_work, m_workLimit);
        m_input[candidate.byte] = original;
        // Text of any kind keeps the shape of XML: decoding out of step in a long run of text
        // does too, for a while, and only tags show it in step.
        if ((stop == Stop::Reached && trial.shape.Markup() >= markupAtFailure + kConvincingMarkup)
            || (stop == Stop::Ended && trial.shape.Complete()))
            return true;
        candidate.reach = trial.bit;
        const std::uint64_t least
            = m_failedBit + (candidate.likely ? kLeastLikelyProgressBits : kLeastProgressBits);
        if (stop != Stop::WorkSpent && trial.bit >= least)
            m_candidates.push_back(candidate);
        return false;
    }

    // The candidates ranked (how far, likely changes first); of the first few, the first after
    // which the next failure is mended convincingly, or (depth allowing) mended by a change
    // that is itself weighed so.
    std::optional<Candidate> Weigh(const std::deque<Cursor>& checkpoints, int depth)
    {
        if (m_candidates.empty())
            return std::nullopt;
        std::stable_sort(m_candidates.begin(), m_candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.Rank() > b.Rank(); });
        // Deeper in, only likely changes are weighed: a chain of guesses of any value gets
        // through random bytes and makes up output.
        if (depth < kLookahead)
            std::erase_if(m_candidates, [](const Candidate& candidate) { return !candidate.likely; });
        const std::size_t weighed = std::min<std::size_t>(m_candidates.size(), kWeighedCandidates);
        for (std::size_t i = 0; i < weighed && m_work < m_workLimit; ++i) {
            if (MendsAfter(m_candidates[i], checkpoints, depth) && !PassOver())
                return m_candidates[i];
        }
        // A change after which the decoding soon fails again beyond mending is a guess; guesses
        // taken one after another make up output.
        return std::nullopt;
    }

    // Whether, with the change taken, the next failure has a convincing change of its own, or
    // one whose next failure in turn has (up to depth failures on): damage every few hundred
    // bytes leaves no single change convincing on its own.
    bool MendsAfter(const Candidate& candidate, const std::deque<Cursor>& checkpoints, int depth)
    {
        const Cursor& start = checkpoints[candidate.checkpoint];
        RestoreOutputBefore(start.out);
        const std::uint8_t original = m_input[candidate.byte];
        m_input[candidate.byte] = candidate.value;
        Cursor cursor = start;
        std::deque<Cursor> later(
            checkpoints.begin(), checkpoints.begin() + static_cast<std::ptrdiff_t>(candidate.checkpoint) + 1);
        const Stop stop = m_machine.Run(cursor, &later, KeepBits(), kNoLimit, m_work, m_workLimit);
        bool mends = stop == Stop::Ended && cursor.shape.Complete();
        if (stop == Stop::Invalid || (stop == Stop::Ended && !mends)) {
            Mender next(m_input, m_output, m_machine, m_options, m_work, m_workLimit);
            mends = next.Begin(cursor, later)
                && (next.Search(cursor, later, false).has_value()
                    || (depth > 0 && candidate.likely && next.Weigh(later, depth - 1).has_value()));
            if (!later.empty())
                next.RestoreOutputBefore(cursor.out);
        }
        m_input[candidate.byte] = original;
        m_dirty = std::min(m_dirty, start.out);
        return mends;
    }

    bool PassOver()
    {
        if (m_skipsLeft == 0)
            return false;
        --m_skipsLeft;
        return true;
    }

    // Trials decode over the output after their checkpoint, which later trials from later
    // checkpoints read as their window: the output the search began with is kept and put back.
    void SaveOutput(std::uint64_t from, std::uint64_t to)
    {
        m_savedFrom = from;
        m_dirty = to;
        m_saved.assign(m_output.begin() + static_cast<std::ptrdiff_t>(from),
            m_output.begin() + static_cast<std::ptrdiff_t>(to));
    }

    void RestoreOutputBefore(std::uint64_t position)
    {
        if (m_dirty < position) {
            std::copy(m_saved.begin() + static_cast<std::ptrdiff_t>(m_dirty - m_savedFrom),
                m_saved.begin() + static_cast<std::ptrdiff_t>(position - m_savedFrom),
                m_output.begin() + static_cast<std::ptrdiff_t>(m_dirty));
        }
        m_dirty = position;
    }

    std::vector<std::uint8_t>& m_input;
    std::vector<std::uint8_t>& m_output;
    Machine& m_machine;
    const CorrectOptions& m_options;
    std::uint64_t& m_work;
    std::uint64_t m_workLimit;
    // Where the failure being mended showed, in the input and in the output.
    std::uint64_t m_failedBit = 0;
    std::uint64_t m_failedOut = 0;
    std::vector<Candidate> m_candidates;
    std::vector<std::uint8_t> m_saved;
    std::uint64_t m_savedFrom = 0;
    std::uint64_t m_dirty = 0; // output from here on may hold a trial's bytes
    std::size_t m_decisions = 0; // failures met so far
    std::size_t m_variedDecision = std::numeric_limits<std::size_t>::max();
    std::size_t m_skip = 0;
    std::size_t m_skipsLeft = 0;
};

} // namespace

namespace {

struct Variation {
    std::size_t decision;
    std::size_t skip;
};

// One decoding of the whole input, mending as it goes; with a variation, one of its decisions
// takes a later change than the first it finds, and the decoding itself counts as search work.
CorrectResult Attempt(std::span<const std::uint8_t> input, const CorrectOptions& options,
    std::uint64_t& searchWork, std::uint64_t searchWorkLimit, const std::optional<Variation>& variation,
    bool& exhausted)
{
    CorrectResult result;
    result.input.assign(input.begin(), input.end());
    Machine machine(result.input, result.output, options.outputLimit);
    Mender mender(result.input, result.output, machine, options, searchWork, searchWorkLimit);
    if (variation)
        mender.Vary(variation->decision, variation->skip);
    Cursor cursor;
    std::deque<Cursor> checkpoints;
    for (;;) {
        std::uint64_t work = 0;
        const Stop stop = variation
            ? machine.Run(cursor, &checkpoints, mender.KeepBits(), kNoLimit, searchWork, searchWorkLimit)
            : machine.Run(cursor, &checkpoints, mender.KeepBits(), kNoLimit, work, kNoLimit);
        if (stop == Stop::Ended && cursor.shape.Complete()) {
            result.ended = true;
            break;
        }
        if (stop == Stop::OutputLimit) {
            result.outputLimited = true;
            break;
        }
        if (stop == Stop::OutOfInput || stop == Stop::WorkSpent)
            break; // the data is cut short: nothing to mend
        // The data stopped making XML, or ended before the XML did.
        if (!mender.Mend(cursor, checkpoints)) {
            result.unmended = true;
            break;
        }
        ++result.corrections;
    }
    exhausted = mender.VariationExhausted();
    result.output.resize(cursor.out);
    if (result.ended && options.expectedCrc) {
        const auto crc = Crc32(0, result.output);
        result.checksumMatches = crc == *options.expectedCrc;
    }
    return result;
}

} // namespace

// When the mended part fails its checksum, some change taken was one of several that keep
// the part XML: each decision in turn takes its next few changes instead, until one gives the
// recorded checksum (or the work allowed is spent).
CorrectResult InflateCorrecting(std::span<const std::uint8_t> input, const CorrectOptions& options)
{
    std::uint64_t searchWork = 0;
    const std::uint64_t floor
        = std::min<std::uint64_t>(options.leastWork, options.leastWorkPerInputByte * input.size());
    const std::uint64_t searchWorkLimit
        = std::max<std::uint64_t>(floor, options.workPerInputByte * input.size());
    bool exhausted = false;
    CorrectResult first = Attempt(input, options, searchWork, searchWorkLimit, std::nullopt, exhausted);
    if (!first.ended || first.checksumMatches || !options.expectedCrc || first.corrections == 0)
        return first;
    for (std::size_t decision = 0; decision < first.corrections && searchWork < searchWorkLimit; ++decision) {
        for (std::size_t skip = 1; skip <= kAlternativesTried && searchWork < searchWorkLimit; ++skip) {
            CorrectResult other = Attempt(
                input, options, searchWork, searchWorkLimit, Variation { decision, skip }, exhausted);
            if (other.checksumMatches)
                return other;
            if (exhausted)
                break;
        }
    }
    return first;
}

} // namespace quorvex
