// The codecs of the 4 x 4 block formats built from colour blocks and value blocks: DXT1, DXT3 and
// DXT5 (colour block, with no alpha, explicit 4-bit alpha or an alpha value block) and ATI1N and
// ATI2N (one or two value blocks). Blocks run block row by block row, left to right; pixels
// within a block row by row; every multi-byte value is little-endian.
//
// Colour block (8 bytes): endpoints c0 and c1 in 5-6-5 (red in the top bits), then 2 bits per
// pixel, pixel 0 lowest. Four colours when c0 > c1 (always for DXT3 and DXT5), otherwise three
// and transparent black. Value block (8 bytes): endpoints a0 and a1, then 3 bits per pixel in a
// 48-bit field, pixel 0 lowest; eight values when a0 > a1, otherwise six with 0 and 255.
//
// Decoding expands 5-6-5 by truncation (c x 255 div 31) and rounds the interpolated colours; so
// other decoders may differ by 1 per channel. Encoding is one pass per block: the two pixels
// farthest apart are the endpoints, each pixel takes the nearest palette entry.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "imaging/Imaging.h"
#include "imaging/pixels/BlockCodecs.h"

namespace Kovrel {

// The rows of the block codec table. `plain` is A8R8G8B8 for the DXT formats and ATI2N, Gray8
// for ATI1N; the dimensions are multiples of 4.
void DecodeDxt1(std::span<const std::uint8_t> bits, std::int32_t width, std::int32_t height,
                TImageData& plain, const TBlockCodecParams& params);
void EncodeDxt1(const TImageData& plain, std::span<std::uint8_t> bits, std::int32_t width,
                std::int32_t height, const TBlockCodecParams& params);
void DecodeDxt3(std::span<const std::uint8_t> bits, std::int32_t width, std::int32_t height,
                TImageData& plain, const TBlockCodecParams& params);
void EncodeDxt3(const TImageData& plain, std::span<std::uint8_t> bits, std::int32_t width,
                std::int32_t height, const TBlockCodecParams& params);
void DecodeDxt5(std::span<const std::uint8_t> bits, std::int32_t width, std::int32_t height,
                TImageData& plain, const TBlockCodecParams& params);
void EncodeDxt5(const TImageData& plain, std::span<std::uint8_t> bits, std::int32_t width,
                std::int32_t height, const TBlockCodecParams& params);
void DecodeAti1n(std::span<const std::uint8_t> bits, std::int32_t width, std::int32_t height,
                 TImageData& plain, const TBlockCodecParams& params);
void EncodeAti1n(const TImageData& plain, std::span<std::uint8_t> bits, std::int32_t width,
                 std::int32_t height, const TBlockCodecParams& params);
void DecodeAti2n(std::span<const std::uint8_t> bits, std::int32_t width, std::int32_t height,
                 TImageData& plain, const TBlockCodecParams& params);
void EncodeAti2n(const TImageData& plain, std::span<std::uint8_t> bits, std::int32_t width,
                 std::int32_t height, const TBlockCodecParams& params);

namespace Detail {

inline constexpr std::size_t kColorBlockBytes = 8;
inline constexpr std::size_t kValueBlockBytes = 8;

// The 16 pixels of one block, row by row.
using TBlockColors = std::array<TColor32Rec, 16>;
using TBlockValues = std::array<std::uint8_t, 16>;

// How a colour block reads its endpoints: DXT1 switches to three colours and transparent black
// when c0 <= c1; DXT3 and DXT5 always have four opaque colours.
enum class TColorBlockModes : std::uint8_t { Dxt1, FourColorOnly };

// 8-bit channels of a 5-6-5 colour, truncating; alpha 255.
TColor32Rec Expand565(std::uint16_t color);
// The 5-6-5 value of an 8-bit colour: the top bits of each channel.
std::uint16_t Pack565(const TColor32Rec& color);
// The four colours a block with these endpoints decodes to.
std::array<TColor32Rec, 4> ColorBlockPalette(std::uint16_t c0, std::uint16_t c1,
                                             TColorBlockModes modes);
// The eight values of a value block.
std::array<std::uint8_t, 8> ValueBlockPalette(std::uint8_t a0, std::uint8_t a1);

void DecodeColorBlock(std::span<const std::uint8_t, kColorBlockBytes> block, TColorBlockModes modes,
                      TBlockColors& pixels);
// DXT1 modes: three colours and transparency when any pixel's alpha is below 128.
void EncodeColorBlock(const TBlockColors& pixels, TColorBlockModes modes,
                      std::span<std::uint8_t, kColorBlockBytes> block);
void DecodeValueBlock(std::span<const std::uint8_t, kValueBlockBytes> block, TBlockValues& values);
// a0 the largest value, a1 the smallest, each pixel the nearest of the eight (lowest index on
// ties).
void EncodeValueBlock(const TBlockValues& values, std::span<std::uint8_t, kValueBlockBytes> block);

// The same encoders without SIMD, one pixel and one pair at a time: the reference the fast ones
// are held to.
void EncodeColorBlockPlain(const TBlockColors& pixels, TColorBlockModes modes,
                           std::span<std::uint8_t, kColorBlockBytes> block);
void EncodeValueBlockPlain(const TBlockValues& values,
                           std::span<std::uint8_t, kValueBlockBytes> block);

}  // namespace Detail

}  // namespace Kovrel
