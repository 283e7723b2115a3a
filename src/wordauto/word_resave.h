#pragma once

// Re-saves through the office (it opens a file with its repair option and saves what it
// read as a new document) and the office availability tests.

#include "common/repair_output.h"
#include "wordauto/office_context.h"
#include "wordauto/word_automation.h"

#include <string>
#include <string_view>

namespace quorvex {

// Word versions older than Word 2007, compared exactly.
bool IsLegacyWordVersion(std::string_view version);

// Can an office instance be created at all?
bool IsWordInstalled(OfficeBackend& office);

// True when the office cannot be started, reports a legacy version, or fails in the test.
bool IsLegacyWordOrMissing(OfficeBackend& office);

// Opens sourcePath (Format true, then 3) and saves it into the context's output folder under
// the input's name, or "RepFile<n>.doc" for a second document or a path over 255 UTF-16
// units. Fails, with the office's reason, when the office cannot be started or refuses a
// call, and fails without saving when the office read the file without a Word filter, its
// text is the file's raw bytes, or it read no text although expectsText says the document
// should show some; on success the path is the document saved.
WrittenOutput ResaveDocThroughWord(OfficeBackend& office, DocOfficeContext& context,
    const std::string& sourcePath, bool expectsText = false);

// What the caller knows of the package's main document part, for judging what the office read.
struct DocxExpectation {
    bool mainPartHoldsText = false; // the salvaged main part has body text
};

// Opens sourcePath and saves it as targetPath. Fails, with the reason, when the office cannot
// be started, refuses a call, read the file with a filter that is not a word-processing one,
// read no text although the expectation says the main part holds some, or (for a legacy Word)
// wrote something that is not a package; after a failure no file that this call made is left
// at targetPath.
WrittenOutput ResaveDocxThroughWord(OfficeBackend& office, const std::string& sourcePath,
    const std::string& targetPath, const DocxExpectation& expectation = {});

// True when the office read a document with a word-processing import filter (or did not say
// which one it used).
bool IsWordProcessingFilter(std::string_view filter);

// The check a file saved by a legacy Word must pass: it opens and starts with "PK".
bool PassesLegacyAcceptanceCheck(const std::string& path);

} // namespace quorvex
