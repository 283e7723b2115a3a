// The ZIP layer's reading over arbitrary bytes: the end record and central directory search,
// the local header checks and inflation of every member.

#include "common/output_file.h"
#include "common/temp_folder.h"
#include "openxml/zip/zip_archive.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quorvex;
    const std::string archivePath = TempFolderPath() + "fuzz-archive.zip";
    const std::string target = TempFolderPath() + "fuzz-member";
    if (!WriteWholeFile(archivePath, std::string_view(reinterpret_cast<const char*>(data), size)))
        std::abort();
    ZipArchive archive;
    std::uint64_t budget = 1 << 20;
    archive.SetOutputBudget(&budget);
    if (!archive.Open(archivePath))
        return 0;
    for (int i = 0; i < archive.EntryCount() && i < 16; ++i) {
        ZipEntryInfo entry;
        (void)archive.GetEntry(i, entry);
        (void)archive.ExtractToFile(i, target);
    }
    archive.Close();
    return 0;
}
