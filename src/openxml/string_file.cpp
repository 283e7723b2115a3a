/*
 * Serves a sliding 1 MiB window over the source file, so searches, peeks and copies each read only
 * the windows they touch. BytesFrom returns the buffered bytes from an offset and calls Refill
 * when the offset lies outside the window. Search, PeekAcross and CopySegment all walk the source
 * window by window through it, so each call can move the shared window under a view returned
 * earlier. Copies go to the destination in text mode.
 */
#include "openxml/string_file.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace quorvex {

CStringFile::CStringFile(const InputFile& source, OutputFile* destination)
    : m_source(source)
    , m_destination(destination)
    , m_buffer(kWindowSize)
{
}

std::span<const std::uint8_t> CStringFile::Refill(std::uint64_t offset)
{
    m_windowStart = offset;
    // A read at or past the end of the source gives a window of size zero; BytesFrom then returns
    // an empty span, which every loop here takes as the end of the source.
    m_windowSize = m_source.ReadAt(offset, m_buffer);
    return std::span(m_buffer).first(m_windowSize);
}

std::int64_t CStringFile::Search(std::uint8_t byte, std::int64_t start)
{
    const auto length = static_cast<std::int64_t>(m_source.Length());
    // A start at or past the end of the source finds nothing, without a read.
    if (start < 0 || length - start <= 0)
        return -1;
    for (auto offset = static_cast<std::uint64_t>(start); offset < m_source.Length();) {
        const auto bytes = BytesFrom(offset);
        if (bytes.empty())
            return -1;
        if (const void* hit = std::memchr(bytes.data(), byte, bytes.size()))
            return static_cast<std::int64_t>(offset + (static_cast<const std::uint8_t*>(hit) - bytes.data()));
        offset += bytes.size();
    }
    return -1;
}

std::string_view CStringFile::PeekAcross(std::int64_t offset, std::size_t count)
{
    if (offset < 0)
        return {};
    auto bytes = BytesFrom(static_cast<std::uint64_t>(offset));
    // When all count bytes lie in the window, or the source ends at offset, the result is a view
    // of the buffer, shorter than count only at the end.
    if (bytes.size() >= count || bytes.empty())
        return { reinterpret_cast<const char*>(bytes.data()), std::min(count, bytes.size()) };
    // The buffer ends first: read on from the source.
    m_peeked.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    while (m_peeked.size() < count) {
        bytes = BytesFrom(static_cast<std::uint64_t>(offset) + m_peeked.size());
        if (bytes.empty())
            break;
        m_peeked.append(
            reinterpret_cast<const char*>(bytes.data()), std::min(count - m_peeked.size(), bytes.size()));
    }
    // The result views m_peeked, so the next peek that crosses a window's end overwrites it.
    return m_peeked;
}

bool CStringFile::CopySegment(std::int64_t offset, std::int64_t length, bool newLine)
{
    if (m_destination == nullptr || offset < 0 || length < 0)
        return false;
    auto position = static_cast<std::uint64_t>(offset);
    auto left = static_cast<std::uint64_t>(length);
    // Only short segments get this check; one of kBufferSize bytes or more is copied as it is,
    // even if it begins with a zero byte.
    if (left < kBufferSize) {
        const auto first = BytesFrom(position);
        if (left == 0 || first.empty() || first[0] == 0)
            return false;
    }
    if (newLine)
        m_destination->Write(std::string_view("\r\n")); // a line feed in text mode
    while (left > 0) {
        const auto bytes = BytesFrom(position);
        if (bytes.empty())
            break;
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, bytes.size()));
        m_destination->WriteTextMode(std::string_view(reinterpret_cast<const char*>(bytes.data()), piece));
        position += piece;
        left -= piece;
    }
    // True even when the source ends before length bytes were copied.
    return true;
}

} // namespace quorvex
