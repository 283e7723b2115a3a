#include "binarydoc/doc_repairer.h"

#include "binarydoc/compound_file_parser.h"
#include "binarydoc/picture_salvage.h"
#include "common/folder_helpers.h"
#include "common/input_file.h"
#include "common/output_file.h"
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

constexpr const char* kDocumentTextSuffix = "_DOCTEXT";
constexpr const char* kDocumentTextShortName = "DocText.Doc";

} // namespace

std::string DocRepairer::TextDocumentPath(const std::string& fileFolder, const std::string& fileName,
    const std::string& suffix, const std::string& extension, const std::string& shortName)
{
    return PathWithinLimit(fileFolder, fileName + suffix + extension, shortName);
}

DocRepairer::~DocRepairer()
{
    TerminateWordInstances(m_office);
}

WrittenOutput DocRepairer::ResaveCopyOfInput(const InputFile& input, DocOfficeContext& context)
{
    // The office reads an unchanged copy, never the user's file itself.
    const std::string copy = CQuorvexCompoundFileParser::SantempFolderPath() + NewGuidName() + ".doc";
    if (!CopyIntoNewFile(input, copy))
        return { Outcome::Failed("the input could not be copied for the office"), {} };
    WrittenOutput resaved = ResaveDocThroughWord(m_office, context, copy);
    (void)unlink(copy.c_str());
    return resaved;
}

EngineResult DocRepairer::Repair(
    const std::string& inputPath, ProgressSink& progress, const std::string& fileFolder, OutputBudget& budget)
{
    m_timer.Start();
    RepairOutputs outputs;
    ReasonList reasons;
    {
        // The input is opened once; every step reads it through the parser's open file.
        CQuorvexCompoundFileParser parser(&progress);
        const Outcome opened = parser.OpenInput(inputPath);
        reasons.Add(opened);
        // Pictures first: the text documents take in every picture found.
        PictureSalvageState pictures { {}, &m_images, 0, true };
        pictures.budget = &budget;
        SalvagePictures(pictures, parser.Input(), fileFolder, progress);
        if (!pictures.workFolder.empty())
            RemoveFolderTree(pictures.workFolder);
        if (pictures.budgetReached)
            reasons.Add("Pictures were left out: " + budget.Reason());
        std::int32_t saveCount = 0;
        DocOfficeContext context { inputPath, WithTrailingSeparator(fileFolder), &saveCount, &progress };
        // Asked once: the office's answer decides the text documents' format.
        const std::string extension = IsLegacyWordOrMissing(m_office) ? ".doc" : ".docx";
        if (opened.Succeeded()) {
            // The office's own repair of the unchanged file is the best outcome there is.
            const WrittenOutput resaved = ResaveCopyOfInput(parser.Input(), context);
            reasons.Add(resaved.outcome.WithContext("The office's re-save of the document: "));
            outputs.Add(resaved.path, OutputKind::ResavedDocument);
            if (!resaved) {
                const Outcome structure = parser.SalvageStructure([&](const std::string& rebuilt) {
                    WrittenOutput saved = ResaveDocThroughWord(m_office, context, rebuilt);
                    outputs.Add(saved.path, OutputKind::RebuiltDocument);
                    return saved.outcome;
                });
                reasons.Add(structure.WithContext("The rebuilt document: "));
            }
        }
        if (opened.Succeeded()) {
            const WrittenOutput text = parser.ReadDocumentText();
            reasons.Add(text.outcome.WithContext("The document's text: "));
            if (!text.path.empty()) {
                if (!ChargeTextFile(budget, text.path))
                    reasons.Add("The document's text was cut: " + budget.Reason());
                const std::string output = TextDocumentPath(fileFolder, FileNameOf(inputPath),
                    kDocumentTextSuffix, extension, kDocumentTextShortName);
                const WrittenOutput written = OutputWriter(m_office).WriteForDoc(context, output, text.path);
                outputs.Add(written.path,
                    written.outcome.IsDone() ? OutputKind::DocumentText : OutputKind::PlainText);
                reasons.Add(written.outcome.WithContext("The document's text document: "));
                (void)unlink(text.path.c_str());
            }
        }
        for (const TextDocument& document : kTextDocuments) {
            const std::string text = parser.SalvageText(document.mode);
            if (text.empty()) {
                reasons.Add("The salvaged text could not be written to the temporary folder");
                continue;
            }
            // A text file with nothing in it makes no document: an input from which nothing
            // was salvaged must not count as repaired.
            if (!ChargeTextFile(budget, text))
                reasons.Add("The salvaged text was cut: " + budget.Reason());
            if (FileHasContent(text)) {
                const std::string output = TextDocumentPath(
                    fileFolder, FileNameOf(inputPath), document.suffix, extension, document.shortName);
                const WrittenOutput written = OutputWriter(m_office).WriteForDoc(context, output, text);
                outputs.Add(written.path,
                    written.outcome.IsDone() ? OutputKind::TextDocument : OutputKind::PlainText);
                reasons.Add(written.outcome.WithContext("The text document: "));
            }
            (void)unlink(text.c_str());
        }
        progress.SetStatusText("Done");
    }
    m_timer.Kill();
    outputs.AddPictures(WithTrailingSeparator(fileFolder) + "pictures/");
    const Outcome outcome = JudgeOutcome(outputs, reasons);
    return { outcome, std::move(outputs) };
}

} // namespace quorvex
