/*
 * Checks picture salvage. PictureSignatureAt gets the leading bytes of hand-built or Qt-encoded
 * pictures and must name the right format, or none for near-misses. SalvagePictures runs over
 * synthetic inputs (letter filler, compound files, corpus documents) and must write each picture
 * whole, byte-exact and once, numbered from Image0 in input order. The builders at the top give
 * each format an exact byte layout, so a test can corrupt one field at a known offset. Salvage
 * bundles a scratch folder, the Qt image component, the state and a recording progress, so each
 * run starts fresh.
 */
#include "binarydoc/picture_salvage.h"

#include "binarydoc/qt_image_component.h"
#include "common/folder_helpers.h"
#include "common/paths.h"
#include "support/compound_file_builder.h"
#include "support/recording_progress.h"
#include "support/scratch_folder.h"
#include "support/shared_corpus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <algorithm>
#include <map>
#include <random>

namespace quorvex {
namespace {

using test::ReadFile;
using test::ScratchFolder;
using test::WriteFile;
using ::testing::ElementsAre;

// Fills a width-by-height RGB32 image with a pattern that depends on position, then encodes it
// through Qt into memory, so each format gets real encoder output; a format Qt cannot write fails
// the test here.
std::string EncodedImage(const char* format, int width = 40, int height = 30)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x * 6 % 256, y * 8 % 256, (x * y) % 256));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format)) << format;
    return bytes.toStdString();
}

// Little-endian encoders: Le16 keeps the low 16 bits, low byte first, so Le16(0x0300) gives 00 03;
// Le32 is the low half's Le16 followed by the high half's.
std::string Le16(unsigned value)
{
    return { static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF) };
}
std::string Le32(std::uint32_t value)
{
    return Le16(value & 0xFFFF) + Le16(value >> 16);
}

// The JPEG with its JFIF segment replaced: by an Exif one, or by nothing (tables first).
std::string JpegStartingWith(const std::string& firstSegment)
{
    const std::string jfif = EncodedImage("JPEG");
    // Reads the big-endian length in bytes 4 and 5, which counts the two length bytes. So 4 +
    // length skips the start marker, the first segment's marker and its body: a length of 16
    // resumes at byte 20.
    const std::size_t app0Length
        = (static_cast<unsigned char>(jfif[4]) << 8) | static_cast<unsigned char>(jfif[5]);
    return jfif.substr(0, 2) + firstSegment + jfif.substr(4 + app0Length);
}

std::string ExifSegment()
{
    const std::string exif = std::string("Exif\0\0II*\0\x08\0\0\0\0\0\0\0\0\0", 20);
    // The length field counts itself: 20 payload bytes plus 2 gives 22, written high byte first.
    const auto length = static_cast<unsigned>(exif.size() + 2);
    return std::string("\xFF\xE1") + static_cast<char>(length >> 8) + static_cast<char>(length & 0xFF) + exif;
}

// A 1x1 GIF with a comment spread over two sub-blocks.
std::string Gif()
{
    return std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\xFF\xFF\xFF\x00\x00\x00"
                       "\x21\xFE\x03"
                       "abc\x02"
                       "de\x00"
                       "\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3B",
        45);
}

// A placeable WMF: header with its checksum, the metafile header, one record and the end record.
std::string Wmf()
{
    // Twenty bytes of fields. The checksum is the XOR of these ten little-endian 16-bit words and
    // is appended as bytes 20-21, making the 22-byte prefix that BareWmf cuts off.
    std::string placeable
        = Le32(0x9AC6CDD7) + Le16(0) + Le16(0) + Le16(0) + Le16(100) + Le16(80) + Le16(1440) + Le32(0);
    unsigned checksum = 0;
    for (std::size_t i = 0; i < placeable.size(); i += 2)
        checksum
            ^= static_cast<unsigned char>(placeable[i]) | (static_cast<unsigned char>(placeable[i + 1]) << 8);
    placeable += Le16(checksum);
    // 14 bytes: a 4-word record and a 3-word end record, each starting with its own size in 16-bit
    // words.
    const std::string records = Le32(4) + Le16(0x0102) + Le16(1) // META_SETBKMODE
        + Le32(3) + Le16(0x0000); // META_EOF
    // 18-byte header; its Le32 at offset 6 is the metafile's size in words, (18 + 14) / 2 = 16,
    // and the Le32 at offset 12 holds 4, the first record's word count, which the salvage test
    // lowers to 3.
    const std::string header = Le16(1) + Le16(9) + Le16(0x0300)
        + Le32(static_cast<std::uint32_t>((18 + records.size()) / 2)) + Le16(0) + Le32(4) + Le16(0);
    return placeable + header + records;
}

