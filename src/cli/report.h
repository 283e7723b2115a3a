#pragma once

#include "pipeline/repair_job.h"

#include <string>
#include <vector>

namespace quorvex {

// A file given on the command line that was not repaired, and why.
struct RejectedInput {
    std::string path;
    std::string reason;
};

// Writes a JSON summary of a finished run: for each input its path, kind, status, outcome and
// reason, output folder and the files written there (what each is, and which to open first).
// Files that were given but could not be read appear with the status "Unreadable" and their
// reason. False when the report could not be written.
struct RunCounts {
    std::size_t workers = 1; // files repaired at a time, each worker with an office of its own
    int officeStarts = 0; // office processes the run started
    int officeRestarts = 0; // of these, the ones that replaced an office that died or hung
};
bool WriteRunReport(const std::string& path, const RepairJob& job, const std::vector<RejectedInput>& rejected,
    const RunCounts& counts);

// A JSON string literal of text (UTF-8 passes through; control characters are escaped).
std::string JsonString(const std::string& text);

} // namespace quorvex
