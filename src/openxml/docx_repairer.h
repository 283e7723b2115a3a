#pragma once

// The Open XML engine's object for one input (.docx, .docm, .dotx, .dotm). It trusts nothing
// of the package's ZIP structure: entries are found by scanning the raw bytes for record
// signatures (entry salvage), the fixed parts of a skeleton package are written by the
// program itself (package part writer), and the main document's character data is taken
// without parsing XML (text extraction).
//
// Every temporary name is fixed and lives in the process's private temporary folder;
// construction and destruction clear them, so only one DocxRepairer may exist at a time.

#include "common/input_file.h"
#include "common/outcome.h"
#include "common/output_budget.h"
#include "common/progress.h"
#include "common/repair_output.h"
#include "openxml/zip/zip_archive.h"
#include "openxml/zip/zip_records.h"
#include "wordauto/word_automation.h"
#include "wordauto/word_resave.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvex {

// Reads of an input through a window of it: small reads inside the window cost no system call,
// so the headers of a flood of entries cost one read per window rather than a few each.
// Reads larger than half the window go to the file.
class WindowedInput {
public:
    explicit WindowedInput(const InputFile& input)
        : m_input(input)
    {
    }
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> bytes) const;
    std::uint64_t Length() const { return m_input.Length(); }
    void Forget() { m_size = 0; }

private:
    const InputFile& m_input;
    mutable std::vector<std::uint8_t> m_window;
    mutable std::uint64_t m_start = 0;
    mutable std::size_t m_size = 0;
};

// A local file header as the entry salvage reads it.
using EntryHeader = ZipLocalHeader;

// Where a signature that ends an entry's data starts in block[start, length): a local header,
// a data descriptor or a central directory header. On success length becomes that position.
bool FindEntryEnd(std::span<const std::uint8_t> block, std::size_t& length, std::size_t start);

// The relative path an entry name from a damaged package may be written under: '/' and '\'
// both separate, empty, "." and ".." segments and a leading drive ("C:") are dropped, so the
// path never leaves the folder it is joined to. A name ending in a separator keeps one (it
// names a folder). Nothing when no segment is left.
std::optional<std::string> SafeEntryPath(std::string_view name);

// The main document part of the package salvaged into workFolder, relative to it: the part
// the package relationships or content types name, when it is there and is a main document;
// else the largest salvaged part whose root element is a main document; else
// "word/document.xml".
std::string FindMainDocumentPart(const std::string& workFolder);
// Where a part's list of relationships lies in the package folder (folder ends with '/').
std::string RelationshipsPathOf(const std::string& folder, const std::string& part);
// Removes from a part's relationships (the main part's) those that name a part of the package
// that is not in workFolder (the office refuses a package whose relationships name a missing
// part), except those to headers, footers, notes and comments: an office refuses a package
// whose main part refers to such a part that is not there, so an empty one of its kind stands
// in for it.
// How many relationships were removed, and for how many a part stands in.
struct MissingPartRelationships {
    std::size_t dropped = 0;
    std::size_t stoodIn = 0;
};
MissingPartRelationships DropRelationshipsToMissingParts(
    const std::string& workFolder, const std::string& part);
// The parts the main part refers to that an office cannot do without: the kinds of notes and
// comments (found through a relationship of their type) and the headers and footers (through
// the relationship their reference names). An office refuses a main part whose references
// have no relationship.
struct SectionPartReference {
    std::string kind; // "header" or "footer"
    std::string id;
};
struct ReferencedParts {
    bool comments = false;
    bool footnotes = false;
    bool endnotes = false;
    std::vector<SectionPartReference> sectionParts;
};
ReferencedParts ReferencedPartsOf(const std::string& partPath);
// Adds to the main part's relationships (made when they are missing) one for each of those
// references that has none: a kind of notes or comments is related to the part of that kind
// beside the main part when it came back, a header or footer to an empty one; a missing part
// is written empty. How many relationships were added.
std::size_t RelateReferencedParts(
    const std::string& workFolder, const std::string& mainPart, const ReferencedParts& references);
