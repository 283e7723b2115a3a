/*
 * Carves pictures out of an arbitrary input. SalvagePictures runs ScanBlocks over the file and
 * hands each block to ScanBlockForPictures, which uses a sixteen-byte mask of two-byte signature
 * starts to pick the few positions worth testing with PictureSignatureAt. For each match,
 * HandleCandidate asks PictureLengthAt for the picture's length, which a per-format walker finds
 * by following the format's own structure through a PictureBytes window. HandleCandidate then
 * hashes the bytes, skips byte-identical copies already kept, has the image component decode
 * raster formats, charges the optional budget and writes the slice into the pictures folder.
 * PictureSalvageState carries the counter, the kept map, the work folder and resumeAt, which makes
 * the scan jump past each kept picture or repeated copy so nothing inside it is carved again.
 */
#include "binarydoc/picture_salvage.h"

#include "common/block_scanner.h"
#include "common/folder_helpers.h"
#include "common/output_file.h"
#include "common/paths.h"
#include "common/temp_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvex {
namespace {

// The piece size used when hashing, comparing and copying slices.
constexpr std::size_t kCopyBlockSize = 65536;

// The first two bytes of every signature: BMP, JPEG, TIFF (both byte orders), PNG, GIF, the
// placeable WMF key, the EMF header record or an in-memory WMF, and an on-disk WMF.
struct SignatureStart {
    std::uint8_t first;
    std::uint8_t second;
};
// CandidateMask tries every entry at every position, so these pairs must cover every signature
// PictureSignatureAt accepts, or positions holding it are never tested.
constexpr std::array<SignatureStart, 9> kSignatureStarts = { { { 0x42, 0x4D }, { 0xFF, 0xD8 }, { 0x49, 0x49 },
    { 0x4D, 0x4D }, { 0x89, 0x50 }, { 0x47, 0x49 }, { 0xD7, 0xCD }, { 0x01, 0x00 }, { 0x02, 0x00 } } };

// Built at compile time from the first bytes above, for positions too near the block end for
// CandidateMask.
constexpr std::array<bool, 256> kMayStartSignature = [] {
    std::array<bool, 256> table {};
    for (const SignatureStart& start : kSignatureStarts)
        table[start.first] = true;
    return table;
}();

// Fixed-order readers, so header fields decode the same on any host.
std::uint16_t Le16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t Le32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
        | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t Be16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
std::uint32_t Be32(const std::uint8_t* p)
{
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16)
        | (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

// Negative pattern entries match any byte, so {0xFF, 0xD8, 0xFF, -1} accepts any fourth byte; a
// span shorter than the pattern never matches.
bool Matches(std::span<const std::uint8_t> bytes, std::initializer_list<int> pattern)
{
    if (bytes.size() < pattern.size())
        return false;
    std::size_t i = 0;
    for (int expected : pattern) {
        if (expected >= 0 && bytes[i] != expected)
            return false;
        ++i;
    }
    return true;
}

// The input from a picture's first byte to the furthest byte it may reach, read through a
// window so that walking a structure costs few reads. A false signature usually fails within
// its first bytes, so the first read is small.
class PictureBytes {
public:
    // m_end is clamped to the input: an input of 1000 bytes, a start of 900 and a limit of 500
    // give an end of 1000; a start at or past the length gives an empty range.
    PictureBytes(const InputFile& input, std::uint64_t start, std::uint64_t sizeLimit)
        : m_input(input)
        , m_end(input.Length() <= start ? start : start + std::min(sizeLimit, input.Length() - start))
    {
    }

    std::uint64_t End() const { return m_end; }

    // n bytes (at most a window) at offset, or nullptr when any of them lies past the end.
    const std::uint8_t* At(std::uint64_t offset, std::size_t n)
    {
        // More than one window is refused because the returned pointer must stay inside the window
        // buffer.
        if (offset > m_end || n > m_end - offset || n > kWindow)
            return nullptr;
        // A request that lies wholly inside the current window costs no read.
        if (offset >= m_windowOffset && offset - m_windowOffset + n <= m_windowLength)
            return m_window.data() + (offset - m_windowOffset);
        m_window.resize(kWindow);
        // The first miss reads m_fill (4096) bytes, or n if larger, and never past m_end; for
        // example, with 1000 bytes left, want is min(4096, 1000) = 1000. The window always starts
        // at the requested offset.
        const auto want
            = static_cast<std::size_t>(std::min<std::uint64_t>(std::max(m_fill, n), m_end - offset));
        m_windowOffset = offset;
        m_windowLength = m_input.ReadAt(offset, std::span(m_window).first(want));
        // Every later miss reads a full window, since a walker that got past the first bytes is
        // likely walking a real picture.
        m_fill = kWindow;
        // A short read that holds fewer than n bytes is reported as lying past the end.
        return m_windowLength >= n ? m_window.data() : nullptr;
    }

    // The bytes from offset to the end of the window holding it (empty past the end).
    std::span<const std::uint8_t> From(std::uint64_t offset)
    {
        // At(offset, 1) refills the window when offset lies outside it, so the span returned below
        // starts at offset.
        const std::uint8_t* p = At(offset, 1);
        if (p == nullptr)
            return {};
        // The span runs to the end of what the window holds, so a search covers many bytes per
        // read.
        return { p, static_cast<std::size_t>(m_windowOffset + m_windowLength - offset) };
    }

private:
    // The largest span At can return, and the size of every read after the first.
    static constexpr std::size_t kWindow = 65536;
    const InputFile& m_input;
    std::uint64_t m_end;
    std::vector<std::uint8_t> m_window;
    std::uint64_t m_windowOffset = 0;
    std::size_t m_windowLength = 0;
    // The size of the first read only; At raises it to kWindow after that read.
    std::size_t m_fill = 4096;
};

// Each walker returns the offset just past the picture's last byte, or nothing.
using End = std::optional<std::uint64_t>;

// Requires the chunk chain to start with the header chunk and accepts it only when a closing chunk
// fits inside the limit.
End PngEnd(PictureBytes& bytes, std::uint64_t start)
{
    // The walk starts past the eight-byte signature that PictureSignatureAt matched; each chunk is
    // a four-byte big-endian length, four letter bytes, the data and a four-byte trailer, hence 12
    // plus length.
    std::uint64_t pos = start + 8;
    for (bool first = true;; first = false) {
        const std::uint8_t* chunk = bytes.At(pos, 8);
        if (chunk == nullptr)
            return {};
        const std::uint32_t length = Be32(chunk);
        const auto isLetter = [](std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
        // Lengths above 0x7FFFFFFF and type bytes that are not ASCII letters mark a false
        // signature.
        if (length > 0x7FFFFFFFu || !std::all_of(chunk + 4, chunk + 8, isLetter))
            return {};
        const bool header = std::memcmp(chunk + 4, "IHDR", 4) == 0;
        // The first chunk must be the IHDR chunk with exactly 13 data bytes, and IHDR may appear
        // nowhere else.
        if (first != header || (header && length != 13))
            return {};
        const bool last = std::memcmp(chunk + 4, "IEND", 4) == 0;
        // For example, the header chunk at start + 8 with length 13 moves pos to start + 33.
        pos += 12 + std::uint64_t { length };
        if (pos > bytes.End())
            return {};
        if (last)
            return pos;
    }
}

// Skips a chain of GIF data sub-blocks ending in an empty one.
End SkipGifSubBlocks(PictureBytes& bytes, std::uint64_t pos)
{
    for (;;) {
        const std::uint8_t* size = bytes.At(pos, 1);
        if (size == nullptr)
            return {};
        // Each sub-block is a size byte followed by that many bytes; a size of 0 ends the chain
        // just past itself.
        pos += 1 + std::uint64_t { *size };
        if (*size == 0)
            return pos;
    }
}

std::uint64_t GifColourTableSize(std::uint8_t flags)
{
    // For example, flags 0x85 give 3 << 6 = 192 bytes; without the 0x80 bit there is no table.
    return (flags & 0x80) != 0 ? 3ull << ((flags & 7) + 1) : 0;
}

End GifEnd(PictureBytes& bytes, std::uint64_t start)
{
    const std::uint8_t* header = bytes.At(start, 13);
    if (header == nullptr)
        return {};
    // Byte 10 of the 13-byte header holds the flags that size a global colour table placed right
    // after it.
    std::uint64_t pos = start + 13 + GifColourTableSize(header[10]);
    for (;;) {
        const std::uint8_t* introducer = bytes.At(pos, 1);
        if (introducer == nullptr)
            return {};
        End next;
        // 0x3B closes the picture, and the byte that holds it is included.
        if (*introducer == 0x3B)
            return pos + 1;
        if (*introducer == 0x21) {
            // An extension: its introducer and label byte are skipped, then its sub-blocks.
            next = SkipGifSubBlocks(bytes, pos + 2);
        } else if (*introducer == 0x2C) {
            // The image descriptor is 10 bytes and its own flags at byte 9 size a local colour
            // table.
            const std::uint8_t* descriptor = bytes.At(pos, 10);
            if (descriptor == nullptr)
                return {};
            // the descriptor, the local colour table, the LZW code size, then the data
            next = SkipGifSubBlocks(bytes, pos + 10 + GifColourTableSize(descriptor[9]) + 1);
        }
        // Any other introducer leaves next empty, so an unknown block rejects the picture.
        if (!next)
            return {};
        pos = *next;
    }
}

// The info-header sizes the walker accepts; 12 selects the core layout with 16-bit fields.
bool IsBmpHeaderSize(std::uint32_t size)
{
    return size == 12 || size == 40 || size == 52 || size == 56 || size == 64 || size == 108 || size == 124;
}

End BmpEnd(PictureBytes& bytes, std::uint64_t start)
{
    // The full 54 bytes are tried first; a picture near the limit may still hold a 12-byte core
    // header, which needs only 26.
    const std::uint8_t* h = bytes.At(start, 54);
    if (h == nullptr)
        h = bytes.At(start, 26); // a core header fits in 26 bytes
    if (h == nullptr)
        return {};
    const std::uint32_t fileSize = Le32(h + 2);
    const std::uint32_t dataOffset = Le32(h + 10);
    const std::uint32_t headerSize = Le32(h + 14);
    // Larger headers need all 54 bytes, so a read that only got 26 rejects them.
    if (!IsBmpHeaderSize(headerSize) || (headerSize > 12 && bytes.At(start, 54) == nullptr))
        return {};
    std::int64_t width = 0, height = 0;
    std::uint32_t planes = 0, bitsPerPixel = 0, compression = 0, imageSize = 0;
    // Core headers hold 16-bit unsigned width and height; the other layouts hold signed 32-bit
    // ones and add compression and image size.
    if (headerSize == 12) {
        width = Le16(h + 18);
        height = Le16(h + 20);
        planes = Le16(h + 22);
        bitsPerPixel = Le16(h + 24);
    } else {
        width = static_cast<std::int32_t>(Le32(h + 18));
        height = static_cast<std::int32_t>(Le32(h + 22));
        planes = Le16(h + 26);
        bitsPerPixel = Le16(h + 28);
        compression = Le32(h + 30);
        imageSize = Le32(h + 34);
    }
    // dataOffset must lie past the 14-byte file header and the info header, and fileSize must
    // reach it; a negative height marks a top-down picture and is allowed.
    if (planes != 1 || width <= 0 || height == 0 || dataOffset < 14 + headerSize || fileSize < dataOffset)
        return {};
    std::uint64_t pixelBytes = 0;
    if (compression == 0 || compression == 3 || compression == 6) {
        if (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8 && bitsPerPixel != 16
            && bitsPerPixel != 24 && bitsPerPixel != 32)
            return {};
        // Rows are padded to whole 32-bit words: width 3 at 24 bits gives (72 + 31) / 32 * 4 = 12
        // bytes per row, so 10 rows need 120 bytes.
        const std::uint64_t rowBytes = (static_cast<std::uint64_t>(width) * bitsPerPixel + 31) / 32 * 4;
        pixelBytes = rowBytes * static_cast<std::uint64_t>(height < 0 ? -height : height);
    } else if (compression <= 5) {
        pixelBytes = imageSize; // run-length or embedded JPEG/PNG data: its size is given
        if (pixelBytes == 0)
            return {};
    } else {
        return {};
    }
    // fileSize >= dataOffset was checked above, so this subtraction cannot wrap.
    if (pixelBytes > fileSize - dataOffset)
        return {};
    // The end comes from fileSize alone; the pixel check only rules out a header whose data cannot
    // fit in the file it describes.
    const std::uint64_t end = start + fileSize;
    return end <= bytes.End() ? End { end } : End {};
}

// Markers accepted as the segment right after the start of image; any other fourth byte rejects
// the JPEG signature.
bool MayBeFirstJpegSegment(std::uint8_t marker)
{
    return (marker >= 0xE0 && marker <= 0xEF) || (marker >= 0xC0 && marker <= 0xC2) || marker == 0xC4
        || marker == 0xDB || marker == 0xDD || marker == 0xFE;
}

// Markers with no length field; the walker steps over them as just their two bytes.
bool IsStandaloneJpegMarker(std::uint8_t marker)
{
    return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
}

// The offset of the marker that ends the entropy-coded data starting at pos.
End JpegEntropyEnd(PictureBytes& bytes, std::uint64_t pos)
{
    for (;;) {
        const std::span<const std::uint8_t> window = bytes.From(pos);
        if (window.empty())
            return {};
        // memchr looks for the next 0xFF across the whole window; a window without one is skipped
        // entirely and the next window read.
        const void* found = std::memchr(window.data(), 0xFF, window.size());
        if (found == nullptr) {
            pos += window.size();
            continue;
        }
        pos += static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(found) - window.data());
        // The byte after 0xFF may lie in the next window, so the pair is read afresh through At.
        const std::uint8_t* pair = bytes.At(pos, 2);
        if (pair == nullptr)
            return {};
        if (pair[1] == 0x00 || (pair[1] >= 0xD0 && pair[1] <= 0xD7))
            pos += 2; // a stuffed byte or a restart marker: the data goes on
        else if (pair[1] == 0xFF)
            pos += 1; // fill bytes before a marker
        else
            return pos;
    }
}

End JpegEnd(PictureBytes& bytes, std::uint64_t start)
{
    std::uint64_t pos = start + 2;
    // The closing 0xD9 marker counts only after at least one scan's entropy data has been walked,
    // so a bare table sequence is rejected.
    bool scanned = false;
    for (;;) {
        const std::uint8_t* marker = bytes.At(pos, 2);
        if (marker == nullptr || marker[0] != 0xFF)
            return {};
        // Fill bytes between segments are stepped over one at a time until a real marker code
        // follows.
        if (marker[1] == 0xFF) {
            ++pos; // fill byte
            continue;
        }
        const std::uint8_t code = marker[1];
        pos += 2;
        // The returned end includes the two marker bytes.
        if (code == 0xD9)
            return scanned ? End { pos } : End {};
        if (IsStandaloneJpegMarker(code))
            continue;
        // A non-standalone marker below 0xC0, or a repeated 0xD8 like the one that opened the
        // picture, cannot occur here and rejects the picture.
        if (code < 0xC0 || code == 0xD8)
            return {};
        const std::uint8_t* length = bytes.At(pos, 2);
        // The length counts its own two bytes, so anything under 2 is malformed; pos then moves
        // past the whole segment.
        if (length == nullptr || Be16(length) < 2)
            return {};
        pos += Be16(length);
        // A 0xDA segment is followed by entropy-coded data with no length, so the walk searches
        // that data for the next real marker.
        if (code == 0xDA) {
            const End dataEnd = JpegEntropyEnd(bytes, pos);
            if (!dataEnd)
                return {};
            pos = *dataEnd;
            scanned = true;
        }
    }
}

// Bytes per value for each field type; types past the table size to 0, so their values count as
// inline.
std::uint64_t TiffTypeSize(std::uint16_t type)
{
    static constexpr std::array<std::uint8_t, 14> kSizes = { 0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4 };
    return type < kSizes.size() ? kSizes[type] : 0;
}

// Walks every directory reachable from the first one through next-directory links and pointer
// tags, and records in m_furthest the furthest byte any directory, value or data block reaches,
// relative to the start.
class TiffWalker {
public:
    TiffWalker(PictureBytes& bytes, std::uint64_t start, bool bigEndian)
        : m_bytes(bytes)
        , m_start(start)
        , m_big(bigEndian)
    {
    }

    End Walk(std::uint32_t firstIfd)
    {
        // pending is a stack, so directories are walked depth-first; visited rejects loops through
        // repeated offsets.
        std::vector<std::uint32_t> pending { firstIfd };
        std::set<std::uint32_t> visited;
        while (!pending.empty()) {
            const std::uint32_t ifd = pending.back();
            pending.pop_back();
            // An offset of 0 ends a chain and is skipped once a directory has been walked, while a
            // first offset of 0 falls to the check below and rejects the picture.
            if (ifd == 0 && !visited.empty())
                continue;
            // Offsets below 8 point into the header itself.
            if (ifd < 8 || !visited.insert(ifd).second || visited.size() > kMaxDirectories
                || !WalkDirectory(ifd, pending))
                return {};
        }
        // The picture ends at the furthest byte seen; WalkDirectory already checks this against
        // the limit after each directory.
        const std::uint64_t end = m_start + m_furthest;
        return end <= m_bytes.End() ? End { end } : End {};
    }

private:
    // Caps both the directories walked and the pointer values taken from one entry, so a crafted
    // chain cannot grow the walk without bound.
    static constexpr std::size_t kMaxDirectories = 256;

    struct Entry {
        std::uint16_t tag = 0;
        std::uint16_t type = 0;
        std::uint32_t count = 0;
        // Inline values sit at the entry's own value slot; larger ones at the offset that slot
        // holds.
        std::uint64_t valueAt = 0; // relative to the start
    };

    std::optional<std::uint32_t> U16(std::uint64_t at)
    {
        const std::uint8_t* p = m_bytes.At(m_start + at, 2);
        if (p == nullptr)
            return {};
        return m_big ? Be16(p) : Le16(p);
    }
    std::optional<std::uint32_t> U32(std::uint64_t at)
    {
        const std::uint8_t* p = m_bytes.At(m_start + at, 4);
        if (p == nullptr)
            return {};
        return m_big ? Be32(p) : Le32(p);
    }
    // Only type 3 (two bytes per value) and types 4 and 13 (four bytes) are read; any other type
    // yields nothing, which callers treat as a malformed entry.
    std::optional<std::uint32_t> Value(const Entry& entry, std::uint32_t index)
    {
        if (entry.type == 3)
            return U16(entry.valueAt + 2ull * index);
        if (entry.type == 4 || entry.type == 13)
            return U32(entry.valueAt + 4ull * index);
        return {};
    }
    // m_furthest only grows, so walk order does not change the result.
    void Reach(std::uint64_t end) { m_furthest = std::max(m_furthest, end); }

    bool WalkDirectory(std::uint32_t ifd, std::vector<std::uint32_t>& pending)
    {
        // A directory with no entries is rejected.
        const auto count = U16(ifd);
        if (!count || *count == 0)
            return false;
        // Entries are 12 bytes each after a two-byte count, with the four-byte next offset after
        // them; for example, 5 entries at 8 end at 8 + 2 + 60 = 70 and the link ends at 74.
        const std::uint64_t entriesEnd = ifd + 2ull + 12ull * *count;
        const auto next = U32(entriesEnd);
        if (!next)
            return false;
        Reach(entriesEnd + 4);
        std::optional<Entry> offsets, sizes, jpegOffset, jpegSize;
        for (std::uint32_t i = 0; i < *count; ++i) {
            const std::uint64_t at = ifd + 2ull + 12ull * i;
            const auto tag = U16(at), type = U16(at + 2), valueCount = U32(at + 4);
            if (!tag || !type || !valueCount)
                return false;
            Entry entry { static_cast<std::uint16_t>(*tag), static_cast<std::uint16_t>(*type), *valueCount,
                at + 8 };
            const std::uint64_t valueBytes = TiffTypeSize(entry.type) * entry.count;
            // Values of more than four bytes live elsewhere and the slot holds their offset;
            // shorter ones stay inline at at + 8.
            if (valueBytes > 4) {
                const auto valueOffset = U32(at + 8);
                if (!valueOffset)
                    return false;
                entry.valueAt = *valueOffset;
                Reach(entry.valueAt + valueBytes);
            }
            // Entries are sorted by tag into offset and size roles; a later entry with the same
            // role replaces an earlier one in the same directory.
            if (entry.tag == 273 || entry.tag == 324)
                offsets = entry;
            else if (entry.tag == 279 || entry.tag == 325)
                sizes = entry;
            else if (entry.tag == 513)
                jpegOffset = entry;
            else if (entry.tag == 514)
                jpegSize = entry;
            else if (entry.tag == 330 || entry.tag == 34665 || entry.tag == 34853) {
                // Each value of a directory-pointer entry is queued as another directory; a value
                // of an unreadable type rejects the picture.
                for (std::uint32_t k = 0; k < entry.count && k < kMaxDirectories; ++k) {
                    const auto sub = Value(entry, k);
                    if (!sub)
                        return false;
                    pending.push_back(*sub);
                }
            }
        }
        // Checked before the data blocks are walked, so a directory whose values already pass the
        // limit fails early.
        if (m_start + m_furthest > m_bytes.End())
            return false;
        if (!ReachData(offsets, sizes) || !ReachData(jpegOffset, jpegSize))
            return false;
        // The next-directory link is pushed last, so it is walked before any pointer entries
        // queued from this directory.
        if (*next != 0)
            pending.push_back(*next);
        return true;
    }

    // The strips, tiles or embedded JPEG that a pair of offset and size entries names.
    bool ReachData(const std::optional<Entry>& offsets, const std::optional<Entry>& sizes)
    {
        if (!offsets || !sizes)
            return true;
        // Only as many pairs as both entries hold are used.
        const std::uint32_t n = std::min(offsets->count, sizes->count);
        for (std::uint32_t i = 0; i < n; ++i) {
            const auto offset = Value(*offsets, i), size = Value(*sizes, i);
            if (!offset || !size)
                return false;
            // Offset plus size is summed in 64 bits, so two large 32-bit values cannot wrap.
            Reach(std::uint64_t { *offset } + *size);
            if (m_start + m_furthest > m_bytes.End())
                return false;
        }
        return true;
    }

    PictureBytes& m_bytes;
    std::uint64_t m_start;
    bool m_big;
    // Starts at 8, so the header always counts toward the length.
    std::uint64_t m_furthest = 8;
};

End TiffEnd(PictureBytes& bytes, std::uint64_t start)
{
    const std::uint8_t* header = bytes.At(start, 8);
    if (header == nullptr)
        return {};
    // The byte order follows the first header byte, which PictureSignatureAt matched as one of the
    // two orders.
    const bool big = header[0] == 'M';
    return TiffWalker(bytes, start, big).Walk(big ? Be32(header + 4) : Le32(header + 4));
}

constexpr std::uint64_t kPlaceableHeaderBytes = 22;

bool PlaceableChecksumHolds(const std::uint8_t* header)
{
    std::uint16_t sum = 0;
    // The XOR of the first ten 16-bit words must equal the eleventh, at offset 20.
    for (int i = 0; i < 10; ++i)
        sum ^= Le16(header + 2 * i);
    return sum == Le16(header + 20);
}

constexpr std::uint64_t kWmfHeaderBytes = 18;

// Accepts type 1 or 2, a 9-word header and one of two version values.
bool IsWmfHeader(const std::uint8_t* h)
{
    const std::uint16_t type = Le16(h), headerWords = Le16(h + 2), version = Le16(h + 4);
    return (type == 1 || type == 2) && headerWords == 9 && (version == 0x0100 || version == 0x0300);
}

struct WmfRecords {
    std::uint64_t end = 0; // just past the end record
    // The size in 16-bit words of the largest record seen, which BareWmfEnd compares with the
    // header's own figure.
    std::uint32_t largestWords = 0;
    std::uint64_t count = 0; // the end record included
};

// Walks the records from pos to the end record; none may reach past limit.
std::optional<WmfRecords> WalkWmfRecords(PictureBytes& bytes, std::uint64_t pos, std::uint64_t limit)
{
    WmfRecords records;
    for (;;) {
        const std::uint8_t* record = bytes.At(pos, 6);
        if (record == nullptr)
            return {};
        // Each record starts with its size in 16-bit words; 3 words are the 6 bytes read here, so
        // a smaller size cannot be a record and would stall the walk.
        const std::uint32_t words = Le32(record);
        if (words < 3)
            return {};
        // For example, a 5-word record moves pos by 10 bytes.
        pos += 2ull * words;
        if (pos > limit)
            return {};
        records.largestWords = std::max(records.largestWords, words);
        ++records.count;
        if (Le16(record + 4) == 0) { // META_EOF
            records.end = pos;
            return records;
        }
    }
}

End PlaceableWmfEnd(PictureBytes& bytes, std::uint64_t start)
{
    const std::uint8_t* h = bytes.At(start, kPlaceableHeaderBytes + kWmfHeaderBytes);
    if (h == nullptr || !PlaceableChecksumHolds(h) || !IsWmfHeader(h + kPlaceableHeaderBytes))
        return {};
    // The checksum vouches for the header, so the records may run up to the size limit.
    const auto records = WalkWmfRecords(bytes, start + kPlaceableHeaderBytes + kWmfHeaderBytes, bytes.End());
    return records ? End { records->end } : End {};
}

// A metafile without the placeable header has no checksum to vouch for it, so its header's
// own fields must agree with the chain: the total size ends exactly at the end record, no
// record is larger than the largest the header names, and something is drawn before the end.
End BareWmfEnd(PictureBytes& bytes, std::uint64_t start)
{
    const std::uint8_t* h = bytes.At(start, kWmfHeaderBytes);
    if (h == nullptr || !IsWmfHeader(h))
        return {};
    // The header gives the total size in words; for example, 100 words make a 200-byte metafile.
    const std::uint64_t size = 2ull * Le32(h + 6);
    const std::uint32_t largestWords = Le32(h + 12);
    // The size must hold at least the header and two minimal 6-byte records, and fit within the
    // limit.
    if (size < kWmfHeaderBytes + 2 * 6 || size > bytes.End() - start || largestWords < 3)
        return {};
    const auto records = WalkWmfRecords(bytes, start + kWmfHeaderBytes, start + size);
    // A count of at least 2 means some record precedes the end record.
    if (!records || records->end != start + size || records->largestWords > largestWords
        || records->count < 2)
        return {};
    return records->end;
}

End WmfEnd(PictureBytes& bytes, std::uint64_t start)
{
    const std::uint8_t* key = bytes.At(start, 4);
    if (key == nullptr)
        return {};
    // The placeable key selects the walker; any other start is read as a bare metafile header.
    return Le32(key) == 0x9AC6CDD7 ? PlaceableWmfEnd(bytes, start) : BareWmfEnd(bytes, start);
}

constexpr std::uint32_t kEmrHeader = 1;
constexpr std::uint32_t kEmrEof = 14;
constexpr std::uint32_t kEmfHeaderMinimum = 88;

// The walk is limited to the total size the header states, and that size must fit the window.
End EmfEnd(PictureBytes& bytes, std::uint64_t start)
{
    const std::uint8_t* h = bytes.At(start, kEmfHeaderMinimum);
    // The first record must be the header record, with its signature at offset 40.
    if (h == nullptr || Le32(h) != kEmrHeader || std::memcmp(h + 40, " EMF", 4) != 0)
        return {};
    const std::uint32_t headerSize = Le32(h + 4);
    const std::uint32_t totalSize = Le32(h + 48);
    // The header and total sizes must be multiples of 4, and the total must hold the header.
    if (headerSize < kEmfHeaderMinimum || headerSize % 4 != 0 || totalSize < headerSize || totalSize % 4 != 0)
        return {};
    const std::uint64_t end = start + totalSize;
    if (end > bytes.End())
        return {};
    // Records follow the header; each has its type at 0 and its size at 4.
    for (std::uint64_t pos = start + headerSize; pos < end;) {
        const std::uint8_t* record = bytes.At(pos, 8);
        if (record == nullptr)
            return {};
        const std::uint32_t size = Le32(record + 4);
        if (size < 8 || size % 4 != 0)
            return {};
        pos += size;
        // The end record must finish exactly at the header's total size.
        if (Le32(record) == kEmrEof)
            return pos == end ? End { end } : End {};
    }
    // Running out of records before an end record rejects the picture.
    return {};
}

// Metafiles are accepted on their structure walk alone; every other format must also be decoded by
// the image component.
bool IsRaster(PictureFormat format)
{
    return format != PictureFormat::Wmf && format != PictureFormat::Emf;
}

// FNV-1a over the picture's bytes, and whether they could all be read.
std::optional<std::uint64_t> HashSlice(const InputFile& input, std::uint64_t start, std::uint64_t length)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    std::vector<std::uint8_t> buffer(kCopyBlockSize);
    for (std::uint64_t done = 0; done < length;) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBlockSize, length - done));
        const std::size_t got = input.ReadAt(start + done, std::span(buffer).first(piece));
        // A short read yields no hash, which makes HandleCandidate drop the candidate.
        if (got != piece)
            return {};
        for (std::size_t i = 0; i < got; ++i)
            hash = (hash ^ buffer[i]) * 0x100000001b3ull;
        done += got;
    }
    return hash;
}

