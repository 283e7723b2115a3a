// Whole repairs with the real LibreOffice: the worker and dispatcher over the bundled samples,
// and the command-line front as a user runs it.

#include "binarydoc/qt_image_component.h"
#include "common/folder_helpers.h"
#include "common/output_file.h"
#include "common/paths.h"
#include "openxml/docx_repairer.h"
#include "pipeline/repair_worker.h"
#include "support/libreoffice.h"
#include "support/quiet_events.h"
#include "support/scratch_folder.h"
#include "support/unprivileged.h"
#include "support/zip_builder.h"
#include "wordauto/libreoffice_backend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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

// Packages the office reads wrongly on its own: a strict one, and one whose root relationship
// names a workbook. Each must come back as a document with its text.
TEST(RepairEndToEnd, StrictAndMisrootedPackagesComeBackWithTheirText)
{
    const std::string strictWord = "http://purl.oclc.org/ooxml/wordprocessingml/main";
    const std::string strictRelationships = "http://purl.oclc.org/ooxml/officeDocument/relationships";
    const std::string types
        = "<?xml version=\"1.0\"?><Types "
          "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
          "<Default Extension=\"rels\" "
          "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
          "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
          "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
          "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>";
    const auto rels = [](const std::string& type, const std::string& target) {
        return "<?xml version=\"1.0\"?><Relationships "
               "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
               "Id=\"rId1\" "
               "Type=\""
            + type + "/officeDocument\" Target=\"" + target + "\"/></Relationships>";
    };
    const auto document = [](const std::string& ns, const std::string& text) {
        return "<?xml version=\"1.0\"?><w:document xmlns:w=\"" + ns + "\"><w:body><w:p><w:r><w:t>" + text
            + "</w:t></w:r></w:p></w:body></w:document>";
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
        const int first = result.outputs.OpenFirst();
        ASSERT_GE(first, 0) << name;
        const RepairOutput& opened = result.outputs.Items()[static_cast<std::size_t>(first)];
        EXPECT_NE(opened.kind, OutputKind::TextDocument)
            << name << ": a document with formatting comes first";
        const auto texts = test::LibreOfficeTextOf({ opened.path });
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_NE(texts[0].find(text), std::string::npos) << name << ": " << opened.path << ": " << texts[0];
    }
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

// quorvex-repair started in the background with a temporary folder and office register of its
// own, its output in a log file.
struct BackgroundRun {
    ScratchFolder scratch;
    std::vector<std::string> inputs;
    std::string originals;
    pid_t pid = -1;

    BackgroundRun()
    {
        CDirectoryManager().CreateFolderPath(scratch / "tmp/");
        CDirectoryManager().CreateFolderPath(scratch / "runtime/");
        originals = ReadFile(std::string(QUORVEX_SAMPLES_DIR) + "/letter.doc");
        for (const char* name : { "one.doc", "two.doc", "three.doc" }) {
            test::WriteFile(scratch / name, originals);
            inputs.push_back(scratch / name);
        }
        const std::string command = "exec env TMPDIR='" + scratch / "tmp" + "' XDG_RUNTIME_DIR='"
            + scratch / "runtime" + "' " QUORVEX_REPAIR " -o '" + scratch.Path() + "' --report '"
            + scratch / "report.json' '" + inputs[0] + "' '" + inputs[1] + "' '" + inputs[2] + "' >'"
            + scratch / "log" + "' 2>&1";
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
    // The exit status, or 128 + the signal that ended it.
    int Wait()
    {
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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
        for (const std::string& input : inputs)
            EXPECT_EQ(ReadFile(input), originals) << input;
    }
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

} // namespace
} // namespace quorvex
