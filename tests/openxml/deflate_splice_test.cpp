/*
 * Checks that SpliceDeflate turns a part's deflate data, as read from a ZIP package, plus a list
 * of byte ranges removed from its content, into a stream that inflates to the edited content. The
 * splicer should copy the blocks the edits leave alone. Each test packs the content into a
 * one-entry package with test::ZipBuilder and reads it back through ZipArchive to learn where the
 * deflate data lies. It then splices against the edited content written to disk. Local zlib
 * helpers inflate the result and find block starts, so the checks rest on zlib alone. SpliceFits
 * and ComposeRemovals are tested on their own with fixed ranges.
 */
#include "openxml/zip/deflate_splice.h"

#include "openxml/zip/zip_archive.h"
#include "support/scratch_folder.h"
#include "support/zip_builder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace quorvex {
namespace {

using test::ScratchFolder;
using test::WriteFile;

// Inflates raw deflate data (negative window bits mean no zlib header) through a 64 KiB buffer,
// appending what each call yields, until inflate stops returning Z_OK. Only Z_STREAM_END counts as
// success. A stream that runs out of input first ends in another status and returns a marker
// string, so a truncated splice compares unequal rather than passing as a prefix.
std::string Inflate(const std::string& deflated)
{
    z_stream stream {};
    inflateInit2(&stream, -MAX_WBITS);
    std::string out;
    std::vector<char> buffer(1 << 16);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
    stream.avail_in = static_cast<uInt>(deflated.size());
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
        stream.avail_out = static_cast<uInt>(buffer.size());
        status = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer.data(), buffer.size() - stream.avail_out);
    }
    inflateEnd(&stream);
    return status == Z_STREAM_END ? out : "(not a whole deflate stream)";
}

// Builds the expected content by cutting the ranges out. The ranges must be ascending and must not
// overlap, because each copy runs from the previous range's end to this range's begin. Example:
// "abcdef" with {1,3} gives "a" + "def" = "adef".
std::string WithoutRanges(const std::string& content, const std::vector<ByteRange>& removed)
{
    std::string edited;
    std::size_t at = 0;
    for (const ByteRange& range : removed) {
        edited += content.substr(at, range.begin - at);
        at = range.end;
    }
    return edited + content.substr(at);
}

// Where the blocks of a raw deflate stream begin in its output (zlib stops at each block's end).
std::vector<std::uint64_t> BlockOutputStarts(const std::string& deflated)
{
    z_stream stream {};
    inflateInit2(&stream, -MAX_WBITS);
    // Output offset 0 always starts the first block, so the list is never empty.
    std::vector<std::uint64_t> starts { 0 };
    std::vector<char> buffer(1 << 16);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
    stream.avail_in = static_cast<uInt>(deflated.size());
    for (int status = Z_OK; status == Z_OK;) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
        stream.avail_out = static_cast<uInt>(buffer.size());
        status = inflate(&stream, Z_BLOCK);
        // Bit 128 of data_type means inflate stopped at a block boundary, and bit 64 means the
        // last block is being decoded. A start is recorded only at a boundary outside the last
        // block, and only if output grew since the previous start. That way an empty block, such
        // as a flush's stored block, adds no duplicate offset.
        if ((stream.data_type & 128) != 0 && (stream.data_type & 64) == 0 && stream.total_out > starts.back())
            starts.push_back(stream.total_out);
    }
    inflateEnd(&stream);
    return starts;
}

// A part read back from a package through the archive reader, which notes where its deflate
// data lies.
struct ReadPart {
    // Opened on the package; the splice passes it as the source the original deflate bytes are
    // read from.
    InputFile archive;
    // Offset, length and inflated size of the entry's deflate data, as the reader noted them while
    // extracting.
    DeflatedData data;
};

// Writes a one-entry package holding the given deflate bytes, then extracts entry 0 so the reader
// records where that entry's data lies. On any failure the part is returned as constructed, and
// the callers assert a positive size before relying on it.
ReadPart ReadThroughArchive(const ScratchFolder& scratch, const std::string& content, std::string deflated)
{
    test::ZipBuilder package;
    package.Add({ .name = "word/document.xml", .content = content, .data = std::move(deflated) });
    WriteFile(scratch / "package.zip", package.Build());
    ZipArchive reader;
    ReadPart part;
    if (!reader.Open(scratch / "package.zip") || reader.ExtractToFile(0, scratch / "part.xml") != kZipOk
        || !reader.LastDeflatedData())
        return part;
    part.data = *reader.LastDeflatedData();
    part.archive.Open(scratch / "package.zip");
    return part;
}

