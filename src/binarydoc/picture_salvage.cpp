#include "binarydoc/picture_salvage.h"

#include "common/block_scanner.h"
#include "common/folder_helpers.h"
#include "common/output_file.h"
#include "common/paths.h"
#include "common/temp_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <vector>

namespace quorvex {
namespace {

constexpr std::size_t kBlockSize = 65536;

constexpr std::array<bool, 256> kMayStartSignature = [] {
    std::array<bool, 256> table {};
    for (int first : { 0x42, 0xFF, 0x49, 0x4D, 0x89, 0x47 })
        table[static_cast<std::size_t>(first)] = true;
    return table;
}();

bool Matches(const std::uint8_t* bytes, std::initializer_list<int> pattern)
{
    std::size_t i = 0;
    for (int expected : pattern) {
        if (expected >= 0 && bytes[i] != expected)
            return false;
        ++i;
    }
    return true;
}

void CopySliceToFile(const InputFile& input, std::uint64_t offset, std::uint64_t length, OutputFile& out)
{
    std::vector<std::uint8_t> buffer(kBlockSize);
    for (std::uint64_t done = 0; done < length;) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, length - done));
        const std::size_t got = input.ReadAt(offset + done, std::span(buffer).first(piece));
        if (got == 0)
            break;
        out.Write(std::span(buffer).first(got));
        done += got;
    }
}

void HandleCandidate(PictureSalvageState& state, const InputFile& input, std::uint64_t start,
    std::string_view typeWord, const std::string& pictureFolder, const std::string& workFolder)
{
    const std::uint64_t length = std::min<std::uint64_t>(kPictureCandidateLimit, input.Length() - start);
    if (state.decodeFromInput
        && !state.imageControl->LoadSlice(input, start, length, state.imageControl->FormatCode(typeWord)))
        return; // KeepPicture would drop it the same way
    const std::string candidate = workFolder + "temppic." + std::string(typeWord);
    (void)unlink(candidate.c_str());
    OutputFile out;
    if (!out.Create(candidate))
        return;
    CopySliceToFile(input, start, length, out);
    out.Close();
    const std::string jpeg = workFolder + "temppic2.Jpg";
    (void)unlink(jpeg.c_str());
    KeepPicture(state, candidate, jpeg, typeWord, pictureFolder);
}

std::string SavedPictureName(
    const PictureSalvageState& state, const std::string& pictureFolder, std::string_view typeWord)
{
    return pictureFolder + "Image" + std::to_string(state.pictureCounter) + "." + std::string(typeWord);
}

} // namespace

std::string_view PictureSignatureAt(const std::uint8_t* b)
{
    // The first byte selects the one signature tested at a position.
    switch (b[0]) {
    case 0x42:
        return b[1] == 0x4D ? "bmp" : "";
    case 0xFF:
        return Matches(b, { 0xFF, 0xD8, 0xFF, 0xE0, -1, -1, 0x4A, 0x46, 0x49, 0x46, 0x00 }) ? "Jpg" : "";
    case 0x49:
        return Matches(b, { 0x49, 0x49, 0x2A }) ? "Tif" : "";
    case 0x4D:
        return Matches(b, { 0x4D, 0x4D, 0x00, 0x2A }) ? "Tif" : "";
    case 0x89:
        return Matches(b, { 0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A }) ? "Png" : "";
    case 0x47:
        return Matches(b, { 0x47, 0x49, 0x46 }) ? "Gif" : "";
    default:
        return "";
    }
}

void ScanBlockForPictures(PictureSalvageState& state, std::span<const std::uint8_t> block,
    std::uint64_t blockOffset, const std::string& pictureFolder, const std::string& workFolder,
    const InputFile& input)
{
    // Signatures starting in the last ten bytes of a block are never tested, here or in the
    // next block.
    if (block.size() <= kPictureBlockTail)
        return;
    const std::size_t last = block.size() - kPictureBlockTail;
    for (std::size_t p = 0; p < last; ++p) {
        if (!kMayStartSignature[block[p]])
            continue; // most bytes: a predictable branch instead of the signature switch
        const std::string_view typeWord = PictureSignatureAt(block.data() + p);
        if (!typeWord.empty())
            HandleCandidate(state, input, blockOffset + p, typeWord, pictureFolder, workFolder);
    }
}

void KeepPicture(PictureSalvageState& state, const std::string& candidatePath, const std::string& jpegPath,
    std::string_view typeWord, const std::string& pictureFolder)
{
    ImageComponent& images = *state.imageControl;
    const int format = images.FormatCode(typeWord);
    const int jpegFormat = images.FormatCode("jpg");
    if (!images.Load(candidatePath, format))
        return;
    if (images.Save(jpegPath, jpegFormat)) {
        if (images.LoadsAsPicture(jpegPath)) {
            (void)CopyFileReplacing(jpegPath, SavedPictureName(state, pictureFolder, typeWord));
            ++state.pictureCounter;
        }
        (void)unlink(jpegPath.c_str());
        (void)unlink(candidatePath.c_str());
        return;
    }
    (void)CopyFileReplacing(candidatePath, SavedPictureName(state, pictureFolder, typeWord));
    ++state.pictureCounter;
}

void SalvagePictures(PictureSalvageState& state, const InputFile& input, const std::string& outputFolder,
    ProgressSink& progress)
{
    progress.AppendStatusText("Extracting images...\r\n");
    const std::string pictureFolder = WithTrailingSeparator(outputFolder) + "pictures/";
    (void)mkdir(pictureFolder.c_str(), 0777);
    state.workFolder = TempFolderPath() + NewGuidName() + "/";
    (void)mkdir(state.workFolder.c_str(), 0700);

    if (!input.IsOpen())
        return;
    const std::uint64_t length = input.Length();
    const std::string lengthText = std::to_string(length);
    ScanBlocks(input, length, [&](const ScannedBlock& block) {
        if (!block.partial) {
            progress.SetStatusText(std::to_string(block.offset) + "\\" + lengthText);
            progress.SetPosition(static_cast<int>(block.offset * 100 / length));
        }
        ScanBlockForPictures(state, block.bytes, block.offset, pictureFolder, state.workFolder, input);
    });
    progress.SetStatusText("");
    progress.SetPosition(0);
    (void)RemoveFolderTreeStopOnError(state.workFolder);
    progress.AppendStatusText("Extracting images done...\r\n");
    std::vector<std::string> pictures;
    ListFolderFiles(pictureFolder, pictures);
    if (pictures.empty())
        (void)rmdir(pictureFolder.c_str());
}

} // namespace quorvex
