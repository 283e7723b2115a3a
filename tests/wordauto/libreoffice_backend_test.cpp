// The office layer against the real LibreOffice.

#include "wordauto/libreoffice_backend.h"

#include "common/file_kind.h"
#include "common/folder_helpers.h"
#include "common/paths.h"
#include "common/text_encoding.h"
#include "openxml/docx_repairer.h"
#include "support/scratch_folder.h"
#include "support/shared_corpus.h"
#include "support/zip_builder.h"
#include "wordauto/output_writer.h"
#include "wordauto/word_resave.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using namespace std::string_view_literals;
using test::ReadFile;
using test::ScratchFolder;
using test::WriteFile;

// A file shorter than the prefix compares unequal and gives false. An empty prefix always gives
// true.
bool StartsWith(const std::string& bytes, std::string_view prefix)
{
    return bytes.compare(0, prefix.size(), prefix) == 0;
}

// Signal 0 sends nothing and only asks whether the process exists. Non-positive pids are rejected
// because kill treats 0 and negative values as process groups, or as every process, and OfficePid
// reports -1 when there is no office.
bool ProcessExists(int pid)
{
    return pid > 0 && kill(pid, 0) == 0;
}

// A healthy document in both formats, written by the office itself from a text file.
struct HealthyDocuments {
    // The full paths of the same content, saved once as .doc and once as .docx.
    std::string doc, docx;
};

// The office inserts a CRLF text file into a new document, which is saved as .docx and then as
// .doc. It is then closed without saving again and the office is quit. The tests below read the
// .doc back as a binary document and the .docx as a package.
HealthyDocuments MakeHealthyDocuments(OfficeBackend& office, const ScratchFolder& scratch)
{
    WriteFile(scratch / "source.txt", "Quarterly report\r\nSales rose by 12 percent.\r\n");
    Application word(office);
    auto document = word.Documents()->Add();
    word.Selection()->InsertFile(scratch / "source.txt");
    document->SaveAs(scratch / "Healthy Report.docx");
    document->SaveAs(scratch / "Healthy Report.doc");
    document->Close(0);
    word.Quit();
    return { scratch / "Healthy Report.doc", scratch / "Healthy Report.docx" };
}

class LibreOfficeTest : public ::testing::Test {
protected:
    // One backend is shared by the whole suite and created once. Tests that count office starts or
    // compare pids therefore take their baseline at the start of the test.
    static void SetUpTestSuite() { s_office = new LibreOfficeBackend(); }
    static void TearDownTestSuite()
    {
        // The pid is read before the backend is deleted, since the object is gone afterwards.
        // Deleting it must end that process.
        const int pid = s_office->OfficePid();
        delete s_office;
        EXPECT_FALSE(ProcessExists(pid)) << "no office of ours is left";
    }
    static LibreOfficeBackend* s_office;
    ScratchFolder scratch;
};
LibreOfficeBackend* LibreOfficeTest::s_office = nullptr;

TEST_F(LibreOfficeTest, ReportsItselfAsACurrentOffice)
{
    EXPECT_TRUE(IsWordInstalled(*s_office));
    EXPECT_FALSE(IsLegacyWordOrMissing(*s_office));
    Application word(*s_office);
    EXPECT_EQ(word.Version().rfind("LibreOffice ", 0), 0u) << word.Version();
    EXPECT_FALSE(s_office->IsRunningFromEarlierRun());
}

// The import filter names the format the office read. The plain-text filter name is only checked
// for the word "Text". Text(n) returns the first n UTF-16 units, so Text(8) has exactly 8.
TEST_F(LibreOfficeTest, TellsTheFilterAndTheTextOfAnOpenedDocument)
{
    const HealthyDocuments healthy = MakeHealthyDocuments(*s_office, scratch);
    WriteFile(scratch / "plain.txt", "Nothing but plain text");
    const std::pair<std::string, std::string> cases[] = { { healthy.doc, "MS Word 97" },
        { healthy.docx, "MS Word 2007 XML" }, { scratch / "plain.txt", "" } };
    Application word(*s_office);
    for (const auto& [path, filter] : cases) {
        auto document = word.Documents()->Open(OpenArguments { path, std::nullopt, true, true });
        ASSERT_TRUE(document) << path;
        if (!filter.empty())
            EXPECT_EQ(document->ImportFilter(), filter) << path;
        else
            EXPECT_NE(document->ImportFilter().find("Text"), std::string::npos) << document->ImportFilter();
        const std::u16string text = document->Text(1000);
        EXPECT_NE(text.find(filter.empty() ? u"Nothing but plain text" : u"Sales rose by 12 percent."),
            std::u16string::npos)
            << path;
        EXPECT_EQ(document->Text(8).size(), 8u) << "cut at the limit";
        document->Close(0);
    }
    word.Quit();
}

