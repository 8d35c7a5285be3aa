// The PNG frame codec: frames decoded a few rows at a time with a bad filter byte late on, and
// frames encoded with every compressor setting, checked by pngcheck and decoded by ImageMagick.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/formats/NetworkGraphicsChunks.h"
#include "imaging/formats/PngFrames.h"
#include "platform/Platform.h"
#include "tests/imaging/formats/PamReference.h"
#include "tests/support/FileFormatTesting.h"
#include "tests/support/TestSupport.h"

namespace Kovrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Deterministic pseudo-random bytes; `extremes` draws only from values next to the ends of the
// byte range and its middle, so sums wrap and Paeth distances tie often.
Bytes Noise(std::size_t count, std::uint32_t seed, bool extremes = false) {
    static constexpr std::uint8_t kExtremes[] = {0, 1, 2, 127, 128, 129, 253, 254, 255};
    Bytes out(count);
    std::uint32_t s = seed * 2654435761u + 1;
    for (auto& b : out) {
        s = s * 1103515245u + 12345u;
        const auto v = static_cast<std::uint8_t>(s >> 16);
        b = extremes ? kExtremes[v % std::size(kExtremes)] : v;
    }
    return out;
}

// The predictors as the PNG standard states them.
int Paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    if (pb <= pc) return b;
    return c;
}
int Predict(int type, int a, int b, int c) {
    switch (type) {
        case 1:
            return a;
        case 2:
            return b;
        case 3:
            return (a + b) / 2;
        case 4:
            return Paeth(a, b, c);
        default:
            return 0;
    }
}

// Filters raw rows (file order, `rowBytes` each) with the type `typeOfRow` gives, filter byte
// first on every row.
template <class TTypeOfRow>
Bytes FilterRows(const Bytes& raw, std::size_t rowBytes, std::size_t distance,
                 TTypeOfRow typeOfRow) {
    Bytes out;
    for (std::size_t y = 0; y * rowBytes < raw.size(); ++y) {
        const int type = typeOfRow(y);
        out.push_back(static_cast<std::uint8_t>(type));
        const std::uint8_t* row = raw.data() + y * rowBytes;
        const std::uint8_t* prior = y > 0 ? row - rowBytes : nullptr;
        for (std::size_t i = 0; i < rowBytes; ++i) {
            const int a = i >= distance ? row[i - distance] : 0;
            const int b = prior != nullptr ? prior[i] : 0;
            const int c = prior != nullptr && i >= distance ? prior[i - distance] : 0;
            out.push_back(static_cast<std::uint8_t>(row[i] - Predict(type, a, b, c)));
        }
    }
    return out;
}

// ---- Decoding frames row by row ---------------------------------------------------------------

enum class TEnd { Finish, SyncFlush };

Bytes Compress(const Bytes& raw, int level = 6, TEnd end = TEnd::Finish) {
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, level), Z_OK);
    Bytes out(deflateBound(&z, static_cast<uLong>(raw.size())) + 64);
    z.next_in = const_cast<Bytef*>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int ret = deflate(&z, end == TEnd::Finish ? Z_FINISH : Z_SYNC_FLUSH);
    EXPECT_EQ(ret, end == TEnd::Finish ? Z_STREAM_END : Z_OK);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct TDecoded {
    std::string Error;  // empty: decoded
    Bytes Pixels;
    TPixelFormat Format = TPixelFormat::Unknown;
};

TDecoded Decode(const TPngHeader& header, const Bytes& imageData) {
    Detail::TPngFrameSource source;
    source.Header = header;
    source.ImageData = imageData;
    TDecoded d;
    TImageData image;
    try {
        Detail::DecodePngFrame(source, image);
        d.Pixels.assign(image.Bits, image.Bits + image.Size);
        d.Format = image.Format;
        FreeImage(image);
    } catch (const EKovrelError& e) {
        d.Error = e.Message();
    }
    return d;
}

// A 4095 x 70 gray frame: rows of 4096 bytes with the filter byte, so inflate pieces end on row
// boundaries.
constexpr std::uint32_t kEndWidth = 4095, kEndHeight = 70;
constexpr std::size_t kEndStride = kEndWidth + 1;

