// The rewrite that empties the first picture reference of each line and the first relationship
// reference of the joined lines, over an arbitrary salvaged main document part; the bytes it
// says it took out must be exactly those missing from the result.

#include "common/input_file.h"
#include "common/output_file.h"
#include "common/temp_folder.h"
#include "openxml/docx_repairer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quorvex;
    const std::string part = TempFolderPath() + "fuzz-blanking.xml";
    if (!WriteWholeFile(part, std::string_view(reinterpret_cast<const char*>(data), size)))
        std::abort();
    DocxRepairer repairer(".docx");
    const auto edit = repairer.BlankReferences(part);
    InputFile rewritten;
    if (!rewritten.Open(part) || rewritten.Length() > size)
        std::abort();
    std::vector<std::uint8_t> bytes(rewritten.Length());
    if (rewritten.ReadAt(0, bytes) != bytes.size())
        std::abort();
    // Only bytes are dropped, never added or changed: the result is one line, a subsequence.
    if (std::find(bytes.begin(), bytes.end(), '\n') != bytes.end())
        std::abort();
    std::size_t at = 0;
    for (const std::uint8_t b : bytes) {
        while (at < size && data[at] != b)
            ++at;
        if (at++ == size)
            std::abort();
    }
    if (edit) {
        std::string kept;
        std::uint64_t from = 0;
        for (const ByteRange& range : edit->removed) {
            if (range.begin < from || range.end <= range.begin || range.end > size)
                std::abort();
            kept.append(reinterpret_cast<const char*>(data) + from, range.begin - from);
            from = range.end;
        }
        kept.append(reinterpret_cast<const char*>(data) + from, size - from);
        if (kept != std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())
            || edit->size != bytes.size() || edit->contentSize != size)
            std::abort();
    }
    return 0;
}