// The same metafile as it lies in a document: no placeable header before it.
std::string BareWmf()
{
    return Wmf().substr(22);
}

// An EMF: the header record with its size fields, then EMR_EOF.
std::string Emf()
{
    // The end record is 20 bytes. The header is padded to the 88 bytes its second field states,
    // holds the text " EMF" at offset 40 and the total 88 + 20 = 108 at offset 48, and the tests
    // overwrite both offsets.
    const std::string eof = Le32(14) + Le32(20) + Le32(0) + Le32(16) + Le32(20);
    std::string header = Le32(1) + Le32(88) + std::string(32, '\0') + " EMF" + Le32(0x10000)
        + Le32(static_cast<std::uint32_t>(88 + eof.size())) + Le32(2);
    header.resize(88, '\0');
    return header + eof;
}

// Seeded Mersenne Twister letters: a given size and seed always give the same bytes, so repeated
// Filler calls in one input produce identical runs.
std::string Filler(std::size_t size, unsigned seed = 7)
{
    std::string bytes(size, '\0');
    std::mt19937 random(seed);
    for (char& c : bytes)
        c = static_cast<char>('a' + random() % 26); // lower-case text: no signature starts here
    return bytes;
}

// A compound file whose sectors hold the pictures one after another, each from a sector start.
std::string CompoundFileHolding(const std::vector<std::string>& pictures)
{
    // Two sectors come before the pictures, plus each picture rounded up to whole 512-byte
    // sectors: a 700-byte picture takes 2.
    std::size_t sectors = 2;
    for (const auto& picture : pictures)
        sectors += (picture.size() + 511) / 512;
    test::CompoundFileBuilder builder(sectors);
    // The first picture goes at byte 1024 and each next one at the following sector boundary,
    // overwriting the builder's bytes in place.
    std::size_t offset = 1024;
    for (const auto& picture : pictures) {
        builder.MutableBytes().replace(offset, picture.size(), picture);
        offset += (picture.size() + 511) / 512 * 512;
    }
    return builder.Bytes();
}

// The files of a folder, by name, with their content.
std::map<std::string, std::string> FilesIn(const std::string& folder)
{
    // Keyed and sorted by name, so comparing two maps ignores the order in which files were
    // listed.
    std::map<std::string, std::string> files;
    for (const auto& name : test::FilesUnder(folder))
        files[name] = ReadFile(folder + name);
    return files;
}

// Names and sizes, for messages.
std::string Summary(const std::map<std::string, std::string>& files)
{
    std::string text;
    for (const auto& [name, content] : files)
        text += name + " (" + std::to_string(content.size()) + " bytes) ";
    return text;
}

std::vector<std::string> FileNames(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& [name, content] : FilesIn(folder))
        names.push_back(name);
    return names;
}

// One salvage run's fixtures; a fresh object per case keeps an earlier run's counter, budget flags
// and scratch files out of the next.
struct Salvage {
    ScratchFolder scratch;
    QtImageComponent images;
    PictureSalvageState state;
    test::RecordingProgress progress;

    // Writes input.doc, creates out/ beforehand, points the state at the Qt component and the
    // chosen decode mode, then salvages; the returned pictures folder may not exist when nothing
    // was kept.
    std::string Run(const std::string& input, bool decodeFromInput = true)
    {
        WriteFile(scratch / "input.doc", input);
        CDirectoryManager().CreateFolderPath(scratch / "out/");
        state.imageControl = &images;
        state.decodeFromInput = decodeFromInput;
        SalvagePictures(state, test::OpenedInput(scratch / "input.doc"), scratch.Path() + "out", progress);
        return scratch / "out/pictures/";
    }
};

