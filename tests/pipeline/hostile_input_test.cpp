// Hostile inputs through the whole pipeline (scripted office): each ends with the status
// expected of it (done when something was salvaged, failed otherwise), writes nothing
// outside the output and private temporary folders, never hangs, and leaves the input's
// bytes as they were.

#include "binarydoc/qt_image_component.h"
#include "common/folder_helpers.h"
#include "common/paths.h"
#include "common/temp_folder.h"
#include "openxml/docx_repairer.h"
#include "pipeline/repair_worker.h"
#include "support/compound_file_builder.h"
#include "support/quiet_events.h"
#include "support/scratch_folder.h"
#include "support/scripted_office.h"
#include "support/unprivileged.h"
#include "support/zip_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

namespace quorvex {
namespace {

using test::FilesUnder;
using test::ReadFile;
using test::ScratchFolder;
using test::WriteFile;

// Runs the inputs through the worker; checks the inputs and a bystander folder afterwards.
struct HostileRun {
    ScratchFolder scratch;
    test::ScriptedOffice office;
    QtImageComponent images;
    NoOfficeTimer timer;
    // The trailing slash lets file names be appended directly. The folder sits beside the input
    // and output folders, so any write that escapes them may land here.
    std::string bystander = scratch / "bystander/";
    std::vector<std::string> inputs;
    std::map<std::string, std::string> writtenInputs;

    HostileRun()
    {
        // The scripted office cannot start, so anything an input yields comes from the worker's
        // own engines. A test that needs an office which opens anything sets this back to true.
        office.startable = false;
        CDirectoryManager().CreateFolderPath(bystander);
        // ExpectUntouched later demands exactly this one name with these bytes, so any file
        // created, replaced or changed here fails the test.
        WriteFile(bystander + "precious.doc", "keep me");
    }

    std::string Input(const std::string& name, const std::string& bytes)
    {
        const std::string path = scratch / "in/" + name;
        CDirectoryManager().CreateFolderPath(scratch / "in/");
        WriteFile(path, bytes);
        // The order of calls is the order of the job's statuses, savedLocations and reports, which
        // the tests index by position.
        inputs.push_back(path);
        // ExpectUntouched compares each input against these remembered bytes. A second input with
        // the same name replaces the entry here, while inputs holds the path twice.
        writtenInputs[path] = bytes;
        return path;
    }

    RepairJob RunJob(const std::string& runFolder)
    {
        CDirectoryManager().CreateFolderPath(runFolder);
        RepairJob job(inputs, runFolder);
        FileDispatcher dispatcher(office, images, timer);
        test::QuietEvents events;
        // Run finishes before the job is returned, so callers read its final statuses, saved
        // locations and reports.
        RepairWorker(job, dispatcher, events).Run();
        return job;
    }

    void ExpectUntouched() const
    {
        for (const auto& [path, bytes] : writtenInputs)
            EXPECT_EQ(ReadFile(path), bytes) << path << " was changed";
        // ElementsAre with one name means the bystander holds precious.doc and nothing else: no
        // extra file, link or folder.
        EXPECT_THAT(FilesUnder(bystander), ::testing::ElementsAre("precious.doc"));
        EXPECT_EQ(ReadFile(bystander + "precious.doc"), "keep me");
    }

