/*
 * Holds the table that ties each special pixel format to its decoder and encoder, along with the
 * 1-bit codec itself. DecodeSpecialImage and EncodeSpecialImage first check that the two images
 * fit together, then that a codec exists, and only then call through the table. The codecs
 * themselves do no such checks, so a direct call through a table row has to meet the same
 * conditions. The table is constant, so lookups share no changing state.
 */
#include "imaging/pixels/BlockCodecs.h"

#include <algorithm>
#include <array>

#include "imaging/pixels/BtcCodec.h"
#include "imaging/pixels/DxtCodecs.h"
#include "imaging/pixels/ImagingFormats.h"

namespace Kovrel {

namespace {

using F = TPixelFormat;

// ---- Binary: rows of (width + 7) div 8 bytes, the leftmost pixel in the top bit -----------------

std::int32_t BinaryRowBytes(std::int32_t width) { return (width + 7) / 8; }

// Set bits become 255, clear bits 0.
void DecodeBinary(std::span<const std::uint8_t> bits, std::int32_t width, std::int32_t height,
                  TImageData& plain, const TBlockCodecParams&) {
    ExpandBits1To8(bits.data(), plain.Bits, width, height, BinaryRowBytes(width), true);
}

// A gray value above the threshold becomes a set bit.
void EncodeBinary(const TImageData& plain, std::span<std::uint8_t> bits, std::int32_t width,
                  std::int32_t height, const TBlockCodecParams& params) {
    // Only sets bits: the destination arrives zero-filled, so clear it to be sure of it.
    std::fill(bits.begin(), bits.end(), std::uint8_t{0});
    // Each row starts on a new byte: 10 pixels take 2 bytes, and the last six bits stay 0.
    const std::int32_t rowBytes = BinaryRowBytes(width);
    const std::uint8_t* s = plain.Bits;
    for (std::int32_t y = 0; y < height; ++y) {
        std::uint8_t* row = bits.data() + static_cast<std::size_t>(y) * rowBytes;
        // s runs on from row to row, since gray pixels are one byte each with no padding. Pixel 9
        // goes to byte 1, mask 0x40. The comparison is strict: at threshold 128, a gray of 128
        // stays clear and 129 is set.
        for (std::int32_t x = 0; x < width; ++x, ++s)
            if (*s > params.BinaryThreshold)
                row[x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
    }
}

// ---- The table ----------------------------------------------------------------------------------

constexpr std::array<TBlockCodec, 7> kBlockCodecs{{
    {F::DXT1, &DecodeDxt1, &EncodeDxt1},
    {F::DXT3, &DecodeDxt3, &EncodeDxt3},
    {F::DXT5, &DecodeDxt5, &EncodeDxt5},
    {F::BTC, &DecodeBtc, &EncodeBtc},
    {F::ATI1N, &DecodeAti1n, &EncodeAti1n},
    {F::ATI2N, &DecodeAti2n, &EncodeAti2n},
    {F::Binary, &DecodeBinary, &EncodeBinary},
}};

[[noreturn]] void RaiseNoCodec(TPixelFormat format) {
    RaiseImaging("Block-compressed format %s is not supported yet.", GetFormatName(format).c_str());
}

// Both images valid, of the same dimensions, each in the format the codec expects.
void CheckCodecImages(const TImageData& special, const TImageData& plain) {
    const TFormatInfo* info = FindFormatInfo(special.Format);
    // The order matters: info is tested for null before its fields are read.
    if (!TestImage(special) || !TestImage(plain) || info == nullptr || !info->IsSpecial ||
        plain.Format != info->NearestPlainFormat || special.Width != plain.Width ||
        special.Height != plain.Height || special.Bits == nullptr || plain.Bits == nullptr)
        RaiseImaging("Images handed to the codec of format %s do not match.",
                     GetFormatName(special.Format).c_str());
}

// A view only, the image keeps its buffer. Take it after CheckCodecImages, which rejects a null
// Bits.
std::span<std::uint8_t> BitsOf(const TImageData& image) {
    return {image.Bits, static_cast<std::size_t>(image.Size)};
}

}  // namespace

std::span<const TBlockCodec> BlockCodecs() { return kBlockCodecs; }

// The pointer leads into the constant table, so it stays valid for the whole run and must not be
// freed.
const TBlockCodec* FindBlockCodec(TPixelFormat format) {
    const auto it = std::find_if(kBlockCodecs.begin(), kBlockCodecs.end(),
                                 [&](const TBlockCodec& row) { return row.Format == format; });
    return it != kBlockCodecs.end() ? &*it : nullptr;
}

namespace Detail {

bool SpecialCodecAvailable(TPixelFormat format) {
    const TBlockCodec* codec = FindBlockCodec(format);
    // Needs both directions, unlike RequireDecoder and RequireEncoder, which each look at one.
    return codec != nullptr && codec->Decode != nullptr && codec->Encode != nullptr;
}

void RequireDecoder(TPixelFormat format) {
    const TBlockCodec* codec = FindBlockCodec(format);
    if (codec == nullptr || codec->Decode == nullptr) RaiseNoCodec(format);
}

void RequireEncoder(TPixelFormat format) {
    const TBlockCodec* codec = FindBlockCodec(format);
    if (codec == nullptr || codec->Encode == nullptr) RaiseNoCodec(format);
}

void DecodeSpecialImage(const TImageData& special, TImageData& plain,
                        const TBlockCodecParams& params) {
    // Comes first, so images that don't match raise that error even when the codec is missing too.
    CheckCodecImages(special, plain);
    // Raises for a format without a row, so the lookup below can't give null when it is
    // dereferenced.
    RequireDecoder(special.Format);
    FindBlockCodec(special.Format)
        ->Decode(BitsOf(special), special.Width, special.Height, plain, params);
}

void EncodeSpecialImage(const TImageData& plain, TImageData& special,
                        const TBlockCodecParams& params) {
    // The special image goes first here as well, although it is the destination: the check tells
    // the two apart by position.
    CheckCodecImages(special, plain);
    RequireEncoder(special.Format);
    FindBlockCodec(special.Format)
        ->Encode(plain, BitsOf(special), special.Width, special.Height, params);
}

}  // namespace Detail

}  // namespace Kovrel
