#pragma once

// The Word-hiding timer (IDT_HIDE_WORD, 20 ms) that the repair starts and kills around each
// input's work with the office. The desktop program hangs its tick on it; the office calls
// themselves are guarded by the back end's own deadline either way.

namespace quorvex {

class OfficeTimer {
public:
    static constexpr int kPeriodMilliseconds = 20;

    virtual ~OfficeTimer() = default;
    virtual void Start() = 0;
    virtual void Kill() = 0;
};

class NoOfficeTimer final : public OfficeTimer {
public:
    void Start() override { }
    void Kill() override { }
};

} // namespace quorvex
