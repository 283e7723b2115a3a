/*
 * Adds context to reasons, groups digits for reason texts, names statuses, and joins step reasons
 * without repeats.
 */
#include "common/outcome.h"

namespace quorvex {

Outcome Outcome::WithContext(const std::string& context) const
{
    // A Done outcome carries no reason, so it is returned unchanged rather than gaining a bare
    // context.
    if (m_reason.empty())
        return *this;
    return Outcome(m_status, context + m_reason);
}

std::string FormatCount(std::uint64_t count)
{
    const std::string digits = std::to_string(count);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before each digit whose distance from the end is a multiple of three.
        // Example: 1234567 has 7 digits, so commas land before indexes 1 and 4, giving 1,234,567.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped.push_back(',');
        grouped.push_back(digits[i]);
    }
    return grouped;
}

const char* OutcomeStatusName(OutcomeStatus status)
{
    switch (status) {
    case OutcomeStatus::Done:
        return "done";
    case OutcomeStatus::Partial:
        return "partial";
    case OutcomeStatus::Failed:
        break;
    }
    return "failed";
}

void ReasonList::Add(const Outcome& outcome)
{
    if (!outcome.IsDone())
        Add(outcome.Reason());
}

void ReasonList::Add(const std::string& reason)
{
    // Repeats are found by substring search in the joined text, so a reason contained in an
    // earlier one is also dropped.
    if (reason.empty() || m_text.find(reason) != std::string::npos)
        return;
    if (!m_text.empty())
        m_text += "; ";
    m_text += reason;
}

} // namespace quorvex
