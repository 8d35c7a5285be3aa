// The zlib streams of PNG image data: inflating into an exact size, with data that ends early,
// runs long, stops without its end or is damaged, both in one piece and a few rows at a time as
// frames are decoded; compressing with the compressor each level and strategy picks, and its
// errors; and the bound on what compressed data can hold.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/formats/PngFrames.h"
#include "imaging/formats/PngZlib.h"
#include "tests/imaging/formats/NetworkGraphicsFiles.h"
#include "tests/support/FileFormatTesting.h"

namespace Kovrel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Kovrel::Test::DecodeFrame;
using Kovrel::Test::FilterRows;
using Kovrel::Test::NoiseBytes;
using Kovrel::Test::TDecodedFrame;
using Kovrel::Test::TZlibEnd;
using Kovrel::Test::ZlibCompress;

// ---- Inflating a few rows at a time, as frames are decoded --------------------------------------

// How the image data of a 4095 x 70 gray frame (rows of 4096 bytes with the filter byte, so
// inflate pieces end on row boundaries) is cut or extended, and what the decoder says.
struct TDataEndCase {
    const char* Name;
    std::size_t Rows;   // whole rows in the stream
    std::size_t Extra;  // bytes of one more row
    int Level;
    TZlibEnd End;
    const char* Error;  // null: the frame decodes
};
class PngDataEndTest : public ::testing::TestWithParam<TDataEndCase> {};

constexpr std::uint32_t kEndWidth = 4095, kEndHeight = 70;
constexpr std::size_t kEndStride = kEndWidth + 1;

