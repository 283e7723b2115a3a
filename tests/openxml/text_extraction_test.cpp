/*
 * Checks how DocxRepairer::ExtractText turns a document part into plain text: text between a '>'
 * and the following '<' goes onto lines begun by "\r\n", runs of one paragraph share a line, a
 * deflate gap marker ends the line, and a newline inside the text becomes "\r\n". The helper
 * TextOf writes the part into a scratch folder, extracts it and reads back the text file. Later
 * tests cover reads that cross the reader's window, progress steps, the output budget split
 * between WriteTextOf and ChargeText, and a missing part.
 */
#include "openxml/docx_repairer.h"

#include "common/input_file.h"
#include "common/output_budget.h"
#include "common/paths.h"
#include "openxml/string_file.h"
#include "openxml/zip/deflate_resync.h"
#include "support/recording_progress.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

using test::ReadFile;
using test::ScratchFolder;
using test::WriteFile;

// The returned path is expected to be the static TextFilePath, so every call here reads back one
// shared file; progress stays null unless a test records steps.
std::string TextOf(const std::string& part, test::RecordingProgress* progress = nullptr)
{
    ScratchFolder scratch;
    WriteFile(scratch / "document.xml", part);
    DocxRepairer repairer(".docx", { .progress = progress });
    const std::string path = repairer.ExtractText(scratch / "document.xml");
    EXPECT_EQ(path, DocxRepairer::TextFilePath());
    return ReadFile(path);
}

