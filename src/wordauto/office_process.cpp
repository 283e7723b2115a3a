/*
 * Starts and ends the program's private headless offices. StartHeadlessOffice lays out home, tmp
 * and a seeded profile under one folder and launches the program with fixed flags plus any extra
 * ones. OfficeProcess::Start gives each office a unique pipe name, launches it through
 * StartHeadlessOffice and records its pid in the per-user register. IsAlive polls without blocking
 * and Kill kills and reaps; both end in Ended, which drops the register entry and the leftover
 * sockets. Start calls Kill first, so one object holds at most one office at a time.
 */
#include "wordauto/office_process.h"

#include "common/folder_helpers.h"
#include "common/paths.h"
#include "common/temp_folder.h"
#include "wordauto/file_url.h"
#include "wordauto/office_launcher.h"
#include "wordauto/office_profile.h"
#include "wordauto/office_program.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace quorvex {
namespace {

std::string OfficeFolder()
{
    return TempFolderPath() + "office/";
}

} // namespace

pid_t StartHeadlessOffice(
    const std::string& program, const std::string& folder, const std::vector<std::string>& extra)
{
    const std::string home = folder + "home/";
    const std::string temp = folder + "tmp/";
    CDirectoryManager().CreateFolderPath(home);
    CDirectoryManager().CreateFolderPath(temp);
    SeedProfile(folder + "profile/");
    std::vector<std::string> arguments = { program, "--headless", "--invisible", "--norestore", "--nologo",
        "--nodefault", "--nolockcheck", "-env:UserInstallation=" + FileUrl(folder + "profile/") };
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return LaunchOffice(arguments, home, temp);
}

OfficeProcess::~OfficeProcess()
{
    Kill();
}

bool OfficeProcess::Start()
{
    Kill();
    const std::string program = OfficeBinaryToStart();
    if (program.empty())
        return false;
    const std::string folder = OfficeFolder();
    m_profileUrl = FileUrl(folder + "profile/");
    // The pipe name joins this program's pid, a per-object start count and eight characters of a
    // fresh guid name (skipping its first character), so no two offices of any run share a pipe.
    m_pipeName = "quorvex-" + std::to_string(getpid()) + "-" + std::to_string(++m_starts) + "-"
        + NewGuidName().substr(1, 8);
    m_exitStatus = -1;
    m_pid = StartHeadlessOffice(
        program, folder, { "--accept=pipe,name=" + m_pipeName + ";urp;StarOffice.ComponentContext" });
    // Any pid of zero or below counts as failure and is stored as -1, which makes IsAlive and Kill
    // return early.
    if (m_pid <= 0) {
        m_pid = -1;
        return false;
    }
    office_register::Register(m_pid);
    return true;
}

bool OfficeProcess::IsAlive()
{
    if (m_pid <= 0)
        return false;
    int status = 0;
    const pid_t reaped = waitpid(m_pid, &status, WNOHANG);
    if (reaped == 0)
        return true;
    // The exit status is kept only for a normal exit; an office ended by a signal, or a failed
    // waitpid, leaves it at -1 and is still treated as ended.
    if (reaped == m_pid && WIFEXITED(status))
        m_exitStatus = WEXITSTATUS(status);
    (void)kill(-m_pid, SIGKILL); // whatever it left behind in its group
    Ended();
    return false;
}

void OfficeProcess::Ended()
{
    office_register::Unregister(m_pid);
    m_pid = -1;
    if (!m_pipeName.empty())
        RemoveSocketsOfEndedOffice(m_pipeName, m_profileUrl);
}

void OfficeProcess::Kill()
{
    if (m_pid <= 0)
        return;
    (void)kill(-m_pid, SIGKILL); // the office and everything it started
    (void)kill(m_pid, SIGKILL);
    int status = 0;
    (void)waitpid(m_pid, &status, 0);
    Ended();
}

} // namespace quorvex
