// Main document text extraction: the runs of bytes between a closing angle bracket and the
// next opening one, each on a line of its own, without parsing XML, so that a cut or broken
// part still gives its text. Text runs of one paragraph share a line, so that a word split
// over two runs stays whole. A gap left by damaged compressed data ends the line, and the bytes
// after it up to a closing angle bracket are the inside of a tag, not text; so are those after
// a gap that cut a tag short. Between two gaps, where a block was decoded without the bytes
// before it (its copies of markup lost), most of what is left is pieces of tag names and
// attributes: such a stretch is kept only when it reads as text.

#include "openxml/docx_repairer.h"

#include "common/outcome.h"
#include "common/output_budget.h"
#include "common/output_file.h"
#include "openxml/string_file.h"
#include "openxml/zip/deflate_resync.h"

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace quorvex {
namespace {

enum class TagKind { Other, OpenText, CloseText, Paragraph, Gap };

// The kind of the tag that starts with `start` (its first bytes).
TagKind KindOfTag(std::string_view start)
{
    const auto is = [&](std::string_view name) {
        if (!start.starts_with(name))
            return false;
        if (start.size() == name.size())
            return true;
        switch (start[name.size()]) {
        case ' ':
        case '/':
        case '>':
        case '\t':
        case '\r':
        case '\n':
            return true;
        default:
            return false;
        }
    };
    if (start.size() < 2 || (start[1] != 'w' && start[1] != '/' && start[1] != kDeflateGapMarker[1]))
        return TagKind::Other;
    if (start.starts_with(kDeflateGapMarker))
        return TagKind::Gap;
    if (is("<w:t"))
        return TagKind::OpenText;
    if (is("</w:t"))
        return TagKind::CloseText;
    if (is("<w:p") || is("</w:p"))
        return TagKind::Paragraph;
    return TagKind::Other;
}

} // namespace

// Whether a stretch between two gaps reads as text rather than the inside of tags: no
// attribute's quotes, and letters of a script other than Latin (markup is ASCII) or two words.
bool ReadsAsTextBetweenGaps(std::string_view stretch)
{
    if (stretch.find("=\"") != std::string_view::npos || stretch.find("\"/") != std::string_view::npos
        || stretch.ends_with('/'))
        return false;
    if (std::any_of(
            stretch.begin(), stretch.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return true;
    const std::size_t first = stretch.find_first_not_of(" \t\r\n");
    const std::size_t last = stretch.find_last_not_of(" \t\r\n");
    return first != std::string_view::npos
        && stretch.substr(first, last - first + 1).find(' ') != std::string_view::npos;
}

std::string DocxRepairer::ExtractText(const std::string& partPath)
{
    InputFile part;
    (void)part.Open(partPath);
    return ChargeText(WriteTextOf(part, TextFilePath(), TextLimit()));
}

std::uint64_t DocxRepairer::TextLimit() const
{
    // The text is written twice: into the text file, and into the document made of it.
    return m_pBudget->Remaining() / 2;
}

std::string DocxRepairer::ChargeText(const WrittenText& written)
{
    m_strTextCutReason = written.timeCutReason;
    if (written.path.empty())
        return {};
    std::uint64_t bytes = written.bytes;
    const std::uint64_t limit = TextLimit();
    if (bytes > limit && truncate(written.path.c_str(), static_cast<off_t>(limit)) == 0)
        bytes = limit;
    if (written.limitReached || bytes < written.bytes)
        m_strTextCutReason = "The text was cut at " + FormatSize(bytes) + ": " + m_pBudget->Reason();
    (void)m_pBudget->ChargeUpTo(2 * bytes);
    return written.path;
}

DocxRepairer::WrittenText DocxRepairer::WriteTextOf(
    const InputFile& part, const std::string& textPath, std::uint64_t limit)
{
    WrittenText written;
    struct stat info { };
    if (lstat(textPath.c_str(), &info) == 0)
        (void)unlink(textPath.c_str());
    OutputFile text;
    if (!text.Create(textPath))
        return written;
    text.SetLimit(limit);
    if (!part.IsOpen()) {
        text.Close();
        return written;
    }
    // One reader searches and copies: a segment is copied from the bytes just searched.
    CStringFile reader(part, &text);
    std::int64_t e = reader.FindByte('>', 0);
    if (e > 0) {
        TagKind before = TagKind::Other;
        bool lineOfRuns = false; // the last line written is the text of runs, still open
        std::int64_t f = e + 1;
        std::int64_t g = reader.FindByte('<', f);
        for (std::uint64_t step = 1; g > e && !text.LimitReached(); ++step) {
            StepProgress();
            if (step % 4096 == 0 && m_pBudget->TimeIsUp()) {
                written.timeCutReason = "The text was cut after " + FormatSize(text.BytesWritten()) + ": "
                    + m_pBudget->TimeReason();
                break;
            }
            if (before == TagKind::Gap) {
                for (std::int64_t inside = reader.FindByte('>', f); inside > 0 && inside < g;
                     inside = reader.FindByte('>', f))
                    f = inside + 1;
            }
            const TagKind after = KindOfTag(reader.Peek(g, 8));
            const bool run = before == TagKind::OpenText && after == TagKind::CloseText;
            const bool betweenGaps = before == TagKind::Gap && after == TagKind::Gap
                && static_cast<std::uint64_t>(g - f) <= kJudgedBetweenGaps;
            if ((!betweenGaps || ReadsAsTextBetweenGaps(reader.Peek(f, static_cast<std::size_t>(g - f))))
                && reader.CopySegment(f, g - f, !(run && lineOfRuns)))
                lineOfRuns = run;
            if (after == TagKind::Paragraph || after == TagKind::Gap)
                lineOfRuns = false;
            e = reader.FindByte('>', g);
            if (e <= 0)
                break;
            // A tag cut short by a gap ends at the gap's closing bracket: what follows is the
            // rest of some tag, as after any gap.
            const std::int64_t marker = e + 1 - static_cast<std::int64_t>(kDeflateGapMarker.size());
            before = marker >= g && reader.Peek(marker, kDeflateGapMarker.size()) == kDeflateGapMarker
                ? TagKind::Gap
                : after;
            f = e + 1;
            g = reader.FindByte('<', f);
        }
    }
    written.limitReached = text.LimitReached();
    written.bytes = text.BytesWritten();
    text.Close();
    written.path = textPath;
    return written;
}

} // namespace quorvex
