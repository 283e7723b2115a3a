// The main document part of a salvaged package: named by the package relationships or the
// content types when they survived and name a part that is there, else found by its root
// element. Also what the repair needs to know of it: whether it holds body text, and whether
// it is written in the strict vocabulary, which is turned into the transitional one before the
// office reads the package.

#include "openxml/docx_repairer.h"

#include "common/folder_helpers.h"
#include "common/input_file.h"
#include "common/output_file.h"
#include "common/paths.h"
#include "common/text_edit.h"
#include "openxml/zip/deflate_resync.h"

#include <dirent.h>
#include <libxml/parser.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvex {
namespace {

constexpr std::size_t kHeadSize = 4096;
constexpr std::uint64_t kMaxListingSize = 4 << 20; // relationships and content types read at most
constexpr std::string_view kDefaultMainPart = "word/document.xml";

std::string ReadHead(const std::string& path, std::size_t size)
{
    InputFile file;
    if (!file.Open(path))
        return {};
    std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(size, file.Length())), '\0');
    const std::size_t got
        = file.ReadAt(0, std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
    bytes.resize(got);
    return bytes;
}

// The value of attribute `name` inside one element's text, or nothing.
std::optional<std::string> AttributeOf(std::string_view element, std::string_view name)
{
    for (std::size_t at = element.find(name); at != std::string_view::npos; at = element.find(name, at + 1)) {
        if (at > 0 && element[at - 1] != ' ' && element[at - 1] != '\t' && element[at - 1] != '\n'
            && element[at - 1] != '\r')
            continue;
        std::size_t p = at + name.size();
        while (p < element.size() && element[p] == ' ')
            ++p;
        if (p >= element.size() || element[p] != '=')
            continue;
        ++p;
        while (p < element.size() && element[p] == ' ')
            ++p;
        if (p >= element.size() || (element[p] != '"' && element[p] != '\''))
            continue;
        const char quote = element[p];
        const std::size_t end = element.find(quote, p + 1);
        if (end == std::string_view::npos)
            return std::nullopt;
        return std::string(element.substr(p + 1, end - p - 1));
    }
    return std::nullopt;
}

// True when the tag at the start of xml opens an element named `name` ("<w:pict>", "<w:pict/>").
bool OpensElement(std::string_view xml, std::string_view name)
{
    return xml.size() > name.size() + 1 && xml[0] == '<' && xml.substr(1, name.size()) == name
        && std::string_view(" \t\r\n/>").find(xml[name.size() + 1]) != std::string_view::npos;
}

// Calls visit with the text of each element named `name` ("<Relationship ...>") in xml until
// it returns true.
template <typename Visit> void ForEachElement(std::string_view xml, std::string_view name, Visit visit)
{
    const std::string open = "<" + std::string(name);
    for (std::size_t at = xml.find(open); at != std::string_view::npos; at = xml.find(open, at + 1)) {
        if (!OpensElement(xml.substr(at), name))
            continue;
        const std::size_t end = xml.find('>', at + open.size());
        if (end == std::string_view::npos)
            return;
        if (visit(xml.substr(at, end - at)))
            return;
    }
}

std::optional<std::string> PartNamed(std::string_view name)
{
    const auto relative = SafeEntryPath(name);
    if (!relative || relative->back() == '/')
        return std::nullopt;
    return *relative;
}

bool EndsWith(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

std::optional<std::string> MainPartFromRelationships(const std::string& folder)
{
    const std::string rels = ReadHead(folder + "_rels/.rels", kMaxListingSize);
    std::optional<std::string> found;
    ForEachElement(rels, "Relationship", [&](std::string_view element) {
        const auto type = AttributeOf(element, "Type");
        const auto target = AttributeOf(element, "Target");
        const auto mode = AttributeOf(element, "TargetMode");
        if (!type || !target || !EndsWith(*type, "/officeDocument") || (mode && *mode == "External"))
            return false;
        found = PartNamed(*target);
        return found.has_value();
    });
    return found;
}

bool IsMainContentType(std::string_view type)
{
    constexpr std::array<std::string_view, 4> kMainTypes
        = { "wordprocessingml.document.main+xml", "wordprocessingml.template.main+xml",
              "ms-word.document.macroEnabled.main+xml", "ms-word.template.macroEnabledTemplate.main+xml" };
    return std::any_of(
        kMainTypes.begin(), kMainTypes.end(), [&](std::string_view t) { return EndsWith(type, t); });
}

std::optional<std::string> MainPartFromContentTypes(const std::string& folder)
{
    const std::string types = ReadHead(folder + "[Content_Types].xml", kMaxListingSize);
    std::optional<std::string> found;
    ForEachElement(types, "Override", [&](std::string_view element) {
        const auto name = AttributeOf(element, "PartName");
        const auto type = AttributeOf(element, "ContentType");
        if (!name || !type || !IsMainContentType(*type))
            return false;
        found = PartNamed(*name);
        return found.has_value();
    });
    return found;
}

void ListFilesBelow(const std::string& folder, std::vector<std::string>& files, int depth)
{
    ListFolderFiles(folder, files);
    if (depth == 0)
        return;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return;
    std::vector<std::string> folders;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        struct stat info { };
        if (name != "." && name != ".." && lstat((folder + name).c_str(), &info) == 0
            && S_ISDIR(info.st_mode))
            folders.push_back(folder + name + "/");
    }
    closedir(dir);
    for (const std::string& sub : folders)
        ListFilesBelow(sub, files, depth - 1);
}

