#include "pipeline/file_dispatcher.h"

#include "binarydoc/compound_storage.h"
#include "binarydoc/doc_repairer.h"
#include "common/folder_helpers.h"
#include "common/input_file.h"
#include "common/paths.h"
#include "openxml/docx_repairer.h"
#include "openxml/zip/zip_archive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvex {
namespace {

bool HoldsFiles(const std::string& folder)
{
    std::vector<std::string> files;
    ListFolderFiles(folder, files);
    return !files.empty();
}

// Below these sizes nothing but the damaged bytes themselves could come out: the salvage reads
// whole 512-byte sectors and a compound file's first one is its header, which holds no text; a
// package needs at least one local header with a name and a byte of data.
constexpr std::uint64_t kSmallestCompoundFile = 2 * 512;
constexpr std::uint64_t kSmallestPackage = 32;

// Whether a saved document reads as a whole: a package whose central directory lists at
// least one entry, a compound file whose directory lists at least one stream. A destination
// that fills up during a save leaves a file that is neither.
bool IsWholeDocument(const std::string& path)
{
    if (FileStartsWith(path, "PK")) {
        ZipArchive archive;
        const bool whole = archive.Open(path) && archive.EntryCount() > 0;
        archive.Close();
        return whole;
    }
    return !ListCompoundEntries(path).empty();
}

// The files the office leaves beside a document it saves: lock files, and the temporary
// files of a save it did not finish.
bool IsOfficeLitter(const std::string& name)
{
    return (name.rfind(".~lock.", 0) == 0 && !name.empty() && name.back() == '#')
        || (name.rfind("lu", 0) == 0 && name.size() > 6 && name.compare(name.size() - 4, 4, ".tmp") == 0);
}

void RemoveOfficeLitter(const std::string& folder)
{
    std::vector<std::string> files;
    ListFolderFiles(folder, files);
    for (const std::string& file : files) {
        if (IsOfficeLitter(FileNameOf(file)))
            (void)unlink(file.c_str());
    }
}

// Keeps the outputs that are what they claim: whole documents, non-empty texts and pictures;
// the others are removed, with the reason.
RepairOutputs KeepSoundOutputs(const RepairOutputs& outputs, ReasonList& reasons)
{
    RepairOutputs sound;
    for (const RepairOutput& output : outputs.Items()) {
        const bool isDocument = output.kind != OutputKind::PlainText && output.kind != OutputKind::Picture;
        if (!FileHasContent(output.path)) {
            reasons.Add(FileNameOf(output.path) + " was written empty and removed");
        } else if (isDocument && !IsWholeDocument(output.path)) {
            reasons.Add("the document " + FileNameOf(output.path)
                + " was not saved whole (is the destination full?) and was removed");
        } else {
            sound.Add(output.path, output.kind);
            continue;
        }
        (void)unlink(output.path.c_str());
    }
    sound.PreferToOpenFirst(outputs.PreferredToOpenFirst());
    return sound;
}

// How many pictures the outputs hold when they hold nothing else; 0 otherwise.
std::size_t PicturesOnly(const RepairOutputs& outputs)
{
    std::size_t pictures = 0;
    for (const RepairOutput& output : outputs.Items()) {
        if (output.kind != OutputKind::Picture)
            return 0;
        ++pictures;
    }
    return pictures;
}

} // namespace

EngineResult FileDispatcher::RunEngines(const std::string& inputPath, std::uint64_t length,
    ProgressSink& progress, const std::string& folder, const FileReport& report)
{
    // One budget for all an input's outputs, whichever engines make them.
    OutputBudget budget = OutputBudget::ForInput(length);
    if (report.kind == FileKind::Compound)
        return DocRepairer(m_office, m_images, m_timer).Repair(inputPath, progress, folder, budget);
    EngineResult result;
    {
        DocxRepairer repairer(PackageExtensionOf(inputPath),
            { .office = &m_office, .status = &progress, .progress = &progress, .budget = &budget });
        m_timer.Start();
        result = repairer.Repair(inputPath, folder);
        m_timer.Kill();
    }
    if (HoldsFiles(folder) || length < kSmallestCompoundFile)
        return result;
    EngineResult fallback
        = DocRepairer(m_office, m_images, m_timer).Repair(inputPath, progress, folder, budget);
    // The package's pictures stay in the folder beside the compound file's outputs: they are
    // outputs too.
    for (const RepairOutput& output : result.outputs.Items())
        fallback.outputs.Add(output.path, output.kind);
    ReasonList reasons;
    reasons.Add(result.outcome);
    reasons.Add(fallback.outcome.WithContext("Read as a compound file: "));
    fallback.outcome = JudgeOutcome(fallback.outputs, reasons);
    return fallback;
}

FileReport FileDispatcher::DispatchFile(
    const std::string& inputPath, ProgressSink& progress, const std::string& fileFolder, RetryList& retryList)
{
    const std::string folder = WithTrailingSeparator(fileFolder);
    FileReport report;
    report.processed = true;
    m_office.BeginInput();
    std::uint64_t length = 0;
    std::string whyUnreadable;
    struct stat inputInfo { };
    {
        InputFile input;
        if (!input.Open(inputPath) || stat(inputPath.c_str(), &inputInfo) != 0)
            whyUnreadable = std::strerror(errno);
        report.kind = ClassifyFile(input, inputPath);
        length = input.Length();
    }
    if (report.kind == FileKind::OpenXml)
        retryList.push_back(inputPath);
    if (!whyUnreadable.empty()) {
        RemoveFolderTree(folder);
        report.outcome = Outcome::Failed("the file cannot be read: " + whyUnreadable);
        return report;
    }
    // Smaller than any document of its kind: whatever came out of it would be its damaged bytes
    // dressed up as a document.
    const std::uint64_t smallest
        = report.kind == FileKind::OpenXml ? kSmallestPackage : kSmallestCompoundFile;
    if (length < smallest) {
        RemoveFolderTree(folder);
        report.outcome = Outcome::Failed("nothing could be salvaged: the file is " + FormatCount(length)
            + " bytes long, too small to hold a Word document");
        return report;
    }

    // What is made of a private document stays as private: the folder is narrowed before
    // anything is written into it, and what the engines and the office wrote after.
    NarrowToReadersOf(folder, inputInfo.st_mode);
    EngineResult result = RunEngines(inputPath, length, progress, folder, report);
    RemoveOfficeLitter(folder);
    NarrowToReadersOf(folder, inputInfo.st_mode);
    ReasonList reasons;
    reasons.Add(result.outcome);
    report.outputs = KeepSoundOutputs(result.outputs, reasons);
    if (const std::size_t pictures = PicturesOnly(report.outputs); pictures > 0) {
        // Pictures are kept for the user, but they are not the document: the input is not
        // repaired.
        reasons.Add("no document or text could be salvaged; " + FormatCount(pictures) + " picture"
            + (pictures == 1 ? "" : "s") + " kept in " + folder);
        report.outcome = Outcome::Failed(reasons.Text());
        return report;
    }
    if (!report.outputs.Empty()) {
        report.outcome = JudgeOutcome(report.outputs, reasons);
        return report;
    }
    RemoveFolderTree(folder);
    report.outcome
        = Outcome::Failed(result.outcome.IsFailed() ? result.outcome.Reason() : "nothing could be salvaged");
    if (!reasons.Empty() && result.outcome.Succeeded())
        report.outcome = Outcome::Failed("nothing could be salvaged: " + reasons.Text());
    return report;
}

} // namespace quorvex
