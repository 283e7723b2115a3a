#include "common/temp_folder.h"

#include "common/folder_helpers.h"
#include "common/paths.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace quorvex {
namespace {

struct PrivateFolder {
    std::string path;
    pid_t owner = 0;
};

PrivateFolder& Folder()
{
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
    std::string pattern = JoinPath(base, "quorvex-XXXXXX");
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
        return {};
    return WithTrailingSeparator(buffer.data());
}

std::string CreatePrivateFolder()
{
    std::vector<std::string> bases;
    if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir != nullptr && tmpdir[0] == '/')
        bases.emplace_back(tmpdir);
    bases.emplace_back("/tmp");
    int lastError = 0;
    for (const auto& base : bases) {
        if (std::string path = MakeFolderUnder(base); !path.empty())
            return path;
        lastError = errno;
    }
    throw std::runtime_error(
        std::string("cannot create a private temporary folder: ") + std::strerror(lastError));
}

} // namespace

const std::string& TempFolderPath()
{
    static const std::string& path = []() -> const std::string& {
        PrivateFolder& folder = Folder();
        folder.path = CreatePrivateFolder();
        folder.owner = getpid();
        std::atexit(RemovePrivateFolderAtExit);
        return folder.path;
    }();
    return path;
}

} // namespace quorvex