// An office refuses a package whose comments hold a picture without its relationship or
// without the part that relationship names (elsewhere it reads the document without the
// picture). The comments part's relationships to parts that are not in workFolder are left out,
// then each picture of the comments whose relationship is not in the list is left out of them.
// How many pictures were left out.
std::size_t LeaveOutCommentPicturesWithoutParts(const std::string& workFolder, const std::string& mainPart);
// The name of the first element in head (after a byte order mark, declarations and comments),
// or empty.
std::string RootElementName(std::string_view head);
bool IsMainDocumentPart(const std::string& path);
// True when the part holds text outside text boxes.
bool PartHoldsBodyText(const std::string& partPath);
// True when the file is well-formed XML with its namespace prefixes bound (what an office's
// parser asks of every part it reads), read in blocks without building a tree.
bool IsWellFormedXml(const std::string& path);
// Writes to closedPath the main part cut short, up to the end of its last whole element in the
// body (or its last whole paragraph in a table cell), with the elements still open closed
// after it; how many of its bytes were kept. 0 (and
// nothing written) when the part is XML nowhere past its body's start, or is not XML before
// its end (a gap, a wrong end tag): there a cut would lose more than the damage did.
std::uint64_t CloseCutMainPart(const std::string& partPath, const std::string& closedPath);
// Stretches between two gaps left by damaged compressed data up to this long are judged by
// ReadsAsTextBetweenGaps; longer ones are text.
inline constexpr std::size_t kJudgedBetweenGaps = 256;
bool ReadsAsTextBetweenGaps(std::string_view stretch);
// Strict packages: the main part's vocabulary, and the rewrite of every XML part in the
// folder into the transitional names (an office may fail on the strict ones).
bool IsStrictDocumentPart(const std::string& partPath);
void ConvertStrictPartsToTransitional(const std::string& workFolder);

// The extension a package's temporary copies and outputs carry: the file name's own (from its
// last dot), ".docx" when the name has none.
std::string PackageExtensionOf(const std::string& path);

// What one input may write into the work folder at most, against deflate bombs: large enough
// for documents with big media, small enough not to fill a disk.
inline constexpr std::uint64_t kDocxWorkFolderBudget = 4ull << 30;

// What the Open XML engine works with; nothing of it is owned.
struct DocxRepairerSetup {
    OfficeBackend* office = nullptr; // none: every re-save fails and the text is a plain-text copy
    ProgressSink* status = nullptr; // the status line; may be null
    ProgressSink* progress = nullptr; // the progress bar; may be null
    std::uint64_t workFolderBudget = kDocxWorkFolderBudget;
    // What the whole repair of the input may write and how long it may take; none: no bound
    // beyond the work folder's.
    OutputBudget* budget = nullptr;
};

class DocxRepairer {
public:
    static constexpr std::uint64_t kDefaultWorkFolderBudget = kDocxWorkFolderBudget;

    // The destructor ends the office instances the repair used.
    explicit DocxRepairer(std::string extension, DocxRepairerSetup setup = {});
    virtual ~DocxRepairer();
    DocxRepairer(const DocxRepairer&) = delete;
    DocxRepairer& operator=(const DocxRepairer&) = delete;

    // The fixed temporary names, inside the private temporary folder.
    static std::string WorkFolderPath(); // "TempDirTivok/"
    static std::string TextFilePath(); // "Qx0121test.txt"
    static std::string ScratchPartPath(); // "Qx0121testTemp.txt"
    std::string RebuiltPackagePath() const; // "temp12swe1" + extension
    std::string SkeletonPackagePath() const; // "temp12swe2" + extension

    // The whole repair of one input into destinationFolder (which must not be empty: throws
    // std::invalid_argument).
    EngineResult Repair(const std::string& inputPath, const std::string& destinationFolder);

    // Opens the input for the entry salvage (read-only); closes one opened before.
    Outcome OpenInput(const std::string& path);

    // Package entry salvage. Done when every entry found came out whole; partial or failed
    // with the first entry that did not (and how many more) otherwise, failed as well when
    // no local header was found.
    Outcome SalvageEntries(const std::string& workFolder);
    void ScanBlock(std::span<const std::uint8_t> block, std::uint64_t blockOffset);
    Outcome ExtractEntry(const std::string& workFolder, std::uint64_t headerOffset);
    Outcome ExtractStoredEntry(const std::u16string& name, std::uint64_t dataOffset,
        const EntryHeader& header, const std::string& workFolder);
    Outcome ExtractDeflatedEntry(const std::u16string& name, std::uint64_t dataOffset,
        const EntryHeader& header, const std::string& workFolder);

