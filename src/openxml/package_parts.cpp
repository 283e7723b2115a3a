// Package part writer: the six fixed parts of the skeleton package, and the two passes that
// empty the first picture reference and the first relationship reference on each line of the
// salvaged main document part.

#include "openxml/docx_repairer.h"

#include "common/folder_helpers.h"
#include "common/output_file.h"
#include "common/paths.h"
#include "openxml/package_templates.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace quorvex {
namespace {

constexpr std::string_view kEmbedMarker = "embed=\"";
constexpr std::string_view kRelationshipMarker = "r:id=\"";

// Makes a file writable again (its owner's write permission) and, when asked, deletes it. A
// missing file is no error; a link is never followed.
void ResetFileForWrite(const std::string& path, bool remove)
{
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0)
        return;
    if (S_ISREG(info.st_mode) && (info.st_mode & S_IWUSR) == 0)
        (void)chmod(path.c_str(), (info.st_mode & 07777) | S_IWUSR);
    if (remove)
        (void)unlink(path.c_str());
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

// Empties the attribute value after the first marker of a line: everything from the second
// character after the marker up to the next double quote goes.
void BlankFirstValue(std::string& line, std::string_view marker)
{
    const auto e = line.find(marker);
    if (e == std::string::npos || line.size() < e + marker.size() + 1)
        return;
    const auto f = line.find('"', e + marker.size() + 1);
    if (f != std::string::npos)
        line.erase(e + marker.size(), f - (e + marker.size()));
}

} // namespace

void DocxRepairer::WriteSkeleton(const std::string& workFolder)
{
    namespace t = package_templates;
    const std::string folder = WithTrailingSeparator(workFolder);
    WritePartBytes(folder + "[Content_Types].xml", t::kContentTypes);
    WritePartText(folder + "_rels/.rels", t::kPackageRelationships);
    WritePartText(folder + "docProps/app.xml", t::kExtendedProperties);
    WritePartText(folder + "docProps/core.xml", t::kCoreProperties);
    WritePartText(folder + "word/_rels/document.xml.rels", t::kDocumentRelationships);
    WritePartBytes(folder + "word/theme/theme1.xml", t::kTheme);
    BlankEmbedReferences(folder + "word/document.xml");
    BlankRelationshipIds(folder + "word/document.xml");
    RemoveFolderTree(folder + "word/media/");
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
    FILE* part = std::fopen(partPath.c_str(), "rb");
    if (part == nullptr)
        return; // the empty scratch file stays
    // Lines end at a line feed; it and a carriage return right before it are dropped, so the
    // rewritten part is one line. Every other byte goes through unchanged.
    std::string line;
    auto flushLine = [&](bool endedByLineFeed) {
        if (endedByLineFeed && !line.empty() && line.back() == '\r')
            line.pop_back();
        StepProgress();
        BlankFirstValue(line, marker);
        out.Write(line);
        line.clear();
    };
    char buffer[65536];
    bool pending = false;
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, part)) > 0;) {
        for (std::size_t i = 0; i < got; ++i) {
            if (buffer[i] == '\n') {
                flushLine(true);
                pending = false;
            } else {
                line.push_back(buffer[i]);
                pending = true;
            }
        }
    }
    if (pending)
        flushLine(false);
    std::fclose(part);
    if (!out.Close())
        return;
    (void)CopyFileReplacing(scratch, partPath); // replaces the part in one step
    (void)unlink(scratch.c_str());
}

} // namespace quorvex
