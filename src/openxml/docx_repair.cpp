// The repair of one Open XML package: the office's re-save of an unchanged copy, the entries
// found in the raw bytes packed into a rebuilt package and into a skeleton package with fixed
// parts (each re-saved only while no re-save has worked yet), the main document's text in a
// document of its own, and the pictures in "Media/".

#include "openxml/docx_repairer.h"

#include "common/folder_helpers.h"
#include "common/input_file.h"
#include "common/output_file.h"
#include "common/paths.h"
#include "common/temp_folder.h"
#include "wordauto/output_writer.h"
#include "wordauto/word_resave.h"

#include <unistd.h>

#include <stdexcept>

namespace quorvex {
namespace {

} // namespace

void DocxRepairer::SetStatus(const char* text)
{
    if (m_pStatus != nullptr)
        m_pStatus->SetStatusText(text);
}

bool DocxRepairer::ResaveThroughOffice(const std::string& sourcePath, const std::string& targetPath)
{
    return m_pOffice != nullptr && ResaveDocxThroughWord(*m_pOffice, sourcePath, targetPath);
}

void DocxRepairer::CopySalvagedPictures(const std::string& workFolder)
{
    std::vector<std::string> pictures;
    ListFolderFiles(workFolder + "word/media/", pictures);
    const std::string media = m_strDestinationFolder + "Media/";
    CDirectoryManager().CreateFolderPath(media);
    for (const std::string& picture : pictures)
        (void)CopyFileReplacing(picture, media + FileNameOf(picture));
    if (pictures.empty())
        RemoveFolderTree(media);
}

bool DocxRepairer::Repair(const std::string& inputPath, const std::string& destinationFolder,
    ProgressSink& status, ProgressSink* progress)
{
    const std::string workFolder = WorkFolderPath();
    m_strDestinationFolder = destinationFolder;
    RemoveFolderTree(workFolder);
    if (destinationFolder.empty())
        throw std::invalid_argument("the destination folder is empty");
    m_strDestinationFolder = WithTrailingSeparator(destinationFolder);
    m_pStatus = &status;
    m_pProgress = progress;
    for (const std::string& path : { OneEntryArchivePath(), RebuiltPackagePath(), SkeletonPackagePath() })
        (void)unlink(path.c_str());
    RemoveFolderTree(workFolder);

    const std::string& d = m_strDestinationFolder;
    const std::string n = FileNameOf(inputPath);
    SetStatus("Opening file..");
    // The office reads an unchanged copy, never the user's file itself; the copy goes as soon
    // as the re-save is done, so no copy of the user's document stays behind.
    const std::string copy = TempFolderPath() + NewGuidName() + m_strExtension;
    (void)CopyFileReplacing(inputPath, copy);
    bool saved = ResaveThroughOffice(copy, d + n);
    (void)unlink(copy.c_str());

    if (!OpenInput(inputPath)) {
        SetStatus("Opening file Fail..");
    } else {
        SetStatus("Opening file Done..");
        SetStatus("Extracting file content..");
        (void)SalvageEntries(workFolder);
        SetStatus("Extracting file content Done..");
        SetStatus("Making new file..");
        SetStatus("Making New content file..");
        CopySalvagedPictures(workFolder);
        ZipFolder(workFolder, RebuiltPackagePath());
        SetStatus("Making New content file (Second attempt)..");
        WriteSkeleton(workFolder);
        ZipFolder(workFolder, SkeletonPackagePath());
        SetStatus("Extracting Text..");
        const std::string text = ExtractText(workFolder + "word/document.xml");
        SetStatus("Making new file Done..");
        RemoveFolderTree(workFolder);
        (void)unlink(OneEntryArchivePath().c_str());

        // A text file with nothing in it makes no document (nothing was salvaged from it).
        if (!text.empty() && FileHasContent(text) && m_pOffice != nullptr)
            OutputWriter(*m_pOffice)
                .WriteForDocx(d, PathWithinLimit(d, n + "_TEXT.doc", "textfile.doc"), text);
        else if (!text.empty() && FileHasContent(text))
            WriteTextCopy(PathWithinLimit(d, n + "_TEXT.doc", "textfile.doc"), text);

        if (PathExists(RebuiltPackagePath()) && !saved)
            saved = ResaveThroughOffice(
                RebuiltPackagePath(), PathWithinLimit(d, n, "RepFile1" + m_strExtension));
        (void)unlink(RebuiltPackagePath().c_str());
        if (PathExists(SkeletonPackagePath()) && !saved)
            (void)ResaveThroughOffice(
                SkeletonPackagePath(), PathWithinLimit(d, "Rep_" + n, "RepFile2" + m_strExtension));
        (void)unlink(SkeletonPackagePath().c_str());
    }
    for (const std::string& path : { OneEntryArchivePath(), RebuiltPackagePath(), SkeletonPackagePath() })
        (void)unlink(path.c_str());
    RemoveFolderTree(workFolder);
    return true;
}

} // namespace quorvex
