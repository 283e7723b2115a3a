/*
 * Produces ZIP archives and deflate data byte by byte for tests, and reads archives back with
 * minizip. ZipBuilder collects members through Add, which fills unset data, CRC and sizes from the
 * content. Build writes each member's local header, data and optional descriptor, recording its
 * offset, then central headers pointing at those offsets and the end record. The free functions
 * make member data for unusual cases: piecewise deflate streams, a long generated part, a part
 * that inflates far beyond its size, and a small PNG.
 */
#include "support/zip_builder.h"

#include <minizip/unzip.h>
#include <zlib.h>

#include <algorithm>
#include <random>

namespace quorvex::test {
namespace {

// Writes the low two bytes of value, low byte first; the high half is dropped.
void PutU16(std::string& out, std::uint32_t value)
{
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void PutU32(std::string& out, std::uint32_t value)
{
    PutU16(out, value & 0xFFFF);
    PutU16(out, value >> 16);
}

} // namespace

std::string RawDeflate(const std::string& data, int level, int strategy)
{
    z_stream stream {};
    // Negative window bits give a raw deflate stream without zlib header or checksum, the form ZIP
    // members hold.
    deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, strategy);
    // The bound plus slack lets one Z_FINISH call finish the stream, so total_out is the whole
    // output.
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())) + 16, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::string DeflateInPieces(
    const std::vector<std::string>& pieces, std::vector<std::size_t>& starts, const std::vector<int>& levels)
{
    constexpr int kLevel = 6;
    z_stream stream {};
    deflateInit2(&stream, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    int level = kLevel;
    std::string out;
    std::vector<char> buffer(1 << 20);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // Pieces past the end of levels use 6: levels {6, 1} with three pieces deflates them at 6,
        // 1 and 6.
        if (const int wanted = i < levels.size() ? levels[i] : kLevel; wanted != level) {
            deflateParams(&stream, wanted, Z_DEFAULT_STRATEGY); // after a flush: nothing pending
            level = wanted;
        }
        // starts gets the output offset where each piece's bytes begin; it is appended to, never
        // cleared.
        starts.push_back(out.size());
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(pieces[i].data()));
        stream.avail_in = static_cast<uInt>(pieces[i].size());
        // Each piece but the last ends with a sync flush, so the next piece's bytes begin on a
        // byte boundary; the last piece finishes the stream.
        const int flush = i + 1 == pieces.size() ? Z_FINISH : Z_SYNC_FLUSH;
        // A buffer filled to the end may mean more output is waiting, so deflate runs again until
        // room is left.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
            stream.avail_out = static_cast<uInt>(buffer.size());
            deflate(&stream, flush);
            out.append(buffer.data(), buffer.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return out;
}

std::string LongPart(int paragraphs, unsigned seed)
{
    std::mt19937 random(seed);
    std::string part = "<?xml version=\"1.0\"?><w:document><w:body>";
    for (int p = 0; p < paragraphs; ++p) {
        part += "<w:p><w:r><w:t>P" + std::to_string(p);
        for (int w = 0; w < 12; ++w) {
            part += ' ';
            // 3 plus 0 to 6 gives words of 3 to 9 letters; the same seed always gives the same
            // part.
            for (auto letters = 3 + random() % 7; letters > 0; --letters)
                part += static_cast<char>('a' + random() % 26);
        }
        part += "</w:t></w:r></w:p>";
    }
    return part + "</w:body></w:document>";
}

namespace {

// Deflates input into the stream with flush, returning the bytes it gave.
std::string DeflatePiece(z_stream& stream, const std::string& input, int flush)
{
    std::string out(deflateBound(&stream, static_cast<uLong>(input.size())) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, flush);
    out.resize(out.size() - stream.avail_out);
    return out;
}

} // namespace

std::string DeflateBombPart(std::size_t compressedBytes, std::uint64_t& inflatedSize)
{
    // After a full flush no block refers back, so one flushed piece may be repeated at will.
    const std::string head
        = "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
    const std::string paragraph = "<w:p><w:r><w:t>" + std::string(1 << 20, 'a') + "</w:t></w:r></w:p>";
    z_stream stream {};
    deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    std::string out = DeflatePiece(stream, head, Z_FULL_FLUSH);
    const std::string piece = DeflatePiece(stream, paragraph, Z_FULL_FLUSH);
    const std::string tail = DeflatePiece(stream, "</w:body></w:document>", Z_FINISH);
    deflateEnd(&stream);
    // A 1000-byte piece with 10 000 000 requested bytes gives 10 000 copies; the repeated part
    // falls short of the target by less than one piece, or exceeds it when one piece is already
    // larger.
    const std::size_t repeats = std::max<std::size_t>(1, compressedBytes / piece.size());
    out.reserve(out.size() + repeats * piece.size() + tail.size());
    for (std::size_t i = 0; i < repeats; ++i)
        out += piece;
    out += tail;
    // Each paragraph is 15 + 1 048 576 + 18 = 1 048 609 bytes, and 22 is the length of the closing
    // tail.
    inflatedSize = head.size() + repeats * paragraph.size() + 22;
    return out;
}

std::string DeflateBombPackage(std::size_t compressedBytes)
{
    std::uint64_t inflated = 0;
    ZipMember bomb;
    bomb.name = "word/document.xml";
    bomb.data = DeflateBombPart(compressedBytes, inflated);
    // A nonzero crc keeps Add from computing one over the empty content; data is already set, so
    // Add keeps it as well.
    bomb.crc = 1;
    // The ZIP field holds 32 bits, so a larger inflated size is clamped to 0xFFFFFFFF.
    bomb.uncompressedSize = static_cast<std::uint32_t>(std::min<std::uint64_t>(inflated, 0xFFFFFFFF));
    ZipBuilder zip;
    ZipMember types;
    types.name = "[Content_Types].xml";
    types.content = "<Types/>";
    zip.Add(std::move(types));
    zip.Add(std::move(bomb));
    return zip.Build();
}

std::string SimplePng(int width, int height)
{
    auto bigEndian = [](std::uint32_t value) {
        std::string out;
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<char>((value >> shift) & 0xFF));
        return out;
    };
    auto chunk = [&](const std::string& type, const std::string& data) {
        return bigEndian(static_cast<std::uint32_t>(data.size())) + type + data
            + bigEndian(Crc32(type + data));
    };
    std::string raw;
    for (int y = 0; y < height; ++y) {
        // Each row starts with a 0 filter byte, then three bytes per pixel; the char casts wrap,
        // so x = 50 gives 300, stored as 44.
        raw.push_back('\0');
        for (int x = 0; x < width; ++x)
            raw += { static_cast<char>(x * 6), static_cast<char>(y * 4), static_cast<char>((x + y) * 3) };
    }
    std::string compressed(compressBound(static_cast<uLong>(raw.size())), '\0');
    uLongf length = static_cast<uLongf>(compressed.size());
    // compress writes a zlib stream with header and checksum, the form the image data chunk
    // carries.
    compress(reinterpret_cast<Bytef*>(compressed.data()), &length, reinterpret_cast<const Bytef*>(raw.data()),
        static_cast<uLong>(raw.size()));
    compressed.resize(length);
    const std::string header = bigEndian(static_cast<std::uint32_t>(width))
        + bigEndian(static_cast<std::uint32_t>(height)) + std::string("\x08\x02\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1A\n") + chunk("IHDR", header) + chunk("IDAT", compressed)
        + chunk("IEND", "");
}

