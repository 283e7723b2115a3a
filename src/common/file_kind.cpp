#include "common/file_kind.h"

#include "common/input_file.h"

#include <array>
#include <cstdint>

namespace quorvex {

FileSignature SniffFileSignature(const std::string& path, SignatureMatch match)
{
    // The user's file is only ever opened for reading.
    InputFile file;
    if (!file.Open(path))
        return FileSignature::Unknown;
    return SniffFileSignature(file, match);
}

FileSignature SniffFileSignature(const InputFile& file, SignatureMatch match)
{
    std::array<std::uint8_t, 4> head {};
    const std::size_t needed = match == SignatureMatch::FirstTwoBytes ? 2 : 4;
    if (!file.IsOpen() || file.ReadAt(0, std::span(head).first(needed)) != needed)
        return FileSignature::Unknown;
    if (match == SignatureMatch::FirstTwoBytes) {
        if (head[0] == 0x50 && head[1] == 0x4B)
            return FileSignature::ZipPackage;
        if (head[0] == 0xD0 && head[1] == 0xCF)
            return FileSignature::CompoundFile;
        return FileSignature::Unknown;
    }
    if (head == std::array<std::uint8_t, 4> { 0x50, 0x4B, 0x03, 0x04 })
        return FileSignature::ZipPackage;
    if (head == std::array<std::uint8_t, 4> { 0xD0, 0xCF, 0x11, 0xE0 })
        return FileSignature::CompoundFile;
    return FileSignature::Unknown;
}

std::string LowerExtension(std::string_view path)
{
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return {};
    std::string extension(path.substr(dot));
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return extension;
}

bool HasOpenXmlExtension(std::string_view path)
{
    const std::string extension = LowerExtension(path);
    return extension == ".docx" || extension == ".docm" || extension == ".dotx" || extension == ".dotm";
}

} // namespace quorvex
