#pragma once

// The body of a repair run: the inputs in order, each with an output folder of its own, the
// per-file status texts, a stop request honoured between files, and the end of the run. It
// never touches a widget or a terminal: the front that drives it receives events.

#include "common/progress.h"
#include "pipeline/file_dispatcher.h"
#include "pipeline/repair_job.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace quorvex {

inline constexpr const char* kStatusPending = "Pending";
inline constexpr const char* kStatusProcessing = "Processing...";
inline constexpr const char* kStatusDone = "Done";
inline constexpr const char* kStatusFailed = "Failed";
inline constexpr const char* kStatusStopped = "Stopped"; // the file in progress when the run was interrupted
inline constexpr const char* kStatusPathTooLong
    = "Select different save location as destination path length is too big";
inline constexpr const char* kMessageAborted = "Saving process aborted by user.";
inline constexpr const char* kMessageComplete = "Saving process is complete.";
inline constexpr std::size_t kMaxFileFolderLength = 245;

// What a front shows of a run. Called on the worker's thread; a front with a GUI hands the
// calls over to its own thread.
class RepairEvents {
public:
    virtual ~RepairEvents() = default;
    virtual void CurrentFileChanged(const std::string& text) = 0; // "Processing File: " + path, "" at the end
    // reason: why the file is not Done (or what part of it failed), in words; may be empty.
    virtual void RowChanged(std::size_t row, const std::string& status, const std::string& savedLocation,
        const std::string& reason)
        = 0;
    virtual void RunFinishing() = 0; // the run's controls give way to Ok
    virtual void ShowRetryList(const RetryList& retryList) = 0; // waits until the user is done
    virtual void ShowFinalMessage(const std::string& message) = 0; // waits until the user is done
    virtual ProgressSink& Progress() = 0; // the detail line and the bar
};

class RepairWorker {
public:
    RepairWorker(RepairJob& job, FileDispatcher& dispatcher, RepairEvents& events)
        : RepairWorker(job, std::vector<FileDispatcher*> { &dispatcher }, events)
    {
    }
    // One lane per dispatcher: with more than one, the inputs are spread over that many
    // threads, each repairing with its own dispatcher (so its own office) in a temporary
    // folder of its own. Events still come one at a time; rows keep their input order.
    RepairWorker(RepairJob& job, std::vector<FileDispatcher*> lanes, RepairEvents& events);

    void Run();
    // Asked from any thread: the file in progress is finished, no further one is started.
    void RequestStop() { m_bStopRequested = true; }
    // Asked from any thread when the file in progress is cut short as well (its office call
    // interrupted): it ends "Stopped" with whatever it had written.
    void RequestInterruption()
    {
        m_bInterrupted = true;
        m_bStopRequested = true;
    }
    bool IsRunning() const { return m_bRunning; }
    bool StopRequested() const { return m_bStopRequested; }

private:
    class LaneProgress;

    void RunLane(std::size_t lane, std::vector<RetryList>& retryLists);
    void ProcessRow(
        std::size_t row, FileDispatcher& dispatcher, ProgressSink& progress, RetryList& retryList);
    void SetRow(std::size_t row, const std::string& status, const std::string* savedLocation);

    RepairJob& m_job;
    std::vector<FileDispatcher*> m_lanes;
    RepairEvents& m_events;
    std::mutex m_eventsMutex; // the events are not made for several threads at once
    std::atomic<std::size_t> m_nextRow { 0 };
    std::atomic<bool> m_bStopRequested { false };
    std::atomic<bool> m_bInterrupted { false };
    std::atomic<bool> m_bRunning { true };
};

} // namespace quorvex
