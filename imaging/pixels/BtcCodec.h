// The block truncation code of the BTC format: 4 x 4 blocks of Gray8 pixels in 4 bytes each, a
// low value, a high value and a 16-bit mask (bit i set: pixel i takes the high value), blocks
// block row by block row, left to right.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "imaging/Imaging.h"
#include "imaging/pixels/BlockCodecs.h"

namespace Kovrel {

// The rows of the block codec table; `plain` is Gray8, the dimensions multiples of 4.
void DecodeBtc(std::span<const std::uint8_t> bits, std::int32_t width, std::int32_t height,
               TImageData& plain, const TBlockCodecParams& params);
void EncodeBtc(const TImageData& plain, std::span<std::uint8_t> bits, std::int32_t width,
               std::int32_t height, const TBlockCodecParams& params);

namespace Detail {

inline constexpr std::size_t kBtcBlockBytes = 4;

// The pixels above the block's mean (integer division) set their bit and average to the high
// value (0 when there are none); the others average to the low value.
std::array<std::uint8_t, kBtcBlockBytes> EncodeBtcBlock(const std::array<std::uint8_t, 16>& values);
std::array<std::uint8_t, 16> DecodeBtcBlock(std::span<const std::uint8_t, kBtcBlockBytes> block);

}  // namespace Detail

}  // namespace Kovrel
