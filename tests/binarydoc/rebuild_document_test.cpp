/*
 * Checks the blank document template and CQuorvexCompoundFileParser's rebuilding. The template is
 * a compound file with WordDocument, 1Table and Data but no 0Table, and RebuildDocument lays
 * salvaged stream files over a copy of it in the shared temporary folder, deleting them once
 * copied. A round-trip test rebuilds corpus documents from their own extracted streams and
 * requires LibreOffice to read the same text from rebuild and original. A last test plants copies
 * of a directory after a file whose header lost its place and requires SalvageStructure to offer
 * its streams once.
 */
#include "binarydoc/blank_document_template.h"
#include "binarydoc/compound_file_parser.h"
#include "binarydoc/compound_storage.h"
#include "common/paths.h"
#include "support/libreoffice.h"
#include "support/scratch_folder.h"
#include "support/shared_corpus.h"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

namespace quorvex {
namespace {

using test::ReadFile;
using test::ScratchFolder;
using test::WriteFile;

// Reads one named stream of a compound file; a failed read fails the test.
std::string StreamOf(const std::string& file, const std::string& name)
{
    std::string bytes;
    EXPECT_TRUE(ReadCompoundStream(file, name, bytes)) << name;
    return bytes;
}

TEST(BlankDocumentTemplate, IsACompoundFileWithTheThreeWordStreams)
{
    ScratchFolder scratch;
    CQuorvexCompoundFileParser parser;
    parser.WriteBlankTemplate(scratch / "blank.doc");
    // Same size as BlankDocumentTemplate(): the template bytes are written out whole.
    EXPECT_EQ(ReadFile(scratch / "blank.doc").size(), BlankDocumentTemplate().size());
    std::vector<std::string> names;
    for (const auto& entry : ListCompoundEntries(scratch / "blank.doc"))
        names.push_back(entry.path);
    for (const char* stream : { "WordDocument", "1Table", "Data" })
        EXPECT_NE(std::find(names.begin(), names.end(), stream), names.end()) << stream;
    // The template has no 0Table; RebuildDocument adds one when given a zeroTable file.
    EXPECT_EQ(std::find(names.begin(), names.end(), "0Table"), names.end());
}

TEST(RebuildDocument, LaysSalvagedStreamsOverTheTemplate)
{
    ScratchFolder scratch;
    CQuorvexCompoundFileParser parser;
    // The template path is set first and the template written there, so RebuildDocument finds a
    // real file.
    parser.SetTemplatePath(scratch / "template.doc");
    parser.WriteBlankTemplate(parser.TemplatePath());
    const std::string templateTable = StreamOf(parser.TemplatePath(), "1Table");
    const std::string templateWord = StreamOf(parser.TemplatePath(), "WordDocument");
    // Over 10 bytes, so the 10-byte 1Table below is truly shorter and leaves a template tail to
    // check.
    ASSERT_GT(templateTable.size(), 10u);

    const std::string oneTable = scratch / "one", zeroTable = scratch / "zero", data = scratch / "data";
    WriteFile(oneTable, "0123456789");
    WriteFile(zeroTable, std::string(700, 'z'));
    WriteFile(data, std::string(9000, 'd'));
    // Argument order is 1Table, WordDocument, Data, 0Table; the empty WordDocument path leaves the
    // template's stream unchanged.
    const std::string rebuilt = parser.RebuildDocument(oneTable, "", data, zeroTable);
    ASSERT_FALSE(rebuilt.empty());
    // rfind at position 0 is a prefix test: the rebuild lands in the shared temporary folder.
    EXPECT_EQ(rebuilt.rfind(CQuorvexCompoundFileParser::SantempFolderPath(), 0), 0u);
    EXPECT_EQ(rebuilt.substr(rebuilt.size() - 4), ".doc");

    // A shorter salvaged stream leaves the template's bytes after it.
    EXPECT_EQ(StreamOf(rebuilt, "1Table"), "0123456789" + templateTable.substr(10));
    EXPECT_EQ(StreamOf(rebuilt, "WordDocument"), templateWord);
    // Data and 0Table come out exactly as written, 9000 and 700 bytes.
    EXPECT_EQ(StreamOf(rebuilt, "Data"), std::string(9000, 'd'));
    EXPECT_EQ(StreamOf(rebuilt, "0Table"), std::string(700, 'z'));
    for (const auto& used : { oneTable, zeroTable, data })
        EXPECT_FALSE(PathExists(used)) << "stream files are deleted once copied";
}

TEST(RebuildDocument, GivesNothingWithoutStreamsOrTemplate)
{
    ScratchFolder scratch;
    CQuorvexCompoundFileParser parser;
    // No stream files at all gives an empty path.
    EXPECT_EQ(parser.RebuildDocument("", "", "", ""), "");
    WriteFile(scratch / "word", "w");
    parser.SetTemplatePath(scratch / "missing.doc");
    // A template that does not exist gives an empty path and leaves the word file in place.
    EXPECT_EQ(parser.RebuildDocument("", scratch / "word", "", ""), "");
    EXPECT_TRUE(PathExists(scratch / "word")) << "left for the destructor";
    WriteFile(scratch / "not-a-compound-file.doc", std::string(4096, 'x'));
    parser.SetTemplatePath(scratch / "not-a-compound-file.doc");
    // 4096 bytes of x are not a compound file, so rebuilding fails the same way.
    EXPECT_EQ(parser.RebuildDocument("", scratch / "word", "", ""), "");
}

} // namespace
} // namespace quorvex

