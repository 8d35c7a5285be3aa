#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/pixels/Resampling.h"
#include "imaging/pixels/SpecialRoute.h"

namespace Kovrel {
namespace {

using F = TPixelFormat;
using Bytes = std::vector<std::uint8_t>;

const TFormatInfo& Info(F format) { return *FindFormatInfo(format); }

Bytes Pixels(const TImageData& image) { return Bytes(image.Bits, image.Bits + image.Size); }

// An image of `format` holding `bits` (exactly its Size bytes).
TImageGuard MakeImage(std::int32_t width, std::int32_t height, F format, const Bytes& bits) {
    TImageGuard image;
    EXPECT_TRUE(NewImage(width, height, format, image.Get()));
    EXPECT_EQ(static_cast<std::size_t>(image->Size), bits.size());
    std::memcpy(image->Bits, bits.data(), bits.size());
    return image;
}

void Convert(TImageData& image, F to, const TConversionParams& params = {}) {
    ConvertViaPlainFormat(image, Info(image.Format), Info(to), params);
}

TEST(SpecialRouteTest, BinaryDecodesToGray8) {
    // 10 x 2: rows of two bytes, the leftmost pixel in the top bit.
    TImageGuard image = MakeImage(10, 2, F::Binary, {0b10000001, 0b01000000, 0xFF, 0x80});
    Convert(image.Get(), F::Gray8);
    EXPECT_EQ(image->Format, F::Gray8);
    EXPECT_EQ(image->Width, 10);
    EXPECT_EQ(Pixels(image.Get()), Bytes({255, 0,   0,   0,   0,   0,   0,   255, 0,   255,
                                          255, 255, 255, 255, 255, 255, 255, 255, 255, 0}));
}

TEST(SpecialRouteTest, BinaryDecodesThroughGray8ToOtherFormats) {
    TImageGuard image = MakeImage(2, 1, F::Binary, {0b01000000});
    Convert(image.Get(), F::A8R8G8B8);
    EXPECT_EQ(image->Format, F::A8R8G8B8);
    EXPECT_EQ(Pixels(image.Get()), Bytes({0, 0, 0, 255, 255, 255, 255, 255}));
}

TEST(SpecialRouteTest, Gray8EncodesToBinaryAboveTheThreshold) {
    TImageGuard image = MakeImage(9, 1, F::Gray8, {0, 128, 129, 255, 1, 200, 127, 130, 255});
    Convert(image.Get(), F::Binary);
    EXPECT_EQ(image->Format, F::Binary);
    EXPECT_EQ(image->Width, 9);
    EXPECT_EQ(image->Size, 2);
    EXPECT_EQ(Pixels(image.Get()), Bytes({0b00110101, 0b10000000}));
}

TEST(SpecialRouteTest, BinaryThresholdIsTheCodecParameter) {
    TConversionParams params;
    params.Codec.BinaryThreshold = 200;
    TImageGuard image = MakeImage(3, 1, F::Gray8, {129, 200, 201});
    Convert(image.Get(), F::Binary, params);
    EXPECT_EQ(Pixels(image.Get()), Bytes({0b00100000}));
}

TEST(SpecialRouteTest, ColourEncodesToBinaryThroughGray8) {
    // Opaque white, red (gray 76) and a light gray (gray 200).
    TImageGuard image =
        MakeImage(3, 1, F::A8R8G8B8, {255, 255, 255, 255, 0, 0, 255, 255, 200, 200, 200, 255});
    Convert(image.Get(), F::Binary);
    EXPECT_EQ(image->Format, F::Binary);
    EXPECT_EQ(Pixels(image.Get()), Bytes({0b10100000}));
}

// A 6 x 6 picture in two colours per half becomes an 8 x 8 DXT5 image of 64 bytes whose pixels
// are the nearest-neighbour stretch of the source (two colours per block, both exact in 5-6-5).
TEST(SpecialRouteTest, ColourEncodesToDxt5AfterANearestStretch) {
    Bytes bits;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
            const bool left = x < 3, top = y < 3;
            bits.insert(bits.end(), {std::uint8_t(left ? 0 : 255), 0, std::uint8_t(left ? 255 : 0),
                                     std::uint8_t(top ? 40 : 255)});
        }
    TImageGuard image = MakeImage(6, 6, F::A8R8G8B8, bits);
    TImageGuard stretched;
    ASSERT_TRUE(NewImage(8, 8, F::A8R8G8B8, stretched.Get()));
    NearestRect(image.Get(), 0, 0, 6, 6, stretched.Get(), 0, 0, 8, 8);

    Convert(image.Get(), F::DXT5);
    EXPECT_EQ(image->Format, F::DXT5);
    EXPECT_EQ(image->Width, 8);
    EXPECT_EQ(image->Height, 8);
    EXPECT_EQ(image->Size, 64);
    Convert(image.Get(), F::A8R8G8B8);
    EXPECT_EQ(Pixels(image.Get()), Pixels(stretched.Get()));
}

// From one block format to another through both plain formats: DXT1 decodes to A8R8G8B8, which
// becomes Gray8 (0.299 red), which ATI1N encodes.
TEST(SpecialRouteTest, BlockFormatsConvertThroughTheirPlainFormats) {
    // One flat red block.
    TImageGuard image = MakeImage(4, 4, F::DXT1, {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0});
    Convert(image.Get(), F::ATI1N);
    EXPECT_EQ(image->Format, F::ATI1N);
    EXPECT_EQ(Pixels(image.Get()), Bytes({76, 76, 0, 0, 0, 0, 0, 0}));
    Convert(image.Get(), F::BTC);
    EXPECT_EQ(Pixels(image.Get()), Bytes({76, 0, 0, 0}));
    Convert(image.Get(), F::Gray8);
    EXPECT_EQ(Pixels(image.Get()), Bytes(16, 76));
}

// A failure on the way leaves the caller's record as it was: here the codec seam refuses a
// record whose dimensions claim more blocks than its buffer holds.
TEST(SpecialRouteTest, AFailureLeavesTheImageAlone) {
    TImageGuard image;
    ASSERT_TRUE(NewImage(4, 4, F::DXT1, image.Get()));
    TImageData forged = image.Get();
    forged.Width = 8;
    EXPECT_THROW(Convert(forged, F::A8R8G8B8), EImagingError);
    EXPECT_EQ(forged.Format, F::DXT1);
    EXPECT_EQ(forged.Bits, image->Bits);
    EXPECT_EQ(forged.Width, 8);
}

}  // namespace
}  // namespace Kovrel
