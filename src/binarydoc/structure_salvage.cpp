// The structural salvage of a Word 97-2003 document: the streams the reader can find, laid
// into a blank document that is offered to the driver (which has the office re-save it).

#include "binarydoc/compound_file_parser.h"

#include "common/paths.h"

#include <unistd.h>

#include <algorithm>

namespace quorvex {
namespace {

struct DirectoryCandidate {
    WordStreamSectors sectors;
    std::string context;
};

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
    for (const std::uint32_t offset : roots) {
        candidates.push_back({ FindWordStreams(m_file, offset),
            "Through the root entry at offset " + FormatCount(offset) + ": " });
    }
    if (candidates.empty()) {
        reasons.Add("No root entry found");
        return Outcome::Failed(reasons.Text());
    }
    // A directory without the document's main stream rebuilds a blank document, which the
    // office accepts: every directory that has one is tried first.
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
    const std::string rebuilt = RebuildDocument(streamOf(sectors.oneTable, sectors.oneTableSize),
        streamOf(sectors.wordDocument, sectors.wordDocumentSize), streamOf(sectors.data, sectors.dataSize),
        streamOf(sectors.zeroTable, sectors.zeroTableSize));
    if (rebuilt.empty())
        return Outcome::Failed("no stream of the document could be read");
    return offer(rebuilt);
}

} // namespace quorvex
