#include "common/byte_order.h"

#include <gtest/gtest.h>

#include <array>

namespace quorvex {
namespace {

TEST(ByteOrder, ReadsLittleEndianFieldsInsideTheSpanOnly)
{
    const std::array<std::uint8_t, 9> bytes = { 0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0x7F };
    const ByteSpan span(bytes);
    EXPECT_EQ(ReadU16LE(span, 0), 0xCFD0);
    EXPECT_EQ(ReadU32LE(span, 0), 0xE011CFD0u);
    EXPECT_EQ(ReadU64LE(span, 0), 0xE11AB1A1E011CFD0ull);
    EXPECT_EQ(ReadU16LE(span, 7), 0x7FE1);
    EXPECT_EQ(ReadU16LE(span, 8), std::nullopt);
    EXPECT_EQ(ReadU32LE(span, 6), std::nullopt);
    EXPECT_EQ(ReadU64LE(span, 2), std::nullopt);
    EXPECT_EQ(ReadU32LE(span, SIZE_MAX - 1), std::nullopt); // no wrap-around
    EXPECT_EQ(ReadU16LE(ByteSpan {}, 0), std::nullopt);
}

TEST(ByteOrder, WritesRoundTripAndRefuseFieldsThatDoNotFit)
{
    std::array<std::uint8_t, 6> bytes {};
    EXPECT_TRUE(WriteU32LE(bytes, 2, 0x04034B50));
    EXPECT_EQ(bytes[2], 0x50);
    EXPECT_EQ(bytes[5], 0x04);
    EXPECT_TRUE(WriteU16LE(bytes, 0, 0xBEEF));
    EXPECT_EQ(ReadU16LE(bytes, 0), 0xBEEF);
    EXPECT_FALSE(WriteU32LE(bytes, 3, 1));
    EXPECT_FALSE(WriteU16LE(bytes, 5, 1));
    EXPECT_EQ(bytes[5], 0x04);

    std::array<std::uint8_t, 8> wide {};
    StoreU64LE(wide.data(), 0x0102030405060708ull);
    EXPECT_EQ(LoadU64LE(wide.data()), 0x0102030405060708ull);
    EXPECT_EQ(wide[0], 0x08);
}

} // namespace
} // namespace quorvex