std::uint32_t Crc32(const std::string& data)
{
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::map<std::string, MinizipMember> MinizipMembers(const std::string& path)
{
    std::map<std::string, MinizipMember> members;
    unzFile file = unzOpen64(path.c_str());
    if (file == nullptr)
        return members;
    for (int status = unzGoToFirstFile(file); status == UNZ_OK; status = unzGoToNextFile(file)) {
        unz_file_info64 info {};
        char name[1024] = {};
        unzGetCurrentFileInfo64(file, &info, name, sizeof name, nullptr, 0, nullptr, 0);
        MinizipMember member;
        member.method = static_cast<int>(info.compression_method);
        // content is sized from the recorded uncompressed size and filled by a single read.
        member.content.resize(info.uncompressed_size);
        unzOpenCurrentFile(file);
        unzReadCurrentFile(file, member.content.data(), static_cast<unsigned>(member.content.size()));
        // unzCloseCurrentFile reports a CRC error when the whole member was read and its CRC
        // differs, making crcMatches false.
        member.crcMatches = unzCloseCurrentFile(file) == UNZ_OK;
        // Names ending in '/' are folders and are left out; a repeated name keeps its last member.
        if (std::string(name).back() != '/')
            members[name] = std::move(member);
    }
    unzClose(file);
    return members;
}

ZipBuilder& ZipBuilder::Add(ZipMember member)
{
    // Given data wins; otherwise content is deflated or stored as is. A zero crc or size counts as
    // unset and is computed from content and data.
    if (member.data.empty() && !member.content.empty())
        member.data = member.deflate ? RawDeflate(member.content) : member.content;
    if (member.crc == 0)
        member.crc = Crc32(member.content);
    if (member.compressedSize == 0)
        member.compressedSize = static_cast<std::uint32_t>(member.data.size());
    if (member.uncompressedSize == 0)
        member.uncompressedSize = static_cast<std::uint32_t>(member.content.size());
    m_members.push_back(std::move(member));
    return *this;
}

std::string ZipBuilder::LocalHeader(const ZipMember& m)
{
    std::string out;
    PutU32(out, 0x04034B50);
    PutU16(out, 20);
    // With a data descriptor, flag value 8 is set and the local CRC and sizes are 0; the real
    // values follow the data.
    PutU16(out, m.dataDescriptor ? 8 : 0);
    PutU16(out, m.deflate ? 8 : 0);
    PutU16(out, 0x6000); // 12:00
    PutU16(out, 0x5A21); // 2025-01-01
    PutU32(out, m.dataDescriptor ? 0 : m.crc);
    PutU32(out, m.dataDescriptor ? 0 : m.compressedSize);
    PutU32(out, m.dataDescriptor ? 0 : m.uncompressedSize);
    PutU16(out, static_cast<std::uint32_t>(m.name.size()));
    PutU16(out, 0);
    return out + m.name;
}

std::string ZipBuilder::CentralHeader(const ZipMember& m)
{
    std::string out;
    PutU32(out, 0x02014B50);
    PutU16(out, 20);
    PutU16(out, 20);
    PutU16(out, m.dataDescriptor ? 8 : 0);
    PutU16(out, m.deflate ? 8 : 0);
    PutU16(out, 0x6000);
    PutU16(out, 0x5A21);
    PutU32(out, m.crc);
    PutU32(out, m.compressedSize);
    PutU32(out, m.uncompressedSize);
    PutU16(out, static_cast<std::uint32_t>(m.name.size()));
    // Extra, comment, disk and internal attribute fields are 0, then the 32-bit external
    // attributes.
    for (int i = 0; i < 4; ++i)
        PutU16(out, 0);
    PutU32(out, 0);
    PutU32(out, m.localOffset);
    return out + m.name;
}

std::string ZipBuilder::EndRecord(std::uint16_t entries, std::uint32_t size, std::uint32_t offset)
{
    std::string out;
    PutU32(out, 0x06054B50);
    // Both disk numbers are 0, then the entry count twice, for this disk and in total.
    PutU16(out, 0);
    PutU16(out, 0);
    PutU16(out, entries);
    PutU16(out, entries);
    PutU32(out, size);
    PutU32(out, offset);
    PutU16(out, 0);
    return out;
}

std::string ZipBuilder::Build(bool withCentralDirectory)
{
    std::string out;
    for (ZipMember& m : m_members) {
        // Offsets are stored in the members during this pass because the central headers need
        // them, which is why Build changes the members.
        m.localOffset = static_cast<std::uint32_t>(out.size());
        out += LocalHeader(m) + m.data;
        if (m.dataDescriptor) {
            PutU32(out, 0x08074B50);
            PutU32(out, m.crc);
            PutU32(out, m.compressedSize);
            PutU32(out, m.uncompressedSize);
        }
    }
    // Without a central directory the result ends after the last member's local record.
    if (!withCentralDirectory)
        return out;
    const auto directoryOffset = static_cast<std::uint32_t>(out.size());
    for (const ZipMember& m : m_members)
        out += CentralHeader(m);
    // out.size() here already includes the central headers, so subtracting directoryOffset gives
    // the directory's length.
    return out
        + EndRecord(static_cast<std::uint16_t>(m_members.size()),
            static_cast<std::uint32_t>(out.size()) - directoryOffset, directoryOffset);
}

} // namespace quorvex::test
