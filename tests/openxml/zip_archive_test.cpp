/*
 * Tests ZipArchive both as a writer and as a reader. Writing goes Create, AddFolderTree, Close,
 * and the result is read back by test::MinizipMembers as well as by ZipArchive itself through
 * Open, EntryCount and GetEntry. Reading archives made with ZipBuilder checks that ExtractToFile
 * follows the central directory, compares the local header, tells deflate damage from cut data and
 * stops at an output budget; OpenOneEntry reads one entry pieced from another file's bytes. The
 * last test joins both sides: LastDeflatedData from an extraction feeds SetDeflatedCopies, so
 * deflate data that still makes its file is copied into a new archive.
 */
#include "openxml/zip/zip_archive.h"

#include "common/folder_helpers.h"
#include "common/input_file.h"
#include "common/paths.h"
#include "support/scratch_folder.h"
#include "support/zip_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <map>

namespace quorvex {
namespace {

using test::ReadFile;
using test::ScratchFolder;
using test::WriteFile;
using test::ZipBuilder;
using test::ZipMember;
using ::testing::UnorderedElementsAre;

// Member names come out relative to the base given as the second argument, and the empty folder
// adds no member.
TEST(ZipArchive, PacksAFolderTreeRelativeToItsBase)
{
    ScratchFolder scratch;
    const std::string tree = scratch / "package/";
    CDirectoryManager manager;
    manager.CreateFolderPath(tree + "_rels/");
    manager.CreateFolderPath(tree + "word/media/");
    manager.CreateFolderPath(tree + "empty/");
    WriteFile(tree + "[Content_Types].xml", "<Types/>");
    WriteFile(tree + "_rels/.rels", "<Relationships/>");
    WriteFile(tree + "word/document.xml", std::string(5000, 'w'));
    WriteFile(tree + "word/media/image1.png", "png bytes");
    WriteFile(tree + "word/embedded.ZIP", "zip bytes");
    // The name holds é as its two UTF-8 bytes.
    WriteFile(tree + "caf\xC3\xA9.xml", "accent");
    // Read-only, so the check after packing can show that the file was made writable.
    ASSERT_EQ(chmod((tree + "_rels/.rels").c_str(), 0444), 0);

    ZipArchive archive;
    ASSERT_TRUE(archive.Create(scratch / "out.zip"));
    EXPECT_TRUE(archive.AddFolderTree(tree, tree));
    archive.Close();

    const auto members = test::MinizipMembers(scratch / "out.zip");
    std::vector<std::string> names;
    for (const auto& [name, member] : members) {
        names.push_back(name);
        EXPECT_TRUE(member.crcMatches) << name;
    }
    // The other reader sees é as the single byte 0xE9, while ZipArchive's reader gives back the
    // UTF-8 pair, as checked below.
    EXPECT_THAT(names,
        UnorderedElementsAre("[Content_Types].xml", "_rels/.rels", "word/document.xml",
            "word/media/image1.png", "word/embedded.ZIP", "caf\xE9.xml"));
    EXPECT_EQ(members.at("word/document.xml").content, std::string(5000, 'w'));
    // Method 8 is deflate and 0 is stored, by the ZIP method numbers; the png is deflated too, and
    // only a listed suffix such as the upper-case .ZIP is stored.
    EXPECT_EQ(members.at("word/document.xml").method, 8);
    EXPECT_EQ(members.at("word/media/image1.png").method, 8);
    EXPECT_EQ(members.at("word/embedded.ZIP").method, 0) << "stored suffixes are not compressed";
    struct stat info { };
    ASSERT_EQ(stat((tree + "_rels/.rels").c_str(), &info), 0);
    EXPECT_NE(info.st_mode & S_IWUSR, 0u) << "a packed file is made writable";

    // Our own reader agrees, and gives the names back decoded.
    ZipArchive reader;
    ASSERT_TRUE(reader.Open(scratch / "out.zip"));
    // Six files give six entries; the empty folder gives none.
    EXPECT_EQ(reader.EntryCount(), 6);
    std::vector<std::string> decoded;
    for (int i = 0; i < reader.EntryCount(); ++i) {
        ZipEntryInfo entry;
        ASSERT_EQ(reader.GetEntry(i, entry), kZipOk);
        decoded.push_back(entry.name);
    }
    EXPECT_THAT(decoded, ::testing::Contains("caf\xC3\xA9.xml"));
}

// Files larger than what is deflated in one call stream through the deflater, or are stored as
// they are; either way another reader gets them back whole.
TEST(ZipArchive, PacksLargeFilesDeflatedAndStored)
{
    ScratchFolder scratch;
    const std::string tree = scratch / "package/";
    CDirectoryManager().CreateFolderPath(tree + "word/");
    std::string text;
    // A linear congruential step makes the same pseudo-random words on every run; the loop stops
    // once text reaches 9 MiB (9u << 20).
    for (std::uint32_t seed = 1; text.size() < (9u << 20);) {
        seed = seed * 1103515245u + 12345u;
        text += "<w:t>word" + std::to_string(seed >> 16) + "</w:t>";
    }
    WriteFile(tree + "word/document.xml", text);
    // Stored by its suffix, this file holds the first 8 MiB again before the whole text, about 17
    // MiB in all.
    WriteFile(tree + "word/embedded.zip", text.substr(0, 8u << 20) + text);
    ZipArchive archive;
    ASSERT_TRUE(archive.Create(scratch / "out.zip"));
    EXPECT_TRUE(archive.AddFolderTree(tree, tree));
    EXPECT_TRUE(archive.Close());
    const auto members = test::MinizipMembers(scratch / "out.zip");
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members.at("word/document.xml").method, 8);
    EXPECT_TRUE(members.at("word/document.xml").crcMatches);
    // EXPECT_TRUE on == keeps a failure from printing megabytes of text.
    EXPECT_TRUE(members.at("word/document.xml").content == text);
    EXPECT_EQ(members.at("word/embedded.zip").method, 0);
    EXPECT_TRUE(members.at("word/embedded.zip").crcMatches);
    EXPECT_TRUE(members.at("word/embedded.zip").content == text.substr(0, 8u << 20) + text);
}

TEST(ZipArchive, AnEmptyFolderGivesAnArchiveWithoutMembers)
{
    ScratchFolder scratch;
    ZipArchive archive;
    CDirectoryManager().CreateFolderPath(scratch / "tree/");
    ASSERT_TRUE(archive.Create(scratch / "empty.zip"));
    // The folder is given without a trailing slash and the base with one; both name the same
    // folder.
    EXPECT_TRUE(archive.AddFolderTree(scratch / "tree", scratch / "tree/"));
    archive.Close();
    ZipArchive reader;
    ASSERT_TRUE(reader.Open(scratch / "empty.zip"));
    EXPECT_EQ(reader.EntryCount(), 0);
    // "PK\x05\x06" is the ZIP end of central directory signature, so the file starts with that
    // record and holds no local header.
    EXPECT_EQ(ReadFile(scratch / "empty.zip").substr(0, 4), "PK\x05\x06") << "only the end record";
    // After Close, the same object refuses to add anything.
    EXPECT_FALSE(archive.AddFolderTree(scratch / "missing", scratch / "missing")) << "no writing handle";
    ZipArchive other;
    ASSERT_TRUE(other.Create(scratch / "other.zip"));
    // A writer that is open still fails on a folder that does not exist.
    EXPECT_FALSE(other.AddFolderTree(scratch / "missing", scratch.Path()));
}

// "a.z.png" shows a listed suffix must end the name, a bare "zip" without a dot does not count,
// and "a.zipx" is not a listed suffix.
TEST(ZipArchive, StoredSuffixesAreComparedWithoutCase)
{
    for (const char* name :
        { "a.Z", "b.zip", "c.ZOO", "d.arc", "e.lzh", "f.ARJ", "g.gz", "h.tgz", "x.tar.GZ" })
        EXPECT_TRUE(ZipArchive::IsStoredSuffix(name)) << name;
    for (const char* name : { "image.png", "document.xml", "zip", "a.zipx", "a.z.png" })
        EXPECT_FALSE(ZipArchive::IsStoredSuffix(name)) << name;
}

// Writes an archive and extracts its first member, returning the result code.
int Extract(const ScratchFolder& scratch, const std::string& archiveBytes, std::string& content,
    std::uint64_t* budget = nullptr)
{
    // Every call reuses the in.zip and target paths of the given scratch folder.
    WriteFile(scratch / "in.zip", archiveBytes);
    ZipArchive archive;
    // The counter pointer is handed on as given; only the budget test passes one and reads it
    // afterwards.
    archive.SetOutputBudget(budget);
    if (!archive.Open(scratch / "in.zip"))
        return -1;
    const int result = archive.ExtractToFile(0, scratch / "target");
    // "<missing>" tells a target that was never created from an empty one, which the header
    // mismatch cases expect.
    content = PathExists(scratch / "target") ? ReadFile(scratch / "target") : "<missing>";
    return result;
}

TEST(ZipArchiveExtract, FollowsTheCentralDirectoryRules)
{
    const std::string text = "The quick brown fox jumps over the lazy dog. " + std::string(40000, 'z');
    ScratchFolder scratch;
    std::string out;

    ZipBuilder healthy;
    healthy.Add({ .name = "a.txt", .content = text });
    EXPECT_EQ(Extract(scratch, healthy.Build(), out), kZipOk);
    EXPECT_EQ(out, text);

    ZipBuilder stored;
    stored.Add({ .name = "a.txt", .content = text, .deflate = false });
    EXPECT_EQ(Extract(scratch, stored.Build(), out), kZipOk);
    EXPECT_EQ(out, text);

    // The central directory's compressed size is not compared with the local header's, and
    // only that many bytes are read: a cut stream gives what it inflated so far.
    ZipBuilder cut;
    cut.Add({ .name = "a.txt", .content = text });
    // The compressed data is halved and the central directory's compressed size is made to agree
    // with it.
    cut.Members()[0].data.resize(cut.Members()[0].data.size() / 2);
    cut.Members()[0].compressedSize = static_cast<std::uint32_t>(cut.Members()[0].data.size());
    std::string bytes = cut.Build();
    // Bytes 18 to 21 of the first local header hold its compressed size in the ZIP layout; this
    // value differs from the central one, which is the one used.
    bytes.replace(18, 4, std::string("\xFF\xFF\x00\x00", 4)); // the local header claims another size
    EXPECT_NE(Extract(scratch, bytes, out), kZipOk);
    // Not kZipOk, yet out is a nonempty strict prefix of text.
    EXPECT_GT(out.size(), 0u);
    EXPECT_LT(out.size(), text.size());
    EXPECT_EQ(out, text.substr(0, out.size()));

    // A smaller recorded size cuts the output; zero gives an empty file and success.
    ZipBuilder smaller;
    // The recorded size is 10 against 40045 bytes of content: the output is the first 10 bytes and
    // the result is still kZipOk.
    smaller.Add({ .name = "a.txt", .content = text, .uncompressedSize = 10 });
    EXPECT_EQ(Extract(scratch, smaller.Build(), out), kZipOk);
    EXPECT_EQ(out, text.substr(0, 10));
}

// An entry of another file is read as an archive of its own: its local header, the file's bytes
// from its name on, and a central directory made for it, without writing that archive.
TEST(ZipArchiveExtract, ReadsOneEntryPiecedAroundAnotherFilesBytes)
{
    const std::string text = "<w:document>" + std::string(30000, 'x') + "</w:document>";
    ZipBuilder zip;
    zip.Add({ .name = "a.txt", .content = "first", .deflate = false });
    zip.Add({ .name = "word/document.xml", .content = text });
    // 100 bytes of 0x55 before the archive, so every offset in input is 100 more than in the
    // archive itself.
    const std::string prefix(100, '\x55');
    ScratchFolder scratch;
    WriteFile(scratch / "input", prefix + zip.Build());
    InputFile input;
    ASSERT_TRUE(input.Open(scratch / "input"));

    const ZipMember& member = zip.Members()[1];
    const std::uint64_t headerOffset = prefix.size() + member.localOffset;
    std::array<std::uint8_t, kZipLocalHeaderSize> fixed {};
    ASSERT_EQ(input.ReadAt(headerOffset, fixed), fixed.size());
    RawZipEntry entry;
    entry.local = *ParseZipLocalHeader(fixed);
    // The source range starts right after the fixed header and covers the name and the compressed
    // data, nothing more.
    entry.sourceOffset = headerOffset + kZipLocalHeaderSize;
    entry.sourceLength = member.name.size() + member.data.size();
    // The central fields come from the builder's member, as a central directory entry would hold
    // them.
    entry.central = { .method = kZipMethodDeflate,
        .crc = member.crc,
        .compressedSize = member.compressedSize,
        .uncompressedSize = member.uncompressedSize,
        .nameLength = static_cast<std::uint16_t>(member.name.size()) };
    entry.centralName.assign(member.name.begin(), member.name.end());

    ZipArchive archive;
    ASSERT_TRUE(archive.OpenOneEntry(input, entry));
    ASSERT_EQ(archive.EntryCount(), 1);
    ZipEntryInfo info;
    ASSERT_EQ(archive.GetEntry(0, info), kZipOk);
    EXPECT_EQ(info.name, member.name);
    ASSERT_EQ(archive.ExtractToFile(0, scratch / "target"), kZipOk);
    EXPECT_EQ(ReadFile(scratch / "target"), text);
    // Offsets are those of the pieced archive: the data follows the local header and the name.
    ASSERT_TRUE(archive.LastDeflatedData().has_value());
    // The offset is counted in the pieced archive, the fixed header then the name, with neither
    // the 100-byte prefix nor the first member before it.
    EXPECT_EQ(archive.LastDeflatedData()->offset, kZipLocalHeaderSize + member.name.size());
    EXPECT_EQ(archive.LastDeflatedData()->length, member.data.size());

    // Bytes the input does not hold are refused.
    entry.sourceLength = input.Length();
    EXPECT_FALSE(archive.OpenOneEntry(input, entry));
    // A start past the end is refused even with zero length.
    entry.sourceOffset = input.Length() + 1;
    entry.sourceLength = 0;
    EXPECT_FALSE(archive.OpenOneEntry(input, entry));
}

// Data that ends where a block ends is damaged, not cut short, when the bits after that block
// are a header no deflate stream has; a stream cut inside a block is cut short.
TEST(ZipArchiveExtract, TellsDamageAfterABlocksEndFromDataCutShort)
{
    ScratchFolder scratch;
    std::string out;
    // A block of fixed codes holding "A", then in the same last byte the header of a final
    // block of the reserved type.
    const std::string damagedAfterBlock("\x72\x04\x1C", 3);
    const std::string text = "The quick brown fox jumps over the lazy dog. " + std::string(40000, 'z');
    // A deflate stream passed straight as the member's data; half of it ends inside a block.
    const std::string whole = test::RawDeflate(text);
    const struct {
        const char* what;
        std::string content;
        std::string data;
        int result;
    } cases[] = {
        { "a wrong header after a block", "A", damagedAfterBlock, kZipInflateError },
        { "cut inside a block", text, whole.substr(0, whole.size() / 2), kZipDataCutShort },
        { "whole", text, whole, kZipOk },
    };
    // Each case builds one member whose compressed bytes are the given data, so only inflating
    // them decides the result.
    for (const auto& c : cases) {
        ZipBuilder zip;
        zip.Add({ .name = "media/a.bin", .content = c.content, .data = c.data });
        EXPECT_EQ(Extract(scratch, zip.Build(), out), c.result) << c.what;
    }
}

TEST(ZipArchiveExtract, ALocalHeaderThatDisagreesLeavesAnEmptyFile)
{
    const std::string text(3000, 'q');
    ScratchFolder scratch;
    std::string out;
    // Offsets are those of the ZIP local header fields: signature 0, method 8, CRC-32 14,
    // uncompressed size 22, name length 26; each new value differs from the central directory,
    // such as method 0 against deflate, size 16 against 3000, and name length 4 against the 5 of
    // "a.txt".
    const struct {
        const char* what;
        std::size_t offset;
        std::string bytes;
    } cases[] = {
        { "signature", 0, "PK\x05\x05" },
        { "method", 8, std::string("\x00\x00", 2) },
        { "CRC-32", 14, "\x01\x02\x03\x04" },
        { "uncompressed size", 22, "\x10\x00\x00\x00" },
        { "name length", 26, std::string("\x04\x00", 2) },
    };
    for (const auto& c : cases) {
        ZipBuilder builder;
        builder.Add({ .name = "a.txt", .content = text });
        std::string bytes = builder.Build();
        // The first local header starts at offset 0 of the built archive, so the field offsets
        // apply directly.
        bytes.replace(c.offset, c.bytes.size(), c.bytes);
        EXPECT_EQ(Extract(scratch, bytes, out), kZipHeaderMismatch) << c.what;
        // "" rather than "<missing>": the target is created and left empty.
        EXPECT_EQ(out, "") << c.what;
    }
    // With bit 3 set, CRC-32 and sizes in the local header are not compared.
    ZipBuilder described;
    // dataDescriptor sets general purpose bit 3, under which sizes and CRC-32 follow the data in a
    // descriptor.
    described.Add({ .name = "a.txt", .content = text, .dataDescriptor = true });
    EXPECT_EQ(Extract(scratch, described.Build(), out), kZipOk);
    EXPECT_EQ(out, text);
}

TEST(ZipArchiveExtract, StopsAtTheOutputBudgetAndSetsTimesOnlyOnSuccess)
{
    ScratchFolder scratch;
    std::string out;
    ZipBuilder bomb;
    // 8 MiB of zero bytes deflate to little, so a small archive asks for a large output.
    bomb.Add({ .name = "bomb.bin", .content = std::string(8 << 20, '\0') });
    std::uint64_t budget = 100000;
    EXPECT_EQ(Extract(scratch, bomb.Build(), out, &budget), kZipOutputLimit);
    // Output stops at exactly the 100000 bytes the counter allowed, and the counter is spent to
    // zero.
    EXPECT_EQ(out.size(), 100000u);
    EXPECT_EQ(budget, 0u);

    budget = 1 << 30;
    EXPECT_EQ(Extract(scratch, bomb.Build(), out, &budget), kZipOk);
    // A successful extraction takes exactly the 8 MiB written off the counter.
    EXPECT_EQ(budget, (1u << 30) - (8u << 20));
    struct stat info { };
    ASSERT_EQ(stat((scratch / "target").c_str(), &info), 0);
    tm local {};
    // The file's mtime is read through localtime_r, so the entry's recorded time is expected as
    // local time.
    localtime_r(&info.st_mtime, &local);
    EXPECT_EQ(local.tm_year + 1900, 2025);
    EXPECT_EQ(local.tm_hour, 12);
}

TEST(ZipArchive, RefusesWhatIsNotAnArchive)
{
    ScratchFolder scratch;
    ZipArchive archive;
    WriteFile(scratch / "junk", "PK\x03\x04 but no end record");
    // The junk starts with a local header signature but has no end record, so it is refused.
    EXPECT_FALSE(archive.Open(scratch / "junk"));
    EXPECT_FALSE(archive.Open(scratch / "missing.zip"));
    ZipEntryInfo entry;
    // After failed opens, GetEntry and ExtractToFile give something other than kZipOk.
    EXPECT_NE(archive.GetEntry(0, entry), kZipOk);
    EXPECT_NE(archive.ExtractToFile(0, scratch / "x"), kZipOk);

    ZipBuilder builder;
    // A 260-byte name: Open succeeds, but GetEntry gives kZipNameTooLong, and index 1 past the
    // only entry gives kZipBadIndex.
    builder.Add({ .name = std::string(260, 'n'), .content = "x" });
    WriteFile(scratch / "long.zip", builder.Build());
    ASSERT_TRUE(archive.Open(scratch / "long.zip"));
    EXPECT_EQ(archive.GetEntry(0, entry), kZipNameTooLong);
    EXPECT_EQ(archive.GetEntry(1, entry), kZipBadIndex);
}

// Deflate data that inflated whole to a file is written again as it is while the file keeps
// its content; a file changed since is deflated anew; damaged data is never copied.
TEST(ZipArchive, CopiesDeflateDataThatStillMakesTheFile)
{
    ScratchFolder scratch;
    const std::string text
        = "<w:t>The quick brown fox jumps over the lazy dog.</w:t>" + std::string(30000, 'q');
    ZipBuilder source;
    source.Add({ .name = "kept.xml", .content = text });
    source.Add({ .name = "changed.xml", .content = text });
    WriteFile(scratch / "source.zip", source.Build());
    // The kept member's compressed bytes as the builder wrote them.
    const std::string keptData = source.Members()[0].data;

    ZipArchive reader;
    ASSERT_TRUE(reader.Open(scratch / "source.zip"));
    CDirectoryManager().CreateFolderPath(scratch / "tree/");
    std::map<std::string, DeflatedData> copies;
    // Each extraction leaves LastDeflatedData, the offset and length of the entry's deflate data
    // in source.zip, stored under its target path.
    for (int index : { 0, 1 }) {
        const std::string target = scratch / (index == 0 ? "tree/kept.xml" : "tree/changed.xml");
        ASSERT_EQ(reader.ExtractToFile(index, target), kZipOk);
        ASSERT_TRUE(reader.LastDeflatedData().has_value());
        copies[target] = *reader.LastDeflatedData();
    }
    // The recorded offset points right at the member's compressed data in the source file.
    EXPECT_EQ(
        ReadFile(scratch / "source.zip").substr(copies[scratch / "tree/kept.xml"].offset, keptData.size()),
        keptData);
    EXPECT_EQ(copies[scratch / "tree/kept.xml"].length, keptData.size());
    // One byte more after the copy was recorded, so its deflate data no longer makes the file.
    WriteFile(scratch / "tree/changed.xml", text + "!");

    InputFile from;
    ASSERT_TRUE(from.Open(scratch / "source.zip"));
    ZipArchive writer;
    ASSERT_TRUE(writer.Create(scratch / "out.zip"));
    // The lookup uses the full path as built for the extraction targets; from is captured by
    // reference and stays open until the end of the test, and the last field of KnownDeflate is
    // left null.
    writer.SetDeflatedCopies([&](const std::string& path) -> std::optional<KnownDeflate> {
        const auto found = copies.find(path);
        if (found == copies.end())
            return std::nullopt;
        return KnownDeflate { &from, found->second, nullptr };
    });
    EXPECT_TRUE(writer.AddFolderTree(scratch / "tree", scratch / "tree/"));
    writer.Close();
    // The kept data appears byte for byte; the changed file was deflated anew, and both are method
    // 8.
    EXPECT_NE(ReadFile(scratch / "out.zip").find(keptData), std::string::npos) << "copied as it was";
    const auto members = test::MinizipMembers(scratch / "out.zip");
    ASSERT_EQ(members.size(), 2u);
    for (const auto& [name, content] :
        { std::pair { "kept.xml", text }, std::pair { "changed.xml", text + "!" } }) {
        ASSERT_TRUE(members.count(name)) << name;
        EXPECT_EQ(members.at(name).content, content) << name;
        EXPECT_TRUE(members.at(name).crcMatches) << name;
        EXPECT_EQ(members.at(name).method, 8) << name;
    }

    // Damaged data: whatever was made of it is not its content.
    std::string damaged = ReadFile(scratch / "source.zip");
    // One byte in the middle of the kept deflate data is inverted in a copy of source.zip.
    char& flipped = damaged[copies[scratch / "tree/kept.xml"].offset + keptData.size() / 2];
    flipped = static_cast<char>(~flipped);
    WriteFile(scratch / "damaged.zip", damaged);
    ZipArchive damagedReader;
    ASSERT_TRUE(damagedReader.Open(scratch / "damaged.zip"));
    (void)damagedReader.ExtractToFile(0, scratch / "from-damaged.xml");
    EXPECT_FALSE(damagedReader.LastDeflatedData().has_value());
}

} // namespace
} // namespace quorvex