// The strict vocabulary's names and the transitional names an office reads, longest first
// where one is the start of another.
constexpr std::pair<std::string_view, std::string_view> kStrictToTransitional[] = {
    { "http://purl.oclc.org/ooxml/officeDocument/relationships/extendedProperties",
        "http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties" },
    { "http://purl.oclc.org/ooxml/officeDocument/relationships/customProperties",
        "http://schemas.openxmlformats.org/officeDocument/2006/relationships/custom-properties" },
    { "http://purl.oclc.org/ooxml/officeDocument/relationships",
        "http://schemas.openxmlformats.org/officeDocument/2006/relationships" },
    { "http://purl.oclc.org/ooxml/wordprocessingml/main",
        "http://schemas.openxmlformats.org/wordprocessingml/2006/main" },
    { "http://purl.oclc.org/ooxml/drawingml/wordprocessingDrawing",
        "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" },
    { "http://purl.oclc.org/ooxml/drawingml/main", "http://schemas.openxmlformats.org/drawingml/2006/main" },
    { "http://purl.oclc.org/ooxml/drawingml/picture",
        "http://schemas.openxmlformats.org/drawingml/2006/picture" },
    { "http://purl.oclc.org/ooxml/drawingml/chart",
        "http://schemas.openxmlformats.org/drawingml/2006/chart" },
    { "http://purl.oclc.org/ooxml/drawingml/diagram",
        "http://schemas.openxmlformats.org/drawingml/2006/diagram" },
    { "http://purl.oclc.org/ooxml/officeDocument/math",
        "http://schemas.openxmlformats.org/officeDocument/2006/math" },
    { "http://purl.oclc.org/ooxml/officeDocument/extendedProperties",
        "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties" },
    { "http://purl.oclc.org/ooxml/officeDocument/customProperties",
        "http://schemas.openxmlformats.org/officeDocument/2006/custom-properties" },
    { "http://purl.oclc.org/ooxml/officeDocument/docPropsVTypes",
        "http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes" },
    { "http://purl.oclc.org/ooxml/officeDocument/sharedTypes",
        "http://schemas.openxmlformats.org/officeDocument/2006/sharedTypes" },
    { "http://purl.oclc.org/ooxml/officeDocument/bibliography",
        "http://schemas.openxmlformats.org/officeDocument/2006/bibliography" },
    { "http://purl.oclc.org/ooxml/officeDocument/customXml",
        "http://schemas.openxmlformats.org/officeDocument/2006/customXml" },
    { "http://purl.oclc.org/ooxml/schemaLibrary/main",
        "http://schemas.openxmlformats.org/schemaLibrary/2006/main" },
    { " w:conformance=\"strict\"", "" },
};

std::string Lowered(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

} // namespace

std::string RootElementName(std::string_view head)
{
    std::size_t p = head.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    while (p < head.size()) {
        if (head[p] == ' ' || head[p] == '\t' || head[p] == '\r' || head[p] == '\n') {
            ++p;
        } else if (head.substr(p, 2) == "<?" || head.substr(p, 2) == "<!") {
            const std::string_view close = head.substr(p, 4) == "<!--" ? "-->" : ">";
            const std::size_t end = head.find(close, p + 2);
            if (end == std::string_view::npos)
                return {};
            p = end + close.size();
        } else if (head[p] == '<') {
            std::size_t end = p + 1;
            while (end < head.size() && head[end] != ' ' && head[end] != '>' && head[end] != '/'
                && head[end] != '\t' && head[end] != '\r' && head[end] != '\n')
                ++end;
            return std::string(head.substr(p + 1, end - p - 1));
        } else {
            return {};
        }
    }
    return {};
}

