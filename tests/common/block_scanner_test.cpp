/*
 * Checks how ScanBlocks walks an open InputFile in kScanBlockSize pieces, handing each callback
 * the block's offset, length, bytes and whether it is partial. The first test compares the handed
 * bytes against the file for several requested lengths. The second turns on zero padding and a
 * progress sink, then checks the padded contents and the reported positions.
 */
#include "common/block_scanner.h"

#include "support/recording_progress.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quorvex {
namespace {

struct Seen {
    std::uint64_t offset;
    std::size_t length;
    std::size_t handed;
    bool partial;
    bool operator==(const Seen&) const = default;
};

TEST(ScanBlocks, HandsWholeBlocksThenThePartialOneUpToTheLengthAsked)
{
    constexpr std::size_t B = kScanBlockSize;
    test::ScratchFolder scratch;
    std::string bytes(3 * B, '\0');
    // Adding the block index makes each block's bytes differ from its neighbours', so a block read
    // from the wrong offset fails the byte comparison.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / B);
    test::WriteFile(scratch / "in.bin", bytes);
    InputFile input;
    ASSERT_TRUE(input.Open(scratch / "in.bin"));

    // A length that is an exact multiple of the block size yields only whole blocks. Any remainder
    // comes as one last partial block, and a length of 0 gives no callback.
    const struct {
        std::uint64_t length;
        std::vector<Seen> blocks;
    } cases[] = {
        { 0, {} },
        { 1, { { 0, 1, 1, true } } },
        { B, { { 0, B, B, false } } },
        { B + 1, { { 0, B, B, false }, { B, 1, 1, true } } },
        { 2 * B + 5, { { 0, B, B, false }, { B, B, B, false }, { 2 * B, 5, 5, true } } },
    };
    for (const auto& c : cases) {
        std::vector<Seen> seen;
        ScanBlocks(input, c.length, [&](const ScannedBlock& block) {
            seen.push_back({ block.offset, block.length, block.bytes.size(), block.partial });
            EXPECT_EQ(std::string(block.bytes.begin(), block.bytes.end()),
                bytes.substr(static_cast<std::size_t>(block.offset), block.bytes.size()));
        });
        EXPECT_EQ(seen, c.blocks) << c.length;
    }
}

TEST(ScanBlocks, PadsWithZerosAndSendsOnePositionPerWholeBlock)
{
    test::ScratchFolder scratch;
    test::WriteFile(scratch / "in.bin", std::string(4 * kScanBlockSize + 10, 'x'));
    InputFile input;
    ASSERT_TRUE(input.Open(scratch / "in.bin"));
    for (const bool skipFirst : { false, true }) {
        test::RecordingProgress progress;
        std::vector<std::size_t> nonZero;
        ScanBlocks(input, input.Length(),
            [&](const ScannedBlock& block) {
                EXPECT_EQ(block.bytes.size(), kScanBlockSize);
                nonZero.push_back(kScanBlockSize
                    - static_cast<std::size_t>(std::count(block.bytes.begin(), block.bytes.end(), 0)));
            },
            { .progress = &progress, .noPositionBeforeFirstBlock = skipFirst, .zeroPad = true });
        // With padding every block is the full size; the last holds the file's 10 'x' bytes
        // followed by zeros.
        EXPECT_EQ(nonZero,
            (std::vector<std::size_t> {
                kScanBlockSize, kScanBlockSize, kScanBlockSize, kScanBlockSize, 10 }));
        // Four whole blocks give four positions and the partial fifth block reports none; skipping
        // the first drops the 0.
        EXPECT_EQ(progress.positions,
            skipFirst ? (std::vector<int> { 25, 50, 75 }) : (std::vector<int> { 0, 25, 50, 75 }));
    }
}

} // namespace
} // namespace quorvex
