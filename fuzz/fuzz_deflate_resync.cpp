// The resynchronising deflate decoder over arbitrary bytes: block headers, code tables, copies
// into lost data, the bit-by-bit search after damage and the checked blocks after a quiet
// stretch (a third of the inputs are decoded as after a stretch the correcting decoder gave up,
// at a place their size picks). Output is bounded as the ZIP layer bounds it.

#include "openxml/zip/deflate_resync.h"

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quorvex;
    std::uint64_t written = 0;
    ResyncOptions options;
    if (size % 3 == 0)
        options.quietFrom = size;
    const ResyncReport report = InflateResynchronising(
        std::span(data, size),
        [&](std::span<const std::uint8_t> bytes) {
            written += bytes.size();
            return written < (16u << 20);
        },
        options);
    if (report.output != written)
        std::abort();
    return 0;
}
