/*
 * Tests the repair steps for damaged word-processing packages: writing the six fixed skeleton
 * parts, blanking relationship references in the main part, finding the main part, judging whether
 * a part still holds body text, closing a part cut off mid-body and renaming the strict vocabulary
 * to the transitional one. Each test writes input files into a ScratchFolder, runs one repairer
 * call or free function on paths inside it, then reads the files back and compares bytes.
 * SkeletonTest's SetUp seeds the same salvaged skeleton folder before every WriteSkeleton test.
 * Reference blanking is checked against PlainBlankFirstValuePerLine, a direct line-by-line rewrite
 * whose output serves as the expected result.
 */
#include "openxml/docx_repairer.h"
#include "openxml/package_templates.h"

#include "common/folder_helpers.h"
#include "common/paths.h"
#include "support/scratch_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <random>

namespace quorvex {
namespace {

using test::ReadFile;
using test::ScratchFolder;
using test::WriteFile;

// Relative names of the parts WriteSkeleton writes in full; document.xml is not among them, so
// tests that loop over these check only the template parts.
const char* const kParts[] = { "[Content_Types].xml", "_rels/.rels", "docProps/app.xml", "docProps/core.xml",
    "word/_rels/document.xml.rels", "word/theme/theme1.xml" };

// Operator / binds tighter than +, so the part name is appended as text to the skeleton folder
// path; part must therefore have no leading slash.
std::string WrittenSkeletonPart(const ScratchFolder& scratch, const char* part)
{
    return ReadFile(scratch / "skeleton/" + part);
}

// Holds a libxml2 document parsed from memory; doc is null when the bytes are not well-formed,
// which is how the first test checks each part. XML_PARSE_NONET stops the parser from reaching the
// network, and "part.xml" is only the name libxml2 reports.
struct ParsedXml {
    xmlDocPtr doc;
    explicit ParsedXml(const std::string& bytes)
        : doc(
            xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "part.xml", nullptr, XML_PARSE_NONET))
    {
    }
    ~ParsedXml() { xmlFreeDoc(doc); }
};

// The values of one attribute over the elements of one name, in document order.
void CollectAttribute(
    xmlNodePtr node, const char* element, const char* attribute, std::vector<std::string>& values)
{
    // Loops over siblings and recurses into each node's children right after it, so values come
    // out in document order: an element's own value before its descendants'.
    for (; node != nullptr; node = node->next) {
        if (node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST element) == 0) {
            xmlChar* value = xmlGetProp(node, BAD_CAST attribute);
            // A missing attribute still adds an empty string, so each position in values matches
            // one matching element.
            values.emplace_back(value ? reinterpret_cast<char*>(value) : "");
            xmlFree(value);
        }
        CollectAttribute(node->children, element, attribute, values);
    }
}

// Gives each test a fresh scratch folder and a repairer built for the ".docx" extension.
class SkeletonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CDirectoryManager().CreateFolderPath(scratch / "skeleton/word/media/");
        CDirectoryManager().CreateFolderPath(scratch / "skeleton/docProps/");
        // A media file that WriteSkeleton must remove together with its folder.
        WriteFile(scratch / "skeleton/word/media/image1.png", "png");
        // A salvaged part outside the fixed list, which WriteSkeleton must leave unchanged.
        WriteFile(scratch / "skeleton/word/styles.xml", "<styles/>");
        WriteFile(scratch / "skeleton/docProps/app.xml", "salvaged"); // replaced...
        chmod((scratch / "skeleton/docProps/app.xml").c_str(), 0444); // ...even when read-only
    }
    ScratchFolder scratch;
    DocxRepairer repairer { ".docx" };
};

