#include "binarydoc/compound_file_parser.h"

#include "binarydoc/blank_document_template.h"
#include "binarydoc/compound_storage.h"
#include "common/block_scanner.h"
#include "common/byte_order.h"
#include "common/file_kind.h"
#include "common/folder_helpers.h"
#include "common/output_file.h"
#include "common/paths.h"
#include "common/temp_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>

namespace quorvex {
namespace {

constexpr std::uint32_t kBlockSize = 65536;
constexpr std::size_t kHeaderDifatEntries = 109;
constexpr std::size_t kHeaderDifatOffset = 0x4C;
constexpr std::size_t kFirstDirSectorOffset = 0x30;
constexpr std::size_t kFirstDifatSectorOffset = 0x44;
constexpr std::size_t kEntriesPerSector = kSectorSize / 4;
constexpr std::size_t kDirectoryEntriesSearched = 512;
constexpr std::size_t kMiniFatStartOffset = 0x3C;
constexpr std::size_t kMiniFatCountOffset = 0x40;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;

std::uint64_t SectorOffset(std::int64_t sector)
{
    return (static_cast<std::uint64_t>(sector) + 1) * kSectorSize;
}

std::int32_t SectorEntry(const std::uint8_t* sector, std::size_t index)
{
    return static_cast<std::int32_t>(LoadU32LE(sector + index * 4));
}

// Directory entry names are UTF-16 and read up to their first zero code unit.
std::u16string DirectoryEntryName(const std::uint8_t* entry)
{
    std::u16string name;
    for (std::size_t i = 0; i < 32; ++i) {
        const char16_t unit = LoadU16LE(entry + 2 * i);
        if (unit == 0)
            break;
        name.push_back(unit);
    }
    return name;
}

// A sector of FAT entries lists the FAT sectors themselves; sector 0 is taken as a FAT sector
// only then, because a zeroed header lists sector 0 in every position.
bool HoldsFatSectorMark(std::span<const std::uint8_t, kSectorSize> sector)
{
    for (std::size_t e = 0; e < kEntriesPerSector; ++e) {
        if (SectorEntry(sector.data(), e) == kFatSectorMark)
            return true;
    }
    return false;
}

// The entries of a directory that are the root entry's own children: the root's child and
// every entry reached from it through left and right siblings (not through a storage's child).
std::unordered_set<std::uint32_t> RootChildren(std::span<const std::uint8_t> directory)
{
    std::unordered_set<std::uint32_t> children;
    const std::uint32_t count = static_cast<std::uint32_t>(directory.size() / kDirectoryEntrySize);
    if (count == 0 || directory[0x42] != 5)
        return children;
    std::vector<std::uint32_t> pending { LoadU32LE(directory.data() + 0x4C) };
    while (!pending.empty()) {
        const std::uint32_t id = pending.back();
        pending.pop_back();
        if (id == kNoStream || id == 0 || id >= count || !children.insert(id).second)
            continue;
        const std::uint8_t* entry = directory.data() + id * kDirectoryEntrySize;
        pending.push_back(LoadU32LE(entry + 0x44));
        pending.push_back(LoadU32LE(entry + 0x48));
    }
    return children;
}

// Whether an entry's name is the given name, terminator included, but for at most one code unit:
// a damaged byte in a long name leaves it readable ("WordDocument" with one letter changed).
bool NamedAlmost(const std::uint8_t* entry, std::u16string_view name)
{
    std::size_t differences = 0;
    for (std::size_t i = 0; i <= name.size() && i < 32; ++i) {
        const char16_t expected = i < name.size() ? name[i] : u'\0';
        differences += LoadU16LE(entry + 2 * i) != expected ? 1 : 0;
    }
    return differences <= 1;
}

bool BeginsWithRootEntryName(const std::uint8_t* sector)
{
    static constexpr std::uint8_t kRootEntry[]
        = { 'R', 0, 'o', 0, 'o', 0, 't', 0, ' ', 0, 'E', 0, 'n', 0, 't', 0, 'r', 0, 'y', 0 };
    return std::memcmp(sector, kRootEntry, sizeof kRootEntry) == 0;
}

// A FAT sector overwritten with other bytes holds few entries that are links inside the FAT's
// reach or marks; one with a damaged entry here and there is still the FAT.
bool WasOverwritten(std::span<const std::int32_t> entries, std::size_t reach)
{
    const auto entriesOfAFat = std::count_if(entries.begin(), entries.end(), [&](std::int32_t e) {
        return e >= kDifatSectorMark && (e < 0 || static_cast<std::size_t>(e) < reach);
    });
    return static_cast<std::size_t>(entriesOfAFat) < entries.size() * 3 / 4;
}

// The lowest sector at or after s that nothing has taken yet, each found in near-constant
// time (taken sectors point on to the next that may be free).
class FreeSectors {
public:
    explicit FreeSectors(std::size_t count)
        : m_next(count + 1)
    {
        for (std::size_t s = 0; s <= count; ++s)
            m_next[s] = static_cast<std::uint32_t>(s);
    }
    bool IsFree(std::size_t s) const { return m_next[s] == s; }
    void Take(std::size_t s) { m_next[s] = static_cast<std::uint32_t>(s + 1); }
    // count when every sector from s on is taken.
    std::size_t FirstFreeFrom(std::size_t s)
    {
        std::size_t root = s;
        while (m_next[root] != root)
            root = m_next[root];
        while (m_next[s] != root) {
            const std::size_t next = m_next[s];
            m_next[s] = static_cast<std::uint32_t>(root);
            s = next;
        }
        return root;
    }

private:
    std::vector<std::uint32_t> m_next; // a compound file has fewer than 2^32 sectors
};

// A stream's first sector and how many sectors it takes.
struct SectorRun {
    std::size_t start;
    std::size_t sectors;
};

} // namespace

// A sector of directory entries: four entries of 128 bytes, each unused or naming a storage or
// a stream with a name that ends where its length says.
bool LooksLikeDirectorySector(std::span<const std::uint8_t> sector)
{
    constexpr std::size_t kNameLengthOffset = 64, kTypeOffset = 66, kColorOffset = 67;
    bool named = false;
    for (std::size_t at = 0; at + kDirectoryEntrySize <= sector.size(); at += kDirectoryEntrySize) {
        const std::span<const std::uint8_t> entry = sector.subspan(at, kDirectoryEntrySize);
        const std::uint16_t nameLength = LoadU16LE(entry.data() + kNameLengthOffset);
        const std::uint8_t type = entry[kTypeOffset];
        if (type == 0 && nameLength == 0)
            continue;
        if ((type != 1 && type != 2 && type != 5) || entry[kColorOffset] > 1 || nameLength < 4
            || nameLength > kNameLengthOffset || nameLength % 2 != 0
            || LoadU16LE(entry.data() + nameLength - 2) != 0)
            return false;
        named = true;
    }
    return named;
}

CQuorvexCompoundFileParser::CQuorvexCompoundFileParser(ProgressSink* progress)
    : m_pProgress(progress)
{
}

CQuorvexCompoundFileParser::~CQuorvexCompoundFileParser()
{
    m_file.Close();
    try {
        RemoveFolderTree(TempFolderPath() + "santemp/");
    } catch (...) {
        // no temporary folder was ever made, so there is nothing to remove
    }
}

std::string CQuorvexCompoundFileParser::SantempFolderPath()
{
    std::string path = TempFolderPath() + "santemp/";
    (void)mkdir(path.c_str(), 0700);
    return path;
}

Outcome CQuorvexCompoundFileParser::OpenInput(const std::string& path)
{
    if (!m_file.Open(path))
        return Outcome::Failed(std::string("Unable to open source file: ") + std::strerror(errno));
    const auto length = static_cast<std::uint32_t>(m_file.Length());
    m_nBase = static_cast<std::uint32_t>(FindCompoundFileOffset(m_file).value_or(0));
    if (m_nBase > length)
        m_nBase = 0;
    m_nFileLength = length - m_nBase;
    return Outcome::Done();
}

void CQuorvexCompoundFileParser::WriteBlankTemplate(const std::string& path)
{
    const auto bytes = BlankDocumentTemplate();
    (void)WriteWholeFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

ProgressSink& CQuorvexCompoundFileParser::Progress()
{
    return m_pProgress != nullptr ? *m_pProgress : m_noProgress;
}

std::size_t CQuorvexCompoundFileParser::ReadInput(std::uint64_t offset, std::span<std::uint8_t> buffer) const
{
    if (offset >= m_nFileLength)
        return 0;
    const std::uint64_t available = m_nFileLength - offset;
    return m_file.ReadAt(m_nBase + offset,
        buffer.first(static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), available))));
}

