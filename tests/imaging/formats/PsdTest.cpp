/*
 * Checks the PSD handler from both sides: files built by hand are loaded and compared with exact
 * pixel bytes, and files it saves are examined at fixed offsets, loaded again and given to other
 * programs. TPsd describes a file, Build turns it into bytes and Load passes them to the handler;
 * the other way round, MakeImage supplies pixels and Save returns the file. Samples are big-endian
 * in a file but in the machine's order in memory, so FloatsBE makes file data while Floats and
 * Words make pixels. Most checks are tables of cases run by one parameterised test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/ImagingFileFormat.h"
#include "imaging/ImagingIO.h"
#include "imaging/ImagingOperations.h"
#include "imaging/formats/ImagingPsd.h"
#include "platform/Platform.h"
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
namespace KT = Kovrel::Test;
using KT::TByteBuilder;

const fs::path kDataDir = fs::path(KOVREL_SOURCE_DIR) / "tests" / "data" / "psd";

// ---- Building files -----------------------------------------------------------------------

// The fields of a test file; what is not set is what a plain writer puts there.
struct TPsd {
    // The defaults describe a 2 x 1 RGB image with 8 bits per sample, so its raw image data is 2 *
    // 1 * 3 = 6 bytes.
    std::uint16_t Channels = 3;
    std::uint32_t Width = 2;
    std::uint32_t Height = 1;
    std::uint16_t Depth = 8;
    std::uint16_t Mode = Detail::kPsdRgb;
    Bytes ColorData;
    // A value here goes into the length field while ColorData stays as it is, so a file can claim
    // bytes it does not hold: 1000 with an empty ColorData announces 1000 bytes that never come.
    // LayersLength does the same for the layer section.
    std::optional<std::uint32_t> ColorLength;  // default: the size of ColorData
    Bytes Layers;
    std::optional<std::uint32_t> LayersLength;
    std::optional<std::uint16_t> Compression = Detail::kPsdRaw;  // empty: the file ends before
    Bytes Data;                                                  // after the compression code
};

// Writes the sections in file order. The header is 4 + 2 + 6 + 2 + 4 + 4 + 2 + 2 = 26 bytes, with
// the height before the width. Without colour mode data the length fields after it sit at 26
// (colours), 30 (resources) and 34 (layers), and the compression code at 38. Fields are not
// checked against each other, so contradictory ones reach the loader unchanged.
Bytes Build(const TPsd& p) {
    TByteBuilder b;
    b.Text("8BPS").U16BE(1).Zeros(6).U16BE(p.Channels).U32BE(p.Height).U32BE(p.Width);
    b.U16BE(p.Depth).U16BE(p.Mode);
    b.U32BE(p.ColorLength.value_or(static_cast<std::uint32_t>(p.ColorData.size())));
    b.Append(p.ColorData);
    b.U32BE(0);  // resources
    b.U32BE(p.LayersLength.value_or(static_cast<std::uint32_t>(p.Layers.size())));
    b.Append(p.Layers);
    if (p.Compression) b.U16BE(*p.Compression);
    b.Append(p.Data);
    return b.Bytes();
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// PackBits data of planes of `height` rows: the byte count table, then every row as one
// literal (rows of up to 128 bytes).
Bytes PackedPlanes(const std::vector<Bytes>& planes, std::uint32_t height) {
    // Counts and rows are gathered apart because the file stores the counts of all channels first
    // and the packed rows of all channels after them.
    TByteBuilder table, rows;
    for (const Bytes& plane : planes) {
        // The height must not be zero and must divide the plane size, since a remainder would be
        // dropped without notice.
        const std::size_t rowBytes = plane.size() / height;
        for (std::uint32_t y = 0; y < height; ++y) {
            // A literal packet is one header byte followed by its data, and the header holds the
            // data length minus one. A row of 2 bytes therefore has the count 3 and the header 1.
            // Literal headers end at 127, which is why a row may not be longer than 128 bytes.
            table.U16BE(static_cast<std::uint32_t>(rowBytes + 1));
            rows.U8(static_cast<std::uint32_t>(rowBytes - 1));
            rows.Append(std::span(plane.data() + y * rowBytes, rowBytes));
        }
    }
    return Cat({table.Bytes(), rows.Bytes()});
}

// Copies the values in the machine's own byte order, the way pixels lie in memory.
Bytes Floats(std::initializer_list<float> values) {
    Bytes out(values.size() * 4);
    std::memcpy(out.data(), values.begin(), out.size());
    return out;
}
Bytes Words(std::initializer_list<std::uint16_t> values) {
    Bytes out(values.size() * 2);
    std::memcpy(out.data(), values.begin(), out.size());
    return out;
}
// Takes the bit pattern of each value and writes it with the high byte first, as the file stores
// it: 1.0f is 0x3F800000 and becomes 3F 80 00 00.
Bytes FloatsBE(std::initializer_list<float> values) {
    TByteBuilder b;
    for (const float v : values) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        b.U32BE(bits);
    }
    return b.Bytes();
}

// ---- Driving the handler ------------------------------------------------------------------

using TLoaded = Kovrel::Test::TLoadedImage;

// A failed load is reported through Ok, Raised and Error of the result, so tests of bad files need
// no exception handling of their own.
TLoaded Load(const Bytes& bytes) { return Kovrel::Test::LoadImageFromBytes<TPSDFileFormat>(bytes); }

// The layer setting is made on a handler created for this call, not on the registered one. A
// failed save marks the test as failed but does not stop it; the caller still gets whatever the
// stream holds.
Bytes Save(const TImageData& image, bool layer = true) {
    const auto format = CreateFileFormat<TPSDFileFormat>();
    format->SetSaveAsLayer(layer);
    TMemoryStream stream;
    EXPECT_TRUE(format->SaveToStream(stream, {image}));
    return Bytes(stream.Bytes().begin(), stream.Bytes().end());
}

using Kovrel::Test::PixelBytes;

// Pixels with runs and varied values, palette entries opaque.
TImageGuard MakeImage(F format, std::int32_t width, std::int32_t height) {
    // The pixels are filled as plain bytes, whatever the format: in each stretch of 13 the first
    // five are 9 and the others vary, for example 185 at i = 5. One-byte formats thus give
    // PackBits both runs and literals. In wider formats the bytes combine into arbitrary values,
    // floats included, so results have to be compared bit for bit and not as numbers.
    TImageGuard image;
    EXPECT_TRUE(NewImage(width, height, format, image.Get()));
    for (std::int32_t i = 0; i < image->Size; ++i)
        image->Bits[i] = i % 13 < 5 ? 9 : static_cast<std::uint8_t>(i * 37 + i / 7);
    // The entries are given as blue, green, red, alpha. Entry 9 is blue 9, green 246 and red 27,
    // which the test of indexed saving looks up in the file.
    if (image->Palette != nullptr)
        for (int i = 0; i < 256; ++i)
            image->Palette[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                                 static_cast<std::uint8_t>(i * 3), 255};
    return image;
}

// Reads a big-endian field. An offset past the end makes at() throw, so a file that is too short
// fails the test instead of yielding stray memory.
std::uint32_t U32At(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(b.at(at)) << 24 | b.at(at + 1) << 16 | b.at(at + 2) << 8 |
           b.at(at + 3);
}
std::uint16_t U16At(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b.at(at) << 8 | b.at(at + 1));
}

// ---- Identity and content test --------------------------------------------------------------

TEST(PsdFormat, LoadsAndSavesOneImageAndSaveAsLayerIsOption70) {
    {
        const auto psd = CreateFileFormat<TPSDFileFormat>();
        EXPECT_TRUE(psd->CanLoad());
        EXPECT_TRUE(psd->CanSave());
        EXPECT_FALSE(psd->IsMultiImage());
        // The same twelve formats appear in the round-trip cases and in the conformance call at
        // the end, so a change to the savable set concerns all three lists.
        EXPECT_EQ(psd->GetSavableFormats(),
                  (TPixelFormats{F::Index8, F::Gray8, F::A8Gray8, F::Gray16, F::A16Gray16,
                                 F::R8G8B8, F::A8R8G8B8, F::R16G16B16, F::A16R16G16B16, F::R32F,
                                 F::A32R32G32B32F, F::R32G32B32F}));
        EXPECT_TRUE(psd->SaveAsLayer());
    }
    auto* registered = dynamic_cast<TPSDFileFormat*>(FindFormatByExt("psd"));
    ASSERT_NE(registered, nullptr);
    // The option acts on the handler that is already registered, so its old value is put back for
    // tests that run later in the same process. The value -1 reads as on and 0 as off.
    const std::int32_t before = GetOption(kOptionPSDSaveAsLayer);
    EXPECT_EQ(before, -1);
    ASSERT_TRUE(SetOption(kOptionPSDSaveAsLayer, 0));
    EXPECT_FALSE(registered->SaveAsLayer());
    ASSERT_TRUE(SetOption(kOptionPSDSaveAsLayer, before));
    EXPECT_TRUE(registered->SaveAsLayer());
}

struct TSignatureCase {
    const char* Name;
    Bytes Data;
    bool Accepted;
};
class PsdTestDataTest : public ::testing::TestWithParam<TSignatureCase> {};

TEST_P(PsdTestDataTest, NeedsTheSignatureAndVersion1In26Bytes) {
    // The position must be back at 0 whether the data is accepted or not; a load that followed
    // would otherwise start in the middle of the header.
    const auto r = KT::RunTestData<TPSDFileFormat>(GetParam().Data, 0);
    EXPECT_EQ(r.Accepted, GetParam().Accepted);
    EXPECT_EQ(r.PositionAfter, 0);
}

// Four bytes of signature, two of version and 20 zeros make exactly the 26 bytes of a header; with
// 19 zeros one is missing. The accepted row has zero channels, size and depth, so the probe must
// not judge those fields. They are left to the load.
INSTANTIATE_TEST_SUITE_P(
    Signature, PsdTestDataTest,
    ::testing::Values(
        TSignatureCase{"Version1", TByteBuilder().Text("8BPS").U16BE(1).Zeros(20).Bytes(), true},
        TSignatureCase{"LargeDocument", TByteBuilder().Text("8BPS").U16BE(2).Zeros(20).Bytes(),
                       false},
        TSignatureCase{"TwentyFiveBytes", TByteBuilder().Text("8BPS").U16BE(1).Zeros(19).Bytes(),
                       false},
        TSignatureCase{"OtherSignature", TByteBuilder().Text("8BPX").U16BE(1).Zeros(20).Bytes(),
                       false}),
    [](const auto& row) { return std::string(row.param.Name); });

// ---- Modes, depths, channels, compression ---------------------------------------------------

const Bytes kC0 = {0x10, 0x11}, kC1 = {0x20, 0x21}, kC2 = {0x30, 0x31}, kC3 = {0x40, 0x41},
            kC4 = {0x50, 0x51};
// 16-bit samples 0x1234 0x5678, 0x9ABC 0xDEF0, 0x0102 0x0304, 0xA1A2 0xA3A4 (big-endian).
const Bytes kW0 = {0x12, 0x34, 0x56, 0x78}, kW1 = {0x9A, 0xBC, 0xDE, 0xF0},
            kW2 = {0x01, 0x02, 0x03, 0x04}, kW3 = {0xA1, 0xA2, 0xA3, 0xA4};
// The 2.0 in the third plane lies above the usual range of 0 to 1 and must come through without
// being clamped.
const Bytes kF0 = FloatsBE({1.0f, 0.5f}), kF1 = FloatsBE({0.25f, 0.75f}),
            kF2 = FloatsBE({0.125f, 2.0f}), kF3 = FloatsBE({1.0f, 0.0f});

// Planes are what the file holds and Pixels what memory must hold afterwards, with the channels
// interleaved and the samples in machine order. In the RGB cases blue comes first and alpha last:
// the planes 10 11, 20 21 and 30 31 become 30 20 10 31 21 11.
struct TModeCase {
    const char* Name;
    std::uint16_t Mode, Depth;
    std::vector<Bytes> Planes;  // one row of two pixels each
    F Format;
    Bytes Pixels;
};

class PsdModeTest : public ::testing::TestWithParam<TModeCase> {};

TEST_P(PsdModeTest, LoadsTheFormatOfTheTableRawAndPackBits) {
    const TModeCase& c = GetParam();
    // Both encodings of the same planes must give the same pixels. The channel count is the number
    // of planes, so a case with a surplus plane shows that the loader drops it.
    for (const bool packBits : {false, true}) {
        SCOPED_TRACE(packBits ? "PackBits" : "raw");
        TPsd p;
        p.Mode = c.Mode;
        p.Depth = c.Depth;
        p.Channels = static_cast<std::uint16_t>(c.Planes.size());
        p.Compression = packBits ? Detail::kPsdPackBits : Detail::kPsdRaw;
        p.Data = packBits ? PackedPlanes(c.Planes, 1) : Bytes{};
        if (!packBits)
            for (const Bytes& plane : c.Planes)
                p.Data.insert(p.Data.end(), plane.begin(), plane.end());
        const TLoaded r = Load(Build(p));
        ASSERT_TRUE(r.Ok) << r.Error;
        // Comparing names instead of enum values makes a failure show which formats were involved.
        EXPECT_EQ(GetFormatName(r.Image->Format), GetFormatName(c.Format));
        EXPECT_EQ(PixelBytes(r.Image.Get()), c.Pixels);
    }
}

using namespace Detail;

// Gray takes its second channel as alpha and ignores a third; RGB takes its fourth and ignores a
// fifth. In the CMYK rows each colour is multiplied by k and divided by the maximum, with the
// fraction cut off: 127 * 204 / 255 = 101.6 gives 101, and 255 * 204 / 255 gives 204. In 16 bits
// 32639 * 52428 / 65535 = 26111.2 gives 26111. Alpha is set to the maximum. The indexed row has no
// colour data at all, and only its indices are compared.
INSTANTIATE_TEST_SUITE_P(
    Modes, PsdModeTest,
    ::testing::Values(
        TModeCase{"Gray8", kPsdGrayscale, 8, {kC0}, F::Gray8, {0x10, 0x11}},
        TModeCase{"GrayAlpha8", kPsdGrayscale, 8, {kC0, kC1}, F::A8Gray8, {0x10, 0x20, 0x11, 0x21}},
        TModeCase{"GrayThreeChannels",
                  kPsdGrayscale,
                  8,
                  {kC0, kC1, kC2},
                  F::A8Gray8,
                  {0x10, 0x20, 0x11, 0x21}},
        TModeCase{"Duotone8", kPsdDuotone, 8, {kC0}, F::Gray8, {0x10, 0x11}},
        TModeCase{"Gray16", kPsdGrayscale, 16, {kW0}, F::Gray16, Words({0x1234, 0x5678})},
        TModeCase{"GrayAlpha16",
                  kPsdGrayscale,
                  16,
                  {kW0, kW1},
                  F::A16Gray16,
                  Words({0x1234, 0x9ABC, 0x5678, 0xDEF0})},
        // Gray in all three channels, not in red alone.
        TModeCase{"Gray32",
                  kPsdGrayscale,
                  32,
                  {kF0},
                  F::B32G32R32F,
                  Floats({1.0f, 1.0f, 1.0f, 0.5f, 0.5f, 0.5f})},
        TModeCase{
            "Rgb8", kPsdRgb, 8, {kC0, kC1, kC2}, F::R8G8B8, {0x30, 0x20, 0x10, 0x31, 0x21, 0x11}},
        TModeCase{"Rgba8",
                  kPsdRgb,
                  8,
                  {kC0, kC1, kC2, kC3},
                  F::A8R8G8B8,
                  {0x30, 0x20, 0x10, 0x40, 0x31, 0x21, 0x11, 0x41}},
        TModeCase{"RgbaAndAFifthChannel",
                  kPsdRgb,
                  8,
                  {kC0, kC1, kC2, kC3, kC4},
                  F::A8R8G8B8,
                  {0x30, 0x20, 0x10, 0x40, 0x31, 0x21, 0x11, 0x41}},
        TModeCase{"Rgb16",
                  kPsdRgb,
                  16,
                  {kW0, kW1, kW2},
                  F::R16G16B16,
                  Words({0x0102, 0x9ABC, 0x1234, 0x0304, 0xDEF0, 0x5678})},
        TModeCase{"Rgba16",
                  kPsdRgb,
                  16,
                  {kW0, kW1, kW2, kW3},
                  F::A16R16G16B16,
                  Words({0x0102, 0x9ABC, 0x1234, 0xA1A2, 0x0304, 0xDEF0, 0x5678, 0xA3A4})},
        TModeCase{"Rgb32",
                  kPsdRgb,
                  32,
                  {kF0, kF1, kF2},
                  F::R32G32B32F,
                  Floats({0.125f, 0.25f, 1.0f, 2.0f, 0.75f, 0.5f})},
        TModeCase{"Rgba32",
                  kPsdRgb,
                  32,
                  {kF0, kF1, kF2, kF3},
                  F::A32R32G32B32F,
                  Floats({0.125f, 0.25f, 1.0f, 1.0f, 2.0f, 0.75f, 0.5f, 0.0f})},
        // Lab and multichannel samples are taken as red, green and blue.
        TModeCase{
            "Lab8", kPsdLab, 8, {kC0, kC1, kC2}, F::R8G8B8, {0x30, 0x20, 0x10, 0x31, 0x21, 0x11}},
        TModeCase{"Multichannel8",
                  kPsdMultichannel,
                  8,
                  {kC0, kC1, kC2},
                  F::R8G8B8,
                  {0x30, 0x20, 0x10, 0x31, 0x21, 0x11}},
        TModeCase{"IndexedWithAnExtraChannel", kPsdIndexed, 8, {kC0, kC1}, F::Index8, {0x10, 0x11}},
        // Stored inverted: c = 127 and k = 204 give red 101; no ink is white, all ink black.
        TModeCase{"Cmyk8",
                  kPsdCmyk,
                  8,
                  {{127, 255}, {255, 255}, {255, 255}, {204, 0}},
                  F::A8R8G8B8,
                  {204, 204, 101, 255, 0, 0, 0, 255}},
        TModeCase{"Cmyk8NoInkAndAllInk",
                  kPsdCmyk,
                  8,
                  {{255, 0}, {255, 0}, {255, 0}, {255, 0}},
                  F::A8R8G8B8,
                  {255, 255, 255, 255, 0, 0, 0, 255}},
        TModeCase{"CmykFifthChannelDropped",
                  kPsdCmyk,
                  8,
                  {{127, 255}, {255, 255}, {255, 255}, {204, 0}, {9, 9}},
                  F::A8R8G8B8,
                  {204, 204, 101, 255, 0, 0, 0, 255}},
        // 16 bits in 64-bit arithmetic: c = k = 65535 multiply past 32 bits.
        TModeCase{"Cmyk16",
                  kPsdCmyk,
                  16,
                  {{0x7F, 0x7F, 0, 0}, {0xFF, 0xFF, 0, 0}, {0xFF, 0xFF, 0, 0}, {0xCC, 0xCC, 0, 0}},
                  F::A16R16G16B16,
                  Words({52428, 52428, 26111, 65535, 0, 0, 0, 65535})}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(PsdLoad, IndexedFilesReadTheirPlanarPaletteAndSkipTheRestOfTheSection) {
    // 800 bytes of colour mode data: the palette is the first 768, the rest is passed over.
    Bytes colors(800, 0xEE);
    // The palette is stored as 256 reds, then 256 greens, then 256 blues. Entry 3 is therefore
    // spread over bytes 3, 259 and 515, giving red 3, green 252 and blue 3 / 2 = 1.
    for (int i = 0; i < 256; ++i) {
        colors[i] = static_cast<std::uint8_t>(i);
        colors[256 + i] = static_cast<std::uint8_t>(255 - i);
        colors[512 + i] = static_cast<std::uint8_t>(i / 2);
    }
    TPsd p;
    p.Mode = kPsdIndexed;
    p.Channels = 1;
    // After the palette 32 bytes of 0xEE remain. If the loader did not step over them, it would
    // take 0xEEEEEEEE for the length of the next section.
    p.ColorData = colors;
    p.Data = {3, 200};
    const TLoaded r = Load(Build(p));
    ASSERT_TRUE(r.Ok) << r.Error;
    ASSERT_EQ(r.Image->Format, F::Index8);
    EXPECT_EQ(PixelBytes(r.Image.Get()), (Bytes{3, 200}));
    EXPECT_EQ(Color32(r.Image->Palette[3]), Color32(255, 3, 252, 1));
    EXPECT_EQ(Color32(r.Image->Palette[200]), Color32(255, 200, 55, 100));
}

TEST(PsdLoad, LayersAreSkippedAndCountsOfChannelsNotReadAreNotNeeded) {
    // Six channels of which four are read: the counts of the other two are large, their data
    // is not in the file at all.
    TPsd p;
    p.Channels = 6;
    p.Height = 2;
    // The section has an odd length and meaningless content, so the load succeeds only if it goes
    // by the length field and does not parse the layers or round the length up.
    p.Layers = Bytes(37, 0xAB);
    p.Compression = kPsdPackBits;
    const Bytes packed =
        PackedPlanes({{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}}, 2);
    // Six channels of two rows need twelve counts, 24 bytes. The first 16 bytes of the packed data
    // are the eight real counts, four counts of 65535 follow, and the rows begin only after them.
    // A loader that stepped over just the counts of the channels it reads would decode the last
    // four as packed data.
    TByteBuilder table;
    table.Append(std::span(packed.data(), 16));
    for (int i = 0; i < 4; ++i) table.U16BE(0xFFFF);
    p.Data = Cat({table.Bytes(), Bytes(packed.begin() + 16, packed.end())});
    const TLoaded r = Load(Build(p));
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(r.Image->Format, F::A8R8G8B8);
    EXPECT_EQ(PixelBytes(r.Image.Get()),
              (Bytes{9, 5, 1, 13, 10, 6, 2, 14, 11, 7, 3, 15, 12, 8, 4, 16}));
}

TEST(PsdLoad, MissingDataLeavesZeros) {
    // Raw: the first channel and one byte of the second; PackBits: counts beyond the data.
    TPsd raw;
    raw.Height = 2;
    // A full image would need 2 * 2 * 3 = 12 bytes. The five present fill red with 1, 2, 3, 4 and
    // the first green sample with 5, so the first pixel is 0, 5, 1 in memory and the other missing
    // samples stay zero.
    raw.Data = {1, 2, 3, 4, 5};
    TLoaded r = Load(Build(raw));
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(PixelBytes(r.Image.Get()), (Bytes{0, 5, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4}));

    TPsd packed = raw;
    packed.Compression = kPsdPackBits;
    // The first red row is the literal 1, 2. The second claims 300 bytes but only two are left:
    // header 0x81 repeats the 7 for 257 - 129 = 128 bytes, and the row keeps the two it has room
    // for. Green and blue find no data and stay zero.
    packed.Data = TByteBuilder()
                      .U16BE(3)
                      .U16BE(300)
                      .U16BE(3)
                      .U16BE(3)
                      .U16BE(3)
                      .U16BE(3)
                      .U8(1)
                      .U8(1)
                      .U8(2)
                      .U8(0x81)
                      .U8(7)
                      .Bytes();
    r = Load(Build(packed));
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(PixelBytes(r.Image.Get()), (Bytes{0, 0, 1, 0, 0, 2, 0, 0, 7, 0, 0, 7}));
}

// ---- Rejected files ---------------------------------------------------------------------

enum class TOutcome { False, Error };

// Outcome tells two kinds of refusal apart. False is a load that gives no image without raising,
// as for an empty size or a mix of mode, depth and channels that has no pixel format. Error is an
// exception, as for damaged data or values beyond the limits, and Message must occur in its text.
struct TRejectCase {
    const char* Name;
    TPsd File;
    TOutcome Outcome;
    const char* Message;  // part of the error
};

class PsdRejectTest : public ::testing::TestWithParam<TRejectCase> {};

TEST_P(PsdRejectTest, FailsCleanly) {
    const TRejectCase& c = GetParam();
    const TLoaded r = Load(Build(c.File));
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Raised, c.Outcome == TOutcome::Error) << r.Error;
    EXPECT_NE(r.Error.find(c.Message), std::string::npos) << r.Error;
}

// Six data bytes complete the default 2 x 1 RGB file, so it would load as it stands and a refusal
// comes from the change alone. The parameter is a plain function pointer, so the lambdas passed in
// must not capture anything.
TPsd With(void (*change)(TPsd&)) {
    TPsd p;
    p.Data = Bytes(6, 1);
    change(p);
    return p;
}

// A side may have at most 30000 pixels, which makes 30001 the first width that is refused. The
// height 0xFFFFFFFF would be -1 as a signed number and would slip under an upper limit, so it has
// to be compared unsigned.
INSTANTIATE_TEST_SUITE_P(
    Files, PsdRejectTest,
    ::testing::Values(
        TRejectCase{"NoChannels", With([](TPsd& p) { p.Channels = 0; }), TOutcome::Error,
                    "channel count 0"},
        TRejectCase{"Channels57", With([](TPsd& p) { p.Channels = 57; }), TOutcome::Error,
                    "channel count 57"},
        TRejectCase{"WidthZero", With([](TPsd& p) { p.Width = 0; }), TOutcome::False, ""},
        TRejectCase{"HeightZero", With([](TPsd& p) { p.Height = 0; }), TOutcome::False, ""},
        TRejectCase{"Width30001", With([](TPsd& p) { p.Width = 30001; }), TOutcome::Error,
                    "larger than the format"},
        TRejectCase{"Height4Billion", With([](TPsd& p) { p.Height = 0xFFFFFFFF; }), TOutcome::Error,
                    "larger than the format"},
        TRejectCase{"BitmapMode", With([](TPsd& p) {
                        p.Mode = kPsdBitmap;
                        p.Depth = 1;
                        p.Channels = 1;
                    }),
                    TOutcome::False, ""},
        TRejectCase{"Depth24", With([](TPsd& p) { p.Depth = 24; }), TOutcome::False, ""},
        TRejectCase{"RgbTwoChannels", With([](TPsd& p) { p.Channels = 2; }), TOutcome::False, ""},
        TRejectCase{"CmykThreeChannels", With([](TPsd& p) { p.Mode = kPsdCmyk; }), TOutcome::False,
                    ""},
        TRejectCase{"Cmyk32", With([](TPsd& p) {
                        // Four channels are enough for CMYK, so only the depth is left as the
                        // cause of the refusal.
                        p.Mode = kPsdCmyk;
                        p.Channels = 4;
                        p.Depth = 32;
                    }),
                    TOutcome::False, ""},
        TRejectCase{"Indexed16", With([](TPsd& p) {
                        p.Mode = kPsdIndexed;
                        p.Depth = 16;
                    }),
                    TOutcome::False, ""},
        TRejectCase{"GrayAlpha32", With([](TPsd& p) {
                        // Gray of this depth does load with a single channel; the second one
                        // leaves it without a matching pixel format.
                        p.Mode = kPsdGrayscale;
                        p.Channels = 2;
                        p.Depth = 32;
                    }),
                    TOutcome::False, ""},
        // Codes 2 and 3 are zip data; nothing else is known.
        TRejectCase{"Compression2", With([](TPsd& p) { p.Compression = 2; }), TOutcome::Error,
                    "compression 2"},
        TRejectCase{"Compression65535", With([](TPsd& p) { p.Compression = 0xFFFF; }),
                    TOutcome::Error, "compression 65535"},
        TRejectCase{"ColorDataPastTheEnd", With([](TPsd& p) { p.ColorLength = 1000; }),
                    TOutcome::Error, "colour mode data of 1000 bytes"},
        TRejectCase{"LayersPastTheEnd", With([](TPsd& p) { p.LayersLength = 0xFFFFFFFF; }),
                    TOutcome::Error, "layer and mask section"},
        TRejectCase{"EndsBeforeTheImageData", With([](TPsd& p) {
                        // With both gone the file stops right after the length of the layer
                        // section, at byte 38.
                        p.Compression.reset();
                        p.Data.clear();
                    }),
                    TOutcome::Error, "ends before its image data"},
        TRejectCase{"CountTablePastTheEnd", With([](TPsd& p) {
                        // Three channels of 1000 rows need a count table of 3 * 1000 * 2 = 6000
                        // bytes, while only six bytes follow the compression code.
                        p.Height = 1000;
                        p.Compression = kPsdPackBits;
                    }),
                    TOutcome::Error, "row byte counts"},
        // 5000 x 5000 RGB pixels claimed by a few bytes.
        TRejectCase{"ForgedSize", With([](TPsd& p) {
                        // A small shortage is filled with zeros, as MissingDataLeavesZeros shows,
                        // but here 75,000,000 raw bytes are claimed and 100 are present. The load
                        // has to fail instead of producing a huge empty image.
                        p.Width = p.Height = 5000;
                        p.Data = Bytes(100, 0);
                    }),
                    TOutcome::Error, "needs far more data"}),
    [](const auto& row) { return std::string(row.param.Name); });

// ---- Saving ---------------------------------------------------------------------------------

// Offsets of a saved file without colour mode data.
constexpr std::size_t kLayerSection = 34;  // the section's length field

TEST(PsdSave, RgbaAsLayerWritesCountMinusOneFourChannelsAndTheName) {
    const TImageGuard image = MakeImage(F::A8R8G8B8, 5, 3);
    const Bytes file = Save(image.Get(), true);
    EXPECT_EQ(U16At(file, 12), 4);  // channels
    EXPECT_EQ(U16At(file, 22), 8);  // depth
    EXPECT_EQ(U16At(file, 24), kPsdRgb);
    // The section's own length is at 34, the length of the layer info at 38 and the layer count at
    // 42. The layer's rectangle follows from 44 as top, left, bottom, right, and its channel count
    // is at 60.
    const std::uint32_t section = U32At(file, kLayerSection);
    const std::uint32_t layerInfo = U32At(file, 38);
    EXPECT_EQ(layerInfo % 2, 0u);
    // The layer info, then the global mask length, end where the section ends.
    EXPECT_EQ(section, 4 + layerInfo + 4);
    EXPECT_EQ(U32At(file, 42 + layerInfo), 0u);
    // The absolute value is the number of layers. The minus sign says that the first alpha channel
    // of the merged image is its transparency.
    EXPECT_EQ(static_cast<std::int16_t>(U16At(file, 42)), -1);  // layer count
    EXPECT_EQ(U32At(file, 52), 3u);                             // bottom
    EXPECT_EQ(U32At(file, 56), 5u);                             // right
    EXPECT_EQ(U16At(file, 60), 4);
    // Ids 0, 1 and 2 are red, green and blue, and -1 is the layer's transparency.
    const std::int16_t ids[] = {0, 1, 2, -1};
    // The sum covers four channel entries of 6 bytes, the blend signature, the blend key, the
    // opacity with three more bytes, the length of the extra data and the 16 bytes of that data:
    // 62 + 24 + 4 + 4 + 4 + 4 + 16 = 118.
    std::size_t data = 62 + 4 * 6 + 4 + 4 + 4 + 4 + 16;  // after the record
    for (std::size_t c = 0; c < 4; ++c) {
        EXPECT_EQ(static_cast<std::int16_t>(U16At(file, 62 + 6 * c)), ids[c]);
        // Each channel's length covers its code, its counts and its rows.
        const std::uint32_t length = U32At(file, 64 + 6 * c);
        // Each layer channel has a compression code and a count table of its own, whereas the
        // merged image has one of each for all channels. The loop moves on by the stored length,
        // so a wrong length also shows up here as a wrong code for the next channel.
        EXPECT_EQ(U16At(file, data), kPsdPackBits);
        std::size_t rows = 0;
        for (std::size_t y = 0; y < 3; ++y) rows += U16At(file, data + 2 + 2 * y);
        EXPECT_EQ(length, 2 + 3 * 2 + rows);
        data += length;
    }
    EXPECT_EQ(std::string(file.begin() + 86, file.begin() + 94), "8BIMnorm");
    EXPECT_EQ(file[94], 255);         // opacity
    // Two length fields of 4 bytes come before the name, which takes a length byte and seven
    // letters: 4 + 4 + 8 = 16. The name already fills a multiple of four bytes and needs no
    // padding.
    EXPECT_EQ(U32At(file, 98), 16u);  // extra data
    EXPECT_EQ(file[110], 7);          // name length
    EXPECT_EQ(std::string(file.begin() + 111, file.begin() + 118), "Layer 0");
    EXPECT_EQ(U16At(file, kLayerSection + 4 + section), kPsdPackBits);  // the merged image
    const TLoaded r = Load(file);
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(PixelBytes(r.Image.Get()), PixelBytes(image.Get()));
}

TEST(PsdSave, WithoutTheLayerTheSectionIsEmpty) {
    const TImageGuard image = MakeImage(F::A8R8G8B8, 5, 3);
    const Bytes file = Save(image.Get(), false);
    // Only the zero length of the section is written, so the compression code follows at once, at
    // byte 38.
    EXPECT_EQ(U32At(file, kLayerSection), 0u);
    EXPECT_EQ(U16At(file, kLayerSection + 4), kPsdPackBits);
    const TLoaded r = Load(file);
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(PixelBytes(r.Image.Get()), PixelBytes(image.Get()));
}

TEST(PsdSave, FloatGrayIsRawDepth32GrayWithoutALayer) {
    TImageGuard image;
    ASSERT_TRUE(NewImage(2, 1, F::R32F, image.Get()));
    const Bytes values = Floats({0.25f, 3.0f});
    std::memcpy(image->Bits, values.data(), values.size());
    // A layer is asked for, but the section must still be empty. Everything from byte 38 to the
    // end is compared: the code 0 for raw data, then the big-endian samples, with nothing after
    // them.
    const Bytes file = Save(image.Get(), true);
    EXPECT_EQ(U16At(file, 12), 1);
    EXPECT_EQ(U16At(file, 22), 32);
    EXPECT_EQ(U16At(file, 24), kPsdGrayscale);
    EXPECT_EQ(U32At(file, kLayerSection), 0u);
    EXPECT_EQ(Bytes(file.begin() + kLayerSection + 4, file.end()),
              Cat({{0, 0}, FloatsBE({0.25f, 3.0f})}));
    // It loads as gray in three channels.
    const TLoaded r = Load(file);
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(PixelBytes(r.Image.Get()), Floats({0.25f, 0.25f, 0.25f, 3.0f, 3.0f, 3.0f}));
}

TEST(PsdSave, IndexedImagesHaveAPlanarPaletteAndNoAlphaChannel) {
    TImageGuard image = MakeImage(F::Index8, 3, 2);
    image->Palette[9].A = 0;  // palette alpha is not an alpha channel
    const Bytes file = Save(image.Get(), true);
    EXPECT_EQ(U16At(file, 24), kPsdIndexed);
    ASSERT_EQ(U32At(file, 26), 768u);
    EXPECT_EQ(file[30 + 9], 27);             // red
    EXPECT_EQ(file[30 + 256 + 9], 255 - 9);  // green
    EXPECT_EQ(file[30 + 512 + 9], 9);        // blue
    // The palette shifts what follows by 768 bytes: the length of the resources is at 798 and that
    // of the layer section at 802. From there the layer count is 8 bytes on, and the channel count
    // comes after that count and the 16 bytes of the rectangle. The layer count is +1, not -1,
    // because there is no transparency.
    const std::size_t layers = 30 + 768 + 4;
    EXPECT_EQ(U16At(file, layers + 8), 1);       // layer count
    EXPECT_EQ(U16At(file, layers + 8 + 18), 1);  // channels
    EXPECT_EQ(U16At(file, layers + 8 + 20), 0);  // the channel's id
}

TEST(PsdSave, TheSwappedTwinIsWrittenRedFirst) {
    TImageGuard image;
    ASSERT_TRUE(NewImage(1, 1, F::B16G16R16, image.Get()));
    // This format keeps red first in memory, while the one it loads as keeps blue first, so the
    // same colour must return with its words reversed. If saving took the words by position, red
    // and blue would change places in the file and the words would return in their old order.
    const Bytes words = Words({0x1111, 0x2222, 0x3333});  // red, green, blue
    std::memcpy(image->Bits, words.data(), words.size());
    const TLoaded r = Load(Save(image.Get()));
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(r.Image->Format, F::R16G16B16);
    EXPECT_EQ(PixelBytes(r.Image.Get()), Words({0x3333, 0x2222, 0x1111}));
}

TEST(PsdSave, ImagesWiderThanTheFormatAreRefused) {
    // The width is one pixel past the limit of 30000, and a single row keeps the image small. The
    // refusal must be an exception, not a false result.
    const TImageGuard image = MakeImage(F::Gray8, 30001, 1);
    const auto format = CreateFileFormat<TPSDFileFormat>();
    TMemoryStream stream;
    EXPECT_THROW((void)format->SaveToStream(stream, {image.Get()}), EImagingError);
}

struct TRoundTripCase {
    const char* Name;
    F Format;
    std::int32_t Width, Height;
};
class PsdRoundTripTest : public ::testing::TestWithParam<TRoundTripCase> {};

TEST_P(PsdRoundTripTest, ReadsBackWhatItWroteWithAndWithoutTheLayer) {
    const TRoundTripCase& c = GetParam();
    const TImageGuard image = MakeImage(c.Format, c.Width, c.Height);
    for (const bool layer : {false, true}) {
        SCOPED_TRACE(layer ? "layer" : "no layer");
        TLoaded r = Load(Save(image.Get(), layer));
        ASSERT_TRUE(r.Ok) << r.Error;
        // A single float gray channel comes back as three equal ones, so it is converted before
        // the comparison. That conversion has to return the exact bits, because the pixel bytes
        // are compared below.
        if (c.Format == F::R32F) {
            EXPECT_EQ(r.Image->Format, F::B32G32R32F);
            ASSERT_TRUE(ConvertImage(r.Image.Get(), F::R32F));
        }
        EXPECT_EQ(GetFormatName(r.Image->Format), GetFormatName(c.Format));
        EXPECT_EQ(PixelBytes(r.Image.Get()), PixelBytes(image.Get()));
        if (c.Format == F::Index8) {
            // This covers 256 entries of 4 bytes, alpha included. The file stores no palette
            // alpha; the bytes match because MakeImage makes its entries opaque and a loaded
            // palette is opaque too.
            EXPECT_EQ(0, std::memcmp(r.Image->Palette, image->Palette, 1024));
        }
    }
}

// One PackBits packet covers at most 128 bytes, so a row of 700 makes the packer split it over
// several packets. The 1 x 1 case is the smallest possible image.
INSTANTIATE_TEST_SUITE_P(Formats, PsdRoundTripTest,
                         ::testing::Values(TRoundTripCase{"Index8", F::Index8, 37, 5},
                                           TRoundTripCase{"Gray8Wide", F::Gray8, 700, 3},
                                           TRoundTripCase{"A8Gray8", F::A8Gray8, 5, 3},
                                           TRoundTripCase{"Gray16", F::Gray16, 5, 3},
                                           TRoundTripCase{"A16Gray16", F::A16Gray16, 3, 4},
                                           TRoundTripCase{"R8G8B8", F::R8G8B8, 7, 2},
                                           TRoundTripCase{"A8R8G8B8", F::A8R8G8B8, 1, 1},
                                           TRoundTripCase{"R16G16B16", F::R16G16B16, 5, 3},
                                           TRoundTripCase{"A16R16G16B16", F::A16R16G16B16, 3, 3},
                                           TRoundTripCase{"R32F", F::R32F, 4, 2},
                                           TRoundTripCase{"R32G32B32F", F::R32G32B32F, 3, 2},
                                           TRoundTripCase{"A32R32G32B32F", F::A32R32G32B32F, 2, 5}),
                         [](const auto& row) { return std::string(row.param.Name); });

struct TSavableCase {
    const char* Name;
    F Source, Target;
};
class PsdConvertToSavableTest : public ::testing::TestWithParam<TSavableCase> {};

TEST_P(PsdConvertToSavableTest, WritesTheFormatOfTheTable) {
    const TSavableCase& c = GetParam();
    const TImageGuard image = MakeImage(c.Source, 4, 4);
    const auto format = CreateFileFormat<TPSDFileFormat>();
    TSavableImageGuard savable;
    // Only the chosen format is checked here, not the converted pixels.
    ASSERT_TRUE(format->MakeSavable(image.Get(), savable));
    EXPECT_EQ(GetFormatName(savable->Format), GetFormatName(c.Target));
}

// A source keeps its alpha, if it has one, and stays gray or colour. Half floats widen to 32 bits,
// packed colours widen to 8 bits per channel, red-first orders turn into blue-first ones, and
// 32-bit and 64-bit gray come down to 16 bits. The unused byte of X8R8G8B8 is dropped, not saved
// as alpha.
INSTANTIATE_TEST_SUITE_P(
    Sources, PsdConvertToSavableTest,
    ::testing::Values(TSavableCase{"R16F", F::R16F, F::R32F},
                      TSavableCase{"A16R16G16B16F", F::A16R16G16B16F, F::A32R32G32B32F},
                      TSavableCase{"A32B32G32R32F", F::A32B32G32R32F, F::A32R32G32B32F},
                      TSavableCase{"B32G32R32F", F::B32G32R32F, F::R32G32B32F},
                      TSavableCase{"Gray32", F::Gray32, F::Gray16},
                      TSavableCase{"Gray64", F::Gray64, F::Gray16},
                      TSavableCase{"B16G16R16", F::B16G16R16, F::R16G16B16},
                      TSavableCase{"A16B16G16R16", F::A16B16G16R16, F::A16R16G16B16},
                      TSavableCase{"X8R8G8B8", F::X8R8G8B8, F::R8G8B8},
                      TSavableCase{"R5G6B5", F::R5G6B5, F::R8G8B8},
                      TSavableCase{"A4R4G4B4", F::A4R4G4B4, F::A8R8G8B8},
                      TSavableCase{"A1R5G5B5", F::A1R5G5B5, F::A8R8G8B8}),
    [](const auto& row) { return std::string(row.param.Name); });

// ---- Other tools --------------------------------------------------------------------------

struct TFixtureCase {
    const char* Name;
    // Base name of a pair in kDataDir: the .psd file is loaded, and the .ref.pam file holds the
    // picture it must match.
    const char* File;
    F Format;
    double Tolerance;  // 8-bit steps; ImageMagick rounds CMYK differently by one
};
class PsdFixtureTest : public ::testing::TestWithParam<TFixtureCase> {};

TEST_P(PsdFixtureTest, DecodesFilesOfAnotherWriterAsItDoes) {
    const TFixtureCase& c = GetParam();
    const TLoaded r = Load(KT::ReadFileBytes(kDataDir / (std::string(c.File) + ".psd")));
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(GetFormatName(r.Image->Format), GetFormatName(c.Format));
    EXPECT_TRUE(KT::MatchesPamFile(
        r.Image.Get(), (kDataDir / (std::string(c.File) + ".ref.pam")).string(), c.Tolerance));
}

// One 16-bit step is 1/257, about 0.0039, of an 8-bit step. The tolerance of 0.01 for Cmyk16
// therefore lets a difference of two such steps pass but not one of three.
INSTANTIATE_TEST_SUITE_P(ImageMagick, PsdFixtureTest,
                         ::testing::Values(TFixtureCase{"Rgb8PackBits", "rgb8_rle", F::R8G8B8, 0},
                                           TFixtureCase{"Rgb8Raw", "rgb8_raw", F::R8G8B8, 0},
                                           TFixtureCase{"Rgba8", "rgba8", F::A8R8G8B8, 0},
                                           TFixtureCase{"Gray8", "gray8", F::Gray8, 0},
                                           TFixtureCase{"Gray16", "gray16", F::Gray16, 0},
                                           TFixtureCase{"Rgb16", "rgb16", F::R16G16B16, 0},
                                           TFixtureCase{"Index8", "index8", F::Index8, 0},
                                           TFixtureCase{"Cmyk8", "cmyk8", F::A8R8G8B8, 1},
                                           TFixtureCase{"Cmyk16", "cmyk16", F::A16R16G16B16, 0.01}),
                         [](const auto& row) { return std::string(row.param.Name); });

// ImageMagick reads the merged image and the layer of the files written here: the same
// pixels, alpha as stored (it blends merged colours with white unless told not to). It reads
// no indexed files at all, not even its own; Pillow reads those.
TEST(PsdTools, ImageMagickReadsTheMergedImageAndTheLayer) {
    if (!KT::ToolRuns({"convert-im6.q16", "-version"}))
        GTEST_SKIP() << "ImageMagick convert-im6.q16 is not installed";
    for (const F format : {F::Gray8, F::A8Gray8, F::Gray16, F::A16Gray16, F::R8G8B8, F::A8R8G8B8,
                           F::R16G16B16, F::A16R16G16B16}) {
        SCOPED_TRACE(GetFormatName(format));
        const TImageGuard image = MakeImage(format, 13, 6);
        const std::string psd = KT::UniqueTempPath("oracle.psd");
        const std::string pam = KT::UniqueTempPath("oracle.pam");
        KT::WriteFileBytes(psd, Save(image.Get(), true));
        const auto ours = KT::PictureOfImage(image.Get());
        ASSERT_TRUE(ours.has_value());
        // The tool picks an image of the file by its index: 0 is the merged image and 1 the first
        // layer.
        for (const char* which : {"[0]", "[1]"}) {
            SCOPED_TRACE(which);
            std::string output;
            const int code =
                Platform::RunProcess({"convert-im6.q16", "-define", "psd:alpha-unblend=off",
                                      psd + which, "-depth", "16", "PAM:" + pam},
                                     {}, output);
            const auto decoded = KT::ReadPamPicture(pam);
            // Both passes write to the same path. Removing the file each time, before the checks,
            // keeps the picture of the first pass from being taken for the result of the second if
            // that run writes nothing.
            std::remove(pam.c_str());
            ASSERT_EQ(code, 0) << output;
            ASSERT_TRUE(decoded.has_value());
            const auto difference = KT::PictureDifference(*ours, *decoded);
            ASSERT_TRUE(difference.has_value());
            EXPECT_EQ(*difference, 0.0);
        }
        std::remove(psd.c_str());
    }
}

// Pillow reads 8-bit files; what it decodes is compared through a PNG it writes.
TEST(PsdTools, PillowReadsTheEightBitFiles) {
    if (!KT::PillowPython()) GTEST_SKIP() << "Pillow is missing";
    for (const F format : {F::Index8, F::Gray8, F::R8G8B8, F::A8R8G8B8}) {
        SCOPED_TRACE(GetFormatName(format));
        const TImageGuard image = MakeImage(format, 13, 6);
        const std::string psd = KT::UniqueTempPath("pillow.psd");
        const std::string png = KT::UniqueTempPath("pillow.png");
        KT::WriteFileBytes(psd, Save(image.Get(), true));
        std::string output;
        // The conversion to RGBA brings palette, gray and RGB images into one form, so for an
        // indexed file the resulting colours are compared and not its indices.
        const int code = Platform::RunProcess(
            {"/usr/bin/python3", "-c",
             "import sys\nfrom PIL import Image\nImage.open(sys.argv[1]).convert('RGBA')"
             ".save(sys.argv[2])",
             psd, png},
            {}, output);
        TImageGuard decoded;
        // The PNG is read only if the script succeeded. Both files are removed before the
        // assertion, so a failed load leaves neither behind.
        const bool loaded = code == 0 && LoadImageFromFile(png, decoded.Get());
        std::remove(psd.c_str());
        std::remove(png.c_str());
        ASSERT_TRUE(loaded) << output;
        const auto ours = KT::PictureOfImage(image.Get());
        const auto theirs = KT::PictureOfImage(decoded.Get());
        ASSERT_TRUE(ours && theirs);
        // The difference is an optional value, and an empty one is not equal to 0.0, so pictures
        // that cannot be compared fail here as well.
        EXPECT_EQ(KT::PictureDifference(*ours, *theirs), 0.0);
    }
}

// Runs the shared format checks with the .psd files of the data directory, the fixtures above
// among them, and with the twelve savable formats.
KOVREL_FORMAT_CONFORMANCE(Psd, "psd", KT::SampleFiles({"data/psd/*.psd"}), F::Index8, F::Gray8,
                          F::A8Gray8, F::Gray16, F::A16Gray16, F::R8G8B8, F::A8R8G8B8, F::R16G16B16,
                          F::A16R16G16B16, F::R32F, F::A32R32G32B32F, F::R32G32B32F);

}  // namespace
}  // namespace Kovrel
