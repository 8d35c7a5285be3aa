/*
 * Fixes the byte coding of Radiance scanlines and RGBE pixels, with no file or stream around it. A
 * table of hand-written count bytes drives the decoder, expected outputs check the encoder, and a
 * round trip over pseudo-random rows ties the two together. A coded scanline decodes to four
 * planes in a row, red, green, blue and exponent, while float pixels are in blue, green, red
 * order. The pixel tests go through one-pixel wrappers, so they compare whole pixels.
 */
#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "imaging/formats/RadianceRle.h"

namespace Kovrel::Detail {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- Decoding -------------------------------------------------------------------------------

struct TDecodeCase {
    const char* Name;
    std::size_t Width;
    Bytes Data;  // the four channels
    TRadianceScanline Result;
    Bytes Planes = {};  // when Ok
    std::size_t Used = 0;
};
class RadianceScanlineDecodeTest : public ::testing::TestWithParam<TDecodeCase> {};

TEST_P(RadianceScanlineDecodeTest, DecodesOrRefusesEveryCount) {
    const TDecodeCase& c = GetParam();
    // The 0xEE fill and the 99 are there to be overwritten, so a byte or count left unset shows in
    // the comparisons below. After a refusal only the result is checked, not the buffer.
    Bytes planes(4 * c.Width, 0xEE);
    std::size_t used = 99;
    EXPECT_EQ(DecodeRadianceScanline(c.Data, planes, c.Width, used), c.Result);
    if (c.Result != TRadianceScanline::Ok) return;
    EXPECT_EQ(planes, c.Planes);
    EXPECT_EQ(used, c.Used);
}

// A count up to 128 copies that many bytes; above 128 it repeats the next byte count - 128 times.
// The first row, at width 2, reads 2, 1, 2 as 1 2, then 0x82, 3 as 3 3, then 1, 4, 1, 5 as two
// literals of one byte, then 0x82, 6 as 6 6. RunIntoTheNextChannel has one byte left in its first
// channel; the buffer could hold the run of 2, but the limit is the channel.
INSTANTIATE_TEST_SUITE_P(
    Counts, RadianceScanlineDecodeTest,
    ::testing::Values(
        TDecodeCase{"LiteralsAndRuns",
                    2,
                    {2, 1, 2, 0x82, 3, 1, 4, 1, 5, 0x82, 6},
                    TRadianceScanline::Ok,
                    {1, 2, 3, 3, 4, 5, 6, 6},
                    11},
        TDecodeCase{"Literal128", 128,
                    [] {
                        // A count of 128 is the longest literal, not a run of 0. The longest run,
                        // 0xFF, is 127, so the other channels need a second run of 1.
                        Bytes d = {128};
                        for (int i = 0; i < 128; ++i) d.push_back(static_cast<std::uint8_t>(i));
                        for (int c = 0; c < 3; ++c) d.insert(d.end(), {0xFF, 7, 0x81, 7});
                        return d;
                    }(),
                    TRadianceScanline::Ok,
                    [] {
                        Bytes p;
                        for (int i = 0; i < 128; ++i) p.push_back(static_cast<std::uint8_t>(i));
                        p.insert(p.end(), 3 * 128, 7);
                        return p;
                    }(),
                    129 + 12},
        // A count of 0 makes no progress; runs and literals stay inside their channel.
        TDecodeCase{"CountZero", 2, {0, 1, 2}, TRadianceScanline::BadCount},
        TDecodeCase{"RunPastTheChannel", 2, {0x83, 1}, TRadianceScanline::BadCount},
        TDecodeCase{"LiteralPastTheChannel", 2, {3, 1, 2, 3}, TRadianceScanline::BadCount},
        TDecodeCase{"RunIntoTheNextChannel", 2, {1, 1, 0x82, 2}, TRadianceScanline::BadCount},
        // Any short read fails.
        TDecodeCase{"NoCount", 1, {}, TRadianceScanline::Truncated},
        TDecodeCase{"NoRunValue", 1, {0x81}, TRadianceScanline::Truncated},
        TDecodeCase{"ShortLiteral", 3, {3, 1, 2}, TRadianceScanline::Truncated},
        TDecodeCase{"MissingChannel", 1, {1, 1, 1, 2, 1, 3}, TRadianceScanline::Truncated}),
    [](const auto& row) { return std::string(row.param.Name); });

// ---- Encoding -------------------------------------------------------------------------------

Bytes Encode(const Bytes& channel) {
    Bytes out;
    EncodeRadianceChannel(channel, out);
    return out;
}

TEST(RadianceRle, TwoHundredEqualBytesAreRunsOf127And73) {
    EXPECT_EQ(Encode(Bytes(200, 9)), (Bytes{128 + 127, 9, 128 + 73, 9}));
}

TEST(RadianceRle, AShortRunBeforeALongOneIsARunAndOthersAreLiterals) {
    // 2 equal, then 4 equal: two runs. 3 different, then 5 equal: a literal and a run.
    EXPECT_EQ(Encode({1, 1, 2, 2, 2, 2}), (Bytes{0x82, 1, 0x84, 2}));
    EXPECT_EQ(Encode({1, 2, 3, 4, 4, 4, 4, 4}), (Bytes{3, 1, 2, 3, 0x85, 4}));
    // Runs of 2 or 3 elsewhere stay in the literal block; literals go in blocks of 128.
    EXPECT_EQ(Encode({5, 5, 6, 7, 7}), (Bytes{5, 5, 5, 6, 7, 7}));
    // No byte repeats here: 1 + 128 bytes for the first block and 1 + 2 for the second make 132,
    // with the second count at index 129.
    Bytes ramp;
    for (int i = 0; i < 130; ++i) ramp.push_back(static_cast<std::uint8_t>(i));
    const Bytes coded = Encode(ramp);
    ASSERT_EQ(coded.size(), 132u);
    EXPECT_EQ(coded[0], 128);
    EXPECT_EQ(coded[129], 2);
}

TEST(RadianceRle, EncodedChannelsDecodeToWhatWasEncoded) {
    for (const std::size_t width : {8u, 9u, 127u, 128u, 129u, 255u, 1000u}) {
        SCOPED_TRACE(width);
        Bytes planes;
        Bytes data;
        // The shifts below would stay at 0 from a state of 0. Multiplying by an odd number modulo
        // 2^32 keeps a nonzero width nonzero.
        std::uint32_t state = static_cast<std::uint32_t>(width) * 2654435761u;
        for (int c = 0; c < 4; ++c) {
            Bytes channel(width);
            for (std::size_t x = 0; x < width; ++x) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                // Runs of all lengths between stretches of noise.
                channel[x] = (state >> 28) < 6 && x > 0 ? channel[x - 1]
                                                        : static_cast<std::uint8_t>(state >> 24);
            }
            planes.insert(planes.end(), channel.begin(), channel.end());
            EncodeRadianceChannel(channel, data);
        }
        Bytes decoded(4 * width);
        std::size_t used = 0;
        ASSERT_EQ(DecodeRadianceScanline(data, decoded, width, used), TRadianceScanline::Ok);
        EXPECT_EQ(used, data.size());
        EXPECT_EQ(decoded, planes);
    }
}