// Sectors whose first byte lies inside the input: only their FAT entries are ever looked up.
std::uint64_t CQuorvexCompoundFileParser::AddressableSectorCount() const
{
    return m_nFileLength == 0 ? 0 : (m_nFileLength - 1) / kSectorSize;
}

// Once the FAT sectors listed so far hold an entry for every addressable sector, further
// entries could never be looked up; stopping there bounds memory on a DIFAT that lists the
// same sectors over and over.
bool CQuorvexCompoundFileParser::FatListIsFull(std::size_t validFatSectors) const
{
    return validFatSectors * kEntriesPerSector >= AddressableSectorCount();
}

Outcome CQuorvexCompoundFileParser::LoadHeaderAndFat()
{
    m_fat.clear();
    m_fatLaidOut = false;
    if (m_file.Length() < kSectorSize)
        return Outcome::Failed("file too small: " + FormatCount(m_file.Length())
            + " bytes, where a compound file header alone takes 512");
    m_header.fill(0);
    ReadInput(0, m_header);
    std::array<std::uint8_t, 4> field {};
    ReadInput(kFirstDirSectorOffset, field);
    m_nFirstDirSector = static_cast<std::int32_t>(LoadU32LE(field.data()));

    auto isLoadable = [this](std::int32_t s) { return s >= 0 && SectorOffset(s) < m_nFileLength; };
    // Sector 0 is a FAT sector when it marks itself as one, or when it was overwritten and the
    // header is not a zeroed one (which lists sector 0 in every place).
    std::array<std::uint8_t, kSectorSize> sectorZero {};
    const bool sectorZeroRead = ReadInput(SectorOffset(0), sectorZero) == kSectorSize;
    std::array<std::int32_t, kEntriesPerSector> sectorZeroEntries {};
    for (std::size_t e = 0; e < kEntriesPerSector; ++e)
        sectorZeroEntries[e] = SectorEntry(sectorZero.data(), e);
    bool headerListsOnlyZeros = true;
    for (std::size_t i = 0; i < kHeaderDifatEntries; ++i)
        headerListsOnlyZeros &= SectorEntry(m_header.data() + kHeaderDifatOffset, i) == 0;
    const bool sectorZeroIsFat = sectorZeroRead
        && (HoldsFatSectorMark(sectorZero)
            || (!headerListsOnlyZeros
                && WasOverwritten(sectorZeroEntries, static_cast<std::size_t>(AddressableSectorCount()))));
    bool sectorZeroTaken = false;
    std::vector<std::int32_t> fatSectors;
    std::size_t validFatSectors = 0;
    for (std::size_t i = 0; i < kHeaderDifatEntries && !FatListIsFull(validFatSectors); ++i) {
        Progress().SetPosition(static_cast<int>(i * 100 / kHeaderDifatEntries));
        const std::int32_t sector = SectorEntry(m_header.data() + kHeaderDifatOffset, i);
        const bool takeZero = sector == 0 && sectorZeroIsFat && !sectorZeroTaken;
        sectorZeroTaken |= takeZero;
        if (sector > 0 || takeZero) {
            fatSectors.push_back(sector);
            validFatSectors += isLoadable(sector);
        }
    }
    std::vector<std::int32_t> difatSectors;
    ReadDifatChain(
        SectorEntry(m_header.data() + kFirstDifatSectorOffset, 0), fatSectors, validFatSectors, difatSectors);
    LoadFatSectors(fatSectors);
    LayOutOverwrittenFatSectors(fatSectors, difatSectors);
    MendDamagedEntries();
    return FatSectorsOutsideTheFile(fatSectors);
}

