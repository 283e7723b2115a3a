#pragma once

// What both fronts check and say before a run and at its end, so that the desktop program and
// the command line give the same reasons in the same words.

#include "pipeline/repair_job.h"

#include <string>

namespace quorvex {

inline constexpr const char* kMessageOfficeRunning
    = "Please, close all LibreOffice instance(s) before continuing the repairing process.";
inline constexpr const char* kMessageOfficeMissing
    = "LibreOffice is not installed on your system; output of the repaired file will be in .txt format. "
      "Please repair the file on a system with LibreOffice installed to have the output in .doc format.";

// Why a run cannot write into folder (made if it is missing), in words: "is not a folder",
// "cannot be created: Permission denied", "cannot be written: Read-only file system"; empty
// text when it can.
std::string WhyDestinationIsUnusable(const std::string& folder);

// "5 repaired, 2 failed" (and ", 1 stopped, 3 not started" after a stop): the last word on a run.
std::string RunSummary(const RepairJob& job);

} // namespace quorvex
