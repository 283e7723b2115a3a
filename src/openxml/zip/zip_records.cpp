/*
 * Reads and writes the fixed parts of ZIP records as raw bytes. Each parser first has StartsRecord
 * confirm that the whole fixed part fits and that the signature matches, and only then has a
 * FieldReader pull fields at fixed offsets. Each writer chains FieldWriter calls that append the
 * signature and then the fields, low byte first, in record order. FindZipEndRecord scans backward
 * for an end record, so ParseZipEndRecord can be handed the bytes from that point on.
 */
#include "openxml/zip/zip_records.h"

#include <libdeflate.h>

namespace quorvex {
namespace {

// Reads fixed-part fields after the caller has checked that the fixed part fits.
class FieldReader {
public:
    explicit FieldReader(ByteSpan bytes)
        : m_bytes(bytes)
    {
    }

    // There is no bounds check here: offset plus the field's width must lie inside the fixed part
    // the caller checked, as in the local header, whose last field starts at 28 and ends at 30,
    // the fixed size.
    std::uint16_t U16(std::size_t offset) const { return LoadU16LE(m_bytes.data() + offset); }
    std::uint32_t U32(std::size_t offset) const { return LoadU32LE(m_bytes.data() + offset); }

private:
    ByteSpan m_bytes;
};

// The fixed part is checked before the signature is loaded, so even the 4-byte signature read
// stays inside bytes; each fixed size passed here is at least 16.
bool StartsRecord(ByteSpan bytes, std::size_t fixedSize, std::uint32_t signature)
{
    return FieldFits(bytes, 0, fixedSize) && LoadU32LE(bytes.data()) == signature;
}

// Appends fields to out, least significant byte first; each call returns the writer, so a record
// is written as one chain in field order.
class FieldWriter {
public:
    explicit FieldWriter(std::vector<std::uint8_t>& out)
        : m_out(out)
    {
    }

    FieldWriter& U16(std::uint16_t value)
    {
        // Low byte, then high: 0x1234 appends 0x34, then 0x12.
        m_out.push_back(static_cast<std::uint8_t>(value));
        m_out.push_back(static_cast<std::uint8_t>(value >> 8));
        return *this;
    }

    FieldWriter& U32(std::uint32_t value)
    {
        // Wider fields are built from narrower ones, low half first, so 0x11223344 appends 44 33
        // 22 11.
        return U16(static_cast<std::uint16_t>(value)).U16(static_cast<std::uint16_t>(value >> 16));
    }

