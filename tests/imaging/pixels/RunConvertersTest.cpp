/*
 * Checks ConvertPixelRun, which turns a run of pixels from one format into another, against
 * hand-computed bytes and against slower ways of reaching the same result. The table cases pass
 * through ConvertRun, which sizes and zeroes a destination and returns it, so whole buffers can be
 * compared exactly. Cases that need a special reduction mask, a prefilled destination or a reused
 * buffer call ConvertPixelRun directly. Palette tests look at the second output, the destination
 * palette, as well as the indices. The later tests feed random or exhaustive input to common
 * format pairs and compare with per-pixel accessors, the gray sum, or the unpack and pack route.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/pixels/ImagingFormats.h"
#include "imaging/pixels/RunConverters.h"
#include "tests/support/ByteBuilder.h"

namespace Kovrel {
namespace {

using F = TPixelFormat;
using Bytes = std::vector<std::uint8_t>;
using Test::TByteBuilder;

Bytes U16(std::uint32_t v) { return TByteBuilder().U16LE(v).Bytes(); }
Bytes U32(std::uint32_t v) { return TByteBuilder().U32LE(v).Bytes(); }
// The low half goes first, which makes the eight bytes one little-endian value: 0x0123456789ABCDEF
// is stored as EF CD AB 89 67 45 23 01.
Bytes U64(std::uint64_t v) {
    return TByteBuilder()
        .U32LE(static_cast<std::uint32_t>(v))
        .U32LE(static_cast<std::uint32_t>(v >> 32))
        .Bytes();
}
// Stores the bit pattern of each float, so expected values are compared by bits and not by float
// equality. That makes 0.0 and -0.0 different and lets infinities be matched exactly.
Bytes Floats(std::initializer_list<float> values) {
    TByteBuilder b;
    for (const float v : values) b.U32LE(std::bit_cast<std::uint32_t>(v));
    return b.Bytes();
}
// Bytes in memory order: blue, green, red(, alpha).
Bytes B(std::initializer_list<std::uint8_t> bytes) { return Bytes(bytes); }

// The format must have a catalogue entry, because the pointer becomes a reference here. EXPECT_NE
// is used since GoogleTest's ASSERT macros return without a value, which a function with a result
// can't do.
const TFormatInfo& Info(F format) {
    const TFormatInfo* info = FindFormatInfo(format);
    EXPECT_NE(info, nullptr);
    return *info;
}

// Converts the pixels in `src` (a whole number of source pixels) into a zero-filled buffer.
Bytes ConvertRun(F from, F to, const Bytes& src, const TColor32Rec* srcPalette = nullptr,
                 TColor32Rec* dstPalette = nullptr) {
    const TFormatInfo& s = Info(from);
    const TFormatInfo& d = Info(to);
    // The pixel count follows from the source size: 8 bytes of A8R8G8B8 at 4 bytes per pixel make
    // 2 pixels. An empty source gives a count of 0 and an empty result.
    const auto count =
        static_cast<std::int64_t>(src.size() / static_cast<std::size_t>(s.BytesPerPixel));
    // Starting from zeros makes the result repeatable: a byte the converter leaves alone shows up
    // as 0 in the comparison.
    Bytes dst(static_cast<std::size_t>(count * d.BytesPerPixel), 0);
    ConvertPixelRun(s, d, count, src.data(), dst.data(), srcPalette, dstPalette,
                    kFullColorReductionMask);
    return dst;
}

// The palette of the indexed cases: entry 0 is (blue 10, green 20, red 30, alpha 40), entry 1
// opaque white, entry 2 (blue 255, green 0, red 0, alpha 255).
const TColor32Rec* CasePalette() {
    // Built on the first call and kept until the program ends, so the returned pointer stays valid
    // for every caller. Entries 3 to 255 stay all zero; cases that look up a colour should use
    // indices 0 to 2.
    static const std::vector<TColor32Rec> palette = [] {
        std::vector<TColor32Rec> p(256, TColor32Rec{});
        p[0] = {10, 20, 30, 40};
        p[1] = {255, 255, 255, 255};
        p[2] = {255, 0, 0, 255};
        return p;
    }();
    return palette.data();
}

// One row of the conversion table. Src must hold whole pixels of From, and Expected must hold the
// same number of pixels in To, since the length is compared too.
struct TRunCase {
    const char* Name;
    F From;
    Bytes Src;
    F To;
    // Matched byte for byte with no tolerance, so a row has to state the rounded result. Pure red
    // as gray is 0.299 x 65535 = 19594.97, rounded to 19595 or 0x4C8B. The Gray8 row expects its
    // high byte, 0x4C = 76, and the Gray32 row expects it in the upper half, 0x4C8B0000.
    Bytes Expected;
};

class RunConverterTest : public ::testing::TestWithParam<TRunCase> {};

TEST_P(RunConverterTest, ConvertsEdgeValues) {
    // Both palettes are handed over for every row, so the table needs no palette column. What
    // lands in dstPalette is not checked here; the palette tests below do that.
    const TRunCase& c = GetParam();
    std::vector<TColor32Rec> dstPalette(256, TColor32Rec{});
    EXPECT_EQ(ConvertRun(c.From, c.To, c.Src, CasePalette(), dstPalette.data()), c.Expected);
}

// The RGB rows pin down how channels widen and narrow. Green 32 of 63 widens to about 33288 in 16
// bits, and dividing by 257 and dropping the fraction gives 129, where repeating the top bits
// would give 130. In the same way 0x8000 / 257 = 127.5 becomes 127, and 256 becomes 0 while 257
// becomes 1. Gray behaves differently: Gray8 to Gray16 shifts, 200 to 51200, but A8Gray8 to
// A16Gray16 multiplies by 257, 200 to 51400. For floats, 0.25 x 65535 rounds to 16384, which
// narrows to 63.
const TRunCase kRunCases[] = {
    // Bit-packed formats: full fields are white, the widening keeps 8-bit values intact.
    {"R5G6B5WhiteToA8R8G8B8", F::R5G6B5, U16(0xFFFF), F::A8R8G8B8, B({255, 255, 255, 255})},
    {"R5G6B5RedToA8R8G8B8", F::R5G6B5, U16(0xF800), F::A8R8G8B8, B({0, 0, 255, 255})},
    {"R5G6B5Green32ToA8R8G8B8", F::R5G6B5, U16(0x0400), F::A8R8G8B8, B({0, 129, 0, 255})},
    {"R5G6B5WhiteToR8G8B8", F::R5G6B5, U16(0xFFFF), F::R8G8B8, B({255, 255, 255})},
    {"R5G6B5WhiteToA16R16G16B16", F::R5G6B5, U16(0xFFFF), F::A16R16G16B16,
     TByteBuilder().U16LE(65535).U16LE(65535).U16LE(65535).U16LE(65535).Bytes()},
    {"A1R5G5B5AlphaClearToA8R8G8B8", F::A1R5G5B5, U16(0x7FFF), F::A8R8G8B8, B({255, 255, 255, 0})},
    {"A1R5G5B5AlphaSetToA8R8G8B8", F::A1R5G5B5, U16(0x8000), F::A8R8G8B8, B({0, 0, 0, 255})},
    {"X1R5G5B5TopBitIgnored", F::X1R5G5B5, U16(0x0000), F::A8R8G8B8, B({0, 0, 0, 255})},
    {"X1R5G5B5WhiteToA8R8G8B8", F::X1R5G5B5, U16(0x7FFF), F::A8R8G8B8, B({255, 255, 255, 255})},
    {"R5G6B5ToX1R5G5B5", F::R5G6B5, U16(0xFFFF), F::X1R5G5B5, U16(0x7FFF)},
    {"A8R8G8B8ToR5G6B5", F::A8R8G8B8, B({255, 255, 255, 255}), F::R5G6B5, U16(0xFFFF)},
    {"A8R8G8B8ToA4R4G4B4", F::A8R8G8B8, B({0x10, 0x40, 0xFF, 0x80}), F::A4R4G4B4, U16(0x8F41)},
    {"X5R1G1B1WhiteToA8R8G8B8", F::X5R1G1B1, B({0x07}), F::A8R8G8B8, B({255, 255, 255, 255})},
    {"R3G3B2ToA8R8G8B8", F::R3G3B2, B({0xE3}), F::A8R8G8B8, B({255, 0, 255, 255})},
    // 24 and 32-bit byte formats.
    {"R8G8B8ToX8R8G8B8FourthByteZero", F::R8G8B8, B({1, 2, 3}), F::X8R8G8B8, B({1, 2, 3, 0})},
    {"R8G8B8ToA8R8G8B8Opaque", F::R8G8B8, B({1, 2, 3}), F::A8R8G8B8, B({1, 2, 3, 255})},
    {"A8R8G8B8ToX8R8G8B8KeepsAlphaByte", F::A8R8G8B8, B({1, 2, 3, 0x80}), F::X8R8G8B8,
     B({1, 2, 3, 0x80})},
    {"X8R8G8B8ToA8R8G8B8Opaque", F::X8R8G8B8, B({1, 2, 3, 0x77}), F::A8R8G8B8, B({1, 2, 3, 255})},
    {"A8R8G8B8ToR8G8B8", F::A8R8G8B8, B({1, 2, 3, 4}), F::R8G8B8, B({1, 2, 3})},
    {"A8R8G8B8ToA16R16G16B16", F::A8R8G8B8, B({0, 1, 0x80, 255}), F::A16R16G16B16,
     TByteBuilder().U16LE(0).U16LE(257).U16LE(0x8080).U16LE(65535).Bytes()},
    {"A16R16G16B16ToA8R8G8B8", F::A16R16G16B16,
     TByteBuilder().U16LE(256).U16LE(257).U16LE(65534).U16LE(65535).Bytes(), F::A8R8G8B8,
     B({0, 1, 254, 255})},
    {"A8R8G8B8ToA16B16G16R16Swapped", F::A8R8G8B8, B({1, 2, 3, 4}), F::A16B16G16R16,
     TByteBuilder().U16LE(3 * 257).U16LE(2 * 257).U16LE(257).U16LE(4 * 257).Bytes()},
    {"R16G16B16ToA8R8G8B8", F::R16G16B16,
     TByteBuilder().U16LE(0xFFFF).U16LE(0).U16LE(0x8000).Bytes(), F::A8R8G8B8,
     B({255, 0, 127, 255})},
    // Gray widths align at the most significant end.
    {"Gray8ToGray16ShiftsBy8", F::Gray8, B({200}), F::Gray16, U16(51200)},
    {"Gray16ToGray8HighByte", F::Gray16, U16(51400), F::Gray8, B({200})},
    {"A8Gray8ToA16Gray16", F::A8Gray8, B({200, 0x80}), F::A16Gray16,
     TByteBuilder().U16LE(51400).U16LE(0x8080).Bytes()},
    {"A16Gray16ToA8Gray8", F::A16Gray16, TByteBuilder().U16LE(51400).U16LE(65535).Bytes(),
     F::A8Gray8, B({200, 255})},
    {"Gray16ToGray32", F::Gray16, U16(0x1234), F::Gray32, U32(0x12340000)},
    {"Gray64ToGray16", F::Gray64, U64(0x0123456789ABCDEFull), F::Gray16, U16(0x0123)},
    {"Gray64ToGray32", F::Gray64, U64(0x0123456789ABCDEFull), F::Gray32, U32(0x01234567)},
    {"Gray32ToGray64", F::Gray32, U32(0x89ABCDEF), F::Gray64, U64(0x89ABCDEF00000000ull)},
    {"Gray8ToA8Gray8Opaque", F::Gray8, B({7}), F::A8Gray8, B({7, 255})},
    // RGB to gray.
    {"R8G8B8RedToGray8", F::R8G8B8, B({0, 0, 255}), F::Gray8, B({76})},
    {"R8G8B8RedToGray32", F::R8G8B8, B({0, 0, 255}), F::Gray32, U32(0x4C8B0000)},
    {"A8R8G8B8ToA8Gray8KeepsAlpha", F::A8R8G8B8, B({255, 255, 255, 0x40}), F::A8Gray8,
     B({255, 0x40})},
    {"X8R8G8B8WhiteToGray8", F::X8R8G8B8, B({255, 255, 255, 0}), F::Gray8, B({255})},
    // Gray to RGB.
    {"Gray8ToA8R8G8B8", F::Gray8, B({200}), F::A8R8G8B8, B({200, 200, 200, 255})},
    {"Gray8ToX8R8G8B8", F::Gray8, B({200}), F::X8R8G8B8, B({200, 200, 200, 0})},
    {"Gray8ToR8G8B8", F::Gray8, B({9}), F::R8G8B8, B({9, 9, 9})},
    {"A16Gray16ToA8R8G8B8", F::A16Gray16, TByteBuilder().U16LE(51400).U16LE(0x8080).Bytes(),
     F::A8R8G8B8, B({200, 200, 200, 0x80})},
    {"Gray16ToR5G6B5", F::Gray16, U16(0xFFFF), F::R5G6B5, U16(0xFFFF)},
    // Float to integer: clamped to 0..1, then Round(c x 65535) and the 16-bit narrowing.
    {"A32R32G32B32FToA8R8G8B8", F::A32R32G32B32F, Floats({0.5f, -0.2f, 1.5f, 1.0f}), F::A8R8G8B8,
     B({127, 0, 255, 255})},
    {"A32B32G32R32FToA8R8G8B8", F::A32B32G32R32F, Floats({1.0f, 0.0f, 0.0f, 0.0f}), F::A8R8G8B8,
     B({0, 0, 255, 0})},
    {"R32FQuarterToA8R8G8B8", F::R32F, Floats({0.25f}), F::A8R8G8B8, B({0, 0, 63, 255})},
    {"R32FToA16R16G16B16", F::R32F, Floats({0.5f}), F::A16R16G16B16,
     TByteBuilder().U16LE(0).U16LE(0).U16LE(32768).U16LE(65535).Bytes()},
    {"R16FOneToA8R8G8B8", F::R16F, U16(0x3C00), F::A8R8G8B8, B({0, 0, 255, 255})},
    {"A32R32G32B32FToA8Gray8", F::A32R32G32B32F, Floats({1.0f, 1.0f, 1.0f, 0.5f}), F::A8Gray8,
     B({255, 127})},
    {"R32G32B32FToGray16", F::R32G32B32F, Floats({0.0f, 0.0f, 2.0f}), F::Gray16, U16(19595)},
    // Integer to float.
    {"A8R8G8B8ToR32F", F::A8R8G8B8, B({0, 0, 255, 0}), F::R32F, Floats({1.0f})},
    {"A16R16G16B16ToA32R32G32B32F", F::A16R16G16B16,
     TByteBuilder().U16LE(0).U16LE(65535).U16LE(65535).U16LE(0).Bytes(), F::A32R32G32B32F,
     Floats({0.0f, 1.0f, 1.0f, 0.0f})},
    {"R8G8B8ToB32G32R32FSwapped", F::R8G8B8, B({0, 0, 255}), F::B32G32R32F,
     Floats({1.0f, 0.0f, 0.0f})},
    {"Gray16ToA32R32G32B32F", F::Gray16, U16(65535), F::A32R32G32B32F,
     Floats({1.0f, 1.0f, 1.0f, 1.0f})},
    {"A8R8G8B8ToA16R16G16B16F", F::A8R8G8B8, B({0, 255, 0, 255}), F::A16R16G16B16F,
     TByteBuilder().U16LE(0).U16LE(0x3C00).U16LE(0).U16LE(0x3C00).Bytes()},
    // Float to float keeps values outside 0..1, infinities and NaN.
    {"A32R32G32B32FToA32B32G32R32F", F::A32R32G32B32F, Floats({1.0f, 2.0f, -3.0f, 4.0f}),
     F::A32B32G32R32F, Floats({-3.0f, 2.0f, 1.0f, 4.0f})},
    {"InfinityToHalf", F::A32R32G32B32F,
     Floats({std::bit_cast<float>(0x7F800000u), 65504.0f, -2.0f, 1.0f}), F::A16R16G16B16F,
     TByteBuilder().U16LE(0x7C00).U16LE(0x7BFF).U16LE(0xC000).U16LE(0x3C00).Bytes()},
    {"HalfNaNToSingle", F::R16F, U16(0x7E00), F::R32F, U32(0x7FC00000)},
    // Indexed sources (CasePalette).
    {"Index8ToA8Gray8", F::Index8, B({0}), F::A8Gray8, B({22, 40})},
    {"Index8ToGray8", F::Index8, B({0}), F::Gray8, B({22})},
    {"Index8ToA8R8G8B8", F::Index8, B({0, 2}), F::A8R8G8B8, B({10, 20, 30, 40, 255, 0, 0, 255})},
    {"Index8ToR8G8B8", F::Index8, B({1}), F::R8G8B8, B({255, 255, 255})},
    {"Index8WhiteToX8R8G8B8", F::Index8, B({1}), F::X8R8G8B8, B({255, 255, 255, 255})},
    {"Index8WhiteToA16R16G16B16", F::Index8, B({1}), F::A16R16G16B16,
     TByteBuilder().U16LE(65535).U16LE(65535).U16LE(65535).U16LE(65535).Bytes()},
    {"Index8WhiteToA16Gray16", F::Index8, B({1}), F::A16Gray16,
     TByteBuilder().U16LE(65535).U16LE(65535).Bytes()},
    {"Index8ToA32R32G32B32F", F::Index8, B({2}), F::A32R32G32B32F,
     Floats({1.0f, 0.0f, 0.0f, 1.0f})},
    // Gray to indexed: the index is the top 8 bits of the 16-bit gray.
    {"Gray8ToIndex8", F::Gray8, B({0, 17, 255}), F::Index8, B({0, 17, 255})},
    {"Gray16ToIndex8", F::Gray16, U16(0xC8FF), F::Index8, B({0xC8})},
    {"Index8ToIndex8", F::Index8, B({5, 250}), F::Index8, B({5, 250})},
};

// The row name becomes part of the test name, so names must be unique within the table and use
// only characters that GoogleTest accepts, such as letters and digits.
INSTANTIATE_TEST_SUITE_P(Pairs, RunConverterTest, ::testing::ValuesIn(kRunCases),
                         [](const auto& row) { return std::string(row.param.Name); });

// A single black pixel is converted, yet all 256 entries are expected to be filled. The ramp is
// therefore independent of which grays occur in the run, and entry i is opaque with all three
// colours equal to i.
TEST(RunConverterPaletteTest, GrayToIndexWritesAGrayRamp) {
    std::vector<TColor32Rec> palette(256, TColor32Rec{});
    ConvertRun(F::Gray16, F::Index8, U16(0), nullptr, palette.data());
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        EXPECT_EQ(Color32(palette[static_cast<std::size_t>(i)]), Color32(255, v, v, v)) << i;
    }
}

// The source uses index 0 alone, while the comparison covers all 256 entries, so copying just the
// entries in use would fail.
TEST(RunConverterPaletteTest, IndexToIndexCopiesThePalette) {
    std::vector<TColor32Rec> palette(256, TColor32Rec{});
    ConvertRun(F::Index8, F::Index8, B({0}), CasePalette(), palette.data());
    EXPECT_EQ(std::memcmp(palette.data(), CasePalette(), 256 * sizeof(TColor32Rec)), 0);
}

// ConvertRun's default leaves the source palette null. Both indices, 1 and 200, must then give
// four zero bytes, alpha included, and not an opaque black.
TEST(RunConverterPaletteTest, MissingSourcePaletteReadsAsTransparentBlack) {
    EXPECT_EQ(ConvertRun(F::Index8, F::A8R8G8B8, B({1, 200})), B({0, 0, 0, 0, 0, 0, 0, 0}));
}

// The four pixels are opaque red, green, blue and red again, so the run has a duplicate as well as
// three distinct colours.
TEST(RunConverterPaletteTest, RgbToIndexBuildsAPaletteThatHoldsEveryColour) {
    // Three colours fit a 256-entry palette exactly.
    const Bytes src = B({0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 0, 0, 255, 255});
    std::vector<TColor32Rec> palette(256, TColor32Rec{});
    const Bytes indices = ConvertRun(F::A8R8G8B8, F::Index8, src, nullptr, palette.data());
    // Fatal on purpose: the loop below slices src by the same index, and more than four indices
    // would run past its 16 bytes.
    ASSERT_EQ(indices.size(), 4u);
    for (std::size_t i = 0; i < indices.size(); ++i) {
        // Looks the colour up through the index instead of expecting fixed index values, so the
        // order in which the converter fills the palette stays free.
        const TColor32Rec e = palette[indices[i]];
        EXPECT_EQ(B({e.B, e.G, e.R, e.A}), Bytes(src.begin() + 4 * i, src.begin() + 4 * i + 4))
            << i;
    }
    // Equal colours must share one index; the lookup above would also pass if red had been stored
    // twice.
    EXPECT_EQ(indices[0], indices[3]);
}

// With mask 0xF0 the first pixel 37 5A C3 FF and the second 3F 51 CA F7 both become 30 50 C0 F0 in
// memory order. Color32 takes alpha first, hence the expected (0xF0, 0xC0, 0x50, 0x30). Alpha is
// masked like the colour channels.
TEST(RunConverterPaletteTest, RgbToIndexReducesWithTheGivenChannelMask) {
    // Two colours that differ only below the mask's bits count as one.
    const Bytes src = B({0x37, 0x5A, 0xC3, 0xFF, 0x3F, 0x51, 0xCA, 0xF7});
    std::vector<TColor32Rec> palette(256, TColor32Rec{});
    const TFormatInfo& s = Info(F::A8R8G8B8);
    const TFormatInfo& d = Info(F::Index8);
    Bytes indices(2, 0);
    // Called directly because ConvertRun fixes the mask to kFullColorReductionMask.
    ConvertPixelRun(s, d, 2, src.data(), indices.data(), nullptr, palette.data(), 0xF0);
    EXPECT_EQ(indices[0], indices[1]);
    EXPECT_EQ(Color32(palette[indices[0]]), Color32(0xF0, 0xC0, 0x50, 0x30));
    // The same pixels with the full mask must get two indices, which shows that the merge above
    // came from the mask and not from the converter itself. The indices and palette of the first
    // call are no longer needed and may be overwritten.
    ConvertPixelRun(s, d, 2, src.data(), indices.data(), nullptr, palette.data(),
                    kFullColorReductionMask);
    EXPECT_NE(indices[0], indices[1]);
}

// Covers two runs that must leave no output: one of zero pixels, and one whose destination is the
// block-compressed DXT1.
TEST(RunConverterPaletteTest, SpecialFormatsWriteNothing) {
    EXPECT_EQ(ConvertRun(F::A8R8G8B8, F::Gray8, {}), Bytes{});
    // The 0x5A fill differs from both zero and the 0xFF source, so either clearing the destination
    // or copying into it would be noticed.
    Bytes dst(4, 0x5A);
    const Bytes src(4, 0xFF);
    ConvertPixelRun(Info(F::A8R8G8B8), Info(F::DXT1), 1, src.data(), dst.data(), nullptr, nullptr,
                    kFullColorReductionMask);
    EXPECT_EQ(dst, Bytes(4, 0x5A));
}

// The direct loops of the common formats against the catalogue's pixel accessors, pixel by
// pixel over random images.
struct TFastCase {
    const char* Name;
    F From;
    F To;
};

class FastPathTest : public ::testing::TestWithParam<TFastCase> {};

// Runs the same source through ConvertPixelRun in one call and through ReadPixel32 and
// WritePixel32 one pixel at a time, then requires identical buffers. A change to a fast loop's
// rounding or channel order must therefore be matched by the accessors.
TEST_P(FastPathTest, MatchesThePixelAccessors) {
    const TFastCase& c = GetParam();
    const TFormatInfo& s = Info(c.From);
    const TFormatInfo& d = Info(c.To);
    constexpr std::int64_t kCount = 4096;
    // A fixed seed gives the same image on each run, so a failure can be reproduced.
    std::mt19937 random(12345);
    Bytes src(static_cast<std::size_t>(kCount * s.BytesPerPixel));
    for (auto& b : src) b = static_cast<std::uint8_t>(random());
    std::vector<TColor32Rec> palette(256);
    // Alpha is random here too, so the indexed pairs are also tried with entries that are not
    // opaque.
    for (auto& e : palette) e = Color32Rec(static_cast<TColor32>(random()));

    Bytes fast(static_cast<std::size_t>(kCount * d.BytesPerPixel), 0);
    // No destination palette is needed, as none of the pairs listed below converts to an indexed
    // format. A pair that does would need one here and in WritePixel32.
    ConvertPixelRun(s, d, kCount, src.data(), fast.data(), palette.data(), nullptr,
                    kFullColorReductionMask);

    Bytes slow(fast.size(), 0);
    // The source palette is passed for every pair, but it is the three Index8 pairs whose pixel
    // values depend on it.
    for (std::int64_t i = 0; i < kCount; ++i)
        d.WritePixel32(slow.data() + i * d.BytesPerPixel, d, nullptr,
                       s.ReadPixel32(src.data() + i * s.BytesPerPixel, s, palette.data()));
    EXPECT_EQ(fast, slow);
}

INSTANTIATE_TEST_SUITE_P(
    CommonPairs, FastPathTest,
    ::testing::Values(TFastCase{"A8R8G8B8ToR8G8B8", F::A8R8G8B8, F::R8G8B8},
                      TFastCase{"R8G8B8ToA8R8G8B8", F::R8G8B8, F::A8R8G8B8},
                      TFastCase{"A8R8G8B8ToGray8", F::A8R8G8B8, F::Gray8},
                      TFastCase{"R8G8B8ToGray8", F::R8G8B8, F::Gray8},
                      TFastCase{"X8R8G8B8ToGray8", F::X8R8G8B8, F::Gray8},
                      TFastCase{"Gray8ToA8R8G8B8", F::Gray8, F::A8R8G8B8},
                      TFastCase{"Gray8ToR8G8B8", F::Gray8, F::R8G8B8},
                      TFastCase{"A8R8G8B8ToA16R16G16B16", F::A8R8G8B8, F::A16R16G16B16},
                      TFastCase{"A16R16G16B16ToA8R8G8B8", F::A16R16G16B16, F::A8R8G8B8},
                      TFastCase{"Index8ToA8R8G8B8", F::Index8, F::A8R8G8B8},
                      TFastCase{"Index8ToR8G8B8", F::Index8, F::R8G8B8},
                      TFastCase{"Index8ToGray8", F::Index8, F::Gray8}),
    [](const auto& row) { return std::string(row.param.Name); });

// The direct gray loop against the gray sum, for every colour there is.
TEST(FastPathRouteTest, GrayOfEveryByteColourMatchesTheGraySum) {
    const TFormatInfo& s = Info(F::R8G8B8);
    const TFormatInfo& d = Info(F::Gray8);
    // Holds one slice of the colour cube, the 65536 green and blue pairs for a single red. Reusing
    // it 256 times reaches all 16777216 colours with about 196 KB of source instead of 48 MB.
    Bytes src(65536 * 3);
    Bytes gray(65536);
    for (std::uint32_t red = 0; red < 256; ++red) {
        for (std::uint32_t i = 0; i < 65536; ++i) {
            // The low byte of i becomes blue and the next one green: i = 0x1234 gives blue 0x34
            // and green 0x12. The check below splits i the same way, so the two must change
            // together.
            src[3 * i] = static_cast<std::uint8_t>(i);
            src[3 * i + 1] = static_cast<std::uint8_t>(i >> 8);
            src[3 * i + 2] = static_cast<std::uint8_t>(red);
        }
        ConvertPixelRun(s, d, 65536, src.data(), gray.data(), nullptr, nullptr,
                        kFullColorReductionMask);
        // ASSERT_EQ ends the test at the first mismatch, where EXPECT_EQ could report millions.
        // The message gives red and i, from which the colour can be rebuilt.
        for (std::uint32_t i = 0; i < 65536; ++i)
            ASSERT_EQ(gray[i], Detail::GrayOfBytes(static_cast<std::uint8_t>(red),
                                                   static_cast<std::uint8_t>(i >> 8),
                                                   static_cast<std::uint8_t>(i)))
                << red << " " << i;
    }
}

// The direct loops that are pure channel copies also equal the 16-bit unpack and pack route.
TEST(FastPathRouteTest, ByteCopiesMatchUnpackAndPack) {
    // One generator serves all four pairs, so reordering or adding pairs changes the bytes that
    // later pairs receive.
    std::mt19937 random(777);
    for (const auto& [from, to] :
         {std::pair{F::A8R8G8B8, F::R8G8B8}, std::pair{F::R8G8B8, F::A8R8G8B8},
          std::pair{F::A8R8G8B8, F::A16R16G16B16}, std::pair{F::A16R16G16B16, F::A8R8G8B8}}) {
        const TFormatInfo& s = Info(from);
        const TFormatInfo& d = Info(to);
        // Adds the pair to any failure message, since the four conversions share one test and one
        // EXPECT_EQ.
        SCOPED_TRACE(std::string(s.Name) + " -> " + d.Name);
        constexpr std::int64_t kCount = 1024;
        Bytes src(static_cast<std::size_t>(kCount * s.BytesPerPixel));
        // Random bytes also fill the 16-bit channels, so the A16R16G16B16 source holds values that
        // are not multiples of 257 and the narrowing has a remainder to drop.
        for (auto& b : src) b = static_cast<std::uint8_t>(random());
        Bytes fast(static_cast<std::size_t>(kCount * d.BytesPerPixel), 0);
        ConvertPixelRun(s, d, kCount, src.data(), fast.data(), nullptr, nullptr,
                        kFullColorReductionMask);
        // Rebuilds the result the general way, unpacking each pixel and packing it into the target
        // format. Where the accessor test above compares with the 32-bit colour path, this one
        // ties the fast loops to the route with 16-bit channels.
        Bytes route(fast.size(), 0);
        for (std::int64_t i = 0; i < kCount; ++i)
            PackRgbPixel(route.data() + i * d.BytesPerPixel, d,
                         UnpackRgbPixel(src.data() + i * s.BytesPerPixel, s));
        EXPECT_EQ(fast, route);
    }
}

}  // namespace
}  // namespace Kovrel
