#include "wordauto/word_resave.h"

#include "common/input_file.h"
#include "common/paths.h"
#include "common/text_edit.h"
#include "common/text_encoding.h"
#include "wordauto/word_instances.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>

namespace quorvex {
namespace {

constexpr std::array<std::string_view, 11> kLegacyWordVersions
    = { "1.0", "1.1", "1.1a", "2.0", "6.0", "7.0", "8.0", "8.5", "9.0", "10.0", "11.0" };

// Lower case as Windows folds file names: ASCII and the Latin-1 letters.
std::string LowerCaseName(const std::string& name)
{
    std::u16string wide = Utf8ToUtf16(name);
    for (char16_t& c : wide) {
        if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
            c = static_cast<char16_t>(c + 0x20);
    }
    return Utf16ToUtf8(wide);
}

constexpr const char* kSaveRefused = "The office could not save the document";
constexpr const char* kOpenRefused = "The office could not open the document";
constexpr const char* kReadFailed = "The office could not read the document";
constexpr const char* kWhatWasReadUnknown = "The office could not tell what it read";

// Whether a step is the office's reading of the document (not its start, a save or later).
bool IsReadingStep(std::string_view step)
{
    return step == kOpenRefused || step == kReadFailed || step == kWhatWasReadUnknown;
}

Outcome OfficeFailure(const char* what, const WordError& error)
{
    return Outcome::Failed(std::string(what) + ": " + error.what());
}

// The input's name in its output folder, or "RepFile<n>.doc" when that is too long or taken.
std::string ResavedDocumentTarget(const DocOfficeContext& context)
{
    const std::string target = context.outputFolder + FileNameOf(context.inputPath);
    if (Utf16Length(target) > kMaxOutputPathLength || *context.saveCount != 0)
        return context.outputFolder + "RepFile" + std::to_string(*context.saveCount) + ".doc";
    return target;
}

// Saves under the input's name or "RepFile<n>.doc"; a refused save is tried once more under
// the lower-case name with ".doc" for ".docx". Fails when both are refused.
WrittenOutput SaveResavedDocument(Document& document, DocOfficeContext& context)
{
    const std::string name = FileNameOf(context.inputPath);
    std::string target = ResavedDocumentTarget(context);
    try {
        document.SaveAs(target);
    } catch (const WordError& error) {
        const std::string lower = LowerCaseName(name);
        // Such a name has no second spelling to try; the document is closed as if saved.
        if (lower.rfind(".docx", 0) == 0)
            return { Outcome::Partial(OfficeFailure(kSaveRefused, error).Reason()), {} };
        target = context.outputFolder + ReplaceAll(lower, ".docx", ".doc");
        try {
            document.SaveAs(target);
        } catch (const WordError& second) {
            return { OfficeFailure(kSaveRefused, second), {} };
        }
    }
    return { Outcome::Done(), target };
}

// How much of the office's text is looked at to judge what it read.
constexpr std::size_t kTextSampleUnits = 4096;

bool IsWordImportFilter(std::string_view filter)
{
    return filter.starts_with("MS Word") || filter.starts_with("MS WinWord") || filter == "Rich Text Format";
}

// A compound file's directory entry name read as 8-bit text: its letters with the same
// character (what the office made of each zero byte) after each; a space between letters is
// text spaced out, not a zero byte.
bool HoldsDirectoryName(std::u16string_view text, std::u16string_view name)
{
    for (std::size_t at = text.find(name[0]); at != std::u16string_view::npos;
         at = text.find(name[0], at + 1)) {
        if (at + 2 * name.size() > text.size())
            break;
        const char16_t filler = text[at + 1];
        bool spelled = filler != u' ' && filler != u'\u00A0';
        for (std::size_t k = 0; k < name.size() && spelled; ++k)
            spelled = text[at + 2 * k] == name[k] && text[at + 2 * k + 1] == filler;
        if (spelled)
            return true;
    }
    return false;
}

// Text that is the file's own bytes: the compound file's signature, the Word file
// information block's marks or the name of the document's main stream in its directory read
// as characters, or more than one character in twenty that is a control character, undefined
// or replaced.
bool IsRawBytes(std::u16string_view text)
{
    for (const std::u16string_view mark : { std::u16string_view(u"\u00D0\u00CF\u0011\u00E0"),
             std::u16string_view(u"bjbj"), std::u16string_view(u"jbjb") }) {
        if (text.find(mark) != std::u16string_view::npos)
            return true;
    }
    if (HoldsDirectoryName(text, u"WordDocument"))
        return true;
    std::size_t odd = 0;
    for (const char16_t c : text) {
        const bool control = c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r';
        odd += control || (c >= 0x7F && c < 0xA0) || c == 0xFFFD;
    }
    return text.size() >= 20 && odd * 20 > text.size();
}

// How much of the re-read document's text is enough to tell whether it holds any.
constexpr std::size_t kTextLookUnits = 16384;

// Whether the document holds visible text. The sample of its start, one call, answers for most
// documents; the paragraph by paragraph reading, which costs calls per paragraph but looks
// into tables, is for one whose start shows none.
bool ShowsText(Document& document, std::u16string_view sample)
{
    return HoldsVisibleText(sample) || HoldsVisibleText(document.Text(kTextLookUnits));
}

// Why what the office read is not the document (empty when it is).
std::string WhyNotTheDocument(Document& document, bool expectsText)
{
    const std::string filter = document.ImportFilter();
    if (!IsWordImportFilter(filter))
        return "the office read the file "
            + (filter.empty() ? std::string("without a Word filter")
                              : "with the \"" + filter + "\" filter, not a Word filter");
    const std::u16string sample = document.TextSample(kTextSampleUnits);
    if (IsRawBytes(sample))
        return "the text the office read is the file's raw bytes, not the document's text";
    // A rebuilt document whose text was lost opens as an empty document.
    if (expectsText && !ShowsText(document, sample))
        return "the office read no text, and the streams found are not those of a document without text";
    return {};
}

// Why the office's reading of a package is not the document, or nothing when it is: an
// office opens many a package whose main part is missing or not a Word document as an empty
// document of another kind or an empty text, where Word refuses.
std::optional<std::string> RefusalOfWhatWasRead(Document& document, const DocxExpectation& expectation)
{
    const std::string filter = document.ImportFilter();
    if (!IsWordProcessingFilter(filter))
        return "The office read the package as \"" + filter + "\", not as a Word document";
    if (expectation.mainPartHoldsText && !ShowsText(document, document.TextSample(kTextSampleUnits)))
        return std::string(
            "The office read no text from the package although its main document part holds text");
    return std::nullopt;
}

// A document whose reading ended the office is read once more by an office process of its own,
// as `soffice --convert-to` reads it: LibreOffice survives there some loads that end it when
// they come through its API.
Outcome ConvertAfterTheOfficeDied(OfficeBackend& office, const std::string& source, const std::string& target,
    const char* step, const OfficeDied& error)
{
    const Outcome converted = office.ConvertInOwnProcess(source, target);
    if (converted)
        return converted;
    ReasonList reasons;
    reasons.Add(OfficeFailure(step, error));
    reasons.Add("Read by an office process of its own: " + converted.Reason());
    return Outcome::Failed(reasons.Text());
}

} // namespace

bool IsLegacyWordVersion(std::string_view version)
{
    return std::find(kLegacyWordVersions.begin(), kLegacyWordVersions.end(), version)
        != kLegacyWordVersions.end();
}

bool IsWordInstalled(OfficeBackend& office)
{
    try {
        Application word(office);
        try {
            word.Quit();
        } catch (const WordError&) {
        }
        return true;
    } catch (const WordError&) {
        return false;
    }
}

bool IsLegacyWordOrMissing(OfficeBackend& office)
{
    try {
        Application word(office);
        const std::string version = word.Version();
        try {
            word.Quit();
        } catch (const WordError&) {
        }
        return IsLegacyWordVersion(version);
    } catch (const WordError&) {
        return true;
    }
}

WrittenOutput ResaveDocThroughWord(
    OfficeBackend& office, DocOfficeContext& context, const std::string& sourcePath, bool expectsText)
{
    TerminateWordInstances(office);
    const char* step = "The office could not be started";
    try {
        Application word(office);
        step = kOpenRefused;
        word.SetVisible(false);
        WrittenOutput saved { Outcome::Partial("The office opened nothing to save"), {} };
        if (auto documents = word.Documents()) {
            OpenArguments arguments { sourcePath, true, true, true };
            std::optional<Document> document;
            try {
                document = documents->Open(arguments);
            } catch (const OfficeDied&) {
                throw;
            } catch (const WordError&) {
                arguments.format = 3;
                document = documents->Open(arguments); // a second refusal ends the operation
            }
            if (document) {
                step = kReadFailed;
                // A "document" that is the file's bytes read as text is no repair: nothing is
                // saved for it, so that the caller goes on to salvage the structure.
                const std::string notTheDocument = WhyNotTheDocument(*document, expectsText);
                if (!notTheDocument.empty()) {
                    document->Close(0);
                    word.Quit();
                    return { Outcome::Failed("Nothing saved: " + notTheDocument), {} };
                }
                step = kSaveRefused;
                saved = SaveResavedDocument(*document, context);
                if (!saved)
                    return saved;
                document->Close(0);
                ++*context.saveCount;
            }
        }
        step = "The office failed after saving the document";
        word.Quit();
        return saved;
    } catch (const OfficeDied& error) {
        if (!IsReadingStep(step))
            return { OfficeFailure(step, error), {} };
        const std::string target = ResavedDocumentTarget(context);
        const Outcome converted = ConvertAfterTheOfficeDied(office, sourcePath, target, step, error);
        if (!converted)
            return { converted, {} };
        ++*context.saveCount;
        return { converted, target };
    } catch (const WordError& error) {
        return { OfficeFailure(step, error), {} };
    }
}

bool IsWordProcessingFilter(std::string_view filter)
{
    constexpr std::array<std::string_view, 4> kPrefixes
        = { "MS Word", "Office Open XML Text", "writer", "Rich Text" };
    return filter.empty() || std::any_of(kPrefixes.begin(), kPrefixes.end(), [&](std::string_view p) {
        return filter.starts_with(p);
    });
}

bool PassesLegacyAcceptanceCheck(const std::string& path)
{
    return FileStartsWith(path, "PK");
}

WrittenOutput ResaveDocxThroughWord(OfficeBackend& office, const std::string& sourcePath,
    const std::string& targetPath, const DocxExpectation& expectation)
{
    TerminateWordInstances(office);
    const bool targetExisted = PathExists(targetPath);
    Outcome outcome = Outcome::Done();
    const char* step = "The office could not be started";
    try {
        Application word(office);
        step = kOpenRefused;
        if (auto documents = word.Documents()) {
            if (auto document = documents->Open(OpenArguments { sourcePath, std::nullopt, true, true })) {
                step = kWhatWasReadUnknown;
                if (const auto refusal = RefusalOfWhatWasRead(*document, expectation)) {
                    outcome = Outcome::Failed(*refusal);
                    document->Close(0);
                } else {
                    step = kSaveRefused;
                    document->SaveAs(targetPath);
                    document->Close(0);
                }
            }
        }
        step = "The office failed after saving the document";
        word.Quit();
        if (outcome.Succeeded() && IsLegacyWordOrMissing(office)) {
            TerminateWordInstances(office);
            if (!PassesLegacyAcceptanceCheck(targetPath)) {
                outcome
                    = Outcome::Failed("The office's legacy version saved something that is not a package");
                (void)unlink(targetPath.c_str());
            }
        }
    } catch (const OfficeDied& error) {
        outcome = IsReadingStep(step) ? ConvertAfterTheOfficeDied(office, sourcePath, targetPath, step, error)
                                      : OfficeFailure(step, error);
    } catch (const WordError& error) {
        outcome = OfficeFailure(step, error);
    }
    // A failure leaves no file of ours at the target, so that a later re-save may use the
    // same name and the folder is judged on what really worked.
    if (outcome.IsFailed()) {
        if (!targetExisted)
            (void)unlink(targetPath.c_str());
        return { outcome, {} };
    }
    return { outcome, targetPath };
}

} // namespace quorvex
