/*
 * Tests the Targa run-length coder on bare byte vectors, with no file header around them. Encoder
 * rows are compared with packets written out by hand, and generated rows are decoded back to
 * themselves; decoder rows cover data that is too short or too long for the pixels. A packet byte
 * below 0x80 starts that many plus one raw pixels; from 0x80 up, its low seven bits plus one give
 * the length of a run of the single pixel that follows.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "imaging/formats/TargaRle.h"

namespace Kovrel::Detail {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes EncodeRow(const Bytes& row, std::int32_t bpp) {
    // The encoder writes through a bare pointer, so the buffer must hold the worst case before the
    // call; the returned length then trims it. The row has to be a whole number of pixels.
    Bytes out(
        static_cast<std::size_t>(TargaRleBound(static_cast<std::int64_t>(row.size()) / bpp, bpp)));
    out.resize(EncodeTargaRleRow(row, bpp, out.data()));
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Ramp(std::size_t count, std::uint8_t from = 0) {
    Bytes out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(from + i);
    return out;
}

// Letters name pixels; with 3 bytes per pixel each letter is repeated three times.
Bytes Pixels(const std::string& letters, std::int32_t bpp) {
    Bytes out;
    for (const char c : letters)
        out.insert(out.end(), static_cast<std::size_t>(bpp), static_cast<std::uint8_t>(c));
    return out;
}

// ---- Encoder ------------------------------------------------------------------------------------

struct TEncodeCase {
    const char* Name;
    Bytes Row;
    Bytes Expected;
};

class TargaRleEncodeTest : public ::testing::TestWithParam<TEncodeCase> {};

TEST_P(TargaRleEncodeTest, EmitsThePacketsOfOneRow) {
    EXPECT_EQ(EncodeRow(GetParam().Row, 1), GetParam().Expected);
}

// A packet holds at most 128 pixels: 130 sevens become 0xFF (127 + 1) and 0x81 (1 + 1). Raw200
// splits into 128 + 71 + 1, as its last pixel stays out of the raw packet.
INSTANTIATE_TEST_SUITE_P(
    Rows, TargaRleEncodeTest,
    ::testing::Values(TEncodeCase{"RawThenRun", Pixels("ABCDDD", 1), {2, 'A', 'B', 'C', 0x82, 'D'}},
                      // No pair of equal neighbours: the last pixel gets a packet of its own.
                      TEncodeCase{"NoPair", Pixels("ABC", 1), {1, 'A', 'B', 0, 'C'}},
                      TEncodeCase{"OnePixel", Pixels("A", 1), {0, 'A'}},
                      TEncodeCase{"TwoEqual", Pixels("AA", 1), {0x81, 'A'}},
                      TEncodeCase{"TwoDifferent", Pixels("AB", 1), {0, 'A', 0, 'B'}},
                      TEncodeCase{"RunThenRaw", Pixels("AAAB", 1), {0x82, 'A', 0, 'B'}},
                      TEncodeCase{"RunsOf130", Bytes(130, 7), {0xFF, 7, 0x81, 7}},
                      TEncodeCase{"Raw200", Ramp(200),
                                  Cat({{0x7F}, Ramp(128), {0x46}, Ramp(71, 128), {0x00, 199}})}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(TargaRleEncoder, ComparesWholePixels) {
    // Three-byte pixels that share bytes with their neighbours are not equal.
    const Bytes row = {1, 2, 3, 1, 2, 4, 1, 2, 4};
    // The pixels are (1,2,3), (1,2,4), (1,2,4): one raw pixel, then a run of two.
    EXPECT_EQ(EncodeRow(row, 3), (Bytes{0, 1, 2, 3, 0x81, 1, 2, 4}));
    EXPECT_EQ(EncodeRow(Pixels("ABCDDD", 3), 3),
              Cat({{2}, Pixels("ABC", 3), {0x82}, Pixels("D", 3)}));
}

TEST(TargaRleEncoder, NeverExceedsItsBoundAndDecodesBack) {
    std::mt19937 random(5);
    for (std::int32_t bpp = 1; bpp <= 4; ++bpp) {
        // Two values give many runs and 256 give mostly raw packets, so the bound is met by both
        // kinds.
        for (const std::uint32_t alphabet : {2u, 256u}) {
            Bytes row(static_cast<std::size_t>(bpp) * 1000);
            for (std::size_t i = 0; i < row.size(); i += static_cast<std::size_t>(bpp)) {
                const auto v = static_cast<std::uint8_t>(random() % alphabet);
                for (std::int32_t b = 0; b < bpp; ++b) row[i + static_cast<std::size_t>(b)] = v;
            }
            const Bytes encoded = EncodeRow(row, bpp);
            EXPECT_LE(static_cast<std::int64_t>(encoded.size()), TargaRleBound(1000, bpp));
            Bytes back(row.size(), 0xEE);
            // The count used must equal the whole encoded length, so a packet left over after the
            // last pixel fails here.
            EXPECT_EQ(DecodeTargaRle(encoded, back, bpp), encoded.size());
            EXPECT_EQ(back, row) << bpp << " bytes per pixel";
        }
    }
}

// ---- Decoder ------------------------------------------------------------------------------------

struct TDecodeCase {
    const char* Name;
    std::int32_t Bpp;
    Bytes Data;
    std::size_t Pixels;
    Bytes Expected;
    std::size_t Used;
};

class TargaRleDecodeTest : public ::testing::TestWithParam<TDecodeCase> {};

TEST_P(TargaRleDecodeTest, FillsThePixelsAndTellsWhatItUsed) {
    const TDecodeCase& c = GetParam();
    Bytes pixels(c.Pixels * static_cast<std::size_t>(c.Bpp), 0xEE);
    EXPECT_EQ(DecodeTargaRle(c.Data, pixels, c.Bpp), c.Used);
    EXPECT_EQ(pixels, c.Expected);
}

// Marks bytes the decoder must leave alone; it has to equal the fill in the test body above.
constexpr std::uint8_t U = 0xEE;

// RawCutAtTheLastPixel counts its whole packet as used, 1 + 4 bytes, though two pixels fit.
// RawCutByTheData uses the packet byte and two full pixels, 1 + 4, and leaves the odd sixth byte.
// RunWithoutItsPixel counts 0x85 but not the incomplete pixel after it.
INSTANTIATE_TEST_SUITE_P(
    Packets, TargaRleDecodeTest,
    ::testing::Values(
        TDecodeCase{
            "RunOfThree", 4, {0x82, 1, 2, 3, 4}, 3, {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4}, 5},
        TDecodeCase{"RawAndRun", 1, {1, 5, 6, 0x81, 7}, 4, {5, 6, 7, 7}, 5},
        TDecodeCase{"StopsWhenFull", 1, {0x81, 7, 0, 9}, 2, {7, 7}, 2},
        TDecodeCase{"RunCutAtTheLastPixel", 2, {0xFF, 1, 2, 0, 3, 4}, 2, {1, 2, 1, 2}, 3},
        TDecodeCase{"RawCutAtTheLastPixel", 1, {3, 1, 2, 3, 4, 0, 9}, 2, {1, 2}, 5},
        TDecodeCase{"RawCutByTheData", 2, {3, 1, 2, 3, 4, 5}, 4, {1, 2, 3, 4, U, U, U, U}, 5},
        TDecodeCase{
            "RunWithoutItsPixel", 3, {0, 1, 2, 3, 0x85, 9, 9}, 3, {1, 2, 3, U, U, U, U, U, U}, 5},
        TDecodeCase{"NoData", 1, {}, 2, {U, U}, 0}),
    [](const auto& row) { return std::string(row.param.Name); });

}  // namespace
}  // namespace Kovrel::Detail
