// The document's text through its own structure, from the best source the damaged input
// still has; see ReadDocumentText.

#include "binarydoc/compound_file_parser.h"
#include "binarydoc/text_salvage.h"
#include "binarydoc/word_text_reader.h"

#include "common/byte_order.h"
#include "common/output_file.h"
#include "common/paths.h"

#include <unistd.h>

#include <algorithm>
#include <array>

namespace quorvex {
namespace {

constexpr std::size_t kEntriesPerSector = kSectorSize / 4;
constexpr std::size_t kMiniFatStartOffset = 0x3C;
// A FAT found by its content alone is tried for files of up to this many FAT sectors (4 MiB):
// their order is a search, and larger files rarely lose only their header.
constexpr std::size_t kMaxFoundFatSectors = 64;
constexpr std::size_t kMaxMarkHolders = 8;
constexpr std::size_t kMaxPlacements = 4096;
constexpr std::size_t kMaxOrderedFreely = 6;
constexpr std::size_t kNotInTheFat = SIZE_MAX;
// Chains tried as the table stream, or as the mini FAT, when no directory names them.
constexpr std::size_t kMaxChainHeads = 256;
// FIBs found without a directory that are read, first to last, until one reads through its
// piece table: embedded documents and old copies have FIBs too.
constexpr std::size_t kFibsTried = 8;

// A text file being written, and how its text was read.
struct TextCandidate {
    std::string path;
    WordTextSource source = WordTextSource::None;
    std::uint64_t characters = 0;
    bool readsAsText = true;

    // Some text wins over none, whatever source gave none; text that reads as text wins over
    // text that does not (a FIB left over from an earlier save, whose pieces now hold other
    // bytes), then the better source, then the longer text.
    bool BetterThan(const TextCandidate& other) const
    {
        if (characters == 0 || other.characters == 0 || other.path.empty())
            return characters > 0 || other.path.empty();
        if (other.characters > 0 && readsAsText != other.readsAsText)
            return readsAsText;
        if (source != other.source)
            return source > other.source;
        return characters > other.characters;
    }
};

class TextFileWriter {
public:
    static constexpr std::size_t kWriteBytes = 65536;
    explicit TextFileWriter(const std::string& path) { m_ok = m_out.Create(path); }
    bool Ok() const { return m_ok; }
    void Append(std::u16string_view text)
    {
        AppendTextModeUtf8(m_utf8, text);
        if (m_utf8.size() >= kWriteBytes)
            Flush();
    }
    void Close()
    {
        Flush();
        m_out.Close();
    }

private:
    void Flush()
    {
        m_out.Write(m_utf8);
        m_utf8.clear();
    }

