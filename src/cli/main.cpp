// quorvex-repair: repairs damaged Word documents from the command line, with the same run
// folder, per-file folders, statuses and outcome rules as the desktop program.
//
//   quorvex-repair [-o DESTINATION] [--report FILE] [--jobs N] [--verbose] FILE...

#include "binarydoc/qt_image_component.h"
#include "cli/report.h"
#include "cli/signal_watcher.h"
#include "cli/terminal_events.h"
#include "common/folder_helpers.h"
#include "common/paths.h"
#include "pipeline/file_dispatcher.h"
#include "pipeline/repair_lanes.h"
#include "pipeline/repair_worker.h"
#include "pipeline/run_messages.h"
#include "wordauto/libreoffice_backend.h"
#include "wordauto/word_instances.h"
#include "wordauto/word_resave.h"

#include <QLoggingCategory>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef QUORVEX_VERSION
// Used when the build defines no version, so --version then prints "quorvex-repair 0".
#define QUORVEX_VERSION "0"
#endif

namespace {

using namespace quorvex;

// Exit codes. main also returns kExitSomeFailed when nothing can start: no readable input, an
// unusable destination or run folder, an office already running, or a stop before the run. --help
// and --version return kExitAllRepaired.
constexpr int kExitAllRepaired = 0;
constexpr int kExitSomeFailed = 1;
constexpr int kExitUsage = 2;

const char* const kUsage
    = "usage: quorvex-repair [-o DESTINATION] [--report FILE] [--jobs N] [--verbose] FILE...\n";

const char* const kHelp
    = "Repairs damaged Word documents (.doc, .dot, .docx, .docm, .dotx, .dotm).\n"
      "\n"
      "Each run makes a folder \"Rec\" (or \"Rec(0)\", \"Rec(1)\", ...) in DESTINATION with one\n"
      "folder per input: the document re-saved by the office, documents rebuilt from what\n"
      "could be salvaged, the text, and the pictures. The inputs are never changed.\n"
      "\n"
      "  -o, --output DESTINATION  where the run folder is made (default: the current folder)\n"
      "      --report FILE         also write a JSON summary of the run to FILE (with each\n"
      "                            file's reason and the output to open first)\n"
      "  -j, --jobs N              repair N files at a time, each worker with an office of\n"
      "                            its own (default 1; 0: one per processor core)\n"
      "  -v, --verbose             after each file's line, say why it is not fully repaired\n"
      "                            and which output to open first\n"
      "  -h, --help                show this help\n"
      "      --version             show the version\n"
      "\n"
      "Ctrl+C (or SIGTERM, SIGHUP) stops: the office calls in flight are cut short, the files\n"
      "in progress end \"Stopped\" with what they had written, no other file is started; a second\n"
      "one ends at once. Lines and the report keep the order of the inputs. The last line says how many "
      "files were repaired and how many failed.\n"
      "Exit status: 0 when every file was repaired, 1 when any was not, 2 on a usage error.\n";

// destination starts relative and is made absolute in main. An empty reportPath means no report is
// written. jobs is handed to ResolveJobCount unchanged, including 0.
struct Arguments {
    std::string destination = ".";
    std::string reportPath;
    bool verbose = false;
    int jobs = 1;
    std::vector<std::string> files;
};

// Only one or two decimal digits get as far as std::stoi, so it cannot throw or overflow: "07"
// gives 7, while "-1", "1.5" and "100" are refused. The value is written to jobs before the
// kMaxJobs check, but a false result ends the program.
bool ParseJobCount(const std::string& text, int& jobs)
{
    if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    jobs = std::stoi(text);
    return jobs <= kMaxJobs;
}

// Parses the command line; returns an exit code to stop with, or -1 to go on.
int ParseArguments(int argc, char** argv, Arguments& arguments)
{
    // After "--", every argument is a file name, even one that starts with '-'.
    bool onlyFiles = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // An empty argument and a lone "-" are taken as file names, not options.
        if (onlyFiles || argument.empty() || argument[0] != '-' || argument == "-") {
            arguments.files.push_back(argument);
        } else if (argument == "--") {
            onlyFiles = true;
        } else if (argument == "-h" || argument == "--help") {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return kExitAllRepaired;
        } else if (argument == "-v" || argument == "--verbose") {
            arguments.verbose = true;
        } else if (argument == "--version") {
            std::printf("quorvex-repair %s\n", QUORVEX_VERSION);
            return kExitAllRepaired;
        } else if ((argument == "-o" || argument == "--output" || argument == "--report") && i + 1 < argc) {
            (argument == "--report" ? arguments.reportPath : arguments.destination) = argv[++i];
        } else if ((argument == "-j" || argument == "--jobs") && i + 1 < argc) {
            if (!ParseJobCount(argv[++i], arguments.jobs)) {
                std::fprintf(stderr, "quorvex-repair: %s: not a number of jobs from 0 to %d\n%s",
                    EscapedForTerminal(argv[i]).c_str(), kMaxJobs, kUsage);
                return kExitUsage;
            }
        } else {
            // An option that takes a value lands here only when it is the last argument. It then
            // gets "needs a value" rather than "unknown option".
            const bool needsValue = argument == "-o" || argument == "--output" || argument == "--report"
                || argument == "-j" || argument == "--jobs";
            std::fprintf(stderr, "quorvex-repair: %s: %s\n%s", EscapedForTerminal(argument).c_str(),
                needsValue ? "needs a value" : "unknown option", kUsage);
            return kExitUsage;
        }
    }
    if (arguments.files.empty()) {
        std::fprintf(stderr, "quorvex-repair: no file given\n%s", kUsage);
        return kExitUsage;
    }
    return -1;
}

