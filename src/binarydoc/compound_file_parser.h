#pragma once

// The damage-tolerant reader of Word 97-2003 compound files. It trusts as little of the file
// as it can: it loads the allocation tables that can be reached, follows a stream's sector
// chain as far as it holds together and, where the chain breaks, takes the stream to go on in
// the sectors that follow. It does not interpret the streams it finds; it copies them into a
// blank document (RebuildDocument) for the office to re-save.
//
// One parser serves one input and never calls the office: the driver decides what happens to
// a rebuilt document. Its temporary files live in SantempFolderPath(), which the destructor
// removes, so only one parser may exist at a time. Inputs of 4 GiB or more are read as far as
// the low 32 bits of their length reach.

#include "binarydoc/word_text_reader.h"
#include "common/input_file.h"
#include "common/outcome.h"
#include "common/progress.h"
#include "common/repair_output.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace quorvex {

class ByteSource;

inline constexpr std::uint32_t kSectorSize = 512;
inline constexpr std::int32_t kFreeSector = -1;
inline constexpr std::int32_t kEndOfChain = -2;
inline constexpr std::int32_t kFatSectorMark = -3;
inline constexpr std::int32_t kDifatSectorMark = -4; // the lowest of the FAT's marks
inline constexpr std::size_t kDirectoryEntrySize = 128;

inline constexpr std::uint32_t kMiniSectorSize = 64;
inline constexpr std::uint32_t kMiniStreamCutoff = 4096;

// Where a directory's Word streams start, with their sizes (0 when not found), and the root
// entry's chain, which holds the mini stream of the streams under kMiniStreamCutoff bytes.
struct WordStreamSectors {
    std::int32_t data = -1;
    std::int32_t oneTable = -1;
    std::int32_t zeroTable = -1;
    std::int32_t wordDocument = -1;
    std::uint32_t dataSize = 0;
    std::uint32_t oneTableSize = 0;
    std::uint32_t zeroTableSize = 0;
    std::uint32_t wordDocumentSize = 0;
    std::int32_t root = -1;
    bool wordDocumentIsOwn = false; // among the root entry's own children (not an embedded object's)

    bool operator==(const WordStreamSectors&) const = default;
};

// A sector of directory entries: four entries of 128 bytes, each unused or naming a storage or
// a stream with a name that ends where its length says.
bool LooksLikeDirectorySector(std::span<const std::uint8_t> sector);

class CQuorvexCompoundFileParser {
public:
    // Offered each rebuilt document in turn, with whether it should show text (unless the
    // program's own reading of its streams finds a document without any); the salvage stops
    // at the first one accepted.
    using RebuiltDocumentHandler = std::function<Outcome(const std::string& rebuiltPath, bool expectsText)>;

    // progress: the status line and the progress bar, not owned; may be null.
    explicit CQuorvexCompoundFileParser(ProgressSink* progress = nullptr);
    ~CQuorvexCompoundFileParser();
    CQuorvexCompoundFileParser(const CQuorvexCompoundFileParser&) = delete;
    CQuorvexCompoundFileParser& operator=(const CQuorvexCompoundFileParser&) = delete;

    // The private temporary folder + "santemp/", created (if need be) on each call.
    static std::string SantempFolderPath();

    // Opens the input read-only and takes its length ("Unable to open source file" and why).
    // A compound file that starts after other bytes is read at its own offset.
    Outcome OpenInput(const std::string& path);
    const InputFile& Input() const { return m_file; }
    // Where the compound file starts in the input (0 unless other bytes come first).
    std::uint32_t CompoundFileOffset() const { return m_nBase; }

    // Writes the blank template document to path (nothing when it cannot be created).
    void WriteBlankTemplate(const std::string& path);
    // The blank document the streams are laid into (made by SalvageStructure).
    const std::string& TemplatePath() const { return m_strTemplatePath; }
    void SetTemplatePath(std::string path) { m_strTemplatePath = std::move(path); }

    // Partial when FAT sectors the header or the DIFAT lists lie outside the file.
    Outcome LoadHeaderAndFat();
    const std::vector<std::int32_t>& Fat() const { return m_fat; }
    std::int32_t FirstDirectorySector() const { return m_nFirstDirSector; }

    std::string ExtractChain(std::int32_t startSector);
    // A stream of size bytes in the mini stream (the root entry's chain, in 64-byte sectors
    // chained by the mini FAT): the path of a temporary file with what could be read, or
    // empty when the mini FAT or the root's chain does not lead to it.
    std::string ExtractMiniStream(std::int32_t startMiniSector, std::uint32_t size, std::int32_t rootStart);
    // The stream starting at start: through the mini stream when it is small enough to live
    // there and that can be read, through the FAT otherwise.
    std::string ExtractStream(std::int32_t start, std::uint32_t size, std::int32_t rootStart);
    // Input offsets (absolute) of sectors that begin with the name "Root Entry".
    bool ScanForRootEntries(std::vector<std::uint32_t>& list);
    // The Word streams of the directory at offset (absolute) in file; of each name, an entry
    // among the root entry's own children (the document's) wins over any other (an embedded
    // object's), then the first valid entry of that name.
    WordStreamSectors FindWordStreams(const InputFile& file, std::uint32_t offset);
    std::string RebuildDocument(const std::string& oneTablePath, const std::string& wordDocumentPath,
        const std::string& dataPath, const std::string& zeroTablePath);

