/*
 * Checks the little-endian load, store and bounded write helpers. Loads take the lowest byte as
 * least significant, and WriteU16LE and WriteU32LE return false without writing when the field
 * would run past the array.
 */
#include "common/byte_order.h"

#include <gtest/gtest.h>

#include <array>

namespace quorvex {
namespace {

TEST(ByteOrder, LoadsLittleEndianFieldsWithTheTopBitSet)
{
    const std::array<std::uint8_t, 8> bytes = { 0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1 };
    EXPECT_EQ(LoadU16LE(bytes.data()), 0xCFD0);
    EXPECT_EQ(LoadU32LE(bytes.data()), 0xE011CFD0u);
    EXPECT_EQ(LoadU64LE(bytes.data()), 0xE11AB1A1E011CFD0ull);
}

TEST(ByteOrder, WritesRoundTripAndRefuseFieldsThatDoNotFit)
{
    std::array<std::uint8_t, 6> bytes {};
    EXPECT_TRUE(WriteU32LE(bytes, 2, 0x04034B50));
    EXPECT_EQ(bytes[2], 0x50);
    EXPECT_EQ(bytes[5], 0x04);
    EXPECT_TRUE(WriteU16LE(bytes, 0, 0xBEEF));
    EXPECT_EQ(LoadU16LE(bytes.data()), 0xBEEF);
    // At offset 3 a 4-byte field would need bytes 3 to 6 of a 6-byte array, so it is refused.
    EXPECT_FALSE(WriteU32LE(bytes, 3, 1));
    EXPECT_FALSE(WriteU16LE(bytes, 5, 1));
    EXPECT_FALSE(WriteU32LE(bytes, SIZE_MAX - 1, 1)); // no wrap-around
    // The refused writes left the byte from the first write untouched.
    EXPECT_EQ(bytes[5], 0x04);

    std::array<std::uint8_t, 8> wide {};
    StoreU64LE(wide.data(), 0x0102030405060708ull);
    EXPECT_EQ(LoadU64LE(wide.data()), 0x0102030405060708ull);
    EXPECT_EQ(wide[0], 0x08);
}

} // namespace
} // namespace quorvex
