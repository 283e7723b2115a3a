/*
 * Splits and joins '/'-separated paths by plain string search, without consulting the file system.
 * Path lengths are measured in UTF-16 code units through the text-encoding conversion. NewGuidName
 * draws 16 bytes from getrandom and formats them as a braced version-4 UUID, and PathExists asks
 * access() whether the name resolves.
 */
#include "common/paths.h"

#include "common/text_encoding.h"

#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace quorvex {

std::string FileNameOf(std::string_view path)
{
    // Example: "/a/b.txt" gives "b.txt", a bare "b.txt" is returned whole, and "/a/" gives an
    // empty name.
    const auto slash = path.rfind(kPathSeparator);
    if (slash == std::string_view::npos)
        return std::string(path);
    return std::string(path.substr(slash + 1));
}

std::string WithTrailingSeparator(std::string_view folder)
{
    std::string result(folder);
    // A separator is added only when one is not already last, so "dir" and "dir/" both give
    // "dir/".
    if (!result.empty() && result.back() != kPathSeparator)
        result.push_back(kPathSeparator);
    return result;
}

std::string JoinPath(std::string_view folder, std::string_view name)
{
    return WithTrailingSeparator(folder) + std::string(name);
}

std::string FolderOf(std::string_view path)
{
    const auto slash = path.rfind(kPathSeparator);
    // Example: "/a/b.txt" gives "/a"; "/x" gives an empty folder, the same as a bare name.
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

std::string PathWithinLimit(const std::string& folder, const std::string& name, const std::string& shortName)
{
    const std::string base = WithTrailingSeparator(folder);
    const std::string path = base + name;
    // The length covers the whole path, folder included, so a long folder can force the short name
    // even when name itself is short.
    return Utf16Length(path) > kMaxOutputPathLength ? base + shortName : path;
}

std::size_t Utf16Length(std::string_view utf8)
{
    // The whole text is converted only to count the result.
    return Utf8ToUtf16(utf8).size();
}

namespace {

void FillRandom(std::array<std::uint8_t, 16>& bytes)
{
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // getrandom may fill fewer bytes than asked, so the loop runs until all 16 are set. EINTR
        // retries; any other error throws.
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("the system random source is not available");
        }
        filled += static_cast<std::size_t>(got);
    }
}

} // namespace

std::string NewGuidName()
{
    std::array<std::uint8_t, 16> b {};
    FillRandom(b);
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40); // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    // 39 bytes hold 32 hex digits, 4 hyphens, 2 braces and the terminating null.
    char text[39];
    std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
        b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

bool PathExists(const std::string& path)
{
    // An empty path counts as missing without asking the system.
    return !path.empty() && access(path.c_str(), F_OK) == 0;
}

} // namespace quorvex
