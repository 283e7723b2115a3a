#pragma once

// Path and name helpers shared by every subsystem. Paths are native UTF-8 strings with '/'
// as the separator; a folder path handed between subsystems ends with one.

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvex {

inline constexpr char kPathSeparator = '/';

// The last component of a path, extension included: the text after the last separator, or
// the whole path when it has none. A path ending with a separator has an empty name.
std::string FileNameOf(std::string_view path);

// The path with exactly one separator at its end (an empty path stays empty).
std::string WithTrailingSeparator(std::string_view folder);

// folder + name with one separator between them.
std::string JoinPath(std::string_view folder, std::string_view name);

// The folder part of a path: the text before its last separator (empty when it has none).
std::string FolderOf(std::string_view path);

// Output paths longer than this many UTF-16 code units get a fixed short name instead.
inline constexpr std::size_t kMaxOutputPathLength = 255;

// folder + name, or folder + shortName when that path is longer than kMaxOutputPathLength.
std::string PathWithinLimit(const std::string& folder, const std::string& name, const std::string& shortName);

// Length of a UTF-8 text in UTF-16 code units: every length limit on paths counts these, so
// names longer than the Basic Multilingual Plane count two. A byte that does not start a
// valid UTF-8 sequence counts as one unit.
std::size_t Utf16Length(std::string_view utf8);

// A new random name for temporary files and folders: a version-4 UUID as 38 characters,
// upper-case hexadecimal in groups 8-4-4-4-12, hyphens, braces.
std::string NewGuidName();

// "A path exists": the name is there, as file or folder (a dangling link does not count).
bool PathExists(const std::string& path);

} // namespace quorvex
