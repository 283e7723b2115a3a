#pragma once

// Turns the events of a repair run into terminal output: one line per status change on
// standard output, in input order (a row's lines wait until the rows before it are finished,
// as they may when several workers run), and, when standard error is a terminal, a progress
// bar with the engines' status line there.

#include "pipeline/repair_worker.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace quorvex {

// text with every control character (C0, DEL and the UTF-8 C1 range) written as \xNN, so that a
// file name cannot move the cursor, change colours or start a new line on a terminal.
std::string EscapedForTerminal(const std::string& text);

class TerminalEvents final : public RepairEvents, private ProgressSink {
public:
    // verbose: each row's reason and the output to open first follow its status line.
    TerminalEvents(
        const RepairJob& job, std::FILE* out, std::FILE* err, bool showProgress, bool verbose = false);

    void CurrentFileChanged(const std::string& text) override;
    void RowChanged(std::size_t row, const std::string& status, const std::string& savedLocation,
        const std::string& reason) override;
    void RunFinishing() override;
    void ShowRetryList(const RetryList& retryList) override;
    void ShowFinalMessage(const std::string& message) override;
    ProgressSink& Progress() override { return *this; }

private:
    void SetPosition(int percent) override;
    void StepIt() override;
    void OnStatusText(const std::string& text) override;
    void DrawProgress();
    void ClearProgress();
    void PrintLine(const std::string& line);
    // Prints the held lines of the rows whose turn has come; all of them when the run ends.
    void PrintRowsInTurn(bool runEnded);

    const RepairJob& m_job;
    std::FILE* m_out;
    std::FILE* m_err;
    bool m_showProgress;
    bool m_verbose;
    bool m_progressShown = false;
    ProgressBarState m_bar;
    std::optional<std::chrono::steady_clock::time_point> m_stepDrawn; // when a step last drew the bar
    std::string m_detail;
    std::vector<std::vector<std::string>> m_heldLines; // per row, not yet printed
    std::vector<bool> m_finished; // per row
    std::size_t m_turn = 0; // the first row not finished and printed
};

} // namespace quorvex
