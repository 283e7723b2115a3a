#pragma once

// The office's private profile.

#include <string>

namespace quorvex {

// Prepares the profile folder `profile` (with a trailing separator) for its first start: the
// office is told it has run this version before and that macros never run, so that it starts
// without its first-run set-up. A profile that has been seeded already stays as it is.
void SeedProfile(const std::string& profile);

} // namespace quorvex
