/*
 * Tests the BMP handler by building files byte by byte, loading them and comparing format, size,
 * palette and pixels, then by saving images and reading the written bytes back. A TBmp describes a
 * file, Build turns it into bytes, Load runs the handler on them, and Save goes the other way.
 * Most groups are tables of cases, where a case usually changes one property of a small valid
 * file. Later parts close the loop with round trips, conversions before saving and a decode by
 * ImageMagick. The RLE option of the registered handler is shared state, so the test that changes
 * it puts the old value back.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/ImagingFileFormat.h"
#include "imaging/ImagingIO.h"
#include "imaging/formats/ImagingBitmap.h"
#include "platform/Platform.h"
#include "tests/imaging/formats/PamReference.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/FileFormatTesting.h"
#include "tests/support/FormatConformance.h"
#include "tests/support/TestSupport.h"

namespace Kovrel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using F = TPixelFormat;
using Test::TByteBuilder;

// ---- Building files ---------------------------------------------------------------------------

// The fields of a test file; everything not set is what a plain writer would put there.
struct TBmp {
    // Selects the layout: 12 is the short header with 16-bit dimensions, any other value is the
    // long layout cut or padded to that many bytes.
    std::uint32_t HeaderSize = 40;
    std::int32_t Width = 1;
    // A negative height marks rows stored top to bottom; a positive one has the bottom row first.
    std::int32_t Height = 1;
    std::uint16_t BitCount = 24;
    // 0 is plain, 1 is RLE8, 2 is RLE4 and 3 is bit fields. Behind a 64-byte OS/2 header 3 and 4
    // mean Huffman and RLE24 instead.
    std::uint32_t Compression = 0;
    // Written as given; Build does not work it out from Pixels, so plain cases store 0.
    std::uint32_t SizeImage = 0;
    // Also written as given and independent of the length of Palette, which lets a case declare
    // more or fewer entries than it stores.
    std::uint32_t ClrUsed = 0;
    std::array<std::uint32_t, 4> Masks{};  // red, green, blue, alpha
    Bytes Palette;                         // as stored
    Bytes Pixels;                          // as stored
    // Unset, the pixels start directly behind the palette.
    std::optional<std::uint32_t> DataOffset;
    std::uint32_t FileSizeField = 0;  // 0: the real size
};

// Bit-field masks of a 40-byte header follow it; longer headers carry them inside.
bool MasksAfterHeader(const TBmp& b) { return b.HeaderSize == 40 && b.Compression == 3; }

// Assembles header, masks, palette, gap and pixels first and puts the 14-byte file header in front
// last, because the file size and the data offset depend on what was assembled. It checks nothing,
// so a case can describe an impossible file.
Bytes Build(const TBmp& b) {
    TByteBuilder info;
    if (b.HeaderSize == 12) {
        // This header has no room for compression, image size, colours used or masks, so those
        // members of TBmp have no effect here.
        info.U32LE(12).U16LE(static_cast<std::uint32_t>(b.Width));
        info.U16LE(static_cast<std::uint32_t>(b.Height)).U16LE(1).U16LE(b.BitCount);
    } else {
        // The 124-byte layout, cut or padded to the declared size.
        TByteBuilder full;
        full.U32LE(b.HeaderSize).U32LE(static_cast<std::uint32_t>(b.Width));
        full.U32LE(static_cast<std::uint32_t>(b.Height)).U16LE(1).U16LE(b.BitCount);
        full.U32LE(b.Compression).U32LE(b.SizeImage).U32LE(2835).U32LE(2835).U32LE(b.ClrUsed);
        // The count of important colours; zero is the usual value.
        full.U32LE(0);
        for (const std::uint32_t m : b.Masks) full.U32LE(m);
        // The fields so far take 40 bytes and the masks 16, so 68 zeros complete the layout.
        full.Zeros(124 - full.Size());
        Bytes bytes = full.Bytes();
        // Cutting drops whatever does not fit. A size of 16 ends after the bit count, 40 loses all
        // four masks, 52 keeps three of them and 56 keeps alpha too. Sizes above 124 gain zeros.
        bytes.resize(b.HeaderSize, 0);
        info.Append(bytes);
        // The cut to 40 bytes removed the masks, so they are written again behind the header.
        // Alpha is left out, because this form has three masks only.
        if (MasksAfterHeader(b)) info.U32LE(b.Masks[0]).U32LE(b.Masks[1]).U32LE(b.Masks[2]);
    }
    info.Append(b.Palette);
    const std::uint32_t natural = static_cast<std::uint32_t>(14 + info.Size());
    const std::uint32_t offset = b.DataOffset.value_or(natural);
    // Fills the gap up to a later data offset. The first test keeps the unsigned subtraction from
    // wrapping, and the limit of 4096 stops an offset such as 0xFFFFFF00 from making the builder
    // allocate gigabytes.
    if (offset > natural && offset - natural < 4096) info.Zeros(offset - natural);
    info.Append(b.Pixels);
    const auto size = static_cast<std::uint32_t>(14 + info.Size());
    return TByteBuilder()
        .Text("BM")
        .U32LE(b.FileSizeField != 0 ? b.FileSizeField : size)
        .U32LE(0)
        .U32LE(offset)
        .Append(info.Bytes())
        .Bytes();
}

// 4-byte palette entries blue, green, red, reserved.
Bytes Palette4(std::initializer_list<std::array<std::uint8_t, 3>> bgr, std::uint8_t reserved = 0) {
    // Takes the colours in stored order, blue before green before red, and gives all entries the
    // same reserved byte.
    TByteBuilder b;
    for (const auto& e : bgr) b.U8(e[0]).U8(e[1]).U8(e[2]).U8(reserved);
    return b.Bytes();
}

// Writes the words low byte first, so a table can show 16-bit pixels as values: 0x7FFF becomes FF
// 7F. It serves both for stored pixels and for expected image bytes.
Bytes Words16(std::initializer_list<std::uint16_t> words) {
    TByteBuilder b;
    for (const std::uint16_t w : words) b.U16LE(w);
    return b.Bytes();
}

Bytes Words32(std::initializer_list<std::uint32_t> words) {
    TByteBuilder b;
    for (const std::uint32_t w : words) b.U32LE(w);
    return b.Bytes();
}

// Joins stored rows in the order given; the orientation cases swap that order to turn a file
// upside down.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// ---- Driving the handler ----------------------------------------------------------------------

using TLoaded = Kovrel::Test::TLoadedImage;

// An exception does not escape from here: it is reported through Raised and Error. Tests assert Ok
// before they touch Image.
TLoaded Load(const Bytes& bytes) {
    return Kovrel::Test::LoadImageFromBytes<TBitmapFileFormat>(bytes);
}

// Uses a handler made for this one call, not the registered one, with the RLE setting the test
// asks for.
Bytes Save(const TImageData& image, bool useRle) {
    const auto format = CreateFileFormat<TBitmapFileFormat>();
    format->SetUseRLE(useRle);
    return Kovrel::Test::SaveToBytes(*format, TDynImageDataArray{image});
}

using Kovrel::Test::ImageOfBytes;
using Kovrel::Test::PixelBytes;

// Reads low byte first without a range check. The top byte is cast before its shift, because a
// byte of 128 or more moved up by 24 bits would not fit a signed int.
std::uint32_t U32At(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t U16At(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// ---- Features and options -----------------------------------------------------------------------

TEST(BitmapFormat, LoadsAndSavesOneImageInItsSavableFormats) {
    const auto bitmap = CreateFileFormat<TBitmapFileFormat>();
    EXPECT_TRUE(bitmap->CanLoad());
    EXPECT_TRUE(bitmap->CanSave());
    EXPECT_FALSE(bitmap->IsMultiImage());
    EXPECT_EQ(bitmap->GetSavableFormats(),
              (TPixelFormats{F::Index8, F::R5G6B5, F::A1R5G5B5, F::A4R4G4B4, F::X1R5G5B5,
                             F::X4R4G4B4, F::R8G8B8, F::A8R8G8B8, F::X8R8G8B8}));
}

TEST(BitmapFormat, UseRleIsOption12AndOnByDefault) {
    EXPECT_TRUE(CreateFileFormat<TBitmapFileFormat>()->UseRLE());
    // Options act on the handler in the registry, so this part has to look that instance up; a
    // handler of its own would not be the one SetOption changes.
    auto* bitmap = dynamic_cast<TBitmapFileFormat*>(FindFormatByExt("bmp"));
    ASSERT_NE(bitmap, nullptr);
    const std::int32_t before = GetOption(kOptionBitmapRLE);
    ASSERT_TRUE(SetOption(kOptionBitmapRLE, 0));
    EXPECT_FALSE(bitmap->UseRLE());
    ASSERT_TRUE(SetOption(kOptionBitmapRLE, 1));
    EXPECT_TRUE(bitmap->UseRLE());
    bitmap->SetUseRLE(false);
    // The link works both ways: setting the property on the handler changes what the option
    // reports.
    EXPECT_EQ(GetOption(kOptionBitmapRLE), 0);

    // A save through the registry follows the option.
    TImageGuard image(ImageOfBytes(4, 2, F::Index8, Bytes(8, 3)));
    const std::string path = Kovrel::Test::UniqueTempPath("rle.bmp");
    // The value -1 shows that any non-zero option, not just 1, turns RLE on.
    for (const std::int32_t rle : {0, -1}) {
        ASSERT_TRUE(SetOption(kOptionBitmapRLE, rle));
        ASSERT_TRUE(SaveImageToFile(path, image.Get()));
        std::ifstream in(path, std::ios::binary);
        const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        ASSERT_GE(file.size(), 54u);
        // Offset 30 is the compression field, 14 bytes of file header plus 16 into the information
        // header.
        EXPECT_EQ(U32At(file, 30), rle != 0 ? 1u : 0u);
    }
    std::remove(path.c_str());
    // The registered handler outlives this test, so its earlier setting is restored for whatever
    // runs next.
    ASSERT_TRUE(SetOption(kOptionBitmapRLE, before));
}

// ---- TestData ---------------------------------------------------------------------------------

struct TSignatureCase {
    const char* Name;
    Bytes Data;
    std::int32_t Start;
    bool Accepted;
};

class BitmapTestDataTest : public ::testing::TestWithParam<TSignatureCase> {};

// The position must return to the start whether or not the signature is accepted, so that whoever
// reads the stream next sees the same bytes.
TEST_P(BitmapTestDataTest, NeedsBmAndFourteenBytesAndMovesBack) {
    const TSignatureCase& c = GetParam();
    const auto r = Kovrel::Test::RunTestData<TBitmapFileFormat>(c.Data, c.Start);
    EXPECT_EQ(r.Accepted, c.Accepted);
    EXPECT_EQ(r.PositionAfter, c.Start);
}

// The first two rows have exactly the 14 bytes of a file header from their start position, the
// shortest input that passes. One byte fewer fails although the signature is right.
INSTANTIATE_TEST_SUITE_P(
    Signature, BitmapTestDataTest,
    ::testing::Values(
        TSignatureCase{"FileHeader", TByteBuilder().Text("BM").Zeros(12).Bytes(), 0, true},
        TSignatureCase{"AfterOtherData", TByteBuilder().Text("xyBM").Zeros(12).Bytes(), 2, true},
        TSignatureCase{"ThirteenBytes", TByteBuilder().Text("BM").Zeros(11).Bytes(), 0, false},
        TSignatureCase{"OtherSignature", TByteBuilder().Text("BA").Zeros(12).Bytes(), 0, false},
        TSignatureCase{"Empty", {}, 0, false}),
    [](const auto& row) { return std::string(row.param.Name); });

// ---- Header variants ----------------------------------------------------------------------------

// One 3 x 2 8-bit picture behind every header size the handler reads.
struct THeaderCase {
    const char* Name;
    std::uint32_t HeaderSize;
};

class BitmapHeaderTest : public ::testing::TestWithParam<THeaderCase> {};

// The picture and the expected result stay the same while the header size varies; only the number
// and width of the palette entries follow the header.
TEST_P(BitmapHeaderTest, ReadsTheSamePictureBehindEveryHeader) {
    const std::uint32_t size = GetParam().HeaderSize;
    TBmp b;
    b.HeaderSize = size;
    b.Width = 3;
    b.Height = 2;
    b.BitCount = 8;
    // OS/2 headers and headers too short for colours-used have 256 entries.
    const bool os2 = size == 12;
    // Colours-used occupies bytes 32 to 35 of the header, so a header shorter than 36 bytes cannot
    // carry it and the full 256 entries have to be present.
    const std::size_t entries = size < 36 ? 256 : 4;
    b.ClrUsed = static_cast<std::uint32_t>(entries == 4 ? 4 : 0);
    TByteBuilder pal;
    for (std::size_t i = 0; i < entries; ++i) {
        pal.U8(static_cast<std::uint32_t>(10 + i)).U8(static_cast<std::uint32_t>(20 + i));
        pal.U8(static_cast<std::uint32_t>(30 + i));
        // The reserved byte is deliberately not 0 or 255: the loaded entries must be opaque, so
        // 0x55 must not turn up as alpha. OS/2 core entries have three bytes and no such field.
        if (!os2) pal.U8(0x55);
    }
    b.Palette = pal.Bytes();
    b.Pixels = {3, 2, 1, 0, 0, 1, 2, 0};  // bottom row first, padded to 4
    const TLoaded r = Load(Build(b));
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(r.Image->Format, F::Index8);
    EXPECT_EQ(r.Image->Width, 3);
    EXPECT_EQ(r.Image->Height, 2);
    // The stored rows 3, 2, 1 and 0, 1, 2 come back in the other order and without their padding
    // byte, so six bytes remain.
    EXPECT_EQ(PixelBytes(r.Image.Get()), (Bytes{0, 1, 2, 3, 2, 1}));
    for (std::uint8_t i = 0; i < 4; ++i) {
        const TColor32Rec& e = r.Image->Palette[i];
        // Entry i was stored as blue 10 + i, green 20 + i, red 30 + i, so this also proves that
        // red and blue are not exchanged.
        EXPECT_EQ(Color32(e),
                  Color32(255, static_cast<std::uint8_t>(30 + i), static_cast<std::uint8_t>(20 + i),
                          static_cast<std::uint8_t>(10 + i)));
    }
}

// The row with 66 bytes belongs to no known header version and still has to load: the fields at
// the known offsets are used and the data offset leads past the rest.
INSTANTIATE_TEST_SUITE_P(Sizes, BitmapHeaderTest,
                         ::testing::Values(THeaderCase{"Os2Core12", 12},
                                           THeaderCase{"Os2V2Short16", 16},
                                           THeaderCase{"Info40", 40}, THeaderCase{"V2Masks52", 52},
                                           THeaderCase{"V3Alpha56", 56},
                                           THeaderCase{"Os2V2Full64", 64},
                                           THeaderCase{"V4_108", 108}, THeaderCase{"V5_124", 124},
                                           THeaderCase{"Unknown66", 66}),
                         [](const auto& row) { return std::string(row.param.Name); });

// ---- Bit counts, bit fields and alpha detection
// ---------------------------------------------------

struct TPixelCase {
    // Each case pairs a file with the pixel format the loader must choose and the exact bytes it
    // must produce, low byte first.
    const char* Name;
    TBmp File;
    F Format;
    Bytes Bits;  // the image's pixel bytes
};

class BitmapPixelTest : public ::testing::TestWithParam<TPixelCase> {};

// Formats are compared by name so that a failure prints something readable.
TEST_P(BitmapPixelTest, ChoosesTheFormatAndReadsThePixels) {
    const TPixelCase& c = GetParam();
    const TLoaded r = Load(Build(c.File));
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(GetFormatName(r.Image->Format), GetFormatName(c.Format));
    EXPECT_EQ(PixelBytes(r.Image.Get()), c.Bits);
}

// A one-row file of `width` pixels.
TBmp Row(std::int32_t width, std::uint16_t bitCount, Bytes pixels, std::uint32_t compression = 0,
         std::array<std::uint32_t, 4> masks = {}, std::uint32_t headerSize = 40) {
    TBmp b;
    b.Width = width;
    b.BitCount = bitCount;
    b.Compression = compression;
    b.Masks = masks;
    b.HeaderSize = headerSize;
    b.Pixels = std::move(pixels);
    // Indexed files need a palette, so a black and white one is supplied. Pixel values may exceed
    // its two entries, because these tests compare indices and not colours.
    if (bitCount <= 8) {
        b.ClrUsed = 2;
        b.Palette = Palette4({{0, 0, 0}, {255, 255, 255}});
    }
    return b;
}

// Plain 16-bit and 32-bit files have no alpha flag: one pixel with its top bits set selects the
// alpha format, none selects the X format. Scaled masks work per field. With masks 0x30, 0x0E and
// 0x01 the word 0x0012 has red 1 of 3, green 1 of 7 and blue 0, which gives 85, 36 and 0, stored
// as 0, 36, 85, 0. Division truncates: red 512 of 1023 becomes 127.
INSTANTIATE_TEST_SUITE_P(
    Layouts, BitmapPixelTest,
    ::testing::Values(
        TPixelCase{"Bits1MsbFirst",
                   Row(10, 1, {0xB0, 0x40, 0, 0}),
                   F::Index8,
                   {1, 0, 1, 1, 0, 0, 0, 0, 0, 1}},
        TPixelCase{"Bits4HighNibbleFirst", Row(3, 4, {0x12, 0x30, 0, 0}), F::Index8, {1, 2, 3}},
        TPixelCase{"Bits8", Row(3, 8, {5, 6, 7, 0}), F::Index8, {5, 6, 7}},
        TPixelCase{"Rgb16TopBitsClear", Row(2, 16, Words16({0x7FFF, 0x0001})), F::X1R5G5B5,
                   Words16({0x7FFF, 0x0001})},
        TPixelCase{"Rgb16TopBitSet", Row(2, 16, Words16({0x8001, 0x0000})), F::A1R5G5B5,
                   Words16({0x8001, 0x0000})},
        TPixelCase{"Fields565", Row(2, 16, Words16({0xF800, 0x07E0}), 3, {0xF800, 0x07E0, 0x1F}),
                   F::R5G6B5, Words16({0xF800, 0x07E0})},
        TPixelCase{"Fields555", Row(2, 16, Words16({0x7C00, 0x001F}), 3, {0x7C00, 0x03E0, 0x1F}),
                   F::X1R5G5B5, Words16({0x7C00, 0x001F})},
        TPixelCase{"Fields444", Row(2, 16, Words16({0xFF00, 0x000F}), 3, {0x0F00, 0x00F0, 0x0F}),
                   F::X4R4G4B4, Words16({0xFF00, 0x000F})},
        TPixelCase{"Fields4444",
                   Row(2, 16, Words16({0xF0F0, 0x000F}), 3, {0xF00, 0xF0, 0xF, 0xF000}, 108),
                   F::A4R4G4B4, Words16({0xF0F0, 0x000F})},
        // An alpha mask keeps the alpha format even when no pixel uses it.
        TPixelCase{"Fields5551AllClear",
                   Row(2, 16, Words16({0x7FFF, 0x0001}), 3, {0x7C00, 0x3E0, 0x1F, 0x8000}, 108),
                   F::A1R5G5B5, Words16({0x7FFF, 0x0001})},
        TPixelCase{"Rgb24", Row(2, 24, {1, 2, 3, 4, 5, 6, 0, 0}), F::R8G8B8, {1, 2, 3, 4, 5, 6}},
        TPixelCase{"Rgb32TopBytesZero", Row(2, 32, Words32({0x00112233, 0x00445566})), F::X8R8G8B8,
                   Words32({0x00112233, 0x00445566})},
        TPixelCase{"Rgb32TopByteSet", Row(2, 32, Words32({0x00112233, 0x01445566})), F::A8R8G8B8,
                   Words32({0x00112233, 0x01445566})},
        TPixelCase{"Fields32Default",
                   Row(1, 32, Words32({0x00ABCDEF}), 3, {0xFF0000, 0xFF00, 0xFF}), F::X8R8G8B8,
                   Words32({0x00ABCDEF})},
        TPixelCase{"V4AlphaMaskAllZero",
                   Row(1, 32, Words32({0x00ABCDEF}), 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 108),
                   F::A8R8G8B8, Words32({0x00ABCDEF})},
        // Bit-field masks outside the fixed layouts: each field scaled as value x 255 div max.
        TPixelCase{"Masks16_231",
                   Row(2, 16, Words16({0x003F, 0x0012}), 3, {0x30, 0x0E, 0x01}),
                   F::X8R8G8B8,
                   {255, 255, 255, 0, 0, 36, 85, 0}},
        TPixelCase{"Masks16_1924Alpha",
                   Row(2, 16, Words16({0xFFFF, 0x8A01}), 3, {0x800, 0x1FF, 0x600, 0xF000}, 124),
                   F::A8R8G8B8,
                   {255, 255, 255, 255, 85, 0, 255, 136}},
        TPixelCase{"Masks16_565WithAlpha",
                   Row(1, 16, Words16({0xF83F}), 3, {0xF800, 0x07E0, 0x1F, 0x0020}, 124),
                   F::A8R8G8B8,
                   {255, 4, 255, 255}},
        TPixelCase{"Masks32_1010102",
                   Row(2, 32, Words32({0xFFFFFFFF, 0x600003FF}), 3,
                       {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000}, 124),
                   F::A8R8G8B8,
                   {255, 255, 255, 255, 255, 0, 127, 85}},
        TPixelCase{"Masks32Swapped",
                   Row(1, 32, Words32({0x12AB34C0}), 3, {0xFF000000, 0xFF0, 0xFF0000}),
                   F::X8R8G8B8,
                   {0xAB, 0x4C, 0x12, 0}},
        TPixelCase{"Masks32InHeader52",
                   Row(1, 32, Words32({0x11223344}), 3, {0xFF000000, 0xFF00, 0xFF}, 52),
                   F::X8R8G8B8,
                   {0x44, 0x33, 0x11, 0}},
        // Without bit-field compression the masks only pick the 16-bit format.
        TPixelCase{"V4Rgb16RedMask565",
                   Row(1, 16, Words16({0x1234}), 0, {0xF800, 0x7E0, 0x1F}, 108), F::R5G6B5,
                   Words16({0x1234})}),
    [](const auto& row) { return std::string(row.param.Name); });

// ---- Orientation
// ----------------------------------------------------------------------------------

struct TOrientationCase {
    // The two rows are given as stored, padding included, so the same bytes can be arranged in
    // either order.
    const char* Name;
    std::uint16_t BitCount;
    std::uint32_t Compression;
    std::array<std::uint32_t, 4> Masks;
    Bytes TopRow, BottomRow;  // stored rows, padded
};

class BitmapOrientationTest : public ::testing::TestWithParam<TOrientationCase> {};

// Loads one picture stored both ways and expects identical images. Equality alone would also hold
// if both came out upside down, so a third file with just the top row settles which row comes
// first.
TEST_P(BitmapOrientationTest, TopDownLoadsLikeItsBottomUpTwin) {
    const TOrientationCase& c = GetParam();
    TBmp up = Row(3, c.BitCount, Cat({c.BottomRow, c.TopRow}), c.Compression, c.Masks);
    up.Height = 2;
    TBmp down = up;
    down.Height = -2;
    // Only the sign of the height and the order of the rows differ between the twins; the bytes
    // within a row do not.
    down.Pixels = Cat({c.TopRow, c.BottomRow});
    const TLoaded a = Load(Build(up)), b = Load(Build(down));
    ASSERT_TRUE(a.Ok && b.Ok) << a.Error << b.Error;
    EXPECT_EQ(a.Image->Format, b.Image->Format);
    EXPECT_EQ(PixelBytes(a.Image.Get()), PixelBytes(b.Image.Get()));
    // The first image row is the top row of the picture.
    TBmp topOnly = Row(3, c.BitCount, c.TopRow, c.Compression, c.Masks);
    const TLoaded t = Load(Build(topOnly));
    ASSERT_TRUE(t.Ok);
    const Bytes all = PixelBytes(a.Image.Get());
    // Size is the byte count of the one-row image, so this takes the first row out of the two-row
    // image.
    EXPECT_EQ(Bytes(all.begin(), all.begin() + t.Image->Size), PixelBytes(t.Image.Get()));
}

// Three pixels leave a row short of a 4-byte boundary at all these depths: 6 bytes grow to 8 at 16
// bits and 9 grow to 12 at 24 bits. A wrong stride would therefore show.
INSTANTIATE_TEST_SUITE_P(
    Depths, BitmapOrientationTest,
    ::testing::Values(
        TOrientationCase{"Bits1", 1, 0, {}, {0xA0, 0, 0, 0}, {0x40, 0, 0, 0}},
        TOrientationCase{"Bits4", 4, 0, {}, {0x12, 0x30, 0, 0}, {0x45, 0x60, 0, 0}},
        TOrientationCase{"Bits8", 8, 0, {}, {1, 2, 3, 0}, {4, 5, 6, 0}},
        TOrientationCase{
            "Bits16", 16, 0, {}, {1, 2, 3, 4, 5, 6, 0, 0}, {7, 8, 9, 10, 11, 12, 0, 0}},
        TOrientationCase{"Bits24",
                         24,
                         0,
                         {},
                         {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0},
                         {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0}},
        TOrientationCase{"Masks16",
                         16,
                         3,
                         {0x30, 0x0E, 0x01},
                         {1, 0, 2, 0, 3, 0, 0, 0},
                         {4, 0, 5, 0, 6, 0, 0, 0}}),
    [](const auto& row) { return std::string(row.param.Name); });

// ---- Palettes
// -------------------------------------------------------------------------------------

TEST(BitmapPalette, Os2FileReads256ThreeByteEntriesAllOpaque) {
    // Blue rises, green falls and red rises at half speed, so entries that are shifted or read
    // with four bytes each do not match. Entry 100 is blue 100, green 155, red 50.
    TBmp b;
    b.HeaderSize = 12;
    b.Width = 2;
    b.BitCount = 8;
    TByteBuilder pal;
    for (std::uint32_t i = 0; i < 256; ++i) pal.U8(i).U8(255 - i).U8(i / 2);
    b.Palette = pal.Bytes();
    b.Pixels = {0, 255, 0, 0};
    const TLoaded r = Load(Build(b));
    ASSERT_TRUE(r.Ok) << r.Error;
    for (const std::uint8_t i : {0, 100, 255}) {
        const TColor32Rec& e = r.Image->Palette[i];
        EXPECT_EQ(Color32(e), Color32(255, static_cast<std::uint8_t>(i / 2),
                                      static_cast<std::uint8_t>(255 - i), i));
    }
}

TEST(BitmapPalette, ColoursUsedLimitsTheEntriesRead) {
    // 16 entries, then pixel bytes that would show up as entry 16 if it were read.
    TBmp b = Row(2, 4, {0xFF, 0xFF, 0xFF, 0xFF});
    // Replaces the two entries that Row declares, so that the field agrees with the palette built
    // below.
    b.ClrUsed = 16;
    TByteBuilder pal;
    for (std::uint32_t i = 0; i < 16; ++i) pal.U8(i + 1).U8(i + 1).U8(i + 1).U8(0x80);
    b.Palette = pal.Bytes();
    const TLoaded r = Load(Build(b));
    ASSERT_TRUE(r.Ok) << r.Error;
    // Entry 15 was stored as 16, 16, 16 with reserved byte 0x80, which must not become its alpha.
    EXPECT_EQ(Color32(r.Image->Palette[15]), Color32(255, 16, 16, 16));
    // Entries the file does not supply must come out as opaque black, not as stray bytes.
    for (int i = 16; i < 256; ++i)
        ASSERT_EQ(Color32(r.Image->Palette[i]), Color32(255, 0, 0, 0)) << i;
}

TEST(BitmapPalette, ColoursUsedAbove256ReadsAtMost256) {
    TBmp b = Row(1, 8, {7, 0, 0, 0});
    // Far more than a palette can hold. The reader has to limit the count before using it, or it
    // would run past the 256 entries of the image.
    b.ClrUsed = 305402420;
    TByteBuilder pal;
    // Stores 300 entries, more than are read. The pixels are still found, because their place
    // comes from the data offset and not from where palette reading stopped.
    for (std::uint32_t i = 0; i < 300; ++i) pal.U8(i).U8(1).U8(2).U8(0);
    b.Palette = pal.Bytes();
    const TLoaded r = Load(Build(b));
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(Color32(r.Image->Palette[255]), Color32(255, 2, 1, 255));
}

// ---- RLE data through the handler ---------------------------------------------------------------

struct TRleFileCase {
    // Bits holds the expected indices from top to bottom for images three pixels wide.
    const char* Name;
    std::uint16_t BitCount;
    std::uint32_t Compression;
    std::int32_t Height;
    std::uint32_t SizeImage;
    Bytes Data;
    Bytes Bits;
};

class BitmapRleFileTest : public ::testing::TestWithParam<TRleFileCase> {};

// The sequence passes through the header, so this also covers how height sign and image size reach
// the decoder.
TEST_P(BitmapRleFileTest, DecodesIntoIndices) {
    const TRleFileCase& c = GetParam();
    TBmp b = Row(3, c.BitCount, c.Data, c.Compression);
    b.Height = c.Height;
    b.SizeImage = c.SizeImage;
    const TLoaded r = Load(Build(b));
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(r.Image->Format, F::Index8);
    EXPECT_EQ(PixelBytes(r.Image.Get()), c.Bits);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, BitmapRleFileTest,
    ::testing::Values(
        TRleFileCase{
            "Rle8BottomUp", 8, 1, 2, 0, {3, 1, 0, 0, 0, 3, 2, 3, 4, 0, 0, 1}, {2, 3, 4, 1, 1, 1}},
        TRleFileCase{
            "Rle8TopDown", 8, 1, -2, 0, {3, 1, 0, 0, 0, 3, 2, 3, 4, 0, 0, 1}, {1, 1, 1, 2, 3, 4}},
        TRleFileCase{
            "Rle4BottomUp", 4, 2, 2, 0, {3, 0x12, 0, 0, 2, 0x30, 0, 1}, {3, 0, 0, 1, 2, 1}},
        // The image-size field bounds the data; past it nothing is decoded.
        TRleFileCase{"SizeImageCutsData", 8, 1, 1, 2, {1, 5, 2, 6, 0, 1}, {5, 0, 0}},
        // A field far beyond the file is cut at the end of the file.
        TRleFileCase{"SizeImageBeyondFile", 8, 1, 1, 0x7FFFFFF0, {1, 5, 2, 6, 0, 1}, {5, 6, 6}}),
    [](const auto& row) { return std::string(row.param.Name); });

// ---- Rejected and failing files
// -------------------------------------------------------------------

enum class TOutcome { False, Raises };

// Separates the two ways to fail: a plain false result, and an exception whose text must contain
// MessagePart.
struct TRejectCase {
    const char* Name;
    Bytes File;
    TOutcome Outcome;
    const char* MessagePart;  // for Raises
};

class BitmapRejectTest : public ::testing::TestWithParam<TRejectCase> {};

// A false result must come without an exception and a raised one with it, so a change from one
// kind of failure to the other is noticed.
TEST_P(BitmapRejectTest, FailsCleanly) {
    const TRejectCase& c = GetParam();
    const TLoaded r = Load(c.File);
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Raised, c.Outcome == TOutcome::Raises) << r.Error;
    if (c.Outcome == TOutcome::Raises) {
        EXPECT_NE(r.Error.find(c.MessagePart), std::string::npos) << r.Error;
    }
}

// Works on a copy, so the shared base file stays intact. The plain function pointer accepts only
// lambdas that capture nothing.
TBmp With(TBmp b, void (*change)(TBmp&)) {
    change(b);
    return b;
}

// A valid one-pixel file: three colour bytes and one of padding. Since it would load as it stands,
// the change made to it is what causes the failure.
const TBmp kRgb24 = Row(1, 24, {1, 2, 3, 0});

// The file header followed by only a header size.
Bytes HeaderSizeOnly(std::uint32_t size) {
    // The data offset 54 lies inside these 58 bytes, so the declared header size is the only thing
    // for the loader to object to.
    return TByteBuilder().Text("BM").U32LE(60).U32LE(0).U32LE(54).U32LE(size).Zeros(40).Bytes();
}

// Impossible bit counts and dimensions return false, while unsupported compression, bad header
// sizes, bad offsets and implausible sizes raise. INT32_MIN is listed because it has no positive
// counterpart in 32 bits, so negating it for a top-down file would overflow. The header size 15 is
// one below the smallest OS/2 version 2 header, which does load.
INSTANTIATE_TEST_SUITE_P(
    Files, BitmapRejectTest,
    ::testing::Values(
        TRejectCase{"BitCount0", Build(With(kRgb24, [](TBmp& b) { b.BitCount = 0; })),
                    TOutcome::False, ""},
        TRejectCase{"BitCount2", Build(With(kRgb24, [](TBmp& b) { b.BitCount = 2; })),
                    TOutcome::False, ""},
        TRejectCase{"BitCount64", Build(With(kRgb24, [](TBmp& b) { b.BitCount = 64; })),
                    TOutcome::False, ""},
        TRejectCase{"Width0", Build(With(kRgb24, [](TBmp& b) { b.Width = 0; })), TOutcome::False,
                    ""},
        TRejectCase{"WidthNegative", Build(With(kRgb24, [](TBmp& b) { b.Width = -3; })),
                    TOutcome::False, ""},
        TRejectCase{"Height0", Build(With(kRgb24, [](TBmp& b) { b.Height = 0; })), TOutcome::False,
                    ""},
        TRejectCase{"HeightMinimum", Build(With(kRgb24, [](TBmp& b) { b.Height = INT32_MIN; })),
                    TOutcome::False, ""},
        TRejectCase{"Huge100000Square",
                    Build(With(kRgb24, [](TBmp& b) { b.Width = b.Height = 100000; })),
                    TOutcome::False, ""},
        TRejectCase{"Compression4Jpeg", Build(With(kRgb24, [](TBmp& b) { b.Compression = 4; })),
                    TOutcome::Raises, "compression 4"},
        TRejectCase{"Compression5Png", Build(With(kRgb24, [](TBmp& b) { b.Compression = 5; })),
                    TOutcome::Raises, "compression 5"},
        TRejectCase{"Compression6",
                    Build(With(kRgb24,
                               [](TBmp& b) {
                                   // A bit count of 32 is one the loader accepts, so the
                                   // compression value is what it complains about.
                                   b.BitCount = 32;
                                   b.Compression = 6;
                               })),
                    TOutcome::Raises, "compression 6"},
        TRejectCase{"CompressionHuge",
                    Build(With(kRgb24, [](TBmp& b) { b.Compression = 0xFFFFFFFF; })),
                    TOutcome::Raises, "compression"},
        TRejectCase{"Os2Huffman1D",
                    Build(With(Row(8, 1, {0, 0, 0, 0}),
                               [](TBmp& b) {
                                   // With this header size, compression 3 means Huffman coding;
                                   // with a 40-byte header the same value would announce bit-field
                                   // masks.
                                   b.HeaderSize = 64;
                                   b.Compression = 3;
                               })),
                    TOutcome::Raises, "Huffman"},
        TRejectCase{"Os2Rle24",
                    Build(With(kRgb24,
                               [](TBmp& b) {
                                   // The same pairing for 4, which the case with a 40-byte header
                                   // reports by number instead of as RLE24.
                                   b.HeaderSize = 64;
                                   b.Compression = 4;
                               })),
                    TOutcome::Raises, "RLE24"},
        TRejectCase{"Rle8With4Bits",
                    Build(With(Row(2, 4, {2, 1, 0, 1}), [](TBmp& b) { b.Compression = 1; })),
                    TOutcome::Raises, "RLE8"},
        TRejectCase{"Rle4With8Bits",
                    Build(With(Row(2, 8, {2, 1, 0, 1}), [](TBmp& b) { b.Compression = 2; })),
                    TOutcome::Raises, "RLE4"},
        TRejectCase{"Rle8With24Bits", Build(With(kRgb24, [](TBmp& b) { b.Compression = 1; })),
                    TOutcome::Raises, "RLE8"},
        TRejectCase{"HeaderSize0", HeaderSizeOnly(0), TOutcome::Raises, "header size"},
        TRejectCase{"HeaderSize8", HeaderSizeOnly(8), TOutcome::Raises, "header size"},
        TRejectCase{"HeaderSize15", HeaderSizeOnly(15), TOutcome::Raises, "header size"},
        TRejectCase{"HeaderPastFileEnd", HeaderSizeOnly(0x7FFFFFF0), TOutcome::Raises,
                    "past the end"},
        TRejectCase{"HeaderSizeMaximum", HeaderSizeOnly(0xFFFFFFFF), TOutcome::Raises,
                    "past the end"},
        TRejectCase{"NoInformationHeader", TByteBuilder().Text("BM").Zeros(12).Bytes(),
                    TOutcome::Raises, "header size"},
        TRejectCase{"DataOffsetAtFileEnd",
                    Build(With(kRgb24,
                               [](TBmp& b) {
                                   // Both headers take 54 bytes and Build fills the four up to 58,
                                   // so with no pixels the offset equals the file length exactly.
                                   b.DataOffset = 58;
                                   b.Pixels.clear();
                               })),
                    TOutcome::Raises, "offset"},
        TRejectCase{"DataOffsetFarBeyond",
                    Build(With(kRgb24,
                               [](TBmp& b) {
                                   b.Pixels.clear();
                                   // The gap is too large for Build to fill, so the file ends at
                                   // 54 bytes. Taken as a signed number the offset would be -256,
                                   // so this also covers a sign mix-up.
                                   b.DataOffset = 0xFFFFFF00u;
                               })),
                    TOutcome::Raises, "offset"},
        // A few bytes of data cannot describe 400 megapixels.
        TRejectCase{"ForgedDimensions",
                    Build(With(Row(20000, 8, {1, 2, 3, 4}), [](TBmp& b) { b.Height = 20000; })),
                    TOutcome::Raises, "20000 x 20000"},
        TRejectCase{"ForgedRleDimensions",
                    Build(With(Row(40000, 8, {0, 1}),
                               [](TBmp& b) {
                                   // RLE can describe many pixels in few bytes, but two bytes for
                                   // 1600 million pixels must still be refused before such an
                                   // image is allocated.
                                   b.Height = 40000;
                                   b.Compression = 1;
                               })),
                    TOutcome::Raises, "40000 x 40000"}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(BitmapLimits, TheClaimedDataRuleComesFromOnePlace) {
    // One row of 32 one-bit pixels fills the four data bytes exactly and unpacks to 32 index
    // bytes.
    TBmp b = Row(32, 1, {0xFF, 0xFF, 0xFF, 0xFF});
    b.Height = -1;
    // 4 bytes of 1-bit data give 32 image bytes: more than the 256-fold expansion of RLE only
    // when the allowance below which short data is always accepted is lowered.
    EXPECT_TRUE(Load(Build(b)).Ok);
    const Detail::TScopedInputLimits limits;
    // Has to follow the first load, which relies on the allowance. At zero, short data no longer
    // passes by its size alone and the ratio decides.
    limits->ClaimAllowance = 0;
    b.Width = 32 * 300;  // 1200 image bytes per byte of data
    EXPECT_TRUE(Load(Build(b)).Raised);
}

// Rows are stored bottom first, so what is missing belongs to the upper part of the picture. The
// bottom row is complete, the middle one keeps 5, 6 and the top one is all zero.
TEST(BitmapTruncation, MissingPixelsAreZeroNotLeftOvers) {
    // 4 x 3 8-bit, cut two bytes into the second stored row.
    TBmp b = Row(4, 8, {1, 2, 3, 4, 5, 6});
    b.Height = 3;
    const TLoaded r = Load(Build(b));
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(PixelBytes(r.Image.Get()), (Bytes{0, 0, 0, 0, 5, 6, 0, 0, 1, 2, 3, 4}));

    // One-bit rows take four stored bytes. The second row has just its first byte, 0xF0, which
    // still yields its eight pixels because the lost bytes are padding; the third row is missing
    // and stays zero.
    TBmp packed = Row(8, 1, {0xFF, 0, 0, 0, 0xF0});
    packed.Height = 3;
    const TLoaded p = Load(Build(packed));
    ASSERT_TRUE(p.Ok) << p.Error;
    EXPECT_EQ(PixelBytes(p.Image.Get()), Cat({Bytes(8, 0), {1, 1, 1, 1, 0, 0, 0, 0}, Bytes(8, 1)}));
}

// Covers lengths from zero up to one byte short of the file, cutting through both headers, the
// palette and the pixels.
TEST(BitmapTruncation, EveryPrefixOfAFileLoadsOrFailsCleanly) {
    TBmp b = Row(5, 4, {0x12, 0x34, 0x50, 0, 0x67, 0x89, 0xA0, 0});
    b.Height = 2;
    const Bytes file = Build(b);
    for (std::size_t n = 0; n < file.size(); ++n) {
        // Each prefix is copied into a vector of its own length, so a read past the end leaves the
        // allocation and a sanitizer can see it.
        const TLoaded r = Load(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n)));
        if (r.Ok) {
            // Where a prefix does load, the width must have been read in full.
            EXPECT_EQ(r.Image->Width, 5);
        }
    }
}

// ---- Saving
// ---------------------------------------------------------------------------------------

struct TSaveCase {
    // The header values and masks a save in this format must produce; Masks is compared only when
    // the compression is 3.
    const char* Name;
    F Format;
    bool UseRle;
    std::uint32_t HeaderSize, BitCount, Compression;
    std::array<std::uint32_t, 4> Masks;
};

class BitmapSaveTest : public ::testing::TestWithParam<TSaveCase> {};

// Reads the written bytes directly instead of loading them, since a reader with the same mistake
// as the writer would hide it. The offsets are counted from the file start, with the information
// header at 14.
TEST_P(BitmapSaveTest, WritesHeadersThatMatchTheBytes) {
    const TSaveCase& c = GetParam();
    TImageGuard image(ImageOfBytes(5, 3, c.Format, {}));
    // Three equal bytes in a row give the RLE case something to pack.
    for (std::int32_t i = 0; i < image->Size; ++i)
        image->Bits[i] = static_cast<std::uint8_t>(i / 3);
    const Bytes file = Save(image.Get(), c.UseRle);
    ASSERT_GE(file.size(), 54u);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(U32At(file, 2), file.size());
    EXPECT_EQ(U32At(file, 6), 0u);
    const std::uint32_t offset = U32At(file, 10);
    // A 40-byte header is followed by three masks of four bytes, while the 108-byte header
    // contains its masks.
    const bool masksAfter = c.HeaderSize == 40 && c.Compression == 3;
    const std::uint32_t paletteBytes = c.Format == F::Index8 ? 1024 : 0;
    // For Index8 that is 14 + 40 + 1024 = 1078, for R5G6B5 14 + 40 + 12 = 66 and for A1R5G5B5 14 +
    // 108 = 122.
    EXPECT_EQ(offset, 14 + c.HeaderSize + (masksAfter ? 12 : 0) + paletteBytes);
    EXPECT_EQ(U32At(file, 14), c.HeaderSize);
    EXPECT_EQ(U32At(file, 18), 5u);
    // The height is positive, so files are written with the bottom row first.
    EXPECT_EQ(U32At(file, 22), 3u);
    EXPECT_EQ(U16At(file, 26), 1u);
    EXPECT_EQ(U16At(file, 28), c.BitCount);
    EXPECT_EQ(U32At(file, 30), c.Compression);
    // The image size is filled in for plain data as well, although readers may accept 0 there.
    EXPECT_EQ(U32At(file, 34), file.size() - offset);
    // 2835 pixels per metre are 72 dots per inch.
    EXPECT_EQ(U32At(file, 38), 2835u);
    EXPECT_EQ(U32At(file, 42), 2835u);
    // Zero colours used stands for a full palette, which is why 1024 palette bytes can go with it.
    EXPECT_EQ(U32At(file, 46), 0u);
    // The first three masks lie at 54 in both layouts, right behind a 40-byte header or inside the
    // 108-byte one. Only the latter has an alpha mask at 66; in the shorter layout pixel data
    // starts there, so zero is used instead.
    const std::array<std::uint32_t, 4> masks = {U32At(file, 54), U32At(file, 58), U32At(file, 62),
                                                c.HeaderSize == 108 ? U32At(file, 66) : 0};
    if (c.Compression == 3) {
        EXPECT_EQ(masks, c.Masks);
    }
    if (c.Compression != 1) {
        // Rounds the row up to a multiple of four: five 24-bit pixels take 15 bytes and are stored
        // in 16. RLE rows are excluded because their length depends on the content.
        const std::uint32_t rowBytes = (5 * c.BitCount / 8 + 3) & ~3u;
        EXPECT_EQ(file.size() - offset, 3 * rowBytes);
    }
}

// A 40-byte header cannot name an alpha mask, so the 16-bit alpha formats get the 108-byte one.
// A8R8G8B8 keeps the short plain form, which leaves the loader to recognise alpha from the pixels.
INSTANTIATE_TEST_SUITE_P(
    Formats, BitmapSaveTest,
    ::testing::Values(
        TSaveCase{"Index8Rle", F::Index8, true, 40, 8, 1, {}},
        TSaveCase{"Index8Plain", F::Index8, false, 40, 8, 0, {}},
        TSaveCase{"R5G6B5", F::R5G6B5, true, 40, 16, 3, {0xF800, 0x07E0, 0x001F, 0}},
        TSaveCase{"X4R4G4B4", F::X4R4G4B4, true, 40, 16, 3, {0x0F00, 0x00F0, 0x000F, 0}},
        TSaveCase{"A1R5G5B5", F::A1R5G5B5, true, 108, 16, 3, {0x7C00, 0x03E0, 0x001F, 0x8000}},
        TSaveCase{"A4R4G4B4", F::A4R4G4B4, true, 108, 16, 3, {0x0F00, 0x00F0, 0x000F, 0xF000}},
        TSaveCase{"X1R5G5B5", F::X1R5G5B5, true, 40, 16, 0, {}},
        TSaveCase{"R8G8B8", F::R8G8B8, true, 40, 24, 0, {}},
        TSaveCase{"A8R8G8B8", F::A8R8G8B8, true, 40, 32, 0, {}},
        TSaveCase{"X8R8G8B8", F::X8R8G8B8, true, 40, 32, 0, {}}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(BitmapSave, Rle8OfWidthOneWritesOnePairPerRow) {
    TImageGuard image(ImageOfBytes(1, 3, F::Index8, {7, 8, 9}));
    const Bytes file = Save(image.Get(), true);
    // Starts at the offset stored in the file, so the test does not depend on the size of header
    // and palette.
    const Bytes data(file.begin() + U32At(file, 10), file.end());
    EXPECT_EQ(data, (Bytes{1, 9, 0, 0, 1, 8, 0, 0, 1, 7, 0, 0, 0, 1}));
}

TEST(BitmapSave, Rle8SplitsLongRuns) {
    // One pixel row of 300 equal indices needs two codes, 255 and 45, since a count has to fit in
    // one byte.
    TImageGuard image(ImageOfBytes(300, 1, F::Index8, Bytes(300, 4)));
    const Bytes file = Save(image.Get(), true);
    const Bytes data(file.begin() + U32At(file, 10), file.end());
    EXPECT_EQ(data, (Bytes{255, 4, 45, 4, 0, 0, 0, 1}));
}

TEST(BitmapSave, PaletteAlphaGoesIntoTheReservedByte) {
    TImageGuard image(ImageOfBytes(1, 1, F::Index8, {0}));
    // Four different values show the order of the stored bytes, with the alpha 4 last.
    image->Palette[0] = {1, 2, 3, 4};
    const Bytes file = Save(image.Get(), false);
    // The palette of a plain Index8 file begins at 54, after 14 and 40 header bytes. Loading does
    // not bring this alpha back, as the reader makes entries opaque.
    EXPECT_EQ(Bytes(file.begin() + 54, file.begin() + 58), (Bytes{1, 2, 3, 4}));
}

TEST(BitmapSave, ShortWriteIsReportedAsFailure) {
    TImageGuard image(ImageOfBytes(16, 16, F::R8G8B8, {}));
    const auto format = CreateFileFormat<TBitmapFileFormat>();
    // The complete file takes 54 + 16 x 48 = 822 bytes. A block of 300 holds the headers and some
    // rows, so writing fails within the pixels and not at the start.
    Bytes block(300);
    std::int32_t size = static_cast<std::int32_t>(block.size());
    EXPECT_FALSE(format->SaveToMemory(block.data(), size, {image.Get()}));
}

// ---- Round trips
// ----------------------------------------------------------------------------------

struct TRoundTripCase {
    const char* Name;
    F Format;
    std::int32_t Width, Height;
};

class BitmapRoundTripTest : public ::testing::TestWithParam<TRoundTripCase> {};

// Pixels that survive the alpha rules: X formats keep their spare bits clear, A8R8G8B8 has
// some non-zero alpha.
TImageData RoundTripImage(const TRoundTripCase& c) {
    // Returns a bare image that owns nothing by itself; the callers put it into a TImageGuard.
    TImageData image = ImageOfBytes(c.Width, c.Height, c.Format, {});
    for (std::int32_t i = 0; i < image.Size; ++i) {
        // Mixes the position into values that rarely repeat, so the data also contains stretches
        // that do not pack.
        std::uint8_t v = static_cast<std::uint8_t>((i * 37 + i / 7) ^ (i % 5 == 0 ? 0 : 0x5A));
        // Comes before the spare bits are cleared. Byte 3 of an X8R8G8B8 image first gets 9 here
        // and then 0 below; in the other order the 9 would stay and the file would load as
        // A8R8G8B8.
        if (i % 11 < 4) v = 9;  // some runs for RLE
        // The odd byte is the high half of a pixel, and its top bit is the one that would make the
        // loader choose A1R5G5B5.
        if (c.Format == F::X1R5G5B5 && i % 2 == 1) v &= 0x7F;
        if (c.Format == F::X8R8G8B8 && i % 4 == 3) v = 0;
        image.Bits[i] = v;
    }
    // Formats without indices have no palette. Alpha is 255 throughout because a loaded palette is
    // opaque, and any other value would not survive.
    if (image.Palette != nullptr)
        for (int i = 0; i < 256; ++i)
            image.Palette[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                                static_cast<std::uint8_t>(i * 3), 255};
    return image;
}

TEST_P(BitmapRoundTripTest, ReadsBackWhatItWrote) {
    const TRoundTripCase& c = GetParam();
    TImageGuard image(RoundTripImage(c));
    // The RLE setting matters for Index8; the other formats must come back unchanged with either
    // value.
    for (const bool rle : {false, true}) {
        SCOPED_TRACE(rle ? "RLE on" : "RLE off");
        const TLoaded r = Load(Save(image.Get(), rle));
        ASSERT_TRUE(r.Ok) << r.Error;
        EXPECT_EQ(r.Image->Width, c.Width);
        EXPECT_EQ(r.Image->Height, c.Height);
        EXPECT_EQ(GetFormatName(r.Image->Format), GetFormatName(c.Format));
        EXPECT_EQ(PixelBytes(r.Image.Get()), PixelBytes(image.Get()));
        if (c.Format == F::Index8) {
            // Compares all 256 entries of four bytes, alpha included.
            EXPECT_EQ(0, std::memcmp(r.Image->Palette, image->Palette, 1024));
        }
    }
}

// Most sizes give rows that need padding, such as five 24-bit pixels with 15 bytes. The 700-pixel
// row is longer than a single RLE count can cover, and the 1 x 1 image is the smallest possible.
INSTANTIATE_TEST_SUITE_P(Formats, BitmapRoundTripTest,
                         ::testing::Values(TRoundTripCase{"Index8", F::Index8, 37, 5},
                                           TRoundTripCase{"Index8Wide", F::Index8, 700, 3},
                                           TRoundTripCase{"R5G6B5", F::R5G6B5, 5, 3},
                                           TRoundTripCase{"A1R5G5B5", F::A1R5G5B5, 5, 3},
                                           TRoundTripCase{"A4R4G4B4", F::A4R4G4B4, 3, 4},
                                           TRoundTripCase{"X1R5G5B5", F::X1R5G5B5, 7, 2},
                                           TRoundTripCase{"X4R4G4B4", F::X4R4G4B4, 1, 1},
                                           TRoundTripCase{"R8G8B8", F::R8G8B8, 5, 3},
                                           TRoundTripCase{"A8R8G8B8", F::A8R8G8B8, 3, 3},
                                           TRoundTripCase{"X8R8G8B8", F::X8R8G8B8, 2, 5}),
                         [](const auto& row) { return std::string(row.param.Name); });

// ---- Conversion before saving
// ---------------------------------------------------------------------

struct TSavableCase {
    // BitCount is what the file header must say, and Loaded the format found when that file is
    // read again.
    const char* Name;
    F Source;
    std::uint16_t BitCount;
    F Loaded;
};

class BitmapConvertToSavableTest : public ::testing::TestWithParam<TSavableCase> {};

// Saves an image in a format BMP cannot hold and identifies the conversion target twice, by the
// bit count in the header and by the format after loading.
TEST_P(BitmapConvertToSavableTest, WritesTheFormatOfTheTable) {
    const TSavableCase& c = GetParam();
    TImageGuard image(ImageOfBytes(4, 2, c.Source, {}));
    const TFormatInfo* info = FindFormatInfo(c.Source);
    for (std::int32_t i = 0; i < image->Size; ++i)
        image->Bits[i] = static_cast<std::uint8_t>(i * 29);
    // Arbitrary bytes could form NaN or huge numbers, so floating-point images are filled with
    // 0.75 instead. Both such formats in the table use four-byte components.
    if (info->IsFloatingPoint)  // valid values, alpha well above 0
        for (std::int32_t i = 0; i + 4 <= image->Size; i += 4) {
            const float value = 0.75f;
            // Copying the bytes avoids treating the byte buffer as an array of float.
            std::memcpy(image->Bits + i, &value, 4);
        }
    const Bytes file = Save(image.Get(), false);
    ASSERT_GE(file.size(), 54u);
    EXPECT_EQ(U16At(file, 28), c.BitCount);
    const TLoaded r = Load(file);
    ASSERT_TRUE(r.Ok) << r.Error;
    // A plain 32-bit file loads as A8R8G8B8 only if some alpha byte is non-zero, so the fill
    // values above have to leave visible alpha.
    EXPECT_EQ(GetFormatName(r.Image->Format), GetFormatName(c.Loaded));
}

// Gray becomes Index8 even from 16 bits, sources with alpha become 32-bit, and the small colour
// formats R3G3B2 and X5R1G1B1 become 16-bit without alpha.
INSTANTIATE_TEST_SUITE_P(
    Sources, BitmapConvertToSavableTest,
    ::testing::Values(TSavableCase{"Gray8", F::Gray8, 8, F::Index8},
                      TSavableCase{"Gray16", F::Gray16, 8, F::Index8},
                      TSavableCase{"A8Gray8", F::A8Gray8, 32, F::A8R8G8B8},
                      TSavableCase{"R32F", F::R32F, 24, F::R8G8B8},
                      TSavableCase{"A32R32G32B32F", F::A32R32G32B32F, 32, F::A8R8G8B8},
                      TSavableCase{"R3G3B2", F::R3G3B2, 16, F::X1R5G5B5},
                      TSavableCase{"X5R1G1B1", F::X5R1G1B1, 16, F::X1R5G5B5},
                      TSavableCase{"R16G16B16", F::R16G16B16, 24, F::R8G8B8},
                      TSavableCase{"A16B16G16R16", F::A16B16G16R16, 32, F::A8R8G8B8},
                      TSavableCase{"Binary", F::Binary, 24, F::R8G8B8}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(BitmapConvertToSavable, GrayBecomesIndicesIntoAGrayPalette) {
    // The indices come back equal to the gray values, and entry 200 is gray 200, so the palette
    // maps each tested index to itself.
    TImageGuard image(ImageOfBytes(2, 1, F::Gray8, {200, 7}));
    const TLoaded r = Load(Save(image.Get(), true));
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(PixelBytes(r.Image.Get()), (Bytes{200, 7}));
    EXPECT_EQ(Color32(r.Image->Palette[200]), Color32(255, 200, 200, 200));
}

// ---- An independent decoder
// -------------------------------------------------------------------------

TEST(BitmapImageMagick, DecodesWhatTheHandlerWrites) {
    // An outside decoder can find a mistake that reader and writer share, which a round trip would
    // pass. Without the tool the test is skipped, not failed.
    if (!Kovrel::Test::ToolRuns({"convert", "-version"}))
        GTEST_SKIP() << "ImageMagick convert is not installed";
    struct TCase {
        F Format;
        bool Rle;
        double Tolerance;  // 16-bit fields may be widened with rounding there
    };
    // Not the 4-4-4 layouts and not 16-bit alpha: that decoder widens 4-bit fields by x16
    // (15 becomes 240) and misreads 16-bit alpha.
    for (const TCase& c :
         {TCase{F::Index8, true, 0}, TCase{F::Index8, false, 0}, TCase{F::R5G6B5, false, 2},
          TCase{F::X1R5G5B5, false, 2}, TCase{F::R8G8B8, false, 0}, TCase{F::A8R8G8B8, false, 0}}) {
        SCOPED_TRACE(GetFormatName(c.Format) + (c.Rle ? " RLE" : ""));
        // Thirteen pixels need row padding at 8, 16 and 24 bits, so the other decoder also checks
        // the stride.
        TImageGuard image(RoundTripImage({"", c.Format, 13, 6}));
        const std::string bmp = Kovrel::Test::UniqueTempPath("oracle.bmp");
        const std::string pam = Kovrel::Test::UniqueTempPath("oracle.pam");
        Kovrel::Test::WriteFileBytes(bmp, Save(image.Get(), c.Rle));
        std::string output;
        // Asking for 16 bits per sample keeps the tool's output from losing precision before the
        // comparison.
        const int code =
            Platform::RunProcess({"convert", bmp, "-depth", "16", "pam:" + pam}, {}, output);
        const auto decoded = Kovrel::Test::ReadPamPicture(pam);
        // Both files are removed before the first assertion, because a failed ASSERT leaves the
        // test at once and would leave them behind.
        std::remove(bmp.c_str());
        std::remove(pam.c_str());
        // Checked before the decoded picture, so that a failed conversion shows the tool's own
        // output.
        ASSERT_EQ(code, 0) << output;
        ASSERT_TRUE(decoded.has_value());
        const auto ours = Kovrel::Test::PictureOfImage(image.Get());
        ASSERT_TRUE(ours.has_value());
        const auto difference = Kovrel::Test::PictureDifference(*ours, *decoded);
        ASSERT_TRUE(difference.has_value());
        EXPECT_LE(*difference, c.Tolerance);
    }
}

// Adds the shared format checks with the sample files. The formats listed are the same nine that
// the first test expects from GetSavableFormats, so a new savable format belongs in both places.
KOVREL_FORMAT_CONFORMANCE(Bitmap, "bmp", Test::SampleFiles({"data/sample.bmp", "data/bmp/*.bmp"}),
                          F::Index8, F::R5G6B5, F::A1R5G5B5, F::A4R4G4B4, F::X1R5G5B5, F::X4R4G4B4,
                          F::R8G8B8, F::A8R8G8B8, F::X8R8G8B8);

}  // namespace
}  // namespace Kovrel
