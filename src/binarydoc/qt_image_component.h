#pragma once

#include "binarydoc/image_component.h"

namespace quorvex {

// The image component on Qt's image readers (BMP, JPEG, PNG, GIF, TIFF). Needs
// Qt Gui only: no application object and no display.
class QtImageComponent final : public ImageComponent {
public:
    int FormatCode(std::string_view typeWord) override;
    bool Load(const std::string& path, int formatCode) override;
    bool LoadSlice(
        const InputFile& file, std::uint64_t offset, std::uint64_t length, int formatCode) override;
};

} // namespace quorvex