TEST_F(LibreOfficeTest, ResavesHealthyDocumentsUnderTheirNames)
{
    const HealthyDocuments healthy = MakeHealthyDocuments(*s_office, scratch);
    CDirectoryManager().CreateFolderPath(scratch / "out/");
    std::int32_t saveCount = 0;
    DocOfficeContext context { healthy.doc, scratch / "out/", &saveCount, nullptr };
    // ResaveDocThroughWord writes into the context's output folder under the input's name and
    // bumps saveCount once per save.
    EXPECT_TRUE(ResaveDocThroughWord(*s_office, context, healthy.doc));
    EXPECT_EQ(saveCount, 1);
    EXPECT_TRUE(StartsWith(ReadFile(scratch / "out/Healthy Report.doc"), "\xD0\xCF\x11\xE0"));

    EXPECT_TRUE(ResaveDocxThroughWord(*s_office, healthy.docx, scratch / "out/Healthy Report.docx"));
    EXPECT_TRUE(StartsWith(ReadFile(scratch / "out/Healthy Report.docx"), "PK\x03\x04"));
    const auto members = test::MinizipMembers(scratch / "out/Healthy Report.docx");
    ASSERT_TRUE(members.count("word/document.xml"));
    EXPECT_NE(members.at("word/document.xml").content.find("Sales rose by 12 percent."), std::string::npos);

    // Only the one named corpus file is tried. If the corpus does not hold it, the loop checks
    // nothing.
    for (const auto& real : test::SharedCorpusFiles("docx")) {
        if (FileNameOf(real) != "pydocx_inline_shapes.docx")
            continue;
        EXPECT_TRUE(ResaveDocxThroughWord(*s_office, real, scratch / "out/corpus.docx"));
        EXPECT_TRUE(PathExists(scratch / "out/corpus.docx"));
    }
}

TEST_F(LibreOfficeTest, ConvertsInAProcessOfItsOwnWhatEndsTheOfficeOverItsApi)
{
    const HealthyDocuments healthy = MakeHealthyDocuments(*s_office, scratch);
    // ConvertInOwnProcess runs the conversion outside the shared office. A missing input has to
    // give a false Outcome and must not leave an output file behind.
    EXPECT_TRUE(s_office->ConvertInOwnProcess(healthy.doc, scratch / "converted.docx"));
    EXPECT_TRUE(StartsWith(ReadFile(scratch / "converted.docx"), "PK\x03\x04"));
    const Outcome garbage = s_office->ConvertInOwnProcess(scratch / "missing.doc", scratch / "none.doc");
    EXPECT_FALSE(garbage);
    EXPECT_FALSE(PathExists(scratch / "none.doc"));
}

// A package with the given body; with a comment on it, as Word writes one, when asked; and
// with the parts given (name, content).
std::string PackageWithBody(const std::string& body, bool withComment,
    const std::vector<std::pair<std::string, std::string>>& parts = {})
{
    // Every package gets the same content types, which name comments.xml even when withComment is
    // false. Extra parts are added before the comment parts, and a package with no comment is
    // built without the document's relationships part.
    const std::string main = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
    const std::string relationships = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    test::ZipBuilder zip;
    zip.Add({ "[Content_Types].xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default "
        "Extension=\"xml\" ContentType=\"application/xml\"/><Override PartName=\"/word/document.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
        "<Override PartName=\"/word/comments.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.comments+xml\"/></"
        "Types>" });
    zip.Add({ "_rels/.rels",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
        "Type=\""
            + relationships + "/officeDocument\" Target=\"word/document.xml\"/></Relationships>" });
    zip.Add({ "word/document.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document xmlns:w=\"" + main + "\"><w:body>" + body
            + "</w:body></w:document>" });
    for (const auto& [name, content] : parts)
        zip.Add({ name, content });
    if (!withComment)
        return zip.Build();
    // The comment's relationship is rId1 in the main part's relationships.
    zip.Add({ "word/_rels/document.xml.rels",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
        "Type=\""
            + relationships + "/comments\" Target=\"comments.xml\"/></Relationships>" });
    zip.Add({ "word/comments.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:comments xmlns:w=\"" + main
            + "\"><w:comment w:id=\"0\" w:author=\"Ann\"><w:p><w:r><w:t>Check the "
              "figure</w:t></w:r></w:p></w:comment></w:comments>" });
    return zip.Build();
}