Outcome CQuorvexCompoundFileParser::FatSectorsOutsideTheFile(
    const std::vector<std::int32_t>& fatSectors) const
{
    std::size_t outside = 0;
    std::int32_t first = 0;
    for (const std::int32_t s : fatSectors) {
        if (SectorOffset(s) >= m_nFileLength && outside++ == 0)
            first = s;
    }
    if (outside == 0)
        return Outcome::Done();
    std::string reason = "FAT sector " + FormatCount(static_cast<std::uint32_t>(first))
        + " lies beyond the end of the file (" + FormatCount(m_nFileLength) + " bytes)";
    if (outside > 1)
        reason += ", and " + FormatCount(outside - 1) + " more";
    return Outcome::Partial(reason);
}

void CQuorvexCompoundFileParser::ReadDifatChain(std::int32_t difatSector,
    std::vector<std::int32_t>& fatSectors, std::size_t& validFatSectors,
    std::vector<std::int32_t>& difatSectors)
{
    std::vector<bool> visited(AddressableSectorCount());
    std::array<std::uint8_t, kSectorSize> sector {};
    for (std::int32_t d = difatSector; d > 0 && !FatListIsFull(validFatSectors);) {
        if (SectorOffset(d) >= m_nFileLength)
            break;
        visited[static_cast<std::size_t>(d)] = true;
        difatSectors.push_back(d);
        ReadInput(SectorOffset(d), sector);
        for (std::size_t e = 0; e + 1 < kEntriesPerSector; ++e) {
            Progress().SetPosition(static_cast<int>(e * 100 / kEntriesPerSector));
            const std::int32_t fatSector = SectorEntry(sector.data(), e);
            if (fatSector > 0) {
                fatSectors.push_back(fatSector);
                validFatSectors += fatSector > 0 && SectorOffset(fatSector) < m_nFileLength;
            }
        }
        const std::int32_t next = SectorEntry(sector.data(), kEntriesPerSector - 1);
        if (next > 0 && static_cast<std::size_t>(next) < visited.size()
            && visited[static_cast<std::size_t>(next)])
            break;
        d = next;
    }
}

