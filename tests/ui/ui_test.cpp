// The desktop program on the offscreen platform, with the scripted office and answered
// message boxes.

#include "ui/dlg_add_files.h"
#include "ui/dlg_docx_file_disp.h"
#include "ui/dlg_repair_progress.h"
#include "ui/main_frame.h"
#include "ui/message_boxes.h"
#include "ui/single_instance.h"

#include "binarydoc/qt_image_component.h"
#include "common/folder_helpers.h"
#include "common/paths.h"
#include "common/temp_folder.h"
#include "pipeline/run_messages.h"
#include "support/scratch_folder.h"
#include "support/scripted_office.h"
#include "support/unprivileged.h"
#include "support/zip_builder.h"
#include "wordauto/libreoffice_backend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTextBrowser>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>

#include <sys/stat.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace quorvex::ui {
namespace {

using test::ScratchFolder;
using test::WriteFile;
using ::testing::ElementsAre;

// Creates the test process's one QApplication on the first call and returns it on every call. The
// static lambda runs once, so the environment is set before Qt reads it. The application is never
// deleted and lasts until the process ends.
QApplication& App()
{
    // QApplication keeps references to argc and argv for as long as it lives, so both are statics
    // and not locals of the lambda.
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = { name, nullptr };
    static QApplication* app = [] {
        // The platform plugin is chosen when the QApplication is constructed, so this has to be
        // set first; offscreen lets widgets be created and shown without a display.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Settings go to a folder of this run, never to the user's own.
        setenv("XDG_CONFIG_HOME", (TempFolderPath() + "config").c_str(), 1);
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Returns 2048 zero bytes, four 512-byte sectors, each starting with the same 30-byte sentence. It
// is the content of every input .doc that the run tests below expect to finish as "Done".
std::string TextDocument()
{
    std::string bytes(2048, '\0');
    for (int sector = 0; sector < 4; ++sector)
        bytes.replace(sector * 512, 30, "The minutes of the meeting.   ");
    return bytes;
}

class UiTest : public ::testing::Test {
protected:
    // Each test gets a new form over the fixture's lanes. The message handler records every text,
    // passes it to onMessage when a test has set one, and answers with `answer` when the box
    // offers Yes, otherwise with Ok. The folder chooser returns whatever `folder` holds at the
    // moment it is asked, so tests set `folder` before OnRepair.
    void SetUp() override
    {
        App();
        SetMessageHandler([this](QWidget*, const MessageRequest& request) {
            messages.push_back(request.text.toStdString());
            if (onMessage)
                onMessage(request);
            return request.buttons.testFlag(QMessageBox::Yes) ? answer : QMessageBox::Ok;
        });
        SetFolderChooser([this](QWidget*) { return folder; });
        // The scripted office refuses to start, so runs go on without an office;
        // ARunShowsEveryFile... expects the office-missing message first for this reason.
        office.startable = false;
        form = new CDlgAddFiles(lanes);
        form->resize(900, 600);
    }
    void TearDown() override
    {
        // The handlers are global and their lambdas capture `this`. Resetting them here means no
        // later test calls into this fixture after it is destroyed.
        delete form;
        SetMessageHandler({});
        SetFolderChooser({});
        SetFilesChooser({});
    }
    // Writes the bytes under the scratch folder and returns the full path.
    std::string File(const std::string& name, const std::string& bytes)
    {
        WriteFile(scratch / name, bytes);
        return scratch / name;
    }
    // Returns the form's list in display order, top row first.
    std::vector<std::string> Rows() const
    {
        std::vector<std::string> rows;
        for (const QString& path : form->Paths())
            rows.push_back(path.toStdString());
        return rows;
    }

    // Members are initialised in declaration order: the dispatcher takes office, images and timer,
    // the lanes take the dispatcher, and SetUp builds the form over the lanes. Reordering these
    // declarations would hand an object a member that is not yet constructed.
    ScratchFolder scratch;
    test::ScriptedOffice office;
    QtImageComponent images;
    HideWordTimer timer;
    FileDispatcher dispatcher { office, images, timer };
    RepairLanes lanes { dispatcher };
    CDlgAddFiles* form = nullptr;
    std::vector<std::string> messages;
    std::function<void(const MessageRequest&)> onMessage;
    // This is the reply to any Yes/No question. Tests set it to No to refuse, as when the main
    // window asks about closing.
    QMessageBox::StandardButton answer = QMessageBox::Yes;
    // A null QString and an empty one differ here. Null stands for a cancelled folder browser,
    // which ends silently; "" is a chosen but invalid path, which gets a message (see
    // ADestinationWithoutAPathStartsNothing).
    QString folder;
};

// Each path added goes to the top of the list. Adding a and b, then c, a and a missing file, gives
// c, b, a. The duplicate and the missing path each give one message, in the order they were met.
// A.doc differs from a.doc only in case and does not exist, so it is refused as missing and the
// list keeps three rows.
TEST_F(UiTest, AddedFilesGoOnTopOnceEach)
{
    const std::string a = File("a.doc", "x"), b = File("b.docx", "x"), c = File("c.dot", "x");
    form->AddChosenPaths({ QString::fromStdString(a), QString::fromStdString(b) });
    form->AddChosenPaths({ QString::fromStdString(c), QString::fromStdString(a),
        QString::fromStdString(scratch / "gone.doc") });
    EXPECT_THAT(Rows(), ElementsAre(c, b, a));
    EXPECT_THAT(messages,
        ElementsAre(a + " already exist in the list.", "Invalid file path - " + scratch / "gone.doc"));
    form->AddChosenPaths({ QString::fromStdString(scratch / "A.doc") });
    EXPECT_EQ(Rows().size(), 3u) << "a path that does not exist in another case is refused as missing";
}

// A dropped folder is skipped with no message. Dropping the same file again gives the duplicate
// message, which for drops has no final full stop.
TEST_F(UiTest, DroppingAFolderAddsNothingAndAFileIsListed)
{
    const std::string note = File("note.txt", "x");
    CDirectoryManager().CreateFolderPath(scratch / "folder/");
    const QStringList dropped = { QString::fromStdString(scratch / "folder"), QString::fromStdString(note) };
    form->AddDroppedPaths(dropped);
    EXPECT_THAT(Rows(), ElementsAre(note));
    EXPECT_TRUE(messages.empty());
    form->AddDroppedPaths(dropped);
    EXPECT_THAT(messages, ElementsAre(note + " already exist in the list"));
}

// With an empty list, Remove All and Repair each answer with a message, but Remove Selected shows
// nothing; ElementsAre checks there are exactly those two messages.
TEST_F(UiTest, EmptyListsAnswerWithTheirMessages)
{
    form->OnRemoveAll();
    form->OnRepair();
    form->OnRemoveSelected();
    EXPECT_THAT(messages, ElementsAre(" No file(s) in the list to remove.", "Please add file(s) to repair."));
}

// Return and Escape sent to the form must neither close it nor change the list. Delete, with the
// one row selected, removes it.
TEST_F(UiTest, EnterAndEscapeChangeNothingInTheForm)
{
    form->AddChosenPaths({ QString::fromStdString(File("a.doc", "x")) });
    for (int key : { Qt::Key_Return, Qt::Key_Escape }) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(form, &press);
    }
    EXPECT_EQ(Rows().size(), 1u);
    form->FileList()->topLevelItem(0)->setSelected(true);
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(form, &del);
    EXPECT_TRUE(Rows().empty());
}

// Captures the progress dialog when the complete or aborted message appears. There is one entry
// per row, in row order, in each vector.
struct RunRecord {
    std::vector<std::string> names;
    std::vector<std::string> pathTips;
    std::vector<std::string> statuses;
    std::vector<QRgb> colours;
    std::vector<std::string> locations;
    std::vector<std::string> reasons; // the rows' tooltips
    std::vector<std::string> retryRows;
    bool okShown = false;
    bool stopHidden = false;
    std::string overall; // "File N of M" when the run ended
};

// Runs a repair through the form; the final message records the dialog and presses Ok.
RunRecord RunRepair(CDlgAddFiles& form, std::function<void(const MessageRequest&)>& onMessage,
    std::function<void(CDlgRepairProgress&)> atStart = {})
{
    // `running` is set by the progress-dialog hook. The final-message handler dereferences it, so
    // that hook must fire before the complete or aborted message does.
    RunRecord record;
    CDlgRepairProgress* running = nullptr;
    form.onProgressDialog = [&](CDlgRepairProgress& dialog) {
        running = &dialog;
        if (atStart)
            atStart(dialog);
    };
    // A modal retry dialog would block the run, so this timer polls every 20 ms from inside the
    // nested event loop. When the active modal widget is a CDlgDocxFileDisp, it records the
    // dialog's rows and accepts it.
    QTimer retryCloser;
    QObject::connect(&retryCloser, &QTimer::timeout, [&] {
        if (auto* retry = qobject_cast<CDlgDocxFileDisp*>(QApplication::activeModalWidget())) {
            for (int i = 0; i < retry->FileList()->topLevelItemCount(); ++i)
                record.retryRows.push_back(retry->FileList()->topLevelItem(i)->text(0).toStdString());
            retry->accept();
        }
    });
    retryCloser.start(20);
    // This assigns through the reference to the fixture's onMessage, which SetUp's handler calls
    // for every message. Messages that start with neither kMessageComplete nor kMessageAborted are
    // ignored here.
    onMessage = [&](const MessageRequest& request) {
        if (!request.text.startsWith(kMessageComplete) && !request.text.startsWith(kMessageAborted))
            return;
        QTreeWidget* list = running->FileList();
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            record.names.push_back(list->topLevelItem(i)->text(0).toStdString());
            record.pathTips.push_back(list->topLevelItem(i)->toolTip(0).toStdString());
            record.statuses.push_back(list->topLevelItem(i)->text(1).toStdString());
            // The alpha byte is masked off so that only RGB is compared with kGreen, kRed and
            // kGrey.
            record.colours.push_back(list->topLevelItem(i)->foreground(1).color().rgb() & 0xFFFFFF);
            record.locations.push_back(list->topLevelItem(i)->text(2).toStdString());
            record.reasons.push_back(list->topLevelItem(i)->toolTip(1).toStdString());
        }
        record.okShown = !running->OkButton()->isHidden() && !running->OpenFolderButton()->isHidden();
        record.stopHidden = running->StopButton()->isHidden();
        record.overall = running->OverallBar()->text().toStdString();
        // Ok is clicked 50 ms later, on the event loop, after the message box has returned. The
        // record is already filled by then, and the click ends the dialog.
        QTimer::singleShot(50, running->OkButton(), &QPushButton::click);
    };
    // The record is read only after OnRepair returns, so the test relies on OnRepair coming back
    // only once the dialog has been closed by the Ok click.
    form.OnRepair();
    return record;
}

// The lane factory is called for each worker beyond the first. Setting the jobs key to 2 must
// therefore call it exactly once. The key is removed after the run so that other tests get the
// default.
TEST_F(UiTest, TheFilesAtATimeSettingRunsThatManyWorkersInInputOrder)
{
    std::vector<test::ScriptedOffice*> made;
    RepairLanes parallel(dispatcher, [&made] {
        auto another = std::make_unique<test::ScriptedOffice>();
        another->startable = false;
        made.push_back(another.get());
        return another;
    });
    CDlgAddFiles parallelForm(parallel);
    std::vector<QString> paths;
    for (const char* name : { "a.doc", "b.doc", "c.doc", "d.doc" })
        paths.push_back(QString::fromStdString(File(name, TextDocument())));
    parallelForm.AddChosenPaths({ paths.begin(), paths.end() });
    folder = QString::fromStdString(scratch / "out");
    CDirectoryManager().CreateFolderPath(scratch / "out/");
    QSettings(kOrganisation, kApplication).setValue(kJobsKey, 2);
    const RunRecord run = RunRepair(parallelForm, onMessage);
    QSettings(kOrganisation, kApplication).remove(kJobsKey);
    EXPECT_EQ(made.size(), 1u) << "one more worker, with an office of its own";
    EXPECT_THAT(run.statuses, ElementsAre("Done", "Done", "Done", "Done"));
    EXPECT_EQ(run.names.size(), 4u);
    EXPECT_EQ(run.overall, "File 4 of 4") << "files started, whichever rows the workers took";
}

// New rows go on top, so the dialog lists two, empty, one. The zero-byte file fails and has no
// location. The other two go to out/Rec/<name>/ and are counted in the summary as "2 repaired, 1
// failed".
TEST_F(UiTest, ARunShowsEveryFileWithItsStatusAndLocation)
{
    File("empty.doc", "");
    form->AddChosenPaths({ QString::fromStdString(File("one.doc", TextDocument())),
        QString::fromStdString(scratch / "empty.doc"),
        QString::fromStdString(File("two.doc", TextDocument())) });
    folder = QString::fromStdString(scratch / "out");
    CDirectoryManager().CreateFolderPath(scratch / "out/");
    const RunRecord run = RunRepair(*form, onMessage);
    EXPECT_THAT(run.names, ElementsAre("two.doc", "empty.doc", "one.doc"));
    EXPECT_THAT(run.pathTips[0], ::testing::StartsWith(scratch / "two.doc"))
        << "the full path is the tooltip";
    EXPECT_EQ(run.overall, "File 3 of 3");
    EXPECT_THAT(run.statuses, ElementsAre("Done", "Failed", "Done"));
    EXPECT_THAT(run.colours,
        ElementsAre(CDlgRepairProgress::kGreen, CDlgRepairProgress::kRed, CDlgRepairProgress::kGreen));
    EXPECT_THAT(run.locations, ElementsAre(scratch / "out/Rec/two.doc/", "", scratch / "out/Rec/one.doc/"));
    EXPECT_TRUE(run.okShown);
    EXPECT_TRUE(run.stopHidden);
    EXPECT_EQ(messages.front(), kMessageOfficeMissing);
    EXPECT_EQ(messages.back(), std::string(kMessageComplete) + "\n\n2 repaired, 1 failed");
    EXPECT_TRUE(PathExists(scratch / "out/Rec/one.doc/one.doc_TEXT.doc.txt"));
    // StatusColour is checked directly for the two states a finished run never shows. Pending is
    // grey and Processing... is red, the same colour as Failed.
    EXPECT_EQ(CDlgRepairProgress::StatusColour("Pending"), CDlgRepairProgress::kGrey);
    EXPECT_EQ(CDlgRepairProgress::StatusColour("Processing..."), CDlgRepairProgress::kRed);
}

// The file is listed first and deleted before the run, so it sits below kept.doc and fails last.
// Its reason is the strerror text of the failed read, and it still counts in the summary.
TEST_F(UiTest, AnInputGoneBeforeItsTurnFailsWithItsReasonAndIsCounted)
{
    const std::string gone = File("gone.doc", TextDocument());
    form->AddChosenPaths({ QString::fromStdString(gone) });
    form->AddChosenPaths({ QString::fromStdString(File("kept.doc", TextDocument())) });
    ASSERT_EQ(std::remove(gone.c_str()), 0);
    folder = QString::fromStdString(scratch.Path());
    const RunRecord run = RunRepair(*form, onMessage);
    EXPECT_THAT(run.statuses, ElementsAre("Done", "Failed"));
    EXPECT_EQ(run.reasons.back(), "the file cannot be read: No such file or directory");
    EXPECT_EQ(messages.back(), std::string(kMessageComplete) + "\n\n1 repaired, 1 failed");
}

TEST_F(UiTest, ADestinationThatCannotBeWrittenIsRefusedBeforeTheRun)
{
    // The scratch folder is reachable by other users, so that the unprivileged child can read the
    // input and reach the locked folder.
    ScratchFolder shared(ScratchFolder::Reach::OtherUsers);
    const std::string input = shared / "a.doc";
    WriteFile(input, TextDocument());
    form->AddChosenPaths({ QString::fromStdString(input) });
    const std::string locked = shared / "locked/";
    CDirectoryManager().CreateFolderPath(locked);
    folder = QString::fromStdString(locked);
    // Root writes anywhere: the run is started by an ordinary user when the tests run as root.
    const bool refused = test::RunUnprivileged({ shared.Path() }, [&] {
        // The folder is made read-only inside the unprivileged child, just before OnRepair.
        // Exactly one message must come, naming the folder and the errno text.
        if (chmod(locked.c_str(), 0555) != 0)
            return false;
        form->OnRepair();
        return messages.size() == 1 && messages.back() == locked + " cannot be written: Permission denied";
    });
    // Write permission is restored, so the check below can list the folder and the scratch folder
    // can later be removed.
    chmod(locked.c_str(), 0755);
    EXPECT_TRUE(refused);
    EXPECT_THAT(test::FilesUnder(locked), ::testing::IsEmpty()) << "no run folder is made";
}

// Inside a user and mount namespace of its own, with a 48 KiB file system mounted at the
// destination (see the test below): the run fills it up.
void RepairIntoAFullDestination(CDlgAddFiles& form, std::function<void(const MessageRequest&)>& onMessage,
    QString& folder, const ScratchFolder& scratch, const std::string& small)
{
    // Each input is 32 KiB: 64 sectors of 512 bytes, each starting with a 60-byte sentence. Six of
    // them, plus their outputs, cannot fit in the 48 KiB file system.
    std::string text(2048 * 16, '\0');
    for (std::size_t sector = 0; sector * 512 < text.size(); ++sector)
        text.replace(sector * 512, 60, "The minutes of the meeting, held on the third of March.     ");
    for (const char* name : { "a.doc", "b.doc", "c.doc", "d.doc", "e.doc", "f.doc" }) {
        WriteFile(scratch / name, text);
        form.AddChosenPaths({ QString::fromStdString(scratch / name) });
    }
    folder = QString::fromStdString(small);
    const RunRecord run = RunRepair(form, onMessage);
    ASSERT_EQ(run.statuses.size(), 6u);
    // Every row that is not Done must carry a reason in its tooltip. Every Done row must have at
    // least one output, and none of its outputs may be empty.
    std::size_t notDone = 0;
    for (std::size_t row = 0; row < run.statuses.size(); ++row) {
        if (run.statuses[row] != kStatusDone) {
            ++notDone;
            EXPECT_FALSE(run.reasons[row].empty()) << run.names[row] << " fails without a reason";
            continue;
        }
        // A green row has its outputs, whole.
        const auto files = test::FilesUnder(run.locations[row]);
        EXPECT_FALSE(files.empty()) << run.names[row];
        for (const std::string& file : files)
            EXPECT_GT(std::filesystem::file_size(run.locations[row] + file), 0u)
                << run.names[row] << ": " << file;
    }
    // At least one row has to fail. Otherwise the file system never filled, and the test proved
    // nothing.
    EXPECT_GT(notDone, 0u) << "the destination was meant to fill up";
}

TEST_F(UiTest, ADestinationThatFillsUpGivesNoDoneOverMissingOutputs)
{
    // The variable is set only in the child started below, which runs inside the namespace with
    // the file system already mounted there.
    if (const char* small = std::getenv("QUORVEX_SMALL_DESTINATION")) {
        RepairIntoAFullDestination(*form, onMessage, folder, scratch, small);
        return;
    }
    // The test runs itself again inside the namespace, where the small file system is mounted.
    const std::string small = scratch / "small";
    CDirectoryManager().CreateFolderPath(small + "/");
    // This is a trial mount in a namespace that ends when sh exits. It only finds out whether user
    // namespaces are allowed here, and the test is skipped if they are not.
    if (std::system(
            ("unshare -r -m sh -c \"mount -t tmpfs -o size=48k none '" + small + "'\" >/dev/null 2>&1")
                .c_str())
        != 0)
        GTEST_SKIP() << "no user namespace to mount a small file system in";
    // The test program re-runs itself, filtered to this one test, in a new user and mount
    // namespace. The small file system is mounted there, and the environment variable tells the
    // child which branch to take.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command = "QUORVEX_SMALL_DESTINATION='" + small
        + "' unshare -r -m sh -c \"mount -t tmpfs -o size=48k none '" + small + "' && exec '" + self
        + "' --gtest_filter=UiTest.ADestinationThatFillsUpGivesNoDoneOverMissingOutputs\" 2>&1";
    std::string output;
    // The child's combined output is collected so that it can be shown if an expectation fails.
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        output += buffer;
    const int status = pclose(pipe);
    // Both checks are needed. A child whose filter matched no test would still exit 0, so the
    // PASSED line shows that the test really ran and passed.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// Stop is clicked on the dialog's first event-loop turn. The fixture answers the stop question
// with Yes. The first file added, shown last, has to stay Pending and grey, and the summary has to
// end with a "not started" count.
TEST_F(UiTest, StopFinishesTheCurrentFileOnly)
{
    for (const char* name : { "a.doc", "b.doc", "c.doc" })
        form->AddChosenPaths({ QString::fromStdString(File(name, TextDocument())) });
    folder = QString::fromStdString(scratch.Path());
    const RunRecord run = RunRepair(*form, onMessage,
        [](CDlgRepairProgress& dialog) { QTimer::singleShot(0, dialog.StopButton(), &QPushButton::click); });
    EXPECT_THAT(messages, ::testing::Contains("Do you really want to stop the process?"));
    EXPECT_THAT(messages.back(), ::testing::StartsWith(std::string(kMessageAborted) + "\n\n"));
    EXPECT_THAT(messages.back(), ::testing::EndsWith(" not started")) << "the counts say what was left";
    EXPECT_EQ(run.statuses.back(), "Pending");
    EXPECT_EQ(run.colours.back(), CDlgRepairProgress::kGrey);
}

TEST_F(UiTest, TheRetryListComesWhenTheOfficeIsMissingWithPackagesInTheRun)
{
    // Each package holds only word/document.xml. With the office unable to start, the packages end
    // up in the retry dialog, which RunRepair's timer reads and accepts.
    test::ZipBuilder zip;
    zip.Add({ .name = "word/document.xml", .content = "<w:t>Text</w:t>" });
    const std::string first = File("first.docx", zip.Build());
    const std::string second = File("second.docx", zip.Build());
    form->AddChosenPaths({ QString::fromStdString(second) });
    form->AddChosenPaths({ QString::fromStdString(first) });
    folder = QString::fromStdString(scratch.Path());
    const RunRecord run = RunRepair(*form, onMessage);
    EXPECT_THAT(run.retryRows, ElementsAre(second, first)) << "the file processed last comes first";
}

// With "" chosen, there is exactly one message and no run. With a null string, as from a cancelled
// browser, there is no message. Neither case may create the Rec folder.
TEST_F(UiTest, ADestinationWithoutAPathStartsNothing)
{
    form->AddChosenPaths({ QString::fromStdString(File("a.doc", "x")) });
    folder = "";
    form->OnRepair();
    EXPECT_THAT(messages, ElementsAre("Please select valid path"));
    folder = QString();
    messages.clear();
    form->OnRepair();
    EXPECT_TRUE(messages.empty()) << "a cancelled folder browser ends silently";
    EXPECT_FALSE(PathExists(scratch / "Rec"));
}

// Escape is sent while the run is under way. The dialog has to stay visible, and since no stop
// question was raised, the final message is the complete one.
TEST_F(UiTest, TheProgressDialogSwallowsEnterAndEscapeWhileRunning)
{
    form->AddChosenPaths({ QString::fromStdString(File("a.doc", TextDocument())) });
    folder = QString::fromStdString(scratch.Path());
    bool closedByEscape = false;
    RunRepair(*form, onMessage, [&](CDlgRepairProgress& dialog) {
        QTimer::singleShot(0, &dialog, [&] {
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(&dialog, &escape);
            closedByEscape = !dialog.isVisible();
        });
    });
    EXPECT_FALSE(closedByEscape);
    EXPECT_EQ(messages.back().rfind(kMessageComplete, 0), 0u) << "no stop was asked";
}

// The office here is LibreOffice, started for real. Both samples must come out Done with their
// re-saved copies in place, and no message that starts with "MS Office" may be shown.
TEST_F(UiTest, RepairsRealFilesWithTheRealOffice)
{
    LibreOfficeBackend realOffice;
    FileDispatcher realDispatcher(realOffice, images, timer);
    RepairLanes realLanes(realDispatcher);
    CDlgAddFiles realForm(realLanes);
    const std::string samples = QUORVEX_SAMPLES_DIR;
    realForm.AddChosenPaths({ QString::fromStdString(samples + "/letter.doc"),
        QString::fromStdString(samples + "/letter-truncated.docx") });
    folder = QString::fromStdString(scratch.Path());
    const RunRecord run = RunRepair(realForm, onMessage);
    EXPECT_THAT(run.statuses, ElementsAre("Done", "Done"));
    EXPECT_TRUE(PathExists(scratch / "Rec/letter.doc/letter.doc"));
    EXPECT_TRUE(PathExists(scratch / "Rec/letter-truncated.docx/letter-truncated.docx"));
    EXPECT_TRUE(std::none_of(
        messages.begin(), messages.end(), [](const std::string& m) { return m.rfind("MS Office", 0) == 0; }));
}

TEST_F(UiTest, TheMainWindowHasItsTitleSizeLookHelpAndCloseQuestion)
{
    // The settings checked below are read from QSettings under kOrganisation and kApplication, the
    // same scope the rest of these tests use.
    SetApplicationIdentity();
    CMainFrame frame(lanes);
    EXPECT_EQ(frame.windowTitle(), "Quorvex for Word");
    EXPECT_EQ(frame.minimumSize(), QSize(700, 500));
    QSettings settings(kOrganisation, kApplication);
    EXPECT_EQ(settings.value(QString(kWorkspaceSection) + "/ApplicationLook").toInt(), 32837);
    frame.OnHelp();
    ASSERT_NE(frame.HelpWindow(), nullptr);
    EXPECT_TRUE(frame.HelpWindow()->isVisible());
    const auto* help = frame.HelpWindow()->findChild<QTextBrowser*>("helpText");
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->toPlainText().contains("Step 1: Add File(s)")) << "the help is part of the program";
    EXPECT_TRUE(messages.empty());
    frame.show();
    // Each indicator label is looked up by object name and must be hidden once the frame is shown.
    for (const char* indicator : { "capsLock", "numLock", "scrollLock" })
        EXPECT_FALSE(frame.findChild<QLabel*>(indicator)->isVisible())
            << indicator << ": the offscreen platform does not tell the lock keys' states";

    std::string version;
    // The about box is handed to this hook. The hook reads the version label and then accepts the
    // box on the next event-loop turn, so OnAbout can return.
    frame.onAboutBox = [&](QDialog& about) {
        version = about.findChild<QLabel*>("version")->text().toStdString();
        QTimer::singleShot(0, &about, &QDialog::accept);
    };
    frame.OnAbout();
    EXPECT_EQ(version, "Version " QUORVEX_VERSION);

    // Closing asks a Yes/No question. No keeps the window open. Yes closes it and stores its size,
    // which ShowWithSavedSize restores on a new frame.
    answer = QMessageBox::No;
    frame.show();
    EXPECT_FALSE(frame.close());
    answer = QMessageBox::Yes;
    frame.resize(812, 577);
    EXPECT_TRUE(frame.close());
    CMainFrame reopened(lanes);
    reopened.ShowWithSavedSize();
    EXPECT_EQ(reopened.size(), QSize(812, 577)) << "the window comes back at the size it was closed at";
    reopened.hide();
}

TEST_F(UiTest, TheLastDestinationIsRememberedOnlyWhenItIsUsable)
{
    form->AddChosenPaths({ QString::fromStdString(File("a.doc", TextDocument())) });
    QSettings(kOrganisation, kApplication).remove(kLastDestinationKey);
    folder = QString::fromStdString(scratch / "not-there");
    form->OnRepair();
    EXPECT_FALSE(QSettings(kOrganisation, kApplication).contains(kLastDestinationKey));
    folder = QString::fromStdString(scratch.Path());
    const RunRecord run = RunRepair(*form, onMessage);
    EXPECT_TRUE(run.okShown);
    EXPECT_EQ(QSettings(kOrganisation, kApplication).value(kLastDestinationKey).toString().toStdString(),
        scratch.Path());
}

TEST_F(UiTest, FilesFromTheCommandLineLandInTheList)
{
    const std::string a = File("a.doc", "x"), b = File("b.docx", "x");
    const QString previous = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(scratch.Path()));
    // The first argument is the program's own name and is left out. Relative names are resolved
    // against the current folder, which is restored right away so that later tests are not
    // affected.
    const QStringList files = FilesFromCommandLine({ "quorvex", "a.doc", QString::fromStdString(b) });
    QDir::setCurrent(previous);
    EXPECT_EQ(files, QStringList({ QString::fromStdString(a), QString::fromStdString(b) }))
        << "relative names are read from the folder the program started in";