// Every fixed part must parse, start with the standalone declaration followed by CRLF and the root
// tag, and contain no other line break or trailing newline.
TEST_F(SkeletonTest, WritesTheSixFixedPartsWellFormedWithOneLineBreak)
{
    WriteFile(scratch / "skeleton/word/document.xml", "<w:document/>");
    repairer.WriteSkeleton(scratch / "skeleton");
    for (const char* part : kParts) {
        const std::string bytes = WrittenSkeletonPart(scratch, part);
        ParsedXml xml(bytes);
        EXPECT_NE(xml.doc, nullptr) << part << " is well-formed";
        EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<", 0), 0u)
            << part;
        // Counting \n and \r separately proves the single break is exactly the CRLF right after
        // the declaration.
        EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 1) << part;
        EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\r'), 1) << part;
        EXPECT_NE(bytes.back(), '\n') << part;
    }
    // Exact byte sizes pin the two largest templates, so any change to their text fails here.
    EXPECT_EQ(WrittenSkeletonPart(scratch, "[Content_Types].xml").size(), 1312u);
    EXPECT_EQ(WrittenSkeletonPart(scratch, "word/theme/theme1.xml").size(), 6992u);
    EXPECT_EQ(ReadFile(scratch / "skeleton/word/styles.xml"), "<styles/>") << "other salvaged parts stay";
    // The media folder itself is gone, not only its file.
    EXPECT_FALSE(PathExists(scratch / "skeleton/word/media"));
}

// Runs with no main document part and checks fragments of each template in their exact order and
// spelling.
TEST_F(SkeletonTest, WritesEachFixedPartInItsOrderAndForm)
{
    repairer.WriteSkeleton(scratch / "skeleton");
    const std::string types = WrittenSkeletonPart(scratch, "[Content_Types].xml");
    EXPECT_NE(types.find("<Default Extension=\"rels\" "
                         "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                         "<Override PartName=\"/word/document.xml\" ContentType="),
        std::string::npos);

    std::vector<std::string> ids;
    ParsedXml rels(WrittenSkeletonPart(scratch, "word/_rels/document.xml.rels"));
    CollectAttribute(xmlDocGetRootElement(rels.doc), "Relationship", "Id", ids);
    // The ids appear in this fixed, unsorted order in document order.
    EXPECT_THAT(ids, ::testing::ElementsAre("rId3", "rId2", "rId1", "rId5", "rId4"));
    EXPECT_NE(WrittenSkeletonPart(scratch, "_rels/.rels")
                  .find("<Relationship Id=\"rId3\" "
                        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                        "extended-properties\" Target=\"docProps/app.xml\"/>"),
        std::string::npos);

    const std::string core = WrittenSkeletonPart(scratch, "docProps/core.xml");
    EXPECT_NE(core.find("<dc:title>Quorvex for "
                        "PowerPoint</dc:title><dc:subject></dc:subject><dc:creator>Test</dc:creator>"
                        "<cp:keywords></cp:keywords><dc:description></dc:description>"),
        std::string::npos);
    EXPECT_NE(
        core.find("<dcterms:created xsi:type=\"dcterms:W3CDTF\">2010-11-22T08:25:00Z</dcterms:created>"),
        std::string::npos);
    EXPECT_NE(WrittenSkeletonPart(scratch, "docProps/app.xml")
                  .find("<Application>Microsoft Office Outlook</Application><DocSecurity>0</DocSecurity>"),
        std::string::npos);

    // Font and colour values are gathered in document order, so indexes select fixed positions in
    // the theme.
    ParsedXml theme(WrittenSkeletonPart(scratch, "word/theme/theme1.xml"));
    std::vector<std::string> scripts, typefaces;
    CollectAttribute(xmlDocGetRootElement(theme.doc), "font", "script", scripts);
    CollectAttribute(xmlDocGetRootElement(theme.doc), "font", "typeface", typefaces);
    ASSERT_EQ(scripts.size(), 58u) << "29 script fonts in each of the major and minor fonts";
    EXPECT_EQ(scripts.front(), "Jpan");
    // Index 28 is the last entry of the first group of 29, and 29 + 10 is the eleventh entry of
    // the second group.
    EXPECT_EQ(scripts[28], "Uigh");
    EXPECT_EQ(typefaces.front(), "\xEF\xBC\xAD\xEF\xBC\xB3 \xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF");
    EXPECT_EQ(typefaces[29 + 10], "DaunPenh");
    std::vector<std::string> colours;
    // Only the first ten srgbClr values are compared.
    CollectAttribute(xmlDocGetRootElement(theme.doc), "srgbClr", "val", colours);
    EXPECT_THAT(std::vector<std::string>(colours.begin(), colours.begin() + 10),
        ::testing::ElementsAre("1F497D", "EEECE1", "4F81BD", "C0504D", "9BBB59", "8064A2", "4BACC6", "F79646",
            "0000FF", "800080"));
}

