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

    // The sink keeps the current text, since some steps add to what the line shows.
    void SetStatusText(const std::string& text);
    void AppendStatusText(const std::string& text);
    const std::string& StatusText() const { return m_statusText; }

    virtual void SetPosition(int percent) = 0;
    // May come from a helper thread of an engine while the engine's own thread sets the status
    // text: a sink keeps what the two change apart, or guards it.
    virtual void StepIt() = 0;

protected:
    virtual void OnStatusText(const std::string& text) = 0;

private:
    std::string m_statusText;
};

// For callers that have nobody to report to.
class NullProgress final : public ProgressSink {
public:
    void SetPosition(int) override { }
    void StepIt() override { }

protected:
    void OnStatusText(const std::string&) override { }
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