// Equal length and hash could still belong to different bytes, so kept files are compared byte for
// byte.
bool SliceEqualsFile(
    const InputFile& input, std::uint64_t start, std::uint64_t length, const std::string& path)
{
    // A kept file that cannot be opened or has another length counts as different.
    InputFile kept;
    if (!kept.Open(path) || kept.Length() != length)
        return false;
    std::vector<std::uint8_t> a(kCopyBlockSize), b(kCopyBlockSize);
    for (std::uint64_t done = 0; done < length;) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBlockSize, length - done));
        if (input.ReadAt(start + done, std::span(a).first(piece)) != piece
            || kept.ReadAt(done, std::span(b).first(piece)) != piece
            || std::memcmp(a.data(), b.data(), piece) != 0)
            return false;
        done += piece;
    }
    return true;
}

// Copies the slice to a fresh name beside path and renames it into place, so path never
// holds a partial picture.
bool CopySliceToFile(
    const InputFile& input, std::uint64_t start, std::uint64_t length, const std::string& path)
{
    // Any file already at the partial name is removed first, so Create starts a fresh file.
    const std::string partial = path + ".partial";
    (void)unlink(partial.c_str());
    OutputFile out;
    if (!out.Create(partial))
        return false;
    std::vector<std::uint8_t> buffer(kCopyBlockSize);
    bool complete = true;
    for (std::uint64_t done = 0; done < length && complete;) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBlockSize, length - done));
        complete = input.ReadAt(start + done, std::span(buffer).first(piece)) == piece;
        out.Write(std::span(buffer).first(piece));
        done += piece;
    }
    // Only a complete copy that closed cleanly is renamed onto path; otherwise the partial file is
    // removed.
    if (!out.Close() || !complete || std::rename(partial.c_str(), path.c_str()) != 0) {
        (void)unlink(partial.c_str());
        return false;
    }
    return true;
}

