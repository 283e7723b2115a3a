#include "wordauto/office_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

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

pid_t LaunchOffice(
    const std::vector<std::string>& arguments, const std::string& home, const std::string& temp)
{
    return Launcher::Instance().Spawn([&] { return ForkOffice(arguments, home, temp); });
}

} // namespace quorvex
