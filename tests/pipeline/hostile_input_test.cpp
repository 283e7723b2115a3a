// Hostile inputs through the whole pipeline (scripted office): each ends with the statuses
// the Parts give, writes nothing outside the output and private temporary folders, never
// hangs, and leaves the input's bytes as they were.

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
#include "support/zip_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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
    std::string bystander = scratch / "bystander/";
    std::vector<std::string> inputs;

    HostileRun()
    {
        office.startable = false;
        CDirectoryManager().CreateFolderPath(bystander);
        WriteFile(bystander + "precious.doc", "keep me");
    }

    std::string Input(const std::string& name, const std::string& bytes)
    {
        const std::string path = scratch / "in/" + name;
        CDirectoryManager().CreateFolderPath(scratch / "in/");
        WriteFile(path, bytes);
        inputs.push_back(path);
        return path;
    }

    RepairJob Go()
    {
        std::vector<std::string> before;
        for (const auto& input : inputs) {
            struct stat info {};
            before.push_back(lstat(input.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? ReadFile(input) : "<special>");
        }
        const std::string runFolder = scratch / "out/Rec/";
        CDirectoryManager().CreateFolderPath(runFolder);
        RepairJob job(inputs, runFolder);
        FileDispatcher dispatcher(office, images, timer);
        test::QuietEvents events;
        RepairWorker(job, dispatcher, events).Run();
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            if (before[i] != "<special>") {
                EXPECT_EQ(ReadFile(inputs[i]), before[i]) << inputs[i] << " was changed";
            }
        }
        EXPECT_THAT(FilesUnder(bystander), ::testing::ElementsAre("precious.doc"));
        EXPECT_EQ(ReadFile(bystander + "precious.doc"), "keep me");
        return job;
    }
};

TEST(HostileInput, AZipBombIsCutAndNamesCannotClimbOut)
{
    HostileRun run;
    test::ZipBuilder zip;
    zip.Add({.name = "word/document.xml", .content = "<w:t>Survivor text</w:t>"});
    zip.Add({.name = "word/media/bomb.png", .content = std::string(32 << 20, '\0')});
    const std::string climb = "../../../../../../../../../../.." + run.bystander;
    for (const std::string& name : {climb + "evil.doc", run.bystander + "absolute.doc", std::string("..\\..\\..\\backslash.doc")})
        zip.Add({.name = name, .content = "payload"});
    run.Input("bomb.docx", zip.Build());
    const RepairJob job = run.Go();
    EXPECT_THAT(job.statuses, ::testing::ElementsAre("Done"));
    const auto files = FilesUnder(job.savedLocations[0]);
    EXPECT_THAT(files, ::testing::Contains("bomb.docx_TEXT.doc.txt"));
    for (const auto& file : files)
        EXPECT_EQ(file.find(".."), std::string::npos) << file;
}

TEST(HostileInput, CompoundFilesThatLoopOrRepeatThemselvesEnd)
{
    HostileRun run;
    // Every sector a FAT sector and a DIFAT sector, every chain through every sector.
    test::CompoundFileBuilder loops(256);
    for (int i = 0; i < 109; ++i)
        loops.SetHeaderDifat(i, i % 255 + 1);
    loops.SetHeaderEntry(0x44, 1);
    loops.SetHeaderEntry(0x30, 2);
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
    EXPECT_EQ(job.statuses[2], kStatusFailed) << "nothing salvaged is no repair";
    EXPECT_FALSE(PathExists(run.scratch / "out/Rec/empty.doc"));
}

TEST(HostileInput, SpecialFilesAndStrangeNames)
{
    HostileRun run;
    const std::string pipe = run.scratch / "in/pipe.doc";
    CDirectoryManager().CreateFolderPath(run.scratch / "in/");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    run.inputs.push_back(pipe);                                   // opening it must not wait for a writer
    run.inputs.push_back(run.scratch / "in/dangling.doc");        // a link to nothing
    ASSERT_EQ(symlink("/nonexistent/target", run.inputs.back().c_str()), 0);
    const std::string strange = "r\xC3\xA9sum\xC3\xA9 \"quoted\" it's\nnew line \xE6\x96\x87\xE6\xA1\xA3.doc";
    std::string text(1024, '\0');
    text.replace(0, 20, "Text of a strange one");
    run.Input(strange, text);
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
    for (const char* name : {"Qx0121test.txt", "Qx0121testTemp.txt", "temp12temp.zip", "temp12swe1.docx", "temp12swe2.docx"}) {
        (void)unlink((temp + name).c_str()); // left by an earlier repair in this process
        ASSERT_EQ(symlink(target.c_str(), (temp + name).c_str()), 0) << name;
    }
    ASSERT_EQ(symlink(run.bystander.c_str(), (temp + "TempDirTivok").c_str()), 0);
    test::ZipBuilder zip;
    zip.Add({.name = "word/document.xml", .content = "<w:t>Linked text</w:t>"});
    zip.Add({.name = "word/media/image1.png", .content = "png", .deflate = false});
    run.Input("linked.docx", zip.Build());
    const RepairJob job = run.Go(); // checks the bystander's file
    EXPECT_EQ(job.statuses[0], kStatusDone);
    for (const char* name : {"Qx0121testTemp.txt", "temp12temp.zip", "temp12swe1.docx", "temp12swe2.docx", "TempDirTivok"}) {
        struct stat info {};
        EXPECT_FALSE(lstat((temp + name).c_str(), &info) == 0 && S_ISLNK(info.st_mode)) << name << " is still a link";
    }
    (void)unlink((temp + "Qx0121test.txt").c_str());
}

} // namespace
} // namespace quorvex
