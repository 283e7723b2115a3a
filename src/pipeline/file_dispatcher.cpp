#include "pipeline/file_dispatcher.h"

#include "binarydoc/doc_repairer.h"
#include "common/folder_helpers.h"
#include "common/paths.h"
#include "openxml/docx_repairer.h"
#include "wordauto/word_instances.h"

namespace quorvex {
namespace {

bool HoldsFiles(const std::string& folder)
{
    std::vector<std::string> files;
    ListFolderFiles(folder, files);
    return !files.empty();
}

// The text from the last "." on, as spelled in the path; the whole path when it has none.
std::string ExtensionOf(const std::string& path)
{
    const auto dot = path.rfind('.');
    return dot == std::string::npos ? path : path.substr(dot);
}

} // namespace

bool FileDispatcher::DispatchFile(
    const std::string& inputPath, ProgressSink& progress, const std::string& fileFolder, RetryList& retryList)
{
    const std::string folder = WithTrailingSeparator(fileFolder);
    std::string pictureFolder;
    if (ClassifyFile(inputPath) == FileKind::OpenXml) {
        retryList.push_back(inputPath);
        {
            DocxRepairer repairer(ExtensionOf(inputPath), [this] { TerminateWordInstances(m_office); });
            repairer.m_pOffice = &m_office;
            m_timer.Start();
            repairer.Repair(inputPath, folder, progress, &progress);
            m_timer.Kill();
        }
        if (!HoldsFiles(folder))
            DocRepairer(m_office, m_images, m_timer).Repair(inputPath, progress, folder);
        pictureFolder = folder + "Media/";
    } else {
        DocRepairer(m_office, m_images, m_timer).Repair(inputPath, progress, folder);
        pictureFolder = folder + "pictures/";
    }
    if (HoldsFiles(pictureFolder) || HoldsFiles(folder))
        return true;
    RemoveFolderTree(folder);
    return false;
}

} // namespace quorvex