// Traced: "<w:p><w:t>one</w:t></w:p><w:p><w:t>two</w:t></w:p>" gives "\r\none\r\ntwo", because the
// empty text between adjacent tags writes nothing and the next paragraph starts a new line.
// "<?xml?>\n<w:t ...> </w:t>" gives three "\r\n": one before the "\n" text, the "\n" itself
// written as "\r\n", and one before the space.
TEST(ExtractText, WritesEachRunBetweenTagsOnALineOfItsOwn)
{
    // Each case pairs a raw part with the exact bytes of the text file, and what names the case
    // when it fails; the zero-byte case passes its length, 17, to std::string so the embedded '\0'
    // and the bytes after it are kept.
    const struct {
        const char* what;
        std::string part;
        std::string text;
    } cases[] = {
        { "adjacent tags write nothing", "<a><b></b></a>", "" },
        { "whitespace between tags is a segment", "<?xml?>\n<w:t xml:space=\"preserve\"> </w:t>",
            "\r\n\r\n\r\n " },
        { "runs of one paragraph share a line",
            "<w:p><w:r><w:t>Hel</w:t></w:r><w:r><w:rPr><w:b/></w:rPr>"
            "<w:t xml:space=\"preserve\">lo </w:t></w:r><w:t>you</w:t></w:p>",
            "\r\nHello you" },
        { "each paragraph on its own line", "<w:p><w:t>one</w:t></w:p><w:p><w:t>two</w:t></w:p>",
            "\r\none\r\ntwo" },
        { "text outside runs is not joined", "<w:t>a</w:t><w:instrText>PAGE</w:instrText><w:t>b</w:t>",
            "\r\na\r\nPAGE\r\nb" },
        { "a gap ends the line and the inside of a tag after it is dropped",
            std::string("<w:p><w:t>before gap") + std::string(kDeflateGapMarker)
                + "e=\"x\">after</w:t><w:t>more</w:t>",
            "\r\nbefore gap\r\nafter\r\nmore" },
        { "a tag cut short by a gap: the rest of a tag after it is dropped",
            std::string("<w:t>one</w:t><w:sz w:val=\"2") + std::string(kDeflateGapMarker)
                + "4\" w:color=\"9A760D\"/><w:t>two</w:t>",
            "\r\none\r\ntwo" },
        { "between two gaps: pieces of tags are dropped, text is kept",
            std::string("<w:t>one</w:t>") + std::string(kDeflateGapMarker) + "rPr"
                + std::string(kDeflateGapMarker) + "w:val=\"center\"/" + std::string(kDeflateGapMarker)
                + "eastAsia=\"T" + std::string(kDeflateGapMarker) + "16" + std::string(kDeflateGapMarker)
                + "two words" + std::string(kDeflateGapMarker) + "\xCE\x95\xCE\xBB"
                + std::string(kDeflateGapMarker) + "<w:t>three</w:t>",
            "\r\none\r\ntwo words\r\n\xCE\x95\xCE\xBB\r\nthree" },
        { "text right after a gap is kept",
            std::string("<w:t>one") + std::string(kDeflateGapMarker) + "two</w:t>", "\r\none\r\ntwo" },
        { "entities stay as written", "<w:t>A &amp; B</w:t>", "\r\nA &amp; B" },
        { "a cut last run is not written", "<w:t>kept</w:t><w:t>cut of", "\r\nkept" },
        { "nothing before the first closing bracket", "text<a>x<", "\r\nx" },
        { "a closing bracket at offset 0 does not count", ">first<a>second<", "" },
        { "UTF-8 goes through unchanged", "<t>\xC3\xA9t\xC3\xA9</t>", "\r\n\xC3\xA9t\xC3\xA9" },
        { "a segment starting with a zero byte is empty", std::string("<t>\0x</t><t>y</t>", 17), "\r\ny" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(TextOf(c.part), c.text) << c.what;
}

TEST(ExtractText, CopiesLongSegmentsInBlocksAndStepsTheProgressBar)
{
    // One 200000-byte text with a single '\n' at offset 70000, long enough to be copied in more
    // than one block.
    std::string big(200000, 'x');
    big[70000] = '\n';
    test::RecordingProgress progress;
    const std::string text = TextOf("<a>" + big + "</a><b>" + std::string(65536, 'y') + "</b>", &progress);
    std::string expected = "\r\n" + big;
    // The newline sits at 2 + 70000 because of the leading "\r\n", and replacing it with "\r\n"
    // makes the expected line one byte longer than big.
    expected.replace(2 + 70000, 1, "\r\n");
    expected += "\r\n" + std::string(65536, 'y');
    EXPECT_EQ(text, expected);
    EXPECT_EQ(progress.steps, 3); // two text runs and the empty run between the tags
}

// A tag or a gap read across the end of the reader's window is told by all its bytes: the
// second run still joins the first, and a gap still ends the line.
TEST(ExtractText, TellsTagsAndGapsThatCrossTheEndOfTheBuffer)
{
    const std::string head = "<w:p><w:r><w:t>";
    const std::string between = "</w:t></w:r><w:r>";
    for (std::size_t before = 0; before <= 9; ++before) {
        // the second run's tag starts `before` bytes before the end of the buffer
        const std::string filler(CStringFile::kWindowSize - before - head.size() - between.size(), 'a');
        const std::string part = head + filler + between + "<w:t>bcd</w:t></w:r></w:p>";
        // The second run joins the first line; EXPECT_TRUE on == keeps a failure from printing two
        // strings of nearly a window each.
        EXPECT_TRUE(TextOf(part) == "\r\n" + filler + "bcd")
            << "run tag " << before << " bytes before the end";
    }
    for (std::size_t before = 1; before <= 3; ++before) {
        // "<w:t>" and filler take kWindowSize - before bytes, so the gap marker starts 1 to 3
        // bytes before the end of the window and runs past it.
        const std::string filler(CStringFile::kWindowSize - before - std::string("<w:t>").size(), 'a');
        const std::string part = "<w:t>" + filler + std::string(kDeflateGapMarker) + "x\">after</w:t>";
        // The x"> after the marker is dropped as the rest of a tag, and the gap ends the filler's
        // line before "after".
        EXPECT_TRUE(TextOf(part) == "\r\n" + filler + "\r\nafter")
            << "gap " << before << " bytes before the end";
    }
}

// The text is written beside the packages, up to what the budget held before them; once they
// are charged it is cut to half of what they left, as if it had been written after them.
TEST(ExtractText, TextWrittenBesideThePackagesIsCutToWhatTheyLeave)
{
    ScratchFolder scratch;
    // Its text is "\r\n", 3000 'a', "\r\n", "b", which is 3005 bytes, since runs outside a
    // paragraph are not joined.
    WriteFile(scratch / "document.xml", "<w:t>" + std::string(3000, 'a') + "</w:t><w:t>b</w:t>");
    // After 3000 + packages are charged, alone keeps 7000, 5800 or 5200 bytes, half of which is
    // 3500, 2900 or 2600; so the 3005-byte text stays whole only for 0 packages.
    for (const std::uint64_t packages : { 0, 1200, 1800 }) {
        SCOPED_TRACE(packages);
        OutputBudget alone(10000);
        // The reference: everything is charged before extraction, and cutAfter is what ExtractText
        // leaves.
        ASSERT_TRUE(alone.Charge(3000 + packages));
        DocxRepairer after(".docx", { .budget = &alone });
        const std::string cutAfter = ReadFile(after.ExtractText(scratch / "document.xml"));

        // Here only the 3000 are charged before WriteTextOf, the packages come after, and
        // ChargeText must then cut the file already written to the same bytes, cut reason and
        // remaining budget.
        OutputBudget beside(10000);
        ASSERT_TRUE(beside.Charge(3000));
        DocxRepairer repairer(".docx", { .budget = &beside });
        InputFile part;
        ASSERT_TRUE(part.Open(scratch / "document.xml"));
        const auto written = repairer.WriteTextOf(part, DocxRepairer::TextFilePath(), repairer.TextLimit());
        ASSERT_TRUE(beside.Charge(packages));
        const std::string path = repairer.ChargeText(written);
        EXPECT_TRUE(ReadFile(path) == cutAfter);
        EXPECT_EQ(repairer.TextCutReason(), after.TextCutReason());
        EXPECT_EQ(beside.Remaining(), alone.Remaining());
    }
}

TEST(ExtractText, AMissingPartGivesNothingButAnEmptyTextFile)
{
    DocxRepairer repairer(".docx");
    // A missing part gives an empty path, yet the fixed text file still exists and is empty.
    EXPECT_EQ(repairer.ExtractText("/nonexistent/word/document.xml"), "");
    EXPECT_EQ(ReadFile(DocxRepairer::TextFilePath()), "");
}

} // namespace
} // namespace quorvex
