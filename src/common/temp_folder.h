#pragma once

#include <string>

namespace quorvex {

// The private temporary folder of this process, ending with a separator. It is made on first
// use under $TMPDIR (or /tmp) with mkdtemp, so it is new, owned by us, mode 0700 and never a
// planted link; every fixed temporary name of the program lives inside it, out of reach of
// other local users. It is removed with its content when the process exits normally (a
// forked child that exits does not remove its parent's folder). Throws std::runtime_error
// when no folder can be made.
const std::string& TempFolderPath();

} // namespace quorvex
