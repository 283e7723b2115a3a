#pragma once

#include <functional>
#include <string>

namespace quorvex::test {

// Runs check in a child process that has dropped root's rights (as user and group "nobody")
// when the tests run as root, so that permission refusals happen as they do for a user.
// folder is handed to that user first. Returns the check's result; false if the child failed.
bool RunUnprivileged(const std::string& folder, const std::function<bool()>& check);

} // namespace quorvex::test
