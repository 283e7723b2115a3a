#pragma once

#include "common/progress.h"

#include <string>
#include <vector>

namespace quorvex::test {

// Keeps every call an engine makes, for tests of status texts and positions.
class RecordingProgress final : public ProgressSink {
public:
    std::vector<std::string> texts;
    std::vector<int> positions;
    int steps = 0;

    void SetPosition(int percent) override { positions.push_back(percent); }
    void StepIt() override { ++steps; }

protected:
    void OnStatusText(const std::string& text) override { texts.push_back(text); }
};

} // namespace quorvex::test
