#pragma once

// Starting an office process that dies with the program.

#include <sys/types.h>

#include <string>
#include <vector>

namespace quorvex {

// Whether offices start with no network at all (in a network namespace of their own, where
// the system allows unprivileged user namespaces); asked of the system once.
bool OfficeIsCutOffFromNetwork();

// Starts arguments[0] with the other arguments in a process group of its own, with HOME and
// TMPDIR set to home and temp and the headless display plug-in, with no network where
// OfficeIsCutOffFromNetwork(), its standard streams on /dev/null; the kernel kills it when the
// program dies. The pid, or -1 when no process could
// be made (a program that cannot be run ends at once with status 127).
pid_t LaunchOffice(
    const std::vector<std::string>& arguments, const std::string& home, const std::string& temp);

} // namespace quorvex
