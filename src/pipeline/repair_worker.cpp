#include "pipeline/repair_worker.h"

#include "common/folder_helpers.h"
#include "common/paths.h"
#include "wordauto/word_resave.h"

namespace quorvex {

void RepairWorker::SetRow(std::size_t row, const std::string& status, const std::string* savedLocation)
{
    m_job.statuses[row] = status;
    if (savedLocation != nullptr)
        m_job.savedLocations[row] = *savedLocation;
    const FileReport& report = m_job.reports[row];
    m_events.RowChanged(row, m_job.statuses[row], m_job.savedLocations[row],
        report.processed && !report.outcome.IsDone() ? report.outcome.Reason() : std::string());
}

void RepairWorker::ProcessRow(std::size_t row, RetryList& retryList)
{
    const std::string path = m_job.inputPaths[row];
    m_events.CurrentFileChanged("Processing File: " + path);
    const std::string folder = MakeFileFolderPath(m_job.runFolder, FileNameOf(path));
    SetRow(row, kStatusProcessing, nullptr);
    if (Utf16Length(folder) > kMaxFileFolderLength) {
        m_job.reports[row].processed = true;
        m_job.reports[row].outcome
            = Outcome::Failed("the output folder's path would be " + FormatCount(Utf16Length(folder))
                + " characters long, more than the " + std::to_string(kMaxFileFolderLength) + " possible");
        SetRow(row, kStatusPathTooLong, nullptr);
        return;
    }
    CDirectoryManager().CreateFolderPath(folder);
    m_job.reports[row] = m_dispatcher.DispatchFile(path, m_events.Progress(), folder, retryList);
    FileReport& report = m_job.reports[row];
    const bool repaired = report.outcome.Succeeded();
    const std::string location = repaired ? folder : std::string();
    if (m_bInterrupted) {
        ReasonList reasons;
        reasons.Add("stopped by the user during its repair");
        reasons.Add(report.outcome);
        report.outcome = repaired ? Outcome::Partial(reasons.Text()) : Outcome::Failed(reasons.Text());
        SetRow(row, kStatusStopped, &location);
        return;
    }
    SetRow(row, repaired ? kStatusDone : kStatusFailed, &location);
}

void RepairWorker::Run()
{
    m_bRunning = true;
    RetryList retryList;
    m_job.statuses.resize(m_job.inputPaths.size(), kStatusPending);
    m_job.savedLocations.resize(m_job.inputPaths.size());
    m_job.reports.resize(m_job.inputPaths.size());
    for (std::size_t row = 0; row < m_job.inputPaths.size(); ++row) {
        if (m_bStopRequested)
            break;
        ProcessRow(row, retryList);
    }
    m_events.RunFinishing();
    m_events.CurrentFileChanged("");
    if (!retryList.empty() && IsLegacyWordOrMissing(m_dispatcher.Office()))
        m_events.ShowRetryList(retryList);
    m_events.ShowFinalMessage(m_bStopRequested ? kMessageAborted : kMessageComplete);
    m_bRunning = false;
}

} // namespace quorvex