// Decodes straight from the input when state.decodeFromInput is set; otherwise it writes a
// temporary candidate.<ext> in the work folder, loads that, and deletes it whatever the result.
bool RasterDecodes(PictureSalvageState& state, const InputFile& input, std::uint64_t start,
    std::uint64_t length, PictureFormat format)
{
    ImageComponent& images = *state.imageControl;
    const int code = images.FormatCode(PictureExtension(format));
    if (state.decodeFromInput)
        return images.LoadSlice(input, start, length, code);
    const std::string candidate = state.workFolder + "candidate." + std::string(PictureExtension(format));
    const bool decodes = CopySliceToFile(input, start, length, candidate) && images.Load(candidate, code);
    (void)unlink(candidate.c_str());
    return decodes;
}

bool AlreadyKept(const PictureSalvageState& state, const InputFile& input, std::uint64_t start,
    std::uint64_t length, std::uint64_t hash)
{
    // kept maps (length, hash) to file paths, and every path under that key is compared in full.
    const auto [first, last] = state.kept.equal_range({ length, hash });
    return std::any_of(
        first, last, [&](const auto& kept) { return SliceEqualsFile(input, start, length, kept.second); });
}

void HandleCandidate(PictureSalvageState& state, const InputFile& input, std::uint64_t start,
    PictureFormat format, const std::string& pictureFolder)
{
    // Zero means no walker accepted the bytes, so the signature was a false match.
    const std::uint64_t length = PictureLengthAt(input, start, format, state.pictureSizeLimit);
    if (length == 0)
        return;
    const auto hash = HashSlice(input, start, length);
    if (!hash)
        return;
    // The same bytes decoded when they were kept: a copy is not decoded again.
    if (AlreadyKept(state, input, start, length, *hash)) {
        // A repeated copy is skipped whole, like a kept picture, without decoding or charging it.
        state.resumeAt = start + length;
        return;
    }
    // Decoding comes before the budget, so only pictures that decode are charged.
    if (IsRaster(format) && !RasterDecodes(state, input, start, length, format))
        return;
    // When the budget refuses, the flag is set and the candidate dropped; later candidates still
    // call Charge.
    if (state.budget != nullptr && !state.budget->Charge(length)) {
        state.budgetReached = true;
        return;
    }
    // For example, pictureCounter 3 and a PNG give pictureFolder + "Image3.png".
    const std::string path = pictureFolder + "Image" + std::to_string(state.pictureCounter) + "."
        + std::string(PictureExtension(format));
    if (!CopySliceToFile(input, start, length, path))
        return;
    // The counter and the kept map change only after a successful copy, so a failed write uses no
    // name and adds no entry for a missing file.
    ++state.pictureCounter;
    state.kept.emplace(std::pair { length, *hash }, path);
    // What lies inside a kept picture (an Exif thumbnail, a bitmap in a metafile) is part of it.
    state.resumeAt = start + length;
}