TEST(PngFrameRows, ABadFilterByteLateInTheFrameFailsIt) {
    const Bytes raw = Noise(kEndWidth * kEndHeight, 8);
    Bytes rows = FilterRows(raw, kEndWidth, 1, [](std::size_t) { return 2; });
    rows[66 * kEndStride] = 9;
    const TDecoded d = Decode({kEndWidth, kEndHeight, 8, 0, 0, 0, 0}, Compress(rows));
    EXPECT_EQ(d.Error, "PNG row filter type 9 is not valid.");
}

// ---- Encoding frames -------------------------------------------------------------------------

Bytes Inflate(const Bytes& data) { return Kovrel::Test::InflateZlib(data); }

// A soft gradient with noise in every channel, as a photograph gives: the compressors write
// several blocks for it.
TImageData MakePhoto(TPixelFormat format, std::int32_t width, std::int32_t height) {
    TImageData image;
    EXPECT_TRUE(NewImage(width, height, format, image));
    const Bytes noise = Noise(static_cast<std::size_t>(image.Size), 41);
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
    const TDecoded back = Decode(frame.Header, frame.ImageData);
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
    Bytes file(kPngSignature.begin(), kPngSignature.end());
    const auto chunk = [&](TChunkType type, std::span<const std::uint8_t> data) {
        const auto put32 = [&](std::uint32_t v) {
            for (int s = 24; s >= 0; s -= 8) file.push_back(static_cast<std::uint8_t>(v >> s));
        };
        put32(static_cast<std::uint32_t>(data.size()));
        put32(type);
        file.insert(file.end(), data.begin(), data.end());
        put32(Detail::ChunkCrc(type, data));
    };
    const auto header = Detail::SerializePngHeader(frame.Header);
    chunk(kChunkIHDR, header);
    if (!frame.Palette.empty()) chunk(kChunkPLTE, frame.Palette);
    if (!frame.Transparency.empty()) chunk(kChunkTRNS, frame.Transparency);
    chunk(kChunkIDAT, frame.ImageData);
    chunk(kChunkIEND, {});
    return file;
}

class PngEncodeToolsTest : public ::testing::TestWithParam<TEncodeCase> {};

// Other programs read what every compressor setting writes: pngcheck accepts the file and
// ImageMagick decodes the pixels that were encoded.
TEST_P(PngEncodeToolsTest, PngcheckAcceptsTheFileAndImageMagickDecodesTheSamePixels) {
    const auto pngcheck = Kovrel::Test::FindTool("pngcheck");
    const auto convert = Kovrel::Test::FindTool("convert");
    if (!pngcheck || !convert) GTEST_SKIP() << "pngcheck or ImageMagick convert is not installed";
    const TEncodeCase& c = GetParam();
    TImageGuard image(MakePhoto(c.Format, 301, 77));
    const auto ours = Kovrel::Test::PictureOfImage(image.Get());
    ASSERT_TRUE(ours.has_value());
    const Bytes file =
        PngFileOf(Detail::EncodePngFrame(image.Get(), {c.PreFilter, c.CompressLevel, c.Strategy}));
    const std::string png = Kovrel::Test::UniqueTempPath("encoded.png");
    const std::string pam = Kovrel::Test::UniqueTempPath("encoded.pam");
    Kovrel::Test::WriteFileBytes(png, file);
    std::string checkOutput, convertOutput;
    const int checked = Platform::RunProcess({*pngcheck, "-q", png}, {}, checkOutput);
    const int converted = Platform::RunProcess({*convert, png, "PAM:" + pam}, {}, convertOutput);
    const auto decoded = Kovrel::Test::ReadPamPicture(pam);
    std::remove(png.c_str());
    std::remove(pam.c_str());
    EXPECT_EQ(checked, 0) << checkOutput;
    ASSERT_EQ(converted, 0) << convertOutput;
    ASSERT_TRUE(decoded.has_value());
    const auto difference = Kovrel::Test::PictureDifference(*decoded, *ours);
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
