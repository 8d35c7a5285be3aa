/*
 * Checks the codec that stores a 4 x 4 block of gray pixels as two values and a 16-bit mask.
 * Single blocks are encoded against worked bytes and decoded again, then a whole image of two
 * blocks goes through EncodeBtc and DecodeBtc to fix the order of the blocks.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/pixels/BtcCodec.h"

namespace Kovrel {
namespace {

using Block = std::array<std::uint8_t, 4>;
using Values = std::array<std::uint8_t, 16>;

struct TBtcCase {
    const char* Name;
    Values Pixels;
    Block Expected;  // low, high, mask (low byte first)
};
class BtcBlockTest : public ::testing::TestWithParam<TBtcCase> {};

TEST_P(BtcBlockTest, EncodesTheMeansOfBothSides) {
    const TBtcCase& c = GetParam();
    const Block block = Detail::EncodeBtcBlock(c.Pixels);
    EXPECT_EQ(block, c.Expected);
    // Decoding gives each pixel the value of its side.
    const Values back = Detail::DecodeBtcBlock(block);
    // Bit i belongs to pixel i, counted row by row from the lowest bit of the first mask byte.
    const std::uint32_t mask = block[2] | block[3] << 8;
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(back[i], (mask >> i) & 1 ? block[1] : block[0]) << "pixel " << i;
}

Values Halves() {
    Values v{};
    // The mean is (8 x 10 + 8 x 200) div 16 = 105, so the odd pixels are high and each mask byte
    // is 10101010.
    for (int i = 0; i < 16; ++i) v[i] = i % 2 == 0 ? 10 : 200;
    return v;
}

Values Spread() {
    // Mean (0 + 1 + ... + 15) x 16 div 16 = 120: the pixels 8 to 15 (128 and up) are high.
    Values v{};
    for (int i = 0; i < 16; ++i) v[i] = static_cast<std::uint8_t>(i * 16);
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Worked, BtcBlockTest,
    ::testing::Values(TBtcCase{"TwoValues", Halves(), {10, 200, 0xAA, 0xAA}},
                      TBtcCase{"Flat",
                               [] {
                                   Values v;
                                   // No pixel lies above the mean of 77, so the high side is empty
                                   // and its value is 0.
                                   v.fill(77);
                                   return v;
                               }(),
                               {77, 0, 0, 0}},
                      // Low (0 + 16 + ... + 112) div 8 = 56, high (128 + ... + 240) div 8 = 184.
                      TBtcCase{"Spread", Spread(), {56, 184, 0x00, 0xFF}}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(BtcImageTest, BlocksRunRowByRowAcrossTheImage) {
    // 8 x 4 of Gray8: the left block flat 30, the right one 90 with its pixel 0 at 250.
    TImageGuard plain;
    ASSERT_TRUE(NewImage(8, 4, TPixelFormat::Gray8, plain.Get()));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) plain->Bits[y * 8 + x] = x < 4 ? 30 : 90;
    // The right block's mean becomes (250 + 15 x 90) div 16 = 100, so only its pixel 0 is high.
    plain->Bits[4] = 250;
    std::vector<std::uint8_t> bits(8, 0xEE);
    EncodeBtc(plain.Get(), bits, 8, 4, {});
    EXPECT_EQ(bits, (std::vector<std::uint8_t>{30, 0, 0, 0, 90, 250, 1, 0}));
    TImageGuard back;
    ASSERT_TRUE(NewImage(8, 4, TPixelFormat::Gray8, back.Get()));
    DecodeBtc(bits, 8, 4, back.Get(), {});
    // The round trip is exact because neither block holds more than two different values.
    EXPECT_EQ(std::vector<std::uint8_t>(back->Bits, back->Bits + back->Size),
              std::vector<std::uint8_t>(plain->Bits, plain->Bits + plain->Size));
}

}  // namespace
}  // namespace Kovrel