#if defined(__SSE2__)
// Lanes equal to value become 0xFF, all others 0.
__m128i BytesEqual(__m128i bytes, std::uint8_t value)
{
    return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(value)));
}

// Unrolled over the table so that every comparison has its byte as a constant.
template <std::size_t... I>
__m128i AnySignatureStart(__m128i first, __m128i second, std::index_sequence<I...>)
{
    // Each term is 0xFF in lanes whose byte and the byte after it match one table entry; ORing all
    // nine terms marks lanes that match any entry.
    return (_mm_setzero_si128() | ...
        | _mm_and_si128(
            BytesEqual(first, kSignatureStarts[I].first), BytesEqual(second, kSignatureStarts[I].second)));
}
#endif

// Which of the 16 positions from bytes[0] start the first two bytes of a signature, as a bit
// mask; bytes[16] must be readable. Nearly every position fails this, so the signature tests
// and their calls are left for the few that pass.
std::uint32_t CandidateMask(const std::uint8_t* bytes)
{
#if defined(__SSE2__)
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    // The second load is offset by one, pairing each byte with its successor, which is why 17
    // bytes must be readable.
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 1));
    // movemask takes the top bit of each lane, so lane i becomes bit i.
    return static_cast<std::uint32_t>(_mm_movemask_epi8(
        AnySignatureStart(first, second, std::make_index_sequence<kSignatureStarts.size()> {})));
