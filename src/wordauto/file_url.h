#pragma once

// File URLs for the paths the office is given.

#include <string>

namespace quorvex {

// The file URL of an absolute path: every byte other than an ASCII letter or digit and
// "/-_.~" is percent-encoded, so spaces, '#', '%' and the bytes of any name reach the office
// exactly as they are on disk.
std::string FileUrl(const std::string& path);

} // namespace quorvex
