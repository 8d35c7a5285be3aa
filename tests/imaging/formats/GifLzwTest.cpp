#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/formats/GifLzw.h"

namespace Kovrel::Detail {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kUntouched = 0xEE;

// The image data of the encoder taken apart: the code-size byte, the sizes of the sub-blocks and
// their payloads put together; whatever follows the terminator.
struct TSubBlocks {
    std::uint8_t CodeSize = 0;
    std::vector<std::size_t> Sizes;
    Bytes Payload;
    bool Terminated = false;
    std::size_t After = 0;
};

TSubBlocks Split(const Bytes& data) {
    TSubBlocks r;
    std::size_t pos = 0;
    if (data.empty()) return r;
    r.CodeSize = data[pos++];
    while (pos < data.size()) {
        const std::size_t n = data[pos++];
        if (n == 0) {
            r.Terminated = true;
            break;
        }
        r.Sizes.push_back(n);
        for (std::size_t i = 0; i < n && pos < data.size(); ++i) r.Payload.push_back(data[pos++]);
    }
    r.After = data.size() - pos;
    return r;
}

Bytes Encode(const Bytes& pixels) {
    Bytes out;
    EncodeGifLzw(pixels, out);
    return out;
}

Bytes Decode(const Bytes& payload, std::int32_t codeSize, std::int32_t width, std::int32_t height,
             bool interlaced = false, std::int32_t storedWidth = 0, std::int32_t storedHeight = 0) {
    Bytes pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), kUntouched);
    TGifLzwTarget target;
    target.Bits = pixels.data();
    target.Width = width;
    target.Height = height;
    target.StoredWidth = storedWidth != 0 ? storedWidth : width;
    target.StoredHeight = storedHeight != 0 ? storedHeight : height;
    target.Interlaced = interlaced;
    DecodeGifLzw(payload, codeSize, target);
    return pixels;
}

// Codes packed least significant bit first, each at the width given.
class TCodeWriter {
public:
    TCodeWriter& Put(std::uint32_t code, std::int32_t width) {
        for (std::int32_t i = 0; i < width; ++i, ++FBit) {
            if (FBit % 8 == 0) FBytes.push_back(0);
            if ((code >> i) & 1)
                FBytes.back() = static_cast<std::uint8_t>(FBytes.back() | 1 << (FBit % 8));
        }
        return *this;
    }
    Bytes Bytes_() const { return FBytes; }

private:
    Bytes FBytes;
    std::size_t FBit = 0;
};

// The codes of a stream of minimum code size 8 with the widths a decoder reads them at.
std::vector<std::uint32_t> ScanCodes(const Bytes& payload) {
    std::vector<std::uint32_t> codes;
    std::size_t bit = 0;
    std::int32_t width = 9;
    std::uint32_t nextFree = 258;
    bool afterClear = true;
    while (bit + static_cast<std::size_t>(width) <= payload.size() * 8) {
        std::uint32_t code = 0;
        for (std::int32_t i = 0; i < width; ++i, ++bit)
            code |= static_cast<std::uint32_t>((payload[bit / 8] >> (bit % 8)) & 1) << i;
        codes.push_back(code);
        if (code == 256) {
            width = 9;
            nextFree = 258;
            afterClear = true;
        } else if (code == 257) {
            break;
        } else if (afterClear) {
            afterClear = false;
        } else if (nextFree < 4096) {
            ++nextFree;
            if (nextFree == (1u << width) && width < 12) ++width;
        }
    }
    return codes;
}

Bytes RandomPixels(std::size_t count, std::uint32_t seed, std::uint32_t alphabet = 256) {
    std::mt19937 random(seed);
    Bytes pixels(count);
    for (auto& p : pixels) p = static_cast<std::uint8_t>(random() % alphabet);
    return pixels;
}

// ---- Round trips ------------------------------------------------------------------------------

struct TRoundTripCase {
    const char* Name;
    std::int32_t Width, Height;
    Bytes (*Make)(std::size_t count);
};

class GifLzwRoundTripTest : public ::testing::TestWithParam<TRoundTripCase> {};

