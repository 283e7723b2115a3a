/*
 * Tests the office re-save helpers against a scripted office: matching legacy Word versions,
 * probing whether an office starts, re-saving binary documents with ResaveDocThroughWord and
 * packages with ResaveDocxThroughWord. The DocResave fixture runs the doc re-save with a context
 * whose save counter the tests read, while the office's switches for refusals, deaths, filters and
 * read text steer each path. The cases fix the output naming, the retry order after a refused open
 * or save, the separate-process conversion used when opening ends the office, and the checks on
 * what the office read before anything is saved.
 */
#include "wordauto/word_resave.h"

#include "common/folder_helpers.h"
#include "common/paths.h"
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

// Matching is exact: a suffix, a missing minor part, a leading space, another product's version
// string and the empty string are each rejected.
TEST(IsLegacyWordVersion, MatchesTheElevenVersionsExactly)
{
    for (const char* version :
        { "1.0", "1.1", "1.1a", "2.0", "6.0", "7.0", "8.0", "8.5", "9.0", "10.0", "11.0" })
        EXPECT_TRUE(IsLegacyWordVersion(version)) << version;
    for (const char* version : { "12.0", "16.0", "11.0a", "11", " 11.0", "LibreOffice 7.4.7.2", "" })
        EXPECT_FALSE(IsLegacyWordVersion(version)) << version;
}

TEST(OfficeAvailability, StartsAndQuitsAnInstance)
{
    ScriptedOffice office;
    // Each probe starts an instance and quits it; the three probes made before startable is
    // cleared give the three Quit calls.
    EXPECT_TRUE(IsWordInstalled(office));
    EXPECT_FALSE(IsLegacyWordOrMissing(office));
    office.version = "11.0";
    EXPECT_TRUE(IsLegacyWordOrMissing(office));
    EXPECT_EQ(office.CallsOf("Quit").size(), 3u);
    // An office that cannot start counts as not installed, and therefore as legacy-or-missing.
    office.startable = false;
    EXPECT_FALSE(IsWordInstalled(office));
    EXPECT_TRUE(IsLegacyWordOrMissing(office));
}

// Runs the doc re-save on a fixed copy path and reduces its result to success or failure; the
// context carries no progress object, so these runs must work without one.
struct DocResave {
    ScratchFolder scratch;
    ScriptedOffice office;
    std::int32_t saveCount = 0;
    DocOfficeContext context { "/home/ann/Letters/Quarterly REPORT.docx", scratch.Path(), &saveCount,
        nullptr };

    bool Run() { return static_cast<bool>(ResaveDocThroughWord(office, context, "/tmp/copy-of-input.doc")); }
};

TEST(ResaveDocThroughWord, SavesUnderTheInputNameThenRepFileNames)
{
    DocResave resave;
    EXPECT_TRUE(resave.Run());
    EXPECT_TRUE(resave.Run());
    EXPECT_EQ(resave.saveCount, 2);
    // The first save takes the input's file name in the output folder and the second uses
    // RepFile1.doc; each run opens the copy rather than the input and closes without saving
    // changes.
    EXPECT_THAT(resave.office.CallsOf("SaveAs"),
        ElementsAre("SaveAs " + resave.scratch / "Quarterly REPORT.docx",
            "SaveAs " + resave.scratch / "RepFile1.doc"));
    EXPECT_THAT(resave.office.CallsOf("Open"),
        ElementsAre("Open /tmp/copy-of-input.doc format=true repair noencodingdialog",
            "Open /tmp/copy-of-input.doc format=true repair noencodingdialog"));
    EXPECT_EQ(resave.office.calls.front(), "Terminate") << "our own instances are ended first";
    EXPECT_THAT(resave.office.CallsOf("Close"), ElementsAre("Close 0", "Close 0"));
}

