// Run-length coding of Targa pixel data (image types 9, 10 and 11): packets of up to 128 whole
// pixels of 1 to 4 bytes, raw or one pixel repeated. Both sides work on memory only; the handler
// moves the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace Kovrel::Detail {

inline constexpr std::size_t kTargaRleMaxPacket = 128;

// The most bytes the RLE form of `pixels` pixels of `bytesPerPixel` bytes takes, whatever the
// rows: a packet byte for every pixel in the worst case.
inline constexpr std::int64_t TargaRleBound(std::int64_t pixels, std::int64_t bytesPerPixel) {
    return pixels * (bytesPerPixel + 1);
}

// Decodes packets from `data` into `pixels` (whole pixels of `bytesPerPixel` bytes) until it is
// full or `data` ends. Packets run on across row ends; a packet that runs past the last pixel is
// cut there, one that runs past the end of `data` keeps the whole pixels that are there. Nothing
// outside either span is touched. Returns the number of bytes of `data` used.
std::size_t DecodeTargaRle(std::span<const std::uint8_t> data, std::span<std::uint8_t> pixels,
                           std::int32_t bytesPerPixel);

// Encodes one row of whole pixels into `out`, which must hold TargaRleBound of the row's pixels;
// returns the bytes written. Each packet starts at the current pixel: a raw packet of the pixels
// before the next pair of equal neighbours (all but the last pixel when no pair follows, the
// last one alone when it is all that is left), otherwise a run of the pixels equal to it.
std::size_t EncodeTargaRleRow(std::span<const std::uint8_t> row, std::int32_t bytesPerPixel,
                              std::uint8_t* out);

}  // namespace Kovrel::Detail