#else
    // Without SSE2 the same mask is built pair by pair.
    std::uint32_t mask = 0;
    for (int i = 0; i < 16; ++i) {
        for (const SignatureStart& start : kSignatureStarts)
            mask |= bytes[i] == start.first && bytes[i + 1] == start.second ? 1u << i : 0u;
    }
    return mask;
#endif
}

} // namespace

// Tests only the signature its first byte selects, on the bytes it is given; each branch checks
// the span's size itself, through Matches or an explicit bound.
PictureFormat PictureSignatureAt(std::span<const std::uint8_t> b)
{
    if (b.empty())
        return PictureFormat::None;
    // The first byte selects the one signature tested at a position.
    switch (b[0]) {
    case 0x42:
        // BMP also needs a known header size at offset 14 and a planes field of 1, read at 22 for
        // a 12-byte core header and at 26 otherwise.
        if (b.size() >= 30 && b[1] == 0x4D && IsBmpHeaderSize(Le32(&b[14])))
            return Le16(&b[Le32(&b[14]) == 12 ? 22 : 26]) == 1 ? PictureFormat::Bmp : PictureFormat::None;
        return PictureFormat::None;
    case 0xFF:
        // Any segment a decoder accepts after the start of image: APPn (JFIF, Exif, Adobe...),
        // tables, a frame header, a comment or a restart interval.
        return Matches(b, { 0xFF, 0xD8, 0xFF, -1 }) && MayBeFirstJpegSegment(b[3]) ? PictureFormat::Jpeg
                                                                                   : PictureFormat::None;
    case 0x49:
        return Matches(b, { 0x49, 0x49, 0x2A, 0x00 }) ? PictureFormat::Tiff : PictureFormat::None;
    case 0x4D:
        return Matches(b, { 0x4D, 0x4D, 0x00, 0x2A }) ? PictureFormat::Tiff : PictureFormat::None;
    case 0x89:
        return Matches(b, { 0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A }) ? PictureFormat::Png
                                                                              : PictureFormat::None;
    case 0x47:
        return Matches(b, { 0x47, 0x49, 0x46, 0x38, -1, 0x61 }) && (b[4] == '7' || b[4] == '9')
            ? PictureFormat::Gif
            : PictureFormat::None;
    case 0xD7:
        // The placeable form needs its key, two zero bytes after it, a checksum that holds, and a
        // metafile header right after its 22 bytes.
        return b.size() >= kPlaceableHeaderBytes + 6 && Matches(b, { 0xD7, 0xCD, 0xC6, 0x9A, 0x00, 0x00 })
                && PlaceableChecksumHolds(b.data()) && IsWmfHeader(&b[kPlaceableHeaderBytes])
            ? PictureFormat::Wmf
            : PictureFormat::None;
    case 0x01:
        // An EMF header record starts with type 1 and has its signature at offset 40; failing
        // that, a leading 0x01 is tried as a bare metafile header.
        if (b.size() >= 44 && Matches(b, { 0x01, 0x00, 0x00, 0x00 }) && std::memcmp(&b[40], " EMF", 4) == 0)
            return PictureFormat::Emf;
        [[fallthrough]];
    case 0x02:
        // A metafile header without the placeable header before it
        return b.size() >= kWmfHeaderBytes && IsWmfHeader(b.data()) ? PictureFormat::Wmf
                                                                    : PictureFormat::None;
    default:
        return PictureFormat::None;
    }
}

