/*
 * Puts into words why a destination folder cannot take a run, and how a finished run turned out,
 * using POSIX file calls and the job's status texts.
 */
#include "pipeline/run_messages.h"

#include "common/folder_helpers.h"
#include "pipeline/repair_worker.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvex {

std::string WhyDestinationIsUnusable(const std::string& folder)
{
    struct stat info { };
    if (stat(folder.c_str(), &info) != 0) {
        // A missing folder is created and then checked again, so errno comes from the second stat.
        CDirectoryManager().CreateFolderPath(folder);
        if (stat(folder.c_str(), &info) != 0)
            return std::string("cannot be created: ") + std::strerror(errno);
    }
    if (!S_ISDIR(info.st_mode))
        return "is not a folder";
    // Both write and search rights are needed to make files inside the folder.
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        return std::string("cannot be written: ") + std::strerror(errno);
    return {};
}

std::string RunSummary(const RepairJob& job)
{
    std::size_t repaired = 0, failed = 0, stopped = 0, notStarted = 0;
    for (const std::string& status : job.statuses) {
        // Every status other than Done, Pending or Stopped counts as failed, the path-too-long
        // text included. For example, Done, Done, Failed, Pending gives "2 repaired, 1 failed, 1
        // not started".
        if (status == kStatusDone)
            ++repaired;
        else if (status == kStatusPending)
            ++notStarted;
        else if (status == kStatusStopped)
            ++stopped;
        else
            ++failed;
    }
    std::string summary = std::to_string(repaired) + " repaired, " + std::to_string(failed) + " failed";
    if (stopped > 0)
        summary += ", " + std::to_string(stopped) + " stopped";
    if (notStarted > 0)
        summary += ", " + std::to_string(notStarted) + " not started";
    return summary;
}

} // namespace quorvex
