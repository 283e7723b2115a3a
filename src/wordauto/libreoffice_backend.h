#pragma once

// The office back end on LibreOffice: one headless soffice of our own per program, reached
// over its UNO bridge, started when the first instance is asked for and kept warm between
// instances (an instance is a cheap session on it). Every office call has a deadline: a call
// past it has the office killed and fails like a refusal, and the next instance starts a
// fresh office.

#include "wordauto/word_automation.h"

#include <chrono>
#include <memory>

namespace quorvex {

class LibreOfficeBackend final : public OfficeBackend {
public:
    struct Options {
        std::chrono::milliseconds callDeadline { 120000 }; // an open or a save
        std::chrono::milliseconds connectDeadline { 60000 }; // a cold start
        std::chrono::milliseconds pingDeadline { 5000 }; // is an idle office answering?
    };

    LibreOfficeBackend();
    explicit LibreOfficeBackend(Options options);
    ~LibreOfficeBackend() override;
    LibreOfficeBackend(const LibreOfficeBackend&) = delete;
    LibreOfficeBackend& operator=(const LibreOfficeBackend&) = delete;

    std::unique_ptr<OfficeSession> CreateInstance() override;
    void TerminateInstances() override;
    bool IsRunningFromEarlierRun() override;
    void BeginInput() override;
    void Interrupt() override;
    Outcome ConvertInOwnProcess(const std::string& source, const std::string& target) override;

    // How many office processes this back end has started, and the one running now (or -1).
    int OfficeStarts() const override;
    int OfficePid() const;
    void SetCallDeadline(std::chrono::milliseconds deadline);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace quorvex
