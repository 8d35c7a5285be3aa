/*
 * Tests loading and saving of Radiance pictures, from the ten-byte signature to a run of the whole
 * program. Most inputs are built in memory: a text header, a resolution line, then flat or
 * run-length coded scanlines, which go through Load and come back as floats to compare. Save gives
 * the bytes for the opposite direction, and loading them again closes the circle. Tables of cases
 * cover headers, orientations and broken files. The last tests compare with ImageMagick, by stored
 * reference pictures and by running it, and convert a sample to a float map and back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/ImagingFileFormat.h"
#include "imaging/ImagingIO.h"
#include "imaging/ImagingOperations.h"
#include "imaging/formats/ImagingRadiance.h"
#include "platform/Platform.h"
#include "tests/imaging/formats/PamReference.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/FileFormatTesting.h"
#include "tests/support/FormatConformance.h"
#include "tests/support/TestSupport.h"

namespace Kovrel {
namespace {

namespace fs = std::filesystem;
namespace KT = Kovrel::Test;
using Bytes = std::vector<std::uint8_t>;
using F = TPixelFormat;
using Kovrel::Test::TByteBuilder;

const fs::path kDataDir = fs::path(KOVREL_SOURCE_DIR) / "tests" / "data" / "hdr";

Bytes Text(std::string_view text) { return TByteBuilder().Text(text).Bytes(); }

Bytes Cat(const Bytes& a, const Bytes& b) {
    Bytes all = a;
    all.insert(all.end(), b.begin(), b.end());
    return all;
}

using TLoaded = KT::TLoadedImage;

TLoaded Load(const Bytes& bytes, TMetadata* metadata = nullptr) {
    return KT::LoadImageFromBytes<THdrFileFormat>(bytes, metadata);
}

Bytes Save(const TImageData& image) {
    const auto format = CreateFileFormat<THdrFileFormat>();
    TMemoryStream stream;
    EXPECT_TRUE(format->SaveToStream(stream, {image}));
    return {stream.Bytes().begin(), stream.Bytes().end()};
}

// Reads the pixel memory as it lies, without looking at the format, so the image must already be
// R32G32B32F. Three floats make a pixel in blue, green, red order: the red of pixel x is at 3 x +
// 2.
std::vector<float> Floats(const TImageData& image) {
    std::vector<float> f(static_cast<std::size_t>(image.Size) / 4);
    std::memcpy(f.data(), image.Bits, f.size() * 4);
    return f;
}

// A list of the wrong length fails the size check, and the copy stops at the shorter of the two,
// so it cannot run past either buffer. The checks are EXPECT because ASSERT does not compile in a
// function that returns a value.
TImageGuard FloatImage(std::int32_t width, std::int32_t height, const std::vector<float>& bgr) {
    TImageGuard image;
    EXPECT_TRUE(NewImage(width, height, F::R32G32B32F, image.Get()));
    EXPECT_EQ(bgr.size() * 4, static_cast<std::size_t>(image->Size));
    std::memcpy(image->Bits, bgr.data(), std::min<std::size_t>(bgr.size() * 4, image->Size));
    return image;
}

// Flat pixels of mantissa m, m + 1, m + 2 and exponent 129: each channel value (m + i) / 128.
Bytes FlatPixels(std::initializer_list<std::uint8_t> mantissas) {
    // FlatPixels({128}) gives the bytes 128, 129, 130, 129, so red is exactly 1.0.
    TByteBuilder b;
    for (const std::uint8_t m : mantissas) b.U8(m).U8(m + 1).U8(m + 2).U8(129);
    return b.Bytes();
}

constexpr std::string_view kHead = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n";

// ---- Content test and header ----------------------------------------------------------------

TEST(RadianceContent, SignatureOfTenBytes) {
    const auto accepted = [](std::string_view data) {
        const KT::TTestDataResult r = KT::RunTestData<THdrFileFormat>(Text(data));
        // The content test must leave the stream at its start, whether it accepts or refuses, so
        // that reading can begin there.
        EXPECT_EQ(r.PositionAfter, 0);
        return r.Accepted;
    };
    EXPECT_TRUE(accepted("#?RADIANCE\n"));
    EXPECT_TRUE(accepted("#?RGBE\nFOR"));
    EXPECT_TRUE(accepted("#?RADIANCE"));
    EXPECT_FALSE(accepted("#?RGBE\n"));  // fewer than ten bytes
    EXPECT_FALSE(accepted("#?RADIANC"));
    EXPECT_FALSE(accepted("#?radiance\n"));
}

// The extents carry the sign of their axis, so the usual top-down picture has a negative ExtentY
// and a positive ExtentX. DataOffset is the index of the first pixel byte. The fields after Valid
// are compared for valid headers only.
struct THeaderCase {
    const char* Name;
    std::string_view Text;
    bool Valid;
    std::int32_t ExtentY = 0, ExtentX = 0;
    std::size_t DataOffset = 0;
    // The header reader accepts XYZE and just reports it; refusing such a file is left to the
    // loader, which the bad files further down check.
    bool Xyze = false;
};
class RadianceHeaderTest : public ::testing::TestWithParam<THeaderCase> {};

TEST_P(RadianceHeaderTest, ReadsTheResolutionLine) {
    const THeaderCase& c = GetParam();
    Detail::TRadianceHeader header;
    std::size_t offset = 0;
    const bool valid = Detail::ReadRadianceHeader(
        {reinterpret_cast<const std::uint8_t*>(c.Text.data()), c.Text.size()}, header, offset);
    ASSERT_EQ(valid, c.Valid);
    if (!valid) return;
    EXPECT_EQ(header.ExtentY, c.ExtentY);
    EXPECT_EQ(header.ExtentX, c.ExtentX);
    EXPECT_EQ(offset, c.DataOffset);
    EXPECT_EQ(header.Xyze, c.Xyze);
}

// "#?RADIANCE\n" and 14 more lines, so that the next one is the 16th.
constexpr std::string_view kFifteenLines =
    "#?RADIANCE\n#1\n#2\n#3\n#4\n#5\n#6\n#7\n#8\n#9\n#10\n#11\n#12\n\n!x\n";

// The offsets count every byte through the end of the resolution line: for Standard 11 + 1 + 10 =
// 22, for CrLfResolutionLine 12 + 2 + 11 = 25. Blank lines are skipped like other lines and do not
// end the header, and FORMAT may be absent. The resolution line may be the 16th line at the
// latest, which Line16 and Line17 test from both sides. Keys are read in any case, but the FORMAT
// value and the axis letters must match exactly.
INSTANTIATE_TEST_SUITE_P(
    Headers, RadianceHeaderTest,
    ::testing::Values(
        THeaderCase{"Standard", "#?RADIANCE\n\n-Y 2 +X 3\nP", true, -2, 3, 22},
        THeaderCase{"BottomUp", "#?RADIANCE\n\n+Y 2 +X 3\n", true, 2, 3, 22},
        THeaderCase{"Mirrored", "#?RADIANCE\n\n-Y 2 -X 3\n", true, -2, -3, 22},
        THeaderCase{"BothTurned", "#?RADIANCE\n\n+Y 2 -X 3\n", true, 2, -3, 22},
        THeaderCase{"SpacesAndTabs", "#?RADIANCE\n-Y  2\t+X 3\n", true, -2, 3, 22},
        // A CR LF line end is consumed whole: the LF is no pixel byte.
        THeaderCase{"CrLfResolutionLine", "#?RADIANCE\r\n\r\n-Y 2 +X 3\r\n\x02", true, -2, 3, 25},
        THeaderCase{"CrOnly", "#?RADIANCE\rFORMAT=32-bit_rle_rgbe\r\r-Y 1 +X 1\r", true, -1, 1, 45},
        THeaderCase{"FormatKeyInAnyCase", "#?RADIANCE\nformat=32-bit_rle_rgbe\n-Y 1 +X 1\n", true,
                    -1, 1, 44},
        THeaderCase{"FormatValueUpperCase", "#?RADIANCE\nFORMAT=32-BIT_RLE_RGBE\n-Y 1 +X 1\n",
                    false},
        THeaderCase{"FormatUnknown", "#?RADIANCE\nFORMAT=24-bit_rgb\n-Y 1 +X 1\n", false},
        THeaderCase{"Xyze", "#?RADIANCE\nFORMAT=32-bit_rle_xyze\n-Y 1 +X 1\n", true, -1, 1, 44,
                    true},
        THeaderCase{"OtherLinesIgnored", "#?RADIANCE\nSOFTWARE=x\nPRIMARIES=1 2\n-Y 1 +X 1\n", true,
                    -1, 1, 46},
        THeaderCase{"Line16",
                    "#?RADIANCE\n#1\n#2\n#3\n#4\n#5\n#6\n#7\n#8\n#9\n#10\n#11\n#12\n\n!x\n"
                    "-Y 1 +X 1\n",
                    true, -1, 1, kFifteenLines.size() + 10},
        THeaderCase{"Line17",
                    "#?RADIANCE\n#1\n#2\n#3\n#4\n#5\n#6\n#7\n#8\n#9\n#10\n#11\n#12\n\n!x\n"
                    "#15\n-Y 1 +X 1\n",
                    false},
        THeaderCase{"NoResolution", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n", false},
        // Exactly four tokens: a signed axis, digits, a signed axis, digits; extents from 1.
        THeaderCase{"NoLineEnd", "#?RADIANCE\n-Y 1 +X 1", false},
        THeaderCase{"FiveTokens", "#?RADIANCE\n-Y 1 +X 1 2\n", false},
        THeaderCase{"ThreeTokens", "#?RADIANCE\n-Y 1 +X\n", false},
        THeaderCase{"SignedExtent", "#?RADIANCE\n-Y +2 +X 1\n", false},
        THeaderCase{"NotDigits", "#?RADIANCE\n-Y 2a +X 1\n", false},
        THeaderCase{"ExtentZero", "#?RADIANCE\n-Y 0 +X 1\n", false},
        THeaderCase{"ExtentPast31Bits", "#?RADIANCE\n-Y 1 +X 2147483648\n", false},
        THeaderCase{"LowerCaseAxis", "#?RADIANCE\n-Y 1 +x 1\n", false},
        THeaderCase{"AxisWithoutSign", "#?RADIANCE\n-Y 1 X 1\n", false}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(RadianceHeader, GammaAndExposureAreKeptAsMetadataAndNotSaved) {
    TMetadata metadata;
    const Bytes file = Cat(Text("#?RADIANCE\nGAMMA=2.2\nexposure= 1.5 \nFORMAT=32-bit_rle_rgbe\n\n"
                                "-Y 1 +X 1\n"),
                           FlatPixels({128}));
    const TLoaded r = Load(file, &metadata);
    ASSERT_TRUE(r.Ok) << r.Error;
    // Compared as doubles: a 2.2 that had been rounded to float on the way would differ.
    EXPECT_EQ(MetaValueAsFloat(metadata.GetMetaItem("Gamma"), 0), 2.2);
    EXPECT_EQ(MetaValueAsFloat(metadata.GetMetaItem("Exposure"), 0), 1.5);
    // Exposure is not applied: mantissa 128, exponent 129 is 1.0.
    EXPECT_EQ(Floats(r.Image.Get())[2], 1.0f);
    const Bytes saved = Save(r.Image.Get());
    const std::string text(saved.begin(), saved.end());
    EXPECT_EQ(text.find("GAMMA"), std::string::npos);
    EXPECT_EQ(text.find("EXPOSURE"), std::string::npos);
    // A value that is no number is left out.
    TMetadata none;
    // The bad number costs only its metadata item; the picture still loads, here without a FORMAT
    // line too.
    ASSERT_TRUE(Load(Cat(Text("#?RADIANCE\nGAMMA=x\n-Y 1 +X 1\n"), FlatPixels({128})), &none).Ok);
    EXPECT_TRUE(IsNullMetaValue(none.GetMetaItem("Gamma")));
}

// ---- Loading --------------------------------------------------------------------------------

struct TOrientationCase {
    const char* Name;
    // The resolution line up to its last number; OrientedFile adds the width. The extent of Y must
    // stay 2, the number of rows written there.
    const char* Resolution;
    std::vector<int> Order;  // the file's pixels (by mantissa rank) in loaded order
};
class RadianceOrientationTest : public ::testing::TestWithParam<TOrientationCase> {};

// A file of 2 rows of `width` pixels, flat below width 8 and encoded (literal blocks) from 8 on;
// pixel i of the file has red (10 + 10 i) / 128.
Bytes OrientedFile(const std::string& resolution, int width) {
    TByteBuilder file;
    file.Text(kHead).Text(resolution + " " + std::to_string(width) + "\n");
    // Mantissas step by 10 from pixel to pixel, so that each pixel can be told by its red value.
    // At width 9 the last pixel, i = 17, has 180, 181, 182. Widths above 12 would take the
    // mantissas past 255.
    const auto value = [width](int row, int x, int channel) {
        return channel == 3 ? 129u
                            : static_cast<std::uint32_t>(10 + 10 * (row * width + x) + channel);
    };
    for (int row = 0; row < 2; ++row) {
        if (width < 8) {
            for (int x = 0; x < width; ++x)
                for (int channel = 0; channel < 4; ++channel) file.U8(value(row, x, channel));
            continue;
        }
        // An encoded scanline starts with 2, 2 and its width, high byte first, and then holds the
        // channels one after the other, where flat pixels interleave them. The width also serves
        // as the count of each literal block, which must not exceed 128.
        file.U8(2).U8(2).U8(0).U8(static_cast<std::uint32_t>(width));
        for (int channel = 0; channel < 4; ++channel) {
            file.U8(static_cast<std::uint32_t>(width));
            for (int x = 0; x < width; ++x) file.U8(value(row, x, channel));
        }
    }
    return file.Bytes();
}

TEST_P(RadianceOrientationTest, TurnsTheRowsAndColumnsAsTheResolutionLineSays) {
    const TOrientationCase& c = GetParam();
    for (const int width : {3, 9}) {  // flat and encoded scanlines
        SCOPED_TRACE(width);
        const TLoaded r = Load(OrientedFile(c.Resolution, width));
        ASSERT_TRUE(r.Ok) << r.Error;
        ASSERT_EQ(r.Image->Width, width);
        ASSERT_EQ(r.Image->Height, 2);
        const std::vector<float> f = Floats(r.Image.Get());
        std::vector<int> corners;
        for (const int y : {0, 1}) {
            for (const int x : {0, width - 1}) {
                // Undoes the numbering of OrientedFile: red x 128 is 10 + 10 i, and i becomes a
                // corner number, two for the row plus one for the right end. At width 9 a red of
                // 180 / 128 gives i = 17, row 1, column 8, so corner 3.
                const float red = f[(static_cast<std::size_t>(y) * width + x) * 3 + 2];
                const int i = (static_cast<int>(std::lround(red * 128)) - 10) / 10;
                corners.push_back(i / width * 2 + (i % width == 0 ? 0 : 1));
            }
        }
        EXPECT_EQ(corners, c.Order);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Resolutions, RadianceOrientationTest,
    // Order: the corners top left, top right, bottom left, bottom right of the loaded image, as
    // corners of the stored rows (0, 1 the first row's ends, 2, 3 the second's).
    ::testing::Values(TOrientationCase{"TopDown", "-Y 2 +X", {0, 1, 2, 3}},
                      TOrientationCase{"BottomUp", "+Y 2 +X", {2, 3, 0, 1}},
                      TOrientationCase{"Mirrored", "-Y 2 -X", {1, 0, 3, 2}},
                      TOrientationCase{"Both", "+Y 2 -X", {3, 2, 1, 0}}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(RadianceLoad, RunsOf127And73FillAWideScanline) {
    TByteBuilder file;
    file.Text(kHead).Text("-Y 1 +X 200\n").U8(2).U8(2).U8(0).U8(200);
    // 255 is a run of 127 and 201 a run of 73, together the 200 pixels. With exponent 130 a
    // mantissa counts 1/64, so 64, 128 and 192 are 1, 2 and 3.
    for (const std::uint8_t value : {64, 128, 192, 130}) file.U8(255).U8(value).U8(201).U8(value);
    const TLoaded r = Load(file.Bytes());
    ASSERT_TRUE(r.Ok) << r.Error;
    const std::vector<float> f = Floats(r.Image.Get());
    // Both ends of the row and the two pixels where the first run meets the second.
    for (std::size_t x : {0u, 126u, 127u, 199u}) {
        EXPECT_EQ(f[3 * x + 2], 1.0f);  // red 64 / 256 x 4
        EXPECT_EQ(f[3 * x + 1], 2.0f);
        EXPECT_EQ(f[3 * x + 0], 3.0f);
    }
}

// Runs of one pixel are legal and cost two bytes a pixel, twice what literal blocks cost.
TEST(RadianceLoad, ScanlinesOfRunsOfOnePixelAreReadToTheLastRow) {
    constexpr int kWidth = 3000, kHeight = 6;
    TByteBuilder file;
    file.Text(kHead).Text("-Y 6 +X 3000\n");
    for (int y = 0; y < kHeight; ++y) {
        // 3000 is written as 11 and 184, since 11 x 256 + 184 = 3000. Each row then takes 3000 x 4
        // x 2 = 24000 bytes, twice its 12000 decoded RGBE bytes. A reader that took the decoded
        // size as the limit would run out before the last row, which is why the last pixel is the
        // one checked.
        file.U8(2).U8(2).U8(kWidth >> 8).U8(kWidth & 255);
        for (const std::uint8_t value : {64, 128, 192, 130})
            for (int x = 0; x < kWidth; ++x) file.U8(129).U8(value);
    }
    const TLoaded r = Load(file.Bytes());
    ASSERT_TRUE(r.Ok) << r.Error;
    const std::vector<float> f = Floats(r.Image.Get());
    const std::size_t last = std::size_t{kWidth} * kHeight - 1;
    EXPECT_EQ(f[3 * last + 2], 1.0f);
    EXPECT_EQ(f[3 * last + 1], 2.0f);
    EXPECT_EQ(f[3 * last + 0], 3.0f);
}

// Whether scanlines are encoded is decided once, for widths 8 to 32767 only.
TEST(RadianceLoad, NarrowAndVeryWideScanlinesAreFlat) {
    // Width 7: the pixel 2, 2, 0, 7 is a pixel.
    Bytes pixels;
    // These are the very bytes that would open an encoded scanline of width 7, so only the width
    // rule makes them a pixel.
    for (int i = 0; i < 7; ++i) pixels.insert(pixels.end(), {2, 2, 0, 7});
    const TLoaded narrow = Load(Cat(Text(std::string(kHead) + "-Y 1 +X 7\n"), pixels));
    ASSERT_TRUE(narrow.Ok) << narrow.Error;
    EXPECT_EQ(Floats(narrow.Image.Get())[2], 2.0f * std::ldexp(1.0f, 7 - 136));
    // Width 40000: too wide for the 15 bits of an encoded scanline's width.
    Bytes wide;
    // Starts like an encoded scanline too: 2, 2 and a third byte below 128. Blue is 64 / 128 =
    // 0.5, checked on the last pixel.
    for (int i = 0; i < 40000; ++i) wide.insert(wide.end(), {2, 2, 0x40, 129});
    const TLoaded r = Load(Cat(Text(std::string(kHead) + "-Y 1 +X 40000\n"), wide));
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(Floats(r.Image.Get())[3 * 39999], 0.5f);
}

struct TBadCase {
    const char* Name;
    Bytes File;
    // A part of the message is enough, since the test searches for it.
    const char* Error;
};
class RadianceBadFileTest : public ::testing::TestWithParam<TBadCase> {};

TEST_P(RadianceBadFileTest, FailsWithItsMessage) {
    const TBadCase& c = GetParam();
    const TLoaded r = Load(c.File);
    EXPECT_FALSE(r.Ok);
    EXPECT_NE(r.Error.find(c.Error), std::string::npos) << r.Error;
}

Bytes Encoded(std::string_view resolution, const Bytes& scanlines) {
    return Cat(Text(std::string(kHead) + std::string(resolution) + "\n"), scanlines);
}

// Bad counts and a wrong width in the marker share one message; data that runs out has another.
// ClaimsFarMoreThanItHolds has a correct marker, 0x2710 being 10000, so what fails is the
// comparison of the claimed size with the few bytes present. BeyondTheBufferLimit asks for 10^10
// pixels and fails as a bad header. EncodedTruncated holds one whole row of four runs of 8 and
// nothing of the second; FlatTruncated has 9 of its 16 pixel bytes.
INSTANTIATE_TEST_SUITE_P(
    Files, RadianceBadFileTest,
    ::testing::Values(
        TBadCase{"Line17",
                 Text("#?RADIANCE\n#1\n#2\n#3\n#4\n#5\n#6\n#7\n#8\n#9\n#10\n#11\n#12\n#13\n#14\n"
                      "#15\n-Y 1 +X 1\n\x80\x80\x80\x81"),
                 "Bad HDR/RGBE header format."},
        TBadCase{"Xyze", Text("#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n-Y 1 +X 1\n\x80\x80\x80\x81"),
                 "XYZ color space not supported."},
        TBadCase{"ExtentZero", Encoded("-Y 0 +X 1", Bytes(4, 1)), "Bad HDR/RGBE header format."},
        TBadCase{"BeyondTheBufferLimit", Encoded("-Y 100000 +X 100000", Bytes(4, 1)),
                 "Bad HDR/RGBE header format."},
        TBadCase{"ClaimsFarMoreThanItHolds", Encoded("-Y 10000 +X 10000", {2, 2, 0x27, 0x10}),
                 "needs far more data than the file holds"},
        TBadCase{"WrongScanlineWidth", Encoded("-Y 1 +X 8", {2, 2, 0, 9, 0x88, 1, 0x88, 1}),
                 "Wrong scanline width."},
        TBadCase{"CountZero", Encoded("-Y 1 +X 8", {2, 2, 0, 8, 0, 0x88, 1}),
                 "Wrong scanline width."},
        TBadCase{"RunPastTheScanline", Encoded("-Y 1 +X 8", {2, 2, 0, 8, 0x89, 1}),
                 "Wrong scanline width."},
        TBadCase{"EncodedTruncated",
                 Encoded("-Y 2 +X 8", {2, 2, 0, 8, 0x88, 1, 0x88, 2, 0x88, 3, 0x88, 130}),
                 "ends before the last row"},
        TBadCase{"FlatTruncated", Encoded("-Y 2 +X 2", {1, 2, 3, 129, 1, 2, 3, 129, 1}),
                 "ends before the last row"}),
    [](const auto& row) { return std::string(row.param.Name); });

// ---- Saving ---------------------------------------------------------------------------------

TEST(RadianceSave, WritesTheHeaderAndFlatScanlinesBelowWidth8) {
    // Pixels in blue, green, red order. The first, red 1 and green 0.5, becomes 128, 64, 0, 129;
    // black is four zeros; 2 is 0.5 x 2^2, so 128 with exponent 130; 0.25 is 0.5 x 2^-1, so 128
    // with exponent 127. All are exact in RGBE, so the reloaded floats can be compared for
    // equality.
    const TImageGuard image = FloatImage(4, 1, {0, 0.5f, 1, 0, 0, 0, 2, 2, 2, 0.25f, 0, 0});
    const Bytes file = Save(image.Get());
    EXPECT_EQ(file, Cat(Text("#?RADIANCE\n#Made with Corvane Imaging Library\n"
                             "FORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 4\n"),
                        {128, 64, 0, 129, 0, 0, 0, 0, 128, 128, 128, 130, 0, 0, 128, 127}));
    const TLoaded r = Load(file);
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(Floats(r.Image.Get()), Floats(image.Get()));
}

TEST(RadianceSave, EncodesScanlinesFromWidth8AndReadsThemBack) {
    std::vector<float> bgr;
    // The first 600 floats fill row 0, which has 450, and 50 pixels of row 1; the rest vary. 0.5
    // has mantissa 128 and exponent 128, so in row 0 all four channels hold the same byte.
    for (int i = 0; i < 300 * 3; ++i) bgr.push_back(i < 600 ? 0.5f : static_cast<float>(i % 7) / 8);
    const TImageGuard image = FloatImage(150, 2, bgr);
    const Bytes file = Save(image.Get());
    const std::size_t head =
        std::string_view(reinterpret_cast<const char*>(file.data()), file.size()).find("+X 150\n") +
        7;
    // The two slices below reach up to head + 8.
    ASSERT_LT(head + 8, file.size());
    EXPECT_EQ(Bytes(file.begin() + static_cast<std::ptrdiff_t>(head),
                    file.begin() + static_cast<std::ptrdiff_t>(head) + 4),
              (Bytes{2, 2, 0, 150}));
    // The first row is all equal: four channels of a run of 127 and one of 23.
    EXPECT_EQ(Bytes(file.begin() + static_cast<std::ptrdiff_t>(head) + 4,
                    file.begin() + static_cast<std::ptrdiff_t>(head) + 8),
              (Bytes{255, 128, 128 + 23, 128}));
    const TLoaded r = Load(file);
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(Floats(r.Image.Get()), Floats(image.Get()));  // eighths are exact
}

TEST(RadianceSave, NaNAndInfinitiesAreWrittenAsNumbers) {
    const float inf = std::numeric_limits<float>::infinity();
    // The first pixel has a NaN blue beside green 1, the second an infinite blue and a red of
    // minus infinity. Blue f[3] must come back huge but finite, red f[5] as 0.
    const TImageGuard image =
        FloatImage(2, 1, {std::numeric_limits<float>::quiet_NaN(), 1.0f, 0, inf, 0, -inf});
    const TLoaded r = Load(Save(image.Get()));
    ASSERT_TRUE(r.Ok) << r.Error;
    const std::vector<float> f = Floats(r.Image.Get());
    EXPECT_EQ(f[0], 0.0f);
    EXPECT_EQ(f[1], 1.0f);
    EXPECT_GT(f[3], 1e38f);
    EXPECT_TRUE(std::isfinite(f[3]));
    EXPECT_EQ(f[5], 0.0f);
}

// ---- Files of other tools, and other tools reading ours -------------------------------------

TEST(RadianceTools, ImageMagicksFilesLoadAsImageMagickDecodesThem) {
    // The references are stored next to the samples, so this test needs no ImageMagick on the
    // machine, unlike the next one.
    for (const char* name : {"rle_im.hdr", "flat_im.hdr"}) {
        SCOPED_TRACE(name);
        const TLoaded r = Load(KT::ReadFileBytes(kDataDir / name));
        ASSERT_TRUE(r.Ok) << r.Error;
        EXPECT_TRUE(KT::MatchesPamFile(
            r.Image.Get(), (kDataDir / "ref" / (std::string(name) + ".pam")).string(), 1.0));
    }
}

TEST(RadianceTools, ImageMagickReadsOurFiles) {
    for (const std::int32_t width : {5, 23}) {  // flat and encoded
        SCOPED_TRACE(width);
        std::vector<float> bgr;
        // Gives values from 0 to 1, the range that the integer samples of a PAM file can show;
        // anything brighter would be cut off there.
        for (std::int32_t i = 0; i < width * 4 * 3; ++i)
            bgr.push_back(static_cast<float>((i * 37) % 101) / 100.0f);
        const TImageGuard image = FloatImage(width, 4, bgr);
        const Bytes file = Save(image.Get());
        const std::string path = KT::UniqueTempPath("ours.hdr");
        const std::string pam = KT::UniqueTempPath("ours.pam");
        KT::WriteFileBytes(path, file);
        std::string output;
        const int code = Platform::RunProcess(
            {"convert-im6.q16", path, "-depth", "16", "PAM:" + pam}, "", output);
        // Read before the files are removed, and both are removed before the skip and the checks,
        // so neither way out leaves them behind.
        const auto theirs = KT::ReadPamPicture(pam);
        std::remove(path.c_str());
        std::remove(pam.c_str());
        if (code == 127 || code == -1) GTEST_SKIP() << "ImageMagick is not installed";
        ASSERT_EQ(code, 0) << output;
        ASSERT_TRUE(theirs.has_value());
        // Both decode the same RGBE pixels.
        const TLoaded back = Load(file);
        ASSERT_TRUE(back.Ok) << back.Error;
        // The comparison uses the file loaded back and not the floats it was made from, because
        // those already lost precision when they became RGBE.
        const auto ours = KT::PictureOfImage(back.Image.Get());
        ASSERT_TRUE(ours.has_value());
        const auto difference = KT::PictureDifference(*theirs, *ours);
        ASSERT_TRUE(difference.has_value());
        EXPECT_LE(*difference, 1.0);
    }
}

// ---- The program as a new user runs it ------------------------------------------------------

TEST(RadianceProgram, ConvertsARenderToAFloatMapAndBack) {
    const fs::path dir = KT::UniqueTempPath("hdr_program");
    fs::create_directories(dir);
    fs::copy_file(kDataDir / "rle_im.hdr", dir / "render.hdr");
    const KT::TRunResult toPfm = KT::RunKovrel({"render.hdr", "-f", "pfm"}, dir.string());
    EXPECT_EQ(toPfm.ExitCode, 0) << toPfm.Stdout;
    // Moves the source away, so that the second conversion writes a new render.hdr and the
    // original stays for the comparison.
    fs::rename(dir / "render.hdr", dir / "original.hdr");
    const KT::TRunResult toHdr = KT::RunKovrel({"render.pfm", "-f", "hdr"}, dir.string());
    EXPECT_EQ(toHdr.ExitCode, 0) << toHdr.Stdout;
    TImageGuard original, floats, back;
    ASSERT_TRUE(LoadImageFromFile((dir / "original.hdr").string(), original.Get()));
    ASSERT_TRUE(LoadImageFromFile((dir / "render.pfm").string(), floats.Get()));
    ASSERT_TRUE(LoadImageFromFile((dir / "render.hdr").string(), back.Get()));
    // Every value comes back exactly: RGBE to floats is exact, and so is floats to RGBE of them.
    ASSERT_TRUE(ConvertImage(floats.Get(), F::R32G32B32F));
    // The map was converted just above because Floats copies raw memory, and both sides must have
    // the same layout.
    EXPECT_EQ(Floats(floats.Get()), Floats(original.Get()));
    EXPECT_EQ(Floats(back.Get()), Floats(original.Get()));
    fs::remove_all(dir);
}

KOVREL_FORMAT_CONFORMANCE(Hdr, "hdr", KT::SampleFiles({"data/hdr/*.hdr"}));

}  // namespace
}  // namespace Kovrel