TEST(ResaveDocThroughWord, ALongPathStartsWithRepFile0)
{
    DocResave resave;
    // The folder is padded to 250 characters, 251 with the slash; with it the input name is not
    // used and numbering starts at RepFile0.doc.
    resave.context.outputFolder
        = resave.scratch.Path() + std::string(250 - resave.scratch.Path().size(), 'd') + "/";
    CDirectoryManager().CreateFolderPath(resave.context.outputFolder);
    EXPECT_TRUE(resave.Run());
    EXPECT_THAT(resave.office.CallsOf("SaveAs"),
        ElementsAre("SaveAs " + resave.context.outputFolder + "RepFile0.doc"));
}

TEST(ResaveDocThroughWord, RetriesTheOpenWithFormat3AndTheSaveInLowerCase)
{
    DocResave resave;
    // One refused open is retried with format 3 instead of true, and one refused save is retried
    // under the lowercased input name with a .doc extension; only the successful save is counted.
    resave.office.openRefusals = 1;
    resave.office.saveRefusals = 1;
    EXPECT_TRUE(resave.Run());
    EXPECT_THAT(resave.office.CallsOf("Open"),
        ElementsAre("Open /tmp/copy-of-input.doc format=true repair noencodingdialog",
            "Open /tmp/copy-of-input.doc format=3 repair noencodingdialog"));
    EXPECT_THAT(resave.office.CallsOf("SaveAs"),
        ElementsAre("SaveAs " + resave.scratch / "Quarterly REPORT.docx",
            "SaveAs " + resave.scratch / "quarterly report.doc"));
    EXPECT_EQ(resave.saveCount, 1);
}

TEST(ResaveDocThroughWord, FailsWhenTheOfficeRefusesTwiceOrIsMissing)
{
    DocResave refusedOpen;
    refusedOpen.office.openRefusals = 2;
    EXPECT_FALSE(refusedOpen.Run());
    EXPECT_TRUE(refusedOpen.office.CallsOf("Quit").empty())
        << "an early return leaves the instance to the next sweep";

    DocResave refusedSave;
    // Two refused saves fail and count nothing.
    refusedSave.office.saveRefusals = 2;
    EXPECT_FALSE(refusedSave.Run());
    EXPECT_EQ(refusedSave.saveCount, 0);

    // A name starting with ".docx" gets no second save; the document is closed all the same.
    DocResave hidden;
    hidden.context.inputPath = "/home/ann/.DOCX-notes";
    hidden.office.saveRefusals = 1;
    EXPECT_TRUE(hidden.Run());
    EXPECT_EQ(hidden.office.CallsOf("SaveAs").size(), 1u);
    EXPECT_EQ(hidden.saveCount, 1);

    DocResave missing;
    missing.office.startable = false;
    EXPECT_FALSE(missing.Run());
    EXPECT_EQ(missing.saveCount, 0);

    DocResave noDocument;
    // An open that yields no document is reported as success, yet nothing is saved or counted.
    noDocument.office.openYieldsDocument = false;
    EXPECT_TRUE(noDocument.Run());
    EXPECT_EQ(noDocument.saveCount, 0);
}

TEST(OfficeResaves, ADocumentWhoseReadingEndsTheOfficeIsConvertedByAProcessOfItsOwn)
{
    for (const bool converts : { true, false }) {
        DocResave doc;
        // The first open ends the office; instead of reopening, the helper converts the copy in a
        // separate process straight to the first output name, and the outcome follows that
        // conversion.
        doc.office.openDeaths = 1;
        doc.office.convertsInOwnProcess = converts;
        const WrittenOutput saved = ResaveDocThroughWord(doc.office, doc.context, "/tmp/copy-of-input.doc");
        EXPECT_EQ(saved.outcome.Succeeded(), converts) << saved.outcome.Reason();
        EXPECT_EQ(doc.office.CallsOf("Open").size(), 1u)
            << "no second open of a document that ended the office";
        EXPECT_THAT(doc.office.CallsOf("Convert"),
            ElementsAre("Convert /tmp/copy-of-input.doc -> " + doc.scratch / "Quarterly REPORT.docx"));
        EXPECT_EQ(doc.saveCount, converts ? 1 : 0);
        if (!converts) {
            // On failure both reasons are joined with a semicolon, the open failure first.
            EXPECT_THAT(saved.outcome.Reason(),
                ::testing::HasSubstr("The office could not open the document: the office went away; Read by "
                                     "an office process of its own: the conversion made no document"));
        }

        ScratchFolder scratch;
        ScriptedOffice office;
        office.openDeaths = 1;
        office.convertsInOwnProcess = converts;
        // The docx helper takes the same route: the target exists exactly when the conversion
        // produces it.
        const WrittenOutput docx = ResaveDocxThroughWord(office, "/tmp/in.docx", scratch / "a.docx");
        EXPECT_EQ(docx.outcome.Succeeded(), converts) << docx.outcome.Reason();
        EXPECT_EQ(PathExists(scratch / "a.docx"), converts);
    }

    // A refusal is not a death: the office's answer stands, nothing is converted.
    DocResave refused;
    refused.office.openRefusals = 2;
    refused.office.convertsInOwnProcess = true;
    EXPECT_FALSE(refused.Run());
    EXPECT_TRUE(refused.office.CallsOf("Convert").empty());
}