bool IsMainDocumentPart(const std::string& path)
{
    const std::string head = ReadHead(path, kHeadSize);
    const std::string root = RootElementName(head);
    const auto colon = root.find(':');
    const std::string local = colon == std::string::npos ? root : root.substr(colon + 1);
    return local == "document" && head.find("wordprocessingml") != std::string::npos;
}

namespace {

// The part a relationship of a part in sourceFolder ("word/") targets, relative to the
// package's root; nothing for a target that leaves the package or that is percent-encoded
// (which is left as it is).
std::optional<std::string> ResolvedTarget(const std::string& sourceFolder, std::string_view target)
{
    if (target.find('%') != std::string_view::npos)
        return std::nullopt;
    const std::string joined = !target.empty() && target.front() == '/' ? std::string(target.substr(1))
                                                                        : sourceFolder + std::string(target);
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start <= joined.size()) {
        const std::size_t end = std::min(joined.find('/', start), joined.size());
        const std::string segment = joined.substr(start, end - start);
        if (segment == "..") {
            if (segments.empty())
                return std::nullopt;
            segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = end + 1;
    }
    if (segments.empty())
        return std::nullopt;
    std::string resolved = segments.front();
    for (std::size_t i = 1; i < segments.size(); ++i)
        resolved += "/" + segments[i];
    return PartNamed(resolved);
}

} // namespace

namespace {

// An empty part of the kind the relationship's type names, for the kinds that the main part's
// references need (a header reference, a footnote reference...) and an office refuses the
// package without; nothing for the others.
std::optional<std::string> StandInPart(std::string_view type)
{
    static constexpr std::pair<std::string_view, std::string_view> kStandIns[] = {
        { "/header", "<w:hdr xmlns:w=\"%\"><w:p/></w:hdr>" },
        { "/footer", "<w:ftr xmlns:w=\"%\"><w:p/></w:ftr>" },
        { "/comments", "<w:comments xmlns:w=\"%\"/>" },
        { "/footnotes", "<w:footnotes xmlns:w=\"%\"/>" },
        { "/endnotes", "<w:endnotes xmlns:w=\"%\"/>" },
    };
    for (const auto& [ending, part] : kStandIns) {
        if (EndsWith(type, ending)) {
            return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                + ReplaceAll(
                    std::string(part), "%", "http://schemas.openxmlformats.org/wordprocessingml/2006/main");
        }
    }
    return std::nullopt;
}

} // namespace

std::string RelationshipsPathOf(const std::string& folder, const std::string& part)
{
    const std::string partFolder = part.substr(0, part.rfind('/') + 1);
    return folder + partFolder + "_rels/" + part.substr(partFolder.size()) + ".rels";
}

MissingPartRelationships DropRelationshipsToMissingParts(
    const std::string& workFolder, const std::string& part)
{
    const std::string folder = WithTrailingSeparator(workFolder);
    const std::string partFolder = part.substr(0, part.rfind('/') + 1);
    const std::string relsPath = RelationshipsPathOf(folder, part);
    const std::string rels = ReadHead(relsPath, kMaxListingSize);
    MissingPartRelationships missing;
    if (rels.empty() || rels.size() >= kMaxListingSize)
        return missing;
    std::string kept;
    std::size_t copied = 0;
    ForEachElement(rels, "Relationship", [&](std::string_view element) {
        const auto target = AttributeOf(element, "Target");
        const auto mode = AttributeOf(element, "TargetMode");
        if (!target || (mode && *mode == "External"))
            return false;
        const auto named = ResolvedTarget(partFolder, *target);
        if (!named || PathExists(folder + *named))
            return false;
        if (const auto standIn = StandInPart(AttributeOf(element, "Type").value_or(""))) {
            CDirectoryManager().CreateFolderPath(WithTrailingSeparator(FolderOf(folder + *named)));
            if (WriteWholeFile(folder + *named, *standIn)) {
                ++missing.stoodIn;
                return false;
            }
        }
        const auto start = static_cast<std::size_t>(element.data() - rels.data());
        kept.append(rels, copied, start - copied);
        copied = start + element.size() + 1; // and its '>'
        ++missing.dropped;
        return false;
    });
    if (missing.dropped == 0)
        return missing;
    kept.append(rels, copied);
    if (!WriteWholeFile(relsPath, kept))
        missing.dropped = 0;
    return missing;
}

namespace {

constexpr std::string_view kOfficeRelationshipTypes
    = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
constexpr std::size_t kMostSectionParts = 256; // header and footer references taken at most

// An id that goes into a list of relationships as it is: letters, digits, '_', '-' and '.'.
bool IsPlainId(std::string_view id)
{
    return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
    });
}

