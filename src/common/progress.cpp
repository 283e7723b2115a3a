/*
 * Keeps the bar position within 0-100, and keeps the status text that ProgressSink forwards to its
 * subclass.
 */
#include "common/progress.h"

#include <algorithm>

namespace quorvex {

void ProgressBarState::SetPosition(int percent)
{
    m_position = std::clamp(percent, 0, 100);
}

void ProgressBarState::StepIt()
{
    // Wraps rather than sticking at full: from 100 a step gives 10, and from 95 it gives 5.
    m_position += kStep;
    if (m_position > 100)
        m_position -= 100;
}

} // namespace quorvex

namespace quorvex {

void ProgressSink::SetStatusText(const std::string& text)
{
    m_statusText = text;
    OnStatusText(m_statusText);
}

void ProgressSink::AppendStatusText(const std::string& text)
{
    // Goes through SetStatusText, so the subclass receives the whole combined line rather than
    // only the added part.
    SetStatusText(m_statusText + text);
}

} // namespace quorvex
