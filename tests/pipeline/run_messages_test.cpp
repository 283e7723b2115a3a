/*
 * Tests the texts a run gives the user: why a destination cannot be used, and the one-line summary
 * of row statuses. WhyDestinationIsUnusable returns an empty string when the folder is usable,
 * creating it if it is missing; otherwise it names the problem, adding the system's error text
 * where there is one.
 */
#include "pipeline/run_messages.h"

#include "common/folder_helpers.h"
#include "pipeline/repair_worker.h"
#include "support/scratch_folder.h"
#include "support/unprivileged.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quorvex {
namespace {

using test::ScratchFolder;

TEST(WhyDestinationIsUnusable, NamesWhatStandsInTheWay)
{
    ScratchFolder scratch;
    EXPECT_EQ(WhyDestinationIsUnusable(scratch.Path()), "");
    EXPECT_EQ(WhyDestinationIsUnusable(scratch / "new/deeper/"), "") << "a missing folder is made";
    test::WriteFile(scratch / "file", "x");
    EXPECT_EQ(WhyDestinationIsUnusable(scratch / "file"), "is not a folder");
    EXPECT_EQ(WhyDestinationIsUnusable(scratch / "file/below/"), "cannot be created: Not a directory");
    // The locked-folder case is skipped for root, because permissions do not stop root; afterwards
    // the mode is set back to 0755.
    if (geteuid() != 0) { // root writes anywhere
        CDirectoryManager().CreateFolderPath(scratch / "locked/");
        chmod((scratch / "locked").c_str(), 0555);
        EXPECT_EQ(WhyDestinationIsUnusable(scratch / "locked/"), "cannot be written: Permission denied");
        chmod((scratch / "locked").c_str(), 0755);
    }
}

// PathTooLong counts as failed and Pending as not started, and Stopped has its own count. Counts
// of stopped and not started are left out when they are zero, while repaired and failed always
// show, even for an empty job.
TEST(RunSummary, CountsRepairedFailedAndNotStarted)
{
    RepairJob job({ "a", "b", "c", "d" }, "/out/");
    job.statuses = { "Done", "Failed", "Done", kStatusPathTooLong };
    EXPECT_EQ(RunSummary(job), "2 repaired, 2 failed");
    job.statuses[3] = "Pending";
    EXPECT_EQ(RunSummary(job), "2 repaired, 1 failed, 1 not started");
    job.statuses[1] = kStatusStopped;
    EXPECT_EQ(RunSummary(job), "2 repaired, 0 failed, 1 stopped, 1 not started");
    EXPECT_EQ(RunSummary(RepairJob()), "0 repaired, 0 failed");
}

} // namespace
} // namespace quorvex
