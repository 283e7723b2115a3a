#pragma once

// The image component the picture salvage asks whether carved bytes are a picture: it decodes
// a file, or a slice of the input, as a given format. Format codes come from the component and
// mean nothing elsewhere.

#include "common/input_file.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvex {

class ImageComponent {
public:
    virtual ~ImageComponent() = default;

    // The code of a file extension such as "png" or "jpg" (case does not matter); 0 when unknown.
    virtual int FormatCode(std::string_view typeWord) = 0;
    // Decodes the file as an image of that format only; true when that worked.
    virtual bool Load(const std::string& path, int formatCode) = 0;
    // Exactly what Load would do with a file holding `length` bytes of `file` from `offset`,
    // without making that file.
    virtual bool LoadSlice(const InputFile& file, std::uint64_t offset, std::uint64_t length, int formatCode)
        = 0;
};

} // namespace quorvex
