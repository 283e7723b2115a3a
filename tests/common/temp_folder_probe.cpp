// Helper program for the temporary folder tests: each test needs a process of its own whose
// private folder is made and removed, which a test process that has made its own cannot give.
//
//   temp_folder_probe                  prints the folder
//   temp_folder_probe plant TARGET     also plants a link to TARGET inside it
//   temp_folder_probe fork             a forked child exits first; prints whether the folder
//                                      survived that ("kept" or "lost")

#include "common/temp_folder.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    const std::string& folder = quorvex::TempFolderPath();
    std::ofstream(folder + "work.txt") << "temporary";
    std::printf("%s\n", folder.c_str());
    if (argc >= 3 && std::strcmp(argv[1], "plant") == 0) {
        if (symlink(argv[2], (folder + "planted").c_str()) != 0)
            return 3;
    }
    if (argc >= 2 && std::strcmp(argv[1], "fork") == 0) {
        std::fflush(stdout); // the child would print the buffered line again
        const pid_t child = fork();
        if (child == 0)
            std::exit(0); // runs the exit handlers, as a child that fails to exec would
        int status = 0;
        waitpid(child, &status, 0);
        std::printf("%s\n", access(folder.c_str(), F_OK) == 0 ? "kept" : "lost");
    }
    std::fflush(stdout);
    return 0;
}
