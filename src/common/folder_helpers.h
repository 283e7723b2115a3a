#pragma once

// Creating, listing and removing the folders the repair keeps its work in. None of them
// reports why something failed: callers judge the outcome by looking at the file system.

#include <sys/types.h>

#include <string>
#include <vector>

namespace quorvex {

class CDirectoryManager {
public:
    // Creates every missing folder along path, top-down. False only for an empty path or one
    // without any separator; failures to create are otherwise ignored.
    bool CreateFolderPath(const std::string& path);
};

// Appends the full path of every regular file directly inside folder (folders and dangling
// links are left out), in the file system's order. A missing folder adds nothing.
void ListFolderFiles(const std::string& folder, std::vector<std::string>& list);

// Removes folder and everything in it, as far as possible; always true. Symbolic links are
// removed themselves, never followed. Read-only files get their owner's write permission
// back before they are deleted.
bool RemoveFolderTree(const std::string& folder);

// The same removal, but it stops at the first entry the file system refuses to delete and
// returns false, leaving the rest in place; true when folder itself was removed.
bool RemoveFolderTreeStopOnError(const std::string& folder);

// The permission bits an output made from an input of mode inputMode may have: the owner's,
// and the group's and others' only where they may read the input; never more than the
// process's umask allows. For folders (search bits) and for files.
mode_t OutputFolderModeFor(mode_t inputMode);
mode_t OutputFileModeFor(mode_t inputMode);

// Narrows folder and everything in it to those bits (permissions are only ever taken away).
// Symbolic links are neither changed nor followed.
void NarrowToReadersOf(const std::string& folder, mode_t inputMode);

} // namespace quorvex
