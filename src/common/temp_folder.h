#pragma once

#include <string>

namespace quorvex {

// The private temporary folder of this process, ending with a separator. It is made on first
// use under $TMPDIR (or /tmp) with mkdtemp, so it is new, owned by us, mode 0700 and never a
// planted link; every fixed temporary name of the program lives inside it, out of reach of
// other local users. It is removed with its content when the process exits normally (a
// forked child that exits does not remove its parent's folder). Throws std::runtime_error
// when no folder can be made. Before it is made, the private folders that runs of this user
// left behind when they were killed are removed (see SweepFoldersOfEndedRuns).
//
// On a thread that holds a ThreadTempFolder, it names that thread's own folder instead.
const std::string& TempFolderPath();

// A temporary folder of the calling thread's own for as long as this object lives: a
// subfolder "name/" of the private folder, which TempFolderPath() names on this thread, so
// that workers repairing in parallel never meet in each other's fixed temporary names, office
// profiles or sockets. The folder stays until the private folder goes (an office started from
// it may outlive the thread).
class ThreadTempFolder {
public:
    explicit ThreadTempFolder(const std::string& name);
    ~ThreadTempFolder();
    ThreadTempFolder(const ThreadTempFolder&) = delete;
    ThreadTempFolder& operator=(const ThreadTempFolder&) = delete;

private:
    std::string m_previous;
};

// Removes, under base, the private folders of runs that have ended: folders named
// "quorvex-XXXXXX", owned by this user, not links, whose owner file names a process that no
// longer runs (or a process of that number started at another time). Folders of live runs,
// of other users and without an owner file are left alone.
void SweepFoldersOfEndedRuns(const std::string& base);

// The file in each private folder that names the process it belongs to.
inline constexpr const char* kOwnerFileName = ".owner";

} // namespace quorvex
