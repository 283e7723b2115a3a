/*
 * Repairs a job's inputs on one or more lanes. Each lane is a dispatcher that takes the next free
 * row from a shared atomic counter until the rows run out or a stop is asked. Every call into the
 * front's events, progress included, passes through one mutex, so lanes report one at a time.
 * ProcessRow makes a row's output folder, dispatches the file, and records its report and status
 * through SetRow. Run sizes the job's vectors, joins the lanes, then merges the per-row retry
 * lists and ends the run.
 */
#include "pipeline/repair_worker.h"

#include "common/folder_helpers.h"
#include "common/paths.h"
#include "common/temp_folder.h"
#include "wordauto/word_resave.h"

#include <optional>
#include <stdexcept>
#include <thread>

namespace quorvex {

// What a lane's engines report, handed to the front's sink one call at a time.
class RepairWorker::LaneProgress final : public ProgressSink {
public:
    // Shares the worker's events mutex, so one lane's progress never interleaves with another
    // lane's row or file events.
    LaneProgress(ProgressSink& target, std::mutex& mutex)
        : m_target(target)
        , m_mutex(mutex)
    {
    }
    void SetPosition(int percent) override
    {
        std::lock_guard lock(m_mutex);
        m_target.SetPosition(percent);
    }
    void StepIt() override
    {
        std::lock_guard lock(m_mutex);
        m_target.StepIt();
    }

protected:
    void OnStatusText(const std::string& text) override
    {
        std::lock_guard lock(m_mutex);
        m_target.SetStatusText(text);
    }

private:
    ProgressSink& m_target;
    std::mutex& m_mutex;
};

RepairWorker::RepairWorker(RepairJob& job, std::vector<FileDispatcher*> lanes, RepairEvents& events)
    : m_job(job)
    , m_lanes(std::move(lanes))
    , m_events(events)
{
}

// Runs under the events mutex, so the status, the location and the RowChanged call of one row are
// never mixed with another lane's. A reason is sent only for a processed file whose outcome is not
// done. A null savedLocation keeps the location recorded before.
void RepairWorker::SetRow(std::size_t row, const std::string& status, const std::string* savedLocation)
{
    std::lock_guard lock(m_eventsMutex);
    m_job.statuses[row] = status;
    if (savedLocation != nullptr)
        m_job.savedLocations[row] = *savedLocation;
    const FileReport& report = m_job.reports[row];
    m_events.RowChanged(row, m_job.statuses[row], m_job.savedLocations[row],
        report.processed && !report.outcome.IsDone() ? report.outcome.Reason() : std::string());
}

void RepairWorker::ProcessRow(
    std::size_t row, FileDispatcher& dispatcher, ProgressSink& progress, RetryList& retryList)
{
    const std::string path = m_job.inputPaths[row];
    {
        std::lock_guard lock(m_eventsMutex);
        m_events.CurrentFileChanged("Processing File: " + path);
    }
    std::string folder;
    {
        // Two lanes must not pick the same free folder name for two inputs of one name.
        std::lock_guard lock(m_eventsMutex);
        folder = MakeFileFolderPath(m_job.runFolder, FileNameOf(path));
        if (Utf16Length(folder) <= kMaxFileFolderLength)
            CDirectoryManager().CreateFolderPath(folder);
    }
    SetRow(row, kStatusProcessing, nullptr);
    // The length is counted in UTF-16 units. A 260-unit folder path exceeds 245, so no folder was
    // made, the file is never dispatched, and its report is marked processed and failed.
    if (Utf16Length(folder) > kMaxFileFolderLength) {
        m_job.reports[row].processed = true;
        m_job.reports[row].outcome
            = Outcome::Failed("the output folder's path would be " + FormatCount(Utf16Length(folder))
                + " characters long, more than the " + std::to_string(kMaxFileFolderLength) + " possible");
        SetRow(row, kStatusPathTooLong, nullptr);
        return;
    }
    // Runs outside the lock, so lanes repair at the same time; only storing the report is guarded.
    FileReport report = dispatcher.DispatchFile(path, progress, folder, retryList);
    {
        std::lock_guard lock(m_eventsMutex);
        m_job.reports[row] = std::move(report);
    }
    FileReport& done = m_job.reports[row];
    const bool repaired = done.outcome.Succeeded();
    const std::string location = repaired ? folder : std::string();
    // An interruption seen after dispatch marks this file Stopped, with its own outcome after the
    // stop reason. A file that still succeeded becomes partial and keeps its folder as location.
    if (m_bInterrupted) {
        ReasonList reasons;
        reasons.Add("stopped by the user during its repair");
        reasons.Add(done.outcome);
        done.outcome = repaired ? Outcome::Partial(reasons.Text()) : Outcome::Failed(reasons.Text());
        SetRow(row, kStatusStopped, &location);
        return;
    }
    SetRow(row, repaired ? kStatusDone : kStatusFailed, &location);
}

void RepairWorker::RunLane(std::size_t lane, std::vector<RetryList>& retryLists)
{
    LaneProgress progress(m_events.Progress(), m_eventsMutex);
    for (;;) {
        if (m_bStopRequested)
            return;
        // Each row number is handed out once by the shared counter, so no two lanes take one row,
        // and a lane that finishes early just takes more.
        const std::size_t row = m_nextRow++;
        if (row >= m_job.inputPaths.size())
            return;
        ProcessRow(row, *m_lanes[lane], progress, retryLists[row]);
    }
}

void RepairWorker::Run()
{
    m_bRunning = true;
    const std::size_t rows = m_job.inputPaths.size();
    // Sized before any lane starts, so every thread writes rows by index without resizing.
    m_job.statuses.resize(rows, kStatusPending);
    m_job.savedLocations.resize(rows);
    m_job.reports.resize(rows);
    m_nextRow = 0;
    std::vector<RetryList> retryLists(rows); // per input, so that the list keeps input order
    // With one lane the rows run on the calling thread, in the folder a single worker uses.
    if (m_lanes.size() <= 1) {
        RunLane(0, retryLists);
    } else {
        std::vector<std::thread> threads;
        for (std::size_t lane = 0; lane < m_lanes.size(); ++lane) {
            threads.emplace_back([this, lane, &retryLists] {
                // The first lane works where a single worker does; the others each in a folder
                // of their own.
                std::optional<ThreadTempFolder> folder;
                try {
                    if (lane > 0)
                        folder.emplace("worker-" + std::to_string(lane));
                } catch (const std::exception&) {
                    return; // the other lanes take its inputs
                }
                RunLane(lane, retryLists);
            });
        }
        for (auto& thread : threads)
            thread.join();
    }
    RetryList retryList;
    // Joined by row, not by finishing order, so the list follows the inputs whichever lane
    // repaired them.
    for (const RetryList& list : retryLists)
        retryList.insert(retryList.end(), list.begin(), list.end());
    m_events.RunFinishing();
    m_events.CurrentFileChanged("");
    // The retry list is shown only when some file added to it and the first lane's office passes
    // IsLegacyWordOrMissing; both this and the final message wait for the user.
    if (!retryList.empty() && IsLegacyWordOrMissing(m_lanes.front()->Office()))
        m_events.ShowRetryList(retryList);
    m_events.ShowFinalMessage(m_bStopRequested ? kMessageAborted : kMessageComplete);
    m_bRunning = false;
}

} // namespace quorvex