// ---- RGBE -----------------------------------------------------------------------------------

std::array<float, 3> Decode(std::array<std::uint8_t, 4> rgbe) {
    std::array<float, 3> bgr{};
    RgbeToFloats(rgbe.data(), bgr.data(), 1);
    return bgr;
}

std::array<std::uint8_t, 4> EncodePixel(float red, float green, float blue) {
    const std::array<float, 3> bgr = {blue, green, red};
    std::array<std::uint8_t, 4> rgbe{};
    FloatsToRgbe(bgr.data(), rgbe.data(), 1);
    return rgbe;
}

TEST(RadianceRgbe, MantissaOver256TimesTwoToTheExponent) {
    // Red 255/256 x 2, green 128/256 x 2, blue 0.
    EXPECT_EQ(Decode({255, 128, 0, 129}), (std::array<float, 3>{0.0f, 1.0f, 1.9921875f}));
    // Exponent 0 is black whatever the mantissas are. The next two are near the ends of the range:
    // 1 x 2^(1 - 136) is 2^-135, below the normal floats, and 255 x 2^(255 - 136) is still under
    // FLT_MAX.
    EXPECT_EQ(Decode({255, 255, 255, 0}), (std::array<float, 3>{0, 0, 0}));
    EXPECT_EQ(Decode({1, 0, 0, 1}), (std::array<float, 3>{0, 0, std::ldexp(1.0f, -135)}));
    EXPECT_EQ(Decode({255, 0, 0, 255}),
              (std::array<float, 3>{0, 0, 255.0f * std::ldexp(1.0f, 119)}));
    // The planes of a scanline give the same.
    const std::array<std::uint8_t, 8> planes = {255, 7, 128, 9, 0, 11, 129, 130};
    // Two pixels by plane: red 255 7, green 128 9, blue 0 11, exponent 129 130. So bgr[5] is the
    // second pixel's red.
    std::array<float, 6> bgr{};
    RgbePlanesToFloats(planes.data(), bgr.data(), 2);
    EXPECT_EQ(bgr[0], 0.0f);
    EXPECT_EQ(bgr[1], 1.0f);
    EXPECT_EQ(bgr[2], 1.9921875f);
    EXPECT_EQ(bgr[5], 7.0f / 256 * 4);
}

