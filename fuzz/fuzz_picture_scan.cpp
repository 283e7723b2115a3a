// The picture scan over an arbitrary block, with the real image component deciding what the
// candidates are, and every format's end-finding and metafile checks on the same bytes.

#include "binarydoc/picture_salvage.h"
#include "binarydoc/qt_image_component.h"
#include "common/folder_helpers.h"
#include "common/output_file.h"
#include "common/temp_folder.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using namespace quorvex;

constexpr PictureFormat kFormats[] = { PictureFormat::Bmp, PictureFormat::Jpeg, PictureFormat::Png,
    PictureFormat::Gif, PictureFormat::Tiff, PictureFormat::Wmf, PictureFormat::Emf };

// Whatever the bytes, a picture's end lies within the input and within the size limit.
void CheckEnds(const InputFile& file, std::size_t size)
{
    const std::uint64_t limit = size / 2 + 1;
    for (PictureFormat format : kFormats) {
        const std::uint64_t whole = PictureLengthAt(file, 0, format, kDefaultPictureSizeLimit);
        const std::uint64_t limited = PictureLengthAt(file, 0, format, limit);
        if (whole > size || limited > limit || (limited != 0 && limited != whole))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QtImageComponent images;
    const std::string input = TempFolderPath() + "fuzz-input.bin";
    const std::string pictures = TempFolderPath() + "fuzz-pictures/";
    const std::string work = TempFolderPath() + "fuzz-work/";
    if (!WriteWholeFile(input, std::string_view(reinterpret_cast<const char*>(data), size)))
        std::abort();
    mkdir(pictures.c_str(), 0700);
    mkdir(work.c_str(), 0700);
    InputFile file;
    if (!file.Open(input))
        std::abort();
    CheckEnds(file, size);
    PictureSalvageState state { work, &images, 0, true };
    ScanBlockForPictures(state, std::span(data, std::min<std::size_t>(size, 65536)), 0, pictures, work, file);
    RemoveFolderTree(pictures);
    RemoveFolderTree(work);
    return 0;
}
