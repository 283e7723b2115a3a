// The main document text extraction over arbitrary bytes, and the closing of a main part cut
// short: what it keeps is no more than the part, and what it writes parses.

#include "common/output_file.h"
#include "common/temp_folder.h"
#include "openxml/docx_repairer.h"

#include <cstdint>
#include <cstdio>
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
    const std::string closed = TempFolderPath() + "fuzz-closed.xml";
    const std::uint64_t kept = CloseCutMainPart(part, closed);
    if (kept > size || (kept > 0 && !IsWellFormedXml(closed)))
        std::abort();
    (void)std::remove(closed.c_str());
    return 0;
}
