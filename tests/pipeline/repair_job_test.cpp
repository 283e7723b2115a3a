/*
 * Tests three helpers of the repair job: naming the run folder, naming each input's folder inside
 * it, and sorting an input into OpenXml or Compound. The naming tests create each returned folder
 * before asking again, because a name moves on to the next "(k)" only once the earlier name exists
 * on disk. Classification is checked on real files, where the leading bytes decide, and on paths
 * that cannot be read, where only the name decides.
 */
#include "pipeline/repair_job.h"

#include "common/folder_helpers.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

using test::ScratchFolder;
using test::WriteFile;

TEST(MakeRunFolderPath, CountsUpFromRec)
{
    ScratchFolder scratch;
    // The plain name comes first, then the counting starts at 0, so "Rec(0)/" follows "Rec/".
    const std::vector<std::string> expected = { "Rec/", "Rec(0)/", "Rec(1)/" };
    for (const auto& name : expected) {
        const std::string folder = MakeRunFolderPath(scratch.Path());
        EXPECT_EQ(folder, scratch / name);
        CDirectoryManager().CreateFolderPath(folder);
    }
    CDirectoryManager().CreateFolderPath(scratch / "other/");
    // A plain file named Rec takes the name just as a folder would, so the next free name is
    // "Rec(0)/".
    WriteFile(scratch / "other/Rec", "a file of that name counts too");
    EXPECT_EQ(MakeRunFolderPath(scratch / "other"), scratch / "other/Rec(0)/");
}

TEST(MakeFileFolderPath, CountsUpFromTheFileName)
{
    ScratchFolder scratch;
    // The whole file name, extension included, is the base, counted up the same way as the run
    // folder.
    EXPECT_EQ(MakeFileFolderPath(scratch.Path(), "Report.doc"), scratch / "Report.doc/");
    CDirectoryManager().CreateFolderPath(scratch / "Report.doc/");
    EXPECT_EQ(MakeFileFolderPath(scratch.Path(), "Report.doc"), scratch / "Report.doc(0)/");
    CDirectoryManager().CreateFolderPath(scratch / "Report.doc(0)/");
    EXPECT_EQ(MakeFileFolderPath(scratch.Path(), "Report.doc"), scratch / "Report.doc(1)/");
}

TEST(ClassifyFile, TheFirstBytesWinOverTheName)
{
    ScratchFolder scratch;
    // Readable content overrides the name: a ".doc" that starts like a package is OpenXml. Content
    // with no recognised start falls back to the extension, whatever its case (".DotM"), and so
    // does an empty file. Anything else, like the one-byte "notes.txt", ends up Compound.
    const struct {
        const char* name;
        std::string bytes;
        FileKind kind;
    } cases[] = {
        { "package.doc", "PK\x03\x04rest", FileKind::OpenXml },
        { "binary.docx", "\xD0\xCF\x11\xE0rest", FileKind::Compound },
        { "text.docx", "plain text", FileKind::OpenXml },
        { "text.DotM", "plain text", FileKind::OpenXml },
        { "text.doc", "plain text", FileKind::Compound },
        { "empty.docx", "", FileKind::OpenXml },
        { "empty.dot", "", FileKind::Compound },
        { "notes.txt", "P", FileKind::Compound },
    };
    for (const auto& c : cases) {
        WriteFile(scratch / c.name, c.bytes);
        EXPECT_EQ(ClassifyFile(scratch / c.name), c.kind) << c.name;
    }
    // A file that cannot be read is classified by its whole path, without regard to case.
    EXPECT_EQ(ClassifyFile("/nonexistent/report.DocX"), FileKind::OpenXml);
    // A ".docx" in a parent folder's name is enough, even though the file itself ends in ".doc".
    EXPECT_EQ(ClassifyFile("/nonexistent/old.docx.d/letter.doc"), FileKind::OpenXml);
    EXPECT_EQ(ClassifyFile("/nonexistent/letter.doc"), FileKind::Compound);
}

} // namespace
} // namespace quorvex
