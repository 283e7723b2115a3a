#include "common/outcome.h"

namespace quorvex {

Outcome Outcome::WithContext(const std::string& context) const
{
    if (m_reason.empty())
        return *this;
    return Outcome(m_status, context + m_reason);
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
    if (reason.empty() || m_text.find(reason) != std::string::npos)
        return;
    if (!m_text.empty())
        m_text += "; ";
    m_text += reason;
}

} // namespace quorvex