// A FAT sector outside the input adds no entries, so the entries of the FAT sectors after it
// move down: that is how the damaged file's own readers saw it too.
void CQuorvexCompoundFileParser::LoadFatSectors(const std::vector<std::int32_t>& fatSectors)
{
    std::array<std::uint8_t, kSectorSize> sector {};
    const std::uint64_t needed = AddressableSectorCount();
    for (std::size_t k = 0; k < fatSectors.size() && m_fat.size() < needed; ++k) {
        Progress().SetPosition(static_cast<int>(k * 100 / fatSectors.size()));
        const std::int32_t s = fatSectors[k];
        if (s < 0 || SectorOffset(s) >= m_nFileLength)
            continue;
        ReadInput(SectorOffset(s), sector); // a short read keeps the previous sector's bytes
        for (std::size_t e = 0; e < kEntriesPerSector; ++e)
            m_fat.push_back(SectorEntry(sector.data(), e));
    }
}

// The FAT sectors that were overwritten get the entries of a layout made from the directory:
// each stream in the sectors from its first on that nothing else takes, as a file written
// stream by stream lies. Their chains then lead through the sectors most likely theirs rather
// than on through whatever follows. Sound FAT sectors keep their entries.
void CQuorvexCompoundFileParser::LayOutOverwrittenFatSectors(
    const std::vector<std::int32_t>& fatSectors, const std::vector<std::int32_t>& difatSectors)
{
    // Links reach as far as the FAT sectors listed cover, also those a cut file lost.
    const std::size_t reach = std::max(m_fat.size(), fatSectors.size() * kEntriesPerSector);
    std::vector<std::size_t> overwritten;
    for (std::size_t first = 0; first < m_fat.size(); first += kEntriesPerSector) {
        if (WasOverwritten(std::span(m_fat).subspan(first, kEntriesPerSector), reach))
            overwritten.push_back(first);
    }
    if (overwritten.empty())
        return;
    m_fatLaidOut = true;
    const std::vector<std::int32_t> laid = LaidOutFat(fatSectors, difatSectors);
    for (const std::size_t first : overwritten) {
        for (std::size_t s = first; s < first + kEntriesPerSector; ++s)
            m_fat[s] = s < laid.size() ? laid[s] : kFreeSector;
    }
}

