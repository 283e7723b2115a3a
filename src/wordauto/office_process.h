#pragma once

// The office processes this program starts: each is a headless soffice of our own (private
// profile and HOME inside the private temporary folder, a unique pipe, its own process
// group, killed by the kernel when the program dies), registered in a per-user folder so
// that a later run can tell an office of ours that is still alive, and end it. No office
// process that this program did not start is ever touched.

// The register and the names of the office's sockets belong to this header's interface.
#include "wordauto/office_register.h"
#include "wordauto/office_sockets.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace quorvex {

// Starts program as every office of ours runs: headless, with no restore, logo or default
// document, its profile (seeded), home and temporary folders in folder ("profile/", "home/",
// "tmp/"), then the extra arguments. The pid, or -1 when no process could be made.
pid_t StartHeadlessOffice(
    const std::string& program, const std::string& folder, const std::vector<std::string>& extra);

class OfficeProcess {
public:
    OfficeProcess() = default;
    ~OfficeProcess();
    OfficeProcess(const OfficeProcess&) = delete;
    OfficeProcess& operator=(const OfficeProcess&) = delete;

    // Starts a new office; false when none can be started (no office installed).
    bool Start();
    bool IsAlive();
    // The exit status of an office that has ended by itself, or -1.
    int ExitStatus() const { return m_exitStatus; }
    // Kills the whole process group at once and reaps it.
    void Kill();
    pid_t Pid() const { return m_pid; }
    const std::string& PipeName() const { return m_pipeName; }
    int Starts() const { return m_starts; }

private:
    // Forgets the ended office: its register entry and the sockets it left.
    void Ended();

    pid_t m_pid = -1;
    std::string m_profileUrl;
    std::string m_pipeName;
    int m_starts = 0;
    int m_exitStatus = -1;
};

} // namespace quorvex
