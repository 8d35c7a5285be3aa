// The codecs of the special formats (block-compressed and 1-bit): one row per format in a table
// that the route through a plain format (SpecialRoute.h) looks up. A codec works on whole
// images: the decoder writes every pixel of a plain image of the special image's dimensions in
// the format's NearestPlainFormat; the encoder reads such an image and writes the special
// image's bytes. Block formats have dimensions that are multiples of 4.
//
// The block codecs are in DxtCodecs.h (DXT1, DXT3, DXT5, ATI1N, ATI2N) and BtcCodec.h; the 1-bit
// Binary codec is here. A row without a codec would be a format the core knows but cannot
// convert: converting from or to it raises "Block-compressed format <name> is not supported
// yet.".
#pragma once

#include <cstdint>
#include <span>

#include "imaging/Imaging.h"

namespace Kovrel {

inline constexpr std::uint8_t kDefaultBinaryThreshold = 128;

// What a codec may need besides the pixels; the image operations take it from the numbered
// options.
struct TBlockCodecParams {
    // Binary: a gray value above it becomes a set bit (option 132).
    std::uint8_t BinaryThreshold = kDefaultBinaryThreshold;
};

// `bits` is the special image's buffer (all of its Size bytes) for `width` x `height` pixels;
// `plain` is an image of the same dimensions in the format's NearestPlainFormat. The decoder
// writes all of `plain`; the encoder writes all of `bits` (which arrive zero-filled) from it.
using TBlockDecoder = void (*)(std::span<const std::uint8_t> bits, std::int32_t width,
                               std::int32_t height, TImageData& plain,
                               const TBlockCodecParams& params);
using TBlockEncoder = void (*)(const TImageData& plain, std::span<std::uint8_t> bits,
                               std::int32_t width, std::int32_t height,
                               const TBlockCodecParams& params);

// One row of the table: null where the codec does not exist yet.
struct TBlockCodec {
    TPixelFormat Format = TPixelFormat::Unknown;
    TBlockDecoder Decode = nullptr;
    TBlockEncoder Encode = nullptr;
};

// Every special format once, in the order DXT1, DXT3, DXT5, BTC, ATI1N, ATI2N, Binary.
std::span<const TBlockCodec> BlockCodecs();
// The row of `format`, or null when the format is not special.
const TBlockCodec* FindBlockCodec(TPixelFormat format);

namespace Detail {

// Both directions of `format` have a codec.
[[nodiscard]] bool SpecialCodecAvailable(TPixelFormat format);
// Raise the missing-codec error unless `format` has a decoder / an encoder.
void RequireDecoder(TPixelFormat format);
void RequireEncoder(TPixelFormat format);

// The table's codecs with their images checked: both valid, of the same dimensions, the special
// one in a special format and the plain one in its NearestPlainFormat (otherwise "Images handed
// to the codec of format <name> do not match."). Decode fills `plain` from `special`; Encode
// fills `special` (zero-filled) from `plain`.
void DecodeSpecialImage(const TImageData& special, TImageData& plain,
                        const TBlockCodecParams& params);
void EncodeSpecialImage(const TImageData& plain, TImageData& special,
                        const TBlockCodecParams& params);

}  // namespace Detail

}  // namespace Kovrel
