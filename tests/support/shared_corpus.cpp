/*
 * Lists one corpus kind under the build-time QUORVEX_SHARED_DIR, sorted so tests see a stable
 * order.
 */
#include "support/shared_corpus.h"

#include "common/folder_helpers.h"

#include <algorithm>

namespace quorvex::test {

std::vector<std::string> SharedCorpusFiles(const std::string& kind)
{
    std::vector<std::string> files;
    ListFolderFiles(std::string(QUORVEX_SHARED_DIR) + "/corpus/" + kind, files);
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace quorvex::test
