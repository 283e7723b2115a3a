#include "pipeline/file_dispatcher.h"

#include "binarydoc/doc_repairer.h"
#include "common/folder_helpers.h"
#include "common/paths.h"
#include "openxml/docx_repairer.h"

namespace quorvex {
namespace {

bool HoldsFiles(const std::string& folder)
{
    std::vector<std::string> files;
    ListFolderFiles(folder, files);
    return !files.empty();
}

} // namespace

FileReport FileDispatcher::DispatchFile(
    const std::string& inputPath, ProgressSink& progress, const std::string& fileFolder, RetryList& retryList)
{
    const std::string folder = WithTrailingSeparator(fileFolder);
    FileReport report;
    report.processed = true;
    report.kind = ClassifyFile(inputPath);
    EngineResult result;
    if (report.kind == FileKind::OpenXml) {
        retryList.push_back(inputPath);
        {
            DocxRepairer repairer(PackageExtensionOf(inputPath), { &m_office, &progress, &progress });
            m_timer.Start();
            result = repairer.Repair(inputPath, folder);
            m_timer.Kill();
        }
        if (!HoldsFiles(folder)) {
            EngineResult fallback
                = DocRepairer(m_office, m_images, m_timer).Repair(inputPath, progress, folder);
            ReasonList reasons;
            reasons.Add(result.outcome);
            reasons.Add(fallback.outcome.WithContext("Read as a compound file: "));
            fallback.outcome = JudgeOutcome(fallback.outputs, reasons);
            result = std::move(fallback);
        }
    } else {
        result = DocRepairer(m_office, m_images, m_timer).Repair(inputPath, progress, folder);
    }
    report.outputs = std::move(result.outputs);
    report.outcome = result.outcome;
    if (HoldsFiles(folder + (report.kind == FileKind::OpenXml ? "Media/" : "pictures/"))
        || HoldsFiles(folder)) {
        if (report.outcome.IsFailed()) // files the engines did not account for
            report.outcome = Outcome::Partial(report.outcome.Reason());
        return report;
    }
    RemoveFolderTree(folder);
    report.outputs = {};
    if (report.outcome.Succeeded())
        report.outcome = Outcome::Failed("nothing could be salvaged");
    return report;
}

} // namespace quorvex