TEST_P(PngDataEndTest, DecodesWholeDataAndFailsShortOrLongDataWithItsMessage) {
    const TDataEndCase& c = GetParam();
    const Bytes raw = NoiseBytes(kEndWidth * (kEndHeight + 1), 5);
    Bytes rows =
        FilterRows(raw, kEndWidth, 1, [](std::size_t y) { return static_cast<int>((y + 1) % 5); });
    rows.resize(c.Rows * kEndStride + c.Extra);
    const TDecodedFrame d =
        DecodeFrame({kEndWidth, kEndHeight, 8, 0, 0, 0, 0}, ZlibCompress(rows, c.Level, c.End));
    if (c.Error == nullptr) {
        ASSERT_EQ(d.Error, "");
        EXPECT_TRUE(d.Pixels == Bytes(raw.begin(), raw.begin() + kEndWidth * kEndHeight));
    } else {
        EXPECT_EQ(d.Error, c.Error);
        EXPECT_TRUE(d.Pixels.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, PngDataEndTest,
    ::testing::Values(
        TDataEndCase{"Whole", 70, 0, 6, TZlibEnd::Finish, nullptr},
        TDataEndCase{"WholeInStoredBlocks", 70, 0, 0, TZlibEnd::Finish, nullptr},
        TDataEndCase{"WholeWithoutTheStreamEnd", 70, 0, 6, TZlibEnd::SyncFlush, nullptr},
        TDataEndCase{"OneRow", 1, 0, 6, TZlibEnd::Finish,
                     "PNG image data is incomplete: 4096 of 286720 bytes decompressed."},
        TDataEndCase{"ThirtyTwoRows", 32, 0, 6, TZlibEnd::Finish,
                     "PNG image data is incomplete: 131072 of 286720 bytes decompressed."},
        TDataEndCase{"ThirtyThreeRows", 33, 0, 6, TZlibEnd::Finish,
                     "PNG image data is incomplete: 135168 of 286720 bytes decompressed."},
        TDataEndCase{"SixtyFourRows", 64, 0, 0, TZlibEnd::Finish,
                     "PNG image data is incomplete: 262144 of 286720 bytes decompressed."},
        TDataEndCase{"AllButTheLastByte", 69, 4095, 6, TZlibEnd::Finish,
                     "PNG image data is incomplete: 286719 of 286720 bytes decompressed."},
        TDataEndCase{"InsideARowWithoutTheStreamEnd", 40, 100, 6, TZlibEnd::SyncFlush,
                     "PNG image data is incomplete: 163940 of 286720 bytes decompressed."},
        TDataEndCase{"OneByteMore", 70, 1, 6, TZlibEnd::Finish,
                     "PNG image data decompresses to more than the 286720 bytes of the image."},
        TDataEndCase{"OneRowMoreInStoredBlocks", 71, 0, 0, TZlibEnd::Finish,
                     "PNG image data decompresses to more than the 286720 bytes of the image."}),
    [](const auto& row) { return std::string(row.param.Name); });

// ---- Inflating in one piece ---------------------------------------------------------------------

struct TInflateCase {
    const char* Name;
    Bytes Input;
    std::size_t OutputSize;
    const char* Error;  // null: success
};
class PngInflateTest : public ::testing::TestWithParam<TInflateCase> {};

TEST_P(PngInflateTest, StopsAtTheExpectedSizeOrFailsWithAClearMessage) {
    const TInflateCase& c = GetParam();
    Bytes out(c.OutputSize, 0xEE);
    std::string error;
    try {
        Detail::InflatePngData(c.Input, out);
    } catch (const EKovrelError& e) {
        error = e.Message();
    }
    if (c.Error == nullptr) {
        EXPECT_EQ(error, "");
        EXPECT_EQ(out, Bytes(c.OutputSize, 7));
    } else {
        EXPECT_NE(error.find(c.Error), std::string::npos) << error;
    }
}

Bytes Sevens(std::size_t n) { return Bytes(n, 7); }
Bytes Cut(Bytes b, std::size_t drop) {
    b.erase(b.end() - static_cast<std::ptrdiff_t>(std::min(drop, b.size())), b.end());
    return b;
}
Bytes WithTrailer(Bytes b) {
    b.insert(b.end(), {1, 2, 3});
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, PngInflateTest,
    ::testing::Values(
        TInflateCase{"Exact", ZlibCompress(Sevens(1000)), 1000, nullptr},
        TInflateCase{"BytesAfterTheStreamAreIgnored", WithTrailer(ZlibCompress(Sevens(50))), 50,
                     nullptr},
        TInflateCase{"CheckValueMissing", Cut(ZlibCompress(Sevens(300), 0), 4), 300, nullptr},
        TInflateCase{"MoreThanExpected", ZlibCompress(Sevens(1001)), 1000,
                     "decompresses to more than the 1000 bytes"},
        TInflateCase{"FarMoreThanExpected", ZlibCompress(Sevens(1 << 20), 9), 10,
                     "decompresses to more than"},
        TInflateCase{"Short", ZlibCompress(Sevens(999)), 1000, "incomplete: 999 of 1000 bytes"},
        TInflateCase{"Truncated", Cut(ZlibCompress(NoiseBytes(5000, 1), 0), 3000), 5000,
                     "incomplete"},
        TInflateCase{"Empty", Bytes{}, 10, "incomplete: 0 of 10 bytes"},
        TInflateCase{"BadHeader", Bytes{0x12, 0x34, 0x56}, 10, "zlib: data error"},
        TInflateCase{"BadCheck",
                     [] {
                         Bytes b = ZlibCompress(Sevens(20));
                         b.back() ^= 1;
                         return b;
                     }(),
                     20, "zlib: data error"}),
    [](const auto& row) { return std::string(row.param.Name); });

// ---- Deflating ----------------------------------------------------------------------------------

// Filtered rows of a soft gradient with noise, as a photograph gives them: several hundred
// kilobytes, so every compressor writes more than one block.
Bytes PhotoRows() {
    constexpr std::size_t kWidth = 1200, kHeight = 90, kRowBytes = kWidth * 4;
    const Bytes noise = NoiseBytes(kRowBytes * kHeight, 17);
    Bytes raw(kRowBytes * kHeight);
    for (std::size_t i = 0; i < raw.size(); ++i)
        raw[i] = static_cast<std::uint8_t>((i % kRowBytes) / 19 + i / kRowBytes + noise[i] % 7);
    return FilterRows(raw, kRowBytes, 4, [](std::size_t) { return 4; });
}

// The stream zlib writes in one call with the encoder's parameters.
Bytes ZlibStream(const Bytes& input, int level, int strategy) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy), Z_OK);
    Bytes out(deflateBound(&z, static_cast<uLong>(input.size())));
    z.next_in = const_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

Bytes WholeBufferStream(const Bytes& input, int level) {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    Bytes out(libdeflate_zlib_compress_bound(compressor, input.size()));
    out.resize(
        libdeflate_zlib_compress(compressor, input.data(), input.size(), out.data(), out.size()));
    libdeflate_free_compressor(compressor);
    return out;
}

enum class TCompressor { WholeBuffer, Zlib };

