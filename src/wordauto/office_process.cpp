#include "wordauto/office_process.h"

#include "common/folder_helpers.h"
#include "common/output_file.h"
#include "common/paths.h"
#include "common/temp_folder.h"
#include "common/text_encoding.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <rtl/digest.h>

#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

extern char** environ;

namespace quorvex {
namespace {

using office_register::ProcessStartTime;

constexpr const char* kLibreOfficeProgram = "/usr/lib/libreoffice/program/soffice";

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
constexpr const char* kMainRegistry = "/usr/lib/libreoffice/share/registry/main.xcd";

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

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::function<pid_t()> m_request;
    pid_t m_result = -1;
    bool m_done = false;
};

bool IsExecutable(const std::string& path)
{
    return access(path.c_str(), X_OK) == 0;
}

// "7.4" from the installation's own registry, so that a new profile can be told it has seen
// this version already and the start-up self-tests are skipped.
std::string InstalledMajorMinorVersion()
{
    std::ifstream registry(kMainRegistry);
    std::stringstream content;
    content << registry.rdbuf();
    const std::string text = content.str();
    const std::string key = "<prop oor:name=\"ooSetupVersion\">";
    const auto at = text.find(key);
    if (at == std::string::npos)
        return {};
    const auto open = text.find("<value>", at);
    const auto close = text.find("</value>", open);
    if (open == std::string::npos || close == std::string::npos || close - open > 32)
        return {};
    return text.substr(open + 7, close - open - 7);
}

std::string OfficeFolder()
{
    return TempFolderPath() + "office/";
}

void SeedProfile(const std::string& profile)
{
    const std::string user = profile + "user/";
    CDirectoryManager().CreateFolderPath(user);
    const std::string modifications = user + "registrymodifications.xcu";
    if (PathExists(modifications))
        return;
    std::string items;
    if (const std::string version = InstalledMajorMinorVersion(); !version.empty())
        items += "<item oor:path=\"/org.openoffice.Setup/Product\"><prop oor:name=\"ooSetupLastVersion\" "
                 "oor:op=\"fuse\"><value>"
            + version + "</value></prop></item>\n";
    items += "<item oor:path=\"/org.openoffice.Office.Common/Misc\"><prop oor:name=\"FirstRun\" "
             "oor:op=\"fuse\"><value>false</value></prop></item>\n";
    items += "<item oor:path=\"/org.openoffice.Office.Common/Security/Scripting\"><prop "
             "oor:name=\"MacroSecurityLevel\" oor:op=\"fuse\"><value>3</value></prop></item>\n";
    WriteWholeFile(modifications,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<oor:items "
        "xmlns:oor=\"http://openoffice.org/2001/registry\" "
        "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
            + items + "</oor:items>\n");
}

// A socket of ours that the office left in /tmp under a pipe name.
void RemoveOwnOfficeSocket(const std::string& pipeName)
{
    const std::string path = "/tmp/OSL_PIPE_" + std::to_string(geteuid()) + "_" + pipeName;
    struct stat info { };
    if (lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_uid == geteuid())
        (void)unlink(path.c_str());
}

std::string FileUrl(const std::string& path)
{
    std::string url = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("/-_.~", c) != nullptr) {
            url.push_back(static_cast<char>(c));
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            url += escaped;
        }
    }
    return url;
}

// The register lives in a folder of the user's own, never in a shared one that another user
// could prepare: $XDG_RUNTIME_DIR/quorvex, else /tmp/quorvex-office-<uid>, created 0700 and
// used only when it is a real folder owned by this user.
std::string RegisterFolder()
{
    std::string base;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/')
        base = std::string(runtime) + "/quorvex";
    else
        base = "/tmp/quorvex-office-" + std::to_string(getuid());
    (void)mkdir(base.c_str(), 0700);
    struct stat info { };
    if (lstat(base.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid()
        || (info.st_mode & 077) != 0)
        return {};
    return base + "/";
}

struct RegisterEntry {
    std::string path;
    pid_t owner = 0;
    unsigned long long ownerStart = 0;
    pid_t office = 0;
    unsigned long long officeStart = 0;
};

std::vector<RegisterEntry> ReadRegister()
{
    std::vector<RegisterEntry> entries;
    const std::string folder = RegisterFolder();
    if (folder.empty())
        return entries;
    std::vector<std::string> files;
    ListFolderFiles(folder, files);
    for (const auto& file : files) {
        RegisterEntry entry;
        entry.path = file;
        std::ifstream in(file);
        if (in >> entry.owner >> entry.ownerStart >> entry.office >> entry.officeStart)
            entries.push_back(entry);
    }
    return entries;
}

bool IsRunning(pid_t pid, unsigned long long start)
{
    return pid > 0 && ProcessStartTime(pid) == start && start != 0;
}

std::string RegisterEntryPath(pid_t office)
{
    const std::string folder = RegisterFolder();
    return folder.empty() ? std::string() : folder + "office-" + std::to_string(office);
}

void Register(pid_t office)
{
    const std::string path = RegisterEntryPath(office);
    if (path.empty())
        return;
    WriteWholeFile(path,
        std::to_string(getpid()) + " " + std::to_string(ProcessStartTime(getpid())) + " "
            + std::to_string(office) + " " + std::to_string(ProcessStartTime(office)) + "\n");
}

void Unregister(pid_t office)
{
    if (const std::string path = RegisterEntryPath(office); !path.empty())
        (void)unlink(path.c_str());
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
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child != 0)
        return child;
    // In the child: only async-signal-safe calls from here on.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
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

// The office names the pipe that guards a profile after the MD5 digest of the profile's URL
// without a trailing separator (its UTF-16 code units as they lie in memory), each byte in
// hexadecimal without a leading zero.
std::string SingleInstancePipeName(const std::string& profileUrl)
{
    std::string_view trimmed = profileUrl;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.remove_suffix(1);
    const std::u16string url = Utf8ToUtf16(trimmed);
    sal_uInt8 digest[RTL_DIGEST_LENGTH_MD5] {};
    rtl_digest_MD5(url.data(), static_cast<sal_uInt32>(url.size() * sizeof(char16_t)), digest, sizeof digest);
    std::string name = "SingleOfficeIPC_";
    for (const sal_uInt8 byte : digest) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%x", byte);
        name += hex;
    }
    return name;
}