    FieldWriter& U64(std::uint64_t value)
    {
        return U32(static_cast<std::uint32_t>(value)).U32(static_cast<std::uint32_t>(value >> 32));
    }

private:
    std::vector<std::uint8_t>& m_out;
};

} // namespace

std::optional<ZipLocalHeader> ParseZipLocalHeader(ByteSpan bytes)
{
    if (!StartsRecord(bytes, kZipLocalHeaderSize, kZipLocalHeaderSignature))
        return std::nullopt;
    const FieldReader f(bytes);
    ZipLocalHeader header;
    header.versionNeeded = f.U16(4);
    header.flags = f.U16(6);
    header.method = f.U16(8);
    header.dosTime = f.U16(10);
    header.dosDate = f.U16(12);
    header.crc = f.U32(14);
    header.compressedSize = f.U32(18);
    header.uncompressedSize = f.U32(22);
    header.nameLength = f.U16(26);
    header.extraLength = f.U16(28);
    return header;
}

std::optional<ZipDataDescriptor> ParseZipDataDescriptor(ByteSpan bytes)
{
    if (!StartsRecord(bytes, kZipDataDescriptorSize, kZipDataDescriptorSignature))
        return std::nullopt;
    const FieldReader f(bytes);
    ZipDataDescriptor descriptor;
    // Fields start at 4 because the descriptor is recognised only with its leading signature; one
    // written without a signature yields nothing.
    descriptor.crc = f.U32(4);
    descriptor.compressedSize = f.U32(8);
    descriptor.uncompressedSize = f.U32(12);
    return descriptor;
}

std::optional<ZipCentralHeader> ParseZipCentralHeader(ByteSpan bytes)
{
    if (!StartsRecord(bytes, kZipCentralHeaderSize, kZipCentralHeaderSignature))
        return std::nullopt;
    const FieldReader f(bytes);
    ZipCentralHeader header;
    header.versionMadeBy = f.U16(4);
    header.versionNeeded = f.U16(6);
    header.flags = f.U16(8);
    header.method = f.U16(10);
    header.dosTime = f.U16(12);
    header.dosDate = f.U16(14);
    header.crc = f.U32(16);
    header.compressedSize = f.U32(20);
    header.uncompressedSize = f.U32(24);
    header.nameLength = f.U16(28);
    header.extraLength = f.U16(30);
    header.commentLength = f.U16(32);
    header.diskNumberStart = f.U16(34);
    header.internalAttributes = f.U16(36);
    header.externalAttributes = f.U32(38);
    header.localHeaderOffset = f.U32(42);
    return header;
}

std::optional<ZipEndRecord> ParseZipEndRecord(ByteSpan bytes)
{
    if (!StartsRecord(bytes, kZipEndRecordSize, kZipEndRecordSignature))
        return std::nullopt;
    const FieldReader f(bytes);
    ZipEndRecord record;
    record.diskNumber = f.U16(4);
    record.centralDirectoryDisk = f.U16(6);
    record.entriesOnDisk = f.U16(8);
    record.totalEntries = f.U16(10);
    record.centralDirectorySize = f.U32(12);
    record.centralDirectoryOffset = f.U32(16);
    record.commentLength = f.U16(20);
    return record;
}

std::optional<std::size_t> FindZipEndRecord(ByteSpan bytes)
{
    // With fewer bytes than one fixed part, no position could hold a whole record.
    if (bytes.size() < kZipEndRecordSize)
        return std::nullopt;
    // at starts one past the last position where a 22-byte fixed part still fits and is
    // decremented before use, so the scan runs from size - 22 down to 0 inclusive; with exactly 22
    // bytes, only position 0 is tried. The first hit is the last signature, and commentLength is
    // not checked against what follows it.
    for (std::size_t at = bytes.size() - kZipEndRecordSize + 1; at-- > 0;) {
        if (LoadU32LE(bytes.data() + at) == kZipEndRecordSignature)
            return at;
    }
    return std::nullopt;
}

void AppendZipLocalHeader(std::vector<std::uint8_t>& out, const ZipLocalHeader& header)
{
    FieldWriter(out)
        .U32(kZipLocalHeaderSignature)
        .U16(header.versionNeeded)
        .U16(header.flags)
        .U16(header.method)
        .U16(header.dosTime)
        .U16(header.dosDate)
        .U32(header.crc)
        .U32(header.compressedSize)
        .U32(header.uncompressedSize)
        .U16(header.nameLength)
        .U16(header.extraLength);
}

void AppendZipCentralHeader(std::vector<std::uint8_t>& out, const ZipCentralHeader& header)
{
    FieldWriter(out)
        .U32(kZipCentralHeaderSignature)
        .U16(header.versionMadeBy)
        .U16(header.versionNeeded)
        .U16(header.flags)
        .U16(header.method)
        .U16(header.dosTime)
        .U16(header.dosDate)
        .U32(header.crc)
        .U32(header.compressedSize)
        .U32(header.uncompressedSize)
        .U16(header.nameLength)
        .U16(header.extraLength)
        .U16(header.commentLength)
        .U16(header.diskNumberStart)
        .U16(header.internalAttributes)
        .U32(header.externalAttributes)
        .U32(header.localHeaderOffset);
}

void AppendZipEndRecord(std::vector<std::uint8_t>& out, const ZipEndRecord& record)
{
    FieldWriter(out)
        .U32(kZipEndRecordSignature)
        .U16(record.diskNumber)
        .U16(record.centralDirectoryDisk)
        .U16(record.entriesOnDisk)
        .U16(record.totalEntries)
        .U32(record.centralDirectorySize)
        .U32(record.centralDirectoryOffset)
        .U16(record.commentLength);
}

void AppendZip64ExtraField(std::vector<std::uint8_t>& out, std::span<const std::uint64_t> values)
{
    FieldWriter field(out);
    // The size field counts only the data after it, 8 bytes per value: three values give 24, and
    // 28 bytes are appended in all.
    field.U16(kZip64ExtraFieldId).U16(static_cast<std::uint16_t>(values.size() * 8));
    for (const std::uint64_t value : values)
        field.U64(value);
}

void AppendZip64EndRecords(std::vector<std::uint8_t>& out, std::uint64_t entries, std::uint64_t directorySize,
    std::uint64_t directoryOffset, std::uint64_t recordOffset)
{
    // Counts the fields after the size field: 2+2+4+4+8+8+8+8 = 44, so the record is 56 bytes in
    // all, and the locator after it is 20.
    constexpr std::uint64_t kRecordSizeAfterItsSizeField = 44;
    // The locator follows the record directly, and recordOffset must be where the record's first
    // byte lands in the archive, since the locator points back to it.
    FieldWriter(out)
        .U32(kZip64EndRecordSignature)
        .U64(kRecordSizeAfterItsSizeField)
        .U16(kZipVersionNeededZip64) // version made by
        .U16(kZipVersionNeededZip64)
        .U32(0) // this disk
        .U32(0) // the central directory's disk
        .U64(entries) // on this disk
        .U64(entries)
        .U64(directorySize)
        .U64(directoryOffset)
        .U32(kZip64EndLocatorSignature)
        .U32(0) // the disk of the ZIP64 end record
        .U64(recordOffset)
        .U32(1); // disks in all
}

// Feeding the data in consecutive chunks, each call passing the previous result, gives the same
// value as one call over all of it.
std::uint32_t Crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes)
{
    // libdeflate's runs several times as fast as zlib's on machines with carry-less multiply.
    return libdeflate_crc32(crc, bytes.data(), bytes.size());
}

} // namespace quorvex
