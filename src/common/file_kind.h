#pragma once

// What a file is, as far as its first bytes and its name tell: the one place where the
// program sniffs documents, for the classification of inputs and for the office's choice of
// import filter.

#include "common/input_file.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex {

enum class FileSignature { Unknown, ZipPackage, CompoundFile };

enum class SignatureMatch {
    FirstTwoBytes, // "PK" or D0 CF: how inputs are classified, so that damaged headers still count
    WholeSignature, // PK 03 04 or D0 CF 11 E0: what the office is told to read a file as
};

// Unknown as well when the file cannot be read or is shorter than the signature.
FileSignature SniffFileSignature(const std::string& path, SignatureMatch match);
FileSignature SniffFileSignature(const InputFile& file, SignatureMatch match);

// How far into a file a compound file is looked for when it does not start with one.
inline constexpr std::uint64_t kCompoundSignatureSearchLimit = 1 << 20;

// The offset of the first compound file header in the file's first
// kCompoundSignatureSearchLimit bytes: the whole 8-byte signature followed by the header's
// byte-order mark and 512-byte sectors. Nothing when there is none; 0 when the file's sectors
// hold a directory's root where a compound file starting at 0 has it, and none where one
// starting at that header would (the header is an embedded object's, the file's own was lost).
std::optional<std::uint64_t> FindCompoundFileOffset(const InputFile& file);

// The Word binary format a compound file holds, from the first Word file information block
// found at a sector or mini sector start: the block names its version.
enum class WordBinaryVersion { Unknown, WinWord6, Word95, Word97 };
WordBinaryVersion SniffWordBinaryVersion(const std::string& path);
// The same for a block's first four bytes (identifier and version number).
WordBinaryVersion WordBinaryVersionOfFib(std::uint16_t ident, std::uint16_t nFib);

// The extension from the last '.' of the file name, in lower case; empty when it has none.
std::string LowerExtension(std::string_view path);

// ".docx", ".docm", ".dotx" or ".dotm", in any case.
bool HasOpenXmlExtension(std::string_view path);

} // namespace quorvex
