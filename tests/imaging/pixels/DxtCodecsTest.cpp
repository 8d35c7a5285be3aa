/*
 * Checks the block codecs at two levels: single 8-byte colour and value blocks against bytes
 * worked out by hand, then small images of whole blocks through the format codecs. Hand-made
 * blocks pin down endpoint order, index bits, interpolation and rounding, and the encoder cases
 * compare raw bytes, so a change in tie-breaking fails even where the picture would look the same.
 * Seeded pseudo-random blocks then test rules that hold for arbitrary input, and compare the fast
 * encoders with the plain ones. The image tests go through decode and encode in turn, using pixels
 * the format can hold exactly, so equality can be demanded instead of closeness.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/pixels/DxtCodecs.h"
#include "tests/support/ByteBuilder.h"

namespace Kovrel {
namespace {

using F = TPixelFormat;
using Bytes = std::vector<std::uint8_t>;
using Detail::TBlockColors;
using Detail::TBlockValues;
using Detail::TColorBlockModes;
using Test::TByteBuilder;

// The record is filled blue first, then green, red and alpha. Arguments come in the usual r, g, b
// order, so a bare braced record elsewhere has red and blue the other way round.
constexpr TColor32Rec Rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
    return {b, g, r, a};
}
// Colours compare as their A8R8G8B8 words.
constexpr TColor32 W(const TColor32Rec& c) { return Color32(c); }
// Turns a block into plain words so that one EXPECT_EQ compares all sixteen pixels and prints both
// lists when they differ.
std::vector<TColor32> Words(const TBlockColors& pixels) {
    std::vector<TColor32> words;
    for (const TColor32Rec& c : pixels) words.push_back(Color32(c));
    return words;
}

// The block must hold at least 8 bytes, because the fixed-size span is built from the bare pointer
// and has no length to check.
TBlockColors DecodeColors(const Bytes& block, TColorBlockModes modes) {
    TBlockColors pixels{};
    Detail::DecodeColorBlock(std::span<const std::uint8_t, 8>(block.data(), 8), modes, pixels);
    return pixels;
}

// The buffer starts as 0xEE rather than zero: many expected blocks end in zero index bytes, and an
// encoder that forgot to write them would otherwise pass.
Bytes EncodeColors(const TBlockColors& pixels, TColorBlockModes modes) {
    Bytes block(8, 0xEE);
    Detail::EncodeColorBlock(pixels, modes, std::span<std::uint8_t, 8>(block.data(), 8));
    return block;
}

TBlockColors Flat(const TColor32Rec& c) {
    TBlockColors pixels;
    pixels.fill(c);
    return pixels;
}

// ---- The worked blocks --------------------------------------------------------------------------

struct TColorBlockCase {
    const char* Name;
    std::uint16_t C0, C1;
    // Two bits per pixel with pixel 0 in the lowest two. 0xE4 is 11 10 01 00 in binary, so pixels
    // 0 to 3 take indices 0, 1, 2 and 3; 0xC0 gives index 3 to pixel 3 alone.
    std::uint32_t Indices;
    TColorBlockModes Modes;
    std::array<TColor32Rec, 4> FirstPixels;  // pixels 0 to 3; the rest take index 0
};
class ColorBlockDecodeTest : public ::testing::TestWithParam<TColorBlockCase> {};

// The rows leave the upper 24 index bits zero, which is why pixels 4 to 15 must repeat the colour
// of index 0. A new row has to keep to that or the second loop fails.
TEST_P(ColorBlockDecodeTest, GivesThePaletteEntriesOfTheIndices) {
    const TColorBlockCase& c = GetParam();
    const TBlockColors pixels =
        DecodeColors(TByteBuilder().U16LE(c.C0).U16LE(c.C1).U32LE(c.Indices).Bytes(), c.Modes);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(W(pixels[i]), W(c.FirstPixels[i])) << "pixel " << i;
    for (int i = 4; i < 16; ++i) EXPECT_EQ(W(pixels[i]), W(c.FirstPixels[0])) << "pixel " << i;
}

constexpr auto kRed = Rgba(255, 0, 0), kBlue = Rgba(0, 0, 255);

// With c0 > c1, or in four-colour mode, indices 2 and 3 are the thirds: red 255 and 0 give 170 and
// 85. With c0 <= c1 in DXT1, index 2 is the truncated half, 255 / 2 = 127, and index 3 is
// transparent black. The last row separates truncating expansion from bit replication, which would
// give 132 and 130 instead of 131 and 129.
INSTANTIATE_TEST_SUITE_P(
    Worked, ColorBlockDecodeTest,
    ::testing::Values(TColorBlockCase{"FourColors",
                                      0xF800,
                                      0x001F,
                                      0xE4,
                                      TColorBlockModes::Dxt1,
                                      {kRed, kBlue, Rgba(170, 0, 85), Rgba(85, 0, 170)}},
                      TColorBlockCase{"ThreeColorsAndTransparentBlack",
                                      0x001F,
                                      0xF800,
                                      0xE4,
                                      TColorBlockModes::Dxt1,
                                      {kBlue, kRed, Rgba(127, 0, 127), Rgba(0, 0, 0, 0)}},
                      // DXT3 and DXT5 read the same endpoints as four colours.
                      TColorBlockCase{"FourColorsOnly",
                                      0x001F,
                                      0xF800,
                                      0xE4,
                                      TColorBlockModes::FourColorOnly,
                                      {kBlue, kRed, Rgba(85, 0, 170), Rgba(170, 0, 85)}},
                      TColorBlockCase{
                          "EqualEndpointsAreThreeColorInDxt1",
                          0x07E0,
                          0x07E0,
                          0xC0,
                          TColorBlockModes::Dxt1,
                          {Rgba(0, 255, 0), Rgba(0, 255, 0), Rgba(0, 255, 0), Rgba(0, 0, 0, 0)}},
                      // Truncating expansion: 16 x 255 div 31 = 131, 32 x 255 div 63 = 129.
                      TColorBlockCase{"TruncatingExpansion",
                                      0x8410,
                                      0x0000,
                                      0x00,
                                      TColorBlockModes::Dxt1,
                                      {Rgba(131, 129, 131), Rgba(131, 129, 131),
                                       Rgba(131, 129, 131), Rgba(131, 129, 131)}}),
    [](const auto& row) { return std::string(row.param.Name); });

struct TValuePaletteCase {
    const char* Name;
    std::uint8_t A0, A1;
    // The whole palette in index order: the two endpoints first, then the derived values.
    std::array<std::uint8_t, 8> Values;
};
class ValuePaletteTest : public ::testing::TestWithParam<TValuePaletteCase> {};

// The comparison is exact, so it also fixes the rounding: for 255 and 0, index 2 is 6 x 255 / 7 =
// 218.57, expected as 219, while truncation would give 218.
TEST_P(ValuePaletteTest, InterpolatesWithRounding) {
    const TValuePaletteCase& c = GetParam();
    EXPECT_EQ(Detail::ValueBlockPalette(c.A0, c.A1), c.Values);
}

// A0 > A1 selects six interpolated steps of a seventh. Otherwise there are four steps of a fifth,
// 51 apart for 0 and 255, and indices 6 and 7 are the fixed limits 0 and 255. Equal endpoints fall
// in the second group, so 90 and 90 still end in 0 and 255.
INSTANTIATE_TEST_SUITE_P(
    Worked, ValuePaletteTest,
    ::testing::Values(
        TValuePaletteCase{"EightValues", 255, 0, {255, 0, 219, 182, 146, 109, 73, 36}},
        TValuePaletteCase{"SixValuesAndTheLimits", 0, 255, {0, 255, 51, 102, 153, 204, 0, 255}},
        TValuePaletteCase{"EqualEndpoints", 90, 90, {90, 90, 90, 90, 90, 90, 0, 255}}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(ValueBlockTest, ReadsThreeBitIndicesAcrossByteBoundaries) {
    // Pixel i takes index i mod 8: pixel 2 straddles bytes 0 and 1, pixel 5 bytes 1 and 2, and
    // pixels 8 to 15 lie in the second 24-bit half.
    std::uint64_t field = 0;
    // Shifts reach 45, so the field and the loop counter are 64-bit; the sixteen indices fill 48
    // bits, which go out as six bytes, lowest first.
    for (std::uint64_t i = 0; i < 16; ++i) field |= (i % 8) << (3 * i);
    TByteBuilder b;
    // 255 before 0 selects the palette of eight values, so each of the eight indices stands for a
    // different value and a misread index cannot go unnoticed.
    b.U8(255).U8(0);
    for (int i = 0; i < 6; ++i) b.U8(static_cast<std::uint8_t>(field >> (8 * i)));
    const Bytes block = b.Bytes();
    TBlockValues values{};
    Detail::DecodeValueBlock(std::span<const std::uint8_t, 8>(block.data(), 8), values);
    const std::array<std::uint8_t, 8> palette{255, 0, 219, 182, 146, 109, 73, 36};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(values[i], palette[i % 8]) << "pixel " << i;

    // And back: the encoder finds the same extremes and indices.
    Bytes encoded(8);
    // The block can be reproduced exactly because 255 and 0 occur among the values and the other
    // six are palette entries, leaving each pixel one index at distance zero.
    Detail::EncodeValueBlock(values, std::span<std::uint8_t, 8>(encoded.data(), 8));
    EXPECT_EQ(encoded, block);
}

// ---- The encoder --------------------------------------------------------------------------------

struct TColorEncodeCase {
    const char* Name;
    TBlockColors Pixels;
    TColorBlockModes Modes;
    // The eight raw bytes: both endpoints as little-endian 16-bit words, then the index word.
    Bytes Expected;
};
class ColorBlockEncodeTest : public ::testing::TestWithParam<TColorEncodeCase> {};

TEST_P(ColorBlockEncodeTest, WritesTheExpectedBlock) {
    const TColorEncodeCase& c = GetParam();
    EXPECT_EQ(EncodeColors(c.Pixels, c.Modes), c.Expected);
}

// Red fills pixels 0 to 7 and blue pixels 8 to 15. Pixel 5 gets alpha 100, below the 128 at which
// the DXT1 encoder counts a pixel as opaque.
TBlockColors OneTranslucentPixel() {
    TBlockColors pixels = Flat(kRed);
    for (int i = 8; i < 16; ++i) pixels[i] = kBlue;
    pixels[5].A = 100;
    return pixels;
}

TBlockColors TwoColorsOfOne565Value() {
    // 252, 253, 250 keep the top bits of white: both endpoints are 0xFFFF.
    TBlockColors pixels = Flat(Rgba(255, 255, 255));
    // 252 >> 3 = 31, 253 >> 2 = 63 and 250 >> 3 = 31, the same fields as 255 gives. Pixels 0, 3, 6
    // and so on therefore differ from white in 8 bits but not in 5-6-5.
    for (int i = 0; i < 16; i += 3) pixels[i] = Rgba(252, 253, 250);
    return pixels;
}

// Index words traced: 0x55550000 is index 1 for pixels 8 to 15. In the translucent row blue is c0,
// so the red pixels take index 1, 0x5555 in the low half, and pixel 5 raises bits 10 and 11 to
// index 3, which makes 0x5D55.
INSTANTIATE_TEST_SUITE_P(
    Worked, ColorBlockEncodeTest,
    ::testing::Values(
        TColorEncodeCase{"FlatWhite",
                         Flat(Rgba(255, 255, 255)),
                         TColorBlockModes::Dxt1,
                         {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
        // Red in the first half, blue in the second: red is the larger endpoint.
        TColorEncodeCase{"TwoColors",
                         [] {
                             TBlockColors p = Flat(kRed);
                             for (int i = 8; i < 16; ++i) p[i] = kBlue;
                             return p;
                         }(),
                         TColorBlockModes::Dxt1,
                         TByteBuilder().U16LE(0xF800).U16LE(0x001F).U32LE(0x55550000).Bytes()},
        // Transparency: three colours (c0 <= c1) and index 3 for pixel 5.
        TColorEncodeCase{"OneTranslucentPixel", OneTranslucentPixel(), TColorBlockModes::Dxt1,
                         TByteBuilder().U16LE(0x001F).U16LE(0xF800).U32LE(0x00005D55).Bytes()},
        // DXT3 and DXT5 blocks have no transparency: four colours, the alpha is ignored.
        TColorEncodeCase{"FourColorsOnlyIgnoreAlpha", OneTranslucentPixel(),
                         TColorBlockModes::FourColorOnly,
                         TByteBuilder().U16LE(0xF800).U16LE(0x001F).U32LE(0x55550000).Bytes()},
        // Equal endpoints: every index 0, never 3 (which would decode as transparent black).
        TColorEncodeCase{"EqualEndpointsTie",
                         TwoColorsOfOne565Value(),
                         TColorBlockModes::Dxt1,
                         {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}}),
    [](const auto& row) { return std::string(row.param.Name); });

// The byte checks above say what is written; this one reads it back, so an encoder and decoder
// that disagree about the mode show up here.
TEST(ColorBlockEncodeTest, FlatWhiteAndTheTranslucentPixelDecodeAsMeant) {
    EXPECT_EQ(Words(DecodeColors(EncodeColors(Flat(Rgba(255, 255, 255)), TColorBlockModes::Dxt1),
                                 TColorBlockModes::Dxt1)),
              Words(Flat(Rgba(255, 255, 255))));
    const TBlockColors back = DecodeColors(
        EncodeColors(OneTranslucentPixel(), TColorBlockModes::Dxt1), TColorBlockModes::Dxt1);
    // The whole word is zero, so the red of pixel 5 is lost along with its alpha. Pixel 4, its
    // neighbour, has to stay opaque red.
    EXPECT_EQ(W(back[5]), 0u);
    EXPECT_EQ(W(back[4]), W(kRed));
    EXPECT_EQ(W(back[12]), W(kBlue));
}

// A small linear congruential generator. Fixed seeds make each run see the same blocks, so a block
// number in a failure message can be reproduced.
class TRandom {
public:
    explicit TRandom(std::uint32_t seed) : FState(seed) {}
    std::uint8_t Byte() {
        // Unsigned arithmetic wraps modulo 2^32, which the generator depends on. The top byte is
        // returned because the low bits of such a generator repeat after short periods.
        FState = FState * 1664525u + 1013904223u;
        return static_cast<std::uint8_t>(FState >> 24);
    }

private:
    std::uint32_t FState;
};

// Over many blocks (random, near-flat, with and without translucent pixels): the endpoints are
// ordered for the mode the decoder will read, and a block read in three-colour mode without
// translucent pixels never uses index 3.
TEST(ColorBlockEncodeTest, OrdersEndpointsForTheDecodersMode) {
    TRandom random(7);
    for (int n = 0; n < 3000; ++n) {
        TBlockColors pixels;
        const std::uint8_t base = random.Byte();
        const int spread = n % 3 == 0 ? 256 : 4;  // near-flat blocks quantize to one value
        bool translucent = false;
        for (TColor32Rec& p : pixels) {
            const auto channel = [&] {
                // In near-flat blocks base plus 0 to 3 may pass 255 and wrap, for example 254 + 3
                // to 1, so a few of them hold both very dark and very bright channels.
                return static_cast<std::uint8_t>(spread == 256 ? random.Byte()
                                                               : base + random.Byte() % spread);
            };
            // One block in five draws random alpha; the others are opaque throughout. Since 3 and
            // 5 share no factor, both kinds occur with wide and with narrow colour spreads.
            p = Rgba(channel(), channel(), channel(), n % 5 == 0 ? random.Byte() : 255);
            translucent = translucent || p.A < 128;
        }
        for (const TColorBlockModes modes :
             {TColorBlockModes::Dxt1, TColorBlockModes::FourColorOnly}) {
            const Bytes block = EncodeColors(pixels, modes);
            // Little-endian words put together by hand, so the check does not lean on the decoder
            // under test.
            const std::uint16_t c0 = block[0] | block[1] << 8, c1 = block[2] | block[3] << 8;
            // The last byte is widened before its shift: as an int, a value of 128 or more moved
            // by 24 would reach the sign bit.
            const std::uint32_t indices = block[4] | block[5] << 8 | block[6] << 16 |
                                          static_cast<std::uint32_t>(block[7]) << 24;
            // Only DXT1 has a three-colour mode, and the encoder should choose it only when some
            // pixel needs index 3.
            const bool threeColor = modes == TColorBlockModes::Dxt1 && translucent;
            if (threeColor) {
                EXPECT_LE(c0, c1) << n;
            } else {
                // Equality is allowed because a near-flat block can reduce to one 5-6-5 value.
                // DXT1 then reads the block in three-colour mode although nothing is translucent,
                // and the index check below covers that case.
                EXPECT_GE(c0, c1) << n;
            }
            const TBlockColors back = DecodeColors(block, modes);
            for (int i = 0; i < 16; ++i) {
                const std::uint32_t index = (indices >> (2 * i)) & 3;
                // The condition follows what the decoder sees, c0 <= c1, and not what the encoder
                // meant. Index 3 on an opaque pixel would punch a transparent hole in the picture.
                if (modes == TColorBlockModes::Dxt1 && c0 <= c1 && index == 3) {
                    EXPECT_LT(pixels[i].A, 128) << "block " << n << ", pixel " << i;
                }
                // Four-colour blocks carry no alpha, so each pixel reads back as 255 there, even
                // one that went in translucent.
                if (modes == TColorBlockModes::FourColorOnly || pixels[i].A >= 128) {
                    EXPECT_EQ(back[i].A, 255) << "block " << n << ", pixel " << i;
                }
            }
        }
    }
}

// The encoders compute many distances side by side; the plain one-at-a-time encoders are the
// reference they must match byte for byte, ties included (flat, two-valued and noisy blocks).
TEST(BlockEncoderTest, FastEncodersMatchThePlainOnes) {
    TRandom random(2024);
    for (int n = 0; n < 20000; ++n) {
        TBlockColors pixels;
        TBlockValues values;
        // Four kinds of block take turns: noise, two values, three neighbouring values and flat.
        const int kind = n % 4;
        const std::uint8_t a = random.Byte(), b = random.Byte();
        for (int i = 0; i < 16; ++i) {
            const auto channel = [&] {
                switch (kind) {
                    case 0:
                        return random.Byte();
                    case 1:
                        return (random.Byte() & 1) != 0 ? a : b;  // two values: many ties
                    case 2:
                        // The cast keeps the return type at one byte; the sum is an int, and a
                        // lambda with a deduced return type needs the same type from each return.
                        return static_cast<std::uint8_t>(a + random.Byte() % 3);
                    default:
                        // Alpha takes this value too, so when a is below 128 the whole block is
                        // translucent and the DXT1 encoder has no opaque pixel to choose endpoints
                        // from.
                        return a;
                }
            };
            pixels[i] = Rgba(channel(), channel(), channel(), channel());
            values[i] = channel();
        }
        for (const TColorBlockModes modes :
             {TColorBlockModes::Dxt1, TColorBlockModes::FourColorOnly}) {
            Bytes fast(8), plain(8);
            Detail::EncodeColorBlock(pixels, modes, std::span<std::uint8_t, 8>(fast.data(), 8));
            Detail::EncodeColorBlockPlain(pixels, modes,
                                          std::span<std::uint8_t, 8>(plain.data(), 8));
            // ASSERT stops at the first differing block, since a real mismatch would probably
            // repeat through thousands of the 20000.
            ASSERT_EQ(fast, plain) << "block " << n;
        }
        Bytes fast(8), plain(8);
        Detail::EncodeValueBlock(values, std::span<std::uint8_t, 8>(fast.data(), 8));
        Detail::EncodeValueBlockPlain(values, std::span<std::uint8_t, 8>(plain.data(), 8));
        ASSERT_EQ(fast, plain) << "block " << n;
    }
}

// ---- Whole images -------------------------------------------------------------------------------

TImageGuard MakePlain(std::int32_t width, std::int32_t height, F format, std::uint32_t seed) {
    TImageGuard image;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(NewImage(width, height, format, image.Get()));
    TRandom random(seed);
    // Fills by byte count and not by pixel, so it works for block formats as well; the decoder
    // test below uses it to make random compressed data.
    for (std::int32_t i = 0; i < image->Size; ++i) image->Bits[i] = random.Byte();
    return image;
}

Bytes Pixels(const TImageData& image) { return Bytes(image.Bits, image.Bits + image.Size); }

TEST(DxtImageTest, Dxt3KeepsFourBitAlphaLowNibbleFirst) {
    // One 4 x 4 block: alpha nibbles 0, 1, ..., 15 for pixels 0 to 15; the colour block white.
    TByteBuilder b;
    // Byte k holds pixel 2k in its low half and 2k + 1 in its high half: k = 0 gives 0x10 and k =
    // 7 gives 0xFE.
    for (int k = 0; k < 8; ++k) b.U8(static_cast<std::uint8_t>(2 * k | (2 * k + 1) << 4));
    const Bytes bits = b.U16LE(0xFFFF).U16LE(0xFFFF).U32LE(0).Bytes();
    TImageGuard plain;
    ASSERT_TRUE(NewImage(4, 4, F::A8R8G8B8, plain.Get()));
    DecodeDxt3(bits, 4, 4, plain.Get(), {});
    for (int i = 0; i < 16; ++i) {
        // A nibble expands by 17, so 0 stays 0 and 15 becomes 255. Multiples of 17 return to the
        // same nibble, which lets the encoder reproduce the input bytes.
        EXPECT_EQ(plain->Bits[4 * i + 3], i * 17) << "pixel " << i;
        EXPECT_EQ(plain->Bits[4 * i], 255);
    }
    Bytes again(16);
    EncodeDxt3(plain.Get(), again, 4, 4, {});
    EXPECT_EQ(again, bits);
}

TEST(DxtImageTest, BlocksRunRowByRowAcrossTheImage) {
    // 8 x 8 of DXT1: the four blocks flat red, green, blue and white in storage order.
    const std::uint16_t colors[4] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
    TByteBuilder b;
    // Equal endpoints with index 0 throughout make a flat block, and also what the encoder writes
    // for one, so the round trip at the end can be exact.
    for (const std::uint16_t c : colors) b.U16LE(c).U16LE(c).U32LE(0);
    const Bytes bits = b.Bytes();
    TImageGuard plain;
    ASSERT_TRUE(NewImage(8, 8, F::A8R8G8B8, plain.Get()));
    DecodeDxt1(bits, 8, 8, plain.Get(), {});
    const auto pixel = [&](int x, int y) {
        TColor32Rec c;
        std::memcpy(&c, plain->Bits + 4 * (y * 8 + x), 4);
        return c;
    };
    // The probes sit at block edges: the last pixel of block 0, the first of block 1 to its right,
    // the first of block 2 below, and the last of block 3. Swapped block rows and columns would
    // exchange green and blue.
    EXPECT_EQ(W(pixel(3, 3)), W(kRed));
    EXPECT_EQ(W(pixel(4, 0)), 0xFF00FF00u);
    EXPECT_EQ(W(pixel(0, 4)), W(kBlue));
    EXPECT_EQ(W(pixel(7, 7)), 0xFFFFFFFFu);
    Bytes again(bits.size());
    EncodeDxt1(plain.Get(), again, 8, 8, {});
    EXPECT_EQ(again, bits);
}

TEST(DxtImageTest, Ati2nReadsRedFirstThenGreen) {
    // Red flat 200, green flat 30.
    const Bytes bits = TByteBuilder().U8(200).U8(200).Zeros(6).U8(30).U8(30).Zeros(6).Bytes();
    TImageGuard plain;
    ASSERT_TRUE(NewImage(4, 4, F::A8R8G8B8, plain.Get()));
    DecodeAti2n(bits, 4, 4, plain.Get(), {});
    for (int i = 0; i < 16; ++i) {
        // The format stores two channels only, so the decoder has to supply blue 0 and alpha 255
        // itself.
        EXPECT_EQ(plain->Bits[4 * i + 0], 0);  // blue
        EXPECT_EQ(plain->Bits[4 * i + 1], 30);
        EXPECT_EQ(plain->Bits[4 * i + 2], 200);
        EXPECT_EQ(plain->Bits[4 * i + 3], 255);
    }
    Bytes again(16);
    EncodeAti2n(plain.Get(), again, 4, 4, {});
    EXPECT_EQ(again, bits);
}

// Pictures whose blocks hold two values per channel that the format represents exactly come
// back unchanged; alpha too where the format keeps it.
struct TExactCase {
    const char* Name;
    F Format;
    F Plain;
};
class ExactRoundTripTest : public ::testing::TestWithParam<TExactCase> {};

TEST_P(ExactRoundTripTest, TwoRepresentableValuesPerBlockComeBack) {
    const TExactCase& c = GetParam();
    const TBlockCodec* codec = FindBlockCodec(c.Format);
    ASSERT_NE(codec, nullptr);
    // The random content does not matter: the six 4 x 4 blocks below cover all 96 pixels of the 12
    // x 8 image.
    TImageGuard plain = MakePlain(12, 8, c.Plain, 3);
    const std::int32_t bpp = FindFormatInfo(c.Plain)->BytesPerPixel;
    TRandom random(11);
    // Per block two values: 5-6-5-exact colours (0 or 255 channels), alpha 0/255 for DXT1,
    // multiples of 17 for DXT3, any two for DXT5 and the value blocks.
    for (int block = 0; block < 6; ++block) {
        std::uint8_t choices[2][4];
        for (auto& choice : choices) {
            for (int ch = 0; ch < 4; ++ch) {
                const std::uint8_t any = random.Byte();
                // 0 and 255 survive 5-bit and 6-bit storage unchanged. Value blocks keep their
                // endpoints as full bytes, so gray, the two ATI2N channels and DXT5 alpha may take
                // any value.
                const bool exactOnly = bpp == 4 && ch < 3 && c.Format != F::ATI2N;
                choice[ch] = exactOnly ? static_cast<std::uint8_t>(any & 0x80 ? 255 : 0) : any;
            }
            if (c.Format == F::DXT1) choice[3] = 255;
            // Integer division first: 200 / 17 = 11, and 11 x 17 = 187, a value that a 4-bit alpha
            // holds exactly.
            if (c.Format == F::DXT3) choice[3] = static_cast<std::uint8_t>(choice[3] / 17 * 17);
            if (c.Format == F::ATI2N) {
                // ATI2N drops these two channels and decodes them as 0 and 255, so the source must
                // already have those values to compare equal.
                choice[0] = 0;
                choice[3] = 255;
            }
        }
        const int bx = block % 3, by = block / 3;
        for (int i = 0; i < 16; ++i) {
            // Row by * 4 + i / 4 of 12 pixels, column bx * 4 + i % 4. For block 4 and i = 6 that
            // is row 5, column 6, pixel 66.
            std::uint8_t* p = plain->Bits + ((by * 4 + i / 4) * 12 + bx * 4 + i % 4) * bpp;
            std::memcpy(p, choices[random.Byte() & 1], static_cast<std::size_t>(bpp));
        }
    }
    TImageGuard special;
    ASSERT_TRUE(NewImage(12, 8, c.Format, special.Get()));
    // Both directions go through the codec found for the format, so this also checks that each
    // lookup leads to a matching encoder and decoder.
    codec->Encode(plain.Get(), {special->Bits, static_cast<std::size_t>(special->Size)}, 12, 8, {});
    TImageGuard back;
    ASSERT_TRUE(NewImage(12, 8, c.Plain, back.Get()));
    codec->Decode({special->Bits, static_cast<std::size_t>(special->Size)}, 12, 8, back.Get(), {});
    EXPECT_EQ(Pixels(back.Get()), Pixels(plain.Get()));
}

INSTANTIATE_TEST_SUITE_P(Formats, ExactRoundTripTest,
                         ::testing::Values(TExactCase{"DXT1", F::DXT1, F::A8R8G8B8},
                                           TExactCase{"DXT3", F::DXT3, F::A8R8G8B8},
                                           TExactCase{"DXT5", F::DXT5, F::A8R8G8B8},
                                           TExactCase{"ATI1N", F::ATI1N, F::Gray8},
                                           TExactCase{"ATI2N", F::ATI2N, F::A8R8G8B8}),
                         [](const auto& row) { return std::string(row.param.Name); });

// The decoders write every pixel of the plain image, whatever was in it before.
TEST(DxtImageTest, DecodersWriteEveryPixel) {
    for (const F format : {F::DXT1, F::DXT3, F::DXT5, F::ATI1N, F::ATI2N}) {
        const F plainFormat = FindFormatInfo(format)->NearestPlainFormat;
        // Random bytes are valid input for the block decoders, and they reach both endpoint orders
        // without hand-made blocks.
        TImageGuard special = MakePlain(8, 4, format, 5);
        // Different seeds give the two targets different old contents. A byte the decoder left
        // alone would keep them and make the images differ.
        TImageGuard a = MakePlain(8, 4, plainFormat, 1), b = MakePlain(8, 4, plainFormat, 2);
        const std::span<const std::uint8_t> bits(special->Bits,
                                                 static_cast<std::size_t>(special->Size));
        FindBlockCodec(format)->Decode(bits, 8, 4, a.Get(), {});
        FindBlockCodec(format)->Decode(bits, 8, 4, b.Get(), {});
        EXPECT_EQ(Pixels(a.Get()), Pixels(b.Get())) << GetFormatName(format);
    }
}

}  // namespace
}  // namespace Kovrel