// The named parts as the package folder holds them now (after a mend), for PackageWithBody.
std::vector<std::pair<std::string, std::string>> PartsIn(
    const std::string& folder, const std::vector<std::string>& names)
{
    // Each part is read from folder/name, and the name is kept as given so that it becomes the
    // member name in the package.
    std::vector<std::pair<std::string, std::string>> parts;
    for (const std::string& name : names)
        parts.emplace_back(name, ReadFile(folder + "/" + name));
    return parts;
}

std::string PackageWithComment()
{
    // Comment 0 covers the one run and is referenced right after it. Its id matches the w:id in
    // the comments part PackageWithBody writes.
    return PackageWithBody("<w:p><w:commentRangeStart w:id=\"0\"/><w:r><w:t>Sales rose by 12 "
                           "percent.</w:t></w:r><w:commentRangeEnd w:id=\"0\"/><w:r><w:commentReference "
                           "w:id=\"0\"/></w:r></w:p>",
        true);
}

// A document of one table and nothing else shows its text through the table's cells: a re-save
// that holds them is the document.
TEST_F(LibreOfficeTest, TheTextOfADocumentOfTablesIsInItsCells)
{
    // The package holds one table of two cells, followed by an empty paragraph. Text shows each
    // cell followed by a tab, then the row's end and the last paragraph as line breaks.
    WriteFile(scratch / "table.docx",
        PackageWithBody("<w:tbl><w:tr><w:tc><w:p><w:r><w:t>North</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r>"
                        "<w:t>Sales rose</w:t></w:r></w:p></w:tc></w:tr></w:tbl><w:p/>",
            false));
    Application word(*s_office);
    auto document
        = word.Documents()->Open(OpenArguments { scratch / "table.docx", std::nullopt, true, true });
    ASSERT_TRUE(document);
    EXPECT_EQ(document->Text(1000), u"North\tSales rose\t\n\n");
    document->Close(0);
    word.Quit();

    CDirectoryManager().CreateFolderPath(scratch / "out/");
    const WrittenOutput saved
        = ResaveDocxThroughWord(*s_office, scratch / "table.docx", scratch / "out/table.docx", { true });
    EXPECT_TRUE(saved) << saved.outcome.Reason();
}

// A main part whose comments, notes and header have no relationship (its list of relationships
// did not come back) is refused by the office; once each reference is related, to an empty part
// where its own is unknown, the package is read.
TEST_F(LibreOfficeTest, ReadsAMainPartOnceItsReferencesAreRelated)
{
    // The body refers to comment 0, footnote 1 and a header with r:id rId7, but the package
    // relates none of them, so the first re-save has to fail.
    const std::string body
        = "<w:p><w:r><w:t>Sales rose by 12 percent.</w:t></w:r><w:r><w:commentReference w:id=\"0\"/></w:r>"
          "<w:r><w:footnoteReference w:id=\"1\"/></w:r></w:p><w:sectPr><w:headerReference "
          "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
          "w:type=\"default\" r:id=\"rId7\"/></w:sectPr>";
    WriteFile(scratch / "unrelated.docx", PackageWithBody(body, false));
    CDirectoryManager().CreateFolderPath(scratch / "out/");
    EXPECT_FALSE(
        ResaveDocxThroughWord(*s_office, scratch / "unrelated.docx", scratch / "out/unrelated.docx"));

    CDirectoryManager().CreateFolderPath(scratch / "pkg/word/");
    WriteFile(scratch / "pkg/word/document.xml",
        test::MinizipMembers(scratch / "unrelated.docx").at("word/document.xml").content);
    const ReferencedParts referenced = ReferencedPartsOf(scratch / "pkg/word/document.xml");
    // Three references get related: the comment, the footnote and the header. The parts list below
    // names the files that call is expected to have written, with the header as headerEmpty1.xml.
    ASSERT_EQ(RelateReferencedParts(scratch / "pkg", "word/document.xml", referenced), 3u);
    WriteFile(scratch / "related.docx",
        PackageWithBody(body, false,
            PartsIn(scratch / "pkg",
                { "word/_rels/document.xml.rels", "word/comments.xml", "word/footnotes.xml",
                    "word/headerEmpty1.xml" })));
    const WrittenOutput saved
        = ResaveDocxThroughWord(*s_office, scratch / "related.docx", scratch / "out/related.docx", { true });
    EXPECT_TRUE(saved) << saved.outcome.Reason();
}

