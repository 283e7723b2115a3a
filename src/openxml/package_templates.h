#pragma once

// The six fixed parts of a skeleton package. The byte templates are stored with CR LF after
// the XML declaration; the text templates have a line feed there, which text-mode writing
// turns into CR LF, so every part on disk has the same shape.

#include <string_view>

namespace quorvex::package_templates {

extern const std::string_view kContentTypes; // bytes, "[Content_Types].xml"
extern const std::string_view kPackageRelationships; // text, "_rels/.rels"
extern const std::string_view kExtendedProperties; // text, "docProps/app.xml"
extern const std::string_view kCoreProperties; // text, "docProps/core.xml"
extern const std::string_view kDocumentRelationships; // text, "word/_rels/document.xml.rels"
extern const std::string_view kTheme; // bytes, "word/theme/theme1.xml"

} // namespace quorvex::package_templates