// The headers and footers that the references in one stretch of the main part name.
void CollectSectionParts(std::string_view bytes, ReferencedParts& found)
{
    for (const std::string_view kind : { std::string_view("header"), std::string_view("footer") }) {
        ForEachElement(bytes, "w:" + std::string(kind) + "Reference", [&](std::string_view element) {
            const auto id = AttributeOf(element, "r:id");
            if (!id || !IsPlainId(*id) || found.sectionParts.size() >= kMostSectionParts)
                return false;
            const bool known = std::any_of(found.sectionParts.begin(), found.sectionParts.end(),
                [&](const SectionPartReference& part) { return part.id == *id; });
            if (!known)
                found.sectionParts.push_back({ std::string(kind), *id });
            return false;
        });
    }
}

} // namespace

ReferencedParts ReferencedPartsOf(const std::string& partPath)
{
    static constexpr std::array<std::string_view, 3> kNoteTags
        = { "<w:comment", "<w:footnoteReference", "<w:endnoteReference" };
    // Blocks overlap by this much, so that a tag or a reference element across two is whole in
    // one of them.
    constexpr std::size_t kOverlap = 511;
    ReferencedParts found;
    const std::array<bool*, 3> flags = { &found.comments, &found.footnotes, &found.endnotes };
    InputFile part;
    if (!part.Open(partPath))
        return found;
    std::string block(65536 + kOverlap, '\0');
    std::size_t kept = 0;
    for (std::uint64_t offset = 0;;) {
        const std::size_t got = part.ReadAt(
            offset, std::span(reinterpret_cast<std::uint8_t*>(block.data()) + kept, block.size() - kept));
        if (got == 0)
            return found;
        offset += got;
        const std::string_view bytes(block.data(), kept + got);
        for (std::size_t i = 0; i < kNoteTags.size(); ++i)
            *flags[i] = *flags[i] || bytes.find(kNoteTags[i]) != std::string_view::npos;
        CollectSectionParts(bytes, found);
        kept = std::min(bytes.size(), kOverlap);
        std::copy(bytes.end() - static_cast<std::ptrdiff_t>(kept), bytes.end(), block.begin());
    }
}

std::size_t RelateReferencedParts(
    const std::string& workFolder, const std::string& mainPart, const ReferencedParts& references)
{
    const std::string folder = WithTrailingSeparator(workFolder);
    const std::string mainFolder = mainPart.substr(0, mainPart.rfind('/') + 1);
    const std::string relsPath = RelationshipsPathOf(folder, mainPart);
    std::string rels = ReadHead(relsPath, kMaxListingSize);
    if (rels.size() >= kMaxListingSize)
        return 0;
    if (rels.empty())
        rels = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<Relationships "
               "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"></Relationships>";
    const std::size_t close = rels.rfind("</Relationships>");
    if (close == std::string::npos)
        return 0; // a list cut short is left as it is
    const auto related = [&](std::string_view attribute, auto matches) {
        bool found = false;
        ForEachElement(rels, "Relationship", [&](std::string_view element) {
            found = matches(AttributeOf(element, attribute).value_or(""));
            return found;
        });
        return found;
    };
    std::string added;
    std::size_t count = 0;
    // Relates id to the part of the kind named target, written empty when it is not there.
    const auto relate = [&](const std::string& id, std::string_view kind, const std::string& target) {
        const std::string type = "/" + std::string(kind);
        if (!PathExists(folder + mainFolder + target)) {
            CDirectoryManager().CreateFolderPath(folder + mainFolder);
            if (!WriteWholeFile(folder + mainFolder + target, *StandInPart(type)))
                return;
        }
        added += "<Relationship Id=\"" + id + "\" Type=\"" + std::string(kOfficeRelationshipTypes)
            + std::string(kind) + "\" Target=\"" + target + "\"/>";
        ++count;
    };
    const struct {
        bool referred;
        std::string_view kind; // the relationship type's last segment and the part's usual name
    } notes[] = { { references.comments, "comments" }, { references.footnotes, "footnotes" },
        { references.endnotes, "endnotes" } };
    for (const auto& note : notes) {
        const std::string type = "/" + std::string(note.kind);
        if (note.referred && !related("Type", [&](std::string_view t) { return EndsWith(t, type); }))
            relate("rIdRelated" + std::string(note.kind), note.kind, std::string(note.kind) + ".xml");
    }
    // A header or footer reference whose relationship did not come back gets an empty part of
    // its kind: which salvaged part it named is not known.
    std::size_t standIns = 0;
    for (const SectionPartReference& part : references.sectionParts) {
        if (related("Id", [&](std::string_view id) { return id == part.id; }))
            continue;
        std::string target;
        do
            target = part.kind + "Empty" + std::to_string(++standIns) + ".xml";
        while (PathExists(folder + mainFolder + target));
        relate(part.id, part.kind, target);
    }
    if (added.empty())
        return 0;
    rels.insert(close, added);
    CDirectoryManager().CreateFolderPath(WithTrailingSeparator(FolderOf(relsPath)));
    return WriteWholeFile(relsPath, rels) ? count : 0;
}

