#pragma once

// Small edits of plain text that more than one subsystem makes.

#include <string>
#include <string_view>

namespace quorvex {

// text with every occurrence of what (not empty) replaced by with, left to right; what is
// looked for again only after the text put in its place.
inline std::string ReplaceAll(std::string text, std::string_view what, std::string_view with)
{
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

} // namespace quorvex
