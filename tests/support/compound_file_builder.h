#pragma once

// Builds small compound files byte by byte for tests: a 512-byte header followed by numbered
// 512-byte sectors, with helpers for the few fields the reader looks at.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::test {

class CompoundFileBuilder {
public:
    explicit CompoundFileBuilder(std::size_t sectorCount);

    void SetHeaderEntry(std::size_t offset, std::int32_t value);
    void SetHeaderDifat(std::size_t index, std::int32_t sector);
    void SetSectorEntry(std::size_t sector, std::size_t index, std::int32_t value);
    // Writes a FAT in `fatSector` where chain[i] -> chain[i+1] and the last -> end.
    void LinkChain(std::size_t fatSector, const std::vector<std::int32_t>& chain, std::int32_t end);
    void FillSector(std::size_t sector, std::uint8_t value);
    void SetDirectoryEntry(std::size_t sector, std::size_t index, std::u16string_view name, std::uint8_t type,
        std::int32_t startSector, std::uint16_t nameLength = 0xFFFF);

    std::string SectorBytes(std::size_t sector) const;
    const std::string& Bytes() const { return m_bytes; }
    std::string& MutableBytes() { return m_bytes; }
    void WriteTo(const std::string& path) const;

private:
    std::size_t SectorOffset(std::size_t sector) const { return (sector + 1) * 512; }
    void PutU32(std::size_t offset, std::uint32_t value);

    std::string m_bytes;
};

} // namespace quorvex::test
