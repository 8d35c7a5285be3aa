/*
 * Codes 4 x 4 blocks of gray pixels as two levels and a 16-bit mask that picks one of them per
 * pixel. DecodeBtc and EncodeBtc share one walk over the image, which pairs each block's bytes
 * with its top-left pixel, and copy pixels through a 16-value array so that the block routines
 * needn't know the row length. The Detail functions run the same routines on a single block.
 */
#include "imaging/pixels/BtcCodec.h"

#include <cstring>

namespace Kovrel {

namespace {

using Detail::kBtcBlockBytes;

void EncodeBlock(const std::uint8_t* values, std::uint8_t* block) {
    std::uint32_t sum = 0;
    for (int i = 0; i < 16; ++i) sum += values[i];
    // Rounded down. Twelve values of 10 and four of 200 sum to 920, so the mean is 57; the levels
    // become 120 / 12 = 10 and 800 / 4 = 200.
    const std::uint32_t mean = sum / 16;
    std::uint32_t highSum = 0, highCount = 0, mask = 0;
    for (int i = 0; i < 16; ++i) {
        if (values[i] > mean) {
            highSum += values[i];
            ++highCount;
            mask |= 1u << i;
        }
    }
    // At least the smallest value is not above the mean, so the low side is never empty.
    const std::uint32_t lowCount = 16 - highCount;
    block[0] = static_cast<std::uint8_t>((sum - highSum) / lowCount);
    // In a flat block nothing is above the mean. The high level is then 0 and unused, as the mask
    // is 0 as well.
    block[1] = static_cast<std::uint8_t>(highCount == 0 ? 0 : highSum / highCount);
    // Low byte first, with bit i for pixel i counted row by row; DecodeBlock relies on the same
    // order.
    block[2] = static_cast<std::uint8_t>(mask);
    block[3] = static_cast<std::uint8_t>(mask >> 8);
}

void DecodeBlock(const std::uint8_t* block, std::uint8_t* values) {
    const std::uint32_t mask = block[2] | std::uint32_t{block[3]} << 8;
    for (int i = 0; i < 16; ++i) values[i] = (mask >> i) & 1 ? block[1] : block[0];
}

// Calls `body`(offset of the block, its top-left pixel) for every block of a Gray8 image.
template <typename TBody>
void ForEachGrayBlock(std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                      std::size_t blocks, TBody&& body) {
    // Rows are taken as width bytes with no padding.
    const auto stride = static_cast<std::size_t>(width);
    std::size_t n = 0;
    // Stops at the last whole block of either the image or the buffer, whichever comes first. In
    // an image 8 pixels wide, block 3 has by = 1 and bx = 1 and starts at pixel 36.
    for (std::size_t by = 0; by < static_cast<std::size_t>(height) / 4; ++by)
        for (std::size_t bx = 0; bx < stride / 4 && n < blocks; ++bx, ++n)
            body(n * kBtcBlockBytes, pixels + by * 4 * stride + bx * 4, stride);
}

}  // namespace

void DecodeBtc(std::span<const std::uint8_t> bits, std::int32_t width, std::int32_t height,
               TImageData& plain, const TBlockCodecParams&) {
    // Dividing rounds down, so an incomplete block at the end of the buffer is not read.
    ForEachGrayBlock(plain.Bits, width, height, bits.size() / kBtcBlockBytes,
                     [&](std::size_t at, std::uint8_t* dst, std::size_t stride) {
                         std::uint8_t values[16];
                         DecodeBlock(bits.data() + at, values);
                         for (int y = 0; y < 4; ++y)
                             std::memcpy(dst + y * stride, values + 4 * y, 4);
                     });
}

void EncodeBtc(const TImageData& plain, std::span<std::uint8_t> bits, std::int32_t width,
               std::int32_t height, const TBlockCodecParams&) {
    ForEachGrayBlock(plain.Bits, width, height, bits.size() / kBtcBlockBytes,
                     [&](std::size_t at, const std::uint8_t* src, std::size_t stride) {
                         std::uint8_t values[16];
                         for (int y = 0; y < 4; ++y)
                             std::memcpy(values + 4 * y, src + y * stride, 4);
                         EncodeBlock(values, bits.data() + at);
                     });
}

namespace Detail {

std::array<std::uint8_t, kBtcBlockBytes> EncodeBtcBlock(
    const std::array<std::uint8_t, 16>& values) {
    std::array<std::uint8_t, kBtcBlockBytes> block{};
    EncodeBlock(values.data(), block.data());
    return block;
}

// The fixed extents in the types settle the block size, so no length check is needed here.
std::array<std::uint8_t, 16> DecodeBtcBlock(std::span<const std::uint8_t, kBtcBlockBytes> block) {
    std::array<std::uint8_t, 16> values{};
    DecodeBlock(block.data(), values.data());
    return values;
}

}  // namespace Detail

}  // namespace Kovrel
