#pragma once

// A damaged input, opened for reading only. Reads are positioned (pread), so one open file
// serves several scans, and a read past the end simply returns fewer bytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quorvex {

class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Opens path read-only (never created, never truncated). False when it cannot be opened
    // or is not a regular file.
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

    // The length at the time of opening: every scan is bounded by it.
    std::uint64_t Length() const { return m_length; }

    // Reads up to buffer.size() bytes at offset; returns how many were read (fewer at the end
    // of the file or on a read error, never more).
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) const;

    int Descriptor() const { return m_fd; }

private:
    int m_fd = -1;
    std::uint64_t m_length = 0;
};

// True when path names a readable file whose first bytes are prefix.
bool FileStartsWith(const std::string& path, std::string_view prefix);

// True when path names a readable file with at least one byte.
bool FileHasContent(const std::string& path);

// The size of the file at path (not following a link), or 0 when there is none.
std::uint64_t FileSizeOf(const std::string& path);

} // namespace quorvex