// The spliced deflate data of content without the ranges, or a note of what failed.
std::string Splice(const ScratchFolder& scratch, const ReadPart& part, const std::string& content,
    const std::vector<ByteRange>& removed, std::uint64_t& deflatedAgain)
{
    // The splicer takes the edited content as an opened InputFile, so it is written to disk before
    // the call.
    WriteFile(scratch / "edited.xml", WithoutRanges(content, removed));
    const InputFile edited = test::OpenedInput(scratch / "edited.xml");
    std::string out;
    const SplicedSource source { &part.archive, part.data.offset, part.data.length, part.data.size };
    // The sink appends each emitted chunk and returns true to let the splice go on. deflatedAgain
    // receives the amount the splicer deflated anew, which the tests bound.
    const bool made = SpliceDeflate(
        source, removed, edited, 8,
        [&](std::span<const std::uint8_t> bytes) {
            out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            return true;
        },
        &deflatedAgain);
    return made ? out : "(splice failed)";
}

// Whatever is taken out, the data inflates to the rest; blocks that neither lost a byte nor
// reach back to a lost one are copied, so a few edits deflate little again.
TEST(SpliceDeflate, MakesTheEditedContentAndCopiesTheBlocksEditsLeaveAlone)
{
    ScratchFolder scratch;
    const std::string content = test::LongPart(6000);
    const std::string deflated = test::RawDeflate(content, 6);
    const ReadPart part = ReadThroughArchive(scratch, content, deflated);
    ASSERT_GT(part.data.size, 0u);
    // Block starts come from this test's own zlib pass, so the edits at a block start and just
    // before one hit the real boundaries.
    const std::vector<std::uint64_t> blocks = BlockOutputStarts(deflated);
    ASSERT_GT(blocks.size(), 8u) << "the part should take many blocks";
    const std::uint64_t size = content.size();
    // A block start near the middle, far from both ends of the content.
    const std::uint64_t middle = blocks[blocks.size() / 2];

    // Removing one byte at every block start touches each block, so up to the whole content may be
    // deflated again.
    std::vector<ByteRange> everyBlockStart;
    for (const std::uint64_t start : blocks)
        everyBlockStart.push_back({ start, start + 1 });
    // mostDeflatedAgain is an upper bound. One edit may re-deflate at most a quarter of the
    // content and three edits at most half. Removing everything leaves nothing to deflate, and
    // keeping only the first and last bytes leaves those 2.
    const struct {
        const char* what;
        std::vector<ByteRange> removed;
        std::uint64_t mostDeflatedAgain;
    } cases[] = {
        { "nothing", {}, 0 },
        { "the first byte", { { 0, 1 } }, size / 4 },
        { "a line break after the declaration", { { 21, 23 } }, size / 4 },
        { "a value in the middle", { { middle + 100, middle + 105 } }, size / 4 },
        { "a block's first byte", { { middle, middle + 1 } }, size / 4 },
        { "the byte before a block", { { middle - 1, middle } }, size / 4 },
        { "the last byte", { { size - 1, size } }, size / 4 },
        { "three places", { { 10, 12 }, { middle, middle + 7 }, { size - 30, size - 2 } }, size / 2 },
        { "the first byte of every block", everyBlockStart, size },
        { "everything", { { 0, size } }, 0 },
        { "all but the first and last bytes", { { 1, size - 1 } }, 2 },
    };
    for (const auto& c : cases) {
        std::uint64_t deflatedAgain = 0;
        const std::string spliced = Splice(scratch, part, content, c.removed, deflatedAgain);
        // The content must match exactly in every case; the bound on deflatedAgain is checked
        // separately.
        EXPECT_EQ(Inflate(spliced), WithoutRanges(content, c.removed)) << c.what;
        EXPECT_LE(deflatedAgain, c.mostDeflatedAgain) << c.what;
    }
}

// Stored blocks are aligned to a byte of the stream they are in, so they are deflated again
// around copied blocks that land on other bits; the empty stored block of a flush among them.
TEST(SpliceDeflate, DeflatesStoredBlocksAgain)
{
    ScratchFolder scratch;
    const std::string head = test::LongPart(800, 1);
    const std::string stored = test::LongPart(300, 2);
    const std::string tail = test::LongPart(2000, 3);
    std::vector<std::size_t> starts;
    // The levels are 6, 0 and 6: zlib writes the level-0 middle piece as stored blocks, between
    // two compressed pieces.
    const std::string deflated = test::DeflateInPieces({ head, stored, tail }, starts, { 6, 0, 6 });
    const std::string content = head + stored + tail;
    // Confirms the pieced stream is one valid stream before any splice relies on it.
    ASSERT_EQ(Inflate(deflated), content);
    const ReadPart part = ReadThroughArchive(scratch, content, deflated);
    ASSERT_GT(BlockOutputStarts(deflated).size(), 4u);

    // A byte taken out of the head shifts every later block to other bits.
    for (const std::uint64_t at : { std::uint64_t { 3 }, std::uint64_t { 17 }, content.size() - 5 }) {
        const std::vector<ByteRange> removed { { at, at + 1 } };
        std::uint64_t deflatedAgain = 0;
        const std::string spliced = Splice(scratch, part, content, removed, deflatedAgain);
        EXPECT_EQ(Inflate(spliced), WithoutRanges(content, removed)) << "at " << at;
        // Even for the place 5 bytes from the end, after the stored piece, at least the stored
        // piece's size is expected to be deflated again. In all three places the amount must stay
        // under half the content.
        EXPECT_GE(deflatedAgain, stored.size()) << "at " << at;
        EXPECT_LT(deflatedAgain, content.size() / 2) << "at " << at;
    }
}

