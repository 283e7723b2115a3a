#include "binarydoc/picture_salvage.h"

#include "binarydoc/qt_image_component.h"
#include "common/folder_helpers.h"
#include "common/paths.h"
#include "support/recording_progress.h"
#include "support/scratch_folder.h"
#include "support/shared_corpus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <random>

namespace quorvex {
namespace {

using test::ReadFile;
using test::ScratchFolder;
using test::WriteFile;
using ::testing::ElementsAre;

std::string EncodedImage(const char* format, int width = 40, int height = 30)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x * 6, y * 8, (x * y) % 256));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format)) << format;
    return bytes.toStdString();
}

std::string Filler(std::size_t size, unsigned seed = 7)
{
    std::string bytes(size, '\0');
    std::mt19937 random(seed);
    for (char& c : bytes)
        c = static_cast<char>('a' + random() % 26); // text: no signature can start here
    return bytes;
}

std::vector<std::string> FileNames(const std::string& folder)
{
    std::vector<std::string> files;
    ListFolderFiles(folder, files);
    std::vector<std::string> names;
    for (const auto& f : files)
        names.push_back(FileNameOf(f));
    std::sort(names.begin(), names.end());
    return names;
}

bool Decodes(const std::string& path, const char* format = nullptr)
{
    QImageReader reader(QString::fromStdString(path), format);
    return !reader.read().isNull();
}

struct Salvage {
    ScratchFolder scratch;
    QtImageComponent images;
    PictureSalvageState state;
    test::RecordingProgress progress;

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

TEST(PictureSignatureAt, TheFirstByteSelectsOneSignature)
{
    const struct {
        std::string bytes;
        std::string_view type;
    } cases[] = {
        { "BM", "bmp" },
        { std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11), "Jpg" },
        { std::string("\xFF\xD8\xFF\xE1\x00\x10"
                      "Exif\x00",
              11),
            "" }, // Exif JPEGs are not looked for
        { "II*", "Tif" },
        { std::string("MM\x00*", 4), "Tif" },
        { "\x89PNG\r\n\x1A\n", "Png" },
        { "GIF8", "Gif" },
        { "GI", "" },
        { "BN", "" },
    };
    for (const auto& c : cases) {
        std::string padded = c.bytes;
        padded.resize(16, '\0');
        EXPECT_EQ(PictureSignatureAt(reinterpret_cast<const std::uint8_t*>(padded.data())), c.type)
            << c.bytes;
    }
}

TEST(SalvagePictures, SavesEveryDecodablePictureInOrder)
{
    Salvage salvage;
    const std::string png = EncodedImage("PNG");
    const std::string jpeg = EncodedImage("JPEG");
    const std::string bmp = EncodedImage("BMP");
    const std::string input = Filler(1000) + png + Filler(70000) + jpeg + Filler(300) + bmp + Filler(50)
        + "BM this is not a bitmap" + Filler(100);
    const std::string folder = salvage.Run(input);
    EXPECT_THAT(FileNames(folder), ElementsAre("Image0.Png", "Image1.Jpg", "Image2.bmp"));
    // Each holds the JPEG re-encoding, under the type word of the signature that found it.
    for (const auto& name : FileNames(folder))
        EXPECT_TRUE(Decodes(folder + name, "jpeg")) << name;
    EXPECT_EQ(salvage.state.pictureCounter, 3);
    EXPECT_FALSE(PathExists(salvage.state.workFolder));
    EXPECT_EQ(salvage.progress.StatusText(), "Extracting images done...\r\n");
    EXPECT_EQ(salvage.progress.texts.front(), "Extracting images...\r\n");
    EXPECT_EQ(salvage.progress.texts[1], "0\\" + std::to_string(input.size()));
    EXPECT_EQ(salvage.progress.positions, (std::vector<int> { 0, 0 }));
}

TEST(SalvagePictures, RemovesThePictureFolderWhenNothingWasFound)
{
    Salvage salvage;
    const std::string folder = salvage.Run(Filler(200000));
    EXPECT_FALSE(PathExists(folder));
    EXPECT_TRUE(PathExists(salvage.scratch / "out"));
    EXPECT_EQ(salvage.progress.StatusText(), "Extracting images done...\r\n");
    EXPECT_EQ(salvage.progress.positions, (std::vector<int> { 0, 32, 65, 0 }));
}

