#pragma once

// One pass over an input in fixed blocks, for the scans that look at every byte (root entry
// names, sector text, picture and ZIP signatures). Blocks do not overlap: a signature that
// straddles two blocks is seen by neither.

#include "common/input_file.h"
#include "common/progress.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace quorvex {

inline constexpr std::size_t kScanBlockSize = 65536;

struct ScannedBlock {
    std::uint64_t offset = 0; // of the block's first byte in the input
    // Input bytes the block covers: kScanBlockSize, or less for the last, partial block.
    std::size_t length = 0;
    // What was read (fewer than length bytes only on a read error); with zero padding always
    // kScanBlockSize bytes, zero past what was read.
    std::span<const std::uint8_t> bytes;
    bool partial = false; // the last block, shorter than kScanBlockSize
};

struct BlockScanOptions {
    // Before whole block k of n: progress->SetPosition(k * 100 / n). The partial block sends none.
    ProgressSink* progress = nullptr;
    // No position before block 0, so the bar keeps what an earlier step left there.
    bool noPositionBeforeFirstBlock = false;
    // Every block is handed as kScanBlockSize bytes, zero past what was read.
    bool zeroPad = false;
};

// Reads input[0, length) block by block, in order, and hands each block to onBlock. Nothing
// past length is read, even when the input is longer.
void ScanBlocks(const InputFile& input, std::uint64_t length,
    const std::function<void(const ScannedBlock&)>& onBlock, const BlockScanOptions& options = {});

} // namespace quorvex
