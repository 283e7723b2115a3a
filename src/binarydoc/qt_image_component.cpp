/*
 * Decodes pictures through Qt to test whether they are readable. A type word becomes a format
 * code, its one-based table position, and that code picks the Qt format forced on a QImageReader.
 * Load reads a file from disk; LoadSlice reads a range of an input file through a read-only
 * device, so carved bytes need not be copied. Each returns true only for a non-null image.
 */
#include "binarydoc/qt_image_component.h"

#include <QFile>
#include <QIODevice>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace quorvex {
namespace {

struct Format {
    const char* typeWord; // lower case
    const char* qtName;
};

// A format's code is its index plus one, so reordering entries changes every code.
constexpr std::array<Format, 5> kFormats = { {
    { "bmp", "bmp" },
    { "jpg", "jpeg" },
    { "tif", "tiff" },
    { "png", "png" },
    { "gif", "gif" },
} };

// Codes outside 1..5, such as the 0 FormatCode returns for an unknown word, give null.
const char* QtFormatName(int code)
{
    return code >= 1 && code <= static_cast<int>(kFormats.size())
        ? kFormats[static_cast<std::size_t>(code - 1)].qtName
        : nullptr;
}

// A read-only window onto part of an input file, so a decoder can look at carved bytes
// without them being copied out first.
class FileSliceDevice final : public QIODevice {
public:
    FileSliceDevice(const InputFile& file, std::uint64_t offset, std::uint64_t length)
        : m_file(file)
        , m_offset(offset)
        , m_length(length)
    {
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return static_cast<qint64>(m_length); }

protected:
    // Reads are clamped to the slice: at position 10 of a 16-byte slice, a request for 100 bytes
    // reads 6, starting at offset plus 10 in the input.
    qint64 readData(char* data, qint64 maxSize) override
    {
        const auto position = static_cast<std::uint64_t>(pos());
        if (position >= m_length || maxSize <= 0)
            return 0;
        const auto wanted = static_cast<std::size_t>(
            std::min<std::uint64_t>(static_cast<std::uint64_t>(maxSize), m_length - position));
        return static_cast<qint64>(
            m_file.ReadAt(m_offset + position, std::span(reinterpret_cast<std::uint8_t*>(data), wanted)));
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const InputFile& m_file;
    std::uint64_t m_offset;
    std::uint64_t m_length;
};

QImage ReadForcedFormat(QIODevice* device, int code)
{
    const char* format = QtFormatName(code);
    if (format == nullptr)
        return {};
    QImageReader reader(device, format);
    // With detection off, bytes of another format fail rather than decode as that format.
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

} // namespace

// Matching ignores case: "JPG" becomes "jpg", found at index 1, giving code 2, which maps to Qt's
// "jpeg".
int QtImageComponent::FormatCode(std::string_view typeWord)
{
    std::string lower(typeWord);
    std::transform(lower.begin(), lower.end(), lower.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (std::size_t i = 0; i < kFormats.size(); ++i) {
        if (lower == kFormats[i].typeWord)
            return static_cast<int>(i + 1);
    }
    return 0;
}

bool QtImageComponent::Load(const std::string& path, int formatCode)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) && !ReadForcedFormat(&file, formatCode).isNull();
}

bool QtImageComponent::LoadSlice(
    const InputFile& file, std::uint64_t offset, std::uint64_t length, int formatCode)
{
    FileSliceDevice device(file, offset, length);
    // A device that fails to open gives false without decoding.
    return device.open(QIODevice::ReadOnly) && !ReadForcedFormat(&device, formatCode).isNull();
}

} // namespace quorvex