    // A second start hands its files to the first copy, whose list takes them.
    ScratchFolder runtime;
    // Both instances share one runtime folder. The one that claims first owns it, and the second
    // claim has to fail.
    SingleInstance first(QString::fromStdString(runtime.Path()));
    SingleInstance second(QString::fromStdString(runtime.Path()));
    ASSERT_TRUE(first.Claim());
    ASSERT_FALSE(second.Claim()) << "one copy per user";
    bool raised = false;
    QObject::connect(&first, &SingleInstance::filesReceived, form, &CDlgAddFiles::AddChosenPaths);
    QObject::connect(&first, &SingleInstance::activationRequested, [&] { raised = true; });
    ASSERT_TRUE(second.HandOver(files));
    // The hand-over travels through the event loop, so events are processed for at most 200 × 10
    // ms = 2 s until activation arrives. The handed files a, b then stand as b, a, newest on top.
    for (int i = 0; i < 200 && !raised; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(raised);
    EXPECT_THAT(Rows(), ElementsAre(b, a));
}

// At the main window's minimum size, no visible toolbar button may overlap the banner while the
// banner is shown. The picture and the list must also stay clear of the step 2 text.
TEST_F(UiTest, NothingOverlapsAtTheMinimumSize)
{
    CMainFrame frame(lanes);
    frame.resize(frame.minimumSize());
    frame.show();
    QApplication::processEvents();
    const QRect banner = frame.Banner()->geometry();
    for (QAction* action : frame.ToolBar()->actions()) {
        const QWidget* button = frame.ToolBar()->widgetForAction(action);
        if (button != nullptr && button->isVisible()) {
            EXPECT_FALSE(frame.Banner()->isVisible() && banner.intersects(button->geometry()))
                << action->iconText().toStdString() << " lies under the banner";
        }
    }
    const CDlgAddFiles& shown = *frame.FileList();
    EXPECT_FALSE(shown.PictureRect().intersects(shown.Step2Text()->geometry()));
    EXPECT_GE(shown.FileList()->geometry().left(), shown.Step2Text()->geometry().right())
        << "the list keeps clear of the steps";
}

} // namespace
} // namespace quorvex::ui
