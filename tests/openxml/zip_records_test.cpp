/*
 * Tests the ZIP record parsers and writers against an archive built by the test ZipBuilder,
 * walking it record by record. Each offset is where the previous record ends, and each parsed
 * record is written back and compared byte for byte with the archive. Further cases check that
 * short or wrongly signed input is refused, which end record FindZipEndRecord picks, and the byte
 * layout of the ZIP64 extra field and end records.
 */
#include "openxml/zip/zip_records.h"

#include "support/zip_builder.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace quorvex {
namespace {

using test::ZipBuilder;
using test::ZipMember;

// The span borrows the string's storage, so the string must outlive every use of it.
ByteSpan BytesOf(const std::string& text)
{
    return ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Turns written bytes into a string so they compare directly with slices of the built archive.
std::string TextOf(const std::vector<std::uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

TEST(ZipRecords, ReadsWhatAnotherWriterWroteAndWritesTheSameBytes)
{
    ZipBuilder zip;
    // With a data descriptor the local header carries the flag and the CRC and sizes follow the
    // data.
    zip.Add({ .name = "word/document.xml", .content = "<w:document/>", .dataDescriptor = true });
    const std::string archive = zip.Build();
    const ZipMember& member = zip.Members()[0];

    const auto local = ParseZipLocalHeader(BytesOf(archive));
    ASSERT_TRUE(local);
    EXPECT_TRUE(local->HasDataDescriptor());
    EXPECT_EQ(local->method, kZipMethodDeflate);
    // 30 fixed bytes plus the 17-byte name give 47, so the header has no extra field here.
    EXPECT_EQ(local->HeaderSize(), 30u + member.name.size());
    std::vector<std::uint8_t> written;
    AppendZipLocalHeader(written, *local);
    // Only the fixed part is compared, so the name bytes are not part of what AppendZipLocalHeader
    // writes.
    EXPECT_EQ(TextOf(written), archive.substr(0, kZipLocalHeaderSize));

    // The descriptor follows the compressed data at once: 47 + data size.
    const std::size_t descriptorAt = local->HeaderSize() + member.data.size();
    const auto descriptor = ParseZipDataDescriptor(BytesOf(archive.substr(descriptorAt)));
    ASSERT_TRUE(descriptor);
    EXPECT_EQ(descriptor->crc, member.crc);
    EXPECT_EQ(descriptor->compressedSize, member.data.size());
    EXPECT_EQ(descriptor->uncompressedSize, member.content.size());

    const std::size_t centralAt = descriptorAt + kZipDataDescriptorSize;
    const auto central = ParseZipCentralHeader(BytesOf(archive.substr(centralAt)));
    ASSERT_TRUE(central);
    EXPECT_EQ(central->crc, member.crc);
    EXPECT_EQ(central->nameLength, member.name.size());
    EXPECT_EQ(central->localHeaderOffset, 0u);
    written.clear();
    AppendZipCentralHeader(written, *central);
    EXPECT_EQ(TextOf(written), archive.substr(centralAt, kZipCentralHeaderSize));

    const auto endAt = FindZipEndRecord(BytesOf(archive));
    // The single central record is followed directly by the end record, its RecordSize counting
    // the name.
    ASSERT_EQ(endAt, std::optional<std::size_t>(centralAt + central->RecordSize()));
    const auto end = ParseZipEndRecord(BytesOf(archive.substr(*endAt)));
    ASSERT_TRUE(end);
    EXPECT_EQ(end->totalEntries, 1u);
    EXPECT_EQ(end->centralDirectoryOffset, centralAt);
    written.clear();
    AppendZipEndRecord(written, *end);
    EXPECT_EQ(TextOf(written), archive.substr(*endAt));
}

TEST(ZipRecords, RefusesAShortFixedPartOrAWrongSignature)
{
    const std::string local = ZipBuilder::LocalHeader({ .name = "a" });
    const std::string end = ZipBuilder::EndRecord(0, 0, 0);
    // Only the 30-byte fixed part is needed, even with the name cut off; one byte less is refused.
    EXPECT_TRUE(ParseZipLocalHeader(BytesOf(local.substr(0, 30))));
    EXPECT_FALSE(ParseZipLocalHeader(BytesOf(local.substr(0, 29))));
    // A central-header signature on a local header is refused.
    EXPECT_FALSE(ParseZipLocalHeader(BytesOf("PK\x01\x02" + local.substr(4))));
    // Padding makes the input long enough for the central fixed part, so only the signature
    // refuses it.
    EXPECT_FALSE(ParseZipCentralHeader(BytesOf(local + std::string(20, '\0'))));
    // Fifteen bytes fall one short of a descriptor with its signature.
    EXPECT_FALSE(ParseZipDataDescriptor(BytesOf(std::string("PK\x07\x08", 4) + std::string(11, '\0'))));
    EXPECT_TRUE(ParseZipEndRecord(BytesOf(end)));
    // 21 bytes are one short of the 22-byte fixed end record.
    EXPECT_FALSE(ParseZipEndRecord(BytesOf(end.substr(0, 21))));
    // The last end record whose fixed part fits: one cut short after it does not count.
    EXPECT_EQ(FindZipEndRecord(BytesOf(end + "x" + end.substr(0, 21))), std::optional<std::size_t>(0));
    // Of two whole end records, the later one at 22 is chosen.
    EXPECT_EQ(FindZipEndRecord(BytesOf(end + end)), std::optional<std::size_t>(22));
    EXPECT_EQ(FindZipEndRecord(BytesOf(local)), std::nullopt);
}

// The ZIP64 records, field by field at the offsets the format gives them.
TEST(ZipRecords, WritesTheZip64ExtraFieldAndEndRecords)
{
    std::vector<std::uint8_t> extra;
    // Two 64-bit values: 2-byte id, 2-byte size 16, 16 bytes of data, 20 in all.
    AppendZip64ExtraField(extra, std::array<std::uint64_t, 2> { 0x1'2345'6789ull, 0x1'0000'0000ull });
    ASSERT_EQ(extra.size(), 20u);
    EXPECT_EQ(LoadU16LE(extra.data()), 0x0001);
    EXPECT_EQ(LoadU16LE(extra.data() + 2), 16);
    EXPECT_EQ(LoadU64LE(extra.data() + 4), 0x1'2345'6789ull);
    EXPECT_EQ(LoadU64LE(extra.data() + 12), 0x1'0000'0000ull);

    std::vector<std::uint8_t> end;
    // A 56-byte ZIP64 end record followed by its 20-byte locator; the entry count 70000 does not
    // fit in 16 bits.
    AppendZip64EndRecords(end, 70000, 0x1'0000'0010ull, 0x2'0000'0000ull, 0x3'0000'0000ull);
    ASSERT_EQ(end.size(), 56u + 20u);
    EXPECT_EQ(LoadU32LE(end.data()), 0x06064B50u);
    EXPECT_EQ(LoadU64LE(end.data() + 4), 44u) << "the record's size after this field";
    EXPECT_EQ(LoadU16LE(end.data() + 14), 45) << "version needed";
    EXPECT_EQ(LoadU64LE(end.data() + 24), 70000u);
    EXPECT_EQ(LoadU64LE(end.data() + 32), 70000u);
    EXPECT_EQ(LoadU64LE(end.data() + 40), 0x1'0000'0010ull);
    EXPECT_EQ(LoadU64LE(end.data() + 48), 0x2'0000'0000ull);
    EXPECT_EQ(LoadU32LE(end.data() + 56), 0x07064B50u);
    EXPECT_EQ(LoadU64LE(end.data() + 64), 0x3'0000'0000ull) << "where the ZIP64 end record lies";
    EXPECT_EQ(LoadU32LE(end.data() + 72), 1u) << "disks in all";
}

} // namespace
} // namespace quorvex
