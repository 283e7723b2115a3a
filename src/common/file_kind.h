#pragma once

// What a file is, as far as its first bytes and its name tell: the one place where the
// program sniffs documents, for the classification of inputs and for the office's choice of
// import filter.

#include "common/input_file.h"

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

// The extension from the last '.' of the file name, in lower case; empty when it has none.
std::string LowerExtension(std::string_view path);

// ".docx", ".docm", ".dotx" or ".dotm", in any case.
bool HasOpenXmlExtension(std::string_view path);

} // namespace quorvex
