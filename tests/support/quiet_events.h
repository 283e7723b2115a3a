#pragma once

#include "pipeline/repair_worker.h"

#include <string>

namespace quorvex::test {

// A front that shows nothing of a run and keeps only its final message.
class QuietEvents final : public RepairEvents {
public:
    std::string finalMessage;
    void CurrentFileChanged(const std::string&) override { }
    void RowChanged(std::size_t, const std::string&, const std::string&, const std::string&) override { }
    void RunFinishing() override { }
    void ShowRetryList(const RetryList&) override { }
    void ShowFinalMessage(const std::string& message) override { finalMessage = message; }
    ProgressSink& Progress() override { return m_progress; }

private:
    NullProgress m_progress;
};

} // namespace quorvex::test
