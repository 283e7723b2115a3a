#pragma once

// A raw deflate decoder that goes on past damage: when the data stops making sense it keeps
// what it decoded, searches forward bit by bit for the next position where a block decodes to
// output that looks like the part's own content, and goes on from there with an empty window.
// Bytes that refer back into lost data are never guessed: each run of them becomes one gap
// marker. Used only after the ordinary decoder (zlib) has met a data error, so undamaged data
// never pays for it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string_view>

namespace quorvex {

// What stands for bytes that could not be recovered, in the decoded output: a tag-like
// sequence no XML part holds (0x1A is not allowed in XML), so a text reader sees a break.
inline constexpr std::string_view kDeflateGapMarker = "<\x1A>";

enum class ResyncContent {
    Xml, // output must keep the shape of well-formed XML, lost bytes taken as they come
};

struct ResyncOptions {
    ResyncContent content = ResyncContent::Xml;
    // The least output (known bytes) a block found by the search must give to be taken.
    std::size_t minimumBlockOutput = 64;
    // Bound on the search's work, in decoded symbols and examined bit positions together, per
    // input byte; the total is this times the input size (at least one block's worth).
    std::uint64_t workPerInputByte = 64;
    // The first skipOutput bytes are not handed to the sink (the caller has them already);
    // from output position quietFrom to the end of the block it falls in, one gap marker
    // stands for the bytes (damage the caller could not mend made them), which later copies
    // still read.
    std::uint64_t skipOutput = 0;
    std::uint64_t quietFrom = std::numeric_limits<std::uint64_t>::max();
};

struct ResyncReport {
    bool ended = false; // the final block was decoded
    bool damaged = false; // a data error was met
    std::size_t resumed = 0; // how many times decoding went on after damage
    std::size_t gaps = 0; // gap markers written
    std::uint64_t output = 0; // bytes given to the sink, markers included
    bool stopped = false; // the sink asked to stop
    // Filled by the ZIP layer when the correcting decoder ran first: bytes it changed.
    std::size_t mended = 0;
};

// Decodes input (raw deflate, no header) and hands the output to sink in pieces; the sink
// returns false to stop. Damage is handled as the header says.
ResyncReport InflateResynchronising(std::span<const std::uint8_t> input,
    const std::function<bool(std::span<const std::uint8_t>)>& sink, const ResyncOptions& options = {});

} // namespace quorvex
