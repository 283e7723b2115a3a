// The sector text salvage over one arbitrary 512-byte sector, in both modes; the text as the
// salvage writes it is the same as its decoded text written as UTF-8.

#include "binarydoc/text_salvage.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quorvex;
    std::array<std::uint8_t, kSalvageSectorSize> sector {};
    std::memcpy(sector.data(), data, std::min(size, sector.size()));
    for (int mode : { 0, 1 }) {
        const std::u16string text = SalvagedSectorText(sector, mode);
        if (text.size() > kSalvageSectorSize)
            std::abort();
        std::string utf8;
        AppendTextModeUtf8(utf8, text);
        // The salvage's own writing of the sector's text must be the same bytes.
        std::string written;
        AppendSalvagedSectorText(written, sector, mode);
        if (written != utf8)
            std::abort();
    }
    (void)CompactSectorText(sector);
    std::array<std::uint8_t, kSalvageSectorSize + 1> cleaned {};
    std::memcpy(cleaned.data(), sector.data(), sector.size());
    if (CleanSectorBytes(cleaned) > static_cast<int>(kSalvageSectorSize))
        std::abort();
    HighSectorPhrases(sector);
    return 0;
}
