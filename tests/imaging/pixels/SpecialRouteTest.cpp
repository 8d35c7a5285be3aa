#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imaging/Imaging.h"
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

TEST(SpecialRouteTest, MissingBlockCodecLeavesTheImageAlone) {
    const Bytes bits(4 * 4 * 4, 0x5A);
    TImageGuard image = MakeImage(4, 4, F::A8R8G8B8, bits);
    const std::uint8_t* before = image->Bits;
    try {
        Convert(image.Get(), F::DXT1);
        FAIL() << "no error";
    } catch (const EImagingError& e) {
        EXPECT_EQ(std::string(e.what()), "Block-compressed format DXT1 is not supported yet.");
    }
    EXPECT_EQ(image->Format, F::A8R8G8B8);
    EXPECT_EQ(image->Bits, before);
    EXPECT_EQ(Pixels(image.Get()), bits);
    EXPECT_THROW(Convert(image.Get(), F::BTC), EImagingError);

    TImageGuard block;
    ASSERT_TRUE(NewImage(4, 4, F::DXT5, block.Get()));
    EXPECT_THROW(Convert(block.Get(), F::A8R8G8B8), EImagingError);
    EXPECT_EQ(block->Format, F::DXT5);
}

}  // namespace
}  // namespace Kovrel