struct TDeflateCase {
    const char* Name;
    std::int32_t Level, Strategy;
    TCompressor Expected;
};
class PngDeflateTest : public ::testing::TestWithParam<TDeflateCase> {};

// Each level and strategy goes to the compressor that keeps its meaning, and the stream is the
// one that compressor writes in one piece: it inflates back to the rows.
TEST_P(PngDeflateTest, UsesTheCompressorOfTheSettingAndInflatesBack) {
    const TDeflateCase& c = GetParam();
    static const Bytes rows = PhotoRows();
    const Bytes stream = Detail::DeflatePngData(rows, c.Level, c.Strategy);
    const Bytes expected = c.Expected == TCompressor::WholeBuffer
                               ? WholeBufferStream(rows, c.Level)
                               : ZlibStream(rows, c.Level, c.Strategy);
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(stream == expected) << stream.size() << " bytes against " << expected.size();
    EXPECT_TRUE(Kovrel::Test::InflateZlib(stream) == rows);
    // The buffer form is the same stream.
    const Detail::TPngBuffer buffer = Detail::DeflatePngBuffer(rows, c.Level, c.Strategy);
    EXPECT_TRUE(
        std::equal(buffer.Data(), buffer.Data() + buffer.Size(), stream.begin(), stream.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Settings, PngDeflateTest,
    ::testing::Values(
        TDeflateCase{"Level1Default", 1, Z_DEFAULT_STRATEGY, TCompressor::WholeBuffer},
        TDeflateCase{"Level5Filtered", 5, Z_FILTERED, TCompressor::WholeBuffer},
        TDeflateCase{"Level6Default", 6, Z_DEFAULT_STRATEGY, TCompressor::WholeBuffer},
        TDeflateCase{"Level9Filtered", 9, Z_FILTERED, TCompressor::WholeBuffer},
        TDeflateCase{"Level0Stored", 0, Z_FILTERED, TCompressor::Zlib},
        TDeflateCase{"Level0Default", 0, Z_DEFAULT_STRATEGY, TCompressor::Zlib},
        TDeflateCase{"HuffmanOnly", 5, Z_HUFFMAN_ONLY, TCompressor::Zlib},
        TDeflateCase{"Rle", 5, Z_RLE, TCompressor::Zlib},
        TDeflateCase{"Fixed", 9, Z_FIXED, TCompressor::Zlib},
        TDeflateCase{"ZlibsDefaultLevel", Z_DEFAULT_COMPRESSION, Z_FILTERED, TCompressor::Zlib}),
    [](const auto& row) { return std::string(row.param.Name); });

struct TDeflateErrorCase {
    const char* Name;
    std::int32_t Level, Strategy;
};
class PngDeflateErrorTest : public ::testing::TestWithParam<TDeflateErrorCase> {};

// Settings no compressor accepts fail as zlib fails them, with zlib's text.
TEST_P(PngDeflateErrorTest, RaisesZlibsMessage) {
    const TDeflateErrorCase& c = GetParam();
    const Bytes rows = NoiseBytes(1000, 3);
    std::string error;
    try {
        (void)Detail::DeflatePngData(rows, c.Level, c.Strategy);
    } catch (const EKovrelError& e) {
        error = e.Message();
    }
    EXPECT_EQ(error, "zlib: stream error");
}

INSTANTIATE_TEST_SUITE_P(Settings, PngDeflateErrorTest,
                         ::testing::Values(TDeflateErrorCase{"Level10", 10, Z_FILTERED},
                                           TDeflateErrorCase{"Level12Default", 12, 0},
                                           TDeflateErrorCase{"LevelMinus2", -2, Z_FILTERED},
                                           TDeflateErrorCase{"Strategy5", 5, 5},
                                           TDeflateErrorCase{"StrategyMinus1", 5, -1}),
                         [](const auto& row) { return std::string(row.param.Name); });

TEST(PngLimits, DeflateCannotExpandMoreThan1032Times) {
    EXPECT_TRUE(Detail::PngDataCanHold(1000, 1032 * 1000));
    EXPECT_FALSE(Detail::PngDataCanHold(1000, 1032 * 1000 + 4097));
    // The real best ratio stays below the bound.
    const Bytes zeros(8 << 20);
    EXPECT_TRUE(Detail::PngDataCanHold(static_cast<std::int64_t>(ZlibCompress(zeros, 9).size()),
                                       static_cast<std::int64_t>(zeros.size())));
}

}  // namespace
}  // namespace Kovrel
