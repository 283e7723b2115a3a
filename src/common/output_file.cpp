/*
 * Writes files through a 64 KiB buffer; write failures collect in a sticky flag that Close
 * reports. Write applies the optional byte limit, then buffers small writes and sends large ones
 * straight to the descriptor. WriteContentsOf tries copy_file_range and falls back to reading
 * through InputFile; Overwrite and Truncate flush first, so buffered bytes land before positions
 * change. CopyIntoNewFile removes a failed copy, and CopyFileReplacing writes under a fresh name
 * and renames it over the target.
 */
#include "common/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quorvex {
namespace {

constexpr std::size_t kBufferSize = 65536;
// Each kernel copy call asks for at most 1 GiB, which keeps every request bounded.
constexpr std::size_t kKernelCopyStep = std::size_t { 1 } << 30;

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size)
{
    // write may accept only part of the data, so the loop continues from where it stopped. EINTR
    // retries; a zero or failed write returns false.
    while (size > 0) {
        const ssize_t done = write(fd, data, size);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        data += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

} // namespace

OutputFile::~OutputFile()
{
    (void)Close();
}

bool OutputFile::Create(const std::string& path, Mode mode)
{
    (void)Close();
    const int flags
        = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (mode == Mode::CreateNew ? O_EXCL : O_TRUNC);
    m_fd = open(path.c_str(), flags, 0644);
    // The failure flag, buffer, limit and count are all reset, so a reused object starts clean; a
    // failed open leaves the flag set.
    m_failed = m_fd < 0;
    m_buffer.clear();
    m_buffer.reserve(kBufferSize);
    m_limit = UINT64_MAX;
    m_written = 0;
    m_limitReached = false;
    return m_fd >= 0;
}

void OutputFile::Write(std::span<const std::uint8_t> bytes)
{
    if (m_fd < 0)
        return;
    // The limit cuts the incoming span. Example: with a limit of 100 and 90 written, a 30-byte
    // write keeps 10 bytes and sets LimitReached.
    if (bytes.size() > m_limit - m_written) {
        bytes = bytes.first(static_cast<std::size_t>(m_limit - m_written));
        m_limitReached = true;
    }
    // The count includes bytes still in the buffer, so Truncate and BytesWritten see them before
    // they reach the disk.
    m_written += bytes.size();
    // Flushing before a write that would overflow the buffer keeps the bytes in order; a write of
    // 64 KiB or more then bypasses the buffer.
    if (m_buffer.size() + bytes.size() > kBufferSize)
        Flush();
    if (bytes.size() >= kBufferSize) {
        m_failed |= !WriteAll(m_fd, bytes.data(), bytes.size());
        return;
    }
    m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
}

void OutputFile::Write(std::string_view bytes)
{
    Write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void OutputFile::WriteContentsOf(const InputFile& source, std::uint64_t offset, std::uint64_t length)
{
    if (m_fd < 0)
        return;
    // The buffer must reach the file first, because the kernel copy writes at the descriptor's
    // current position.
    Flush();
    auto from = static_cast<loff_t>(offset);
    std::uint64_t left = length;
    // The kernel copy is skipped when a limit is set, since it would bypass the cut that Write
    // applies.
    if (m_limit == UINT64_MAX) {
        while (left > 0) {
            const ssize_t done = copy_file_range(source.Descriptor(), &from, m_fd, nullptr,
                static_cast<std::size_t>(std::min<std::uint64_t>(left, kKernelCopyStep)), 0);
            if (done > 0) {
                m_written += static_cast<std::uint64_t>(done);
                left -= static_cast<std::uint64_t>(done);
                continue;
            }
            if (done < 0 && errno == EINTR)
                continue;
            // Zero is the end of the source, which is how the default length of UINT64_MAX stops.
            if (done == 0)
                return; // the end of the source
            // Files the kernel cannot copy between (other file systems, special files) are
            // copied below; any other error is the copy's.
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
                m_failed = true;
                return;
            }
            break;
        }
    }
    std::vector<std::uint8_t> buffer(kBufferSize);
    // The fallback resumes at from, which the kernel copy advanced past what it had already
    // copied. It writes through Write, so the limit applies.
    for (auto at = static_cast<std::uint64_t>(from); left > 0;) {
        const std::size_t got = source.ReadAt(at,
            std::span(buffer).first(static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()))));
        if (got == 0)
            break;
        Write(std::span(buffer).first(got));
        at += got;
        left -= got;
    }
}

