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

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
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

// Finds where a marker ends in a stream of bytes that arrives in pieces: a match may begin in
// one piece and end in the next (Knuth-Morris-Pratt state carries it over).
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

    // The index just past the first marker that ends in bytes, counting the bytes of earlier
    // pieces since the last Reset(); nothing when no marker ends in them.
    std::optional<std::size_t> FindEnd(std::span<const std::uint8_t> bytes)
    {
        std::size_t i = 0;
        // A match begun in an earlier piece goes on byte by byte until it ends or fails.
        for (; i < bytes.size() && m_matched > 0; ++i) {
            if (Feed(static_cast<char>(bytes[i])))
                return i + 1;
        }
        if (i == bytes.size())
            return std::nullopt;
        const void* hit = memmem(bytes.data() + i, bytes.size() - i, m_marker.data(), m_marker.size());
        if (hit != nullptr) {
            Reset();
            return static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - bytes.data())
                + m_marker.size();
        }
        // No whole marker: the bytes at the end may still begin one.
        const std::size_t tail = std::min(bytes.size() - i, m_marker.size() - 1);
        for (std::size_t k = bytes.size() - tail; k < bytes.size(); ++k)
            (void)Feed(static_cast<char>(bytes[k]));
        return std::nullopt;
    }

    void Reset() { m_matched = 0; }

private:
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

// Empties the value after the first marker of a stream without line feeds (the joined lines
// of a rewritten part) as the stream goes by: the byte right behind the marker and everything
// up to the next double quote, which stays. The bytes after the marker wait until that quote
// shows; when none does by the end, they go through unchanged. Past kMostHeld of them it gives
// up and lets them through: the caller then empties the value in a pass of its own.
class FirstValueEmptier {
public:
    static constexpr std::size_t kMostHeld = 1u << 20;

    FirstValueEmptier(std::string_view marker, std::function<void(std::string_view)> pass)
        : m_matcher(marker)
        , m_pass(std::move(pass))
    {
    }

    void Feed(std::string_view bytes)
    {
        while (!bytes.empty()) {
            if (m_state == State::Searching) {
                const auto end = m_matcher.FindEnd(
                    std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
                const std::size_t through = end ? *end : bytes.size();
                PassOn(bytes.substr(0, through));
                bytes.remove_prefix(through);
                if (end) {
                    m_state = State::Holding;
                    m_valueStart = m_position;
                }
                continue;
            }
            if (m_state != State::Holding) {
                PassOn(bytes);
                return;
            }
            // The byte right behind the marker is part of the value even when it is a quote.
            const std::size_t quote = bytes.find('"', m_position == m_valueStart ? 1 : 0);
            if (quote == std::string_view::npos) {
                m_held.append(bytes);
                m_position += bytes.size();
                if (m_held.size() > kMostHeld) {
                    m_state = State::GaveUp;
                    m_pass(m_held);
                    m_held.clear();
                }
                return;
            }
            m_emptied = ByteRange { m_valueStart, m_position + quote };
            m_held.clear();
            m_position += quote;
            bytes.remove_prefix(quote);
            m_state = State::Done;
        }
    }

    // The end of the stream.
    void Finish()
    {
        if (m_state == State::Holding) {
            m_pass(m_held);
            m_state = State::Done;
        }
        m_held.clear();
    }

    bool GaveUp() const { return m_state == State::GaveUp; }
    // What was emptied, in the stream's own positions.
    const std::optional<ByteRange>& Emptied() const { return m_emptied; }

private:
    enum class State { Searching, Holding, Done, GaveUp };

    void PassOn(std::string_view bytes)
    {
        m_pass(bytes);
        m_position += bytes.size();
    }

    MarkerMatcher m_matcher;
    std::function<void(std::string_view)> m_pass;
    State m_state = State::Searching;
    std::string m_held;
    std::uint64_t m_position = 0; // stream bytes fed so far
    std::uint64_t m_valueStart = 0;
    std::optional<ByteRange> m_emptied;
};

} // namespace

