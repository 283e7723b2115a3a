#include "wordauto/output_writer.h"

#include "common/folder_helpers.h"
#include "common/input_file.h"
#include "common/output_file.h"
#include "common/paths.h"
#include "common/text_encoding.h"
#include "wordauto/word_instances.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

namespace quorvex {
namespace {

constexpr const char* kTextFont = "Times New Roman";
constexpr std::size_t kFallbackTextLimit = 65536;

enum class Flavour { Doc, Docx };

// The first 64 KiB of the text file as 8-bit text up to the first zero byte.
std::u16string FallbackText(const std::string& textPath)
{
    InputFile text;
    if (!text.Open(textPath))
        return {};
    std::vector<std::uint8_t> bytes(kFallbackTextLimit);
    bytes.resize(text.ReadAt(0, bytes));
    const auto zero = std::find(bytes.begin(), bytes.end(), std::uint8_t(0));
    return Windows1252ToUtf16(std::string_view(
        reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(zero - bytes.begin())));
}

void SetTextFont(Selection& selection)
{
    try {
        selection.SetStart(1);
        auto range = selection.Range();
        if (!range)
            return;
        if (auto font = range->Font())
            font->SetName(kTextFont);
    } catch (const WordError&) {
        // the text keeps the document's default font
    }
}

void InsertPictures(Document& document, const std::string& picturesFolder, Flavour flavour)
{
    auto shapes = document.InlineShapes();
    if (!shapes)
        return;
    std::vector<std::string> pictures;
    ListFolderFiles(picturesFolder, pictures);
    for (const std::string& picture : pictures) {
        try {
            shapes->AddPicture(picture);
        } catch (const WordError&) {
            if (flavour == Flavour::Doc)
                throw;
        }
    }
}

void InsertText(Application& word, const std::string& textPath, Flavour flavour)
{
    auto selection = word.Selection();
    if (!selection)
        return;
    try {
        selection->InsertFile(textPath);
    } catch (const WordError&) {
        if (flavour == Flavour::Docx)
            throw;
        selection->SetText(FallbackText(textPath));
    }
    SetTextFont(*selection);
}

// A package that the office saved under the ".doc" name gets the name it deserves; returns
// the name the document has now.
std::string RenamePackageToDocx(const std::string& outputPath)
{
    if (!FileStartsWith(outputPath, "PK"))
        return outputPath;
    // The name must be free: a rename would replace a file already there.
    if (PathExists(outputPath + "x") || std::rename(outputPath.c_str(), (outputPath + "x").c_str()) != 0)
        throw WordError("cannot rename the saved package");
    return outputPath + "x";
}

// The plain-text copy made when the office could not make the document, with why.
WrittenOutput FallBackToTextCopy(
    const std::string& outputPath, const std::string& textPath, const char* what, const std::string& reason)
{
    WrittenOutput copy = WriteTextCopy(outputPath, textPath);
    const std::string why = std::string(what) + ": " + reason;
    if (!copy)
        return { Outcome::Failed(why + "; " + copy.outcome.Reason()), {} };
    return { Outcome::Partial(why + "; the text was saved as plain text"), copy.path };
}

// A document the office saved, counted and under its final name.
std::string KeepSavedDocument(Flavour flavour, DocOfficeContext* context, const std::string& outputPath)
{
    if (flavour == Flavour::Doc)
        ++*context->saveCount;
    return flavour == Flavour::Docx ? RenamePackageToDocx(outputPath) : outputPath;
}

WrittenOutput WriteDocument(OfficeBackend& office, Flavour flavour, DocOfficeContext* context,
    const std::string& picturesFolder, const std::string& outputPath, const std::string& textPath)
{
    if (flavour == Flavour::Doc && context->status != nullptr)
        context->status->SetStatusText("Writing text to file...");
    std::optional<Application> word;
    try {
        word.emplace(office);
    } catch (const WordError& error) {
        return FallBackToTextCopy(outputPath, textPath, "The office could not be started", error.what());
    }
    const bool outputExisted = PathExists(outputPath);
    bool saveReturned = false;
    bool keepTried = false;
    try {
        auto documents = word->Documents();
        std::optional<Document> document = documents ? documents->Add() : std::nullopt;
        if (!document && flavour == Flavour::Doc) {
            word->Quit();
            return { Outcome::Failed("The office made no new document for the text"), {} };
        }
        if (!document)
            throw WordError("no open document to insert the text into");
        InsertPictures(*document, picturesFolder, flavour);
        InsertText(*word, textPath, flavour);
        document->SaveAs(outputPath);
        saveReturned = true;
        document->Close(0);
        word->Quit();
        if (flavour == Flavour::Docx)
            TerminateWordInstances(office);
        keepTried = true;
        return { Outcome::Done(), KeepSavedDocument(flavour, context, outputPath) };
    } catch (const WordError& error) {
        // The office failed after the save returned (it died while closing the document): the
        // document is whole and stays, listed like any other.
        if (saveReturned && !keepTried && PathExists(outputPath)) {
            try {
                return { Outcome::Done(), KeepSavedDocument(flavour, context, outputPath) };
            } catch (const WordError&) {
                // its name is taken: the text is kept as plain text, as below
            }
        }
        // A save that failed part way (a full destination, an office that died) leaves a cut
        // file under the document's name: it goes, so that no half-written document stays.
        if (!saveReturned && !outputExisted)
            (void)unlink(outputPath.c_str());
        return FallBackToTextCopy(
            outputPath, textPath, "The office could not make the text document", error.what());
    }
}

} // namespace

WrittenOutput OutputWriter::WriteForDoc(
    DocOfficeContext& context, const std::string& outputPath, const std::string& textPath)
{
    return WriteDocument(m_office, Flavour::Doc, &context,
        WithTrailingSeparator(context.outputFolder) + "pictures/", outputPath, textPath);
}

WrittenOutput OutputWriter::WriteForDocx(
    const std::string& destinationFolder, const std::string& outputPath, const std::string& textPath)
{
    return WriteDocument(m_office, Flavour::Docx, nullptr,
        WithTrailingSeparator(destinationFolder) + "Media/", outputPath, textPath);
}

WrittenOutput WriteTextCopy(const std::string& outputPath, const std::string& textPath)
{
    const std::string copy = outputPath + ".txt";
    if (!CopyFileToNewName(textPath, copy)) // never over an existing file
        return { Outcome::Failed("The text could not be written to " + copy), {} };
    return { Outcome::Done(), copy };
}

} // namespace quorvex
