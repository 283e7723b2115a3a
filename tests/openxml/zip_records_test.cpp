#include "openxml/zip/zip_records.h"

#include "support/zip_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvex {
namespace {

using test::ZipBuilder;
using test::ZipMember;

ByteSpan BytesOf(const std::string& text)
{
    return ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::string TextOf(const std::vector<std::uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

TEST(ZipRecords, ReadsWhatAnotherWriterWroteAndWritesTheSameBytes)
{
    ZipBuilder zip;
    zip.Add({ .name = "word/document.xml", .content = "<w:document/>", .dataDescriptor = true });
    const std::string archive = zip.Build();
    const ZipMember& member = zip.Members()[0];

    const auto local = ParseZipLocalHeader(BytesOf(archive));
    ASSERT_TRUE(local);
    EXPECT_TRUE(local->HasDataDescriptor());
    EXPECT_EQ(local->method, kZipMethodDeflate);
    EXPECT_EQ(local->HeaderSize(), 30u + member.name.size());
    std::vector<std::uint8_t> written;
    AppendZipLocalHeader(written, *local);
    EXPECT_EQ(TextOf(written), archive.substr(0, kZipLocalHeaderSize));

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
    EXPECT_TRUE(ParseZipLocalHeader(BytesOf(local.substr(0, 30))));
    EXPECT_FALSE(ParseZipLocalHeader(BytesOf(local.substr(0, 29))));
    EXPECT_FALSE(ParseZipLocalHeader(BytesOf("PK\x01\x02" + local.substr(4))));
    EXPECT_FALSE(ParseZipCentralHeader(BytesOf(local + std::string(20, '\0'))));
    EXPECT_FALSE(ParseZipDataDescriptor(BytesOf(std::string("PK\x07\x08", 4) + std::string(11, '\0'))));
    EXPECT_TRUE(ParseZipEndRecord(BytesOf(end)));
    EXPECT_FALSE(ParseZipEndRecord(BytesOf(end.substr(0, 21))));
    // The last end record whose fixed part fits: one cut short after it does not count.
    EXPECT_EQ(FindZipEndRecord(BytesOf(end + "x" + end.substr(0, 21))), std::optional<std::size_t>(0));
    EXPECT_EQ(FindZipEndRecord(BytesOf(end + end)), std::optional<std::size_t>(22));
    EXPECT_EQ(FindZipEndRecord(BytesOf(local)), std::nullopt);
}

} // namespace
} // namespace quorvex