namespace {

constexpr std::uint64_t kMaxCommentsSize = 64 << 20; // a comments part rewritten at most

// The part that the main part relates through a relationship whose type ends in `type`,
// relative to the package's root.
std::optional<std::string> RelatedPart(
    const std::string& folder, const std::string& mainPart, std::string_view type)
{
    const std::string mainFolder = mainPart.substr(0, mainPart.rfind('/') + 1);
    const std::string rels = ReadHead(RelationshipsPathOf(folder, mainPart), kMaxListingSize);
    std::optional<std::string> part;
    ForEachElement(rels, "Relationship", [&](std::string_view element) {
        const auto target = AttributeOf(element, "Target");
        if (!target || AttributeOf(element, "TargetMode") == "External"
            || !EndsWith(AttributeOf(element, "Type").value_or(""), type))
            return false;
        part = ResolvedTarget(mainFolder, *target);
        return part.has_value();
    });
    return part;
}

// Where the element named `name` that opens at `at` ends (just after its end tag, or after
// "/>"), elements of the same name inside it counted; npos when it does not end.
std::size_t ElementEnd(std::string_view xml, std::size_t at, std::string_view name)
{
    const std::string close = "</" + std::string(name) + ">";
    std::size_t depth = 0;
    for (std::size_t p = at; p < xml.size();) {
        const std::size_t next = xml.find('<', p);
        const std::size_t tagEnd = next == std::string_view::npos ? next : xml.find('>', next);
        if (tagEnd == std::string_view::npos)
            return std::string_view::npos;
        const std::string_view tag = xml.substr(next, tagEnd - next + 1);
        if (OpensElement(tag, name) && tag.ends_with("/>")) {
            if (depth == 0)
                return tagEnd + 1;
        } else if (OpensElement(tag, name)) {
            ++depth;
        } else if (tag == close && --depth == 0) {
            return tagEnd + 1;
        }
        p = tagEnd + 1;
    }
    return std::string_view::npos;
}

// True when a relationship id that the element's text names (r:embed, r:link, r:id) is not
// among ids (sorted).
bool NamesAnUnlistedRelationship(std::string_view element, const std::vector<std::string>& ids)
{
    for (const std::string_view attribute : { "r:embed=", "r:link=", "r:id=" }) {
        for (std::size_t at = element.find(attribute); at != std::string_view::npos;
             at = element.find(attribute, at + 1)) {
            if (at == 0 || std::string_view(" \t\r\n").find(element[at - 1]) == std::string_view::npos)
                continue;
            const auto id = AttributeOf(element.substr(at - 1), attribute.substr(0, attribute.size() - 1));
            if (id && !std::binary_search(ids.begin(), ids.end(), *id))
                return true;
        }
    }
    return false;
}

} // namespace

std::size_t LeaveOutCommentPicturesWithoutParts(const std::string& workFolder, const std::string& mainPart)
{
    const std::string folder = WithTrailingSeparator(workFolder);
    const auto comments = RelatedPart(folder, mainPart, "/comments");
    if (!comments || !PathExists(folder + *comments) || FileSizeOf(folder + *comments) > kMaxCommentsSize)
        return 0;
    (void)DropRelationshipsToMissingParts(workFolder, *comments);
    std::vector<std::string> ids;
    ForEachElement(ReadHead(RelationshipsPathOf(folder, *comments), kMaxListingSize), "Relationship",
        [&](std::string_view element) {
            if (auto id = AttributeOf(element, "Id"))
                ids.push_back(std::move(*id));
            return false;
        });
    std::sort(ids.begin(), ids.end());
    const std::string before = ReadHead(folder + *comments, static_cast<std::size_t>(kMaxCommentsSize));
    std::string after;
    std::size_t copied = 0;
    std::size_t leftOut = 0;
    // Once an element does not end, none after it is looked at: each look would read to the
    // part's end.
    bool unended = false;
    for (std::size_t at = before.find('<'); at != std::string::npos && !unended;
         at = before.find('<', at + 1)) {
        for (const std::string_view name : { "w:drawing", "w:pict" }) {
            if (!OpensElement(std::string_view(before).substr(at), name))
                continue;
            const std::size_t end = ElementEnd(before, at, name);
            unended = end == std::string::npos;
            if (unended)
                break;
            // A picture kept holds only pictures that are kept: the look goes on after it.
            if (NamesAnUnlistedRelationship(std::string_view(before).substr(at, end - at), ids)) {
                after.append(before, copied, at - copied);
                copied = end;
                ++leftOut;
            }
            at = end - 1;
            break;
        }
    }
    if (leftOut == 0)
        return 0;
    after.append(before, copied);
    return WriteWholeFile(folder + *comments, after) ? leftOut : 0;
}

