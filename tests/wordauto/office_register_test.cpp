#include "wordauto/office_process.h"
#include "wordauto/word_instances.h"
#include "wordauto/libreoffice_backend.h"

#include "common/paths.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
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
    const pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
        _exit(127);
    }
    while (office_register::ProcessStartTime(child) == 0)
        std::this_thread::yield();
    return child;
}

pid_t DeadPid()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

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
        chmod(runtime.Path().c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
        mkdir((runtime / "quorvex").c_str(), 0700);
    }
    void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }

    void RegisterOffice(pid_t owner, unsigned long long ownerStart, pid_t office)
    {
        WriteFile(runtime / "quorvex/office-" + std::to_string(office),
            std::to_string(owner) + " " + std::to_string(ownerStart) + " " + std::to_string(office) + " "
                + std::to_string(office_register::ProcessStartTime(office)) + "\n");
    }

    ScratchFolder runtime;
};

TEST_F(OfficeRegisterTest, AnOfficeLeftBehindByACrashedRunIsEndedAtTheNextStart)
{
    const pid_t orphan = StartSleeper();
    RegisterOffice(DeadPid(), 12345, orphan);
    LibreOfficeBackend office; // the next run starts
    EXPECT_TRUE(IsReaped(orphan)) << "the office of the ended run was killed";
    EXPECT_FALSE(IsWordRunning(office));
    EXPECT_FALSE(PathExists(runtime / "quorvex/office-" + std::to_string(orphan))) << "and forgotten";
}

TEST_F(OfficeRegisterTest, AnOfficeOfAnotherLiveRunBlocksButIsNeverTouched)
{
    const pid_t other = StartSleeper();
    const pid_t parent = getppid();
    RegisterOffice(parent, office_register::ProcessStartTime(parent), other);
    LibreOfficeBackend office;
    EXPECT_TRUE(IsWordRunning(office));
    TerminateWordInstances(office);
    EXPECT_EQ(waitpid(other, nullptr, WNOHANG), 0) << "still running";
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    EXPECT_FALSE(IsWordRunning(office));
}

} // namespace
} // namespace quorvex
