/*
 * Tests DocxRepairer's entry salvage, which scans an input for ZIP local headers and writes each
 * entry it can recover into a work folder. It also tests the path, signature and XML helpers
 * around it and the repair steps run on that folder afterwards. The Salvage fixture writes the
 * input, rebuilds the repairer with a progress recorder and budgets, and runs SalvageEntries. It
 * returns the written files keyed by relative path and keeps the outcome for status and reason
 * checks. Inputs come from test::ZipBuilder, often with bytes flipped, cut or repeated at offsets
 * taken from the ZIP local header layout.
 */
#include "openxml/docx_repairer.h"

#include "common/paths.h"
#include "openxml/zip/zip_archive.h"
#include "support/recording_progress.h"
#include "support/scratch_folder.h"
#include "support/shared_corpus.h"
#include "support/zip_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

namespace quorvex {
namespace {

using test::ReadFile;
using test::ScratchFolder;
using test::WriteFile;
using test::ZipBuilder;
using test::ZipMember;
using Files = std::map<std::string, std::string>;

// Maps each regular file under folder, at any depth, to its content, keyed by its path relative to
// folder. A missing folder gives an empty map, so an entry that wrote nothing shows as absent.
// Folders themselves are not listed.
Files FilesUnder(const std::string& folder)
{
    Files files;
    if (!std::filesystem::exists(folder))
        return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file())
            files[std::filesystem::relative(entry.path(), folder).string()] = ReadFile(entry.path());
    }
    return files;
}

// Salvages the entries of `bytes` into a work folder and returns what was written there.
struct Salvage {
    ScratchFolder scratch;
    test::RecordingProgress progress;
    // Kept in an optional so Run can destroy and rebuild it with new setup. The first one lets a
    // test call ScanBlock without running a salvage.
    std::optional<DocxRepairer> repairer { std::in_place, ".docx" };

    // Holds the result of the latest Run.
    Outcome outcome = Outcome::Done();

    // budget bounds the work folder. outputBudget, when given, is the input's wider budget, which
    // the work folder draws on and is charged against.
    Files Run(const std::string& bytes, std::uint64_t budget = DocxRepairer::kDefaultWorkFolderBudget,
        OutputBudget* outputBudget = nullptr)
    {
        WriteFile(scratch / "input.docx", bytes);
        // Resetting first destroys the previous repairer before the new one is built, so one
        // Salvage can run several inputs in turn.
        repairer.reset();
        repairer.emplace(".docx",
            DocxRepairerSetup { .progress = &progress, .workFolderBudget = budget, .budget = outputBudget });
        EXPECT_TRUE(repairer->OpenInput(scratch / "input.docx"));
        // The work folder is always the same path under scratch, so a later Run writes where the
        // earlier one did.
        outcome = repairer->SalvageEntries(scratch / "work");
        return FilesUnder(scratch / "work");
    }
};

const std::string kDocument
    = "<w:document><w:body><w:p><w:r><w:t>Hello salvage</w:t></w:r></w:p></w:body></w:document>";

// Builds three entries: two deflated XML parts and one stored entry. The document is padded with
// 3000 spaces, which gives the cut tests room inside its deflate data. descriptors writes the two
// XML entries with data descriptors.
ZipBuilder SmallPackage(bool descriptors = false)
{
    ZipBuilder zip;
    zip.Add({ .name = "[Content_Types].xml", .content = "<Types/>", .dataDescriptor = descriptors });
    zip.Add({ .name = "word/document.xml",
        .content = kDocument + std::string(3000, ' '),
        .dataDescriptor = descriptors });
    zip.Add({ .name = "word/media/image1.png", .content = "\x89PNG not really", .deflate = false });
    return zip;
}

TEST(SalvageEntries, RecoversEveryEntryOfAHealthyPackage)
{
    Salvage salvage;
    const Files files = salvage.Run(SmallPackage().Build());
    EXPECT_EQ(files,
        (Files { { "[Content_Types].xml", "<Types/>" },
            { "word/document.xml", kDocument + std::string(3000, ' ') },
            { "word/media/image1.png", "\x89PNG not really" } }));
    // The scan found all three local headers.
    EXPECT_EQ(salvage.repairer->LocalHeaderOffsets().size(), 3u);
    EXPECT_TRUE(salvage.progress.positions.empty()) << "a single partial block sends no progress";
}

TEST(SalvageEntries, WithoutTheCentralDirectoryOrCutShort)
{
    Salvage cut;
    // Build(false) leaves out the central directory, so the entries come back from their local
    // headers alone.
    EXPECT_EQ(cut.Run(SmallPackage().Build(false)).size(), 3u);

    // Cut inside the deflated document: it inflates as far as it goes; the stored picture
    // after it is gone, and its own header with it.
    const std::string whole = SmallPackage().Build();
    // The name is first found in the local header, before the central directory. Adding its 17
    // characters gives where the data starts when there is no extra field, and 40 bytes further
    // cuts the deflate data short.
    const std::size_t documentStart = whole.find("word/document.xml") + 17;
    Salvage truncated;
    const Files files = truncated.Run(whole.substr(0, documentStart + 40));
    ASSERT_TRUE(files.count("word/document.xml"));
    EXPECT_FALSE(files.at("word/document.xml").empty());
    // The salvaged text must be a prefix of the document.
    EXPECT_EQ(kDocument.substr(0, files.at("word/document.xml").size()), files.at("word/document.xml"));
    EXPECT_FALSE(files.count("word/media/image1.png"));

    // A stored entry runs to the end of the input.
    const std::string stored = whole.substr(0, whole.find("\x89PNG") + 6);
    // Keeps the stored entry's first 6 content bytes; everything after them, including the central
    // directory, is gone.
    Salvage storedCut;
    EXPECT_EQ(storedCut.Run(stored).at("word/media/image1.png"), "\x89PNG n");
}

TEST(SalvageEntries, TakesSizesAndCrcFromAMatchingDataDescriptor)
{
    Salvage salvage;
    ZipBuilder zip = SmallPackage(true);
    const Files files = salvage.Run(zip.Build());
    EXPECT_EQ(files.at("word/document.xml"), kDocument + std::string(3000, ' '));
    EXPECT_EQ(files.at("[Content_Types].xml"), "<Types/>");
    // Two descriptors are found, one for each XML entry; the stored picture was written without
    // one.
    EXPECT_EQ(salvage.repairer->DescriptorOffsets().size(), 2u);

    // The last deflated entry was read as an archive of its own: its central directory and
    // its patched local header carry the descriptor's values.
    const RawZipEntry& entry = salvage.repairer->LastOneEntry();
    // Member 1 is the document. sourceLength is expected to equal its name length plus its
    // compressed size.
    const ZipMember& document = zip.Members()[1];
    const std::size_t c = document.data.size();
    EXPECT_EQ(entry.local.crc, document.crc);
    EXPECT_EQ(entry.local.compressedSize, c);
    EXPECT_EQ(entry.local.uncompressedSize, document.uncompressedSize);
    EXPECT_EQ(entry.central.crc, document.crc);
    EXPECT_EQ(entry.central.compressedSize, c);
    EXPECT_EQ(entry.central.uncompressedSize, document.uncompressedSize);
    EXPECT_EQ(std::string(entry.centralName.begin(), entry.centralName.end()), document.name);
    EXPECT_EQ(entry.sourceLength, document.name.size() + c);
}

