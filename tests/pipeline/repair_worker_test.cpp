// The worker loop and the dispatch on small inputs made in the tests, with a scripted office.

#include "pipeline/repair_worker.h"

#include "binarydoc/blank_document_template.h"
#include "binarydoc/qt_image_component.h"
#include "common/folder_helpers.h"
#include "common/paths.h"
#include "common/temp_folder.h"
#include "openxml/docx_repairer.h"
#include "support/recording_progress.h"
#include "support/scratch_folder.h"
#include "support/scripted_office.h"
#include "support/zip_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

namespace quorvex {
namespace {

using test::ReadFile;
using test::ScratchFolder;
using test::ScriptedOffice;
using test::WriteFile;
using ::testing::ElementsAre;

// Records each RepairEvents call as a readable line, keeps every row's reason and the last retry
// list shown, and calls onRow after recording, so a test can react to a status, as RunSetup does
// to stop at a given row.
class RecordingEvents final : public RepairEvents {
public:
    std::vector<std::string> lines;
    std::vector<std::string> retryList;
    std::vector<std::string> reasons;
    std::function<void(std::size_t, const std::string&)> onRow;

    void CurrentFileChanged(const std::string& text) override { lines.push_back("current: " + text); }
    void RowChanged(std::size_t row, const std::string& status, const std::string& location,
        const std::string& reason) override
    {
        reasons.push_back(reason);
        // The location is added only when it is non-empty, e.g. "0: Processing..." without it and
        // "0: Done @ <folder>" with it.
        lines.push_back(std::to_string(row) + ": " + status + (location.empty() ? "" : " @ " + location));
        if (onRow)
            onRow(row, status);
    }
    void RunFinishing() override { lines.push_back("finishing"); }
    void ShowRetryList(const RetryList& list) override { retryList = list; }
    void ShowFinalMessage(const std::string& message) override { lines.push_back("message: " + message); }
    ProgressSink& Progress() override { return m_progress; }

private:
    NullProgress m_progress;
};

// A run over inputs in a scratch folder; nothing of the inputs may change.
struct RunSetup {
    ScratchFolder scratch;
    ScriptedOffice office;
    QtImageComponent images;
    NoOfficeTimer timer;
    RecordingEvents events;
    std::vector<std::string> inputs;
    std::vector<std::string> before;

    // Writes the bytes under scratch/in/, creating the parent folders, and keeps both path and
    // bytes; Go later checks that every input still holds exactly those bytes. Inputs become rows
    // in the order they were added.
    std::string Input(const std::string& relative, const std::string& bytes)
    {
        const std::string path = scratch / "in/" + relative;
        CDirectoryManager().CreateFolderPath(path.substr(0, path.rfind('/') + 1));
        WriteFile(path, bytes);
        inputs.push_back(path);
        before.push_back(bytes);
        return path;
    }

    // Builds a job over every input added so far, writing into out/Rec/ unless another folder is
    // given, and runs one worker on this thread. If stopAtRow is set, the worker is asked to stop
    // the moment that row reports Processing, and the StopsBetweenFiles test expects that file to
    // still finish.
    RepairJob Go(std::string runFolder = {})
    {
        if (runFolder.empty())
            runFolder = scratch / "out/Rec/";
        CDirectoryManager().CreateFolderPath(runFolder);
        RepairJob job(inputs, runFolder);
        FileDispatcher dispatcher(office, images, timer);
        RepairWorker worker(job, dispatcher, events);
        if (stopAtRow >= 0) {
            // The lambda captures worker by reference; it is called only from inside worker.Run(),
            // while worker is alive.
            events.onRow = [&](std::size_t row, const std::string& status) {
                if (static_cast<int>(row) == stopAtRow && status == kStatusProcessing)
                    worker.RequestStop();
            };
        }
        worker.Run();
        for (std::size_t i = 0; i < inputs.size(); ++i)
            EXPECT_EQ(ReadFile(inputs[i]), before[i]) << "the input " << inputs[i] << " was changed";
        return job;
    }

