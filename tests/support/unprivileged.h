#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quorvex::test {

// Runs check in a child process that has dropped root's rights (as user and group "nobody")
// when the tests run as root, so that permission refusals happen as they do for a user.
// The folders are handed to that user first. Returns the check's result; false if the child
// failed. The check runs in a forked child then: test assertions inside it are not reported,
// so it answers with its result instead.
bool RunUnprivileged(const std::vector<std::string>& folders, const std::function<bool()>& check);

} // namespace quorvex::test
