// Several workers in one run, and several runs of one user at once, with the real LibreOffice
// and the command-line front.

#include "support/scratch_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

namespace quorvex {
namespace {

using test::ReadFile;
using test::ScratchFolder;

// Five sample files with both kinds of name. The tests rely on there being five: the log numbers
// run 1 to 5, and the runs must report "5 repaired".
const std::vector<std::string> kSamples = { "letter.doc", "letter-truncated.docx", "letter-zeroed-header.doc",
    "letter.docx", "letter-truncated.doc" };

// One run of quorvex-repair in the background, with its own temporary folder and office
// register unless it is told to share another run's.
class ProgramRun {
public:
    // The constructor forks at once, so the program is already running when it returns. The child
    // replaces itself with a shell that runs the command, and it exits with 127 only if execl
    // itself fails.
    ProgramRun(const ScratchFolder& home, const std::string& name, const std::string& options,
        const std::vector<std::string>& inputs)
        : m_log(home / (name + ".log"))
        , m_report(home / (name + ".json"))
    {
        // TMPDIR and XDG_RUNTIME_DIR point inside the scratch home, which is what
        // ExpectNothingLeftBehind checks later. "exec" makes the shell become env, and env becomes
        // the program, so m_pid is the program's own pid and a signal sent to it reaches the
        // program, not a shell. Paths are wrapped in single quotes without escaping, so they must
        // not contain a single quote.
        const std::string command = "exec env TMPDIR='" + home / "tmp" + "' XDG_RUNTIME_DIR='"
            + home / "runtime" + "' " QUORVEX_REPAIR " " + options + " -o '" + home / name + "' --report '"
            + m_report + "'" + QuotedList(inputs) + " >'" + m_log + "' 2>&1";
        m_pid = fork();
        if (m_pid == 0) {
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    // A run that was never waited for is killed and reaped here, so an ASSERT that returns early
    // leaves no program behind. Wait sets m_pid to -1, so a finished run is not signalled.
    ~ProgramRun()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    // Turns the wait status into a shell-style code: the exit status if the program exited,
    // otherwise 128 plus the signal number, e.g. 128 + 9 = 137 for SIGKILL.
    int Wait()
    {
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    pid_t Pid() const { return m_pid; }
    // The log can be read before the shell has created its file, so a missing log reads as empty
    // instead of failing.
    std::string Log() const { return std::filesystem::exists(m_log) ? ReadFile(m_log) : std::string(); }
    std::string Report() const { return ReadFile(m_report); }
    // Polls the log every 50 ms for up to 2400 tries, about two minutes, and gives false if the
    // text never appears.
    bool WaitForLog(const std::string& text) const
    {
        for (int i = 0; i < 2400; ++i) {
            if (Log().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    // Each path gets a leading space and single quotes, so {"a", "b"} becomes " 'a' 'b'", which
    // goes straight after the report path in the command.
    static std::string QuotedList(const std::vector<std::string>& paths)
    {
        std::string list;
        for (const std::string& path : paths)
            list += " '" + path + "'";
        return list;
    }

    std::string m_log;
    std::string m_report;
    pid_t m_pid = -1;
};

std::vector<std::string> SamplePaths()
{
    std::vector<std::string> paths;
    for (const std::string& name : kSamples)
        paths.push_back(std::string(QUORVEX_SAMPLES_DIR) + "/" + name);
    return paths;
}

// The numbers of the lines "[k/n] path: status" in the order the log shows them.
std::vector<int> LineNumbers(const std::string& log)
{
    std::vector<int> numbers;
    // Takes the k of each "[k/n] " in log order, repeats included, so the sequence shows both the
    // order and how often each file was logged.
    const std::regex line(R"(\[(\d+)/\d+\] )");
    for (auto match = std::sregex_iterator(log.begin(), log.end(), line); match != std::sregex_iterator();
         ++match)
        numbers.push_back(std::stoi((*match)[1]));
    return numbers;
}

// Finds the first "key": digits by regex, not by parsing JSON. A missing key gives -1, so an
// absent counter fails the equality checks instead of throwing. The key goes into the pattern
// unescaped, and only one space after the colon matches.
int JsonNumber(const std::string& json, const std::string& key)
{
    std::smatch match;
    if (!std::regex_search(json, match, std::regex("\"" + key + "\": (\\d+)")))
        return -1;
    return std::stoi(match[1]);
}

// The report with the run folder's own name taken out, so that two runs compare.
std::string ReportWithoutRunFolder(std::string report, const std::string& runFolder)
{
    // Replaces each occurrence of the run folder, e.g. ".../two/Rec/letter.doc/" becomes
    // "<run>/letter.doc/". The search restarts from the beginning each time, and it ends because
    // "<run>/" cannot contain the folder path.
    for (std::size_t at; (at = report.find(runFolder)) != std::string::npos;)
        report.replace(at, runFolder.size(), "<run>/");
    // These counters differ between runs with different worker counts, so key and value are
    // removed before comparing; the tests check them on their own with JsonNumber.
    report = std::regex_replace(report, std::regex("\"(workers|officeStarts|officeRestarts)\": \\d+"), "");
    return report;
}

class ParallelRunsTest : public ::testing::Test {
protected:
    // Each test gets fresh tmp and runtime folders under its own ScratchFolder, because ProgramRun
    // points TMPDIR and XDG_RUNTIME_DIR at them; mode 0700 gives access to the owner only.
    void SetUp() override
    {
        mkdir((home / "tmp").c_str(), 0700);
        mkdir((home / "runtime").c_str(), 0700);
    }
    // Anything a run created under TMPDIR, such as temporary folders or office data, must be gone
    // once the runs have ended.
    void ExpectNothingLeftBehind() const
    {
        EXPECT_THAT(test::FilesUnder(home / "tmp/"), ::testing::IsEmpty()) << "temporary folders and offices";
    }
    ScratchFolder home;
};

// The same inputs are run with one worker and then with two, one after the other, so any
// difference comes from the worker count alone. In input order, each of the numbers 1 to 5 appears
// twice, back to back.
TEST_F(ParallelRunsTest, TwoWorkersGiveTheSameFilesAndReportInInputOrderWithOneOfficeEach)
{
    const std::vector<std::string> inputs = SamplePaths();
    ProgramRun one(home, "one", "--jobs 1", inputs);
    ASSERT_EQ(one.Wait(), 0) << one.Log();
    ProgramRun two(home, "two", "--jobs 2", inputs);
    ASSERT_EQ(two.Wait(), 0) << two.Log();

    EXPECT_THAT(LineNumbers(two.Log()), ::testing::ElementsAre(1, 1, 2, 2, 3, 3, 4, 4, 5, 5)) << two.Log();
    EXPECT_EQ(test::FilesUnder(home / "two/Rec/"), test::FilesUnder(home / "one/Rec/"));
    EXPECT_EQ(ReportWithoutRunFolder(two.Report(), home / "two/Rec/"),
        ReportWithoutRunFolder(one.Report(), home / "one/Rec/"));
    // A healthy batch keeps each worker's office warm from file to file.
    EXPECT_EQ(JsonNumber(one.Report(), "workers"), 1);
    EXPECT_EQ(JsonNumber(one.Report(), "officeStarts"), 1) << one.Report();
    EXPECT_EQ(JsonNumber(two.Report(), "workers"), 2);
    EXPECT_EQ(JsonNumber(two.Report(), "officeStarts"), 2) << two.Report();
    // No restarts: the two offices counted in officeStarts served all five files.
    EXPECT_EQ(JsonNumber(two.Report(), "officeRestarts"), 0);
    ExpectNothingLeftBehind();
}

// Both runs are forked before either is waited for, so they overlap under one user and one TMPDIR.
// Both must repair all five files and leave nothing behind.
TEST_F(ParallelRunsTest, TwoRunsOfOneUserAtOnceBothFinish)
{
    const std::vector<std::string> inputs = SamplePaths();
    ProgramRun first(home, "first", "", inputs);
    ProgramRun second(home, "second", "", inputs);
    EXPECT_EQ(first.Wait(), 0) << first.Log();
    EXPECT_EQ(second.Wait(), 0) << second.Log();
    for (const ProgramRun* run : { &first, &second })
        EXPECT_THAT(run->Log(), ::testing::HasSubstr("5 repaired, 0 failed"));
    ExpectNothingLeftBehind();
}

TEST_F(ParallelRunsTest, AStopEndsEveryWorkerAfterItsCurrentFile)
{
    std::vector<std::string> inputs = SamplePaths();
    // Doubled to ten files, so with two workers some are still waiting when the stop comes.
    inputs.insert(inputs.end(), inputs.begin(), inputs.end());
    ProgramRun run(home, "stopped", "--jobs 2", inputs);
    // SIGINT is sent only after some file shows ": Processing...", so the stop arrives while a
    // worker is busy.
    ASSERT_TRUE(run.WaitForLog(": Processing..."));
    kill(run.Pid(), SIGINT);
    // The run must end by itself with status 1; had the signal killed it, Wait would give 128 + 2
    // = 130.
    EXPECT_EQ(run.Wait(), 1) << run.Log();
    EXPECT_THAT(run.Log(), ::testing::HasSubstr("Saving process aborted by user."));
    const std::string report = run.Report();
    int started = 0;
    // Counts the report entries whose status shows the file was started. Each search resumes one
    // past the last match.
    for (const char* status : { "Done", "Stopped", "Failed" }) {
        for (std::size_t at = 0;
             (at = report.find(std::string("\"status\": \"") + status + "\"", at)) != std::string::npos; ++at)
            ++started;
    }
    EXPECT_LE(started, 4) << "each worker finishes the file it has, and at most one more that it had taken\n"
                          << report;
    // At least one file must still be Pending, which shows that the stop cut the batch short.
    EXPECT_NE(report.find("\"status\": \"Pending\""), std::string::npos) << report;
    ExpectNothingLeftBehind();
}

} // namespace
} // namespace quorvex
