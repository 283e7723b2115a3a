// Package part writer: the six fixed parts of the skeleton package, and the two passes that
// empty the first picture reference and the first relationship reference on each line of the
// salvaged main document part.

#include "openxml/docx_repairer.h"

#include "common/folder_helpers.h"
#include "common/input_file.h"
#include "common/output_file.h"
#include "common/paths.h"
#include "openxml/package_templates.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <optional>
#include <vector>

namespace quorvex {
namespace {

constexpr std::string_view kEmbedMarker = "embed=\"";
constexpr std::string_view kRelationshipMarker = "r:id=\"";

// Makes a file writable again (its owner's write permission) and, when asked, deletes it. A
// missing file is no error; a link is never followed.
void ResetFileForWrite(const std::string& path, bool remove)
{
    struct stat info { };
    if (lstat(path.c_str(), &info) != 0)
        return;
    if (S_ISREG(info.st_mode) && (info.st_mode & S_IWUSR) == 0)
        (void)chmod(path.c_str(), (info.st_mode & 07777) | S_IWUSR);
    if (remove)
        (void)unlink(path.c_str());
}

std::string ReplacedEvery(std::string_view text, std::string_view what, const std::string& with)
{
    std::string result(text);
    for (std::size_t at = result.find(what); at != std::string::npos;
         at = result.find(what, at + with.size()))
        result.replace(at, what.size(), with);
    return result;
}

void WritePart(const std::string& path, std::string_view content, bool textMode)
{
    CDirectoryManager().CreateFolderPath(FolderOf(path) + "/");
    ResetFileForWrite(path, true);
    OutputFile out;
    if (!out.Create(path))
        return;
    if (textMode)
        out.WriteTextMode(content);
    else
        out.Write(content);
    out.Close();
}

void WritePartText(const std::string& path, std::string_view text)
{
    WritePart(path, text, true);
}

void WritePartBytes(const std::string& path, std::string_view bytes)
{
    WritePart(path, bytes, false);
}

// Finds where a marker ends in a stream of bytes fed one at a time (Knuth-Morris-Pratt).
class MarkerMatcher {
public:
    explicit MarkerMatcher(std::string_view marker)
        : m_marker(marker)
        , m_fallback(marker.size(), 0)
    {
        for (std::size_t i = 1, k = 0; i < marker.size(); ++i) {
            while (k > 0 && marker[i] != marker[k])
                k = m_fallback[k - 1];
            if (marker[i] == marker[k])
                ++k;
            m_fallback[i] = k;
        }
    }

    // True when c completes the marker.
    bool Feed(char c)
    {
        while (m_matched > 0 && c != m_marker[m_matched])
            m_matched = m_fallback[m_matched - 1];
        if (c == m_marker[m_matched])
            ++m_matched;
        if (m_matched < m_marker.size())
            return false;
        m_matched = m_fallback[m_matched - 1];
        return true;
    }

