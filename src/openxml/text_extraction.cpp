// Main document text extraction: the character data of text elements (a run's text and its
// deleted text), found between a closing angle bracket and the next opening one, each on a line
// of its own, without parsing XML, so that a cut or broken part still gives its text. A piece
// of character data counts when the tag before it opens a text element or the tag after it
// closes one: the text cut by damage on either side still comes back, while field codes,
// values between other tags and fragments between two gaps (whose place is unknown) do not.
// Text runs of one paragraph share a line, so that a word split over two runs stays whole. A
// gap left by damaged compressed data ends the line, and the bytes after it up to a closing
// angle bracket are the inside of a tag, not text.

#include "openxml/docx_repairer.h"

#include "common/outcome.h"
#include "common/output_budget.h"
#include "common/output_file.h"
#include "openxml/string_file.h"
#include "openxml/zip/deflate_resync.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>

namespace quorvex {
namespace {

enum class TagKind { Other, OpenText, CloseText, Paragraph, Gap };

// Enough for the names below with a short prefix, and within a short string's inline room.
constexpr std::size_t kTagPeek = 15;
constexpr std::size_t kMaxTextTagTail = 40; // longer than any text tag EndsATextTag knows

// The kind of the tag that starts with `start` (its first bytes), by its local name: the
// prefix a package binds to the main namespace is its own choice.
TagKind KindOfTag(std::string_view start)
{
    if (start.starts_with(kDeflateGapMarker))
        return TagKind::Gap;
    const bool closing = start.starts_with("</");
    const std::size_t nameStart = closing ? 2 : 1;
    const std::size_t nameEnd = start.find_first_of(" />\t\r\n", nameStart);
    if (nameEnd == std::string_view::npos)
        return TagKind::Other;
    std::string_view name = start.substr(nameStart, nameEnd - nameStart);
    if (const auto colon = name.rfind(':'); colon != std::string_view::npos)
        name.remove_prefix(colon + 1);
    if (name == "t" || name == "delText")
        return closing ? TagKind::CloseText : TagKind::OpenText;
    if (name == "p")
        return TagKind::Paragraph;
    return TagKind::Other;
}

// Whether bytes of unknown place hold what only tags hold: attribute values and qualified names.
bool ReadsAsMarkup(std::string_view bytes)
{
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '"' || c == '=' || c == '/')
            return true;
        if (c == ':' && i > 0 && i + 1 < bytes.size() && letter(bytes[i - 1]) && letter(bytes[i + 1]))
            return true;
    }
    return false;
}

} // namespace

bool EndsATextTag(std::string_view tail)
{
    constexpr std::string_view kTextTags[]
        = { "w:t", "w:t xml:space=\"preserve\"", "w:delText", "w:delText xml:space=\"preserve\"" };
    return !tail.empty() && tail.size() <= kMaxTextTagTail
        && std::any_of(std::begin(kTextTags), std::end(kTextTags),
            [&](std::string_view tag) { return tag.ends_with(tail); });
}

std::string DocxRepairer::ExtractText(const std::string& partPath)
{
    const std::string textPath = TextFilePath();
    struct stat info { };
    if (lstat(textPath.c_str(), &info) == 0)
        (void)unlink(textPath.c_str());
    m_strTextCutReason.clear();
    OutputFile text;
    if (!text.Create(textPath))
        return {};
    // The text is written twice: here, and into the document made of it.
    text.SetLimit(m_pBudget->Remaining() / 2);
    InputFile part;
    if (!part.Open(partPath)) {
        text.Close();
        return {};
    }
    CStringFile search(part, nullptr);
    CStringFile copy(part, &text);
    std::int64_t e = search.FindByte('>', 0);
    if (e > 0) {
        // The kind of the tag the first closing bracket ends.
        const std::int64_t first = search.FindByte('<', 0);
        TagKind before = first >= 0 && first < e ? KindOfTag(search.Peek(first, kTagPeek)) : TagKind::Other;
        bool lineOfRuns = false; // the last line written is the text of runs, still open
        bool textGoesOn = false; // the last gap cut the character data of a text element
        std::int64_t f = e + 1;
        std::int64_t g = search.FindByte('<', f);
        for (std::uint64_t step = 1; g > e && !text.LimitReached(); ++step) {
            StepProgress();
            if (step % 4096 == 0 && m_pBudget->TimeIsUp()) {
                m_strTextCutReason = "The text was cut after " + FormatSize(text.BytesWritten()) + ": "
                    + m_pBudget->TimeReason();
                break;
            }
            if (before == TagKind::Gap) {
                std::int64_t tail = f;
                for (std::int64_t inside = search.FindByte('>', f); inside > 0 && inside < g;
                     inside = search.FindByte('>', f)) {
                    tail = f;
                    f = inside + 1;
                }
                if (f > tail && static_cast<std::size_t>(f - 1 - tail) <= kMaxTextTagTail
                    && EndsATextTag(search.Peek(tail, static_cast<std::size_t>(f - 1 - tail))))
                    before = TagKind::OpenText;
            }
            const TagKind after = KindOfTag(search.Peek(g, kTagPeek));
            const bool run = before == TagKind::OpenText && after == TagKind::CloseText;
            // Between two gaps the place of the bytes is unknown: they go on the text the first
            // gap cut while they read as text, not as the inside of tags.
            const bool betweenGaps = before == TagKind::Gap && after == TagKind::Gap;
            textGoesOn = betweenGaps && textGoesOn
                && !ReadsAsMarkup(
                    search.Peek(f, static_cast<std::size_t>(std::min<std::int64_t>(g - f, 256))));
            const bool isText = before == TagKind::OpenText || after == TagKind::CloseText || textGoesOn;
            if (isText && copy.CopySegment(f, g - f, !(run && lineOfRuns)))
                lineOfRuns = run;
            if (after == TagKind::Gap && before == TagKind::OpenText)
                textGoesOn = true;
            if (after == TagKind::Paragraph || after == TagKind::Gap)
                lineOfRuns = false;
            before = after;
            e = search.FindByte('>', g);
            if (e <= 0)
                break;
            f = e + 1;
            g = search.FindByte('<', f);
        }
    }
    if (text.LimitReached())
        m_strTextCutReason
            = "The text was cut at " + FormatSize(text.BytesWritten()) + ": " + m_pBudget->Reason();
    (void)m_pBudget->ChargeUpTo(2 * text.BytesWritten());
    text.Close();
    return textPath;
}

} // namespace quorvex
