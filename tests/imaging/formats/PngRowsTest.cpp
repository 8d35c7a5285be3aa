// The rows of a PNG frame between file order and pixel formats: the sample order of each colour
// type and bit depth (with and without intrapixel differencing) over frames larger than the
// inflate buffer, and truecolour rows of every width.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/formats/PngFrames.h"
#include "tests/imaging/formats/NetworkGraphicsFiles.h"

namespace Kovrel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Kovrel::Test::DecodeFrame;
using Kovrel::Test::FilterRows;
using Kovrel::Test::NoiseBytes;
using Kovrel::Test::TDecodedFrame;
using Kovrel::Test::ZlibCompress;

// ---- Decoding frames row by row ---------------------------------------------------------------

// The image bytes that raw rows (file order) must give, worked out sample by sample: red and
// blue exchanged for truecolour, 16-bit samples in machine order, and with filter method 64
// green added to red and blue.
Bytes ExpectedPixels(const Bytes& raw, int colourType, int depth, bool intrapixel) {
    const bool truecolour = colourType == 2 || colourType == 6;
    const std::size_t samples = colourType == 0 ? 1 : colourType == 4 ? 2 : colourType == 2 ? 3 : 4;
    const std::size_t sampleBytes = static_cast<std::size_t>(depth / 8);
    const std::size_t pixelBytes = samples * sampleBytes;
    const auto sample = [&](std::size_t pixel, std::size_t s) {
        const std::uint8_t* p = raw.data() + pixel * pixelBytes + s * sampleBytes;
        return sampleBytes == 1 ? std::uint32_t{p[0]} : std::uint32_t{p[0]} << 8 | p[1];
    };
    Bytes out;
    for (std::size_t px = 0; px < raw.size() / pixelBytes; ++px) {
        std::vector<std::uint32_t> v;
        for (std::size_t s = 0; s < samples; ++s) v.push_back(sample(px, s));
        if (truecolour) {
            const std::uint32_t range = sampleBytes == 1 ? 0xFF : 0xFFFF;
            if (intrapixel) {
                v[0] = (v[0] + v[1]) & range;
                v[2] = (v[2] + v[1]) & range;
            }
            std::swap(v[0], v[2]);
        }
        for (const std::uint32_t s : v) {
            out.push_back(static_cast<std::uint8_t>(s));
            if (sampleBytes == 2) out.push_back(static_cast<std::uint8_t>(s >> 8));
        }
    }
    return out;
}

struct TFrameCase {
    const char* Name;
    int ColourType, Depth;
    bool Intrapixel;
    TPixelFormat Format;
};
class PngFrameRowsTest : public ::testing::TestWithParam<TFrameCase> {};

// Frames of several hundred kilobytes pass through the decoder's small inflate buffer in
// pieces, so rows meet the row above across piece boundaries with every filter.
TEST_P(PngFrameRowsTest, DecodesEveryRowOfAFrameLargerThanTheInflateBuffer) {
    const TFrameCase& c = GetParam();
    const std::size_t samples = c.ColourType == 0   ? 1
                                : c.ColourType == 4 ? 2
                                : c.ColourType == 2 ? 3
                                                    : 4;
    const std::size_t distance = samples * static_cast<std::size_t>(c.Depth / 8);
    const std::uint32_t width = 1237, height = 150;
    const std::size_t rowBytes = width * distance;
    const Bytes raw = NoiseBytes(rowBytes * height, 23);
    const Bytes rows = FilterRows(raw, rowBytes, distance,
                                  [](std::size_t y) { return static_cast<int>((y * 3 + 1) % 5); });
    const TPngHeader header{width,
                            height,
                            static_cast<std::uint8_t>(c.Depth),
                            static_cast<std::uint8_t>(c.ColourType),
                            0,
                            static_cast<std::uint8_t>(c.Intrapixel ? 64 : 0),
                            0};
    const TDecodedFrame d = DecodeFrame(header, ZlibCompress(rows));
    ASSERT_EQ(d.Error, "");
    EXPECT_EQ(d.Format, c.Format);
    EXPECT_TRUE(d.Pixels == ExpectedPixels(raw, c.ColourType, c.Depth, c.Intrapixel));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PngFrameRowsTest,
    ::testing::Values(TFrameCase{"Gray8", 0, 8, false, TPixelFormat::Gray8},
                      TFrameCase{"GrayAlpha8", 4, 8, false, TPixelFormat::A8Gray8},
                      TFrameCase{"Rgb8", 2, 8, false, TPixelFormat::R8G8B8},
                      TFrameCase{"Rgba8", 6, 8, false, TPixelFormat::A8R8G8B8},
                      TFrameCase{"Gray16", 0, 16, false, TPixelFormat::Gray16},
                      TFrameCase{"Rgb16", 2, 16, false, TPixelFormat::R16G16B16},
                      TFrameCase{"Rgba16", 6, 16, false, TPixelFormat::A16R16G16B16},
                      TFrameCase{"Rgb8Intrapixel", 2, 8, true, TPixelFormat::R8G8B8},
                      TFrameCase{"Rgba8Intrapixel", 6, 8, true, TPixelFormat::A8R8G8B8},
                      TFrameCase{"Rgb16Intrapixel", 2, 16, true, TPixelFormat::R16G16B16}),
    [](const auto& row) { return std::string(row.param.Name); });

// Red and blue change places in wide steps with a narrow start and end: every width from one
// pixel up, so each way a row can end is seen.
TEST(PngFrameRows, TruecolourRowsOfEveryWidthKeepTheirPixels) {
    for (const int colourType : {2, 6}) {
        const std::size_t distance = colourType == 2 ? 3 : 4;
        for (std::uint32_t width = 1; width <= 80; ++width) {
            SCOPED_TRACE("colour type " + std::to_string(colourType) + ", width " +
                         std::to_string(width));
            const std::uint32_t height = 3;
            const Bytes raw = NoiseBytes(width * distance * height, width);
            const Bytes rows = FilterRows(raw, width * distance, distance,
                                          [](std::size_t y) { return static_cast<int>(y + 2); });
            const TPngHeader header{width, height, 8, static_cast<std::uint8_t>(colourType),
                                    0,     0,      0};
            const TDecodedFrame d = DecodeFrame(header, ZlibCompress(rows));
            ASSERT_EQ(d.Error, "");
            ASSERT_EQ(d.Pixels, ExpectedPixels(raw, colourType, 8, false));
        }
    }
}

}  // namespace
}  // namespace Kovrel