TEST(SalvageEntries, ADataDescriptorIsTakenOnlyWhenItsCompressedSizeMatches)
{
    // One deflated entry written with a descriptor; its local header says 40 bytes
    // uncompressed, so the size the output is cut to tells whose sizes were taken.
    const std::string content = std::string(60, 'a') + "0123456789012345678901234567890123456789";
    ZipBuilder zip;
    zip.Add({ .name = "word/document.xml", .content = content, .dataDescriptor = true });
    const std::string built = zip.Build(false);
    // c is the compressed size the builder wrote, and u is the content's 100 bytes (60 letters and
    // 40 digits).
    const auto c = static_cast<std::int64_t>(zip.Members()[0].data.size());
    const std::int64_t u = 100;
    ASSERT_NE(c, u);
    // The descriptor is taken only when its compressed size equals c. Then its uncompressed size
    // bounds the output: 99 when one less, and 100 when one more, since the data makes only 100.
    // Otherwise the local header's 40 applies, as when the sizes are swapped.
    const struct {
        const char* what;
        std::int64_t compressed;
        std::int64_t uncompressed;
        std::size_t salvaged;
    } cases[] = {
        { "sizes match", c, u, 100 },
        { "compressed size one more", c + 1, u, 40 },
        { "compressed size one less", c - 1, u, 40 },
        { "uncompressed size one less", c, u - 1, 99 }, // taken: its size cuts the output
        { "uncompressed size one more", c, u + 1, 100 },
        { "sizes swapped", u, c, 40 },
    };
    for (const auto& row : cases) {
        std::string bytes = built;
        auto put = [&](std::size_t at, std::int64_t value) {
            for (int i = 0; i < 4; ++i)
                bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
        };
        // Offset 22 of the local header is its uncompressed size; 40 there differs from every
        // descriptor value below.
        put(22, 40);
        // Without a central directory the input ends with the descriptor, whose last 8 bytes are
        // its compressed and uncompressed sizes.
        put(bytes.size() - 8, row.compressed);
        put(bytes.size() - 4, row.uncompressed);
        Salvage salvage;
        const Files files = salvage.Run(bytes);
        ASSERT_TRUE(files.count("word/document.xml")) << row.what;
        EXPECT_EQ(files.at("word/document.xml"), content.substr(0, row.salvaged)) << row.what;
    }
}

TEST(SalvageEntries, SaysWhichEntryDidNotComeBackWholeAndWhy)
{
    const std::string whole = SmallPackage().Build();
    // Searching from offset 1 skips the first entry's header and finds the document's, the second
    // entry.
    const std::size_t documentOffset = whole.find("PK\x03\x04", 1);
    ZipBuilder bomb;
    // 4 MiB of zeros against the 1 MiB budget given below. The entry after it is the one reported
    // as not coming back whole.
    bomb.Add({ .name = "word/bomb.bin", .content = std::string(4 << 20, '\0') });
    bomb.Add({ .name = "word/after.xml", .content = std::string(3 << 20, 'x') });
    ZipBuilder storedCut;
    // The content is "before" (6 bytes) + a signature (4) + "after" (5), 15 bytes in all; the
    // stored data is cut at the signature, after 6.
    storedCut.Add(
        { .name = "a.bin", .content = std::string("before") + "PK\x07\x08" + "after", .deflate = false });
    ZipBuilder unusable;
    unusable.Add({ .name = "..", .content = "dropped" });
    std::string damaged = whole;
    // 30 fixed header bytes plus the 17-character name put this at the first bytes of the
    // document's deflate data.
    damaged.replace(documentOffset + 30 + 17, 2, "\xFF\xFF"); // an invalid deflate block type
    ZipBuilder wrongChecksum = SmallPackage();
    // The document's recorded checksum is made wrong while its data stays intact.
    wrongChecksum.Members()[1].crc = 0x12345678;
    ZipBuilder withPicture;
    withPicture.Add({ .name = "word/media/image1.png", .content = test::SimplePng(64, 64) });
    std::string damagedPicture = withPicture.Build();
    // The picture is the only entry, so its header is at offset 0; 30 + 21 skips the header and
    // its 21-character name to the data.
    const std::size_t pictureOffset = 0;
    damagedPicture.replace(30 + 21, 2, "\xFF\xFF"); // only XML parts are decoded past damage
    // Reasons are compared as prefixes, since several go on with counts or detail not fixed here.
    // An input with no header, or whose only entry yields nothing usable, fails. Damage that still
    // leaves data is Partial.
    const struct {
        const char* what;
        std::string input;
        OutcomeStatus status;
        std::string reason;
    } cases[] = {
        { "healthy", whole, OutcomeStatus::Done, "" },
        { "no header", std::string(1234, 'x'), OutcomeStatus::Failed,
            "No ZIP local header was found in the file (1,234 bytes)" },
        { "deflate cut short", whole.substr(0, documentOffset + 30 + 17 + 40), OutcomeStatus::Partial,
            "Entry word/document.xml at offset " + std::to_string(documentOffset)
                + ": deflate data ends early, after " },
        { "deflate damaged, decoded on past the damage", damaged, OutcomeStatus::Partial,
            "Entry word/document.xml at offset " + std::to_string(documentOffset)
                + ": deflate data is damaged; decoding went on past 1 damaged place, " },
        { "decodes, but not to its checksum", wrongChecksum.Build(), OutcomeStatus::Partial,
            "Entry word/document.xml at offset " + std::to_string(documentOffset)
                + ": its deflate data decodes, but not to the checksum recorded for it" },
        { "deflate damaged in a picture", damagedPicture, OutcomeStatus::Failed,
            "Entry word/media/image1.png at offset " + std::to_string(pictureOffset)
                + ": deflate data is damaged after 0 bytes" },
        { "budget", bomb.Build(), OutcomeStatus::Partial,
            "The work-folder budget of 1 MiB was reached at entry word/bomb.bin at offset 0; 1 more entry "
            "did "
            "not come back whole" },
        { "stored cut", storedCut.Build(false), OutcomeStatus::Partial,
            "Entry a.bin at offset 0: its stored data ends after 6 of 15 bytes" },
        { "unusable name only", unusable.Build(false), OutcomeStatus::Failed,
            "Entry .. at offset 0: its name leaves no path inside the work folder" },
    };
    for (const auto& c : cases) {
        Salvage salvage;
        salvage.Run(
            c.input, c.what == std::string("budget") ? 1 << 20 : DocxRepairer::kDefaultWorkFolderBudget);
        EXPECT_EQ(salvage.outcome.Status(), c.status) << c.what << ": " << salvage.outcome.Reason();
        EXPECT_EQ(salvage.outcome.Reason().substr(0, c.reason.size()), c.reason) << c.what;
    }
}

