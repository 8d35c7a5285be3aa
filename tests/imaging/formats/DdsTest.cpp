/*
 * Builds DDS files in memory, byte by byte, and checks how the DDS handler detects, loads and
 * saves them. A test usually fills a TDds, Build turns it into header plus data, and Load runs it
 * through a handler made for that call and copies out the images and the loaded settings. Save
 * does the reverse, so saving tests either read raw header fields with U32At or feed the bytes
 * back to Load. Most checks are tables of named cases run by a parameterized test, while the pixel
 * format, level count and sub-image size functions are called directly without any file. Pixel
 * data is mostly counting bytes, so a misplaced row, level or face shows up as a wrong value.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/ImagingFileFormat.h"
#include "imaging/ImagingIO.h"
#include "imaging/ImagingOperations.h"
#include "imaging/formats/ImagingDds.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/FileFormatTesting.h"
#include "tests/support/FormatConformance.h"

namespace Kovrel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using F = TPixelFormat;
using Test::TByteBuilder;
using namespace Detail;

// ---- Building files ---------------------------------------------------------------------------

constexpr std::uint32_t kPlainFlags = kDdsdCaps | kDdsdHeight | kDdsdWidth | kDdsdPixelFormat;

// The fields of a test file; what is not set is what a plain writer would put there.
struct TDds {
    // The linear size flag is on although PitchOrLinearSize stays 0, so a case that sets neither
    // field also relies on the loader taking a zero linear size as tightly packed rows. Cases with
    // a pitch or a depth replace the whole set and must repeat kPlainFlags.
    std::uint32_t Flags = kPlainFlags | kDdsdLinearSize;
    std::uint32_t Width = 4;
    std::uint32_t Height = 4;
    std::uint32_t PitchOrLinearSize = 0;
    // Counts only together with kDdsdDepth in Flags and the volume bit in Caps2; with either one
    // left out the file loads as a flat surface, whatever stands here.
    std::uint32_t Depth = 0;
    // Zero is what a file without mipmaps holds, and it loads as one level.
    std::uint32_t MipMapCount = 0;
    // The order is size, flags, FourCC code, bit count, then the red, green, blue and alpha masks.
    // This default is 32-bit A8R8G8B8, so a 4 x 4 image takes 64 data bytes.
    TDdsPixelFormat PixelFormat{
        32, kDdpfRgb | kDdpfAlphaPixels, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    std::uint32_t Caps = kDdsCapsTexture;
    std::uint32_t Caps2 = 0;
    // When set it wins over PixelFormat, which Build then replaces by the "DX10" code.
    std::optional<std::uint32_t> DxgiFormat{};  // a DX10 header with this format
    Bytes Data{};
};

// Bit count and masks stay 0 because the code alone names the format. It takes plain numbers such
// as 36 or 113 as well as codes packed from four letters.
TDdsPixelFormat FourCC(std::uint32_t code) { return {32, kDdpfFourCC, code, 0, 0, 0, 0, 0}; }
TDdsPixelFormat Luminance8() { return {32, kDdpfLuminance, 0, 8, 0xFF, 0, 0, 0}; }
TDdsPixelFormat Rgb24() { return {32, kDdpfRgb, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0}; }

// Serializes the fields as they are and appends Data without comparing its length to the size,
// pitch or counts declared. That lets a case claim far more than it holds. The result is 128 bytes
// plus the data, or 148 plus the data with a DX10 header.
Bytes Build(const TDds& d) {
    TDdsHeader h;
    h.Magic = DdsFourCC("DDS ");
    h.Size = 124;
    h.Flags = d.Flags;
    h.Height = d.Height;
    h.Width = d.Width;
    h.PitchOrLinearSize = d.PitchOrLinearSize;
    h.Depth = d.Depth;
    h.MipMapCount = d.MipMapCount;
    h.PixelFormat = d.PixelFormat;
    h.Caps = d.Caps;
    h.Caps2 = d.Caps2;
    // Must come after the copy of d.PixelFormat and before the serialization, or the header would
    // lack the code that announces the extra 20 bytes.
    if (d.DxgiFormat) h.PixelFormat = FourCC(DdsFourCC("DX10"));
    const auto header = SerializeDdsHeader(h);
    TByteBuilder b;
    b.Append(header);
    // Five little-endian words, 20 bytes, between the header and the pixels. The fourth, 7, is the
    // array size that the DX10 test expects to find in the metadata.
    if (d.DxgiFormat) b.U32LE(*d.DxgiFormat).U32LE(3).U32LE(0).U32LE(7).U32LE(0);
    b.Append(d.Data);
    return b.Bytes();
}

// 0, 1, 2, ... as many as asked.
Bytes Ramp(std::size_t count, std::uint8_t first = 0) {
    Bytes bytes(count);
    // The cast makes the values wrap after 255, so Ramp(504) runs through 0 to 255 and then begins
    // again at 0. Two stretches of a long ramp are equal when their starts lie a multiple of 256
    // apart.
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

// Joins the parts in the order given, which is how a case lays padded levels or surplus bytes one
// behind the other.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

using Kovrel::Test::ImageOfBytes;
using Kovrel::Test::PixelBytes;

std::uint32_t U32At(const Bytes& b, std::size_t at) {
    // Little-endian whatever the host. The last byte is widened to unsigned before the shift,
    // since a value of 0x80 or more moved up by 24 does not fit a signed int. There is no bounds
    // check, so the caller must know that at + 3 lies inside the data.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// ---- Driving the handler ----------------------------------------------------------------------

// The images with the handler's settings after the load.
struct TLoaded : Kovrel::Test::TLoadedImages {
    // Copied out of the handler because it is local to Load, while the tests look at these values
    // afterwards.
    bool CubeMap = false, Volume = false;
    std::int32_t MipMapCount = 0, Depth = 0;
};

TLoaded Load(const Bytes& bytes) {
    const auto format = CreateFileFormat<TDDSFileFormat>();
    TLoaded r;
    // Assigns only the base part, which holds the images and the outcome; the four settings of
    // TLoaded are filled in below.
    static_cast<Kovrel::Test::TLoadedImages&>(r) = Kovrel::Test::LoadFromBytes(*format, bytes);
    // The settings describe the load that has just run, so they are read after it. A failed load
    // gets here too, which is why tests check Ok before trusting them.
    r.CubeMap = format->LoadedCubeMap();
    r.Volume = format->LoadedVolume();
    r.MipMapCount = format->LoadedMipMapCount();
    r.Depth = format->LoadedDepth();
    return r;
}

// The defaults ask for a plain surface. A test that wants a cube map or a volume must also set
// Depth, which is the number of faces for the one and of slices for the other.
struct TSaveSettings {
    bool CubeMap = false, Volume = false;
    std::int32_t MipMapCount = 1, Depth = 1;
};

// Sets all four settings on each call, so a result does not depend on the layout or counts that
// another test chose.
Bytes Save(const TDynImageDataArray& images, const TSaveSettings& s = {}) {
    const auto format = CreateFileFormat<TDDSFileFormat>();
    format->SetSaveCubeMap(s.CubeMap);
    format->SetSaveVolume(s.Volume);
    format->SetSaveMipMapCount(s.MipMapCount);
    format->SetSaveDepth(s.Depth);
    return Kovrel::Test::SaveToBytes(*format, images);
}

// ---- Identity, options, content test ----------------------------------------------------------

TEST(DdsFormat, LoadsAndSavesImageArraysInItsSavableFormats) {
    const auto dds = CreateFileFormat<TDDSFileFormat>();
    EXPECT_TRUE(dds->CanLoad());
    EXPECT_TRUE(dds->CanSave());
    EXPECT_TRUE(dds->IsMultiImage());
    EXPECT_EQ(dds->GetSavableFormats(),
              (TPixelFormats{F::Gray8,         F::A8Gray8,  F::Gray16,        F::R3G3B2,
                             F::R5G6B5,        F::A1R5G5B5, F::A4R4G4B4,      F::X1R5G5B5,
                             F::X4R4G4B4,      F::R8G8B8,   F::A8R8G8B8,      F::X8R8G8B8,
                             F::A16B16G16R16,  F::R32F,     F::A32B32G32R32F, F::R16F,
                             F::A16B16G16R16F, F::DXT1,     F::DXT3,          F::DXT5,
                             F::ATI1N,         F::ATI2N}));
    // The test below uses 18 to 21 by number: cube map, volume, mipmap count and depth, in that
    // order.
    EXPECT_EQ(dds->OptionIds(), (std::vector<std::int32_t>{14, 15, 16, 17, 18, 19, 20, 21}));
}

// The first pair sets both layouts and counts of 0 and -5: the cube map stays, the volume is
// cleared, and both counts rise to 1. The second pair is valid already and must come through
// unchanged. Values are booleans held as integers, with -1 for true.
TEST(DdsFormat, ValidateOptionsKeepsOneLayoutAndCountsOfAtLeastOne) {
    // Takes the registered handler instead of a new one, and the global options are then read to
    // see what validation wrote back.
    auto* dds = dynamic_cast<TDDSFileFormat*>(FindFormatByExt("dds"));
    ASSERT_NE(dds, nullptr);
    struct TOptions {
        std::int32_t Cube, Volume, MipMaps, Depth;
    };
    // The options outlive this test, so their values are kept here and put back at the end for the
    // tests that follow.
    const auto saved = TOptions{GetOption(18), GetOption(19), GetOption(20), GetOption(21)};
    for (const auto& [set, want] : {std::pair{TOptions{-1, -1, 0, -5}, TOptions{-1, 0, 1, 1}},
                                    std::pair{TOptions{0, 1, 3, 6}, TOptions{0, 1, 3, 6}}}) {
        ASSERT_TRUE(SetOption(18, set.Cube) && SetOption(19, set.Volume) &&
                    SetOption(20, set.MipMaps) && SetOption(21, set.Depth));
        // Any save runs ValidateOptions first.
        TImageGuard image(ImageOfBytes(2, 2, F::Gray8));
        TMemoryStream stream;
        // A small valid image is enough, since only the effect of the save on the options matters;
        // the bytes written are not looked at.
        ASSERT_TRUE(dds->SaveToStream(stream, {image.Get()}));
        EXPECT_EQ(GetOption(18), want.Cube);
        EXPECT_EQ(GetOption(19), want.Volume);
        EXPECT_EQ(GetOption(20), want.MipMaps);
        EXPECT_EQ(GetOption(21), want.Depth);
    }
    ASSERT_TRUE(SetOption(18, saved.Cube) && SetOption(19, saved.Volume) &&
                SetOption(20, saved.MipMaps) && SetOption(21, saved.Depth));
}

struct TContentCase {
    const char* Name;
    Bytes Data;
    bool Accepted;
};
class DdsTestDataTest : public ::testing::TestWithParam<TContentCase> {};

TEST_P(DdsTestDataTest, NeedsTheMagicTheTextureCapAnd128Bytes) {
    const TContentCase& c = GetParam();
    // Starting at 3 puts three foreign bytes before the file. The check must look for the magic at
    // the current position instead of at offset 0, and must leave the position as it found it
    // whether it accepts or refuses.
    for (const std::int32_t start : {0, 3}) {
        const Bytes data = start == 0 ? c.Data : Cat({Bytes{1, 2, 3}, c.Data});
        const auto r = Kovrel::Test::RunTestData<TDDSFileFormat>(data, start);
        EXPECT_EQ(r.Accepted, c.Accepted);
        EXPECT_EQ(r.PositionAfter, start);
    }
}

// Works on its own copy. A length beyond the end would add zeros instead of cutting.
Bytes Prefix(Bytes bytes, std::size_t length) {
    bytes.resize(length);
    return bytes;
}

// Changes its own copy, and `at` must lie inside the data.
Bytes WithByte(Bytes bytes, std::size_t at, std::uint8_t value) {
    bytes[at] = value;
    return bytes;
}

// Build({}) is 128 header bytes with no pixels, the shortest input that passes; cutting it to 127
// is refused. Byte 0 is the first letter of the magic. Byte 4 is the low byte of the header size,
// and as 124 fits in that byte, clearing it makes the whole field 0. The function at the end turns
// each Name into a test name, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Header, DdsTestDataTest,
    ::testing::Values(TContentCase{"HeaderOnly", Build({}), true},
                      TContentCase{"NoTextureCap", Build({.Caps = kDdsCapsComplex}), false},
                      TContentCase{"LowerCaseMagic", WithByte(Build({}), 0, 'd'), false},
                      TContentCase{"Short", Prefix(Build({}), 127), false},
                      // Nothing else is examined: a header size of 0 still passes.
                      TContentCase{"HeaderSizeZero", WithByte(Build({}), 4, 0), true}),
    [](const auto& row) { return std::string(row.param.Name); });

// ---- Pixel formats ------------------------------------------------------------------------------

struct TPixelFormatCase {
    const char* Name;
    TDdsPixelFormat PixelFormat;
    F Format;
    // True when the file stores red and blue the other way round from the catalogue format, so
    // that the loader must exchange them in each pixel.
    bool Swap;
};
class DdsPixelFormatTest : public ::testing::TestWithParam<TPixelFormatCase> {};

// Calls the chooser directly, so no file is built. The format's name is added to a failure because
// the bare enum value says little.
TEST_P(DdsPixelFormatTest, ChoosesTheCatalogueFormat) {
    const TPixelFormatCase& c = GetParam();
    const TDdsFormat chosen = ChooseDdsFormat(c.PixelFormat);
    EXPECT_EQ(chosen.Format, c.Format) << GetFormatName(chosen.Format);
    EXPECT_EQ(chosen.Swap, c.Swap);
}

constexpr std::uint32_t kRgbA = kDdpfRgb | kDdpfAlphaPixels;

// Masks follow in the order red, green, blue, alpha. Red 0xFF0000 in 32 bits puts blue in the
// first byte, as in memory, while red 0xFF puts red first and needs the swap. RGB of 16 bits must
// match a known set of masks exactly, 24 bits ignores the masks, and 32 bits without masks counts
// as X8R8G8B8. With no flags the result is Unknown, however sensible the masks look.
INSTANTIATE_TEST_SUITE_P(
    Records, DdsPixelFormatTest,
    ::testing::Values(
        TPixelFormatCase{
            "Argb32", {32, kRgbA, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000}, F::A8R8G8B8, false},
        TPixelFormatCase{
            "Abgr32", {32, kRgbA, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000}, F::A8R8G8B8, true},
        TPixelFormatCase{
            "Xrgb32", {32, kDdpfRgb, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0}, F::X8R8G8B8, false},
        TPixelFormatCase{
            "Xbgr32", {32, kDdpfRgb, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0}, F::X8R8G8B8, true},
        TPixelFormatCase{"Rgb32NoMasks", {32, kDdpfRgb, 0, 32, 0, 0, 0, 0}, F::X8R8G8B8, false},
        // Masks of neither byte layout would load as nonsense: no format.
        TPixelFormatCase{"Rgb32TenBitMasks",
                         {32, kRgbA, 0, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000},
                         F::Unknown,
                         false},
        TPixelFormatCase{"Rgb32ShiftedMasks",
                         {32, kDdpfRgb, 0, 32, 0xFF00, 0xFF, 0xFF0000, 0},
                         F::Unknown,
                         false},
        TPixelFormatCase{"Rgb24AnyMasks", {32, kDdpfRgb, 0, 24, 1, 2, 3, 0}, F::R8G8B8, false},
        TPixelFormatCase{
            "Rgb24WithAlpha", {32, kRgbA, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0}, F::Unknown, false},
        TPixelFormatCase{
            "X1R5G5B5", {32, kDdpfRgb, 0, 16, 0x7C00, 0x3E0, 0x1F, 0}, F::X1R5G5B5, false},
        TPixelFormatCase{"R5G6B5", {32, kDdpfRgb, 0, 16, 0xF800, 0x7E0, 0x1F, 0}, F::R5G6B5, false},
        TPixelFormatCase{
            "X4R4G4B4", {32, kDdpfRgb, 0, 16, 0xF00, 0xF0, 0xF, 0}, F::X4R4G4B4, false},
        TPixelFormatCase{
            "Rgb16UnknownMasks", {32, kDdpfRgb, 0, 16, 0x1F, 0x7E0, 0xF800, 0}, F::Unknown, false},
        TPixelFormatCase{
            "A1R5G5B5", {32, kRgbA, 0, 16, 0x7C00, 0x3E0, 0x1F, 0x8000}, F::A1R5G5B5, false},
        TPixelFormatCase{
            "A4R4G4B4", {32, kRgbA, 0, 16, 0xF00, 0xF0, 0xF, 0xF000}, F::A4R4G4B4, false},
        TPixelFormatCase{"R3G3B2", {32, kDdpfRgb, 0, 8, 0xE0, 0x1C, 0x3, 0}, F::R3G3B2, false},
        TPixelFormatCase{"Luminance8", Luminance8(), F::Gray8, false},
        TPixelFormatCase{
            "Luminance16", {32, kDdpfLuminance, 0, 16, 0xFFFF, 0, 0, 0}, F::Gray16, false},
        TPixelFormatCase{"LuminanceAlpha16",
                         {32, kDdpfLuminance | kDdpfAlphaPixels, 0, 16, 0xFF, 0, 0, 0xFF00},
                         F::A8Gray8,
                         false},
        TPixelFormatCase{"LuminanceAlpha8",
                         {32, kDdpfLuminance | kDdpfAlphaPixels, 0, 8, 0xF, 0, 0, 0xF0},
                         F::Unknown,
                         false},
        TPixelFormatCase{"Dxt1", FourCC(DdsFourCC("DXT1")), F::DXT1, false},
        TPixelFormatCase{"Dxt3", FourCC(DdsFourCC("DXT3")), F::DXT3, false},
        TPixelFormatCase{"Dxt5", FourCC(DdsFourCC("DXT5")), F::DXT5, false},
        TPixelFormatCase{"Ati1", FourCC(DdsFourCC("ATI1")), F::ATI1N, false},
        TPixelFormatCase{"Ati2", FourCC(DdsFourCC("ATI2")), F::ATI2N, false},
        TPixelFormatCase{"FourCC36", FourCC(36), F::A16B16G16R16, false},
        TPixelFormatCase{"FourCC111", FourCC(111), F::R16F, false},
        TPixelFormatCase{"FourCC113", FourCC(113), F::A16B16G16R16F, false},
        TPixelFormatCase{"FourCC114", FourCC(114), F::R32F, false},
        TPixelFormatCase{"FourCC116", FourCC(116), F::A32B32G32R32F, false},
        TPixelFormatCase{"FourCCUnknown", FourCC(DdsFourCC("DXT2")), F::Unknown, false},
        // The FourCC flag decides before the RGB flag.
        TPixelFormatCase{
            "FourCCBeforeRgb",
            {32, kDdpfFourCC | kDdpfRgb, DdsFourCC("DXT5"), 32, 0xFF0000, 0xFF00, 0xFF, 0},
            F::DXT5,
            false},
        TPixelFormatCase{
            "BumpDuDv32", {32, kDdpfBumpDuDv, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0}, F::X8R8G8B8, true},
        TPixelFormatCase{
            "BumpLuminance16", {32, kDdpfBumpLuminance, 0, 16, 0, 0, 0, 0}, F::A8Gray8, false},
        TPixelFormatCase{"BumpLuminance32",
                         {32, kDdpfBumpLuminance, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000},
                         F::A8R8G8B8,
                         true},
        TPixelFormatCase{
            "BumpLuminance64", {32, kDdpfBumpLuminance, 0, 64, 0, 0, 0, 0}, F::A16B16G16R16, false},
        TPixelFormatCase{"AlphaOnly", {32, 0x2, 0, 8, 0, 0, 0, 0xFF}, F::Unknown, false},
        TPixelFormatCase{"NoFlags", {32, 0, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0}, F::Unknown, false}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(DdsPixelFormatTest, DxgiValuesLoadAsTheirCatalogueFormats) {
    struct TRow {
        // Both ends are inclusive; a single value has First equal to Last.
        std::uint32_t First, Last;
        F Format;
        // Set for 27 to 32 alone. Value 87 gives the same A8R8G8B8 without a swap.
        bool Swap;
    };
    const std::vector<TRow> rows = {
        {1, 2, F::A32B32G32R32F, false},  {5, 6, F::B32G32R32F, false},
        {9, 9, F::A16B16G16R16, false},   {10, 10, F::A16B16G16R16F, false},
        {11, 14, F::A16B16G16R16, false}, {27, 32, F::A8R8G8B8, true},
        {39, 39, F::Gray32, false},       {40, 41, F::R32F, false},
        {42, 43, F::Gray32, false},       {48, 52, F::A8Gray8, false},
        {53, 53, F::Gray16, false},       {54, 54, F::R16F, false},
        {55, 59, F::Gray16, false},       {60, 65, F::Gray8, false},
        {70, 72, F::DXT1, false},         {73, 75, F::DXT3, false},
        {76, 78, F::DXT5, false},         {79, 81, F::ATI1N, false},
        {82, 84, F::ATI2N, false},        {85, 85, F::R5G6B5, false},
        {86, 86, F::A1R5G5B5, false},     {87, 87, F::A8R8G8B8, false},
        {88, 88, F::X8R8G8B8, false},     {90, 90, F::A8R8G8B8, false},
        {92, 92, F::X8R8G8B8, false},     {115, 115, F::A4R4G4B4, false},
    };
    // Marks the values that the rows cover, so the loop further down can demand Unknown for the
    // rest below 300, for example 3, 4 and 89. A newly supported value therefore needs a row here,
    // or that loop fails.
    std::vector<bool> listed(300, false);
    for (const TRow& row : rows)
        for (std::uint32_t v = row.First; v <= row.Last; ++v) {
            listed[v] = true;
            EXPECT_EQ(DdsFormatOfDxgi(v).Format, row.Format) << v;
            EXPECT_EQ(DdsFormatOfDxgi(v).Swap, row.Swap) << v;
        }
    for (std::uint32_t v = 0; v < listed.size(); ++v)
        if (!listed[v]) {
            EXPECT_EQ(DdsFormatOfDxgi(v).Format, F::Unknown) << v;
        }
    // The value comes from a 32-bit field of the file, so the largest one must be answered as well
    // and not used as an index.
    EXPECT_EQ(DdsFormatOfDxgi(0xFFFFFFFF).Format, F::Unknown);
}

// ---- Sub-image counts and sizes -----------------------------------------------------------------

TEST(DdsLevelsTest, CountsLevelsAndVolumeSlices) {
    // The longer side decides: 256 is halved eight times to reach 1, which makes 9 levels with the
    // full size. In the same way 2^31 - 1 gives 31. A side of 0 gives no levels at all.
    EXPECT_EQ(GetNumMipMapLevels(256, 64), 9);
    EXPECT_EQ(GetNumMipMapLevels(1, 1), 1);
    EXPECT_EQ(GetNumMipMapLevels(0, 8), 0);
    EXPECT_EQ(GetNumMipMapLevels(INT32_MAX, 1), 31);
    // Slices halve with each level and stop at one: 4 + 2 + 1 = 7. When depth 5 runs past its last
    // halving, each further level still adds one slice, giving 5 + 2 + 1 + 1 + 1 = 10.
    EXPECT_EQ(GetVolumeLevelCount(4, 3), 7);
    EXPECT_EQ(GetVolumeLevelCount(4, 1), 4);
    EXPECT_EQ(GetVolumeLevelCount(5, 5), 5 + 2 + 1 + 1 + 1);
    // Counted without a loop over two billion levels: levels 1 to 30 hold 2^31 - 1, ..., 3
    // slices, and each of the 2^31 - 32 levels from 31 on one slice.
    const std::int64_t depth = 0xFFFFFFFFLL;
    // Level 0 gives the full depth. Levels 1 to 30 hold 2^31 - 1 down to 2^2 - 1 slices; the
    // powers add up to 2^32 - 4, and the thirty ones come off. The total needs 64 bits.
    EXPECT_EQ(GetVolumeLevelCount(depth, INT32_MAX),
              depth + ((std::int64_t{1} << 32) - 4 - 30) + (std::int64_t{INT32_MAX} - 31));
}

struct TSubImageCase {
    const char* Name;
    // Counts through the whole file: level after level in a plain surface, face after face in a
    // cube map, and all slices of one level before the next level in a volume.
    std::int64_t Index;
    std::int32_t Width, Height;
    std::int64_t MipMaps, Depth;
    bool Cube, Volume;
    // The size expected; sides never go below 1.
    std::int32_t W, H;
};
class DdsSubImageTest : public ::testing::TestWithParam<TSubImageCase> {};

TEST_P(DdsSubImageTest, HalvesPerLevel) {
    const TSubImageCase& c = GetParam();
    // Zero is not a size that any case expects, so an output left unset fails the test.
    std::int32_t w = 0, h = 0;
    ComputeSubImageSize(c.Index, c.Width, c.Height, c.MipMaps, c.Depth, c.Cube, c.Volume, w, h);
    EXPECT_EQ(w, c.W);
    EXPECT_EQ(h, c.H);
}

// In a cube map the level is the index modulo the level count: 4 % 3 = 1 halves 8 x 8 to 4 x 4. In
// a volume of depth 4 the levels hold 4, 2 and 1 slices, so index 5 is in level 1 and index 6 in
// level 2. VolumeDeep asks for the first slice after the 60000 of level 0. HugeCube lands on level
// 1000000, where shifting a 32-bit side by the level would be undefined, so the halving has to
// stop at 1.
INSTANTIATE_TEST_SUITE_P(
    Layouts, DdsSubImageTest,
    ::testing::Values(TSubImageCase{"OneLevel", 5, 8, 8, 1, 1, false, false, 8, 8},
                      TSubImageCase{"Level2", 2, 8, 6, 4, 1, false, false, 2, 1},
                      TSubImageCase{"PastTheLastLevel", 9, 8, 8, 4, 1, false, false, 1, 1},
                      TSubImageCase{"CubeFace1Level1", 4, 8, 8, 3, 1, true, false, 4, 4},
                      TSubImageCase{"VolumeLevel0", 3, 8, 8, 3, 4, false, true, 8, 8},
                      TSubImageCase{"VolumeLevel1", 5, 8, 8, 3, 4, false, true, 4, 4},
                      TSubImageCase{"VolumeLevel2", 6, 8, 8, 3, 4, false, true, 2, 2},
                      TSubImageCase{"VolumeDeep", 60000, 4, 4, 10, 60000, false, true, 2, 2},
                      TSubImageCase{"HugeCube", 1000000, 8, 8, INT32_MAX, 6, true, false, 1, 1}),
    [](const auto& row) { return std::string(row.param.Name); });

// ---- Loading ------------------------------------------------------------------------------------

struct TSize {
    std::int32_t W, H;
    // Needed to compare whole vectors of sizes with EXPECT_EQ.
    friend bool operator==(const TSize&, const TSize&) = default;
};
// Keeps the order of the images, so a comparison checks the order of levels, faces and slices as
// well as their number.
std::vector<TSize> Sizes(const TLoaded& r) {
    std::vector<TSize> sizes;
    for (const TImageData& image : r.Images.Get()) sizes.push_back({image.Width, image.Height});
    return sizes;
}

// False is a load that returns false without raising, as for an unknown pixel format or a width of
// 0. Error is one that raises with a message, as for too many levels or sizes past the limits. The
// two are kept apart because callers see them differently.
enum class TOutcome { Load, False, Error };
struct TLoadCase {
    const char* Name;
    // What the file claims is weighed against what it holds. A 64 x 64 Gray8 image with 100 of its
    // 4096 bytes still loads, but 100 slices of 512 x 512, over 26 million bytes, are refused with
    // 300000 present. DXT1 of 46344 x 46344 is about 1.07 billion bytes of blocks but 8.6 billion
    // as A8R8G8B8, so it fails on the decoded size.
    TDds File;
    TOutcome Outcome;
    // Expected of each image; like Sizes, it is looked at only when the load succeeds.
    F Format = F::Unknown;
    std::vector<TSize> Sizes = {};
    const char* Message = "";  // part of the error
};
class DdsLoadTest : public ::testing::TestWithParam<TLoadCase> {};

// Serves both suites below, the ordinary layouts and the hostile headers. Ok and Raised are
// checked separately, so a case that should return false fails if it raises instead.
TEST_P(DdsLoadTest, GivesItsSubImagesOrFailsCleanly) {
    const TLoadCase& c = GetParam();
    const TLoaded r = Load(Build(c.File));
    EXPECT_EQ(r.Ok, c.Outcome == TOutcome::Load) << r.Error;
    EXPECT_EQ(r.Raised, c.Outcome == TOutcome::Error);
    EXPECT_NE(r.Error.find(c.Message), std::string::npos) << r.Error;
    // Failing cases end here, since there are no images to compare.
    if (!r.Ok) return;
    EXPECT_EQ(Sizes(r), c.Sizes);
    for (const TImageData& image : r.Images.Get()) EXPECT_EQ(image.Format, c.Format);
}

// The data length is given apart from the size, so a case can claim a huge surface with only 16
// bytes behind it. A block of 4 x 4 pixels takes 8 bytes.
TDds Dxt1(std::uint32_t width, std::uint32_t height, std::size_t dataBytes) {
    return {.Width = width,
            .Height = height,
            .PixelFormat = FourCC(DdsFourCC("DXT1")),
            .Data = Bytes(dataBytes, 0x55)};
}

// One byte per pixel, so the sum of the level areas is the data needed: 8 x 8 with four levels
// takes 64 + 16 + 4 + 1 = 85 bytes. Passing fewer makes a file that is cut short.
TDds Gray(std::uint32_t width, std::uint32_t height, std::uint32_t mipMaps, std::size_t data) {
    return {.Width = width,
            .Height = height,
            .MipMapCount = mipMaps,
            .PixelFormat = Luminance8(),
            .Data = Ramp(data)};
}

// Sides halve but stop at 1, so 4 x 1 gives 2 x 1 and then 1 x 1. Block formats are rounded up to
// whole blocks: 5 x 5 loads as 8 x 8, four DXT1 blocks of 8 bytes. The DXT5 chain is 64 + 16 + 16
// bytes, and its 2 x 2 level is kept as a 4 x 4 block.
INSTANTIATE_TEST_SUITE_P(
    Layouts, DdsLoadTest,
    ::testing::Values(
        TLoadCase{"MipMaps8x8",
                  Gray(8, 8, 4, 85),
                  TOutcome::Load,
                  F::Gray8,
                  {{8, 8}, {4, 4}, {2, 2}, {1, 1}}},
        TLoadCase{
            "MipMaps4x1", Gray(4, 1, 3, 7), TOutcome::Load, F::Gray8, {{4, 1}, {2, 1}, {1, 1}}},
        TLoadCase{"BlockImageKeepsWholeBlocks", Dxt1(5, 5, 32), TOutcome::Load, F::DXT1, {{8, 8}}},
        TLoadCase{"BlockMipMapsKeepWholeBlocks",
                  {.Width = 8,
                   .Height = 8,
                   .MipMapCount = 3,
                   .PixelFormat = FourCC(DdsFourCC("DXT5")),
                   .Data = Bytes(96, 1)},
                  TOutcome::Load,
                  F::DXT5,
                  {{8, 8}, {4, 4}, {4, 4}}},
        TLoadCase{
            "UnknownPixelFormat", {.PixelFormat = FourCC(DdsFourCC("DXT2"))}, TOutcome::False},
        TLoadCase{"UnknownDxgiFormat", {.DxgiFormat = 98, .Data = Bytes(16)}, TOutcome::False}),
    [](const auto& row) { return std::string(row.param.Name); });

// The mended faults: counts, dimensions, claimed data, sizes and layouts taken from the header.
INSTANTIATE_TEST_SUITE_P(
    Hostile, DdsLoadTest,
    ::testing::Values(
        // Counts are unsigned and bounded.
        TLoadCase{"MipMapCountZeroIsOne", Gray(4, 4, 0, 16), TOutcome::Load, F::Gray8, {{4, 4}}},
        TLoadCase{"MipMapCount33",
                  Gray(4, 4, 33, 64),
                  TOutcome::Error,
                  F::Unknown,
                  {},
                  "declares 33 mipmap levels"},
        TLoadCase{"MipMapCountMax",
                  Gray(4, 4, 0xFFFFFFFF, 64),
                  TOutcome::Error,
                  F::Unknown,
                  {},
                  "declares 4294967295 mipmap levels"},
        TLoadCase{"VolumeDepthZeroIsOne",
                  {.Flags = kPlainFlags | kDdsdDepth,
                   .Depth = 0,
                   .MipMapCount = 2,
                   .PixelFormat = Luminance8(),
                   .Caps2 = kDdsCaps2Volume,
                   .Data = Ramp(20)},
                  TOutcome::Load,
                  F::Gray8,
                  {{4, 4}, {2, 2}}},
        TLoadCase{"VolumeDepthMax",
                  {.Flags = kPlainFlags | kDdsdDepth,
                   .Depth = 0xFFFFFFFF,
                   .MipMapCount = 3,
                   .PixelFormat = Luminance8(),
                   .Caps2 = kDdsCaps2Volume,
                   .Data = Ramp(64)},
                  TOutcome::Error,
                  F::Unknown,
                  {},
                  "sub-images; at most"},
        TLoadCase{"CubeWithoutFaces",
                  {.Caps2 = kDdsCaps2CubeMap, .Data = Bytes(64)},
                  TOutcome::Error,
                  F::Unknown,
                  {},
                  "none of its six faces"},
        TLoadCase{"CubeAndVolumeIsAVolume",
                  {.Flags = kPlainFlags | kDdsdDepth,
                   .Depth = 3,
                   .PixelFormat = Luminance8(),
                   .Caps2 = kDdsCaps2Volume | kDdsCaps2CubeMap | kDdsCaps2CubeFaces,
                   .Data = Ramp(48)},
                  TOutcome::Load,
                  F::Gray8,
                  {{4, 4}, {4, 4}, {4, 4}}},
        // Dimensions are checked before any rounding.
        TLoadCase{"WidthZero", Gray(0, 4, 1, 16), TOutcome::False},
        TLoadCase{"HeightZero", Gray(4, 0, 1, 16), TOutcome::False},
        TLoadCase{"Width2To31",
                  Gray(0x80000000, 1, 1, 16),
                  TOutcome::Error,
                  F::Unknown,
                  {},
                  "exceeds the buffer size limit"},
        TLoadCase{"BlockWidthMax",
                  Dxt1(0xFFFFFFFF, 4, 16),
                  TOutcome::Error,
                  F::Unknown,
                  {},
                  "exceeds the buffer size limit"},
        TLoadCase{"BlockWidthRoundsPastInt32",
                  Dxt1(INT32_MAX, 4, 16),
                  TOutcome::Error,
                  F::Unknown,
                  {},
                  "exceeds the buffer size limit"},
        TLoadCase{"BlockDecodeTooLarge",
                  Dxt1(46344, 46344, 16),
                  TOutcome::Error,
                  F::Unknown,
                  {},
                  "cannot be decoded: its A8R8G8B8 pixels exceed the buffer size limit"},
        // What a small file only claims is refused before anything is allocated.
        TLoadCase{"DxgiClaimsAGigabyte",
                  {.Width = 16384, .Height = 16384, .DxgiFormat = 28},
                  TOutcome::Error,
                  F::Unknown,
                  {},
                  "needs far more data than the file holds"},
        // Each slice alone is small; all of them together are not.
        TLoadCase{"SlicesClaimTooMuch",
                  {.Flags = kPlainFlags | kDdsdDepth,
                   .Width = 512,
                   .Height = 512,
                   .Depth = 100,
                   .PixelFormat = Luminance8(),
                   .Caps2 = kDdsCaps2Volume,
                   .Data = Bytes(300000)},
                  TOutcome::Error,
                  F::Unknown,
                  {},
                  "needs far more data"},
        TLoadCase{
            "CutShortLoadsWithZeros", Gray(64, 64, 1, 100), TOutcome::Load, F::Gray8, {{64, 64}}}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(DdsLoadTest, CutShortImagesKeepZerosWhereTheFileEnds) {
    // Two levels need 256 + 64 = 320 bytes and the file has 100. The first image gets those 100
    // and then zeros.
    const TLoaded r = Load(Build(Gray(16, 16, 2, 100)));
    ASSERT_TRUE(r.Ok) << r.Error;
    ASSERT_EQ(r.Count(), 2u);
    Bytes expected = Ramp(100);
    expected.resize(256, 0);
    EXPECT_EQ(PixelBytes(r[0]), expected);
    // The second level begins after the file's end, so it is all zeros; it is still returned, and
    // the image count stays as declared.
    EXPECT_EQ(PixelBytes(r[1]), Bytes(64, 0));
}

TEST(DdsLoadTest, SwappedFilesComeBackInMemoryOrder) {
    // Masks R 0xFF, G 0xFF00, B 0xFF0000: a pixel stored 10, 20, 30, 40 is red 10, green 20,
    // blue 30, alpha 40.
    const TLoaded r =
        Load(Build({.Width = 1,
                    .Height = 1,
                    .PixelFormat = {32, kRgbA, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000},
                    .Data = {10, 20, 30, 40}}));
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(r[0].Format, F::A8R8G8B8);
    // A8R8G8B8 lies in memory as blue, green, red, alpha, so the first and third bytes change
    // places while green and alpha stay.
    EXPECT_EQ(PixelBytes(r[0]), (Bytes{30, 20, 10, 40}));
}

// Drives the handler itself instead of using Load, because the metadata has to be read from the
// same handler that loaded the file.
TEST(DdsLoadTest, Dx10HeaderMovesTheDataAndLeavesMetadata) {
    const Bytes file =
        Build({.Width = 2, .Height = 1, .DxgiFormat = 28, .Data = {10, 20, 30, 40, 1, 2, 3, 4}});
    // 128 bytes of header, 20 of the DX10 part and two pixels of 4 bytes. If the loader started at
    // 128, it would take the DX10 words for pixels.
    ASSERT_EQ(file.size(), 148u + 8);
    const auto format = CreateFileFormat<TDDSFileFormat>();
    TImageArrayGuard images;
    ASSERT_TRUE(
        format->LoadFromMemory(file.data(), static_cast<std::int32_t>(file.size()), images.Get()));
    // One image, although the header gives an array size of 7; that number is only passed on as
    // metadata.
    ASSERT_EQ(images.Get().size(), 1u);
    EXPECT_EQ(images.Get()[0].Format, F::A8R8G8B8);
    EXPECT_EQ(PixelBytes(images.Get()[0]), (Bytes{30, 20, 10, 40, 3, 2, 1, 4}));
    // The fallback of -1 differs from both stored values, so a missing item cannot pass for a
    // match.
    EXPECT_EQ(MetaValueAsInt(format->Metadata().GetMetaItem(kMetaDdsDxgiFormat), -1), 28);
    EXPECT_EQ(MetaValueAsInt(format->Metadata().GetMetaItem(kMetaDdsArraySize), -1), 7);
}

TEST(DdsLoadTest, CubeMapsAndVolumesSetTheLoadedOptions) {
    // Six faces of 8 x 8 with three levels each: 18 images, face after face.
    const TLoaded cube = Load(Build({.Width = 8,
                                     .Height = 8,
                                     .MipMapCount = 3,
                                     .PixelFormat = Luminance8(),
                                     .Caps2 = kDdsCaps2CubeMap | kDdsCaps2CubeFaces,
                                     .Data = Ramp(6 * 84)}));
    ASSERT_TRUE(cube.Ok) << cube.Error;
    ASSERT_EQ(cube.Count(), 18u);
    // Image 4 is level 1 of the second face, as each face has three levels.
    EXPECT_EQ(Sizes(cube)[4], (TSize{4, 4}));
    // A face takes 64 + 16 + 4 = 84 bytes, so this image starts 84 + 64 = 148 bytes into the data,
    // and the ramp there starts at 148.
    EXPECT_EQ(PixelBytes(cube[4]), Ramp(16, 84 + 64));
    EXPECT_TRUE(cube.CubeMap);
    EXPECT_FALSE(cube.Volume);
    EXPECT_EQ(cube.MipMapCount, 3);
    // For a cube map the loaded depth is the number of faces present, so the file with three face
    // bits further down gives 3.
    EXPECT_EQ(cube.Depth, 6);

    // Three of the six faces.
    const TLoaded three = Load(Build({.PixelFormat = Luminance8(),
                                      .Caps2 = kDdsCaps2CubeMap | 0x400 | 0x1000 | 0x8000,
                                      .Data = Ramp(48)}));
    ASSERT_TRUE(three.Ok) << three.Error;
    EXPECT_EQ(three.Count(), 3u);
    EXPECT_EQ(three.Depth, 3);

    // Depth 4 with three levels: four slices of 8 x 8, two of 4 x 4, one of 2 x 2.
    const TLoaded volume = Load(Build({.Flags = kPlainFlags | kDdsdDepth,
                                       .Width = 8,
                                       .Height = 8,
                                       .Depth = 4,
                                       .MipMapCount = 3,
                                       .PixelFormat = Luminance8(),
                                       .Caps2 = kDdsCaps2Volume,
                                       .Data = Ramp(4 * 64 + 2 * 16 + 4)}));
    ASSERT_TRUE(volume.Ok) << volume.Error;
    // All slices of a level come before the next smaller level. The data is 4 x 64 + 2 x 16 + 4 =
    // 292 bytes.
    EXPECT_EQ(Sizes(volume),
              (std::vector<TSize>{{8, 8}, {8, 8}, {8, 8}, {8, 8}, {4, 4}, {4, 4}, {2, 2}}));
    EXPECT_TRUE(volume.Volume);
    EXPECT_FALSE(volume.CubeMap);
    EXPECT_EQ(volume.Depth, 4);

    // A volume bit without the depth flag is no volume.
    const TLoaded flat = Load(Build(
        {.Depth = 4, .PixelFormat = Luminance8(), .Caps2 = kDdsCaps2Volume, .Data = Ramp(64)}));
    ASSERT_TRUE(flat.Ok);
    // Only the first 16 of the 64 bytes are used. The depth of 4 is ignored, and the loaded depth
    // below is reset to 1, so a later save with these settings would not ask for slices.
    EXPECT_EQ(flat.Count(), 1u);
    EXPECT_FALSE(flat.Volume);
    EXPECT_EQ(flat.MipMapCount, 1);
    EXPECT_EQ(flat.Depth, 1);
}

// Pitch and linear sizes as the header gives them, read row by row and clipped to the file.
struct TSizeModeCase {
    const char* Name;
    TDds File;
    // Without padding, and with zeros where the file had nothing to give.
    std::vector<Bytes> Pixels;  // of each image
};
class DdsSizeModeTest : public ::testing::TestWithParam<TSizeModeCase> {};

TEST_P(DdsSizeModeTest, ReadsThePixelsWhereTheyAre) {
    const TSizeModeCase& c = GetParam();
    const TLoaded r = Load(Build(c.File));
    ASSERT_TRUE(r.Ok) << r.Error;
    // Stops the test on a wrong count, as the loop below indexes the loaded images by the expected
    // ones.
    ASSERT_EQ(r.Count(), c.Pixels.size());
    for (std::size_t i = 0; i < c.Pixels.size(); ++i)
        EXPECT_EQ(PixelBytes(r[i]), c.Pixels[i]) << "image " << i;
}

// Rows of `rowBytes` pixel bytes counted on from `first`, each followed by `padding` bytes 0xEE.
Bytes PaddedRows(int rows, int rowBytes, int padding, std::uint8_t first = 0) {
    Bytes out;
    for (int y = 0; y < rows; ++y) {
        // Each row carries on where the one before stopped, so dropping the padding leaves one
        // unbroken ramp: PaddedRows(2, 15, 1) is 0 to 14, 0xEE, 15 to 29, 0xEE, and its pixels
        // equal Ramp(30). The value 0xEE is outside the ramps used here, so padding read as pixels
        // is noticed.
        const Bytes row = Ramp(static_cast<std::size_t>(rowBytes),
                               static_cast<std::uint8_t>(first + y * rowBytes));
        out.insert(out.end(), row.begin(), row.end());
        out.insert(out.end(), static_cast<std::size_t>(padding), 0xEE);
    }
    return out;
}

// Five pixels of 3 bytes make a row of 15, which is not a multiple of four. This is what lets the
// cases tell padded rows from packed ones.
TDds Rgb24Pitch(std::uint32_t pitch, std::uint32_t mipMaps, Bytes data) {
    return {.Flags = kPlainFlags | kDdsdPitch,
            .Width = 5,
            .Height = 2,
            .PitchOrLinearSize = pitch,
            .MipMapCount = mipMaps,
            .PixelFormat = Rgb24(),
            .Data = std::move(data)};
}

// With pitch 16 the first level's rows are 15 bytes plus 1, and the next level's 6 bytes are
// padded to 8. A pitch of 3 is below the 15 a row needs, so 15 is rounded up to 16 instead. For a
// linear size of 9 over a 4-byte image, 4 bytes are read and 5 skipped, which puts the next level
// at offset 9, where 77 stands. With 0xFFFFFFFF that offset is past the file, so the level is
// zero.
INSTANTIATE_TEST_SUITE_P(
    Modes, DdsSizeModeTest,
    ::testing::Values(
        // Width 5 of 3 bytes with pitch 16: the padding byte is dropped; the 2 x 1 level has
        // rows padded to 8.
        TSizeModeCase{"PaddedPitch",
                      Rgb24Pitch(16, 2, Cat({PaddedRows(2, 15, 1), PaddedRows(1, 6, 2, 100)})),
                      {Ramp(30), Ramp(6, 100)}},
        // A chain whose first pitch is exactly a row has unpadded levels too.
        TSizeModeCase{"UnpaddedChain",
                      Rgb24Pitch(15, 2, Cat({PaddedRows(2, 15, 0), PaddedRows(1, 6, 0, 100)})),
                      {Ramp(30), Ramp(6, 100)}},
        // A pitch shorter than a row is no pitch: rows padded to four bytes.
        TSizeModeCase{"PitchBelowARow", Rgb24Pitch(3, 1, PaddedRows(2, 15, 1)), {Ramp(30)}},
        TSizeModeCase{"PitchZero", Rgb24Pitch(0, 1, PaddedRows(2, 15, 1)), {Ramp(30)}},
        // A pitch past the file: the first row, then nothing more to read.
        TSizeModeCase{"PitchMax",
                      Rgb24Pitch(0xFFFFFFFF, 1, PaddedRows(2, 15, 1)),
                      {Cat({Ramp(15), Bytes(15, 0)})}},
        // Neither flag: linear.
        TSizeModeCase{"NoSizeFlag",
                      {.Flags = kPlainFlags,
                       .Width = 5,
                       .Height = 2,
                       .PitchOrLinearSize = 16,
                       .PixelFormat = Rgb24(),
                       .Data = Ramp(30)},
                      {Ramp(30)}},
        TSizeModeCase{"LinearSizeZero",
                      {.Width = 5, .Height = 2, .PixelFormat = Rgb24(), .Data = Ramp(30)},
                      {Ramp(30)}},
        // The row pitch put where the linear size belongs.
        TSizeModeCase{"LinearSizeIsARow",
                      {.Width = 5,
                       .Height = 2,
                       .PitchOrLinearSize = 15,
                       .PixelFormat = Rgb24(),
                       .Data = Ramp(30)},
                      {Ramp(30)}},
        // A linear size beyond the buffer: the buffer's bytes, the surplus skipped, and the
        // next level read after it.
        TSizeModeCase{"LinearSizeBeyondTheBuffer",
                      {.Width = 2,
                       .Height = 2,
                       .PitchOrLinearSize = 9,
                       .MipMapCount = 2,
                       .PixelFormat = Luminance8(),
                       .Data = Cat({Ramp(4), Bytes(5, 0xEE), Bytes{77}})},
                      {Ramp(4), Bytes{77}}},
        TSizeModeCase{"LinearSizeMax",
                      {.Width = 2,
                       .Height = 2,
                       .PitchOrLinearSize = 0xFFFFFFFF,
                       .MipMapCount = 2,
                       .PixelFormat = Luminance8(),
                       .Data = Ramp(8)},
                      {Ramp(4), Bytes{0}}},
        // Block formats are linear whatever the flags: a pitch of one block row is ignored.
        TSizeModeCase{"BlocksIgnoreThePitchFlag",
                      {.Flags = kPlainFlags | kDdsdPitch,
                       .Width = 8,
                       .Height = 8,
                       .PitchOrLinearSize = 16,
                       .PixelFormat = FourCC(DdsFourCC("DXT1")),
                       .Data = Ramp(32)},
                      {Ramp(32)}}),
    [](const auto& row) { return std::string(row.param.Name); });

// ---- Saving -------------------------------------------------------------------------------------

TEST(DdsSaveTest, Writes256x256Argb32WithTheHeaderBytesGiven) {
    TImageGuard image(ImageOfBytes(256, 256, F::A8R8G8B8, Ramp(256 * 256 * 4)));
    const Bytes file = Save({image.Get()});
    // One image at 4 bytes per pixel: 256 x 256 x 4 = 262144, the same number the header carries
    // as its linear size.
    ASSERT_EQ(file.size(), 128u + 262144u);
    // Written out as literal numbers, without Build or the serializer, so a fault in those cannot
    // hide here. The layout also explains the offsets used with U32At below: depth is at 24,
    // mipmap count at 28, pixel flags at 80, FourCC at 84, bit count at 88, and the two caps words
    // at 108 and 112. A single image has 0 for both depth and mipmap count.
    const Bytes expected = TByteBuilder()
                               .Text("DDS ")
                               .U32LE(124)
                               .U32LE(0x81007)
                               .U32LE(256)
                               .U32LE(256)
                               .U32LE(262144)
                               .U32LE(0)
                               .U32LE(0)
                               .Zeros(44)
                               .U32LE(32)
                               .U32LE(0x41)
                               .U32LE(0)
                               .U32LE(32)
                               .U32LE(0x00FF0000)
                               .U32LE(0x0000FF00)
                               .U32LE(0x000000FF)
                               .U32LE(0xFF000000)
                               .U32LE(0x1000)
                               .Zeros(16)
                               .Bytes();
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 128), expected);
    // The pixels follow unchanged, as A8R8G8B8 is stored in its memory order.
    EXPECT_EQ(Bytes(file.begin() + 128, file.end()), PixelBytes(image.Get()));
}

struct TSavableCase {
    const char* Name;
    F Format;
    // What comes back after saving and loading; it differs from Format where the file cannot
    // describe the source and the image was converted first.
    F Stored;
    // The three raw header words expected. Formats named by a code have bit count 0, and those
    // described by masks have code 0.
    std::uint32_t PixelFlags, FourCC, BitCount;
};
class DdsSavableTest : public ::testing::TestWithParam<TSavableCase> {};

// Checks the header bytes as well as the reloaded format, because a writer and a reader sharing
// the same mistake would still agree with each other.
TEST_P(DdsSavableTest, StoresTheFormatItCanDescribe) {
    const TSavableCase& c = GetParam();
    TImageGuard image(ImageOfBytes(4, 4, c.Format));
    const Bytes file = Save({image.Get()});
    // Makes the reads at 80, 84 and 88 valid.
    ASSERT_GE(file.size(), 128u);
    EXPECT_EQ(U32At(file, 80), c.PixelFlags);
    EXPECT_EQ(U32At(file, 84), c.FourCC);
    EXPECT_EQ(U32At(file, 88), c.BitCount);
    const TLoaded back = Load(file);
    ASSERT_TRUE(back.Ok) << back.Error;
    EXPECT_EQ(back[0].Format, c.Stored);
}

// Sources without a counterpart go to a format that the file can describe: palette, binary and BTC
// images become A8R8G8B8, Gray32 loses half its bits to Gray16, and R16G16B16 gains an alpha
// channel as A16B16G16R16. The last rows, from R8G8B8 on, are savable as they are and must come
// back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Formats, DdsSavableTest,
    ::testing::Values(TSavableCase{"Index8", F::Index8, F::A8R8G8B8, 0x41, 0, 32},
                      TSavableCase{"Binary", F::Binary, F::A8R8G8B8, 0x41, 0, 32},
                      TSavableCase{"BTC", F::BTC, F::A8R8G8B8, 0x41, 0, 32},
                      TSavableCase{"Gray32", F::Gray32, F::Gray16, 0x20000, 0, 16},
                      TSavableCase{"A16Gray16", F::A16Gray16, F::A8Gray8, 0x20001, 0, 16},
                      TSavableCase{"R16G16B16", F::R16G16B16, F::A16B16G16R16, 0x4, 36, 0},
                      TSavableCase{"A16R16G16B16F", F::A16R16G16B16F, F::A16B16G16R16F, 0x4, 113,
                                   0},
                      TSavableCase{"R32G32B32F", F::R32G32B32F, F::A32B32G32R32F, 0x4, 116, 0},
                      TSavableCase{"X5R1G1B1", F::X5R1G1B1, F::X8R8G8B8, 0x40, 0, 32},
                      TSavableCase{"R8G8B8", F::R8G8B8, F::R8G8B8, 0x40, 0, 24},
                      TSavableCase{"A4R4G4B4", F::A4R4G4B4, F::A4R4G4B4, 0x41, 0, 16},
                      TSavableCase{"Gray8", F::Gray8, F::Gray8, 0x20000, 0, 8},
                      TSavableCase{"R16F", F::R16F, F::R16F, 0x4, 111, 0},
                      TSavableCase{"ATI2N", F::ATI2N, F::ATI2N, 0x4, DdsFourCC("ATI2"), 0}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(DdsSaveTest, ImagesOfAPlainSurfaceBecomeItsLevelsResizedWhereNeeded) {
    TImageGuard a(ImageOfBytes(16, 16, F::Gray8, Ramp(256))), b(ImageOfBytes(16, 16, F::Gray8)),
        c(ImageOfBytes(4, 4, F::A8R8G8B8, Bytes(64, 0xFF)));
    // Three images make three levels although the mipmap setting is left at 1. The second is 16 x
    // 16 and is scaled to 8 x 8; the third already has the size of level 2 and changes only its
    // format.
    const TLoaded r = Load(Save({a.Get(), b.Get(), c.Get()}));
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(Sizes(r), (std::vector<TSize>{{16, 16}, {8, 8}, {4, 4}}));
    EXPECT_EQ(PixelBytes(r[0]), Ramp(256));
    EXPECT_EQ(PixelBytes(r[2]), Bytes(16, 255));  // converted to the first image's format
    EXPECT_EQ(r.MipMapCount, 3);

    // More images than levels: only the levels are written.
    TImageGuard tiny(ImageOfBytes(2, 1, F::Gray8));
    // A 2 x 1 image has just two levels, 2 x 1 and 1 x 1. The second image is shrunk to a single
    // pixel and the last two are left out.
    const TLoaded two = Load(Save({tiny.Get(), a.Get(), a.Get(), a.Get()}));
    ASSERT_TRUE(two.Ok);
    EXPECT_EQ(Sizes(two), (std::vector<TSize>{{2, 1}, {1, 1}}));
}

TEST(DdsSaveTest, CubeMapsAndVolumesRoundTrip) {
    TDynImageDataArray images;
    TImageArrayGuard guard;
    // Even images are 8 x 8 and odd ones 4 x 4, which is the order a cube map with two levels
    // needs, so nothing is resized there. Each ramp starts at its own index, so swapped faces or
    // levels would be noticed.
    for (int i = 0; i < 12; ++i)
        guard.Get().push_back(ImageOfBytes(i % 2 == 0 ? 8 : 4, i % 2 == 0 ? 8 : 4, F::Gray8,
                                           Ramp(64, static_cast<std::uint8_t>(i))));
    const Bytes cubeFile = Save(guard.Get(), {.CubeMap = true, .MipMapCount = 2, .Depth = 6});
    // The cube map bit 0x200 together with the six face bits 0x400 to 0x8000.
    EXPECT_EQ(U32At(cubeFile, 112), 0xFE00u);
    const TLoaded cube = Load(cubeFile);
    ASSERT_TRUE(cube.Ok) << cube.Error;
    ASSERT_EQ(cube.Count(), 12u);
    EXPECT_TRUE(cube.CubeMap);
    EXPECT_EQ(cube.Depth, 6);
    for (std::size_t i = 0; i < 12; ++i)
        EXPECT_EQ(PixelBytes(cube[i]), PixelBytes(guard.Get()[i])) << i;

    // Depth 4, two levels: four slices of 8 x 8 and two of 4 x 4; the images of the wrong size
    // are resized.
    const Bytes volumeFile = Save(guard.Get(), {.Volume = true, .MipMapCount = 2, .Depth = 4});
    EXPECT_EQ(U32At(volumeFile, 24), 4u);
    const TLoaded volume = Load(volumeFile);
    ASSERT_TRUE(volume.Ok) << volume.Error;
    EXPECT_EQ(Sizes(volume), (std::vector<TSize>{{8, 8}, {8, 8}, {8, 8}, {8, 8}, {4, 4}, {4, 4}}));
    // Only images that had the right size beforehand can be compared byte for byte: number 2 in
    // the first level and number 5 in the second.
    EXPECT_EQ(PixelBytes(volume[2]), PixelBytes(guard.Get()[2]));
    EXPECT_EQ(PixelBytes(volume[5]), PixelBytes(guard.Get()[5]));
    EXPECT_TRUE(volume.Volume);
    EXPECT_EQ(volume.Depth, 4);
}

TEST(DdsSaveTest, CubeMapsThatCannotBeWrittenBecomePlainSurfaces) {
    TImageArrayGuard guard;
    for (int i = 0; i < 7; ++i) guard.Get().push_back(ImageOfBytes(8, 8, F::Gray8));
    // Six faces wanted, five images given.
    const TDynImageDataArray five(guard.Get().begin(), guard.Get().begin() + 5);
    const Bytes fromFive = Save(five, {.CubeMap = true, .Depth = 6});
    // The second caps word has neither the cube bit nor face bits, so readers see an ordinary
    // mipmapped surface.
    EXPECT_EQ(U32At(fromFive, 112), 0u);
    EXPECT_EQ(U32At(fromFive, 28), 4u);  // the images became the four levels of 8 x 8
    // Seven faces: no face bit past the six, no cube flag.
    const Bytes fromSeven = Save(guard.Get(), {.CubeMap = true, .Depth = 7});
    EXPECT_EQ(U32At(fromSeven, 112), 0u);
    // The first caps word must agree with that: a texture with a mipmap chain.
    EXPECT_EQ(U32At(fromSeven, 108), kDdsCapsTexture | kDdsCapsComplex | kDdsCapsMipMap);
    const TLoaded back = Load(fromSeven);
    ASSERT_TRUE(back.Ok);
    EXPECT_FALSE(back.CubeMap);
    // Seven images were given, but 8 x 8 has only four levels: 8, 4, 2 and 1.
    EXPECT_EQ(back.Count(), 4u);
}

// A block format's small levels are stored as the blocks they are: loading and saving a DXT1
// file with mipmaps gives the very bytes back.
TEST(DdsSaveTest, BlockMipMapChainsSaveByteForByte) {
    TImageGuard picture(ImageOfBytes(8, 8, F::A8R8G8B8, Ramp(256, 7)));
    // The lower levels are made from a 2 x 2 picture, which still fills one whole DXT1 block once
    // converted.
    TImageGuard small(ImageOfBytes(2, 2, F::A8R8G8B8, Ramp(16, 99)));
    TImageGuard level0, level1;
    // Both are compressed before saving, so the save has no reason to encode anything again.
    ASSERT_TRUE(CloneImage(picture.Get(), level0.Get()) && ConvertImage(level0.Get(), F::DXT1));
    ASSERT_TRUE(CloneImage(small.Get(), level1.Get()) && ConvertImage(level1.Get(), F::DXT1));
    const Bytes file = Save({level0.Get(), level1.Get(), level1.Get(), level1.Get()});
    // The 8 x 8 level is four blocks of 8 bytes. The levels of 4 x 4, 2 x 2 and 1 x 1 take one
    // block each.
    EXPECT_EQ(file.size(), 128u + 32 + 8 + 8 + 8);
    const TLoaded r = Load(file);
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(PixelBytes(r[2]), PixelBytes(level1.Get()));
    // The small levels come back as 4 x 4 images. Scaling them to 2 x 2 and 1 x 1 would mean
    // decoding and compressing them again, which could change their bytes, so the save has to
    // accept a whole block as the right size for such a level.
    EXPECT_EQ(Save(r.Images.Get()), file);
}

// ---- The registry-wide suites -------------------------------------------------------------------

KOVREL_FORMAT_CONFORMANCE(Dds, "dds", Test::SampleFiles({"data/dds/*.dds"}), F::Gray8, F::A8Gray8,
                          F::Gray16, F::R3G3B2, F::R5G6B5, F::A1R5G5B5, F::A4R4G4B4, F::X1R5G5B5,
                          F::X4R4G4B4, F::R8G8B8, F::A8R8G8B8, F::X8R8G8B8, F::A16B16G16R16,
                          F::R32F, F::A32B32G32R32F, F::R16F, F::A16B16G16R16F, F::DXT1, F::DXT3,
                          F::DXT5, F::ATI1N, F::ATI2N);

}  // namespace
}  // namespace Kovrel
