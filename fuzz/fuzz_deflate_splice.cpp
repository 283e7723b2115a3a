// Deflate data spliced from an original's blocks after bytes of its content were taken out:
// whatever the content, the way it was deflated and the ranges taken out, the spliced data
// inflates to exactly the rest.

#include "common/input_file.h"
#include "common/output_file.h"
#include "common/temp_folder.h"
#include "openxml/zip/deflate_splice.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string Deflate(const std::string& content, int level, int strategy)
{
    z_stream stream {};
    if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, strategy) != Z_OK)
        std::abort();
    std::string out(deflateBound(&stream, static_cast<uLong>(content.size())) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        std::abort();
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::string Inflate(const std::string& deflated)
{
    z_stream stream {};
    inflateInit2(&stream, -MAX_WBITS);
    std::string out;
    std::vector<char> buffer(1 << 16);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
    stream.avail_in = static_cast<uInt>(deflated.size());
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
        stream.avail_out = static_cast<uInt>(buffer.size());
        status = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer.data(), buffer.size() - stream.avail_out);
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END)
        std::abort();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quorvex;
    // Four bytes say how: the level, the strategy, how many ranges, how often the rest repeats
    // (a content of many blocks); two bytes per range follow (a gap and a length, in steps that
    // grow with the content).
    if (size < 4)
        return 0;
    constexpr int kStrategies[] = { Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_FIXED };
    const int level = data[0] % 10;
    const int strategy = kStrategies[data[1] % 4];
    const std::size_t rangeCount = data[2] % 8;
    const std::size_t repeats = 1 + data[3] % 64;
    if (size < 4 + 2 * rangeCount)
        return 0;
    const std::string_view rest(
        reinterpret_cast<const char*>(data) + 4 + 2 * rangeCount, size - 4 - 2 * rangeCount);
    std::string content;
    for (std::size_t r = 0; r < repeats; ++r) {
        content.append(rest);
        content.push_back(static_cast<char>(r)); // repeats that differ a little
    }
    const std::uint64_t step = 1 + content.size() / 256;
    std::vector<ByteRange> removed;
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < rangeCount; ++i) {
        const std::uint64_t begin = at + data[4 + 2 * i] * step;
        const std::uint64_t end
            = std::min<std::uint64_t>(begin + 1 + data[5 + 2 * i] * step / 4, content.size());
        if (begin >= end)
            break;
        removed.push_back({ begin, end });
        at = end;
    }
    std::string edited;
    at = 0;
    for (const ByteRange& range : removed) {
        edited.append(content, at, range.begin - at);
        at = range.end;
    }
    edited.append(content, at, std::string::npos);

    const std::string deflated = Deflate(content, level, strategy);
    const std::string archivePath = TempFolderPath() + "fuzz-splice-original.bin";
    const std::string editedPath = TempFolderPath() + "fuzz-splice-edited.bin";
    if (!WriteWholeFile(archivePath, deflated) || !WriteWholeFile(editedPath, edited))
        std::abort();
    InputFile archive;
    InputFile editedFile;
    if (!archive.Open(archivePath) || !editedFile.Open(editedPath))
        std::abort();
    std::string spliced;
    const SplicedSource source { &archive, 0, deflated.size(), content.size() };
    const bool made = SpliceDeflate(source, removed, editedFile, 8, [&](std::span<const std::uint8_t> bytes) {
        spliced.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return true;
    });
    if (!made || Inflate(spliced) != edited)
        std::abort();
    return 0;
}