std::string FindMainDocumentPart(const std::string& workFolder)
{
    const std::string folder = WithTrailingSeparator(workFolder);
    std::optional<std::string> named = MainPartFromRelationships(folder);
    if (!named || !PathExists(folder + *named))
        named = MainPartFromContentTypes(folder);
    if (named && PathExists(folder + *named) && IsMainDocumentPart(folder + *named))
        return *named;
    // By content: the largest part whose root element is the main document's.
    std::vector<std::string> files;
    ListFilesBelow(folder, files, 3);
    std::string best;
    std::uint64_t bestSize = 0;
    for (const std::string& file : files) {
        if (!EndsWith(file, ".xml") || !IsMainDocumentPart(file))
            continue;
        const std::uint64_t size = FileSizeOf(file);
        if (best.empty() || size > bestSize) {
            best = file.substr(folder.size());
            bestSize = size;
        }
    }
    if (!best.empty())
        return best;
    return named && PathExists(folder + *named) ? *named : std::string(kDefaultMainPart);
}

bool IsStrictDocumentPart(const std::string& partPath)
{
    return ReadHead(partPath, kHeadSize).find("http://purl.oclc.org/ooxml/wordprocessingml/main")
        != std::string::npos;
}

void ConvertStrictPartsToTransitional(const std::string& workFolder)
{
    std::vector<std::string> files;
    ListFilesBelow(WithTrailingSeparator(workFolder), files, 4);
    for (const std::string& file : files) {
        const std::string lower = Lowered(file);
        if (!EndsWith(lower, ".xml") && !EndsWith(lower, ".rels"))
            continue;
        const std::string before = ReadHead(file, static_cast<std::size_t>(FileSizeOf(file)));
        std::string after = before;
        for (const auto& [strict, transitional] : kStrictToTransitional)
            after = ReplaceAll(std::move(after), strict, transitional);
        if (after == before)
            continue;
        const std::string scratch = file + ".transitional";
        OutputFile out;
        if (!out.Create(scratch, OutputFile::Mode::CreateOrReplace))
            continue;
        out.Write(after);
        if (out.Close())
            (void)std::rename(scratch.c_str(), file.c_str());
        else
            (void)unlink(scratch.c_str());
    }
}

bool PartHoldsBodyText(const std::string& partPath)
{
    InputFile part;
    if (!part.Open(partPath))
        return false;
    // Text runs ("w:t") outside text boxes: what an office lists as the body's paragraphs and
    // table cells (a text box is a shape of its own). Past a gap left by damaged compressed
    // data the tags around the text may be lost: there, what reads as text counts too.
    std::vector<std::uint8_t> block(65536);
    std::string tag;
    std::string afterGap; // the bytes since a gap, while no tag has begun
    bool inTag = false;
    bool inText = false;
    bool pastGap = false;
    int nested = 0;
    for (std::uint64_t offset = 0;;) {
        const std::size_t got = part.ReadAt(offset, block);
        if (got == 0)
            return false;
        offset += got;
        for (std::size_t i = 0; i < got; ++i) {
            const char c = static_cast<char>(block[i]);
            if (inTag) {
                if (c != '>') {
                    if (tag.size() < 32)
                        tag.push_back(c);
                    continue;
                }
                inTag = false;
                const std::string name = tag.substr(0, tag.find_first_of(" \t\r\n/", 1));
                const bool selfClosing = !tag.empty() && tag.back() == '/';
                if (name == "w:txbxContent")
                    nested += selfClosing ? 0 : 1;
                else if (name == "/w:txbxContent" && nested > 0)
                    --nested;
                inText = name == "w:t" && !selfClosing;
                // The marker, its brackets left out, is what the tag holds.
                pastGap = tag == kDeflateGapMarker.substr(1, kDeflateGapMarker.size() - 2);
                afterGap.clear();
                continue;
            }
            if (c == '<') {
                if (pastGap && nested == 0 && ReadsAsTextBetweenGaps(afterGap))
                    return true;
                inTag = true;
                tag.clear();
            } else if (inText && nested == 0 && c != ' ' && c != '\t' && c != '\r' && c != '\n') {
                return true;
            } else if (pastGap) {
                // The bytes up to a closing bracket are the rest of a tag the gap cut short.
                if (c == '>')
                    afterGap.clear();
                else
                    afterGap.push_back(c);
                if (afterGap.size() > kJudgedBetweenGaps && nested == 0)
                    return true;
            }
        }
    }
}

