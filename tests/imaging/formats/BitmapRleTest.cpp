/*
 * Checks the run-length coder and decoder on bare code streams, without any file around them.
 * Encoder tests compare exact bytes, the sizes of the blocks handed to the sink and what follows
 * when the sink refuses. Decoder tests start from a buffer filled with a marker value, so pixels
 * that a stream skips or never reaches stay visible in the result. The round trips join both
 * halves and decode bottom-up, because the encoder emits the last row first.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "imaging/formats/BitmapRle.h"

namespace Kovrel::Detail {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Gathers the encoder's blocks into one stream. The sink returns true to ask for more, so encoding
// here runs to its end.
Bytes Encode(const Bytes& pixels, std::int32_t width, std::int32_t height) {
    Bytes out;
    const TRleSink sink = [&out](std::span<const std::uint8_t> block) {
        out.insert(out.end(), block.begin(), block.end());
        return true;
    };
    EXPECT_TRUE(EncodeBitmapRle8(pixels, width, height, sink));
    return out;
}

// Sizes the buffer to exactly width x height and fills it beforehand, so the result also shows
// which pixels the stream left alone.
Bytes Decode(const Bytes& data, TBitmapRle kind, std::int32_t width, std::int32_t height,
             bool topDown = true, std::uint8_t fill = 0xEE) {
    Bytes pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), fill);
    EXPECT_TRUE(DecodeBitmapRle(data, kind, pixels, width, height, topDown));
    return pixels;
}

// ---- Encoder ----------------------------------------------------------------------------------

struct TEncodeCase {
    const char* Name;
    Bytes Row;
    Bytes Expected;  // the row's codes including the line end
};

class BitmapRleEncodeTest : public ::testing::TestWithParam<TEncodeCase> {};

TEST_P(BitmapRleEncodeTest, EncodesOneRow) {
    const TEncodeCase& c = GetParam();
    Bytes expected = c.Expected;
    // The table rows stop at the line end 0, 0; the end-of-bitmap code 0, 1 follows once per
    // image.
    expected.insert(expected.end(), {0, 1});
    EXPECT_EQ(Encode(c.Row, static_cast<std::int32_t>(c.Row.size()), 1), expected);
}

Bytes Repeat(std::size_t count, std::uint8_t value) { return Bytes(count, value); }

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Neighbours always differ, so Ramp(256) offers the encoder no run at all. Values wrap to 0 after
// 255.
Bytes Ramp(std::size_t count) {
    Bytes out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(i);
    return out;
}

// Counts are one byte, so 300 equal pixels split into 255 and 45. An absolute run also stops at
// 255 indices: Ramp(256) gives 0, 255, the indices 0 to 254, a zero that pads the odd count to 16
// bits, then the left-over pixel as 1, 255.
INSTANTIATE_TEST_SUITE_P(
    Rows, BitmapRleEncodeTest,
    ::testing::Values(
        TEncodeCase{"LiteralThenRun", {10, 11, 12, 13, 13, 13}, {0, 3, 10, 11, 12, 0, 3, 13, 0, 0}},
        TEncodeCase{"SinglePixel", {7}, {1, 7, 0, 0}},
        // One or two differing pixels are too short for an absolute run.
        TEncodeCase{"TwoDiffering", {1, 2}, {1, 1, 1, 2, 0, 0}},
        TEncodeCase{"PairsOfEqual", {4, 4, 5, 5}, {2, 4, 2, 5, 0, 0}},
        // The last pixel has no successor and so joins the literal.
        TEncodeCase{"LiteralToRowEnd", {1, 2, 3, 4}, {0, 4, 1, 2, 3, 4, 0, 0}},
        TEncodeCase{"RunOf300", Repeat(300, 9), {255, 9, 45, 9, 0, 0}},
        TEncodeCase{"LiteralOf256", Ramp(256), Concat({{0, 255}, Ramp(255), {0}, {1, 255, 0, 0}})}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(BitmapRleEncoder, WritesRowsBottomUpEachClosedByLineEnd) {
    // Width 1: each row is the pair 1, index and a line end; the last stored row comes first.
    const Bytes pixels = {5, 6, 7};
    EXPECT_EQ(Encode(pixels, 1, 3), (Bytes{1, 7, 0, 0, 1, 6, 0, 0, 1, 5, 0, 0, 0, 1}));
}

TEST(BitmapRleEncoder, HandsFullBuffersToTheSinkAndTheRestOnce) {
    // Pairs of equal indices: one (2, index) code per two pixels, about 10000 bytes in all.
    const std::int32_t width = 5000, height = 2;
    Bytes pixels(static_cast<std::size_t>(width * height));
    // Dividing by two makes the pairs, and the even width keeps a pair from straddling two rows.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i / 2);
    std::vector<std::size_t> blocks;
    Bytes all;
    const TRleSink sink = [&](std::span<const std::uint8_t> block) {
        blocks.push_back(block.size());
        all.insert(all.end(), block.begin(), block.end());
        return true;
    };
    ASSERT_TRUE(EncodeBitmapRle8(pixels, width, height, sink));
    ASSERT_GE(blocks.size(), 2u);
    // Every block but the last must be exactly full, and the last may be short but not empty.
    for (std::size_t i = 0; i + 1 < blocks.size(); ++i) EXPECT_EQ(blocks[i], kRleOutputBufferSize);
    EXPECT_GT(blocks.back(), 0u);
    EXPECT_LE(blocks.back(), kRleOutputBufferSize);
    EXPECT_EQ(Decode(all, TBitmapRle::Rle8, width, height, false), pixels);
}

TEST(BitmapRleEncoder, StopsAndFailsWhenTheSinkRefuses) {
    const Bytes pixels(20000, 0);
    int calls = 0;
    const TRleSink sink = [&](std::span<const std::uint8_t>) { return ++calls > 1 ? false : true; };
    Bytes noisy(20000);
    // Steps of 7 make neighbours differ, so the data does not shrink and fills more than one
    // buffer. The sink takes the first block and refuses the second; a count of 2 shows that no
    // third call follows.
    for (std::size_t i = 0; i < noisy.size(); ++i) noisy[i] = static_cast<std::uint8_t>(i * 7);
    EXPECT_FALSE(EncodeBitmapRle8(noisy, 200, 100, sink));
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(EncodeBitmapRle8(pixels, 200, 101, sink));  // too few pixels
}

TEST(BitmapRleEncoder, RoundTripsThroughTheDecoder) {
    // A fixed seed gives the same pixels on each run, so a failure can be repeated.
    std::mt19937 random(12345);
    for (const std::int32_t width : {1, 2, 3, 17, 256, 301}) {
        const std::int32_t height = 7;
        Bytes pixels(static_cast<std::size_t>(width * height));
        // Short runs and noise mixed, so every code path of the encoder is taken.
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = random() % 3 == 0 ? static_cast<std::uint8_t>(random() % 4)
                                          : static_cast<std::uint8_t>(i / 5);
        SCOPED_TRACE(width);
        // The last argument is false because the encoder writes the bottom row first.
        EXPECT_EQ(Decode(Encode(pixels, width, height), TBitmapRle::Rle8, width, height, false),
                  pixels);
    }
}

// ---- Decoder ----------------------------------------------------------------------------------

struct TDecodeCase {
    const char* Name;
    TBitmapRle Kind;
    std::int32_t Width, Height;
    Bytes Data;
    Bytes Expected;  // rows top to bottom, as stored top-down; 0xEE marks untouched pixels
};

class BitmapRleDecodeTest : public ::testing::TestWithParam<TDecodeCase> {};

TEST_P(BitmapRleDecodeTest, DecodesAndClips) {
    const TDecodeCase& c = GetParam();
    EXPECT_EQ(Decode(c.Data, c.Kind, c.Width, c.Height), c.Expected);
}

// Must equal the default fill of Decode, or untouched pixels in the table would no longer match.
constexpr std::uint8_t U = 0xEE;
constexpr TBitmapRle R8 = TBitmapRle::Rle8;
constexpr TBitmapRle R4 = TBitmapRle::Rle4;

// In the delta case the pixel 1 leaves the position at column 1, row 0; 0, 2, 1, 1 moves it to
// column 2, row 1, which is index 5 of the 3 x 3 buffer. Where an absolute run is too long for its
// row, the surplus indices and the padding are still consumed, so the next code is read from the
// right place.
INSTANTIATE_TEST_SUITE_P(
    Streams, BitmapRleDecodeTest,
    ::testing::Values(
        TDecodeCase{
            "Rle8RunsAndLineEnds", R8, 3, 2, {2, 5, 1, 6, 0, 0, 3, 7, 0, 1}, {5, 5, 6, 7, 7, 7}},
        TDecodeCase{"Rle8AbsoluteOddPadded",
                    R8,
                    4,
                    2,
                    {0, 3, 1, 2, 3, 0, 1, 4, 0, 0, 4, 9, 0, 1},
                    {1, 2, 3, 4, 9, 9, 9, 9}},
        TDecodeCase{
            "Rle8RunPastRowEndDropped", R8, 3, 2, {200, 1, 0, 0, 1, 2, 0, 1}, {1, 1, 1, 2, U, U}},
        TDecodeCase{"Rle8AbsolutePastRowEndDropped",
                    R8,
                    2,
                    2,
                    {0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 1, 9},
                    {1, 2, 9, U}},
        TDecodeCase{"Rle8DeltaSkipsPixels",
                    R8,
                    3,
                    3,
                    {1, 1, 0, 2, 1, 1, 1, 2, 0, 1},
                    {1, U, U, U, U, 2, U, U, U}},
        TDecodeCase{"Rle8DeltaPastImageEndStops", R8, 2, 2, {1, 3, 0, 2, 0, 9, 1, 4}, {3, U, U, U}},
        TDecodeCase{
            "Rle8DeltaPastRowEndClipped", R8, 2, 2, {0, 2, 250, 0, 1, 5, 0, 0, 1, 6}, {U, U, 6, U}},
        TDecodeCase{"Rle8AbsoluteCutByDataEnd", R8, 4, 1, {0, 6, 1, 2}, {1, 2, U, U}},
        TDecodeCase{"Rle8OddTrailingByteIgnored", R8, 2, 1, {2, 8, 3}, {8, 8}},
        TDecodeCase{"Rle8LinesPastLastRowIgnored", R8, 1, 1, {1, 1, 0, 0, 1, 2, 0, 0}, {1}},
        TDecodeCase{"Rle4NibblesAlternate", R4, 5, 1, {5, 0x12, 0, 1}, {1, 2, 1, 2, 1}},
        // 5 indices in 3 bytes, padded by one byte to 16 bits.
        TDecodeCase{"Rle4AbsolutePaddedOdd",
                    R4,
                    6,
                    1,
                    {0, 5, 0x12, 0x34, 0x50, 0, 1, 0x77, 0, 1},
                    {1, 2, 3, 4, 5, 7}},
        // 3 indices in 2 bytes: no padding.
        TDecodeCase{
            "Rle4AbsoluteEvenBytes", R4, 4, 1, {0, 3, 0xAB, 0xC0, 1, 0x99}, {10, 11, 12, 9}},
        TDecodeCase{"Rle4RunPastRowEndDropped", R4, 3, 1, {255, 0x34, 0, 1}, {3, 4, 3}}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(BitmapRleDecoder, BottomUpFillsTheLastRowFirst) {
    // The stream has no end code; running out of data ends decoding with success and leaves the
    // top row untouched.
    EXPECT_EQ(Decode({1, 1, 0, 0, 1, 2}, R8, 1, 3, false), (Bytes{U, 2, 1}));
}

TEST(BitmapRleDecoder, RefusesABufferSmallerThanTheImage) {
    Bytes pixels(5, 0);
    // A 3 x 2 image needs six bytes and the buffer has five. The zero width is refused too, and
    // the last check shows that neither call wrote anything.
    EXPECT_FALSE(DecodeBitmapRle(Bytes{1, 1}, R8, pixels, 3, 2, true));
    EXPECT_FALSE(DecodeBitmapRle(Bytes{1, 1}, R8, pixels, 0, 2, true));
    EXPECT_EQ(pixels, Bytes(5, 0));
}

TEST(BitmapRleDecoder, LongChainsOfRunsNeverLeaveTheImage) {
    // Millions of pixels of runs on one row and deltas that keep moving right: all clipped.
    Bytes data;
    // Each round moves 255 columns by a run and 255 by a delta, about 51 million columns in total.
    // The line end that follows must still return to column 0 of the next row, where the 4 lands.
    for (int i = 0; i < 100000; ++i) data.insert(data.end(), {255, 3, 0, 2, 255, 0});
    data.insert(data.end(), {0, 0, 1, 4});
    EXPECT_EQ(Decode(data, R8, 4, 2), (Bytes{3, 3, 3, 3, 4, U, U, U}));
}

}  // namespace
}  // namespace Kovrel::Detail