    // Sector text salvage of the whole input in mode 0 or 1; the path of a new text file
    // (UTF-8, CR LF line ends) or empty text when it cannot be created.
    std::string SalvageText(int mode);
    // Both modes' salvage texts, written in one pass over the input.
    struct SalvageTextPaths {
        std::string mode0, mode1;
    };
    SalvageTextPaths SalvageTexts();

    // The document's text read through its own structure (word_text_reader.h), from the best
    // source there is: the header's directory, then each directory found by its root entry,
    // then a file information block found at a sector start (the rest of the input taken as
    // its WordDocument stream), and where no FIB survives, the runs of text in the input.
    // The text goes to a new temporary file (UTF-8, CR LF line ends) whose path is returned
    // (empty when nothing could be read or written) with how it was read.
    WrittenOutput ReadDocumentText();
    // Where the last ReadDocumentText's text came from (None before the first, and for the
    // runs of text of an input with no FIB).
    WordTextSource DocumentTextSource() const { return m_documentTextSource; }

    // The structural salvage of the opened input: the streams found through the header's
    // directory, then through every "Root Entry" sector, are copied into the blank document,
    // and each such rebuilt document is offered until one is accepted.
    Outcome SalvageStructure(const RebuiltDocumentHandler& offer);

private:
    SalvageTextPaths WriteSalvageTexts(bool mode0, bool mode1);
    ProgressSink& Progress();
    std::size_t ReadInput(std::uint64_t offset, std::span<std::uint8_t> buffer) const;
    std::uint64_t AddressableSectorCount() const;
    bool FatListIsFull(std::size_t validFatSectors) const;
    Outcome SalvageFromDirectory(const WordStreamSectors& sectors, const RebuiltDocumentHandler& offer);
    std::vector<WordStreamSectors> DirectoriesWithWordDocument();
    std::vector<std::uint64_t> FibOffsets(std::size_t most) const;
    bool FatMarksItsOwnSectors() const;
    bool RecoverFatFromMarks();
    // A lost header loses the FAT's place, not the FAT (a FAT sector at sector 0 is found
    // without the header, the others are not): where the FAT loaded does not mark its own
    // sectors or does not reach every sector, it is found by its marks.
    void RecoverFatLostWithTheHeader();
    std::vector<std::int32_t> ChainHeads(std::size_t most) const;
    static std::vector<std::uint64_t> SectorOffsets(const std::vector<std::int32_t>& chain);
    std::vector<std::int32_t> TableStreamChain(const ByteSource& wordDocument, const ByteSource& input) const;
    std::vector<std::uint64_t> MiniChainAt(std::uint64_t offset, std::vector<std::int32_t>& rootChain) const;
    std::vector<std::int32_t> StrictChain(std::int32_t start, std::size_t maxSectors) const;
    void ReadDifatChain(std::int32_t firstDifatSector, std::vector<std::int32_t>& fatSectors,
        std::size_t& validFatSectors, std::vector<std::int32_t>& difatSectors);
    void LoadFatSectors(const std::vector<std::int32_t>& fatSectors);
    void LayOutOverwrittenFatSectors(
        const std::vector<std::int32_t>& fatSectors, const std::vector<std::int32_t>& difatSectors);
    std::vector<std::int32_t> LaidOutFat(
        const std::vector<std::int32_t>& fatSectors, const std::vector<std::int32_t>& difatSectors);
    void MendDamagedEntries();
    // Which of the first count sectors a FAT entry links to.
    std::vector<bool> SectorsLinkedTo(std::size_t count) const;
    Outcome FatSectorsOutsideTheFile(const std::vector<std::int32_t>& fatSectors) const;

    InputFile m_file;
    std::array<std::uint8_t, kSectorSize> m_header {};
    std::vector<std::int32_t> m_fat;
    bool m_fatLaidOut = false; // some FAT sectors were overwritten: their entries are a layout
    std::uint32_t m_nFileLength = 0; // from the compound file's start
    std::uint32_t m_nBase = 0;
    std::string m_strTemplatePath;
    std::int32_t m_nFirstDirSector = 0;
    ProgressSink* m_pProgress = nullptr;
    NullProgress m_noProgress;
    WordTextSource m_documentTextSource = WordTextSource::None;
};

} // namespace quorvex
