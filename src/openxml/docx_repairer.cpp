#include "openxml/docx_repairer.h"

#include "common/folder_helpers.h"
#include "common/paths.h"
#include "common/temp_folder.h"
#include "openxml/zip/zip_archive.h"

#include <unistd.h>

namespace quorvex {

DocxRepairer::DocxRepairer(std::string extension, OfficeTerminator terminateOffice)
    : m_strExtension(std::move(extension))
    , m_terminateOffice(std::move(terminateOffice))
{
    ClearTemporaryFiles();
}

DocxRepairer::~DocxRepairer()
{
    ClearTemporaryFiles();
    if (m_terminateOffice)
        m_terminateOffice();
    m_localHeaderOffsets.clear();
    m_descriptorOffsets.clear();
    m_input.Close();
}

std::string DocxRepairer::WorkFolderPath()
{
    return TempFolderPath() + "TempDirTivok/";
}

std::string DocxRepairer::OneEntryArchivePath()
{
    return TempFolderPath() + "temp12temp.zip";
}

std::string DocxRepairer::TextFilePath()
{
    return TempFolderPath() + "Qx0121test.txt";
}

std::string DocxRepairer::ScratchPartPath()
{
    return TempFolderPath() + "Qx0121testTemp.txt";
}

std::string DocxRepairer::RebuiltPackagePath() const
{
    return TempFolderPath() + "temp12swe1" + m_strExtension;
}

std::string DocxRepairer::SkeletonPackagePath() const
{
    return TempFolderPath() + "temp12swe2" + m_strExtension;
}

void DocxRepairer::ClearTemporaryFiles() const
{
    RemoveFolderTree(WorkFolderPath());
    for (const std::string& path : { RebuiltPackagePath(), SkeletonPackagePath(), OneEntryArchivePath() })
        (void)unlink(path.c_str());
}

bool DocxRepairer::OpenInput(const std::string& path)
{
    m_input.Close();
    return m_input.Open(path);
}

void DocxRepairer::StepProgress()
{
    if (m_pProgress != nullptr)
        m_pProgress->StepIt();
}

void DocxRepairer::ZipFolder(const std::string& folder, const std::string& archivePath)
{
    ZipArchive archive;
    if (!archive.Create(archivePath))
        return;
    (void)archive.AddFolderTree(folder, WithTrailingSeparator(folder));
    archive.Close();
}

} // namespace quorvex