namespace {

// Our list of content types and our package relationships, naming mainPart (and its folder) as
// the main document.
void WriteContentTypes(const std::string& folder, const std::string& mainPart)
{
    const std::string mainFolder = mainPart.substr(0, mainPart.rfind('/') + 1); // "" or "word/"
    std::string contentTypes
        = ReplacedEvery(package_templates::kContentTypes, "/word/document.xml", "/" + mainPart);
    if (mainFolder != "word/")
        contentTypes = ReplacedEvery(contentTypes, "\"/word/", "\"/" + mainFolder);
    WritePartBytes(folder + "[Content_Types].xml", contentTypes);
}

void WritePackageRelationships(const std::string& folder, const std::string& mainPart)
{
    WritePartText(folder + "_rels/.rels",
        ReplacedEvery(package_templates::kPackageRelationships, "word/document.xml", mainPart));
}

} // namespace

bool DocxRepairer::WriteMissingPackageLists(const std::string& workFolder, const std::string& mainPart)
{
    const std::string folder = WithTrailingSeparator(workFolder);
    // A damaged list is as good as none: a changed character in a namespace or a type and the
    // office finds no document.
    const auto missing
        = [&](const std::string& path) { return !PathExists(path) || m_partsNotWhole.contains(path); };
    const bool contentTypesMissing = missing(folder + "[Content_Types].xml");
    const bool relationshipsMissing = missing(folder + "_rels/.rels");
    if (contentTypesMissing)
        WriteContentTypes(folder, mainPart);
    if (relationshipsMissing)
        WritePackageRelationships(folder, mainPart);
    return contentTypesMissing || relationshipsMissing;
}

void DocxRepairer::WriteSkeleton(const std::string& workFolder, const std::string& mainPart)
{
    WriteSkeleton(workFolder, mainPart,
        RewriteForSkeleton(WithTrailingSeparator(workFolder) + mainPart, ScratchPartPath()));
}

void DocxRepairer::WriteSkeleton(
    const std::string& workFolder, const std::string& mainPart, const RewrittenPart& rewritten)
{
    namespace t = package_templates;
    const std::string folder = WithTrailingSeparator(workFolder);
    // The fixed parts name the main part and its folder as the package has them.
    const std::string mainFolder = mainPart.substr(0, mainPart.rfind('/') + 1); // "" or "word/"
    WriteContentTypes(folder, mainPart);
    WritePackageRelationships(folder, mainPart);
    WritePartText(folder + "docProps/app.xml", t::kExtendedProperties);
    WritePartText(folder + "docProps/core.xml", t::kCoreProperties);
    WritePartText(RelationshipsPathOf(folder, mainPart), t::kDocumentRelationships);
    WritePartBytes(folder + mainFolder + "theme/theme1.xml", t::kTheme);
    const std::string part = folder + mainPart;
    m_editedCopies.erase(part);
    if (auto edit = PlaceRewrittenPart(rewritten, part))
        m_editedCopies[part] = std::move(*edit);
    RemoveFolderTree(folder + mainFolder + "media/");
}

DocxRepairer::RewrittenPart DocxRepairer::RewriteForSkeleton(
    const std::string& partPath, const std::string& target)
{
    return BlankFirstAttributeValuePerLine(partPath, target, kEmbedMarker, kRelationshipMarker);
}

std::optional<EditedContent> DocxRepairer::PlaceRewrittenPart(
    const RewrittenPart& rewritten, const std::string& partPath)
{
    if (!rewritten.written || !ReplaceFile(rewritten.path, partPath))
        return std::nullopt;
    return rewritten.edit;
}

std::optional<EditedContent> DocxRepairer::BlankReferences(const std::string& partPath)
{
    return PlaceRewrittenPart(RewriteForSkeleton(partPath, ScratchPartPath()), partPath);
}

// Puts the file at from in the place of the one at to: in one step where both are on one file
// system, else by a copy (the file at from then goes).
bool DocxRepairer::ReplaceFile(const std::string& from, const std::string& to)
{
    ResetFileForWrite(to, false);
    if (std::rename(from.c_str(), to.c_str()) == 0)
        return true;
    const bool copied = CopyFileReplacing(from, to);
    (void)unlink(from.c_str());
    return copied;
}

