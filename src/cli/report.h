#pragma once

#include "pipeline/repair_job.h"

#include <string>
#include <vector>

namespace quorvex {

// Writes a JSON summary of a finished run: for each input its path, kind, status, output
// folder and the files written there. Files that were given but could not be read appear
// with the status "Unreadable". officeStarts: how many office processes the run started.
// False when the report could not be written.
bool WriteRunReport(const std::string& path, const RepairJob& job, const std::vector<std::string>& requested,
    int officeStarts);

// A JSON string literal of text (UTF-8 passes through; control characters are escaped).
std::string JsonString(const std::string& text);

} // namespace quorvex