TEST(ResaveDocThroughWord, SavesNothingWhenTheOfficeDidNotReadAWordDocument)
{
    // Each case sets the filter the office reports having used and the text it read, and says
    // whether the re-save should keep the result.
    const struct {
        const char* filter;
        std::u16string text;
        bool accepted;
        bool expectsText = false; // the document should show text
    } cases[] = {
        { "MS Word 97", u"Dear Ann,\nthe figures are in.\n", true },
        { "MS Word 95", u"Caf\u00E9 \u00E0 la cr\u00E8me, \u0416\u0443\u0440\u043D\u0430\u043B\n", true },
        { "MS WinWord 6.0", u"", true },
        { "Rich Text Format", u"Minutes\n", true },
        { "Text (encoded)", u"Dear Ann,\n", false },
        { "", u"Dear Ann,\n", false },
        { "MS Word 97", u"\u00EC\u00A5\u00C1\u0001bjbjU\u0010U\u0010 Dear Ann", false },
        { "MS Word 97", u"\u00D0\u00CF\u0011\u00E0\u00A1\u00B1\u001A\u00E1 then text", false },
        // A directory read as text, its zero bytes shown as some character.
        { "MS WinWord 6.0", u"W0o0r0d0D0o0c0u0m0e0n0t000000 \u00FF\u00FF00O0b0j0e0c0t", false },
        { "MS Word 97", u"Open the WordDocument stream, W o r d D o c u m e n t", true },
        // One odd character in twenty is still a document; more are the file's bytes.
        { "MS Word 97", std::u16string(19, u'a') + u"\u0001", true },
        { "MS Word 97", std::u16string(18, u'a') + u"\u0001\u0002", false },
        { "MS Word 97", std::u16string(18, u'a') + u"\u0081\uFFFD", false },
        // A rebuilt document with text the office did not read: its text was lost.
        { "MS Word 97", u"", false, true },
        { "MS WinWord 6.0", u" \r\n\t\u00A0", false, true },
        { "MS Word 97", u"\nDear Ann", true, true },
    };
    for (const auto& c : cases) {
        DocResave resave;
        resave.office.importFilter = c.filter;
        resave.office.documentText = c.text;
        // Word 97, Word 95, WinWord 6.0 and Rich Text filters pass, while a text import or no
        // filter fails. The odd-character limit works out as 1 in 20 (5%) passing and 2 in 20
        // (10%) failing, and with expectsText set, text that is empty or holds only whitespace and
        // a no-break space is refused.
        const WrittenOutput written
            = ResaveDocThroughWord(resave.office, resave.context, "/tmp/copy.doc", c.expectsText);
        EXPECT_EQ(static_cast<bool>(written), c.accepted) << c.filter;
        EXPECT_EQ(resave.office.CallsOf("SaveAs").size(), c.accepted ? 1u : 0u) << c.filter;
        EXPECT_EQ(resave.saveCount, c.accepted ? 1 : 0);
        // Accepted or not, the document is closed exactly once without saving changes.
        EXPECT_THAT(resave.office.CallsOf("Close"), ElementsAre("Close 0"));
        if (!c.accepted) {
            EXPECT_TRUE(written.outcome.IsFailed());
            EXPECT_TRUE(written.path.empty());
            EXPECT_EQ(written.outcome.Reason().rfind("Nothing saved: ", 0), 0u) << written.outcome.Reason();
        }
    }
}

