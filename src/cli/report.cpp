#include "cli/report.h"

#include "common/output_file.h"
#include "common/paths.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace quorvex {
namespace {

std::vector<std::string> FilesWritten(const std::string& folder)
{
    std::vector<std::string> files;
    std::error_code error;
    if (folder.empty() || !std::filesystem::is_directory(folder, error))
        return files;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (error)
            break;
        if (it->is_regular_file(error))
            files.push_back(std::filesystem::relative(it->path(), folder, error).string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string JsonList(const std::vector<std::string>& items)
{
    std::string json = "[";
    for (std::size_t i = 0; i < items.size(); ++i)
        json += (i ? ", " : "") + JsonString(items[i]);
    return json + "]";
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

bool WriteRunReport(const std::string& path, const RepairJob& job, const std::vector<std::string>& requested,
    int officeStarts)
{
    std::string json = "{\n  \"runFolder\": " + JsonString(job.runFolder)
        + ",\n  \"officeStarts\": " + std::to_string(officeStarts) + ",\n  \"inputs\": [";
    bool first = true;
    auto add = [&](const std::string& entry) {
        json += (first ? "\n    " : ",\n    ") + entry;
        first = false;
    };
    for (std::size_t i = 0; i < job.inputPaths.size(); ++i) {
        const std::string& input = job.inputPaths[i];
        add("{\"path\": " + JsonString(input) + ", \"kind\": "
            + JsonString(ClassifyFile(input) == FileKind::OpenXml ? "OpenXml" : "Compound") + ", \"status\": "
            + JsonString(job.statuses[i]) + ", \"outputFolder\": " + JsonString(job.savedLocations[i])
            + ", \"files\": " + JsonList(FilesWritten(job.savedLocations[i])) + "}");
    }
    for (const std::string& file : requested) {
        if (std::none_of(job.inputPaths.begin(), job.inputPaths.end(), [&](const std::string& input) {
                return FileNameOf(input) == FileNameOf(file) && input.size() >= file.size()
                    && input.compare(input.size() - file.size(), file.size(), file) == 0;
            }))
            add("{\"path\": " + JsonString(file) + ", \"status\": \"Unreadable\"}");
    }
    json += "\n  ]\n}\n";
    const std::string partial = path + ".partial";
    if (!WriteWholeFile(partial, json))
        return false;
    return std::rename(partial.c_str(), path.c_str()) == 0;
}

} // namespace quorvex
