#include "wordauto/output_writer.h"

#include "common/folder_helpers.h"
#include "common/input_file.h"
#include "common/output_file.h"
#include "common/paths.h"
#include "common/text_encoding.h"
#include "wordauto/word_instances.h"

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

// A package that the office saved under the ".doc" name gets the name it deserves.
void RenamePackageToDocx(const std::string& outputPath)
{
    if (!FileStartsWith(outputPath, "PK"))
        return;
    // The name must be free: a rename would replace a file already there.
    if (PathExists(outputPath + "x") || std::rename(outputPath.c_str(), (outputPath + "x").c_str()) != 0)
        throw WordError("cannot rename the saved package");
}

void WriteDocument(OfficeBackend& office, Flavour flavour, DocOfficeContext* context,
    const std::string& picturesFolder, const std::string& outputPath, const std::string& textPath)
{
    if (flavour == Flavour::Doc && context->status != nullptr)
        context->status->SetStatusText("Writing text to file...");
    std::optional<Application> word;
    try {
        word.emplace(office);
    } catch (const WordError&) {
        WriteTextCopy(outputPath, textPath);
        return;
    }
    try {
        auto documents = word->Documents();
        std::optional<Document> document = documents ? documents->Add() : std::nullopt;
        if (!document && flavour == Flavour::Doc) {
            word->Quit();
            return;
        }
        if (document) {
            InsertPictures(*document, picturesFolder, flavour);
            InsertText(*word, textPath, flavour);
            document->SaveAs(outputPath);
            document->Close(0);
            if (flavour == Flavour::Doc)
                ++*context->saveCount;
        } else {
            throw WordError("no open document to insert the text into");
        }
        word->Quit();
        if (flavour == Flavour::Docx) {
            TerminateWordInstances(office);
            RenamePackageToDocx(outputPath);
        }
    } catch (const WordError&) {
        WriteTextCopy(outputPath, textPath);
    }
}

} // namespace

void OutputWriter::WriteForDoc(
    DocOfficeContext& context, const std::string& outputPath, const std::string& textPath)
{
    WriteDocument(m_office, Flavour::Doc, &context, WithTrailingSeparator(context.outputFolder) + "pictures/",
        outputPath, textPath);
}

void OutputWriter::WriteForDocx(
    const std::string& destinationFolder, const std::string& outputPath, const std::string& textPath)
{
    WriteDocument(m_office, Flavour::Docx, nullptr, WithTrailingSeparator(destinationFolder) + "Media/",
        outputPath, textPath);
}

void WriteTextCopy(const std::string& outputPath, const std::string& textPath)
{
    (void)CopyFileToNewName(textPath, outputPath + ".txt"); // never over an existing file
}

} // namespace quorvex