bool IsWellFormedXml(const std::string& path)
{
    InputFile file;
    if (!file.Open(path))
        return false;
    // The parser's first use sets up its globals, which workers must not do at once.
    static const bool initialized = [] {
        xmlInitParser();
        return true;
    }();
    (void)initialized;
    // No callbacks: nothing is built, nothing is loaded from elsewhere, nothing is printed.
    xmlSAXHandler handler {};
    handler.initialized = XML_SAX2_MAGIC;
    xmlParserCtxtPtr context = xmlCreatePushParserCtxt(&handler, nullptr, nullptr, 0, nullptr);
    if (context == nullptr)
        return false;
    (void)xmlCtxtUseOptions(context, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    std::vector<std::uint8_t> block(65536);
    bool ok = true;
    for (std::uint64_t offset = 0; ok;) {
        const std::size_t got = file.ReadAt(offset, block);
        offset += got;
        ok = xmlParseChunk(context, reinterpret_cast<const char*>(block.data()), static_cast<int>(got),
                 got == 0 ? 1 : 0)
            == 0;
        if (got == 0)
            break;
    }
    ok = ok && context->wellFormed != 0 && context->nsWellFormed != 0;
    xmlFreeParserCtxt(context);
    return ok;
}

std::vector<std::string> DocxRepairer::LeaveOutMalformedDamagedParts(
    const std::string& workFolder, const std::string& mainPart)
{
    const std::string folder = WithTrailingSeparator(workFolder);
    std::vector<std::string> left;
    for (const std::string& path : m_partsNotWhole) {
        const std::string lower = Lowered(path);
        if (path == folder + mainPart || !(EndsWith(lower, ".xml") || EndsWith(lower, ".rels"))
            || !PathExists(path) || IsWellFormedXml(path))
            continue;
        if (unlink(path.c_str()) == 0)
            left.push_back(path.substr(folder.size()));
    }
    return left;
}

namespace {

// Reads a part as XML, element by element, to the end, and notes the last place where every
// element inside the body is closed. Stops at anything that is not XML (a gap left by
// damaged compressed data, an end tag that closes another element).
class BodyChildEnds {
public:
    static constexpr std::size_t kMostDepth = 256;
    static constexpr std::size_t kLongestName = 256;
    static constexpr std::size_t kBodyDepth = 2; // the root, then the body

    // False once the bytes stopped being XML.
    bool Feed(std::span<const std::uint8_t> bytes, std::uint64_t offset)
    {
        for (std::size_t i = 0; i < bytes.size() && m_xml; ++i)
            Take(static_cast<char>(bytes[i]), offset + i + 1);
        return m_xml;
    }
    // Where the part may end, with "</body></root>" after it; 0 when nowhere.
    std::uint64_t SafeEnd() const { return m_safeEnd; }
    const std::vector<std::string>& OpenAtSafeEnd() const { return m_openAtSafeEnd; }

private:
    enum class State { Text, Open, Name, Attributes, Quoted, EndName, Special };

    // after: the offset just past c.
    void Take(char c, std::uint64_t after)
    {
        switch (m_state) {
        case State::Text:
            if (c == '<') {
                m_state = State::Open;
                m_name.clear();
            }
            return;
        case State::Open:
            if (c == '/') {
                m_state = State::EndName;
            } else if (c == '?' || c == '!') {
                // Declarations, comments, processing instructions and CDATA: to their ends.
                m_state = State::Special;
                m_special = c == '?' ? "?>" : "";
                m_tail.clear(); // "<?>" does not end the instruction it opens
            } else if (IsNameStart(c)) {
                m_name.push_back(c);
                m_state = State::Name;
            } else {
                m_xml = false;
            }
            return;
        case State::Name:
            if (c == '>' || c == '/' || IsSpace(c)) {
                m_state = State::Attributes;
                Take(c, after);
            } else if (m_name.size() < kLongestName) {
                m_name.push_back(c);
            } else {
                m_xml = false;
            }
            return;
        case State::Attributes:
            if (c == '"' || c == '\'') {
                m_quote = c;
                m_state = State::Quoted;
            } else if (c == '/') {
                m_selfClosing = true;
            } else if (c == '>') {
                if (m_selfClosing)
                    Closed(after);
                else
                    Opened(after);
                m_selfClosing = false;
                m_state = State::Text;
            } else if (c == '<') {
                m_xml = false;
            } else {
                m_selfClosing = false;
            }
            return;
        case State::Quoted:
            if (c == m_quote)
                m_state = State::Attributes;
            else if (c == '<')
                m_xml = false;
            return;
        case State::EndName:
            if (c != '>') {
                if (m_name.size() == kLongestName)
                    m_xml = false;
                else if (!IsSpace(c))
                    m_name.push_back(c);
                return;
            }
            if (m_open.empty() || m_open.back() != m_name) {
                m_xml = false;
                return;
            }
            m_open.pop_back();
            Closed(after);
            m_state = State::Text;
            return;
        case State::Special:
            TakeSpecial(c);
            return;
        }
    }

    void TakeSpecial(char c)
    {
        if (m_tail.size() == 9)
            m_tail.erase(0, 1);
        m_tail.push_back(c);
        if (m_special.empty()) {
            // Which kind: "<!--" ends with "-->", "<![CDATA[" with "]]>", others with '>'.
            if (m_tail == "--" || m_tail == "[CDATA[") {
                m_special = m_tail == "--" ? "-->" : "]]>";
                m_tail.clear(); // "<!-->" does not end the comment it opens
            } else if (c == '>' && m_tail.rfind("[", 0) != 0) {
                m_state = State::Text;
            }
            return;
        }
        if (m_tail.ends_with(m_special))
            m_state = State::Text;
    }

    void Opened(std::uint64_t after)
    {
        if (m_open.size() == kMostDepth) {
            m_xml = false;
            return;
        }
        m_open.push_back(m_name);
        if (m_open.size() == kBodyDepth)
            Safe(after);
    }
    // m_name is the element just closed.
    void Closed(std::uint64_t after)
    {
        if (m_open.size() == kBodyDepth || (LocalName(m_name) == "p" && OnlyTablesAndGroupsOpen()))
            Safe(after);
    }
    // Inside the body, only tables, their rows and cells, and content controls are open: a
    // paragraph that ends there may end them all (a cell keeps a paragraph, as it must).
    bool OnlyTablesAndGroupsOpen() const
    {
        return m_open.size() > kBodyDepth
            && std::all_of(m_open.begin() + kBodyDepth, m_open.end(), [](const std::string& name) {
                   const std::string_view local = LocalName(name);
                   return local == "tbl" || local == "tr" || local == "tc" || local == "sdt"
                       || local == "sdtContent";
               });
    }
    static std::string_view LocalName(std::string_view name)
    {
        const auto colon = name.find(':');
        return colon == std::string_view::npos ? name : name.substr(colon + 1);
    }
    void Safe(std::uint64_t after)
    {
        m_safeEnd = after;
        m_openAtSafeEnd = m_open;
    }

    static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    static bool IsNameStart(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':'
            || static_cast<unsigned char>(c) >= 0x80;
    }

    State m_state = State::Text;
    std::string m_name;
    std::vector<std::string> m_open;
    std::string m_special;
    std::string m_tail;
    char m_quote = '"';
    bool m_selfClosing = false;
    bool m_xml = true;
    std::uint64_t m_safeEnd = 0;
    std::vector<std::string> m_openAtSafeEnd;
};

} // namespace

std::uint64_t CloseCutMainPart(const std::string& partPath, const std::string& closedPath)
{
    InputFile part;
    if (!part.Open(partPath))
        return 0;
    BodyChildEnds ends;
    std::vector<std::uint8_t> block(65536);
    for (std::uint64_t offset = 0;;) {
        const std::size_t got = part.ReadAt(offset, block);
        if (got == 0)
            break;
        if (!ends.Feed(std::span(block).first(got), offset))
            return 0; // damage inside: the cut is not the part's only fault
        offset += got;
    }
    if (ends.SafeEnd() == 0)
        return 0;
    OutputFile out;
    if (!out.Create(closedPath))
        return 0;
    out.WriteContentsOf(part, 0, ends.SafeEnd());
    const std::vector<std::string>& open = ends.OpenAtSafeEnd();
    for (auto name = open.rbegin(); name != open.rend(); ++name)
        out.Write("</" + *name + ">");
    if (!out.Close() || !IsWellFormedXml(closedPath)) {
        (void)unlink(closedPath.c_str());
        return 0;
    }
    return ends.SafeEnd();
}

} // namespace quorvex