std::vector<std::int32_t> CQuorvexCompoundFileParser::LaidOutFat(
    const std::vector<std::int32_t>& fatSectors, const std::vector<std::int32_t>& difatSectors)
{
    const auto count = static_cast<std::size_t>(AddressableSectorCount());
    std::vector<std::int32_t> laid(count, kFreeSector);
    FreeSectors free(count);
    auto inFile = [&](std::int64_t s) { return s >= 0 && static_cast<std::uint64_t>(s) < count; };
    auto mark = [&](std::int32_t s, std::int32_t value) {
        if (inFile(s) && free.IsFree(static_cast<std::size_t>(s))) {
            laid[static_cast<std::size_t>(s)] = value;
            free.Take(static_cast<std::size_t>(s));
        }
    };
    for (const std::int32_t s : fatSectors)
        mark(s, kFatSectorMark);
    for (const std::int32_t s : difatSectors)
        mark(s, kDifatSectorMark);

    // The directory: the header's first sector, then every other sector that holds directory
    // entries, in the order they lie.
    std::vector<std::size_t> directory;
    if (inFile(m_nFirstDirSector))
        directory.push_back(static_cast<std::size_t>(m_nFirstDirSector));
    std::vector<std::uint8_t> block(kBlockSize);
    for (std::uint64_t offset = kSectorSize; offset < SectorOffset(static_cast<std::int64_t>(count));
         offset += block.size()) {
        const std::size_t got = ReadInput(offset, block);
        for (std::size_t at = 0; at + kSectorSize <= got; at += kSectorSize) {
            const std::size_t s = static_cast<std::size_t>((offset + at) / kSectorSize - 1);
            if (s < count && (directory.empty() || s != directory.front()) && free.IsFree(s)
                && LooksLikeDirectorySector(std::span(block).subspan(at, kSectorSize)))
                directory.push_back(s);
        }
        if (got < block.size())
            break;
    }
    if (directory.empty())
        return laid;

    // What the directory's entries say is in the FAT's sectors: streams from the mini stream's
    // cutoff up, and the root entry's mini stream; the mini FAT, as the header gives it.
    std::vector<SectorRun> runs;
    auto addRun = [&](std::int64_t start, std::uint64_t sectors) {
        if (inFile(start) && sectors > 0)
            runs.push_back({ static_cast<std::size_t>(start),
                static_cast<std::size_t>(std::min<std::uint64_t>(sectors, count)) });
    };
    std::array<std::uint8_t, kSectorSize> sector {};
    for (const std::size_t d : directory) {
        ReadInput(SectorOffset(static_cast<std::int64_t>(d)), sector);
        for (std::size_t at = 0; at + kDirectoryEntrySize <= kSectorSize; at += kDirectoryEntrySize) {
            const std::uint8_t* entry = sector.data() + at;
            const std::uint8_t type = entry[0x42];
            const auto start = static_cast<std::int32_t>(LoadU32LE(entry + 0x74));
            const std::uint32_t size = LoadU32LE(entry + 0x78);
            if ((type == 2 && size >= kMiniStreamCutoff) || type == 5)
                addRun(start, (std::uint64_t { size } + kSectorSize - 1) / kSectorSize);
        }
    }
    addRun(static_cast<std::int32_t>(LoadU32LE(m_header.data() + kMiniFatStartOffset)),
        LoadU32LE(m_header.data() + kMiniFatCountOffset));

    for (std::size_t i = 0; i < directory.size(); ++i) {
        laid[directory[i]]
            = i + 1 < directory.size() ? static_cast<std::int32_t>(directory[i + 1]) : kEndOfChain;
        free.Take(directory[i]);
    }
    // Every run's first sector is its own; a second run from the same sector is a copy.
    std::erase_if(runs, [&](const SectorRun& run) {
        if (!free.IsFree(run.start))
            return true;
        free.Take(run.start);
        return false;
    });
    // The long streams first: a short one that grew after them (the mini stream, often) goes
    // on past them.
    std::stable_sort(runs.begin(), runs.end(),
        [](const SectorRun& a, const SectorRun& b) { return a.sectors > b.sectors; });
    for (const SectorRun& run : runs) {
        std::size_t last = run.start;
        for (std::size_t have = 1; have < run.sectors; ++have) {
            const std::size_t next = free.FirstFreeFrom(last + 1);
            if (next >= count)
                break;
            laid[last] = static_cast<std::int32_t>(next);
            free.Take(next);
            last = next;
        }
        laid[last] = kEndOfChain;
    }
    return laid;
}

