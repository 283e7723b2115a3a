/*
 * Checks the per-process temporary folder. In this process it checks the folder's path, mode and
 * owner. Through the probe program, run with a chosen TMPDIR, it checks the rest: the folder is
 * made under TMPDIR, or under /tmp when TMPDIR is relative; it is removed at exit without
 * following a link planted inside it; and it survives a forked child's exit. The probe prints the
 * folder as its first line, so a test can look for it after the probe has ended. A second group
 * checks the sweep of folders left by ended runs, which reads each folder's owner file.
 */
#include "common/temp_folder.h"

#include "common/paths.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <vector>

namespace quorvex {
namespace {

using test::ScratchFolder;

// Runs the probe with TMPDIR set and returns its output lines.
std::vector<std::string> RunProbe(const std::string& tmpdir, const std::string& arguments)
{
    // Single quotes keep both paths whole for the shell; TEMP_FOLDER_PROBE is pasted between two
    // string literals, so it must expand to a quoted path.
    const std::string command = "TMPDIR='" + tmpdir + "' '" TEMP_FOLDER_PROBE "' " + arguments;
    // pclose, the deleter, runs on return and waits for the probe, so callers look for the folder
    // only after the probe's exit handlers have run; if popen fails, no lines come back.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::vector<std::string> lines;
    char line[4096];
    while (pipe && std::fgets(line, sizeof line, pipe.get())) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        lines.push_back(text);
    }
    return lines;
}

TEST(TempFolderPath, IsAPrivateFolderOfThisProcess)
{
    const std::string& path = TempFolderPath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.back(), '/');
    // The same reference is returned on each call: the path is made once and kept for the life of
    // the process.
    EXPECT_EQ(&path, &TempFolderPath());
    struct stat info { };
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // lstat checks the path itself, so a link to a directory would fail; only the owner may read,
    // write or enter the folder.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, geteuid());
}

TEST(TempFolderPath, IsMadeUnderTmpdirAndRemovedAtExit)
{
    ScratchFolder base;
    const auto lines = RunProbe(base.Path(), "");
    ASSERT_EQ(lines.size(), 1u);
    // rfind at position 0 tests that the printed path starts with TMPDIR.
    EXPECT_EQ(lines[0].rfind(base.Path(), 0), 0u) << lines[0];
    EXPECT_FALSE(PathExists(lines[0]));
}

TEST(TempFolderPath, FallsBackToTmpWhenTmpdirIsUnusable)
{
    // A relative TMPDIR is not used.
    const auto lines = RunProbe("relative/dir", "");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("/tmp/quorvex-", 0), 0u) << lines[0];
    EXPECT_FALSE(PathExists(lines[0]));
}

TEST(TempFolderPath, RemovalAtExitDoesNotFollowAPlantedLink)
{
    ScratchFolder base;
    const std::string outside = base / "outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
    test::WriteFile(outside + "/precious.doc", "keep me");
    // The probe plants a link to the outside folder inside its own; removal must delete the link
    // and leave the file it leads to untouched.
    const auto lines = RunProbe(base.Path(), "plant '" + outside + "'");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_FALSE(PathExists(lines[0]));
    EXPECT_EQ(test::ReadFile(outside + "/precious.doc"), "keep me");
}

TEST(TempFolderPath, AForkedChildThatExitsLeavesTheFolderToItsParent)
{
    ScratchFolder base;
    const auto lines = RunProbe(base.Path(), "fork");
    ASSERT_EQ(lines.size(), 2u);
    // The second line is read after the child has exited, so a child's exit handlers must not
    // remove a folder its parent still uses; the parent still removes it when it exits.
    EXPECT_EQ(lines[1], "kept");
    EXPECT_FALSE(PathExists(lines[0]));
}

} // namespace
} // namespace quorvex

namespace quorvex {
namespace {

TEST(SweepFoldersOfEndedRuns, RemovesOnlyTheFoldersOfEndedRunsOfThisUser)
{
    test::ScratchFolder scratch;
    const std::string base = scratch / "base/";
    // The owner text of this live run, so the Alive1 folder looks like this process's own folder.
    const std::string ownerOfThisRun = test::ReadFile(TempFolderPath() + kOwnerFileName);
    // Makes a folder with a file inside and, if an owner is given, an owner file; an ASSERT
    // failing here returns only from the lambda.
    auto folder = [&](const std::string& name, const std::string* owner) {
        ASSERT_EQ(mkdir((base + name).c_str(), 0700), 0);
        test::WriteFile(base + name + "/inside", "x");
        if (owner != nullptr)
            test::WriteFile(base + name + "/" + kOwnerFileName, *owner);
    };
    ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
    const std::string gone = "999999999 12345\n", reused = std::to_string(getpid()) + " 1\n",
                      garbled = "who knows";
    folder("quorvex-Ended1", &gone); // no such process
    folder("quorvex-Ended2", &reused); // our number, another start: a process that ended long ago
    folder("quorvex-Alive1", &ownerOfThisRun);
    folder("quorvex-NoOwnr", nullptr); // being made, or from before owner files
    folder("quorvex-Garble", &garbled);
    // Ended-run owner text but a longer name: the test expects it kept, so the name's form matters
    // as well as the owner.
    folder("quorvex-TooLongName", &gone);
    ASSERT_EQ(symlink((base + "quorvex-Ended1").c_str(), (base + "quorvex-Linked").c_str()), 0);
    SweepFoldersOfEndedRuns(base);
    EXPECT_FALSE(PathExists(base + "quorvex-Ended1"));
    EXPECT_FALSE(PathExists(base + "quorvex-Ended2"));
    // Kept: the live run, a folder without an owner file, one with unreadable owner text and one
    // whose name has the wrong form.
    for (const char* kept : { "quorvex-Alive1", "quorvex-NoOwnr", "quorvex-Garble", "quorvex-TooLongName" })
        EXPECT_TRUE(PathExists(base + kept + "/inside")) << kept;
}

} // namespace
} // namespace quorvex
