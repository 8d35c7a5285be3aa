// The PNG frame codec: frames decoded a few rows at a time with a bad filter byte late on, and
// frames encoded with every compressor setting, checked by pngcheck and decoded by ImageMagick.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/formats/NetworkGraphicsChunks.h"
#include "imaging/formats/PngFrames.h"
#include "tests/imaging/formats/NetworkGraphicsFiles.h"
#include "tests/imaging/formats/PamReference.h"
#include "tests/support/FileFormatTesting.h"
#include "tests/support/TestSupport.h"

namespace Kovrel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Kovrel::Test::DecodeFrame;
using Kovrel::Test::FilterRows;
using Kovrel::Test::NoiseBytes;
using Kovrel::Test::TDecodedFrame;
using Kovrel::Test::ZlibCompress;

// ---- Decoding frames row by row ---------------------------------------------------------------

// A 4095 x 70 gray frame: rows of 4096 bytes with the filter byte, so inflate pieces end on row
// boundaries.
constexpr std::uint32_t kEndWidth = 4095, kEndHeight = 70;
constexpr std::size_t kEndStride = kEndWidth + 1;

TEST(PngFrameRows, ABadFilterByteLateInTheFrameFailsIt) {
    const Bytes raw = NoiseBytes(kEndWidth * kEndHeight, 8);
    Bytes rows = FilterRows(raw, kEndWidth, 1, [](std::size_t) { return 2; });
    rows[66 * kEndStride] = 9;
    const TDecodedFrame d = DecodeFrame({kEndWidth, kEndHeight, 8, 0, 0, 0, 0}, ZlibCompress(rows));
    EXPECT_EQ(d.Error, "PNG row filter type 9 is not valid.");
}

// ---- Encoding frames -------------------------------------------------------------------------

Bytes Inflate(const Bytes& data) { return Kovrel::Test::InflateZlib(data); }

// A soft gradient with noise in every channel, as a photograph gives: the compressors write
// several blocks for it.
TImageData MakePhoto(TPixelFormat format, std::int32_t width, std::int32_t height) {
    TImageData image;
    EXPECT_TRUE(NewImage(width, height, format, image));
    const Bytes noise = NoiseBytes(static_cast<std::size_t>(image.Size), 41);
    const auto rowBytes = static_cast<std::size_t>(image.Size / height);
    for (std::size_t i = 0; i < noise.size(); ++i)
        image.Bits[i] =
            static_cast<std::uint8_t>((i % rowBytes) / 23 + i / rowBytes / 2 + noise[i] % 9);
    return image;
}

struct TEncodeCase {
    const char* Name;
    TPixelFormat Format;
    std::int32_t PreFilter;
    std::int32_t CompressLevel;
    std::int32_t Strategy;
};
class PngEncodeTest : public ::testing::TestWithParam<TEncodeCase> {};

// The stream holds exactly the rows the filter gives, in one piece, and decodes back to the
// image, whichever compressor the level and strategy pick.
TEST_P(PngEncodeTest, CompressesTheFilteredRowsAndDecodesBack) {
    const TEncodeCase& c = GetParam();
    TImageGuard image(MakePhoto(c.Format, 1237, 150));
    const Bytes pixels(image->Bits, image->Bits + image->Size);
    const Detail::TPngEncodedFrame frame =
        Detail::EncodePngFrame(image.Get(), {c.PreFilter, c.CompressLevel, c.Strategy});
    const Bytes rows = Detail::FilterPngImage(image.Get(), c.PreFilter);
    EXPECT_EQ(rows.size(), 150u * (1237u * (c.Format == TPixelFormat::R8G8B8 ? 3 : 4) + 1));
    EXPECT_TRUE(frame.ImageData == Detail::DeflatePngData(rows, c.CompressLevel, c.Strategy));
    EXPECT_TRUE(Inflate(frame.ImageData) == rows);
    const TDecodedFrame back = DecodeFrame(frame.Header, frame.ImageData);
    ASSERT_EQ(back.Error, "");
    EXPECT_TRUE(back.Pixels == pixels);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, PngEncodeTest,
    ::testing::Values(TEncodeCase{"Rgb8Default", TPixelFormat::R8G8B8, 5, 5, Z_FILTERED},
                      TEncodeCase{"Rgba8Adaptive", TPixelFormat::A8R8G8B8, 6, 6, Z_FILTERED},
                      TEncodeCase{"Rgb8Average", TPixelFormat::R8G8B8, 3, 1, Z_DEFAULT_STRATEGY},
                      TEncodeCase{"Rgba8Stored", TPixelFormat::A8R8G8B8, 5, 0, Z_FILTERED},
                      TEncodeCase{"Rgba8HuffmanOnly", TPixelFormat::A8R8G8B8, 5, 5,
                                  Z_HUFFMAN_ONLY}),
    [](const auto& row) { return std::string(row.param.Name); });

