#pragma once

// A reader over a source file with its own 1 MiB buffer, and an optional destination that
// segments of the source are copied to. Searches and copies look only at what they need,
// whatever the size of the source.

#include "common/input_file.h"
#include "common/output_file.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

class CStringFile {
public:
    // Segments shorter than this are checked before they are copied (see CopySegment).
    static constexpr std::size_t kBufferSize = 65536;
    static constexpr std::size_t kWindowSize = 1 << 20;

    CStringFile(const InputFile& source, OutputFile* destination);
    virtual ~CStringFile() = default;

    // The offset of the first `byte` at or after start, or -1.
    std::int64_t FindByte(std::uint8_t byte, std::int64_t start)
    {
        // Most text between two tags is empty: the search ends on its first byte.
        const auto at = static_cast<std::uint64_t>(start) - m_windowStart;
        if (start >= 0 && at < m_windowSize && m_buffer[static_cast<std::size_t>(at)] == byte)
            return start;
        return Search(byte, start);
    }

    // Copies length bytes from offset to the destination after one line feed (none when
    // newLine is false), written as a text-mode file writes (every line feed as CR LF). A
    // segment shorter than kBufferSize that is empty or starts with a zero byte writes nothing.
    // True when something was written.
    bool CopySegment(std::int64_t offset, std::int64_t length, bool newLine = true);

    // Up to count bytes from offset (fewer at the end of the source), valid until the next
    // call: a view of the buffer when they are all in it.
    std::string_view Peek(std::int64_t offset, std::size_t count)
    {
        const auto at = static_cast<std::uint64_t>(offset) - m_windowStart;
        if (offset >= 0 && at < m_windowSize && m_windowSize - at >= count)
            return { reinterpret_cast<const char*>(m_buffer.data()) + at, count };
        return PeekAcross(offset, count);
    }

private:
    // The buffered bytes [m_windowStart, m_windowStart + m_windowSize) of the source: a search
    // that starts inside them needs no new read.
    std::span<const std::uint8_t> BytesFrom(std::uint64_t offset)
    {
        const std::uint64_t at = offset - m_windowStart;
        if (at < m_windowSize)
            return std::span(m_buffer).subspan(
                static_cast<std::size_t>(at), m_windowSize - static_cast<std::size_t>(at));
        return Refill(offset);
    }
    // Reads the window that starts at offset.
    std::span<const std::uint8_t> Refill(std::uint64_t offset);
    // Peek where the bytes are not all in the buffer.
    std::string_view PeekAcross(std::int64_t offset, std::size_t count);
    // FindByte's search through the buffer and the reads after it.
    std::int64_t Search(std::uint8_t byte, std::int64_t start);

    const InputFile& m_source;
    OutputFile* m_destination;
    std::vector<std::uint8_t> m_buffer;
    std::uint64_t m_windowStart = 0;
    std::size_t m_windowSize = 0;
    std::string m_peeked; // bytes peeked across the buffer's end
};

} // namespace quorvex
