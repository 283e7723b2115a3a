/*
 * Tests the folder helpers on a real scratch folder: creating nested paths, listing the files
 * directly in a folder, and two tree removers that differ in how they treat missing folders and
 * errors. Symbolic links are planted to show that removal deletes links without following them.
 * One test drops privileges so that file-system permissions can actually refuse a deletion.
 */
#include "common/folder_helpers.h"

#include "common/paths.h"
#include "support/scratch_folder.h"
#include "support/unprivileged.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace quorvex {
namespace {

using test::ScratchFolder;
using test::WriteFile;
using ::testing::UnorderedElementsAre;

// Uses lstat so a symbolic link to a folder does not count as a folder.
bool IsFolder(const std::string& path)
{
    struct stat info { };
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

TEST(CreateFolderPath, RefusesAnEmptyPathOrOneWithoutSeparator)
{
    CDirectoryManager manager;
    EXPECT_FALSE(manager.CreateFolderPath(""));
    ScratchFolder scratch;
    // Working inside the scratch folder means a wrongly created relative 'Report' would land where
    // the check below looks.
    ASSERT_EQ(chdir(scratch.Path().c_str()), 0);
    EXPECT_FALSE(manager.CreateFolderPath("Report"));
    EXPECT_FALSE(PathExists(scratch / "Report"));
    // Leaves the scratch folder again before it is removed at the end of the test.
    ASSERT_EQ(chdir("/"), 0);
}

TEST(CreateFolderPath, CreatesEveryMissingFolderTopDown)
{
    ScratchFolder scratch;
    CDirectoryManager manager;
    // The trailing separator makes the last part a folder too, even though its name looks like a
    // file's.
    EXPECT_TRUE(manager.CreateFolderPath(scratch / "Rec/Report.doc/"));
    EXPECT_TRUE(IsFolder(scratch / "Rec"));
    EXPECT_TRUE(IsFolder(scratch / "Rec/Report.doc"));
    // Again, and without the final separator: existing folders are no failure.
    EXPECT_TRUE(manager.CreateFolderPath(scratch / "Rec/Report.doc"));
    EXPECT_TRUE(manager.CreateFolderPath(scratch / "Rec/a/b/c"));
    EXPECT_TRUE(IsFolder(scratch / "Rec/a/b/c"));
}

TEST(ListFolderFiles, ListsOnlyTheFilesDirectlyInside)
{
    ScratchFolder scratch;
    std::vector<std::string> files;
    // A missing folder is not an error; the list simply stays as it was.
    ListFolderFiles(scratch / "missing", files);
    EXPECT_TRUE(files.empty());

    ASSERT_EQ(mkdir((scratch / "sub").c_str(), 0700), 0);
    WriteFile(scratch / "sub/deep.txt", "x");
    ListFolderFiles(scratch.Path(), files);
    EXPECT_TRUE(files.empty()) << "a folder holding only folders has no files";

    WriteFile(scratch / "a.doc", "x");
    WriteFile(scratch / "Image1.jpg", "");
    ASSERT_EQ(symlink("nowhere", (scratch / "dangling").c_str()), 0);
    // The seeded entry shows that found files are appended. The dangling link and the subfolder
    // are left out, while the empty file is listed.
    files = { "kept" };
    ListFolderFiles(scratch / "", files); // a trailing separator gives no doubled one
    EXPECT_THAT(files, UnorderedElementsAre("kept", scratch / "a.doc", scratch / "Image1.jpg"));
}

TEST(RemoveFolderTree, RemovesNestedFoldersAndReadOnlyFiles)
{
    ScratchFolder scratch;
    const std::string tree = scratch / "tree";
    CDirectoryManager().CreateFolderPath(tree + "/a/b/c/");
    WriteFile(tree + "/a/b/c/deep.xml", "x");
    WriteFile(tree + "/readonly.doc", "x");
    ASSERT_EQ(chmod((tree + "/readonly.doc").c_str(), 0444), 0);
    ASSERT_EQ(chmod((tree + "/a/b").c_str(), 0700), 0);
    // Neither the read-only file nor the trailing separator on the tree's path may stop removal.
    EXPECT_TRUE(RemoveFolderTree(tree + "/"));
    EXPECT_FALSE(PathExists(tree));
    EXPECT_TRUE(RemoveFolderTree(tree)) << "a missing folder is no error";
}

TEST(RemoveFolderTree, RemovesPlantedLinksButNeverTheirTargets)
{
    ScratchFolder scratch;
    const std::string outside = scratch / "outside";
    CDirectoryManager().CreateFolderPath(outside + "/inner/");
    WriteFile(outside + "/precious.doc", "keep me");
    WriteFile(outside + "/inner/precious2.doc", "keep me");

    const std::string tree = scratch / "tree";
    ASSERT_EQ(mkdir(tree.c_str(), 0700), 0);
    ASSERT_EQ(symlink(outside.c_str(), (tree + "/to-folder").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/precious.doc").c_str(), (tree + "/to-file").c_str()), 0);
    // The links inside the tree are deleted as entries, and the folder and file they point to keep
    // their contents.
    EXPECT_TRUE(RemoveFolderTree(tree));
    EXPECT_FALSE(PathExists(tree));
    EXPECT_EQ(test::ReadFile(outside + "/precious.doc"), "keep me");
    EXPECT_EQ(test::ReadFile(outside + "/inner/precious2.doc"), "keep me");

    // A link handed in as the folder itself is removed, not walked.
    ASSERT_EQ(symlink(outside.c_str(), (scratch / "link").c_str()), 0);
    EXPECT_TRUE(RemoveFolderTree(scratch / "link/"));
    EXPECT_FALSE(PathExists(scratch / "link"));
    EXPECT_TRUE(PathExists(outside + "/precious.doc"));
}

TEST(RemoveFolderTreeStopOnError, RemovesAWholeTree)
{
    ScratchFolder scratch;
    const std::string tree = scratch / "pictures";
    CDirectoryManager().CreateFolderPath(tree + "/nested/");
    WriteFile(tree + "/Image1.jpg", "x");
    WriteFile(tree + "/nested/Image2.png", "x");
    ASSERT_EQ(chmod((tree + "/Image1.jpg").c_str(), 0444), 0);
    ASSERT_EQ(symlink(scratch.Path().c_str(), (tree + "/link").c_str()), 0);
    // The read-only file and a link back to the scratch folder both go. The scratch folder itself
    // survives, so the link was not followed.
    EXPECT_TRUE(RemoveFolderTreeStopOnError(tree));
    EXPECT_FALSE(PathExists(tree));
    EXPECT_TRUE(IsFolder(scratch.Path()));
    // Unlike RemoveFolderTree, this variant reports a missing tree as a failure.
    EXPECT_FALSE(RemoveFolderTreeStopOnError(tree)) << "nothing to remove is a failure";
}

TEST(RemoveFolderTreeStopOnError, StopsAtAFileTheFileSystemRefusesToDelete)
{
    // Other users must be able to reach the scratch folder because the removal runs unprivileged,
    // where folder permissions are enforced.
    ScratchFolder scratch(ScratchFolder::Reach::OtherUsers);
    const std::string tree = scratch / "pictures";
    const std::string locked = tree + "/locked";
    CDirectoryManager().CreateFolderPath(locked + "/");
    WriteFile(locked + "/Image1.jpg", "x");
    const bool result = test::RunUnprivileged({ scratch.Path() }, [&] {
        // A folder without write permission: its files cannot be deleted.
        if (chmod(locked.c_str(), 0555) != 0)
            return true; // reported as a wrong result below
        return RemoveFolderTreeStopOnError(tree);
    });
    // The removal must stop and fail, leaving the locked file and the tree in place.
    EXPECT_FALSE(result);
    EXPECT_TRUE(PathExists(locked + "/Image1.jpg"));
    EXPECT_TRUE(IsFolder(tree));
    // Restores write permission so the scratch folder can be cleaned up.
    chmod(locked.c_str(), 0755);
}

} // namespace
} // namespace quorvex