// In a file of at most 2^16 sectors every sound entry has a high half of all zeros (a link) or
// all ones (a mark): an entry with any other high half was damaged there, and its low half is
// still the link (when it names a sector no other entry names) or the mark. A link past every
// sector the FAT can describe was damaged in its low half: the link is a sector inside the
// file that differs from it in one byte and that no other entry names, the sector right after
// the entry's own when that is one (streams are mostly written in order), else the only one.
// Links inside the FAT's reach but past the end of the file are left: a cut file has them.
void CQuorvexCompoundFileParser::MendDamagedEntries()
{
    const std::size_t count = std::min<std::size_t>(m_fat.size(), AddressableSectorCount());
    if (count > 0x10000)
        return;
    std::vector<bool> named = SectorsLinkedTo(count);
    auto unnamedSectorBesides
        = [&](std::size_t s, std::uint32_t link) { return link < count && link != s && !named[link]; };
    for (std::size_t s = 0; s < count; ++s) {
        const auto entry = static_cast<std::uint32_t>(m_fat[s]);
        const std::uint32_t high = entry >> 16, low = entry & 0xFFFF;
        if (high == 0xFFFF)
            continue;
        if (high != 0) {
            if (low >= 0x10000 + kDifatSectorMark) {
                m_fat[s] = static_cast<std::int32_t>(low) - 0x10000;
            } else if (unnamedSectorBesides(s, low)) {
                m_fat[s] = static_cast<std::int32_t>(low);
                named[low] = true;
            }
            continue;
        }
        if (low < m_fat.size())
            continue;
        std::vector<std::uint32_t> links;
        for (const std::uint32_t keep : { 0xFF00u, 0x00FFu }) {
            for (std::uint32_t byte = 0; byte < 0x100; ++byte) {
                const std::uint32_t link = (low & keep) | (keep == 0xFF00u ? byte : byte << 8);
                if (link != low && unnamedSectorBesides(s, link))
                    links.push_back(link);
            }
        }
        const auto next = std::find(links.begin(), links.end(), static_cast<std::uint32_t>(s + 1));
        if (next != links.end() || links.size() == 1) {
            const std::uint32_t link = next != links.end() ? *next : links.front();
            m_fat[s] = static_cast<std::int32_t>(link);
            named[link] = true;
        }
    }
}

std::vector<bool> CQuorvexCompoundFileParser::SectorsLinkedTo(std::size_t count) const
{
    std::vector<bool> linked(count);
    for (std::size_t s = 0; s < std::min(count, m_fat.size()); ++s) {
        if (m_fat[s] >= 0 && static_cast<std::size_t>(m_fat[s]) < count)
            linked[static_cast<std::size_t>(m_fat[s])] = true;
    }
    return linked;
}

std::string CQuorvexCompoundFileParser::ExtractChain(std::int32_t s)
{
    if (s < 0 || SectorOffset(s) > m_nFileLength)
        return {};
    const std::string path = SantempFolderPath() + NewGuidName();
    OutputFile out;
    if (!out.Create(path))
        return {};
    std::vector<bool> visited(AddressableSectorCount());
    std::array<std::uint8_t, kSectorSize> sector {};
    std::uint64_t last = 0;
    std::int32_t next = 0;
    for (;;) {
        const std::uint64_t off = SectorOffset(s);
        if (off >= m_nFileLength)
            break; // also every sector too far out to have been visited
        if (visited[static_cast<std::size_t>(s)])
            break;
        visited[static_cast<std::size_t>(s)] = true;
        const std::size_t got = ReadInput(off, sector);
        out.Write(std::span(sector).first(got));
        last = off;
        if (static_cast<std::size_t>(s) >= m_fat.size())
            break;
        next = m_fat[static_cast<std::size_t>(s)];
        if (next < 0)
            break;
        s = next;
    }
    // Only ENDOFCHAIN ends a stream for sure; anywhere else it goes on in the sectors after.
    if (last != 0 && next != kEndOfChain) {
        std::vector<std::uint8_t> block(kBlockSize);
        for (std::uint64_t pos = last + kSectorSize; pos < m_nFileLength;) {
            const std::size_t got = ReadInput(pos, block);
            if (got == 0)
                break;
            out.Write(std::span(block).first(got));
            pos += got;
        }
    }
    out.Close();
    return path;
}