// A relative path is joined to the working folder. getcwd(nullptr, 0) allocates its result, hence
// the free. If getcwd fails, the path is returned as it was given.
std::string AbsolutePath(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    char* cwd = getcwd(nullptr, 0);
    const std::string absolute = cwd != nullptr ? JoinPath(cwd, path) : path;
    std::free(cwd);
    return absolute;
}

// Why a given file cannot be repaired at all, or empty text when it can be read.
std::string WhyUnreadable(const std::string& file)
{
    // A failed stat gives the system's reason, such as a missing file. access then checks read
    // permission, so a file that exists but cannot be opened is turned away before the run starts.
    struct stat info { };
    if (stat(file.c_str(), &info) != 0)
        return std::strerror(errno);
    if (S_ISDIR(info.st_mode))
        return "is a folder, not a document";
    if (access(file.c_str(), R_OK) != 0)
        return std::string("cannot be read: ") + std::strerror(errno);
    return {};
}

// Files that can be read stay; each other one gets a line saying why and is kept in rejected.
std::vector<std::string> ReadableInputs(
    const std::vector<std::string>& files, std::vector<RejectedInput>& rejected)
{
    // Readable files keep their order and are made absolute. Rejected ones keep the path as typed,
    // and that path is what the report shows.
    std::vector<std::string> readable;
    for (const std::string& file : files) {
        const std::string why = WhyUnreadable(file);
        if (why.empty()) {
            readable.push_back(AbsolutePath(file));
        } else {
            std::fprintf(stderr, "quorvex-repair: %s: %s\n", EscapedForTerminal(file).c_str(), why.c_str());
            rejected.push_back({ file, why });
        }
    }
    return readable;
}

// The report is written on every way out once the arguments were read.
class ReportOnExit {
public:
    ReportOnExit(const Arguments& arguments, const std::vector<RejectedInput>& rejected)
        : m_arguments(arguments)
        , m_rejected(rejected)
    {
    }
    // Called with only an exit code, the report lists just the rejected inputs, with default
    // counts. A report that cannot be written is announced but does not change the exit code.
    int Finish(int exitCode, const RepairJob& job = {}, const RunCounts& counts = {}) const
    {
        if (!m_arguments.reportPath.empty()
            && !WriteRunReport(m_arguments.reportPath, job, m_rejected, counts))
            std::fprintf(stderr, "quorvex-repair: cannot write the report %s\n",
                EscapedForTerminal(m_arguments.reportPath).c_str());
        return exitCode;
    }

private:
    const Arguments& m_arguments;
    const std::vector<RejectedInput>& m_rejected;
};

} // namespace

