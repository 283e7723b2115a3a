/*
 * Wraps a read-only descriptor together with the file length seen at opening. Open refuses
 * anything that is not a regular file, and ReadAt loops over pread, so reads never move a shared
 * file position. The move constructor and move assignment hand the descriptor over and leave the
 * source at -1 and 0, so only one object ever closes it. FileStartsWith and FileHasContent each
 * open a local InputFile that closes when it leaves scope; FileSizeOf calls lstat directly.
 */
#include "common/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace quorvex {

InputFile::~InputFile()
{
    Close();
}

InputFile::InputFile(InputFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_length(std::exchange(other.m_length, 0))
{
}

InputFile& InputFile::operator=(InputFile&& other) noexcept
{
    if (this != &other) {
        Close();
        m_fd = std::exchange(other.m_fd, -1);
        m_length = std::exchange(other.m_length, 0);
    }
    return *this;
}

bool InputFile::Open(const std::string& path)
{
    // Any earlier descriptor is released first, so reopening an object does not leak one.
    Close();
    // O_NONBLOCK: opening a named pipe must not wait for a writer; it is refused below.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat info { };
    // The type check runs on the open descriptor rather than the path, so the file checked is the
    // file later read; a directory, device or pipe is closed again and refused.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return false;
    }
    (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    m_fd = fd;
    // The length is fixed here, so growth of the file after opening is not seen through Length().
    m_length = static_cast<std::uint64_t>(info.st_size);
    return true;
}

void InputFile::Close()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
    m_length = 0;
}

std::size_t InputFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) const
{
    std::size_t done = 0;
    // pread may return fewer bytes than asked, so this loops. EINTR retries; zero (end of file) or
    // another error stops with what was read so far. Example: 100 bytes asked at offset 950 of a
    // 1000-byte file give 50.
    while (m_fd >= 0 && done < buffer.size()) {
        const ssize_t got
            = pread(m_fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

bool FileStartsWith(const std::string& path, std::string_view prefix)
{
    InputFile file;
    std::string head(prefix.size(), '\0');
    // A file shorter than prefix fails before the comparison, because its read comes back short.
    return file.Open(path)
        && file.ReadAt(0, std::span(reinterpret_cast<std::uint8_t*>(head.data()), head.size())) == head.size()
        && head == prefix;
}

bool FileHasContent(const std::string& path)
{
    InputFile file;
    return file.Open(path) && file.Length() > 0;
}

std::uint64_t FileSizeOf(const std::string& path)
{
    struct stat info { };
    // lstat reports a link's own size, not its target's; any failure maps to 0, the same as an
    // empty file.
    return lstat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

} // namespace quorvex