// Each case pairs bytes with the expected format, including near-misses that must give None: a
// bitmap marker with no header, a start with no segment, a short GIF prefix, a broken checksum, an
// unknown version and an altered EMF text.
TEST(PictureSignatureAt, FindsEachFormatByItsOwnHeader)
{
    const struct {
        std::string bytes;
        PictureFormat format;
    } cases[] = {
        { EncodedImage("BMP"), PictureFormat::Bmp },
        { "BM" + std::string(40, 'x'), PictureFormat::None }, // no bitmap header follows
        { EncodedImage("JPEG"), PictureFormat::Jpeg },
        { JpegStartingWith(ExifSegment()), PictureFormat::Jpeg },
        { JpegStartingWith(""), PictureFormat::Jpeg }, // tables straight after the start
        { std::string("\xFF\xD8\xFF\xEE\x00\x0E"
                      "Adobe",
              11),
            PictureFormat::Jpeg },
        { std::string("\xFF\xD8\xFF\xD9", 4), PictureFormat::None },
        { "II*" + std::string(1, '\0'), PictureFormat::Tiff },
        { std::string("MM\x00*", 4), PictureFormat::Tiff },
        { EncodedImage("PNG"), PictureFormat::Png },
        { Gif(), PictureFormat::Gif },
        { "GIF8", PictureFormat::None },
        { Wmf(), PictureFormat::Wmf },
        { Wmf().replace(20, 1, "\x01"), PictureFormat::None }, // the checksum does not hold
        { BareWmf(), PictureFormat::Wmf },
        { BareWmf().replace(0, 2, Le16(2)), PictureFormat::Wmf }, // kept on disk
        { BareWmf().replace(4, 2, Le16(0x0200)), PictureFormat::None }, // no such version
        { Emf(), PictureFormat::Emf },
        { Emf().replace(41, 1, "X"), PictureFormat::None },
    };
    for (const auto& c : cases) {
        const std::span bytes(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
        // Only the first kPictureSignatureBytes bytes, or fewer for a short case, are passed, so
        // each format must be recognised from that prefix alone; the first 8 bytes label a
        // failure.
        EXPECT_EQ(PictureSignatureAt(bytes.first(std::min(bytes.size(), kPictureSignatureBytes))), c.format)
            << c.bytes.substr(0, 8);
    }
}

TEST(SalvagePictures, KeepsEachPictureWholeExactAndOnce)
{
    const std::string png = EncodedImage("PNG");
    const std::string exifJpeg = JpegStartingWith(ExifSegment());
    const std::string gif = Gif();
    const std::string bmp = EncodedImage("BMP");
    const std::string tiff = EncodedImage("TIFF");
    const std::string wmf = Wmf();
    const std::string emf = Emf();
    const std::string large = EncodedImage("BMP", 600, 420); // over 640 KiB
    // 655360 is 640 x 1024, so the picture really exceeds 640 KiB.
    ASSERT_GT(large.size(), 655360u);
    std::string badPng = png;
    badPng[70] ^= 0x55; // inside the image data: the chunks still chain, the decoder refuses
    const std::string truncatedWmf = wmf.substr(0, wmf.size() - 6);
    const std::string bareWmf = BareWmf();
    const std::string truncatedBareWmf = bareWmf.substr(0, bareWmf.size() - 6);
    std::string bareWmfWithWrongSize = bareWmf;
    bareWmfWithWrongSize.replace(6, 4, Le32(17)); // one word past the end record
    std::string bareWmfWithSmallLargest = bareWmf;
    bareWmfWithSmallLargest.replace(12, 4, Le32(3)); // the first record has 4 words
    std::string emfWithWrongSize = emf;
    // The total at offset 48 now says 200 instead of 108.
    emfWithWrongSize.replace(48, 4, Le32(200));
    // Drops the last 12 bytes, which hold the PNG's closing chunk.
    std::string pngWithoutEnd = png.substr(0, png.size() - 12);

    // In the block-boundary case the PNG starts 3 bytes before 65536 and the EMF at 131072 - 20 =
    // 131052, straddling the next 64 KiB boundary. In the duplicates case each repeated GIF or WMF
    // is kept once, and names follow first appearance.
    const struct {
        const char* what;
        std::string input;
        std::map<std::string, std::string> files;
    } cases[] = {
        { "one picture of each format in a compound file",
            CompoundFileHolding({ png, exifJpeg, gif, bmp, tiff, wmf, emf }),
            { { "Image0.png", png }, { "Image1.jpg", exifJpeg }, { "Image2.gif", gif }, { "Image3.bmp", bmp },
                { "Image4.tif", tiff }, { "Image5.wmf", wmf }, { "Image6.emf", emf } } },
        { "a metafile without its placeable header, and the same one with it",
            Filler(100) + bareWmf + Filler(100) + wmf + Filler(100),
            { { "Image0.wmf", bareWmf }, { "Image1.wmf", wmf } } },
        { "a JPEG starting with its tables", Filler(100) + JpegStartingWith("") + Filler(100),
            { { "Image0.jpg", JpegStartingWith("") } } },
        { "signatures across block boundaries",
            Filler(65536 - 3) + png + Filler(65536 * 2 - 65533 - png.size() - 20) + emf + Filler(30),
            { { "Image0.png", png }, { "Image1.emf", emf } } },
        { "a picture over 640 KiB", Filler(3000) + large + Filler(3000), { { "Image0.bmp", large } } },
        { "two copies of one picture and a different one",
            Filler(10) + gif + Filler(70000) + png + Filler(10) + gif + Filler(10) + wmf + wmf,
            { { "Image0.gif", gif }, { "Image1.png", png }, { "Image2.wmf", wmf } } },
        { "broken pictures",
            Filler(10) + badPng + Filler(10) + truncatedWmf + Filler(100) + emfWithWrongSize + Filler(300)
                + pngWithoutEnd + Filler(10) + truncatedBareWmf + Filler(10) + bareWmfWithWrongSize
                + Filler(10) + bareWmfWithSmallLargest + Filler(10) + emf.substr(0, 100),
            {} },
    };
    for (const auto& c : cases) {
        Salvage salvage;
        // A fresh Salvage per case, so numbering restarts at Image0.
        const auto files = FilesIn(salvage.Run(c.input));
        EXPECT_TRUE(files == c.files)
            << c.what << ": " << Summary(files) << "instead of " << Summary(c.files);
        // The counter must equal the files kept: refused and duplicate candidates are not counted.
        EXPECT_EQ(salvage.state.pictureCounter, static_cast<int>(c.files.size())) << c.what;
        // The work folder must be gone once the run ends.
        EXPECT_FALSE(PathExists(salvage.state.workFolder)) << c.what;
    }
}

TEST(SalvagePictures, FollowsAPictureNoFurtherThanTheSizeLimit)
{
    const std::string bmp = EncodedImage("BMP", 100, 100);
    Salvage limited;
    // One byte short of the BMP: the picture is not kept, and with nothing kept no pictures folder
    // remains.
    limited.state.pictureSizeLimit = bmp.size() - 1;
    EXPECT_FALSE(PathExists(limited.Run(Filler(50) + bmp)));
    Salvage exact;
    // The limit is inclusive: a picture of exactly that size is kept.
    exact.state.pictureSizeLimit = bmp.size();
    EXPECT_THAT(FileNames(exact.Run(Filler(50) + bmp)), ElementsAre("Image0.bmp"));
}

// Pictures are charged to the input's output budget: one that does not fit is left out, and
// a later one that fits what is left is still kept.
TEST(SalvagePictures, KeepsOnlyThePicturesThatFitTheOutputBudget)
{
    const std::string large = EncodedImage("BMP", 100, 100);
    const std::string small = EncodedImage("PNG");
    ASSERT_LT(small.size(), large.size());
    Salvage salvage;
    // Room for both pictures but one byte: the first PNG fits and leaves large - 1, which the BMP
    // then exceeds by one.
    OutputBudget budget(small.size() + large.size() - 1);
    salvage.state.budget = &budget;
    // The second PNG is a copy of the first, so it yields no second file.
    EXPECT_THAT(FileNames(salvage.Run(Filler(50) + small + Filler(50) + large + Filler(50) + small + "x")),
        ElementsAre("Image0.png"));
    EXPECT_TRUE(salvage.state.budgetReached);
    // Remaining stays large - 1, so only the first PNG was charged and the copy was not.
    EXPECT_EQ(budget.Remaining(), large.size() - 1);
}

TEST(SalvagePictures, ReportsProgressAndRemovesAnEmptyPictureFolder)
{
    Salvage found;
    const std::string input = Filler(1000) + EncodedImage("PNG") + Filler(70000);
    EXPECT_THAT(FileNames(found.Run(input)), ElementsAre("Image0.png"));
    EXPECT_EQ(found.progress.texts.front(), "Extracting images...\r\n");
    // The second text is the start position and the input size joined by a backslash.
    EXPECT_EQ(found.progress.texts[1], "0\\" + std::to_string(input.size()));
    EXPECT_EQ(found.progress.StatusText(), "Extracting images done...\r\n");

    Salvage nothing;
    // 200000 bytes of lowercase letters hold no signature, so nothing is kept.
    const std::string folder = nothing.Run(Filler(200000));
    EXPECT_FALSE(PathExists(folder));
    EXPECT_TRUE(PathExists(nothing.scratch / "out"));
    // 32 and 65 equal 65536 and 131072 as truncated percentages of 200000.
    EXPECT_EQ(nothing.progress.positions, (std::vector<int> { 0, 32, 65, 0 }));
}

TEST(SalvagePictures, LeavesAnEmptyPictureFolderWhenTheInputCannotBeOpened)
{
    ScratchFolder scratch;
    QtImageComponent images;
    // Built directly rather than through Salvage, because Run would write an input file first.
    PictureSalvageState state { {}, &images, 0, true };
    test::RecordingProgress progress;
    // Output goes straight into the scratch folder, so the pictures folder is looked for there.
    SalvagePictures(state, test::OpenedInput(scratch / "missing.doc"), scratch.Path(), progress);
    EXPECT_TRUE(PathExists(scratch / "pictures"));
    // Only the opening text was reported; no done text follows a failed open.
    EXPECT_EQ(progress.StatusText(), "Extracting images...\r\n");
}

TEST(SalvagePictures, DecodingFromTheInputLeavesTheSameFiles)
{
    std::vector<std::string> inputs;
    std::mt19937 random(99);
    // 3 << 20 is 3145728 bytes of seeded random noise.
    std::string noise(3 << 20, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    inputs.push_back(noise);
    inputs.push_back(
        Filler(5000) + EncodedImage("PNG") + noise.substr(0, 100000) + EncodedImage("TIFF") + Filler(20));
    for (const auto& path : test::SharedCorpusFiles("doc")) {
        // At most eight inputs: the two built here and up to six corpus files under 700000 bytes.
        if (inputs.size() >= 8)
            break;
        if (ReadFile(path).size() < 700000)
            inputs.push_back(ReadFile(path));
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        Salvage direct, copied;
        const auto a = FilesIn(direct.Run(inputs[i], true));
        // Decoding straight from the input and decoding from copied bytes must leave identical
        // files.
        EXPECT_EQ(a, FilesIn(copied.Run(inputs[i], false))) << "input " << i;
        // Input 1 holds exactly a PNG and a TIFF, so both must be found.
        if (i == 1) {
            EXPECT_EQ(a.size(), 2u);
        }
    }
}

TEST(SalvagePictures, EachInputNumbersItsPicturesFromZero)
{
    const std::string input = Filler(100) + EncodedImage("PNG") + Filler(100);
    // Two states over the same input both start at Image0, so the counter belongs to each state.
    Salvage first, second;
    EXPECT_THAT(FileNames(first.Run(input)), ElementsAre("Image0.png"));
    EXPECT_THAT(FileNames(second.Run(input)), ElementsAre("Image0.png"));
}

} // namespace
} // namespace quorvex