// The sectors of a chain as the FAT links them, ending at the first sector outside the file or
// the FAT, at a repeated sector, or after maxSectors.
std::vector<std::int32_t> CQuorvexCompoundFileParser::StrictChain(
    std::int32_t s, std::size_t maxSectors) const
{
    std::vector<std::int32_t> chain;
    std::vector<bool> visited(AddressableSectorCount());
    // Every sector inside the file is below visited.size().
    auto readable = [&](std::int32_t sector) {
        return sector >= 0 && SectorOffset(sector) < m_nFileLength
            && !visited[static_cast<std::size_t>(sector)];
    };
    while (chain.size() < maxSectors && readable(s)) {
        chain.push_back(s);
        visited[static_cast<std::size_t>(s)] = true;
        // The last sector needs no FAT entry of its own to be read.
        if (static_cast<std::size_t>(s) >= m_fat.size())
            break;
        s = m_fat[static_cast<std::size_t>(s)];
    }
    return chain;
}

std::string CQuorvexCompoundFileParser::ExtractMiniStream(
    std::int32_t start, std::uint32_t size, std::int32_t rootStart)
{
    if (start < 0 || rootStart < 0 || size == 0 || m_fat.empty())
        return {};
    const auto miniFatCount = static_cast<std::size_t>(LoadU32LE(m_header.data() + kMiniFatCountOffset));
    const std::vector<std::int32_t> miniFatSectors
        = StrictChain(static_cast<std::int32_t>(LoadU32LE(m_header.data() + kMiniFatStartOffset)),
            std::min<std::size_t>(miniFatCount, AddressableSectorCount()));
    // Mini sector m lies in the root's chain at byte m * 64; no more of the chain than the
    // mini FAT can address is needed.
    const std::vector<std::int32_t> rootChain
        = StrictChain(rootStart, miniFatSectors.size() * kEntriesPerSector * kMiniSectorSize / kSectorSize);
    std::vector<std::uint8_t> bytes;
    std::array<std::uint8_t, kSectorSize> sector {};
    std::array<std::uint8_t, 4> entry {};
    std::unordered_set<std::int32_t> visited;
    for (std::int32_t m = start; m >= 0 && bytes.size() < size && visited.insert(m).second;) {
        const std::uint64_t at = static_cast<std::uint64_t>(m) * kMiniSectorSize;
        if (at / kSectorSize >= rootChain.size())
            break;
        ReadInput(SectorOffset(rootChain[at / kSectorSize]), sector);
        const std::size_t take = std::min<std::size_t>(kMiniSectorSize, size - bytes.size());
        bytes.insert(bytes.end(), sector.begin() + static_cast<std::ptrdiff_t>(at % kSectorSize),
            sector.begin() + static_cast<std::ptrdiff_t>(at % kSectorSize + take));
        const std::uint64_t entryAt = static_cast<std::uint64_t>(m) * 4;
        if (entryAt / kSectorSize >= miniFatSectors.size())
            break;
        if (ReadInput(SectorOffset(miniFatSectors[entryAt / kSectorSize]) + entryAt % kSectorSize, entry)
            != 4)
            break;
        m = static_cast<std::int32_t>(LoadU32LE(entry.data()));
    }
    if (bytes.empty())
        return {};
    const std::string path = SantempFolderPath() + NewGuidName();
    if (!WriteWholeFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())))
        return {};
    return path;
}

std::string CQuorvexCompoundFileParser::ExtractStream(
    std::int32_t start, std::uint32_t size, std::int32_t rootStart)
{
    if (start < 0)
        return {};
    if (size > 0 && size < kMiniStreamCutoff) {
        std::string mini = ExtractMiniStream(start, size, rootStart);
        if (!mini.empty())
            return mini;
    }
    return ExtractChain(start);
}

