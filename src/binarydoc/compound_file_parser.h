#pragma once

// The damage-tolerant reader of Word 97-2003 compound files. It trusts as little of the file
// as it can: it loads the allocation tables that can be reached, follows a stream's sector
// chain as far as it holds together and, where the chain breaks, takes the stream to go on in
// the sectors that follow. It does not interpret the streams it finds; it copies them into a
// blank document (RebuildDocument) for the office to re-save.
//
// One parser serves one input. Its temporary files live in SantempFolderPath(), which the
// destructor removes together with every office instance, so only one parser may exist at a
// time. Inputs of 4 GiB or more are read as far as the low 32 bits of their length reach.

#include "common/input_file.h"
#include "common/progress.h"
#include "wordauto/office_context.h"
#include "wordauto/word_automation.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorvex {

inline constexpr std::uint32_t kSectorSize = 512;
inline constexpr std::int32_t kEndOfChain = -2;

struct WordStreamSectors {
    std::int32_t data = -1;
    std::int32_t oneTable = -1;
    std::int32_t zeroTable = -1;
    std::int32_t wordDocument = -1;
};

class CQuorvexCompoundFileParser {
public:
    // Ends every office instance the program runs; called by the destructor.
    using OfficeTerminator = std::function<void()>;

    explicit CQuorvexCompoundFileParser(OfficeTerminator terminateOffice = {});
    virtual ~CQuorvexCompoundFileParser();
    CQuorvexCompoundFileParser(const CQuorvexCompoundFileParser&) = delete;
    CQuorvexCompoundFileParser& operator=(const CQuorvexCompoundFileParser&) = delete;

    // The private temporary folder + "santemp/", created (if need be) on each call.
    static std::string SantempFolderPath();

    // Opens the input read-only and takes its length; sets "Unable to open source file".
    bool OpenInput(const std::string& path);

    // Writes the blank template document to path (nothing when it cannot be created).
    void WriteBlankTemplate(const std::string& path);

    bool LoadHeaderAndFat();
    std::string ExtractChain(std::int32_t startSector);
    bool ScanForRootEntries(std::vector<std::uint32_t>& list);
    WordStreamSectors FindWordStreams(const InputFile& file, std::uint32_t offset);
    std::string RebuildDocument(const std::string& oneTablePath, const std::string& wordDocumentPath,
        const std::string& dataPath, const std::string& zeroTablePath);

    // Sector text salvage of the whole input in mode 0 or 1; the path of a new text file
    // (UTF-8, CR LF line ends) or empty text when it cannot be created.
    std::string SalvageText(int mode);

    // The structural salvage: the office re-saves an unchanged copy of the input; only when
    // that fails are the streams found through the header's directory, then through every
    // "Root Entry" sector, copied into the blank document and that is re-saved.
    bool SalvageStructure(
        const std::string& inputPath, ProgressSink* progress, const std::string& fileFolder);
    bool SalvageFromDirectory(const InputFile& file, std::uint32_t offset);

    // What the office operations read and raise of this parser.
    DocOfficeContext OfficeContext();

    InputFile m_file;
    std::string m_strLastError;
    std::array<std::uint8_t, kSectorSize> m_header {};
    std::vector<std::int32_t> m_fatSectorList;
    std::vector<std::int32_t> m_fat;
    std::uint32_t m_nFileLength = 0;
    std::string m_strTemplatePath;
    ProgressSink* m_pProgress = nullptr; // the status line and the progress bar, not owned
    std::string m_strOutputFolder;
    std::int32_t m_nSaveCount = 0;
    std::string m_strInputPath;
    std::int32_t m_nFirstDirSector = 0;
    OfficeBackend* m_pOffice = nullptr; // not owned; none: every re-save fails

private:
    ProgressSink& Progress();
    std::size_t ReadInput(std::uint64_t offset, std::span<std::uint8_t> buffer) const;
    std::uint64_t AddressableSectorCount() const;
    bool FatListIsFull(std::size_t validFatSectors) const;
    bool ResaveThroughOffice(const std::string& sourcePath);
    void ReadDifatChain(std::int32_t firstDifatSector, std::size_t& validFatSectors);
    void LoadFatSectors();

    OfficeTerminator m_terminateOffice;
    NullProgress m_noProgress;
};

} // namespace quorvex
