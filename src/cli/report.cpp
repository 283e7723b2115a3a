/*
 * Builds the JSON run report by joining strings, with every text value passed through JsonString.
 * Inputs appear in the job's order, each with its outputs, followed by the rejected files.
 * WriteRunReport writes the whole text to "<path>.partial" and renames it over path, so the report
 * at path is only ever complete.
 */
#include "cli/report.h"

#include "common/output_file.h"
#include "common/paths.h"

#include <cstdio>

namespace quorvex {
namespace {

// Output paths relative to the input's folder when they lie in it.
std::string RelativeTo(const std::string& folder, const std::string& path)
{
    // A plain prefix test with no separator check: with folder "/r/Rec/a/", the path
    // "/r/Rec/a/x.doc" becomes "x.doc". Paths outside the folder stay absolute.
    if (!folder.empty() && path.compare(0, folder.size(), folder) == 0)
        return path.substr(folder.size());
    return path;
}

std::string JsonOutputs(const std::string& folder, const RepairOutputs& outputs)
{
    // OpenFirst may be negative; no index matches it then, so every openFirst is false.
    const int first = outputs.OpenFirst();
    std::string json = "[";
    for (std::size_t i = 0; i < outputs.Items().size(); ++i) {
        const RepairOutput& output = outputs.Items()[i];
        json += (i ? ", " : "") + std::string("{\"path\": ") + JsonString(RelativeTo(folder, output.path))
            + ", \"what\": " + JsonString(OutputKindDescription(output.kind))
            + ", \"openFirst\": " + (static_cast<int>(i) == first ? "true" : "false") + "}";
    }
    return json + "]";
}

// kind, outcome and reason appear only for processed files. A file stopped before it began carries
// just its path, status, folder and files.
std::string JsonInput(const RepairJob& job, std::size_t i)
{
    const FileReport& report = job.reports[i];
    std::string json
        = "{\"path\": " + JsonString(job.inputPaths[i]) + ", \"status\": " + JsonString(job.statuses[i]);
    if (report.processed) {
        // Any kind other than OpenXml is written as "Compound".
        json += ", \"kind\": " + JsonString(report.kind == FileKind::OpenXml ? "OpenXml" : "Compound")
            + ", \"outcome\": " + JsonString(OutcomeStatusName(report.outcome.Status()))
            + ", \"reason\": " + JsonString(report.outcome.Reason());
    }
    return json + ", \"outputFolder\": " + JsonString(job.savedLocations[i])
        + ", \"files\": " + JsonOutputs(job.savedLocations[i], report.outputs) + "}";
}

} // namespace

std::string JsonString(const std::string& text)
{
    std::string json = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            json += '\\';
            json += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            json += escaped;
        } else {
            json += static_cast<char>(c);
        }
    }
    return json + "\"";
}

bool WriteRunReport(const std::string& path, const RepairJob& job, const std::vector<RejectedInput>& rejected,
    const RunCounts& counts)
{
    std::string json = "{\n  \"runFolder\": " + JsonString(job.runFolder) + ",\n  \"workers\": "
        + std::to_string(counts.workers) + ",\n  \"officeStarts\": " + std::to_string(counts.officeStarts)
        + ",\n  \"officeRestarts\": " + std::to_string(counts.officeRestarts) + ",\n  \"inputs\": [";
    bool first = true;
    // Puts the comma before every entry except the first, so the list never ends with a stray
    // comma.
    auto add = [&](const std::string& entry) {
        json += (first ? "\n    " : ",\n    ") + entry;
        first = false;
    };
    for (std::size_t i = 0; i < job.inputPaths.size(); ++i)
        add(JsonInput(job, i));
    for (const RejectedInput& input : rejected) {
        // Rejected files have no outputFolder or files, and their outcome is always "failed".
        add("{\"path\": " + JsonString(input.path) + ", \"status\": \"Unreadable\", \"outcome\": \"failed\", "
            + "\"reason\": " + JsonString(input.reason) + "}");
    }
    json += "\n  ]\n}\n";
    const std::string partial = path + ".partial";
    // If writing or renaming fails, an older report at path is left as it was.
    if (!WriteWholeFile(partial, json))
        return false;
    return std::rename(partial.c_str(), path.c_str()) == 0;
}

} // namespace quorvex