TEST(SalvageEntries, ATruncatedEntryWrittenWithDescriptorsStillInflates)
{
    Salvage salvage;
    const std::string whole = SmallPackage(true).Build();
    const std::size_t documentStart = whole.find("word/document.xml") + 17;
    // The same 40-byte cut into the document's data, but in a package written with data
    // descriptors.
    const Files files = salvage.Run(whole.substr(0, documentStart + 40));
    ASSERT_TRUE(files.count("word/document.xml"));
    EXPECT_FALSE(files.at("word/document.xml").empty());
}

TEST(SalvageEntries, CutsStoredDataAtTheFirstSignature)
{
    // Each signature inside stored content ends the entry's data there, leaving only the 6 bytes
    // before it.
    for (const char* signature : { "PK\x03\x04", "PK\x07\x08", "PK\x01\x02" }) {
        ZipBuilder zip;
        zip.Add({ .name = "word/embeddings/package.bin",
            .content = std::string("before") + signature + "after",
            .deflate = false });
        Salvage salvage;
        EXPECT_EQ(salvage.Run(zip.Build(false)).at("word/embeddings/package.bin"), "before") << signature;
    }
}

TEST(SalvageEntries, AStoredEmbeddedPackageKeepsItsEntriesToItself)
{
    ZipBuilder workbook;
    workbook.Add({ .name = "[Content_Types].xml", .content = "<Types>workbook</Types>" });
    workbook.Add({ .name = "_rels/.rels", .content = "<Relationships>workbook</Relationships>" });
    workbook.Add({ .name = "xl/workbook.xml", .content = "<workbook/>" });
    const std::string book = workbook.Build();
    // With descriptor true, the workbook is written with a data descriptor and the package without
    // a central directory, so only the scan can bound the stored workbook.
    for (const bool descriptor : { false, true }) {
        ZipBuilder zip;
        zip.Add({ .name = "[Content_Types].xml", .content = "<Types>document</Types>" });
        zip.Add({ .name = "_rels/.rels", .content = "<Relationships>document</Relationships>" });
        zip.Add({ .name = "word/document.xml", .content = kDocument });
        zip.Add({ .name = "word/embeddings/Book1.xlsx",
            .content = book,
            .deflate = false,
            .dataDescriptor = descriptor });
        zip.Add({ .name = "word/after.xml", .content = "<after/>" });
        Salvage salvage;
        // The workbook's [Content_Types].xml and _rels/.rels share names with the document's.
        // Salvaging its inner headers would overwrite those files, because the later entry wins,
        // and would add xl/workbook.xml.
        const Files files = salvage.Run(zip.Build(!descriptor));
        EXPECT_EQ(files.at("[Content_Types].xml"), "<Types>document</Types>") << descriptor;
        EXPECT_EQ(files.at("_rels/.rels"), "<Relationships>document</Relationships>") << descriptor;
        EXPECT_EQ(files.at("word/embeddings/Book1.xlsx"), book) << descriptor;
        EXPECT_EQ(files.at("word/after.xml"), "<after/>") << descriptor;
        EXPECT_FALSE(files.count("xl/workbook.xml")) << descriptor;
    }
}

TEST(SalvageEntries, TheLaterOfTwoEntriesWithOneNameWins)
{
    ZipBuilder zip;
    zip.Add({ .name = "word/document.xml", .content = "first" });
    zip.Add({ .name = "word/document.xml", .content = "second" });
    Salvage salvage;
    EXPECT_EQ(salvage.Run(zip.Build()).at("word/document.xml"), "second");
}

TEST(SalvageEntries, NamesNeverLeadOutOfTheWorkFolder)
{
    ScratchFolder outside;
    ZipBuilder zip;
    // Enough .. steps to climb from the work folder to the root and then down into another scratch
    // folder, which must stay empty.
    const std::string escape = "../../../../../../../../.." + outside.Path();
    for (const std::string& name : { escape + "evil1", std::string("/") + outside.Path() + "evil2",
             std::string("C:\\evil3\\x.xml"), std::string("..\\..\\evil4.xml"),
             std::string("word\\media\\image2.png"), std::string("/"), std::string("..") })
        zip.Add({ .name = name, .content = "payload " + name });
    zip.Add({ .name = "word/media/image1.png", .content = "ordinary", .deflate = false });
    zip.Add({ .name = "word/deflated/../../evil5.xml", .content = "deflated payload" });
    Salvage salvage;
    const Files files = salvage.Run(zip.Build());
    EXPECT_TRUE(FilesUnder(outside.Path()).empty());
    EXPECT_EQ(files.at("word/media/image1.png"), "ordinary");
    // Backslashes act as folder separators, not as characters of the name.
    EXPECT_EQ(files.at("word/media/image2.png"), "payload word\\media\\image2.png");
    EXPECT_TRUE(files.count("evil3/x.xml"));
    EXPECT_TRUE(files.count("evil4.xml"));
    // .. components are dropped rather than resolved, so the deflated entry lands under
    // word/deflated.
    EXPECT_TRUE(files.count("word/deflated/evil5.xml"));
    // No written path keeps a .. component.
    for (const auto& [name, content] : files)
        EXPECT_EQ(name.find(".."), std::string::npos) << name;
}

TEST(SalvageEntries, FolderEntriesAndNameLengths)
{
    std::string name260 = "word/";
    // Grows the name to exactly 260 characters, putting a slash at indexes 99 and 199 so no
    // component reaches 100 characters.
    while (name260.size() < 260)
        name260 += name260.size() % 100 == 99 ? '/' : 'n';
    ZipBuilder zip;
    zip.Add({ .name = "word/", .content = "", .deflate = false });
    zip.Add({ .name = name260, .content = "260", .deflate = false });
    zip.Add({ .name = name260 + "x", .content = "261", .deflate = false });
    Salvage salvage;
    const Files files = salvage.Run(zip.Build());
    EXPECT_TRUE(std::filesystem::is_directory(salvage.scratch / "work/word"));
    // Only the 260-character name is written: the 261-character one is not, and the folder entry
    // makes a folder rather than a file.
    EXPECT_EQ(files.size(), 1u);
    EXPECT_EQ(files.at(name260), "260");
}

TEST(SalvageEntries, ABoundLimitsWhatAnInputMayWrite)
{
    ZipBuilder zip;
    zip.Add({ .name = "word/bomb.bin", .content = std::string(64 << 20, '\0') });
    zip.Add({ .name = "word/after.xml", .content = "still salvaged", .deflate = false });
    Salvage salvage;
    const Files files = salvage.Run(zip.Build(), 1 << 20);
    // The bomb is written up to exactly the 1 MiB bound.
    EXPECT_EQ(files.at("word/bomb.bin").size(), 1u << 20);
    // The salvage goes on to the next entry, but the bound is spent: nothing of it is written.
    EXPECT_FALSE(files.count("word/after.xml"));
    EXPECT_THAT(salvage.outcome.Reason(), ::testing::HasSubstr("; 1 more entry did not come back whole"));
    // None of the bound is left after the bomb.
    EXPECT_EQ(salvage.repairer->WorkFolderBudget(), 0u);
}

