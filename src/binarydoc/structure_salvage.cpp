// The structural salvage of a Word 97-2003 document: the streams the reader can find, laid
// into a blank document that is offered to the driver (which has the office re-save it).

#include "binarydoc/compound_file_parser.h"

#include "binarydoc/word_text_reader.h"
#include "common/byte_source.h"
#include "common/input_file.h"
#include "common/paths.h"
#include "common/text_encoding.h"

#include <unistd.h>

#include <algorithm>
#include <optional>

namespace quorvex {
namespace {

struct DirectoryCandidate {
    WordStreamSectors sectors;
    std::string context;
    bool inUse = true; // the FAT does not mark its sector free (an older copy's is)
};

// Whether a document rebuilt from these streams (files; a path may be empty) should show
// text: unless the program's own reading of them, through their FIB, finds a document whose
// text is only white space, marks and pictures, an office that reads no text from it read a
// blank shell (no WordDocument stream, or no FIB that gives text), not the document.
bool ExpectsText(const std::string& wordDocument, const std::string& zeroTable, const std::string& oneTable)
{
    InputFile word, zero, one;
    if (wordDocument.empty() || !word.Open(wordDocument))
        return true;
    const auto sourceOf = [](const std::string& path, InputFile& file) -> std::optional<FileSource> {
        if (path.empty() || !file.Open(path))
            return std::nullopt;
        return FileSource(file, 0, file.Length());
    };
    const std::optional<FileSource> zeroSource = sourceOf(zeroTable, zero);
    const std::optional<FileSource> oneSource = sourceOf(oneTable, one);
    bool visible = false;
    const WordTextResult read = ReadWordText(FileSource(word, 0, word.Length()),
        zeroSource ? &*zeroSource : nullptr, oneSource ? &*oneSource : nullptr,
        [&](std::u16string_view text) { visible = visible || HoldsVisibleText(text); });
    return visible || read.source == WordTextSource::None;
}

} // namespace

Outcome CQuorvexCompoundFileParser::SalvageStructure(const RebuiltDocumentHandler& offer)
{
    if (!m_file.IsOpen())
        return Outcome::Failed("Unable to open source file");
    m_strTemplatePath = SantempFolderPath() + NewGuidName();
    WriteBlankTemplate(m_strTemplatePath);
    const Outcome loaded = LoadHeaderAndFat();
    if (loaded.IsFailed())
        return loaded;
    RecoverFatLostWithTheHeader();

    ReasonList reasons;
    reasons.Add(loaded);
    std::vector<DirectoryCandidate> candidates;
    if (m_nFirstDirSector != 0) {
        const std::string directory = ExtractChain(m_nFirstDirSector);
        InputFile directoryFile;
        if (!directory.empty() && directoryFile.Open(directory))
            candidates.push_back({ FindWordStreams(directoryFile, 0), "Through the header's directory: " });
        directoryFile.Close();
        if (!directory.empty())
            (void)unlink(directory.c_str());
    }
    std::vector<std::uint32_t> roots;
    (void)ScanForRootEntries(roots);
    const bool fatMarked = FatMarksItsOwnSectors();
    for (const std::uint32_t offset : roots) {
        const std::uint64_t sector = (offset - m_nBase) / kSectorSize - 1;
        const bool free = fatMarked && sector < m_fat.size() && m_fat[sector] == kFreeSector;
        candidates.push_back({ FindWordStreams(m_file, offset),
            "Through the root entry at offset " + FormatCount(offset) + ": ", !free });
    }
    if (candidates.empty()) {
        reasons.Add("No root entry found");
        return Outcome::Failed(reasons.Text());
    }
    // A directory without the document's main stream rebuilds a blank document, which the
    // office accepts: every directory that has one is tried first, those in sectors in use
    // before older copies left in free ones (a document saved over its earlier self).
    std::stable_partition(
        candidates.begin(), candidates.end(), [](const DirectoryCandidate& c) { return c.inUse; });
    std::stable_partition(candidates.begin(), candidates.end(),
        [](const DirectoryCandidate& c) { return c.sectors.wordDocument >= 0; });
    std::vector<WordStreamSectors> tried;
    for (const DirectoryCandidate& candidate : candidates) {
        // Copies of one directory (a file saved over an older one, or repeated) name the same
        // streams: their rebuilt document is the one already tried.
        if (std::find(tried.begin(), tried.end(), candidate.sectors) != tried.end())
            continue;
        tried.push_back(candidate.sectors);
        const Outcome salvaged = SalvageFromDirectory(candidate.sectors, offer);
        if (salvaged.Succeeded())
            return salvaged;
        reasons.Add(salvaged.WithContext(candidate.context));
    }
    return Outcome::Failed(reasons.Text());
}

Outcome CQuorvexCompoundFileParser::SalvageFromDirectory(
    const WordStreamSectors& sectors, const RebuiltDocumentHandler& offer)
{
    auto streamOf
        = [&](std::int32_t start, std::uint32_t size) { return ExtractStream(start, size, sectors.root); };
    const std::string oneTable = streamOf(sectors.oneTable, sectors.oneTableSize);
    const std::string wordDocument = streamOf(sectors.wordDocument, sectors.wordDocumentSize);
    const std::string data = streamOf(sectors.data, sectors.dataSize);
    const std::string zeroTable = streamOf(sectors.zeroTable, sectors.zeroTableSize);
    const bool expectsText = ExpectsText(wordDocument, zeroTable, oneTable);
    const std::string rebuilt = RebuildDocument(oneTable, wordDocument, data, zeroTable);
    if (rebuilt.empty())
        return Outcome::Failed("no stream of the document could be read");
    return offer(rebuilt, expectsText);
}

} // namespace quorvex
