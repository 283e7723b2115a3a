#include "pipeline/repair_job.h"

#include "common/file_kind.h"
#include "common/paths.h"

#include <algorithm>
#include <cctype>

namespace quorvex {

RepairJob::RepairJob(std::vector<std::string> inputs, std::string folder)
    : inputPaths(std::move(inputs))
    , runFolder(WithTrailingSeparator(folder))
    , statuses(inputPaths.size(), "Pending")
    , savedLocations(inputPaths.size())
    , reports(inputPaths.size())
{
}

namespace {

// The first of name, name(0), name(1), ... that is free in folder, as a folder path. A file
// of that name counts as taken too: the folder could not be made there.
std::string FirstFreeFolder(const std::string& folder, const std::string& name)
{
    const std::string base = WithTrailingSeparator(folder);
    std::string candidate = base + name;
    for (long n = 0; PathExists(candidate); ++n)
        candidate = base + name + "(" + std::to_string(n) + ")";
    return candidate + "/";
}

} // namespace

std::string MakeRunFolderPath(const std::string& chosenFolder)
{
    return FirstFreeFolder(chosenFolder, "Rec");
}

std::string MakeFileFolderPath(const std::string& runFolder, const std::string& fileName)
{
    return FirstFreeFolder(runFolder, fileName);
}

FileKind ClassifyFile(const std::string& path)
{
    InputFile file;
    (void)file.Open(path); // one that cannot be read is classified by its name
    return ClassifyFile(file, path);
}

FileKind ClassifyFile(const InputFile& file, const std::string& path)
{
    switch (SniffFileSignature(file, SignatureMatch::FirstTwoBytes)) {
    case FileSignature::ZipPackage:
        return FileKind::OpenXml;
    case FileSignature::CompoundFile:
        return FileKind::Compound;
    case FileSignature::Unknown:
        break;
    }
    std::string upper = path;
    std::transform(upper.begin(), upper.end(), upper.begin(),
        [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    for (const char* extension : { ".DOCX", ".DOCM", ".DOTX", ".DOTM" }) {
        const auto found = upper.find(extension);
        if (found != std::string::npos && found > 0)
            return FileKind::OpenXml;
    }
    return FileKind::Compound;
}

} // namespace quorvex
