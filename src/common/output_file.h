#pragma once

// A file the program writes, with a 64 KiB buffer and a sticky error: callers write freely
// and learn at Close() whether every byte reached the disk.

#include "common/input_file.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

class OutputFile {
public:
    enum class Mode {
        CreateNew, // fails if the name exists (fresh temporary names)
        CreateOrReplace // truncates an existing file; a symbolic link at the name is refused
    };

    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool Create(const std::string& path, Mode mode = Mode::CreateNew);
    bool IsOpen() const { return m_fd >= 0; }
    void Write(std::span<const std::uint8_t> bytes);
    void Write(std::string_view bytes);
    // Writes as a text-mode file does: every line feed becomes CR LF.
    void WriteTextMode(std::string_view bytes);
    // Appends length bytes of the source from offset (to its end by default): copied by the
    // kernel where it can copy between the two files and no limit is set, else read and
    // written here.
    void WriteContentsOf(
        const InputFile& source, std::uint64_t offset = 0, std::uint64_t length = UINT64_MAX);
    // Writes bytes over what was written at offset (flushing first); false when it could not.
    bool Overwrite(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    // Drops everything written from offset on (flushing first); the next write goes there.
    bool Truncate(std::uint64_t offset);
    // True while the file is open and every write so far reached it.
    bool Ok() const { return m_fd >= 0 && !m_failed; }
    // Flushes and closes; false when any write failed or the file was never opened.
    bool Close();

    // Bytes past limit are dropped rather than written; LimitReached() tells that some were.
    // No limit until one is set; Create() clears it.
    void SetLimit(std::uint64_t limit) { m_limit = limit; }
    bool LimitReached() const { return m_limitReached; }
    std::uint64_t BytesWritten() const { return m_written; }

private:
    void Flush();

    int m_fd = -1;
    bool m_failed = false;
    std::vector<std::uint8_t> m_buffer;
    std::uint64_t m_limit = UINT64_MAX;
    std::uint64_t m_written = 0;
    bool m_limitReached = false;
};

// Creates or replaces path with bytes; false when it could not be written completely.
bool WriteWholeFile(const std::string& path, std::string_view bytes);

} // namespace quorvex

namespace quorvex {

// Copies from into to, replacing an existing file: the copy is written under a fresh name
// beside `to` and renamed into place, so `to` never holds a half-written file. False when
// anything failed (and then nothing is left under the fresh name).
bool CopyFileReplacing(const std::string& from, const std::string& to);

// Copies the whole of an open source into a new file at path (never over an existing file);
// a copy that failed part way is removed.
bool CopyIntoNewFile(const InputFile& source, const std::string& path);

// Copies from into to only when no file of that name exists; an existing file stays as it
// is. False when nothing was copied; a copy that failed part way is removed.
bool CopyFileToNewName(const std::string& from, const std::string& to);

} // namespace quorvex
