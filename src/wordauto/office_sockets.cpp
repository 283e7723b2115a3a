#include "wordauto/office_sockets.h"

#include "common/text_encoding.h"

#include <sys/stat.h>
#include <unistd.h>

#include <rtl/digest.h>

#include <cstdio>
#include <string_view>

namespace quorvex {
namespace {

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
    RemoveOwnOfficeSocket(SingleInstancePipeName(profileUrl));
}

} // namespace quorvex
