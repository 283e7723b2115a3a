// The structural salvage of a Word 97-2003 document: the office's own repair first, then the
// streams the reader can find, laid into a blank document for the office to re-save.

#include "binarydoc/compound_file_parser.h"

#include "common/byte_order.h"
#include "common/output_file.h"
#include "common/paths.h"
#include "wordauto/word_resave.h"

#include <unistd.h>

namespace quorvex {

DocOfficeContext CQuorvexCompoundFileParser::OfficeContext()
{
    return DocOfficeContext { m_strInputPath, m_strOutputFolder, &m_nSaveCount, m_pProgress };
}

bool CQuorvexCompoundFileParser::ResaveThroughOffice(const std::string& sourcePath)
{
    if (m_pOffice == nullptr)
        return false;
    DocOfficeContext context = OfficeContext();
    return ResaveDocThroughWord(*m_pOffice, context, sourcePath);
}

bool CQuorvexCompoundFileParser::SalvageStructure(
    const std::string& inputPath, ProgressSink* progress, const std::string& fileFolder)
{
    m_strOutputFolder = WithTrailingSeparator(fileFolder);
    m_strTemplatePath = SantempFolderPath() + NewGuidName();
    m_pProgress = progress;
    m_strInputPath = inputPath;
    const std::string copy = SantempFolderPath() + NewGuidName() + ".doc";
    (void)CopyFileReplacing(inputPath, copy);
    if (!OpenInput(inputPath))
        return false;

    // The office's own repair of the unchanged file is the best outcome there is.
    const bool resaved = ResaveThroughOffice(copy);
    (void)unlink(copy.c_str());
    if (resaved)
        return true;

    WriteBlankTemplate(m_strTemplatePath);
    if (!LoadHeaderAndFat())
        return false;
    if (m_nFirstDirSector != 0) {
        const std::string directory = ExtractChain(m_nFirstDirSector);
        InputFile directoryFile;
        if (!directory.empty() && directoryFile.Open(directory)) {
            const bool salvaged = SalvageFromDirectory(directoryFile, 0);
            directoryFile.Close();
            (void)unlink(directory.c_str());
            if (salvaged)
                return true;
        }
    }
    std::vector<std::uint32_t> roots;
    if (!ScanForRootEntries(roots)) {
        m_strLastError = "No root entry found";
        return false;
    }
    for (const std::uint32_t offset : roots) {
        if (SalvageFromDirectory(m_file, offset))
            break;
    }
    return true;
}

bool CQuorvexCompoundFileParser::SalvageFromDirectory(const InputFile& file, std::uint32_t offset)
{
    const WordStreamSectors sectors = FindWordStreams(file, offset);
    auto chainOf = [this](std::int32_t start) { return start >= 0 ? ExtractChain(start) : std::string(); };
    const std::string rebuilt = RebuildDocument(chainOf(sectors.oneTable), chainOf(sectors.wordDocument),
        chainOf(sectors.data), chainOf(sectors.zeroTable));
    return !rebuilt.empty() && ResaveThroughOffice(rebuilt);
}

} // namespace quorvex
