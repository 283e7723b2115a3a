/*
 * Serves the blank document template, compiled in from an included byte table, as a read-only
 * span.
 */
#include "binarydoc/blank_document_template.h"

namespace quorvex {
namespace {

constexpr std::uint8_t kTemplate[] = {
#include "binarydoc/blank_document_template.inc"
};

} // namespace

std::span<const std::uint8_t> BlankDocumentTemplate()
{
    // The span views static storage, so it stays valid for the whole run.
    return kTemplate;
}

} // namespace quorvex
