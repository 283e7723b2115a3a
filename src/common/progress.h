#pragma once

// How long work reports itself to whoever shows it: a status text, a position 0-100 and
// single steps. Engines receive a reference they do not own; the desktop program turns the
// calls into its progress dialog's detail label and bar, the command line into terminal
// lines. Implementations must be cheap: engines call them from their scan loops.

#include <string>

namespace quorvex {

class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual void SetStatusText(const std::string& text) = 0;
    virtual void SetPosition(int percent) = 0;
    virtual void StepIt() = 0;
};

// For callers that have nobody to report to.
class NullProgress final : public ProgressSink {
public:
    void SetStatusText(const std::string&) override {}
    void SetPosition(int) override {}
    void StepIt() override {}
};

// The position of a progress bar driven through ProgressSink, shared by the fronts so that
// both read the calls the same way: positions are clamped to 0-100, and a step past the end
// starts over from 0, as a stepped progress bar does.
class ProgressBarState {
public:
    static constexpr int kStep = 10;

    int Position() const { return m_position; }
    void SetPosition(int percent);
    void StepIt();

private:
    int m_position = 0;
};

} // namespace quorvex