// These extensions name the files written and, through FormatCode, the format passed to the image
// component.
std::string_view PictureExtension(PictureFormat format)
{
    switch (format) {
    case PictureFormat::Bmp:
        return "bmp";
    case PictureFormat::Jpeg:
        return "jpg";
    case PictureFormat::Png:
        return "png";
    case PictureFormat::Gif:
        return "gif";
    case PictureFormat::Tiff:
        return "tif";
    case PictureFormat::Wmf:
        return "wmf";
    case PictureFormat::Emf:
        return "emf";
    case PictureFormat::None:
        break;
    }
    return "";
}

std::uint64_t PictureLengthAt(
    const InputFile& input, std::uint64_t start, PictureFormat format, std::uint64_t sizeLimit)
{
    // The walk is limited to sizeLimit bytes from start, or to the end of the input when that is
    // nearer.
    PictureBytes bytes(input, start, sizeLimit);
    End end;
    switch (format) {
    case PictureFormat::Png:
        end = PngEnd(bytes, start);
        break;
    case PictureFormat::Gif:
        end = GifEnd(bytes, start);
        break;
    case PictureFormat::Bmp:
        end = BmpEnd(bytes, start);
        break;
    case PictureFormat::Jpeg:
        end = JpegEnd(bytes, start);
        break;
    case PictureFormat::Tiff:
        end = TiffEnd(bytes, start);
        break;
    case PictureFormat::Wmf:
        end = WmfEnd(bytes, start);
        break;
    case PictureFormat::Emf:
        end = EmfEnd(bytes, start);
        break;
    case PictureFormat::None:
        break;
    }
    // For example, a walker ending at start + 500 within the window gives 500; a failed walk, an
    // end at start, or an end past the window gives 0.
    return end && *end > start && *end <= bytes.End() ? *end - start : 0;
}

