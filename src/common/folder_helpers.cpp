#include "common/folder_helpers.h"

#include "common/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace quorvex {
namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Opens a folder for listing without following a link in its last component, so that a
// link planted inside a tree being removed is never walked into.
DirHandle OpenFolderNoFollow(int parentFd, const char* name)
{
    const int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    DIR* dir = fdopendir(fd);
    if (dir == nullptr)
        close(fd);
    return DirHandle(dir);
}

bool IsDotOrDotDot(const char* name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// The names are read before anything is removed, so removals never disturb the listing.
// False when the listing itself failed part way.
bool ReadEntryNames(DIR* dir, std::vector<std::string>& names)
{
    errno = 0;
    while (const dirent* entry = readdir(dir)) {
        if (!IsDotOrDotDot(entry->d_name))
            names.emplace_back(entry->d_name);
    }
    return errno == 0;
}

// Deleting does not need it on this platform, but a read-only file is made writable first so
// that the file a failed removal leaves behind is no harder to deal with than before.
void GiveOwnerWritePermission(int dirFd, const char* name, const struct stat& info)
{
    if (!S_ISREG(info.st_mode) || (info.st_mode & S_IWUSR) != 0)
        return;
    const int fd = openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)fchmod(fd, (info.st_mode & 07777) | S_IWUSR);
    close(fd);
}

// Removes the folder `name` in parentFd with its content. With stopOnError the walk ends at
// the first entry that cannot be removed and the result is false; otherwise it goes on and
// the result only says whether the folder itself is gone.
bool RemoveFolderAt(int parentFd, const char* name, bool stopOnError)
{
    DirHandle dir = OpenFolderNoFollow(parentFd, name);
    if (dir == nullptr)
        return false;
    const int dirFd = dirfd(dir.get());
    std::vector<std::string> names;
    if (!ReadEntryNames(dir.get(), names) && stopOnError)
        return false;
    for (const std::string& entry : names) {
        struct stat info { };
        if (fstatat(dirFd, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;
            if (stopOnError)
                return false;
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            const bool removed = RemoveFolderAt(dirFd, entry.c_str(), stopOnError);
            if (stopOnError && !removed)
                return false;
            continue;
        }
        GiveOwnerWritePermission(dirFd, entry.c_str(), info);
        if (unlinkat(dirFd, entry.c_str(), 0) != 0 && stopOnError)
            return false;
    }
    dir.reset();
    return unlinkat(parentFd, name, AT_REMOVEDIR) == 0;
}

// "dir/" would make the kernel follow a link named dir; the walk wants the name itself.
std::string WithoutTrailingSeparators(const std::string& path)
{
    std::string result = path;
    while (result.size() > 1 && result.back() == kPathSeparator)
        result.pop_back();
    return result;
}

} // namespace

bool CDirectoryManager::CreateFolderPath(const std::string& path)
{
    if (path.empty() || path.find(kPathSeparator) == std::string::npos)
        return false;
    for (std::size_t pos = 0; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == kPathSeparator)
            (void)mkdir(path.substr(0, pos).c_str(), 0777);
    }
    return true;
}

void ListFolderFiles(const std::string& folder, std::vector<std::string>& list)
{
    DirHandle dir(opendir(folder.c_str()));
    if (dir == nullptr)
        return;
    std::vector<std::string> names;
    (void)ReadEntryNames(dir.get(), names);
    for (const std::string& name : names) {
        const std::string path = JoinPath(folder, name);
        struct stat info { };
        if (stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode))
            continue;
        if (PathExists(path))
            list.push_back(path);
    }
}

bool RemoveFolderTree(const std::string& folder)
{
    const std::string path = WithoutTrailingSeparators(folder);
    struct stat info { };
    if (path.empty() || lstat(path.c_str(), &info) != 0)
        return true;
    if (S_ISLNK(info.st_mode))
        (void)unlink(path.c_str());
    else if (S_ISDIR(info.st_mode))
        (void)RemoveFolderAt(AT_FDCWD, path.c_str(), false);
    return true;
}

bool RemoveFolderTreeStopOnError(const std::string& folder)
{
    const std::string path = WithoutTrailingSeparators(folder);
    return !path.empty() && RemoveFolderAt(AT_FDCWD, path.c_str(), true);
}

namespace {

// The process's umask, read without changing it (umask() would, for every thread at once).
mode_t CurrentUmask()
{
    std::unique_ptr<FILE, int (*)(FILE*)> status(std::fopen("/proc/self/status", "re"), &std::fclose);
    char line[256];
    while (status && std::fgets(line, sizeof line, status.get()) != nullptr) {
        unsigned int mask = 0;
        if (std::sscanf(line, "Umask: %o", &mask) == 1)
            return static_cast<mode_t>(mask & 0777);
    }
    return 022;
}

mode_t OutputModeFor(mode_t inputMode, mode_t ownerBits)
{
    mode_t mode = ownerBits;
    if ((inputMode & S_IRGRP) != 0)
        mode |= ownerBits >> 3;
    if ((inputMode & S_IROTH) != 0)
        mode |= ownerBits >> 6;
    return mode & ~CurrentUmask();
}

void NarrowAt(int folderFd, mode_t fileMode, mode_t folderMode, int depth)
{
    DIR* dir = fdopendir(folderFd);
    if (dir == nullptr) {
        close(folderFd);
        return;
    }
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat info { };
        if (fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(info.st_mode)) {
            (void)fchmodat(dirfd(dir), entry->d_name, info.st_mode & fileMode & 07777, 0);
        } else if (S_ISDIR(info.st_mode) && depth > 0) {
            const int sub
                = openat(dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) {
                (void)fchmod(sub, info.st_mode & folderMode & 07777);
                NarrowAt(sub, fileMode, folderMode, depth - 1);
            }
        }
    }
    closedir(dir);
}

} // namespace

mode_t OutputFolderModeFor(mode_t inputMode)
{
    return OutputModeFor(inputMode, S_IRWXU);
}

mode_t OutputFileModeFor(mode_t inputMode)
{
    return OutputModeFor(inputMode, S_IRUSR | S_IWUSR);
}

void NarrowToReadersOf(const std::string& folder, mode_t inputMode)
{
    const std::string path = WithoutTrailingSeparators(folder);
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info { };
    const mode_t folderMode = OutputFolderModeFor(inputMode);
    if (fstat(fd, &info) == 0)
        (void)fchmod(fd, info.st_mode & folderMode & 07777);
    NarrowAt(fd, OutputFileModeFor(inputMode), folderMode, 64);
}

} // namespace quorvex
