/*
 * Runs the real LibreOffice as a blocking child process for tests. Both conversions share one
 * profile and HOME inside a libreoffice-test folder in the process's temporary folder. mkdir's
 * result is ignored, so that folder is reused once made. Success is judged only by whether the
 * expected output file exists; the exit status is never checked.
 */
#include "support/libreoffice.h"

#include "common/paths.h"
#include "common/temp_folder.h"
#include "support/scratch_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace quorvex::test {
namespace {

// arguments is taken by value so each string's data() gives the non-const char* that execvp's argv
// needs.
int RunSoffice(std::vector<std::string> arguments, const std::string& home)
{
    const pid_t child = fork();
    if (child == 0) {
        // The child's standard streams point at /dev/null, so office messages stay out of the test
        // output.
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, STDIN_FILENO);
        dup2(devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
        setenv("HOME", home.c_str(), 1);
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails, for instance when soffice is not on PATH.
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

std::vector<std::string> LibreOfficeTextOf(const std::vector<std::string>& inputs)
{
    const std::string base = TempFolderPath() + "libreoffice-test/";
    mkdir(base.c_str(), 0700);
    const std::string out = base + NewGuidName() + "/";
    mkdir(out.c_str(), 0700);
    std::vector<std::string> arguments = { "soffice", "-env:UserInstallation=file://" + base + "profile",
        "--headless", "--norestore", "--convert-to", "txt:Text (encoded):UTF8", "--outdir", out };
    // Inputs are copied under distinct names so that two inputs with one name both convert.
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // Input i becomes in<i>.doc, so its text is expected at in<i>.txt.
        const std::string copy = out + "in" + std::to_string(i) + ".doc";
        std::filesystem::copy_file(inputs[i], copy);
        arguments.push_back(copy);
    }
    RunSoffice(arguments, base + "home");
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::string text = out + "in" + std::to_string(i) + ".txt";
        texts.push_back(PathExists(text) ? ReadFile(text) : "<unreadable>");
    }
    return texts;
}

std::string LibreOfficeConvert(
    const std::string& input, const std::string& format, const std::string& outputFolder)
{
    const std::string base = TempFolderPath() + "libreoffice-test/";
    mkdir(base.c_str(), 0700);
    RunSoffice({ "soffice", "-env:UserInstallation=file://" + base + "profile", "--headless", "--norestore",
                   "--convert-to", format, "--outdir", outputFolder, input },
        base + "home");
    const std::string stem = std::filesystem::path(input).stem().string();
    // The extension is the format up to its first colon: "doc:MS Word 97" applied to report.docx
    // gives report.doc; a format without a colon is used whole.
    const std::string extension = format.substr(0, format.find(':'));
    const std::string output = (std::filesystem::path(outputFolder) / (stem + "." + extension)).string();
    return PathExists(output) ? output : std::string();
}

} // namespace quorvex::test
