#pragma once

#include <string>
#include <vector>

namespace quorvex::test {

// Converts each input to UTF-8 text with the real LibreOffice (headless, private profile and
// HOME inside this process's temporary folder) and returns the text of each, in input order;
// an input it could not read gives "<unreadable>". One office start for the whole list.
std::vector<std::string> LibreOfficeTextOf(const std::vector<std::string>& inputs);

} // namespace quorvex::test