    void Reset() { m_matched = 0; }

private:
    std::string_view m_marker;
    std::vector<std::size_t> m_fallback;
    std::size_t m_matched = 0;
};

// The end of the attribute value that follows a marker ending at afterMarker: the first double
// quote after the byte right behind the marker, on the same line. That byte and everything up
// to the quote is the value to empty. Nothing when the line ends first.
std::optional<std::uint64_t> ValueEnd(const InputFile& part, std::uint64_t afterMarker)
{
    std::array<std::uint8_t, 4096> block {};
    for (std::uint64_t offset = afterMarker;;) {
        const std::size_t got = part.ReadAt(offset, block);
        if (got == 0)
            return std::nullopt;
        for (std::size_t i = 0; i < got; ++i) {
            if (block[i] == '\n')
                return std::nullopt;
            if (block[i] == '"' && offset + i > afterMarker)
                return offset + i;
        }
        offset += got;
    }
}

} // namespace

void DocxRepairer::WriteSkeleton(const std::string& workFolder, const std::string& mainPart)
{
    namespace t = package_templates;
    const std::string folder = WithTrailingSeparator(workFolder);
    // The fixed parts name the main part and its folder as the package has them.
    const std::string mainFolder = mainPart.substr(0, mainPart.rfind('/') + 1); // "" or "word/"
    const std::string mainName = mainPart.substr(mainFolder.size());
    std::string contentTypes = ReplacedEvery(t::kContentTypes, "/word/document.xml", "/" + mainPart);
    if (mainFolder != "word/")
        contentTypes = ReplacedEvery(contentTypes, "\"/word/", "\"/" + mainFolder);
    WritePartBytes(folder + "[Content_Types].xml", contentTypes);
    WritePartText(
        folder + "_rels/.rels", ReplacedEvery(t::kPackageRelationships, "word/document.xml", mainPart));
    WritePartText(folder + "docProps/app.xml", t::kExtendedProperties);
    WritePartText(folder + "docProps/core.xml", t::kCoreProperties);
    WritePartText(folder + mainFolder + "_rels/" + mainName + ".rels", t::kDocumentRelationships);
    WritePartBytes(folder + mainFolder + "theme/theme1.xml", t::kTheme);
    BlankEmbedReferences(folder + mainPart);
    BlankRelationshipIds(folder + mainPart);
    RemoveFolderTree(folder + mainFolder + "media/");
}

void DocxRepairer::BlankEmbedReferences(const std::string& partPath)
{
    BlankFirstAttributeValuePerLine(partPath, kEmbedMarker);
}

void DocxRepairer::BlankRelationshipIds(const std::string& partPath)
{
    BlankFirstAttributeValuePerLine(partPath, kRelationshipMarker);
}

void DocxRepairer::BlankFirstAttributeValuePerLine(const std::string& partPath, std::string_view marker)
{
    ResetFileForWrite(partPath, false);
    const std::string scratch = ScratchPartPath();
    ResetFileForWrite(scratch, true);
    OutputFile out;
    if (!out.Create(scratch))
        return;
    InputFile part;
    if (!part.Open(partPath))
        return; // the empty scratch file stays
    // Lines end at a line feed; it and a carriage return right before it are dropped, so the
    // rewritten part is one line. On each line the value after the first marker is emptied;
    // every other byte goes through unchanged. The part is streamed, never held: a main document
    // part is often a single line as long as the part.
    MarkerMatcher matcher(marker);
    bool markerSeen = false;
    bool lineHasBytes = false;
    bool carriageReturnPending = false;
    std::uint64_t dropUntil = 0;
    std::string kept;
    std::vector<std::uint8_t> block(65536);
    std::uint64_t offset = 0;
    for (std::size_t got; (got = part.ReadAt(offset, block)) > 0; offset += got) {
        for (std::size_t i = 0; i < got; ++i) {
            if (offset + i < dropUntil)
                continue; // inside an emptied value, which holds no line feed
            const char c = static_cast<char>(block[i]);
            if (c == '\n') {
                StepProgress();
                carriageReturnPending = markerSeen = lineHasBytes = false;
                matcher.Reset();
                continue;
            }
            lineHasBytes = true;
            if (carriageReturnPending)
                kept.push_back('\r');
            carriageReturnPending = c == '\r';
            if (!carriageReturnPending)
                kept.push_back(c);
            if (!markerSeen && matcher.Feed(c)) {
                markerSeen = true;
                if (const auto end = ValueEnd(part, offset + i + 1))
                    dropUntil = *end;
            }
        }
        out.Write(kept);
        kept.clear();
    }
    if (carriageReturnPending)
        out.Write("\r"); // not before a line feed: part of the last line
    if (lineHasBytes)
        StepProgress();
    if (!out.Close())
        return;
    (void)CopyFileReplacing(scratch, partPath); // replaces the part in one step
    (void)unlink(scratch.c_str());
}

} // namespace quorvex
