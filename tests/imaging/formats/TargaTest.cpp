/*
 * Tests the Targa handler by building small files byte by byte, loading them and comparing format,
 * pixels and palette, then by saving images and checking the bytes and the reload. TTga and Build
 * make the input, Load and Save wrap one handler call each, and tables of cases drive the
 * parameterised tests. Later parts compare with sample files and with outside decoders, skipping a
 * decoder that is not installed, and run the program once. The registered handler's RLE option
 * outlives a test, so the test that changes it sets it back; Save sets compression on a handler of
 * its own.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/ImagingFileFormat.h"
#include "imaging/ImagingIO.h"
#include "imaging/ImagingOperations.h"
#include "imaging/formats/ImagingTarga.h"
#include "tests/imaging/formats/PamReference.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/FileFormatTesting.h"
#include "tests/support/FormatConformance.h"
#include "tests/support/TestSupport.h"

namespace Kovrel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using F = TPixelFormat;
using Kovrel::Test::TByteBuilder;

// ---- Building files ---------------------------------------------------------------------------

struct TTga {
    // The defaults describe one uncompressed 24-bit pixel, top row first, so a test sets only the
    // fields it is about. Nothing makes the fields agree with the data, which lets a test declare
    // a size or map length that the bytes do not match.
    std::uint8_t ColorMapType = 0;
    // 1 is colour-mapped, 2 true colour and 3 grey; 9, 10 and 11 are the same three run-length
    // packed, and 0 means no image.
    std::uint8_t Type = 2;
    std::uint16_t MapOrigin = 0;
    std::uint16_t MapLength = 0;
    std::uint8_t MapEntrySize = 0;
    std::uint16_t Width = 1;
    std::uint16_t Height = 1;
    std::uint8_t Depth = 24;
    // Bit 0x20 puts the top row first, bit 0x10 means right to left, and the low four bits count
    // the alpha bits.
    std::uint8_t Descriptor = 0x20;
    Bytes Id, Map, Pixels, Tail;
};

// The fields before Id add up to 18 bytes, which the offsets 16, 17 and 18 in the saving tests
// rely on. The id length is taken from Id itself, and the two zero words are the image origin.
Bytes Build(const TTga& t) {
    return TByteBuilder()
        .U8(static_cast<std::uint32_t>(t.Id.size()))
        .U8(t.ColorMapType)
        .U8(t.Type)
        .U16LE(t.MapOrigin)
        .U16LE(t.MapLength)
        .U8(t.MapEntrySize)
        .U16LE(0)
        .U16LE(0)
        .U16LE(t.Width)
        .U16LE(t.Height)
        .U8(t.Depth)
        .U8(t.Descriptor)
        .Append(t.Id)
        .Append(t.Map)
        .Append(t.Pixels)
        .Append(t.Tail)
        .Bytes();
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Low byte first, as 16-bit pixels and map entries are stored: 0x7C00 becomes 00 7C.
Bytes Words(std::initializer_list<std::uint16_t> words) {
    TByteBuilder b;
    for (const std::uint16_t w : words) b.U16LE(w);
    return b.Bytes();
}

using TLoaded = Kovrel::Test::TLoadedImage;

// The result carries Ok, Raised and Error besides the image, so a test can tell a load that
// returns false from one that throws.
TLoaded Load(const Bytes& bytes) {
    return Kovrel::Test::LoadImageFromBytes<TTargaFileFormat>(bytes);
}

Bytes Save(const TImageData& image, bool rle) {
    const auto format = CreateFileFormat<TTargaFileFormat>();
    format->SetUseRLE(rle);
    return Kovrel::Test::SaveToBytes(*format, TDynImageDataArray{image});
}

using Kovrel::Test::ImageOfBytes;
using Kovrel::Test::PixelBytes;

// ---- Identity and content test ----------------------------------------------------------------

TEST(TargaFormat, LoadsAndSavesOneImageUncompressedByDefault) {
    {
        const auto tga = CreateFileFormat<TTargaFileFormat>();
        EXPECT_TRUE(tga->CanLoad());
        EXPECT_TRUE(tga->CanSave());
        EXPECT_FALSE(tga->IsMultiImage());
        EXPECT_EQ(tga->GetSavableFormats(),
                  (TPixelFormats{F::Index8, F::Gray8, F::A1R5G5B5, F::R8G8B8, F::A8R8G8B8}));
        EXPECT_FALSE(tga->UseRLE());
    }
    // The option must reach the instance that the registry hands out, so that one is looked up by
    // extension and asked after SetOption.
    auto* registered = dynamic_cast<TTargaFileFormat*>(FindFormatByExt("tga"));
    ASSERT_NE(registered, nullptr);
    EXPECT_EQ(GetOption(kOptionTargaRLE), 0);
    ASSERT_TRUE(SetOption(kOptionTargaRLE, 1));
    EXPECT_TRUE(registered->UseRLE());
    // The registered handler lives on after this test, so the option goes back to 0 for tests that
    // run later in the process.
    ASSERT_TRUE(SetOption(kOptionTargaRLE, 0));
}

struct THeaderCase {
    const char* Name;
    std::uint8_t Type, Depth, MapEntrySize;
    bool Accepted;
};

class TargaTestDataTest : public ::testing::TestWithParam<THeaderCase> {};

// Just the header is built, without map or pixels, so the answer rests on the header fields. The
// colour map type stays 0 even for type 1, and that is accepted.
TEST_P(TargaTestDataTest, AcceptsOnlyKnownTypesDepthsAndEntrySizes) {
    const THeaderCase& c = GetParam();
    TTga t;
    t.Type = c.Type;
    t.Depth = c.Depth;
    t.MapEntrySize = c.MapEntrySize;
    const auto r = Kovrel::Test::RunTestData<TTargaFileFormat>(Build(t));
    EXPECT_EQ(r.Accepted, c.Accepted);
    // The stream must be back at its start, because whoever reads the file next needs the same
    // bytes again.
    EXPECT_EQ(r.PositionAfter, 0);
}

// Passing here does not mean that a file loads: type 3 with 1 bit is accepted by this test and
// turned down by the loader in the Bits1 row of the reject tests.
INSTANTIATE_TEST_SUITE_P(
    Header, TargaTestDataTest,
    ::testing::Values(THeaderCase{"Rgb24", 2, 24, 0, true}, THeaderCase{"Rle32", 10, 32, 0, true},
                      THeaderCase{"NoImage", 0, 8, 0, true}, THeaderCase{"Mapped", 1, 8, 24, true},
                      THeaderCase{"RleGray", 11, 8, 0, true}, THeaderCase{"Bits1", 3, 1, 0, true},
                      THeaderCase{"Entries15", 1, 8, 15, true},
                      THeaderCase{"Type4", 4, 24, 0, false},
                      THeaderCase{"Type12", 12, 24, 0, false},
                      THeaderCase{"Depth12", 2, 12, 0, false},
                      THeaderCase{"Entries8", 1, 8, 8, false}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(TargaTestData, NeedsEighteenBytes) {
    Bytes header = Build(TTga{});
    header.resize(17);
    EXPECT_FALSE(Kovrel::Test::RunTestData<TTargaFileFormat>(header).Accepted);
}

// ---- Types, depths and orientations -----------------------------------------------------------

// A 3 x 2 picture in each layout: the stored bytes of its top and bottom row.
struct TLayoutCase {
    const char* Name;
    std::uint8_t Type, Depth, AlphaBits;
    F Format;
    Bytes Top, Bottom;  // the pixel rows as the image holds them
};

// Bits is joined with the layout's AlphaBits by OR. 0x30 adds the right-to-left bit to a top-down
// file, and the pixels must still come out in stored order.
struct TOrientation {
    const char* Name;
    std::uint8_t Bits;
};

class TargaLayoutTest : public ::testing::TestWithParam<std::tuple<TLayoutCase, TOrientation>> {};

// The map of the colour-mapped cases: entries 0..3.
const Bytes kMap24 = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};

TEST_P(TargaLayoutTest, LoadsTopRowFirst) {
    const auto& [c, orientation] = GetParam();
    TTga t;
    t.Type = c.Type;
    t.Depth = c.Depth;
    t.Width = 3;
    t.Height = 2;
    t.Descriptor = static_cast<std::uint8_t>(orientation.Bits | c.AlphaBits);
    if (c.Format == F::Index8) {
        t.ColorMapType = 1;
        t.MapLength = 4;
        t.MapEntrySize = 24;
        t.Map = kMap24;
    }
    // The whole descriptor byte is compared with 31, not just bit 0x20. The alpha counts in
    // kLayouts are at most 8, so BottomUp stays below 31, while 0x20 and 0x30 lie above it.
    const bool bottomUp = t.Descriptor < 31;
    const Bytes stored = bottomUp ? Cat({c.Bottom, c.Top}) : Cat({c.Top, c.Bottom});
    if (c.Type >= 9) {
        // One raw packet across both rows.
        const std::size_t bpp = c.Top.size() / 3;
        // The count is in pixels, hence the division by bpp: six pixels give the byte 5 at any
        // depth, and its clear top bit marks a raw packet.
        t.Pixels = Cat({{static_cast<std::uint8_t>(stored.size() / bpp - 1)}, stored});
    } else {
        t.Pixels = stored;
    }
    const TLoaded r = Load(Build(t));
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(GetFormatName(r.Image->Format), GetFormatName(c.Format));
    EXPECT_EQ(PixelBytes(r.Image.Get()), Cat({c.Top, c.Bottom}));
    if (c.Format == F::Index8) {
        // Entry 1 is stored as 40, 50, 60, blue first, so it comes out as red 60, green 50, blue
        // 40 and opaque. Entry 4 lies past the four stored ones and is zero, alpha included.
        EXPECT_EQ(Color32(r.Image->Palette[1]), Color32(255, 60, 50, 40));
        EXPECT_EQ(Color32(r.Image->Palette[4]), 0u);
    }
}

// Both uncompressed Rgb16 rows declare one alpha bit: 0x8000 has the top bit set and yields
// A1R5G5B5, while 0x7000 leaves it clear and yields X1R5G5B5. Type 0 loads as raw true colour, and
// type 2 with 8 bits as grey.
const std::vector<TLayoutCase> kLayouts = {
    {"Mapped8", 1, 8, 0, F::Index8, {0, 1, 2}, {3, 2, 1}},
    {"Gray8", 3, 8, 0, F::Gray8, {5, 6, 7}, {8, 9, 10}},
    {"GrayAlpha16", 3, 16, 8, F::A8Gray8, {5, 255, 6, 0, 7, 128}, {8, 1, 9, 2, 10, 3}},
    {"Rgb15", 2, 15, 0, F::X1R5G5B5, Words({0x7FFF, 0x1234, 0x0001}), Words({2, 3, 4})},
    {"Rgb16TopBitUsed", 2, 16, 1, F::A1R5G5B5, Words({0x8000, 1, 2}), Words({3, 4, 5})},
    {"Rgb16TopBitUnused", 2, 16, 1, F::X1R5G5B5, Words({0x7000, 1, 2}), Words({3, 4, 5})},
    {"Rgb24", 2, 24, 0, F::R8G8B8, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {9, 8, 7, 6, 5, 4, 3, 2, 1}},
    {"Rgb32",
     2,
     32,
     8,
     F::A8R8G8B8,
     {1, 2, 3, 0, 4, 5, 6, 7, 8, 9, 10, 11},
     {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2}},
    {"NoImageTypeReadRaw",
     0,
     24,
     0,
     F::R8G8B8,
     {1, 2, 3, 4, 5, 6, 7, 8, 9},
     {9, 8, 7, 6, 5, 4, 3, 2, 1}},
    {"TrueColourOf8BitsIsGray", 2, 8, 0, F::Gray8, {5, 6, 7}, {8, 9, 10}},
    {"RleMapped8", 9, 8, 0, F::Index8, {0, 1, 2}, {3, 2, 1}},
    {"RleGray8", 11, 8, 0, F::Gray8, {5, 6, 7}, {8, 9, 10}},
    {"RleGrayAlpha16", 11, 16, 8, F::A8Gray8, {5, 255, 6, 0, 7, 128}, {8, 1, 9, 2, 10, 3}},
    {"RleRgb16", 10, 16, 1, F::A1R5G5B5, Words({0x8000, 1, 2}), Words({3, 4, 5})},
    {"RleRgb24", 10, 24, 0, F::R8G8B8, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {9, 8, 7, 6, 5, 4, 3, 2, 1}},
    {"RleRgb32",
     10,
     32,
     8,
     F::A8R8G8B8,
     {1, 2, 3, 0, 4, 5, 6, 7, 8, 9, 10, 11},
     {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2}},
};

// Each of the 16 layouts runs with each of the three orientations, and the expected image is the
// same for all three.
INSTANTIATE_TEST_SUITE_P(
    Layouts, TargaLayoutTest,
    ::testing::Combine(::testing::ValuesIn(kLayouts),
                       ::testing::Values(TOrientation{"BottomUp", 0x00},
                                         TOrientation{"TopDown", 0x20},
                                         TOrientation{"RightToLeftIgnored", 0x30})),
    [](const auto& row) {
        return std::string(std::get<0>(row.param).Name) + std::get<1>(row.param).Name;
    });

// The value right at the limit used in TargaLayoutTest. Read bottom-up, the two one-pixel rows
// would come out as 4, 5, 6, 1, 2, 3.
TEST(TargaOrientation, DescriptorsFrom31AreTakenAsStored) {
    // 31: alpha bits 15 and the bottom-up bit clear, read as top-down nonetheless.
    TTga t;
    t.Height = 2;
    t.Descriptor = 31;
    t.Pixels = {1, 2, 3, 4, 5, 6};
    const TLoaded r = Load(Build(t));
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(PixelBytes(r.Image.Get()), (Bytes{1, 2, 3, 4, 5, 6}));
}

// 0x84 is 4 + 1 = 5 sevens: three fill the first row and two go into the second. The raw packet
// then gives that row's third pixel and the whole last row, so the decoder must not start anew at
// a row's end.
TEST(TargaRle, PacketsRunAcrossRows) {
    TTga t;
    t.Type = 11;
    t.Depth = 8;
    t.Width = 3;
    t.Height = 3;
    // A run of 5 from the first row into the second, then a raw packet of 4.
    t.Pixels = {0x84, 7, 3, 1, 2, 3, 4};
    const TLoaded r = Load(Build(t));
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(PixelBytes(r.Image.Get()), (Bytes{7, 7, 7, 7, 7, 1, 2, 3, 4}));
}

TEST(TargaRle, ReadsAsMuchDataAsThePixelsCanNeed) {
    // One packet per pixel: twice the image's bytes, as netpbm's writer does for noise.
    TTga t;
    t.Type = 11;
    t.Depth = 8;
    t.Width = 40;
    t.Height = 10;
    Bytes expected;
    // 400 pixels make 800 bytes of packets; a loader that read just the image's own 400 bytes
    // would run dry after 200 pixels.
    for (std::uint32_t i = 0; i < 400; ++i) {
        t.Pixels.push_back(0);
        t.Pixels.push_back(static_cast<std::uint8_t>(i * 7));
        expected.push_back(static_cast<std::uint8_t>(i * 7));
    }
    const TLoaded r = Load(Build(t));
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(PixelBytes(r.Image.Get()), expected);
}

// ---- Colour maps ------------------------------------------------------------------------------

struct TMapCase {
    const char* Name;
    std::uint8_t Type;
    std::uint16_t Origin, Length;
    std::uint8_t EntrySize;
    Bytes Map;
    std::vector<std::pair<int, TColor32>> Expected;  // palette entries
};

class TargaColorMapTest : public ::testing::TestWithParam<TMapCase> {};

TEST_P(TargaColorMapTest, FillsThePaletteAndReadsThePixelsAfterTheMap) {
    const TMapCase& c = GetParam();
    TTga t;
    t.ColorMapType = 1;
    t.Type = c.Type;
    t.Depth = c.Type == 1 ? 8 : 24;
    t.MapOrigin = c.Origin;
    t.MapLength = c.Length;
    t.MapEntrySize = c.EntrySize;
    t.Map = c.Map;
    // The pixel comes directly after the map, so reading the right value shows that exactly the
    // map's bytes were passed over. Index 3 comes back as stored even when the map has fewer
    // entries.
    t.Pixels = c.Type == 1 ? Bytes{3} : Bytes{1, 2, 3};
    const TLoaded r = Load(Build(t));
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(PixelBytes(r.Image.Get()), t.Pixels);
    for (const auto& [index, color] : c.Expected)
        EXPECT_EQ(Color32(r.Image->Palette[index]), color) << "entry " << index;
}

// Entry i is blue i, green 1, red 2, so its blue value tells where a palette colour came from:
// entry 15 loads as 0xFF02010F. Past 255 the value wraps, and entry 256 starts again at 0.
Bytes Entries24(std::size_t count) {
    Bytes map;
    for (std::size_t i = 0; i < count; ++i)
        map.insert(map.end(), {static_cast<std::uint8_t>(i), 1, 2});
    return map;
}

// Five-bit fields are shifted left by 3, so 31 becomes 0xF8. When no 16-bit entry has its top bit
// set, the entries load opaque; once one has it, an entry without it is transparent, as 0x03E0
// shows in the two Entries16 rows. With 15-bit entries the top bit is ignored. Length300 fills the
// palette to 255, and the pixel is still found after all 900 map bytes.
INSTANTIATE_TEST_SUITE_P(
    Maps, TargaColorMapTest,
    ::testing::Values(TMapCase{"Entries24Length16",
                               1,
                               0,
                               16,
                               24,
                               Entries24(16),
                               {{0, 0xFF020100u}, {15, 0xFF02010Fu}, {16, 0u}, {255, 0u}}},
                      TMapCase{"FirstEntryIndex",
                               1,
                               2,
                               2,
                               24,
                               Entries24(2),
                               {{0, 0u}, {2, 0xFF020100u}, {3, 0xFF020101u}, {4, 0u}}},
                      TMapCase{"Entries16Opaque",
                               1,
                               0,
                               3,
                               16,
                               Words({0x7C00, 0x03E0, 0x001F}),
                               {{0, 0xFFF80000u}, {1, 0xFF00F800u}, {2, 0xFF0000F8u}}},
                      TMapCase{"Entries16AlphaBit",
                               1,
                               0,
                               2,
                               16,
                               Words({0xFC00, 0x03E0}),
                               {{0, 0xFFF80000u}, {1, 0x0000F800u}}},
                      TMapCase{"Entries15",
                               1,
                               0,
                               2,
                               15,
                               Words({0xFC00, 0x0001}),
                               {{0, 0xFFF80000u}, {1, 0xFF000008u}}},
                      TMapCase{"Entries32", 1, 0, 1, 32, {1, 2, 3, 4}, {{0, 0x04030201u}}},
                      TMapCase{"Length300", 1, 0, 300, 24, Entries24(300), {{255, 0xFF0201FFu}}},
                      TMapCase{"OriginPast255", 1, 300, 2, 24, Entries24(2), {{0, 0u}}},
                      // A map in a true-colour file is read past.
                      TMapCase{"MapInTrueColour", 2, 0, 4, 24, Entries24(4), {}},
                      TMapCase{"Map32InTrueColour", 2, 0, 5, 32, Bytes(20, 9), {}}),
    [](const auto& row) { return std::string(row.param.Name); });

// ---- Alpha ------------------------------------------------------------------------------------

struct TAlphaCase {
    const char* Name;
    std::uint8_t Type, Depth, Descriptor;
    Bytes Pixels;
    F Format;
};

class TargaAlphaTest : public ::testing::TestWithParam<TAlphaCase> {};

TEST_P(TargaAlphaTest, KeepsAlphaThatIsDeclaredOrUsed) {
    const TAlphaCase& c = GetParam();
    TTga t;
    t.Type = c.Type;
    t.Depth = c.Depth;
    t.Width = 2;
    t.Descriptor = c.Descriptor;
    t.Pixels = c.Pixels;
    const TLoaded r = Load(Build(t));
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(GetFormatName(r.Image->Format), GetFormatName(c.Format));
}

// At 32 bits and for grey with alpha, a declared count (0x28) keeps the alpha even when it is zero
// all over. Undeclared alpha (0x20) is dropped when it is all zero, and the single 9 in
// Rgb32UndeclaredUsed is enough to keep it. 16-bit colour goes by the pixels: 0x21 declares one
// bit, yet clear top bits give X1R5G5B5.
INSTANTIATE_TEST_SUITE_P(
    Rules, TargaAlphaTest,
    ::testing::Values(
        TAlphaCase{"Rgb32UndeclaredZero", 2, 32, 0x20, {1, 2, 3, 0, 4, 5, 6, 0}, F::X8R8G8B8},
        TAlphaCase{"Rgb32UndeclaredUsed", 2, 32, 0x20, {1, 2, 3, 0, 4, 5, 6, 9}, F::A8R8G8B8},
        TAlphaCase{"Rgb32DeclaredZero", 2, 32, 0x28, {1, 2, 3, 0, 4, 5, 6, 0}, F::A8R8G8B8},
        TAlphaCase{"Rgb16TopBitsClear", 2, 16, 0x21, Words({0x7FFF, 0}), F::X1R5G5B5},
        TAlphaCase{"GrayAlphaUndeclaredZero", 3, 16, 0x20, {1, 0, 2, 0}, F::Gray8},
        TAlphaCase{"GrayAlphaDeclaredZero", 3, 16, 0x28, {1, 0, 2, 0}, F::A8Gray8}),
    [](const auto& row) { return std::string(row.param.Name); });

// ---- Trailer ----------------------------------------------------------------------------------

const Bytes kExtensionArea = TByteBuilder().U16LE(495).Fill(493, 0x2A).Bytes();
// 26 bytes: two 4-byte offsets, the 16-character signature, a full stop and a zero. The first
// offset is 18 with or without an extension area before the footer, and the tests expect the
// stream just after the footer in both cases.
const Bytes kFooter =
    TByteBuilder().U32LE(18).U32LE(0).Text("TRUEVISION-XFILE").Text(".").U8(0).Bytes();

struct TTrailerCase {
    const char* Name;
    std::uint8_t Type;
    Bytes Pixels, Tail;
    std::size_t Left;  // bytes of the tail after the stream's position
};

class TargaTrailerTest : public ::testing::TestWithParam<TTrailerCase> {};

TEST_P(TargaTrailerTest, LeavesTheStreamJustAfterTheFile) {
    const TTrailerCase& c = GetParam();
    TTga t;
    t.Type = c.Type;
    t.Depth = 8;
    t.Width = 3;
    t.Pixels = c.Pixels;
    t.Tail = c.Tail;
    const Bytes file = Build(t);
    TMemoryStream stream(file);
    TImageArrayGuard images;
    const auto format = CreateFileFormat<TTargaFileFormat>();
    ASSERT_TRUE(format->LoadFromStream(stream, images.Get()));
    EXPECT_EQ(PixelBytes(images.Get()[0]), (Bytes{1, 2, 3}));
    // What is left must be just the bytes after the picture's own, so other data can follow a
    // Targa in one stream. For ExtensionAndFooter these are the 3 junk bytes behind 495 + 26 bytes
    // of trailer.
    EXPECT_EQ(stream.Size() - stream.Position(), static_cast<std::int32_t>(c.Left));
}

const Bytes kJunk = {0x5A, 0x5B, 0x5C};

// FooterCut has 20 of the 26 footer bytes, and all 20 must be left unread. OneByte holds 0xEF, the
// low byte of the extension area's size word (495 is 0x01EF), and half a word must not count as
// the start of that area. RleThenJunk leaves 2 + 3 bytes, because the packet 0x81, 7 comes after
// the last pixel.
INSTANTIATE_TEST_SUITE_P(
    Tails, TargaTrailerTest,
    ::testing::Values(
        TTrailerCase{"Nothing", 3, {1, 2, 3}, {}, 0}, TTrailerCase{"Junk", 3, {1, 2, 3}, kJunk, 3},
        TTrailerCase{"ExtensionAndFooter", 3, {1, 2, 3}, Cat({kExtensionArea, kFooter, kJunk}), 3},
        TTrailerCase{"FooterAlone", 3, {1, 2, 3}, Cat({kFooter, kJunk}), 3},
        TTrailerCase{"FooterCut", 3, {1, 2, 3}, Bytes(kFooter.begin(), kFooter.begin() + 20), 20},
        TTrailerCase{"OneByte", 3, {1, 2, 3}, {0xEF}, 1},
        TTrailerCase{"RleThenFooter", 11, {2, 1, 2, 3}, Cat({kFooter, kJunk}), 3},
        // The decoder reads ahead and gives back what it did not use.
        TTrailerCase{"RleThenJunk", 11, {2, 1, 2, 3}, Cat({Bytes{0x81, 7}, kJunk}), 5}),
    [](const auto& row) { return std::string(row.param.Name); });

// ---- Rejected files ---------------------------------------------------------------------------

struct TRejectCase {
    const char* Name;
    TTga File;
    const char* Message;  // "": false without an error
};

class TargaRejectTest : public ::testing::TestWithParam<TRejectCase> {};

TEST_P(TargaRejectTest, FailsCleanly) {
    const TRejectCase& c = GetParam();
    const TLoaded r = Load(Build(c.File));
    EXPECT_FALSE(r.Ok);
    // This line tells the two ways of failing apart. With an empty Message the search below
    // matches any text, so nothing else would notice an unexpected error.
    EXPECT_EQ(r.Raised, c.Message[0] != '\0') << r.Error;
    EXPECT_NE(r.Error.find(c.Message), std::string::npos) << r.Error;
}

// Twelve bytes are just enough for 2 x 2 pixels at 24 bits, so the small rows fail for their type,
// depth or size and not for lack of data. For the large rows the same twelve are far too few.
TTga Sized(std::uint16_t width, std::uint16_t height, std::uint8_t type = 2,
           std::uint8_t depth = 24) {
    TTga t;
    t.Width = width;
    t.Height = height;
    t.Type = type;
    t.Depth = depth;
    t.Pixels = Bytes(12, 1);
    return t;
}

// 32767 x 32767 x 4 bytes is about 4.29 billion, past a signed 32-bit size. RawFromTinyData wants
// 400 million bytes. RleFromTinyData wants 100 million pixels, while twelve bytes hold at most six
// run packets of 128, or 768 pixels.
INSTANTIATE_TEST_SUITE_P(
    Files, TargaRejectTest,
    ::testing::Values(
        TRejectCase{"Width0", Sized(0, 2), ""}, TRejectCase{"Height0", Sized(2, 0), ""},
        TRejectCase{"WidthAboveSigned16", Sized(0x8000, 2), ""},
        TRejectCase{"Height65535", Sized(2, 0xFFFF), ""},
        TRejectCase{"Bits1", Sized(2, 2, 3, 1), ""},
        TRejectCase{"Mapped16", Sized(2, 2, 1, 16), ""},
        TRejectCase{"RleMapped24", Sized(2, 2, 9, 24), ""},
        TRejectCase{"Gray24", Sized(2, 2, 3, 24), ""},
        TRejectCase{"TooLargeForABuffer", Sized(32767, 32767, 2, 32),
                    "exceeds the buffer size limit"},
        TRejectCase{"RawFromTinyData", Sized(20000, 20000, 3, 8), "needs far more data"},
        TRejectCase{"RleFromTinyData", Sized(10000, 10000, 11, 8), "needs far more data"}),
    [](const auto& row) { return std::string(row.param.Name); });

// 3 x 2 pixels at 24 bits need 18 bytes; 4 are there, so 14 zeros follow. Unlike the TinyData
// rows, a small shortfall still loads.
TEST(TargaTruncation, MissingPixelsStayZero) {
    TTga t = Sized(3, 2);
    // With the top row first, the four bytes land at the start of the image; bottom-up they would
    // land in its last row.
    t.Descriptor = 0x20;
    t.Pixels = {1, 2, 3, 4};
    const TLoaded r = Load(Build(t));
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(PixelBytes(r.Image.Get()), Cat({{1, 2, 3, 4}, Bytes(14, 0)}));
}

// ---- Saving -----------------------------------------------------------------------------------

struct TSaveCase {
    const char* Name;
    F Format;
    bool Rle;
    std::uint8_t MapType, Type, EntrySize, Depth, Descriptor;
    std::uint16_t MapLength;
};

class TargaSaveTest : public ::testing::TestWithParam<TSaveCase> {};

TEST_P(TargaSaveTest, WritesTheHeaderOfTheFormat) {
    const TSaveCase& c = GetParam();
    TImageGuard image(ImageOfBytes(5, 3, c.Format, {}));
    // i / 4 gives four equal bytes in a row, so the one-byte formats get runs to pack.
    for (std::int32_t i = 0; i < image->Size; ++i)
        image->Bits[i] = static_cast<std::uint8_t>(i / 4);
    if (image->Palette != nullptr)
        for (int i = 0; i < 256; ++i)
            image->Palette[i] = {static_cast<std::uint8_t>(i), 7,
                                 static_cast<std::uint8_t>(255 - i), 9};
    const Bytes file = Save(image.Get(), c.Rle);
    ASSERT_GE(file.size(), 18u);
    const Bytes expected = TByteBuilder()
                               .U8(0)
                               .U8(c.MapType)
                               .U8(c.Type)
                               .U16LE(0)
                               .U16LE(c.MapLength)
                               .U8(c.EntrySize)
                               .U32LE(0)
                               .U16LE(5)
                               .U16LE(3)
                               .U8(c.Depth)
                               .U8(c.Descriptor)
                               .Bytes();
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 18), expected);
    if (c.MapType == 1) {
        // Blue, green, red; the alpha of the palette is left out.
        EXPECT_EQ(Bytes(file.begin() + 18, file.begin() + 24), (Bytes{0, 7, 255, 1, 7, 254}));
    }
    // For Index8 the map takes 256 x 3 = 768 bytes, so the pixels begin at 786; for the other
    // formats they begin at 18. Uncompressed, the rest must be exactly the image, which means that
    // no trailer is written.
    const std::size_t data = file.size() - 18 - c.MapLength * 3u;
    if (!c.Rle) {
        EXPECT_EQ(data, static_cast<std::size_t>(image->Size));
    }
    const TLoaded back = Load(file);
    ASSERT_TRUE(back.Ok) << back.Error;
    // The bytes are compared and not the format: the A1R5G5B5 words made above all have a clear
    // top bit, so that file loads as X1R5G5B5.
    EXPECT_EQ(PixelBytes(back.Image.Get()), PixelBytes(image.Get()));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, TargaSaveTest,
    ::testing::Values(TSaveCase{"Index8", F::Index8, false, 1, 1, 24, 8, 0x20, 256},
                      TSaveCase{"Index8Rle", F::Index8, true, 1, 9, 24, 8, 0x20, 256},
                      TSaveCase{"Gray8", F::Gray8, false, 0, 3, 0, 8, 0x20, 0},
                      TSaveCase{"Gray8Rle", F::Gray8, true, 0, 11, 0, 8, 0x20, 0},
                      TSaveCase{"A1R5G5B5", F::A1R5G5B5, false, 0, 2, 0, 16, 0x21, 0},
                      TSaveCase{"R8G8B8", F::R8G8B8, false, 0, 2, 0, 24, 0x20, 0},
                      TSaveCase{"R8G8B8Rle", F::R8G8B8, true, 0, 10, 0, 24, 0x20, 0},
                      TSaveCase{"A8R8G8B8", F::A8R8G8B8, false, 0, 2, 0, 32, 0x28, 0},
                      TSaveCase{"A8R8G8B8Rle", F::A8R8G8B8, true, 0, 10, 0, 32, 0x28, 0}),
    [](const auto& row) { return std::string(row.param.Name); });

struct TConvertCase {
    const char* Name;
    F Source;
    std::uint8_t Depth, Descriptor;
    // The format after reloading, which the loader picks from the header and, for 16 bits, from
    // the pixels too.
    F Loaded;
};

class TargaConvertToSavableTest : public ::testing::TestWithParam<TConvertCase> {};

TEST_P(TargaConvertToSavableTest, WritesTheFormatOfTheTable) {
    const TConvertCase& c = GetParam();
    TImageGuard image(ImageOfBytes(4, 2, c.Source, {}));
    const TFormatInfo* info = FindFormatInfo(c.Source);
    for (std::int32_t i = 0; i < image->Size; ++i)
        image->Bits[i] = static_cast<std::uint8_t>(i * 29);
    // Bytes such as i * 29 could form huge or invalid floats, so both float sources, which have
    // 4-byte samples, get 0.75 throughout.
    if (info->IsFloatingPoint)
        for (std::int32_t i = 0; i + 4 <= image->Size; i += 4) {
            const float value = 0.75f;
            std::memcpy(image->Bits + i, &value, 4);
        }
    const Bytes file = Save(image.Get(), false);
    ASSERT_GE(file.size(), 18u);
    // Depth and descriptor are the last two header bytes. They show which format was written
    // without relying on the loader.
    EXPECT_EQ(file[16], c.Depth);
    EXPECT_EQ(file[17], c.Descriptor);
    const TLoaded r = Load(file);
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(GetFormatName(r.Image->Format), GetFormatName(c.Loaded));
}

INSTANTIATE_TEST_SUITE_P(
    Sources, TargaConvertToSavableTest,
    ::testing::Values(TConvertCase{"A8Gray8", F::A8Gray8, 32, 0x28, F::A8R8G8B8},
                      TConvertCase{"Gray16", F::Gray16, 8, 0x20, F::Gray8},
                      // Every alpha bit set, so it loads with its alpha.
                      TConvertCase{"R5G6B5", F::R5G6B5, 16, 0x21, F::A1R5G5B5},
                      TConvertCase{"X1R5G5B5", F::X1R5G5B5, 16, 0x21, F::A1R5G5B5},
                      TConvertCase{"X8R8G8B8", F::X8R8G8B8, 24, 0x20, F::R8G8B8},
                      TConvertCase{"A16R16G16B16", F::A16R16G16B16, 32, 0x28, F::A8R8G8B8},
                      TConvertCase{"R16G16B16", F::R16G16B16, 24, 0x20, F::R8G8B8},
                      TConvertCase{"R32F", F::R32F, 24, 0x20, F::R8G8B8},
                      TConvertCase{"A32R32G32B32F", F::A32R32G32B32F, 32, 0x28, F::A8R8G8B8}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(TargaSave, ConvertedR5G6B5HasEveryAlphaBitSet) {
    TImageGuard image(ImageOfBytes(2, 1, F::R5G6B5, Words({0xF800, 0x001F})));
    const Bytes file = Save(image.Get(), false);
    // Red 0xF800 moves down to 0x7C00 and gains the alpha bit 0x8000, making 0xFC00; blue 0x001F
    // becomes 0x801F. Without that bit the file would load as X1R5G5B5.
    EXPECT_EQ(Bytes(file.begin() + 18, file.end()), Words({0xFC00, 0x801F}));
}

TEST(TargaSave, RleRowsAsTheirPacketsSay) {
    Bytes row(330);
    for (std::size_t i = 0; i < 130; ++i) row[i] = 7;
    for (std::size_t i = 0; i < 200; ++i) row[130 + i] = static_cast<std::uint8_t>(i);
    TImageGuard image(ImageOfBytes(330, 1, F::Gray8, row));
    const Bytes file = Save(image.Get(), true);
    // The row is 130 sevens and then 0 to 199, which joins the encoder cases RunsOf130 and Raw200.
    // The ramp starts with 0, so the run ends at pixel 130. 0x7F then takes pixels 130 to 257,
    // 0x46 takes 71 more up to 328, and the last pixel, 199, gets a packet of its own.
    Bytes expected = {0xFF, 7, 0x81, 7, 0x7F};
    expected.insert(expected.end(), row.begin() + 130, row.begin() + 258);
    expected.push_back(0x46);
    expected.insert(expected.end(), row.begin() + 258, row.begin() + 329);
    expected.insert(expected.end(), {0x00, row[329]});
    EXPECT_EQ(Bytes(file.begin() + 18, file.end()), expected);
}

TEST(TargaSave, RleOfOnePixelRowsTakesTwiceTheImage) {
    // Every row a packet of its own: the buffer must hold a packet byte per pixel.
    Bytes column(500);
    for (std::size_t i = 0; i < column.size(); ++i) column[i] = static_cast<std::uint8_t>(i * 3);
    TImageGuard image(ImageOfBytes(1, 500, F::Gray8, column));
    const Bytes file = Save(image.Get(), true);
    // 18 header bytes and 500 rows of 2 bytes. Encoded as one long row, the column would take 505
    // bytes (five packets of 128, 128, 128, 115 and 1 pixels), so the size also shows that packets
    // end with their row.
    EXPECT_EQ(file.size(), 18u + 1000u);
    const TLoaded back = Load(file);
    ASSERT_TRUE(back.Ok) << back.Error;
    EXPECT_EQ(PixelBytes(back.Image.Get()), column);
}

TEST(TargaSave, RefusesImagesTooLargeForTheFields) {
    TImageGuard image(ImageOfBytes(65536, 1, F::Gray8, {}));
    const auto format = CreateFileFormat<TTargaFileFormat>();
    TMemoryStream stream;
    try {
        // A width of 65536 needs 17 bits and would wrap to 0 in the 16-bit field. Both a false
        // return and an EImagingError pass, but the error must name the limit.
        EXPECT_FALSE(format->SaveToStream(stream, {image.Get()}));
    } catch (const EImagingError& e) {
        EXPECT_NE(std::string(e.Message()).find("65535"), std::string::npos) << e.Message();
    }
}

// ---- Files of other tools and other tools on ours ---------------------------------------------

const fs::path kDataDir = fs::path(KOVREL_SOURCE_DIR) / "tests" / "data" / "tga";

struct TSampleCase {
    const char* Name;
    F Format;
};

class TargaSampleTest : public ::testing::TestWithParam<TSampleCase> {};

// Name picks both the .tga to load and the .ref.pam to compare with. The match must be exact
// except for netpbm_cmap16: there 31 becomes 31 x 8 = 248 here and 255 in the reference, a
// difference of 7 within the 8 allowed.
TEST_P(TargaSampleTest, MatchesTheReferenceDecoder) {
    const TSampleCase& c = GetParam();
    const TLoaded r = Load(Kovrel::Test::ReadFileBytes(kDataDir / (std::string(c.Name) + ".tga")));
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(GetFormatName(r.Image->Format), GetFormatName(c.Format));
    // 5-bit colour map entries are widened by a shift here and by scaling there.
    EXPECT_TRUE(Kovrel::Test::MatchesPamFile(
        r.Image.Get(), (kDataDir / (std::string(c.Name) + ".ref.pam")).string(),
        c.Format == F::Index8 && std::string(c.Name) == "netpbm_cmap16" ? 8.0 : 0.0));
}

INSTANTIATE_TEST_SUITE_P(
    Tools, TargaSampleTest,
    ::testing::Values(TSampleCase{"im_rgb24", F::R8G8B8}, TSampleCase{"im_rgb24_rle", F::R8G8B8},
                      TSampleCase{"im_rgba32", F::A8R8G8B8}, TSampleCase{"im_index8", F::Index8},
                      TSampleCase{"im_gray8", F::Gray8}, TSampleCase{"im_gray8_rle", F::Gray8},
                      TSampleCase{"gm_rgb24", F::R8G8B8}, TSampleCase{"netpbm_rgb_rle", F::R8G8B8},
                      TSampleCase{"netpbm_rgb", F::R8G8B8}, TSampleCase{"netpbm_cmap", F::Index8},
                      TSampleCase{"netpbm_cmap16", F::Index8},
                      TSampleCase{"netpbm_gray_rle", F::Gray8},
                      TSampleCase{"pil_rgba_rle", F::A8R8G8B8},
                      TSampleCase{"pil_rgb_top", F::R8G8B8}, TSampleCase{"pil_index8", F::Index8},
                      TSampleCase{"pil_gray_alpha", F::A8Gray8},
                      TSampleCase{"pil_gray_alpha_rle", F::A8Gray8}),
    [](const auto& row) { return std::string(row.param.Name); });

struct TOracle {
    const char* Name;
    std::vector<std::string> Probe;
    TPixelFormats Reads;  // the formats it decodes as they are meant
    // Gives the command line that reads tga and leaves the decoded picture in ref. It is a plain
    // function pointer, so the lambdas in the table cannot capture anything.
    std::vector<std::string> (*Command)(const std::string& tga, const std::string& ref);
};

class TargaOracleTest : public ::testing::TestWithParam<TOracle> {};

TEST_P(TargaOracleTest, DecodesWhatTheHandlerWrites) {
    const TOracle& o = GetParam();
    if (!Kovrel::Test::ToolRuns(o.Probe)) GTEST_SKIP() << o.Name << " is not installed";
    for (const F format : {F::Index8, F::Gray8, F::R8G8B8, F::A8R8G8B8, F::A1R5G5B5}) {
        if (!o.Reads.Contains(format)) continue;
        for (const bool rle : {false, true}) {
            SCOPED_TRACE(GetFormatName(format) + (rle ? " RLE" : ""));
            TImageGuard image(ImageOfBytes(23, 7, format, {}));
            // Three equal bytes in each seven, with changing ones between, give the 8-bit rows
            // both run and raw packets to decode.
            for (std::int32_t i = 0; i < image->Size; ++i)
                image->Bits[i] = static_cast<std::uint8_t>(i % 7 < 3 ? 40 : i * 37 + i / 9);
            // Palette alpha is 255 because saved maps have three bytes per entry; another value
            // would be lost in the file and show up as a difference.
            if (image->Palette != nullptr)
                for (int i = 0; i < 256; ++i)
                    image->Palette[i] = {static_cast<std::uint8_t>(i),
                                         static_cast<std::uint8_t>(i * 5),
                                         static_cast<std::uint8_t>(255 - i), 255};
            const std::string tga = Kovrel::Test::UniqueTempPath("oracle.tga");
            const std::string ref = Kovrel::Test::UniqueTempPath("oracle.pam");
            Kovrel::Test::WriteFileBytes(tga, Save(image.Get(), rle));
            const Kovrel::Test::TRunResult run = Kovrel::Test::RunTool(o.Command(tga, ref));
            const auto decoded = Kovrel::Test::ReadPamPicture(ref);
            // The files go before the checks, since a failing ASSERT leaves the function at once
            // and would leave them behind.
            std::remove(tga.c_str());
            std::remove(ref.c_str());
            ASSERT_EQ(run.ExitCode, 0) << run.Stdout;
            ASSERT_TRUE(decoded.has_value());
            // The image as it was made is compared, not a reloaded one, so an error that the saver
            // and loader share would still show.
            const auto ours = Kovrel::Test::PictureOfImage(image.Get());
            ASSERT_TRUE(ours.has_value());
            const auto difference = Kovrel::Test::PictureDifference(*ours, *decoded);
            ASSERT_TRUE(difference.has_value());
            // 5-bit fields are widened by replication there and by x257 rounding here.
            EXPECT_LE(*difference, format == F::A1R5G5B5 ? 1.0 : 0.0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tools, TargaOracleTest,
    ::testing::Values(
        TOracle{
            "tgatoppm",
            {"sh", "-c", "command -v tgatoppm"},
            TPixelFormats{F::Index8, F::Gray8, F::R8G8B8},
            [](const std::string& tga, const std::string& ref) {
                // The paths are passed as $0 and $1 and not put into the script text, so spaces in
                // them do no harm. tgatoppm writes to standard output, hence the redirection.
                return std::vector<std::string>{"sh", "-c", "tgatoppm \"$0\" > \"$1\"", tga, ref};
            }},
        TOracle{"ImageMagick",
                {"convert-im6.q16", "-version"},
                TPixelFormats{F::Index8, F::Gray8, F::R8G8B8, F::A8R8G8B8, F::A1R5G5B5},
                [](const std::string& tga, const std::string& ref) {
                    return std::vector<std::string>{"convert-im6.q16", tga, "-depth", "8",
                                                    "PAM:" + ref};
                }},
        TOracle{"Pillow",
                {"/usr/bin/python3", "-c", "import PIL"},
                // It reads the alpha bit of 16-bit pixels as opaque.
                TPixelFormats{F::Index8, F::Gray8, F::R8G8B8, F::A8R8G8B8},
                [](const std::string& tga, const std::string& ref) {
                    // Converting to RGBA brings indexed and grey pictures into one layout, and the
                    // script writes the PAM header itself: im.size is (width, height) and fills
                    // the two %d. After -c the first path is argv[1], where sh counts it as $0.
                    return std::vector<std::string>{
                        "/usr/bin/python3", "-c",
                        "import sys\nfrom PIL import Image\n"
                        "im = Image.open(sys.argv[1]).convert('RGBA')\n"
                        "open(sys.argv[2], 'wb').write(b'P7\\nWIDTH %d\\nHEIGHT %d\\nDEPTH 4\\n"
                        "MAXVAL 255\\nTUPLTYPE RGB_ALPHA\\nENDHDR\\n' % im.size + im.tobytes())",
                        tga, ref};
                }}),
    [](const auto& row) { return std::string(row.param.Name); });

// ---- The program ------------------------------------------------------------------------------

TEST(TargaProgram, ResizesAScreenshotToHalfItsSize) {
    const fs::path dir = Kovrel::Test::UniqueTempPath("tgadir");
    fs::create_directories(dir);
    fs::copy_file(kDataDir / "im_rgb24_rle.tga", dir / "shot.tga");
    const Kovrel::Test::TRunResult run =
        Kovrel::Test::RunKovrel({"shot.tga", "-rs", "50%", "-f", "tga"}, dir.string());
    EXPECT_EQ(run.ExitCode, 0) << run.Stdout;
    std::vector<fs::path> written;
    // The directory belongs to this test alone, so the result is found as the one other file,
    // whatever name the program gives it.
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename() != "shot.tga") written.push_back(entry.path());
    ASSERT_EQ(written.size(), 1u) << run.Stdout;
    TImageGuard image;
    ASSERT_TRUE(LoadImageFromFile(written[0].string(), image.Get()));
    EXPECT_EQ(image->Width, 10);  // 19 x 13 at 50 %
    // The exact halves 9.5 and 6.5 both go up, to 10 and 7; rounding halves to even would make the
    // height 6.
    EXPECT_EQ(image->Height, 7);
    fs::remove_all(dir);
}

// These are the same five formats that the first test expects from GetSavableFormats, so a change
// to the savable set has to be made in both places.
KOVREL_FORMAT_CONFORMANCE(Targa, "tga", Kovrel::Test::SampleFiles({"data/tga/*.tga"}), F::Index8,
                          F::Gray8, F::A1R5G5B5, F::R8G8B8, F::A8R8G8B8);

}  // namespace
}  // namespace Kovrel
