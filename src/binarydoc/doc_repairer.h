#pragma once

// The repair of one Word 97-2003 or Word 6/95 document (or of anything else the Open XML
// engine could not use): pictures carved from the raw bytes, the office's re-save of the
// document or of its salvaged streams, the document's text read through its own structure
// ("<name>_DOCTEXT"), and the text of every sector in two documents. They do not depend on
// each other; the result lists what was written and why anything failed.

#include "binarydoc/image_component.h"
#include "common/output_budget.h"
#include "common/progress.h"
#include "common/repair_output.h"
#include "wordauto/office_context.h"
#include "wordauto/office_timer.h"
#include "wordauto/word_automation.h"

#include <string>

namespace quorvex {

class DocRepairer {
public:
    DocRepairer(OfficeBackend& office, ImageComponent& images, OfficeTimer& timer)
        : m_office(office)
        , m_images(images)
        , m_timer(timer)
    {
    }
    // Ends the office instances the repair used.
    ~DocRepairer();
    DocRepairer(const DocRepairer&) = delete;
    DocRepairer& operator=(const DocRepairer&) = delete;

    // fileFolder is the input's output folder, created already. The pictures and the text
    // files are charged to budget: a picture that does not fit is left out, a text is cut.
    EngineResult Repair(const std::string& inputPath, ProgressSink& progress, const std::string& fileFolder,
        OutputBudget& budget);

    // The name of a text document: N + suffix + extension, or the fixed short name when that
    // path is longer than 255 UTF-16 code units.
    static std::string TextDocumentPath(const std::string& fileFolder, const std::string& fileName,
        const std::string& suffix, const std::string& extension, const std::string& shortName);

private:
    WrittenOutput ResaveCopyOfInput(const InputFile& input, DocOfficeContext& context);

    OfficeBackend& m_office;
    ImageComponent& m_images;
    OfficeTimer& m_timer;
};

} // namespace quorvex