TEST(SalvageEntries, TheInputsOutputBudgetBoundsTheWorkFolderAndIsCharged)
{
    ZipBuilder zip;
    zip.Add({ .name = "word/bomb.bin", .content = std::string(8 << 20, '\0') });
    zip.Add({ .name = "word/document.xml", .content = kDocument, .deflate = false });
    OutputBudget budget(3 << 20);
    // 3 MiB with 1 MiB already charged leaves 2 MiB. The work folder gets half, 1 MiB, which the
    // bomb is cut to and which is charged, leaving 1 MiB.
    ASSERT_TRUE(budget.Charge(1 << 20));
    Salvage salvage;
    const Files files = salvage.Run(zip.Build(), DocxRepairer::kDefaultWorkFolderBudget, &budget);
    EXPECT_EQ(files.at("word/bomb.bin").size(), 1u << 20);
    EXPECT_THAT(salvage.outcome.Reason(),
        ::testing::StartsWith(
            "The output budget for this input (1 MiB left) was reached at entry word/bomb.bin"));
    EXPECT_EQ(budget.Remaining(), 1u << 20) << "the work folder takes half of what is left";
}

TEST(SalvageEntries, StopsWhenTheTimeBudgetIsUsedUp)
{
    // A time budget of zero seconds is used up before the first entry, so nothing is written and
    // the outcome is a failure.
    OutputBudget budget(1 << 20, std::chrono::seconds(0));
    Salvage salvage;
    EXPECT_TRUE(salvage.Run(SmallPackage().Build(), DocxRepairer::kDefaultWorkFolderBudget, &budget).empty());
    EXPECT_EQ(salvage.outcome.Reason(),
        "The entry salvage stopped after 0 of 3 entries: the time budget of 0 seconds for this input was "
        "used up");
    EXPECT_TRUE(salvage.outcome.IsFailed());
}

// Empty entries, stored and deflated, in a folder of their own or beside a real part: no file
// is made for them.
TEST(SalvageEntries, EmptyEntriesMakeNoFiles)
{
    ZipBuilder zip;
    // Builds 60000 entries. Every thousandth (i % 1000 == 0) sits alone in a folder of its own,
    // the one after it is deflated from empty input, and the rest are stored with no data.
    for (int i = 0; i < 60000; ++i)
        zip.Add({ .name = (i % 1000 == 0 ? "empty" + std::to_string(i) + "/e.xml"
                                         : "word/e" + std::to_string(i) + ".xml"),
            .deflate = i % 1000 == 1,
            .data = i % 1000 == 1 ? test::RawDeflate("") : "" });
    zip.Add({ .name = "word/document.xml", .content = kDocument });
    Salvage salvage;
    const Files files = salvage.Run(zip.Build(false));
    // Only the document may appear. FilesUnder lists files only, so folders are not checked here.
    EXPECT_THAT(files, ::testing::ElementsAre(::testing::Key("word/document.xml")));
}

// A flood of local headers with nothing after them around a real package: the package's
// entries come back, the flood leaves no file.
TEST(SalvageEntries, AFloodOfHeadersLeavesThePackagesEntries)
{
    // A local header with nothing after it. Repeated, each copy is followed straight by the next
    // header's signature.
    const std::string flood = ZipBuilder::LocalHeader({ .name = "word/flood.xml", .deflate = true });
    std::string bytes;
    for (int i = 0; i < 20000; ++i)
        bytes += flood;
    bytes += SmallPackage().Build(false);
    for (int i = 0; i < 20000; ++i)
        bytes += flood;
    Salvage salvage;
    const Files files = salvage.Run(bytes);
    // Only the package's three entries come back. Of the 40000 flood headers, the regex lets the
    // grouped count fall short by up to ten.
    EXPECT_EQ(files.size(), 3u);
    EXPECT_EQ(files.at("word/document.xml"), kDocument + std::string(3000, ' '));
    // Headers that the scan saw followed by another record are counted in one reason; the
    // others (the last, and those before a header the scan missed at a block's end) are
    // looked at one by one.
    EXPECT_THAT(salvage.outcome.Reason(),
        ::testing::ContainsRegex(
            "39,99[0-9] local headers with no compressed data after them \\(the first at offset 0\\)"));
    EXPECT_THAT(salvage.outcome.Reason(), ::testing::HasSubstr("no compressed data follows its header"));
}

TEST(ScanBlock, MissesSignaturesInTheLastFourBytesOfABlock)
{
    Salvage salvage;
    // Scanned as if at input offset 1000, so each found signature is reported as 1000 plus its
    // index.
    std::string block(100, 'x');
    block.replace(10, 4, "PK\x03\x04");
    block.replace(30, 4, "PK\x07\x08");
    block.replace(95, 4, "PK\x03\x04"); // starts at length - 5: examined
    block.replace(96, 4, "PK\x07\x08"); // starts at length - 4: not examined
    salvage.repairer->ScanBlock(
        std::span(reinterpret_cast<const std::uint8_t*>(block.data()), block.size()), 1000);
    EXPECT_EQ(salvage.repairer->LocalHeaderOffsets(), (std::vector<std::uint64_t> { 1010 }));
    EXPECT_EQ(salvage.repairer->DescriptorOffsets(), (std::vector<std::uint64_t> { 1030 }));

    // A header straddling two 64 KiB blocks is not found; progress is sent from block 1 on.
    ZipBuilder zip;
    zip.Add({ .name = "a.xml", .content = "lost", .deflate = false });
    // The package's header starts at 65534, two bytes before the first 64 KiB block ends, so its
    // signature is split across two blocks.
    const std::string input = std::string(65536 - 2, ' ') + zip.Build(false) + std::string(200000, ' ');
    Salvage straddling;
    EXPECT_TRUE(straddling.Run(input).empty());
    EXPECT_EQ(straddling.progress.positions, (std::vector<int> { 25, 50, 75 }));
}

TEST(FindEntryEnd, StopsAtEveryEntryEndingSignature)
{
    // Fifteen bytes: PK\x05\x06 at 3, which is passed over, and PK\x07\x08 at 9, where the entry
    // ends.
    const std::string block = std::string("abcPK\x05\x06"
                                          "dePK\x07\x08"
                                          "fg",
        15);
    std::size_t length = block.size();
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(block.data()), block.size());
    // On success length is cut to the signature's position.
    EXPECT_TRUE(FindEntryEnd(bytes, length, 0));
    EXPECT_EQ(length, 9u);
    // With length 12, only 3 bytes from the signature at 9 are inside, so nothing is found and
    // length stays as it was.
    length = 12;
    EXPECT_FALSE(FindEntryEnd(bytes, length, 0)) << "a signature needs more than 4 bytes left";
    EXPECT_EQ(length, 12u);
}

