// The JNG frame codec: colour types 8, 10, 12 and 14 with PNG alpha of every sample depth and
// with JPEG alpha, 12-bit frames, alpha of another size than the colour data, colour data that
// is not JPEG, larger than the header or in a colour space JNG does not allow, transparent
// colours, and the encoder's header fields and streams read back.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/ImagingFileFormat.h"
#include "imaging/ImagingIO.h"
#include "imaging/ImagingOperations.h"
#include "imaging/formats/ImagingJpeg.h"
#include "imaging/formats/JngFrames.h"
#include "tests/imaging/formats/NetworkGraphicsFiles.h"
#include "tests/support/FormatConformance.h"

namespace Kovrel {
namespace {

using F = TPixelFormat;
using Kovrel::Test::TBytes;

// A smooth picture (JPEG keeps it close) in `format` (Gray8 or R8G8B8).
TImageGuard Smooth(F format, std::int32_t width, std::int32_t height) {
    // EXPECT_TRUE only records a failed allocation and does not leave the function, so the loops
    // below still run on whatever the guard holds.
    TImageGuard image;
    EXPECT_TRUE(NewImage(width, height, format, image.Get()));
    const std::int32_t bpp = format == F::Gray8 ? 1 : 3;
    // Rows are addressed as tightly packed, with no padding between them. The sum is cast without
    // clamping, so a size must keep it under 256: the largest colour picture used, 13 x 9, peaks
    // at 40 + 6 * 12 + 5 * 8 + 30 * 2 = 212. A much wider or taller one would wrap and put sharp
    // edges into the picture.
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
            for (std::int32_t c = 0; c < bpp; ++c)
                image->Bits[(y * width + x) * bpp + c] =
                    static_cast<std::uint8_t>(40 + 6 * x + 5 * y + 30 * c);
    return image;
}

TBytes JpegOf(const TImageData& image, std::int32_t quality = 95) {
    const auto jpeg = CreateFileFormat<TJpegFileFormat>();
    jpeg->SetQuality(quality);
    return Kovrel::Test::SaveToBytes(*jpeg, TDynImageDataArray{image});
}

// Decodes a bare JPEG through the general loader, which gives the tests a reference to hold the
// frame decoder's colour against.
TImageGuard DecodeJpeg(const TBytes& data) {
    TImageGuard image;
    EXPECT_TRUE(
        LoadImageFromMemory(data.data(), static_cast<std::int32_t>(data.size()), image.Get()));
    return image;
}

// Alpha samples of `depth` bits for a width x height frame: the sample of pixel i is i modulo
// the depth's range (16-bit samples are multiples of 257, so narrowing keeps them exact). The
// packed PNG rows (filter 0) compressed, and the 8-bit values they stand for.
struct TAlphaData {
    TBytes Compressed;
    TBytes Expected;
};
TAlphaData PngAlpha(std::int32_t width, std::int32_t height, int depth) {
    TAlphaData a;
    // A 16-bit sample is built from one byte written twice, so it has 256 distinct values here and
    // not 65536.
    const std::uint32_t range = depth == 16 ? 256 : 1u << depth;
    // Rounded up to whole bytes, since every row starts on a byte boundary: 13 pixels at depth 4
    // take 52 bits, so (52 + 7) / 8 = 7 bytes, the last half used.
    const std::size_t rowBytes = (static_cast<std::size_t>(width) * depth + 7) / 8;
    TBytes rows;
    for (std::int32_t y = 0; y < height; ++y) {
        // Each PNG row begins with its filter type, and 0 means the bytes that follow are stored
        // as they are.
        rows.push_back(0);
        TBytes row(rowBytes, 0);
        for (std::int32_t x = 0; x < width; ++x) {
            // The step of 7 is odd and so shares no factor with the range, which makes the samples
            // run through every value of the depth. At depth 4, pixel 3 gets 21 % 16 = 5.
            const std::uint32_t sample = static_cast<std::uint32_t>(y * width + x) * 7 % range;
            // The factor is 255 / (2^depth - 1), so the largest sample becomes 255: at depth 4 a
            // sample of 5 is expected as 5 * 17 = 85 and 15 as 255. Depths 8 and 16 already hold
            // the byte to expect.
            const std::uint32_t scale = depth == 1 ? 255 : depth == 2 ? 85 : depth == 4 ? 17 : 1;
            a.Expected.push_back(static_cast<std::uint8_t>(sample * scale));
            if (depth == 16) {
                // With both bytes equal, the high byte that narrowing to 8 bits keeps is the
                // sample itself.
                row[2 * x] = row[2 * x + 1] = static_cast<std::uint8_t>(sample);
            } else if (depth == 8) {
                row[x] = static_cast<std::uint8_t>(sample);
            } else {
                // Samples are packed from the high bits down, the leftmost pixel first. At depth
                // 2, pixel 5 starts at bit 10, so it goes into byte 1 shifted left by 8 - 2 - 2 =
                // 4. The OR keeps the neighbours already in that byte, which is why the row starts
                // out zeroed.
                const std::size_t bit = static_cast<std::size_t>(x) * depth;
                row[bit / 8] = static_cast<std::uint8_t>(
                    row[bit / 8] | sample << (8 - depth - static_cast<int>(bit % 8)));
            }
        }
        rows.insert(rows.end(), row.begin(), row.end());
    }
    a.Compressed = Kovrel::Test::ZlibCompress(rows);
    return a;
}

// The values are positional, so they must stay in the order in which TJngHeader declares its
// fields. The fixed ones are 8-bit samples, compression method 8 (JPEG), no interlace, and zero
// for the alpha filter and interlace methods. An alphaCompression of 0 selects PNG alpha and 8
// selects JPEG alpha.
TJngHeader Header(std::uint32_t width, std::uint32_t height, std::uint8_t colorType,
                  std::uint8_t alphaDepth = 0, std::uint8_t alphaCompression = 0) {
    return {width, height, colorType, 8, 8, 0, alphaDepth, alphaCompression, 0, 0};
}

// Returns the message of the failed decode, or an empty string when nothing was thrown. It also
// checks that a failure leaves no pixels in the output image. An exception that is not an
// EKovrelError passes through and fails the calling test.
std::string DecodeError(const Detail::TJngFrameSource& source) {
    TImageGuard image;
    try {
        Detail::DecodeJngFrame(source, image.Get());
    } catch (const EKovrelError& e) {
        EXPECT_EQ(image->Bits, nullptr);
        return e.Message();
    }
    return {};
}

// ---- Colour types and alpha ---------------------------------------------------------------------

struct TAlphaCase {
    const char* Name;
    std::uint8_t ColorType;
    int AlphaDepth;  // 0: none; PNG alpha of this depth unless JpegAlpha
    bool JpegAlpha;
};
class JngAlphaTest : public ::testing::TestWithParam<TAlphaCase> {};

TEST_P(JngAlphaTest, ColourIsTheJpegAndAlphaTheDecodedSamples) {
    const TAlphaCase& c = GetParam();
    // Types 8 and 12 are gray, 10 and 14 are colour; 12 and 14 are the ones that carry alpha.
    const bool gray = c.ColorType == 8 || c.ColorType == 12;
    const bool alpha = c.ColorType == 12 || c.ColorType == 14;
    TImageGuard picture = Smooth(gray ? F::Gray8 : F::R8G8B8, 13, 9);
    Detail::TJngFrameSource source;
    source.Header =
        Header(13, 9, c.ColorType, static_cast<std::uint8_t>(c.AlphaDepth), c.JpegAlpha ? 8 : 0);
    const TBytes jpeg = JpegOf(picture.Get());
    source.JpegData = jpeg;
    // The alpha buffers are declared outside the branches so that they are still alive when
    // DecodeJngFrame reads the source.
    TAlphaData png;
    TBytes alphaJpeg;
    TBytes expectedAlpha;
    if (c.JpegAlpha) {
        // Flat alpha comes through JPEG exactly.
        TImageGuard flat;
        ASSERT_TRUE(NewImage(13, 9, F::Gray8, flat.Get()));
        std::memset(flat->Bits, 0xA0, static_cast<std::size_t>(flat->Size));
        alphaJpeg = JpegOf(flat.Get());
        source.AlphaJpegData = alphaJpeg;
        expectedAlpha.assign(13 * 9, 0xA0);
    } else if (alpha) {
        png = PngAlpha(13, 9, c.AlphaDepth);
        source.AlphaPngData = png.Compressed;
        expectedAlpha = png.Expected;
    }
    TImageGuard image;
    Detail::DecodeJngFrame(source, image.Get());
    // JPEG loses detail, so the colour is compared with a separate decode of the same stream and
    // not with the original picture. That lets the check below demand equality and not a
    // tolerance.
    const TImageGuard colour = DecodeJpeg(jpeg);
    ASSERT_EQ(image->Width, 13);
    ASSERT_EQ(image->Height, 9);
    const F want = alpha ? (gray ? F::A8Gray8 : F::A8R8G8B8) : (gray ? F::Gray8 : F::R8G8B8);
    ASSERT_EQ(image->Format, want);
    // Bytes per pixel of the result. Alpha is the last byte of a pixel in both formats with alpha,
    // at offset 1 in A8Gray8 and 3 in A8R8G8B8, hence step - 1 below.
    const std::size_t step = alpha ? (gray ? 2 : 4) : (gray ? 1 : 3);
    const std::size_t channels = gray ? 1 : 3;
    for (std::size_t i = 0; i < 13 * 9; ++i) {
        for (std::size_t k = 0; k < channels; ++k)
            ASSERT_EQ(image->Bits[i * step + k], colour->Bits[i * channels + k]) << i;
        if (alpha) {
            ASSERT_EQ(image->Bits[i * step + step - 1], expectedAlpha[i]) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Types, JngAlphaTest,
    ::testing::Values(
        TAlphaCase{"Gray", 8, 0, false}, TAlphaCase{"Colour", 10, 0, false},
        TAlphaCase{"GrayAlpha1", 12, 1, false}, TAlphaCase{"GrayAlpha2", 12, 2, false},
        TAlphaCase{"GrayAlpha4", 12, 4, false}, TAlphaCase{"GrayAlpha8", 12, 8, false},
        TAlphaCase{"GrayAlpha16", 12, 16, false}, TAlphaCase{"GrayJpegAlpha", 12, 8, true},
        TAlphaCase{"ColourAlpha1", 14, 1, false}, TAlphaCase{"ColourAlpha2", 14, 2, false},
        TAlphaCase{"ColourAlpha4", 14, 4, false}, TAlphaCase{"ColourAlpha8", 14, 8, false},
        TAlphaCase{"ColourAlpha16", 14, 16, false}, TAlphaCase{"ColourJpegAlpha", 14, 8, true}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(JngFrames, TwelveBitSamplesLoadAsABlackImageOfTheHeaderSize) {
    Detail::TJngFrameSource source;
    source.Header = Header(7, 5, 10);
    source.Header.SampleDepth = 12;
    // The bytes open with the JPEG start marker but hold no picture. The decode must still
    // succeed, so a 12-bit frame cannot depend on its colour stream being readable.
    const TBytes junk{0xFF, 0xD8, 1, 2, 3};
    source.JpegData = junk;
    TImageGuard image;
    Detail::DecodeJngFrame(source, image.Get());
    EXPECT_EQ(image->Format, F::R8G8B8);
    EXPECT_EQ(image->Width, 7);
    EXPECT_EQ(image->Height, 5);
    // 7 * 5 pixels of 3 bytes give 105 zero bytes.
    EXPECT_EQ(Kovrel::Test::PixelBytes(image.Get()), TBytes(7 * 5 * 3, 0));
}

// The result takes its size from the colour stream, not the header, so the 80 alpha samples have
// to be scaled down to 24. Copying them as they are would run past the image.
TEST(JngFrames, AlphaIsResizedToTheColourDataNeverCopiedPastIt) {
    // The header says 10 x 8; the JPEG holds 6 x 4, the PNG alpha 10 x 8 (top half 0, bottom
    // half 255).
    TImageGuard picture = Smooth(F::R8G8B8, 6, 4);
    const TBytes jpeg = JpegOf(picture.Get());
    TBytes rows;
    for (int y = 0; y < 8; ++y) {
        rows.push_back(0);
        for (int x = 0; x < 10; ++x) rows.push_back(y < 4 ? 0 : 255);
    }
    const TBytes alpha = Kovrel::Test::ZlibCompress(rows);
    Detail::TJngFrameSource source;
    source.Header = Header(10, 8, 14, 8);
    source.JpegData = jpeg;
    source.AlphaPngData = alpha;
    TImageGuard image;
    Detail::DecodeJngFrame(source, image.Get());
    ASSERT_EQ(image->Width, 6);
    ASSERT_EQ(image->Height, 4);
    ASSERT_EQ(image->Format, F::A8R8G8B8);
    // Eight alpha rows shrink to four, so source rows 0 to 3 land in rows 0 and 1 and the rest in
    // rows 2 and 3. The edge falls between two result rows, which is why exact 0 and 255 are
    // expected with no blended values.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(image->Bits[(y * 6 + x) * 4 + 3], y < 2 ? 0 : 255) << x << "," << y;
}

struct TFailCase {
    const char* Name;
    // Fills in the source; any buffer it needs goes into the second argument, which the test keeps
    // alive until the decode is over.
    std::function<void(Detail::TJngFrameSource&, std::vector<TBytes>&)> Setup;
    // Matched as a part of the error text, so it need not be the whole message.
    const char* Message;
};
class JngFailureTest : public ::testing::TestWithParam<TFailCase> {};

TEST_P(JngFailureTest, FailsTheFrameWithAClearMessage) {
    Detail::TJngFrameSource source;
    std::vector<TBytes> keep;
    // Room for four buffers up front means that adding a second one, as JpegAlphaNotJpeg does,
    // does not move the first while the source may refer to it. A case that needs more than four
    // must raise this.
    keep.reserve(4);
    GetParam().Setup(source, keep);
    const std::string error = DecodeError(source);
    // An empty error, meaning that the decode succeeded, fails here too, because no expected
    // message is empty.
    EXPECT_NE(error.find(GetParam().Message), std::string::npos) << error;
}

// Gives the source a valid colour JPEG of the stated size, which may differ from the header's. The
// bytes are stored in `keep` first, since a local buffer would be gone before the decode runs.
void WithJpeg(Detail::TJngFrameSource& s, std::vector<TBytes>& keep, std::int32_t width,
              std::int32_t height) {
    TImageGuard picture = Smooth(F::R8G8B8, width, height);
    keep.push_back(JpegOf(picture.Get()));
    s.JpegData = keep.back();
}

// The first three cases supply no colour data, yet expect messages about the header. NoColourData
// shows what an empty stream reports, so these pin that the header is checked before the stream.
// 60000 x 60000 is 3.6 billion pixels, more than a signed 32-bit count can hold.
INSTANTIATE_TEST_SUITE_P(
    Frames, JngFailureTest,
    ::testing::Values(
        TFailCase{"ZeroWidth", [](auto& s, auto&) { s.Header = Header(0, 4, 10); },
                  "JNG image size 0 x 4 is not valid."},
        TFailCase{"TooLarge", [](auto& s, auto&) { s.Header = Header(60000, 60000, 10); },
                  "JNG image of 60000 x 60000 pixels is too large."},
        TFailCase{"ColourType9", [](auto& s, auto&) { s.Header = Header(4, 4, 9); },
                  "JNG colour type 9 is not valid."},
        TFailCase{"NotJpeg",
                  [](auto& s, auto& keep) {
                      s.Header = Header(4, 4, 10);
                      keep.push_back(TBytes(40, 7));
                      s.JpegData = keep.back();
                  },
                  "JNG colour data is not a JPEG stream."},
        TFailCase{"NoColourData", [](auto& s, auto&) { s.Header = Header(4, 4, 10); },
                  "JNG colour data is not a JPEG stream."},
        TFailCase{"JpegLargerThanHeader",
                  [](auto& s, auto& keep) {
                      // Only the width is too large. A stream smaller than the header is accepted,
                      // as the alpha resizing test shows.
                      s.Header = Header(4, 4, 10);
                      WithJpeg(s, keep, 8, 4);
                  },
                  "JNG colour data of 8 x 4 pixels does not fit the 4 x 4 image."},
        TFailCase{"CmykJpeg",
                  [](auto& s, auto& keep) {
                      // The header is made large because a stream that does not fit it fails with
                      // the size message instead of the colour space one.
                      s.Header = Header(2000, 2000, 10);
                      keep.push_back(
                          Kovrel::Test::ReadSampleFiles({"data/jpeg/cmyk.jpg"})[0].Bytes);
                      s.JpegData = keep.back();
                  },
                  "JNG colour data is a JPEG stream in a colour space JNG does not allow."},
        TFailCase{"MissingPngAlpha",
                  [](auto& s, auto& keep) {
                      // The header promises 8-bit PNG alpha but none is supplied, so the colour
                      // decodes and the error comes from the PNG side.
                      s.Header = Header(4, 4, 14, 8);
                      WithJpeg(s, keep, 4, 4);
                  },
                  "PNG image data is incomplete"},
        TFailCase{"AlphaDepthThree",
                  [](auto& s, auto& keep) {
                      // No alpha data is given here either, so the depth must be rejected before
                      // the data is found to be missing. The message names PNG colour type 0
                      // because alpha is read as a grayscale PNG.
                      s.Header = Header(4, 4, 14, 3);
                      WithJpeg(s, keep, 4, 4);
                  },
                  "PNG colour type 0 with bit depth 3 is not valid."},
        TFailCase{"JpegAlphaNotJpeg",
                  [](auto& s, auto& keep) {
                      // The last 8 selects JPEG alpha, so the twelve zero bytes are tested as a
                      // JPEG stream and not inflated as PNG data.
                      s.Header = Header(4, 4, 12, 8, 8);
                      WithJpeg(s, keep, 4, 4);
                      keep.push_back(TBytes(12, 0));
                      s.AlphaJpegData = keep.back();
                  },
                  "JNG alpha data is not a JPEG stream."}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(JngFrames, ATransparentColourOfAFrameWithoutAlphaBecomesAlphaZero) {
    // A flat gray frame (JPEG keeps it exactly) whose value is the tRNS key: every pixel takes
    // the bKGD gray with alpha 0; only the low bytes of the 16-bit samples count.
    TImageGuard flat;
    ASSERT_TRUE(NewImage(8, 8, F::Gray8, flat.Get()));
    std::memset(flat->Bits, 128, 64);
    const TBytes jpeg = JpegOf(flat.Get());
    // Each sample is two bytes, high byte first. The key is 0x0180, or 384, and matches the gray
    // value 128 only through its low byte; the background 0x0007 gives gray 7.
    const TBytes key{0x01, 128}, back{0x00, 7};
    Detail::TJngFrameSource source;
    source.Header = Header(8, 8, 8);
    source.JpegData = jpeg;
    source.Transparency = key;
    source.Background = back;
    TImageGuard image;
    Detail::DecodeJngFrame(source, image.Get());
    // The header's type 8 has no alpha, so the alpha channel comes from the transparent colour
    // alone.
    ASSERT_EQ(image->Format, F::A8Gray8);
    for (std::size_t i = 0; i < 64; ++i) {
        EXPECT_EQ(image->Bits[2 * i], 7);
        EXPECT_EQ(image->Bits[2 * i + 1], 0);
    }
}

// ---- Encoding -------------------------------------------------------------------------------

struct TEncodeCase {
    const char* Name;
    F Format;
    bool Progressive, LossyAlpha;
    // The header values expected from the encoder. Interlace is 8 for a progressive stream and 0
    // otherwise.
    std::uint8_t ColorType, Interlace, AlphaDepth, AlphaCompression;
};
class JngEncodeTest : public ::testing::TestWithParam<TEncodeCase> {};

TEST_P(JngEncodeTest, WritesTheHeaderFieldsAndStreamsThatDecodeBack) {
    const TEncodeCase& c = GetParam();
    TImageGuard image;
    ASSERT_TRUE(NewImage(11, 7, c.Format, image.Get()));
    const TFormatInfo& info = *FindFormatInfo(c.Format);
    // Alpha is byte 3, or byte 1 in A8Gray8, and rises by 3 per pixel up to 76 * 3 = 228, so every
    // pixel has its own value and a misplaced one shows. The colour bytes depend only on the
    // column, from 100 to 140, which keeps them smooth for JPEG.
    for (std::int32_t i = 0; i < 11 * 7; ++i)
        for (std::int32_t k = 0; k < info.BytesPerPixel; ++k)
            image->Bits[i * info.BytesPerPixel + k] = static_cast<std::uint8_t>(
                k == 3 || (k == 1 && c.Format == F::A8Gray8) ? i * 3 : 100 + i % 11 * 4);
    Detail::TJngEncodeSettings settings;
    settings.Progressive = c.Progressive;
    settings.LossyAlpha = c.LossyAlpha;
    const Detail::TJngEncodedFrame frame = Detail::EncodeJngFrame(image.Get(), settings);
    const TJngHeader& h = frame.Header;
    EXPECT_EQ(h.Width, 11u);
    EXPECT_EQ(h.Height, 7u);
    EXPECT_EQ(h.ColorType, c.ColorType);
    EXPECT_EQ(h.SampleDepth, 8);
    EXPECT_EQ(h.CompressionMethod, 8);
    EXPECT_EQ(h.InterlaceMethod, c.Interlace);
    EXPECT_EQ(h.AlphaSampleDepth, c.AlphaDepth);
    EXPECT_EQ(h.AlphaCompressionMethod, c.AlphaCompression);
    EXPECT_EQ(h.AlphaFilterMethod, 0);
    EXPECT_EQ(h.AlphaInterlaceMethod, 0);
    EXPECT_EQ(frame.AlphaData.empty(), c.AlphaDepth == 0);
    // Lossy alpha asked for on a format without alpha must not mark the frame as having a JPEG
    // alpha stream.
    EXPECT_EQ(frame.AlphaIsJpeg, c.AlphaDepth != 0 && c.LossyAlpha);

    Detail::TJngFrameSource source;
    source.Header = h;
    // The flag picks which of the two alpha members receives the data. A frame without alpha takes
    // the PNG branch with an empty buffer, and the decoder has no use for it there.
    source.JpegData = frame.JpegData;
    (frame.AlphaIsJpeg ? source.AlphaJpegData : source.AlphaPngData) = frame.AlphaData;
    TImageGuard back;
    Detail::DecodeJngFrame(source, back.Get());
    ASSERT_EQ(back->Format, c.Format);
    // JPEG alpha may differ slightly after the round trip, so for it only the restored format is
    // checked.
    if (c.AlphaDepth == 0 || c.LossyAlpha) return;
    // PNG alpha comes back exactly.
    const std::int32_t step = info.BytesPerPixel;
    for (std::int32_t i = 0; i < 11 * 7; ++i)
        EXPECT_EQ(back->Bits[i * step + step - 1], image->Bits[i * step + step - 1]) << i;
}

// The last case pairs lossy alpha with a format that has none: the alpha depth stays 0 while the
// compression field still reads 8. Both progressive cases expect interlace 8.
INSTANTIATE_TEST_SUITE_P(
    Formats, JngEncodeTest,
    ::testing::Values(TEncodeCase{"Gray8", F::Gray8, false, false, 8, 0, 0, 0},
                      TEncodeCase{"A8Gray8", F::A8Gray8, false, false, 12, 0, 8, 0},
                      TEncodeCase{"R8G8B8", F::R8G8B8, true, false, 10, 8, 0, 0},
                      TEncodeCase{"A8R8G8B8", F::A8R8G8B8, false, false, 14, 0, 8, 0},
                      TEncodeCase{"A8R8G8B8LossyAlpha", F::A8R8G8B8, true, true, 14, 8, 8, 8},
                      TEncodeCase{"R8G8B8LossyAlpha", F::R8G8B8, false, true, 10, 0, 0, 8}),
    [](const auto& row) { return std::string(row.param.Name); });

// Gray16 has samples wider than the 8 bits the encoder writes, and it is refused with an exception
// instead of being converted silently.
TEST(JngFrames, TheEncoderRefusesFormatsJngCannotHold) {
    TImageGuard image;
    ASSERT_TRUE(NewImage(2, 2, F::Gray16, image.Get()));
    EXPECT_THROW(Detail::EncodeJngFrame(image.Get(), {}), EImagingError);
}

}  // namespace
}  // namespace Kovrel
