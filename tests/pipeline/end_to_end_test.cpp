// Whole repairs with the real LibreOffice: the worker and dispatcher over the bundled samples,
// and the command-line front as a user runs it.

#include "binarydoc/compound_storage.h"
#include "binarydoc/qt_image_component.h"
#include "common/folder_helpers.h"
#include "common/output_file.h"
#include "common/paths.h"
#include "openxml/docx_repairer.h"
#include "openxml/zip/zip_archive.h"
#include "pipeline/repair_worker.h"
#include "support/libreoffice.h"
#include "support/quiet_events.h"
#include "support/scratch_folder.h"
#include "support/shared_corpus.h"
#include "support/unprivileged.h"
#include "support/zip_builder.h"
#include "wordauto/libreoffice_backend.h"
#include "wordauto/office_sockets.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

namespace quorvex {
namespace {

using test::ReadFile;
using test::ScratchFolder;
using ::testing::IsSupersetOf;

TEST(RepairEndToEnd, RepairsHealthyAndDamagedSamplesUnderTheirOutputNames)
{
    ScratchFolder scratch;
    std::vector<std::string> inputs;
    std::vector<std::string> before;
    for (const char* name : { "letter.doc", "letter.docx", "letter-zeroed-header.doc",
             "letter-no-directory.docx", "letter-truncated.doc" }) {
        inputs.push_back(std::string(QUORVEX_SAMPLES_DIR) + "/" + name);
        before.push_back(ReadFile(inputs.back()));
    }
    const std::string runFolder = MakeRunFolderPath(scratch.Path());
    CDirectoryManager().CreateFolderPath(runFolder);
    RepairJob job(inputs, runFolder);
    LibreOfficeBackend office;
    QtImageComponent images;
    NoOfficeTimer timer;
    FileDispatcher dispatcher(office, images, timer);
    test::QuietEvents events;
    RepairWorker(job, dispatcher, events).Run();

    EXPECT_EQ(events.finalMessage, kMessageComplete);
    EXPECT_THAT(job.statuses, ::testing::Each(std::string(kStatusDone)));
    EXPECT_THAT(test::FilesUnder(runFolder + "letter.doc/"),
        ::testing::ElementsAre("letter.doc", "letter.doc_DOCTEXT.docx", "letter.doc_TEXT(2).docx",
            "letter.doc_TEXT.docx", "pictures/Image0.png", "pictures/Image1.jpg"));
    EXPECT_THAT(test::FilesUnder(runFolder + "letter.docx/"),
        IsSupersetOf({ "letter.docx", "letter.docx_TEXT.doc" }));
    EXPECT_EQ(test::FilesUnder(runFolder + "letter.docx/Media/").size(), 2u);
    EXPECT_THAT(test::FilesUnder(runFolder + "letter-no-directory.docx/"),
        IsSupersetOf({ "letter-no-directory.docx" }));
    EXPECT_THAT(test::FilesUnder(runFolder + "letter-zeroed-header.doc/"),
        IsSupersetOf({ "letter-zeroed-header.doc_DOCTEXT.docx", "letter-zeroed-header.doc_TEXT.docx" }));
    for (std::size_t i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(ReadFile(inputs[i]), before[i]) << inputs[i] << " was changed";
    EXPECT_EQ(runFolder, scratch / "Rec/");
}

const std::string kTransitionalWord = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
const std::string kTransitionalRelationships
    = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

const std::string kContentTypes
    = "<?xml version=\"1.0\"?><Types "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" "
      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
      "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>";

// Relationships of one type (relationships + "/" + name) to one target.
std::string OneRelationship(const std::string& type, const std::string& target)
{
    return "<?xml version=\"1.0\"?><Relationships "
           "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
           "Id=\"rId1\" "
           "Type=\""
        + type + "\" Target=\"" + target + "\"/></Relationships>";
}

std::string DocumentOfParagraphs(const std::string& ns, const std::string& paragraphs)
{
    return "<?xml version=\"1.0\"?><w:document xmlns:w=\"" + ns + "\" xmlns:r=\"" + kTransitionalRelationships
        + "\"><w:body>" + paragraphs + "</w:body></w:document>";
}

std::string Paragraph(const std::string& text)
{
    return "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>";
}

// The output a user opens first is a document with formatting, and it shows the text.
void ExpectADocumentFirst(const EngineResult& result, const std::string& text, const std::string& what)
{
    const int first = result.outputs.OpenFirst();
    ASSERT_GE(first, 0) << what;
    const RepairOutput& opened = result.outputs.Items()[static_cast<std::size_t>(first)];
    EXPECT_NE(opened.kind, OutputKind::TextDocument) << what << ": a document with formatting comes first";
    const auto texts = test::LibreOfficeTextOf({ opened.path });
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find(text), std::string::npos) << what << ": " << opened.path << ": " << texts[0];
}

// Packages the office reads wrongly on its own: a strict one, and one whose root relationship
// names a workbook. Each must come back as a document with its text.
TEST(RepairEndToEnd, StrictAndMisrootedPackagesComeBackWithTheirText)
{
    const std::string strictWord = "http://purl.oclc.org/ooxml/wordprocessingml/main";
    const std::string strictRelationships = "http://purl.oclc.org/ooxml/officeDocument/relationships";
    const std::string types = kContentTypes;
    const auto rels = [](const std::string& type, const std::string& target) {
        return OneRelationship(type + "/officeDocument", target);
    };
    const auto document = [](const std::string& ns, const std::string& text) {
        return DocumentOfParagraphs(ns, Paragraph(text));
    };
    test::ZipBuilder strict;
    strict.Add({ .name = "[Content_Types].xml", .content = types });
    strict.Add({ .name = "_rels/.rels", .content = rels(strictRelationships, "word/document.xml") });
    strict.Add({ .name = "word/document.xml", .content = document(strictWord, "Strict minutes approved") });
    test::ZipBuilder misrooted;
    misrooted.Add({ .name = "[Content_Types].xml", .content = types });
    misrooted.Add({ .name = "_rels/.rels",
        .content
        = rels("http://schemas.openxmlformats.org/officeDocument/2006/relationships", "xl/workbook.xml") });
    misrooted.Add({ .name = "xl/workbook.xml", .content = "<?xml version=\"1.0\"?><workbook/>" });
    misrooted.Add({ .name = "word/document.xml",
        .content = document(
            "http://schemas.openxmlformats.org/wordprocessingml/2006/main", "Misrooted minutes kept") });

    ScratchFolder scratch;
    LibreOfficeBackend office;
    for (const auto& [name, bytes, text] :
        { std::tuple(std::string("strict.docx"), strict.Build(), std::string("Strict minutes approved")),
            std::tuple(
                std::string("misrooted.docx"), misrooted.Build(), std::string("Misrooted minutes kept")) }) {
        test::WriteFile(scratch / name, bytes);
        const std::string out = scratch / ("out-" + name + "/");
        CDirectoryManager().CreateFolderPath(out);
        EngineResult result;
        {
            DocxRepairer repairer(".docx", { .office = &office });
            result = repairer.Repair(scratch / name, out);
        }
        ExpectADocumentFirst(result, text, name);
    }
}

// A package cut inside its main part, whose footnotes (after it) are lost: the office refuses
// the part cut short, and a main part that refers to notes that are not there. The document
// comes back up to its last whole paragraph; the text keeps what follows.
TEST(RepairEndToEnd, APackageCutInsideItsMainPartComesBackAsADocument)
{
    const std::string footnoted = "<w:p><w:r><w:t>Minutes kept whole</w:t></w:r><w:r><w:footnoteReference "
                                  "w:id=\"2\"/></w:r></w:p>";
    test::ZipBuilder zip;
    zip.Add({ .name = "[Content_Types].xml", .content = kContentTypes });
    zip.Add({ .name = "_rels/.rels",
        .content = OneRelationship(kTransitionalRelationships + "/officeDocument", "word/document.xml") });
    zip.Add({ .name = "word/_rels/document.xml.rels",
        .content = OneRelationship(kTransitionalRelationships + "/footnotes", "footnotes.xml") });
    zip.Add({ .name = "word/document.xml",
        .content = DocumentOfParagraphs(kTransitionalWord,
            footnoted
                + "<w:p><w:r><w:t>Second paragraph</w:t></w:r><w:r><w:t>lost in the cut</w:t></w:r></w:p>"
                + std::string(4000, ' ')),
        .deflate = false });
    const std::string package = zip.Build();
    const std::string cut = package.substr(0, package.find("lost in the cut"));

    ScratchFolder scratch;
    test::WriteFile(scratch / "cut.docx", cut);
    CDirectoryManager().CreateFolderPath(scratch / "out/");
    LibreOfficeBackend office;
    EngineResult result;
    {
        DocxRepairer repairer(".docx", { .office = &office });
        result = repairer.Repair(scratch / "cut.docx", scratch / "out/");
    }
    ExpectADocumentFirst(result, "Minutes kept whole", "cut.docx");
    const auto text = std::find_if(result.outputs.Items().begin(), result.outputs.Items().end(),
        [](const RepairOutput& o) { return o.kind == OutputKind::TextDocument; });
    ASSERT_NE(text, result.outputs.Items().end());
    const auto texts = test::LibreOfficeTextOf({ text->path });
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("Second paragraph"), std::string::npos) << texts[0];
}

int RunCommand(const std::string& command, std::string& output)
{
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>&1").c_str(), "r"), pclose);
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe.get()))
        output += buffer;
    const int status = pclose(pipe.release());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(QuorvexRepairCommand, AnswersWithExitCodesAndAReport)
{
    ScratchFolder scratch;
    std::string output;
    EXPECT_EQ(RunCommand(QUORVEX_REPAIR " --help", output), 0);
    EXPECT_NE(output.find("usage: quorvex-repair"), std::string::npos);
    output.clear();
    EXPECT_EQ(RunCommand(QUORVEX_REPAIR, output), 2);
    EXPECT_EQ(RunCommand(QUORVEX_REPAIR " --bogus x.doc", output), 2);
    output.clear();
    EXPECT_EQ(RunCommand(QUORVEX_REPAIR " -o '" + scratch.Path() + "' /nonexistent/missing.doc", output), 1);
    EXPECT_NE(
        output.find("quorvex-repair: /nonexistent/missing.doc: No such file or directory"), std::string::npos)
        << output;

    output.clear();
    const std::string sample = std::string(QUORVEX_SAMPLES_DIR) + "/letter-truncated.docx";
    EXPECT_EQ(RunCommand(QUORVEX_REPAIR " -o '" + scratch.Path() + "' --report '" + scratch / "report.json' '"
                      + sample + "'",
                  output),
        0)
        << output;
    EXPECT_NE(output.find("[1/1] " + sample + ": Done -> " + scratch / "Rec/letter-truncated.docx/"),
        std::string::npos)
        << output;
    EXPECT_NE(output.find("Saving process is complete."), std::string::npos);
    const std::string report = ReadFile(scratch / "report.json");
    EXPECT_NE(report.find("\"status\": \"Done\""), std::string::npos) << report;
    EXPECT_NE(report.find("\"kind\": \"OpenXml\""), std::string::npos) << report;

    // The reasons: on the terminal with --verbose, always in the report, also for a file that
    // could not be read at all.
    output.clear();
    EXPECT_EQ(RunCommand(QUORVEX_REPAIR " --verbose -o '" + scratch.Path() + "' --report '"
                      + scratch / "report2.json' '" + sample + "' /nonexistent/missing.doc",
                  output),
        1)
        << output;
    EXPECT_NE(
        output.find("    open first: " + scratch / "Rec(0)/letter-truncated.docx/letter-truncated.docx ("),
        std::string::npos)
        << output;
    const std::string verbose = ReadFile(scratch / "report2.json");
    EXPECT_NE(verbose.find("{\"path\": \"letter-truncated.docx\", \"what\": "), std::string::npos) << verbose;
    EXPECT_NE(verbose.find("\"openFirst\": true"), std::string::npos) << verbose;
    EXPECT_NE(verbose.find("\"outcome\": \""), std::string::npos) << verbose;
    EXPECT_NE(
        verbose.find("{\"path\": \"/nonexistent/missing.doc\", \"status\": \"Unreadable\", \"outcome\": "
                     "\"failed\", \"reason\": \"No such file or directory\"}"),
        std::string::npos)
        << verbose;
}