TEST(FindEntryEnd, PassesOverNearMissesAndStartsWhereItIsTold)
{
    // In 25 bytes: a near miss at 0, PK\x05\x06 at 6 (not an end), PK\x01\x02 at 10, PK\x03\x04 at
    // 15 and PK\x07\x08 at 20.
    const std::string block = std::string("PPKP\x03\x04PK\x05\x06PK\x01\x02xPK\x03\x04yPK\x07\x08z", 25);
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(block.data()), block.size());
    // A signature counts only if it starts at or after start and more than 4 bytes of length
    // remain from it. At 10 it needs length 15, and 14 is too short. A start past the data, or
    // length 0, finds nothing.
    const struct {
        std::size_t start;
        std::size_t length;
        std::optional<std::size_t> found;
    } cases[] = {
        { 0, block.size(), 10 },
        { 10, block.size(), 10 },
        { 11, block.size(), 15 },
        { 16, block.size(), 20 },
        { 21, block.size(), std::nullopt },
        { 16, 24, std::nullopt }, // the last signature has only its 4 bytes left
        { 0, 14, std::nullopt },
        { 0, 15, 10 },
        { 40, block.size(), std::nullopt },
        { 0, 0, std::nullopt },
    };
    for (const auto& c : cases) {
        std::size_t length = c.length;
        EXPECT_EQ(FindEntryEnd(bytes, length, c.start), c.found.has_value()) << c.start << " " << c.length;
        EXPECT_EQ(length, c.found.value_or(c.length)) << c.start << " " << c.length;
    }
}

TEST(SafeEntryPath, NeutralisesNamesThatWouldLeaveTheFolder)
{
    // Backslashes become slashes. Leading slashes, a drive prefix and . or .. components are
    // removed, and a trailing slash stays to mark a folder.
    const struct {
        const char* name;
        const char* path;
    } cases[] = {
        { "word/document.xml", "word/document.xml" },
        { "word\\media\\image1.png", "word/media/image1.png" },
        { "/etc/passwd", "etc/passwd" },
        { "../../x", "x" },
        { "a/./b/../c", "a/b/c" },
        { "C:\\Windows\\x", "Windows/x" },
        { "word/", "word/" },
        { "//server/share", "server/share" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SafeEntryPath(c.name), std::optional<std::string>(c.path)) << c.name;
    // Names with nothing left after that give no path at all.
    for (const char* name : { "", "/", "\\\\", "..", "../..", "C:", "./" })
        EXPECT_EQ(SafeEntryPath(name), std::nullopt) << name;
}

// Every file member of a real package, as minizip reads it.
Files MembersOf(const std::string& path)
{
    // Keyed by member name, as FilesUnder keys the salvaged files, so the two maps compare
    // directly.
    Files members;
    for (auto& [name, member] : test::MinizipMembers(path))
        members[name] = std::move(member.content);
    return members;
}

TEST(SalvageEntries, RecoversRealPackagesAsAZipReaderDoes)
{
    const auto corpus = test::SharedCorpusFiles("docx");
    QUORVEX_REQUIRE_CORPUS(corpus);
    int compared = 0;
    for (const auto& path : corpus) {
        const Files members = MembersOf(path);
        // Packages embedded in members (an OLE object, a chart's workbook) keep their entries
        // to themselves, stored or deflated.
        ++compared;
        Salvage salvage;
        const Files salvaged = salvage.Run(ReadFile(path));
        // Each member must come back with the same size and bytes; extra salvaged files are not
        // checked.
        for (const auto& [name, content] : members) {
            ASSERT_TRUE(salvaged.count(name)) << path << ": " << name;
            EXPECT_EQ(salvaged.at(name).size(), content.size()) << path << ": " << name;
            EXPECT_TRUE(salvaged.at(name) == content) << path << ": " << name;
        }
        EXPECT_TRUE(salvage.outcome.IsDone()) << path << ": " << salvage.outcome.Reason();
    }
    // More than half the corpus files must have been compared.
    EXPECT_GT(compared, static_cast<int>(corpus.size()) / 2);
}

} // namespace
} // namespace quorvex