TEST_P(GifLzwRoundTripTest, DecodesWhatItEncoded) {
    const TRoundTripCase& c = GetParam();
    const Bytes pixels = c.Make(static_cast<std::size_t>(c.Width) * c.Height);
    const TSubBlocks blocks = Split(Encode(pixels));
    EXPECT_EQ(blocks.CodeSize, 8);
    ASSERT_TRUE(blocks.Terminated);
    EXPECT_EQ(blocks.After, 0u);
    EXPECT_EQ(Decode(blocks.Payload, blocks.CodeSize, c.Width, c.Height), pixels);
    // The stream ends with the end code, read at the width the decoder has reached.
    const std::vector<std::uint32_t> codes = ScanCodes(blocks.Payload);
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.front(), 256u);
    EXPECT_EQ(codes.back(), 257u);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, GifLzwRoundTripTest,
    ::testing::Values(
        TRoundTripCase{"OnePixel", 1, 1, [](std::size_t) { return Bytes{7}; }},
        TRoundTripCase{"LongRun", 3000, 7, [](std::size_t n) { return Bytes(n, 200); }},
        TRoundTripCase{"Ramp", 256, 3,
                       [](std::size_t n) {
                           Bytes b(n);
                           for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i);
                           return b;
                       }},
        // Thousands of codes: the table fills and restarts many times.
        TRoundTripCase{"Noise", 300, 200, [](std::size_t n) { return RandomPixels(n, 1); }},
        TRoundTripCase{"FourColours", 333, 301,
                       [](std::size_t n) { return RandomPixels(n, 2, 4); }},
        // Codes reach 12 bits on long strings before the table fills.
        TRoundTripCase{"TwoColours", 1000, 600,
                       [](std::size_t n) { return RandomPixels(n, 3, 2); }}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(GifLzwEncoder, WritesAClearCodeAsSoonAsCode4094IsAssigned) {
    const Bytes pixels = RandomPixels(40000, 4);
    const TSubBlocks blocks = Split(Encode(pixels));
    const std::vector<std::uint32_t> codes = ScanCodes(blocks.Payload);
    std::vector<std::size_t> clears;
    for (std::size_t i = 0; i < codes.size(); ++i)
        if (codes[i] == 256) clears.push_back(i);
    ASSERT_GE(clears.size(), 3u);
    // After a clear, code i assigns entry 258 + i; the one assigning 4094 (i = 3836) is followed
    // by the next pixel on its own, then the clear.
    for (std::size_t k = 0; k + 1 < clears.size(); ++k) EXPECT_EQ(clears[k + 1] - clears[k], 3839u);
    EXPECT_EQ(Decode(blocks.Payload, 8, 200, 200), pixels);
}

TEST(GifLzwEncoder, ResetOnTheLastPixelWritesOnlyTheEndCode) {
    // No pair of neighbours twice (a de Bruijn sequence: a, then a b for every b above a), so
    // that every pixel after the first writes a code: the last of 3838 pixels assigns code 4094.
    Bytes pixels;
    for (std::uint32_t a = 0; pixels.size() < 3838; ++a) {
        pixels.push_back(static_cast<std::uint8_t>(a));
        for (std::uint32_t b = a + 1; b < 256; ++b) {
            pixels.push_back(static_cast<std::uint8_t>(a));
            pixels.push_back(static_cast<std::uint8_t>(b));
        }
    }
    pixels.resize(3838);
    const TSubBlocks blocks = Split(Encode(pixels));
    const std::vector<std::uint32_t> codes = ScanCodes(blocks.Payload);
    ASSERT_GE(codes.size(), 3u);
    EXPECT_EQ(codes[codes.size() - 2], 256u) << "the reset's clear code";
    EXPECT_EQ(codes.back(), 257u) << "then the end code alone";
    EXPECT_EQ(Decode(blocks.Payload, 8, 1919, 2), pixels);
}

TEST(GifLzwEncoder, FillsEverySubBlockButTheLastAndNeverWritesAnEmptyOne) {
    bool sawMultipleOf255 = false;
    for (std::size_t n = 1; n < 700; ++n) {
        const Bytes pixels = RandomPixels(n, static_cast<std::uint32_t>(n), 4);
        const TSubBlocks blocks = Split(Encode(pixels));
        ASSERT_TRUE(blocks.Terminated);
        ASSERT_EQ(blocks.After, 0u) << n << " pixels: bytes after the terminator";
        ASSERT_FALSE(blocks.Sizes.empty());
        for (std::size_t i = 0; i + 1 < blocks.Sizes.size(); ++i) ASSERT_EQ(blocks.Sizes[i], 255u);
        sawMultipleOf255 = sawMultipleOf255 || blocks.Payload.size() % 255 == 0;
    }
    EXPECT_TRUE(sawMultipleOf255) << "no case of data that fills its last block exactly";
}