    RepairJob Go()
    {
        RepairJob job = RunJob(scratch / "out/Rec/");
        ExpectUntouched();
        return job;
    }
};

// A document of plain 8-bit text: the compound engine salvages it.
std::string TextDocument(const std::string& text)
{
    // The result is 1024 bytes with the text at the start and zeros after it. A text longer than
    // 1024 bytes replaces the whole buffer, and the result is just the text.
    std::string bytes(1024, '\0');
    bytes.replace(0, text.size(), text);
    return bytes;
}

TEST(HostileInput, AZipBombIsCutAndNamesCannotClimbOut)
{
    HostileRun run;
    test::ZipBuilder zip;
    zip.Add({ .name = "word/document.xml", .content = "<w:t>Survivor text</w:t>" });
    // 32 << 20 is 33554432 zero bytes (32 MiB), which compress to very little.
    zip.Add({ .name = "word/media/bomb.png", .content = std::string(32 << 20, '\0') });
    // Eleven ".." steps followed by the bystander's absolute path. Joined naively under the output
    // folder, this name would climb to the root and down into the bystander.
    const std::string climb = "../../../../../../../../../../.." + run.bystander;
    // Three escaping names: the climbing one, the bystander's absolute path, and a climb written
    // with backslashes.
    for (const std::string& name :
        { climb + "evil.doc", run.bystander + "absolute.doc", std::string("..\\..\\..\\backslash.doc") })
        zip.Add({ .name = name, .content = "payload" });
    run.Input("bomb.docx", zip.Build());
    const RepairJob job = run.Go();
    EXPECT_THAT(job.statuses, ::testing::ElementsAre("Done"));
    const auto files = FilesUnder(job.savedLocations[0]);
    EXPECT_THAT(files, ::testing::Contains("bomb.docx_TEXT.doc.txt"));
    // No saved file name keeps a ".." part, even inside the output folder.
    for (const auto& file : files)
        EXPECT_EQ(file.find(".."), std::string::npos) << file;
}

// Bombs of 1 MB and 5 MB, which would unpack into about 1 GiB and 5 GiB: what the repair
// writes stays within the input's output budget (set here to 64 MiB), the text is cut, and
// the reason says why.
TEST(HostileInput, DeflateBombsStayWithinTheOutputBudget)
{
    // The budget is read from the environment, so it is set before any run and removed after the
    // loop.
    setenv("QUORVEX_OUTPUT_BUDGET_MIB", "64", 1);
    // Package sizes of 1 << 20 and 5 << 20 bytes. SCOPED_TRACE labels each failure with its size.
    for (const std::size_t size : { std::size_t(1) << 20, std::size_t(5) << 20 }) {
        SCOPED_TRACE(size);
        HostileRun run;
        run.Input("bomb.docx", test::DeflateBombPackage(size));
        const RepairJob job = run.Go();
        EXPECT_THAT(job.statuses, ::testing::ElementsAre("Done"));
        const std::string& reason = job.reports[0].outcome.Reason();
        EXPECT_THAT(reason, ::testing::HasSubstr("the output budget of 64 MiB for this input was used up"));
        EXPECT_THAT(reason, ::testing::HasSubstr("The text was cut at")) << reason;
        std::uintmax_t written = 0;
        for (const auto& file : FilesUnder(job.savedLocations[0]))
            written += std::filesystem::file_size(job.savedLocations[0] + file);
        EXPECT_LE(written, 64u << 20);
        // The text output alone is over 1 MiB, so the cut keeps what fits rather than dropping the
        // text.
        EXPECT_GT(std::filesystem::file_size(job.savedLocations[0] + "bomb.docx_TEXT.doc.txt"), 1u << 20);
    }
    unsetenv("QUORVEX_OUTPUT_BUDGET_MIB");
}

// A compound file of 2 MiB of text with a budget of 1 MiB: its texts are cut, what the
// repair writes stays within the budget, and the reason says why.
TEST(HostileInput, ABinaryDocumentsOutputsStayWithinTheOutputBudget)
{
    setenv("QUORVEX_OUTPUT_BUDGET_MIB", "1", 1);
    HostileRun run;
    test::CompoundFileBuilder text(4096);
    // Sectors 1 to 4095 get text: 4095 × 512 bytes, about 2 MiB.
    for (std::size_t sector = 1; sector < 4096; ++sector) {
        std::string words;
        // "words of text " is 14 bytes, so 37 repeats give 518 bytes, and substr keeps the first
        // 512.
        while (words.size() < 512)
            words += "words of text ";
        // Sector n starts at (n + 1) * 512 because a 512-byte header comes first. For example,
        // sector 1 covers bytes 1024 to 1535.
        text.MutableBytes().replace((sector + 1) * 512, 512, words.substr(0, 512));
    }
    run.Input("large.doc", text.Bytes());
    const RepairJob job = run.Go();
    // The budget is removed as soon as the run ends, before any check.
    unsetenv("QUORVEX_OUTPUT_BUDGET_MIB");
    EXPECT_THAT(job.statuses, ::testing::ElementsAre("Done"));
    const std::string& reason = job.reports[0].outcome.Reason();
    EXPECT_THAT(reason,
        ::testing::HasSubstr(
            "The salvaged text was cut: the output budget of 1 MiB for this input was used up"));
    std::uintmax_t written = 0;
    for (const auto& file : FilesUnder(job.savedLocations[0]))
        written += std::filesystem::file_size(job.savedLocations[0] + file);
    EXPECT_LE(written, 1u << 20);
    // 512u << 10 is 524288 bytes, half of the 1048576-byte budget, so text that fits is not thrown
    // away.
    EXPECT_GT(written, 512u << 10) << "what fits is kept";
}

TEST(HostileInput, CompoundFilesThatLoopOrRepeatThemselvesEnd)
{
    HostileRun run;
    // Every sector a FAT sector and a DIFAT sector, every chain through every sector.
    test::CompoundFileBuilder loops(256);
    // The header's 109 DIFAT entries name sectors 1 to 109 (i = 0 gives 1, i = 108 gives 109).
    for (int i = 0; i < 109; ++i)
        loops.SetHeaderDifat(i, i % 255 + 1);
    loops.SetHeaderEntry(0x44, 1);
    loops.SetHeaderEntry(0x30, 2);
    // Every sector from 1 to 255 holds the same 128 entries, 1 to 128, so chains followed through
    // them keep returning to sectors already visited.
    for (int s = 1; s < 256; ++s)
        for (int e = 0; e < 128; ++e)
            loops.SetSectorEntry(s, e, (e + 1) % 256);
    run.Input("loops.doc", loops.Bytes());
    // A directory of 512 entries, all "WordDocument".
    test::CompoundFileBuilder same(140);
    same.SetHeaderDifat(0, 1);
    same.SetHeaderEntry(0x30, 2);
    for (int s = 2; s < 130; ++s)
        for (int e = 0; e < 4; ++e)
            same.SetDirectoryEntry(s, e, u"WordDocument", 2, s);
    same.SetDirectoryEntry(2, 0, u"Root Entry", 5, 0);
    run.Input("same-names.doc", same.Bytes());
    run.Input("empty.doc", "");
    const RepairJob job = run.Go();
    // empty.doc is the third input, hence index 2. The two looping files only have to end.
    EXPECT_EQ(job.statuses[2], kStatusFailed) << "nothing salvaged is no repair";
    EXPECT_FALSE(PathExists(run.scratch / "out/Rec/empty.doc"));
}

TEST(HostileInput, InputsTooSmallToHoldADocumentFailWithTheReason)
{
    HostileRun run;
    run.office.startable = true; // an office that "opens" anything must not rescue them either
    std::string header(512, '\0');
    // The header alone: eight signature bytes, then zeros, and no sector after it.
    header.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
    // 22 bytes: four signature bytes and 18 zeros.
    const std::string endRecord = std::string("PK\x05\x06", 4) + std::string(18, '\0');
    const std::pair<const char*, std::string> tiny[] = { { "empty.doc", "" }, { "one-byte.doc", "x" },
        { "lone-pk.docx", "PK" }, { "end-record.docx", endRecord }, { "header.doc", header } };
    for (const auto& [name, bytes] : tiny)
        run.Input(name, bytes);
    const RepairJob job = run.Go();
    for (std::size_t i = 0; i < job.statuses.size(); ++i) {
        EXPECT_EQ(job.statuses[i], kStatusFailed) << tiny[i].first;
        // rfind(prefix, 0) == 0 checks that the reason starts with this prefix.
        EXPECT_EQ(job.reports[i].outcome.Reason().rfind("nothing could be salvaged: the file is ", 0), 0u)
            << tiny[i].first << ": " << job.reports[i].outcome.Reason();
    }
    // Failed inputs leave nothing under out/, not even a file in the run folder.
    EXPECT_THAT(FilesUnder(run.scratch / "out/"), ::testing::IsEmpty());
}

TEST(HostileInput, SpecialFilesAndStrangeNames)
{
    HostileRun run;
    const std::string pipe = run.scratch / "in/pipe.doc";
    CDirectoryManager().CreateFolderPath(run.scratch / "in/");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    run.inputs.push_back(pipe); // opening it must not wait for a writer
    run.inputs.push_back(run.scratch / "in/dangling.doc"); // a link to nothing
    // The link is created at the path that was just added to inputs.
    ASSERT_EQ(symlink("/nonexistent/target", run.inputs.back().c_str()), 0);
    // A name with non-ASCII UTF-8 bytes, double and single quotes, spaces and a newline, which
    // must be kept as it stands.
    const std::string strange = "r\xC3\xA9sum\xC3\xA9 \"quoted\" it's\nnew line \xE6\x96\x87\xE6\xA1\xA3.doc";
    run.Input(strange, TextDocument("Text of a strange one"));
    const RepairJob job = run.Go();
    EXPECT_EQ(job.statuses[0], kStatusFailed);
    EXPECT_EQ(job.statuses[1], kStatusFailed);
    EXPECT_EQ(job.statuses[2], kStatusDone);
    EXPECT_EQ(job.savedLocations[2], run.scratch / "out/Rec/" + strange + "/");
}

TEST(HostileInput, LinksPlantedAtTemporaryNamesAreNeverFollowed)
{
    HostileRun run;
    const std::string target = run.bystander + "precious.doc";
    const std::string temp = TempFolderPath();
    for (const char* name :
        { "Qx0121test.txt", "Qx0121testTemp.txt", "temp12swe1.docx", "temp12swe2.docx" }) {
        (void)unlink((temp + name).c_str()); // left by an earlier repair in this process
        // Writing through any of these links would change precious.doc, and Go checks that file.
        ASSERT_EQ(symlink(target.c_str(), (temp + name).c_str()), 0) << name;
    }
    // A folder link to the bystander: anything written inside it adds files there, where only
    // precious.doc is allowed.
    ASSERT_EQ(symlink(run.bystander.c_str(), (temp + "TempDirTivok").c_str()), 0);
    test::ZipBuilder zip;
    zip.Add({ .name = "word/document.xml", .content = "<w:t>Linked text</w:t>" });
    zip.Add({ .name = "word/media/image1.png", .content = "png", .deflate = false });
    run.Input("linked.docx", zip.Build());
    const RepairJob job = run.Go(); // checks the bystander's file
    EXPECT_EQ(job.statuses[0], kStatusDone);
    // After the run these names may be missing or plain files, but none may still be a link.
    // Qx0121test.txt is not checked; it is only unlinked at the end.
    for (const char* name : { "Qx0121testTemp.txt", "temp12swe1.docx", "temp12swe2.docx", "TempDirTivok" }) {
        struct stat info { };
        // lstat looks at the name itself, not at what a link points to, so S_ISLNK shows whether a
        // link remains.
        EXPECT_FALSE(lstat((temp + name).c_str(), &info) == 0 && S_ISLNK(info.st_mode))
            << name << " is still a link";
    }
    (void)unlink((temp + "Qx0121test.txt").c_str());
}

TEST(HostileInput, AnInputThatCannotBeReadFailsAlone)
{
    HostileRun run;
    const std::string locked = run.Input("locked.doc", TextDocument("Text nobody may read"));
    run.Input("open.doc", TextDocument("Text anybody may read"));
    // Mode 0 removes every permission, but a privileged user could still read the file, so the run
    // happens inside RunUnprivileged.
    chmod(locked.c_str(), 0);
    const bool lockedFailedAlone = test::RunUnprivileged({ TempFolderPath() }, [&] {
        const RepairJob job = run.RunJob(run.scratch / "out/Rec/");
        return job.statuses == std::vector<std::string> { kStatusFailed, kStatusDone }
        && !PathExists(run.scratch / "out/Rec/locked.doc");
    });
    // Read permission comes back before ExpectUntouched reads locked.doc to compare its bytes.
    chmod(locked.c_str(), 0600);
    EXPECT_TRUE(lockedFailedAlone);
    run.ExpectUntouched();
}

// Outputs are no more readable than their input: a private input gives private files and
// folders; a readable one under the usual umask gives what it always did; the group or others
// get what the umask allows them only where they may read the input.
TEST(HostileInput, OutputsAreAsPrivateAsTheirInput)
{
    struct Case {
        mode_t input, umask, files, folders;
    };
    // For example, a read-only 0444 input under umask 077 gives owner-writable 0600 files and 0700
    // folders. The other cases keep the input's own bits.
    for (const Case c : { Case { 0600, 022, 0600, 0700 }, Case { 0644, 022, 0644, 0755 },
             Case { 0640, 002, 0640, 0770 }, Case { 0444, 077, 0600, 0700 } }) {
        SCOPED_TRACE(c.input);
        // umask returns the previous mask, which is restored after the run. The scratch folder and
        // the whole run are made under the new mask.
        const mode_t before = umask(c.umask);
        HostileRun run;
        test::ZipBuilder zip;
        zip.Add({ .name = "word/document.xml", .content = "<w:t>Private text</w:t>" });
        zip.Add({ .name = "word/media/image1.png", .content = test::SimplePng(4, 4), .deflate = false });
        const std::string input = run.Input("private.docx", zip.Build());
        // The mode is set after writing, so the input has exactly c.input whatever the umask did
        // at creation.
        ASSERT_EQ(chmod(input.c_str(), c.input), 0);
        const RepairJob job = run.Go();
        umask(before);
        ASSERT_THAT(job.statuses, ::testing::ElementsAre("Done"));
        const std::string folder = job.savedLocations[0];
        std::size_t files = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            const auto mode = static_cast<mode_t>(entry.status().permissions());
            if (entry.is_directory()) {
                EXPECT_EQ(mode, c.folders) << entry.path();
            } else {
                EXPECT_EQ(mode, c.files) << entry.path();
                ++files;
            }
        }
        EXPECT_GE(files, 2u) << "the text and the picture";
        // The recursive iterator does not yield the folder it starts from, so the saved location
        // itself is checked here.
        EXPECT_EQ(static_cast<mode_t>(std::filesystem::status(folder).permissions()), c.folders);
    }
}

TEST(HostileInput, ADestinationWithoutWritePermissionFailsEveryFileAndWritesNothing)
{
    HostileRun run;
    run.Input("letter.doc", TextDocument("Text that has nowhere to go"));
    test::ZipBuilder zip;
    zip.Add({ .name = "word/document.xml", .content = "<w:t>Package text</w:t>" });
    run.Input("letter.docx", zip.Build());
    const std::string locked = run.scratch / "locked/";
    CDirectoryManager().CreateFolderPath(locked);
    // The private temporary folder holds the scratch folder; the user of the check needs both.
    const bool everyFileFailed = test::RunUnprivileged({ TempFolderPath() }, [&] {
        // 0555 keeps reading and entering but removes write permission. If the mode cannot be set,
        // the check counts as failed.
        if (chmod(locked.c_str(), 0555) != 0)
            return false;
        // The run folder locked/Rec/ cannot be created, so every input must fail.
        const RepairJob job = run.RunJob(locked + "Rec/");
        return job.statuses == std::vector<std::string> { kStatusFailed, kStatusFailed };
    });
    chmod(locked.c_str(), 0755);
    EXPECT_TRUE(everyFileFailed);
    EXPECT_THAT(FilesUnder(locked), ::testing::IsEmpty());
    EXPECT_FALSE(PathExists(locked + "Rec"));
    run.ExpectUntouched();
}

} // namespace
} // namespace quorvex
