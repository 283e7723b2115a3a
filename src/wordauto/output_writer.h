#pragma once

// Turns a salvaged text file and a folder of salvaged pictures into a new document through the
// office: pictures first, then the text, in "Times New Roman". When the office cannot be
// started, or fails while the document is built, a plain-text copy is written instead (a
// partial outcome whose reason is the office's). The result names the file written.

#include "common/repair_output.h"
#include "wordauto/office_context.h"
#include "wordauto/word_automation.h"

#include <string>

namespace quorvex {

class OutputWriter {
public:
    explicit OutputWriter(OfficeBackend& office)
        : m_office(office)
    {
    }

    // For the binary engine: pictures from the output folder's "pictures/"; a refused picture
    // abandons the document; a refused text insertion puts in the first 64 KiB as text;
    // counts each saved document in the context.
    WrittenOutput WriteForDoc(
        DocOfficeContext& context, const std::string& outputPath, const std::string& textPath);

    // For the Open XML engine: pictures from the destination's "Media/"; a refused picture
    // is skipped; a package saved under the ".doc" name is renamed to ".docx".
    WrittenOutput WriteForDocx(
        const std::string& destinationFolder, const std::string& outputPath, const std::string& textPath);

private:
    OfficeBackend& m_office;
};

// Copies the text file byte for byte to outputPath + ".txt", never over an existing file.
WrittenOutput WriteTextCopy(const std::string& outputPath, const std::string& textPath);

} // namespace quorvex
