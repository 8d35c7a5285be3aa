// The pixels of Radiance pictures: RGBE (three 8-bit mantissas sharing an 8-bit exponent) to
// floats and back, and the per-channel run-length coding of encoded scanlines. Memory only; the
// handler moves the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace Kovrel::Detail {

// The run-length coding of one channel: runs of 4 to 127 equal bytes, and literal blocks of at
// most 128 bytes.
inline constexpr std::size_t kRadianceMinRun = 4;
inline constexpr std::size_t kRadianceMaxRun = 127;
inline constexpr std::size_t kRadianceMaxLiteral = 128;

// Encoded scanlines: images 8 to 32767 pixels wide (the width must fit 15 bits of the scanline
// header, and narrower lines gain nothing).
inline constexpr std::int32_t kRadianceMinEncodedWidth = 8;
inline constexpr std::int32_t kRadianceMaxEncodedWidth = 32767;

enum class TRadianceScanline : std::uint8_t {
    Ok = 0,
    Truncated = 1,  // the data ends inside the scanline
    BadCount = 2,   // a count of 0, or a run or literal block past the end of its channel
};

// Decodes the four channels of one encoded scanline from the start of `data` (after the 4-byte
// scanline header): red, green, blue and exponent, each `width` bytes, into `planes` (4 x width
// bytes, one channel after the other). Each count must be at least 1 and fit in what is left of
// its channel. `used` is the number of bytes consumed. Nothing outside `planes` is written.
[[nodiscard]] TRadianceScanline DecodeRadianceScanline(std::span<const std::uint8_t> data,
                                                       std::span<std::uint8_t> planes,
                                                       std::size_t width, std::size_t& used);

// Appends the run-length coding of one channel to `out`, as the published reference encoder does
// it: the next run of at least 4 equal bytes is found; when only a run of 2 or 3 equal bytes
// stands before it, that is written as a run too; other bytes go out as literal blocks.
void EncodeRadianceChannel(std::span<const std::uint8_t> channel, std::vector<std::uint8_t>& out);

// RGBE pixels (red, green, blue mantissa, exponent) to floats blue, green, red (the layout of
// R32G32B32F): mantissa / 256 x 2^(exponent - 128), 0 for exponent 0. Exact.
void RgbeToFloats(const std::uint8_t* rgbe, float* bgr, std::size_t count);
// The same from the four channel planes of a scanline (red, green, blue, exponent).
void RgbePlanesToFloats(const std::uint8_t* planes, float* bgr, std::size_t width);
// Floats blue, green, red to RGBE: the largest channel v sets the exponent (v = m x 2^e with
// 0.5 <= m < 1, exponent byte e + 128); each mantissa is channel x m x 256 / v rounded and
// clamped to 0..255. v below 1e-32 gives 0, 0, 0, 0. NaN counts as 0 and infinities as the
// largest float.
void FloatsToRgbe(const float* bgr, std::uint8_t* rgbe, std::size_t count);

}  // namespace Kovrel::Detail