    // -1 means never stop; set it before calling Go.
    int stopAtRow = -1;
};

// 4096 zero bytes with the same sentence at the start of each of the eight 512-byte sectors. With
// the office unavailable, this input yields the three text files the tests expect.
std::string TextDocumentBytes()
{
    std::string bytes(4096, '\0');
    const std::string text = "Minutes of the meeting. The budget was approved.";
    for (std::size_t sector = 0; sector < 8; ++sector)
        bytes.replace(sector * 512, text.size(), text);
    return bytes;
}

// Even with no inputs, the worker reports finishing, clears the current-file line with an empty
// text and shows the completion message.
TEST(RepairWorker, AnEmptyListEndsAtOnce)
{
    RunSetup run;
    run.Go();
    EXPECT_THAT(
        run.events.lines, ElementsAre("finishing", "current: ", "message: Saving process is complete."));
}

// Two inputs with the same name in different folders get "Minutes.doc/" and "Minutes.doc(0)/". The
// empty input fails and gets no folder. Without an office, the first file is only Partial, with
// three text outputs.
TEST(RepairWorker, RepairsEachInputIntoAFolderOfItsOwn)
{
    RunSetup run;
    run.office.startable = false; // text copies only
    run.Input("a/Minutes.doc", TextDocumentBytes());
    run.Input("b/Minutes.doc", TextDocumentBytes());
    run.Input("empty.doc", "");
    const RepairJob job = run.Go();
    const std::string out = run.scratch / "out/Rec/";
    EXPECT_THAT(job.statuses, ElementsAre("Done", "Done", "Failed"));
    EXPECT_THAT(job.savedLocations, ElementsAre(out + "Minutes.doc/", out + "Minutes.doc(0)/", ""));
    EXPECT_THAT(test::FilesUnder(out + "Minutes.doc/"),
        ElementsAre(
            "Minutes.doc_DOCTEXT.doc.txt", "Minutes.doc_TEXT(2).doc.txt", "Minutes.doc_TEXT.doc.txt"));
    EXPECT_FALSE(PathExists(out + "empty.doc")) << "a failed input leaves no folder";
    // Every row that is not wholly done says why, in the events and in the job.
    EXPECT_EQ(job.reports[0].outcome.Status(), OutcomeStatus::Partial);
    EXPECT_NE(job.reports[0].outcome.Reason().find("The office could not be started"), std::string::npos)
        << job.reports[0].outcome.Reason();
    EXPECT_EQ(job.reports[0].outputs.Items().size(), 3u);
    EXPECT_EQ(job.reports[2].outcome.Status(), OutcomeStatus::Failed);
    EXPECT_EQ(job.reports[2].outcome.Reason(),
        "nothing could be salvaged: the file is 0 bytes long, too small to hold a Word document")
        << job.reports[2].outcome.Reason();
    EXPECT_TRUE(job.reports[2].outputs.Empty());
    EXPECT_EQ(run.events.reasons.back(), job.reports[2].outcome.Reason());
    // The current-file line comes before the row is marked Processing.
    EXPECT_EQ(run.events.lines[0], "current: Processing File: " + run.inputs[0]);
    EXPECT_EQ(run.events.lines[1], "0: Processing...");
    EXPECT_EQ(run.events.lines.back(), "message: Saving process is complete.");
    EXPECT_TRUE(run.events.retryList.empty());
}

TEST(RepairWorker, StopsBetweenFiles)
{
    RunSetup run;
    run.office.startable = false;
    for (int i = 0; i < 5; ++i)
        run.Input("file" + std::to_string(i) + ".doc", TextDocumentBytes());
    // The stop is requested while row 1 is Processing, so row 1 still ends Done, and rows 2 to 4
    // never start and stay Pending.
    run.stopAtRow = 1;
    const RepairJob job = run.Go();
    EXPECT_THAT(job.statuses, ElementsAre("Done", "Done", "Pending", "Pending", "Pending"));
    EXPECT_EQ(run.events.lines.back(), "message: Saving process aborted by user.");
}

TEST(RepairWorker, RefusesOutputFoldersLongerThan245Units)
{
    RunSetup run;
    run.office.startable = false;
    run.Input("x.doc", TextDocumentBytes());
    const std::string name = FileNameOf(run.inputs[0]); // 5 units, plus "/"
    const std::string base = run.scratch / "out/";
    // The input's folder is base, then 245 − |base| − 5 − 2 r's, then "/", "x.doc" and "/", which
    // adds up to exactly 245 units.
    const std::string exact = base + std::string(245 - base.size() - name.size() - 2, 'r') + "/";
    EXPECT_THAT(run.Go(exact).statuses, ElementsAre("Done")) << "245 units are still processed";

    RunSetup longer;
    longer.office.startable = false;
    longer.Input("x.doc", TextDocumentBytes());
    const std::string base2 = longer.scratch / "out/";
    // The same sum with 246 gives a folder one unit too long: it is refused as PathTooLong, and no
    // folder is made.
    const std::string tooLong = base2 + std::string(246 - base2.size() - name.size() - 2, 'r') + "/";
    const RepairJob refused = longer.Go(tooLong);
    EXPECT_THAT(refused.statuses, ElementsAre(kStatusPathTooLong));
    EXPECT_EQ(refused.reports[0].outcome.Reason(),
        "the output folder's path would be 246 characters long, more than the 245 possible");
    EXPECT_FALSE(PathExists(tooLong + name));
}

// With no office, the ".doc" that is really a package is still Done from its text but is offered
// for a retry; the compound ".doc" is not offered.
TEST(RepairWorker, OffersTheOpenXmlInputsForARetryWhenTheOfficeIsMissing)
{
    RunSetup run;
    run.office.startable = false;
    test::ZipBuilder zip;
    zip.Add({ .name = "word/document.xml", .content = "<w:t>Hello from a package</w:t>" });
    const std::string package = run.Input("really-a-package.doc", zip.Build());
    run.Input("binary.doc", TextDocumentBytes());
    const RepairJob job = run.Go();
    EXPECT_THAT(run.events.retryList, ElementsAre(package));
    EXPECT_THAT(job.statuses, ElementsAre("Done", "Done"));
    EXPECT_THAT(test::FilesUnder(job.savedLocations[0]), ElementsAre("really-a-package.doc_TEXT.doc.txt"));
}

TEST(DispatchFile, FallsBackToTheCompoundEngineWhenTheOpenXmlOneLeftNoFile)
{
    RunSetup run;
    run.office.startable = false;
    // A "package" whose signature hides plain text: no entry can be salvaged from it.
    std::string bytes = "PK" + TextDocumentBytes().substr(2);
    run.Input("odd.docx", bytes);
    const RepairJob job = run.Go();
    EXPECT_THAT(job.statuses, ElementsAre("Done"));
    EXPECT_THAT(test::FilesUnder(job.savedLocations[0]),
        ElementsAre("odd.docx_DOCTEXT.doc.txt", "odd.docx_TEXT(2).doc.txt", "odd.docx_TEXT.doc.txt"));

    // A package that gave a picture and no text: the picture stays an output beside the
    // compound file's.
    RunSetup pictured;
    pictured.office.startable = false;
    test::ZipBuilder zip;
    zip.Add({ .name = "word/media/image1.png", .content = test::SimplePng(8, 8), .deflate = false });
    // A package holding only a picture, with the text block appended after it: the picture comes
    // from the package engine and the text files from the fallback.
    pictured.Input("pictured.docx", zip.Build(false) + TextDocumentBytes());
    const RepairJob withPicture = pictured.Go();
    EXPECT_THAT(withPicture.statuses, ElementsAre("Done"));
    // Every output in the report, made relative to the folder and sorted, must match the files
    // left on disk exactly.
    std::vector<std::string> listed;
    for (const RepairOutput& output : withPicture.reports[0].outputs.Items())
        listed.push_back(output.path.substr(withPicture.savedLocations[0].size()));
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, test::FilesUnder(withPicture.savedLocations[0])) << "every file left is listed";
    EXPECT_THAT(listed, ::testing::Contains("Media/image1.png"));
}

TEST(DispatchFile, KeepsOnlyWholeDocumentsAndNoOfficeLitter)
{
    // An office whose saves are cut short, as on a destination that fills up.
    RunSetup run;
    // Every save the scripted office makes is cut short, so no saved document counts as whole.
    run.office.savedBytes = "PK\x03\x04 cut short";
    run.Input("report.doc", TextDocumentBytes());
    const std::string folder = run.scratch / "out/Rec/report.doc/";
    CDirectoryManager().CreateFolderPath(folder);
    // A lock file and a half-written save are placed in the folder first; the test then shows they
    // go with the folder instead of being kept.
    WriteFile(folder + ".~lock.report.doc_TEXT.docx#", "");
    WriteFile(folder + "lu12345abc.tmp", "half a save");
    // DispatchFile is called directly, so the prepared folder is used as it is and no fresh name
    // is picked.
    FileDispatcher dispatcher(run.office, run.images, run.timer);
    NullProgress progress;
    RetryList retryList;
    const FileReport report = dispatcher.DispatchFile(run.inputs[0], progress, folder, retryList);
    EXPECT_TRUE(report.outcome.IsFailed());
    EXPECT_NE(
        report.outcome.Reason().find("was not saved whole (is the destination full?)"), std::string::npos)
        << report.outcome.Reason();
    EXPECT_FALSE(PathExists(folder)) << "nothing whole was left, so the folder goes";
}

TEST(DispatchFile, UsesShortNamesForTextDocumentsBeyond255Units)
{
    RunSetup run;
    run.office.startable = false;
    run.Input("report.doc", TextDocumentBytes());
    const std::string base = run.scratch / "out/";
    // The run folder is 231 units with its "/", and "report.doc/" brings it to 242; adding the 26
    // units of "report.doc_DOCTEXT.doc.txt" would make 268. So the short names are used instead,
    // and the "(2)" counter is kept.
    const std::string runFolder = base + std::string(230 - base.size(), 'r') + "/";
    const RepairJob job = run.Go(runFolder);
    EXPECT_THAT(test::FilesUnder(job.savedLocations[0]),
        ElementsAre("DocText.Doc.txt", "SlvFile(2).Doc.txt", "SlvFile.Doc.txt"));
}

// The office refuses one open, so the unchanged copy fails and the rebuilt package opens and is
// saved; Open is called twice and the skeleton is never tried. The repairer lives in a block, so
// the checks on its work folder and on temporary copies run after it is destroyed. An empty output
// folder throws invalid_argument.
TEST(DocxRepairer, ReportsItsStepsAndNamesItsOutputs)
{
    ScratchFolder scratch;
    test::ZipBuilder zip;
    zip.Add({ .name = "word/document.xml", .content = "<w:document><w:t>Text</w:t></w:document>" });
    zip.Add({ .name = "word/media/image1.png", .content = test::SimplePng(8, 8), .deflate = false });
    WriteFile(scratch / "Plan.docx", zip.Build(false));
    CDirectoryManager().CreateFolderPath(scratch / "out/");

    ScriptedOffice office;
    office.openRefusals = 1; // the unchanged copy is refused; the rebuilt package is not
    test::RecordingProgress status;
    EngineResult result;
    {
        DocxRepairer repairer(".docx", { .office = &office, .status = &status });
        result = repairer.Repair(scratch / "Plan.docx", scratch / "out");
    }
    // The office's refusal of the package itself is the reason the outcome is partial; the
    // rebuilt package is the output to open first.
    EXPECT_EQ(result.outcome.Status(), OutcomeStatus::Partial);
    EXPECT_EQ(
        result.outcome.Reason().rfind("The office's re-save of the package: The office could not open", 0),
        0u)
        << result.outcome.Reason();
    // OpenFirst gives an index into Items, negative when there is none; here it must point at the
    // rebuilt Plan.docx.
    const int first = result.outputs.OpenFirst();
    ASSERT_GE(first, 0);
    EXPECT_EQ(result.outputs.Items()[static_cast<std::size_t>(first)].path, scratch / "out/Plan.docx");
    EXPECT_EQ(result.outputs.Items()[static_cast<std::size_t>(first)].kind, OutputKind::RebuiltDocument);
    EXPECT_EQ(result.outputs.Items().size(), 3u) << "the rebuilt package, the text document and the picture";
    EXPECT_THAT(status.texts,
        ElementsAre("Opening file..", "Opening file Done..", "Extracting file content..",
            "Extracting file content Done..", "Making new file..", "Making New content file..",
            "Making New content file (Second attempt)..", "Extracting Text..", "Making new file Done.."));
    EXPECT_THAT(test::FilesUnder(scratch / "out/"),
        ElementsAre("Media/image1.png", "Plan.docx", "Plan.docx_TEXT.doc"));
    EXPECT_EQ(office.CallsOf("Open").size(), 2u)
        << "the skeleton is not tried once the rebuilt package worked";
    EXPECT_FALSE(PathExists(DocxRepairer::WorkFolderPath()));
    std::vector<std::string> leftovers;
    ListFolderFiles(TempFolderPath(), leftovers);
    for (const auto& file : leftovers)
        EXPECT_EQ(file.find(".docx"), std::string::npos) << "no copy of the user's document stays: " << file;
    EXPECT_THROW(DocxRepairer(".docx", { .status = &status }).Repair(scratch / "Plan.docx", ""),
        std::invalid_argument);
}

// A minimal package: a content-types entry and one main part holding the word "Minutes". mainPart
// lets a test store the body under a different entry name.
std::string PackageWithText(const std::string& mainPart = "word/document.xml")
{
    test::ZipBuilder zip;
    zip.Add({ .name = "[Content_Types].xml", .content = "<Types/>" });
    zip.Add({ .name = mainPart,
        .content = "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                   "<w:body><w:p><w:r><w:t>Minutes</w:t></w:r></w:p></w:body></w:document>" });
    return zip.Build();
}

TEST(DocxRepairer, AnEmptyReSaveIsRefusedAndTheLaterAttemptsRun)
{
    ScratchFolder scratch;
    WriteFile(scratch / "Plan.docx", PackageWithText());
    CDirectoryManager().CreateFolderPath(scratch / "out/");
    ScriptedOffice office;
    // Because every opened document reads as one newline, each re-save is refused as empty; all
    // three attempts are opened and only the text document is saved.
    office.documentText = std::u16string(1, u'\n'); // every package opens as an empty document
    EngineResult result;
    {
        DocxRepairer repairer(".docx", { .office = &office });
        result = repairer.Repair(scratch / "Plan.docx", scratch / "out");
    }
    EXPECT_EQ(office.CallsOf("Open").size(), 3u) << "the copy, the rebuilt package, the skeleton";
    EXPECT_EQ(office.CallsOf("SaveAs").size(), 1u) << "only the text document is saved";
    EXPECT_NE(result.outcome.Reason().find("read no text"), std::string::npos) << result.outcome.Reason();
    EXPECT_THAT(test::FilesUnder(scratch / "out/"), ElementsAre("Plan.docx_TEXT.doc"));
}

TEST(DispatchFile, RepairsAnInputWithoutAnExtensionLikeAnyOther)
{
    RunSetup run;
    // What the office saves must read as a whole document to count.
    const auto blank = BlankDocumentTemplate();
    run.office.savedBytes.assign(reinterpret_cast<const char*>(blank.data()), blank.size());
    // Neither input has an extension: one keeps its body under another part name, the other has
    // its first 30 bytes zeroed. Both are treated as packages and get ".docx" output names.
    run.Input("mail.d/attachment", PackageWithText("word/document2.xml"));
    run.Input("carved", std::string(30, '\0') + PackageWithText().substr(30)); // its first header lost
    const RepairJob job = run.Go();
    EXPECT_THAT(job.statuses, ElementsAre("Done", "Done"));
    const auto opens = run.office.CallsOf("Open");
    ASSERT_FALSE(opens.empty());
    // The office is handed the input under a ".docx" name, even though the input had no extension.
    EXPECT_NE(opens[0].find(".docx format="), std::string::npos) << opens[0];
    EXPECT_THAT(
        test::FilesUnder(job.savedLocations[0]), ElementsAre("attachment.docx", "attachment.docx_TEXT.doc"));
    EXPECT_THAT(test::FilesUnder(job.savedLocations[1]), ElementsAre("carved.docx", "carved.docx_TEXT.doc"));
}

} // namespace
} // namespace quorvex
