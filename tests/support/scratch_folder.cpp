/*
 * Gives tests throwaway folders plus small file helpers that throw std::runtime_error when a
 * folder creation, write or read fails. A ScratchFolder's path is fixed at construction, and its
 * destructor removes the whole tree, so files written under it need no cleanup of their own.
 */
#include "support/scratch_folder.h"

#include "common/folder_helpers.h"
#include "common/paths.h"
#include "common/temp_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quorvex::test {

ScratchFolder::ScratchFolder(Reach reach)
{
    if (reach == Reach::PrivateToProcess) {
        m_path = TempFolderPath() + "scratch-" + NewGuidName() + "/";
        if (mkdir(m_path.c_str(), 0700) != 0)
            throw std::runtime_error("cannot create " + m_path);
        return;
    }
    // mkdtemp makes the folder for its owner only; chmod 0755 lets other users enter and read it.
    char pattern[] = "/tmp/quorvex-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr || chmod(pattern, 0755) != 0)
        throw std::runtime_error("cannot create a shared scratch folder");
    m_path = std::string(pattern) + "/";
}

ScratchFolder::~ScratchFolder()
{
    RemoveFolderTree(m_path);
}

void WriteFile(const std::string& path, std::string_view content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::vector<std::string> FilesUnder(const std::string& folder)
{
    std::vector<std::string> names;
    // A missing folder gives an empty list instead of the iterator's exception.
    if (!std::filesystem::exists(folder))
        return names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file())
            names.push_back(std::filesystem::relative(entry.path(), folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

InputFile OpenedInput(const std::string& path)
{
    // The result of Open is dropped; callers learn from the returned file whether it opened.
    InputFile file;
    (void)file.Open(path);
    return file;
}

} // namespace quorvex::test