TEST(SpliceDeflate, RefusesRangesThatDoNotFitTheContentAndDataThatDoesNotInflateWhole)
{
    ScratchFolder scratch;
    const std::string content = test::LongPart(100);
    const ReadPart part = ReadThroughArchive(scratch, content, test::RawDeflate(content));
    const SplicedSource source { &part.archive, part.data.offset, part.data.length, part.data.size };
    const std::uint64_t size = content.size();
    // The edited size must equal the content size minus the removed bytes. {2,4} removes 2, so
    // size-2 fits and size-1 does not.
    EXPECT_TRUE(SpliceFits(source, std::vector<ByteRange> { { 2, 4 } }, size - 2));
    EXPECT_FALSE(SpliceFits(source, std::vector<ByteRange> { { 2, 4 } }, size - 1)) << "wrong size";
    // {size-1,size+1} has the right count of 2 but ends one byte past the content.
    EXPECT_FALSE(SpliceFits(source, std::vector<ByteRange> { { size - 1, size + 1 } }, size - 2))
        << "past the end";
    // {4,8} and {6,9} together cover 4..9, five bytes, so size-5 matches the count; only the
    // overlap can reject it.
    EXPECT_FALSE(SpliceFits(source, std::vector<ByteRange> { { 4, 8 }, { 6, 9 } }, size - 5))
        << "overlapping";
    // {5,5} removes nothing and the size is unchanged, so only the empty range can reject it.
    EXPECT_FALSE(SpliceFits(source, std::vector<ByteRange> { { 5, 5 } }, size)) << "empty range";

    // The data said to make the content is cut short, or makes more than it.
    WriteFile(scratch / "edited.xml", content);
    const InputFile edited = test::OpenedInput(scratch / "edited.xml");
    const auto splices = [&](const SplicedSource& from) {
        return SpliceDeflate(from, {}, edited, 8, [](std::span<const std::uint8_t>) { return true; });
    };
    // With no removals and the true sizes the splice succeeds, so each failure below comes from
    // its one change.
    EXPECT_TRUE(splices(source));
    // Half the deflate length ends the input before the stream's end.
    EXPECT_FALSE(splices({ &part.archive, part.data.offset, part.data.length / 2, size })) << "cut short";
    // Claims one byte less than the data inflates to, with an edited file of that smaller size, so
    // only the surplus output can reject it.
    SplicedSource longer = source;
    longer.size = size - 1;
    WriteFile(scratch / "edited.xml", content.substr(1));
    EXPECT_FALSE(SpliceDeflate(longer, {}, test::OpenedInput(scratch / "edited.xml"), 8,
        [](std::span<const std::uint8_t>) { return true; }))
        << "makes more";
}

TEST(ComposeRemovals, MapsTheSecondRewritesRangesBackThroughTheFirst)
{
    // The second list's positions refer to content the first list has already stripped. Composing
    // maps them back to original positions and merges them with the first list. For "across", the
    // first list is {5,10} and the second {3,7}. Stripped bytes 3 and 4 stay 3 and 4, while 5 and
    // 6 were originally 10 and 11. Joined with 5..9, that gives {3,12}.
    const struct {
        const char* what;
        std::vector<ByteRange> first;
        std::vector<ByteRange> second;
        std::vector<ByteRange> composed;
    } cases[] = {
        { "none", {}, {}, {} },
        { "only the first", { { 2, 4 } }, {}, { { 2, 4 } } },
        { "only the second", {}, { { 2, 4 } }, { { 2, 4 } } },
        { "the second after the first", { { 2, 4 } }, { { 2, 3 } }, { { 2, 5 } } },
        { "the second before the first", { { 10, 12 } }, { { 3, 5 } }, { { 3, 5 }, { 10, 12 } } },
        { "the second across the first", { { 5, 10 } }, { { 3, 7 } }, { { 3, 12 } } },
        { "the second across two", { { 5, 6 }, { 8, 9 } }, { { 4, 9 } }, { { 4, 11 } } },
        { "apart", { { 1, 2 } }, { { 5, 6 } }, { { 1, 2 }, { 6, 7 } } },
    };
    for (const auto& c : cases) {
        // Count and order must match, so the composed ranges come out sorted, with touching ranges
        // merged.
        const auto composed = ComposeRemovals(c.first, c.second);
        ASSERT_EQ(composed.size(), c.composed.size()) << c.what;
        for (std::size_t i = 0; i < composed.size(); ++i) {
            EXPECT_EQ(composed[i].begin, c.composed[i].begin) << c.what;
            EXPECT_EQ(composed[i].end, c.composed[i].end) << c.what;
        }
    }
}

} // namespace
} // namespace quorvex
