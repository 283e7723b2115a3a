/*
 * Each source clamps a read at its own end and returns how many bytes it copied, so a short count
 * means either the end or a read that stopped early.
 */
#include "common/byte_source.h"

#include <algorithm>
#include <cstring>

namespace quorvex {

std::size_t SpanSource::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) const
{
    if (offset >= m_bytes.size())
        return 0;
    const std::size_t n
        = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), m_bytes.size() - offset));
    std::memcpy(buffer.data(), m_bytes.data() + offset, n);
    return n;
}

std::size_t FileSource::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) const
{
    if (offset >= m_length)
        return 0;
    // Clamping to the window keeps a read from ever reaching file bytes past m_offset + m_length.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), m_length - offset));
    return m_file.ReadAt(m_offset + offset, buffer.first(n));
}

std::size_t JoinedSource::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) const
{
    std::size_t done = 0;
    if (offset < m_first.Size()) {
        done = m_first.ReadAt(offset, buffer);
        if (done < buffer.size() && offset + done < m_first.Size())
            return done; // the first source ended early
    }
    // With a first source of 100 bytes, offset 90 and 20 bytes asked, 10 come from the first and
    // the second is read at 0 for the rest; an offset of 120 reads the second at 20.
    const std::uint64_t at = offset + done - m_first.Size();
    return done + m_second.ReadAt(at, buffer.subspan(done));
}

} // namespace quorvex
