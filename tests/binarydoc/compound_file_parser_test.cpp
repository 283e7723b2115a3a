#include "binarydoc/compound_file_parser.h"
#include "binarydoc/compound_storage.h"

#include "common/paths.h"
#include "support/compound_file_builder.h"
#include "support/recording_progress.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <random>

namespace quorvex {
namespace {

using test::CompoundFileBuilder;
using test::ReadFile;
using test::ScratchFolder;

// A parser with its input opened and its FAT loaded.
struct OpenParser {
    ScratchFolder scratch;
    CQuorvexCompoundFileParser parser;
    Outcome loaded = Outcome::Done();

    explicit OpenParser(const std::string& bytes, ProgressSink* progress = nullptr)
        : parser(progress)
    {
        test::WriteFile(scratch / "input.doc", bytes);
        EXPECT_TRUE(parser.OpenInput(scratch / "input.doc"));
        loaded = parser.LoadHeaderAndFat();
    }
    std::string Chain(std::int32_t start)
    {
        const std::string path = parser.ExtractChain(start);
        return path.empty() ? "<none>" : ReadFile(path);
    }
};

// Sectors filled with their own number, and a FAT of free entries in sector 1.
CompoundFileBuilder NumberedFile(std::size_t count)
{
    CompoundFileBuilder file(count);
    for (std::size_t s = 0; s < count; ++s)
        file.FillSector(s, static_cast<std::uint8_t>(s + 0x40));
    file.FillSector(1, 0xFF);
    file.SetHeaderDifat(0, 1);
    return file;
}

TEST(LoadHeaderAndFat, RefusesAFileShorterThanOneSector)
{
    for (std::size_t size : { 0, 1, 511 }) {
        OpenParser open(std::string(size, 'x'));
        const Outcome loaded = open.parser.LoadHeaderAndFat();
        EXPECT_TRUE(loaded.IsFailed());
        EXPECT_EQ(loaded.Reason(),
            "file too small: " + std::to_string(size)
                + " bytes, where a compound file header alone takes 512");
        EXPECT_TRUE(open.parser.Fat().empty());
        std::vector<std::uint32_t> roots;
        EXPECT_FALSE(open.parser.ScanForRootEntries(roots));
        EXPECT_EQ(open.Chain(0), "<none>");
        EXPECT_EQ(test::ReadFile(open.parser.SalvageText(1)), "");
    }
}

TEST(LoadHeaderAndFat, ReadsTheFatFromTheDifatAndSkipsUnreachableSectors)
{
    CompoundFileBuilder file(300);
    file.SetHeaderEntry(0x30, 7);
    file.SetHeaderDifat(0, 0); // sector 0 holds no FAT sector mark: not a FAT sector
    file.SetHeaderDifat(1, 1);
    file.SetHeaderDifat(2, 999); // beyond the file: its entries are missing...
    file.SetHeaderDifat(3, 2); // ...so these move down to positions 128-255
    file.SetSectorEntry(1, 0, 11);
    file.SetSectorEntry(2, 0, 22);
    file.SetSectorEntry(2, 127, 23);
    OpenParser open(file.Bytes());
    EXPECT_EQ(open.parser.FirstDirectorySector(), 7);
    ASSERT_EQ(open.parser.Fat().size(), 256u);
    EXPECT_EQ(open.parser.Fat()[0], 11);
    EXPECT_EQ(open.parser.Fat()[128], 22);
    EXPECT_EQ(open.parser.Fat()[255], 23);
    EXPECT_EQ(open.loaded.Status(), OutcomeStatus::Partial);
    EXPECT_EQ(open.loaded.Reason(), "FAT sector 999 lies beyond the end of the file (154,112 bytes)");
}

TEST(LoadHeaderAndFat, FollowsTheDifatChainAndStopsAtTheFirstRepeatedSector)
{
    CompoundFileBuilder file(600);
    file.SetHeaderEntry(0x44, 5);
    for (int e = 0; e < 127; ++e) {
        file.SetSectorEntry(5, e, -1);
        file.SetSectorEntry(6, e, -1);
    }
    file.SetSectorEntry(5, 0, 1);
    file.SetSectorEntry(5, 127, 6);
    file.SetSectorEntry(6, 0, 2);
    file.SetSectorEntry(6, 1, 3);
    file.SetSectorEntry(6, 127, 5); // back to the first DIFAT sector
    file.SetSectorEntry(1, 0, 101);
    file.SetSectorEntry(2, 0, 102);
    file.SetSectorEntry(3, 0, 103);
    test::RecordingProgress progress;
    OpenParser open(file.Bytes(), &progress);
    progress.positions.clear();
    ASSERT_TRUE(open.parser.LoadHeaderAndFat().IsDone());
    ASSERT_EQ(open.parser.Fat().size(), 3u * 128);
    EXPECT_EQ(open.parser.Fat()[0], 101);
    EXPECT_EQ(open.parser.Fat()[128], 102);
    EXPECT_EQ(open.parser.Fat()[256], 103);
    // 109 header positions, 127 for each of the two DIFAT sectors, 3 FAT sectors
    ASSERT_EQ(progress.positions.size(), 109u + 2 * 127 + 3);
    EXPECT_EQ(progress.positions[108], 108 * 100 / 109);
    EXPECT_EQ(progress.positions[109 + 126], 126 * 100 / 128);
    EXPECT_EQ(progress.positions.back(), 2 * 100 / 3);
}

TEST(LoadHeaderAndFat, TakesSectorZeroOnceWhenItIsAFatSector)
{
    CompoundFileBuilder file(300);
    for (int i = 0; i < 109; ++i)
        file.SetHeaderDifat(i, 0); // as a zeroed header lists it
    file.SetHeaderDifat(1, 2);
    file.SetSectorEntry(0, 0, -3);
    file.SetSectorEntry(0, 5, 6);
    file.SetSectorEntry(2, 0, 22);
    OpenParser open(file.Bytes());
    ASSERT_EQ(open.parser.Fat().size(), 256u) << "sector 0 once, then sector 2";
    EXPECT_EQ(open.parser.Fat()[5], 6);
    EXPECT_EQ(open.parser.Fat()[128], 22);
}

void SetEntryField(
    CompoundFileBuilder& file, std::size_t sector, std::size_t index, std::size_t field, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        file.MutableBytes()[(sector + 1) * 512 + index * 128 + field + i]
            = static_cast<char>((value >> (8 * i)) & 0xFF);
}

TEST(ExtractStream, ReadsSmallStreamsThroughTheMiniStream)
{
    // FAT in sector 1; root chain 3 -> 5 holds the mini stream; mini FAT in sector 4.
    CompoundFileBuilder file = NumberedFile(8);
    file.LinkChain(1, { 3, 5 }, kEndOfChain);
    file.SetSectorEntry(1, 4, kEndOfChain);
    file.SetHeaderEntry(0x3C, 4);
    file.SetHeaderEntry(0x40, 1);
    // Mini sectors 9 (in sector 5 at 64) -> 2 (in sector 3 at 128) -> end.
    file.SetSectorEntry(4, 9, 2);
    file.SetSectorEntry(4, 2, kEndOfChain);
    std::string& bytes = file.MutableBytes();
    bytes.replace(6 * 512 + 64, 64, std::string(64, 'a'));
    bytes.replace(4 * 512 + 128, 64, std::string(64, 'b'));
    OpenParser open(file.Bytes());
    EXPECT_EQ(ReadFile(open.parser.ExtractStream(9, 100, 3)), std::string(64, 'a') + std::string(36, 'b'));
    EXPECT_EQ(
        ReadFile(open.parser.ExtractMiniStream(9, 100, 3)), std::string(64, 'a') + std::string(36, 'b'));
    // 4096 bytes and more live in the FAT's sectors; without a root chain nothing is read.
    EXPECT_EQ(ReadFile(open.parser.ExtractStream(3, 4096, 3)), file.SectorBytes(3) + file.SectorBytes(5));
    EXPECT_EQ(open.parser.ExtractMiniStream(9, 100, -1), "");
    EXPECT_EQ(ReadFile(open.parser.ExtractStream(3, 100, -1)), file.SectorBytes(3) + file.SectorBytes(5))
        << "without the mini stream the FAT's chain is read";
}

TEST(ExtractChain, ACompoundFileAfterOtherBytesIsReadAtItsOwnOffset)
{
    CompoundFileBuilder file = NumberedFile(8);
    file.LinkChain(1, { 2, 5 }, kEndOfChain);
    file.SetDirectoryEntry(6, 0, u"Root Entry", 5, 3);
    std::string& header = file.MutableBytes();
    header[0x1C] = '\xFE', header[0x1D] = '\xFF', header[0x1E] = 9;
    OpenParser open(std::string(1000, 'g') + file.Bytes());
    EXPECT_EQ(open.parser.CompoundFileOffset(), 1000u);
    EXPECT_EQ(open.Chain(2), file.SectorBytes(2) + file.SectorBytes(5));
    std::vector<std::uint32_t> roots;
    EXPECT_TRUE(open.parser.ScanForRootEntries(roots));
    EXPECT_EQ(roots, (std::vector<std::uint32_t> { 1000 + 7 * 512 }));
}

TEST(ExtractChain, AChainEndingAtEndOfChainGivesExactlyItsSectors)
{
    CompoundFileBuilder file = NumberedFile(8);
    file.LinkChain(1, { 2, 5, 3 }, kEndOfChain);
    OpenParser open(file.Bytes());
    EXPECT_EQ(open.Chain(2), file.SectorBytes(2) + file.SectorBytes(5) + file.SectorBytes(3));
}

TEST(ExtractChain, ABrokenChainGoesOnWithTheRestOfTheFile)
{
    const struct {
        const char* what;
        std::vector<std::int32_t> chain;
        std::int32_t end;
    } cases[] = {
        { "free sector", { 2, 5 }, -1 },
        { "other marker", { 2, 5 }, -3 },
        { "beyond the file", { 2, 5 }, 4000 },
        { "back into itself", { 2, 5 }, 2 },
    };
    for (const auto& c : cases) {
        CompoundFileBuilder file = NumberedFile(8);
        file.LinkChain(1, c.chain, c.end);
        OpenParser open(file.Bytes());
        EXPECT_EQ(open.Chain(2),
            file.SectorBytes(2) + file.SectorBytes(5) + file.SectorBytes(6) + file.SectorBytes(7))
            << c.what;
    }
}

// With its FAT sector overwritten, a file's chains are laid out from its directory: each stream
// from its first sector on through the sectors nothing else takes, the long streams first.
// Here the mini stream (the root entry's) grew after a long stream was written, and the
// directory's second sector lies after both.
TEST(ExtractChain, ChainsThroughAnOverwrittenFatFollowTheDirectoryLayout)
{
    for (const std::int32_t fatSector : { 0, 16 }) {
        CompoundFileBuilder file = NumberedFile(17);
        file.FillSector(1, 0);
        file.SetHeaderDifat(0, fatSector);
        file.FillSector(static_cast<std::size_t>(fatSector), 0xAA); // written over
        file.SetHeaderEntry(0x30, 1); // the directory
        file.SetHeaderEntry(0x3C, 2); // one mini FAT sector
        file.SetHeaderEntry(0x40, 1);
        const auto setSize = [&](std::size_t sector, std::size_t index, std::uint32_t size) {
            file.SetSectorEntry(sector, index * 32 + 30, static_cast<std::int32_t>(size));
        };
        file.SetDirectoryEntry(1, 0, u"Root Entry", 5, 3);
        setSize(1, 0, 4 * 512);
        file.SetDirectoryEntry(1, 1, u"WordDocument", 2, 4);
        setSize(1, 1, 8 * 512);
        file.SetDirectoryEntry(1, 2, u"Small", 2, 0); // in the mini stream: takes no sector
        setSize(1, 2, 100);
        file.FillSector(15, 0);
        file.SetDirectoryEntry(15, 0, u"Data", 2, 5); // in the mini stream too
        setSize(15, 0, 100);
        OpenParser open(file.Bytes());
        const auto sectors = [&](std::initializer_list<std::size_t> list) {
            std::string bytes;
            for (const std::size_t s : list)
                bytes += file.SectorBytes(s);
            return bytes;
        };
        const std::string at = " (FAT sector " + std::to_string(fatSector) + ")";
        EXPECT_EQ(open.Chain(3), sectors({ 3, 12, 13, 14 })) << "the root entry's mini stream" << at;
        EXPECT_EQ(open.Chain(4), sectors({ 4, 5, 6, 7, 8, 9, 10, 11 })) << "the long stream" << at;
        EXPECT_EQ(open.Chain(1), sectors({ 1, 15 })) << "the directory" << at;
        EXPECT_EQ(open.Chain(2), sectors({ 2 })) << "the mini FAT" << at;
    }
}

TEST(ExtractChain, AnEntryDamagedInItsHighHalfStillLinksTheChain)
{
    const struct {
        const char* what;
        std::uint32_t entryOfFive; // the FAT entry of sector 5, in the chain 2, 5, 3
        std::vector<std::uint8_t> sectors; // what the chain from 2 reads
    } cases[] = {
        { "a link", 0x00AB0003, { 2, 5, 3 } },
        { "a link with its sign bit set", 0x80000003, { 2, 5, 3 } },
        { "the end of the chain", 0xFF7FFFFE, { 2, 5 } },
        // Sector 4 is named by another entry: no link goes there twice, and the chain goes on
        // with the rest of the file.
        { "a link to a sector named elsewhere", 0x00AB0004, { 2, 5, 6, 7 } },
        // The low half is not checked: damage there is not seen.
        { "a sound entry", 0x00000006, { 2, 5, 6, 7 } },
    };
    for (const auto& c : cases) {
        CompoundFileBuilder file = NumberedFile(8);
        file.LinkChain(1, { 2, 5, 3 }, kEndOfChain);
        file.LinkChain(1, { 0, 4 }, kEndOfChain);
        file.SetSectorEntry(1, 5, static_cast<std::int32_t>(c.entryOfFive));
        OpenParser open(file.Bytes());
        std::string expected;
        for (const std::uint8_t s : c.sectors)
            expected += file.SectorBytes(s);
        EXPECT_EQ(open.Chain(2), expected) << c.what;
    }
}

TEST(ExtractChain, ALinkPastWhatTheFatDescribesIsMendedInOneByte)
{
    // One FAT sector describes 128 sectors; the file has 10.
    const struct {
        const char* what;
        std::vector<std::int32_t> chain; // linked from 2, through 5
        std::uint32_t entryOfFive;
        std::vector<std::uint8_t> sectors; // what the chain from 2 reads
    } cases[] = {
        { "damaged in its second byte: one sector fits", { 2, 5, 7, 3 }, 0x0000AB07, { 2, 5, 7, 3 } },
        { "damaged in its first byte: the next sector", { 2, 5, 6, 3 }, 0x000000F9, { 2, 5, 6, 3 } },
        // A cut file has such links; the chain goes on with the rest of the file.
        { "inside the FAT's reach, past the file's end", { 2, 5, 7, 3 }, 0x00000050, { 2, 5, 6, 7, 8, 9 } },
    };
    for (const auto& c : cases) {
        CompoundFileBuilder file = NumberedFile(10);
        file.LinkChain(1, c.chain, kEndOfChain);
        file.LinkChain(1, { 0, 4 }, kEndOfChain);
        file.SetSectorEntry(1, 5, static_cast<std::int32_t>(c.entryOfFive));
        OpenParser open(file.Bytes());
        std::string expected;
        for (const std::uint8_t s : c.sectors)
            expected += file.SectorBytes(s);
        EXPECT_EQ(open.Chain(2), expected) << c.what;
    }
}

TEST(ExtractChain, APartialLastSectorIsCopiedWithNothingAfterIt)
{
    CompoundFileBuilder file = NumberedFile(4);
    file.MutableBytes().resize(4 * 512 + 100);
    OpenParser open(file.Bytes());
    EXPECT_EQ(open.Chain(3), std::string(100, '\x43'));
    EXPECT_EQ(open.Chain(-1), "<none>");
    EXPECT_EQ(open.Chain(4), "<none>");
    EXPECT_EQ(open.Chain(0x7FFFFFFF), "<none>"); // no overflow into a small offset
    EXPECT_EQ(open.Chain(1), file.Bytes().substr(2 * 512))
        << "a free FAT entry: the rest of the file follows";
}

TEST(ExtractChain, ADamagedSignatureDoesNotMatter)
{
    CompoundFileBuilder file = NumberedFile(6);
    file.LinkChain(1, { 2, 4 }, kEndOfChain);
    file.MutableBytes().replace(0, 8, 8, 'X');
    OpenParser open(file.Bytes());
    EXPECT_EQ(open.Chain(2), file.SectorBytes(2) + file.SectorBytes(4));
}

TEST(ScanForRootEntries, FindsRootEntryNamesAtSectorStartsOnly)
{
    CompoundFileBuilder file(300);
    file.SetDirectoryEntry(3, 0, u"Root Entry", 5, 0);
    file.SetDirectoryEntry(200, 0, u"Root Entry", 5, 0);
    file.SetDirectoryEntry(210, 1, u"Root Entry", 5, 0); // not at a sector start
    file.SetDirectoryEntry(257, 0, u"Root Entry", 5, 0); // in the partial last block
    file.SetDirectoryEntry(299, 0, u"Root Entry", 5, 0); // in the last sector, cut below
    file.MutableBytes().resize(300 * 512 + 100);
    OpenParser open(file.Bytes());
    std::vector<std::uint32_t> found { 1 };
    EXPECT_TRUE(open.parser.ScanForRootEntries(found));
    EXPECT_EQ(found, (std::vector<std::uint32_t> { 1, 4 * 512, 201 * 512, 258 * 512 }));

    OpenParser none(std::string(70000, 'R'));
    std::vector<std::uint32_t> empty;
    EXPECT_FALSE(none.parser.ScanForRootEntries(empty));
}

// A directory in sector 1 whose root has two children: a stream named ownName at sector 30 (of
// 5000 bytes), and a storage at 3 holding a "WordDocument" of its own at sector 20.
CompoundFileBuilder DirectoryWithAnEmbeddedDocument(const char16_t* ownName)
{
    CompoundFileBuilder file(10);
    file.SetDirectoryEntry(1, 0, u"Root Entry", 5, 3);
    file.SetDirectoryEntry(1, 1, u"WordDocument", 2, 20); // inside the storage at 3
    file.SetDirectoryEntry(1, 2, ownName, 2, 30);
    file.SetDirectoryEntry(1, 3, u"ObjectPool", 1, 0);
    SetEntryField(file, 1, 0, 0x4C, 2); // root's child: 2, whose right sibling is 3
    SetEntryField(file, 1, 2, 0x44, 0xFFFFFFFF);
    SetEntryField(file, 1, 2, 0x48, 3);
    SetEntryField(file, 1, 2, 0x78, 5000);
    SetEntryField(file, 1, 3, 0x44, 0xFFFFFFFF);
    SetEntryField(file, 1, 3, 0x48, 0xFFFFFFFF);
    SetEntryField(file, 1, 3, 0x4C, 1);
    return file;
}

TEST(FindWordStreams, TakesTheFirstValidStreamEntryOfEachName)
{
    CompoundFileBuilder file(10);
    file.SetDirectoryEntry(1, 0, u"Root Entry", 5, 3);
    file.SetDirectoryEntry(1, 1, u"WordDocument", 1, 40); // a storage, not a stream
    file.SetDirectoryEntry(1, 2, u"1Table", 2, 41, 64); // name length too long
    file.SetDirectoryEntry(1, 3, u"WordDocument", 2, 5);
    file.SetDirectoryEntry(2, 0, u"WordDocument", 2, 6); // second one: ignored
    file.SetDirectoryEntry(2, 1, u"1Table", 2, 7);
    file.SetDirectoryEntry(2, 2, u"wordDocument", 2, 8); // a damaged name: below a whole one
    file.SetDirectoryEntry(2, 3, u"Data", 2, -2);
    OpenParser open(file.Bytes());
    const WordStreamSectors found = open.parser.FindWordStreams(open.parser.Input(), 2 * 512);
    EXPECT_EQ(found.wordDocument, 5);
    EXPECT_EQ(found.oneTable, 7);
    EXPECT_EQ(found.data, -2);
    EXPECT_EQ(found.zeroTable, -1);

    // The document's own streams (the root's children) win over an embedded object's.
    OpenParser openNested(DirectoryWithAnEmbeddedDocument(u"WordDocument").Bytes());
    const WordStreamSectors own = openNested.parser.FindWordStreams(openNested.parser.Input(), 2 * 512);
    EXPECT_EQ(own.wordDocument, 30);
    EXPECT_EQ(own.wordDocumentSize, 5000u);
    EXPECT_EQ(own.root, 3);

    // Past the end of the input the buffer stays zero: nothing is found.
    const WordStreamSectors nothing = open.parser.FindWordStreams(open.parser.Input(), 1u << 30);
    EXPECT_EQ(nothing.wordDocument, -1);
}

TEST(FindWordStreams, TakesTheMainStreamWithOneDamagedLetterBelowAWholeName)
{
    const struct {
        const char* what;
        const char16_t* ownName; // the root's own child, at sector 30
        std::int32_t found;
        bool own;
    } cases[] = {
        { "whole", u"WordDocument", 30, true },
        { "one letter damaged", u"WordDoc\u008Ament", 30, true },
        { "its end damaged", u"WordDocumentX", 30, true },
        { "two letters damaged: the embedded object's", u"WordDocXmenX", 20, false },
    };
    for (const auto& c : cases) {
        OpenParser open(DirectoryWithAnEmbeddedDocument(c.ownName).Bytes());
        const WordStreamSectors found = open.parser.FindWordStreams(open.parser.Input(), 2 * 512);
        EXPECT_EQ(found.wordDocument, c.found) << c.what;
        EXPECT_EQ(found.wordDocumentIsOwn, c.own) << c.what;
    }
}

// A document saved over its earlier self can leave the earlier directory in a sector its FAT
// marks free. With the header lost (the FAT found by its marks), the directory in use is rebuilt
// first, though the older copy comes first in the file.
TEST(SalvageStructure, RebuildsTheDirectoryInUseBeforeAnOlderCopyInAFreeSector)
{
    CompoundFileBuilder file(19);
    for (const std::size_t directory : { 0, 2 }) {
        file.SetDirectoryEntry(directory, 0, u"Root Entry", 5, -2);
        file.SetDirectoryEntry(directory, 1, u"WordDocument", 2, directory == 2 ? 3 : 11);
        SetEntryField(file, directory, 0, 0x4C, 1);
        SetEntryField(file, directory, 1, 0x44, 0xFFFFFFFF);
        SetEntryField(file, directory, 1, 0x48, 0xFFFFFFFF);
        SetEntryField(file, directory, 1, 0x4C, 0xFFFFFFFF);
        SetEntryField(file, directory, 1, 0x78, 4096);
    }
    file.FillSector(1, 0xFF);
    file.SetSectorEntry(1, 1, -3); // the FAT marks itself
    file.SetSectorEntry(1, 2, -2);
    file.LinkChain(1, { 3, 4, 5, 6, 7, 8, 9, 10 }, -2);
    file.LinkChain(1, { 11, 12, 13, 14, 15, 16, 17, 18 }, -2);
    for (std::size_t s = 3; s < 19; ++s)
        file.FillSector(s, s < 11 ? 'N' : 'O');
    file.MutableBytes().replace(0, 512, 512, '\0'); // the header is lost

    OpenParser open(file.Bytes());
    std::vector<std::string> offered;
    (void)open.parser.SalvageStructure([&](const std::string& rebuilt, bool) {
        std::string word;
        EXPECT_TRUE(ReadCompoundStream(rebuilt, "WordDocument", word));
        offered.push_back(word.substr(0, 4));
        return Outcome::Failed("refused");
    });
    ASSERT_FALSE(offered.empty());
    EXPECT_EQ(offered.front(), "NNNN");
}

TEST(CompoundFileParser, HostileHeadersNeitherCrashNorHang)
{
    std::mt19937 random(1234);
    std::vector<std::string> inputs
        = { std::string(4096, '\xFF'), std::string(4096, '\0'), std::string(1000, '\x01') };
    std::string noise(64 * 1024 + 700, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    inputs.push_back(noise);
    // Every DIFAT entry and every DIFAT sector naming sector 1, and a self-looping FAT.
    CompoundFileBuilder repeating(400);
    for (int i = 0; i < 109; ++i)
        repeating.SetHeaderDifat(i, 1);
    repeating.SetHeaderEntry(0x44, 2);
    for (int s = 2; s < 400; ++s) {
        for (int e = 0; e < 127; ++e)
            repeating.SetSectorEntry(s, e, 1);
        repeating.SetSectorEntry(s, 127, s + 1);
    }
    for (int e = 0; e < 128; ++e)
        repeating.SetSectorEntry(1, e, e);
    inputs.push_back(repeating.Bytes());
    for (const auto& input : inputs) {
        OpenParser open(input);
        EXPECT_LE(open.parser.Fat().size(), input.size() / 512 + 128);
        std::vector<std::uint32_t> roots;
        (void)open.parser.ScanForRootEntries(roots);
        for (std::int32_t start : { 0, 1, 2, 3, 100, -5, 0x7FFFFFFE }) {
            const std::string chain = open.Chain(start);
            EXPECT_LE(chain.size(), input.size());
        }
        (void)open.parser.FindWordStreams(open.parser.Input(), 512);
    }
}

TEST(CompoundFileParser, DestructionRemovesTheTemporaryFolder)
{
    std::string chain;
    {
        CompoundFileBuilder file = NumberedFile(4);
        ScratchFolder scratch;
        test::WriteFile(scratch / "input.doc", file.Bytes());
        CQuorvexCompoundFileParser parser;
        ASSERT_TRUE(parser.OpenInput(scratch / "input.doc"));
        ASSERT_TRUE(parser.LoadHeaderAndFat().IsDone());
        chain = parser.ExtractChain(1);
        ASSERT_TRUE(PathExists(chain));
        EXPECT_EQ(chain.rfind(CQuorvexCompoundFileParser::SantempFolderPath(), 0), 0u);
    }
    EXPECT_FALSE(PathExists(chain));

    CQuorvexCompoundFileParser missing;
    const Outcome opened = missing.OpenInput("/nonexistent/input.doc");
    EXPECT_TRUE(opened.IsFailed());
    EXPECT_EQ(opened.Reason(), "Unable to open source file: No such file or directory");
}

} // namespace
} // namespace quorvex