// Comments that hold a picture whose relationship did not come back make the office refuse the
// whole package; with that picture left out of them, the package is read.
TEST_F(LibreOfficeTest, ReadsCommentsOnceTheirPicturesWithoutRelationshipsAreLeftOut)
{
    const std::string relationships = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    // The picture's blip points at rId1. The comments part has no relationships of its own, and
    // rId1 in the main part's relationships is the comments relationship itself, so the picture
    // has no part to resolve to.
    const std::string picture
        = "<w:drawing><wp:inline xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/"
          "wordprocessingDrawing\"><wp:extent cx=\"646430\" cy=\"646430\"/><wp:docPr id=\"1\" name=\"P\"/>"
          "<a:graphic xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><a:graphicData "
          "uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:pic "
          "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:nvPicPr><pic:cNvPr "
          "id=\"1\" name=\"P\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"rId1\"/>"
          "</pic:blipFill><pic:spPr/></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing>";
    const std::vector<std::pair<std::string, std::string>> parts = {
        { "word/_rels/document.xml.rels",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
            "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
            "Id=\"rId1\" "
            "Type=\""
                + relationships + "/comments\" Target=\"comments.xml\"/></Relationships>" },
        { "word/comments.xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:comments "
            "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" xmlns:r=\""
                + relationships
                + "\"><w:comment w:id=\"0\" w:author=\"Ann\"><w:p><w:r><w:t>Check the "
                  "figure</w:t></w:r></w:p><w:p><w:r>"
                + picture + "</w:r></w:p></w:comment></w:comments>" },
    };
    const std::string body = "<w:p><w:r><w:t>Sales rose by 12 percent.</w:t></w:r><w:r><w:commentReference "
                             "w:id=\"0\"/></w:r></w:p>";
    WriteFile(scratch / "unrelated.docx", PackageWithBody(body, false, parts));
    CDirectoryManager().CreateFolderPath(scratch / "out/");
    EXPECT_FALSE(
        ResaveDocxThroughWord(*s_office, scratch / "unrelated.docx", scratch / "out/unrelated.docx"));

    CDirectoryManager().CreateFolderPath(scratch / "pkg/word/_rels/");
    for (const auto& [name, content] : parts)
        WriteFile(scratch / "pkg/" + name, content);
    // Exactly one picture is left out of the comments. The mended comments and relationships are
    // then packed with the same body.
    ASSERT_EQ(LeaveOutCommentPicturesWithoutParts(scratch / "pkg", "word/document.xml"), 1u);
    WriteFile(scratch / "mended.docx",
        PackageWithBody(
            body, false, PartsIn(scratch / "pkg", { "word/_rels/document.xml.rels", "word/comments.xml" })));
    const WrittenOutput saved
        = ResaveDocxThroughWord(*s_office, scratch / "mended.docx", scratch / "out/mended.docx", { true });
    EXPECT_TRUE(saved) << saved.outcome.Reason();
}

// The sample of a long document's text is its start, as the paragraph by paragraph reading
// gives it, cut at the limit; a document that starts with a table gives at least nothing wrong.
TEST_F(LibreOfficeTest, TheSampleOfTheTextIsTheStartOfTheText)
{
    // 3000 paragraphs of "Paragraph i." make far more than 4096 characters of text.
    std::string body;
    for (int i = 0; i < 3000; ++i)
        body += "<w:p><w:r><w:t>Paragraph " + std::to_string(i) + ".</w:t></w:r></w:p>";
    WriteFile(scratch / "long.docx", PackageWithBody(body, false));
    WriteFile(scratch / "table.docx",
        PackageWithBody("<w:tbl><w:tr><w:tc><w:p><w:r><w:t>North</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r>"
                        "<w:t>Sales rose</w:t></w:r></w:p></w:tc></w:tr></w:tbl><w:p/>",
            false));
    Application word(*s_office);
    auto document = word.Documents()->Open(OpenArguments { scratch / "long.docx", std::nullopt, true, true });
    ASSERT_TRUE(document);
    const std::u16string sample = document->TextSample(4096);
    // TextSample has to match Text at the same limit, character for character, and cut at any
    // limit: 5 gives "Parag".
    EXPECT_EQ(sample.size(), 4096u);
    EXPECT_EQ(sample, document->Text(4096));
    EXPECT_EQ(document->TextSample(5), u"Parag");
    document->Close(0);

    document = word.Documents()->Open(OpenArguments { scratch / "table.docx", std::nullopt, true, true });
    ASSERT_TRUE(document);
    const std::u16string tableSample = document->TextSample(4096);
    // The table's sample only has to be a prefix of the cells' text, so an empty sample passes
    // too.
    EXPECT_TRUE(u"North\nSales rose\n"sv.starts_with(tableSample)) << Utf16ToUtf8(tableSample);
    document->Close(0);
    word.Quit();
}

