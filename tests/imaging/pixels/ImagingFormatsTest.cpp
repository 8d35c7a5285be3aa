/*
 * Checks the pixel routines on single pixels and small buffers, against values worked out by hand
 * or reached by a second route. The first tests compare the routines held by each catalogue entry
 * with those of its accessor family, and the class given to a format with the expected one. The
 * next ones call the routines through the entries, or the generic ones directly, and compare the
 * bytes and floats that come out. The rest covers packing and unpacking, rounding, half floats,
 * and the helpers that widen, compact, fill or scan pixels. The tests share no mutable state, so
 * they can run in any order.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/pixels/ImagingFormats.h"

namespace Kovrel {
namespace {

using F = TPixelFormat;
using Bytes = std::vector<std::uint8_t>;

// Gives a const reference to the entry found, so a test that needs different field values has to
// copy it first, as IndexWidthFollowsBytesPerPixel does.
const TFormatInfo& Info(F format) {
    const TFormatInfo* info = FindFormatInfo(format);
    EXPECT_NE(info, nullptr);
    return *info;
}

// Comparing bit patterns is stricter than comparing floats: it tells minus zero from zero, catches
// a difference in the last bit, and lets a NaN equal itself.
std::uint32_t Bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// ---- Catalogue wiring ---------------------------------------------------------------------------

TEST(PixelAccessorWiringTest, EveryOrdinaryFormatHasItsFamilysRoutines) {
    for (const TFormatInfo& e : FormatCatalogue()) {
        SCOPED_TRACE(e.Name);
        // Special formats have no per-pixel read routine, and the loop leaves them before their
        // family is looked up.
        if (e.IsSpecial) {
            EXPECT_EQ(e.ReadPixel32, nullptr);
            continue;
        }
        // The expected routines come from the family named in the entry. The null check comes
        // first, because two null pointers would also compare equal.
        const TPixelAccessors a = Detail::PixelAccessorsOf(e.AccessorFamily);
        EXPECT_NE(a.ReadPixel32, nullptr);
        EXPECT_EQ(e.ReadPixel32, a.ReadPixel32);
        EXPECT_EQ(e.ReadPixelFP, a.ReadPixelFP);
        EXPECT_EQ(e.WritePixel32, a.WritePixel32);
        EXPECT_EQ(e.WritePixelFP, a.WritePixelFP);
    }
    // The loop above would still pass if a format were given the wrong family, so these lines pin
    // single formats to functions by address. R32F shows that one entry can mix the two kinds: its
    // float read is its own, its 32-bit read the generic one.
    EXPECT_EQ(Info(F::A8R8G8B8).ReadPixel32, &Direct32ReadPixel32);
    EXPECT_EQ(Info(F::Gray8).WritePixelFP, &EightBitWritePixelFP);
    EXPECT_EQ(Info(F::R32F).ReadPixelFP, &FloatReadPixelFP);
    EXPECT_EQ(Info(F::R32F).ReadPixel32, &GenericReadPixel32);
    EXPECT_EQ(Info(F::Index8).WritePixel32, &GenericWritePixel32);
}

// One or two formats stand for each class. Binary and DXT5 show that a format can belong to none
// of them, which code that branches on the class has to allow for.
TEST(PixelClassTest, FollowsTheFlagsInOrder) {
    EXPECT_EQ(PixelClassOf(Info(F::Index8)), TPixelClass::Indexed);
    EXPECT_EQ(PixelClassOf(Info(F::A16Gray16)), TPixelClass::Gray);
    EXPECT_EQ(PixelClassOf(Info(F::R16F)), TPixelClass::Float);
    EXPECT_EQ(PixelClassOf(Info(F::X5R1G1B1)), TPixelClass::Rgb);
    EXPECT_EQ(PixelClassOf(Info(F::A16B16G16R16)), TPixelClass::Rgb);
    EXPECT_EQ(PixelClassOf(Info(F::Binary)), TPixelClass::None);
    EXPECT_EQ(PixelClassOf(Info(F::DXT5)), TPixelClass::None);
}

// ---- Accessors ----------------------------------------------------------------------------------

// Every family reads 8-bit ARGB as the generic route does, over all byte values that matter.
TEST(PixelAccessorTest, FamilyReadsEqualTheGenericRead) {
    // The list mixes integer and float layouts with and without alpha. The largest pixel here is
    // four floats, hence the 16-byte buffer below.
    for (const F format : {F::Gray8, F::A8Gray8, F::R8G8B8, F::X8R8G8B8, F::A8R8G8B8, F::R32F,
                           F::A32B32G32R32F, F::R32G32B32F}) {
        const TFormatInfo& info = Info(format);
        SCOPED_TRACE(info.Name);
        for (std::uint32_t v = 0; v < 4096; v += 7) {
            std::uint8_t pixel[16] = {};
            // From one pass to the next v x 31 grows by 7 x 31 = 217, which is odd, so each byte
            // runs through all 256 values in 256 passes. The i x 57 term keeps neighbouring bytes
            // different, so swapped channels show up.
            for (int i = 0; i < 16; ++i) pixel[i] = static_cast<std::uint8_t>(v * 31 + i * 57);
            if (info.IsFloatingPoint) {
                // Float pixels get chosen numbers, since arbitrary bytes could form a NaN. The
                // first value runs up to 299 / 256, about 1.17, and the third is negative, so
                // formats that read them need the clamp at both ends.
                const float f[4] = {static_cast<float>(v % 300) / 256.0f, 0.25f, -0.5f, 0.75f};
                std::memcpy(pixel, f, sizeof f);
            }
            EXPECT_EQ(info.ReadPixel32(pixel, info, nullptr),
                      GenericReadPixel32(pixel, info, nullptr));
        }
    }
}

TEST(PixelAccessorTest, EightBitFamilyLeavesTheFourthByteOfX8R8G8B8) {
    const TFormatInfo& info = Info(F::X8R8G8B8);
    // 0x77 marks the unused byte. It has to survive both writes, and the read at the end must
    // still report alpha 255 and not 0x77.
    std::uint8_t pixel[4] = {0, 0, 0, 0x77};
    info.WritePixel32(pixel, info, nullptr, Color32(0x10, 1, 2, 3));
    EXPECT_EQ(Bytes(pixel, pixel + 4), Bytes({3, 2, 1, 0x77}));
    // The record lists blue, green, red, alpha. Blue 1.0 gives 255, green 0.5 gives 127.5 and
    // rounds to 128, and red -1.0 clamps to 0; the alpha of 0 goes nowhere.
    info.WritePixelFP(pixel, info, nullptr, {1.0f, 0.5f, -1.0f, 0.0f});
    EXPECT_EQ(Bytes(pixel, pixel + 4), Bytes({255, 128, 0, 0x77}));
    EXPECT_EQ(info.ReadPixel32(pixel, info, nullptr), Color32(255, 0, 128, 255));
}

TEST(PixelAccessorTest, EightBitFamilyWritesWeightedGrayAndAlpha) {
    const TFormatInfo& info = Info(F::A8Gray8);
    std::uint8_t pixel[2] = {};
    // Pure red weighs 0.299 x 255 = 76.2, stored as 76. Alpha is stored as it is, and reading puts
    // the gray into all three colours.
    info.WritePixel32(pixel, info, nullptr, Color32(0x40, 255, 0, 0));
    EXPECT_EQ(Bytes(pixel, pixel + 2), Bytes({76, 0x40}));
    EXPECT_EQ(info.ReadPixel32(pixel, info, nullptr), Color32(0x40, 76, 76, 76));
    // Red 1.0 gives the same 76 by the float route, and alpha 2.0 clamps to 255.
    info.WritePixelFP(pixel, info, nullptr, {0.0f, 0.0f, 1.0f, 2.0f});
    EXPECT_EQ(Bytes(pixel, pixel + 2), Bytes({76, 255}));
    // The first byte of the same buffer serves as a Gray8 pixel. A format without alpha reads as
    // opaque, and the bit comparison below holds the read to a product with kInv255, as a division
    // could differ in the last bit.
    const TColorFPRec c = Info(F::Gray8).ReadPixelFP(pixel, Info(F::Gray8), nullptr);
    EXPECT_EQ(c.A, 1.0f);
    EXPECT_EQ(Bits(c.R), Bits(76.0f * kInv255));
}

TEST(PixelAccessorTest, Direct32FloatWriteRoundsTiesToEven) {
    const TFormatInfo& info = Info(F::A8R8G8B8);
    std::uint8_t pixel[4] = {};
    // Blue Round(127.5) = 128; red 1.5 clamps to 255, green -0.2 to 0.
    info.WritePixelFP(pixel, info, nullptr, {0.5f, -0.2f, 1.5f, 1.0f});
    EXPECT_EQ(Bytes(pixel, pixel + 4), Bytes({128, 0, 255, 255}));
    const TColorFPRec c = info.ReadPixelFP(pixel, info, nullptr);
    EXPECT_EQ(Bits(c.B), Bits(128.0f * kInv255));
    EXPECT_EQ(c.A, 1.0f);
    // All four bytes differ, so a lost or swapped channel would change the value read back.
    info.WritePixel32(pixel, info, nullptr, 0x89ABCDEF);
    EXPECT_EQ(info.ReadPixel32(pixel, info, nullptr), 0x89ABCDEFu);
}

TEST(PixelAccessorTest, FloatFamilyKeepsValuesOutsideTheRange) {
    const TFormatInfo& info = Info(F::A32B32G32R32F);
    float pixel[4] = {};
    // The record starts with blue while this format stores red first, so -1.0 has to land in the
    // third float and 3.5 in the first.
    info.WritePixelFP(pixel, info, nullptr, {-1.0f, 0.25f, 3.5f, 1.0f});
    EXPECT_EQ(pixel[0], 3.5f);  // red first in memory
    EXPECT_EQ(pixel[2], -1.0f);
    const TColorFPRec c = info.ReadPixelFP(pixel, info, nullptr);
    EXPECT_EQ(c.R, 3.5f);
    EXPECT_EQ(c.B, -1.0f);
    // The 32-bit access clamps: red 255, blue 0, green Round(63.75) = 64.
    EXPECT_EQ(info.ReadPixel32(pixel, info, nullptr), Color32(255, 255, 64, 0));
    const TFormatInfo& r32 = Info(F::R32F);
    // A single-channel float pixel has no alpha to read, so the routine must supply 1.0.
    float red = 0.0f;
    EXPECT_EQ(r32.ReadPixelFP(&red, r32, nullptr).A, 1.0f);
}

TEST(PixelAccessorTest, GenericReadsThroughTheEntry) {
    // 51400 is 200 x 257, the 16-bit form of the byte 200, so narrowing gives back exactly 200.
    const std::uint16_t gray16 = 51400;
    EXPECT_EQ(GenericReadPixel32(&gray16, Info(F::Gray16), nullptr), Color32(255, 200, 200, 200));
    const std::uint16_t packed = 0xFFFF;
    const TColorFPRec white = GenericReadPixelFP(&packed, Info(F::R5G6B5), nullptr);
    // Full 5-bit and 6-bit fields widen to 65535. The expected value is written as the product
    // with kInv65535, so the test doesn't depend on that product being exactly 1.
    EXPECT_EQ(white.R, 1.0f * 65535.0f * kInv65535);
    EXPECT_EQ(white.B, white.R);
    const std::uint16_t half = 0x3800;  // 0.5
    EXPECT_EQ(GenericReadPixel32(&half, Info(F::R16F), nullptr), Color32(255, 128, 0, 0));
    const std::uint8_t index = 3;
    std::vector<TColor32Rec> palette(256, TColor32Rec{});
    // The record's order is blue, green, red, alpha, so {1, 2, 3, 4} becomes alpha 4, red 3, green
    // 2, blue 1. Without a palette, an index reads as 0.
    palette[3] = {1, 2, 3, 4};
    EXPECT_EQ(GenericReadPixel32(&index, Info(F::Index8), palette.data()), Color32(4, 3, 2, 1));
    EXPECT_EQ(GenericReadPixel32(&index, Info(F::Index8), nullptr), 0u);
    // Only the top 16 bits of the 64-bit gray are set, and they alone already give full white.
    const std::uint64_t gray64 = 0xFFFF000000000000ull;
    EXPECT_EQ(GenericReadPixelFP(&gray64, Info(F::Gray64), nullptr).G, 65535.0f * kInv65535);
}

TEST(PixelAccessorTest, GenericWritesTheNearestPaletteEntry) {
    const TFormatInfo& info = Info(F::Index8);
    std::vector<TColor32Rec> palette(256, TColor32Rec{0, 0, 0, 255});
    // The colour asked for is red 48, green 101, blue 199. Entry 7 is off by 2, 1 and 1, while the
    // other entries are far away, so the search must pick it without an exact match. Entry 9
    // serves the float write below: full red is only 5 away from its 250.
    palette[7] = {200, 100, 50, 255};
    palette[9] = {0, 0, 250, 255};
    std::uint8_t index = 0xEE;
    GenericWritePixel32(&index, info, palette.data(), Color32(255, 48, 101, 199));
    EXPECT_EQ(index, 7);
    GenericWritePixelFP(&index, info, palette.data(), {0.0f, 0.0f, 1.0f, 1.0f});
    EXPECT_EQ(index, 9);
    // Every entry as far as can be: the first entry.
    std::vector<TColor32Rec> opposite(256, TColor32Rec{255, 255, 255, 255});
    // The colour differs from each entry by 255 in each channel. A search that accepts only
    // entries below that largest distance would find none. The 0xEE shows that index 0 is really
    // written.
    index = 0xEE;
    GenericWritePixel32(&index, info, opposite.data(), Color32(0, 0, 0, 0));
    EXPECT_EQ(index, 0);
}

TEST(PixelAccessorTest, GenericWritesOfTheOtherClasses) {
    std::uint16_t grayAlpha[2] = {};
    GenericWritePixel32(grayAlpha, Info(F::A16Gray16), nullptr, Color32(0x80, 0, 0, 255));
    EXPECT_EQ(grayAlpha[0], 29 * 257);  // Round(29.07) = 29 (blue only), widened
    // Alpha 0x80 widens by 257 to 0x8080 and goes in the second word, after the gray.
    EXPECT_EQ(grayAlpha[1], 0x8080);
    std::uint16_t packed = 0;
    // Blue 1.0 fills the low five bits, 0x001F, and red 2.0 clamps to a full field, 0x7C00. Alpha
    // 0.4 x 65535 is 26214, or 0x6666, so the single alpha bit stays 0.
    GenericWritePixelFP(&packed, Info(F::A1R5G5B5), nullptr, {1.0f, 0.0f, 2.0f, 0.4f});
    EXPECT_EQ(packed, 0x7C1F);  // alpha Round(0.4 x 65535) has its top bit clear
    std::uint16_t gray16 = 0;
    GenericWritePixelFP(&gray16, Info(F::Gray16), nullptr, {0.0f, 0.0f, 1.0f, 1.0f});
    // 0.299 x 65535 is 19594.97, rounded to 19595. Going through 8 bits would give 76 x 257 =
    // 19532, so this also shows that the full precision is kept.
    EXPECT_EQ(gray16, 19595);
    std::uint16_t half = 0;
    GenericWritePixel32(&half, Info(F::R16F), nullptr, Color32(255, 255, 0, 0));
    EXPECT_EQ(half, SingleToHalf(255.0f * kInv255));
}

TEST(PixelAccessorTest, ConvertPixelValueGoesThroughFloat) {
    const std::uint8_t gray = 200;
    std::uint16_t out = 0;
    // The two overloads take either formats or catalogue entries. Gray 200 becomes 200 x 257 =
    // 51400.
    ConvertPixelValue(&gray, &out, F::Gray8, F::Gray16, nullptr, nullptr);
    EXPECT_EQ(out, 51400);
    const std::uint32_t argb = Color32(255, 255, 0, 0);
    std::uint64_t wide = 0;
    ConvertPixelValue(&argb, &wide, Info(F::A8R8G8B8), Info(F::A16B16G16R16), nullptr, nullptr);
    EXPECT_EQ(wide, 0xFFFF00000000FFFFull);  // red in the first word
    // DXT1 has no single-pixel write, so the call must leave the destination as it was.
    out = 0x1234;
    ConvertPixelValue(&gray, &out, F::Gray8, F::DXT1, nullptr, nullptr);
    EXPECT_EQ(out, 0x1234);
}

// ---- Pack and unpack
// ------------------------------------------------------------------------------

TEST(PackUnpackTest, BitPackedFieldsWidenSoEveryFieldRoundTrips) {
    for (const F format :
         {F::X5R1G1B1, F::R3G3B2, F::R5G6B5, F::A1R5G5B5, F::A4R4G4B4, F::X1R5G5B5, F::X4R4G4B4}) {
        const TFormatInfo& info = Info(format);
        SCOPED_TRACE(info.Name);
        // Bits outside the four masks belong to no field. Packing leaves them 0, so the value that
        // comes back is compared with v & used and not with v.
        const std::uint32_t used = info.BitLayout->AMask | info.BitLayout->RMask |
                                   info.BitLayout->GMask | info.BitLayout->BMask;
        const std::uint32_t limit = info.BytesPerPixel == 1 ? 256 : 65536;
        // Each possible pixel value is tried, 256 or 65536 of them, low byte first. ASSERT stops
        // at the first mismatch, as one wrong field would otherwise report thousands of failures.
        for (std::uint32_t v = 0; v < limit; ++v) {
            std::uint8_t in[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
            std::uint8_t out[2] = {};
            PackRgbPixel(out, info, UnpackRgbPixel(in, info));
            const std::uint32_t back = info.BytesPerPixel == 1 ? out[0] : out[0] | out[1] << 8;
            ASSERT_EQ(back, v & used) << v;
        }
    }
}

TEST(PackUnpackTest, GrayContainerAlignsAtTheTop) {
    std::uint64_t gray = 0;
    std::uint16_t alpha = 0;
    // Narrower grays sit at the top of the 64-bit container: 32 bits fill the upper half, and a
    // byte is first widened, so 1 becomes 0x0101 in the top word. Missing alpha comes out as
    // 65535.
    const std::uint32_t g32 = 0xDEADBEEF;
    UnpackGrayPixel(&g32, Info(F::Gray32), gray, alpha);
    EXPECT_EQ(gray, 0xDEADBEEF00000000ull);
    EXPECT_EQ(alpha, 65535);
    const std::uint8_t a8g8[2] = {1, 2};
    UnpackGrayPixel(a8g8, Info(F::A8Gray8), gray, alpha);
    EXPECT_EQ(gray, 0x0101000000000000ull);
    EXPECT_EQ(alpha, 0x0202);
    std::uint8_t out[2] = {};
    // Alpha 256 packs to 0, as whole division by 257 gives, while taking its high byte would give
    // 1.
    PackGrayPixel(out, Info(F::A8Gray8), 0xFFFF123400000000ull, 256);
    EXPECT_EQ(Bytes(out, out + 2), Bytes({255, 0}));
}

TEST(PackUnpackTest, IndexWidthFollowsBytesPerPixel) {
    // A copy of the entry lets the test change the width without touching the catalogue.
    TFormatInfo info = Info(F::Index8);
    std::uint8_t out[4] = {};
    info.BytesPerPixel = 2;
    // The two bytes behind the 16-bit index must stay 0, which shows that the write doesn't run
    // past the pixel.
    PackIndexPixel(out, info, 0x1234);
    EXPECT_EQ(Bytes(out, out + 4), Bytes({0x34, 0x12, 0, 0}));
    info.BytesPerPixel = 4;
    PackIndexPixel(out, info, 0x89ABCDEF);
    EXPECT_EQ(Bytes(out, out + 4), Bytes({0xEF, 0xCD, 0xAB, 0x89}));
    // Reading takes only the low byte, even though the entry now says four bytes per pixel.
    EXPECT_EQ(UnpackIndexPixel(out, info), 0xEFu);
}

TEST(PackUnpackTest, RoundClampTiesToEvenAndClamps) {
    // Ties go to the even neighbour: 0.5 to 0, but both 1.5 and 2.5 to 2.
    EXPECT_EQ(Detail::RoundClamp(0.5f, 255), 0u);
    EXPECT_EQ(Detail::RoundClamp(1.5f, 255), 2u);
    EXPECT_EQ(Detail::RoundClamp(2.5f, 255), 2u);
    EXPECT_EQ(Detail::RoundClamp(32767.5f, 65535), 32768u);
    EXPECT_EQ(Detail::RoundClamp(254.6f, 255), 255u);
    // A float this large can't be converted to an integer with a defined result, so the clamp has
    // to come before the conversion. NaN gives 0.
    EXPECT_EQ(Detail::RoundClamp(1e30f, 255), 255u);
    EXPECT_EQ(Detail::RoundClamp(-3.0f, 255), 0u);
    EXPECT_EQ(Detail::RoundClamp(std::numeric_limits<float>::quiet_NaN(), 255), 0u);
    EXPECT_EQ(Detail::GrayOfBytes(255, 0, 0), 76);
    // 0.299 x 30 + 0.587 x 20 + 0.114 x 10 = 21.85, which rounds to 22, where cutting off would
    // give 21.
    EXPECT_EQ(Detail::GrayOfBytes(30, 20, 10), 22);
    EXPECT_EQ(Detail::GrayOfBytes(255, 255, 255), 255);
}

// ---- Half floats --------------------------------------------------------------------------------

struct THalfCase {
    // The name becomes part of the test's name, so it must be unique within its suite and hold
    // only letters, digits and underscores. Both directions of the conversion use this record; the
    // rows differ because rounding can't be undone.
    const char* Name;
    std::uint32_t Single;  // bit pattern
    std::uint16_t Half;
};

class SingleToHalfTest : public ::testing::TestWithParam<THalfCase> {};

TEST_P(SingleToHalfTest, GivesTheDescribedBits) {
    EXPECT_EQ(SingleToHalf(std::bit_cast<float>(GetParam().Single)), GetParam().Half);
}

// Ties round away from zero here, unlike in RoundClamp: 1 + 2^-11 lies halfway between 0x3C00 and
// 0x3C01 and takes the upper one. In the same way 65520, halfway from 65504 to 65536, becomes
// infinity, and 2^-25 becomes the smallest subnormal. Rounding may carry into the exponent, as
// from just below 2^-13 to 0x0800. Minus zero loses its sign.
INSTANTIATE_TEST_SUITE_P(
    EdgeValues, SingleToHalfTest,
    ::testing::Values(
        THalfCase{"One", 0x3F800000, 0x3C00}, THalfCase{"MinusOne", 0xBF800000, 0xBC00},
        THalfCase{"Largest", 0x477FE000, 0x7BFF},            // 65504
        THalfCase{"RoundsToInfinity", 0x477FF000, 0x7C00},   // 65520
        THalfCase{"Huge", 0x501502F9, 0x7C00},               // 1e10
        THalfCase{"SmallestSubnormal", 0x33000000, 0x0001},  // 2^-25
        THalfCase{"BelowSubnormal", 0x32800000, 0x0000},     // 2^-26
        THalfCase{"MinusZero", 0x80000000, 0x0000}, THalfCase{"Zero", 0x00000000, 0x0000},
        THalfCase{"JustBelowTwoToMinus13", 0x38FFFFFF, 0x0800},
        THalfCase{"SmallestNormal", 0x38800000, 0x0400},  // 2^-14
        THalfCase{"SubnormalCarriesToNormal", 0x387FF000, 0x0400},
        THalfCase{"HalfwayRoundsAway", 0x3F801000, 0x3C01},  // 1 + 2^-11
        THalfCase{"Infinity", 0x7F800000, 0x7C00}, THalfCase{"MinusInfinity", 0xFF800000, 0xFC00},
        THalfCase{"NaN", 0x7FC00000, 0x7E00}, THalfCase{"FloatSubnormal", 0x00000001, 0x0000}),
    [](const auto& row) { return std::string(row.param.Name); });

class HalfToSingleTest : public ::testing::TestWithParam<THalfCase> {};

// The comparison is on bits, because a NaN never equals itself and minus zero equals zero as
// floats.
TEST_P(HalfToSingleTest, GivesTheExactValue) {
    EXPECT_EQ(Bits(HalfToSingle(GetParam().Half)), GetParam().Single);
}

// Each half has an exact single, so nothing is rounded this way. Minus zero keeps its sign here,
// and the NaN's lowest payload bit moves up 13 places, to 0x2000.
INSTANTIATE_TEST_SUITE_P(EdgeValues, HalfToSingleTest,
                         ::testing::Values(THalfCase{"SmallestSubnormal", 0x33800000,
                                                     0x0001},  // 2^-24
                                           THalfCase{"LargestSubnormal", 0x387FC000, 0x03FF},
                                           THalfCase{"SmallestNormal", 0x38800000, 0x0400},
                                           THalfCase{"One", 0x3F800000, 0x3C00},
                                           THalfCase{"Largest", 0x477FE000, 0x7BFF},
                                           THalfCase{"MinusZero", 0x80000000, 0x8000},
                                           THalfCase{"Infinity", 0x7F800000, 0x7C00},
                                           THalfCase{"MinusInfinity", 0xFF800000, 0xFC00},
                                           THalfCase{"NaNKeepsPayload", 0x7FC02000, 0x7E01}),
                         [](const auto& row) { return std::string(row.param.Name); });

TEST(HalfFloatTest, EveryHalfSurvivesTheRoundTrip) {
    // The 65536 patterns include the NaNs, so their sign and payload have to survive both
    // conversions too.
    for (std::uint32_t h = 0; h < 65536; ++h) {
        const auto half = static_cast<std::uint16_t>(h);
        // Minus zero is the one exception: the conversion back gives 0 for either sign.
        const std::uint16_t expected = half == 0x8000 ? 0 : half;
        ASSERT_EQ(SingleToHalf(HalfToSingle(half)), expected) << h;
    }
}

// ---- Bit-depth helpers --------------------------------------------------------------------------

TEST(ExpandBitsTest, OneBitMostSignificantFirstWithRowPadding) {
    // Two rows of 10 pixels, 3 bytes apart (one byte of padding each).
    const std::uint8_t src[6] = {0b10110000, 0b01000000, 0xEE, 0xFF, 0b11000000, 0xEE};
    // Row one gives eight pixels from its first byte and two from the top of its second. The other
    // six bits and the 0xEE byte must not appear in the output.
    std::uint8_t dst[20] = {};
    ExpandBits1To8(src, dst, 10, 2, 3, false);
    EXPECT_EQ(Bytes(dst, dst + 20),
              Bytes({1, 0, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
    // The last argument stretches the values to the full byte range, so a set bit becomes 255.
    ExpandBits1To8(src, dst, 10, 1, 3, true);
    EXPECT_EQ(Bytes(dst, dst + 10), Bytes({255, 0, 255, 255, 0, 0, 0, 0, 0, 255}));
}

TEST(ExpandBitsTest, TwoAndFourBits) {
    const std::uint8_t two[2] = {0b11100100, 0b01000000};
    std::uint8_t dst[6] = {};
    ExpandBits2To8(two, dst, 5, 1, 2, false);
    EXPECT_EQ(Bytes(dst, dst + 5), Bytes({3, 2, 1, 0, 1}));
    // Stretched 2-bit values are multiplied by 85: 1, 2 and 3 become 85, 170 and 255.
    ExpandBits2To8(two, dst, 5, 1, 2, true);
    EXPECT_EQ(Bytes(dst, dst + 5), Bytes({255, 170, 85, 0, 85}));
    // Two rows of 3 pixels, 2 bytes each.
    const std::uint8_t four[4] = {0xA5, 0xF0, 0x12, 0x3F};
    // With an odd width, the low half of each row's last byte is unused, so the 0 of 0xF0 is
    // dropped and row two starts at 0x12. Stretching multiplies by 17, so 10 becomes 170.
    ExpandBits4To8(four, dst, 3, 2, 2, false);
    EXPECT_EQ(Bytes(dst, dst + 6), Bytes({10, 5, 15, 1, 2, 3}));
    ExpandBits4To8(four, dst, 3, 1, 2, true);
    EXPECT_EQ(Bytes(dst, dst + 3), Bytes({170, 85, 255}));
}

TEST(ExpandBitsTest, StripRowPaddingCopiesRowsTogether) {
    std::vector<std::uint8_t> src(3 * 8);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i);
    std::vector<std::uint8_t> dst(3 * 6, 0xEE);
    // Two 3-byte pixels take 6 of the 8 bytes in a row, so bytes 6, 7, 14 and 15 disappear.
    StripRowPadding(src.data(), dst.data(), 2, 3, 3, 8);
    EXPECT_EQ(dst, Bytes({0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 16, 17, 18, 19, 20, 21}));
    // In place, as handlers do with a buffer read whole.
    StripRowPadding(src.data(), src.data(), 2, 3, 3, 8);
    // In place, row two moves from bytes 8-13 to 6-11, over part of itself, so rows must be moved
    // from first to last and the overlap handled.
    EXPECT_EQ(Bytes(src.begin(), src.begin() + 18), dst);
}

TEST(FillPixelRectTest, FillsOnlyTheRectangle) {
    // Every width from one pixel up, so each step of the row copy is taken; 3-byte pixels.
    for (std::int32_t width = 1; width <= 9; ++width) {
        TImageGuard image;
        ASSERT_TRUE(NewImage(11, 4, F::R8G8B8, image.Get()));
        const std::uint8_t pixel[3] = {1, 2, 3};
        // The rectangle starts at column 1 and covers rows 1 and 2. Even at width 9 it leaves
        // column 10 free, so a copy that runs on by one pixel is seen.
        FillPixelRect(image.Get(), 1, 1, width, 2, pixel);
        for (std::int32_t y = 0; y < 4; ++y)
            for (std::int32_t x = 0; x < 11; ++x) {
                const std::uint8_t* p = image->Bits + (y * 11 + x) * 3;
                const bool inside = x >= 1 && x < 1 + width && y >= 1 && y < 3;
                EXPECT_EQ(Bytes(p, p + 3), inside ? Bytes({1, 2, 3}) : Bytes({0, 0, 0}))
                    << width << " " << x << "," << y;
            }
    }
}

TEST(ExpandBitsTest, AlphaDetection) {
    // The alpha bit is set only in the third word, so the answer has to change between a count of
    // 2 and 3. 0x7FFF shows that the colour bits don't count.
    const std::uint16_t words[3] = {0x7FFF, 0x0001, 0x8000};
    EXPECT_FALSE(Pixels16HaveAlpha(2, words));
    EXPECT_TRUE(Pixels16HaveAlpha(3, words));
    EXPECT_FALSE(Pixels16HaveAlpha(0, words));
    // For 32-bit pixels an alpha as small as 1 is enough.
    const std::uint32_t dwords[3] = {0x00FFFFFF, 0x00000000, 0x01000000};
    EXPECT_FALSE(Pixels32HaveAlpha(2, dwords));
    EXPECT_TRUE(Pixels32HaveAlpha(3, dwords));
}

}  // namespace
}  // namespace Kovrel