namespace quorvex {
namespace {

TEST(SalvageEntries, MendsAPartWhoseDeflateBytesWereChangedInPlace)
{
    std::string part = "<?xml version=\"1.0\"?><w:document><w:body>";
    // Paragraph numbers p * 7919 % 1000 vary along the part, so its deflate data is not one
    // repeated pattern.
    for (int p = 0; p < 300; ++p)
        part += "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>Paragraph " + std::to_string(p * 7919 % 1000)
            + " of the salvage test</w:t></w:r></w:p>";
    part += "</w:body></w:document>";
    ZipBuilder zip;
    zip.Add({ .name = "word/document.xml", .content = part });
    const std::string whole = zip.Build();
    // 30 header bytes plus the 17-character name is where the deflate data starts.
    const std::size_t dataStart = 30 + 17;
    const std::size_t dataSize = test::RawDeflate(part).size();
    // Some place where the change shows as broken XML (a change in the middle of text may not).
    bool mended = false;
    // Flips every bit of one byte, at 1/20 up to 19/20 of the way through the data. The loop stops
    // at the first place that salvages as Done.
    for (std::size_t place = 1; place < 20 && !mended; ++place) {
        std::string damaged = whole;
        damaged[dataStart + dataSize * place / 20] ^= '\xFF';
        Salvage salvage;
        const Files files = salvage.Run(damaged);
        if (salvage.outcome.Status() != OutcomeStatus::Done)
            continue;
        mended = true;
        EXPECT_TRUE(files.at("word/document.xml") == part)
            << place << ": Done means the part came back whole";
    }
    EXPECT_TRUE(mended) << "no place was mended";
}

// A package of two entries, the main part second.
ZipBuilder FootnotesAndDocument()
{
    ZipBuilder zip;
    zip.Add({ .name = "word/footnotes.xml", .content = "<w:footnotes/>" });
    zip.Add({ .name = "word/document.xml", .content = kDocument });
    return zip;
}

TEST(SalvageEntries, MendsAnUnprintableLocalNameFromTheCentralDirectory)
{
    ZipBuilder zip = FootnotesAndDocument();
    const std::string whole = zip.Build();
    const std::size_t second = whole.find("PK\x03\x04", 1);
    // Runs once at the offsets the central directory records, and once with every entry 777 bytes
    // later.
    for (const std::string& prefix : { std::string(), std::string(777, 'g') }) {
        std::string damaged = prefix + whole;
        damaged[prefix.size() + 30 + 9] ^= '\xFF'; // "word/foo?notes.xml"
        // 'r' xor 1 is 's', still printable, so the local name is kept as it reads.
        damaged[prefix.size() + second + 30 + 2] ^= '\x01'; // "wosd/document.xml": printable, kept
        Salvage salvage;
        const Files files = salvage.Run(damaged);
        EXPECT_EQ(files.count("word/footnotes.xml"), 1u) << prefix.size();
        EXPECT_EQ(files.count("wosd/document.xml"), 1u)
            << prefix.size() << ": a printable name is the entry's own";
    }
    // Without a central directory the damaged name has no other copy, and that entry makes no
    // file.
    std::string noDirectory = zip.Build(false);
    noDirectory[30 + 9] ^= '\xFF';
    Salvage salvage;
    EXPECT_EQ(salvage.Run(noDirectory).count("word/footnotes.xml"), 0u) << "no copy to mend it from";
}

// A damaged compression method in a local header: the central directory's copy says which, and
// without it the sizes do (stored data has one size); the data is never copied still deflated.
TEST(SalvageEntries, MendsADamagedCompressionMethod)
{
    ZipBuilder zip = FootnotesAndDocument();
    zip.Add({ .name = "word/media/image1.png", .content = "\x89PNG not really", .deflate = false });
    for (const bool directory : { true, false }) {
        std::string damaged = zip.Build(directory);
        // Flips the compression method field (offset 8) in each entry's local header, stored and
        // deflated alike.
        for (const ZipMember& member : zip.Members())
            damaged[member.localOffset + 8] ^= '\xFF'; // 8 and 0 read as 247 and 255
        Salvage salvage;
        const Files files = salvage.Run(damaged);
        // All three entries come back with their own content, with and without the central
        // directory.
        ASSERT_EQ(files.size(), 3u) << directory;
        EXPECT_TRUE(files.at("word/document.xml") == kDocument) << directory;
        EXPECT_EQ(files.at("word/footnotes.xml"), "<w:footnotes/>") << directory;
        EXPECT_EQ(files.at("word/media/image1.png"), "\x89PNG not really") << directory;
    }
}

TEST(SalvageEntries, MendsALocalNameLengthFromTheCentralDirectory)
{
    ZipBuilder zip = FootnotesAndDocument();
    const std::string whole = zip.Build();
    const std::size_t second = whole.find("PK\x03\x04", 1);
    for (const char change : { '\xFF', '\x01' }) { // 17 bytes read as 238, and as 16
        std::string damaged = whole;
        // Offset 26 of the local header holds the name length.
        damaged[second + 26] ^= change;
        Salvage salvage;
        const Files files = salvage.Run(damaged);
        ASSERT_EQ(files.count("word/document.xml"), 1u) << int(change);
        EXPECT_TRUE(files.at("word/document.xml") == kDocument) << int(change);
    }
}

// The skeleton package's main part (values emptied, lines joined) is the input's deflate
// blocks wherever those edits left them alone: a part deflated without matches stays about as
// large as it was, where deflating it again would shrink it to a few percent.
TEST(SalvageEntries, TheSkeletonPackageCopiesTheMainPartsUntouchedBlocks)
{
    // Over 2 MiB of paragraphs after a declaration that ends in CRLF.
    std::string part = "<?xml version=\"1.0\"?>\r\n<w:document><w:body>";
    for (int i = 0; part.size() < (2u << 20); ++i)
        part += "<w:p><w:r><w:t>Paragraph " + std::to_string(i) + " of a long report.</w:t></w:r></w:p>";
    part.insert(part.size() / 2, "<a:blip r:embed=\"rId7\"/><w:hyperlink r:id=\"rId8\"/>");
    part += "</w:body></w:document>";
    // The expected skeleton text: the CRLF removed and both ids emptied, each at its first
    // occurrence.
    std::string blanked = part;
    for (const auto& [from, to] :
        { std::pair { "\r\n", "" }, std::pair { "\"rId7\"", "\"\"" }, std::pair { "\"rId8\"", "\"\"" } })
        blanked.replace(blanked.find(from), std::strlen(from), to);
    ZipBuilder zip;
    // Z_HUFFMAN_ONLY deflates without matches, so the deflated part is about as large as the text,
    // and a skeleton that copies its blocks stays large.
    zip.Add(
        { .name = "word/document.xml", .content = part, .data = test::RawDeflate(part, 8, Z_HUFFMAN_ONLY) });
    Salvage salvage;
    salvage.Run(zip.Build());
    salvage.repairer->WriteSkeleton(salvage.scratch / "work");
    salvage.repairer->ZipFolder(salvage.scratch / "work", salvage.scratch / "skeleton.docx");

    const auto members = test::MinizipMembers(salvage.scratch / "skeleton.docx");
    ASSERT_TRUE(members.count("word/document.xml"));
    // The recorded checksum must match the content that the copied blocks and any deflated-again
    // stretches make together.
    EXPECT_TRUE(members.at("word/document.xml").content == blanked) << "the part with its values emptied";
    EXPECT_TRUE(members.at("word/document.xml").crcMatches);
    EXPECT_GT(FileSizeOf(salvage.scratch / "skeleton.docx"), part.size() / 3);

    // A part changed after it was read is not what the input's blocks make: deflated anew.
    const std::string changed
        = "<w:document><w:body><w:p><w:r><w:t>Other words</w:t></w:r></w:p></w:body></w:document>";
    // A second run into the same work folder. The part is then overwritten with other text padded
    // to the original size, so size alone cannot tell it from the input's part.
    salvage.Run(zip.Build());
    WriteFile(
        salvage.scratch / "work/word/document.xml", changed + std::string(part.size() - changed.size(), ' '));
    salvage.repairer->WriteSkeleton(salvage.scratch / "work");
    salvage.repairer->ZipFolder(salvage.scratch / "work", salvage.scratch / "changed.docx");
    const auto changedMembers = test::MinizipMembers(salvage.scratch / "changed.docx");
    ASSERT_TRUE(changedMembers.count("word/document.xml"));
    EXPECT_TRUE(changedMembers.at("word/document.xml").content
        == changed + std::string(part.size() - changed.size(), ' '))
        << "the changed part";
    EXPECT_TRUE(changedMembers.at("word/document.xml").crcMatches);
}

// An office refuses a whole package for one part it cannot parse: a damaged part (here, one
// stored and cut short) that is not well-formed goes; whole parts and the main part stay.
TEST(LeaveOutMalformedDamagedParts, RemovesOnlyDamagedPartsThatDoNotParse)
{
    const std::string malformed = "<w:comments><w:comment w:id=\"0\"><x:p/></w:comment>";
    // A stored member whose recorded sizes are 10 bytes more than its content, so its data runs
    // out early during the salvage.
    auto cutShort = [](std::string name, std::string content) {
        const auto recorded = static_cast<std::uint32_t>(content.size() + 10);
        return ZipMember { .name = std::move(name),
            .content = std::move(content),
            .deflate = false,
            .compressedSize = recorded,
            .uncompressedSize = recorded };
    };
    ZipBuilder zip;
    zip.Add(cutShort("word/document.xml", malformed));
    zip.Add(cutShort("word/comments.xml", malformed));
    zip.Add(cutShort("word/_rels/document.xml.rels", "<Relationships"));
    zip.Add(cutShort("word/styles.xml", "<w:styles xmlns:w=\"urn:w\"/>"));
    zip.Add({ .name = "word/settings.xml", .content = malformed }); // whole: as the package has it
    Salvage salvage;
    const Files before = salvage.Run(zip.Build());
    // All five parts are written before any is left out.
    ASSERT_EQ(before.size(), 5u) << salvage.outcome.Reason();
    std::vector<std::string> left
        = salvage.repairer->LeaveOutMalformedDamagedParts(salvage.scratch / "work", "word/document.xml");
    std::sort(left.begin(), left.end());
    // The names returned are the parts left out: the malformed cut-short comments and the cut-off
    // relationship list. The main part stays though malformed, styles parses, and settings came
    // back whole.
    EXPECT_THAT(left, ::testing::ElementsAre("word/_rels/document.xml.rels", "word/comments.xml"));
    EXPECT_THAT(FilesUnder(salvage.scratch / "work"),
        ::testing::ElementsAre(::testing::Key("word/document.xml"), ::testing::Key("word/settings.xml"),
            ::testing::Key("word/styles.xml")));
}

// Without the package's lists an office finds no document: where they did not come back whole,
// ours name the main part; where they did, they stay.
TEST(WriteMissingPackageLists, WritesOnlyTheListsThatAreMissingOrDamaged)
{
    // A package with no [Content_Types].xml, and with a .rels that comes back whole.
    ZipBuilder zip;
    zip.Add({ .name = "_rels/.rels", .content = "<Relationships/>" });
    zip.Add({ .name = "word/document2.xml", .content = kDocument });
    Salvage salvage;
    (void)salvage.Run(zip.Build());
    EXPECT_TRUE(salvage.repairer->WriteMissingPackageLists(salvage.scratch / "work", "word/document2.xml"));
    const Files files = FilesUnder(salvage.scratch / "work");
    ASSERT_TRUE(files.count("[Content_Types].xml"));
    EXPECT_NE(files.at("[Content_Types].xml").find("PartName=\"/word/document2.xml\""), std::string::npos);
    EXPECT_EQ(files.at("_rels/.rels"), "<Relationships/>");
    // Both lists are now in place, so nothing is written and the call returns false.
    EXPECT_FALSE(salvage.repairer->WriteMissingPackageLists(salvage.scratch / "work", "word/document2.xml"));

    // A list whose bytes decode to something else than the package wrote (here: its recorded
    // checksum differs) is replaced too.
    zip.Members()[0].crc = 0x12345678;
    (void)salvage.Run(zip.Build());
    // With the .rels checksum made wrong, the list is replaced by one whose relationship targets
    // the main part.
    EXPECT_TRUE(salvage.repairer->WriteMissingPackageLists(salvage.scratch / "work", "word/document2.xml"));
    EXPECT_NE(ReadFile(salvage.scratch / "work/_rels/.rels").find("Target=\"word/document2.xml\""),
        std::string::npos);
}

TEST(IsWellFormedXml, NeedsClosedElementsAndBoundPrefixes)
{
    // Each case needs a single root, matching tags and every prefix bound; an empty file is not
    // well-formed.
    const struct {
        std::string xml;
        bool wellFormed;
    } cases[] = {
        { "<?xml version=\"1.0\"?><w:a xmlns:w=\"urn:w\"><w:b>text</w:b></w:a>", true },
        { "<a>" + std::string(200000, 'x') + "</a>", true }, // across the read blocks
        { "<w:a/>", false }, // an unbound prefix
        { "<a><b></a>", false },
        { "<a/><b/>", false },
        { "", false },
    };
    for (const auto& c : cases) {
        ScratchFolder scratch;
        WriteFile(scratch / "part.xml", c.xml);
        EXPECT_EQ(IsWellFormedXml(scratch / "part.xml"), c.wellFormed) << c.xml.substr(0, 60);
    }
}

TEST(DropRelationshipsToMissingParts, LeavesOutRelationshipsToPartsNotThereOrStandsInForThem)
{
    ScratchFolder scratch;
    const std::string rels
        = "<?xml version=\"1.0\"?>\r\n<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
          "relationships\">"
          "<Relationship Id=\"rId1\" Type=\"t/styles\" Target=\"styles.xml\"/>"
          "<Relationship Id=\"rId2\" Type=\"t/footnotes\" Target=\"footnotes.xml\"/>"
          "<Relationship Id=\"rId3\" Type=\"t/hyperlink\" Target=\"http://example.com/\" "
          "TargetMode=\"External\"/>"
          "<Relationship Id=\"rId4\" Type=\"t/customXml\" Target=\"../customXml/item1.xml\"/>"
          "<Relationship Id=\"rId5\" Type=\"t/image\" Target=\"/word/media/gone.png\"/>"
          "<Relationship Id=\"rId6\" Type=\"t/image\" Target=\"media/image%201.png\"/>"
          "</Relationships>";
    // Of the targets, only the main part, styles and the custom XML item exist; the last is
    // reached from word/ through ../.
    for (const std::string name : { "word/document.xml", "word/styles.xml", "customXml/item1.xml" }) {
        std::filesystem::create_directories(std::filesystem::path(scratch / "pkg/" + name).parent_path());
        WriteFile(scratch / "pkg/" + name, "<x/>");
    }
    std::filesystem::create_directories(scratch / "pkg/word/_rels");
    WriteFile(scratch / "pkg/word/_rels/document.xml.rels", rels);
    const MissingPartRelationships missing
        = DropRelationshipsToMissingParts(scratch / "pkg", "word/document.xml");
    // rId5, an absolute target to a missing picture, is dropped. rId2, to the missing footnotes,
    // is stood in for by a new empty footnotes part. The external hyperlink and the ../ target
    // stay.
    EXPECT_EQ(missing.dropped, 1u);
    EXPECT_EQ(missing.stoodIn, 1u);
    const std::string kept = ReadFile(scratch / "pkg/word/_rels/document.xml.rels");
    for (const char* id : { "rId1", "rId2", "rId3", "rId4", "rId6" })
        EXPECT_NE(kept.find(std::string("Id=\"") + id + "\""), std::string::npos) << id;
    EXPECT_EQ(kept.find("Id=\"rId5\""), std::string::npos);
    // The list still ends with its closing tag after the edit.
    EXPECT_EQ(kept.substr(kept.size() - 16), "</Relationships>");
    // The footnotes the main part refers to: an empty part of their kind, which parses.
    EXPECT_NE(ReadFile(scratch / "pkg/word/footnotes.xml").find("<w:footnotes xmlns:w="), std::string::npos);
    EXPECT_TRUE(IsWellFormedXml(scratch / "pkg/word/footnotes.xml"));
    const MissingPartRelationships again
        = DropRelationshipsToMissingParts(scratch / "pkg", "word/document.xml");
    EXPECT_EQ(again.dropped + again.stoodIn, 0u) << "nothing left to drop or stand in for";
}

// The references an office cannot do without are found in a main part of any size (one of
// them across the reader's block boundary), and each one without a relationship gets one.
TEST(RelateReferencedParts, GivesEveryReferenceWithoutARelationshipOne)
{
    ScratchFolder scratch;
    const std::string header = "<w:headerReference w:type=\"default\" r:id=\"rId9\"/>";
    std::string body = "<w:p><w:r><w:commentReference w:id=\"0\"/></w:r><w:r><w:footnoteReference "
                       "w:id=\"1\"/></w:r></w:p>";
    // Spaces pad the body to 65506 characters, so <w:sectPr> ends at 65516. The 49-character
    // header reference after it then crosses offset 65536.
    body += std::string(65536 - 30 - body.size(), ' ') + "<w:sectPr>" + header
        + "<w:footerReference w:type=\"default\" r:id=\"rId2\"/><w:footerReference w:type=\"first\" "
          "r:id=\"rId2\"/><w:headerReference r:id=\"rId&lt;8\"/></w:sectPr>"; // not an id to copy
    std::filesystem::create_directories(scratch / "pkg/word/_rels");
    WriteFile(scratch / "pkg/word/document.xml", body);
    WriteFile(scratch / "pkg/word/comments.xml", "<w:comments/>");
    const ReferencedParts referenced = ReferencedPartsOf(scratch / "pkg/word/document.xml");
    EXPECT_TRUE(referenced.comments);
    EXPECT_TRUE(referenced.footnotes);
    EXPECT_FALSE(referenced.endnotes);
    ASSERT_EQ(referenced.sectionParts.size(), 2u) << "the header across the block boundary; the footer once";
    EXPECT_EQ(referenced.sectionParts[0].kind + referenced.sectionParts[0].id, "headerrId9");
    EXPECT_EQ(referenced.sectionParts[1].kind + referenced.sectionParts[1].id, "footerrId2");

    // Without the main part's relationships, the list is made.
    EXPECT_EQ(RelateReferencedParts(scratch / "pkg", "word/document.xml", referenced), 4u);
    // The four relationships made above are for the comments, the footnotes, header rId9 and
    // footer rId2; the footer's second reference repeats rId2. The list written must parse.
    EXPECT_TRUE(IsWellFormedXml(scratch / "pkg/word/_rels/document.xml.rels"));
    EXPECT_EQ(ReadFile(scratch / "pkg/word/comments.xml"), "<w:comments/>") << "the salvaged part is kept";
    for (const char* part : { "footnotes.xml", "headerEmpty1.xml", "footerEmpty2.xml" })
        EXPECT_TRUE(IsWellFormedXml(scratch / "pkg/word/" + part)) << part;
    EXPECT_EQ(RelateReferencedParts(scratch / "pkg", "word/document.xml", referenced), 0u)
        << "all related now";

    // With them, only what they lack is added, and their own relationships stay.
    const std::string rels
        = "<?xml version=\"1.0\"?><Relationships xmlns=\"urn:r\"><Relationship Id=\"rId2\" "
          "Type=\"t/footer\" Target=\"footer1.xml\"/><Relationship Id=\"rId3\" "
          "Type=\"t/comments\" Target=\"comments.xml\"/></Relationships>";
    WriteFile(scratch / "pkg/word/_rels/document.xml.rels", rels);
    // The list already relates footer rId2 and the comments, so only header rId9 and the footnotes
    // are added.
    EXPECT_EQ(RelateReferencedParts(scratch / "pkg", "word/document.xml", referenced), 2u);
    const std::string kept = ReadFile(scratch / "pkg/word/_rels/document.xml.rels");
    // The list must begin with the original minus its 16-character closing tag, so new
    // relationships go just before that tag.
    EXPECT_EQ(kept.rfind(rels.substr(0, rels.size() - 16), 0), 0u);
    EXPECT_NE(kept.find("Id=\"rId9\""), std::string::npos);
    EXPECT_NE(kept.find("/footnotes\" Target=\"footnotes.xml\""), std::string::npos);
    EXPECT_EQ(kept.find("comments.xml"), kept.rfind("comments.xml")) << "the comments are related once";

    // A list cut short is left alone.
    WriteFile(scratch / "pkg/word/_rels/document.xml.rels", rels.substr(0, 60));
    // A list cut to its first 60 characters gets nothing added.
    EXPECT_EQ(RelateReferencedParts(scratch / "pkg", "word/document.xml", referenced), 0u);
}

// The pictures of the comments that name a relationship not in the comments' list (or one to a
// part that did not come back) are left out, and nothing else is.
TEST(LeaveOutCommentPicturesWithoutParts, LeavesOutOnlyThePicturesWhoseRelationshipIsGone)
{
    const std::string related = "<w:r><w:drawing><a:blip r:embed=\"rId1\"/></w:drawing></w:r>";
    // A picture goes when its id is missing from the comments' list (rId7) or leads to a missing
    // file (rId2). The whole w:drawing or w:pict goes and the rest of the run stays. An id in
    // another attribute, or a drawing left unclosed, leaves the comment as it was.
    const struct {
        std::string comment; // inside <w:p>
        std::size_t leftOut;
        std::string kept; // what the comment holds afterwards
    } cases[] = {
        { related, 0, related },
        { "<w:r><w:drawing><a:blip r:embed=\"rId7\"/></w:drawing><w:t>a</w:t></w:r>", 1,
            "<w:r><w:t>a</w:t></w:r>" },
        { "<w:r><w:drawing><a:blip r:embed=\"rId2\"/></w:drawing></w:r>", 1,
            "<w:r></w:r>" }, // its file is gone
        { "<w:r><w:pict><v:imagedata r:id=\"rId7\"/></w:pict></w:r>", 1, "<w:r></w:r>" },
        { "<w:r><w:pict/><w:drawingGrid/></w:r>", 0, "<w:r><w:pict/><w:drawingGrid/></w:r>" },
        // a text box's picture inside a picture: the outer one goes, once
        { "<w:r><w:drawing><w:txbxContent><w:p><w:r><w:drawing><a:blip r:embed=\"rId7\"/></w:drawing></w:r>"
          "</w:p></w:txbxContent></w:drawing></w:r>"
                + related,
            1, "<w:r></w:r>" + related },
        { "<w:r><w:drawing wp14:anchorId=\"rId7\"><a:blip r:embed=\"rId1\"/></w:drawing></w:r>", 0,
            "<w:r><w:drawing wp14:anchorId=\"rId7\"><a:blip r:embed=\"rId1\"/></w:drawing></w:r>" },
        { "<w:r><w:drawing><a:blip r:embed=\"rId7\"/></w:r>", 0,
            "<w:r><w:drawing><a:blip r:embed=\"rId7\"/></w:r>" },
    };
    for (const auto& c : cases) {
        ScratchFolder scratch;
        std::filesystem::create_directories(scratch / "pkg/word/_rels");
        std::filesystem::create_directories(scratch / "pkg/word/media");
        WriteFile(scratch / "pkg/word/media/image1.png", "png");
        // The comments part is found through the main part's list, in a subfolder, so targets in
        // its own list resolve from word/notes/: ../media/image1.png is word/media/image1.png.
        WriteFile(scratch / "pkg/word/_rels/document.xml.rels",
            "<Relationships><Relationship Id=\"rId4\" Type=\"t/comments\" Target=\"notes/comments.xml\"/>"
            "</Relationships>");
        std::filesystem::create_directories(scratch / "pkg/word/notes/_rels");
        WriteFile(scratch / "pkg/word/notes/_rels/comments.xml.rels",
            "<Relationships><Relationship Id=\"rId1\" Type=\"t/image\" Target=\"../media/image1.png\"/>"
            "<Relationship Id=\"rId2\" Type=\"t/image\" Target=\"../media/image2.png\"/></Relationships>");
        const std::string open = "<w:comments><w:comment w:id=\"0\"><w:p>";
        const std::string close = "</w:p></w:comment></w:comments>";
        WriteFile(scratch / "pkg/word/notes/comments.xml", open + c.comment + close);
        EXPECT_EQ(LeaveOutCommentPicturesWithoutParts(scratch / "pkg", "word/document.xml"), c.leftOut)
            << c.comment;
        EXPECT_EQ(ReadFile(scratch / "pkg/word/notes/comments.xml"), open + c.kept + close);
        // rId2 leaves the comments' list in every case, even where no picture used it.
        EXPECT_EQ(
            ReadFile(scratch / "pkg/word/notes/_rels/comments.xml.rels").find("rId2"), std::string::npos)
            << "the relationship to a missing picture is left out";
    }
}

} // namespace
} // namespace quorvex
