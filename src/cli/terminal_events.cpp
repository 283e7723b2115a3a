/*
 * Turns the repair worker's events into terminal output. A file's lines go to the output stream,
 * while the progress bar is redrawn in place on the error stream. Lines of each row are held until
 * every earlier row is finished, so the output keeps the order of the inputs whatever order the
 * workers finish in. Every printed line first erases the bar, so bar and lines never share a
 * terminal line. All text is escaped before it is printed.
 */
#include "cli/terminal_events.h"

#include "common/paths.h"

#include <algorithm>

namespace quorvex {
namespace {

// The cleared width is kBarWidth + 8 + kDetailWidth: the 8 covers the two brackets, the spaces and
// the "%3d%%" percentage. That makes 78 columns.
constexpr int kBarWidth = 30;
constexpr std::chrono::milliseconds kStepDrawInterval { 100 };
constexpr std::size_t kDetailWidth = 40;

// Status texts end with CR LF where they were written for a label; one line on a terminal.
std::string OneLine(const std::string& text)
{
    std::string line;
    for (char c : text)
        line.push_back(c == '\r' || c == '\n' ? ' ' : c);
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

} // namespace

// C0 controls and DEL become text such as "\x1B", so an escape sequence in a file name is shown
// and not obeyed. The C1 controls U+0080..U+009F (UTF-8 C2 80..C2 9F) are escaped byte by byte.
// All other bytes, valid UTF-8 or not, pass.
std::string EscapedForTerminal(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    auto escape = [&](unsigned char c) {
        char code[5];
        std::snprintf(code, sizeof code, "\\x%02X", c);
        escaped += code;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
        if (c < 0x20 || c == 0x7F) {
            escape(c);
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            escape(c);
            escape(next);
            ++i;
        } else {
            escaped.push_back(static_cast<char>(c));
        }
    }
    return escaped;
}

// One slot per input row; the row numbers given to RowChanged index these vectors.
TerminalEvents::TerminalEvents(
    const RepairJob& job, std::FILE* out, std::FILE* err, bool showProgress, bool verbose)
    : m_job(job)
    , m_out(out)
    , m_err(err)
    , m_showProgress(showProgress)
    , m_verbose(verbose)
    , m_heldLines(job.inputPaths.size())
    , m_finished(job.inputPaths.size(), false)
{
}

void TerminalEvents::CurrentFileChanged(const std::string&)
{
    // the row lines name the file already
}

// A row can report several times (Processing, then its final status). Each report adds lines to
// the row's held lines, which are printed only when the row's turn comes.
void TerminalEvents::RowChanged(
    std::size_t row, const std::string& status, const std::string& savedLocation, const std::string& reason)
{
    std::string line = "[" + std::to_string(row + 1) + "/" + std::to_string(m_job.inputPaths.size()) + "] "
        + m_job.inputPaths[row] + ": " + status;
    if (!savedLocation.empty())
        line += " -> " + savedLocation;
    std::vector<std::string>& lines = m_heldLines[row];
    lines.push_back(line);
    if (m_verbose) {
        if (!reason.empty())
            lines.push_back("    reason: " + OneLine(reason));
        const RepairOutputs& outputs = m_job.reports[row].outputs;
        if (const int first = outputs.OpenFirst(); first >= 0) {
            const RepairOutput& output = outputs.Items()[static_cast<std::size_t>(first)];
            lines.push_back(
                "    open first: " + output.path + " (" + OutputKindDescription(output.kind) + ")");
        }
    }
    // Any status except Processing and Pending counts as the row's last one.
    m_finished[row] = status != kStatusProcessing && status != kStatusPending;
    PrintRowsInTurn(false);
}

// The loop prints the held lines of the row in turn and stops after an unfinished one. For
// example, if row 1 finishes while row 0 is still Processing, its lines wait. When row 0 finishes,
// both are printed and m_turn becomes 2. With runEnded, every row is flushed, finished or not.
void TerminalEvents::PrintRowsInTurn(bool runEnded)
{
    for (std::size_t row = m_turn; row < m_heldLines.size(); ++row) {
        for (const std::string& line : m_heldLines[row])
            PrintLine(line);
        m_heldLines[row].clear();
        if (!m_finished[row] && !runEnded)
            return;
        m_turn = row + 1;
    }
}

// Unfinished rows are flushed too, so no held line is lost at the end of a run, and the bar is
// erased last.
void TerminalEvents::RunFinishing()
{
    PrintRowsInTurn(true);
    ClearProgress();
}

void TerminalEvents::ShowRetryList(const RetryList& retryList)
{
    PrintLine("These files need LibreOffice (or another office suite that reads Office Open XML) to be "
              "repaired fully; please repair them again on a system that has it:");
    for (const std::string& path : retryList)
        PrintLine("  " + path);
}

void TerminalEvents::ShowFinalMessage(const std::string& message)
{
    PrintLine(message);
}

void TerminalEvents::SetPosition(int percent)
{
    // Redrawn only when the position actually changes.
    const int before = m_bar.Position();
    m_bar.SetPosition(percent);
    if (m_bar.Position() != before)
        DrawProgress();
}

void TerminalEvents::StepIt()
{
    m_bar.StepIt();
    // Engines step once per piece of work (a tag, a line of a part): the bar is drawn a few
    // times a second, not millions of times over a terminal line.
    const auto now = std::chrono::steady_clock::now();
    // The first step always draws, since m_stepDrawn is still empty.
    if (m_stepDrawn && now - *m_stepDrawn < kStepDrawInterval)
        return;
    m_stepDrawn = now;
    DrawProgress();
}

void TerminalEvents::OnStatusText(const std::string& text)
{
    m_detail = EscapedForTerminal(OneLine(text));
    DrawProgress();
}

void TerminalEvents::DrawProgress()
{
    if (!m_showProgress)
        return;
    // Position 50 fills 50 × 30 / 100 = 15 of the bar's 30 cells.
    const int filled = m_bar.Position() * kBarWidth / 100;
    // The detail is cut or padded to exactly 40 bytes, so a shorter text overwrites a longer one
    // drawn before it.
    std::string detail = m_detail.substr(0, std::min(m_detail.size(), kDetailWidth));
    detail.resize(kDetailWidth, ' ');
    std::fprintf(m_err, "\r[%s%s] %3d%% %s", std::string(static_cast<std::size_t>(filled), '#').c_str(),
        std::string(static_cast<std::size_t>(kBarWidth - filled), ' ').c_str(), m_bar.Position(),
        detail.c_str());
    std::fflush(m_err);
    m_progressShown = true;
}

void TerminalEvents::ClearProgress()
{
    if (!m_progressShown)
        return;
    // Spaces over the whole bar width, then back to the first column, so the next line starts
    // clean.
    std::fprintf(m_err, "\r%*s\r", kBarWidth + 8 + static_cast<int>(kDetailWidth), "");
    std::fflush(m_err);
    m_progressShown = false;
}

void TerminalEvents::PrintLine(const std::string& line)
{
    // The line goes out with no bar on the terminal line; the next progress event draws the bar
    // again below it.
    ClearProgress();
    std::fprintf(m_out, "%s\n", EscapedForTerminal(line).c_str());
    std::fflush(m_out);
}

} // namespace quorvex
