#pragma once

// Routes one input to the engine its kind calls for, falls back from the Open XML engine to
// the compound-file engine when the former left no file, and judges the outcome from the
// files left in the input's output folder.

#include "binarydoc/image_component.h"
#include "common/progress.h"
#include "pipeline/repair_job.h"
#include "wordauto/office_timer.h"
#include "wordauto/word_automation.h"

#include <string>

namespace quorvex {

class FileDispatcher {
public:
    FileDispatcher(OfficeBackend& office, ImageComponent& images, OfficeTimer& timer)
        : m_office(office)
        , m_images(images)
        , m_timer(timer)
    {
    }

    // The input counts as repaired when its outcome succeeded; an output folder left empty is
    // removed.
    FileReport DispatchFile(const std::string& inputPath, ProgressSink& progress,
        const std::string& fileFolder, RetryList& retryList);

    OfficeBackend& Office() { return m_office; }
    const OfficeBackend& Office() const { return m_office; }
    ImageComponent& Images() { return m_images; }
    OfficeTimer& Timer() { return m_timer; }

private:
    // The engine the input's kind calls for; a package that left no file is read as a compound
    // file as well.
    EngineResult RunEngines(const std::string& inputPath, std::uint64_t length, ProgressSink& progress,
        const std::string& folder, const FileReport& report);

    OfficeBackend& m_office;
    ImageComponent& m_images;
    OfficeTimer& m_timer;
};

} // namespace quorvex
