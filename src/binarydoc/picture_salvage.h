#pragma once

// Picture salvage: complete BMP, JPEG (JFIF), PNG, GIF and TIFF files are looked for at every
// byte of the raw input, whatever its structure. A generous slice from each signature is
// offered to the image component, and what it decodes is saved as "Image<n>.<type word>" in
// the output folder's "pictures/" folder.

#include "binarydoc/image_component.h"
#include "common/input_file.h"
#include "common/progress.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quorvex {

struct PictureSalvageState {
    std::string workFolder;
    ImageComponent* imageControl = nullptr; // not owned
    std::int32_t pictureCounter = 0;
    // Decoding straight from the input rejects false matches without copying 640 KiB for
    // each; it leaves the same files on disk as decoding the copied candidate file.
    bool decodeFromInput = true;
};

inline constexpr std::uint64_t kPictureCandidateLimit = 655360;
inline constexpr std::size_t kPictureBlockTail = 10;

// The type word of the signature starting at bytes[0] (at least 11 bytes), or empty.
std::string_view PictureSignatureAt(const std::uint8_t* bytes);

// input: the damaged file, opened by the caller (nothing is found when it is not open).
void SalvagePictures(PictureSalvageState& state, const InputFile& input, const std::string& outputFolder,
    ProgressSink& progress);

void ScanBlockForPictures(PictureSalvageState& state, std::span<const std::uint8_t> block,
    std::uint64_t blockOffset, const std::string& pictureFolder, const std::string& workFolder,
    const InputFile& input);

void KeepPicture(PictureSalvageState& state, const std::string& candidatePath, const std::string& jpegPath,
    std::string_view typeWord, const std::string& pictureFolder);

} // namespace quorvex