// Each case overwrites document.xml and reruns WriteSkeleton in the same fixture folder, so every
// case starts from its own part.
TEST_F(SkeletonTest, BlanksTheFirstReferenceOfEachLine)
{
    const struct {
        const char* what;
        std::string part;
        std::string rewritten;
    } cases[] = {
        { "two lines become one", "<?xml?>\r\n<w:document/>", "<?xml?><w:document/>" },
        { "only the first picture of a line", "<a:blip r:embed=\"rId8\"/><a:blip r:embed=\"rId9\"/>",
            "<a:blip r:embed=\"\"/><a:blip r:embed=\"rId9\"/>" },
        { "one of each on a line",
            "<w:hyperlink r:id=\"rId4\"><a:blip r:embed=\"rId5\"/>\n<x r:id=\"rId6\"/>",
            // the first pass joins the lines, so the second empties only the first id
            "<w:hyperlink r:id=\"\"><a:blip r:embed=\"\"/><x r:id=\"rId6\"/>" },
        { "an empty value takes the text up to the next quote", "<a r:id=\"\" b=\"c\"/>",
            "<a r:id=\"\"c\"/>" },
        { "a marker at the very end stays", "<a r:id=\"", "<a r:id=\"" },
        { "a lone carriage return is kept", "a\rb", "a\rb" },
    };
    for (const auto& c : cases) {
        WriteFile(scratch / "skeleton/word/document.xml", c.part);
        repairer.WriteSkeleton(scratch / "skeleton");
        EXPECT_EQ(ReadFile(scratch / "skeleton/word/document.xml"), c.rewritten) << c.what;
        // The scratch part used while rewriting must be removed after every run.
        EXPECT_FALSE(PathExists(DocxRepairer::ScratchPartPath())) << c.what;
    }
}

// The pass as plainly as it can be written: the part split into lines, each line rewritten whole.
std::string PlainBlankFirstValuePerLine(const std::string& part, std::string_view marker)
{
    std::string result;
    std::size_t start = 0;
    while (start < part.size()) {
        const auto feed = part.find('\n', start);
        std::string line = part.substr(start, feed == std::string::npos ? std::string::npos : feed - start);
        // A \r is dropped only when a \n follows it, so a lone \r and a \r at the very end of the
        // part stay.
        if (feed != std::string::npos && !line.empty() && line.back() == '\r')
            line.pop_back();
        const auto e = line.find(marker);
        // A marker with nothing after it is left as is, since there is no character to skip.
        if (e != std::string::npos && line.size() >= e + marker.size() + 1) {
            // Skipping one character means an empty value does not stop at its own closing quote:
            // in <a r:id="" b="c"/> the search finds the quote after b=, so " b= is erased, giving
            // <a r:id=""c"/>.
            const auto f = line.find('"', e + marker.size() + 1);
            if (f != std::string::npos)
                line.erase(e + marker.size(), f - (e + marker.size()));
        }
        result += line;
        start = feed == std::string::npos ? part.size() : feed + 1;
    }
    return result;
}

