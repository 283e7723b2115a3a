#include "pipeline/repair_job.h"

#include "common/file_kind.h"
#include "common/input_file.h"
#include "common/paths.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>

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

// A name without an extension says nothing of the file: a package whose first bytes are
// damaged still shows local headers soon after them.
bool ShowsZipLocalHeaderEarly(const InputFile& file)
{
    constexpr std::size_t kLookAhead = 1 << 20;
    if (!file.IsOpen())
        return false;
    std::vector<std::uint8_t> head(
        static_cast<std::size_t>(std::min<std::uint64_t>(kLookAhead, file.Length())));
    head.resize(file.ReadAt(0, head));
    for (std::size_t at = 0; at + 4 <= head.size(); ++at) {
        if (head[at] == 0x50 && head[at + 1] == 0x4B && head[at + 2] == 3 && head[at + 3] == 4)
            return true;
    }
    return false;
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
    if (LowerExtension(FileNameOf(path)).empty() && ShowsZipLocalHeaderEarly(file))
        return FileKind::OpenXml;
    return FileKind::Compound;
}

} // namespace quorvex
