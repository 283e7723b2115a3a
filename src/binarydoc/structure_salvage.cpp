// The structural salvage of a Word 97-2003 document: the streams the reader can find, laid
// into a blank document that is offered to the driver (which has the office re-save it).

#include "binarydoc/compound_file_parser.h"

#include "common/paths.h"

#include <unistd.h>

namespace quorvex {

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
    if (m_nFirstDirSector != 0) {
        const std::string directory = ExtractChain(m_nFirstDirSector);
        InputFile directoryFile;
        if (!directory.empty() && directoryFile.Open(directory)) {
            const Outcome salvaged = SalvageFromDirectory(directoryFile, 0, offer);
            directoryFile.Close();
            (void)unlink(directory.c_str());
            if (salvaged.Succeeded())
                return salvaged;
            reasons.Add(salvaged.WithContext("Through the header's directory: "));
        }
    }
    std::vector<std::uint32_t> roots;
    if (!ScanForRootEntries(roots)) {
        reasons.Add("No root entry found");
        return Outcome::Failed(reasons.Text());
    }
    for (const std::uint32_t offset : roots) {
        const Outcome salvaged = SalvageFromDirectory(m_file, offset, offer);
        if (salvaged.Succeeded())
            return salvaged;
        reasons.Add(salvaged.WithContext("Through the root entry at offset " + FormatCount(offset) + ": "));
    }
    return Outcome::Failed(reasons.Text());
}

Outcome CQuorvexCompoundFileParser::SalvageFromDirectory(
    const InputFile& file, std::uint32_t offset, const RebuiltDocumentHandler& offer)
{
    const WordStreamSectors sectors = FindWordStreams(file, offset);
    auto chainOf = [this](std::int32_t start) { return start >= 0 ? ExtractChain(start) : std::string(); };
    const std::string rebuilt = RebuildDocument(chainOf(sectors.oneTable), chainOf(sectors.wordDocument),
        chainOf(sectors.data), chainOf(sectors.zeroTable));
    if (rebuilt.empty())
        return Outcome::Failed("no stream of the document could be read");
    return offer(rebuilt);
}

} // namespace quorvex
