#pragma once

// The ZIP layer of the Open XML engine: packs folder trees into new packages, and reads the
// one-entry archives the entry salvage pieces together around salvaged data. Both are our own:
// writing deflates at level 8 (or copies deflate data the input already has, through the
// kernel where it can), and reading must accept a local header whose compressed size
// disagrees with the central directory (a salvaged entry cut short), which common readers
// refuse.
//
// One object is one handle: Create() makes it a writing handle, Open() a reading one; the two
// are never mixed. Member names are Windows-1252 with '/' separators; no folder entries are
// written. Reading takes 32-bit sizes and offsets, as in the packages Word writes; writing
// adds ZIP64 fields only to an entry or archive that needs them.

#include "common/input_file.h"
#include "openxml/zip/deflate_resync.h"
#include "openxml/zip/deflate_splice.h"
#include "openxml/zip/zip_records.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvex {

enum ZipResult : int {
    kZipOk = 0,
    kZipBadHandle,
    kZipBadIndex,
    kZipNameTooLong,
    kZipCannotOpenSource,
    kZipCannotCreateTarget,
    kZipHeaderMismatch,
    kZipReadError,
    kZipInflateError,
    kZipWriteError,
    kZipOutputLimit,
    kZipAddFailed,
    kZipDataCutShort, // the compressed data ends before the deflate stream does
    kZipInflateResumed, // the deflate data is damaged; decoding went on after the damage
    kZipInflateMended, // changed bytes of the deflate data were mended, but the checksum differs
    kZipChecksumDiffers, // the deflate data decodes, to bytes whose checksum is not the recorded one
};

struct ZipEntryInfo {
    int index = 0;
    std::string name; // decoded from Windows-1252 to UTF-8
    std::uint16_t method = 0;
    std::uint32_t attributes = 0;
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
};

// Deflate data that inflates to a file's content: where it lies in the archive it was read
// from, and the content's size and checksum.
struct DeflatedData {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
};

// A file that holds a content with some bytes taken out: which bytes (in the content's
// coordinates), the file's size and checksum, and those of the content.
struct EditedContent {
    std::vector<ByteRange> removed;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    std::uint64_t contentSize = 0;
    std::uint32_t contentCrc = 0;
};

// Deflate data already known to make a file's content: the archive it is in, where, and, when
// the file is that content edited, how.
struct KnownDeflate {
    const InputFile* archive = nullptr;
    DeflatedData data;
    const EditedContent* edit = nullptr;
};

struct RawZipEntry;

class ZipArchive {
public:
    using DeflatedCopyFinder = std::function<std::optional<KnownDeflate>(const std::string& sourcePath)>;

    // Names longer than this many UTF-16 code units are refused rather than cut.
    static constexpr std::size_t kMaxNameLength = 259;
    // Output is produced and written in blocks of this size.
    static constexpr std::size_t kOutputBlock = 16 * 1024;

    ZipArchive();
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // Writing.
    bool Create(const std::string& archivePath);
    int AddFile(const std::string& memberName, const std::string& sourcePath);
    bool AddFolderTree(const std::string& folder, const std::string& base);

    // Reading.
    bool Open(const std::string& archivePath);
    // Reads the archive of that one entry, made of its local header, the input's bytes and a
    // central directory, without writing it anywhere (input must stay open while it is read).
    // False when the input does not hold the bytes.
    bool OpenOneEntry(const InputFile& input, const RawZipEntry& entry);
    int EntryCount() const;
    int GetEntry(int index, ZipEntryInfo& entry) const;
    int ExtractToFile(int index, const std::string& targetPath);

    // A file whose content the finder knows deflate data for is written with that data as it
    // is, instead of being deflated again, when its size and checksum are still the same; a
    // file the finder knows as that content edited gets the data's blocks that the edits left
    // alone, and the rest deflated again.
    void SetDeflatedCopies(DeflatedCopyFinder finder) { m_copies = std::move(finder); }

    // Writing: the central directory and end record are written and the file closed; false,
    // and the archive removed, when any of it could not be written. Reading: the archive is
    // released.
    bool Close();

    // Bytes the last ExtractToFile wrote to its target (also when it failed part way).
    std::uint64_t LastExtractedSize() const { return m_lastExtracted; }

    // Bounds what extraction may write, across every archive sharing the counter: each byte
    // written is taken from *remaining, and an entry that would take more is cut there and
    // fails with kZipOutputLimit. Null (the default) sets no bound.
    void SetOutputBudget(std::uint64_t* remaining) { m_budget = remaining; }
    // Asked now and then while damaged deflate data is mended: true ends the search (the
    // input's time is up). None (the default): the search's own bound on its work alone.
    void SetTimeIsUp(std::function<bool()> timeIsUp) { m_timeIsUp = std::move(timeIsUp); }

    // What the resynchronising decoder did in the last ExtractToFile (all zero when it was not
    // needed).
    const ResyncReport& LastResync() const { return m_lastResync; }

    // The deflate data of the last ExtractToFile when it inflated, whole and undamaged, to the
    // file it wrote (nothing otherwise): offsets in this archive.
    const std::optional<DeflatedData>& LastDeflatedData() const { return m_lastDeflated; }

    // True when a member of that name is stored rather than deflated.
    static bool IsStoredSuffix(const std::string& memberName);
    // True when damaged deflate data of a member of that (raw) name is decoded on past the
    // damage: XML parts, whose content the search can recognise.
    static bool ResynchronisesPart(const std::string& rawName);

private:
    struct Writer;
    struct Reader;
    bool ReadCentralDirectory(std::unique_ptr<Reader> reader);
    std::unique_ptr<Writer> m_writer;
    std::unique_ptr<Reader> m_reader;
    std::uint64_t* m_budget = nullptr;
    std::function<bool()> m_timeIsUp;
    std::uint64_t m_lastExtracted = 0;
    ResyncReport m_lastResync;
    std::optional<DeflatedData> m_lastDeflated;
    DeflatedCopyFinder m_copies;
};

// One entry around data that is already compressed, taken as it is from an input.
struct RawZipEntry {
    ZipLocalHeader local; // written as given
    std::uint64_t sourceOffset = 0; // the name, extra field and data are copied from here,
    std::uint64_t sourceLength = 0; // this many bytes
    ZipCentralHeader central; // its local header offset is 0
    std::vector<std::uint8_t> centralName;
};

// The bytes of an archive of that one entry that come before and after the copied bytes: the
// local header, and the central directory header with its name and the end record.
void OneEntryArchiveEnds(
    const RawZipEntry& entry, std::vector<std::uint8_t>& head, std::vector<std::uint8_t>& tail);

} // namespace quorvex
