#pragma once

// The ZIP records the program reads and writes, field by field: local file header, data
// descriptor, central directory header and end of central directory record. Parsing takes a
// byte span, checks that the fixed part lies inside it and that the signature is right, and
// reads the fields little-endian; writing appends the fixed part as little-endian bytes (the
// name, extra field and comment that follow are the caller's). Sizes and offsets are 32-bit;
// ZIP64 is only written, for archives and entries that need it: its extra field and its end
// records.

#include "common/byte_order.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorvex {

inline constexpr std::uint32_t kZipLocalHeaderSignature = 0x04034B50;
inline constexpr std::uint32_t kZipDataDescriptorSignature = 0x08074B50;
inline constexpr std::uint32_t kZipCentralHeaderSignature = 0x02014B50;
inline constexpr std::uint32_t kZipEndRecordSignature = 0x06054B50;
inline constexpr std::uint32_t kZip64EndRecordSignature = 0x06064B50;
inline constexpr std::uint32_t kZip64EndLocatorSignature = 0x07064B50;
inline constexpr std::uint16_t kZip64ExtraFieldId = 0x0001;
inline constexpr std::uint16_t kZipVersionNeeded = 20;
inline constexpr std::uint16_t kZipVersionNeededZip64 = 45;

// The fixed parts; a data descriptor here always has its signature.
inline constexpr std::size_t kZipLocalHeaderSize = 30;
inline constexpr std::size_t kZipDataDescriptorSize = 16;
inline constexpr std::size_t kZipCentralHeaderSize = 46;
inline constexpr std::size_t kZipEndRecordSize = 22;
inline constexpr std::size_t kZipMaxCommentSize = 65535;

inline constexpr std::uint16_t kZipMethodStored = 0;
inline constexpr std::uint16_t kZipMethodDeflate = 8;
// Flag bit 3: CRC-32 and sizes follow the data in a data descriptor.
inline constexpr std::uint16_t kZipFlagDataDescriptor = 0x0008;

struct ZipLocalHeader {
    std::uint16_t versionNeeded = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0;
    std::uint32_t crc = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
    std::uint16_t nameLength = 0;
    std::uint16_t extraLength = 0;

    // The fixed part, the name and the extra field: where the data starts.
    std::uint64_t HeaderSize() const { return kZipLocalHeaderSize + nameLength + extraLength; }
    bool HasDataDescriptor() const { return (flags & kZipFlagDataDescriptor) != 0; }
};

struct ZipDataDescriptor {
    std::uint32_t crc = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
};

struct ZipCentralHeader {
    std::uint16_t versionMadeBy = 0;
    std::uint16_t versionNeeded = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0;
    std::uint32_t crc = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
    std::uint16_t nameLength = 0;
    std::uint16_t extraLength = 0;
    std::uint16_t commentLength = 0;
    std::uint16_t diskNumberStart = 0;
    std::uint16_t internalAttributes = 0;
    std::uint32_t externalAttributes = 0;
    std::uint32_t localHeaderOffset = 0;

    // The fixed part with the name, extra field and comment: where the next header starts.
    std::uint64_t RecordSize() const
    {
        return kZipCentralHeaderSize + nameLength + extraLength + commentLength;
    }
};

struct ZipEndRecord {
    std::uint16_t diskNumber = 0;
    std::uint16_t centralDirectoryDisk = 0;
    std::uint16_t entriesOnDisk = 0;
    std::uint16_t totalEntries = 0;
    std::uint32_t centralDirectorySize = 0;
    std::uint32_t centralDirectoryOffset = 0;
    std::uint16_t commentLength = 0;
};

// Nothing when bytes is shorter than the fixed part or does not start with the signature.
std::optional<ZipLocalHeader> ParseZipLocalHeader(ByteSpan bytes);
std::optional<ZipDataDescriptor> ParseZipDataDescriptor(ByteSpan bytes);
std::optional<ZipCentralHeader> ParseZipCentralHeader(ByteSpan bytes);
std::optional<ZipEndRecord> ParseZipEndRecord(ByteSpan bytes);

// Where the last end record signature starts in bytes with a whole fixed part after it, or
// nothing.
std::optional<std::size_t> FindZipEndRecord(ByteSpan bytes);

void AppendZipLocalHeader(std::vector<std::uint8_t>& out, const ZipLocalHeader& header);
void AppendZipCentralHeader(std::vector<std::uint8_t>& out, const ZipCentralHeader& header);
void AppendZipEndRecord(std::vector<std::uint8_t>& out, const ZipEndRecord& record);
// The ZIP64 extended information extra field holding values, in the order the header's
// fields that could not hold them come.
void AppendZip64ExtraField(std::vector<std::uint8_t>& out, std::span<const std::uint64_t> values);
// The ZIP64 end of central directory record, to be written at recordOffset, and its locator.
void AppendZip64EndRecords(std::vector<std::uint8_t>& out, std::uint64_t entries, std::uint64_t directorySize,
    std::uint64_t directoryOffset, std::uint64_t recordOffset);

// The CRC-32 that ZIP records, continued over bytes (0 to begin with).
std::uint32_t Crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes);

} // namespace quorvex
