#include "wordauto/office_sockets.h"

#include "common/text_encoding.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <rtl/digest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

namespace quorvex {
namespace {

// A live office accepts on its socket; a socket left by a killed one refuses.
bool NobodyListensOn(const std::string& path)
{
    sockaddr_un address {};
    if (path.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    const bool refused = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        && errno == ECONNREFUSED;
    close(probe);
    return refused;
}

// A socket of ours that the office left in /tmp under a pipe name.
void RemoveOwnOfficeSocket(const std::string& pipeName)
{
    const std::string path = "/tmp/OSL_PIPE_" + std::to_string(geteuid()) + "_" + pipeName;
    struct stat info { };
    if (lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_uid == geteuid())
        (void)unlink(path.c_str());
}

} // namespace

// The office names the pipe that guards a profile after the MD5 digest of the profile's URL
// without a trailing separator (its UTF-16 code units as they lie in memory), each byte in
// hexadecimal without a leading zero.
std::string SingleInstancePipeName(const std::string& profileUrl)
{
    std::string_view trimmed = profileUrl;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.remove_suffix(1);
    const std::u16string url = Utf8ToUtf16(trimmed);
    sal_uInt8 digest[RTL_DIGEST_LENGTH_MD5] {};
    rtl_digest_MD5(url.data(), static_cast<sal_uInt32>(url.size() * sizeof(char16_t)), digest, sizeof digest);
    std::string name = "SingleOfficeIPC_";
    for (const sal_uInt8 byte : digest) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%x", byte);
        name += hex;
    }
    return name;
}

void RemoveSocketsOfEndedOffice(const std::string& pipeName, const std::string& profileUrl)
{
    RemoveOwnOfficeSocket(pipeName);
    RemoveGuardSocketOfEndedOffice(profileUrl);
}

void RemoveGuardSocketOfEndedOffice(const std::string& profileUrl)
{
    RemoveOwnOfficeSocket(SingleInstancePipeName(profileUrl));
}

void RemoveSocketsOfEndedRuns()
{
    // Our pipes, and the pipes that guard our offices' profiles. A guard socket is named after
    // a digest of its profile, so a killed run's cannot be told from another office's by its
    // name; but one on which nobody listens guards nothing any more, whoever left it.
    const std::string owner = "OSL_PIPE_" + std::to_string(geteuid()) + "_";
    const std::string prefixes[] = { owner + "quorvex-", owner + "SingleOfficeIPC_" };
    DIR* folder = opendir("/tmp");
    if (folder == nullptr)
        return;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(folder)) {
        for (const std::string& prefix : prefixes) {
            if (std::string_view(entry->d_name).rfind(prefix, 0) == 0)
                names.emplace_back(entry->d_name);
        }
    }
    closedir(folder);
    // An office that is just starting has bound its socket but may not listen yet: only
    // sockets a minute old are judged.
    const std::time_t settled = std::time(nullptr) - 60;
    for (const std::string& name : names) {
        struct stat info { };
        if (lstat(("/tmp/" + name).c_str(), &info) != 0 || info.st_mtime > settled
            || !NobodyListensOn("/tmp/" + name))
            continue;
        RemoveOwnOfficeSocket(name.substr(owner.size()));
    }
}

} // namespace quorvex