    // Package part writer.
    // Writes our list of content types and package relationships where the package's own did
    // not come back whole (an office finds no document without them); true when it wrote any.
    bool WriteMissingPackageLists(const std::string& workFolder, const std::string& mainPart);
    // The main part rewritten (see BlankReferences) into target, for the skeleton: written when
    // it could be made whole, and what it took out when that is known. Touches nothing of the
    // repairer's but the progress bar, so that it can go on beside other work.
    struct RewrittenPart {
        std::string path;
        bool written = false;
        std::optional<EditedContent> edit;
    };
    RewrittenPart RewriteForSkeleton(const std::string& partPath, const std::string& target);
    // The fixed parts name mainPart (relative to the work folder) as the main document; the
    // main part is rewritten, or replaced by its rewrite made before.
    void WriteSkeleton(const std::string& workFolder, const std::string& mainPart = "word/document.xml");
    void WriteSkeleton(
        const std::string& workFolder, const std::string& mainPart, const RewrittenPart& rewritten);
    // Rewrites the part: the first picture reference of each line emptied and the lines
    // joined, then the first relationship reference of what is left emptied. The bytes it
    // took out and what the part then holds; nothing when it failed, or took out too many
    // pieces to tell.
    std::optional<EditedContent> BlankReferences(const std::string& partPath);

    // Main document text extraction: the path of the text file, or empty text. The text is
    // cut where the budget ends (TextCutReason() then says so).
    std::string ExtractText(const std::string& partPath);
    const std::string& TextCutReason() const { return m_strTextCutReason; }
    // ExtractText in two steps: the text file at textPath written up to limit bytes (or until
    // the time budget is up), touching nothing of the repairer's but the progress bar, so that
    // it can go on beside other work; then the file cut to the budget left and charged to it.
    struct WrittenText {
        std::string path; // empty when no text file could be made
        std::uint64_t bytes = 0;
        bool limitReached = false;
        std::string timeCutReason;
    };
    WrittenText WriteTextOf(const InputFile& part, const std::string& textPath, std::uint64_t limit);
    std::uint64_t TextLimit() const;
    std::string ChargeText(const WrittenText& written);

    // Packs the folder tree into a new archive; nothing is reported.
    void ZipFolder(const std::string& folder, const std::string& archivePath);

    // Removes from the work folder the XML parts, other than the main part, that did not come
    // back whole and are not well-formed: an office refuses a whole package for one such part.
    // Their paths relative to the work folder.
    std::vector<std::string> LeaveOutMalformedDamagedParts(
        const std::string& workFolder, const std::string& mainPart);
    // A main part that did not come back whole and is not well-formed because it was cut short
    // is replaced by its closed form (see CloseCutMainPart), with the reason in reasons; where
    // the part as salvaged was put aside (empty when nothing changed), for the caller to put back.
    std::string SetClosedMainPartInPlace(const std::string& partPath, ReasonList& reasons);

