/*
 * Drives OutputWriter against a scripted office and checks both the calls the office records and
 * the files left in a scratch folder. The Writer fixture prepares a text file and two picture
 * folders, then runs either the .doc or the .docx flavour, while switches on the office choose
 * which step fails. The tests fix when a document is saved, when the text falls back to a copy
 * named with a .txt suffix, and where the two flavours part ways.
 */
#include "wordauto/output_writer.h"

#include "common/folder_helpers.h"
#include "common/paths.h"
#include "support/recording_progress.h"
#include "support/scratch_folder.h"
#include "support/scripted_office.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvex {
namespace {

using test::ReadFile;
using test::ScratchFolder;
using test::ScriptedOffice;
using test::WriteFile;
using ::testing::ElementsAre;

// Members initialise in declaration order, so scratch and saveCount exist before context takes the
// scratch path and their addresses.
struct Writer {
    ScratchFolder scratch;
    ScriptedOffice office;
    std::int32_t saveCount = 0;
    test::RecordingProgress status;
    // Only ForDoc passes this context; ForDocx gets the folder alone, which is why docx runs leave
    // saveCount at 0.
    DocOfficeContext context { "/home/ann/in.doc", scratch.Path(), &saveCount, &status };
    std::string text = scratch / "salvaged.txt";

