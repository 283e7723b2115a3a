// Package entry salvage: every local file header found anywhere in the raw input starts an
// entry whose data runs to the next ZIP record signature. Stored entries are copied out;
// deflated ones are wrapped in a one-entry archive that the ZIP layer inflates.

#include "openxml/docx_repairer.h"

#include "common/byte_order.h"
#include "common/folder_helpers.h"
#include "common/output_file.h"
#include "common/paths.h"
#include "common/text_encoding.h"
#include "openxml/zip/zip_archive.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace quorvex {
namespace {

constexpr std::size_t kBlockSize = 65536;
constexpr std::size_t kHeaderReadSize = 512;
constexpr std::size_t kMaxNameBytes = 260;
constexpr std::uint64_t kMinimumHeaderRoom = 32;
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::uint16_t kFlagDataDescriptor = 0x0008;

EntryHeader ParseEntryHeader(const std::uint8_t* h)
{
    EntryHeader header;
    header.versionNeeded = LoadU16LE(h + 4);
    header.flags = LoadU16LE(h + 6);
    header.method = LoadU16LE(h + 8);
    header.dosTime = LoadU16LE(h + 10);
    header.dosDate = LoadU16LE(h + 12);
    header.crc = LoadU32LE(h + 14);
    header.compressedSize = LoadU32LE(h + 18);
    header.uncompressedSize = LoadU32LE(h + 22);
    header.nameLength = LoadU16LE(h + 26);
    header.extraLength = LoadU16LE(h + 28);
    return header;
}

// Copies input bytes from offset up to the next entry-ending signature (searched from
// firstSearchStart in the first block), or the end of the input; returns how many.
std::uint64_t CopyUpToEntryEnd(const InputFile& input, std::uint64_t offset, std::size_t firstSearchStart,
    OutputFile& out, std::uint64_t* budget)
{
    std::vector<std::uint8_t> block(kBlockSize);
    std::uint64_t copied = 0;
    for (std::size_t searchStart = firstSearchStart; offset < input.Length(); searchStart = 0) {
        std::size_t length = input.ReadAt(offset, block);
        if (length == 0)
            break;
        const bool ended = FindEntryEnd(block, length, searchStart);
        std::size_t keep = length;
        if (budget != nullptr) {
            keep = static_cast<std::size_t>(std::min<std::uint64_t>(keep, *budget));
            *budget -= keep;
        }
        out.Write(std::span(block).first(keep));
        copied += keep;
        offset += length;
        if (ended || keep < length)
            break;
    }
    return copied;
}

void AppendU16(std::vector<std::uint8_t>& bytes, std::uint16_t value)
{
    bytes.push_back(static_cast<std::uint8_t>(value));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

void AppendU32(std::vector<std::uint8_t>& bytes, std::uint32_t value)
{
    AppendU16(bytes, static_cast<std::uint16_t>(value));
    AppendU16(bytes, static_cast<std::uint16_t>(value >> 16));
}

} // namespace

bool FindEntryEnd(std::span<const std::uint8_t> block, std::size_t& length, std::size_t start)
{
    const std::size_t limit = std::min(length, block.size());
    for (std::size_t p = start; p + 4 < limit; ++p) {
        const std::uint8_t* at = block.data() + p;
        if (at[0] != 0x50)
            continue;
        if (at[1] == 0x4B
            && ((at[2] == 3 && at[3] == 4) || (at[2] == 7 && at[3] == 8) || (at[2] == 1 && at[3] == 2))) {
            length = p;
            return true;
        }
    }
    return false;
}

std::optional<std::string> SafeEntryPath(std::string_view name)
{
    std::string path;
    std::size_t segments = 0;
    std::size_t start = 0;
    for (std::size_t pos = 0; pos <= name.size(); ++pos) {
        if (pos < name.size() && name[pos] != '/' && name[pos] != '\\')
            continue;
        const std::string_view segment = name.substr(start, pos - start);
        start = pos + 1;
        const bool drive = segments == 0 && path.empty() && segment.size() == 2 && segment[1] == ':';
        if (segment.empty() || segment == "." || segment == ".." || drive)
            continue;
        if (!path.empty())
            path.push_back('/');
        path.append(segment);
        ++segments;
    }
    if (path.empty())
        return std::nullopt;
    if (!name.empty() && (name.back() == '/' || name.back() == '\\'))
        path.push_back('/');
    return path;
}

std::string DocxRepairer::EntryTargetPath(const std::string& workFolder, const std::string& name) const
{
    const auto relative = SafeEntryPath(name);
    return relative ? WithTrailingSeparator(workFolder) + *relative : std::string();
}

std::optional<std::string> DocxRepairer::PrepareTarget(
    const std::string& workFolder, const std::u16string& name) const
{
    std::u16string prepared = name;
    std::replace(prepared.begin(), prepared.end(), u'\\', u'/');
    const std::string target = EntryTargetPath(workFolder, Utf16ToUtf8(prepared));
    if (target.empty())
        return std::nullopt;
    CDirectoryManager().CreateFolderPath(WithTrailingSeparator(FolderOf(target)));
    return target;
}

bool DocxRepairer::SalvageEntries(const std::string& workFolder)
{
    const std::uint64_t size = m_input.Length();
    const std::uint64_t blocks = size / kBlockSize;
    const std::uint64_t rest = size % kBlockSize;
    std::vector<std::uint8_t> block(kBlockSize);
    for (std::uint64_t i = 0; i < blocks; ++i) {
        if (i > 0 && m_pProgress != nullptr)
            m_pProgress->SetPosition(static_cast<int>(i * 100 / blocks));
        const std::size_t got = m_input.ReadAt(i * kBlockSize, block);
        ScanBlock(std::span(block).first(got), i * kBlockSize);
    }
    if (rest > 0) {
        const std::size_t got
            = m_input.ReadAt(size - rest, std::span(block).first(static_cast<std::size_t>(rest)));
        ScanBlock(std::span(block).first(got), size - rest);
    }
    for (const std::uint64_t offset : m_localHeaderOffsets)
        ExtractEntry(workFolder, offset);
    return true;
}

void DocxRepairer::ScanBlock(std::span<const std::uint8_t> block, std::uint64_t blockOffset)
{
    if (block.size() <= 4)
        return;
    const std::uint8_t* data = block.data();
    const std::size_t last = block.size() - 4; // positions before this one are examined
    for (std::size_t j = 0; j < last;) {
        const void* found = std::memchr(data + j, 0x50, last - j);
        if (found == nullptr)
            break;
        j = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data);
        const std::uint8_t* at = data + j;
        if (at[1] == 0x4B && at[2] == 3 && at[3] == 4)
            m_localHeaderOffsets.push_back(blockOffset + j);
        else if (at[1] == 0x4B && at[2] == 7 && at[3] == 8)
            m_descriptorOffsets.push_back(blockOffset + j);
        ++j;
    }
}

