#pragma once

// What the office operations read and raise of the binary engine's per-input object: the
// engine hands its members over in this context, so that this layer never includes an
// engine.

#include "common/progress.h"

#include <cstdint>
#include <string>

namespace quorvex {

struct DocOfficeContext {
    std::string inputPath; // the user's file
    std::string outputFolder; // the input's output folder, ending with a separator
    std::int32_t* saveCount = nullptr; // documents saved through the office for this input
    ProgressSink* status = nullptr; // the status line; may be null
};

} // namespace quorvex