// Compares BlankReferences with the plain pass over 400 random parts built from marker pieces,
// quotes and both line-break characters.
TEST_F(SkeletonTest, BlanksAsThePlainLineByLinePassDoesOnRandomParts)
{
    const std::string alphabet = "r:id=\"embx\r\n";
    // A fixed seed gives every run the same parts, so a failing round number can be rerun as is.
    std::mt19937 random(7);
    for (int round = 0; round < 400; ++round) {
        std::string part;
        const std::size_t length = random() % 70;
        for (std::size_t i = 0; i < length; ++i)
            part.push_back(alphabet[random() % alphabet.size()]);
        // round % 3 inserts zero, one or two whole markers at random positions, so complete
        // markers occur often.
        for (int marker = 0; marker < round % 3; ++marker)
            part.insert(random() % (part.size() + 1), random() % 2 ? "r:id=\"" : "embed=\"");
        // Every other part is read in two blocks, its random end straddling their boundary.
        if (round % 2 == 1)
            part.insert(0, std::string(65536 - random() % 40, 'x'));
        const std::string path = scratch / "part.xml";
        WriteFile(path, part);
        repairer.BlankReferences(path);
        // The embed pass runs first and removes every \n, so the r:id pass sees the whole part as
        // one line and blanks only its first r:id value.
        ASSERT_EQ(ReadFile(path),
            PlainBlankFirstValuePerLine(PlainBlankFirstValuePerLine(part, "embed=\""), "r:id=\""))
            << "round " << round;
    }
}

// The joined lines' first relationship value is emptied as the lines go out, which holds its
// bytes until the closing quote shows; a value longer than it holds is emptied in a second pass.
// Either way the bytes said to be taken out are the ones missing.
TEST_F(SkeletonTest, EmptiesAValueTooLongToHoldAndTellsWhatItTookOut)
{
    // 3 << 20 makes a value of 3,145,728 bytes.
    const std::string longValue(3u << 20, 'v');
    const struct {
        const char* what;
        std::string part;
    } cases[] = {
        { "a long value", "<a embed=\"x\">\r\n<b r:id=\"" + longValue + "\" c=\"d\"/>" },
        { "a long value without its quote", "<a embed=\"x\">\n<b r:id=\"" + longValue },
        { "a short value", "<a>\n<b embed=\"e\" r:id=\"rId1\"/>\r\n<c r:id=\"rId2\"/>" },
    };
    for (const auto& c : cases) {
        const std::string path = scratch / "part.xml";
        WriteFile(path, c.part);
        // BlankReferences returns an optional edit naming the byte ranges it removed and the sizes
        // before and after.
        const auto edit = repairer.BlankReferences(path);
        const std::string expected
            = PlainBlankFirstValuePerLine(PlainBlankFirstValuePerLine(c.part, "embed=\""), "r:id=\"");
        EXPECT_TRUE(ReadFile(path) == expected) << c.what;
        ASSERT_TRUE(edit.has_value()) << c.what;
        std::string kept;
        std::uint64_t from = 0;
        // Rebuilds the output by cutting each removed range from the input; this works only if
        // ranges are sorted, do not overlap and are end-exclusive offsets into the original bytes.
        for (const ByteRange& range : edit->removed) {
            kept += c.part.substr(from, range.begin - from);
            from = range.end;
        }
        kept += c.part.substr(from);
        EXPECT_TRUE(kept == expected) << c.what;
        // size is the rewritten length and contentSize the original length.
        EXPECT_EQ(edit->size, expected.size()) << c.what;
        EXPECT_EQ(edit->contentSize, c.part.size()) << c.what;
    }
}

// With no document.xml no main part is written, yet the scratch part is left as an empty file and
// all six fixed parts still appear.
TEST_F(SkeletonTest, WithoutAMainDocumentPartOnlyTheEmptyScratchFileStays)
{
    repairer.WriteSkeleton(scratch / "skeleton");
    EXPECT_FALSE(PathExists(scratch / "skeleton/word/document.xml"));
    EXPECT_EQ(ReadFile(DocxRepairer::ScratchPartPath()), "");
    for (const char* part : kParts)
        EXPECT_TRUE(PathExists(scratch / "skeleton/" + part)) << part;
}

} // namespace
} // namespace quorvex

