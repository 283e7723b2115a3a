#pragma once

#include <cstdint>
#include <span>

namespace quorvex {

// A blank Word 97-2003 document (a compound file with the streams "WordDocument", "1Table" and
// "Data") that salvaged streams are laid into. Made by scripts/make-blank-template.
std::span<const std::uint8_t> BlankDocumentTemplate();

} // namespace quorvex