// ---- Decoding crafted codes -------------------------------------------------------------------

struct TCode {
    std::uint32_t Code;
    std::int32_t Width;
};

struct TDecodeCase {
    const char* Name;
    std::int32_t CodeSize;
    std::vector<TCode> Codes;
    std::int32_t Width;
    Bytes Pixels;  // empty: decoding raises
};

class GifLzwDecodeTest : public ::testing::TestWithParam<TDecodeCase> {};

TEST_P(GifLzwDecodeTest, DecodesOrRaises) {
    const TDecodeCase& c = GetParam();
    TCodeWriter writer;
    for (const TCode& code : c.Codes) writer.Put(code.Code, code.Width);
    if (c.Pixels.empty()) {
        try {
            (void)Decode(writer.Bytes_(), c.CodeSize, c.Width, 1);
            FAIL() << "no error";
        } catch (const EImagingError& e) {
            EXPECT_EQ(e.Message(), kGifLzwError);
        }
        return;
    }
    EXPECT_EQ(Decode(writer.Bytes_(), c.CodeSize, c.Width, 1), c.Pixels);
}

constexpr std::uint8_t U = kUntouched;

// Code size 2: clear 4, end 5, first free 6, codes of 3 bits until entry 7 is added.
INSTANTIATE_TEST_SUITE_P(
    Streams, GifLzwDecodeTest,
    ::testing::Values(
        TDecodeCase{"StartsAsAfterAClear", 2, {{1, 3}, {2, 3}, {5, 3}}, 3, {1, 2, U}},
        TDecodeCase{
            "RepeatedClear", 2, {{4, 3}, {4, 3}, {3, 3}, {4, 3}, {2, 3}, {5, 3}}, 2, {3, 2}},
        TDecodeCase{"EndCodeStops", 2, {{1, 3}, {5, 3}, {2, 3}}, 3, {1, U, U}},
        TDecodeCase{"StringOfTheTable", 2, {{1, 3}, {2, 3}, {6, 3}, {5, 3}}, 4, {1, 2, 1, 2}},
        TDecodeCase{"CodeNotYetInTheTable", 2, {{4, 3}, {1, 3}, {6, 3}, {5, 3}}, 3, {1, 1, 1}},
        // After entry 7 the codes have 4 bits.
        TDecodeCase{
            "WidthGrows", 2, {{4, 3}, {1, 3}, {2, 3}, {3, 3}, {7, 4}, {5, 4}}, 5, {1, 2, 3, 2, 3}},
        TDecodeCase{"TruncatedStopsQuietly", 2, {{1, 3}, {2, 3}}, 4, {1, 2, U, U}},
        TDecodeCase{"CodeSize9HasLiteralsAbove255", 9, {{300, 10}, {1, 10}}, 2, {44, 1}},
        TDecodeCase{"CodeAboveTheNextFree", 2, {{4, 3}, {1, 3}, {7, 3}}, 3, {}},
        TDecodeCase{"TableCodeAfterAClear", 2, {{4, 3}, {6, 3}}, 3, {}},
        TDecodeCase{"TableCodeFirst", 2, {{6, 3}}, 3, {}},
        TDecodeCase{"CodeSize1", 1, {{1, 2}}, 1, {}},
        TDecodeCase{"CodeSize10", 10, {{1, 11}}, 1, {}},
        TDecodeCase{"CodeSize0", 0, {{0, 1}}, 1, {}}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(GifLzwDecoder, KeepsUsingAFullTableUntilTheNextClear) {
    // Literals only: each adds an entry; after 3838 of them the table is full and the codes
    // stay at 12 bits.
    TCodeWriter writer;
    writer.Put(256, 9);
    Bytes expected;
    std::int32_t width = 9;
    std::uint32_t nextFree = 258;
    for (std::size_t i = 0; i < 5000; ++i) {
        const auto pixel = static_cast<std::uint8_t>(i * 7);
        writer.Put(pixel, width);
        expected.push_back(pixel);
        if (i > 0 && nextFree < 4096) {
            ++nextFree;
            if (nextFree == (1u << width) && width < 12) ++width;
        }
    }
    // Entry 4000 is in the table: literal 4000 - 258 and 4000 - 257 of the sequence.
    writer.Put(4000, 12);
    expected.push_back(static_cast<std::uint8_t>((4000 - 258) * 7));
    expected.push_back(static_cast<std::uint8_t>((4000 - 257) * 7));
    writer.Put(257, 12);
    EXPECT_EQ(Decode(writer.Bytes_(), 8, static_cast<std::int32_t>(expected.size()), 1), expected);
}

// ---- Rows ---------------------------------------------------------------------------------------

// The rows of a `width` x `height` frame in the order an interlaced file stores them.
std::vector<std::int32_t> InterlacedOrder(std::int32_t height) {
    std::vector<std::int32_t> rows;
    for (const auto& [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
        for (std::int32_t y = start; y < height; y += step) rows.push_back(y);
    return rows;
}

class GifLzwInterlaceTest : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(GifLzwInterlaceTest, FillsEveryRowOfTheFourPasses) {
    const std::int32_t height = GetParam(), width = 3;
    Bytes stream, expected(static_cast<std::size_t>(width * height));
    for (const std::int32_t y : InterlacedOrder(height))
        for (std::int32_t x = 0; x < width; ++x)
            stream.push_back(static_cast<std::uint8_t>(y * 10 + x));
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
            expected[static_cast<std::size_t>(y * width + x)] =
                static_cast<std::uint8_t>(y * 10 + x);
    const TSubBlocks blocks = Split(Encode(stream));
    EXPECT_EQ(Decode(blocks.Payload, 8, width, height, true), expected);
}

INSTANTIATE_TEST_SUITE_P(Heights, GifLzwInterlaceTest, ::testing::Range(1, 10),
                         [](const auto& row) { return "Height" + std::to_string(row.param); });

TEST(GifLzwRows, InterlacedFiveRowsArriveAsRows04213) {
    EXPECT_EQ(InterlacedOrder(5), (std::vector<std::int32_t>{0, 4, 2, 1, 3}));
    // Pixels for the first two stored rows only: rows 0 and 4.
    const TSubBlocks blocks = Split(Encode({1, 1, 5, 5}));
    EXPECT_EQ(Decode(blocks.Payload, 8, 2, 5, true), (Bytes{1, 1, U, U, U, U, U, U, 5, 5}));
}

struct TClipCase {
    const char* Name;
    bool Interlaced;
};

class GifLzwClipTest : public ::testing::TestWithParam<TClipCase> {};

// A stored frame of 7 x 11 into an image of 4 x 6: each kept row starts at its own stored row.
TEST_P(GifLzwClipTest, KeepsTheTopLeftOfALargerFrameWithoutShearing) {
    const bool interlaced = GetParam().Interlaced;
    const std::int32_t storedWidth = 7, storedHeight = 11, width = 4, height = 6;
    Bytes stream;
    std::vector<std::int32_t> order;
    if (interlaced) {
        order = InterlacedOrder(storedHeight);
    } else {
        for (std::int32_t y = 0; y < storedHeight; ++y) order.push_back(y);
    }
    for (const std::int32_t y : order)
        for (std::int32_t x = 0; x < storedWidth; ++x)
            stream.push_back(static_cast<std::uint8_t>(y * 16 + x));
    Bytes expected;
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
            expected.push_back(static_cast<std::uint8_t>(y * 16 + x));
    const TSubBlocks blocks = Split(Encode(stream));
    EXPECT_EQ(Decode(blocks.Payload, 8, width, height, interlaced, storedWidth, storedHeight),
              expected);
}

INSTANTIATE_TEST_SUITE_P(Layouts, GifLzwClipTest,
                         ::testing::Values(TClipCase{"Progressive", false},
                                           TClipCase{"Interlaced", true}),
                         [](const auto& row) { return std::string(row.param.Name); });

TEST(GifLzwRows, StopsOnceEveryKeptRowIsComplete) {
    // One kept row of a frame 1000 rows tall, then a code that would be an error: never read.
    TCodeWriter writer;
    writer.Put(256, 9).Put(1, 9).Put(2, 9).Put(4000, 9);
    EXPECT_EQ(Decode(writer.Bytes_(), 8, 2, 1, false, 2, 1000), (Bytes{1, 2}));
}

}  // namespace
}  // namespace Kovrel::Detail