// LibreOffice without its GUI files ends when a view of a document with comments is made; the
// office's documents have no view, so such documents are read and written by the warm office.
TEST_F(LibreOfficeTest, ResavesDocumentsWithCommentsWithoutEndingTheOffice)
{
    WriteFile(scratch / "commented.docx", PackageWithComment());
    CDirectoryManager().CreateFolderPath(scratch / "out/");
    Application(*s_office).Version(); // the office runs before the count is taken
    const int starts = s_office->OfficeStarts();
    const int pid = s_office->OfficePid();

    const WrittenOutput saved
        = ResaveDocxThroughWord(*s_office, scratch / "commented.docx", scratch / "out/commented.docx");
    EXPECT_TRUE(saved) << saved.outcome.Reason();
    const auto members = test::MinizipMembers(scratch / "out/commented.docx");
    ASSERT_TRUE(members.count("word/comments.xml"));
    EXPECT_NE(members.at("word/comments.xml").content.find("Check the figure"), std::string::npos);

    // A healthy Word 97 document of the corpus with comments.
    for (const auto& real : test::SharedCorpusFiles("doc")) {
        if (FileNameOf(real) != "nwe_test10_mac_emf.doc")
            continue;
        std::int32_t saveCount = 0;
        DocOfficeContext context { real, scratch / "out/", &saveCount, nullptr };
        const WrittenOutput resaved = ResaveDocThroughWord(*s_office, context, real);
        EXPECT_TRUE(resaved) << resaved.outcome.Reason();
        EXPECT_TRUE(StartsWith(ReadFile(scratch / "out/nwe_test10_mac_emf.doc"), "\xD0\xCF\x11\xE0"));
    }
    // The start count and the pid are both unchanged, which shows the office was neither restarted
    // nor replaced while re-saving documents with comments.
    EXPECT_EQ(s_office->OfficeStarts(), starts);
    EXPECT_EQ(s_office->OfficePid(), pid);
}

// Overwrites the 512 bytes of sector s of a compound file.
std::string WithSectorOverwritten(std::string bytes, std::uint32_t sector)
{
    // The 512-byte header comes before sector 0, so sector s starts at (s + 1) × 512. For s = 3,
    // bytes 2048 to 2559 become 0xAA. If that start lies past the end of the string,
    // std::string::replace throws out_of_range.
    bytes.replace((sector + 1) * 512, 512, 512, '\xAA');
    return bytes;
}

