#pragma once

// The office processes this program starts: each is a headless soffice of our own (private
// profile and HOME inside the private temporary folder, a unique pipe, its own process
// group, killed by the kernel when the program dies), registered in a per-user folder so
// that a later run can tell an office of ours that is still alive, and end it. No office
// process that this program did not start is ever touched.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace quorvex {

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

    // The office program: $QUORVEX_SOFFICE, else soffice on the PATH, else LibreOffice's own.
    static std::string OfficeProgram();

private:
    // Forgets the ended office: its register entry and the sockets it left.
    void Ended();

    pid_t m_pid = -1;
    std::string m_profileUrl;
    std::string m_pipeName;
    int m_starts = 0;
    int m_exitStatus = -1;
};

// The name of the pipe with which the office keeps a second office off the profile at profileUrl.
std::string SingleInstancePipeName(const std::string& profileUrl);

// The per-user register of the offices this program started.
namespace office_register {

// The start time of a process (clock ticks since boot), which with its pid names it for
// good; 0 when there is no such process.
unsigned long long ProcessStartTime(pid_t pid);

// Offices registered by another run (alive or not yet cleaned up) that are still alive.
std::vector<pid_t> LiveOfficesOfOtherRuns();

// Kills the offices of runs that have ended, and forgets them.
void EndOfficesOfEndedRuns();

} // namespace office_register

} // namespace quorvex
