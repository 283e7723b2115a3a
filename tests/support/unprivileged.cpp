/*
 * As root, hands the folders to kNobody and runs the check in a forked child under that group and
 * user, reading its answer from the exit status.
 */
#include "support/unprivileged.h"

#include <sys/wait.h>
#include <unistd.h>

#include <ftw.h>

namespace quorvex::test {
namespace {

constexpr uid_t kNobody = 65534;

int HandToNobody(const char* path, const struct stat*, int, struct FTW*)
{
    return lchown(path, kNobody, kNobody);
}

} // namespace

bool RunUnprivileged(const std::vector<std::string>& folders, const std::function<bool()>& check)
{
    if (geteuid() != 0)
        return check();
    for (const auto& folder : folders) {
        // FTW_PHYS with lchown changes symbolic links themselves instead of following them.
        if (nftw(folder.c_str(), HandToNobody, 16, FTW_PHYS) != 0)
            return false;
    }
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        // The group is set first, since after setuid the process can no longer change it.
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0)
            _exit(2);
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace quorvex::test
