#pragma once

// What the repair of one input may write (work folder, rebuilt packages, texts, pictures) and
// how long the program's own engines may work on it. A small input can unpack into far more
// than its size; the budget keeps what it costs in proportion.

#include <chrono>
#include <cstdint>
#include <string>

namespace quorvex {

class OutputBudget {
public:
    using Clock = std::chrono::steady_clock;

    // What an input may write by default: this much, plus kDefaultBytesPerInputByte times its
    // own size.
    static constexpr std::uint64_t kDefaultBaseBytes = 512ull << 20;
    static constexpr std::uint64_t kDefaultBytesPerInputByte = 8;
    static constexpr std::chrono::seconds kDefaultTime { 600 };

    explicit OutputBudget(std::uint64_t bytes = kDefaultBaseBytes, Clock::duration time = kDefaultTime);

    // The budget of an input of inputLength bytes: the defaults, or QUORVEX_OUTPUT_BUDGET_MIB
    // (mebibytes for every input) and QUORVEX_TIME_BUDGET_SECONDS when set to a positive number.
    static OutputBudget ForInput(std::uint64_t inputLength);

    // Takes bytes from what is left: false, and nothing taken, when they do not fit.
    bool Charge(std::uint64_t bytes);
    // Takes as much of bytes as is left; what was taken.
    std::uint64_t ChargeUpTo(std::uint64_t bytes);
    std::uint64_t Remaining() const { return m_total - m_used; }
    std::uint64_t Total() const { return m_total; }
    // True once a charge did not fit.
    bool Exhausted() const { return m_exhausted; }
    bool TimeIsUp() const { return Clock::now() >= m_deadline; }

    // "the output budget of 512 MiB for this input was used up" (or its time budget, when that
    // is what ran out), for reasons.
    std::string Reason() const;
    std::string TimeReason() const;

private:
    std::uint64_t m_total;
    std::uint64_t m_used = 0;
    bool m_exhausted = false;
    Clock::duration m_time;
    Clock::time_point m_deadline;
};

// Charges a UTF-8 text file that was written whole to the budget: a file that does not fit is
// cut to what is left, before a character that would be split. True when it was kept whole.
bool ChargeTextFile(OutputBudget& budget, const std::string& path);

// 1048576 as "1 MiB", 1536 as "1,536 bytes": whole binary units where the size is one.
std::string FormatSize(std::uint64_t bytes);

} // namespace quorvex
