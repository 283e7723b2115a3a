#pragma once

// Which office program is started.

#include <string>

namespace quorvex {

// The office program: $QUORVEX_SOFFICE, else soffice on the PATH, else LibreOffice's own;
// empty when there is none.
std::string OfficeProgram();

// The executable to start for the office program (LibreOffice's soffice.bin itself where
// there is one); empty when there is nothing to start.
std::string OfficeBinaryToStart();

} // namespace quorvex