// A PNG file of one encoded frame: signature, IHDR, PLTE and tRNS when there, one IDAT, IEND.
Bytes PngFileOf(const Detail::TPngEncodedFrame& frame) {
    const auto header = Detail::SerializePngHeader(frame.Header);
    Kovrel::Test::TChunkFile file;
    file.Chunk("IHDR", Bytes(header.begin(), header.end()));
    if (!frame.Palette.empty()) file.Chunk("PLTE", frame.Palette);
    if (!frame.Transparency.empty()) file.Chunk("tRNS", frame.Transparency);
    return file.Chunk("IDAT", frame.ImageData).End().Bytes();
}

class PngEncodeToolsTest : public ::testing::TestWithParam<TEncodeCase> {};

// Other programs read what every compressor setting writes: pngcheck accepts the file and
// ImageMagick decodes the pixels that were encoded.
TEST_P(PngEncodeToolsTest, PngcheckAcceptsTheFileAndImageMagickDecodesTheSamePixels) {
    if (!Kovrel::Test::HavePngTools())
        GTEST_SKIP() << "pngcheck or ImageMagick convert is not installed";
    const TEncodeCase& c = GetParam();
    TImageGuard image(MakePhoto(c.Format, 301, 77));
    const auto ours = Kovrel::Test::PictureOfImage(image.Get());
    ASSERT_TRUE(ours.has_value());
    const Bytes file =
        PngFileOf(Detail::EncodePngFrame(image.Get(), {c.PreFilter, c.CompressLevel, c.Strategy}));
    const Kovrel::Test::TPngToolReport tools = Kovrel::Test::RunPngTools(file);
    EXPECT_EQ(tools.CheckCode, 0) << tools.CheckOutput;
    ASSERT_EQ(tools.ConvertCode, 0) << tools.ConvertOutput;
    ASSERT_TRUE(tools.Decoded.has_value());
    const auto difference = Kovrel::Test::PictureDifference(*tools.Decoded, *ours);
    ASSERT_TRUE(difference.has_value());
    EXPECT_EQ(*difference, 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, PngEncodeToolsTest,
    ::testing::Values(TEncodeCase{"Level1Default", TPixelFormat::A8R8G8B8, 5, 1,
                                  Z_DEFAULT_STRATEGY},
                      TEncodeCase{"Level5Filtered", TPixelFormat::A8R8G8B8, 5, 5, Z_FILTERED},
                      TEncodeCase{"Level9Adaptive", TPixelFormat::R8G8B8, 6, 9, Z_FILTERED},
                      TEncodeCase{"Level0", TPixelFormat::R8G8B8, 5, 0, Z_FILTERED},
                      TEncodeCase{"HuffmanOnly", TPixelFormat::A8R8G8B8, 5, 5, Z_HUFFMAN_ONLY},
                      TEncodeCase{"Rle", TPixelFormat::R8G8B8, 2, 5, Z_RLE},
                      TEncodeCase{"Fixed", TPixelFormat::A8R8G8B8, 6, 5, Z_FIXED}),
    [](const auto& row) { return std::string(row.param.Name); });

}  // namespace
}  // namespace Kovrel