bool CQuorvexCompoundFileParser::ScanForRootEntries(std::vector<std::uint32_t>& list)
{
    const std::size_t before = list.size();
    // Sector starts of the compound file, wherever it starts in the input.
    const std::size_t phase = m_nBase % kSectorSize;
    ScanBlocks(m_file, static_cast<std::uint64_t>(m_nBase) + m_nFileLength, [&](const ScannedBlock& block) {
        for (std::size_t p = phase; p + kSectorSize <= block.bytes.size(); p += kSectorSize) {
            if (BeginsWithRootEntryName(block.bytes.data() + p))
                list.push_back(static_cast<std::uint32_t>(block.offset + p));
        }
    });
    return list.size() > before;
}

WordStreamSectors CQuorvexCompoundFileParser::FindWordStreams(const InputFile& file, std::uint32_t offset)
{
    std::vector<std::uint8_t> directory(kDirectoryEntriesSearched * kDirectoryEntrySize, 0);
    (void)file.ReadAt(offset, directory);
    WordStreamSectors found;
    if (directory[0x42] == 5)
        found.root = static_cast<std::int32_t>(LoadU32LE(directory.data() + 0x74));
    const std::unordered_set<std::uint32_t> ownChildren = RootChildren(directory);
    // Rank 0: not seen; 1: seen anywhere; 2: seen among the root's own children. The main
    // stream's rank is doubled and lowered by one for a name with one damaged letter, so that the
    // root's own stream still wins over an embedded object's with its name whole.
    int rankData = 0, rankOneTable = 0, rankZeroTable = 0, rankWordDocument = 0;
    auto take
        = [](int& rank, int newRank, std::int32_t& sector, std::uint32_t& size, const std::uint8_t* entry) {
              if (newRank <= rank)
                  return;
              rank = newRank;
              sector = static_cast<std::int32_t>(LoadU32LE(entry + 0x74));
              size = LoadU32LE(entry + 0x78);
          };
    for (std::size_t i = 0; i < kDirectoryEntriesSearched; ++i) {
        const std::uint8_t* entry = directory.data() + i * kDirectoryEntrySize;
        if (LoadU16LE(entry + 0x40) >= 64 || entry[0x42] != 2)
            continue;
        const std::u16string name = DirectoryEntryName(entry);
        const int rank = ownChildren.contains(static_cast<std::uint32_t>(i)) ? 2 : 1;
        if (name == u"Data")
            take(rankData, rank, found.data, found.dataSize, entry);
        else if (name == u"1Table")
            take(rankOneTable, rank, found.oneTable, found.oneTableSize, entry);
        else if (name == u"0Table")
            take(rankZeroTable, rank, found.zeroTable, found.zeroTableSize, entry);
        else if (NamedAlmost(entry, u"WordDocument"))
            take(rankWordDocument, 2 * rank - (name == u"WordDocument" ? 0 : 1), found.wordDocument,
                found.wordDocumentSize, entry);
    }
    found.wordDocumentIsOwn = rankWordDocument >= 3;
    return found;
}

std::string CQuorvexCompoundFileParser::RebuildDocument(const std::string& oneTablePath,
    const std::string& wordDocumentPath, const std::string& dataPath, const std::string& zeroTablePath)
{
    const std::pair<const char*, const std::string*> streams[] = { { "1Table", &oneTablePath },
        { "WordDocument", &wordDocumentPath }, { "Data", &dataPath }, { "0Table", &zeroTablePath } };
    std::vector<StreamOverlay> overlays;
    for (const auto& [name, path] : streams) {
        if (!path->empty())
            overlays.push_back({ name, *path });
    }
    if (overlays.empty())
        return {};
    const std::string newDoc = SantempFolderPath() + NewGuidName() + ".doc";
    if (!WriteCompoundFileWithOverlays(m_strTemplatePath, newDoc, overlays))
        return {};
    for (const auto& overlay : overlays)
        (void)unlink(overlay.sourcePath.c_str());
    return newDoc;
}

} // namespace quorvex