void DocxRepairer::ExtractEntry(const std::string& workFolder, std::uint64_t headerOffset)
{
    if (headerOffset + kMinimumHeaderRoom > m_input.Length())
        return;
    std::array<std::uint8_t, kHeaderReadSize> buffer {};
    const std::size_t got = m_input.ReadAt(headerOffset, buffer);
    const EntryHeader header = ParseEntryHeader(buffer.data());
    if (header.nameLength > kMaxNameBytes)
        return;
    // The name: the bytes after the fixed header up to a zero byte, decoded, cut to its
    // recorded length.
    const auto nameBytes = std::span(buffer).subspan(30, got > 30 ? got - 30 : 0);
    const auto zero = std::find(nameBytes.begin(), nameBytes.end(), std::uint8_t(0));
    std::u16string name = Windows1252ToUtf16(std::string_view(
        reinterpret_cast<const char*>(nameBytes.data()), static_cast<std::size_t>(zero - nameBytes.begin())));
    if (name.size() > header.nameLength)
        name.resize(header.nameLength);
    const std::uint64_t dataOffset = headerOffset + header.HeaderSize();
    if (header.method == kMethodDeflate)
        (void)ExtractDeflatedEntry(name, dataOffset, header, workFolder);
    else
        (void)ExtractStoredEntry(name, dataOffset, header, workFolder);
}

bool DocxRepairer::ExtractStoredEntry(
    const std::u16string& name, std::uint64_t dataOffset, const EntryHeader&, const std::string& workFolder)
{
    const auto target = PrepareTarget(workFolder, name);
    OutputFile out;
    if (!target || !out.Create(*target, OutputFile::Mode::CreateOrReplace))
        return false;
    CopyUpToEntryEnd(m_input, dataOffset, 0, out, &m_nWorkFolderBudget);
    out.Close();
    return true;
}

