// The resynchronising deflate decoder over arbitrary bytes: block headers, code tables, copies
// into lost data and the bit-by-bit search after damage. Output is bounded as the ZIP layer
// bounds it.

#include "openxml/zip/deflate_resync.h"

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quorvex;
    std::uint64_t written = 0;
    const ResyncReport report
        = InflateResynchronising(std::span(data, size), [&](std::span<const std::uint8_t> bytes) {
              written += bytes.size();
              return written < (16u << 20);
          });
    if (report.output != written)
        std::abort();
    return 0;
}