DocxRepairer::RewrittenPart DocxRepairer::BlankFirstAttributeValuePerLine(const std::string& partPath,
    const std::string& target, std::string_view marker, std::string_view firstInPart)
{
    ResetFileForWrite(target, true);
    OutputFile out;
    if (!out.Create(target))
        return {};
    InputFile part;
    if (!part.Open(partPath))
        return {}; // the empty file stays
    // Lines end at a line feed; it and a carriage return right before it are dropped, so the
    // rewritten part is one line. On each line the value after the first marker is emptied;
    // every other byte goes through unchanged. The part is streamed, never held: a main document
    // part is often a single line as long as the part.
    MarkerMatcher matcher(marker);
    bool markerSeen = false;
    bool lineHasBytes = false;
    bool carriageReturnPending = false;
    std::uint64_t dropUntil = 0;
    RemovedBytes removed;
    std::uint32_t crc = 0;
    std::uint32_t contentCrc = 0;
    const auto write = [&](std::string_view bytes) {
        crc = Crc32(crc, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        out.Write(bytes);
    };
    // The joined lines go through a second emptier on their way out when one is asked for.
    std::optional<FirstValueEmptier> second;
    if (!firstInPart.empty())
        second.emplace(firstInPart, write);
    const auto emit = [&](std::string_view bytes) {
        if (second)
            second->Feed(bytes);
        else
            write(bytes);
    };
    // Bytes of a line go through in spans; a carriage return that ends a span waits for the
    // next byte, which tells whether it ends the line.
    const auto keep = [&](const std::uint8_t* bytes, std::size_t count) {
        if (count == 0)
            return;
        lineHasBytes = true;
        if (carriageReturnPending)
            emit("\r");
        carriageReturnPending = bytes[count - 1] == '\r';
        emit(std::string_view(reinterpret_cast<const char*>(bytes), count - (carriageReturnPending ? 1 : 0)));
    };
    std::vector<std::uint8_t> block(65536);
    std::uint64_t offset = 0;
    for (std::size_t got; (got = part.ReadAt(offset, block)) > 0; offset += got) {
        const std::uint8_t* const bytes = block.data();
        contentCrc = Crc32(contentCrc, std::span(bytes, got));
        std::size_t i = 0;
        while (i < got) {
            if (offset + i < dropUntil) {
                // inside an emptied value, which holds no line feed
                i = static_cast<std::size_t>(std::min<std::uint64_t>(dropUntil - offset, got));
                continue;
            }
            const auto* feed = static_cast<const std::uint8_t*>(std::memchr(bytes + i, '\n', got - i));
            const std::size_t lineEnd = feed != nullptr ? static_cast<std::size_t>(feed - bytes) : got;
            std::size_t spanEnd = lineEnd;
            std::optional<std::size_t> markerEnd;
            if (!markerSeen) {
                markerEnd = matcher.FindEnd(std::span(bytes + i, lineEnd - i));
                if (markerEnd)
                    spanEnd = i + *markerEnd;
            }
            keep(bytes + i, spanEnd - i);
            i = spanEnd;
            if (markerEnd) {
                markerSeen = true;
                if (const auto end = ValueEnd(part, offset + i)) {
                    dropUntil = *end;
                    removed.Add(offset + i, dropUntil);
                }
                continue;
            }
            if (feed != nullptr) {
                const std::uint64_t at = offset + lineEnd;
                removed.Add(carriageReturnPending ? at - 1 : at, at + 1);
                StepProgress();
                carriageReturnPending = markerSeen = lineHasBytes = false;
                matcher.Reset();
                i = lineEnd + 1;
            }
        }
    }
    if (carriageReturnPending)
        emit("\r"); // not before a line feed: part of the last line
    if (second)
        second->Finish();
    if (lineHasBytes)
        StepProgress();
    const std::uint64_t size = out.BytesWritten();
    if (!out.Close())
        return {};
    RewrittenPart rewritten { target, true, std::nullopt };
    if (removed.Overflowed())
        return rewritten;
    EditedContent edit { removed.Ranges(), size, crc, offset, contentCrc };
    if (second && second->GaveUp()) {
        // A value too long to hold is emptied in a pass over the rewritten part.
        const std::string passed = target + ".again";
        const RewrittenPart again = BlankFirstAttributeValuePerLine(target, passed, firstInPart);
        if (!again.written || !ReplaceFile(passed, target) || !again.edit
            || again.edit->contentSize != edit.size || again.edit->contentCrc != edit.crc)
            return rewritten;
        rewritten.edit = EditedContent { ComposeRemovals(edit.removed, again.edit->removed), again.edit->size,
            again.edit->crc, edit.contentSize, edit.contentCrc };
        return rewritten;
    }
    if (second && second->Emptied())
        edit.removed = ComposeRemovals(edit.removed, std::vector<ByteRange> { *second->Emptied() });
    rewritten.edit = std::move(edit);
    return rewritten;
}

} // namespace quorvex
