#include "binarydoc/doc_repairer.h"

#include "binarydoc/compound_file_parser.h"
#include "binarydoc/picture_salvage.h"
#include "common/file_kind.h"
#include "common/folder_helpers.h"
#include "common/input_file.h"
#include "common/output_file.h"
#include "common/paths.h"
#include "wordauto/output_writer.h"
#include "wordauto/word_instances.h"
#include "wordauto/word_resave.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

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
// How much of the document's text is compared with the office's document.
constexpr std::size_t kComparedTextBytes = 65536;
// How many of the office's first words are compared with runs of text.
constexpr std::size_t kComparedWords = 2000;

// The words of a text file's first bytes (UTF-8: the bytes of a character beyond ASCII are
// part of a word), for comparing two readings of one document.
std::vector<std::string> WordsOfText(const std::string& path, std::size_t maxBytes)
{
    std::vector<std::string> words;
    InputFile file;
    if (!file.Open(path))
        return words;
    std::string text(static_cast<std::size_t>(std::min<std::uint64_t>(file.Length(), maxBytes)), '\0');
    text.resize(file.ReadAt(0, std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size())));
    std::string word;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 || std::isalnum(byte) != 0) {
            word.push_back(c);
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            word.clear();
        }
    }
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

// The words our own reader gets from the first bytes of the text of a document the office
// wrote (none when it reads none well). Only one parser may exist at a time: call it when no
// other does.
std::vector<std::string> WordsOfWrittenDocument(const std::string& path, std::size_t maxBytes)
{
    CQuorvexCompoundFileParser parser;
    if (!parser.OpenInput(path).Succeeded())
        return {};
    const WrittenOutput text = parser.ReadDocumentText();
    std::vector<std::string> words;
    if (text.outcome.IsDone())
        words = WordsOfText(text.path, maxBytes);
    if (!text.path.empty())
        (void)unlink(text.path.c_str());
    return words;
}

// How many of words are matched by words of others, each of others matching once: a text
// that kept a quarter of the document still holds most of its common words at least once.
std::size_t CountFoundIn(std::span<const std::string> words, std::span<const std::string> others)
{
    std::unordered_map<std::string_view, std::size_t> left;
    for (const std::string& word : others)
        ++left[word];
    std::size_t found = 0;
    for (const std::string& word : words) {
        const auto it = left.find(word);
        if (it != left.end() && it->second > 0) {
            --it->second;
            ++found;
        }
    }
    return found;
}

// The document's text as written for the user, with the words it is compared by.
struct DocumentTextWords {
    std::string path;
    std::vector<std::string> words;
    // Read through the document's structure (or its FIB's range), not gathered from the runs
    // of text of the whole input, which hold other streams' text too.
    bool structured = false;
};

// The document the office made is what a user opens first, unless most of its own words are
// not in the document's text, or it has lost most of the words of a text read through the
// document's structure: the office accepts a document laid together from streams that were
// not the document's own, and shows it empty or as nonsense.
void PreferCleanDocumentText(RepairOutputs& outputs, const DocumentTextWords& text)
{
    const int first = outputs.OpenFirst();
    if (first < 0 || text.path.empty() || text.words.empty())
        return;
    const RepairOutput& office = outputs.Items()[static_cast<std::size_t>(first)];
    const bool made
        = office.kind == OutputKind::ResavedDocument || office.kind == OutputKind::RebuiltDocument;
    if (!made || LowerExtension(office.path) != ".doc")
        return;
    const std::vector<std::string> officeWords = WordsOfWrittenDocument(office.path, kComparedTextBytes * 16);
    const bool lostWords = text.structured && CountFoundIn(text.words, officeWords) * 2 < text.words.size();
    // The office's text from its start, no longer than the compared part of a structured text
    // (runs of text are compared further, and the document's own text is only part of them).
    const std::size_t compared = text.structured ? text.words.size() : kComparedWords;
    const std::span<const std::string> officeStart
        = std::span(officeWords).first(std::min(officeWords.size(), compared));
    const bool strangeWords = CountFoundIn(officeStart, text.words) * 2 < officeStart.size();
    if (lostWords || strangeWords)
        outputs.PreferToOpenFirst(text.path);
}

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
    DocumentTextWords documentText;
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
                const Outcome structure
                    = parser.SalvageStructure([&](const std::string& rebuilt, bool expectsText) {
                          WrittenOutput saved = ResaveDocThroughWord(m_office, context, rebuilt, expectsText);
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
                if (written.outcome.IsDone()) {
                    // Text read through the structure, or from the FIB's range where it reads
                    // as text, is clean; runs of text are compared over a longer stretch.
                    const WordTextSource source = parser.DocumentTextSource();
                    documentText.structured = text.outcome.IsDone() || source == WordTextSource::FibRange;
                    if (documentText.structured || source == WordTextSource::None) {
                        documentText.path = written.path;
                        documentText.words = WordsOfText(text.path,
                            documentText.structured ? kComparedTextBytes : kComparedTextBytes * 16);
                    }
                }
                reasons.Add(written.outcome.WithContext("The document's text document: "));
                (void)unlink(text.path.c_str());
            }
        }
        const CQuorvexCompoundFileParser::SalvageTextPaths texts = parser.SalvageTexts();
        for (const TextDocument& document : kTextDocuments) {
            const std::string& text = document.mode == 0 ? texts.mode0 : texts.mode1;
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
    PreferCleanDocumentText(outputs, documentText);
    m_timer.Kill();
    outputs.AddPictures(WithTrailingSeparator(fileFolder) + "pictures/");
    const Outcome outcome = JudgeOutcome(outputs, reasons);
    return { outcome, std::move(outputs) };
}

} // namespace quorvex
