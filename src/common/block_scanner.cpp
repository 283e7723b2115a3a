/*
 * Walks input[0, length) in kScanBlockSize steps through one reused buffer and sets progress
 * before each whole block, so the bytes a callback is handed stay valid only until it returns.
 */
#include "common/block_scanner.h"

#include <algorithm>
#include <vector>

namespace quorvex {

void ScanBlocks(const InputFile& input, std::uint64_t length,
    const std::function<void(const ScannedBlock&)>& onBlock, const BlockScanOptions& options)
{
    const std::uint64_t wholeBlocks = length / kScanBlockSize;
    std::vector<std::uint8_t> buffer(kScanBlockSize);
    for (std::uint64_t offset = 0; offset < length; offset += kScanBlockSize) {
        const std::uint64_t k = offset / kScanBlockSize;
        // For length 150000 there are two whole blocks, and block 2 at offset 131072 is partial
        // with 18928 bytes; a length under one block makes block 0 partial, so a wholeBlocks of 0
        // is never divided by.
        const bool partial = k == wholeBlocks;
        if (!partial && options.progress != nullptr && !(k == 0 && options.noPositionBeforeFirstBlock))
            options.progress->SetPosition(static_cast<int>(k * 100 / wholeBlocks));
        const auto blockLength
            = static_cast<std::size_t>(std::min<std::uint64_t>(kScanBlockSize, length - offset));
        const std::size_t got = input.ReadAt(offset, std::span(buffer).first(blockLength));
        // The fill also clears whatever the previous block left in the reused buffer.
        if (options.zeroPad)
            std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(got), buffer.end(), std::uint8_t(0));
        // Without padding, only the bytes actually read are handed on, so a short read never
        // exposes stale buffer contents.
        const std::size_t handed = options.zeroPad ? kScanBlockSize : got;
        onBlock({ .offset = offset,
            .length = blockLength,
            .bytes = std::span<const std::uint8_t>(buffer).first(handed),
            .partial = partial });
    }
}

} // namespace quorvex