    // What the entry scan found, and what is left of the work-folder budget.
    const std::vector<std::uint64_t>& LocalHeaderOffsets() const { return m_localHeaderOffsets; }
    const std::vector<std::uint64_t>& DescriptorOffsets() const { return m_descriptorOffsets; }
    // The last deflated entry as it was read: its headers as the salvage patched them.
    const RawZipEntry& LastOneEntry() const { return m_lastOneEntry; }
    std::uint64_t WorkFolderBudget() const { return m_nWorkFolderBudget; }

private:
    void ClearTemporaryFiles() const;
    // The part rewritten into target; with firstInPart, the value after its first marker in
    // the rewritten part is emptied too.
    RewrittenPart BlankFirstAttributeValuePerLine(const std::string& partPath, const std::string& target,
        std::string_view marker, std::string_view firstInPart = {});
    // The rewrite in the part's place: what it took out, when that is known and it was placed.
    std::optional<EditedContent> PlaceRewrittenPart(
        const RewrittenPart& rewritten, const std::string& partPath);
    static bool ReplaceFile(const std::string& from, const std::string& to);
    void StepProgress();
    void SetStatus(const char* text);
    WrittenOutput ResaveThroughOffice(
        const std::string& sourcePath, const std::string& targetPath, const DocxExpectation& expectation);
    // The salvaged pictures in mediaFolder that fit in the budget, each charged to it; how many
    // did not fit goes to leftOut.
    std::vector<std::string> ChargeSalvagedPictures(const std::string& mediaFolder, std::size_t& leftOut);
    // Moves them into the destination's "Media/" (see ReplaceFile).
    void MoveSalvagedPictures(const std::vector<std::string>& pictures);
    // Packs the work folder into archivePath and charges it to the budget; a package that does
    // not fit is removed, with the reason in reasons.
    void ZipFolderWithinBudget(
        const std::string& folder, const std::string& archivePath, const char* what, ReasonList& reasons);
    // An entry that came out empty leaves no file. (Its folders stay: removing and making them
    // again for every entry of a flood costs far more than they do, and they go with the work
    // folder.)
    static void RemoveEmptyEntryFile(const std::string& target);
    // Creates the target's folders and the target itself, within the work folder.
    std::optional<std::string> PrepareTarget(const std::string& workFolder, const std::u16string& name) const;
    std::string EntryTargetPath(const std::string& workFolder, const std::string& name) const;
    // The path PrepareTarget gives the name, without making anything; empty when none.
    std::string TargetPathOf(const std::string& workFolder, const std::u16string& name) const;
    std::string BudgetReason(const std::u16string& name, std::uint64_t headerOffset) const;
    // The length of a stored entry from its header to the end of its data, when that end is
    // known: its recorded size followed by a record signature, or the end record of a package
    // stored in it. Nothing for deflated entries and unknown ends.
    // The local header at m_localHeaderOffsets[index] is deflated and another record starts
    // before its data could.
    bool IsBareDeflateHeader(std::size_t index) const;
    std::optional<std::uint64_t> StoredEntryExtent(std::uint64_t headerOffset) const;
    std::optional<std::uint64_t> ConfirmedStoredSize(std::uint64_t dataOffset, std::uint64_t size) const;
    std::optional<std::uint64_t> EmbeddedPackageSize(std::uint64_t dataOffset) const;
    // The central directory's names and methods by the local header each names (the
    // directory's offsets moved by bytes found before the archive), from the central headers the
    // scan found.
    void ReadCentralRecords();
    // The method an entry's data was written with: the local header's when it is one a package
    // uses, else (a damaged field) the central directory's, else deflate where the sizes differ.
    std::uint16_t EntryMethod(const ZipLocalHeader& local, std::uint64_t headerOffset) const;

    std::uint64_t m_nBudgetAtSalvageStart = 0; // what the budget was when SalvageEntries began
    bool m_bOutputBudgetLimits = false; // the input's budget, not the work folder's, bounds the salvage
    std::string m_strTextCutReason;

    std::string m_strExtension;
    std::string m_strDestinationFolder;
    InputFile m_input;
    WindowedInput m_reads { m_input };
    std::vector<std::uint64_t> m_localHeaderOffsets;
    std::vector<std::uint64_t> m_descriptorOffsets;
    RawZipEntry m_lastOneEntry;
    std::vector<std::uint64_t> m_centralOffsets;
    struct CentralRecord {
        std::string name;
        std::uint16_t method = 0;
    };
    std::unordered_map<std::uint64_t, CentralRecord> m_centralRecords;
    // Work folder files by path, with the input's deflate data that makes their content: the
    // packages copy it instead of deflating the file again.
    std::unordered_map<std::string, DeflatedData> m_deflatedCopies;
    // Those files rewritten with bytes taken out (the skeleton's main part): the package copies
    // the deflate blocks the edits left alone.
    std::unordered_map<std::string, EditedContent> m_editedCopies;
    // Work folder files of entries that did not come back whole (the last entry of a name
    // decides).
    std::set<std::string> m_partsNotWhole;
    ProgressSink* m_pStatus; // the status line, not owned; may be null
    ProgressSink* m_pProgress; // the progress bar, not owned; may be null
    std::uint64_t m_nWorkFolderBudget;
    OutputBudget m_ownBudget { UINT64_MAX, std::chrono::hours(24 * 365) };
    OutputBudget* m_pBudget; // the setup's, else m_ownBudget
    OfficeBackend* m_pOffice; // not owned; none: every re-save fails
};

} // namespace quorvex
