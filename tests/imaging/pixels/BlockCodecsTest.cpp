/*
 * Checks the table that pairs each special pixel format with a decoder and an encoder, and the
 * checked entry points in front of it. The table is first held against the format catalogue, then
 * each row decodes, encodes and decodes again through DecodeSpecialImage and EncodeSpecialImage.
 * The 1-bit format also gets worked bytes, by calling its row's functions directly with a raw
 * buffer and its size. The last test hands mismatched image pairs to the entry points and expects
 * EImagingError.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/pixels/BlockCodecs.h"

namespace Kovrel {
namespace {

using F = TPixelFormat;
using Bytes = std::vector<std::uint8_t>;

Bytes Pixels(const TImageData& image) { return Bytes(image.Bits, image.Bits + image.Size); }

TEST(BlockCodecTableTest, HoldsEverySpecialFormatOnceInItsOrder) {
    std::vector<F> formats;
    for (const TBlockCodec& row : BlockCodecs()) formats.push_back(row.Format);
    EXPECT_EQ(formats,
              (std::vector<F>{F::DXT1, F::DXT3, F::DXT5, F::BTC, F::ATI1N, F::ATI2N, F::Binary}));
    // The catalogue's special formats are exactly the table's.
    for (std::int32_t ordinal = 0; ordinal < 256; ++ordinal) {
        const auto format = static_cast<F>(ordinal);
        const TFormatInfo* info = FindFormatInfo(format);
        // The entry found must carry the same format: a lookup that answers with another format's
        // entry does not make this ordinal special.
        const bool special = info != nullptr && info->IsSpecial && info->Format == format;
        const TBlockCodec* row = FindBlockCodec(format);
        EXPECT_EQ(row != nullptr, special) << ordinal;
        // EXPECT_EQ does not stop the test, so a missing row still has to be skipped here.
        if (row != nullptr) {
            EXPECT_EQ(row->Format, format);
        }
    }
    // Every row has both codecs.
    for (const TBlockCodec& row : BlockCodecs()) {
        EXPECT_NE(row.Decode, nullptr) << GetFormatName(row.Format);
        EXPECT_NE(row.Encode, nullptr) << GetFormatName(row.Format);
        EXPECT_TRUE(Detail::SpecialCodecAvailable(row.Format));
    }
}

// Every row through the checked entry points: an image of the smallest block (or 1-bit) size
// decodes and encodes, and a zero-filled special image decodes to the same plain pixels as its
// re-encoding.
class BlockCodecRowTest : public ::testing::TestWithParam<F> {};

TEST_P(BlockCodecRowTest, DecodesAndEncodesThroughTheCheckedEntryPoints) {
    const F format = GetParam();
    TImageGuard special, plain, again, back;
    ASSERT_TRUE(NewImage(4, 4, format, special.Get()));
    // The plain side takes the format the catalogue names; ChecksItsImages shows another one being
    // refused, A8R8G8B8 for Binary.
    const F plainFormat = FindFormatInfo(format)->NearestPlainFormat;
    ASSERT_TRUE(NewImage(4, 4, plainFormat, plain.Get()));
    ASSERT_TRUE(NewImage(4, 4, format, again.Get()));
    ASSERT_TRUE(NewImage(4, 4, plainFormat, back.Get()));
    ASSERT_NO_THROW(Detail::DecodeSpecialImage(special.Get(), plain.Get(), {}));
    ASSERT_NO_THROW(Detail::EncodeSpecialImage(plain.Get(), again.Get(), {}));
    ASSERT_NO_THROW(Detail::DecodeSpecialImage(again.Get(), back.Get(), {}));
    // The two decoded images are compared, not the special ones: different block bytes may decode
    // to the same pixels.
    EXPECT_EQ(Pixels(back.Get()), Pixels(plain.Get()));
}

INSTANTIATE_TEST_SUITE_P(Rows, BlockCodecRowTest,
                         ::testing::Values(F::DXT1, F::DXT3, F::DXT5, F::BTC, F::ATI1N, F::ATI2N,
                                           F::Binary),
                         [](const auto& row) { return GetFormatName(row.param); });

TEST(BinaryCodecTest, DecodesThroughTheTable) {
    // 10 x 2: rows of two bytes, the leftmost pixel in the top bit; the padding bits are ignored.
    const Bytes bits{0b10000001, 0b01111111, 0xFF, 0x80};
    TImageGuard plain;
    ASSERT_TRUE(NewImage(10, 2, F::Gray8, plain.Get()));
    // Row 0 is 10000001 01, giving 255, six zeros, 255, 0, 255; the six ones after it are padding.
    // Row 1 is 11111111 1 0, giving nine times 255 and a 0.
    FindBlockCodec(F::Binary)->Decode(bits, 10, 2, plain.Get(), {});
    EXPECT_EQ(Pixels(plain.Get()), Bytes({255, 0,   0,   0,   0,   0,   0,   255, 0,   255,
                                          255, 255, 255, 255, 255, 255, 255, 255, 255, 0}));
}

// Seven pixels fill bits 7 down to 1 of a single byte, so bit 0 of Expected is padding and stays
// 0.
struct TThresholdCase {
    const char* Name;
    std::uint8_t Threshold;
    std::uint8_t Expected;  // the bits of the pixels 0, 127, 128, 129, 200, 254, 255
};
class BinaryThresholdTest : public ::testing::TestWithParam<TThresholdCase> {};

TEST_P(BinaryThresholdTest, SetsTheBitsAboveTheThreshold) {
    const TThresholdCase& c = GetParam();
    TImageGuard plain;
    ASSERT_TRUE(NewImage(7, 1, F::Gray8, plain.Get()));
    const Bytes gray{0, 127, 128, 129, 200, 254, 255};
    std::memcpy(plain->Bits, gray.data(), gray.size());
    Bytes bits(1, 0xFF);  // stale bits are cleared
    TBlockCodecParams params;
    params.BinaryThreshold = c.Threshold;
    FindBlockCodec(F::Binary)->Encode(plain.Get(), bits, 7, 1, params);
    EXPECT_EQ(bits, Bytes{c.Expected});
}

// The comparison is strict. The default leaves 128 clear and sets 129, 200, 254 and 255, in bits 4
// to 1; a threshold of 200 leaves 200 itself clear; 255 leaves nothing to set, and 0 sets all but
// the pixel 0.
INSTANTIATE_TEST_SUITE_P(Thresholds, BinaryThresholdTest,
                         ::testing::Values(TThresholdCase{"Default", kDefaultBinaryThreshold,
                                                          0b00011110},
                                           TThresholdCase{"Zero", 0, 0b01111110},
                                           TThresholdCase{"High", 200, 0b00000110},
                                           TThresholdCase{"Full", 255, 0b00000000}),
                         [](const auto& row) { return std::string(row.param.Name); });

// Nine pixels need two bytes per row, so row 1 starts at byte 2, after seven padding bits. A
// decoder and encoder that disagree on the row size would shift the second row.
TEST(BinaryCodecTest, EncodesAndDecodesThroughTheCheckedEntryPoints) {
    TImageGuard plain, binary, back;
    ASSERT_TRUE(NewImage(9, 2, F::Gray8, plain.Get()));
    for (std::int32_t i = 0; i < plain->Size; ++i)
        plain->Bits[i] = static_cast<std::uint8_t>(i % 3 == 0 ? 255 : 10);
    ASSERT_TRUE(NewImage(9, 2, F::Binary, binary.Get()));
    ASSERT_TRUE(NewImage(9, 2, F::Gray8, back.Get()));
    Detail::EncodeSpecialImage(plain.Get(), binary.Get(), {});
    Detail::DecodeSpecialImage(binary.Get(), back.Get(), {});
    Bytes expected = Pixels(plain.Get());
    // A bit holds only black or white, so the source is thresholded before the comparison: 255
    // stays and 10 becomes 0.
    for (std::uint8_t& v : expected) v = v > kDefaultBinaryThreshold ? 255 : 0;
    EXPECT_EQ(Pixels(back.Get()), expected);
}

TEST(BlockCodecSeamTest, ChecksItsImages) {
    TImageGuard binary;
    ASSERT_TRUE(NewImage(8, 2, F::Binary, binary.Get()));
    TImageGuard taller, argb;
    ASSERT_TRUE(NewImage(8, 3, F::Gray8, taller.Get()));
    ASSERT_TRUE(NewImage(8, 2, F::A8R8G8B8, argb.Get()));
    // The first two pairs differ in height, 2 against 3; the third agrees in size but not in plain
    // format.
    EXPECT_THROW(Detail::DecodeSpecialImage(binary.Get(), taller.Get(), {}), EImagingError);
    EXPECT_THROW(Detail::EncodeSpecialImage(taller.Get(), binary.Get(), {}), EImagingError);
    EXPECT_THROW(Detail::DecodeSpecialImage(binary.Get(), argb.Get(), {}), EImagingError);
    // An ordinary image where the special one belongs.
    EXPECT_THROW(Detail::EncodeSpecialImage(argb.Get(), argb.Get(), {}), EImagingError);
}

}  // namespace
}  // namespace Kovrel