TEST(SalvagePictures, MissesSignaturesInTheLastTenBytesOfABlock)
{
    Salvage salvage;
    const std::string jpeg = EncodedImage("JPEG");
    const std::string input = Filler(65536 - 4) + jpeg + Filler(100);
    EXPECT_FALSE(PathExists(salvage.Run(input)));
    Salvage shifted;
    EXPECT_THAT(FileNames(shifted.Run(Filler(65536 - 11) + jpeg + Filler(100))), ElementsAre("Image0.Jpg"));
}

TEST(SalvagePictures, LeavesAnEmptyPictureFolderWhenTheInputCannotBeOpened)
{
    ScratchFolder scratch;
    QtImageComponent images;
    PictureSalvageState state { {}, &images, 0, true };
    test::RecordingProgress progress;
    SalvagePictures(state, test::OpenedInput(scratch / "missing.doc"), scratch.Path(), progress);
    EXPECT_TRUE(PathExists(scratch / "pictures"));
    EXPECT_EQ(progress.StatusText(), "Extracting images...\r\n");
}

// Records what the salvage offers; decodes nothing but what it is told to.
class ScriptedImages final : public ImageComponent {
public:
    bool loads = true;
    bool saves = true;
    std::vector<std::uint64_t> candidateSizes;

    int FormatCode(std::string_view typeWord) override { return typeWord == "jpg" ? 99 : 1; }
    bool Load(const std::string& path, int) override
    {
        candidateSizes.push_back(ReadFile(path).size());
        return loads;
    }
    bool LoadSlice(const InputFile&, std::uint64_t, std::uint64_t, int) override { return loads; }
    bool Save(const std::string& path, int) override
    {
        if (saves)
            WriteFile(path, "jpeg bytes");
        return saves;
    }
    bool LoadsAsPicture(const std::string&) override { return true; }
};

TEST(SalvagePictures, CandidatesRunToTheEndOfTheFileOrTheLimit)
{
    ScratchFolder scratch;
    ScriptedImages images;
    images.saves = false; // so the carved bytes themselves are kept
    PictureSalvageState state { {}, &images, 0, true };
    const std::string input = "GIF" + Filler(800000) + "GIF" + Filler(97);
    WriteFile(scratch / "input.doc", input);
    NullProgress progress;
    SalvagePictures(state, test::OpenedInput(scratch / "input.doc"), scratch.Path(), progress);
    EXPECT_THAT(images.candidateSizes, ElementsAre(kPictureCandidateLimit, 100u));
    EXPECT_EQ(ReadFile(scratch / "pictures/Image0.Gif"), input.substr(0, kPictureCandidateLimit));
    EXPECT_EQ(ReadFile(scratch / "pictures/Image1.Gif"), input.substr(input.size() - 100));
}

TEST(SalvagePictures, DecodingFromTheInputLeavesTheSameFiles)
{
    std::vector<std::string> inputs;
    std::mt19937 random(99);
    std::string noise(3 << 20, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    inputs.push_back(noise);
    inputs.push_back(
        Filler(5000) + EncodedImage("PNG") + noise.substr(0, 100000) + EncodedImage("TIFF") + Filler(20));
    for (const auto& path : test::SharedCorpusFiles("doc")) {
        if (inputs.size() >= 8)
            break;
        if (ReadFile(path).size() < 700000)
            inputs.push_back(ReadFile(path));
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        Salvage direct, copied;
        const std::string a = direct.Run(inputs[i], true);
        const std::string b = copied.Run(inputs[i], false);
        const auto names = FileNames(a);
        ASSERT_EQ(names, FileNames(b)) << "input " << i;
        for (const auto& name : names)
            EXPECT_EQ(ReadFile(a + name), ReadFile(b + name)) << "input " << i << " " << name;
    }
}

TEST(SalvagePictures, EachInputNumbersItsPicturesFromZero)
{
    const std::string input = Filler(100) + EncodedImage("PNG") + Filler(100);
    Salvage first, second;
    EXPECT_THAT(FileNames(first.Run(input)), ElementsAre("Image0.Png"));
    EXPECT_THAT(FileNames(second.Run(input)), ElementsAre("Image0.Png"));
}

} // namespace
} // namespace quorvex
