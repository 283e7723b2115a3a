#pragma once

// The data of one repair run and the names of its folders, and the classification of an
// input as an Open XML package or a compound file.

#include "common/input_file.h"
#include "common/repair_output.h"

#include <string>
#include <vector>

namespace quorvex {

enum class FileKind { OpenXml, Compound };

// The inputs classified as Open XML during a run, in processing order.
using RetryList = std::vector<std::string>;

// What the worker knows of one input once it was repaired: its kind, how the repair went and
// why, and what was written. Fronts show it and the report is written from it.
struct FileReport {
    bool processed = false;
    FileKind kind = FileKind::Compound;
    Outcome outcome = Outcome::Done();
    RepairOutputs outputs;
};

struct RepairJob {
    std::vector<std::string> inputPaths; // in list order; a path may occur twice
    std::string runFolder; // ends with a separator, created before the run
    std::vector<std::string> statuses; // "Pending", then the worker's texts
    std::vector<std::string> savedLocations;
    std::vector<FileReport> reports; // one per input, filled in as the inputs are repaired

    RepairJob() = default;
    RepairJob(std::vector<std::string> inputs, std::string folder);
};

// chosenFolder + "Rec/", or the first free "Rec(<n>)/" with n from 0.
std::string MakeRunFolderPath(const std::string& chosenFolder);

// runFolder + fileName + "/", or the first free fileName + "(<n>)/" with n from 0.
std::string MakeFileFolderPath(const std::string& runFolder, const std::string& fileName);

// By the first two bytes ("PK": Open XML, D0 CF: compound); when they say neither, or the
// file cannot be read, by ".DOCX", ".DOCM", ".DOTX" or ".DOTM" anywhere in the path.
FileKind ClassifyFile(const std::string& path);
// The same for a file the caller opened already (path gives the name).
FileKind ClassifyFile(const InputFile& file, const std::string& path);

} // namespace quorvex