std::string OfficeProcess::OfficeProgram()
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
    return IsExecutable(kLibreOfficeProgram) ? kLibreOfficeProgram : std::string();
}

OfficeProcess::~OfficeProcess()
{
    Kill();
}

bool OfficeProcess::Start()
{
    Kill();
    const std::string program = DirectOfficeBinary(OfficeProgram());
    if (program.empty() || !IsExecutable(program))
        return false;
    const std::string folder = OfficeFolder();
    const std::string profile = folder + "profile/";
    const std::string home = folder + "home/";
    const std::string temp = folder + "tmp/";
    CDirectoryManager().CreateFolderPath(home);
    CDirectoryManager().CreateFolderPath(temp);
    SeedProfile(profile);
    m_profileUrl = FileUrl(profile);
    m_pipeName = "quorvex-" + std::to_string(getpid()) + "-" + std::to_string(++m_starts) + "-"
        + NewGuidName().substr(1, 8);
    const std::vector<std::string> arguments = { program, "--headless", "--invisible", "--norestore",
        "--nologo", "--nodefault", "--nolockcheck", "-env:UserInstallation=" + m_profileUrl,
        "--accept=pipe,name=" + m_pipeName + ";urp;StarOffice.ComponentContext" };
    m_exitStatus = -1;
    m_pid = Launcher::Instance().Spawn([&] { return ForkOffice(arguments, home, temp); });
    if (m_pid <= 0) {
        m_pid = -1;
        return false;
    }
    Register(m_pid);
    return true;
}

bool OfficeProcess::IsAlive()
{
    if (m_pid <= 0)
        return false;
    int status = 0;
    const pid_t reaped = waitpid(m_pid, &status, WNOHANG);
    if (reaped == 0)
        return true;
    if (reaped == m_pid && WIFEXITED(status))
        m_exitStatus = WEXITSTATUS(status);
    (void)kill(-m_pid, SIGKILL); // whatever it left behind in its group
    Ended();
    return false;
}

// The office makes its pipes' sockets in /tmp whatever TMPDIR says, and a killed office leaves
// them there: the one we connect through, and the one that keeps a second office off the same
// profile. Both names are ours alone (a pipe name per start, a profile in our private folder).
void OfficeProcess::Ended()
{
    Unregister(m_pid);
    m_pid = -1;
    if (!m_pipeName.empty()) {
        RemoveOwnOfficeSocket(m_pipeName);
        RemoveOwnOfficeSocket(SingleInstancePipeName(m_profileUrl));
    }
}

void OfficeProcess::Kill()
{
    if (m_pid <= 0)
        return;
    (void)kill(-m_pid, SIGKILL); // the office and everything it started
    (void)kill(m_pid, SIGKILL);
    int status = 0;
    (void)waitpid(m_pid, &status, 0);
    Ended();
}

namespace office_register {

unsigned long long ProcessStartTime(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string content;
    std::getline(stat, content);
    const auto close = content.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(content.substr(close + 2));
    std::string field;
    for (int i = 3; i < 22 && fields >> field; ++i) { }
    unsigned long long start = 0;
    fields >> start;
    return start;
}

std::vector<pid_t> LiveOfficesOfOtherRuns()
{
    std::vector<pid_t> live;
    for (const auto& entry : ReadRegister()) {
        if (entry.owner != getpid() && IsRunning(entry.office, entry.officeStart))
            live.push_back(entry.office);
    }
    return live;
}

void EndOfficesOfEndedRuns()
{
    for (const auto& entry : ReadRegister()) {
        if (IsRunning(entry.owner, entry.ownerStart))
            continue;
        if (IsRunning(entry.office, entry.officeStart)) {
            (void)kill(-entry.office, SIGKILL);
            (void)kill(entry.office, SIGKILL);
        }
        (void)unlink(entry.path.c_str());
    }
}

} // namespace office_register

} // namespace quorvex
