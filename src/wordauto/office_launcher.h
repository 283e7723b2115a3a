#pragma once

// Starting an office process that dies with the program.

#include <sys/types.h>

#include <string>
#include <vector>

namespace quorvex {

// Starts arguments[0] with the other arguments in a process group of its own, with HOME and
// TMPDIR set to home and temp and the headless display plug-in, its standard streams on
// /dev/null; the kernel kills it when the program dies. The pid, or -1 when no process could
// be made (a program that cannot be run ends at once with status 127).
pid_t LaunchOffice(
    const std::vector<std::string>& arguments, const std::string& home, const std::string& temp);

} // namespace quorvex
