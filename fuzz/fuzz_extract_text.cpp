// The main document text extraction over arbitrary bytes.

#include "common/output_file.h"
#include "common/temp_folder.h"
#include "openxml/docx_repairer.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quorvex;
    const std::string part = TempFolderPath() + "fuzz-document.xml";
    if (!WriteWholeFile(part, std::string_view(reinterpret_cast<const char*>(data), size)))
        std::abort();
    DocxRepairer repairer(".docx");
    if (repairer.ExtractText(part).empty())
        std::abort();
    return 0;
}