namespace quorvex {
namespace {

// Rebuilds a healthy document from the streams the reader finds in it.
std::string RebuildFromOwnStreams(CQuorvexCompoundFileParser& parser, const std::string& input)
{
    // The header and FAT must load before the directory can be scanned for root entries.
    EXPECT_TRUE(parser.OpenInput(input));
    EXPECT_TRUE(parser.LoadHeaderAndFat()) << input;
    // A fresh template under a new GUID name, so rebuilds by different parsers do not share one
    // file.
    parser.SetTemplatePath(CQuorvexCompoundFileParser::SantempFolderPath() + NewGuidName() + ".doc");
    parser.WriteBlankTemplate(parser.TemplatePath());
    std::vector<std::uint32_t> roots;
    EXPECT_TRUE(parser.ScanForRootEntries(roots)) << input;
    // No root entry: the empty result fails the caller's assertion.
    if (roots.empty())
        return {};
    // Only the first root entry is used; each stream's sector chain is extracted to a file and
    // passed in RebuildDocument's order.
    const WordStreamSectors s = parser.FindWordStreams(parser.Input(), roots.front());
    return parser.RebuildDocument(parser.ExtractChain(s.oneTable), parser.ExtractChain(s.wordDocument),
        parser.ExtractChain(s.data), parser.ExtractChain(s.zeroTable));
}

TEST(RebuildDocument, LibreOfficeReadsRebuiltDocumentsAsTheOriginals)
{
    ScratchFolder scratch;
    // Without the corpus: the template with its own streams laid over it is a valid document.
    // (Parsers run one at a time: each removes the shared temporary folder when it goes.)
    {
        CQuorvexCompoundFileParser parser;
        parser.WriteBlankTemplate(scratch / "blank.doc");
        parser.SetTemplatePath(scratch / "blank.doc");
        WriteFile(scratch / "word", StreamOf(scratch / "blank.doc", "WordDocument"));
        WriteFile(scratch / "table", StreamOf(scratch / "blank.doc", "1Table"));
        // Copied out while the parser still lives; own.doc needs no corpus and always joins the
        // inputs.
        std::filesystem::copy_file(
            parser.RebuildDocument(scratch / "table", scratch / "word", "", ""), scratch / "own.doc");
    }
    std::vector<std::string> inputs = { scratch / "own.doc" };
    std::vector<std::string> originals;

    const auto corpus = test::SharedCorpusFiles("doc");
    for (const char* name : { "nwe_test07_mac_tables.doc", "phpword_docslovak.doc", "poi_bug45473_hebrew.doc",
             "poi_simple_table_word97.doc", "poi_two_images.doc" }) {
        const auto found = std::find_if(
            corpus.begin(), corpus.end(), [&](const std::string& f) { return FileNameOf(f) == name; });
        // Corpus documents that are absent are skipped, so n may be below five.
        if (found == corpus.end())
            continue;
        CQuorvexCompoundFileParser rebuilder;
        const std::string rebuilt = RebuildFromOwnStreams(rebuilder, *found);
        ASSERT_FALSE(rebuilt.empty()) << name;
        std::filesystem::copy_file(rebuilt, scratch / name);
        inputs.push_back(scratch / name);
        originals.push_back(*found);
    }
    // Inputs are own.doc, then n rebuilds, then the n originals: with n = 5, rebuild i is text 1 +
    // i and its original 6 + i.
    const auto n = originals.size();
    inputs.insert(inputs.end(), originals.begin(), originals.end());
    const auto texts = test::LibreOfficeTextOf(inputs);
    // LibreOffice must at least be able to read the template-only rebuild.
    EXPECT_NE(texts[0], "<unreadable>");
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_NE(texts[1 + i], "<unreadable>") << originals[i];
        EXPECT_EQ(texts[1 + i], texts[1 + n + i]) << originals[i];
        // Over 10 characters, so two empty or near-empty texts cannot pass as equal.
        EXPECT_GT(texts[1 + i].size(), 10u) << originals[i];
    }
}

} // namespace
} // namespace quorvex

namespace quorvex {
namespace {

TEST(SalvageStructure, OffersTheStreamsOfCopiesOfOneDirectoryOnce)
{
    ScratchFolder scratch;
    CQuorvexCompoundFileParser parser;
    parser.WriteBlankTemplate(scratch / "blank.doc");
    std::string bytes = ReadFile(scratch / "blank.doc");
    const std::string rootName("R\0o\0o\0t\0 \0E\0n\0t\0r\0y\0", 20);
    // Steps 512 bytes at a time from the first sector after the header until one starts with the
    // UTF-16 name Root Entry.
    std::size_t directory = 512;
    while (directory < bytes.size() && bytes.compare(directory, rootName.size(), rootName) != 0)
        directory += 512;
    ASSERT_LT(directory, bytes.size());
    // The header's copy of the directory's place is lost; the directory was written five more
    // times after the file, all naming the same streams.
    bytes.replace(0x30, 4, 4, '\0');
    // 2048 bytes from the directory, zero-padded if the file ends sooner, appended five times
    // after the file.
    std::string directorySectors = bytes.substr(directory, 2048);
    directorySectors.resize(2048, '\0');
    for (int copy = 0; copy < 5; ++copy)
        bytes += directorySectors;
    WriteFile(scratch / "copies.doc", bytes);

    ASSERT_TRUE(parser.OpenInput(scratch / "copies.doc"));
    int offers = 0;
    // Counts each offered stream set and refuses it, so the run ends failed and the count shows
    // how many were offered.
    const Outcome salvaged = parser.SalvageStructure([&](const std::string&, bool) {
        ++offers;
        return Outcome::Failed("refused");
    });
    EXPECT_FALSE(salvaged);
    // The original directory and its five identical copies still give a single offer.
    EXPECT_EQ(offers, 1);
}

} // namespace
} // namespace quorvex
