#include "common/file_kind.h"

#include "common/block_scanner.h"
#include "common/byte_order.h"
#include "common/input_file.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quorvex {

FileSignature SniffFileSignature(const std::string& path, SignatureMatch match)
{
    // The user's file is only ever opened for reading.
    InputFile file;
    if (!file.Open(path))
        return FileSignature::Unknown;
    return SniffFileSignature(file, match);
}

FileSignature SniffFileSignature(const InputFile& file, SignatureMatch match)
{
    std::array<std::uint8_t, 4> head {};
    const std::size_t needed = match == SignatureMatch::FirstTwoBytes ? 2 : 4;
    if (!file.IsOpen() || file.ReadAt(0, std::span(head).first(needed)) != needed)
        return FileSignature::Unknown;
    if (match == SignatureMatch::FirstTwoBytes) {
        if (head[0] == 0x50 && head[1] == 0x4B)
            return FileSignature::ZipPackage;
        if (head[0] == 0xD0 && head[1] == 0xCF)
            return FileSignature::CompoundFile;
        return FileSignature::Unknown;
    }
    if (head == std::array<std::uint8_t, 4> { 0x50, 0x4B, 0x03, 0x04 })
        return FileSignature::ZipPackage;
    if (head == std::array<std::uint8_t, 4> { 0xD0, 0xCF, 0x11, 0xE0 })
        return FileSignature::CompoundFile;
    return FileSignature::Unknown;
}

namespace {

constexpr std::array<std::uint8_t, 8> kCompoundSignature = { 0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1 };
constexpr std::size_t kSectorBytes = 512;

// The signature alone also turns up inside compressed or random data; a header also has
// the byte-order mark and the sector size of a Word document.
bool IsCompoundHeaderAt(const std::uint8_t* p)
{
    return std::memcmp(p, kCompoundSignature.data(), kCompoundSignature.size()) == 0 && p[0x1C] == 0xFE
        && p[0x1D] == 0xFF && LoadU16LE(p + 0x1E) == 9;
}

// True when a directory's root entry starts a sector at the given phase (offset modulo the
// sector size) in bytes: the root storage's type, a name length of a name, and no siblings.
bool HoldsRootEntryAtPhase(std::span<const std::uint8_t> bytes, std::size_t phase)
{
    constexpr std::size_t kEntryBytes = 128;
    for (std::size_t p = phase + kSectorBytes; p + kEntryBytes <= bytes.size(); p += kSectorBytes) {
        const std::uint8_t* entry = bytes.data() + p;
        const std::uint16_t nameBytes = LoadU16LE(entry + 0x40);
        if (entry[0x42] == 5 && entry[0x43] <= 1 && nameBytes >= 2 && nameBytes <= 64 && nameBytes % 2 == 0
            && LoadU32LE(entry + 0x44) == 0xFFFFFFFFu && LoadU32LE(entry + 0x48) == 0xFFFFFFFFu)
            return true;
    }
    return false;
}

} // namespace

std::optional<std::uint64_t> FindCompoundFileOffset(const InputFile& file)
{
    const std::uint64_t length = std::min(file.Length(), kCompoundSignatureSearchLimit + kSectorBytes);
    if (length < kSectorBytes)
        return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    bytes.resize(file.ReadAt(0, bytes));
    for (std::size_t p = 0; p + 0x20 <= bytes.size() && p <= kCompoundSignatureSearchLimit; ++p) {
        if (bytes[p] != 0xD0 || !IsCompoundHeaderAt(bytes.data() + p))
            continue;
        // A file whose own header was lost can hold other compound files' headers (embedded
        // objects, old copies): when the file's sectors hold a directory where a compound file
        // starting at 0 has them and none where one starting at the header found has them, the
        // file starts at 0.
        if (p > 0 && p % kSectorBytes != 0 && HoldsRootEntryAtPhase(bytes, 0)
            && !HoldsRootEntryAtPhase(bytes, p % kSectorBytes))
            return 0;
        return p;
    }
    return std::nullopt;
}

WordBinaryVersion WordBinaryVersionOfFib(std::uint16_t ident, std::uint16_t nFib)
{
    if (ident == 0xA5EC && nFib >= 0xC1 && nFib <= 0x112)
        return WordBinaryVersion::Word97;
    // The Traditional Chinese edition of Word 6/95 has its own identifier and the same layout.
    const bool word6 = ident == 0xA5DC || ident == 0xA699;
    if (word6 && nFib >= 101 && nFib <= 103)
        return WordBinaryVersion::WinWord6;
    if (word6 && nFib >= 104 && nFib <= 105)
        return WordBinaryVersion::Word95;
    return WordBinaryVersion::Unknown;
}

WordBinaryVersion SniffWordBinaryVersion(const std::string& path)
{
    InputFile file;
    if (!file.Open(path))
        return WordBinaryVersion::Unknown;
    const std::uint64_t base = FindCompoundFileOffset(file).value_or(0);
    // The first block at a mini sector start of the compound file: the WordDocument stream
    // starts at a sector, or at a 64-byte mini sector when it is small, and the scan ends at
    // the first hit.
    constexpr std::size_t kMiniSectorBytes = 64;
    WordBinaryVersion found = WordBinaryVersion::Unknown;
    std::vector<std::uint8_t> block(kScanBlockSize);
    for (std::uint64_t offset = base + kSectorBytes;
         offset < file.Length() && found == WordBinaryVersion::Unknown; offset += block.size()) {
        const std::size_t got = file.ReadAt(offset, block);
        for (std::size_t p = 0; p + 4 <= got && found == WordBinaryVersion::Unknown; p += kMiniSectorBytes)
            found = WordBinaryVersionOfFib(LoadU16LE(block.data() + p), LoadU16LE(block.data() + p + 2));
    }
    return found;
}

std::string LowerExtension(std::string_view path)
{
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return {};
    std::string extension(path.substr(dot));
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return extension;
}

bool HasOpenXmlExtension(std::string_view path)
{
    const std::string extension = LowerExtension(path);
    return extension == ".docx" || extension == ".docm" || extension == ".dotx" || extension == ".dotm";
}

} // namespace quorvex
