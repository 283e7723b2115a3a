// The package entry salvage over arbitrary bytes, into a scratch work folder: signature scan,
// header parsing, stored copies and one-entry archives inflated by the ZIP layer. Nothing
// may be written outside the work folder.

#include "common/folder_helpers.h"
#include "common/output_file.h"
#include "common/temp_folder.h"
#include "openxml/docx_repairer.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quorvex;
    const std::string input = TempFolderPath() + "fuzz-input.docx";
    const std::string work = TempFolderPath() + "fuzz-sandbox/work/";
    if (!WriteWholeFile(input, std::string_view(reinterpret_cast<const char*>(data), size)))
        std::abort();
    {
        // A small budget keeps each run quick; the bound itself is tested.
        DocxRepairer repairer(".docx", { .workFolderBudget = 1 << 20 });
        if (!repairer.OpenInput(input))
            std::abort();
        (void)repairer.SalvageEntries(work);
    }
    // The sandbox holds nothing but the work folder.
    std::vector<std::string> stray;
    ListFolderFiles(TempFolderPath() + "fuzz-sandbox/", stray);
    if (!stray.empty())
        std::abort();
    RemoveFolderTree(TempFolderPath() + "fuzz-sandbox/");
    return 0;
}