int main(int argc, char** argv)
{
    // Made first, so every thread started later (the lanes' offices, the worker) inherits the
    // blocked signal mask.
    SignalWatcher stopSignals;
    Arguments arguments;
    // ParseArguments returns -1 to mean "go on"; any other value is the exit code.
    if (const int exitCode = ParseArguments(argc, argv, arguments); exitCode >= 0)
        return exitCode;
    std::vector<RejectedInput> rejected;
    const ReportOnExit report(arguments, rejected);
    const std::vector<std::string> inputs = ReadableInputs(arguments.files, rejected);
    // A signal that came while the inputs were checked stops the run before any folder or office
    // is touched.
    if (inputs.empty() || stopSignals.StopRequested())
        return report.Finish(kExitSomeFailed);

    // The trailing separator is added before the destination is checked and the run folder is
    // built from it.
    const std::string destination = WithTrailingSeparator(AbsolutePath(arguments.destination));
    if (const std::string why = WhyDestinationIsUnusable(destination); !why.empty()) {
        std::fprintf(
            stderr, "quorvex-repair: %s: %s\n", EscapedForTerminal(destination).c_str(), why.c_str());
        return report.Finish(kExitSomeFailed);
    }
    // Carved candidates are damaged pictures by nature: the decoders' complaints are noise.
    QLoggingCategory::setFilterRules("qt.gui.imageio*=false");
    QtImageComponent images;
    NoOfficeTimer timer;
    // Each lane gets its own LibreOfficeBackend from the factory. The jobs count decides how many
    // lanes there are.
    RepairLanes lanes(
        ResolveJobCount(arguments.jobs), [] { return std::make_unique<LibreOfficeBackend>(); }, images,
        timer);
    // The first lane's office answers the checks for an office that is already running or missing.
    OfficeBackend& office = lanes.Lane(0).Office();
    if (IsWordRunning(office)) {
        std::fprintf(stderr, "quorvex-repair: %s\n", kMessageOfficeRunning);
        return report.Finish(kExitSomeFailed);
    }
    // The result of CreateFolderPath is not used. The check that follows is what catches a run
    // folder that could not be made or written.
    const std::string runFolder = MakeRunFolderPath(destination);
    CDirectoryManager().CreateFolderPath(runFolder);
    if (const std::string why = WhyDestinationIsUnusable(runFolder); !why.empty()) {
        std::fprintf(stderr, "quorvex-repair: the run folder %s %s\n", EscapedForTerminal(runFolder).c_str(),
            why.c_str());
        return report.Finish(kExitSomeFailed);
    }
    // A missing office only warns: the run goes on with what can be done without it.
    if (!IsWordInstalled(office))
        std::fprintf(stderr, "quorvex-repair: %s\n", kMessageOfficeMissing);

    RepairJob job(inputs, runFolder);
    // The progress bar is drawn only when stderr is a terminal, so redirected output gets only the
    // file lines.
    TerminalEvents events(job, stdout, stderr, isatty(STDERR_FILENO) != 0, arguments.verbose);
    RepairWorker worker(job, lanes.Dispatchers(), events);
    // A stop cuts the office calls in flight short: the files in progress end "Stopped".
    stopSignals.OnStopRequest([&worker, &lanes] {
        worker.RequestInterruption();
        lanes.InterruptOffices();
    });

    std::printf("Repairing %zu file(s) into %s\n", inputs.size(), EscapedForTerminal(runFolder).c_str());
    worker.Run();
    // The action captures worker and lanes, which are destroyed before stopSignals. Clearing it
    // keeps a late signal from reaching them.
    stopSignals.OnStopRequest({});

    // Any rejected input, and any status other than kStatusDone (a stopped file too), makes the
    // run exit with 1.
    bool allRepaired = rejected.empty();
    for (const std::string& status : job.statuses)
        allRepaired = allRepaired && status == kStatusDone;
    std::printf("Outputs are in %s\n", EscapedForTerminal(runFolder).c_str());
    std::printf("%s\n", RunSummary(job).c_str());
    return report.Finish(allRepaired ? kExitAllRepaired : kExitSomeFailed, job,
        RunCounts { lanes.Count(), lanes.OfficeStarts(), lanes.OfficeRestarts() });
}