// Tests each position of the block at or after state.resumeAt that can start a signature, in
// sixteen-byte steps while 17 bytes remain and byte by byte after that.
void ScanBlockForPictures(PictureSalvageState& state, std::span<const std::uint8_t> block,
    std::uint64_t blockOffset, const std::string& pictureFolder, const std::string& workFolder,
    const InputFile& input)
{
    (void)workFolder; // candidates are decoded in state.workFolder
    // Holds bytes read straight from the input when a signature would cross into the next block.
    std::array<std::uint8_t, kPictureSignatureBytes> tail {};
    const auto testAt = [&](std::size_t p) {
        const std::uint64_t offset = blockOffset + p;
        // Positions inside a kept picture or a skipped copy are not tested.
        if (offset < state.resumeAt)
            return;
        std::span<const std::uint8_t> bytes = block.subspan(p);
        if (bytes.size() < kPictureSignatureBytes) // the signature may run into the next block
            bytes = std::span(tail).first(input.ReadAt(offset, tail));
        const PictureFormat format
            = PictureSignatureAt(bytes.first(std::min(bytes.size(), kPictureSignatureBytes)));
        if (format != PictureFormat::None)
            HandleCandidate(state, input, offset, format, pictureFolder);
    };
    std::size_t p = 0;
    // Starts past a picture kept in an earlier block that runs into this one; min keeps p within
    // the block.
    if (state.resumeAt > blockOffset)
        p = static_cast<std::size_t>(std::min<std::uint64_t>(state.resumeAt - blockOffset, block.size()));
    // Most bytes cannot start a signature: sixteen of them are ruled out at once, by their
    // first two bytes.
    for (; p + 17 <= block.size(); p += 16) {
        // Each set bit is tested lowest first; mask &= mask - 1 clears it.
        for (std::uint32_t mask = CandidateMask(block.data() + p); mask != 0; mask &= mask - 1)
            testAt(p + static_cast<std::size_t>(__builtin_ctz(mask)));
        // resumeAt may move while the mask is worked through, and testAt skips the bits below it;
        // p is then set so the step of 16 lands on resumeAt or on the block end.
        if (state.resumeAt > blockOffset + p + 16) // a picture was kept: go on after it
            p = static_cast<std::size_t>(std::min<std::uint64_t>(state.resumeAt - blockOffset, block.size()))
                - 16;
    }
    // The last 16 or fewer bytes lack the 17th byte the mask needs, so each is checked against the
    // first-byte table instead.
    for (; p < block.size(); ++p) {
        if (kMayStartSignature[block[p]])
            testAt(p);
    }
}