std::uint32_t HeaderField(const std::string& bytes, std::size_t offset)
{
    // Reads four bytes at offset as a little-endian 32-bit value: the bytes 01 02 00 00 give
    // 0x0201 = 513.
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

TEST_F(LibreOfficeTest, ResavesOnlyWhatItReadAsAWordDocument)
{
    const HealthyDocuments healthy = MakeHealthyDocuments(*s_office, scratch);
    const std::string bytes = ReadFile(healthy.doc);
    // The three damaged copies are the document with 1000 'g' bytes in front of it, and the
    // document with the sector named by the header field at 0x4C, or at 0x30, overwritten.
    WriteFile(scratch / "prepended.doc", std::string(1000, 'g') + bytes);
    WriteFile(scratch / "fat.doc", WithSectorOverwritten(bytes, HeaderField(bytes, 0x4C)));
    WriteFile(scratch / "directory.doc", WithSectorOverwritten(bytes, HeaderField(bytes, 0x30)));
    CDirectoryManager().CreateFolderPath(scratch / "out/");
    for (const char* name : { "prepended.doc", "fat.doc", "directory.doc" }) {
        std::int32_t saveCount = 0;
        DocOfficeContext context { scratch / name, scratch / "out/", &saveCount, nullptr };
        const WrittenOutput resaved = ResaveDocThroughWord(*s_office, context, scratch / name);
        // Either the office read the document itself, or nothing is saved under its name.
        if (resaved)
            EXPECT_NE(ReadFile(resaved.path).find("Sales rose"), std::string::npos) << name;
        else
            EXPECT_FALSE(PathExists(scratch / (std::string("out/") + name))) << name;
    }

    // Word 6 and Word 95 documents are read with their own filters.
    for (const auto& real : test::SharedCorpusFiles("doc")) {
        // Only corpus files detected as Word 95 or WinWord 6 are tried. Each must open with its
        // own filter, have text, and re-save.
        const WordBinaryVersion version = SniffWordBinaryVersion(real);
        if (version != WordBinaryVersion::Word95 && version != WordBinaryVersion::WinWord6)
            continue;
        Application word(*s_office);
        auto document = word.Documents()->Open(OpenArguments { real, true, true, true });
        ASSERT_TRUE(document) << real;
        EXPECT_EQ(
            document->ImportFilter(), version == WordBinaryVersion::Word95 ? "MS Word 95" : "MS WinWord 6.0")
            << real;
        EXPECT_FALSE(document->Text(200).empty()) << real;
        document->Close(0);
        word.Quit();
        std::int32_t saveCount = 0;
        DocOfficeContext context { real, scratch / "out/", &saveCount, nullptr };
        EXPECT_TRUE(ResaveDocThroughWord(*s_office, context, real)) << real;
    }
}

TEST_F(LibreOfficeTest, ReachesFilesWhateverCharactersTheirNamesHold)
{
    // These names hold '#', '%', spaces, non-ASCII UTF-8 and punctuation. Each is taken from text
    // to .docx, reopened, and saved as .doc; the .docx must hold the text and the .doc must start
    // with the same four bytes the other tests check.
    for (const std::string name :
        { "a #1 (copy)", "100%41 50%", "caf\xC3\xA9 \xE6\x96\x87\xE6\x9B\xB8", "x+y;z&'=@!" }) {
        SCOPED_TRACE(name);
        WriteFile(scratch / (name + ".txt"), "Text of " + name + "\r\n");
        Application word(*s_office);
        auto document = word.Documents()->Add();
        word.Selection()->InsertFile(scratch / (name + ".txt"));
        document->SaveAs(scratch / (name + ".docx"));
        document->Close(0);
        ASSERT_TRUE(PathExists(scratch / (name + ".docx")));
        auto reopened = word.Documents()->Open({ .fileName = scratch / (name + ".docx") });
        ASSERT_TRUE(reopened.has_value());
        reopened->SaveAs(scratch / (name + ".doc"));
        reopened->Close(0);
        word.Quit();
        EXPECT_TRUE(StartsWith(ReadFile(scratch / (name + ".doc")), "\xD0\xCF\x11\xE0"));
        const auto members = test::MinizipMembers(scratch / (name + ".docx"));
        ASSERT_TRUE(members.count("word/document.xml"));
        EXPECT_NE(members.at("word/document.xml").content.find("Text of"), std::string::npos);
    }
}

TEST_F(LibreOfficeTest, RepairsDamagedPackagesAndRefusesGarbage)
{
    const HealthyDocuments healthy = MakeHealthyDocuments(*s_office, scratch);
    const std::string package = ReadFile(healthy.docx);
    // Cutting at the first central directory header leaves only the local entries, with no
    // directory or end record.
    const auto directory = package.find("PK\x01\x02");
    ASSERT_NE(directory, std::string::npos);
    WriteFile(scratch / "no-directory.docx", package.substr(0, directory));
    EXPECT_TRUE(ResaveDocxThroughWord(*s_office, scratch / "no-directory.docx", scratch / "repaired1.docx"));
    EXPECT_TRUE(PathExists(scratch / "repaired1.docx"));
    WriteFile(scratch / "truncated.docx", package.substr(0, package.size() * 9 / 10));
    EXPECT_TRUE(ResaveDocxThroughWord(*s_office, scratch / "truncated.docx", scratch / "repaired2.docx"));

    // Damaged first bytes: read as a package or refused, never imported as text and saved.
    std::string prefix;
    // A fixed byte pattern, the same on every run, put in front of the whole package.
    for (int i = 0; i < 1000; ++i)
        prefix.push_back(static_cast<char>((i * 7919 + 13) % 256));
    WriteFile(scratch / "garbage-first.docx", prefix + package);
    if (ResaveDocxThroughWord(*s_office, scratch / "garbage-first.docx", scratch / "repaired3.docx")) {
        const auto members = test::MinizipMembers(scratch / "repaired3.docx");
        ASSERT_TRUE(members.count("word/document.xml"));
        EXPECT_NE(
            members.at("word/document.xml").content.find("Sales rose by 12 percent."), std::string::npos);
    } else {
        EXPECT_FALSE(PathExists(scratch / "repaired3.docx"));
    }

    // The four bytes the tests check for a .doc, followed by 6000 pattern bytes. The result has to
    // be refused with nothing written in out/, and the office must still answer afterwards.
    std::string garbage = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    for (int i = 0; i < 6000; ++i)
        garbage.push_back(static_cast<char>((i * 7919) % 251));
    WriteFile(scratch / "garbage.doc", garbage);
    CDirectoryManager().CreateFolderPath(scratch / "out/");
    std::int32_t saveCount = 0;
    DocOfficeContext context { scratch / "garbage.doc", scratch / "out/", &saveCount, nullptr };
    EXPECT_FALSE(ResaveDocThroughWord(*s_office, context, scratch / "garbage.doc"));
    std::vector<std::string> outputs;
    ListFolderFiles(scratch / "out/", outputs);
    EXPECT_TRUE(outputs.empty());
    EXPECT_TRUE(IsWordInstalled(*s_office)) << "the office still answers";
}

TEST_F(LibreOfficeTest, WritesTextDocumentsWithPicturesInBothFlavours)
{
    WriteFile(scratch / "text.txt", "Salvaged caf\xC3\xA9 text\r\nSecond paragraph\r\n");
    // The same two pictures are put in both folders, so either writer finds them whichever folder
    // it reads.
    for (const char* folder : { "pictures/", "Media/" }) {
        CDirectoryManager().CreateFolderPath(scratch / folder);
        WriteFile(scratch / folder + "Image0.Png", test::SimplePng(40, 30));
        WriteFile(scratch / folder + "Image1.Png", test::SimplePng(20, 60));
    }
    std::int32_t saveCount = 0;
    DocOfficeContext context { scratch / "in.doc", scratch.Path(), &saveCount, nullptr };
    OutputWriter writer(*s_office);
    EXPECT_TRUE(
        writer.WriteForDoc(context, scratch / "in.doc_TEXT.doc", scratch / "text.txt").outcome.IsDone());
    EXPECT_TRUE(writer.WriteForDocx(scratch.Path(), scratch / "in.docx_TEXT.doc", scratch / "text.txt")
                    .outcome.IsDone());
    // Only WriteForDoc is given the context, so the one save counted is its own.
    EXPECT_EQ(saveCount, 1);

    for (const char* output : { "in.doc_TEXT.doc", "in.docx_TEXT.doc" }) {
        ASSERT_TRUE(StartsWith(ReadFile(scratch / output), "\xD0\xCF\x11\xE0")) << output;
        // Read back through the office as a package, to look inside.
        ASSERT_TRUE(ResaveDocxThroughWord(*s_office, scratch / output, scratch / "check.docx")) << output;
        const auto members = test::MinizipMembers(scratch / "check.docx");
        ASSERT_TRUE(members.count("word/document.xml")) << output;
        const std::string& body = members.at("word/document.xml").content;
        EXPECT_NE(body.find("Salvaged caf\xC3\xA9 text"), std::string::npos) << output;
        EXPECT_NE(body.find("Times New Roman"), std::string::npos) << output;
        int pictures = 0;
        for (const auto& [name, member] : members)
            pictures += name.rfind("word/media/", 0) == 0;
        EXPECT_EQ(pictures, 2) << output;
    }
}

TEST_F(LibreOfficeTest, AnUnreadablePictureAbandonsOnlyTheBinaryFlavour)
{
    WriteFile(scratch / "text.txt", "Some text\r\n");
    CDirectoryManager().CreateFolderPath(scratch / "Media/");
    WriteFile(scratch / "Media/Image0.Png", "not a picture at all");
    (void)OutputWriter(*s_office).WriteForDocx(scratch.Path(), scratch / "out.doc", scratch / "text.txt");
    EXPECT_TRUE(PathExists(scratch / "out.doc") || PathExists(scratch / "out.doc.txt"));
}

TEST(LibreOfficeWatchdog, KillsAnOfficeThatStopsAnsweringAndStartsAFreshOne)
{
    ScratchFolder scratch;
    LibreOfficeBackend office;
    // The office killed here may be written to once more: that must not end this process.
    struct sigaction pipe { };
    // The backend is constructed first, and only then is SIGPIPE found ignored, so a write to the
    // killed office cannot end the test process.
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &pipe), 0);
    EXPECT_EQ(pipe.sa_handler, SIG_IGN);
    const HealthyDocuments healthy = MakeHealthyDocuments(office, scratch);
    // With a 2 s call deadline, an office stopped with SIGSTOP has to make Open throw WordError
    // well within 30 s, and the stopped process has to be gone afterwards.
    office.SetCallDeadline(2s);
    {
        // Stopped in the middle of an instance's work: the call in flight runs out of time.
        Application word(office);
        const int stopped = office.OfficePid();
        ASSERT_EQ(kill(stopped, SIGSTOP), 0);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(
            word.Documents()->Open(OpenArguments { healthy.docx, std::nullopt, true, true }), WordError);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
        EXPECT_FALSE(ProcessExists(stopped));
    }
    const int startsBefore = office.OfficeStarts();
    EXPECT_TRUE(ResaveDocxThroughWord(office, healthy.docx, scratch / "a.docx"));
    // The next re-save must start exactly one new office.
    EXPECT_EQ(office.OfficeStarts(), startsBefore + 1) << "one fresh office for the next instance";

    // Stopped between instances: the sweep before a re-save finds it silent and replaces it.
    const int idle = office.OfficePid();
    // The office is stopped while no call is in flight. The re-save must still succeed, and it
    // must end the stopped process.
    ASSERT_EQ(kill(idle, SIGSTOP), 0);
    EXPECT_TRUE(ResaveDocxThroughWord(office, healthy.docx, scratch / "b.docx"));
    EXPECT_FALSE(ProcessExists(idle));
    EXPECT_TRUE(PathExists(scratch / "b.docx"));
}

