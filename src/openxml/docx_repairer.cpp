/*
 * Sets up and tears down a DocxRepairer. The constructor uses the setup's budget when one is
 * given, else its own. Both construction and destruction clear the fixed temporary names, which
 * are the private temporary folder plus a fixed name, with the input's extension on the two
 * package names. ZipFolder packs a folder and lets the archive reuse the input's recorded deflate
 * data instead of compressing those files again.
 */
#include "openxml/docx_repairer.h"

#include "common/folder_helpers.h"
#include "common/paths.h"
#include "common/temp_folder.h"
#include "openxml/zip/zip_archive.h"
#include "wordauto/word_instances.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvex {

DocxRepairer::DocxRepairer(std::string extension, DocxRepairerSetup setup)
    : m_strExtension(std::move(extension))
    , m_pStatus(setup.status)
    , m_pProgress(setup.progress)
    , m_nWorkFolderBudget(setup.workFolderBudget)
    , m_pBudget(setup.budget != nullptr ? setup.budget : &m_ownBudget)
    , m_pOffice(setup.office)
{
    // Whatever lies at the fixed names (a link planted there, or the rest of a run that was
    // killed) goes before anything is written under them.
    ClearTemporaryFiles();
}

DocxRepairer::~DocxRepairer()
{
    m_input.Close();
    ClearTemporaryFiles();
    // Office instances are ended only when a backend was given; without one the repair started
    // none.
    if (m_pOffice != nullptr)
        TerminateWordInstances(*m_pOffice);
}

std::string DocxRepairer::WorkFolderPath()
{
    return TempFolderPath() + "TempDirTivok/";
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
    // A failed unlink is ignored: after a clean run the packages are usually not there.
    for (const std::string& path : { RebuiltPackagePath(), SkeletonPackagePath() })
        (void)unlink(path.c_str());
}

Outcome DocxRepairer::OpenInput(const std::string& path)
{
    m_input.Close();
    // Dropping the window keeps reads of the new input from returning bytes cached from the one
    // before.
    m_reads.Forget();
    if (!m_input.Open(path))
        return Outcome::Failed(std::string("Unable to open source file: ") + std::strerror(errno));
    return Outcome::Done();
}

void DocxRepairer::StepProgress()
{
    if (m_pProgress != nullptr)
        m_pProgress->StepIt();
}

void DocxRepairer::ZipFolder(const std::string& folder, const std::string& archivePath)
{
    ZipArchive archive;
    // When the archive cannot be created, nothing is packed and nothing is reported.
    if (!archive.Create(archivePath))
        return;
    archive.SetDeflatedCopies([this](const std::string& sourcePath) -> std::optional<KnownDeflate> {
        const auto found = m_deflatedCopies.find(sourcePath);
        // A file with no recorded deflate data is compressed by the archive itself.
        if (found == m_deflatedCopies.end())
            return std::nullopt;
        const auto edited = m_editedCopies.find(sourcePath);
        // A null edit pointer means the file was not rewritten, so every deflate block of it can
        // be copied.
        return KnownDeflate { &m_input, found->second,
            edited == m_editedCopies.end() ? nullptr : &edited->second };
    });
    (void)archive.AddFolderTree(folder, WithTrailingSeparator(folder));
    archive.Close();
}

} // namespace quorvex