// A real document with a 4 KiB block zeroed in its middle: the office opens it as nonsense
// (a piece read at the wrong width), while the document's own text reads whole from its FIB.
// The report names that text to open first.
TEST(QuorvexRepairCommand, NamesTheDocumentsOwnTextFirstWhereTheOfficeShowsNonsense)
{
    const auto corpus = test::SharedCorpusFiles("doc");
    QUORVEX_REQUIRE_CORPUS(corpus);
    const auto slovak = std::find_if(corpus.begin(), corpus.end(),
        [](const std::string& path) { return path.ends_with("/phpword_docslovak.doc"); });
    if (slovak == corpus.end())
        GTEST_SKIP() << "phpword_docslovak.doc is not in the corpus";
    ScratchFolder scratch;
    std::string bytes = ReadFile(*slovak);
    ASSERT_GE(bytes.size(), 20480u);
    bytes.replace(16384, 4096, std::string(4096, '\0'));
    test::WriteFile(scratch / "zeroed.doc", bytes);
    CDirectoryManager().CreateFolderPath(scratch / "tmp/");
    CDirectoryManager().CreateFolderPath(scratch / "runtime/");
    std::string output;
    ASSERT_EQ(RunCommand("TMPDIR='" + scratch / "tmp" + "' XDG_RUNTIME_DIR='" + scratch / "runtime"
                      + "' " QUORVEX_REPAIR " -o '" + scratch.Path() + "' --report '"
                      + scratch / "report.json' '" + scratch / "zeroed.doc'",
                  output),
        0)
        << output;
    const QJsonArray files
        = QJsonDocument::fromJson(QByteArray::fromStdString(ReadFile(scratch / "report.json")))
              .object()["inputs"]
              .toArray()[0]
              .toObject()["files"]
              .toArray();
    std::vector<std::string> first;
    for (const auto& file : files) {
        if (file.toObject()["openFirst"].toBool())
            first.push_back(file.toObject()["path"].toString().toStdString());
    }
    EXPECT_THAT(first, ::testing::ElementsAre("zeroed.doc_DOCTEXT.docx")) << output;
}

