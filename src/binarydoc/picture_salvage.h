#pragma once

// Picture salvage: BMP, JPEG, PNG, GIF, TIFF, WMF and EMF files are looked for at every byte
// of the raw input, whatever its structure. From each signature the picture's structure is
// walked to the end its format defines; a raster picture is kept when the image component
// decodes exactly those bytes, a metafile when its record chain is whole. Each distinct
// picture is copied byte for byte to "Image<n>.<extension>" in the output folder's
// "pictures/" folder.

#include "binarydoc/image_component.h"
#include "common/input_file.h"
#include "common/output_budget.h"
#include "common/progress.h"

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace quorvex {

// How far a picture is followed from its signature unless the caller says otherwise.
inline constexpr std::uint64_t kDefaultPictureSizeLimit = 256ull << 20;
// The most bytes a signature test looks at.
inline constexpr std::size_t kPictureSignatureBytes = 44;

enum class PictureFormat { None, Bmp, Jpeg, Png, Gif, Tiff, Wmf, Emf };

struct PictureSalvageState {
    std::string workFolder;
    ImageComponent* imageControl = nullptr; // not owned
    std::int32_t pictureCounter = 0;
    // Decoding straight from the input saves copying each candidate out first; it keeps the
    // same pictures as decoding the copied candidate file.
    bool decodeFromInput = true;
    // A picture whose end lies further than this from its signature is not kept.
    std::uint64_t pictureSizeLimit = kDefaultPictureSizeLimit;
    // Positions before this offset lie inside a picture already kept and are not scanned.
    std::uint64_t resumeAt = 0;
    // Every picture kept, by (length, content hash), with its file: the same bytes found
    // again make no second file.
    std::multimap<std::pair<std::uint64_t, std::uint64_t>, std::string> kept {};
    // What the pictures may take of the input's output budget (none: no bound), and whether a
    // picture was left out because it did not fit.
    OutputBudget* budget = nullptr;
    bool budgetReached = false;
};

// The format whose signature starts at bytes[0], or None. Fewer than kPictureSignatureBytes
// bytes are enough for the formats whose test needs fewer.
PictureFormat PictureSignatureAt(std::span<const std::uint8_t> bytes);

// The lower-case file extension of a format ("png", "jpg", ...); empty for None.
std::string_view PictureExtension(PictureFormat format);

// The length of the picture of that format starting at `start`, up to the end its format
// defines; 0 when its structure is broken, it runs past the end of the input, or it is longer
// than sizeLimit.
std::uint64_t PictureLengthAt(
    const InputFile& input, std::uint64_t start, PictureFormat format, std::uint64_t sizeLimit);

// input: the damaged file, opened by the caller (nothing is found when it is not open).
void SalvagePictures(PictureSalvageState& state, const InputFile& input, const std::string& outputFolder,
    ProgressSink& progress);

// Tests every position of a block that starts at blockOffset in input; a signature near the
// block's end is read on from the input.
void ScanBlockForPictures(PictureSalvageState& state, std::span<const std::uint8_t> block,
    std::uint64_t blockOffset, const std::string& pictureFolder, const std::string& workFolder,
    const InputFile& input);

} // namespace quorvex
