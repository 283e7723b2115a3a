// The compound file reader over arbitrary bytes: header, DIFAT and FAT loading, the search
// for root entries and the Word streams in each, and every chain that search names.

#include "binarydoc/compound_file_parser.h"
#include "common/output_file.h"
#include "common/temp_folder.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quorvex;
    const std::string input = TempFolderPath() + "fuzz-input.doc";
    if (!WriteWholeFile(input, std::string_view(reinterpret_cast<const char*>(data), size)))
        std::abort();
    CQuorvexCompoundFileParser parser;
    if (!parser.OpenInput(input) || !parser.LoadHeaderAndFat())
        return 0;
    std::vector<std::uint32_t> roots;
    parser.ScanForRootEntries(roots);
    roots.insert(
        roots.begin(), (static_cast<std::uint32_t>(parser.FirstDirectorySector()) + 1) * kSectorSize);
    for (std::size_t i = 0; i < roots.size() && i < 4; ++i) {
        const WordStreamSectors streams = parser.FindWordStreams(parser.Input(), roots[i]);
        for (std::int32_t start :
            { streams.wordDocument, streams.oneTable, streams.zeroTable, streams.data }) {
            const std::string chain = parser.ExtractChain(start);
            if (!chain.empty() && chain.find("santemp") == std::string::npos)
                std::abort();
        }
    }
    return 0;
}