    Writer()
    {
        // CRLF endings let the fallback test compare the .txt copy byte for byte with this text.
        WriteFile(text, "First line\r\nsecond\r\n");
        CDirectoryManager().CreateFolderPath(scratch / "pictures/");
        CDirectoryManager().CreateFolderPath(scratch / "Media/");
        for (const char* picture : { "Image0.Png", "Image1.Jpg" }) {
            WriteFile(scratch / "pictures/" + picture, "picture");
            WriteFile(scratch / "Media/" + picture, "picture");
        }
    }
    WrittenOutput ForDoc()
    {
        return OutputWriter(office).WriteForDoc(context, scratch / "in.doc_TEXT.doc", text);
    }
    WrittenOutput ForDocx()
    {
        return OutputWriter(office).WriteForDocx(scratch.Path(), scratch / "in.docx_TEXT.doc", text);
    }
};

TEST(OutputWriter, BuildsTheDocumentInTheOrderTheOfficeIsAsked)
{
    Writer writer;
    const WrittenOutput written = writer.ForDoc();
    EXPECT_TRUE(written.outcome.IsDone());
    EXPECT_EQ(written.path, writer.scratch / "in.doc_TEXT.doc");
    auto& calls = writer.office.calls;
    // Guards the indexing and the end() - 6 slice below, which would read out of range on a
    // shorter log.
    ASSERT_GE(calls.size(), 9u);
    EXPECT_EQ(calls[0], "Create");
    EXPECT_EQ(calls[1], "Add");
    EXPECT_EQ(writer.office.CallsOf("AddPicture").size(), 2u);
    // Only the tail is fixed: pictures may come between Add and InsertFile, but insertion, font,
    // save, close and quit must end the log in this order.
    EXPECT_THAT(std::vector<std::string>(calls.end() - 6, calls.end()),
        ElementsAre("InsertFile " + writer.text, "SetStart 1", "FontName Times New Roman",
            "SaveAs " + writer.scratch / "in.doc_TEXT.doc", "Close 0", "Quit"));
    EXPECT_EQ(writer.saveCount, 1);
    EXPECT_EQ(writer.status.texts.front(), "Writing text to file...");
    EXPECT_FALSE(PathExists(writer.scratch / "in.doc_TEXT.doc.txt"));
}

TEST(OutputWriter, WithoutAnOfficeWritesAPlainTextCopyOnce)
{
    Writer writer;
    writer.office.startable = false;
    const WrittenOutput written = writer.ForDoc();
    EXPECT_EQ(written.outcome.Status(), OutcomeStatus::Partial);
    EXPECT_EQ(written.outcome.Reason().rfind("The office could not be started: ", 0), 0u)
        << written.outcome.Reason();
    EXPECT_EQ(written.path, writer.scratch / "in.doc_TEXT.doc.txt");
    EXPECT_FALSE(PathExists(writer.scratch / "in.doc_TEXT.doc"));
    EXPECT_EQ(ReadFile(writer.scratch / "in.doc_TEXT.doc.txt"), "First line\r\nsecond\r\n");

    // New source text on a second run shows that the first .txt copy is never replaced: that run
    // fails with an empty path.
    WriteFile(writer.text, "other text");
    const WrittenOutput again = writer.ForDoc();
    EXPECT_TRUE(again.outcome.IsFailed());
    EXPECT_TRUE(again.path.empty());
    EXPECT_EQ(ReadFile(writer.scratch / "in.doc_TEXT.doc.txt"), "First line\r\nsecond\r\n")
        << "never overwritten";
    EXPECT_EQ(writer.saveCount, 0);
}

TEST(OutputWriter, TheFlavoursDifferOnARefusedPicture)
{
    Writer doc;
    // A refused picture ends the doc flavour before any save, while the docx flavour saves without
    // that picture.
    doc.office.refusedPictures = { "Image1.Jpg" };
    (void)doc.ForDoc();
    EXPECT_TRUE(doc.office.CallsOf("SaveAs").empty());
    EXPECT_TRUE(PathExists(doc.scratch / "in.doc_TEXT.doc.txt")) << "the whole document is abandoned";

    Writer docx;
    docx.office.refusedPictures = { "Image1.Jpg" };
    EXPECT_TRUE(docx.ForDocx().outcome.IsDone());
    EXPECT_EQ(docx.office.CallsOf("SaveAs").size(), 1u) << "the picture is skipped";
    EXPECT_FALSE(PathExists(docx.scratch / "in.docx_TEXT.doc.txt"));
}

TEST(OutputWriter, ASaveCutShortLeavesNoDocumentUnderItsName)
{
    for (const bool docx : { false, true }) {
        Writer writer;
        // One refused save that still leaves bytes on disk: neither the .doc name nor that name
        // plus x may survive it.
        writer.office.saveRefusals = 1;
        writer.office.refusedSaveBytes = "PK\x03\x04 cut short";
        const WrittenOutput written = docx ? writer.ForDocx() : writer.ForDoc();
        const std::string name = writer.scratch / (docx ? "in.docx_TEXT.doc" : "in.doc_TEXT.doc");
        EXPECT_FALSE(PathExists(name)) << docx;
        EXPECT_FALSE(PathExists(name + "x")) << docx;
        EXPECT_EQ(written.path, name + ".txt") << "the text is kept as plain text";
    }
}

// The office dies closing a document it has saved: the document is whole, kept and named.
TEST(OutputWriter, ADocumentSavedBeforeTheOfficeDiedIsKept)
{
    for (const bool docx : { false, true }) {
        Writer writer;
        writer.office.closeDies = true;
        writer.office.savedBytes = "PK\x03\x04 saved";
        const WrittenOutput written = docx ? writer.ForDocx() : writer.ForDoc();
        // Only the docx flavour renames by content, so the saved bytes land under .docx there and
        // stay under .doc for the doc flavour.
        const std::string name = writer.scratch / (docx ? "in.docx_TEXT.docx" : "in.doc_TEXT.doc");
        EXPECT_TRUE(written.outcome.IsDone()) << docx;
        EXPECT_EQ(written.path, name) << docx;
        EXPECT_EQ(ReadFile(name), "PK\x03\x04 saved");
        EXPECT_FALSE(PathExists(name + ".txt")) << "no plain-text stand-in beside it";
        EXPECT_EQ(writer.saveCount, docx ? 0 : 1);
    }
}

TEST(OutputWriter, TheFlavoursDifferOnARefusedTextInsertion)
{
    Writer doc;
    doc.office.refuseInsertFile = true;
    std::string longText(70000, 'a');
    // The zero at index 100 comes long before the 65536-byte mark, so it decides the cut: 100
    // characters reach the selection, not 65536.
    longText[100] = '\0';
    WriteFile(doc.text, longText);
    (void)doc.ForDoc();
    EXPECT_EQ(doc.office.selectionText, std::u16string(100, u'a')) << "the first 64 KiB, up to a zero byte";
    EXPECT_EQ(doc.office.CallsOf("SaveAs").size(), 1u);

    Writer docx;
    docx.office.refuseInsertFile = true;
    (void)docx.ForDocx();
    EXPECT_TRUE(docx.office.CallsOf("SaveAs").empty());
    EXPECT_TRUE(PathExists(docx.scratch / "in.docx_TEXT.doc.txt"));
}

TEST(OutputWriter, TheFlavoursDifferWithoutANewDocument)
{
    Writer doc;
    // Without a new document the doc flavour quits the office and fails with no text copy, while
    // the docx flavour still writes one.
    doc.office.addYieldsDocument = false;
    EXPECT_TRUE(doc.ForDoc().outcome.IsFailed());
    EXPECT_EQ(doc.office.calls.back(), "Quit");
    EXPECT_FALSE(PathExists(doc.scratch / "in.doc_TEXT.doc.txt"));

    Writer docx;
    docx.office.addYieldsDocument = false;
    (void)docx.ForDocx();
    EXPECT_TRUE(PathExists(docx.scratch / "in.docx_TEXT.doc.txt"));
}

TEST(OutputWriter, AFontRefusalIsNoFailure)
{
    Writer writer;
    // Neither a refused font nor a missing font object stops the save; with no font object
    // FontName is never called.
    writer.office.refuseFont = true;
    (void)writer.ForDocx();
    EXPECT_EQ(writer.office.CallsOf("SaveAs").size(), 1u);
    Writer noFont;
    noFont.office.hasFont = false;
    (void)noFont.ForDocx();
    EXPECT_TRUE(noFont.office.CallsOf("FontName").empty());
    EXPECT_EQ(noFont.office.CallsOf("SaveAs").size(), 1u);
}

TEST(OutputWriter, APackageSavedUnderADocNameIsRenamed)
{
    Writer binary;
    (void)binary.ForDocx();
    EXPECT_TRUE(PathExists(binary.scratch / "in.docx_TEXT.doc"));

    Writer package;
    package.office.savedBytes = "PK\x03\x04 a package";
    EXPECT_EQ(package.ForDocx().path, package.scratch / "in.docx_TEXT.docx");
    EXPECT_FALSE(PathExists(package.scratch / "in.docx_TEXT.doc"));
    EXPECT_EQ(ReadFile(package.scratch / "in.docx_TEXT.docx"), "PK\x03\x04 a package");
    EXPECT_EQ(package.office.calls.back(), "Terminate");

    Writer blocked;
    blocked.office.savedBytes = "PK\x03\x04 a package";
    // An existing .docx blocks that move: it stays untouched, the .doc remains and a .txt copy is
    // written as well.
    WriteFile(blocked.scratch / "in.docx_TEXT.docx", "already there");
    (void)blocked.ForDocx();
    EXPECT_EQ(ReadFile(blocked.scratch / "in.docx_TEXT.docx"), "already there");
    EXPECT_TRUE(PathExists(blocked.scratch / "in.docx_TEXT.doc"));
    EXPECT_TRUE(PathExists(blocked.scratch / "in.docx_TEXT.doc.txt"));
}

} // namespace
} // namespace quorvex