TEST(QuorvexRepairCommand, RefusesADestinationWithoutWritePermission)
{
    ScratchFolder scratch(ScratchFolder::Reach::OtherUsers);
    const std::string input = scratch / "letter.doc";
    const std::string original = ReadFile(std::string(QUORVEX_SAMPLES_DIR) + "/letter.doc");
    test::WriteFile(input, original);
    const std::string locked = scratch / "locked/";
    CDirectoryManager().CreateFolderPath(locked);
    // The build folder may be closed to other users (a clone in a 0700 folder): the program runs
    // from a copy the unprivileged user can reach.
    const std::string program = scratch / "quorvex-repair";
    ASSERT_TRUE(CopyFileReplacing(QUORVEX_REPAIR, program));
    chmod(program.c_str(), 0755);
    std::string output;
    const bool refused = test::RunUnprivileged({ scratch.Path() }, [&] {
        if (chmod(locked.c_str(), 0555) != 0)
            return false;
        const std::string command = "env -u XDG_RUNTIME_DIR HOME='" + scratch.Path() + "' '" + program
            + "' -o '" + locked + "' '" + input + "'";
        return RunCommand(command, output) == 1
            && output.find("quorvex-repair: " + locked + ": cannot be written: Permission denied")
            != std::string::npos;
    });
    chmod(locked.c_str(), 0755);
    EXPECT_TRUE(refused);
    EXPECT_THAT(test::FilesUnder(locked), ::testing::IsEmpty());
    EXPECT_EQ(ReadFile(input), original);
}

