/*
 * Checks the portable map handlers from recognising a file through loading and saving to what
 * other programs make of the result. Loading tests build a file in memory, load it through the
 * registry and compare the pixels in their memory layout; saving tests compare the written bytes
 * or load them again. The registered handlers and their options are shared by the whole process,
 * so a test that changes them sets them back. Tests with outside tools skip when the tool can't be
 * started. The last part runs the program itself and the shared conformance suites.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/ImagingFileFormat.h"
#include "imaging/ImagingIO.h"
#include "imaging/ImagingOperations.h"
#include "imaging/formats/ImagingPortableMaps.h"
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
using Kovrel::Test::TByteBuilder;
namespace KT = Kovrel::Test;

const fs::path kDataDir = fs::path(KOVREL_SOURCE_DIR) / "tests" / "data" / "pnm";

// A literal becomes a view that ends at its first zero byte, so pixel data with zeros in it is
// given as a byte list and joined on with Cat.
Bytes Text(std::string_view text) { return TByteBuilder().Text(text).Bytes(); }

Bytes Cat(const Bytes& a, const Bytes& b) {
    Bytes all = a;
    all.insert(all.end(), b.begin(), b.end());
    return all;
}

using TLoaded = KT::TLoadedImage;

// Through the registry, which picks the handler by content.
TLoaded Load(const Bytes& bytes) { return KT::LoadImageByContent(bytes); }

// Works on the handler it is given, with the mode that handler is in. A failed save is reported
// but doesn't stop the test, and whatever was written is returned.
Bytes Save(TPortableMapFileFormat& format, const TImageData& image) {
    TMemoryStream stream;
    EXPECT_TRUE(format.SaveToStream(stream, {image}));
    return {stream.Bytes().begin(), stream.Bytes().end()};
}

// The mode is set on a handler created for this call and not on the registered one, so these saves
// leave the options of the process alone.
template <class TFormat>
Bytes Save(const TImageData& image, bool binary = true) {
    const auto format = CreateFileFormat<TFormat>();
    format->SetSaveBinary(binary);
    return Save(*format, image);
}

// `bits` is in memory layout: blue before red in R8G8B8, the low byte first in 16-bit samples. An
// empty list leaves the pixels for the caller to fill.
TImageGuard MakeImage(std::int32_t width, std::int32_t height, F format, const Bytes& bits) {
    TImageGuard image;
    EXPECT_TRUE(NewImage(width, height, format, image.Get()));
    if (!bits.empty()) {
        EXPECT_EQ(bits.size(), static_cast<std::size_t>(image->Size));
        // Bounded by the smaller of the two sizes, so a list of the wrong length is reported by
        // the check above and neither buffer is overrun.
        std::memcpy(image->Bits, bits.data(), std::min<std::size_t>(bits.size(), image->Size));
    }
    return image;
}

using Kovrel::Test::PixelBytes;

// The samples in machine order. They are copied out, which avoids reading the byte buffer through
// a pointer of another type.
std::vector<std::uint16_t> Words(const TImageData& image) {
    std::vector<std::uint16_t> w(static_cast<std::size_t>(image.Size) / 2);
    std::memcpy(w.data(), image.Bits, w.size() * 2);
    return w;
}

std::vector<float> Floats(const TImageData& image) {
    std::vector<float> f(static_cast<std::size_t>(image.Size) / 4);
    std::memcpy(f.data(), image.Bits, f.size() * 4);
    return f;
}

// Each float goes through its bit pattern, so the byte order is the one asked for on every
// machine: 1.0 is 0x3F800000 and gives 00 00 80 3F, or 3F 80 00 00 when big-endian.
Bytes FloatBytes(std::initializer_list<float> values, bool bigEndian) {
    TByteBuilder b;
    for (const float v : values) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &v, 4);
        bigEndian ? b.U32BE(bits) : b.U32LE(bits);
    }
    return b.Bytes();
}

// ---- Content test ---------------------------------------------------------------------------

struct TContentCase {
    const char* Name;
    std::string_view Data;
    const char* Accepted;  // the extensions whose handler accepts it
};
class PortableMapContentTest : public ::testing::TestWithParam<TContentCase> {};

// Every row is put to all five handlers, so it checks the refusals as well as the one acceptance.
TEST_P(PortableMapContentTest, EachHandlerAcceptsItsOwnMagicFollowedBySpace) {
    const TContentCase& c = GetParam();
    for (const char* ext : {"pbm", "pgm", "ppm", "pam", "pfm"}) {
        TImageFileFormat* format = FindFormatByExt(ext);
        ASSERT_NE(format, nullptr);
        const Bytes bytes = Text(c.Data);
        const KT::TTestDataResult r = KT::RunTestData(*format, bytes);
        // A row names one extension at most, so a search for it is enough; with an empty string
        // every handler has to refuse.
        EXPECT_EQ(r.Accepted, std::string_view(c.Accepted).find(ext) != std::string_view::npos)
            << ext;
        // The test must leave the stream where it found it, whatever the answer, or the next
        // handler asked would look at the wrong bytes.
        EXPECT_EQ(r.PositionAfter, 0) << ext;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Magic, PortableMapContentTest,
    ::testing::Values(TContentCase{"P1", "P1\n", "pbm"}, TContentCase{"P4", "P4\r", "pbm"},
                      TContentCase{"P2", "P2 ", "pgm"}, TContentCase{"P5", "P5\t", "pgm"},
                      TContentCase{"P3", "P3\n1 1", "ppm"}, TContentCase{"P6", "P6\n", "ppm"},
                      TContentCase{"P7", "P7\nWIDTH", "pam"}, TContentCase{"PF", "PF\n", "pfm"},
                      TContentCase{"Pf", "Pf\n", "pfm"},
                      // All three bytes looked at must be there.
                      TContentCase{"TwoBytes", "P5", ""}, TContentCase{"NoSpace", "P5#", ""},
                      TContentCase{"P8", "P8\n", ""}, TContentCase{"LowerP", "p5\n", ""}),
    [](const auto& row) { return std::string(row.param.Name); });

// ---- Loading: every map kind, maximum value and form ----------------------------------------

enum class TMap { Gray, Rgb, PamGray, PamGrayAlpha, PamRgb, PamRgbAlpha };

struct TSampleCase {
    TMap Map;
    std::uint32_t MaxValue;
    bool Ascii;
};

// The names are picked by the value of the enum, so their order must follow TMap. A row reads like
// "GrayMax15Ascii", and each combination gives a different name, as GoogleTest demands.
std::string SampleCaseName(const ::testing::TestParamInfo<TSampleCase>& info) {
    static const char* const kNames[] = {"Gray",         "Rgb",    "PamGray",
                                         "PamGrayAlpha", "PamRgb", "PamRgbAlpha"};
    return std::string(kNames[static_cast<int>(info.param.Map)]) + "Max" +
           std::to_string(info.param.MaxValue) + (info.param.Ascii ? "Ascii" : "Binary");
}

// Six kinds with five maximum values each give 30 binary cases. Only the gray and pixel maps have
// a plain form, which adds 10 more. The values lie on both sides of 256, where samples grow to two
// bytes, and 15 and 1000 need real scaling.
std::vector<TSampleCase> SampleCases() {
    std::vector<TSampleCase> cases;
    for (const TMap map : {TMap::Gray, TMap::Rgb, TMap::PamGray, TMap::PamGrayAlpha, TMap::PamRgb,
                           TMap::PamRgbAlpha})
        for (const std::uint32_t maxValue : {1u, 15u, 255u, 1000u, 65535u})
            for (const bool ascii : {false, true})
                if (!ascii || map == TMap::Gray || map == TMap::Rgb)
                    cases.push_back({map, maxValue, ascii});
    return cases;
}

class PortableMapSampleTest : public ::testing::TestWithParam<TSampleCase> {};

// Samples 0, 1, a third of the maximum, the maximum and one above it (where it can be stored):
// each scaled to the full range by value x full div maximum, the one above clamped first.
TEST_P(PortableMapSampleTest, LoadsScaledSamplesInTheImagesLayout) {
    const TSampleCase& c = GetParam();
    const int depth = c.Map == TMap::Gray || c.Map == TMap::PamGray ? 1
                      : c.Map == TMap::PamGrayAlpha                 ? 2
                      : c.Map == TMap::Rgb || c.Map == TMap::PamRgb ? 3
                                                                    : 4;
    // From 256 on a sample takes two bytes and loads into a 16-bit format.
    const bool wide = c.MaxValue >= 256;
    const std::uint32_t full = wide ? 65535 : 255;
    // The largest number the file can carry: a binary sample ends at 255 or 65535, while a plain
    // one is text and may go beyond. So with a maximum of 255 the binary case has no sample above
    // it, and the plain one has 256.
    const std::uint32_t storable = c.Ascii ? 99999 : full;
    const std::vector<std::uint32_t> values = {0, 1, c.MaxValue / 3, c.MaxValue,
                                               std::min(c.MaxValue + 1, storable)};
    constexpr std::int32_t kWidth = 3, kHeight = 2;
    const std::size_t count = std::size_t{kWidth} * kHeight * static_cast<std::size_t>(depth);
    std::vector<std::uint32_t> stored(count);
    // Five values run through pixels of one to four channels. As five shares no factor with these
    // depths, the next pixel starts with another value and a swapped channel shows.
    for (std::size_t i = 0; i < count; ++i) stored[i] = values[i % values.size()];

    std::ostringstream head;
    // This table and the two format tables below are indexed by TMap. The first two entries are
    // empty because those maps are written with a P2, P3, P5 or P6 header, which has no tuple
    // type.
    static const char* const kTuple[] = {"",    "",         "GRAYSCALE", "GRAYSCALE_ALPHA",
                                         "RGB", "RGB_ALPHA"};
    if (c.Map == TMap::Gray || c.Map == TMap::Rgb)
        head << 'P' << (c.Map == TMap::Gray ? (c.Ascii ? 2 : 5) : (c.Ascii ? 3 : 6)) << '\n'
             << kWidth << ' ' << kHeight << '\n'
             << c.MaxValue << '\n';
    else
        head << "P7\nWIDTH " << kWidth << "\nHEIGHT " << kHeight << "\nDEPTH " << depth
             << "\nMAXVAL " << c.MaxValue << "\nTUPLTYPE " << kTuple[static_cast<int>(c.Map)]
             << "\nENDHDR\n";
    TByteBuilder file;
    file.Text(head.str());
    // Wide samples go out big-endian, which is what a header with a plain line feed after the
    // magic promises.
    for (const std::uint32_t v : stored) {
        if (c.Ascii)
            file.Text(std::to_string(v) + " ");
        else if (wide)
            file.U16BE(v);
        else
            file.U8(v);
    }
    const TLoaded r = Load(file.Bytes());
    ASSERT_TRUE(r.Ok) << r.Error;
    static const F kNarrow[] = {F::Gray8, F::R8G8B8, F::Gray8, F::A8Gray8, F::R8G8B8, F::A8R8G8B8};
    static const F kWide[] = {F::Gray16,    F::R16G16B16, F::Gray16,
                              F::A16Gray16, F::R16G16B16, F::A16R16G16B16};
    // Settled before any pixel is read, because the width of a sample below depends on it.
    ASSERT_EQ(r.Image->Format, (wide ? kWide : kNarrow)[static_cast<int>(c.Map)]);
    std::vector<std::uint32_t> expected(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Colour lies blue, green, red (alpha) in memory.
        const std::size_t channel = i % static_cast<std::size_t>(depth);
        // Red and blue change places within the pixel and the rest stay. With depth 4, sample 4
        // (red of the second pixel) goes to 4 - 0 + 2 - 0 = 6, sample 6 (blue) goes to 4, and
        // alpha at 7 stays.
        const std::size_t at = depth >= 3 && channel < 3 ? i - channel + 2 - channel : i;
        // Division rounds down: with a maximum of 1000, 333 becomes 333 x 65535 / 1000 = 21823.
        // With a maximum of 15, 5 becomes 85, and 16 is first cut to 15 and so becomes 255.
        expected[at] = static_cast<std::uint32_t>(std::uint64_t{std::min(stored[i], c.MaxValue)} *
                                                  full / c.MaxValue);
    }
    // Both widths are brought to one type, so a single comparison serves them.
    std::vector<std::uint32_t> loaded;
    if (wide)
        for (const std::uint16_t w : Words(r.Image.Get())) loaded.push_back(w);
    else
        for (const std::uint8_t b : PixelBytes(r.Image.Get())) loaded.push_back(b);
    EXPECT_EQ(loaded, expected);
}

INSTANTIATE_TEST_SUITE_P(Maps, PortableMapSampleTest, ::testing::ValuesIn(SampleCases()),
                         SampleCaseName);

// ---- Loading: bit maps, byte orders, float maps ---------------------------------------------

struct TLoadCase {
    const char* Name;
    Bytes File;
    F Format;
    Bytes Pixels;  // the loaded bytes
};
class PortableMapLoadTest : public ::testing::TestWithParam<TLoadCase> {};

// The whole pixel buffer is compared, so a row gives every byte of the image, including those the
// file had no data for.
TEST_P(PortableMapLoadTest, LoadsThePixelsTheFileHolds) {
    const TLoadCase& c = GetParam();
    const TLoaded r = Load(c.File);
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(r.Image->Format, c.Format);
    EXPECT_EQ(PixelBytes(r.Image.Get()), c.Pixels);
}

// The pixels expected in memory, written as a little-endian machine holds them.
Bytes FloatPixels(std::initializer_list<float> values) { return FloatBytes(values, false); }

// In the raw bitmap the high bit comes first: 0xA0 is 1010 0000 and gives 0, 255, 0 and five times
// 255, then the top two bits of 0xC0 give two black pixels and the other six are padding. With a
// maximum of 200, 100 gives 25500 / 200 = 127. The bytes 1 2 of a 16-bit red are 0x0102 after a
// line feed and 0x0201 after CR LF. Float pixels keep red first in memory, unlike the integer
// formats.
INSTANTIATE_TEST_SUITE_P(
    Files, PortableMapLoadTest,
    ::testing::Values(
        // Ten pixels take two bytes per row; a set bit is black.
        TLoadCase{"RawBitmapWidth10",
                  Text("P4\n10 1\n\xA0\xC0"),
                  F::Gray8,
                  {0, 255, 0, 255, 255, 255, 255, 255, 0, 0}},
        // One character per pixel, white space and comments between them.
        TLoadCase{"PlainBitmapDigitsRun", Text("P1\n4 1\n0110"), F::Gray8, {255, 0, 0, 255}},
        TLoadCase{"PlainBitmapSpacedAndCommented",
                  Text("P1 2 2 1#c\n 0\n\t01"),
                  F::Gray8,
                  {0, 255, 255, 0}},
        // The first data byte may look like white space.
        TLoadCase{"FirstPixel10", Text("P5\n2 1\n255\n\x0A\x20"), F::Gray8, {10, 32}},
        TLoadCase{"SampleAboveMaxValueClamped",
                  Text("P5 3 1 200\n\x64\xC8\xFA"),
                  F::Gray8,
                  {127, 255, 255}},
        TLoadCase{"BlackAndWhiteAboveOneIsWhite",
                  Cat(Text("P7 WIDTH 3 HEIGHT 1 DEPTH 1 MAXVAL 1 TUPLTYPE BLACKANDWHITE ENDHDR\n"),
                      {0, 1, 5}),
                  F::Gray8,
                  {0, 255, 255}},
        TLoadCase{"BlackAndWhiteAlpha",
                  Cat(Text("P7 WIDTH 1 HEIGHT 1 DEPTH 2 MAXVAL 1 TUPLTYPE BLACKANDWHITE_ALPHA "
                           "ENDHDR\n"),
                      {1, 0}),
                  F::A8Gray8,
                  {255, 0}},
        // 16-bit samples: big-endian, little-endian after a CR LF first line.
        TLoadCase{"Raw16LineFeed",
                  Cat(Text("P6\n1 1\n65535\n"), {1, 2, 3, 4, 5, 6}),
                  F::R16G16B16,
                  {6, 5, 4, 3, 2, 1}},
        TLoadCase{"Raw16CrLf",
                  Cat(Text("P6\r\n1 1\r\n65535\r\n"), {1, 2, 3, 4, 5, 6}),
                  F::R16G16B16,
                  {5, 6, 3, 4, 1, 2}},
        // Float maps: both byte orders, gray in all three channels, the bottom row first.
        TLoadCase{"FloatLittleEndian",
                  Cat(Text("PF\n1 2\n-1.0\n"), FloatBytes({1, 2, 3, 4, 5, 6}, false)),
                  F::B32G32R32F, FloatPixels({4, 5, 6, 1, 2, 3})},
        TLoadCase{"FloatBigEndian",
                  Cat(Text("PF\n1 2\n1.0\n"), FloatBytes({1, 2, 3, 4, 5, 6}, true)), F::B32G32R32F,
                  FloatPixels({4, 5, 6, 1, 2, 3})},
        TLoadCase{"FloatGrayLittleEndian",
                  Cat(Text("Pf\n2 2\n-1\n"), FloatBytes({0.5f, 1, 2, 3}, false)), F::B32G32R32F,
                  FloatPixels({2, 2, 2, 3, 3, 3, 0.5f, 0.5f, 0.5f, 1, 1, 1})},
        TLoadCase{"FloatGrayBigEndian", Cat(Text("Pf 1 1 0.25\n"), FloatBytes({-7.5f}, true)),
                  F::B32G32R32F, FloatPixels({-7.5f, -7.5f, -7.5f})},
        // Data cut short: what is missing stays 0 (white in a 1-bit map).
        TLoadCase{
            "RawTruncated", Text("P6 2 1 255\n\x01\x02\x03\x04"), F::R8G8B8, {3, 2, 1, 0, 0, 4}},
        TLoadCase{"BitmapTruncated",
                  Text("P4 8 2\n\xFF"),
                  F::Gray8,
                  {0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255}},
        TLoadCase{"PlainTruncated", Text("P2 3 1 255\n7 8"), F::Gray8, {7, 8, 0}}),
    [](const auto& row) { return std::string(row.param.Name); });

struct TFailCase {
    const char* Name;
    Bytes File;
    const char* Error;  // null: false without an error
};
class PortableMapFailTest : public ::testing::TestWithParam<TFailCase> {};

// There are two ways to fail: a file that is simply not a valid map gives false with no message,
// while broken numbers and impossible sizes must say what is wrong.
TEST_P(PortableMapFailTest, FailsCleanly) {
    const TFailCase& c = GetParam();
    const TLoaded r = Load(c.File);
    EXPECT_FALSE(r.Ok);
    if (c.Error == nullptr) {
        EXPECT_EQ(r.Error, "");
    } else {
        EXPECT_NE(r.Error.find(c.Error), std::string::npos) << r.Error;
    }
}

// The size rows reach different checks. The bitmap of 2147483647 x 2 would need only 536870912
// bytes in the file, but one byte for each pixel once loaded, which is 4294967294. The map of
// 40000 x 40000 passes that limit with 1600000000 bytes and is turned down because ten bytes
// follow its header.
INSTANTIATE_TEST_SUITE_P(
    Files, PortableMapFailTest,
    ::testing::Values(
        TFailCase{"MaxValue0", Text("P5 1 1 0\n\x00"), nullptr},
        TFailCase{"NotANumber", Text("P5 3abc 1 255\n\x00"), "'3abc' is not a valid number"},
        TFailCase{"PlainSampleNotANumber", Text("P2 2 1 255\n1 0x2"),
                  "'0x2' is not a valid number"},
        TFailCase{"PlainBitmapOtherCharacter", Text("P1 3 1 012"), "'2' where 0 or 1 belongs"},
        TFailCase{"GrayAlphaDepth3",
                  Text("P7 WIDTH 1 HEIGHT 1 DEPTH 3 MAXVAL 255 TUPLTYPE GRAYSCALE_ALPHA ENDHDR\n"
                       "abc"),
                  nullptr},
        TFailCase{"PamRgbFP",
                  Text("P7 WIDTH 1 HEIGHT 1 DEPTH 3 MAXVAL 255 TUPLTYPE RGBFP ENDHDR\nabc"),
                  nullptr},
        TFailCase{"FloatScale0", Cat(Text("PF 1 1 0\n"), Bytes(12)), nullptr},
        // Sizes: beyond any buffer, and far beyond what a small file holds.
        TFailCase{"BeyondTheBufferLimit", Text("P6 2147483647 2147483647 255\n\x00"),
                  "exceeds the buffer size limit"},
        TFailCase{"BitmapBeyondTheBufferLimit", Text("P4 2147483647 2 \x00"),
                  "exceeds the buffer size limit"},
        TFailCase{"ClaimsFarMoreThanItHolds", Text("P5 40000 40000 255\n0123456789"),
                  "needs far more data than the file holds"},
        TFailCase{"FloatClaimsFarMoreThanItHolds", Text("Pf 5000 5000 -1\n0123"),
                  "needs far more data than the file holds"}),
    [](const auto& row) { return std::string(row.param.Name); });

// ---- Saving ---------------------------------------------------------------------------------

TEST(PortableMapSave, AsciiGrayWritesOneSampleAndSpaceEachBreakingPast65Characters) {
    // Each "100 " takes four characters: 16 of them make 64 and stay on the line, the 17th makes
    // 68 and brings the break. The last sample is shorter, to show that digits are not padded.
    Bytes bits(20, 100);
    bits[19] = 7;
    const TImageGuard image = MakeImage(20, 1, F::Gray8, bits);
    const Bytes file = Save<TPGMFileFormat>(image.Get(), false);
    std::string expected = "P2\n20\n1\n255\n";
    for (int i = 0; i < 17; ++i) expected += "100 ";
    expected += "\n100 100 7 ";
    EXPECT_EQ(std::string(file.begin(), file.end()), expected);
}

TEST(PortableMapSave, AsciiColourWritesEachPixelAsOneItem) {
    // 12 characters a pixel: the sixth passes 65.
    const TImageGuard image = MakeImage(9, 1, F::R16G16B16, {});
    // The index modulo 3 is the channel in memory, so blue is 100, green 101 and red 102, and the
    // file must list them the other way round.
    for (std::int32_t i = 0; i < 27; ++i)
        reinterpret_cast<std::uint16_t*>(image->Bits)[i] = static_cast<std::uint16_t>(100 + i % 3);
    const Bytes file = Save<TPPMFileFormat>(image.Get(), false);
    std::string expected = "P3\n9\n1\n65535\n";
    // Five pixels make 60 characters and six make 72, so the break follows the one with index 5.
    // The remaining three don't fill a line and end without a break.
    for (int i = 0; i < 9; ++i) expected += std::string("102 101 100 ") + (i == 5 ? "\n" : "");
    EXPECT_EQ(std::string(file.begin(), file.end()), expected);
}

TEST(PortableMapSave, ArbitraryMapWritesTheTupleTypeAndRedGreenBlueAlpha) {
    // The first pixel is blue 1, green 2, red 3, alpha 4 in memory; the file has 3 2 1 4, so only
    // red and blue move.
    const TImageGuard image = MakeImage(2, 1, F::A8R8G8B8, {1, 2, 3, 4, 5, 6, 7, 8});
    const Bytes file = Save<TPAMFileFormat>(image.Get());
    EXPECT_EQ(std::string(file.begin(), file.end()),
              "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
              "\x03\x02\x01\x04\x07\x06\x05\x08");
}

TEST(PortableMapSave, SixteenBitSamplesGoOutBigEndianRedFirst) {
    // The last word in memory, bytes 5 and 6, is red 0x0605 and leaves first as 6 5. Reversing
    // both the bytes and the channels turns the whole pixel round.
    const TImageGuard rgb = MakeImage(1, 1, F::R16G16B16, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(Save<TPPMFileFormat>(rgb.Get()), Cat(Text("P6\n1\n1\n65535\n"), {6, 5, 4, 3, 2, 1}));
    // Gray stays before alpha here; only the two bytes within each sample change places.
    const TImageGuard grayAlpha = MakeImage(1, 1, F::A16Gray16, {1, 2, 3, 4});
    EXPECT_EQ(Save<TPAMFileFormat>(grayAlpha.Get()),
              Cat(Text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 65535\nTUPLTYPE GRAYSCALE_ALPHA\n"
                       "ENDHDR\n"),
                  {2, 1, 4, 3}));
}

TEST(PortableMapSave, FloatMapsAreLittleEndianBottomRowFirstAndGrayStaysGray) {
    // R8G8B8 becomes B32G32R32F.
    const TImageGuard rgb = MakeImage(1, 2, F::R8G8B8, {0, 0, 255, 255, 0, 0});
    EXPECT_EQ(Save<TPFMFileFormat>(rgb.Get()),
              Cat(Text("PF\n1 2\n-1\n"), FloatBytes({0, 0, 1, 1, 0, 0}, false)));
    // A single channel is written as it is under "Pf", four bytes for a pixel.
    const TImageGuard gray = MakeImage(2, 1, F::R32F, FloatBytes({0.25f, 8}, false));
    EXPECT_EQ(Save<TPFMFileFormat>(gray.Get()),
              Cat(Text("Pf\n2 1\n-1\n"), FloatBytes({0.25f, 8}, false)));
}

TEST(PortableMapSave, SaveBinaryIsReachedThroughOptions50And51) {
    const TImageGuard gray = MakeImage(1, 1, F::Gray8, {9});
    const TImageGuard rgb = MakeImage(1, 1, F::R8G8B8, {1, 2, 3});
    // `size` goes in as the room in the block and comes back as the number of bytes written, which
    // is where the string ends.
    const auto saved = [](const char* ext, const TImageData& image) {
        Bytes block(64);
        std::int32_t size = static_cast<std::int32_t>(block.size());
        EXPECT_TRUE(SaveImageToMemory(ext, block.data(), size, image));
        return std::string(block.begin(), block.begin() + size);
    };
    // Both options start as -1, which stands for true, so maps are saved raw unless told
    // otherwise.
    EXPECT_EQ(GetOption(kOptionPGMSaveBinary), -1);
    EXPECT_EQ(GetOption(kOptionPPMSaveBinary), -1);
    // Only the gray option is turned off at first: the pixel map saved next must still be raw,
    // which shows that the two are independent.
    ASSERT_TRUE(SetOption(kOptionPGMSaveBinary, 0));
    EXPECT_EQ(saved("pgm", gray.Get()), "P2\n1\n1\n255\n9 ");
    EXPECT_EQ(saved("ppm", rgb.Get()), "P6\n1\n1\n255\n\x03\x02\x01");
    ASSERT_TRUE(SetOption(kOptionPPMSaveBinary, 0));
    EXPECT_EQ(saved("ppm", rgb.Get()), "P3\n1\n1\n255\n3 2 1 ");
    // The options belong to the handlers that later tests find through the registry, so both go
    // back to their first value.
    ASSERT_TRUE(SetOption(kOptionPGMSaveBinary, -1));
    ASSERT_TRUE(SetOption(kOptionPPMSaveBinary, -1));
    EXPECT_EQ(saved("pgm", gray.Get()), "P5\n1\n1\n255\n\x09");
}

// The bit map handler only loads. The refused call and CanSave have to agree, so a caller can ask
// before trying.
TEST(PortableMapSave, BitMapsCannotBeSaved) {
    const TImageGuard gray = MakeImage(1, 1, F::Gray8, {9});
    Bytes block(64);
    std::int32_t size = static_cast<std::int32_t>(block.size());
    EXPECT_FALSE(SaveImageToMemory("pbm", block.data(), size, gray.Get()));
    EXPECT_FALSE(FindFormatByExt("pbm")->CanSave());
}

struct TConvertCase {
    const char* Name;
    const char* Ext;
    F Source;
    F Loaded;  // the saved file's format when loaded again
};
class PortableMapConvertTest : public ::testing::TestWithParam<TConvertCase> {};

TEST_P(PortableMapConvertTest, ConvertsToTheSavableFormatOfItsKind) {
    const TConvertCase& c = GetParam();
    // The picture starts in a plain 8-bit colour format and is converted to the source format, so
    // even a palette or float source holds sensible pixels.
    TImageGuard image = MakeImage(3, 2, F::A8R8G8B8, {});
    for (std::int32_t i = 0; i < image->Size; ++i)
        image->Bits[i] = static_cast<std::uint8_t>(i * 9);
    ASSERT_TRUE(ConvertImage(image.Get(), c.Source));
    Bytes block(4096);
    std::int32_t size = static_cast<std::int32_t>(block.size());
    ASSERT_TRUE(SaveImageToMemory(c.Ext, block.data(), size, image.Get()));
    // Cut to the bytes written, so the loader doesn't see the unused rest of the block as part of
    // the file.
    block.resize(static_cast<std::size_t>(size));
    const TLoaded r = Load(block);
    ASSERT_TRUE(r.Ok) << r.Error;
    // The names are compared and not the enum values, so a failure prints formats one can read.
    EXPECT_EQ(GetFormatName(r.Image->Format), GetFormatName(c.Loaded));
}

// Sources with more than eight bits a sample, floats included, become 16-bit in the integer maps;
// palettes and R5G6B5 become 8-bit. Gray maps drop colour and alpha, while the arbitrary map keeps
// the kind, so gray stays gray. A gray source saved as a float map loads as B32G32R32F, because
// its value is spread over three channels.
INSTANTIATE_TEST_SUITE_P(
    Formats, PortableMapConvertTest,
    ::testing::Values(TConvertCase{"PgmFromFloat", "pgm", F::R32G32B32F, F::Gray16},
                      TConvertCase{"PgmFromGrayAlpha16", "pgm", F::A16Gray16, F::Gray16},
                      TConvertCase{"PgmFromArgb", "pgm", F::A8R8G8B8, F::Gray8},
                      TConvertCase{"PgmFromRgba16", "pgm", F::A16R16G16B16, F::Gray16},
                      TConvertCase{"PpmFromGray8", "ppm", F::Gray8, F::R8G8B8},
                      TConvertCase{"PpmFromGray16", "ppm", F::Gray16, F::R16G16B16},
                      TConvertCase{"PpmFromR32F", "ppm", F::R32F, F::R16G16B16},
                      TConvertCase{"PpmFromArgb", "ppm", F::A8R8G8B8, F::R8G8B8},
                      TConvertCase{"PamFromIndex8", "pam", F::Index8, F::A8R8G8B8},
                      TConvertCase{"PamFromFloatAlpha", "pam", F::A32R32G32B32F, F::A16R16G16B16},
                      TConvertCase{"PamFromGray32", "pam", F::Gray32, F::Gray16},
                      TConvertCase{"PamFromX8R8G8B8", "pam", F::X8R8G8B8, F::R8G8B8},
                      TConvertCase{"PamFromR5G6B5", "pam", F::R5G6B5, F::R8G8B8},
                      TConvertCase{"PfmFromIndex8", "pfm", F::Index8, F::B32G32R32F},
                      TConvertCase{"PfmFromGrayAlpha", "pfm", F::A8Gray8, F::B32G32R32F},
                      TConvertCase{"PfmFromGray16", "pfm", F::Gray16, F::B32G32R32F}),
    [](const auto& row) { return std::string(row.param.Name); });

// A8R8G8B8 and X8R8G8B8 go to pixel maps, and R32G32B32F to float maps, without a converted
// copy: the bytes are those of the conversion to the savable format.
TEST(PortableMapSave, FormatsWrittenWithoutACopyGiveTheConvertedBytes) {
    struct TCase {
        F Source, Savable;
        bool Binary;
    };
    for (const TCase c :
         {TCase{F::A8R8G8B8, F::R8G8B8, true}, TCase{F::A8R8G8B8, F::R8G8B8, false},
          TCase{F::X8R8G8B8, F::R8G8B8, true}, TCase{F::R32G32B32F, F::B32G32R32F, true}}) {
        SCOPED_TRACE(GetFormatName(c.Source) + (c.Binary ? " binary" : " ASCII"));
        TImageGuard image = MakeImage(5, 3, F::A8R8G8B8, {});
        for (std::int32_t i = 0; i < image->Size; ++i)
            image->Bits[i] = static_cast<std::uint8_t>(i * 29 + 3);
        ASSERT_TRUE(ConvertImage(image.Get(), c.Source));
        TImageGuard converted;
        // The copy is converted and the first image keeps its source format, so the two saves
        // below really start from different layouts.
        ASSERT_TRUE(CloneImage(image.Get(), converted.Get()));
        ASSERT_TRUE(ConvertImage(converted.Get(), c.Savable));
        const bool floats = c.Savable == F::B32G32R32F;
        // The source must already count as savable; otherwise it would be converted before writing
        // and the comparison would show nothing.
        EXPECT_TRUE(FindFormatByExt(floats ? "pfm" : "ppm")->IsSavable(image.Get()));
        // The plain and raw forms are tried only for pixel maps, since float maps are saved here
        // in one form.
        const Bytes direct = floats ? Save<TPFMFileFormat>(image.Get())
                                    : Save<TPPMFileFormat>(image.Get(), c.Binary);
        const Bytes viaCopy = floats ? Save<TPFMFileFormat>(converted.Get())
                                     : Save<TPPMFileFormat>(converted.Get(), c.Binary);
        EXPECT_EQ(direct, viaCopy);
    }
}

// Gray saved to a float map is written as "Pf" and loads with the value in every channel.
TEST(PortableMapSave, GraySavedAsFloatMapKeepsItsValues) {
    const TImageGuard gray = MakeImage(2, 1, F::Gray16, {0x00, 0x00, 0xFF, 0xFF});
    const Bytes file = Save<TPFMFileFormat>(gray.Get());
    // Checked first, because the next line reads two bytes from the start of the file.
    ASSERT_GE(file.size(), 2u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 2), "Pf");
    const TLoaded r = Load(file);
    ASSERT_TRUE(r.Ok) << r.Error;
    // The 16-bit values 0 and 65535 become 0.0 and 1.0, each repeated for red, green and blue.
    EXPECT_EQ(Floats(r.Image.Get()), (std::vector<float>{0, 0, 0, 1, 1, 1}));
}

// ---- Files of other tools, and other tools reading ours -------------------------------------

class PortableMapFixtureTest : public ::testing::TestWithParam<std::string> {};

// Every fixture loads as netpbm decodes it (within the rounding of a float or a rescale).
TEST_P(PortableMapFixtureTest, LoadsAsNetpbmDecodesIt) {
    const std::string& name = GetParam();
    const TLoaded r = Load(KT::ReadFileBytes(kDataDir / name));
    ASSERT_TRUE(r.Ok) << r.Error;
    // The reference keeps the extension of the fixture and adds its own, so x.pgm is compared with
    // ref/x.pgm.pam, and two fixtures that differ only in extension don't share one.
    EXPECT_TRUE(KT::MatchesPamFile(r.Image.Get(), (kDataDir / "ref" / (name + ".pam")).string(),
                                   name.ends_with(".pfm") ? 1.0 : 0.01));
}

// Called while the tests are registered, so a file added to the directory becomes a test by itself
// and needs a reference next to the others. The search doesn't go down into subdirectories, which
// keeps the references out, and scripts are passed over. Sorting is needed because the order of
// directory entries is unspecified.
std::vector<std::string> FixtureNames() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(kDataDir))
        if (entry.is_regular_file() && entry.path().extension() != ".sh")
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

INSTANTIATE_TEST_SUITE_P(Tools, PortableMapFixtureTest, ::testing::ValuesIn(FixtureNames()),
                         [](const auto& row) {
                             // A test name may hold only letters, digits and underscores, so the
                             // dot of "scan.pgm" becomes an underscore. The cast is there because
                             // isalnum is undefined for negative characters.
                             std::string name = row.param;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// Runs a tool on `file` (written to a temporary path with `ext`); the tool's output, or empty
// when it failed. `present` tells whether the tool was there.
std::optional<std::string> RunTool(std::vector<std::string> argv, const Bytes& file,
                                   const std::string& ext, bool& present) {
    const std::string path = KT::UniqueTempPath("ours." + ext);
    KT::WriteFileBytes(path, file);
    // The path goes last, after the options of the tool; the argument list was taken by value, so
    // the caller's stays as it was.
    argv.push_back(path);
    std::string output;
    const int code = Platform::RunProcess(argv, "", output);
    // Removed before either return, so a tool that fails leaves no file behind.
    std::remove(path.c_str());
    // 127 is the usual exit code for a command that wasn't found. It and -1 mean that the tool
    // didn't run, which lets the caller skip; any other code but 0 means that it ran and failed,
    // which is a real failure.
    present = code != 127 && code != -1;
    if (code != 0) return std::nullopt;
    return output;
}

// The numbers of a plain map after its header (magic, width, height, maximum value).
std::vector<std::uint32_t> PlainSamples(const std::string& text) {
    // Reading by tokens makes line breaks irrelevant, and the loop stops at the end of the text or
    // at the first token that is not a number. The header must be free of comments.
    std::istringstream in(text);
    std::string magic;
    std::uint32_t width = 0, height = 0, maxValue = 0, v = 0;
    in >> magic >> width >> height >> maxValue;
    std::vector<std::uint32_t> samples;
    while (in >> v) samples.push_back(v);
    return samples;
}

// Varied samples in every channel.
TImageGuard Picture(F format) {
    // The factor 37 is odd and the image has 7 x 3 x 8 = 168 bytes, so no byte value comes twice
    // before the conversion, even though the products wrap at 256.
    TImageGuard image = MakeImage(7, 3, F::A16R16G16B16, {});
    for (std::int32_t i = 0; i < image->Size; ++i)
        image->Bits[i] = static_cast<std::uint8_t>(i * 37 + 11);
    EXPECT_TRUE(ConvertImage(image.Get(), format));
    return image;
}

struct TOracleCase {
    const char* Name;
    const char* Ext;
    F Format;
    bool Binary;
};
class PortableMapOracleTest : public ::testing::TestWithParam<TOracleCase> {};

// netpbm reads every variant we write: pamfile knows it, and a copy made by pamcut (pfmtopam for
// float maps) holds our pixels.
TEST_P(PortableMapOracleTest, NetpbmReadsWhatWeWrite) {
    const TOracleCase& c = GetParam();
    const TImageGuard image = Picture(c.Format);
    TImageFileFormat* format = FindFormatByExt(c.Ext);
    ASSERT_NE(format, nullptr);
    // The reference form of the cast throws if the registered handler is of another kind, so no
    // null check is needed.
    auto& map = dynamic_cast<TPortableMapFileFormat&>(*format);
    // This is the shared handler of the registry. Its mode is kept and put back straight after the
    // save, before any check below can leave the test.
    const bool binary = map.SaveBinary();
    map.SetSaveBinary(c.Binary);
    const Bytes file = Save(map, image.Get());
    map.SetSaveBinary(binary);
    const bool floats = std::string_view(c.Ext) == "pfm";
    bool present = false;
    if (!floats) {  // pamfile knows no float maps
        const auto described = RunTool({"pamfile"}, file, c.Ext, present);
        if (!present) GTEST_SKIP() << "netpbm is not installed";
        ASSERT_TRUE(described.has_value());
        EXPECT_NE(described->find(" 7 by 3"), std::string::npos) << *described;
    }
    // Float values are turned into whole numbers up to 65535, so that both kinds of map end up as
    // a picture that can be parsed the same way.
    const auto converted = floats
                               ? RunTool({"pfmtopam", "-maxval=65535"}, file, c.Ext, present)
                               : RunTool({"pamcut"}, file, c.Ext, present);  // a copy, written raw
    // Asked again because for a float map this is the first tool that runs.
    if (!present) GTEST_SKIP() << "netpbm is not installed";
    ASSERT_TRUE(converted.has_value());
    const auto theirs = KT::ParsePamPicture(Bytes(converted->begin(), converted->end()));
    ASSERT_TRUE(theirs.has_value());
    // Our side of the comparison is the same file read by our own loader, so writer and reader are
    // both held against netpbm.
    const TLoaded ours = Load(file);
    ASSERT_TRUE(ours.Ok) << ours.Error;
    const auto picture = KT::PictureOfImage(ours.Image.Get());
    ASSERT_TRUE(picture.has_value());
    const auto difference = KT::PictureDifference(*theirs, *picture);
    ASSERT_TRUE(difference.has_value());
    // Integer maps must match exactly; float maps may be off by 1 because of the rounding to whole
    // numbers above.
    EXPECT_LE(*difference, floats ? 1.0 : 0.0);
}

INSTANTIATE_TEST_SUITE_P(Variants, PortableMapOracleTest,
                         ::testing::Values(TOracleCase{"PlainGray", "pgm", F::Gray8, false},
                                           TOracleCase{"PlainGray16", "pgm", F::Gray16, false},
                                           TOracleCase{"RawGray", "pgm", F::Gray8, true},
                                           TOracleCase{"RawGray16", "pgm", F::Gray16, true},
                                           TOracleCase{"PlainRgb", "ppm", F::R8G8B8, false},
                                           TOracleCase{"PlainRgb16", "ppm", F::R16G16B16, false},
                                           TOracleCase{"RawRgb", "ppm", F::R8G8B8, true},
                                           TOracleCase{"RawRgb16", "ppm", F::R16G16B16, true},
                                           TOracleCase{"PamGrayAlpha", "pam", F::A8Gray8, true},
                                           TOracleCase{"PamGrayAlpha16", "pam", F::A16Gray16, true},
                                           TOracleCase{"PamRgba", "pam", F::A8R8G8B8, true},
                                           TOracleCase{"PamRgba16", "pam", F::A16R16G16B16, true},
                                           TOracleCase{"FloatRgb", "pfm", F::B32G32R32F, true},
                                           TOracleCase{"FloatGray", "pfm", F::R32F, true}),
                         [](const auto& row) { return std::string(row.param.Name); });

TEST(PortableMapOracle, NetpbmPlainOutputHasOurSamples) {
    // As words the first pixel is blue 1, green 2, red 3 and the second 0x0504, 0x0706, 0x0908.
    // The bytes of the second all differ, so a wrong byte order shows in its numbers.
    const TImageGuard image = MakeImage(2, 1, F::R16G16B16, {1, 0, 2, 0, 3, 0, 4, 5, 6, 7, 8, 9});
    bool present = false;
    const auto plain =
        RunTool({"pamtopnm", "-plain"}, Save<TPPMFileFormat>(image.Get()), "ppm", present);
    if (!present) GTEST_SKIP() << "netpbm is not installed";
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(PlainSamples(*plain), (std::vector<std::uint32_t>{3, 2, 1, 0x0908, 0x0706, 0x0504}));
    // And pnmtopng takes the file as it is.
    const auto png = RunTool({"pnmtopng"}, Save<TPPMFileFormat>(image.Get()), "ppm", present);
    // There is no second skip: the tool before it ran, so netpbm is taken to be installed and a
    // missing result counts as a failure.
    ASSERT_TRUE(png.has_value());
    TImageGuard back;
    ASSERT_TRUE(
        LoadImageFromMemory(png->data(), static_cast<std::int32_t>(png->size()), back.Get()));
    // The PNG may load in another format, so it is brought to that of the source before the bytes
    // are compared.
    ASSERT_TRUE(ConvertImage(back.Get(), F::R16G16B16));
    EXPECT_EQ(PixelBytes(back.Get()), PixelBytes(image.Get()));
}

// Pillow reads our gray and pixel maps, plain and raw, and sees our pixels.
TEST(PortableMapOracle, PillowReadsOurGrayAndPixelMaps) {
    const TImageGuard rgb = MakeImage(2, 1, F::R8G8B8, {1, 2, 3, 4, 5, 6});
    const TImageGuard gray = MakeImage(3, 1, F::Gray8, {0, 128, 255});
    // The script prints the mode, the size and all samples on one line. Pillow gives a tuple for
    // each colour pixel but a bare number for each gray one, so bare numbers are wrapped to make
    // one loop do for both.
    const std::vector<std::string> script = {
        "/usr/bin/python3", "-c",
        "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
        "print(im.mode, *im.size, *[v for p in im.getdata() for v in "
        "(p if isinstance(p, tuple) else (p,))])"};
    for (const bool binary : {true, false}) {
        bool present = false;
        const auto colour =
            RunTool(script, Save<TPPMFileFormat>(rgb.Get(), binary), "ppm", present);
        if (!present) GTEST_SKIP() << "Pillow (python3-pil) is not installed";
        ASSERT_TRUE(colour.has_value()) << "binary " << binary;
        // Red comes first here, so the stored bytes 1 2 3 must appear as 3 2 1.
        EXPECT_EQ(*colour, "RGB 2 1 3 2 1 6 5 4\n");
        const auto grayText =
            RunTool(script, Save<TPGMFileFormat>(gray.Get(), binary), "pgm", present);
        ASSERT_TRUE(grayText.has_value()) << "binary " << binary;
        EXPECT_EQ(*grayText, "L 3 1 0 128 255\n");
    }
}

// ImageMagick reads our float maps bottom row first, as we write them.
TEST(PortableMapOracle, ImageMagickReadsOurFloatMapsRightSideUp) {
    // One column with two different colours: if either side had the rows the other way round, the
    // two lines looked for below would carry each other's colour.
    const TImageGuard image =
        MakeImage(1, 2, F::B32G32R32F, FloatBytes({1, 0, 0, 0, 0, 1}, false));  // red over blue
    const std::string path = KT::UniqueTempPath("ours.pfm");
    KT::WriteFileBytes(path, Save<TPFMFileFormat>(image.Get()));
    std::string output;
    const int code =
        Platform::RunProcess({"convert-im6.q16", path, "-depth", "8", "txt:-"}, "", output);
    std::remove(path.c_str());
    // The temporary file is already gone at this point, so skipping leaves nothing behind.
    if (code == 127 || code == -1) GTEST_SKIP() << "ImageMagick is not installed";
    ASSERT_EQ(code, 0) << output;
    EXPECT_NE(output.find("0,0: (255,0,0)"), std::string::npos) << output;
    EXPECT_NE(output.find("0,1: (0,0,255)"), std::string::npos) << output;
}

// ---- The program as a new user runs it ------------------------------------------------------

TEST(PortableMapProgram, ConvertsAGrayMapToPngAndAJpegToAPixelMap) {
    const fs::path dir = KT::UniqueTempPath("pnm_program");
    fs::create_directories(dir);
    // The inputs are copied into a directory of their own, because the program writes its results
    // beside them and the fixtures must stay untouched.
    fs::copy_file(kDataDir / "gray_netpbm_raw65535.pgm", dir / "scan.pgm");
    fs::copy_file(fs::path(KOVREL_SOURCE_DIR) / "tests" / "data" / "jpeg" / "ycc444.jpg",
                  dir / "photo.jpg");
    // Run with that directory as the working one and with bare file names, as a user would. The
    // result keeps the name and gets the new extension: scan.pgm becomes scan.png.
    const KT::TRunResult png = KT::RunKovrel({"scan.pgm", "-f", "png"}, dir.string());
    const KT::TRunResult ppm = KT::RunKovrel({"photo.jpg", "-f", "ppm"}, dir.string());
    // The checks from here on don't leave the test when they fail, so the directory is still
    // removed at the end.
    EXPECT_EQ(png.ExitCode, 0) << png.Stdout;
    EXPECT_EQ(ppm.ExitCode, 0) << ppm.Stdout;
    TImageGuard scan, photo;
    EXPECT_TRUE(LoadImageFromFile((dir / "scan.png").string(), scan.Get()));
    EXPECT_EQ(scan->Format, F::Gray16);  // 16 bits stay 16 bits
    EXPECT_TRUE(LoadImageFromFile((dir / "photo.ppm").string(), photo.Get()));
    EXPECT_EQ(photo->Format, F::R8G8B8);
    EXPECT_EQ(photo->Width, 64);
    fs::remove_all(dir);
}

// ---- The shared suites ----------------------------------------------------------------------

KOVREL_FORMAT_CONFORMANCE(Pbm, "pbm", KT::SampleFiles({"data/pnm/*.pbm"}));
// The formats listed are the ones a file of the kind holds: 8 and 16-bit gray here, 8 and 16-bit
// colour for pixel maps. The bit map line above lists none, as its handler can't save.
KOVREL_FORMAT_CONFORMANCE(Pgm, "pgm", KT::SampleFiles({"data/pnm/*.pgm"}), F::Gray8, F::Gray16);
KOVREL_FORMAT_CONFORMANCE(Ppm, "ppm", KT::SampleFiles({"data/pnm/*.ppm"}), F::R8G8B8, F::R16G16B16);
KOVREL_FORMAT_CONFORMANCE(Pam, "pam", KT::SampleFiles({"data/pnm/*.pam"}), F::Gray8, F::A8Gray8,
                          F::Gray16, F::A16Gray16, F::R8G8B8, F::A8R8G8B8, F::R16G16B16,
                          F::A16R16G16B16);
// R32F is written as a gray map but loads as B32G32R32F, so the two formats listed share one
// format after loading.
KOVREL_FORMAT_CONFORMANCE(Pfm, "pfm", KT::SampleFiles({"data/pnm/*.pfm"}), F::R32F, F::B32G32R32F);

}  // namespace
}  // namespace Kovrel
