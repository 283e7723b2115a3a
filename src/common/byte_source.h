#pragma once

// Positioned reads of bytes that need not be one file: a window of a file, bytes in memory, or
// one source after another.

#include "common/input_file.h"

#include <cstdint>
#include <span>

namespace quorvex {

// Positioned reads of one stream of bytes.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t Size() const = 0;
    // Up to buffer.size() bytes at offset; fewer at the end.
    virtual std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) const = 0;
};

class SpanSource final : public ByteSource {
public:
    explicit SpanSource(std::span<const std::uint8_t> bytes)
        : m_bytes(bytes)
    {
    }
    std::uint64_t Size() const override { return m_bytes.size(); }
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) const override;

private:
    std::span<const std::uint8_t> m_bytes;
};

// A window [offset, offset + length) of an open file.
class FileSource final : public ByteSource {
public:
    FileSource(const InputFile& file, std::uint64_t offset, std::uint64_t length)
        : m_file(file)
        , m_offset(offset)
        , m_length(length)
    {
    }
    std::uint64_t Size() const override { return m_length; }
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) const override;

private:
    const InputFile& m_file;
    std::uint64_t m_offset;
    std::uint64_t m_length;
};

// One source after another.
class JoinedSource final : public ByteSource {
public:
    JoinedSource(const ByteSource& first, const ByteSource& second)
        : m_first(first)
        , m_second(second)
    {
    }
    std::uint64_t Size() const override { return m_first.Size() + m_second.Size(); }
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) const override;

private:
    const ByteSource& m_first;
    const ByteSource& m_second;
};

} // namespace quorvex
