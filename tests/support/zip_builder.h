#pragma once

// Builds ZIP archives byte by byte for tests, so that every field a damaged package can get
// wrong can be set on purpose.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quorvex::test {

// strategy is zlib's (0 its default, 2 Huffman codes only: no matches).
std::string RawDeflate(const std::string& data, int level = 8, int strategy = 0);
// Raw deflate of the pieces one after another, each piece's data starting a new block on a
// byte boundary; where each piece's data starts. Piece i is deflated at levels[i] when given
// (0 makes stored blocks), else at 6.
std::string DeflateInPieces(const std::vector<std::string>& pieces, std::vector<std::size_t>& starts,
    const std::vector<int>& levels = {});
// A main document part of many paragraphs of made-up words, so that it compresses into many
// blocks.
std::string LongPart(int paragraphs = 1500, unsigned seed = 7);
// A small valid PNG picture (RGB, a colour gradient).
std::string SimplePng(int width, int height);

// A main document part as a raw deflate stream of about compressedBytes that inflates to
// about a thousand times as much (paragraphs of one letter, repeated); *inflatedSize gets
// what it inflates to.
std::string DeflateBombPart(std::size_t compressedBytes, std::uint64_t& inflatedSize);

// A package whose main document part is such a bomb.
std::string DeflateBombPackage(std::size_t compressedBytes);
std::uint32_t Crc32(const std::string& data);

struct MinizipMember {
    int method = 0;
    std::string content;
    bool crcMatches = false;
};

// Every file member of an archive (folder entries left out) as minizip, a reader independent
// of ours, sees it; empty when minizip cannot open it.
std::map<std::string, MinizipMember> MinizipMembers(const std::string& path);

struct ZipMember {
    std::string name;
    std::string content; // uncompressed
    bool deflate = true;
    bool dataDescriptor = false; // flag bit 3, zero sizes and CRC in the local header
    // Derived by Build() unless set before.
    std::string data;
    std::uint32_t crc = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
    std::uint32_t localOffset = 0;
};

class ZipBuilder {
public:
    ZipBuilder& Add(ZipMember member);
    // Local headers (with descriptors where asked), then the central directory and end record.
    std::string Build(bool withCentralDirectory = true);
    std::vector<ZipMember>& Members() { return m_members; }

    static std::string LocalHeader(const ZipMember& member);
    static std::string CentralHeader(const ZipMember& member);
    static std::string EndRecord(std::uint16_t entries, std::uint32_t size, std::uint32_t offset);

private:
    std::vector<ZipMember> m_members;
};

} // namespace quorvex::test