bool OutputFile::Truncate(std::uint64_t offset)
{
    // Only a point within what was written can be cut to; the seek puts later writes at the new
    // end.
    if (m_fd < 0 || offset > m_written)
        return false;
    Flush();
    if (ftruncate(m_fd, static_cast<off_t>(offset)) != 0
        || lseek(m_fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
        m_failed = true;
        return false;
    }
    m_written = offset;
    m_limitReached = false;
    return true;
}

bool OutputFile::Overwrite(std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    if (m_fd < 0)
        return false;
    Flush();
    // pwrite leaves the descriptor's position alone, so appending resumes at the end after an
    // overwrite.
    while (!bytes.empty()) {
        const ssize_t done = pwrite(m_fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            m_failed = true;
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(done));
        offset += static_cast<std::uint64_t>(done);
    }
    return true;
}

// Example: "a\nb" becomes "a\r\nb"; text with no line feed is written unchanged.
void OutputFile::WriteTextMode(std::string_view bytes)
{
    for (std::size_t start = 0; start < bytes.size();) {
        const std::size_t lineFeed = bytes.find('\n', start);
        if (lineFeed == std::string_view::npos) {
            Write(bytes.substr(start));
            break;
        }
        Write(bytes.substr(start, lineFeed - start));
        Write(std::string_view("\r\n"));
        start = lineFeed + 1;
    }
}

void OutputFile::Flush()
{
    if (m_fd >= 0 && !m_buffer.empty())
        m_failed |= !WriteAll(m_fd, m_buffer.data(), m_buffer.size());
    m_buffer.clear();
}

bool OutputFile::Close()
{
    // A closed object reports false, so a second Close after a successful one also returns false.
    if (m_fd < 0)
        return false;
    Flush();
    // An error reported by close is also counted, since write errors can surface there.
    m_failed |= close(m_fd) != 0;
    m_fd = -1;
    return !m_failed;
}

bool WriteWholeFile(const std::string& path, std::string_view bytes)
{
    OutputFile out;
    if (!out.Create(path, OutputFile::Mode::CreateOrReplace))
        return false;
    out.Write(bytes);
    return out.Close();
}

} // namespace quorvex

#include "common/input_file.h"
#include "common/paths.h"

#include <cstdio>

namespace quorvex {

bool CopyIntoNewFile(const InputFile& source, const std::string& path)
{
    OutputFile out;
    if (!out.Create(path))
        return false;
    out.WriteContentsOf(source);
    // A failed copy is unlinked, so no partial file stays under the new name.
    if (!out.Close()) {
        (void)unlink(path.c_str());
        return false;
    }
    return true;
}

bool CopyFileReplacing(const std::string& from, const std::string& to)
{
    InputFile source;
    if (!source.Open(from))
        return false;
    // The temporary name sits in the target's folder, so rename normally stays within one file
    // system and replaces the target in one step.
    const std::string partial = to + ".partial-" + NewGuidName();
    if (!CopyIntoNewFile(source, partial))
        return false;
    if (std::rename(partial.c_str(), to.c_str()) != 0) {
        (void)unlink(partial.c_str());
        return false;
    }
    return true;
}

bool CopyFileToNewName(const std::string& from, const std::string& to)
{
    InputFile source;
    return source.Open(from) && CopyIntoNewFile(source, to);
}

} // namespace quorvex