TEST(ResaveDocxThroughWord, TrustsACurrentOfficeAndChecksWhatALegacyWordWrote)
{
    ScratchFolder scratch;
    ScriptedOffice office;
    const std::string target = scratch / "Report.docx";
    // A current office opens the file with no format, stays hidden and has its saved bytes taken
    // as they are.
    EXPECT_TRUE(ResaveDocxThroughWord(office, "/tmp/in.docx", target));
    EXPECT_THAT(
        office.CallsOf("Open"), ElementsAre("Open /tmp/in.docx format=missing repair noencodingdialog"));
    EXPECT_TRUE(office.CallsOf("SetVisible").empty());
    EXPECT_EQ(ReadFile(target), "saved by the office");

    // With version 11.0 the written file is inspected: bytes the test calls a package are kept, a
    // binary document is refused and its file deleted.
    office.version = "11.0";
    office.savedBytes = "PK\x03\x04 a package";
    EXPECT_TRUE(ResaveDocxThroughWord(office, "/tmp/in.docx", target));
    office.savedBytes = "\xD0\xCF\x11\xE0 a binary document";
    EXPECT_FALSE(ResaveDocxThroughWord(office, "/tmp/in.docx", target));
    EXPECT_FALSE(PathExists(target)) << "a rejected file is deleted";
}

TEST(ResaveDocxThroughWord, LeavesNoFileOfItsOwnAfterAFailure)
{
    ScratchFolder scratch;
    ScriptedOffice office;
    // A refused save must not leave a partial target behind, and an office that cannot start fails
    // before writing anything.
    office.saveRefusals = 1;
    EXPECT_FALSE(ResaveDocxThroughWord(office, "/tmp/in.docx", scratch / "a.docx"));
    EXPECT_FALSE(PathExists(scratch / "a.docx"));
    office.startable = false;
    EXPECT_FALSE(ResaveDocxThroughWord(office, "/tmp/in.docx", scratch / "a.docx"));
}

TEST(ResaveDocxThroughWord, RefusesWhatTheOfficeDidNotReadAsTheDocument)
{
    const struct {
        const char* what;
        std::string filter;
        std::u16string text;
        bool mainPartHoldsText;
        bool accepted;
    } cases[] = {
        { "a Word document with text", "MS Word 2007 XML", u"Hello\n", true, true },
        { "read as a workbook", "Calc MS Excel 2007 XML", u"Hello\n", true, false },
        { "no text where the main part holds some", "MS Word 2007 XML", u"\n \n\t", true, false },
        { "no text, and none expected", "MS Word 2007 XML", u"", false, true },
        { "the office does not say its filter", "", u"text", true, true },
    };
    for (const auto& c : cases) {
        ScratchFolder scratch;
        ScriptedOffice office;
        office.importFilter = c.filter;
        office.documentText = c.text;
        // A workbook filter is refused; whitespace-only text is refused only when the main part is
        // expected to hold text; an unreported filter is let through.
        const WrittenOutput saved = ResaveDocxThroughWord(office, "/tmp/in.docx", scratch / "a.docx",
            DocxExpectation { .mainPartHoldsText = c.mainPartHoldsText });
        EXPECT_EQ(saved.outcome.Succeeded(), c.accepted) << c.what << ": " << saved.outcome.Reason();
        EXPECT_EQ(PathExists(scratch / "a.docx"), c.accepted) << c.what;
        EXPECT_EQ(office.CallsOf("SaveAs").size(), c.accepted ? 1u : 0u) << c.what;
        EXPECT_EQ(office.CallsOf("Close").size(), 1u) << c.what << ": the document is closed either way";
    }
}

} // namespace
} // namespace quorvex
