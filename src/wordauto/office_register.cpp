/*
 * Keeps a per-user register of the offices this program starts: one file per office, holding the
 * owning program's pid and start time and the office's pid and start time. Register and Unregister
 * write and remove an entry. A later run uses LiveOfficesOfEndedRuns to find, and
 * EndOfficesOfEndedRuns to kill, offices whose owner has ended. A pid counts as running only when
 * its current start time in /proc equals the recorded one, so a reused pid is never mistaken for
 * ours.
 */
#include "wordauto/office_register.h"

#include "common/folder_helpers.h"
#include "common/output_file.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace quorvex::office_register {
namespace {

// The register lives in a folder of the user's own, never in a shared one that another user
// could prepare: $XDG_RUNTIME_DIR/quorvex, else /tmp/quorvex-office-<uid>, created 0700 and
// used only when it is a real folder owned by this user.
std::string RegisterFolder()
{
    std::string base;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/')
        base = std::string(runtime) + "/quorvex";
    else
        base = "/tmp/quorvex-office-" + std::to_string(getuid());
    (void)mkdir(base.c_str(), 0700);
    struct stat info { };
    // lstat does not follow a symlink. The folder is refused unless it is a real folder of this
    // user with no group or other permission bits; the empty result then makes every register call
    // do nothing.
    if (lstat(base.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid()
        || (info.st_mode & 077) != 0)
        return {};
    return base + "/";
}

struct RegisterEntry {
    std::string path;
    pid_t owner = 0;
    unsigned long long ownerStart = 0;
    pid_t office = 0;
    unsigned long long officeStart = 0;
};

std::vector<RegisterEntry> ReadRegister()
{
    std::vector<RegisterEntry> entries;
    const std::string folder = RegisterFolder();
    if (folder.empty())
        return entries;
    std::vector<std::string> files;
    ListFolderFiles(folder, files);
    for (const auto& file : files) {
        RegisterEntry entry;
        entry.path = file;
        std::ifstream in(file);
        // A file whose four numbers cannot be read is skipped and left in place.
        if (in >> entry.owner >> entry.ownerStart >> entry.office >> entry.officeStart)
            entries.push_back(entry);
    }
    return entries;
}

// Never process 1: its process group number would make the kill below reach every process.
bool IsRunning(pid_t pid, unsigned long long start)
{
    // ProcessStartTime returns 0 for a process it cannot read, so a recorded 0 must never match.
    return pid > 1 && ProcessStartTime(pid) == start && start != 0;
}

std::string RegisterEntryPath(pid_t office)
{
    const std::string folder = RegisterFolder();
    return folder.empty() ? std::string() : folder + "office-" + std::to_string(office);
}

} // namespace

unsigned long long ProcessStartTime(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string content;
    std::getline(stat, content);
    // The command name in parentheses may itself hold spaces or ')', so fields are taken after the
    // last ')'; close + 2 skips the ") ".
    const auto close = content.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(content.substr(close + 2));
    std::string field;
    // This reads fields 3 to 21, leaving field 22, the start time, as the next one read.
    for (int i = 3; i < 22 && fields >> field; ++i) { }
    unsigned long long start = 0;
    fields >> start;
    return start;
}

void Register(pid_t office)
{
    const std::string path = RegisterEntryPath(office);
    if (path.empty())
        return;
    // One line of four numbers, for example "1200 5000 1234 5100", which ReadRegister reads back
    // in the same order.
    WriteWholeFile(path,
        std::to_string(getpid()) + " " + std::to_string(ProcessStartTime(getpid())) + " "
            + std::to_string(office) + " " + std::to_string(ProcessStartTime(office)) + "\n");
}

void Unregister(pid_t office)
{
    if (const std::string path = RegisterEntryPath(office); !path.empty())
        (void)unlink(path.c_str());
}

std::vector<pid_t> LiveOfficesOfEndedRuns()
{
    std::vector<pid_t> live;
    for (const auto& entry : ReadRegister()) {
        if (!IsRunning(entry.owner, entry.ownerStart) && IsRunning(entry.office, entry.officeStart))
            live.push_back(entry.office);
    }
    return live;
}

void EndOfficesOfEndedRuns()
{
    for (const auto& entry : ReadRegister()) {
        // Entries of runs still going are left alone; any other entry is removed whether or not
        // its office was alive.
        if (IsRunning(entry.owner, entry.ownerStart))
            continue;
        if (IsRunning(entry.office, entry.officeStart)) {
            (void)kill(-entry.office, SIGKILL);
            (void)kill(entry.office, SIGKILL);
        }
        (void)unlink(entry.path.c_str());
    }
}

} // namespace quorvex::office_register
