/*
 * Gives each process one private temporary folder, made on the first call to TempFolderPath(), and
 * lets a thread point that call at a subfolder of its own. Creation first sweeps the base folder
 * for folders left by ended runs, then makes a folder with mkdtemp and writes an owner file
 * holding the process number and its start time; that pair is what a later run's sweep compares
 * against /proc. The folder's path and creating process live in one function-local static, which
 * an atexit handler reads to remove the folder at a normal exit. A ThreadTempFolder saves the
 * thread's previous override and puts it back when destroyed, so these objects can nest.
 */
#include "common/temp_folder.h"

#include "common/folder_helpers.h"
#include "common/paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace quorvex {
namespace {

// The owner lets a forked child, which inherits the static and the atexit handler, leave its
// parent's folder in place when the child exits.
struct PrivateFolder {
    std::string path;
    pid_t owner = 0;
};

PrivateFolder& Folder()
{
    // This is first made inside ProcessTempFolderPath's lambda, before atexit is called, so it is
    // destroyed only after RemovePrivateFolderAtExit has run.
    static PrivateFolder folder;
    return folder;
}

void RemovePrivateFolderAtExit()
{
    const PrivateFolder& folder = Folder();
    if (!folder.path.empty() && folder.owner == getpid())
        RemoveFolderTree(folder.path);
}

std::string MakeFolderUnder(const std::string& base)
{
    // mkdtemp replaces the six X's, which gives the 14-character "quorvex-XXXXXX" names that
    // SweepFoldersOfEndedRuns looks for.
    std::string pattern = JoinPath(base, "quorvex-XXXXXX");
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
        return {};
    return WithTrailingSeparator(buffer.data());
}

// A process's start time in clock ticks since boot (field 22 of /proc/<pid>/stat), or 0 when it
// does not run: with the process number it names one process, even after numbers were reused.
unsigned long long StartTimeOf(pid_t pid)
{
    std::FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (stat == nullptr)
        return 0;
    char line[1024] = {};
    const std::size_t got = std::fread(line, 1, sizeof line - 1, stat);
    std::fclose(stat);
    line[got] = '\0';
    // The command name in parentheses may hold spaces: the fields are counted after its end.
    const char* field = std::strrchr(line, ')');
    unsigned long long start = 0;
    // field starts at the ')' that ends field 2; the pass with number k stops on the space before
    // field k+1, so after the pass with number 21 it rests on the space before field 22.
    for (int number = 2; field != nullptr && number < 22; ++number)
        field = std::strchr(field + 1, ' ');
    if (field != nullptr)
        start = std::strtoull(field + 1, nullptr, 10);
    return start;
}

void WriteOwnerFile(const std::string& folder)
{
    // "wx" creates the file only when none exists yet, and fails otherwise.
    std::FILE* owner = std::fopen((folder + kOwnerFileName).c_str(), "wx");
    if (owner == nullptr)
        return;
    std::fprintf(owner, "%d %llu\n", static_cast<int>(getpid()), StartTimeOf(getpid()));
    std::fclose(owner);
}

bool OwnerHasEnded(const std::string& folder)
{
    std::FILE* owner = std::fopen((folder + kOwnerFileName).c_str(), "r");
    if (owner == nullptr)
        return false; // being made, or not ours to judge
    int pid = 0;
    unsigned long long start = 0;
    const bool read = std::fscanf(owner, "%d %llu", &pid, &start) == 2;
    std::fclose(owner);
    if (!read || pid <= 0)
        return false;
    // A process that no longer runs gives 0, which differs from any nonzero start that was
    // recorded; a reused process number gives a different start time.
    return StartTimeOf(pid) != start;
}

std::string CreatePrivateFolder()
{
    std::vector<std::string> bases;
    // A relative TMPDIR is ignored, so the folder never depends on the working directory.
    if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir != nullptr && tmpdir[0] == '/')
        bases.emplace_back(tmpdir);
    bases.emplace_back("/tmp");
    int lastError = 0;
    for (const auto& base : bases) {
        SweepFoldersOfEndedRuns(base);
        if (std::string path = MakeFolderUnder(base); !path.empty()) {
            WriteOwnerFile(path);
            return path;
        }
        // errno here is still mkdtemp's, because MakeFolderUnder returns straight after the failed
        // call.
        lastError = errno;
    }
    throw std::runtime_error(
        std::string("cannot create a private temporary folder: ") + std::strerror(lastError));
}

} // namespace

void SweepFoldersOfEndedRuns(const std::string& base)
{
    DIR* folder = opendir(base.c_str());
    if (folder == nullptr)
        return;
    std::vector<std::string> ended;
    // Folders to remove are only collected while the directory is read, and removed after
    // closedir, so the listing does not change while it is being walked.
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.size() != 14 || name.rfind("quorvex-", 0) != 0)
            continue;
        const std::string path = JoinPath(base, name);
        struct stat info { };
        // lstat does not follow a link, so a link that is named like one of these folders is
        // skipped instead of removing what it points to.
        if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid())
            continue;
        if (OwnerHasEnded(WithTrailingSeparator(path)))
            ended.push_back(path);
    }
    closedir(folder);
    for (const std::string& path : ended)
        RemoveFolderTree(path);
}

namespace {

thread_local std::string t_threadFolder;

const std::string& ProcessTempFolderPath()
{
    // This static is initialised once, even with concurrent first callers. If CreatePrivateFolder
    // throws, initialisation is not complete and the next call tries again.
    static const std::string& path = []() -> const std::string& {
        PrivateFolder& folder = Folder();
        folder.path = CreatePrivateFolder();
        folder.owner = getpid();
        std::atexit(RemovePrivateFolderAtExit);
        return folder.path;
    }();
    return path;
}

} // namespace

const std::string& TempFolderPath()
{
    return t_threadFolder.empty() ? ProcessTempFolderPath() : t_threadFolder;
}

ThreadTempFolder::ThreadTempFolder(const std::string& name)
    : m_previous(t_threadFolder)
{
    // The subfolder is always made under the process folder, even when another ThreadTempFolder is
    // active on this thread.
    const std::string folder = ProcessTempFolderPath() + name + "/";
    // EEXIST is accepted, so two objects with the same name share one folder.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error(
            "cannot create a temporary folder for a worker: " + std::string(std::strerror(errno)));
    t_threadFolder = folder;
}

ThreadTempFolder::~ThreadTempFolder()
{
    // Only the override is restored; the folder stays on disk until the process folder is removed.
    t_threadFolder = m_previous;
}

} // namespace quorvex