TEST(RadianceRgbe, TheLargestChannelSetsTheSharedExponent) {
    // 1.0 is 0.5 x 2^1, which gives mantissa 0.5 x 256 = 128 and exponent 128 + 1; 0.5 under the
    // same exponent is 64.
    EXPECT_EQ(EncodePixel(1.0f, 0.5f, 0.0f), (std::array<std::uint8_t, 4>{128, 64, 0, 129}));
    EXPECT_EQ(EncodePixel(0.0f, 0.0f, 0.0f), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(EncodePixel(1e-33f, 0.0f, 0.0f), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(EncodePixel(-5.0f, -1.0f, -2.0f), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    // A negative channel beside a positive one is 0.
    EXPECT_EQ(EncodePixel(-1.0f, 0.75f, 0.0f), (std::array<std::uint8_t, 4>{0, 192, 0, 128}));
}

TEST(RadianceRgbe, NaNIsZeroAndInfinitiesAreTheLargestFloat) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(EncodePixel(nan, 0.5f, nan), (std::array<std::uint8_t, 4>{0, 128, 0, 128}));
    EXPECT_EQ(EncodePixel(nan, nan, nan), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(EncodePixel(inf, 0, 0), EncodePixel(FLT_MAX, 0, 0));
    // FLT_MAX lies just under 2^128, for which the exponent byte would be 256; the largest that
    // fits is 255.
    EXPECT_EQ(EncodePixel(inf, 0, 0)[3], 255);
    EXPECT_EQ(EncodePixel(-inf, 1.0f, 0), EncodePixel(0, 1.0f, 0));
}

// Saving what was loaded gives the very bytes: values never drift from pass to pass. (Pixels
// below 1e-32, exponents under 23, are written as 0.)
TEST(RadianceRgbe, LoadThenSaveGivesTheSameBytes) {
    for (int exponent = 24; exponent < 256; exponent += 3) {
        for (int top = 128; top < 256; top += 5) {
            // Red has its top bit set and the other two stay below 128, so the encoder finds the
            // same exponent again. A largest mantissa of 64 would come back as 128 with the
            // exponent one lower.
            const std::array<std::uint8_t, 4> rgbe = {
                static_cast<std::uint8_t>(top), static_cast<std::uint8_t>(top / 3),
                static_cast<std::uint8_t>(top * 7 % 128), static_cast<std::uint8_t>(exponent)};
            const std::array<float, 3> bgr = Decode(rgbe);
            EXPECT_EQ(EncodePixel(bgr[2], bgr[1], bgr[0]), rgbe) << exponent << " " << top;
        }
    }
}

}  // namespace
}  // namespace Kovrel::Detail
