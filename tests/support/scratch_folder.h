#pragma once

#include "common/input_file.h"

#include <string>
#include <string_view>
#include <vector>

namespace quorvex::test {

// A fresh folder for one test inside the process's private temporary folder, removed with
// everything in it when the object goes.
class ScratchFolder {
public:
    enum class Reach { PrivateToProcess, OtherUsers };

    // OtherUsers places the folder directly in the system temporary folder (still a fresh
    // mkdtemp name), for tests that hand it to another user.
    explicit ScratchFolder(Reach reach = Reach::PrivateToProcess);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // The folder, ending with a separator.
    const std::string& Path() const { return m_path; }
    std::string operator/(std::string_view name) const { return m_path + std::string(name); }

private:
    std::string m_path;
};

void WriteFile(const std::string& path, std::string_view content);

// Every regular file below folder, as paths relative to it, sorted; empty when it is missing.
std::vector<std::string> FilesUnder(const std::string& folder);
std::string ReadFile(const std::string& path);

// The file opened for reading (not open when it cannot be).
InputFile OpenedInput(const std::string& path);

} // namespace quorvex::test
