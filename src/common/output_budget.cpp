/*
 * Counts the bytes written for one input against a total, and holds a deadline fixed at
 * construction. ForInput derives the total from the input size or from an environment override.
 * Charge is all-or-nothing and ChargeUpTo takes what fits; both set the sticky exhausted flag when
 * a request does not fit. ChargeTextFile charges a file already on disk and cuts it back when the
 * budget falls short, and Reason and TimeReason turn the limits into text.
 */
#include "common/output_budget.h"

#include "common/outcome.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace quorvex {
namespace {

// A positive whole number from the environment, or nothing.
std::uint64_t PositiveSetting(const char* name)
{
    const char* text = std::getenv(name);
    if (text == nullptr || *text < '0' || *text > '9') // strtoull would take "-5" as a huge number
        return 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // Trailing characters, as in "10MB", make the whole setting count as unset.
    return *end == '\0' ? value : 0;
}

std::uint64_t SaturatingMultiply(std::uint64_t a, std::uint64_t b)
{
    // Clamps to the maximum instead of wrapping, so a huge input times 8 never turns into a small
    // budget.
    return b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b
        ? std::numeric_limits<std::uint64_t>::max()
        : a * b;
}

} // namespace

OutputBudget::OutputBudget(std::uint64_t bytes, Clock::duration time)
    : m_total(bytes)
    , m_time(time)
    , m_deadline(Clock::now() + time)
{
}

OutputBudget OutputBudget::ForInput(std::uint64_t inputLength)
{
    // Example: a 10 MiB input gives 80 MiB plus the 512 MiB base, 592 MiB in all.
    const std::uint64_t perInput = SaturatingMultiply(inputLength, kDefaultBytesPerInputByte);
    std::uint64_t bytes
        = perInput > UINT64_MAX - kDefaultBaseBytes ? UINT64_MAX : kDefaultBaseBytes + perInput;
    if (const std::uint64_t mebibytes = PositiveSetting("QUORVEX_OUTPUT_BUDGET_MIB"))
        bytes = SaturatingMultiply(mebibytes, 1u << 20);
    Clock::duration time = kDefaultTime;
    if (const std::uint64_t seconds = PositiveSetting("QUORVEX_TIME_BUDGET_SECONDS"))
        time = std::chrono::seconds(std::min<std::uint64_t>(seconds, 100ull * 365 * 24 * 3600));
    return OutputBudget(bytes, time);
}

bool OutputBudget::Charge(std::uint64_t bytes)
{
    // Remaining never goes below zero, because m_used only ever grows by amounts that fit.
    if (bytes > Remaining()) {
        m_exhausted = true;
        return false;
    }
    m_used += bytes;
    return true;
}

std::uint64_t OutputBudget::ChargeUpTo(std::uint64_t bytes)
{
    const std::uint64_t taken = std::min(bytes, Remaining());
    m_used += taken;
    // A partial take still marks the budget exhausted, so later callers can tell that bytes were
    // dropped.
    m_exhausted |= taken < bytes;
    return taken;
}

bool ChargeTextFile(OutputBudget& budget, const std::string& path)
{
    struct stat info { };
    if (stat(path.c_str(), &info) != 0)
        return true;
    const auto size = static_cast<std::uint64_t>(info.st_size);
    std::uint64_t keep = budget.ChargeUpTo(size);
    if (keep == size)
        return true;
    // Back to the first byte of the character the cut would split (UTF-8 continuation bytes
    // are 10xxxxxx).
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // keep is the number of bytes to retain, so the byte at offset keep is the first one cut off.
    // keep steps back while that byte is a continuation byte. Example: if byte 5 continues a
    // character that starts at byte 4, keep moves from 5 to 4, and the cut falls before that
    // character's lead byte.
    for (std::uint8_t byte = 0; file >= 0 && keep > 0; --keep) {
        if (pread(file, &byte, 1, static_cast<off_t>(keep)) != 1 || (byte & 0xC0) != 0x80)
            break;
    }
    if (file >= 0)
        close(file);
    (void)truncate(path.c_str(), static_cast<off_t>(keep));
    return false;
}

std::string OutputBudget::Reason() const
{
    // Names the total rather than what was used, for example 512 MiB under the defaults.
    return "the output budget of " + FormatSize(m_total) + " for this input was used up";
}

std::string OutputBudget::TimeReason() const
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(m_time).count();
    return "the time budget of " + FormatCount(static_cast<std::uint64_t>(seconds))
        + " seconds for this input was used up";
}

std::string FormatSize(std::uint64_t bytes)
{
    // Each unit is used only when it divides the size exactly, largest first: 3145728 gives "3
    // MiB", while 1536 falls through to "1,536 bytes". Zero skips the units.
    for (const auto& [unit, shift] : { std::pair("GiB", 30), std::pair("MiB", 20), std::pair("KiB", 10) }) {
        if (bytes != 0 && bytes % (std::uint64_t(1) << shift) == 0)
            return FormatCount(bytes >> shift) + " " + unit;
    }
    return FormatCount(bytes) + (bytes == 1 ? " byte" : " bytes");
}

} // namespace quorvex
