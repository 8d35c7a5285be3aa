/*
 * Tests the PCX loader on small files built in memory and on sample files from other programs.
 * Builder helpers turn a header description and pixel data into bytes, a loading helper hands them
 * to the file format class, and the tests compare the resulting format, pixels, palette or failure
 * with worked values. Several tests run the same pixels uncoded and run-length coded, so both
 * paths must agree. Two kinds of failure are kept apart: a file turned down quietly (Ok and Raised
 * both false) and one refused with an error (Raised true). The run-length decoder is also driven
 * directly, because its state carries over between calls.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/ImagingFileFormat.h"
#include "imaging/ImagingIO.h"
#include "imaging/formats/ImagingPcx.h"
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
using KT::TByteBuilder;

const fs::path kDataDir = fs::path(KOVREL_SOURCE_DIR) / "tests" / "data" / "pcx";

// ---- Building files -----------------------------------------------------------------------

struct TPcx {
    // The defaults form a header the loader accepts, so a test changes just the fields it is about
    // and a refusal can be blamed on that change.
    std::uint8_t Manufacturer = 10;
    std::uint8_t Version = 5;
    std::uint8_t Encoding = 0;
    std::uint8_t Bits = 8;
    // The corners are inclusive: the width is XMax - XMin + 1, here 2 - 0 + 1 = 3.
    std::uint16_t XMin = 0, YMin = 0, XMax = 2, YMax = 0;  // 3 x 1
    // Must stay 48 bytes (16 entries of 3), because Build appends it as it is and another length
    // would shift the fields behind it.
    Bytes Map = Bytes(48, 0);
    std::uint8_t Planes = 1;
    // Counts the bytes of one line in one plane. Four bytes for three 8-bit pixels leave one
    // padding byte, which the loader has to skip.
    std::uint16_t BytesPerLine = 4;
    std::uint16_t PaletteInfo = 1;
    Bytes Data;  // as stored after the header
};

// Writes the fields in file order, little-endian, and adds up to exactly 128 bytes before the
// data: 4 single bytes, 12 for window and resolution, 48 for the map, 6 up to the palette info and
// 58 zeros. Nothing is checked, so a test can describe a header that contradicts its data.
Bytes Build(const TPcx& p) {
    TByteBuilder b;
    b.U8(p.Manufacturer).U8(p.Version).U8(p.Encoding).U8(p.Bits);
    b.U16LE(p.XMin).U16LE(p.YMin).U16LE(p.XMax).U16LE(p.YMax).U16LE(72).U16LE(72);
    b.Append(p.Map).U8(0).U8(p.Planes).U16LE(p.BytesPerLine).U16LE(p.PaletteInfo).Zeros(58);
    b.Append(p.Data);
    return b.Bytes();
}

// Joins the parts in order; an empty part adds nothing, which the palette case with no trailing
// bytes relies on.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Run-length coded as plain bytes: values of 192 and more need a run of one.
Bytes RleOf(const Bytes& raw) {
    // A byte with both top bits set would be read as a run count, so 200 becomes 0xC1 0xC8 while 5
    // stays a single byte. Equal neighbours are not merged; longer runs are written by hand where
    // a test needs them.
    TByteBuilder b;
    for (const std::uint8_t v : raw) {
        if (v >= 0xC0) b.U8(0xC1);
        b.U8(v);
    }
    return b.Bytes();
}

// The marker and 256 entries red i, green 255 - i, blue i / 2.
Bytes TrailingPalette(std::size_t entries = 256) {
    // The three channels differ for nearly every index, so a swapped channel or a gray fallback
    // shows up: entry 200 is red 200, green 55, blue 100. Fewer than 256 entries give a cut-off
    // palette.
    TByteBuilder b;
    b.U8(Detail::kPcxPaletteMarker);
    for (std::size_t i = 0; i < entries; ++i) b.U8(i).U8(255 - i).U8(i / 2);
    return b.Bytes();
}

using TLoaded = Kovrel::Test::TLoadedImage;

TLoaded Load(const Bytes& bytes) { return Kovrel::Test::LoadImageFromBytes<TPCXFileFormat>(bytes); }

using Kovrel::Test::PixelBytes;

// ---- Identity and content test --------------------------------------------------------------

TEST(PcxFormat, OnlyLoadsAndNothingIsSavedAsPcx) {
    // Loading and saving are checked apart: the format must report that it cannot save, offer no
    // savable pixel formats, and saving a valid image under a .pcx name must fail too.
    const auto pcx = CreateFileFormat<TPCXFileFormat>();
    EXPECT_TRUE(pcx->CanLoad());
    EXPECT_FALSE(pcx->CanSave());
    EXPECT_TRUE(pcx->GetSavableFormats().IsEmpty());
    TImageGuard image;
    ASSERT_TRUE(NewImage(2, 2, F::A8R8G8B8, image.Get()));
    EXPECT_FALSE(SaveImageToFile(KT::UniqueTempPath("out.pcx"), image.Get()));
}

struct TSignatureCase {
    const char* Name;
    TPcx Header;
    bool Accepted;
};
class PcxTestDataTest : public ::testing::TestWithParam<TSignatureCase> {};

TEST_P(PcxTestDataTest, ChecksTheHeaderFields) {
    const auto r = KT::RunTestData<TPCXFileFormat>(Build(GetParam().Header), 0);
    EXPECT_EQ(r.Accepted, GetParam().Accepted);
    // Probing must leave the stream where it started, whether or not the header is accepted, so
    // that whoever reads next still begins at the header.
    EXPECT_EQ(r.PositionAfter, 0);
}

// Takes a plain function pointer, so the lambdas in the table must not capture anything. It lets a
// table row be the default header with a single change.
TPcx Header(void (*change)(TPcx&)) {
    TPcx p;
    change(p);
    return p;
}

// Apart from the unchanged first row, each row alters one field, so a wrong verdict points at that
// field.
INSTANTIATE_TEST_SUITE_P(
    Header, PcxTestDataTest,
    ::testing::Values(
        TSignatureCase{"Version5", TPcx{}, true},
        TSignatureCase{"Version0", Header([](TPcx& p) { p.Version = 0; }), true},
        TSignatureCase{"Version1", Header([](TPcx& p) { p.Version = 1; }), false},
        TSignatureCase{"Manufacturer11", Header([](TPcx& p) { p.Manufacturer = 11; }), false},
        TSignatureCase{"Encoding2", Header([](TPcx& p) { p.Encoding = 2; }), false},
        TSignatureCase{"Bits16", Header([](TPcx& p) { p.Bits = 16; }), false},
        TSignatureCase{"TwoPlanes", Header([](TPcx& p) { p.Planes = 2; }), false},
        TSignatureCase{"PaletteInfo0", Header([](TPcx& p) { p.PaletteInfo = 0; }), false},
        TSignatureCase{"PaletteInfo2", Header([](TPcx& p) { p.PaletteInfo = 2; }), true}),
    [](const auto& row) { return std::string(row.param.Name); });

// The same header is accepted at its full length in the Version5 case, so the one missing byte is
// the sole reason for the refusal.
TEST(PcxTestData, NeedsAll128Bytes) {
    Bytes header = Build(TPcx{});
    header.resize(127);
    EXPECT_FALSE(KT::RunTestData<TPCXFileFormat>(header, 0).Accepted);
}

// ---- Kinds --------------------------------------------------------------------------------

struct TKindCase {
    const char* Name;
    std::uint8_t Bits, Planes;
    std::uint16_t XMax, YMax, BytesPerLine;
    // Includes the padding bytes, and for several planes holds each line plane by plane.
    Bytes Raw;  // the decoded scanlines
    F Format;
    // Holds the pixels as the image stores them: padding gone, one byte per index, and colours in
    // the order blue, green, red, alpha.
    Bytes Pixels;
};

class PcxKindTest : public ::testing::TestWithParam<TKindCase> {};

TEST_P(PcxKindTest, LoadsTheFormatOfTheTableRawAndRunLengthCoded) {
    const TKindCase& c = GetParam();
    for (const std::uint8_t encoding : {0, 1}) {
        SCOPED_TRACE(encoding ? "RLE" : "raw");
        TPcx p;
        p.Encoding = encoding;
        p.Bits = c.Bits;
        p.Planes = c.Planes;
        p.XMax = c.XMax;
        p.YMax = c.YMax;
        p.BytesPerLine = c.BytesPerLine;
        // Both passes expect identical pixels. Values such as 200, 0xEE and 0xC0 in the table make
        // the coded pass go through runs of one.
        p.Data = encoding ? RleOf(c.Raw) : c.Raw;
        const TLoaded r = Load(Build(p));
        ASSERT_TRUE(r.Ok) << r.Error;
        EXPECT_EQ(GetFormatName(r.Image->Format), GetFormatName(c.Format));
        EXPECT_EQ(PixelBytes(r.Image.Get()), c.Pixels);
    }
}

// Packed pixels are read from the high bits down: 0x1B is 00 01 10 11, giving 0, 1, 2, 3, and the
// top two bits of 0xC0 give the fifth pixel, 3. In the Rgb row the planes are {1, 2}, {3, 4} and
// {5, 6}, so pixel 0 has red 1, green 3 and blue 5 and is stored as 5, 3, 1.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PcxKindTest,
    ::testing::Values(
        TKindCase{"OneBit", 1, 1, 9, 0, 2, {0xA5, 0x80}, F::Index8, {1, 0, 1, 0, 0, 1, 0, 1, 1, 0}},
        // Bit 7 of byte 0 set in planes 0 and 2 gives pixel 0 index 5.
        TKindCase{"OneBitFourPlanes", 1, 4, 1, 0, 1, {0x80, 0x40, 0x80, 0x40}, F::Index8, {5, 10}},
        TKindCase{"TwoBits", 2, 1, 4, 0, 2, {0x1B, 0xC0}, F::Index8, {0, 1, 2, 3, 3}},
        TKindCase{"FourBits", 4, 1, 2, 0, 2, {0x12, 0x3F}, F::Index8, {1, 2, 3}},
        // 3 x 2 pixels from 8 bytes: the fourth byte of each line is padding.
        TKindCase{"EightBits",
                  8,
                  1,
                  2,
                  1,
                  4,
                  {1, 2, 3, 0xEE, 4, 5, 200, 0xEE},
                  F::Index8,
                  {1, 2, 3, 4, 5, 200}},
        // Odd line lengths are common.
        TKindCase{"EightBitsOddLine", 8, 1, 2, 0, 3, {1, 2, 3}, F::Index8, {1, 2, 3}},
        TKindCase{"Rgb", 8, 3, 1, 0, 2, {1, 2, 3, 4, 5, 6}, F::R8G8B8, {5, 3, 1, 6, 4, 2}},
        // Four planes are red, green, blue and alpha.
        TKindCase{"Rgba",
                  8,
                  4,
                  1,
                  0,
                  2,
                  {1, 2, 3, 4, 5, 6, 7, 8},
                  F::A8R8G8B8,
                  {5, 3, 1, 7, 6, 4, 2, 8}}),
    [](const auto& row) { return std::string(row.param.Name); });

struct TUnreadKindCase {
    const char* Name;
    std::uint8_t Bits, Planes;
};
class PcxUnreadKindTest : public ::testing::TestWithParam<TUnreadKindCase> {};

TEST_P(PcxUnreadKindTest, IsNotLoaded) {
    TPcx p;
    p.Bits = GetParam().Bits;
    p.Planes = GetParam().Planes;
    // At most 4 planes of 4 bytes are needed for the one line, so 64 bytes rule out missing data
    // as the cause of the refusal.
    p.Data = Bytes(64, 0x11);
    const TLoaded r = Load(Build(p));
    EXPECT_FALSE(r.Ok);
    // An unsupported pairing of bits and planes is turned down without an error, unlike damaged
    // sizes further down.
    EXPECT_FALSE(r.Raised) << r.Error;
}

INSTANTIATE_TEST_SUITE_P(Kinds, PcxUnreadKindTest,
                         ::testing::Values(TUnreadKindCase{"OneBitThreePlanes", 1, 3},
                                           TUnreadKindCase{"TwoBitsThreePlanes", 2, 3},
                                           TUnreadKindCase{"TwoBitsFourPlanes", 2, 4},
                                           TUnreadKindCase{"FourBitsThreePlanes", 4, 3},
                                           TUnreadKindCase{"FourBitsFourPlanes", 4, 4}),
                         [](const auto& row) { return std::string(row.param.Name); });

// ---- Run-length code ----------------------------------------------------------------------

struct TRleCase {
    const char* Name;
    Bytes Src;
    std::size_t Length;
    Bytes Expected;  // 0xEE: not written
    std::size_t Consumed;
};
class PcxRleTest : public ::testing::TestWithParam<TRleCase> {};

TEST_P(PcxRleTest, DecodesWithinBothBuffers) {
    const TRleCase& c = GetParam();
    Detail::TPcxRleDecoder decoder;
    // The filler makes bytes the decoder did not write visible in the comparison.
    Bytes dst(c.Length, 0xEE);
    std::size_t written = 0;
    // The return value counts source bytes used, which a caller needs to know where to resume.
    EXPECT_EQ(decoder.Decode(c.Src, dst, written), c.Consumed);
    EXPECT_EQ(dst, c.Expected);
}

// The low six bits of a run byte are the count. 0xC0 is a run of zero: its value 0x55 is still
// consumed but writes nothing. 0xFF asks for 63 bytes, yet three are written because the output is
// full. A run byte at the very end is left unconsumed, hence 1 and not 2, so it has to be offered
// again together with its value.
INSTANTIATE_TEST_SUITE_P(
    Codes, PcxRleTest,
    ::testing::Values(TRleCase{"Run", {0xC3, 0x7F}, 3, {0x7F, 0x7F, 0x7F}, 2},
                      TRleCase{"PlainByte", {0x3F}, 1, {0x3F}, 1},
                      TRleCase{"HighValueAsARunOfOne", {0xC1, 0xC5, 0x01}, 2, {0xC5, 0x01}, 3},
                      TRleCase{"EmptyRun", {0xC0, 0x55, 0x02}, 2, {0x02, 0xEE}, 3},
                      TRleCase{"RunCutAtTheEnd", {0xFF, 0x09}, 3, {9, 9, 9}, 2},
                      // Its value comes with the next block of data.
                      TRleCase{"RunByteLast", {0x01, 0xC4}, 3, {0x01, 0xEE, 0xEE}, 1}),
    [](const auto& row) { return std::string(row.param.Name); });

// 0xC5 asks for five sevens and the first output takes three. The other two stay in the decoder,
// so the same object must be used for the next call; there they come before the new byte 0x02, and
// just one source byte is consumed.
TEST(PcxRle, ARunCarriesOverToTheNextOutput) {
    Detail::TPcxRleDecoder decoder;
    const Bytes src = {0xC5, 0x07, 0x02};
    Bytes first(3), second(3);
    std::size_t written = 0;
    EXPECT_EQ(decoder.Decode(src, first, written), 2u);
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(decoder.Decode(std::span(src).subspan(2), second, written), 1u);
    EXPECT_EQ(second, (Bytes{7, 7, 2}));
}

TEST(PcxLoad, RunsCrossLinesAndEndAtTheImage) {
    // One run for both lines of 3 x 2 pixels (8 bytes with padding), two bytes more than the
    // image needs; the palette follows at once.
    TPcx p;
    p.Encoding = 1;
    p.YMax = 1;
    // 0xCA is a run of ten, while two lines of four bytes need eight.
    p.Data = Cat({{0xCA, 0x05}, TrailingPalette()});
    const TLoaded r = Load(Build(p));
    ASSERT_TRUE(r.Ok) << r.Error;
    // Six bytes of value 5; braces would instead mean the two bytes 6 and 5.
    EXPECT_EQ(PixelBytes(r.Image.Get()), Bytes(6, 5));
    EXPECT_EQ(Color32(r.Image->Palette[5]), Color32(255, 5, 250, 2));
}

// ---- Palettes -----------------------------------------------------------------------------

struct TPaletteCase {
    const char* Name;
    Bytes After;       // what follows the pixel data
    bool FromTheFile;  // else a gray ramp
};
class PcxTrailingPaletteTest : public ::testing::TestWithParam<TPaletteCase> {};

TEST_P(PcxTrailingPaletteTest, FindsThePaletteOrFallsBackToGray) {
    const TPaletteCase& c = GetParam();
    for (const std::uint8_t encoding : {0, 1}) {
        TPcx p;
        p.Encoding = encoding;
        // The last byte is padding of the 4-byte line. The value 200 also needs a run byte in the
        // coded pass.
        const Bytes pixels = {1, 2, 200, 0};
        p.Data = Cat({encoding ? RleOf(pixels) : pixels, c.After});
        const TLoaded r = Load(Build(p));
        ASSERT_TRUE(r.Ok) << r.Error;
        // Red is 200 in both outcomes; green and blue tell the file's palette from the gray ramp.
        EXPECT_EQ(Color32(r.Image->Palette[200]),
                  c.FromTheFile ? Color32(255, 200, 55, 100) : Color32(255, 200, 200, 200));
    }
}

// Five zero bytes before the marker must not hide a palette that ends the file. NoMarker has the
// full length of 769 bytes but the wrong first byte. ShortPalette has the marker but stops at
// entry 199, so the whole ramp is expected instead of a partly filled palette.
INSTANTIATE_TEST_SUITE_P(
    Trailing, PcxTrailingPaletteTest,
    ::testing::Values(TPaletteCase{"RightAfterTheData", TrailingPalette(), true},
                      TPaletteCase{"AtTheEndAfterPadding", Cat({Bytes(5, 0), TrailingPalette()}),
                                   true},
                      TPaletteCase{"NoMarker", Cat({{0x0B}, Bytes(768, 9)}), false},
                      TPaletteCase{"ShortPalette", TrailingPalette(200), false},
                      TPaletteCase{"Nothing", {}, false}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(PcxPalette, TheHeaderMapServesFewColoursAndTwoEqualEntriesMeanBlackAndWhite) {
    TPcx p;
    p.Bits = 1;
    p.XMax = 7;
    p.BytesPerLine = 1;
    p.Data = {0x0F};
    // Counting up from 1 makes entry n equal to 3n + 1, 3n + 2, 3n + 3, so entry 15 is 46, 47, 48.
    // Entry 16 lies past the map and must stay zero, alpha included.
    for (std::size_t i = 0; i < 48; ++i) p.Map[i] = static_cast<std::uint8_t>(i + 1);
    TLoaded r = Load(Build(p));
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(Color32(r.Image->Palette[0]), Color32(255, 1, 2, 3));
    EXPECT_EQ(Color32(r.Image->Palette[1]), Color32(255, 4, 5, 6));
    EXPECT_EQ(Color32(r.Image->Palette[15]), Color32(255, 46, 47, 48));
    EXPECT_EQ(Color32(r.Image->Palette[16]), 0u);

    // With entries 0 and 1 alike a two-colour picture would be one flat colour, so the loader is
    // expected to use black and white.
    p.Map.assign(48, 0);  // what many writers leave
    r = Load(Build(p));
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(Color32(r.Image->Palette[0]), Color32(255, 0, 0, 0));
    EXPECT_EQ(Color32(r.Image->Palette[1]), Color32(255, 255, 255, 255));
}

// ---- Rejected and damaged files -----------------------------------------------------------

TEST(PcxLoad, LinesShorterThanTheirPixelsAreRefused) {
    for (const std::uint8_t bits : {1, 8}) {
        TPcx p;
        p.Bits = bits;
        p.XMax = 15;  // 16 pixels: 2 or 16 bytes
        // One byte too few in both cases. The 64 data bytes cover the image, so the line length
        // itself must be what is refused.
        p.BytesPerLine = bits == 1 ? 1 : 15;
        p.Data = Bytes(64, 0);
        const TLoaded r = Load(Build(p));
        EXPECT_TRUE(r.Raised);
        EXPECT_NE(r.Error.find("shorter than"), std::string::npos) << r.Error;
    }
}

// The width comes to 3 - 5 + 1 = -1. Such a window is turned down quietly, not reported as an
// error.
TEST(PcxLoad, AnEmptyWindowIsNoImage) {
    TPcx p;
    p.XMin = 5;
    p.XMax = 3;
    p.Data = Bytes(8, 0);
    const TLoaded r = Load(Build(p));
    EXPECT_FALSE(r.Ok);
    EXPECT_FALSE(r.Raised) << r.Error;
}

TEST(PcxLoad, AClaimedSizeTheDataCannotFillIsRefused) {
    // 65535 x 65535 of RGBA cannot be held; 20000 x 20000 cannot come from a few bytes.
    for (const std::uint16_t side : {0xFFFE, 19999}) {
        TPcx p;
        p.Encoding = 1;
        p.Planes = 4;
        p.XMax = p.YMax = side;
        // Matches the width, so the line-length check is not what refuses the file. For the larger
        // side the sum is 65535, the most this 16-bit field can hold.
        p.BytesPerLine = static_cast<std::uint16_t>(side + 1);
        // Two runs of 63 give 126 bytes, against 1,600,000,000 for the smaller image. That size
        // still fits a signed 32-bit number, so an overflow check alone would not refuse it.
        p.Data = {0xFF, 0x00, 0xFF, 0x00};
        const TLoaded r = Load(Build(p));
        EXPECT_TRUE(r.Raised);
        EXPECT_FALSE(r.Ok);
    }
}

TEST(PcxLoad, WhereTheDataEndsThePixelsAreZero) {
    // Raw and coded: one line and a half of 3 x 2 RGB pixels, then nothing; the coded data
    // ends with a run byte that has no value.
    TPcx p;
    p.Planes = 3;
    p.XMax = 2;
    p.YMax = 1;
    p.BytesPerLine = 3;
    const Bytes raw = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    for (const std::uint8_t encoding : {0, 1}) {
        p.Encoding = encoding;
        // Short data by itself is no error here: the load must succeed and the rest stay zero.
        p.Data = encoding ? Cat({RleOf(raw), {0xC5}}) : raw;
        const TLoaded r = Load(Build(p));
        ASSERT_TRUE(r.Ok) << r.Error;
        // The first line has all three planes: 1 2 3, 4 5 6 and 7 8 9. The second has just its red
        // plane, 10 11 12, so its pixels come out as 0, 0, 10 and so on.
        EXPECT_EQ(PixelBytes(r.Image.Get()),
                  (Bytes{7, 4, 1, 8, 5, 2, 9, 6, 3, 0, 0, 10, 0, 0, 11, 0, 0, 12}));
    }
}

// ---- Files of other writers ---------------------------------------------------------------

struct TFixtureCase {
    const char* Name;
    const char* File;
    F Format;
};
class PcxFixtureTest : public ::testing::TestWithParam<TFixtureCase> {};

TEST_P(PcxFixtureTest, DecodesThePictureTheWriterWasGiven) {
    const TFixtureCase& c = GetParam();
    const TLoaded r = Load(KT::ReadFileBytes(kDataDir / (std::string(c.File) + ".pcx")));
    ASSERT_TRUE(r.Ok) << r.Error;
    // Checked separately because the picture comparison works on RGBA and would not notice an
    // indexed image loaded as RGB.
    EXPECT_EQ(GetFormatName(r.Image->Format), GetFormatName(c.Format));
    // No tolerance is passed, so the default of 0 demands an exact match, apart from the colour of
    // pixels that are fully transparent in the reference.
    EXPECT_TRUE(KT::MatchesPamFile(r.Image.Get(),
                                   (kDataDir / (std::string(c.File) + ".ref.pam")).string()));
}

// Each row needs two files in the data directory, the .pcx and a .ref.pam of the same base name.
// The first string becomes part of the test name, so it must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Writers, PcxFixtureTest,
    ::testing::Values(TFixtureCase{"ImageMagickRgb24", "im_rgb24", F::R8G8B8},
                      TFixtureCase{"ImageMagickPalette8", "im_pal8", F::Index8},
                      TFixtureCase{"ImageMagickRgba32", "im_rgba32", F::A8R8G8B8},
                      TFixtureCase{"NetpbmFourPlanes", "pbm_planes4", F::Index8},
                      TFixtureCase{"NetpbmPacked2", "pbm_packed2", F::Index8},
                      TFixtureCase{"NetpbmPacked4", "pbm_packed4", F::Index8},
                      TFixtureCase{"NetpbmRgb24", "pbm_rgb24", F::R8G8B8},
                      TFixtureCase{"NetpbmPalette8", "pbm_pal8", F::Index8},
                      TFixtureCase{"PillowRgb", "pil_rgb", F::R8G8B8},
                      TFixtureCase{"PillowGray8", "pil_gray8", F::Index8},
                      TFixtureCase{"PillowMono1", "pil_mono1", F::Index8},
                      TFixtureCase{"PillowPalette8", "pil_pal8", F::Index8}),
    [](const auto& row) { return std::string(row.param.Name); });

// The samples are given by pattern, not by name as in the table above.
KOVREL_FORMAT_CONFORMANCE(Pcx, "pcx", KT::SampleFiles({"data/pcx/*.pcx"}));

}  // namespace
}  // namespace Kovrel