bool DocxRepairer::ExtractDeflatedEntry(const std::u16string& name, std::uint64_t dataOffset,
    const EntryHeader& header, const std::string& workFolder)
{
    if (!PrepareTarget(workFolder, name))
        return false;
    const std::uint64_t headerSize = header.HeaderSize();
    const std::uint64_t headerOffset = dataOffset - headerSize;
    const std::string archivePath = OneEntryArchivePath();
    OutputFile archive;
    if (!archive.Create(archivePath, OutputFile::Mode::CreateOrReplace))
        return false;
    // Its own signature at position 0 does not end the entry.
    const std::uint64_t copied = CopyUpToEntryEnd(m_input, headerOffset, 1, archive, nullptr);
    const std::int64_t c = static_cast<std::int64_t>(copied) - static_cast<std::int64_t>(headerSize);
    const std::uint64_t o = copied;
    if (c <= 0) {
        archive.Close();
        return true; // no central directory: the archive holds no entry to unpack
    }
    archive.Close();

    // The nearest data descriptor after the data start supplies CRC-32 and sizes when its
    // compressed size matches what was copied.
    std::uint32_t crc = header.crc;
    std::uint32_t uncompressed = header.uncompressedSize;
    const auto descriptor
        = std::upper_bound(m_descriptorOffsets.begin(), m_descriptorOffsets.end(), dataOffset);
    std::array<std::uint8_t, 16> found {};
    if (descriptor != m_descriptorOffsets.end())
        (void)m_input.ReadAt(*descriptor, found);
    const bool descriptorMatches = LoadU32LE(found.data() + 8) == static_cast<std::uint32_t>(c)
        && descriptor != m_descriptorOffsets.end();
    if (descriptorMatches) {
        crc = LoadU32LE(found.data() + 4);
        uncompressed = LoadU32LE(found.data() + 12);
    } else if ((header.flags & kFlagDataDescriptor) != 0 && header.uncompressedSize == 0) {
        // Sizes in a local header with bit 3 set are unknown, not zero: inflate what is there.
        uncompressed = 0xFFFFFFFF;
    }

    std::vector<std::uint8_t> tail;
    AppendU32(tail, 0x02014B50);
    AppendU16(tail, header.versionNeeded);
    AppendU16(tail, header.versionNeeded);
    AppendU16(tail, header.flags);
    AppendU16(tail, header.method);
    AppendU16(tail, header.dosTime);
    AppendU16(tail, header.dosDate);
    AppendU32(tail, crc);
    AppendU32(tail, static_cast<std::uint32_t>(c));
    AppendU32(tail, uncompressed);
    AppendU16(tail, header.nameLength);
    for (int i = 0; i < 4; ++i)
        AppendU16(tail, 0); // extra field, comment, disk number, internal attributes
    AppendU32(tail, 0); // external attributes
    AppendU32(tail, 0); // offset of the local header
    std::u16string prepared = name;
    std::replace(prepared.begin(), prepared.end(), u'\\', u'/');
    for (std::size_t i = 0; i < header.nameLength; ++i)
        tail.push_back(i < prepared.size() ? static_cast<std::uint8_t>(prepared[i]) : 0);
    AppendU32(tail, 0x06054B50);
    AppendU16(tail, 0);
    AppendU16(tail, 0);
    AppendU16(tail, 1);
    AppendU16(tail, 1);
    AppendU32(tail, 46u + header.nameLength);
    AppendU32(tail, static_cast<std::uint32_t>(o));
    AppendU16(tail, 0);

    {
        // Appended and patched through a descriptor of our own: the archive is ours, in the
        // private temporary folder.
        FILE* file = std::fopen(archivePath.c_str(), "r+b");
        if (file == nullptr)
            return false;
        bool written = std::fseek(file, 0, SEEK_END) == 0
            && std::fwrite(tail.data(), 1, tail.size(), file) == tail.size();
        if (descriptorMatches) {
            std::array<std::uint8_t, 12> patch {};
            StoreU32LE(patch.data(), crc);
            StoreU32LE(patch.data() + 4, static_cast<std::uint32_t>(c));
            StoreU32LE(patch.data() + 8, uncompressed);
            written = written && std::fseek(file, 14, SEEK_SET) == 0
                && std::fwrite(patch.data(), 1, patch.size(), file) == patch.size();
        }
        written = std::fclose(file) == 0 && written;
        if (!written)
            return false;
    }

    ZipArchive zip;
    zip.SetOutputBudget(&m_nWorkFolderBudget);
    if (zip.Open(archivePath)) {
        ZipEntryInfo entry;
        if (zip.GetEntry(0, entry) == kZipOk) {
            const std::string target = EntryTargetPath(workFolder, entry.name);
            if (!target.empty()) {
                CDirectoryManager().CreateFolderPath(WithTrailingSeparator(FolderOf(target)));
                (void)zip.ExtractToFile(0, target);
            }
        }
        zip.Close();
    }
    return true;
}

} // namespace quorvex