    OutputFile m_out;
    std::string m_utf8;
    bool m_ok = false;
};

// Reads one WordDocument stream (and its table streams, or else a piece table found in the
// whole input) into a new text file.
TextCandidate ReadCandidate(const ByteSource& wordDocument, const ByteSource* zeroTable,
    const ByteSource* oneTable, const ByteSource& input, const std::string& path)
{
    TextFileWriter writer(path);
    if (!writer.Ok())
        return {};
    TextQuality quality;
    const WordTextResult result = ReadWordText(
        wordDocument, zeroTable, oneTable,
        [&](std::u16string_view text) {
            quality.Count(text);
            writer.Append(text);
        },
        &input);
    writer.Close();
    return { path, result.source, result.characters, quality.ReadsAsText() };
}

void Keep(TextCandidate& best, TextCandidate candidate)
{
    if (candidate.path.empty())
        return;
    if (candidate.BetterThan(best)) {
        if (!best.path.empty())
            (void)unlink(best.path.c_str());
        best = std::move(candidate);
    } else {
        (void)unlink(candidate.path.c_str());
    }
}

// A stream extracted into a temporary file, open for reading, removed when done.
class StreamFile {
public:
    explicit StreamFile(std::string path)
        : m_path(std::move(path))
    {
        if (!m_path.empty())
            (void)m_file.Open(m_path);
    }
    ~StreamFile()
    {
        m_file.Close();
        if (!m_path.empty())
            (void)unlink(m_path.c_str());
    }
    StreamFile(const StreamFile&) = delete;
    StreamFile& operator=(const StreamFile&) = delete;
    const ByteSource* Source()
    {
        if (!m_file.IsOpen())
            return nullptr;
        m_source.emplace(m_file, 0, m_file.Length());
        return &*m_source;
    }

private:
    std::string m_path;
    InputFile m_file;
    std::optional<FileSource> m_source;
};

} // namespace

// The offsets of the first FIBs after the header, at 64-byte steps: a WordDocument stream starts
// at a sector, or at a mini sector when it is small.
std::vector<std::uint64_t> CQuorvexCompoundFileParser::FibOffsets(std::size_t most) const
{
    std::vector<std::uint64_t> found;
    std::vector<std::uint8_t> block(kSectorSize * 128);
    for (std::uint64_t offset = kSectorSize; offset < m_nFileLength && found.size() < most;
         offset += block.size()) {
        const std::size_t got = ReadInput(offset, block);
        for (std::size_t p = 0; p + 4 <= got && found.size() < most; p += kMiniSectorSize) {
            if (WordBinaryVersionOfFib(LoadU16LE(block.data() + p), LoadU16LE(block.data() + p + 2))
                != WordBinaryVersion::Unknown)
                found.push_back(offset + p);
        }
        if (got < block.size())
            break;
    }
    return found;
}

// Overwritten FAT sectors hold no entry marking a FAT sector, as every sound FAT does.
bool CQuorvexCompoundFileParser::FatMarksItsOwnSectors() const
{
    return std::find(m_fat.begin(), m_fat.end(), kFatSectorMark) != m_fat.end();
}

namespace {

struct FatSectorContent {
    std::int32_t sector;
    std::array<std::int32_t, kEntriesPerSector> entries;
};

// How many entries of a FAT sector put at index k link a sector to the next one, as most
// chains do: the measure of a FAT order.
std::size_t SequentialLinks(const FatSectorContent& fat, std::size_t k)
{
    std::size_t links = 0;
    for (std::size_t j = 0; j < kEntriesPerSector; ++j)
        links += fat.entries[j] == static_cast<std::int32_t>(k * kEntriesPerSector + j + 1);
    return links;
}

// The order of the FAT sectors with the holders of the marks at their given places and the
// others in the free places, by the most sequential links: every order when there are few,
// else by sector number.
std::pair<std::vector<std::size_t>, std::size_t> BestOrder(const std::vector<FatSectorContent>& fat,
    const std::vector<std::size_t>& placeOf, const std::vector<std::size_t>& freeSectors)
{
    std::vector<std::size_t> order(fat.size());
    std::vector<std::size_t> freePlaces;
    std::vector<bool> taken(fat.size());
    for (std::size_t i = 0; i < placeOf.size(); ++i)
        taken[placeOf[i]] = true;
    for (std::size_t k = 0; k < fat.size(); ++k) {
        if (!taken[k])
            freePlaces.push_back(k);
    }
    auto score = [&](const std::vector<std::size_t>& frees) {
        std::size_t links = 0;
        for (std::size_t i = 0; i < frees.size(); ++i)
            links += SequentialLinks(fat[frees[i]], freePlaces[i]);
        return links;
    };
    std::vector<std::size_t> frees = freeSectors;
    std::sort(frees.begin(), frees.end());
    std::vector<std::size_t> best = frees;
    std::size_t bestScore = score(frees);
    if (frees.size() <= kMaxOrderedFreely) {
        while (std::next_permutation(frees.begin(), frees.end())) {
            if (const std::size_t links = score(frees); links > bestScore) {
                bestScore = links;
                best = frees;
            }
        }
    }
    for (std::size_t i = 0; i < placeOf.size(); ++i) {
        order[placeOf[i]] = i;
        bestScore += SequentialLinks(fat[i], placeOf[i]);
    }
    for (std::size_t i = 0; i < best.size(); ++i)
        order[freePlaces[i]] = best[i];
    return { order, bestScore };
}

} // namespace

void CQuorvexCompoundFileParser::RecoverFatLostWithTheHeader()
{
    if (!FatMarksItsOwnSectors() || m_fat.size() < AddressableSectorCount())
        (void)RecoverFatFromMarks();
}

// Sectors of FAT entries only (links inside the file and the special marks) that hold the
// FAT's marks of its own sectors; their places in the FAT follow from where the marks are.
bool CQuorvexCompoundFileParser::RecoverFatFromMarks()
{
    const std::uint64_t count = AddressableSectorCount();
    const std::size_t needed = static_cast<std::size_t>((count + kEntriesPerSector - 1) / kEntriesPerSector);
    if (needed == 0 || needed > kMaxFoundFatSectors)
        return false;
    std::vector<bool> fatLike(count);
    std::vector<FatSectorContent> holders;
    std::array<std::uint8_t, kSectorSize> bytes {};
    for (std::uint64_t s = 0; s < count; ++s) {
        if (ReadInput((s + 1) * kSectorSize, bytes) != kSectorSize)
            break;
        FatSectorContent content { static_cast<std::int32_t>(s), {} };
        bool valid = true, marked = false;
        for (std::size_t j = 0; j < kEntriesPerSector && valid; ++j) {
            const std::int32_t e = static_cast<std::int32_t>(LoadU32LE(bytes.data() + 4 * j));
            content.entries[j] = e;
            valid = e >= kDifatSectorMark && e < static_cast<std::int64_t>(count);
            marked |= e == kFatSectorMark;
        }
        fatLike[s] = valid;
        if (valid && marked) {
            if (holders.size() == kMaxMarkHolders)
                return false;
            holders.push_back(content);
        }
    }
    if (holders.empty())
        return false;
    // The places each holder can have: those whose marks all name FAT-like sectors.
    std::vector<std::vector<std::size_t>> places(holders.size());
    std::size_t placements = 1;
    for (std::size_t h = 0; h < holders.size(); ++h) {
        for (std::size_t k = 0; k < needed; ++k) {
            bool fits = true;
            for (std::size_t j = 0; j < kEntriesPerSector && fits; ++j) {
                const std::uint64_t named = k * kEntriesPerSector + j;
                fits = holders[h].entries[j] != kFatSectorMark || (named < count && fatLike[named]);
            }
            if (fits)
                places[h].push_back(k);
        }
        // A FAT sector left over from an earlier save holds marks too: any holder may be none.
        places[h].push_back(kNotInTheFat);
        placements *= places[h].size();
    }
    if (placements > kMaxPlacements)
        return false;
    // Of the placements whose marks name as many sectors as the file needs, the holders placed
    // among them, the one whose order links the most sectors to the next.
    std::vector<std::size_t> choice(holders.size(), 0);
    std::size_t bestScore = 0;
    bool recovered = false;
    for (;;) {
        std::vector<FatSectorContent> fat;
        std::vector<std::size_t> placeOf;
        std::vector<std::int32_t> marked;
        for (std::size_t h = 0; h < holders.size(); ++h) {
            const std::size_t place = places[h][choice[h]];
            if (place == kNotInTheFat)
                continue;
            fat.push_back(holders[h]);
            placeOf.push_back(place);
            for (std::size_t j = 0; j < kEntriesPerSector; ++j) {
                if (holders[h].entries[j] == kFatSectorMark)
                    marked.push_back(static_cast<std::int32_t>(place * kEntriesPerSector + j));
            }
        }
        std::sort(marked.begin(), marked.end());
        std::vector<std::size_t> distinctPlaces = placeOf;
        std::sort(distinctPlaces.begin(), distinctPlaces.end());
        const bool consistent = !fat.empty() && marked.size() == needed
            && std::adjacent_find(distinctPlaces.begin(), distinctPlaces.end()) == distinctPlaces.end()
            && std::adjacent_find(marked.begin(), marked.end()) == marked.end()
            && std::all_of(fat.begin(), fat.end(), [&](const FatSectorContent& h) {
                   return std::binary_search(marked.begin(), marked.end(), h.sector);
               });
        if (consistent) {
            std::vector<std::size_t> freeSectors;
            const std::size_t placed = fat.size();
            for (const std::int32_t m : marked) {
                if (std::none_of(fat.begin(), fat.begin() + static_cast<std::ptrdiff_t>(placed),
                        [&](const FatSectorContent& h) { return h.sector == m; })) {
                    FatSectorContent content { m, {} };
                    ReadInput((static_cast<std::uint64_t>(m) + 1) * kSectorSize, bytes);
                    for (std::size_t j = 0; j < kEntriesPerSector; ++j)
                        content.entries[j] = static_cast<std::int32_t>(LoadU32LE(bytes.data() + 4 * j));
                    freeSectors.push_back(fat.size());
                    fat.push_back(content);
                }
            }
            const auto [order, score] = BestOrder(fat, placeOf, freeSectors);
            if (!recovered || score > bestScore) {
                recovered = true;
                bestScore = score;
                m_fat.clear();
                for (const std::size_t i : order)
                    m_fat.insert(m_fat.end(), fat[i].entries.begin(), fat[i].entries.end());
            }
        }
        std::size_t h = 0;
        while (h < choice.size() && ++choice[h] == places[h].size())
            choice[h++] = 0;
        if (h == choice.size())
            break;
    }
    return recovered;
}

// Sectors that start a chain: linked on, or ending, and named by no other entry; at most most.
std::vector<std::int32_t> CQuorvexCompoundFileParser::ChainHeads(std::size_t most) const
{
    const std::size_t count = std::min<std::size_t>(m_fat.size(), AddressableSectorCount());
    const std::vector<bool> named = SectorsLinkedTo(count);
    std::vector<std::int32_t> heads;
    for (std::size_t s = 0; s < count && heads.size() < most; ++s) {
        if (!named[s] && (m_fat[s] >= 0 || m_fat[s] == kEndOfChain))
            heads.push_back(static_cast<std::int32_t>(s));
    }
    return heads;
}

std::vector<std::uint64_t> CQuorvexCompoundFileParser::SectorOffsets(const std::vector<std::int32_t>& chain)
{
    std::vector<std::uint64_t> offsets;
    offsets.reserve(chain.size());
    for (const std::int32_t s : chain)
        offsets.push_back((static_cast<std::uint64_t>(s) + 1) * kSectorSize);
    return offsets;
}

// The chain that holds a piece table fitting the FIB where the FIB says: the table stream.
std::vector<std::int32_t> CQuorvexCompoundFileParser::TableStreamChain(
    const ByteSource& wordDocument, const ByteSource& input) const
{
    const std::uint64_t end = PieceTableEnd(wordDocument);
    if (end == 0)
        return {};
    const std::size_t sectors = static_cast<std::size_t>(end / kSectorSize + 1);
    for (const std::int32_t head : ChainHeads(kMaxChainHeads)) {
        std::vector<std::int32_t> chain = StrictChain(head, sectors);
        if (HoldsFittingPieceTable(wordDocument, BlockSource(input, SectorOffsets(chain), kSectorSize)))
            return chain;
    }
    return {};
}

// A FIB inside the mini stream (not at a sector start): the root entry's chain is the FAT chain
// through the FIB's sector, and the stream is the chain of mini sectors from the FIB through a
// mini FAT (the header's, or another chain's) that leads it to its end. Empty when none does.
std::vector<std::uint64_t> CQuorvexCompoundFileParser::MiniChainAt(
    std::uint64_t offset, std::vector<std::int32_t>& rootChain) const
{
    const std::size_t count = std::min<std::size_t>(m_fat.size(), AddressableSectorCount());
    const std::size_t sector = static_cast<std::size_t>(offset / kSectorSize - 1);
    if (sector >= count)
        return {};
    std::vector<std::int32_t> previous(count, -1);
    for (std::size_t s = 0; s < count; ++s) {
        if (m_fat[s] >= 0 && static_cast<std::size_t>(m_fat[s]) < count)
            previous[static_cast<std::size_t>(m_fat[s])] = static_cast<std::int32_t>(s);
    }
    std::size_t head = sector;
    for (std::size_t steps = 0; previous[head] >= 0 && steps < count; ++steps)
        head = static_cast<std::size_t>(previous[head]);
    rootChain = StrictChain(static_cast<std::int32_t>(head), count);
    const auto at = std::find(rootChain.begin(), rootChain.end(), static_cast<std::int32_t>(sector));
    if (at == rootChain.end())
        return {};
    const std::uint64_t first
        = (static_cast<std::uint64_t>(at - rootChain.begin()) * kSectorSize + offset % kSectorSize)
        / kMiniSectorSize;
    const std::uint64_t miniSectors = rootChain.size() * std::uint64_t { kSectorSize / kMiniSectorSize };
    std::vector<std::int32_t> miniFatHeads { static_cast<std::int32_t>(
        LoadU32LE(m_header.data() + kMiniFatStartOffset)) };
    for (const std::int32_t h : ChainHeads(kMaxChainHeads)) {
        if (h != static_cast<std::int32_t>(head))
            miniFatHeads.push_back(h);
    }
    const std::size_t miniFatSectors = static_cast<std::size_t>(miniSectors / kEntriesPerSector + 1);
    std::array<std::uint8_t, 4> entry {};
    for (const std::int32_t h : miniFatHeads) {
        const std::vector<std::int32_t> miniFat = StrictChain(h, miniFatSectors);
        std::vector<std::uint64_t> offsets;
        bool ended = false;
        for (std::uint64_t m = first;
             m < miniSectors && offsets.size() < kMiniStreamCutoff / kMiniSectorSize;) {
            offsets.push_back(m * kMiniSectorSize);
            if (m / kEntriesPerSector >= miniFat.size()
                || ReadInput((static_cast<std::uint64_t>(miniFat[m / kEntriesPerSector]) + 1) * kSectorSize
                           + m % kEntriesPerSector * 4,
                       entry)
                    != 4)
                break;
            const std::int32_t next = static_cast<std::int32_t>(LoadU32LE(entry.data()));
            if (next == kEndOfChain) {
                ended = true;
                break;
            }
            if (next < 0
                || std::find(offsets.begin(), offsets.end(), std::uint64_t(next) * kMiniSectorSize)
                    != offsets.end())
                break;
            m = static_cast<std::uint64_t>(next);
        }
        // A FIB alone fills more than 8 mini sectors.
        if (ended && offsets.size() >= 8)
            return offsets;
    }
    return {};
}

std::vector<WordStreamSectors> CQuorvexCompoundFileParser::DirectoriesWithWordDocument()
{
    std::vector<WordStreamSectors> found;
    if (m_nFirstDirSector >= 0) {
        const std::string directory = ExtractChain(m_nFirstDirSector);
        InputFile file;
        if (!directory.empty() && file.Open(directory))
            found.push_back(FindWordStreams(file, 0));
        file.Close();
        if (!directory.empty())
            (void)unlink(directory.c_str());
    }
    std::vector<std::uint32_t> roots;
    (void)ScanForRootEntries(roots);
    for (const std::uint32_t offset : roots)
        found.push_back(FindWordStreams(m_file, offset));
    std::erase_if(found, [](const WordStreamSectors& s) { return s.wordDocument < 0; });
    return found;
}

WrittenOutput CQuorvexCompoundFileParser::ReadDocumentText()
{
    m_documentTextSource = WordTextSource::None;
    if (!m_file.IsOpen())
        return { Outcome::Failed("Unable to open source file"), {} };
    Progress().SetStatusText("Reading the document's text...");
    (void)LoadHeaderAndFat();
    RecoverFatLostWithTheHeader();
    bool chained = FatMarksItsOwnSectors();
    const FileSource input(m_file, m_nBase, m_nFileLength);
    auto found = [](const TextCandidate& c) {
        return c.source == WordTextSource::Structure && c.characters > 0 && c.readsAsText;
    };
    TextCandidate best;
    auto readDirectory = [&](const WordStreamSectors& sectors) {
        StreamFile word(ExtractStream(sectors.wordDocument, sectors.wordDocumentSize, sectors.root));
        StreamFile zero(ExtractStream(sectors.zeroTable, sectors.zeroTableSize, sectors.root));
        StreamFile one(ExtractStream(sectors.oneTable, sectors.oneTableSize, sectors.root));
        if (word.Source() != nullptr) {
            Keep(best,
                ReadCandidate(
                    *word.Source(), zero.Source(), one.Source(), input, SantempFolderPath() + NewGuidName()));
        }
    };
    // Without a directory: a FIB at a sector or mini sector start. Its stream is its FAT chain
    // where the FAT survives, and otherwise runs on to the end of the input (Word 6/95 keeps its
    // piece table there too).
    auto readFibAt = [&](std::uint64_t offset) {
        const bool atSector = offset % kSectorSize == 0;
        std::vector<std::int32_t> rootChain;
        const std::vector<std::uint64_t> mini
            = chained && !atSector ? MiniChainAt(offset, rootChain) : std::vector<std::uint64_t> {};
        const BlockSource root(input, SectorOffsets(rootChain), kSectorSize);
        const BlockSource miniStream(root, mini, kMiniSectorSize);
        StreamFile chain(chained && atSector
                ? ExtractChain(static_cast<std::int32_t>(offset / kSectorSize - 1))
                : std::string());
        const FileSource rest(m_file, m_nBase + offset, m_nFileLength - offset);
        const ByteSource* stream = !mini.empty() ? &miniStream
            : chain.Source() != nullptr          ? chain.Source()
                                                 : &rest;
        const BlockSource table(input,
            SectorOffsets(chained ? TableStreamChain(*stream, input) : std::vector<std::int32_t> {}),
            kSectorSize);
        const ByteSource* tableSource = table.Size() > 0 ? &table : nullptr;
        const JoinedSource searchIn(root, input);
        Keep(best,
            ReadCandidate(*stream, tableSource, tableSource, searchIn, SantempFolderPath() + NewGuidName()));
    };
    // A WordDocument entry not known to be the root's own child may be an embedded object's:
    // the FIBs found without a directory come before it.
    auto readEverySource = [&] {
        std::vector<WordStreamSectors> directories = DirectoriesWithWordDocument();
        std::stable_partition(directories.begin(), directories.end(),
            [](const WordStreamSectors& s) { return s.wordDocumentIsOwn; });
        auto next = directories.begin();
        for (; next != directories.end() && next->wordDocumentIsOwn && !found(best); ++next)
            readDirectory(*next);
        if (!found(best)) {
            for (const std::uint64_t offset : FibOffsets(kFibsTried)) {
                readFibAt(offset);
                if (found(best))
                    break;
            }
        }
        for (; next != directories.end() && !found(best); ++next)
            readDirectory(*next);
    };
    readEverySource();
    // A FAT laid out from the directory is a guess that a file saved in pieces defeats; a FAT
    // of an earlier save left in the file may still link its streams.
    if (!found(best) && m_fatLaidOut && RecoverFatFromMarks()) {
        chained = FatMarksItsOwnSectors();
        readEverySource();
    }
    if (best.characters == 0) {
        const std::string path = SantempFolderPath() + NewGuidName();
        TextFileWriter writer(path);
        if (writer.Ok()) {
            std::uint64_t characters = 0;
            // A FIB that led nowhere still says the code page of the 8-bit text.
            const std::vector<std::uint64_t> fibs = FibOffsets(1);
            const int codePage = fibs.empty()
                ? 1252
                : EightBitCodePage(FileSource(m_file, m_nBase + fibs[0], m_nFileLength - fibs[0]));
            ParagraphsOnce once([&](std::u16string_view text) {
                characters += text.size();
                writer.Append(text);
            });
            std::vector<std::uint8_t> block(kSectorSize * 128);
            for (std::uint64_t offset = 0; offset < m_nFileLength; offset += block.size()) {
                const std::size_t got = ReadInput(offset, block);
                for (std::size_t at = offset == 0 ? kSectorSize : 0; at + kSectorSize <= got;
                     at += kSectorSize) {
                    const std::span<std::uint8_t> sector = std::span(block).subspan(at, kSectorSize);
                    if (LooksLikeDirectorySector(sector))
                        std::fill(sector.begin(), sector.end(), std::uint8_t { 0 });
                }
                ReadScriptRuns(
                    std::span(block).first(got), [&](std::u16string_view text) { once.Take(text); },
                    codePage);
            }
            once.Finish();
            writer.Close();
            Keep(best, { path, WordTextSource::None, characters });
        }
    }
    Progress().SetStatusText("Reading the document's text done...");
    m_documentTextSource = best.characters == 0 ? WordTextSource::None : best.source;
    if (best.characters == 0) {
        if (!best.path.empty())
            (void)unlink(best.path.c_str());
        return { Outcome::Failed("no text of the document could be read"), {} };
    }
    switch (best.source) {
    case WordTextSource::Structure:
        if (!best.readsAsText)
            return { Outcome::Partial("the text read through the piece table is mostly characters of no "
                                      "script or of scripts changing at every letter: the streams found "
                                      "are damaged or not the document's own"),
                best.path };
        return { Outcome::Done(), best.path };
    case WordTextSource::FibRange:
        return { Outcome::Partial(
                     "the piece table could not be read: the text is the range the file information "
                     "block names, with no piece table"),
            best.path };
    case WordTextSource::None:
        break;
    }
    return { Outcome::Partial(
                 "no Word file information block that survives gives text: the text is the runs of readable "
                 "characters in the input"),
        best.path };
}

} // namespace quorvex
