/*
 * Checks that offices and guard sockets left by ended runs are cleaned up, while those of live
 * runs are left alone. Each register test points XDG_RUNTIME_DIR at a private scratch folder with
 * a quorvex subfolder and writes an entry naming an owner and an office with their start times. It
 * then constructs a LibreOfficeBackend and checks which office was killed and which entry was
 * removed. The OfficeProcess tests check the pipe name derived from a profile URL, that Kill
 * removes the office's socket in /tmp, that TMPDIR points inside TempFolderPath, and that the
 * sweep deletes sockets nobody listens on.
 */
#include "wordauto/libreoffice_backend.h"
#include "wordauto/office_process.h"
#include "wordauto/word_instances.h"

#include "common/paths.h"
#include "common/temp_folder.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace quorvex {
namespace {

using test::ScratchFolder;
using test::WriteFile;

// A stand-in office process: it sleeps in its own process group, as our offices run.
pid_t StartSleeper()
{
    // The child calls setpgid(0, 0) so it leads its own group. If exec fails, _exit(127) ends it
    // without running atexit handlers.
    const pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Spins until ProcessStartTime reports a nonzero value, so a register entry written afterwards
    // carries the sleeper's real start time.
    while (office_register::ProcessStartTime(child) == 0)
        std::this_thread::yield();
    return child;
}

// Returns the pid of a child that has already exited and been reaped, so no live process holds it
// unless the pid is reused.
pid_t DeadPid()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// Polls up to 200 times at 10 ms, about two seconds; WNOHANG makes waitpid return the pid only
// once the child has ended.
bool IsReaped(pid_t pid)
{
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class OfficeRegisterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The runtime folder and its quorvex subfolder are made owner-only.
        chmod(runtime.Path().c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
        mkdir((runtime / "quorvex").c_str(), 0700);
    }
    void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }

    void RegisterOffice(pid_t owner, unsigned long long ownerStart, pid_t office)
    {
        // The file office-<pid> holds one line "owner ownerStart office officeStart", e.g. "4321
        // 12345 4400 98765\n".
        WriteFile(runtime / "quorvex/office-" + std::to_string(office),
            std::to_string(owner) + " " + std::to_string(ownerStart) + " " + std::to_string(office) + " "
                + std::to_string(office_register::ProcessStartTime(office)) + "\n");
    }

    ScratchFolder runtime;
};

TEST_F(OfficeRegisterTest, AnOfficeLeftBehindByACrashedRunIsEndedAtTheNextStart)
{
    const pid_t orphan = StartSleeper();
    // The owner is a reaped pid with the arbitrary start time 12345, so the entry belongs to a run
    // that no longer exists.
    RegisterOffice(DeadPid(), 12345, orphan);
    LibreOfficeBackend office; // the next run starts
    EXPECT_TRUE(IsReaped(orphan)) << "the office of the ended run was killed";
    EXPECT_FALSE(IsWordRunning(office));
    EXPECT_FALSE(PathExists(runtime / "quorvex/office-" + std::to_string(orphan))) << "and forgotten";
}

TEST_F(OfficeRegisterTest, AnOfficeOfAnotherLiveRunNeitherBlocksNorIsTouched)
{
    const pid_t other = StartSleeper();
    const pid_t parent = getppid();
    // The owner is the test's parent with its real start time, so the entry describes a live run.
    RegisterOffice(parent, office_register::ProcessStartTime(parent), other);
    LibreOfficeBackend office;
    EXPECT_FALSE(IsWordRunning(office)) << "two runs of one user work side by side";
    TerminateWordInstances(office);
    // A return of 0 means the child is still running, so the test kills and reaps it itself.
    EXPECT_EQ(waitpid(other, nullptr, WNOHANG), 0) << "still running";
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
}

TEST(OfficeProcess, NamesTheProfileGuardPipeAsTheOfficeDoes)
{
    // Seen in /tmp while LibreOffice 7.4 ran on this profile.
    EXPECT_EQ(SingleInstancePipeName("file:///tmp/cv/probe-profile2"),
        "SingleOfficeIPC_63ffb5117b6435183163fd8f2ba5eeaf");
    EXPECT_EQ(SingleInstancePipeName("file:///tmp/quorvex-aRtEF4/office/profile/"),
        "SingleOfficeIPC_3081c4fb6146b5b4553b54c3c04a1b34");
}

TEST(OfficeProcess, AnEndedOfficeLeavesNoSocketAndKeepsItsTemporaryFilesInOurFolder)
{
    ScratchFolder scratch;
    const std::string marker = scratch / "office-tmpdir";
    // The script records its TMPDIR in the marker and then execs sleep, keeping the same pid alive
    // until killed.
    WriteFile(scratch / "office", "#!/bin/sh\necho \"$TMPDIR\" > '" + marker + "'\nexec sleep 60\n");
    chmod((scratch / "office").c_str(), 0700);
    setenv("QUORVEX_SOFFICE", (scratch / "office").c_str(), 1);
    OfficeProcess office;
    ASSERT_TRUE(office.Start());
    // The office binds its pipe's socket in /tmp; this stands in for it.
    const std::string socketPath = "/tmp/OSL_PIPE_" + std::to_string(geteuid()) + "_" + office.PipeName();
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // Copying at most size - 1 bytes into the zeroed sun_path keeps the path NUL terminated.
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Closing the descriptor leaves the socket file on disk, so only Kill can account for its
    // removal.
    close(listener);
    // Waits up to five seconds for the script to write the marker before killing it.
    for (int i = 0; i < 500 && !PathExists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    office.Kill();
    unsetenv("QUORVEX_SOFFICE");
    EXPECT_FALSE(PathExists(socketPath));
    EXPECT_EQ(test::ReadFile(marker), TempFolderPath() + "office/tmp/\n");
}

TEST(OfficeProcess, TheSweepRemovesGuardSocketsNobodyListensOnAndKeepsLiveOnes)
{
    // Sockets bound in /tmp as an office binds them, made a minute old.
    auto bindSocket = [](const std::string& name, bool listening) {
        const std::string path = "/tmp/OSL_PIPE_" + std::to_string(geteuid()) + "_" + name;
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        if (listening)
            listen(fd, 1);
        else
            close(fd);
        // Sets both access and modification times two minutes back; AT_SYMLINK_NOFOLLOW applies
        // them to the socket path itself.
        const timespec old[2] = { { time(nullptr) - 120, 0 }, { time(nullptr) - 120, 0 } };
        utimensat(AT_FDCWD, path.c_str(), old, AT_SYMLINK_NOFOLLOW);
        return std::make_pair(path, listening ? fd : -1);
    };
    // Eight characters of a fresh GUID name keep these socket names distinct from those of other
    // runs.
    const std::string tag = NewGuidName().substr(1, 8);
    const auto stale = bindSocket("SingleOfficeIPC_stale" + tag, false);
    const auto live = bindSocket("SingleOfficeIPC_live" + tag, true);
    RemoveSocketsOfEndedRuns();
    // The closed socket has no listener and is removed, while the listening one stays, so the test
    // closes and unlinks it itself.
    EXPECT_FALSE(PathExists(stale.first));
    EXPECT_TRUE(PathExists(live.first));
    close(live.second);
    unlink(live.first.c_str());
}

} // namespace
} // namespace quorvex
