#include "wordauto/file_url.h"

namespace quorvex {
namespace {

// Decided on the ASCII byte itself: the C library's character classes follow the locale, and
// would let the bytes of a name through raw in an 8-bit one.
bool IsKeptAsIs(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '-'
        || c == '_' || c == '.' || c == '~';
}

} // namespace

std::string FileUrl(const std::string& path)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    url.reserve(url.size() + path.size());
    for (const unsigned char c : path) {
        if (IsKeptAsIs(c)) {
            url.push_back(static_cast<char>(c));
        } else {
            url.push_back('%');
            url.push_back(kHex[c >> 4]);
            url.push_back(kHex[c & 0x0F]);
        }
    }
    return url;
}

} // namespace quorvex
