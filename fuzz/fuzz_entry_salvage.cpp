// The package entry salvage over arbitrary bytes, into a scratch work folder: signature scan,
// header parsing, stored copies and one-entry archives inflated by the ZIP layer, then the
// damaged parts that do not parse left out, and the main part's relationships mended (missing
// parts left out or stood in for, references given one). Nothing may be written outside the
// work folder, the work folder holds no more than was charged to the input's output budget,
// and no entry leaves an empty file.

#include "common/folder_helpers.h"
#include "common/output_file.h"
#include "common/temp_folder.h"
#include "openxml/docx_repairer.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace {

// The bytes of the regular files below folder; aborts at an empty one.
std::uintmax_t BytesOfNonEmptyFilesBelow(const std::string& folder)
{
    std::error_code error;
    std::uintmax_t bytes = 0;
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (!it->is_regular_file() || it->is_symlink())
            continue;
        const std::uintmax_t size = it->file_size();
        if (size == 0)
            std::abort();
        bytes += size;
    }
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quorvex;
    const std::string input = TempFolderPath() + "fuzz-input.docx";
    const std::string work = TempFolderPath() + "fuzz-sandbox/work/";
    if (!WriteWholeFile(input, std::string_view(reinterpret_cast<const char*>(data), size)))
        std::abort();
    {
        // Small budgets keep each run quick; the bounds themselves are tested. The time is the
        // correcting decoder's bound on a damaged part of any size: under the sanitizers and
        // coverage a search runs ten times slower than in a release build.
        OutputBudget budget(2 << 20, std::chrono::seconds(2));
        DocxRepairer repairer(".docx", { .workFolderBudget = 1 << 20, .budget = &budget });
        if (!repairer.OpenInput(input))
            std::abort();
        (void)repairer.SalvageEntries(work);
        (void)repairer.LeaveOutMalformedDamagedParts(work, "word/document.xml");
        if (BytesOfNonEmptyFilesBelow(work) > budget.Total() - budget.Remaining())
            std::abort();
        // The mended relationships' parts are small ones of our own, not charged.
        const std::string mainPart = FindMainDocumentPart(work);
        (void)DropRelationshipsToMissingParts(work, mainPart);
        (void)RelateReferencedParts(work, mainPart, ReferencedPartsOf(work + mainPart));
        (void)LeaveOutCommentPicturesWithoutParts(work, mainPart);
    }
    // The sandbox holds nothing but the work folder.
    std::vector<std::string> stray;
    ListFolderFiles(TempFolderPath() + "fuzz-sandbox/", stray);
    if (!stray.empty())
        std::abort();
    RemoveFolderTree(TempFolderPath() + "fuzz-sandbox/");
    return 0;
}
