// The correcting deflate decoder over arbitrary bytes: block headers, code tables, the XML
// shape check and the search for the change that mends a failure, with a small bound on the
// search's work so that each input stays quick. The first four bytes are the checksum it is
// told to expect.

#include "openxml/zip/deflate_correct.h"

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quorvex;
    if (size < 4)
        return 0;
    CorrectOptions options;
    options.expectedCrc = std::uint32_t(data[0]) | std::uint32_t(data[1]) << 8 | std::uint32_t(data[2]) << 16
        | std::uint32_t(data[3]) << 24;
    options.outputLimit = 256u << 10;
    options.leastWork = 1u << 16;
    options.workPerInputByte = 16;
    const CorrectResult result = InflateCorrecting(std::span(data + 4, size - 4), options);
    if (result.output.size() > options.outputLimit || result.input.size() != size - 4)
        std::abort();
    if (result.checksumMatches && !result.ended)
        std::abort();
    if (result.ended && result.unmended)
        std::abort();
    return 0;
}