// One input as the report tells it.
struct ReportedInput {
    std::string path, status, outcome, reason, folder;
    std::vector<std::string> files; // relative to folder
};

std::vector<ReportedInput> ReadReport(const std::string& path, int* officeStarts = nullptr)
{
    const std::string text = ReadFile(path);
    const QJsonObject report = QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
    if (officeStarts != nullptr)
        *officeStarts = report["officeStarts"].toInt(-1);
    std::vector<ReportedInput> inputs;
    for (const QJsonValue& value : report["inputs"].toArray()) {
        const QJsonObject input = value.toObject();
        ReportedInput entry { input["path"].toString().toStdString(),
            input["status"].toString().toStdString(), input["outcome"].toString().toStdString(),
            input["reason"].toString().toStdString(), input["outputFolder"].toString().toStdString(), {} };
        for (const QJsonValue& file : input["files"].toArray())
            entry.files.push_back(file.toObject()["path"].toString().toStdString());
        inputs.push_back(entry);
    }
    return inputs;
}

// Whether a file the program left is what its name promises: a document that reads back whole
// (a package whose central directory lists entries, a compound file with streams), or a
// non-empty text or picture.
bool IsWholeOutput(const std::string& path)
{
    const std::string name = FileNameOf(path);
    const bool document = name.ends_with(".doc") || name.ends_with(".docx");
    if (!document)
        return FileHasContent(path);
    if (FileStartsWith(path, "PK")) {
        ZipArchive archive;
        const bool whole = archive.Open(path) && archive.EntryCount() > 0;
        archive.Close();
        return whole;
    }
    return !ListCompoundEntries(path).empty();
}

// The office's lock and temporary files, and our own files of a copy not yet renamed.
bool IsLitter(const std::string& name)
{
    return (name.starts_with(".~lock.") && name.ends_with("#"))
        || (name.starts_with("lu") && name.ends_with(".tmp")) || name.find(".partial") != std::string::npos;
}

