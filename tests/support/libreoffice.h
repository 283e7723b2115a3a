#pragma once

#include <string>
#include <vector>

namespace quorvex::test {

// Converts each input to UTF-8 text with the real LibreOffice (headless, private profile and
// HOME inside this process's temporary folder) and returns the text of each, in input order;
// an input it could not read gives "<unreadable>". One office start for the whole list.
std::vector<std::string> LibreOfficeTextOf(const std::vector<std::string>& inputs);

// Converts input with the real LibreOffice to the format given as --convert-to takes it
// ("doc:MS Word 97") and returns the path of the file written into outputFolder, or empty
// text when the office wrote nothing.
std::string LibreOfficeConvert(
    const std::string& input, const std::string& format, const std::string& outputFolder);

} // namespace quorvex::test
