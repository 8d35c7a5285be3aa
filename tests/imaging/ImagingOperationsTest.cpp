/*
 * Checks the image operations of the Kovrel imaging library with small images whose results can be
 * worked out by hand, or with random images compared against a separate reference calculation. A
 * typical test builds an image in a guard, keeps a copy of its bytes or its buffer pointer, runs
 * one operation and compares pixels, dimensions, format and buffer. Tables of cases feed the
 * parameterised suites, and a function beside each table turns a row into a test name. The later
 * tests lower the library's buffer limit or change its options through scoped guards, since both
 * are shared by the whole process and must be back in place before the next test. Failures come in
 * two kinds: unusable images must make an operation return false, while results too large for a
 * buffer must raise an exception whose text names the operation and its cause.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/ImagingOperations.h"
#include "imaging/ImagingOptions.h"
#include "imaging/pixels/ImagingFormats.h"
#include "imaging/pixels/RunConverters.h"

namespace Kovrel {
namespace {

using F = TPixelFormat;

// The lookup result is dereferenced unchecked, so the format must be one that FindFormatInfo
// knows.
std::int32_t Bpp(F format) { return FindFormatInfo(format)->BytesPerPixel; }

// An image guard filled with a byte pattern: byte k of pixel i is i * 16 + k + 1 (mod 256), so
// every pixel of a small image is distinct and every byte position is told apart.
TImageGuard Patterned(std::int32_t w, std::int32_t h, F format) {
    TImageGuard image;
    EXPECT_TRUE(NewImage(w, h, format, image.Get()));
    const std::int32_t p = Bpp(format);
    // The step of 16 per pixel leaves room for pixels of up to 16 bytes: in A32R32G32B32F, pixel 0
    // holds 1 to 16 and pixel 1 holds 17 to 32. The values wrap after 16 pixels, so a test that
    // relies on distinct pixels must not use a larger image.
    for (std::int32_t i = 0; i < w * h; ++i)
        for (std::int32_t k = 0; k < p; ++k)
            image->Bits[i * p + k] = static_cast<std::uint8_t>(i * 16 + k + 1);
    return image;
}

// The generator and the seed are both fixed, so a given size, format and seed produce the same
// bytes in each run and a failure can be repeated.
TImageGuard Random(std::int32_t w, std::int32_t h, F format, unsigned seed) {
    TImageGuard image;
    EXPECT_TRUE(NewImage(w, h, format, image.Get()));
    std::mt19937 rng(seed);
    for (std::int32_t i = 0; i < image->Size; ++i)
        image->Bits[i] = static_cast<std::uint8_t>(rng() & 0xFF);
    return image;
}

// Rows are taken as tightly packed, with no padding, so the offset is (y * Width + x) * p: in a 3
// pixel wide R8G8B8 image, pixel (1, 2) starts at byte 21. The coordinates are not checked and
// must lie inside the image. Formats with less than a whole byte per pixel cannot be read this
// way; the Binary tests compare whole buffers instead.
std::vector<std::uint8_t> PixelBytes(const TImageData& image, std::int32_t x, std::int32_t y) {
    const std::int32_t p = Bpp(image.Format);
    const std::uint8_t* at = image.Bits + (static_cast<std::int64_t>(y) * image.Width + x) * p;
    return {at, at + p};
}

// Returns a copy, so a snapshot taken before an operation stays valid when the operation replaces
// or rewrites the buffer. The palette is not part of it.
std::vector<std::uint8_t> Bytes(const TImageData& image) {
    return {image.Bits, image.Bits + image.Size};
}

// Restores the buffer limit that a test lowered.
class TLimitGuard {
public:
    // FLimits is constructed before this body runs, so the scope is already open when the limit is
    // lowered. The tests declare this guard ahead of their images, which makes it the last to be
    // destroyed.
    explicit TLimitGuard(std::int64_t limit) { FLimits->MaxBufferSize = limit; }

private:
    // TLimitGuard has no destructor of its own; the end of this member's lifetime is what ends the
    // lowered limit.
    Detail::TScopedInputLimits FLimits;
};

// compare() cuts the range at the end of the text, so a text shorter than the prefix compares
// unequal instead of throwing.
bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// ---- Rotation ---------------------------------------------------------------------------------

struct TRotateSizeCase {
    // Becomes part of the test name, so it has to be unique within its table and made of letters,
    // digits and underscores, which is what GoogleTest accepts. The same holds for the names in
    // the other case tables.
    const char* Name;
    float Angle;
    std::int32_t Width, Height;  // result of a 100 x 50 image
};

class RotateSizeTest : public ::testing::TestWithParam<TRotateSizeCase> {};

// For 30 degrees the formulas give H2 = Trunc(43.3 + 50 + 0.5) + 1 = 94 and W3 = Trunc(86.6 + 25 +
// 0.5) + 1 = 113. For 100 degrees the expected size is that of a quarter turn to 50 x 100 followed
// by a shear of 10 degrees: W3 = Trunc(49.2 + 17.4 + 0.5) + 1 = 68 and H2 = Trunc(98.5 + 8.7 +
// 0.5) + 1 = 108.
TEST_P(RotateSizeTest, ResultSize) {
    const TRotateSizeCase& c = GetParam();
    TImageGuard image = Random(100, 50, F::A8R8G8B8, 7);
    // A shear by even a tiny angle would give 101 x 51, because of the + 1 in H2 and W3. The
    // expected 100 x 50 for -1e-6 therefore shows that it counts as a full turn: added to 360 it
    // is lost, as floats near 360 lie about 0.00003 apart. Infinity and NaN have no remainder to
    // turn by and must leave the size alone.
    RotateImage(image.Get(), c.Angle);
    EXPECT_TRUE(TestImage(image.Get()));
    EXPECT_EQ(image->Format, F::A8R8G8B8);
    EXPECT_EQ(image->Width, c.Width);
    EXPECT_EQ(image->Height, c.Height);
}

// Shear sizes worked out by hand: W1 = Trunc(|tan(a/2)| H + W + 0.5),
// H2 = Trunc(H cos a + |sin a| W + 0.5) + 1, W3 = Trunc(W cos a + |sin a| H + 0.5) + 1.
INSTANTIATE_TEST_SUITE_P(
    Angles, RotateSizeTest,
    ::testing::Values(
        TRotateSizeCase{"Zero", 0.0f, 100, 50}, TRotateSizeCase{"Quarter", 90.0f, 50, 100},
        TRotateSizeCase{"Half", 180.0f, 100, 50}, TRotateSizeCase{"ThreeQuarters", 270.0f, 50, 100},
        TRotateSizeCase{"MinusQuarter", -90.0f, 50, 100}, TRotateSizeCase{"Thirty", 30.0f, 113, 94},
        TRotateSizeCase{"FortyFive", 45.0f, 107, 107},
        TRotateSizeCase{"FullTurnPlusThirty", 390.0f, 113, 94},
        TRotateSizeCase{"FullTurn", 360.0f, 100, 50}, TRotateSizeCase{"TwoTurns", 720.0f, 100, 50},
        TRotateSizeCase{"AlmostFullTurnBackwards", -1e-6f, 100, 50},
        TRotateSizeCase{"ThreeFifty", 350.0f, 108, 68},
        TRotateSizeCase{"QuarterPlusTen", 100.0f, 68, 108},
        TRotateSizeCase{"HugeMultiple", 360.0f * 1048576.0f, 100, 50},
        TRotateSizeCase{"Infinite", INFINITY, 100, 50},
        TRotateSizeCase{"NotANumber", NAN, 100, 50}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(RotateImage, UnchangedAnglesKeepTheBuffer) {
    for (const float angle : {0.0f, 360.0f, 720.0f, -720.0f}) {
        TImageGuard image = Random(5, 3, F::R8G8B8, 1);
        // Equal bytes alone would not show that the work was skipped; the unchanged pointer shows
        // that no new buffer replaced the old one.
        const std::uint8_t* bits = image->Bits;
        const std::vector<std::uint8_t> before = Bytes(image.Get());
        RotateImage(image.Get(), angle);
        EXPECT_EQ(image->Bits, bits) << angle;
        EXPECT_EQ(Bytes(image.Get()), before) << angle;
    }
}

// A 3 x 2 image with pixels a b c / d e f (indices 0..5 into the pattern).
struct TTurnCase {
    // One right-angle turn with its full result, so that the pixels are compared exactly and not
    // just the dimensions.
    const char* Name;
    float Angle;
    std::int32_t Width, Height;
    std::vector<int> Pixels;  // source index of each result pixel, row by row
};

class RightAngleTest : public ::testing::TestWithParam<std::tuple<TTurnCase, F>> {};

TEST_P(RightAngleTest, PixelExact) {
    const auto& [c, format] = GetParam();
    TImageGuard source = Patterned(3, 2, format);
    // The turn is applied to a clone, while the source stays as it was to supply the expected
    // pixels.
    TImageGuard image;
    ASSERT_TRUE(CloneImage(source.Get(), image.Get()));
    if (format == F::Index8) image->Palette[5] = {1, 2, 3, 4};
    // The palette is compared by address: a turned Index8 image has to keep the very same palette
    // block, not an equal copy of it.
    const TColor32Rec* palette = image->Palette;
    RotateImage(image.Get(), c.Angle);
    // Format and dimensions are asserted, not just expected, because the loops below would read
    // outside the buffer if they differed.
    ASSERT_EQ(image->Format, format);
    ASSERT_EQ(image->Width, c.Width);
    ASSERT_EQ(image->Height, c.Height);
    EXPECT_EQ(image->Palette, palette);  // the palette is carried over
    for (std::int32_t y = 0; y < c.Height; ++y)
        for (std::int32_t x = 0; x < c.Width; ++x) {
            // The table holds one index into the 3 x 2 source, which splits into column from % 3
            // and row from / 3. For the quarter turn, result pixel (1, 2) is entry 5, which is 3,
            // so it must equal source pixel (0, 1).
            const int from = c.Pixels[static_cast<std::size_t>(y * c.Width + x)];
            EXPECT_EQ(PixelBytes(image.Get(), x, y), PixelBytes(source.Get(), from % 3, from / 3))
                << "at " << x << "," << y;
        }
}

// Positive angles turn counterclockwise. The last two rows check that angles are reduced to one
// turn first: -90 has the pixels of 270, and 450 has those of 90.
const TTurnCase kTurns[] = {
    // The right column becomes the top row, read top to bottom.
    {"Quarter", 90.0f, 2, 3, {2, 5, 1, 4, 0, 3}},
    {"Half", 180.0f, 3, 2, {5, 4, 3, 2, 1, 0}},
    {"ThreeQuarters", 270.0f, 2, 3, {3, 0, 4, 1, 5, 2}},
    {"MinusQuarter", -90.0f, 2, 3, {3, 0, 4, 1, 5, 2}},
    {"QuarterPlusTurn", 450.0f, 2, 3, {2, 5, 1, 4, 0, 3}},
};

INSTANTIATE_TEST_SUITE_P(Turns, RightAngleTest,
                         ::testing::Combine(::testing::ValuesIn(kTurns),
                                            ::testing::Values(F::Gray8, F::A8Gray8, F::R8G8B8,
                                                              F::A8R8G8B8, F::A16R16G16B16,
                                                              F::R32G32B32F, F::A32R32G32B32F,
                                                              F::Index8)),
                         [](const auto& row) {
                             // Both halves are needed in the name: each turn is combined with each
                             // format, so the turn alone would occur once per format.
                             return std::string(std::get<0>(row.param).Name) + "_" +
                                    GetFormatName(std::get<1>(row.param));
                         });

// The shear rotation exactly as designed, column by column with a running carry per byte: the
// oracle for the row-wise implementation.
void ReferenceShift(const std::uint8_t* src, std::ptrdiff_t srcStep, std::int64_t n,
                    std::uint8_t* dst, std::ptrdiff_t dstStep, std::int64_t m, std::int64_t d,
                    int w, int p) {
    // carry holds, for each byte of a pixel, the share that the previous source pixel passes on;
    // left collects the share of the current one. The zeros at the start blend the first pixel
    // with an empty background.
    std::vector<int> carry(static_cast<std::size_t>(p), 0), left(static_cast<std::size_t>(p));
    for (std::int64_t i = 0; i < n; ++i) {
        for (int k = 0; k < p; ++k) {
            // The steps are byte distances between neighbouring pixels, so the same loop walks
            // along a row with a step of p or down a column with a step of one whole row.
            const int b = src[i * srcStep + k];
            // Splits the byte between two neighbouring result pixels. With b = 200 and w = 64, 50
            // goes on to the next pixel and 150 stays, plus whatever the previous pixel passed on.
            // The two shares add up to b, so the rounding loses nothing.
            left[static_cast<std::size_t>(k)] = (b * w) >> 8;
            // The bounds limit the writing, not the calculation. A pixel cut off at the start
            // still computes its share, which belongs to the next pixel: with d = -1, source pixel
            // 0 is dropped but its share is added to result pixel 0.
            if (i + d >= 0 && i + d < m)
                dst[(i + d) * dstStep + k] = static_cast<std::uint8_t>(std::clamp(
                    b - left[static_cast<std::size_t>(k)] + carry[static_cast<std::size_t>(k)], 0,
                    255));
        }
        // Has to wait until all bytes of the pixel are done, since the inner loop reads the old
        // carry while it fills left.
        carry = left;
    }
    // The last source pixel still has a share to pass on, which lands one position past the
    // shifted run if the result reaches that far. Without this step the far edge would end
    // abruptly instead of fading out.
    if (n + d >= 0 && n + d < m)
        for (int k = 0; k < p; ++k)
            dst[(n + d) * dstStep + k] =
                static_cast<std::uint8_t>(carry[static_cast<std::size_t>(k)]);
}

// Turns the fractional part of a shift into a weight out of 256; the callers use floor(v) as the
// whole part. 2.25 gives shift 2 and weight 64, and -0.25 gives shift -1 and weight 192. The
// lowest weight is 1, which still moves nothing, because 255 * 1 >> 8 is 0, so whole-number shifts
// copy the pixels exactly. Rounding of a tiny negative v can lift the fraction to 1 and the weight
// to 256, which passes the whole byte on.
int Weight(float v) { return static_cast<int>((v - std::floor(v)) * 255.0f + 1.0f); }

// Rotates by three shears: the rows sideways into a W1 x H buffer, its columns up or down into W1
// x H2, then the rows sideways again into W3 x H2. The caller gets the bytes of the last buffer,
// and its dimensions through outW and outH. A 37 x 23 image turned by 30 degrees passes through 43
// x 23 and 43 x 39 and ends as 45 x 39.
std::vector<std::uint8_t> ReferenceShear(const TImageData& image, float angle, std::int64_t& outW,
                                         std::int64_t& outH) {
    const int p = Bpp(image.Format);
    const std::int64_t W = image.Width, H = image.Height;
    // The angle arithmetic stays in float throughout. The test compares exact bytes, and a switch
    // to double could move a floor() or a weight by one.
    const float r = angle * 3.1415927f / 180.0f;
    // t is the tangent of half the angle. Angles close below a full turn need no special
    // treatment: 320 degrees gives s = -0.643 and t = -0.364, the same as -40 degrees. The cosine
    // enters the size formulas with its sign, so the angle must lie within 90 degrees of a full
    // turn.
    const float s = std::sin(r), c = std::cos(r), t = std::sin(r / 2) / std::cos(r / 2);
    const auto W1 = static_cast<std::int64_t>(std::fabs(t) * H + W + 0.5f);
    // Starts as zeros, and ReferenceShift writes just the pixels it reaches, so the zeros that
    // remain form the background. The two later buffers rely on this too.
    std::vector<std::uint8_t> a(static_cast<std::size_t>(W1 * H * p), 0);
    for (std::int64_t y = 0; y < H; ++y) {
        // Both forms give shifts that are not negative, so no row leaves the buffer on the left.
        // For a positive t the shift grows downwards, for a negative one upwards. With 30 degrees
        // and 23 rows it runs from 0.13 in the top row to 6.03 in the bottom one.
        const float v = t >= 0 ? (y + 0.5f) * t : (static_cast<float>(y - H) + 0.5f) * t;
        ReferenceShift(image.Bits + y * W * p, p, W, a.data() + y * W1 * p, p, W1,
                       static_cast<std::int64_t>(std::floor(v)), Weight(v), p);
    }
    const auto H2 = static_cast<std::int64_t>(H * c + std::fabs(s) * W + 0.5f) + 1;
    std::vector<std::uint8_t> b(static_cast<std::size_t>(W1 * H2 * p), 0);
    // The shift of the first column. For 30 degrees and W = 37 it is 18, falls by 0.5 per column,
    // reaches 0 at column 36 and -3 at the last column, 42. For a negative sine it starts at or
    // below 0 and rises instead. Parts that land above or below the result are dropped by the
    // bounds check in ReferenceShift.
    float v = s >= 0 ? static_cast<float>(W - 1) * s : -s * static_cast<float>(W - W1);
    for (std::int64_t x = 0; x < W1; ++x) {
        // A column starts at byte x * p and advances by a whole row, W1 * p bytes, in both
        // buffers, since they have the same width.
        ReferenceShift(a.data() + x * p, W1 * p, H, b.data() + x * p, W1 * p, H2,
                       static_cast<std::int64_t>(std::floor(v)), Weight(v), p);
        // The shift is a running value and is not recomputed from x. Its accumulated rounding is
        // part of the expected bits, so replacing it by a product could change the result.
        v -= s;
    }
    const auto W3 = static_cast<std::int64_t>(W * c + std::fabs(s) * H + 0.5f) + 1;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(W3 * H2 * p), 0);
    // Undoes the sideways offset that the first two shears left behind. With 30 degrees and W = 37
    // the top row moves by -4.8 and each row below it by 0.27 more. For a negative sine the order
    // is reversed: there the bottom row ends up with the shift -|t| * (W - 1) * |s|, which the top
    // row has for a positive one.
    v = s >= 0 ? -t * static_cast<float>(W - 1) * s
               : (static_cast<float>(1 - H2) - s * static_cast<float>(W - 1)) * t;
    for (std::int64_t y = 0; y < H2; ++y) {
        ReferenceShift(b.data() + y * W1 * p, p, W1, out.data() + y * W3 * p, p, W3,
                       static_cast<std::int64_t>(std::floor(v)), Weight(v), p);
        // Accumulated row by row, for the same reason as the column shift above.
        v += t;
    }
    outW = W3;
    outH = H2;
    return out;
}

class ShearTest : public ::testing::TestWithParam<std::tuple<F, float>> {};

// The sides of 37 and 23 are odd and unequal, so an exchange of width and height or a shift that
// is off by half a pixel shows up in the comparison.
TEST_P(ShearTest, SameBitsAsTheDesign) {
    const auto& [format, angle] = GetParam();
    TImageGuard image = Random(37, 23, format, 11);
    std::int64_t w = 0, h = 0;
    // Angles of the table need no right-angle turn.
    const std::vector<std::uint8_t> expected = ReferenceShear(image.Get(), angle, w, h);
    // The reference has to be complete by now, because this call rewrites the image that it was
    // computed from.
    RotateImage(image.Get(), angle);
    ASSERT_EQ(image->Format, format);
    ASSERT_EQ(image->Width, w);
    ASSERT_EQ(image->Height, h);
    EXPECT_EQ(Bytes(image.Get()), expected);
}

// The angles cover both signs of the sine: 320 and 350 take the negative branches of the
// reference, the others the positive ones. 0.01 degrees is close to no rotation at all but must
// still go through the shears. The 16-bit gray formats are blended byte by byte like the others,
// with nothing passed between the two bytes of a sample.
INSTANTIATE_TEST_SUITE_P(
    Formats, ShearTest,
    ::testing::Combine(::testing::Values(F::Gray8, F::A8Gray8, F::Gray16, F::A16Gray16, F::R8G8B8,
                                         F::A8R8G8B8, F::X8R8G8B8),
                       ::testing::Values(30.0f, 45.0f, 7.5f, 0.01f, 320.0f, 350.0f)),
    [](const auto& row) {
        // to_string writes six decimals, so 7.5 becomes 7.500000 and then 7_500000, as a test name
        // may not contain a dot.
        std::string angle = std::to_string(std::get<1>(row.param));
        std::replace(angle.begin(), angle.end(), '.', '_');
        return GetFormatName(std::get<0>(row.param)) + "_" + angle;
    });

TEST(RotateImage, ShearCornersAreZero) {
    TImageGuard image;
    ASSERT_TRUE(NewImage(100, 50, F::A8R8G8B8, image.Get()));
    // With all source bytes at 0xFF, including alpha, a zero pixel in the result stands out as
    // background. The corners must therefore be fully transparent, not opaque black.
    std::memset(image->Bits, 0xFF, static_cast<std::size_t>(image->Size));
    RotateImage(image.Get(), 30.0f);
    ASSERT_EQ(image->Width, 113);
    ASSERT_EQ(image->Height, 94);
    const std::vector<std::uint8_t> zero(4, 0);
    for (const auto& [x, y] : {std::pair{0, 0}, {112, 0}, {0, 93}, {112, 93}})
        EXPECT_EQ(PixelBytes(image.Get(), x, y), zero) << x << "," << y;
    // The middle is the opaque white of the source.
    EXPECT_EQ(PixelBytes(image.Get(), 56, 47), std::vector<std::uint8_t>(4, 0xFF));
}

// These formats are not in the ShearTest table, so there are no reference bytes for them. Checked
// are the format, the consistency of the record and the width.
TEST(RotateImage, OtherFormatsComeBackInTheirFormat) {
    for (const F format : {F::A16R16G16B16, F::R5G6B5, F::A32R32G32B32F}) {
        TImageGuard image = Random(20, 10, format, 3);
        RotateImage(image.Get(), 30.0f);
        EXPECT_EQ(image->Format, format);
        EXPECT_TRUE(TestImage(image.Get()));
        // The expected width comes from the library's own size calculation; for 20 x 10 and 30
        // degrees it is Trunc(17.3 + 5 + 0.5) + 1 = 23.
        EXPECT_EQ(image->Width, Detail::ShearRotationSizes(20, 10, 30.0f).Width3);
    }
}

// ---- Flip and mirror --------------------------------------------------------------------------

struct TFlipCase {
    const char* Name;
    F Format;
    std::int32_t Width, Height;
};

class FlipMirrorTest : public ::testing::TestWithParam<TFlipCase> {};

// Row y must hold what was row Height - 1 - y. With 5 rows, 0 and 4 change places, 1 and 3 do too,
// and row 2 stays where it is.
TEST_P(FlipMirrorTest, FlipExchangesRows) {
    const TFlipCase& c = GetParam();
    TImageGuard source = Patterned(c.Width, c.Height, c.Format);
    TImageGuard image;
    ASSERT_TRUE(CloneImage(source.Get(), image.Get()));
    ASSERT_TRUE(FlipImage(image.Get()));
    for (std::int32_t y = 0; y < c.Height; ++y)
        for (std::int32_t x = 0; x < c.Width; ++x)
            EXPECT_EQ(PixelBytes(image.Get(), x, y), PixelBytes(source.Get(), x, c.Height - 1 - y));
}

// The same check along the other axis: column x must hold what was column Width - 1 - x, with the
// bytes inside each pixel kept in their order. Reversing the row bytewise would pass for Gray8 but
// fail for the wider formats.
TEST_P(FlipMirrorTest, MirrorExchangesColumns) {
    const TFlipCase& c = GetParam();
    TImageGuard source = Patterned(c.Width, c.Height, c.Format);
    TImageGuard image;
    ASSERT_TRUE(CloneImage(source.Get(), image.Get()));
    ASSERT_TRUE(MirrorImage(image.Get()));
    for (std::int32_t y = 0; y < c.Height; ++y)
        for (std::int32_t x = 0; x < c.Width; ++x)
            EXPECT_EQ(PixelBytes(image.Get(), x, y), PixelBytes(source.Get(), c.Width - 1 - x, y));
}

// The shapes cover odd and even counts, a single row, which a flip leaves as it is, and a single
// column, which a mirror leaves as it is. The pixels take 1, 3, 4, 8, 12 and 16 bytes, so code
// that handles pixel sizes separately is reached for each of them.
INSTANTIATE_TEST_SUITE_P(Shapes, FlipMirrorTest,
                         ::testing::Values(TFlipCase{"OddGray8", F::Gray8, 3, 5},
                                           TFlipCase{"EvenRgb24", F::R8G8B8, 4, 2},
                                           TFlipCase{"OneRowArgb", F::A8R8G8B8, 5, 1},
                                           TFlipCase{"OneColumn64", F::A16R16G16B16, 1, 3},
                                           TFlipCase{"Float12", F::R32G32B32F, 3, 3},
                                           TFlipCase{"Float16", F::A32R32G32B32F, 2, 3}),
                         [](const auto& row) { return std::string(row.param.Name); });

// ---- Special formats -------------------------------------------------------------------------

// A 9 x 2 Binary image (rows start on byte boundaries, the leftmost pixel in the top bit).
TImageGuard BinaryImage(std::uint16_t row0, std::uint16_t row1) {
    TImageGuard image;
    EXPECT_TRUE(NewImage(9, 2, F::Binary, image.Get()));
    // A row argument carries pixel 0 in bit 15 and pixel 8 in bit 7. 0xC080 becomes the bytes 0xC0
    // and 0x80, which sets pixels 0, 1 and 8. The mask 0x80 clears the seven bits after the ninth
    // pixel, which belong to no pixel.
    const std::uint8_t bytes[4] = {
        static_cast<std::uint8_t>(row0 >> 8), static_cast<std::uint8_t>(row0 & 0x80),
        static_cast<std::uint8_t>(row1 >> 8), static_cast<std::uint8_t>(row1 & 0x80)};
    std::memcpy(image->Bits, bytes, sizeof bytes);
    return image;
}

TEST(SpecialRoundTrip, BinaryFlipAndMirrorStayBinary) {
    // Row 0: pixels 0, 1 and 8 set; row 1: pixel 2 set.
    TImageGuard image = BinaryImage(0xC080, 0x2000);
    ASSERT_TRUE(FlipImage(image.Get()));
    EXPECT_EQ(image->Format, F::Binary);
    EXPECT_EQ(Bytes(image.Get()), (std::vector<std::uint8_t>{0x20, 0x00, 0xC0, 0x80}));
    // Mirrors the image that was just flipped, so the first two bytes below come from the original
    // row 1 and the last two from the original row 0.
    ASSERT_TRUE(MirrorImage(image.Get()));
    EXPECT_EQ(image->Format, F::Binary);
    EXPECT_EQ(image->Width, 9);
    // Pixel 2 becomes pixel 6; pixels 0, 1, 8 become 8, 7, 0.
    EXPECT_EQ(Bytes(image.Get()), (std::vector<std::uint8_t>{0x02, 0x00, 0x81, 0x80}));
}

TEST(SpecialRoundTrip, BinaryFillTakesAnArgbPixel) {
    TImageGuard image = BinaryImage(0x0000, 0x0000);
    const TColor32 white = 0xFFFFFFFF;
    // The colour is handed over as a 32-bit pixel although the image stores single bits. The
    // rectangle is cut to columns 7 and 8 of row 1: pixel 7 is the lowest bit of the third byte,
    // pixel 8 the top bit of the fourth.
    ASSERT_TRUE(FillRect(image.Get(), 7, 1, 5, 5, &white));
    EXPECT_EQ(image->Format, F::Binary);
    EXPECT_EQ(Bytes(image.Get()), (std::vector<std::uint8_t>{0x00, 0x00, 0x01, 0x80}));
}

TEST(SpecialRoundTrip, BinaryRotationComesBackAsBinary) {
    TImageGuard image = BinaryImage(0xC080, 0x2000);
    RotateImage(image.Get(), 90.0f);
    EXPECT_EQ(image->Format, F::Binary);
    EXPECT_EQ(image->Width, 2);
    EXPECT_EQ(image->Height, 9);
    // The right column (pixel 8 of both rows) is the top row now: set, clear.
    EXPECT_EQ(image->Bits[0], 0x80);
}

TEST(SpecialRoundTrip, Dxt1FlipStaysDxt1) {
    TImageGuard image;
    ASSERT_TRUE(NewImage(8, 8, F::DXT1, image.Get()));
    ASSERT_TRUE(FlipImage(image.Get()));
    EXPECT_EQ(image->Format, F::DXT1);
    ASSERT_TRUE(MirrorImage(image.Get()));
    EXPECT_EQ(image->Format, F::DXT1);
    // DXT1 stores each 4 x 4 block in 8 bytes, so 8 x 8 pixels make 4 blocks and 32 bytes. The
    // test checks format and size and says nothing about the pixels.
    EXPECT_EQ(image->Size, 32);
}

// ---- Channel swaps ----------------------------------------------------------------------------

struct TSwapCase {
    const char* Name;
    F Format;
    // Channels are numbered 0 blue, 1 green, 2 red and 3 alpha, whatever order the format stores
    // them in.
    std::int32_t A, B;
    // Bytes in memory order. Each list must be exactly as long as one pixel of Format.
    std::vector<std::uint8_t> Before, After;  // one pixel
};

class SwapChannelsTest : public ::testing::TestWithParam<TSwapCase> {};

TEST_P(SwapChannelsTest, OnePixel) {
    const TSwapCase& c = GetParam();
    TImageGuard image;
    ASSERT_TRUE(NewImage(1, 1, c.Format, image.Get()));
    // Guards the memcpy below: a row of the table with too many bytes would write past the
    // one-pixel buffer.
    ASSERT_EQ(c.Before.size(), static_cast<std::size_t>(Bpp(c.Format)));
    std::memcpy(image->Bits, c.Before.data(), c.Before.size());
    // A channel that the format does not store still takes part. In Rgb24BlueAlpha the missing
    // alpha counts as 255 and moves into blue, while the old blue has nowhere to go and is lost.
    // In the gray formats red, green and blue all stand for the one gray value, so exchanging
    // green with red changes nothing, while exchanging blue with alpha swaps gray and alpha.
    ASSERT_TRUE(SwapChannels(image.Get(), c.A, c.B));
    EXPECT_EQ(Bytes(image.Get()), c.After);
}

// Half of 1.0 is 0x3C00, of 0.5 0x3800, of 0.25 0x3400.
INSTANTIATE_TEST_SUITE_P(
    Formats, SwapChannelsTest,
    ::testing::Values(
        TSwapCase{"Rgb24RedBlue", F::R8G8B8, 2, 0, {1, 2, 3}, {3, 2, 1}},
        TSwapCase{"ArgbGreenAlpha", F::A8R8G8B8, 1, 3, {1, 2, 3, 4}, {1, 4, 3, 2}},
        TSwapCase{"ArgbSame", F::A8R8G8B8, 2, 2, {1, 2, 3, 4}, {1, 2, 3, 4}},
        // X8R8G8B8 has no alpha: it reads as opaque, and the blue ends in the unused byte.
        TSwapCase{"XrgbBlueAlpha", F::X8R8G8B8, 0, 3, {1, 2, 3, 4}, {255, 2, 3, 1}},
        TSwapCase{"Rgb24BlueAlpha", F::R8G8B8, 0, 3, {1, 2, 3}, {255, 2, 3}},
        TSwapCase{"Gray16Alpha", F::A16Gray16, 3, 0, {1, 2, 3, 4}, {3, 4, 1, 2}},
        TSwapCase{"Gray8AlphaColour", F::A8Gray8, 1, 2, {1, 2}, {1, 2}},
        // B16G16R16 stores red, green, blue: blue <-> green is words 2 and 1.
        TSwapCase{"Bgr48BlueGreen", F::B16G16R16, 0, 1, {1, 2, 3, 4, 5, 6}, {1, 2, 5, 6, 3, 4}},
        TSwapCase{"Argb64RedAlpha",
                  F::A16R16G16B16,
                  2,
                  3,
                  {1, 1, 2, 2, 3, 3, 4, 4},
                  {1, 1, 2, 2, 4, 4, 3, 3}},
        TSwapCase{"HalfRedBlue",
                  F::A16R16G16B16F,
                  0,
                  2,
                  {0x00, 0x3C, 0x00, 0x38, 0x00, 0x34, 0, 0},
                  {0x00, 0x34, 0x00, 0x38, 0x00, 0x3C, 0, 0}},
        // R32F holds red only: after exchanging red and blue the stored red is the old blue, 0.
        TSwapCase{"R32FRedBlue", F::R32F, 2, 0, {0x00, 0x00, 0x80, 0x3F}, {0, 0, 0, 0}},
        // R5G6B5 full red becomes full blue.
        TSwapCase{"R5G6B5RedBlue", F::R5G6B5, 2, 0, {0x00, 0xF8}, {0x1F, 0x00}}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(SwapChannels, IndexedSwapsThePalette) {
    TImageGuard image;
    ASSERT_TRUE(NewImage(2, 1, F::Index8, image.Get()));
    image->Bits[1] = 7;
    // The record lists blue, green, red, alpha, while Color32 takes alpha, red, green, blue. After
    // the swap blue is 30 and red is 10, hence Color32(40, 10, 20, 30) below.
    image->Palette[7] = {10, 20, 30, 40};
    ASSERT_TRUE(SwapChannels(image.Get(), kChannelRed, kChannelBlue));
    // The pixel keeps its index; the colour changes in the palette alone.
    EXPECT_EQ(image->Bits[1], 7);
    EXPECT_EQ(Color32(image->Palette[7]), Color32(40, 10, 20, 30));
}

// Valid channel numbers are 0 to 3. One bad number is enough to refuse the call, and the pixels
// must then be untouched.
TEST(SwapChannels, ChannelOutsideTheRecordIsRefused) {
    TImageGuard image = Patterned(2, 2, F::A8R8G8B8);
    const std::vector<std::uint8_t> before = Bytes(image.Get());
    EXPECT_FALSE(SwapChannels(image.Get(), 0, 4));
    EXPECT_FALSE(SwapChannels(image.Get(), -1, 2));
    EXPECT_EQ(Bytes(image.Get()), before);
}

// ---- Conversion -------------------------------------------------------------------------------

TEST(ConvertImage, SameUnknownAndDefault) {
    TImageGuard image = Patterned(3, 2, F::A8R8G8B8);
    const std::uint8_t* bits = image->Bits;
    // For an image that is already A8R8G8B8 both this target and Default count as done: the call
    // succeeds and the buffer stays the same.
    EXPECT_TRUE(ConvertImage(image.Get(), F::A8R8G8B8));
    EXPECT_TRUE(ConvertImage(image.Get(), F::Default));
    EXPECT_EQ(image->Bits, bits);
    EXPECT_FALSE(ConvertImage(image.Get(), F::Unknown));
    // A number outside the named formats must be refused like Unknown, and both refusals must
    // leave format and buffer alone.
    EXPECT_FALSE(ConvertImage(image.Get(), static_cast<F>(50)));
    EXPECT_EQ(image->Format, F::A8R8G8B8);
    EXPECT_EQ(image->Bits, bits);
}

TEST(ConvertImage, SwapPartnersExchangeRedAndBlueInPlace) {
    TImageGuard image;
    ASSERT_TRUE(NewImage(1, 1, F::A16R16G16B16, image.Get()));
    const std::uint16_t words[4] = {1, 2, 3, 4};  // blue, green, red, alpha
    std::memcpy(image->Bits, words, sizeof words);
    // The two formats differ just in the places of red and blue, so the exchange can happen where
    // the pixels are. The unchanged pointer proves that it did.
    const std::uint8_t* bits = image->Bits;
    ASSERT_TRUE(ConvertImage(image.Get(), F::A16B16G16R16));
    EXPECT_EQ(image->Format, F::A16B16G16R16);
    EXPECT_EQ(image->Bits, bits);
    std::uint16_t after[4];
    std::memcpy(after, image->Bits, sizeof after);
    EXPECT_EQ(std::vector<std::uint16_t>(after, after + 4),
              (std::vector<std::uint16_t>{3, 2, 1, 4}));
}

TEST(ConvertImage, OrdinaryFormatsGetANewBuffer) {
    TImageGuard image;
    ASSERT_TRUE(NewImage(2, 1, F::R8G8B8, image.Get()));
    const std::uint8_t pixels[6] = {1, 2, 3, 4, 5, 6};
    std::memcpy(image->Bits, pixels, sizeof pixels);
    ASSERT_TRUE(ConvertImage(image.Get(), F::A8R8G8B8));
    EXPECT_EQ(image->Format, F::A8R8G8B8);
    EXPECT_EQ(image->Size, 8);
    EXPECT_TRUE(TestImage(image.Get()));
    // The source has no alpha, so each pixel gets 255 as its fourth byte.
    EXPECT_EQ(Bytes(image.Get()), (std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));
    ASSERT_TRUE(ConvertImage(image.Get(), F::Index8));
    ASSERT_NE(image->Palette, nullptr);
    // The test does not depend on which palette entry the colour lands in: it follows the index of
    // pixel 1 and compares the entry found there.
    EXPECT_EQ(Color32(image->Palette[image->Bits[1]]), Color32(255, 6, 5, 4));
}

// R8G8B8 widens within its own buffer, from the last pixel back; every pixel must come out as
// the run converter makes it (small and large buffers: a large one grows its mapping).
TEST(ConvertImage, RgbWidenedInPlaceEqualsTheRunConverter) {
    for (const F target : {F::A8R8G8B8, F::X8R8G8B8}) {
        for (const auto& [width, height] :
             {std::pair{1, 1}, std::pair{7, 3}, std::pair{1500, 1000}}) {
            TImageGuard image;
            ASSERT_TRUE(NewImage(width, height, F::R8G8B8, image.Get()));
            std::uint32_t seed = 12345;
            for (std::int32_t i = 0; i < image->Size; ++i) {
                seed = seed * 1103515245u + 12345u;
                // Takes bits 23 to 30 of the generator state, as the lowest bits of such a
                // generator repeat after a short period. The unsigned arithmetic wraps by
                // definition, so the sequence is the same everywhere.
                image->Bits[i] = static_cast<std::uint8_t>(seed >> 23);
            }
            const std::int64_t count = std::int64_t{width} * height;
            std::vector<std::uint8_t> expected(static_cast<std::size_t>(count) * 4);
            // Runs before ConvertImage, which overwrites the R8G8B8 pixels it reads. The order
            // within the buffer matters too: widened pixel 3 fills bytes 12 to 15, which hold
            // source pixel 4 and the start of pixel 5, so a pass from the front would destroy
            // pixels that it has yet to read.
            ConvertPixelRun(*FindFormatInfo(F::R8G8B8), *FindFormatInfo(target), count, image->Bits,
                            expected.data(), nullptr, nullptr, kFullColorReductionMask);
            ASSERT_TRUE(ConvertImage(image.Get(), target));
            EXPECT_EQ(image->Format, target);
            EXPECT_TRUE(TestImage(image.Get()));
            EXPECT_EQ(Bytes(image.Get()), expected) << GetFormatName(target) << " " << width;
        }
    }
}

// ---- Resizing ---------------------------------------------------------------------------------

// ---- Options that reach the conversion ----------------------------------------------------------

// Saves a core option and puts it back. An option a test unregistered is registered again with
// a variable of its own: the core's own variable cannot be named from outside.
class TCoreOptionGuard {
public:
    // Must be created before the test touches the option, since the value to restore is read here.
    explicit TCoreOptionGuard(std::int32_t id) : FId(id), FSaved(GetOption(id)) {}
    // An unregistered option has no variable that SetOption could write to, so registration has to
    // come before the value is restored.
    ~TCoreOptionGuard() {
        if (GetOption(FId) == kInvalidOption) {
            // The library goes on using the registered variable after this guard is gone, so it
            // has to be static. The slot is the low byte of the id; two ids that differ by a
            // multiple of 256 would share one.
            static std::int32_t replacements[256];
            (void)RegisterOptionVariable(FId, &replacements[FId & 255]);
        }
        (void)SetOption(FId, FSaved);
    }
    // A copy would restore the option a second time, possibly over a value set in between, so
    // copying is ruled out.
    TCoreOptionGuard(const TCoreOptionGuard&) = delete;
    TCoreOptionGuard& operator=(const TCoreOptionGuard&) = delete;

private:
    std::int32_t FId;
    std::int32_t FSaved;
};

struct TThresholdOptionCase {
    const char* Name;
    // When false, the option is unregistered for the test and Value is ignored.
    bool Registered;
    std::int32_t Value;
    // Pixel 0 is bit 7 and pixel 6 is bit 1; bit 0 belongs to no pixel. A pixel is set when its
    // gray is above the threshold, not equal to it: with 128, the grays 129, 200, 201 and 255 set
    // bits 4 to 1, which is 0b00011110.
    std::uint8_t Bits;  // of the gray pixels 0, 1, 128, 129, 200, 201, 255
};
class ThresholdOptionTest : public ::testing::TestWithParam<TThresholdOptionCase> {};

TEST_P(ThresholdOptionTest, ConversionToBinaryTakesOption132) {
    const TThresholdOptionCase& c = GetParam();
    const TCoreOptionGuard saved(kOptionBinaryThreshold);
    if (c.Registered)
        ASSERT_TRUE(SetOption(kOptionBinaryThreshold, c.Value));  // stored unchecked
    else
        ASSERT_TRUE(RegisterOptionVariable(kOptionBinaryThreshold, nullptr));
    TImageGuard image;
    ASSERT_TRUE(NewImage(7, 1, F::Gray8, image.Get()));
    const std::uint8_t gray[7] = {0, 1, 128, 129, 200, 201, 255};
    std::memcpy(image->Bits, gray, sizeof gray);
    // The conversion has to limit the option itself, because SetOption stores it as given. 1000
    // acts as 255, which no gray exceeds, so no bit is set; -5 acts as 0, which leaves just the
    // black pixel clear.
    ASSERT_TRUE(ConvertImage(image.Get(), F::Binary));
    ASSERT_EQ(image->Format, F::Binary);
    EXPECT_EQ(Bytes(image.Get()), std::vector<std::uint8_t>{c.Bits});
}

INSTANTIATE_TEST_SUITE_P(
    Values, ThresholdOptionTest,
    ::testing::Values(TThresholdOptionCase{"Default", true, 128, 0b00011110},
                      TThresholdOptionCase{"Set", true, 200, 0b00000110},
                      TThresholdOptionCase{"AboveRangeIsClamped", true, 1000, 0b00000000},
                      TThresholdOptionCase{"BelowRangeIsClamped", true, -5, 0b01111110},
                      TThresholdOptionCase{"UnregisteredIs128", false, 0, 0b00011110}),
    [](const auto& row) { return std::string(row.param.Name); });

struct TMaskOptionCase {
    const char* Name;
    bool Registered;
    std::int32_t Value;
    // Each channel, alpha included, is combined with the mask bit by bit: 0xFFC35A37 with the mask
    // 0xF0 becomes 0xF0C05030. A negative mask counts as 0 and wipes out all four channels.
    TColor32 Entry;  // the palette entry of the one colour
};
class MaskOptionTest : public ::testing::TestWithParam<TMaskOptionCase> {};

TEST_P(MaskOptionTest, ConversionToIndex8TakesOption128) {
    const TMaskOptionCase& c = GetParam();
    const TCoreOptionGuard saved(kOptionColorReductionMask);
    if (c.Registered) {
        // SetOption clamps 128, so out-of-range values are put into the variable directly.
        static std::int32_t variable = 0;
        // The option stays bound to this variable after the test, as the guard just writes the
        // saved value back through it. A local variable would leave the library with a dangling
        // pointer. The assignment is separate from the definition because a static is initialised
        // once, while each row needs its own value.
        variable = c.Value;
        ASSERT_TRUE(RegisterOptionVariable(kOptionColorReductionMask, &variable));
    } else {
        ASSERT_TRUE(RegisterOptionVariable(kOptionColorReductionMask, nullptr));
    }
    TImageGuard image;
    ASSERT_TRUE(NewImage(2, 1, F::A8R8G8B8, image.Get()));
    // Both pixels have the same colour, so a single palette entry matters and the index of the
    // first pixel leads to it.
    const TColor32 pixels[2] = {0xFFC35A37, 0xFFC35A37};
    std::memcpy(image->Bits, pixels, sizeof pixels);
    ASSERT_TRUE(ConvertImage(image.Get(), F::Index8));
    ASSERT_EQ(image->Format, F::Index8);
    EXPECT_EQ(Color32(image->Palette[image->Bits[0]]), c.Entry);
}

INSTANTIATE_TEST_SUITE_P(
    Values, MaskOptionTest,
    ::testing::Values(TMaskOptionCase{"Full", true, 255, 0xFFC35A37},
                      TMaskOptionCase{"HighNibbles", true, 0xF0, 0xF0C05030},
                      TMaskOptionCase{"AboveRangeIsClamped", true, 300, 0xFFC35A37},
                      TMaskOptionCase{"BelowRangeIsClamped", true, -3, 0x00000000},
                      TMaskOptionCase{"UnregisteredIsFull", false, 0, 0xFFC35A37}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(ResizeImage, SameSizeOrEmptySizeChangesNothing) {
    TImageGuard image = Patterned(4, 3, F::Gray8);
    const std::uint8_t* bits = image->Bits;
    // False here means that nothing was done. The same size, a zero and a negative dimension are
    // treated alike, and buffer and dimensions stay as they were.
    EXPECT_FALSE(ResizeImage(image.Get(), 4, 3, TStretchFilter::Bilinear));
    EXPECT_FALSE(ResizeImage(image.Get(), 0, 3, TStretchFilter::Bilinear));
    EXPECT_FALSE(ResizeImage(image.Get(), 4, -1, TStretchFilter::Nearest));
    EXPECT_EQ(image->Bits, bits);
    EXPECT_EQ(image->Width, 4);
    EXPECT_EQ(image->Height, 3);
}

// Indices are not quantities: a value halfway between index 1 and index 3 is index 2, whose colour
// may have nothing to do with either. The Lanczos request must therefore yield the same bytes as
// Nearest.
TEST(ResizeImage, IndexedImagesAlwaysTakeNearest) {
    TImageGuard nearest = Patterned(3, 3, F::Index8);
    nearest->Palette[1] = {9, 9, 9, 9};
    TImageGuard lanczos;
    ASSERT_TRUE(CloneImage(nearest.Get(), lanczos.Get()));
    const TColor32Rec* palette = lanczos->Palette;
    ASSERT_TRUE(ResizeImage(nearest.Get(), 7, 5, TStretchFilter::Nearest));
    ASSERT_TRUE(ResizeImage(lanczos.Get(), 7, 5, TStretchFilter::Lanczos));
    EXPECT_EQ(Bytes(lanczos.Get()), Bytes(nearest.Get()));
    EXPECT_EQ(lanczos->Palette, palette);  // the image keeps its palette
    EXPECT_EQ(Color32(lanczos->Palette[1]), Color32(9, 9, 9, 9));
}

TEST(ResizeImage, StretchesWithTheFilter) {
    TImageGuard image;
    ASSERT_TRUE(NewImage(2, 1, F::A8R8G8B8, image.Get()));
    // The first pixel stays all zero and the second is opaque red, so the red channel climbs from
    // 0 to 255 across the row.
    reinterpret_cast<TColor32*>(image->Bits)[1] = Color32(255, 255, 0, 0);
    ASSERT_TRUE(ResizeImage(image.Get(), 4, 1, TStretchFilter::Bilinear));
    ASSERT_EQ(image->Width, 4);
    // Red 0, 64, 191, 255 (the resampler's own figures).
    EXPECT_EQ(image->Bits[2], 0);
    EXPECT_EQ(image->Bits[6], 64);
    EXPECT_EQ(image->Bits[10], 191);
    EXPECT_EQ(image->Bits[14], 255);
}

// ---- Colour reduction -------------------------------------------------------------------------

std::set<std::uint32_t> DistinctColors(const TImageData& image) {
    // Reads the buffer as 32-bit values, so the image must be in a format of 4 bytes per pixel.
    // Alpha counts: equal colours with different alpha are two entries.
    std::set<std::uint32_t> colors;
    const auto* pixels = reinterpret_cast<const TColor32*>(image.Bits);
    for (std::int32_t i = 0; i < image.Width * image.Height; ++i) colors.insert(pixels[i]);
    return colors;
}

TEST(ReduceColors, CountsAreClamped) {
    TImageGuard source = Random(16, 16, F::A8R8G8B8, 5);
    // Each call reduces a fresh clone, so the results can be compared with one another and none
    // starts from colours that are already reduced.
    auto reduced = [&](std::int32_t n) {
        TImageGuard image;
        EXPECT_TRUE(CloneImage(source.Get(), image.Get()));
        EXPECT_TRUE(ReduceColors(image.Get(), n));
        EXPECT_EQ(image->Format, F::A8R8G8B8);
        return Bytes(image.Get());
    };
    // Requests below 2 must act like 2, and those above 65535 like 65535. A direct request for
    // fewer than two colours is thus not an error.
    EXPECT_EQ(reduced(1), reduced(2));
    EXPECT_EQ(reduced(-5), reduced(2));
    EXPECT_EQ(reduced(100000), reduced(65535));
    // 256 random pixels keep their colours when up to 4096 are allowed.
    EXPECT_EQ(reduced(65535), Bytes(source.Get()));
    TImageGuard two;
    ASSERT_TRUE(CloneImage(source.Get(), two.Get()));
    ASSERT_TRUE(ReduceColors(two.Get(), 2));
    EXPECT_LE(DistinctColors(two.Get()).size(), 2u);
}

TEST(ReduceColors, KeepsTheFormat) {
    TImageGuard image = Random(8, 8, F::R8G8B8, 9);
    ASSERT_TRUE(ReduceColors(image.Get(), 4));
    EXPECT_EQ(image->Format, F::R8G8B8);
    EXPECT_TRUE(TestImage(image.Get()));
    // DistinctColors needs 4-byte pixels. Widening adds the same alpha of 255 to each pixel, so it
    // does not change the number of distinct colours.
    ASSERT_TRUE(ConvertImage(image.Get(), F::A8R8G8B8));
    EXPECT_LE(DistinctColors(image.Get()).size(), 4u);
}

// ---- Clipping ---------------------------------------------------------------------------------

struct TFillClipCase {
    const char* Name;
    // Start and length along one axis, the length of the image on that axis, and both values after
    // clipping.
    std::int32_t Pos, Count, Length, WantPos, WantCount;
};
class FillClipTest : public ::testing::TestWithParam<TFillClipCase> {};
TEST_P(FillClipTest, Axis) {
    const TFillClipCase& c = GetParam();
    std::int32_t p = c.Pos, n = c.Count;
    // Changes p and n in place. A negative start is moved to 0 and its overhang taken off the
    // count: -3 with 5 becomes 0 with 2. The count is then cut at the end: 8 with 5 of 10 leaves
    // 2. A rectangle wholly outside can end with 0 or with a negative count such as -5, so callers
    // have to test for a count of 0 or less. With INT32_MAX, start plus count does not fit 32
    // bits, yet the result must be 9.
    Detail::ClipFillAxis(p, n, c.Length);
    EXPECT_EQ(p, c.WantPos);
    EXPECT_EQ(n, c.WantCount);
}
INSTANTIATE_TEST_SUITE_P(Rules, FillClipTest,
                         ::testing::Values(TFillClipCase{"Inside", 2, 5, 10, 2, 5},
                                           TFillClipCase{"BeforeStart", -3, 5, 10, 0, 2},
                                           TFillClipCase{"PastEnd", 8, 5, 10, 8, 2},
                                           TFillClipCase{"BeyondEnd", 12, 5, 10, 12, 0},
                                           TFillClipCase{"WhollyBefore", -10, 5, 10, 0, -5},
                                           TFillClipCase{"HugeCount", 1, INT32_MAX, 10, 1, 9}),
                         [](const auto& row) { return std::string(row.param.Name); });

struct TCopyClipCase {
    const char* Name;
    std::int32_t Src, Dst, Count;
    std::int32_t WantSrc, WantDst, WantCount;
};
class CopyClipTest : public ::testing::TestWithParam<TCopyClipCase> {};
// Source 0..10, destination 0..8.
TEST_P(CopyClipTest, Axis) {
    const TCopyClipCase& c = GetParam();
    std::int32_t s = c.Src, d = c.Dst, n = c.Count;
    // Cutting the start of one side moves the other by the same amount, so each pixel keeps its
    // partner. AllSides goes from (-2, -3, 20) to (1, 0, 17) once both starts are inside; the
    // source end then allows 9 and the destination end 8. Outside ends with -1, so again a count
    // of 0 or less means that nothing is left.
    Detail::ClipCopyAxis(s, d, n, 10, 8);
    EXPECT_EQ(s, c.WantSrc);
    EXPECT_EQ(d, c.WantDst);
    EXPECT_EQ(n, c.WantCount);
}
INSTANTIATE_TEST_SUITE_P(Rules, CopyClipTest,
                         ::testing::Values(TCopyClipCase{"Inside", 1, 2, 5, 1, 2, 5},
                                           TCopyClipCase{"DestinationBefore", 0, -3, 5, 3, 0, 2},
                                           TCopyClipCase{"SourceBefore", -2, 0, 5, 0, 2, 3},
                                           TCopyClipCase{"SourcePastEnd", 8, 0, 5, 8, 0, 2},
                                           TCopyClipCase{"DestinationPastEnd", 0, 6, 5, 0, 6, 2},
                                           TCopyClipCase{"AllSides", -2, -3, 20, 1, 0, 8},
                                           TCopyClipCase{"Outside", 0, 9, 5, 0, 9, -1}),
                         [](const auto& row) { return std::string(row.param.Name); });

struct TStretchClipCase {
    const char* Name;
    std::int32_t Src, SrcCount, Dst, DstCount;
    std::int32_t WantSrc, WantSrcCount, WantDst, WantDstCount;
};
class StretchClipTest : public ::testing::TestWithParam<TStretchClipCase> {};
// Source 0..10, destination 0..20.
TEST_P(StretchClipTest, Axis) {
    const TStretchClipCase& c = GetParam();
    std::int32_t s = c.Src, ns = c.SrcCount, d = c.Dst, nd = c.DstCount;
    // Here a cut on one side is converted by the ratio of the counts before it is applied to the
    // other. With 10 source pixels on 20 destination pixels, a destination start of -4 costs 4
    // pixels there and 2 in the source, leaving 8 and 16. A source start of -2 costs 4 destination
    // pixels. An empty source has no usable ratio and must pass through unchanged, without a
    // division by zero.
    Detail::ClipStretchAxis(s, ns, d, nd, 10, 20);
    EXPECT_EQ(s, c.WantSrc);
    EXPECT_EQ(ns, c.WantSrcCount);
    EXPECT_EQ(d, c.WantDst);
    EXPECT_EQ(nd, c.WantDstCount);
}
INSTANTIATE_TEST_SUITE_P(
    Rules, StretchClipTest,
    ::testing::Values(TStretchClipCase{"Inside", 0, 10, 0, 20, 0, 10, 0, 20},
                      TStretchClipCase{"DestinationBefore", 0, 10, -4, 20, 2, 8, 0, 16},
                      // -d / q = 1.5 rounds to 2, 2.5 to 2 (ties to even).
                      TStretchClipCase{"DestinationBeforeHalfUp", 0, 10, -3, 20, 2, 8, 0, 17},
                      TStretchClipCase{"DestinationBeforeTieEven", 0, 10, -5, 20, 2, 8, 0, 15},
                      TStretchClipCase{"SourceBefore", -2, 10, 0, 20, 0, 8, 4, 16},
                      TStretchClipCase{"SourcePastEnd", 5, 10, 0, 20, 5, 5, 0, 10},
                      TStretchClipCase{"DestinationPastEnd", 0, 10, 10, 20, 0, 5, 10, 10},
                      TStretchClipCase{"EmptySource", 0, 0, 0, 20, 0, 0, 0, 20}),
    [](const auto& row) { return std::string(row.param.Name); });

// ---- Rectangle operations ---------------------------------------------------------------------

TEST(CopyRect, ClipsToBothImagesAndConverts) {
    TImageGuard source = Patterned(4, 4, F::Gray8);
    TImageGuard target;
    ASSERT_TRUE(NewImage(3, 3, F::A8R8G8B8, target.Get()));
    // Source (1, 1) onto target (-1, 0): one column cut at the left, so source x 2..3 reach
    // target x 0..1; rows 1..3 reach target rows 0..2.
    ASSERT_TRUE(CopyRect(source.Get(), 1, 1, 3, 5, target.Get(), -1, 0));
    for (std::int32_t y = 0; y < 3; ++y)
        for (std::int32_t x = 0; x < 3; ++x) {
            // Target pixel (0, 0) comes from source pixel (2, 1), which has index 6 and the gray
            // value 97. The third column is outside the copied part and keeps its zeros, alpha
            // included, which shows that the conversion to A8R8G8B8 did not touch it.
            const std::uint8_t g = x < 2 ? PixelBytes(source.Get(), x + 2, y + 1)[0] : 0;
            const std::uint8_t a = x < 2 ? 255 : 0;
            EXPECT_EQ(PixelBytes(target.Get(), x, y), (std::vector<std::uint8_t>{g, g, g, a}))
                << x << "," << y;
        }
    // Nothing is left to copy when the target start lies past the right edge, or, in the next
    // call, the source start does. Both report false, whereas FillRect reports true for an empty
    // part.
    EXPECT_FALSE(CopyRect(source.Get(), 0, 0, 2, 2, target.Get(), 3, 0));
    EXPECT_FALSE(CopyRect(source.Get(), 4, 0, 2, 2, target.Get(), 0, 0));
}

TEST(CopyRect, OverlappingRectInOneImage) {
    TImageGuard image = Patterned(3, 4, F::Gray8);
    TImageGuard original;
    ASSERT_TRUE(CloneImage(image.Get(), original.Get()));
    // Rows 0 to 2 go one row down within the same image. A plain copy from the top would overwrite
    // row 1 before reading it and spread row 0 over the whole area; the clone made above holds
    // what each row should receive.
    ASSERT_TRUE(CopyRect(image.Get(), 0, 0, 3, 3, image.Get(), 0, 1));
    for (std::int32_t y = 1; y < 4; ++y)
        for (std::int32_t x = 0; x < 3; ++x)
            EXPECT_EQ(PixelBytes(image.Get(), x, y), PixelBytes(original.Get(), x, y - 1));
}

TEST(FillRect, FillsOnlyTheInsidePart) {
    TImageGuard image;
    ASSERT_TRUE(NewImage(4, 3, F::R8G8B8, image.Get()));
    const std::uint8_t fill[3] = {7, 8, 9};
    ASSERT_TRUE(FillRect(image.Get(), -1, 1, 3, 5, fill));
    for (std::int32_t y = 0; y < 3; ++y)
        for (std::int32_t x = 0; x < 4; ++x) {
            // The rectangle starts at column -1 with width 3, which leaves columns 0 and 1, and at
            // row 1 with height 5, which leaves rows 1 and 2.
            const bool inside = x < 2 && y >= 1;
            const std::vector<std::uint8_t> want =
                inside ? std::vector<std::uint8_t>{7, 8, 9} : std::vector<std::uint8_t>(3, 0);
            EXPECT_EQ(PixelBytes(image.Get(), x, y), want) << x << "," << y;
        }
    const std::vector<std::uint8_t> before = Bytes(image.Get());
    // A rectangle wholly outside is a success with no effect, whether it lies past the right edge
    // or, as in the next call, above the top.
    EXPECT_TRUE(FillRect(image.Get(), 4, 0, 2, 2, fill));
    EXPECT_TRUE(FillRect(image.Get(), 0, -5, 2, 2, fill));
    EXPECT_EQ(Bytes(image.Get()), before);
}

TEST(ReplaceColor, ReplacesMatchingPixelsInsideTheRect) {
    TImageGuard image;
    ASSERT_TRUE(NewImage(3, 2, F::Gray16, image.Get()));
    // The same pointer is read again after the call, so the test relies on ReplaceColor working in
    // the existing buffer.
    auto* words = reinterpret_cast<std::uint16_t*>(image->Bits);
    const std::uint16_t pixels[6] = {5, 6, 5, 5, 0x0500, 5};
    std::memcpy(words, pixels, sizeof pixels);
    const std::uint16_t from = 5, to = 0xABCD;
    // The rectangle is cut to columns 1 and 2 of both rows, the elements 1, 2, 4 and 5. The fives
    // at elements 0 and 3 lie outside and stay. 0x0500 has the bytes of 5 in the other order and
    // must not match, so the comparison has to cover whole pixels in their stored order.
    ASSERT_TRUE(ReplaceColor(image.Get(), 1, 0, 5, 5, &from, &to));
    EXPECT_EQ(std::vector<std::uint16_t>(words, words + 6),
              (std::vector<std::uint16_t>{5, 6, 0xABCD, 5, 0x0500, 0xABCD}));
    EXPECT_TRUE(ReplaceColor(image.Get(), 9, 9, 1, 1, &from, &to));
}

TEST(StretchRect, EqualSizesCopyExactlyWhateverTheFilter) {
    TImageGuard source = Random(9, 7, F::A8R8G8B8, 21);
    for (const TStretchFilter filter : {TStretchFilter::Nearest, TStretchFilter::Bilinear,
                                        TStretchFilter::Bicubic, TStretchFilter::Lanczos}) {
        TImageGuard target;
        ASSERT_TRUE(NewImage(9, 7, F::A8R8G8B8, target.Get()));
        // Source and destination have the same size, so each result pixel falls exactly on a
        // source pixel. None of the four filters may soften or sharpen the random data.
        ASSERT_TRUE(StretchRect(source.Get(), 0, 0, 9, 7, target.Get(), 0, 0, 9, 7, filter));
        EXPECT_EQ(Bytes(target.Get()), Bytes(source.Get()));
    }
}

TEST(StretchRect, ClipsBothSidesByTheSameShare) {
    // A 2 x 1 source stretched to 4 x 1 at destination x -2: the left half of both is cut.
    TImageGuard source;
    ASSERT_TRUE(NewImage(2, 1, F::Gray8, source.Get()));
    source->Bits[0] = 10;
    source->Bits[1] = 200;
    TImageGuard target;
    ASSERT_TRUE(NewImage(3, 1, F::Gray8, target.Get()));
    // Each source pixel covers two destination pixels. Cutting two destination pixels on the left
    // removes source pixel 0, so the value 200 fills target pixels 0 and 1; pixel 2 lies past the
    // stretched area and stays 0.
    ASSERT_TRUE(
        StretchRect(source.Get(), 0, 0, 2, 1, target.Get(), -2, 0, 4, 1, TStretchFilter::Nearest));
    EXPECT_EQ(Bytes(target.Get()), (std::vector<std::uint8_t>{200, 200, 0}));
    EXPECT_FALSE(
        StretchRect(source.Get(), 0, 0, 2, 1, target.Get(), 3, 0, 4, 1, TStretchFilter::Nearest));
    // A source rectangle of zero width has nothing to stretch and is refused, like the destination
    // outside the target just above.
    EXPECT_FALSE(
        StretchRect(source.Get(), 0, 0, 0, 1, target.Get(), 0, 0, 4, 1, TStretchFilter::Nearest));
}

// ---- Single pixels ----------------------------------------------------------------------------

TEST(Pixels, ReadAndWriteThroughTheFormat) {
    TImageGuard image;
    ASSERT_TRUE(NewImage(2, 2, F::R8G8B8, image.Get()));
    // The alpha of 0 is given on purpose: R8G8B8 cannot store it, so it is dropped and the pixel
    // reads back with 255.
    SetPixel32(image.Get(), 1, 1, Color32(0, 30, 20, 10));
    EXPECT_EQ(PixelBytes(image.Get(), 1, 1), (std::vector<std::uint8_t>{10, 20, 30}));
    EXPECT_EQ(GetPixel32(image.Get(), 1, 1), Color32(255, 30, 20, 10));
    const TColorFPRec c = GetPixelFP(image.Get(), 1, 1);
    EXPECT_FLOAT_EQ(c.R, 30.0f / 255.0f);
    EXPECT_FLOAT_EQ(c.A, 1.0f);
    // The floating-point record also starts with blue, so 1.0 goes to byte 0 and 0.0 to byte 1.
    // The 0.5 for red is not checked, as 127.5 could be rounded either way.
    SetPixelFP(image.Get(), 0, 0, TColorFPRec{1.0f, 0.0f, 0.5f, 1.0f});
    EXPECT_EQ(PixelBytes(image.Get(), 0, 0)[0], 255);
    EXPECT_EQ(PixelBytes(image.Get(), 0, 0)[1], 0);
}

TEST(Pixels, IndexedUsesThePalette) {
    TImageGuard image;
    ASSERT_TRUE(NewImage(2, 1, F::Index8, image.Get()));
    FillGrayscalePalette(image->Palette, 256);
    image->Bits[0] = 40;
    EXPECT_EQ(GetPixel32(image.Get(), 0, 0), Color32(255, 40, 40, 40));
    // The colour is not in the palette, so the nearest entry is taken. Gray 100 differs from it by
    // 1 + 1 + 0 = 2, while 99 and 101 each differ by 3. In this palette the index equals the gray
    // value.
    SetPixel32(image.Get(), 1, 0, Color32(255, 101, 99, 100));
    EXPECT_EQ(image->Bits[1], 100);
}

// Positions just past the right, top, left and bottom edges are tried. Reading gives 0 and writing
// does nothing, so callers need no bounds check of their own.
TEST(Pixels, OutsideTheImageIsNeitherReadNorWritten) {
    TImageGuard image = Patterned(2, 2, F::A8R8G8B8);
    const std::vector<std::uint8_t> before = Bytes(image.Get());
    EXPECT_EQ(GetPixel32(image.Get(), 2, 0), 0u);
    EXPECT_EQ(GetPixel32(image.Get(), 0, -1), 0u);
    SetPixel32(image.Get(), -1, 0, 0xFFFFFFFF);
    SetPixelFP(image.Get(), 0, 2, TColorFPRec{1, 1, 1, 1});
    EXPECT_EQ(Bytes(image.Get()), before);
}

// ---- Palettes ---------------------------------------------------------------------------------

struct TFindCase {
    const char* Name;
    std::vector<TColor32> Palette;
    TColor32 Color;
    std::int32_t Want;
};
class FindColorTest : public ::testing::TestWithParam<TFindCase> {};
// The distance is the sum of the absolute differences of all four channels. 0xFF7F7F90 is 1 + 1 +
// 16 = 18 away from 0xFF808080 and much further from black and white. An entry wins when it is
// strictly closer than the best so far, which gives ties to the lower index. The largest possible
// distance, 4 * 255 = 1020, counts as no match: 1019 still finds entry 0, 1020 gives -1.
TEST_P(FindColorTest, Index) {
    const TFindCase& c = GetParam();
    std::vector<TColor32Rec> palette;
    for (const TColor32 e : c.Palette) palette.push_back(Color32Rec(e));
    EXPECT_EQ(FindColor(palette.data(), static_cast<std::int32_t>(palette.size()), c.Color),
              c.Want);
}
INSTANTIATE_TEST_SUITE_P(
    Search, FindColorTest,
    ::testing::Values(
        TFindCase{"Exact", {0xFF000000, 0xFF102030, 0xFFFFFFFF}, 0xFF102030, 1},
        TFindCase{"DuplicateGivesLowerIndex", {0xFF000000, 0xFF112233, 0xFF112233}, 0xFF112233, 1},
        TFindCase{"ExactAfterANearOne", {0xFF112234, 0xFF112233}, 0xFF112233, 1},
        TFindCase{"Nearest", {0xFF000000, 0xFF808080, 0xFFFFFFFF}, 0xFF7F7F90, 1},
        TFindCase{"TieGivesFirst", {0xFF000010, 0xFF000030}, 0xFF000020, 0},
        TFindCase{"AlphaCounts", {0x00102030, 0xFF102030}, 0xF0102030, 1},
        TFindCase{"DistanceOf1019", {0x00000000}, 0xFEFFFFFF, 0},
        TFindCase{"NothingBelow1020", {0x00000000}, 0xFFFFFFFF, -1},
        TFindCase{"Empty", {}, 0xFF000000, -1}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(Palettes, GrayscaleAndCustom) {
    std::vector<TColor32Rec> palette(256);
    FillGrayscalePalette(palette.data(), 256);
    EXPECT_EQ(Color32(palette[0]), 0xFF000000u);
    EXPECT_EQ(Color32(palette[200]), Color32(255, 200, 200, 200));

    FillCustomPalette(palette.data(), 256, 3, 3, 2, 255);
    EXPECT_EQ(Color32(palette[255]), 0xFFFFFFFFu);
    EXPECT_EQ(Color32(palette[224]), Color32(255, 255, 0, 0));  // bits 7-5: red
    EXPECT_EQ(Color32(palette[28]), Color32(255, 0, 255, 0));   // bits 4-2: green
    EXPECT_EQ(Color32(palette[3]), Color32(255, 0, 0, 255));    // bits 1-0: blue
    // 0x49 is 010 010 01 in bits: red and green are 2 of 7, blue is 1 of 3. Scaled to 255 and cut
    // to whole numbers, this gives 72, 72 and 85.
    EXPECT_EQ(Color32(palette[0x49]), Color32(255, 72, 72, 85));

    // Entries beyond 2^(r+g+b) are zeroed; a channel without bits stays 0.
    std::vector<TColor32Rec> small(16, TColor32Rec{9, 9, 9, 9});
    // One red bit, no green and two blue bits make 3 bits and so 8 entries. Index 7 has all bits
    // set and gives full red and blue; index 1 has just the lower blue bit, which is 85. The nines
    // put in beforehand make it visible that entries 8 to 15 are cleared, alpha included.
    FillCustomPalette(small.data(), 16, 1, 0, 2, 100);
    EXPECT_EQ(Color32(small[7]), Color32(100, 255, 0, 255));
    EXPECT_EQ(Color32(small[1]), Color32(100, 0, 0, 85));
    EXPECT_EQ(Color32(small[8]), 0u);
    EXPECT_EQ(Color32(small[15]), 0u);
}

TEST(Palettes, SwapChannelsOfPalette) {
    std::vector<TColor32Rec> palette = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    // The first entry is blue 1, green 2, red 3, alpha 4. With blue and alpha exchanged it is
    // alpha 1, red 3, green 2, blue 4, which Color32 takes in that order.
    SwapChannelsOfPalette(palette.data(), 2, kChannelBlue, kChannelAlpha);
    EXPECT_EQ(Color32(palette[0]), Color32(1, 3, 2, 4));
    EXPECT_EQ(Color32(palette[1]), Color32(5, 7, 6, 8));
    SwapChannelsOfPalette(palette.data(), 2, 0, 7);  // no such channel: nothing changes
    EXPECT_EQ(Color32(palette[1]), Color32(5, 7, 6, 8));
}

TEST(Palettes, NullPaletteRaisesTheMessage) {
    try {
        (void)FindColor(nullptr, 4, 0);
        FAIL() << "no exception";
    } catch (const EImagingError& e) {
        // The message contains the address of the palette, which differs from run to run, so the
        // test compares the text before it and the text after it.
        EXPECT_TRUE(StartsWith(e.Message(), "Error while finding color in palette @"));
        EXPECT_NE(e.Message().find(" with 4 entries."), std::string::npos);
    }
}

// ---- Invalid images ---------------------------------------------------------------------------

struct TInvalidCase {
    const char* Name;
    // A plain function pointer, so the lambdas in the table cannot capture anything. The first
    // argument is the unusable image; the second is a good one for the operations that need two.
    bool (*Run)(TImageData& image, TImageData& valid);
};
class InvalidImageTest : public ::testing::TestWithParam<TInvalidCase> {};

TEST_P(InvalidImageTest, ReturnsFalseWithoutException) {
    TImageGuard valid = Patterned(4, 4, F::A8R8G8B8);
    const std::vector<std::uint8_t> before = Bytes(valid.Get());
    TImageData empty;
    EXPECT_FALSE(GetParam().Run(empty, valid.Get()));
    // A record whose Size does not match its dimensions.
    TImageData broken = valid.Get();
    // One byte less than the dimensions and the format require, while the other fields stay
    // plausible. An operation that looks just at the pointer or the dimensions would not notice
    // it.
    broken.Size -= 1;
    EXPECT_FALSE(GetParam().Run(broken, valid.Get()));
    // The good image serves as source or target in the copy and stretch cases and must not be
    // written to when its partner is refused.
    EXPECT_EQ(Bytes(valid.Get()), before);
}

// Defined at namespace scope so that the lambdas can take its address without a capture. It is 4
// bytes long, one A8R8G8B8 pixel.
const std::uint32_t kFill = 0x12345678;
INSTANTIATE_TEST_SUITE_P(
    Operations, InvalidImageTest,
    ::testing::Values(
        TInvalidCase{"Convert",
                     [](TImageData& i, TImageData&) { return ConvertImage(i, F::Gray8); }},
        TInvalidCase{"Flip", [](TImageData& i, TImageData&) { return FlipImage(i); }},
        TInvalidCase{"Mirror", [](TImageData& i, TImageData&) { return MirrorImage(i); }},
        TInvalidCase{"Resize",
                     [](TImageData& i, TImageData&) {
                         return ResizeImage(i, 8, 8, TStretchFilter::Bilinear);
                     }},
        TInvalidCase{"Rotate",
                     [](TImageData& i, TImageData&) {
                         // RotateImage returns nothing, so success is derived from its effect: a
                         // valid image whose width is no longer 4. An image that was left alone
                         // and is still invalid gives false, as the test expects.
                         RotateImage(i, 30.0f);
                         return TestImage(i) && i.Width != 4;
                     }},
        TInvalidCase{"Swap", [](TImageData& i, TImageData&) { return SwapChannels(i, 0, 2); }},
        TInvalidCase{"Reduce", [](TImageData& i, TImageData&) { return ReduceColors(i, 16); }},
        TInvalidCase{"CopyFrom",
                     [](TImageData& i, TImageData& v) { return CopyRect(i, 0, 0, 2, 2, v, 0, 0); }},
        TInvalidCase{"CopyTo",
                     [](TImageData& i, TImageData& v) { return CopyRect(v, 0, 0, 2, 2, i, 0, 0); }},
        TInvalidCase{"Fill",
                     [](TImageData& i, TImageData&) { return FillRect(i, 0, 0, 2, 2, &kFill); }},
        TInvalidCase{
            "Replace",
            [](TImageData& i, TImageData&) { return ReplaceColor(i, 0, 0, 2, 2, &kFill, &kFill); }},
        TInvalidCase{"StretchFrom",
                     [](TImageData& i, TImageData& v) {
                         // The unusable image is the source here and the destination in the next
                         // row, so both arguments have to be checked.
                         return StretchRect(i, 0, 0, 2, 2, v, 0, 0, 3, 3, TStretchFilter::Nearest);
                     }},
        TInvalidCase{"StretchTo",
                     [](TImageData& i, TImageData& v) {
                         return StretchRect(v, 0, 0, 2, 2, i, 0, 0, 3, 3, TStretchFilter::Nearest);
                     }}),
    [](const auto& row) { return std::string(row.param.Name); });

// ---- Results too large for one buffer ---------------------------------------------------------

TEST(Oversize, ResizeFailsWithItsMessage) {
    // 50000 x 50000 pixels of 4 bytes are 10,000,000,000 bytes, far more than a 32-bit size can
    // express.
    TImageGuard image = Patterned(4, 4, F::A8R8G8B8);
    const std::uint8_t* bits = image->Bits;
    try {
        (void)ResizeImage(image.Get(), 50000, 50000, TStretchFilter::Nearest);
        // Reached when the call does not throw; without it the test would pass silently.
        FAIL() << "no exception";
    } catch (const EImagingError& e) {
        EXPECT_TRUE(StartsWith(e.Message(), "Error while resizing image.  Image @")) << e.Message();
        EXPECT_NE(e.Message().find(kExceptionMessageGlue), std::string::npos);
    }
    // The failure must come before the image is changed, so it keeps its buffer and its width.
    EXPECT_EQ(image->Bits, bits);
    EXPECT_EQ(image->Width, 4);
}

TEST(Oversize, RotationFailsWithItsMessage) {
    const TLimitGuard limit(40000);
    TImageGuard image = Random(100, 100, F::A8R8G8B8, 2);  // 40000 bytes: the limit itself
    try {
        // 1030 degrees is two full turns and 310 degrees. The rotated image would measure 142 x
        // 142 pixels, about 80,000 bytes and twice the limit. The message must quote the angle as
        // it was passed, with a thousands separator and two decimals, not the reduced one.
        RotateImage(image.Get(), 1030.0f);
        FAIL() << "no exception";
    } catch (const EImagingError& e) {
        EXPECT_TRUE(StartsWith(e.Message(), "Error while rotating image Image @")) << e.Message();
        EXPECT_NE(e.Message().find(" by 1,030.00 degrees Exception Message: "), std::string::npos)
            << e.Message();
    }
    // Just the consistency of the record is required after the failure, not that the pixels are
    // the original ones.
    EXPECT_TRUE(TestImage(image.Get()));
}

TEST(Oversize, ShearSizesAreSeenBeforeAllocation) {
    // A 40000 x 40000 Gray8 image fits one buffer; its rotation by 30 degrees does not.
    const Detail::TShearSizes z = Detail::ShearRotationSizes(40000, 40000, 30.0f);
    // Both sides come out near 54,641, so the product is about 2.99 billion, while the source with
    // 1.6 billion bytes stays below INT32_MAX. Calculating the sizes needs no image, so the test
    // allocates nothing.
    EXPECT_GT(z.Width3 * z.Height2, INT32_MAX);
    EXPECT_GT(z.Width1, 40000);
}

TEST(Oversize, ConversionFailsWithItsMessage) {
    const TLimitGuard limit(20000);
    // The Gray8 image takes 10,000 bytes and passes the limit of 20,000; as A8R8G8B8 it would need
    // 40,000.
    TImageGuard image = Patterned(100, 100, F::Gray8);
    const std::uint8_t* bits = image->Bits;
    try {
        (void)ConvertImage(image.Get(), F::A8R8G8B8);
        FAIL() << "no exception";
    } catch (const EImagingError& e) {
        EXPECT_TRUE(
            StartsWith(e.Message(), "Error while converting image to format \"A8R8G8B8\". Image @"))
            << e.Message();
    }
    // The format must not change ahead of the buffer: after the failure the record still describes
    // the old pixels.
    EXPECT_EQ(image->Format, F::Gray8);
    EXPECT_EQ(image->Bits, bits);
}

TEST(Oversize, SpecialConversionChainsTheWorkImagesConversion) {
    // The decoded Gray8 work image fits the limit; its A8R8G8B8 conversion does not.
    const TLimitGuard limit(20000);
    TImageGuard image;
    // As Binary the image takes 13 bytes per row, 1,300 in all. Decoded to Gray8 it takes 10,000
    // bytes, within the limit, and as A8R8G8B8 40,000, so the failure occurs in the second step.
    ASSERT_TRUE(NewImage(100, 100, F::Binary, image.Get()));
    const std::uint8_t* bits = image->Bits;
    try {
        (void)ConvertImage(image.Get(), F::A8R8G8B8);
        FAIL() << "no exception";
    } catch (const EImagingError& e) {
        const std::string& m = e.Message();
        const std::string sentence = "Error while converting image to format \"A8R8G8B8\". Image @";
        EXPECT_TRUE(StartsWith(m, sentence)) << m;
        // Finding the sentence once more, right after the glue, shows that the inner conversion
        // reported its own failure and that the outer one put its message in front of it.
        EXPECT_NE(m.find(kExceptionMessageGlue + sentence), std::string::npos) << m;
        const std::string cause =
            " Exception Message: Image of 100 x 100 pixels in format A8R8G8B8 exceeds the buffer "
            "size limit.";
        // Compares the end of the message with the cause. The min() keeps substr from starting
        // beyond the text when the message is shorter, so the check fails normally instead of
        // throwing.
        EXPECT_EQ(m.substr(m.size() - std::min(m.size(), cause.size())), cause) << m;
    }
    EXPECT_EQ(image->Format, F::Binary);
    EXPECT_EQ(image->Bits, bits);
}

TEST(Oversize, NestedFailureIsChainedIntoTheOperationsMessage) {
    const TLimitGuard limit(20000);
    // A copy of 10 x 10 pixels would fit easily. The source is converted to the target's format as
    // a whole, and 100 x 100 pixels at 4 bytes exceed the limit, so the copy fails in a nested
    // conversion and its message must contain that of the conversion.
    TImageGuard source = Patterned(100, 100, F::Gray8);
    TImageGuard target;
    ASSERT_TRUE(NewImage(10, 10, F::A8R8G8B8, target.Get()));
    try {
        (void)CopyRect(source.Get(), 0, 0, 10, 10, target.Get(), 0, 0);
        FAIL() << "no exception";
    } catch (const EImagingError& e) {
        const std::string& m = e.Message();
        EXPECT_TRUE(StartsWith(m, "Error while copying rect from image Image @")) << m;
        EXPECT_NE(m.find(" Exception Message: Error while converting image to format "),
                  std::string::npos)
            << m;
    }
}

}  // namespace
}  // namespace Kovrel