// Every file below destination is whole, no litter, and listed as an output of its input;
// every input that ended "Done" has at least one such output.
void ExpectOnlyWholeReportedOutputs(const std::string& destination, const std::vector<ReportedInput>& report)
{
    std::set<std::string> reported;
    for (const ReportedInput& input : report) {
        for (const std::string& file : input.files)
            reported.insert(input.folder + file);
        if (input.status == "Done") {
            EXPECT_FALSE(input.files.empty()) << input.path << ": \"Done\" with nothing to show";
        }
    }
    for (const std::string& file : test::FilesUnder(destination)) {
        EXPECT_FALSE(IsLitter(FileNameOf(file))) << file;
        EXPECT_TRUE(IsWholeOutput(JoinPath(destination, file))) << file << " is not whole";
        EXPECT_TRUE(reported.count(JoinPath(destination, file))) << file << " is not in the report";
    }
}

// quorvex-repair started in the background with a temporary folder and office register of its
// own, its output in a log file. By default over three copies of the sample letter.
struct BackgroundRun {
    ScratchFolder scratch;
    std::vector<std::string> inputs;
    std::vector<std::string> originals;
    pid_t pid = -1;

    BackgroundRun()
        : BackgroundRun(
            { { "one.doc", LetterDoc() }, { "two.doc", LetterDoc() }, { "three.doc", LetterDoc() } })
    {
    }
    // environment: assignments put before the program ("QUORVEX_SOFFICE='...'").
    explicit BackgroundRun(const std::vector<std::pair<std::string, std::string>>& namedInputs,
        const std::string& environment = {})
    {
        CDirectoryManager().CreateFolderPath(scratch / "tmp/");
        CDirectoryManager().CreateFolderPath(scratch / "runtime/");
        std::string files;
        for (const auto& [name, bytes] : namedInputs) {
            test::WriteFile(scratch / name, bytes);
            inputs.push_back(scratch / name);
            originals.push_back(bytes);
            files += " '" + inputs.back() + "'";
        }
        const std::string command = "exec env " + environment + " TMPDIR='" + scratch / "tmp"
            + "' XDG_RUNTIME_DIR='" + scratch / "runtime" + "' " QUORVEX_REPAIR " -o '" + scratch.Path()
            + "' --report '" + scratch / "report.json'" + files + " >'" + scratch / "log" + "' 2>&1";
        pid = fork();
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~BackgroundRun()
    {
        if (pid > 0 && kill(pid, 0) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    static std::string LetterDoc() { return ReadFile(std::string(QUORVEX_SAMPLES_DIR) + "/letter.doc"); }

    // Waits until the program blocks its stop signals (it has reached its first instruction).
    bool WaitUntilSignalsAreTaken() const
    {
        return WaitFor([&] {
            std::ifstream status("/proc/" + std::to_string(pid) + "/status");
            std::string line;
            while (std::getline(status, line)) {
                if (line.rfind("SigBlk:", 0) == 0)
                    return line.find_first_not_of("0", line.find_first_not_of(" \t", 7)) != std::string::npos;
            }
            return false;
        });
    }
    bool WaitForLog(const std::string& text) const
    {
        return WaitFor([&] {
            std::ifstream log(scratch / "log");
            std::stringstream content;
            content << log.rdbuf();
            return content.str().find(text) != std::string::npos;
        });
    }
    template <typename Condition> static bool WaitFor(Condition condition)
    {
        for (int i = 0; i < 1200; ++i) {
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    bool HasEnded()
    {
        int status = 0;
        if (pid <= 0 || waitpid(pid, &status, WNOHANG) != pid)
            return pid <= 0;
        ended = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pid = -1;
        return true;
    }
    // The exit status, or 128 + the signal that ended it.
    int Wait()
    {
        if (pid > 0) {
            int status = 0;
            waitpid(pid, &status, 0);
            pid = -1;
            ended = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return ended;
    }
    std::string LastLine() const
    {
        std::string log = ReadFile(scratch / "log");
        while (!log.empty() && log.back() == '\n')
            log.pop_back();
        return log.substr(log.rfind('\n') + 1);
    }
    void ExpectNoLitterAndInputsUnchanged() const
    {
        EXPECT_THAT(test::FilesUnder(scratch / "tmp/"), ::testing::IsEmpty());
        for (std::size_t i = 0; i < inputs.size(); ++i)
            EXPECT_EQ(ReadFile(inputs[i]), originals[i]) << inputs[i];
    }

    int ended = -1;
};

TEST(QuorvexRepairCommand, AStopSignalAtAnyMomentEndsTheRunWithItsCountsAndReport)
{
    for (const int signal : { SIGINT, SIGTERM, SIGHUP }) {
        // At the start, before any file was begun.
        BackgroundRun early;
        ASSERT_TRUE(early.WaitUntilSignalsAreTaken());
        kill(early.pid, signal);
        EXPECT_EQ(early.Wait(), 1) << signal;
        EXPECT_NE(ReadFile(early.scratch / "report.json").find("\"inputs\""), std::string::npos);
        early.ExpectNoLitterAndInputsUnchanged();

        // During the first file: it is finished, the others are not started.
        BackgroundRun during;
        ASSERT_TRUE(during.WaitForLog("[1/3]"));
        kill(during.pid, signal);
        EXPECT_EQ(during.Wait(), 1) << signal;
        EXPECT_THAT(during.LastLine(), ::testing::EndsWith(" not started"))
            << ReadFile(during.scratch / "log");
        EXPECT_NE(
            ReadFile(during.scratch / "log").find("Saving process aborted by user."), std::string::npos);
        EXPECT_NE(
            ReadFile(during.scratch / "report.json").find("\"status\": \"Pending\""), std::string::npos);
        during.ExpectNoLitterAndInputsUnchanged();
    }
}

TEST(QuorvexRepairCommand, ASecondStopSignalEndsAtOnceAndLeavesNoTemporaryFiles)
{
    BackgroundRun run;
    ASSERT_TRUE(run.WaitForLog("[1/3]"));
    // Two different signals, so that both are pending at once (a second SIGINT could merge
    // into the first): the first stops the run, the second ends the program before the run can.
    kill(run.pid, SIGINT);
    kill(run.pid, SIGTERM);
    const int status = run.Wait();
    EXPECT_TRUE(status == 128 + SIGINT || status == 128 + SIGTERM) << status;
    // The office it started dies with it (a parent-death signal); its files go with the folder.
    EXPECT_TRUE(BackgroundRun::WaitFor([&] { return test::FilesUnder(run.scratch / "tmp/").empty(); }));
    run.ExpectNoLitterAndInputsUnchanged();
}

TEST(QuorvexRepairCommand, ARunKilledOutrightIsSweptByTheNextOne)
{
    BackgroundRun killed;
    ASSERT_TRUE(killed.WaitForLog("[1/3]"));
    kill(killed.pid, SIGKILL);
    EXPECT_EQ(killed.Wait(), 128 + SIGKILL);
    EXPECT_THAT(test::FilesUnder(killed.scratch / "tmp/"), ::testing::Not(::testing::IsEmpty()))
        << "a killed run cannot clean up after itself";

    // The next run, with the same temporary folder, removes what the killed one left.
    std::string output;
    const std::string sample = std::string(QUORVEX_SAMPLES_DIR) + "/letter.docx";
    EXPECT_EQ(RunCommand("env TMPDIR='" + killed.scratch / "tmp" + "' XDG_RUNTIME_DIR='"
                      + killed.scratch / "runtime" + "' " QUORVEX_REPAIR " -o '" + killed.scratch / "again"
                      + "' '" + sample + "'",
                  output),
        0)
        << output;
    EXPECT_THAT(test::FilesUnder(killed.scratch / "tmp/"), ::testing::IsEmpty());
    killed.ExpectNoLitterAndInputsUnchanged();
}

// An office process of one run: found by its profile, which lies in the run's temporary folder.
struct RunOffice {
    pid_t pid;
    std::string pipeName, profileUrl;
};

// The path of a file URL: its escapes decoded.
std::string PathOfUrl(const std::string& url)
{
    std::string path;
    for (std::size_t i = 0; i < url.size(); ++i) {
        if (url[i] == '%' && i + 2 < url.size()) {
            path += static_cast<char>(std::stoi(url.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            path += url[i];
        }
    }
    return path;
}

std::vector<RunOffice> OfficesUnder(const std::string& temporaryFolder)
{
    std::vector<RunOffice> offices;
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return offices;
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
        std::stringstream content;
        content << file.rdbuf(); // the process may have ended: then nothing
        const std::string commandLine = content.str();
        std::vector<std::string> arguments;
        for (std::size_t start = 0; start < commandLine.size();) {
            const std::size_t end = commandLine.find('\0', start);
            arguments.push_back(commandLine.substr(start, end - start));
            start = end == std::string::npos ? commandLine.size() : end + 1;
        }
        RunOffice office { pid, {}, {} };
        for (const std::string& argument : arguments) {
            if (argument.starts_with("-env:UserInstallation=file://")
                && PathOfUrl(argument.substr(29)).starts_with(temporaryFolder))
                office.profileUrl = argument.substr(argument.find('=') + 1);
            if (argument.starts_with("--accept=pipe,name="))
                office.pipeName = argument.substr(19, argument.find(';') - 19);
        }
        if (!office.profileUrl.empty())
            offices.push_back(office);
    }
    closedir(proc);
    return offices;
}

bool SocketExists(const std::string& pipeName)
{
    return PathExists("/tmp/OSL_PIPE_" + std::to_string(geteuid()) + "_" + pipeName);
}

// Small damaged documents made from the samples: cut, bytes flipped, a block zeroed.
std::vector<std::pair<std::string, std::string>> DamagedLetters()
{
    const std::string doc = ReadFile(std::string(QUORVEX_SAMPLES_DIR) + "/letter.doc");
    const std::string docx = ReadFile(std::string(QUORVEX_SAMPLES_DIR) + "/letter.docx");
    std::string flipped = doc;
    for (std::size_t at = 700; at < flipped.size(); at += 997)
        flipped[at] = static_cast<char>(~flipped[at]);
    std::string zeroed = docx;
    std::fill(zeroed.begin() + 2048, zeroed.begin() + 4096, '\0');
    return { { "cut.doc", doc.substr(0, doc.size() * 3 / 4) }, { "flipped.doc", flipped },
        { "cut.docx", docx.substr(0, docx.size() * 3 / 4) }, { "zeroed.docx", zeroed } };
}

// The run goes on whatever moment its office dies at: every file ends with a status, the
// program with its counts and report, and nothing of the run stays behind.
TEST(QuorvexRepairCommand, AnOfficeKilledAtRandomMomentsLeavesEveryFileWithAStatus)
{
    int kills = 0;
    for (const unsigned seed : { 17u, 1717u, 171717u, 17171717u }) {
        std::mt19937 random(seed);
        BackgroundRun run(DamagedLetters());
        std::set<std::string> pipes, profiles;
        while (!run.HasEnded()) {
            std::this_thread::sleep_for(
                std::chrono::milliseconds(std::uniform_int_distribution<int>(50, 1500)(random)));
            for (const RunOffice& office : OfficesUnder(run.scratch / "tmp/")) {
                pipes.insert(office.pipeName);
                profiles.insert(office.profileUrl);
                if (kill(office.pid, SIGKILL) == 0)
                    ++kills;
            }
        }
        const std::string log = ReadFile(run.scratch / "log");
        EXPECT_TRUE(run.Wait() == 0 || run.Wait() == 1)
            << "seed " << seed << " ended with " << run.Wait() << "\n"
            << log;
        EXPECT_THAT(run.LastLine(), ::testing::MatchesRegex("[0-9]+ repaired, [0-9]+ failed")) << log;
        const std::vector<ReportedInput> report = ReadReport(run.scratch / "report.json");
        ASSERT_EQ(report.size(), run.inputs.size()) << log;
        for (const ReportedInput& input : report)
            EXPECT_THAT(input.status, ::testing::AnyOf("Done", "Failed")) << input.path;
        ExpectOnlyWholeReportedOutputs(run.scratch / "Rec/", report);
        run.ExpectNoLitterAndInputsUnchanged();
        for (const std::string& pipe : pipes)
            EXPECT_FALSE(SocketExists(pipe)) << pipe;
        for (const std::string& profile : profiles)
            EXPECT_FALSE(SocketExists(SingleInstancePipeName(profile))) << profile;
    }
    EXPECT_GT(kills, 0) << "no office was ever killed";
}

// A destination that fills up part way, on a small file system mounted for the run alone (in a
// namespace of its own): no document is left cut under its name, and the reasons say why.
// LibreOffice may stop answering in a save that fails for want of space: the call's deadline
// ends it, so this test can take a few minutes.
TEST(QuorvexRepairCommand, ADestinationThatFillsUpKeepsOnlyWholeOutputs)
{
    ScratchFolder scratch;
    std::string probe;
    if (RunCommand("unshare -r -m sh -c 'mount -t tmpfs -o size=4k tmpfs \"" + scratch.Path() + "\"'", probe)
        != 0)
        GTEST_SKIP() << "no small file system can be mounted here: " << probe;
    for (const char* folder : { "dest/", "copy/", "tmp/", "runtime/" })
        CDirectoryManager().CreateFolderPath(scratch / folder);
    std::vector<std::string> inputs, originals;
    std::string files;
    for (const char* name : { "letter.doc", "letter.docx" }) {
        inputs.push_back(scratch / name);
        originals.push_back(ReadFile(std::string(QUORVEX_SAMPLES_DIR) + "/" + name));
        test::WriteFile(inputs.back(), originals.back());
        files += " '" + inputs.back() + "'";
    }
    // What the run leaves on the small file system is copied out before the namespace ends.
    test::WriteFile(scratch / "run.sh",
        "mount -t tmpfs -o size=48k tmpfs '" + scratch / "dest" + "' || exit 100\nenv TMPDIR='"
            + scratch / "tmp" + "' XDG_RUNTIME_DIR='" + scratch / "runtime" + "' " QUORVEX_REPAIR " -o '"
            + scratch / "dest" + "' --report '" + scratch / "report.json'" + files + "\nstatus=$?\ncp -a '"
            + scratch / "dest/." + "' '" + scratch / "copy/" + "'\nexit $status\n");
    std::string output;
    const int status = RunCommand("unshare -r -m sh '" + scratch / "run.sh'", output);
    EXPECT_TRUE(status == 0 || status == 1) << output;
    EXPECT_THAT(output, ::testing::ContainsRegex("[0-9]+ repaired, [0-9]+ failed\n$"));

    const std::vector<ReportedInput> report = ReadReport(scratch / "report.json");
    ASSERT_EQ(report.size(), inputs.size()) << output;
    // The report names the folders as the run saw them; the copy stands in for them.
    std::vector<ReportedInput> copied = report;
    bool writeFailureNamed = false;
    for (ReportedInput& input : copied) {
        input.folder.replace(0, (scratch / "dest/").size(), scratch / "copy/");
        if (input.outcome != "done") {
            EXPECT_FALSE(input.reason.empty()) << input.path;
        }
        // Pictures alone are kept, but they are no repair of the document.
        if (input.status == "Done") {
            EXPECT_TRUE(std::any_of(input.files.begin(), input.files.end(),
                [](const std::string& file) {
                    return file.rfind("pictures/", 0) != 0 && file.rfind("Media/", 0) != 0;
                }))
                << "Done with pictures only: " << input.path;
        }
        writeFailureNamed = writeFailureNamed || input.reason.find("Space") != std::string::npos
            || input.reason.find("could not be written") != std::string::npos
            || input.reason.find("not saved whole") != std::string::npos;
    }
    EXPECT_TRUE(writeFailureNamed) << output;
    ExpectOnlyWholeReportedOutputs(scratch / "copy/", copied);
    EXPECT_THAT(test::FilesUnder(scratch / "tmp/"), ::testing::IsEmpty());
    for (std::size_t i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(ReadFile(inputs[i]), originals[i]) << inputs[i];
}

// An office program that starts but never answers costs the run two starts, said once; the
// files go on without it and come out as text.
TEST(QuorvexRepairCommand, AnOfficeThatNeverAnswersIsGivenUpAfterTwoStarts)
{
    ScratchFolder programs;
    test::WriteFile(programs / "silent-office", "#!/bin/sh\nexec sleep 600\n");
    chmod((programs / "silent-office").c_str(), 0755);
    const auto damaged = DamagedLetters();
    BackgroundRun run({ damaged[0], damaged[2] }, "QUORVEX_SOFFICE='" + programs / "silent-office" + "'");
    EXPECT_EQ(run.Wait(), 0);
    const std::string log = ReadFile(run.scratch / "log");
    EXPECT_EQ(run.LastLine(), "2 repaired, 0 failed") << log;
    std::size_t said = 0;
    for (std::size_t at = log.find("LibreOffice is not installed"); at != std::string::npos;
         at = log.find("LibreOffice is not installed", at + 1))
        ++said;
    EXPECT_EQ(said, 1u) << log;
    int officeStarts = 0;
    const std::vector<ReportedInput> report = ReadReport(run.scratch / "report.json", &officeStarts);
    EXPECT_EQ(officeStarts, 2);
    ASSERT_EQ(report.size(), 2u);
    for (const ReportedInput& input : report) {
        EXPECT_EQ(input.outcome, "partial") << input.path;
        EXPECT_NE(input.reason.find("is not started again"), std::string::npos) << input.reason;
    }
    ExpectOnlyWholeReportedOutputs(run.scratch / "Rec/", report);
    run.ExpectNoLitterAndInputsUnchanged();
    EXPECT_TRUE(OfficesUnder(run.scratch / "tmp/").empty());
}

} // namespace
} // namespace quorvex
