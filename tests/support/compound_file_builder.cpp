/*
 * Keeps the whole compound file in one string: a 512-byte header, then sector s at byte (s + 1) *
 * 512. A builder made for 3 sectors is therefore 2048 bytes, all zero except what gets written.
 * The constructor writes the signature and header defaults. The setters then write little-endian
 * values at fixed offsets through PutU32, and Bytes, SectorBytes or WriteTo hand the result back.
 */
#include "support/compound_file_builder.h"

#include "support/scratch_folder.h"

namespace quorvex::test {

CompoundFileBuilder::CompoundFileBuilder(std::size_t sectorCount)
    : m_bytes((sectorCount + 1) * 512, '\0')
{
    static constexpr char kSignature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    m_bytes.replace(0, 8, kSignature, 8);
    // All 109 header DIFAT slots start as -1, so a test only sets the slots it uses.
    for (std::size_t i = 0; i < 109; ++i)
        SetHeaderDifat(i, -1);
    SetHeaderEntry(0x44, -2);
}

void CompoundFileBuilder::PutU32(std::size_t offset, std::uint32_t value)
{
    // Little-endian: 0x12345678 becomes bytes 78 56 34 12, and signed values pass through the
    // cast, so -2 is written as FE FF FF FF.
    for (int i = 0; i < 4; ++i)
        m_bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void CompoundFileBuilder::SetHeaderEntry(std::size_t offset, std::int32_t value)
{
    PutU32(offset, static_cast<std::uint32_t>(value));
}

void CompoundFileBuilder::SetHeaderDifat(std::size_t index, std::int32_t sector)
{
    SetHeaderEntry(0x4C + 4 * index, sector);
}

void CompoundFileBuilder::SetSectorEntry(std::size_t sector, std::size_t index, std::int32_t value)
{
    PutU32(SectorOffset(sector) + 4 * index, static_cast<std::uint32_t>(value));
}

void CompoundFileBuilder::LinkChain(
    std::size_t fatSector, const std::vector<std::int32_t>& chain, std::int32_t end)
{
    // For chain {3, 5, 6} and end -2, entries 3, 5 and 6 of fatSector get 5, 6 and -2; an empty
    // chain writes nothing.
    for (std::size_t i = 0; i < chain.size(); ++i)
        SetSectorEntry(
            fatSector, static_cast<std::size_t>(chain[i]), i + 1 < chain.size() ? chain[i + 1] : end);
}

void CompoundFileBuilder::FillSector(std::size_t sector, std::uint8_t value)
{
    m_bytes.replace(SectorOffset(sector), 512, 512, static_cast<char>(value));
}

void CompoundFileBuilder::SetDirectoryEntry(std::size_t sector, std::size_t index, std::u16string_view name,
    std::uint8_t type, std::int32_t startSector, std::uint16_t nameLength)
{
    const std::size_t entry = SectorOffset(sector) + index * 128;
    // The whole 128-byte entry is zeroed first, so nothing from an earlier use of the slot
    // survives.
    m_bytes.replace(entry, 128, 128, '\0');
    // Names are stored as UTF-16 little-endian, at most 32 units; a longer name is cut in the
    // bytes but not in the computed length.
    for (std::size_t i = 0; i < name.size() && i < 32; ++i) {
        m_bytes[entry + 2 * i] = static_cast<char>(name[i] & 0xFF);
        m_bytes[entry + 2 * i + 1] = static_cast<char>(name[i] >> 8);
    }
    // 0xFFFF asks for the length counted with a terminator: a 10-unit name gives 22.
    if (nameLength == 0xFFFF)
        nameLength = static_cast<std::uint16_t>((name.size() + 1) * 2);
    m_bytes[entry + 0x40] = static_cast<char>(nameLength & 0xFF);
    m_bytes[entry + 0x41] = static_cast<char>(nameLength >> 8);
    m_bytes[entry + 0x42] = static_cast<char>(type);
    PutU32(entry + 0x74, static_cast<std::uint32_t>(startSector));
}

std::string CompoundFileBuilder::SectorBytes(std::size_t sector) const
{
    return m_bytes.substr(SectorOffset(sector), 512);
}

void CompoundFileBuilder::WriteTo(const std::string& path) const
{
    WriteFile(path, m_bytes);
}

} // namespace quorvex::test
