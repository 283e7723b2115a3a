#include "common/progress.h"

#include <algorithm>

namespace quorvex {

void ProgressBarState::SetPosition(int percent)
{
    m_position = std::clamp(percent, 0, 100);
}

void ProgressBarState::StepIt()
{
    m_position += kStep;
    if (m_position > 100)
        m_position -= 100;
}

} // namespace quorvex