namespace quorvex {
namespace {

// Main document parts as packages name them, or as only their content shows them.
TEST(FindMainDocumentPart, FromRelationshipsContentTypesOrContent)
{
    // The main part opens with a declaration, a CRLF and a comment, so recognising it means
    // looking past them to the wordprocessingml root.
    const std::string main
        = "<?xml version=\"1.0\"?>\r\n<!-- c --><w:document "
          "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body/></w:document>";
    const std::string workbook = "<?xml version=\"1.0\"?><workbook xmlns=\"http://x/spreadsheetml\"/>";
    const std::string rels = "<Relationships><Relationship Id=\"rId1\" "
                             "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                             "officeDocument\" Target=\"/word/main.xml\"/></Relationships>";
    const std::string types
        = "<Types><Override PartName=\"/word/typed.xml\" ContentType=\"application/"
          "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>";
    // The workbook case shows that a named target whose content is not a main part is passed over
    // for a part whose content is one; with no match the default word/document.xml is returned.
    const struct {
        const char* what;
        std::map<std::string, std::string> parts;
        std::string found;
    } cases[] = {
        { "named by the relationships", { { "_rels/.rels", rels }, { "word/main.xml", main } },
            "word/main.xml" },
        { "named by the content types", { { "[Content_Types].xml", types }, { "word/typed.xml", main } },
            "word/typed.xml" },
        { "a second main part name, lists cut off", { { "word/document2.xml", main } },
            "word/document2.xml" },
        { "the named part is a workbook",
            { { "_rels/.rels", rels }, { "word/main.xml", workbook }, { "w/d.xml", main } }, "w/d.xml" },
        { "nothing found", { { "word/other.xml", workbook } }, "word/document.xml" },
    };
    for (const auto& c : cases) {
        // Each case gets its own ScratchFolder, so parts from earlier cases cannot be found.
        ScratchFolder scratch;
        for (const auto& [name, content] : c.parts) {
            // The part's parent folder must exist before WriteFile, and CreateFolderPath is given
            // it with a trailing separator.
            CDirectoryManager().CreateFolderPath(WithTrailingSeparator(FolderOf(scratch / "pkg/" + name)));
            WriteFile(scratch / "pkg/" + name, content);
        }
        EXPECT_EQ(FindMainDocumentPart(scratch / "pkg"), c.found) << c.what;
    }
}

// Text counts only inside w:t and outside w:txbxContent, and whitespace-only text does not count.
TEST(PartHoldsBodyText, OnlyTextRunsOutsideTextBoxesCount)
{
    // In the \x1A cases, where tags may be lost, the text is judged by itself: a single word after
    // markup remnants does not count, while two words or a 300-character run does, unless inside a
    // text box.
    const struct {
        std::string part;
        bool holds;
    } cases[] = {
        { "<w:body><w:p><w:r><w:t>Hi</w:t></w:r></w:p></w:body>", true },
        { "<w:body><w:p><w:r><w:t xml:space=\"preserve\">  </w:t><w:tab/></w:r></w:p></w:body>", false },
        { "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl>", true },
        { "<w:tbl><w:tr><w:tc><w:p><w:r><w:t> </w:t></w:r></w:p></w:tc></w:tr></w:tbl>", false },
        { "<w:tbl><w:t>cell</w:t></w:tbl><w:p><w:t>after</w:t></w:p>", true },
        { "<w:txbxContent><w:t>box</w:t></w:txbxContent><w:tab/>text outside runs", false },
        // Past gaps left by damaged compressed data, the tags around text may be lost.
        { "<\x1A>rPr<\x1A>val=\"center\"/><\x1A>12<\x1A>E3673<w:p>", false },
        { "<\x1A>Cyrillic \xD0\x9A\xD0\xB8<\x1A>", true },
        { "<\x1A>two words<w:p>", true },
        { "<\x1A>pStyle w:val=\"a\"/>one<\x1A>", false },
        { "<\x1A>pStyle w:val=\"a\"/>two words<\x1A>", true },
        { "<w:txbxContent><\x1A>two words<\x1A></w:txbxContent>", false },
        { "<\x1A>" + std::string(300, 'x') + "<w:p>", true },
    };
    for (const auto& c : cases) {
        ScratchFolder scratch;
        WriteFile(scratch / "d.xml", c.part);
        EXPECT_EQ(PartHoldsBodyText(scratch / "d.xml"), c.holds) << c.part;
    }
}

// Expects the part to be ended after its last complete body child by appending only end tags, or
// not closed at all.
TEST(CloseCutMainPart, EndsThePartAfterItsLastWholeBodyChild)
{
    const std::string head = "<?xml version=\"1.0\"?><w:document xmlns:w=\"urn:w\"><w:body>";
    const std::string one = "<w:p><w:r><w:t>One</w:t></w:r></w:p>";
    const std::string close = "</w:body></w:document>";
    // Text boxes are dropped whole and tables are closed after their last complete paragraph;
    // markup inside quotes, comments, instructions and CDATA is not taken for tags. A gap byte, a
    // mismatched end tag, a cut before the body or an end-tag name that never ends leave the part
    // unclosed.
    const struct {
        const char* what;
        std::string part;
        std::string closed; // empty: not closed
    } cases[] = {
        { "cut inside a paragraph", head + one + "<w:p><w:r><w:t>Tw", head + one + close },
        { "cut inside a table: after its last whole paragraph",
            head + one + "<w:tbl><w:tr><w:tc>" + one + "</w:tc><w:tc><w:p><w:r>",
            head + one + "<w:tbl><w:tr><w:tc>" + one + "</w:tc></w:tr></w:tbl>" + close },
        { "cut inside a text box: before its paragraph",
            head + one + "<w:p><w:r><w:pict><w:txbxContent>" + one + "<w:p>", head + one + close },
        { "markup in quotes, comments, CDATA and instructions",
            head + "<w:p w:x=\"a>b\"/><!-- </w:body> --><?pi </w:body> ?><w:p><![CDATA[</w:p>]]></w:p><w:p>",
            head + "<w:p w:x=\"a>b\"/><!-- </w:body> --><?pi </w:body> ?><w:p><![CDATA[</w:p>]]></w:p>"
                + close },
        { "cut right after the body's start", head + "<w:p", head + close },
        { "cut before the body", "<?xml version=\"1.0\"?><w:document xmlns:w=\"urn:w\"><w:bo", "" },
        { "a gap before the end", head + one + "<\x1A>" + one + "<w:p>", "" },
        { "an end tag of another element", head + one + "<w:p></w:r>" + one + "<w:p>", "" },
        { "an end tag's name that never ends", head + one + "</" + std::string(100000, 'x'), "" },
    };
    for (const auto& c : cases) {
        ScratchFolder scratch;
        WriteFile(scratch / "d.xml", c.part);
        // The return value is the number of leading input bytes copied; zero means the part was
        // not closed.
        const std::uint64_t kept = CloseCutMainPart(scratch / "d.xml", scratch / "closed.xml");
        if (c.closed.empty()) {
            EXPECT_EQ(kept, 0u) << c.what;
            EXPECT_FALSE(PathExists(scratch / "closed.xml")) << c.what;
            continue;
        }
        // What was kept is the part's start; only end tags follow it.
        ASSERT_LE(kept, c.closed.size()) << c.what;
        EXPECT_EQ(c.closed.substr(0, kept), c.part.substr(0, kept)) << c.what;
        // The tail may use only the characters of end tags such as </w:p>, </w:tc>, </w:tr>,
        // </w:tbl>, </w:body> and </w:document>.
        EXPECT_EQ(c.closed.substr(kept).find_first_not_of("</>:wbodycumentrlp"), std::string::npos) << c.what;
        EXPECT_EQ(ReadFile(scratch / "closed.xml"), c.closed) << c.what;
    }
}

// Renames strict namespace and relationship-type URIs only in XML parts; media.bin holds the same
// text and must stay unchanged, and no files may be added or removed.
TEST(ConvertStrictPartsToTransitional, RenamesTheStrictVocabularyInEveryXmlPart)
{
    ScratchFolder scratch;
    CDirectoryManager().CreateFolderPath(scratch / "pkg/word/");
    CDirectoryManager().CreateFolderPath(scratch / "pkg/_rels/");
    WriteFile(scratch / "pkg/word/document.xml",
        "<w:document xmlns:w=\"http://purl.oclc.org/ooxml/wordprocessingml/main\" "
        "xmlns:r=\"http://purl.oclc.org/ooxml/officeDocument/relationships\" w:conformance=\"strict\"/>");
    WriteFile(scratch / "pkg/_rels/.rels",
        "<Relationship Type=\"http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument\"/>"
        "<Relationship "
        "Type=\"http://purl.oclc.org/ooxml/officeDocument/relationships/extendedProperties\"/>");
    WriteFile(scratch / "pkg/word/media.bin", "http://purl.oclc.org/ooxml/wordprocessingml/main");
    // The part is judged strict before the conversion and transitional after it, which shows the
    // check reads the rewritten content.
    EXPECT_TRUE(IsStrictDocumentPart(scratch / "pkg/word/document.xml"));
    ConvertStrictPartsToTransitional(scratch / "pkg");
    EXPECT_FALSE(IsStrictDocumentPart(scratch / "pkg/word/document.xml"));
    // The conformance attribute is dropped along with the renaming, and the extendedProperties
    // relationship type becomes extended-properties.
    EXPECT_EQ(ReadFile(scratch / "pkg/word/document.xml"),
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"/>");
    EXPECT_EQ(ReadFile(scratch / "pkg/_rels/.rels"),
        "<Relationship "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\"/>"
        "<Relationship "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties\"/>");
    EXPECT_EQ(ReadFile(scratch / "pkg/word/media.bin"), "http://purl.oclc.org/ooxml/wordprocessingml/main");
    EXPECT_THAT(test::FilesUnder(scratch / "pkg"),
        ::testing::UnorderedElementsAre("_rels/.rels", "word/document.xml", "word/media.bin"));
}

// Passing the main part's name makes the package relationships, content types and part-level rels
// file use it instead of word/document.xml.
TEST(WriteSkeleton, NamesTheMainPartThePackageHas)
{
    ScratchFolder scratch;
    CDirectoryManager().CreateFolderPath(scratch / "skeleton/word/media/");
    WriteFile(scratch / "skeleton/word/document2.xml", "<w:document><a:blip r:embed=\"rId9\"/></w:document>");
    WriteFile(scratch / "skeleton/word/media/image1.png", "png");
    DocxRepairer repairer(".docx");
    repairer.WriteSkeleton(scratch / "skeleton", "word/document2.xml");
    EXPECT_NE(
        ReadFile(scratch / "skeleton/_rels/.rels").find("Target=\"word/document2.xml\""), std::string::npos);
    EXPECT_NE(ReadFile(scratch / "skeleton/[Content_Types].xml").find("PartName=\"/word/document2.xml\""),
        std::string::npos);
    // The reference is blanked in the named part as well.
    EXPECT_EQ(
        ReadFile(scratch / "skeleton/word/document2.xml"), "<w:document><a:blip r:embed=\"\"/></w:document>");
    // The rels file is named after document2.xml, and the media folder is gone, as in the fixture
    // tests.
    EXPECT_THAT(test::FilesUnder(scratch / "skeleton"),
        ::testing::UnorderedElementsAre("[Content_Types].xml", "_rels/.rels", "docProps/app.xml",
            "docProps/core.xml", "word/_rels/document2.xml.rels", "word/document2.xml",
            "word/theme/theme1.xml"));
}

} // namespace
} // namespace quorvex
