#pragma once

// A raw deflate decoder for XML parts whose compressed bytes were changed in place (flipped
// bits, overwritten bytes): where the output stops being well-formed XML, it looks for the
// byte whose change makes the decoding go on as XML for long after the place it failed, takes
// that change and goes on. The part's CRC-32 tells whether every change found was right.
// Used only for parts that zlib could not decode or whose checksum failed, so undamaged data
// never pays for it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace quorvex {

struct CorrectOptions {
    std::optional<std::uint32_t> expectedCrc;
    // The decoded output stops here (the part's recorded size with room, or the budget).
    std::uint64_t outputLimit = 64u << 20;
    // Bytes before a failure that are tried as the changed one, with any value; and with the
    // likely values (a bit flipped, every bit inverted, zero) only.
    std::size_t searchBytes = 96;
    std::size_t farSearchBytes = 512;
    // Bound on the search's work, in decoded symbols: this much per compressed byte, and at
    // least leastWork in all (a damaged code table tries every value of each byte before the
    // failure, each trial decoding the block from its start: small parts need the floor). The
    // floor is at most leastWorkPerInputByte per compressed byte, since a tiny part's trials
    // decode little (the mends of the recovery benchmark's parts took up to 47,451 a byte).
    std::uint64_t workPerInputByte = 256;
    std::uint64_t leastWork = 32u << 20;
    std::uint64_t leastWorkPerInputByte = 128u << 10;
    // Asked now and then during the search; true ends it as if its work were spent (the input's
    // time is up).
    std::function<bool()> timeIsUp;
};

struct CorrectResult {
    std::vector<std::uint8_t> output; // up to the first damage no change mended
    std::vector<std::uint8_t> input; // the compressed bytes with the changes taken
    std::size_t corrections = 0; // bytes changed
    bool ended = false; // the final block was decoded and the XML is complete
    bool checksumMatches = false; // ended, and the output's CRC-32 is the expected one
    bool outputLimited = false;
    bool unmended = false; // decoding stopped at damage that no change mended
};

CorrectResult InflateCorrecting(std::span<const std::uint8_t> input, const CorrectOptions& options = {});

} // namespace quorvex