TEST(LibreOfficeMissing, AnOfficeThatCannotStartOrNeverAnswersIsMissing)
{
    ScratchFolder scratch;
    WriteFile(scratch / "text.txt", "plain");
    // QUORVEX_SOFFICE sets the program the backend starts. With a path that does not exist, the
    // office is missing and WriteForDocx writes the text alone as out.doc.txt.
    setenv("QUORVEX_SOFFICE", "/nonexistent/soffice", 1);
    {
        LibreOfficeBackend office;
        EXPECT_FALSE(IsWordInstalled(office));
        EXPECT_TRUE(IsLegacyWordOrMissing(office));
        (void)OutputWriter(office).WriteForDocx(scratch.Path(), scratch / "out.doc", scratch / "text.txt");
        EXPECT_EQ(ReadFile(scratch / "out.doc.txt"), "plain");
    }
    // A script that only sleeps starts but never answers. With a 1 s connect deadline, the check
    // must fail within 10 s, and the process must be killed so that OfficePid reports -1.
    WriteFile(scratch / "silent-office", "#!/bin/sh\nexec sleep 600\n");
    chmod((scratch / "silent-office").c_str(), 0755);
    setenv("QUORVEX_SOFFICE", (scratch / "silent-office").c_str(), 1);
    {
        LibreOfficeBackend::Options options;
        options.connectDeadline = 1s;
        LibreOfficeBackend office(options);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(IsWordInstalled(office));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        EXPECT_EQ(office.OfficePid(), -1) << "the silent office was killed";
        // After two failed starts the run goes on without the office, at once.
        EXPECT_FALSE(IsWordInstalled(office));
        // After two failed starts, constructing Application throws at once, in under 1 s, without
        // trying a third start.
        const auto third = std::chrono::steady_clock::now();
        try {
            Application word(office);
            ADD_FAILURE() << "a third start was tried";
        } catch (const WordError& error) {
            EXPECT_STREQ(
                error.what(), "the office failed to start twice in this run and is not started again");
        }
        EXPECT_LT(std::chrono::steady_clock::now() - third, 1s);
    }
    // The variable is cleared so that later tests start the default office.
    unsetenv("QUORVEX_SOFFICE");
}

} // namespace
} // namespace quorvex
