#include "common/file_kind.h"

#include "common/input_file.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

using test::ScratchFolder;
using test::WriteFile;

TEST(WordBinaryVersionOfFib, TheIdentifierAndVersionNumberNameTheFormat)
{
    const struct {
        std::uint16_t ident, nFib;
        WordBinaryVersion version;
    } cases[] = {
        { 0xA5EC, 0xC1, WordBinaryVersion::Word97 },
        { 0xA5EC, 0x112, WordBinaryVersion::Word97 },
        { 0xA5EC, 0xC0, WordBinaryVersion::Unknown },
        { 0xA5EC, 0x113, WordBinaryVersion::Unknown },
        { 0xA5DC, 100, WordBinaryVersion::Unknown },
        { 0xA5DC, 101, WordBinaryVersion::WinWord6 },
        { 0xA5DC, 103, WordBinaryVersion::WinWord6 },
        { 0xA5DC, 104, WordBinaryVersion::Word95 },
        { 0xA5DC, 105, WordBinaryVersion::Word95 },
        { 0xA5DC, 106, WordBinaryVersion::Unknown },
        { 0xA5EC, 104, WordBinaryVersion::Unknown },
        { 0xA5DC, 0xC1, WordBinaryVersion::Unknown },
        { 0xA699, 101, WordBinaryVersion::WinWord6 }, // the Traditional Chinese edition
        { 0xA699, 104, WordBinaryVersion::Word95 },
        { 0xA699, 0xC1, WordBinaryVersion::Unknown },
        { 0xA698, 104, WordBinaryVersion::Unknown },
    };
    for (const auto& c : cases)
        EXPECT_EQ(WordBinaryVersionOfFib(c.ident, c.nFib), c.version) << std::hex << c.ident << " " << c.nFib;
}

std::string CompoundHeader()
{
    std::string header(512, '\0');
    header.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    header[0x1C] = '\xFE', header[0x1D] = '\xFF', header[0x1E] = 9;
    return header;
}

// A directory sector whose first entry is a root storage's.
std::string RootDirectorySector()
{
    std::string sector(512, '\0');
    const std::string name("R\0o\0o\0t\0 \0E\0n\0t\0r\0y\0\0\0", 22);
    sector.replace(0, name.size(), name);
    sector[0x40] = 22, sector[0x42] = 5, sector[0x43] = 1;
    sector.replace(0x44, 12, std::string(12, '\xFF'));
    return sector;
}

// A file whose own header was lost, with an embedded object's header at 700 and the file's
// directory at a sector start counted from 0; where is its root with header bytes of its own.
std::string LostHeaderWithEmbeddedHeader(std::size_t rootAt)
{
    std::string bytes(512, '\0');
    bytes += std::string(188, 'x') + CompoundHeader() + std::string(1536 - 1212, 'x');
    bytes += std::string(2048 - bytes.size(), 'x');
    bytes.replace(rootAt, 512, RootDirectorySector());
    return bytes;
}

TEST(FindCompoundFileOffset, FindsAWholeHeaderAtAnyOffsetInTheFirstMebibyte)
{
    ScratchFolder scratch;
    const struct {
        std::string bytes;
        std::optional<std::uint64_t> offset;
    } cases[] = {
        { CompoundHeader(), 0 },
        { std::string(1000, 'x') + CompoundHeader(), 1000 },
        { std::string(kCompoundSignatureSearchLimit, 'x') + CompoundHeader(), kCompoundSignatureSearchLimit },
        { std::string(kCompoundSignatureSearchLimit + 1, 'x') + CompoundHeader(), std::nullopt },
        { std::string(700, 'x') + CompoundHeader().substr(0, 0x1C) + std::string(600, '\0'), std::nullopt },
        { "\xD0\xCF\x11\xE0", std::nullopt },
        // The header found is not the file's own: its directory is where one from 0 has it.
        { LostHeaderWithEmbeddedHeader(1536), 0 },
        { LostHeaderWithEmbeddedHeader(1212), 700 }, // where one from 700 has it
        { std::string(1000, 'x') + CompoundHeader() + RootDirectorySector(), 1000 },
    };
    for (const auto& c : cases) {
        WriteFile(scratch / "f", c.bytes);
        InputFile file;
        ASSERT_TRUE(file.Open(scratch / "f"));
        EXPECT_EQ(FindCompoundFileOffset(file), c.offset) << c.bytes.size();
    }
}

TEST(SniffWordBinaryVersion, FindsTheFileInformationBlockAtASectorOrMiniSectorStart)
{
    ScratchFolder scratch;
    const std::string fib6("\xDC\xA5\x65\x00", 4); // a small Word 6 document's, in the mini stream
    const struct {
        std::size_t at; // in the sector after the header
        WordBinaryVersion version;
    } cases[] = {
        { 0, WordBinaryVersion::WinWord6 },
        { 3 * 64, WordBinaryVersion::WinWord6 },
        { 3 * 64 + 2, WordBinaryVersion::Unknown },
    };
    for (const auto& c : cases) {
        std::string sector(512, '\0');
        sector.replace(c.at, fib6.size(), fib6);
        WriteFile(scratch / "f.doc", CompoundHeader() + sector);
        EXPECT_EQ(SniffWordBinaryVersion(scratch / "f.doc"), c.version) << c.at;
    }
}

} // namespace
} // namespace quorvex
