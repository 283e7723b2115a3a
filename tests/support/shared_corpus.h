#pragma once

#include <string>
#include <vector>

namespace quorvex::test {

// The real documents in ../shared/corpus/<kind> ("doc" or "docx"), sorted by name; empty when
// the folder is absent (a user's clone has none).
std::vector<std::string> SharedCorpusFiles(const std::string& kind);

// Skips the running test when the corpus folder is absent.
#define QUORVEX_REQUIRE_CORPUS(files)                                                                        \
    do {                                                                                                     \
        if ((files).empty())                                                                                 \
            GTEST_SKIP() << "../shared/corpus is not present";                                               \
    } while (false)

} // namespace quorvex::test
