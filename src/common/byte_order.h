#pragma once

// Little-endian field access. Damaged files are read field by field with the loads below,
// each after its caller has made sure that the field lies inside the bytes it has, never by
// copying bytes into packed structures.

#include <cstddef>
#include <cstdint>
#include <span>

namespace quorvex {

using ByteSpan = std::span<const std::uint8_t>;
using MutableByteSpan = std::span<std::uint8_t>;

// Unchecked loads: the caller has already made sure that the bytes are there.
inline std::uint16_t LoadU16LE(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t LoadU32LE(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
        | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::uint64_t LoadU64LE(const std::uint8_t* p)
{
    return static_cast<std::uint64_t>(LoadU32LE(p)) | (static_cast<std::uint64_t>(LoadU32LE(p + 4)) << 32);
}

inline void StoreU16LE(std::uint8_t* p, std::uint16_t value)
{
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
}

inline void StoreU32LE(std::uint8_t* p, std::uint32_t value)
{
    StoreU16LE(p, static_cast<std::uint16_t>(value));
    StoreU16LE(p + 2, static_cast<std::uint16_t>(value >> 16));
}

inline void StoreU64LE(std::uint8_t* p, std::uint64_t value)
{
    StoreU32LE(p, static_cast<std::uint32_t>(value));
    StoreU32LE(p + 4, static_cast<std::uint32_t>(value >> 32));
}

// Checked stores: false, and nothing written, when the field does not fit.
inline bool FieldFits(ByteSpan bytes, std::size_t offset, std::size_t width)
{
    return offset <= bytes.size() && width <= bytes.size() - offset;
}

inline bool WriteU16LE(MutableByteSpan bytes, std::size_t offset, std::uint16_t value)
{
    if (!FieldFits(bytes, offset, 2))
        return false;
    StoreU16LE(bytes.data() + offset, value);
    return true;
}

inline bool WriteU32LE(MutableByteSpan bytes, std::size_t offset, std::uint32_t value)
{
    if (!FieldFits(bytes, offset, 4))
        return false;
    StoreU32LE(bytes.data() + offset, value);
    return true;
}

} // namespace quorvex
