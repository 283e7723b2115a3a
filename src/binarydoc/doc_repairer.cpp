#include "binarydoc/doc_repairer.h"

#include "binarydoc/compound_file_parser.h"
#include "binarydoc/picture_salvage.h"
#include "common/folder_helpers.h"
#include "common/input_file.h"
#include "common/paths.h"
#include "wordauto/output_writer.h"
#include "wordauto/word_instances.h"
#include "wordauto/word_resave.h"

#include <unistd.h>

namespace quorvex {
namespace {

struct TextDocument {
    int mode;
    const char* suffix;
    const char* shortName;
};

constexpr TextDocument kTextDocuments[]
    = { { 0, "_TEXT", "SlvFile.Doc" }, { 1, "_TEXT(2)", "SlvFile(2).Doc" } };

} // namespace

std::string DocRepairer::TextDocumentPath(const std::string& fileFolder, const std::string& fileName,
    const std::string& suffix, const std::string& extension, const std::string& shortName)
{
    return PathWithinLimit(fileFolder, fileName + suffix + extension, shortName);
}

void DocRepairer::Repair(const std::string& inputPath, ProgressSink& progress, const std::string& fileFolder)
{
    m_timer.Start();
    // Pictures first: the text documents take in every picture found.
    PictureSalvageState pictures { {}, &m_images, 0, true };
    SalvagePictures(pictures, inputPath, fileFolder, progress);
    if (!pictures.workFolder.empty())
        RemoveFolderTree(pictures.workFolder);
    {
        CQuorvexCompoundFileParser parser([this] { TerminateWordInstances(m_office); });
        parser.m_pOffice = &m_office;
        (void)parser.SalvageStructure(inputPath, &progress, fileFolder);
        for (const TextDocument& document : kTextDocuments) {
            const std::string text = parser.SalvageText(document.mode);
            if (text.empty())
                continue;
            // A text file with nothing in it makes no document: an input from which nothing
            // was salvaged must not count as repaired.
            if (FileHasContent(text)) {
                const std::string extension = IsLegacyWordOrMissing(m_office) ? ".doc" : ".docx";
                const std::string output = TextDocumentPath(
                    fileFolder, FileNameOf(inputPath), document.suffix, extension, document.shortName);
                DocOfficeContext context = parser.OfficeContext();
                OutputWriter(m_office).WriteForDoc(context, output, text);
            }
            (void)unlink(text.c_str());
        }
        progress.SetStatusText("Done");
    }
    m_timer.Kill();
}

} // namespace quorvex
