#include "wordauto/office_program.h"

#include "wordauto/office_install.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace quorvex {
namespace {

bool IsExecutable(const std::string& path)
{
    return access(path.c_str(), X_OK) == 0;
}

// LibreOffice's "soffice" is a script that starts a launcher that starts soffice.bin. The
// office itself is started directly, so that it is the process the kernel kills with us.
std::string DirectOfficeBinary(const std::string& program)
{
    char resolved[4096];
    if (realpath(program.c_str(), resolved) == nullptr)
        return program;
    const std::string binary = std::string(resolved) + ".bin";
    return access(binary.c_str(), X_OK) == 0 ? binary : program;
}

} // namespace

std::string OfficeProgram()
{
    if (const char* chosen = std::getenv("QUORVEX_SOFFICE"); chosen != nullptr && chosen[0] != '\0')
        return chosen;
    if (const char* path = std::getenv("PATH")) {
        std::istringstream folders(path);
        for (std::string folder; std::getline(folders, folder, ':');) {
            if (!folder.empty() && IsExecutable(folder + "/soffice"))
                return folder + "/soffice";
        }
    }
    return IsExecutable(office_install::kSoffice) ? office_install::kSoffice : std::string();
}

std::string OfficeBinaryToStart()
{
    const std::string binary = DirectOfficeBinary(OfficeProgram());
    return !binary.empty() && IsExecutable(binary) ? binary : std::string();
}

} // namespace quorvex
