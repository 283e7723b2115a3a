// Conversions of untrusted text: names and text runs from damaged files pass through these.

#include "common/paths.h"
#include "common/text_encoding.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::u16string wide = quorvex::Utf8ToUtf16(bytes);
    if (wide.size() != quorvex::Utf16Length(bytes))
        std::abort();
    // Valid UTF-8 survives a round trip through UTF-16.
    const std::string utf8 = quorvex::Utf16ToUtf8(wide);
    if (quorvex::Utf8ToUtf16(utf8) != wide)
        std::abort();
    if (quorvex::Windows1252ToUtf16(bytes).size() != size)
        std::abort();
    if (quorvex::Utf16ToWindows1252(quorvex::Windows1252ToUtf16(bytes)) != bytes)
        std::abort();
    (void)quorvex::Utf8ToWindows1252(bytes);
    return 0;
}