// Sets up the pictures folder and a newly named work folder, scans the whole input, then removes
// the work folder and, when nothing was kept, the pictures folder.
void SalvagePictures(PictureSalvageState& state, const InputFile& input, const std::string& outputFolder,
    ProgressSink& progress)
{
    progress.AppendStatusText("Extracting images...\r\n");
    const std::string pictureFolder = WithTrailingSeparator(outputFolder) + "pictures/";
    (void)mkdir(pictureFolder.c_str(), 0777);
    // A freshly named folder under the temp path holds this run's candidate files.
    state.workFolder = TempFolderPath() + NewGuidName() + "/";
    (void)mkdir(state.workFolder.c_str(), 0700);

    if (!input.IsOpen())
        return;
    const std::uint64_t length = input.Length();
    const std::string lengthText = std::to_string(length);
    ScanBlocks(input, length, [&](const ScannedBlock& block) {
        // Progress is shown only for blocks not marked partial, as offset and length and as a
        // percentage; for example, offset 50 of 200 gives 25.
        if (!block.partial) {
            progress.SetStatusText(std::to_string(block.offset) + "\\" + lengthText);
            progress.SetPosition(static_cast<int>(block.offset * 100 / length));
        }
        ScanBlockForPictures(state, block.bytes, block.offset, pictureFolder, state.workFolder, input);
    });
    progress.SetStatusText("");
    progress.SetPosition(0);
    (void)RemoveFolderTreeStopOnError(state.workFolder);
    progress.AppendStatusText("Extracting images done...\r\n");
    std::vector<std::string> pictures;
    // An empty pictures folder is removed, so a run that keeps no picture leaves no folder behind.
    ListFolderFiles(pictureFolder, pictures);
    if (pictures.empty())
        (void)rmdir(pictureFolder.c_str());
}

} // namespace quorvex
