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

namespace quorvex {
namespace {

// A text file being written, and how its text was read.
struct TextCandidate {
    std::string path;
    WordTextSource source = WordTextSource::None;
    std::uint64_t characters = 0;

    bool BetterThan(const TextCandidate& other) const
    {
        if (characters == 0 || other.path.empty())
            return characters > 0 || other.path.empty();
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

// Reads one WordDocument stream (and its table streams) into a new text file.
TextCandidate ReadCandidate(const ByteSource& wordDocument, const ByteSource* zeroTable,
    const ByteSource* oneTable, const std::string& path)
{
    TextFileWriter writer(path);
    if (!writer.Ok())
        return {};
    const WordTextResult result = ReadWordText(
        wordDocument, zeroTable, oneTable, [&](std::u16string_view text) { writer.Append(text); });
    writer.Close();
    return { path, result.source, result.characters };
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

// The offset of the first sector after the header that starts with a FIB, or 0.
std::uint64_t CQuorvexCompoundFileParser::FirstFibSector() const
{
    std::vector<std::uint8_t> block(kSectorSize * 128);
    for (std::uint64_t offset = kSectorSize; offset < m_nFileLength; offset += block.size()) {
        const std::size_t got = ReadInput(offset, block);
        for (std::size_t p = 0; p + 4 <= got; p += kSectorSize) {
            if (WordBinaryVersionOfFib(LoadU16LE(block.data() + p), LoadU16LE(block.data() + p + 2))
                != WordBinaryVersion::Unknown)
                return offset + p;
        }
        if (got < block.size())
            break;
    }
    return 0;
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
    if (!m_file.IsOpen())
        return { Outcome::Failed("Unable to open source file"), {} };
    Progress().SetStatusText("Reading the document's text...");
    (void)LoadHeaderAndFat();
    TextCandidate best;
    for (const WordStreamSectors& sectors : DirectoriesWithWordDocument()) {
        StreamFile word(ExtractStream(sectors.wordDocument, sectors.wordDocumentSize, sectors.root));
        StreamFile zero(ExtractStream(sectors.zeroTable, sectors.zeroTableSize, sectors.root));
        StreamFile one(ExtractStream(sectors.oneTable, sectors.oneTableSize, sectors.root));
        if (word.Source() == nullptr)
            continue;
        Keep(best,
            ReadCandidate(*word.Source(), zero.Source(), one.Source(), SantempFolderPath() + NewGuidName()));
        if (best.source == WordTextSource::Structure && best.characters > 0)
            break;
    }
    if (best.source != WordTextSource::Structure || best.characters == 0) {
        // Without a directory: the first FIB at a sector start, its stream taken to run on
        // to the end of the input (Word 6/95 keeps its piece table there too).
        if (const std::uint64_t offset = FirstFibSector(); offset != 0) {
            const FileSource stream(m_file, m_nBase + offset, m_nFileLength - offset);
            Keep(best, ReadCandidate(stream, nullptr, nullptr, SantempFolderPath() + NewGuidName()));
        }
    }
    if (best.characters == 0) {
        const std::string path = SantempFolderPath() + NewGuidName();
        TextFileWriter writer(path);
        if (writer.Ok()) {
            std::uint64_t characters = 0;
            std::vector<std::uint8_t> block(kSectorSize * 128);
            for (std::uint64_t offset = 0; offset < m_nFileLength; offset += block.size()) {
                const std::size_t got = ReadInput(offset, block);
                ReadScriptRuns(std::span(block).first(got), [&](std::u16string_view text) {
                    characters += text.size();
                    writer.Append(text);
                });
            }
            writer.Close();
            Keep(best, { path, WordTextSource::None, characters });
        }
    }
    Progress().SetStatusText("Reading the document's text done...");
    if (best.characters == 0) {
        if (!best.path.empty())
            (void)unlink(best.path.c_str());
        return { Outcome::Failed("no text of the document could be read"), {} };
    }
    switch (best.source) {
    case WordTextSource::Structure:
        return { Outcome::Done(), best.path };
    case WordTextSource::FibRange:
        return { Outcome::Partial(
                     "the piece table could not be read: the text is the range the file information "
                     "block names, with no piece table"),
            best.path };
    case WordTextSource::None:
        break;
    }
    return { Outcome::Partial("no Word file information block survives: the text is the runs of readable "
                              "characters in the input"),
        best.path };
}

} // namespace quorvex
