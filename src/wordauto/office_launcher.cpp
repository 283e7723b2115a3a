#include "wordauto/office_launcher.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

extern char** environ;

namespace quorvex {
namespace {

// The kernel sends a parent-death signal when the *thread* that forked dies, so offices are
// forked by one thread that lives as long as the program.
class Launcher {
public:
    static Launcher& Instance()
    {
        static Launcher* launcher = new Launcher; // never destroyed: its thread runs to the end
        return *launcher;
    }

    pid_t Spawn(std::function<pid_t()> spawn)
    {
        // One request at a time: parallel workers start their offices through the same thread,
        // and a second request must not replace the first one's before it has run.
        std::lock_guard caller(m_callers);
        std::unique_lock lock(m_mutex);
        m_request = std::move(spawn);
        m_done = false;
        m_wake.notify_all();
        m_wake.wait(lock, [this] { return m_done; });
        return m_result;
    }

private:
    Launcher()
    {
        std::thread([this] { Run(); }).detach();
    }

    void Run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return static_cast<bool>(m_request); });
            m_result = m_request();
            m_request = nullptr;
            m_done = true;
            m_wake.notify_all();
        }
    }

    std::mutex m_callers;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::function<pid_t()> m_request;
    pid_t m_result = -1;
    bool m_done = false;
};

// What the forked child writes to cut itself off from every network: its own user namespace
// (the same user and group inside as outside, so that files and the office's pipe name stay
// ours) and an empty network namespace. Made before the fork: the child may only write it.
struct NetworkCutOff {
    std::string uidMap;
    std::string gidMap;

    NetworkCutOff()
        : uidMap(std::to_string(geteuid()) + " " + std::to_string(geteuid()) + " 1\n")
        , gidMap(std::to_string(getegid()) + " " + std::to_string(getegid()) + " 1\n")
    {
    }
};

bool WriteProcFile(const char* path, const std::string& text)
{
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
}

// In a forked child: async-signal-safe calls only. False when the system does not allow
// unprivileged namespaces; the process is then as it was.
bool CutOffFromNetwork(const NetworkCutOff& cutOff)
{
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
        return false;
    // Refusing supplementary group changes is what allows an unprivileged gid map.
    (void)WriteProcFile("/proc/self/setgroups", "deny");
    return WriteProcFile("/proc/self/uid_map", cutOff.uidMap)
        && WriteProcFile("/proc/self/gid_map", cutOff.gidMap);
}

// Whether a child of this program can be cut off from the network, asked once of a child that
// tries and ends.
bool ProbeNetworkCutOff()
{
    const NetworkCutOff cutOff;
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0)
        _exit(CutOffFromNetwork(cutOff) ? 0 : 1);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The office's home and temporary folders are private ones inside ours: what a killed office
// leaves there goes when the program's temporary folder goes.
pid_t ForkOffice(const std::vector<std::string>& arguments, const std::string& home, const std::string& temp)
{
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const std::string homeVariable = "HOME=" + home;
    const std::string tempVariable = "TMPDIR=" + temp;
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "HOME=", 5) != 0 && std::strncmp(*e, "TMPDIR=", 7) != 0
            && std::strncmp(*e, "SAL_USE_VCLPLUGIN=", 18) != 0)
            envp.push_back(*e);
    }
    envp.push_back(const_cast<char*>(homeVariable.c_str()));
    envp.push_back(const_cast<char*>(tempVariable.c_str()));
    envp.push_back(const_cast<char*>("SAL_USE_VCLPLUGIN=svp"));
    envp.push_back(nullptr);
    const NetworkCutOff cutOff;
    const bool isolate = OfficeIsCutOffFromNetwork();
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child != 0)
        return child;
    // In the child: only async-signal-safe calls from here on.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The program blocks its stop signals and ignores SIGPIPE; the office must not inherit that.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    if (getppid() != parent)
        _exit(127);
    // A document may name pictures, templates and objects on any address; with no network
    // the office cannot fetch them (nor tell anyone that the document was opened). Where the
    // system refuses, the office's own settings that block such links are all there is.
    if (isolate)
        (void)CutOffFromNetwork(cutOff);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
}

} // namespace

bool OfficeIsCutOffFromNetwork()
{
    static const bool available = ProbeNetworkCutOff();
    return available;
}

pid_t LaunchOffice(
    const std::vector<std::string>& arguments, const std::string& home, const std::string& temp)
{
    return Launcher::Instance().Spawn([&] { return ForkOffice(arguments, home, temp); });
}

} // namespace quorvex
